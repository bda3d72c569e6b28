#pragma once

// Which keys are held down right now, application-wide. Repeating commands,
// hold-to-pan and the waits for a shortcut's key to go up read it.
//
// A key-up can be lost: a dialog or another window takes the focus while
// the key is down and the release goes there. Everything that waits for a
// release would then wait for ever, so the tracker forgets every key when
// the application's focus window changes or the application is deactivated.

#include <QElapsedTimer>
#include <QObject>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "document/keys/LogicalKeys.h"

class QKeyEvent;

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
  // Whether the key was still down at `atMs` on the tracker's clock (nowMs):
  // a release that came in late counts from when it happened (its event's
  // time stamp), and a key the tracker still holds is asked of the window
  // system, which may know of a release that has not come in yet.
  bool downAt(LogicalKey key, qint64 atMs) const;
  // When the key's last press happened (tracker's clock), if known.
  std::optional<qint64> pressedAtMs(LogicalKey key) const;
  // When the key's last release happened (tracker's clock), if it has come
  // in since the last press.
  std::optional<qint64> releasedAtMs(LogicalKey key) const;
  // The tracker holds the key, but the window system says it is up: its
  // release has happened and is on its way to the program.
  bool releaseOnItsWay(LogicalKey key) const;
  // When an input event with this time stamp happened, on the tracker's
  // clock (when it came in, where stamps are not event times).
  qint64 happenedAtMs(quint64 stamp);
  qint64 nowMs() const { return clock_.elapsed(); }
  // Asks the window system whether the key with this native code is down
  // now; none when it cannot tell. The application installs it.
  std::function<std::optional<bool>(quint32 nativeCode)> systemKeyDown;
  Modifiers modifiers() const;
  // The modifiers that went with a key event when it happened: those held
  // now, or for an event older than one already seen (held back while the
  // window was frozen and handed over now, its modifiers perhaps let go
  // since) those it reports itself.
  Modifiers modifiersOf(const QKeyEvent &event) const;
  bool anyHeld() const { return !held_.empty(); }
  // The key press with this time stamp is the window system's repeat of a
  // held key that the toolkit did not mark as one.
  bool isSystemRepeat(LogicalKey key, quint64 stamp) const;

  // What the application's key events tell; public so that tests can feed it.
  void pressed(LogicalKey key, Qt::KeyboardModifiers reported, quint64 stamp = 0, quint32 nativeCode = 0);
  void released(LogicalKey key, quint64 stamp = 0);
  // Forgets every key (focus lost).
  void clear();
  // Takes in a key event (or the application's deactivation) now: for a
  // handler that sees the event before the tracker's own filter does.
  void record(QEvent *event);

 signals:
  // clear() forgot keys that were down: hold-to-pan returns to its tool.
  void keysForgotten();

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  KeyTracker();
  std::set<LogicalKey> held_;
  struct Press {
    quint64 stamp = 0;
    qint64 atMs = 0;  // when it went down, tracker's clock, as first placed
    quint32 nativeCode = 0;
    std::optional<quint64> releaseStamp;
    std::optional<qint64> upMs;          // when it came up, as first placed
    std::optional<quint64> repeatStamp;  // of a release the window system repeated
    // The difference between the clocks each time was placed by (none:
    // placed when it came in).
    std::optional<qint64> atOffset, upOffset;
  };
  // The difference between the clocks that puts an event with this stamp
  // on the tracker's clock; none where stamps are not event times.
  std::optional<qint64> offsetFor(quint64 stamp);
  // A time placed by `offset` when it came in, placed again by the best
  // difference known now.
  qint64 placedMs(qint64 recordedMs, quint64 stamp, std::optional<qint64> offset) const;
  qint64 downMs(const Press &p) const { return placedMs(p.atMs, p.stamp, p.atOffset); }
  std::optional<qint64> upMsOf(const Press &p) const;
  std::pair<LogicalKey, quint64> lastRepeat_{0, 0};
  std::optional<qint64> clockOffset_;   // tracker's clock minus event stamps
  std::optional<quint64> newestStamp_;  // of the newest key event seen
  std::map<LogicalKey, Press> presses_;
  QElapsedTimer clock_;
};

}  // namespace zt::keys
