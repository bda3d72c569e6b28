#include "app/keys/X11ModalKeys.h"

#include <dlfcn.h>
#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QBasicTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <vector>

#include "utils/DebugLog.h"

namespace zt::keys {

namespace {

using SendEvent = xcb_void_cookie_t (*)(xcb_connection_t *, uint8_t, xcb_window_t, uint32_t, const char *);
using Flush = int (*)(xcb_connection_t *);
using SetInputFocus = xcb_void_cookie_t (*)(xcb_connection_t *, uint8_t, xcb_window_t, xcb_timestamp_t);

// Set in the padding byte of a key event sent on, so it is known when it
// comes back (the server marks every sent event, whoever sent it).
constexpr uint8_t kSentOn = 0x5A;

class ModalKeys final : public QObject, public QAbstractNativeEventFilter {
 public:
  ModalKeys(xcb_connection_t *connection, SendEvent send, Flush flush, SetInputFocus setFocus)
      : QObject(qGuiApp), connection_(connection), send_(send), flush_(flush), setFocus_(setFocus) {
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this] {
      if (!held_.empty() && QGuiApplication::focusWindow() && !blocked(0)) release(!heldForGone());
    });
    // A dialog that never gets the focus (a window manager that refuses
    // it) does not keep the keys for ever: they go where they went before.
    giveUp_.setSingleShot(true);
    giveUp_.setInterval(3000);
    connect(&giveUp_, &QTimer::timeout, this, [this] { release(!heldForGone()); });
    qGuiApp->installEventFilter(this);
  }

  bool eventFilter(QObject *watched, QEvent *event) override {
    const QEvent::Type type = event->type();
    // The toolkit tells each window when a modal window blocks it and when
    // it no longer does: the same rule it drops keys by.
    if (type == QEvent::WindowBlocked || type == QEvent::WindowUnblocked) {
      if (auto *w = qobject_cast<QWindow *>(watched)) {
        std::erase_if(blocked_, [w](const QPointer<QWindow> &b) { return b.isNull() || b == w; });
        if (type == QEvent::WindowBlocked)
          blocked_.push_back(w);
        else
          handOverFocus(w);
      }
      return false;
    }
    if ((type == QEvent::KeyPress || type == QEvent::KeyRelease) && event->spontaneous())
      if (auto *w = qobject_cast<QWindow *>(watched); w && w->handle()) {
        const auto *typed = static_cast<QKeyEvent *>(event);
        xcb_key_press_event_t key{};
        key.response_type = type == QEvent::KeyPress ? XCB_KEY_PRESS : XCB_KEY_RELEASE;
        key.detail = xcb_keycode_t(typed->nativeScanCode());
        key.time = xcb_timestamp_t(typed->timestamp());
        key.state = uint16_t(typed->nativeModifiers());
        key.same_screen = 1;
        key.event = xcb_window_t(w->winId());
        const bool follows = takeTaken(key);
        // A key the toolkit gave to a dialog that a key ahead of it has
        // closed meanwhile goes to the window that takes the keys now.
        if (!w->isVisible()) {
          if (debugLogOn())
            debugLog(QStringLiteral("a key the toolkit gave to a hidden window (%1) goes to the window with the keys")
                         .arg(describe(w)));
          if (!retarget(key, true)) return false;
          // The keys the toolkit took in behind it (it reads what the
          // server has in one go, and hands each key to its window later)
          // follow it rather than overtake it: a digit typed after another
          // would otherwise reach the field first, and an Enter after both
          // would apply a value never typed.
          for (Taken &t : taken_) t.follows = true;
          return true;
        }
        if (follows) {
          if (debugLogOn()) debugLog(QStringLiteral("a key follows a key ahead of it that was sent on"));
          outbox_.push_back(key);
          sendNext();
          return true;
        }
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
      inFlight_ = false;
      nextTurn();
      // Sent on to a dialog that a key before it has closed meanwhile.
      if (!shown(key->event)) return retarget(*key, true);
      return took(*key);
    }
    if (blocked(key->event)) {
      if (held_.empty()) heldFor_ = QGuiApplication::modalWindow();
      held_.push_back(*key);
      if (!giveUp_.isActive()) giveUp_.start();
      return true;
    }
    // Keys held for a dialog go first, or are dropped with it.
    if (!held_.empty()) release(!heldForGone());
    // The server gave the key to a window of this program that has closed
    // or hidden since (a question answered a moment before, its window not
    // yet gone from the server): the toolkit would drop it.
    if (!shown(key->event)) {
      if (debugLogOn())
        debugLog(QStringLiteral("a key the server gave to window %1, not shown, goes to the window with the keys")
                     .arg(key->event));
      return retarget(*key, false);
    }
    // Behind keys still on their way: it goes the same way, so the order
    // typed is kept. So does a key that comes with another while a dialog
    // or menu is up: the toolkit aims both at the window with the focus
    // before the first has acted, though it may close that window.
    if (busy() || (passedThisTurn_ && takesKeysForAMoment())) {
      outbox_.push_back(*key);
      sendNext();
      return true;
    }
    if (takesKeysForAMoment()) {
      passedThisTurn_ = true;
      nextTurn();
    }
    return took(*key);
  }

