#include "document/keys/RepeatingActivator.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include "document/Await.h"
#include "utils/ActionQueue.h"
#include "utils/DebugLog.h"
#include "utils/Utils.h"

namespace zt::keys {

QStringList RepeatingSingleActivator::keys;
QStringList RepeatingSingleActivator::canceledKeys;
RepeatingSingleActivator::Record RepeatingSingleActivator::last;

namespace {
RepeatEnvironment realEnvironment() {
  RepeatEnvironment e;
  // The tracker's clock: the times of presses and releases are on it.
  e.nowMs = [] { return KeyTracker::instance().nowMs(); };
  e.wait = [](int ms) { return delay(ms); };
  e.afterRun = []() -> QCoro::Task<void> {
    // The root view rebuilds, and the run's result is drawn before the next:
    // the repaint is asked for and one frame period given to it.
    constexpr int frameMs = 16;
    for (QWidget *w : QApplication::topLevelWidgets())
      if (w->isVisible()) w->update();
    ZT_AWAIT(delay(frameMs));
  };
  e.held = [](LogicalKey k) { return KeyTracker::instance().held(k); };
  e.modifiers = [] { return KeyTracker::instance().modifiers(); };
  e.downAt = [](LogicalKey k, qint64 dueMs) { return KeyTracker::instance().downAt(k, dueMs); };
  e.pressedAt = [](LogicalKey k) { return KeyTracker::instance().pressedAtMs(k); };
  e.releasePending = [](LogicalKey k) { return KeyTracker::instance().releaseOnItsWay(k); };
  e.releasedAt = [](LogicalKey k) { return KeyTracker::instance().releasedAtMs(k); };
  return e;
}

// The queue may reach the repeat well after the press, and the press may be
// placed earlier later on, once the tracker knows the window system's clock
// better: the runs count from the earliest time it gave.
void followPress(const RepeatEnvironment &env, LogicalKey key, qint64 &origin) {
  if (!env.pressedAt) return;
  if (const std::optional<qint64> pressed = env.pressedAt(key)) origin = std::min(origin, *pressed);
}

RepeatingSingleActivator::Record recordOf(const RepeatEnvironment &env, LogicalKey key, qint64 origin,
                                          int runs, int dropped, const char *why) {
  const std::optional<qint64> released = env.releasedAt ? env.releasedAt(key) : std::nullopt;
  const RepeatingSingleActivator::Record r{origin, released ? *released : -1, env.nowMs(), runs, dropped};
  // A repeat that ended without the time of its release, or owing runs,
  // says how it ended.
  if (debugLogOn() && (r.releasedMs < 0 || r.dropped > 0))
    debugLog(QStringLiteral("repeat of key %1 ended (%2): pressed %3, released %4, ended %5 ms, %6 runs, %7 "
                            "dropped; key held %8, release on its way %9")
                 .arg(key)
                 .arg(QString::fromLatin1(why))
                 .arg(r.pressedMs)
                 .arg(r.releasedMs)
                 .arg(r.endedMs)
                 .arg(r.runs)
                 .arg(r.dropped)
                 .arg(env.held(key))
                 .arg(env.releasePending && env.releasePending(key)));
  return r;
}
}  // namespace

RepeatEnvironment &repeatEnvironment() {
  static RepeatEnvironment e = realEnvironment();
  return e;
}

void resetRepeatEnvironment() {
  repeatEnvironment() = realEnvironment();
}

void RepeatingSingleActivator::activate() {
  canceledKeys.append(keys);
  keys.clear();
  const QString id = uniqueId();
  keys.append(id);
  detach(doInOrder([a = activator, act = action, id]() { return activate2(a, act, id); }));
}

QCoro::Task<void> RepeatingSingleActivator::activate2(Activator activator,
                                                      std::function<QCoro::Task<void>()> action, QString id) {
  RepeatEnvironment &env = repeatEnvironment();
  // The runs fall due on a clock that starts at the press: at once, 450 ms
  // later, then every 60 ms. A run that came late (a busy machine, a slow
  // command) does not push the later ones back; they follow at once until
  // the repeat has caught up, so a hold of a given length gives the same
  // count of runs however busy the machine is.
  qint64 origin = env.nowMs();
  followPress(env, activator.key, origin);
  int runs = 0;
  for (qint64 run = 0;; ++run) {
    ZT_AWAIT(action());
    runs = int(run) + 1;
    followPress(env, activator.key, origin);
    const qint64 due = origin + firstIntervalMs + run * laterIntervalMs;
    // Behind the clock, the runs owed follow one another without waiting
    // for each to be drawn: only the last of them is shown, as a clock that
    // caught up shows only the time it reached. The keys and the rest of
    // the window's events still come in between two of them: a repeat that
    // never catches up (each run slower than the repeat) must not keep the
    // release, or anything else, waiting.
    if (env.nowMs() < due)
      ZT_AWAIT(env.afterRun());
    else
      ZT_AWAIT(env.wait(0));
    while (env.nowMs() < due) {
      ZT_AWAIT(env.wait(testEveryMs));
      // Up again: the repeat ends, unless the wait overran the run's time
      // and the key was still down then (its run is owed).
      if (!env.held(activator.key) && !(env.nowMs() >= due && env.downAt && env.downAt(activator.key, due))) {
        last = recordOf(env, activator.key, origin, runs, 0, "up between runs");
        keys.removeAll(id);
        canceledKeys.removeAll(id);
        co_return;
      }
      if (canceledKeys.contains(id)) {
        last = recordOf(env, activator.key, origin, runs, 0, "stopped");
        canceledKeys.removeAll(id);
        co_return;
      }
    }
    // The next run is owed when the key was still down as it fell due.
    // A release that has happened but not come in yet (the program is
    // busy) is waited for, so that its own time decides: a release before
    // the run fell due ends the repeat however late the queue got here,
    // and a quick tap never repeats. The window system is asked once, and
    // then the release is waited for: each question is a round trip to it,
    // and while it was asked every few milliseconds (under X, on a loaded
    // machine) the release and the key's repeats before it came in only
    // once the questions stopped, a second later, the runs due before the
    // release lost.
    if (env.releasePending && env.releasePending(activator.key)) {
      for (int waited = 0; env.held(activator.key) && waited < releaseWaitMs; waited += testEveryMs)
        ZT_AWAIT(env.wait(testEveryMs));
      if (env.held(activator.key) && debugLogOn())
        debugLog(QStringLiteral("repeat: the release of key %1 the window system knows of has not come in "
                                "within %2 ms")
                     .arg(activator.key)
                     .arg(releaseWaitMs));
    }
    const bool down = env.downAt ? env.downAt(activator.key, due) : env.held(activator.key);
    // Runs owed from the hold are made up after the release only for a
    // moment: a slow command must not go on stepping long after the key is
    // up. What it has not caught up by then is dropped.
    const qint64 now = env.nowMs();
    const bool releasedLongAgo = env.downAt && !env.held(activator.key) &&
                                 now - owedAfterReleaseMs > origin &&
                                 !env.downAt(activator.key, now - owedAfterReleaseMs);
    if (!(down && !releasedLongAgo && env.modifiers() == activator.modifiers())) {
      // The runs that fell due before the release and were not made.
      const std::optional<qint64> released = env.releasedAt ? env.releasedAt(activator.key) : std::nullopt;
      last = recordOf(env, activator.key, origin, runs,
                      down && releasedLongAgo && released && *released >= due
                          ? int((*released - due) / laterIntervalMs + 1)
                          : 0,
                      down ? (releasedLongAgo ? "released long ago" : "other modifiers") : "up when due");
      keys.removeAll(id);
      co_return;
    }
  }
}

}  // namespace zt::keys
