#include "document/keys/RepeatingActivator.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include "document/Await.h"
#include "utils/ActionQueue.h"
#include "utils/Utils.h"

namespace zt::keys {

QStringList RepeatingSingleActivator::keys;
QStringList RepeatingSingleActivator::canceledKeys;

namespace {
RepeatEnvironment realEnvironment() {
  RepeatEnvironment e;
  e.nowMs = [] {
    static QElapsedTimer clock = [] {
      QElapsedTimer t;
      t.start();
      return t;
    }();
    return clock.elapsed();
  };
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
  return e;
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
  for (bool first = true;; first = false) {
    const qint64 start = env.nowMs();
    ZT_AWAIT(action());
    ZT_AWAIT(env.afterRun());
    const qint64 interval = first ? firstIntervalMs : laterIntervalMs;
    while (env.nowMs() - start < interval) {
      ZT_AWAIT(env.wait(testEveryMs));
      if (!env.held(activator.key)) {
        keys.removeAll(id);
        canceledKeys.removeAll(id);
        co_return;
      }
      if (canceledKeys.contains(id)) {
        canceledKeys.removeAll(id);
        co_return;
      }
    }
    if (!(env.held(activator.key) && env.modifiers() == activator.modifiers())) {
      keys.removeAll(id);
      co_return;
    }
  }
}

}  // namespace zt::keys
