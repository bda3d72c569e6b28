#include <gtest/gtest.h>

#include <QCoroTask>
#include <QSignalSpy>

#include "document/keys/KeyTracker.h"
#include "document/keys/RepeatingActivator.h"
#include "utils/PressHold.h"

namespace repeat_test {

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
    // Held now is all the script tells, unless a test says more.
    e.downAt = nullptr;
    e.pressedAt = nullptr;
    e.releasePending = nullptr;
    e.releasedAt = nullptr;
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

// On a busy machine the queue reaches the repeat after the press: its first
// interval still counts from the press.
TEST(Repeat, TheFirstIntervalCountsFromThePressNotFromWhenTheQueueGotThere) {
  SteppedWorld w;
  w.releaseAt = 220;
  w.controlUpAt = 0;
  RepeatEnvironment &e = repeatEnvironment();
  e.pressedAt = [](LogicalKey) -> std::optional<qint64> { return -300; };
  e.downAt = [&w](LogicalKey, qint64 due) { return due < w.releaseAt; };
  w.run(Activator{arrowRight});
  EXPECT_EQ(w.runs, (std::vector<qint64>{0, 150, 210}));
}

// The next run is owed only when the key was down as it fell due, whenever
// the program learns of the release; a release known late ends the repeat
// at once, and a run that was due before it still comes.
TEST(Repeat, ARunHappensOnlyWhenTheKeyWasDownAsItFellDue) {
  struct Case {
    qint64 upAt, commandTakes;
    std::vector<qint64> runs;
  };
  for (const Case &c : {Case{300, 0, {0}}, Case{470, 500, {0, 500}}, Case{100, 500, {0}}}) {
    SteppedWorld w;
    w.controlUpAt = 0;
    w.commandTakes = c.commandTakes;
    // The key-up has not come in yet: the tracker still holds the key.
    w.releaseAt = 100'000;
    RepeatEnvironment &e = repeatEnvironment();
    e.downAt = [upAt = c.upAt](LogicalKey, qint64 due) { return due < upAt; };
    w.run(Activator{'.'});
    EXPECT_EQ(w.runs, c.runs) << "released at " << c.upAt;
  }
}

// The runs fall due on a clock started by the press, whatever the machine
// does meanwhile: waits that overrun, a slow command or frame, a queue that
// got to the repeat late. A run that came late is followed at once by those
// that fell due meanwhile, never before its time, and none falls due after
// the release: a 1 s hold gives the runs of a quiet machine, unless the
// command itself is slower than the schedule.
TEST(Repeat, RunsAreTimedFromThePressSoABusyMachineGivesTheSameCount) {
  struct Case {
    const char *what;
    qint64 waitOverrun, commandTakes, queueLate;
    size_t runs;
  };
  // A command slower than the schedule cannot catch up before the release:
  // what it owes then is made up only for a moment, the rest dropped.
  const Case cases[] = {{"quiet", 0, 0, 0, 11},
                        {"every wait 20 ms late", 20, 0, 0, 11},
                        {"a command of 45 ms", 0, 45, 0, 11},
                        {"a command of 130 ms and waits 35 ms late", 35, 130, 0, 11},
                        {"a command of 250 ms", 0, 250, 0, 8},
                        {"the queue 300 ms late", 0, 0, 300, 11},
                        {"everything late", 17, 70, 200, 11}};
  constexpr qint64 releasedAt = 1000;
  // Due at 0, 450, 510, ..., 990.
  std::vector<qint64> due{0};
  for (qint64 t = RepeatingSingleActivator::firstIntervalMs; t < releasedAt;
       t += RepeatingSingleActivator::laterIntervalMs)
    due.push_back(t);
  ASSERT_EQ(due.size(), 11u);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SteppedWorld w;
    w.controlUpAt = 0;
    w.commandTakes = c.commandTakes;
    // The press was at 0; the repeat starts when the queue gets to it.
    w.now = c.queueLate;
    w.releaseAt = releasedAt;
    RepeatEnvironment &e = repeatEnvironment();
    e.pressedAt = [](LogicalKey) -> std::optional<qint64> { return 0; };
    e.downAt = [](LogicalKey, qint64 at) { return at < releasedAt; };
    e.releasedAt = [&w, releasedAt](LogicalKey) -> std::optional<qint64> {
      return w.now >= releasedAt ? std::optional<qint64>(releasedAt) : std::nullopt;
    };
    e.wait = [&w, c](int ms) -> QCoro::Task<void> {
      w.now += ms + c.waitOverrun;
      co_return;
    };
    w.run(Activator{'.'});
    ASSERT_EQ(w.runs.size(), c.runs);
    for (size_t i = 0; i < c.runs; ++i) {
      EXPECT_GE(w.runs[i], due[i]) << "run " << i << " came before its time";
      EXPECT_LT(w.runs[i], releasedAt + RepeatingSingleActivator::owedAfterReleaseMs)
          << "run " << i << " came long after the release";
      if (c.waitOverrun == 0 && c.commandTakes == 0 && c.queueLate == 0) {
        EXPECT_EQ(w.runs[i], due[i]);
      }
    }
    EXPECT_TRUE(RepeatingSingleActivator::keys.isEmpty());
    // What the repeat tells of itself: the runs it made, and those that
    // fell due in the hold and were dropped, make up the schedule.
    const RepeatingSingleActivator::Record &last = RepeatingSingleActivator::last;
    EXPECT_EQ(last.pressedMs, 0);
    EXPECT_EQ(last.releasedMs, releasedAt);
    EXPECT_EQ(last.runs, int(c.runs));
    EXPECT_EQ(last.dropped, int(due.size() - c.runs));
    EXPECT_EQ(last.endedMs, w.now);
    if (last.dropped > 0) {
      EXPECT_GE(last.endedMs, releasedAt + RepeatingSingleActivator::owedAfterReleaseMs);
    }
  }
}

