#include <gtest/gtest.h>

#include <QCoroTask>
#include <QSignalSpy>

#include "document/keys/KeyTracker.h"
#include "document/keys/RepeatingActivator.h"

using namespace zt::keys;

namespace {

// Time that moves only when the repeat waits (or a command takes time),
// and a keyboard script over it.
struct SteppedWorld {
  qint64 now = 0;
  qint64 releaseAt = 1'000'000;
  qint64 controlUpAt = 1'000'000;
  qint64 commandTakes = 0;
  std::vector<qint64> runs;

  SteppedWorld() {
    RepeatEnvironment &e = repeatEnvironment();
    e.nowMs = [this] { return now; };
    e.wait = [this](int ms) -> QCoro::Task<void> {
      now += ms;
      co_return;
    };
    e.afterRun = []() -> QCoro::Task<void> { co_return; };
    e.held = [this](LogicalKey) { return now < releaseAt; };
    e.modifiers = [this] {
      Modifiers m;
      m.control = now < controlUpAt;
      return m;
    };
  }
  ~SteppedWorld() { resetRepeatEnvironment(); }

  std::function<QCoro::Task<void>()> command() {
    return [this]() -> QCoro::Task<void> {
      runs.push_back(now);
      now += commandTakes;
      co_return;
    };
  }
  void run(Activator a, const QString &id = "r1") {
    RepeatingSingleActivator::keys = {id};
    QCoro::waitFor(RepeatingSingleActivator::activate2(a, command(), id));
  }
};

}  // namespace

TEST(Repeat, OnceAtOnceThenAfter450ThenEvery60UntilRelease) {
  SteppedWorld w;
  w.releaseAt = 600;
  w.controlUpAt = 0;
  w.run(Activator{arrowRight});
  EXPECT_EQ(w.runs, (std::vector<qint64>{0, 450, 510, 570}));
  // Released at 600: seen at the next 5 ms test.
  EXPECT_EQ(w.now, 600);
  EXPECT_TRUE(RepeatingSingleActivator::keys.isEmpty());
}

TEST(Repeat, ARunLongerThanItsIntervalIsFollowedAtOnce) {
  SteppedWorld w;
  w.releaseAt = 800;
  w.controlUpAt = 0;
  w.commandTakes = 100;
  w.run(Activator{'.'});
  EXPECT_EQ(w.runs, (std::vector<qint64>{0, 450, 550, 650, 750}));
}

TEST(Repeat, ReleasingAModifierEndsItWhenTheIntervalEnds) {
  SteppedWorld w;
  w.controlUpAt = 530;  // Z stays down
  Activator ctrlZ{'z'};
  ctrlZ.control = true;
  w.run(ctrlZ);
  EXPECT_EQ(w.runs, (std::vector<qint64>{0, 450, 510}));
  EXPECT_EQ(w.now, 570);
}

TEST(Repeat, ACancelledRepeatStopsAtTheNextTest) {
  SteppedWorld w;
  w.controlUpAt = 0;
  RepeatEnvironment &e = repeatEnvironment();
  e.wait = [&w](int ms) -> QCoro::Task<void> {
    w.now += ms;
    // Another repeating key went down at 100 ms.
    if (w.now == 100) RepeatingSingleActivator::canceledKeys.append("r1");
    co_return;
  };
  w.run(Activator{'['});
  EXPECT_EQ(w.runs, (std::vector<qint64>{0}));
  EXPECT_EQ(w.now, 100);
  EXPECT_TRUE(RepeatingSingleActivator::canceledKeys.isEmpty());
}

// A key-up lost to a focus change: the tracker forgets the key when the
// application loses the focus, and the repeat (which holds the action queue)
// ends instead of running for ever.
TEST(Repeat, FocusLossEndsAHeldRepeat) {
  SteppedWorld w;
  KeyTracker &tracker = KeyTracker::instance();
  tracker.clear();
  tracker.pressed(arrowRight, Qt::NoModifier);
  RepeatEnvironment &e = repeatEnvironment();
  e.held = [&tracker](LogicalKey k) { return tracker.held(k); };
  e.modifiers = [&tracker] { return tracker.modifiers(); };
  e.wait = [&w, &tracker](int ms) -> QCoro::Task<void> {
    w.now += ms;
    if (w.now == 700) {
      QEvent deactivated(QEvent::ApplicationDeactivate);
      QCoreApplication::sendEvent(qApp, &deactivated);
    }
    co_return;
  };
  QSignalSpy forgotten(&tracker, &KeyTracker::keysForgotten);
  w.run(Activator{arrowRight});
  EXPECT_EQ(w.runs, (std::vector<qint64>{0, 450, 510, 570, 630, 690}));
  EXPECT_EQ(w.now, 700);
  EXPECT_EQ(forgotten.count(), 1);
  EXPECT_FALSE(tracker.anyHeld());
}

TEST(KeyTracker, LeftAndRightModifiersCountAlikeAndLostReleasesAreMended) {
  KeyTracker &t = KeyTracker::instance();
  t.clear();
  t.pressed(controlRight, Qt::NoModifier);
  t.pressed('z', Qt::ControlModifier);
  EXPECT_TRUE(t.modifiers().control);
  EXPECT_TRUE(t.held('z'));
  t.released('z');
  // Control went up in another window: the next press reports no Control.
  t.pressed('b', Qt::NoModifier);
  EXPECT_FALSE(t.modifiers().control);
  // A modifier pressed before the window had the focus counts as the left key.
  t.pressed('s', Qt::ShiftModifier);
  EXPECT_TRUE(t.held(shiftLeft));
  EXPECT_TRUE(t.modifiers().shift);
  t.clear();
  EXPECT_FALSE(t.anyHeld());
}
