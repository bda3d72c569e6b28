#include "app/keys/X11ModalKeys.h"

#include <dlfcn.h>
#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <vector>

namespace zt::keys {

namespace {

using SendEvent = xcb_void_cookie_t (*)(xcb_connection_t *, uint8_t, xcb_window_t, uint32_t, const char *);
using Flush = int (*)(xcb_connection_t *);

// Set in the padding byte of a key event sent on, so it is known when it
// comes back (the server marks every sent event, whoever sent it).
constexpr uint8_t kSentOn = 0x5A;

class ModalKeys final : public QObject, public QAbstractNativeEventFilter {
 public:
  ModalKeys(xcb_connection_t *connection, SendEvent send, Flush flush)
      : QObject(qGuiApp), connection_(connection), send_(send), flush_(flush) {
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this] {
      if (!held_.empty() && QGuiApplication::focusWindow() && !blocked(0)) sendHeld(!heldForGone());
    });
    // A dialog that never gets the focus (a window manager that refuses
    // it) does not keep the keys for ever: they go where they went before.
    giveUp_.setSingleShot(true);
    giveUp_.setInterval(3000);
    connect(&giveUp_, &QTimer::timeout, this, [this] { sendHeld(!heldForGone()); });
    qGuiApp->installEventFilter(this);
  }

  // The toolkit tells each window when a modal window blocks it and when it
  // no longer does: the same rule it drops keys by.
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() == QEvent::WindowBlocked || event->type() == QEvent::WindowUnblocked)
      if (auto *w = qobject_cast<QWindow *>(watched)) {
        std::erase_if(blocked_, [w](const QPointer<QWindow> &b) { return b.isNull() || b == w; });
        if (event->type() == QEvent::WindowBlocked) blocked_.push_back(w);
      }
    return false;
  }

  bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override {
    if (type != "xcb_generic_event_t") return false;
    auto *event = static_cast<xcb_generic_event_t *>(message);
    const uint8_t kind = event->response_type & 0x7F;
    if (kind != XCB_KEY_PRESS && kind != XCB_KEY_RELEASE) return false;
    auto *key = reinterpret_cast<xcb_key_press_event_t *>(event);
    if ((event->response_type & 0x80) && key->pad0 == kSentOn) {
      if (inFlight_ > 0) --inFlight_;
      return false;
    }
    if (blocked(key->event)) {
      if (held_.empty()) heldFor_ = QGuiApplication::modalWindow();
      held_.push_back(*key);
      if (!giveUp_.isActive()) giveUp_.start();
      return true;
    }
    // A key sent on that never came back (its window closed meanwhile)
    // holds nothing up for long.
    if (inFlight_ > 0 && sentAt_.elapsed() > 1000) inFlight_ = 0;
    // Behind keys still on their way: it goes the same way, so the order
    // typed is kept.
    if (!held_.empty() && heldForGone()) {
      held_.clear();
      giveUp_.stop();
    }
    if (!held_.empty() || inFlight_ > 0) {
      held_.push_back(*key);
      sendHeld(true);
      return true;
    }
    return false;
  }

 private:
  // The window the toolkit would give the key to is one a modal window
  // blocks, and it would drop the key: the window with the focus, or while
  // none has it (the focus on its way to the dialog) the key's own window.
  bool blocked(xcb_window_t keyWindow) const {
    QWindow *to = QGuiApplication::focusWindow();
    if (!to)
      for (QWindow *w : QGuiApplication::allWindows())
        if (w->handle() && xcb_window_t(w->winId()) == keyWindow) to = w;
    return to && std::find(blocked_.begin(), blocked_.end(), to) != blocked_.end();
  }

  bool heldForGone() const {
    return heldFor_.isNull() || !heldFor_->isVisible() || QGuiApplication::modalWindow() != heldFor_;
  }

  // Sends the held keys back to this program through the server, behind
  // whatever it has queued already; the toolkit then gives them to the
  // window that has the focus, the dialog once it has it. Keys typed for a
  // dialog that has gone are dropped instead (`deliver` false): the window
  // behind it never saw them coming.
  void sendHeld(bool deliver) {
    giveUp_.stop();
    std::vector<xcb_key_press_event_t> keys;
    keys.swap(held_);
    if (!deliver) return;
    for (xcb_key_press_event_t key : keys) {
      // Sent to a window of this program that still exists, so the server
      // hands it back to this program; the key keeps the window it came to.
      const xcb_window_t to = liveWindow(key.event);
      if (!to) continue;
      key.pad0 = kSentOn;
      send_(connection_, 0, to, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&key));
      ++inFlight_;
    }
    sentAt_.start();
    flush_(connection_);
  }

  // `wanted` when it is still one of this program's windows, else another
  // of them, else none.
  static xcb_window_t liveWindow(xcb_window_t wanted) {
    xcb_window_t any = 0;
    for (QWindow *w : QGuiApplication::allWindows()) {
      if (!w->handle()) continue;
      if (xcb_window_t(w->winId()) == wanted) return wanted;
      if (!any && w->isTopLevel() && w->isVisible()) any = xcb_window_t(w->winId());
    }
    return any;
  }

  xcb_connection_t *connection_;
  SendEvent send_;
  Flush flush_;
  std::vector<xcb_key_press_event_t> held_;
  std::vector<QPointer<QWindow>> blocked_;
  QPointer<QWindow> heldFor_;
  int inFlight_ = 0;
  QElapsedTimer sentAt_;
  QTimer giveUp_;
};

}  // namespace

bool installX11ModalKeys() {
  auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
  if (!connection) return false;
  // The X client library is in the process already (the window system's
  // plugin uses it); its calls are looked up there rather than linked.
  const auto send = reinterpret_cast<SendEvent>(dlsym(RTLD_DEFAULT, "xcb_send_event"));
  const auto flush = reinterpret_cast<Flush>(dlsym(RTLD_DEFAULT, "xcb_flush"));
  if (!send || !flush) return false;
  qGuiApp->installNativeEventFilter(new ModalKeys(connection, send, flush));
  return true;
}

}  // namespace zt::keys