 private:
  // A dialog that has the keys is closing, and `next`, which it blocked, is
  // the window that takes them after it: the server's focus moves there
  // before the dialog's window goes (the toolkit unblocks the windows
  // behind a dialog before it takes the dialog's window away). Left to the
  // server, the focus would fall back to the dialog's parent, under a
  // window manager the frame it put round the dialog, until the window
  // manager moved it on: a key typed straight after the one that closed the
  // dialog reached no window of this program and was lost.
  void handOverFocus(QWindow *next) {
    QWindow *closing = QGuiApplication::focusWindow();
    if (!setFocus_ || !closing || closing == next || closing->isVisible() || !closing->isModal()) return;
    // Another dialog still up takes the keys instead.
    if (QGuiApplication::modalWindow()) return;
    if (QWindow *parent = closing->transientParent(); parent && parent->isVisible() && parent != next) return;
    if (!next->isTopLevel() || !next->isVisible() || !next->handle() ||
        (next->type() != Qt::Window && next->type() != Qt::Dialog))
      return;
    if (debugLogOn()) debugLog(QStringLiteral("a closing dialog hands the focus to the window behind it"));
    setFocus_(connection_, XCB_INPUT_FOCUS_PARENT, xcb_window_t(next->winId()), XCB_CURRENT_TIME);
    flush_(connection_);
  }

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

  // A dialog or menu is up: a key may close it.
  static bool takesKeysForAMoment() {
    if (QGuiApplication::modalWindow()) return true;
    const QWindow *focus = QGuiApplication::focusWindow();
    return focus && focus->type() == Qt::Popup;
  }

  bool busy() const { return inFlight_ || !outbox_.empty(); }

  // Once what the toolkit took in this turn has been delivered, the next
  // key goes.
  void nextTurn() {
    if (turnQueued_) return;
    turnQueued_ = true;
    QTimer::singleShot(0, this, [this] {
      turnQueued_ = false;
      passedThisTurn_ = false;
      sendNext();
    });
  }

  // Sends a key the server or the toolkit gave to a window since closed or
  // hidden on to the window that takes the keys now: ahead of the keys
  // waiting (`first`, it came before them) or behind them. Dropped when no
  // window takes keys.
  bool retarget(xcb_key_press_event_t key, bool first) {
    const xcb_window_t to = keysWindow();
    if (!to) return false;
    key.event = to;
    if (first)
      outbox_.insert(outbox_.begin(), key);
    else
      outbox_.push_back(key);
    sendNext();
    return true;
  }

  // The toolkit takes `key` in and hands it to a window later, in order.
  bool took(const xcb_key_press_event_t &key) {
    taken_.push_back({key, false});
    if (taken_.size() > 256) taken_.erase(taken_.begin());
    return false;
  }

  // The toolkit hands `key` to a window now: forgets it (and any taken in
  // before it that the toolkit dropped); whether it must follow a key sent
  // on meanwhile.
  bool takeTaken(const xcb_key_press_event_t &key) {
    const auto same = [&key](const Taken &t) {
      return (t.key.response_type & 0x7F) == key.response_type && t.key.detail == key.detail &&
             t.key.time == key.time;
    };
    const auto at = std::find_if(taken_.begin(), taken_.end(), same);
    if (at == taken_.end()) return false;
    const bool follows = at->follows;
    taken_.erase(taken_.begin(), at + 1);
    return follows;
  }