// The tracker may place the press earlier once the repeat has begun (it
// has learnt the window system's clock better): the runs still owed count
// from the earlier press.
TEST(Repeat, APressPlacedEarlierMidRepeatBringsTheRunsForward) {
  SteppedWorld w;
  w.controlUpAt = 0;
  w.releaseAt = 640;
  RepeatEnvironment &e = repeatEnvironment();
  e.pressedAt = [&w](LogicalKey) -> std::optional<qint64> { return w.now < 500 ? 0 : -100; };
  e.downAt = [&w](LogicalKey, qint64 due) { return due < w.releaseAt; };
  w.run(Activator{'.'});
  // Due at 0, 450 and 510; once the press has moved 100 ms back, the run
  // due at 470 follows at once, then 530 and 590.
  EXPECT_EQ(w.runs, (std::vector<qint64>{0, 450, 510, 510, 530, 590}));
}

// The tracker keeps each key's press and release times: a key was down at a
// moment when its release came later, whenever that release was read.
TEST(KeyTracker, ReleaseTimesTellWhetherAKeyWasDownAtAMoment) {
  KeyTracker &t = KeyTracker::instance();
  t.clear();
  const qint64 now = t.nowMs();
  EXPECT_FALSE(t.downAt('x', now));
  t.pressed('x', Qt::NoModifier);
  EXPECT_TRUE(t.downAt('x', now + 10'000));  // held, and no window system to ask
  ASSERT_TRUE(t.pressedAtMs('x'));
  EXPECT_GE(*t.pressedAtMs('x'), now);
  t.released('x');
  EXPECT_TRUE(t.downAt('x', *t.pressedAtMs('x')));
  EXPECT_FALSE(t.downAt('x', t.nowMs() + 1000));
  // A window system that knows the key is up already overrules a key-up
  // that has not come in.
  t.pressed('y', Qt::NoModifier);
  t.systemKeyDown = [](quint32) -> std::optional<bool> { return false; };
  EXPECT_TRUE(t.downAt('y', t.nowMs()));  // no native code: nothing to ask
  t.pressed('w', Qt::NoModifier, 0, 25);
  EXPECT_FALSE(t.downAt('w', t.nowMs()));
  t.systemKeyDown = nullptr;
  EXPECT_TRUE(t.downAt('w', t.nowMs()));
  t.clear();
}

// A wait that overran the run's time (the machine was busy) and found the
// key up: the run is still owed when the key was down as it fell due.
TEST(Repeat, AWaitThatOverranStillOwesTheRunWhenTheKeyWasDownAsItFellDue) {
  SteppedWorld w;
  w.controlUpAt = 0;
  w.releaseAt = 650;  // when the program learns of the release
  RepeatEnvironment &e = repeatEnvironment();
  e.wait = [&w](int ms) -> QCoro::Task<void> {
    w.now += w.now == 575 ? 80 : ms;
    co_return;
  };
  e.downAt = [](LogicalKey, qint64 due) { return due < 640; };  // up at 640
  w.run(Activator{'.'});
  EXPECT_EQ(w.runs, (std::vector<qint64>{0, 450, 510, 570, 655}));
}

// The window system knows the key is up before its release has come in:
// the repeat waits for the release, and the release's own time decides.
TEST(Repeat, AReleaseOnItsWayIsWaitedForSoThatItsOwnTimeDecides) {
  struct Case {
    qint64 upAt;
    std::vector<qint64> runs;
  };
  for (const Case &c : {Case{640, {0, 450, 510, 570, 700}}, Case{620, {0, 450, 510, 570}}}) {
    SteppedWorld w;
    w.controlUpAt = 0;
    w.releaseAt = 700;  // the release comes in at 700
    RepeatEnvironment &e = repeatEnvironment();
    e.releasePending = [&w](LogicalKey) { return w.now >= 600 && w.now < w.releaseAt; };
    e.downAt = [upAt = c.upAt](LogicalKey, qint64 due) { return due < upAt; };
    w.run(Activator{'.'});
    EXPECT_EQ(w.runs, c.runs) << "up at " << c.upAt;
    EXPECT_GE(w.now, 700);
  }
}

// A release the window system knows of is asked about once, then waited
// for as it comes in: a question is a round trip to the window system, and
// asked at every test of the keyboard it held the release back from coming
// in on a loaded machine.
TEST(Repeat, AReleaseOnItsWayIsAskedAboutOnceAndThenWaitedFor) {
  SteppedWorld w;
  w.controlUpAt = 0;
  w.releaseAt = 900;  // the release comes in at 900
  int askedWhilePending = 0;
  RepeatEnvironment &e = repeatEnvironment();
  e.releasePending = [&](LogicalKey) {
    const bool pending = w.now >= 600 && w.now < w.releaseAt;
    askedWhilePending += pending;
    return pending;
  };
  e.downAt = [](LogicalKey, qint64 due) { return due < 640; };  // up at 640
  w.run(Activator{'.'});
  EXPECT_EQ(w.runs, (std::vector<qint64>{0, 450, 510, 570, 900}));
  EXPECT_EQ(askedWhilePending, 1);
  EXPECT_GE(w.now, 900);
}

// Under X the events carry the times they happened at: the tracker puts
// them on its own clock, so a press and release that come in late still
// tell when the key was down, and a copy of a press handed over after its
// release (held back by a freeze) changes nothing.
TEST(KeyTracker, EventTimesPutPressesAndReleasesWhenTheyHappened) {
  zt::PressHold::useStamps(true);
  KeyTracker &t = KeyTracker::instance();
  t.clear();
  const qint64 now = t.nowMs();
  // A key read at once tells how the clocks stand; then a press and its
  // release that happened 200 and 100 ms before they were read.
  t.pressed('q', Qt::NoModifier, 100'000);
  t.released('q', 100'000);
  t.pressed('r', Qt::NoModifier, 99'800);
  ASSERT_TRUE(t.pressedAtMs('r'));
  EXPECT_LE(*t.pressedAtMs('r'), t.nowMs() - 199);
  t.released('r', 99'900);
  const qint64 pressedAt = *t.pressedAtMs('r');
  EXPECT_TRUE(t.downAt('r', pressedAt + 50));
  EXPECT_FALSE(t.downAt('r', pressedAt + 150));
  EXPECT_GE(pressedAt, now - 250);
  // The held-back copy of the press.
  t.pressed('r', Qt::NoModifier, 99'800);
  EXPECT_FALSE(t.held('r'));
  // A new press is one.
  t.pressed('r', Qt::NoModifier, 100'050);
  EXPECT_TRUE(t.held('r'));
  t.clear();
  zt::PressHold::useStamps(false);
}

// The first key after a quiet spell alone tells how the clocks stand when
// it comes in; on a busy machine it comes in late. A quicker arrival later
// (its release) tells better, and places the press again: the hold is the
// time between the two events' stamps.
TEST(KeyTracker, AQuickerArrivalPlacesALatePressAgain) {
  zt::PressHold::useStamps(true);
  KeyTracker &t = KeyTracker::instance();
  t.clear();
  // A fresh clock difference: the stamps start far from any seen before.
  const quint64 base = 90'000'000;
  t.pressed('p', Qt::NoModifier, base);
  const qint64 firstPlaced = *t.pressedAtMs('p');
  EXPECT_LE(firstPlaced, t.nowMs());
  // The release, stamped 2850 ms after the press, comes in at once: the
  // press had come in late by as much.
  t.released('p', base + 2850);
  ASSERT_TRUE(t.pressedAtMs('p'));
  ASSERT_TRUE(t.releasedAtMs('p'));
  EXPECT_EQ(*t.releasedAtMs('p') - *t.pressedAtMs('p'), 2850);
  EXPECT_LE(*t.pressedAtMs('p'), firstPlaced);
  EXPECT_TRUE(t.downAt('p', *t.pressedAtMs('p')));
  EXPECT_FALSE(t.downAt('p', *t.releasedAtMs('p') + 1));
  t.clear();
  zt::PressHold::useStamps(false);
}

// The window system repeats a held key as a release and a press with one
// time stamp. A release it already knows to be followed by the key going
// down again leaves the key held, and the press that follows is a repeat,
// not a new press; the real release ends the hold.
TEST(KeyTracker, TheWindowSystemsOwnRepeatIsNotAReleaseAndAPress) {
  zt::PressHold::useStamps(true);
  KeyTracker &t = KeyTracker::instance();
  t.clear();
  bool down = true;
  t.systemKeyDown = [&down](quint32) -> std::optional<bool> { return down; };
  t.pressed(arrowRight, Qt::NoModifier, 5'000, 114);
  const std::optional<qint64> pressedAt = t.pressedAtMs(arrowRight);
  t.released(arrowRight, 5'660);
  EXPECT_TRUE(t.held(arrowRight));
  t.pressed(arrowRight, Qt::NoModifier, 5'660, 114);
  EXPECT_TRUE(t.isSystemRepeat(arrowRight, 5'660));
  EXPECT_EQ(t.pressedAtMs(arrowRight), pressedAt);  // still the one press
  down = false;
  t.released(arrowRight, 5'900);
  EXPECT_FALSE(t.held(arrowRight));
  EXPECT_FALSE(t.isSystemRepeat(arrowRight, 5'900));
  t.systemKeyDown = nullptr;
  t.clear();
  zt::PressHold::useStamps(false);
}

}  // namespace repeat_test
