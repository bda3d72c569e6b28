#include "app/X11PointerTrail.h"

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QInputDevice>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QPointingDevice>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cmath>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "document/canvas/PointerTrail.h"
#include "utils/DebugLog.h"
#include "utils/SystemInfo.h"

namespace zt {

namespace {

bool g_installed = false;

KeysBehindClicks &keysBehindClicks() {
  static KeysBehindClicks keys;
  return keys;
}

// Clicks the server folded into one (see giveBackFolded), waiting for the
// toolkit to deliver the release told in their place.
struct GivenBack {
  struct Click {
    QEvent::Type type;
    QPointF root;
    quint64 time;
  };
  QPointer<QWindow> window;
  Qt::MouseButton button = Qt::NoButton;
  quint64 after = 0;  // the time of the release told in their place
  std::vector<Click> clicks;
  QPointF corner;  // the window's corner on the root window, in the server's pixels
};
std::deque<GivenBack> g_givenBack;
bool g_givingBack = false;

void giveBack() {
  if (g_givingBack) return;
  g_givingBack = true;
  while (!g_givenBack.empty()) {
    GivenBack back = std::move(g_givenBack.front());
    g_givenBack.pop_front();
    for (const GivenBack::Click &c : back.clicks) {
      QWindow *window = back.window;
      if (!window) break;
      const QPointF local = (c.root - back.corner) / window->devicePixelRatio();
      const bool press = c.type == QEvent::MouseButtonPress;
      QMouseEvent event(c.type, local, local, window->mapToGlobal(local), back.button,
                        press ? Qt::MouseButtons(back.button) : Qt::MouseButtons(Qt::NoButton),
                        QGuiApplication::keyboardModifiers(), QPointingDevice::primaryPointingDevice());
      event.setTimestamp(c.time);
      QCoreApplication::sendEvent(window, &event);
    }
  }
  g_givingBack = false;
}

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
    const uint8_t response = event->response_type & 0x7f;
    if (response == XCB_KEY_PRESS || response == XCB_KEY_RELEASE) {
      const auto *k = reinterpret_cast<xcb_key_press_event_t *>(event);
      if (keysBehindClicks().keyCame({response == XCB_KEY_PRESS, k->detail, k->time}, steadyMs()) &&
          debugLogOn())
        debugLog(QStringLiteral("keys: a key %1 (code %2) came while a click the window manager holds back "
                                "was on its way; it waits for it")
                     .arg(response == XCB_KEY_PRESS ? QStringLiteral("press") : QStringLiteral("release"))
                     .arg(k->detail));
      return false;
    }
    if (response != XCB_GE_GENERIC) return false;
    auto *ge = reinterpret_cast<xcb_ge_generic_event_t *>(event);
    if (ge->extension != opcode_) return false;
    if (ge->event_type == XCB_INPUT_ENTER || ge->event_type == XCB_INPUT_LEAVE) {
      auto *e = reinterpret_cast<xcb_input_enter_event_t *>(event);
      // The window manager's grab of the pointer (its move of the window)
      // has ended: the clicks it took are not on their way to the window.
      if (ge->event_type == XCB_INPUT_ENTER && e->mode == XCB_INPUT_NOTIFY_MODE_UNGRAB &&
          e->event == window_) {
        if (debugLogOn()) debugLog(QStringLiteral("pointer: a grab of the pointer has ended"));
        keysBehindClicks().grabEnded(e->time, steadyMs());
      }
      if (e->deviceid == e->sourceid || e->event != window_) return false;
      const bool held = anyButton(xcb_input_enter_buttons(e), e->buttons_len);
      return !owner_.admit(e->deviceid, PointerOwner::Kind::Move, held);
    }
    if (ge->event_type != XCB_INPUT_MOTION && ge->event_type != XCB_INPUT_BUTTON_PRESS &&
        ge->event_type != XCB_INPUT_BUTTON_RELEASE)
      return false;
    auto *e = reinterpret_cast<xcb_input_motion_event_t *>(event);
    const bool emulated = e->flags & XCB_INPUT_POINTER_EVENT_FLAGS_POINTER_EMULATED;
    // Wheel clicks come as buttons 4 to 7: they hold nothing down.
    const bool wheel = ge->event_type != XCB_INPUT_MOTION && e->detail >= 4 && e->detail <= 7;
    const KeysBehindClicks::Kind keysKind = ge->event_type == XCB_INPUT_MOTION ? KeysBehindClicks::Kind::Move
                                            : ge->event_type == XCB_INPUT_BUTTON_PRESS
                                                ? KeysBehindClicks::Kind::Press
                                                : KeysBehindClicks::Kind::Release;
    // The shared pointer's events carry the device they came from as their
    // source; a device's own are sent as its.
    if (e->deviceid != e->sourceid) {
      bool goesOn = true;
      // As the server told it: a release that stands for clicks it folded
      // into one is told below as the first of them.
      const xcb_timestamp_t told = e->time;
      if (e->event == window_) {
        PointerOwner::Kind kind = PointerOwner::Kind::Move;
        if (ge->event_type != XCB_INPUT_MOTION && !wheel)
          kind = ge->event_type == XCB_INPUT_BUTTON_PRESS ? PointerOwner::Kind::Press
                                                          : PointerOwner::Kind::Release;
        std::vector<ButtonPlaces::Entry> folded;
        if (kind == PointerOwner::Kind::Release && !emulated && qwindow_)
          folded = places_.folded(e->sourceid, int(e->detail), e->time);
        if (kind != PointerOwner::Kind::Move && !emulated)
          putBackWhereMade(e, kind == PointerOwner::Kind::Press);
        const bool held = anyButton(xcb_input_button_press_button_mask(e), e->buttons_len);
        goesOn = owner_.admit(e->deviceid, kind, held);
        if (goesOn && !folded.empty()) giveBackFolded(e, folded);
      }
      // On any window of the program (a popup's grab takes them there). The
      // toolkit turns wheel clicks into wheel events, not pointer ones.
      if (!emulated)
        keysBehindClicks().sharedEvent(e->sourceid, keysKind, wheel ? 0 : int(e->detail), told,
                                       goesOn && !wheel, steadyMs());
      return !goesOn;
    }
    if (e->event != window_ || !qwindow_) return false;
    if (emulated || isTablet(e->deviceid)) return false;
    if (ge->event_type != XCB_INPUT_MOTION && !wheel) {
      places_.record(
          e->deviceid,
          ge->event_type == XCB_INPUT_BUTTON_PRESS ? ButtonPlaces::Kind::Press : ButtonPlaces::Kind::Release,
          int(e->detail), e->time, QPointF(e->root_x / 65536.0, e->root_y / 65536.0));
      keysBehindClicks().deviceButton(e->deviceid, keysKind, int(e->detail), e->time, steadyMs());
    }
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
  // toolkit knows the button is up; the others follow it as soon as the
  // toolkit has delivered it (pointerDelivered), ahead of anything later,
  // and the last release ends them.
  void giveBackFolded(xcb_input_button_release_event_t *e, const std::vector<ButtonPlaces::Entry> &folded) {
    constexpr Qt::MouseButton buttons[] = {Qt::NoButton, Qt::LeftButton, Qt::MiddleButton, Qt::RightButton};
    if (e->detail < 1 || e->detail > 3) return;
    GivenBack back;
    back.window = qwindow_;
    back.button = buttons[e->detail];
    for (size_t i = 1; i < folded.size(); ++i)
      back.clicks.push_back({folded[i].kind == ButtonPlaces::Kind::Press ? QEvent::MouseButtonPress
                                                                         : QEvent::MouseButtonRelease,
                             folded[i].root, folded[i].time});
    back.clicks.push_back(
        {QEvent::MouseButtonRelease, QPointF(e->root_x / 65536.0, e->root_y / 65536.0), e->time});
    // The window's corner on the root window, in the server's pixels.
    back.corner = QPointF((e->root_x - e->event_x) / 65536.0, (e->root_y - e->event_y) / 65536.0);
    const ButtonPlaces::Entry &first = folded.front();
    const auto x = xcb_input_fp1616_t(std::lround(first.root.x() * 65536.0));
    const auto y = xcb_input_fp1616_t(std::lround(first.root.y() * 65536.0));
    e->event_x += x - e->root_x;
    e->event_y += y - e->root_y;
    e->root_x = x;
    e->root_y = y;
    e->time = xcb_timestamp_t(first.time);
    back.after = first.time;
    if (debugLogOn())
      debugLog(
          QStringLiteral("pointer: %1 clicks of button %2 that the server folded into one while the window "
                         "manager held the pointer are given back where they were made")
              .arg(folded.size() / 2 + 1)
              .arg(e->detail));
    g_givenBack.push_back(std::move(back));
    // Should the toolkit drop the release they follow.
    QTimer::singleShot(KeysBehindClicks::kToolkitMs, qApp, [] { giveBack(); });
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

// The keys held back behind clicks, each with the window the toolkit gave
// it to.
struct HeldKey {
  QPointer<QObject> to;
  std::unique_ptr<QKeyEvent> event;
};
std::deque<HeldKey> g_held;
// While a held key is handed over: its shortcut override, made anew by the
// toolkit, is its own.
int g_handingOver = 0;
QTimer *g_tick = nullptr;

KeysBehindClicks::Key keyOf(const QKeyEvent &e) {
  return {e.type() != QEvent::KeyRelease, e.nativeScanCode(), e.timestamp()};
}

bool isPointerEvent(QEvent::Type type) {
  return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick ||
         type == QEvent::MouseButtonRelease || type == QEvent::MouseMove;
}

void handOverFreeKeys() {
  while (!g_held.empty() && keysBehindClicks().takeFree(steadyMs())) {
    HeldKey k = std::move(g_held.front());
    g_held.pop_front();
    QObject *to = k.to;
    // A window closed meanwhile: the key goes where keys go now.
    if (!to || (to->isWindowType() && !static_cast<QWindow *>(to)->isVisible()))
      to = QGuiApplication::focusWindow();
    if (!to) continue;
    if (debugLogOn())
      debugLog(
          QStringLiteral("keys: a key %1 (code %2) held back behind a click is handed over")
              .arg(k.event->type() == QEvent::KeyPress ? QStringLiteral("press") : QStringLiteral("release"))
              .arg(k.event->nativeScanCode()));
    ++g_handingOver;
    QCoreApplication::sendEvent(to, k.event.get());
    --g_handingOver;
  }
  if (g_held.empty() && g_tick) g_tick->stop();
}

// A copy the toolkit takes as sent by the program: it tries the key's
// shortcuts first, as for a key from the window system.
std::unique_ptr<QKeyEvent> copyOf(const QKeyEvent &e) {
  auto copy =
      std::make_unique<QKeyEvent>(e.type(), e.key(), e.modifiers(), e.nativeScanCode(), e.nativeVirtualKey(),
                                  e.nativeModifiers(), e.text(), e.isAutoRepeat(), e.count(), e.device());
  copy->setTimestamp(e.timestamp());
  return copy;
}

}  // namespace

InputTurn inputTurn(QObject *receiver, QEvent *event) {
  if (!g_installed) return InputTurn::Other;
  const QEvent::Type type = event->type();
  if (type == QEvent::ShortcutOverride) {
    // The override comes before its key: a key that is to wait claims it,
    // so that no shortcut runs now (it runs when the key is handed over).
    // One the toolkit makes for a key the program sends has no key code.
    const auto *key = static_cast<QKeyEvent *>(event);
    if (g_handingOver > 0 || key->nativeScanCode() == 0) return InputTurn::Other;
    if (!keysBehindClicks().waits(keyOf(*key), false, steadyMs())) return InputTurn::Other;
    event->accept();
    return InputTurn::Held;
  }
  // The toolkit gives input from the window system to a window first (and
  // so are the clicks given back).
  if (!receiver->isWindowType()) return InputTurn::Other;
  if (isPointerEvent(type)) {
    // Clicks given back go before anything later than the release they
    // follow, should the toolkit have dropped that.
    if (!g_givenBack.empty() && static_cast<QMouseEvent *>(event)->timestamp() > g_givenBack.front().after)
      giveBack();
    // Keys whose clicks have come go before the pointer's next event.
    if (!g_held.empty()) handOverFreeKeys();
    return InputTurn::Pointer;
  }
  if (!event->spontaneous()) return InputTurn::Other;
  if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
    auto *key = static_cast<QKeyEvent *>(event);
    if (!keysBehindClicks().waits(keyOf(*key), true, steadyMs())) return InputTurn::Other;
    g_held.push_back({receiver, copyOf(*key)});
    if (!g_tick) {
      g_tick = new QTimer(qApp);
      g_tick->setInterval(20);
      QObject::connect(g_tick, &QTimer::timeout, qApp, [] { handOverFreeKeys(); });
    }
    g_tick->start();
    event->accept();
    // Free already (its click came and went while the toolkit had it).
    handOverFreeKeys();
    return InputTurn::Held;
  }
  return InputTurn::Other;
}

void pointerDelivered(const QEvent *event) {
  const auto *mouse = static_cast<const QMouseEvent *>(event);
  const QEvent::Type type = event->type();
  const KeysBehindClicks::Kind kind = type == QEvent::MouseMove            ? KeysBehindClicks::Kind::Move
                                      : type == QEvent::MouseButtonRelease ? KeysBehindClicks::Kind::Release
                                                                           : KeysBehindClicks::Kind::Press;
  // The window system's numbers of the buttons the toolkit names.
  static constexpr std::pair<Qt::MouseButton, int> numbers[] = {{Qt::LeftButton, 1},
                                                                {Qt::MiddleButton, 2},
                                                                {Qt::RightButton, 3},
                                                                {Qt::BackButton, 8},
                                                                {Qt::ForwardButton, 9}};
  int button = 0;
  for (const auto &[name, number] : numbers)
    if (mouse->button() == name) button = number;
  keysBehindClicks().toolkitHad(kind, kind == KeysBehindClicks::Kind::Move ? 0 : button, mouse->timestamp());
  // The clicks the server folded into this release follow it at once.
  if (!g_givenBack.empty() && kind == KeysBehindClicks::Kind::Release &&
      mouse->button() == g_givenBack.front().button && mouse->timestamp() == g_givenBack.front().after)
    giveBack();
  if (!g_held.empty()) handOverFreeKeys();
}

bool installX11PointerTrail(QWidget &window) {
  if (g_installed) return true;
  auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
  if (!connection || !window.windowHandle()) return false;
  const xcb_query_extension_reply_t *extension = xcb_get_extension_data(connection, &xcb_input_id);
  if (!extension || !extension->present) return false;
  const auto id = xcb_window_t(window.winId());
  qApp->installNativeEventFilter(new DeviceMoves(extension->major_opcode, id, window.windowHandle()));
  PointerTrail::instance().setRecording(true);
  g_installed = true;
  return true;
}

}  // namespace zt
