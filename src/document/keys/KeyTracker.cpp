#include "document/keys/KeyTracker.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QWindow>
#include <algorithm>

#include "utils/DebugLog.h"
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

Modifiers KeyTracker::modifiersOf(const QKeyEvent &event) const {
  const quint64 stamp = event.timestamp();
  if (stamp == 0 || !PressHold::stampsAreEventTimes() || !newestStamp_ || stamp >= *newestStamp_)
    return modifiers();
  const Qt::KeyboardModifiers m = event.modifiers();
  return {m.testFlag(Qt::ControlModifier), m.testFlag(Qt::ShiftModifier), m.testFlag(Qt::AltModifier),
          m.testFlag(Qt::MetaModifier)};
}

bool KeyTracker::downAt(LogicalKey key, qint64 atMs) const {
  const auto p = presses_.find(key);
  if (held(key)) {
    if (p != presses_.end() && downMs(p->second) > atMs) return false;
    return !releaseOnItsWay(key);
  }
  if (p == presses_.end() || !p->second.upMs || downMs(p->second) > atMs) return false;
  return *upMsOf(p->second) >= atMs;
}

qint64 KeyTracker::placedMs(qint64 recordedMs, quint64 stamp, std::optional<qint64> offset) const {
  // The first key after a quiet spell may come in late (a busy machine),
  // and it alone told the difference between the clocks then: placed by
  // it, the press would seem later than it was, and the hold it starts
  // shorter than the one its release ends. A quicker arrival since tells
  // the difference better; press and release are both placed by it.
  if (!offset || !clockOffset_) return recordedMs;
  return qint64(stamp) + std::min(*offset, *clockOffset_);
}

std::optional<qint64> KeyTracker::upMsOf(const Press &p) const {
  if (!p.upMs) return std::nullopt;
  return std::max(downMs(p), placedMs(*p.upMs, p.releaseStamp.value_or(0), p.upOffset));
}

std::optional<qint64> KeyTracker::releasedAtMs(LogicalKey key) const {
  const auto p = presses_.find(key);
  if (held(key) || p == presses_.end()) return std::nullopt;
  return upMsOf(p->second);
}

bool KeyTracker::releaseOnItsWay(LogicalKey key) const {
  if (!held(key) || !systemKeyDown) return false;
  const auto p = presses_.find(key);
  if (p == presses_.end() || p->second.nativeCode == 0) return false;
  const std::optional<bool> down = systemKeyDown(p->second.nativeCode);
  return down && !*down;
}

bool KeyTracker::isSystemRepeat(LogicalKey key, quint64 stamp) const {
  return stamp != 0 && lastRepeat_ == std::make_pair(key, stamp);
}

std::optional<qint64> KeyTracker::pressedAtMs(LogicalKey key) const {
  const auto p = presses_.find(key);
  if (p == presses_.end()) return std::nullopt;
  return downMs(p->second);
}

std::optional<qint64> KeyTracker::offsetFor(quint64 stamp) {
  if (stamp == 0 || !PressHold::stampsAreEventTimes()) return std::nullopt;
  // The window system's clock is not ours, but an event never arrives
  // before it happened: the quickest arrival seen tells the difference
  // between the clocks best. A difference far above it means the other
  // clock started again (or wrapped), and is taken afresh.
  const qint64 offset = nowMs() - qint64(stamp);
  if (!clockOffset_ || offset < *clockOffset_ || offset > *clockOffset_ + 60'000) clockOffset_ = offset;
  return clockOffset_;
}

qint64 KeyTracker::happenedAtMs(quint64 stamp) {
  const qint64 now = nowMs();
  const std::optional<qint64> offset = offsetFor(stamp);
  return offset ? std::min(now, qint64(stamp) + *offset) : now;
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
  // An event older than one already seen (held back while the window was
  // frozen, and handed over now) reports the modifiers of its own time.
  const bool stamped = stamp != 0 && PressHold::stampsAreEventTimes();
  const bool late = stamped && newestStamp_ && stamp < *newestStamp_;
  if (stamped && !late) newestStamp_ = stamp;
  if (!late) {
    forgetUnless(isControl, Qt::ControlModifier, controlLeft, controlRight);
    forgetUnless(isShift, Qt::ShiftModifier, shiftLeft, shiftRight);
    forgetUnless(isAlt, Qt::AltModifier, altLeft, altRight);
    forgetUnless(isMeta, Qt::MetaModifier, metaLeft, metaRight);
  }
  if (key == 0) return;
  // One event visits each widget it propagates through: only a new press
  // (or one whose release was lost) is recorded again. A press older than
  // the key's last release is one handed over late (held back while the
  // window was frozen): the tracker knows of it already.
  const auto p = presses_.find(key);
  if (p != presses_.end() && stamp != 0 && p->second.repeatStamp == stamp) {
    lastRepeat_ = {key, stamp};
    return;
  }
  if (stamped && p != presses_.end() && p->second.releaseStamp && stamp <= *p->second.releaseStamp &&
      !held(key))
    return;
  if (held_.insert(key).second || p == presses_.end() || p->second.stamp != stamp) {
    const std::optional<qint64> offset = offsetFor(stamp);
    presses_[key] = Press{stamp,        offset ? qint64(stamp) + *offset : nowMs(),
                          nativeCode,   std::nullopt,
                          std::nullopt, std::nullopt,
                          offset,       std::nullopt};
  }
}

void KeyTracker::released(LogicalKey key, quint64 stamp) {
  if (stamp != 0 && PressHold::stampsAreEventTimes() && (!newestStamp_ || stamp > *newestStamp_))
    newestStamp_ = stamp;
  if (!held(key)) return;
  // The window system's own repeat of a held key comes as a release and a
  // press with one time stamp; on a busy machine the toolkit may read the
  // release before the press and hand it on as a real one. The window
  // system knows the key is down again: the key stays held, and the press
  // that follows is a repeat.
  if (const auto p = presses_.find(key);
      p != presses_.end() && p->second.nativeCode != 0 && systemKeyDown && stamp != 0) {
    if (const std::optional<bool> down = systemKeyDown(p->second.nativeCode); down && *down) {
      p->second.repeatStamp = stamp;
      return;
    }
  }
  held_.erase(key);
  Press &p = presses_[key];
  p.releaseStamp = stamp;
  p.upOffset = offsetFor(stamp);
  p.upMs = p.upOffset ? qint64(stamp) + *p.upOffset : nowMs();
}

void KeyTracker::clear() {
  const bool any = !held_.empty();
  if (any && debugLogOn()) debugLog(QStringLiteral("key tracker: %1 keys held forgotten").arg(held_.size()));
  held_.clear();
  presses_.clear();
  newestStamp_.reset();
  lastRepeat_ = {0, 0};
  if (any) emit keysForgotten();
}

bool KeyTracker::eventFilter(QObject *watched, QEvent *event) {
  record(event);
  return QObject::eventFilter(watched, event);
}

void KeyTracker::record(QEvent *event) {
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
}

}  // namespace zt::keys
