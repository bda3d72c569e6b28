#pragma once

// Which keys are held down right now, application-wide. Repeating commands,
// hold-to-pan and the waits for a shortcut's key to go up read it.
//
// A key-up can be lost: a dialog or another window takes the focus while
// the key is down and the release goes there. Everything that waits for a
// release would then wait for ever, so the tracker forgets every key when
// the application's focus window changes or the application is deactivated.

#include <QObject>
#include <functional>
#include <set>

#include "document/keys/LogicalKeys.h"

namespace zt::keys {

struct Modifiers {
  bool control = false, shift = false, alt = false, meta = false;
  bool operator==(const Modifiers &) const = default;
};

class KeyTracker : public QObject {
  Q_OBJECT
 public:
  // The one tracker, installed on the application the first time it is
  // asked for (a QGuiApplication must exist by then).
  static KeyTracker &instance();

  bool held(LogicalKey key) const { return held_.count(key) != 0; }
  Modifiers modifiers() const;
  bool anyHeld() const { return !held_.empty(); }

  // What the application's key events tell; public so that tests can feed it.
  void pressed(LogicalKey key, Qt::KeyboardModifiers reported);
  void released(LogicalKey key);
  // Forgets every key (focus lost).
  void clear();

 signals:
  // clear() forgot keys that were down: hold-to-pan returns to its tool.
  void keysForgotten();

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  KeyTracker();
  std::set<LogicalKey> held_;
};

}  // namespace zt::keys
