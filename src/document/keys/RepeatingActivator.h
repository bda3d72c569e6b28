#pragma once

// Key combinations and the repeat of a held one. A repeating command runs
// once at once, again 450 ms after the press, then every 60 ms, each run
// timed from the press as a clock would, for as long as its combination is
// held; all runs happen inside one queued action. The operating system's own
// key repeats are never used.

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "document/keys/Hotkeys.h"
#include "document/keys/KeyTracker.h"

namespace zt::keys {

// A trigger key with the exact set of modifiers that must be held (left and
// right alike).
struct Activator {
  LogicalKey key = 0;
  bool control = false, shift = false, alt = false, meta = false;

  static Activator from(const XoHotkey &h) { return {h.key, h.control, h.shift, h.alt, h.command}; }
  Modifiers modifiers() const { return {control, shift, alt, meta}; }
  bool matches(LogicalKey pressed, Modifiers held) const { return pressed == key && held == modifiers(); }
  bool operator==(const Activator &) const = default;
};

// What a repeat reads of the world. Tests replace it to step time and keys.
struct RepeatEnvironment {
  std::function<qint64()> nowMs;                  // a monotonic clock
  std::function<QCoro::Task<void>(int ms)> wait;  // the pause between two tests of the keyboard
  std::function<QCoro::Task<void>()> afterRun;    // the run's result drawn on screen
  std::function<bool(LogicalKey)> held;           // a key is still down
  // Whether a key was down when a run fell due (a time on nowMs's clock),
  // by the times of its press and release rather than by when the test
  // runs; none: held() now.
  std::function<bool(LogicalKey, qint64 dueMs)> downAt;
  // When the key's press came in (nowMs's clock); none: when the first run
  // starts. The first interval counts from the press, not from when the
  // queue got to the repeat.
  std::function<std::optional<qint64>(LogicalKey)> pressedAt;
  // The key's release has happened but has not come in yet; none: never.
  std::function<bool(LogicalKey)> releasePending;
  // When the key's release that has come in happened (nowMs's clock);
  // none: not known.
  std::function<std::optional<qint64>(LogicalKey)> releasedAt;
  std::function<Modifiers()> modifiers;  // which modifiers are down
};
RepeatEnvironment &repeatEnvironment();
// Back to the real clock, frames and keyboard.
void resetRepeatEnvironment();

class RepeatingSingleActivator {
 public:
  static constexpr int firstIntervalMs = 450;
  static constexpr int laterIntervalMs = 60;
  static constexpr int testEveryMs = 5;
  // How long a release the window system knows of is waited for before the
  // key counts as up without it.
  static constexpr int releaseWaitMs = 1000;
  // How long after the release runs that fell due during the hold are
  // still made up.
  static constexpr int owedAfterReleaseMs = 1000;

  RepeatingSingleActivator(Activator activator, std::function<QCoro::Task<void>()> action)
      : activator(activator), action(std::move(action)) {}

  // The binding's callback, run at once on the key-down: stops any repeat
  // running and queues this one.
  void activate();

  // What the last repeat to end saw and did (nowMs's clock, -1: not
  // known): when its key went down and came up, when it ended, how many
  // runs it made and how many it owed and dropped because it had not
  // caught up with them within owedAfterReleaseMs of the release. The
  // program's test markers tell it.
  struct Record {
    qint64 pressedMs = -1, releasedMs = -1, endedMs = -1;
    int runs = 0, dropped = 0;
  };
  static Record last;

  // Repeats running or queued, and those told to stop; shared by every
  // document's bindings.
  static QStringList keys;
  static QStringList canceledKeys;

  // The queued part: runs while the combination is held.
  static QCoro::Task<void> activate2(Activator activator, std::function<QCoro::Task<void>()> action,
                                     QString id);

  Activator activator;
  std::function<QCoro::Task<void>()> action;
};

}  // namespace zt::keys
