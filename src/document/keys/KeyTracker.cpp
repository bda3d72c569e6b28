#include "document/keys/KeyTracker.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QWindow>

namespace zt::keys {

KeyTracker &KeyTracker::instance() {
  static KeyTracker *tracker = new KeyTracker;
  return *tracker;
}

KeyTracker::KeyTracker() {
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

void KeyTracker::pressed(LogicalKey key, Qt::KeyboardModifiers reported) {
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
  if (key != 0) held_.insert(key);
}

void KeyTracker::released(LogicalKey key) {
  held_.erase(key);
}

void KeyTracker::clear() {
  const bool any = !held_.empty();
  held_.clear();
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
        pressed(key, k->modifiers());
      else
        released(key);
    }
  } else if (t == QEvent::ApplicationDeactivate) {
    clear();
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace zt::keys
