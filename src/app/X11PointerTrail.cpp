#include "app/X11PointerTrail.h"

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QInputDevice>
#include <QMouseEvent>
#include <QPointer>
#include <QPointingDevice>
#include <QWidget>
#include <QWindow>
#include <cmath>
#include <optional>
#include <vector>

#include "document/canvas/PointerTrail.h"
#include "utils/DebugLog.h"

namespace zt {

namespace {

// The server sends a mouse's events twice: as the device's own, and as the
// shared pointer's that the toolkit turns into mouse events. Only the shared
// pointer's are held back and folded while a grab (a window manager's click
// binding) freezes the pointer, so the device's are what this records; the
// clicks held back are put back where the device made them (ButtonPlaces). The
// toolkit asks for both kinds over its windows and keeps using the device's
// (for scrolling), so they go on to it. A tablet's are its pen's, not the
// mouse's.
//
// A screen may have several shared pointers, each with its own devices. The
// toolkit takes all of their events for one mouse's, so only one pointer's
// at a time go on to it while a button is down (PointerOwner).
class DeviceMoves : public QAbstractNativeEventFilter {
 public:
  DeviceMoves(uint8_t opcode, xcb_window_t window, QWindow *qwindow)
      : opcode_(opcode), window_(window), qwindow_(qwindow) {}

  bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override {
    if (type != "xcb_generic_event_t") return false;
    auto *event = static_cast<xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) != XCB_GE_GENERIC) return false;
    auto *ge = reinterpret_cast<xcb_ge_generic_event_t *>(event);
    if (ge->extension != opcode_) return false;
    if (ge->event_type == XCB_INPUT_ENTER || ge->event_type == XCB_INPUT_LEAVE) {
      auto *e = reinterpret_cast<xcb_input_enter_event_t *>(event);
      if (e->deviceid == e->sourceid || e->event != window_) return false;
      const bool held = anyButton(xcb_input_enter_buttons(e), e->buttons_len);
      return !owner_.admit(e->deviceid, PointerOwner::Kind::Move, held);
    }
    if (ge->event_type != XCB_INPUT_MOTION && ge->event_type != XCB_INPUT_BUTTON_PRESS &&
        ge->event_type != XCB_INPUT_BUTTON_RELEASE)
      return false;
    auto *e = reinterpret_cast<xcb_input_motion_event_t *>(event);
    if (e->event != window_) return false;
    // The shared pointer's events carry the device they came from as their
    // source; a device's own are sent as its.
    if (e->deviceid != e->sourceid) {
      PointerOwner::Kind kind = PointerOwner::Kind::Move;
      // Wheel clicks come as buttons 4 to 7: they hold nothing down.
      if (ge->event_type != XCB_INPUT_MOTION && (e->detail < 4 || e->detail > 7))
        kind = ge->event_type == XCB_INPUT_BUTTON_PRESS ? PointerOwner::Kind::Press
                                                        : PointerOwner::Kind::Release;
      const bool real = !(e->flags & XCB_INPUT_POINTER_EVENT_FLAGS_POINTER_EMULATED);
      std::vector<ButtonPlaces::Entry> folded;
      if (kind == PointerOwner::Kind::Release && real && qwindow_)
        folded = places_.folded(e->sourceid, int(e->detail), e->time);
      if (kind != PointerOwner::Kind::Move && real) putBackWhereMade(e, kind == PointerOwner::Kind::Press);
      const bool held = anyButton(xcb_input_button_press_button_mask(e), e->buttons_len);
      if (!owner_.admit(e->deviceid, kind, held)) return true;
      if (!folded.empty()) giveBackFolded(e, folded);
      return false;
    }
    if (!qwindow_) return false;
    if (e->flags & XCB_INPUT_POINTER_EVENT_FLAGS_POINTER_EMULATED || isTablet(e->deviceid)) return false;
    if (ge->event_type != XCB_INPUT_MOTION && (e->detail < 4 || e->detail > 7))
      places_.record(
          e->deviceid,
          ge->event_type == XCB_INPUT_BUTTON_PRESS ? ButtonPlaces::Kind::Press : ButtonPlaces::Kind::Release,
          int(e->detail), e->time, QPointF(e->root_x / 65536.0, e->root_y / 65536.0));
    PointerTrail::Kind kind = PointerTrail::Kind::Move;
    if (ge->event_type != XCB_INPUT_MOTION) {
      if (e->detail != 1) return false;
      kind =
          ge->event_type == XCB_INPUT_BUTTON_PRESS ? PointerTrail::Kind::Press : PointerTrail::Kind::Release;
    }
    const double ratio = qwindow_->devicePixelRatio();
    const QPointF local(e->event_x / 65536.0 / ratio, e->event_y / 65536.0 / ratio);
    PointerTrail::instance().record(kind, qwindow_->mapToGlobal(local), e->time, e->deviceid);
    // Watched only: the toolkit has its own use for them.
    return false;
  }