  static QString describe(const QWindow *w) {
    return QStringLiteral("%1 \"%2\" of type %3").arg(w->objectName(), w->title()).arg(int(w->type()), 0, 16);
  }

  static bool shown(xcb_window_t window) {
    for (QWindow *w : QGuiApplication::allWindows())
      if (w->handle() && xcb_window_t(w->winId()) == window) return w->isVisible();
    return false;
  }

  // Where the toolkit gives keys now: the window with the focus, else a
  // dialog that is up, else the program's main window.
  static xcb_window_t keysWindow() {
    auto usable = [](QWindow *w) { return w && w->handle() && w->isVisible(); };
    if (QWindow *w = QGuiApplication::focusWindow(); usable(w)) return xcb_window_t(w->winId());
    if (QWindow *w = QGuiApplication::modalWindow(); usable(w)) return xcb_window_t(w->winId());
    for (QWindow *w : QGuiApplication::topLevelWindows())
      if (usable(w) && (w->type() == Qt::Window || w->type() == Qt::Dialog)) return xcb_window_t(w->winId());
    return 0;
  }

  bool heldForGone() const {
    return heldFor_.isNull() || !heldFor_->isVisible() || QGuiApplication::modalWindow() != heldFor_;
  }

  // The keys held for a dialog go on their way, behind those already
  // going; keys typed for a dialog that has gone are dropped instead
  // (`deliver` false): the window behind it never saw them coming.
  void release(bool deliver) {
    giveUp_.stop();
    std::vector<xcb_key_press_event_t> keys;
    keys.swap(held_);
    if (!deliver) return;
    outbox_.insert(outbox_.end(), keys.begin(), keys.end());
    sendNext();
  }

  // Sends the next waiting key back to this program through the server,
  // behind whatever it has queued already: the toolkit then gives it to
  // the window that has the focus (the dialog once it has it). One at a
  // time, each once the one before has been delivered and has acted, so a
  // key that closes a dialog sends the next where the keys go after it.
  void sendNext() {
    // A key sent on that never came back (its window closed meanwhile)
    // holds nothing up for long.
    if (inFlight_ && sentAt_.elapsed() > 1000) inFlight_ = false;
    while (!inFlight_ && !turnQueued_ && !outbox_.empty()) {
      xcb_key_press_event_t key = outbox_.front();
      outbox_.erase(outbox_.begin());
      // Sent to a window of this program that still exists, so the server
      // hands it back to this program; the key keeps the window it came to.
      const xcb_window_t to = liveWindow(key.event);
      if (!to) continue;
      key.pad0 = kSentOn;
      send_(connection_, 0, to, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&key));
      inFlight_ = true;
      sentAt_.start();
      flush_(connection_);
    }
    if (inFlight_ && !stuck_.isActive()) stuck_.start(1100, this);
  }

  void timerEvent(QTimerEvent *event) override {
    if (event->timerId() != stuck_.timerId()) return;
    stuck_.stop();
    sendNext();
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
  SetInputFocus setFocus_;
  // Keys for a window a dialog on its way blocks.
  std::vector<xcb_key_press_event_t> held_;
  // Keys to send on, one at a time.
  std::vector<xcb_key_press_event_t> outbox_;
  // Keys the toolkit has taken in and not yet handed to a window, oldest
  // first; `follows` once a key ahead of them has been sent on.
  struct Taken {
    xcb_key_press_event_t key;
    bool follows;
  };
  std::vector<Taken> taken_;
  std::vector<QPointer<QWindow>> blocked_;
  QPointer<QWindow> heldFor_;
  bool inFlight_ = false;
  bool turnQueued_ = false;
  bool passedThisTurn_ = false;
  QElapsedTimer sentAt_;
  QBasicTimer stuck_;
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
  const auto setFocus = reinterpret_cast<SetInputFocus>(dlsym(RTLD_DEFAULT, "xcb_set_input_focus"));
  qGuiApp->installNativeEventFilter(new ModalKeys(connection, send, flush, setFocus));
  return true;
}

}  // namespace zt::keys
