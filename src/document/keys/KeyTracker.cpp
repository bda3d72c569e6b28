#include "document/keys/KeyTracker.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QWindow>

#include "utils/PressHold.h"

namespace zt::keys {

KeyTracker &KeyTracker::instance() {
  static KeyTracker *tracker = new KeyTracker;
  return *tracker;
}

KeyTracker::KeyTracker() {
  clock_.start();
  if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
    setParent(app);
    app->installEventFilter(this);
    connect(app, &QGuiApplication::focusWindowChanged, this, [this](QWindow *) { clear(); });
    connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
      if (state != Qt::ApplicationActive) clear();
    });
  }
}

Modifiers KeyTracker::modifiers() const {
  Modifiers m;
  m.control = held(controlLeft) || held(controlRight);
  m.shift = held(shiftLeft) || held(shiftRight);
  m.alt = held(altLeft) || held(altRight);
  m.meta = held(metaLeft) || held(metaRight);
  return m;
}

bool KeyTracker::downAt(LogicalKey key, qint64 atMs) const {
  const auto p = presses_.find(key);
  if (held(key)) {
    if (p != presses_.end() && p->second.nativeCode != 0 && systemKeyDown) {
      const std::optional<bool> down = systemKeyDown(p->second.nativeCode);
      if (down && !*down) return false;
    }
    return true;
  }
  if (p == presses_.end() || !p->second.releaseStamp || p->second.receivedMs > atMs) return false;
  const Press &k = p->second;
  qint64 upAt = k.releaseReceivedMs;
  if (PressHold::stampsAreEventTimes() && k.stamp != 0 && *k.releaseStamp >= k.stamp)
    upAt = k.receivedMs + qint64(*k.releaseStamp - k.stamp);
  return upAt >= atMs;
}

std::optional<qint64> KeyTracker::pressedAtMs(LogicalKey key) const {
  const auto p = presses_.find(key);
  if (p == presses_.end()) return std::nullopt;
  return p->second.receivedMs;
}

void KeyTracker::pressed(LogicalKey key, Qt::KeyboardModifiers reported, quint64 stamp, quint32 nativeCode) {
  // A modifier whose release went elsewhere shows up as missing from the
  // next press of another key: forget it then. The press of a modifier key
  // itself does not report that modifier yet, so its own kind is left alone.
  // Likewise a modifier the event reports that no press told of (pressed
  // before the window had the focus) counts as its left key.
  auto forgetUnless = [&](bool (*kind)(LogicalKey), Qt::KeyboardModifier flag, LogicalKey l, LogicalKey r) {
    if (kind(key)) return;
    if (!reported.testFlag(flag)) {
      held_.erase(l);
      held_.erase(r);
    } else if (!held_.count(l) && !held_.count(r)) {
      held_.insert(l);
    }
  };
  forgetUnless(isControl, Qt::ControlModifier, controlLeft, controlRight);
  forgetUnless(isShift, Qt::ShiftModifier, shiftLeft, shiftRight);
  forgetUnless(isAlt, Qt::AltModifier, altLeft, altRight);
  forgetUnless(isMeta, Qt::MetaModifier, metaLeft, metaRight);
  if (key == 0) return;
  // One event visits each widget it propagates through: only a new press
  // (or one whose release was lost) is recorded again.
  const auto p = presses_.find(key);
  if (held_.insert(key).second || p == presses_.end() || p->second.stamp != stamp)
    presses_[key] = Press{stamp, nowMs(), nativeCode, std::nullopt, 0};
}

void KeyTracker::released(LogicalKey key, quint64 stamp) {
  if (held_.erase(key) == 0) return;
  Press &p = presses_[key];
  p.releaseStamp = stamp;
  p.releaseReceivedMs = nowMs();
}

void KeyTracker::clear() {
  const bool any = !held_.empty();
  held_.clear();
  presses_.clear();
  if (any) emit keysForgotten();
}

bool KeyTracker::eventFilter(QObject *watched, QEvent *event) {
  const QEvent::Type t = event->type();
  if (t == QEvent::KeyPress || t == QEvent::KeyRelease) {
    // One key event visits the window and each widget it propagates
    // through; recording it again changes nothing.
    auto *k = static_cast<QKeyEvent *>(event);
    if (!k->isAutoRepeat()) {
      const LogicalKey key = fromEvent(*k);
      if (t == QEvent::KeyPress)
        pressed(key, k->modifiers(), k->timestamp(), k->nativeScanCode());
      else
        released(key, k->timestamp());
    }
  } else if (t == QEvent::ApplicationDeactivate) {
    clear();
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace zt::keys