 private:
  // A click the server held back while the window manager held the pointer
  // is handed over where the pointer went on to meanwhile (another
  // control): it is put back where the mouse made it, as its device told.
  void putBackWhereMade(xcb_input_button_press_event_t *e, bool press) {
    const std::optional<QPointF> made =
        places_.madeAt(e->sourceid, press ? ButtonPlaces::Kind::Press : ButtonPlaces::Kind::Release,
                       int(e->detail), e->time);
    if (!made) return;
    const auto x = xcb_input_fp1616_t(std::lround(made->x() * 65536.0));
    const auto y = xcb_input_fp1616_t(std::lround(made->y() * 65536.0));
    if (x == e->root_x && y == e->root_y) return;
    if (debugLogOn())
      debugLog(
          QStringLiteral("pointer: a %1 of button %2 that the window manager held back came at %3,%4, where "
                         "the pointer had gone since; put back at %5,%6, where it was made")
              .arg(press ? QStringLiteral("press") : QStringLiteral("release"))
              .arg(e->detail)
              .arg(e->root_x / 65536.0)
              .arg(e->root_y / 65536.0)
              .arg(made->x())
              .arg(made->y()));
    e->event_x += x - e->root_x;
    e->event_y += y - e->root_y;
    e->root_x = x;
    e->root_y = y;
  }

  // The clicks the server folded into the press the window got and this
  // release (see ButtonPlaces::folded) are given back, each where and when
  // the mouse made it. This release goes on as the first click's, so the
  // toolkit knows the button is up; the others follow it, once the events
  // already taken in have been handed on, and the last release ends them.
  void giveBackFolded(xcb_input_button_release_event_t *e, const std::vector<ButtonPlaces::Entry> &folded) {
    Qt::MouseButton button = Qt::NoButton;
    switch (e->detail) {
      case 1:
        button = Qt::LeftButton;
        break;
      case 2:
        button = Qt::MiddleButton;
        break;
      case 3:
        button = Qt::RightButton;
        break;
      default:
        return;
    }
    struct Click {
      QEvent::Type type;
      QPointF root;
      quint64 time;
    };
    std::vector<Click> clicks;
    for (size_t i = 1; i < folded.size(); ++i)
      clicks.push_back({folded[i].kind == ButtonPlaces::Kind::Press ? QEvent::MouseButtonPress
                                                                    : QEvent::MouseButtonRelease,
                        folded[i].root, folded[i].time});
    clicks.push_back(
        {QEvent::MouseButtonRelease, QPointF(e->root_x / 65536.0, e->root_y / 65536.0), e->time});
    // The window's corner on the root window, in the server's pixels.
    const QPointF corner((e->root_x - e->event_x) / 65536.0, (e->root_y - e->event_y) / 65536.0);
    const ButtonPlaces::Entry &first = folded.front();
    const auto x = xcb_input_fp1616_t(std::lround(first.root.x() * 65536.0));
    const auto y = xcb_input_fp1616_t(std::lround(first.root.y() * 65536.0));
    e->event_x += x - e->root_x;
    e->event_y += y - e->root_y;
    e->root_x = x;
    e->root_y = y;
    e->time = xcb_timestamp_t(first.time);
    if (debugLogOn())
      debugLog(
          QStringLiteral("pointer: %1 clicks of button %2 that the server folded into one while the window "
                         "manager held the pointer are given back where they were made")
              .arg(folded.size() / 2 + 1)
              .arg(e->detail));
    QMetaObject::invokeMethod(
        qwindow_,
        [window = qwindow_, clicks, corner, button] {
          for (const Click &c : clicks) {
            if (!window) return;
            const QPointF local = (c.root - corner) / window->devicePixelRatio();
            const bool press = c.type == QEvent::MouseButtonPress;
            QMouseEvent event(c.type, local, local, window->mapToGlobal(local), button,
                              press ? Qt::MouseButtons(button) : Qt::MouseButtons(Qt::NoButton),
                              QGuiApplication::keyboardModifiers(), QPointingDevice::primaryPointingDevice());
            event.setTimestamp(c.time);
            QCoreApplication::sendEvent(window, &event);
          }
        },
        Qt::QueuedConnection);
  }

  static bool isTablet(int id) {
    for (const QInputDevice *d : QInputDevice::devices())
      if (d->systemId() == qint64(id))
        return d->type() == QInputDevice::DeviceType::Stylus ||
               d->type() == QInputDevice::DeviceType::Airbrush || d->type() == QInputDevice::DeviceType::Puck;
    return false;
  }

  // Whether the mask holds a button that is held down (the wheel's are
  // clicks).
  static bool anyButton(const uint32_t *mask, int words) {
    for (int i = 0; i < words; ++i) {
      const uint32_t bits = i == 0 ? mask[i] & ~uint32_t(0xF1) : mask[i];
      if (bits) return true;
    }
    return false;
  }

  uint8_t opcode_;
  xcb_window_t window_;
  QPointer<QWindow> qwindow_;
  PointerOwner owner_;
  ButtonPlaces places_;
};

}  // namespace

bool installX11PointerTrail(QWidget &window) {
  static bool installed = false;
  if (installed) return true;
  auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
  if (!connection || !window.windowHandle()) return false;
  const xcb_query_extension_reply_t *extension = xcb_get_extension_data(connection, &xcb_input_id);
  if (!extension || !extension->present) return false;
  const auto id = xcb_window_t(window.winId());
  qApp->installNativeEventFilter(new DeviceMoves(extension->major_opcode, id, window.windowHandle()));
  PointerTrail::instance().setRecording(true);
  installed = true;
  return true;
}

}  // namespace zt
