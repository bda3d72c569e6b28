// The title bar's empty space in the real program under a virtual X server,
// with a window manager (openbox) and without one, on a quiet machine, with
// every processor the program may use kept busy, and with the program
// reading the user's events only once the gesture is over: a double click
// maximises the window or restores it, every time and once, and a press
// and drag moves it, leaving no move going after the release.

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>

#include <QGuiApplication>
#include <QStandardPaths>
#include <QStyleHints>
#include <optional>

#include "ChildProcess.h"
#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/StandInFFmpeg.h"
#include "app/TitleBar.h"
#include "app/XServerPresses.h"
#include "app/XSession.h"
#include "app/XvfbHold.h"

namespace title_bar_xvfb_test {

using namespace zt;
using apptest::ClickRule;
using apptest::XServerPresses;
using apptest::XSession;

// While it lives, this thread and every process it starts (the X server,
// the window manager, the program) run on two of the processors it may use,
// and one busy loop runs on each of them: every processor the program may
// use is busy, as on a loaded machine, while the machine's other
// processors are left to the rest of its work.
class BusyProcessors {
 public:
  BusyProcessors() {
    CPU_ZERO(&before_);
    if (sched_getaffinity(0, sizeof before_, &before_) != 0) return;
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    int count = 0;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && count < 2; --cpu)
      if (CPU_ISSET(cpu, &before_)) {
        CPU_SET(cpu, &chosen);
        ++count;
      }
    if (sched_setaffinity(0, sizeof chosen, &chosen) != 0) return;
    pinned_ = true;
    const QString bash = QStandardPaths::findExecutable("bash");
    for (int i = 0; i < count && !bash.isEmpty(); ++i) {
      auto loop = std::make_unique<test::ChildProcess>();
      loop->start(bash, {"-c", "while :; do :; done"});
      if (loop->waitForStarted(20000)) loops_.push_back(std::move(loop));
    }
  }
  ~BusyProcessors() {
    for (auto &loop : loops_) test::ChildProcess::stop(*loop);
    if (pinned_) sched_setaffinity(0, sizeof before_, &before_);
  }
  BusyProcessors(const BusyProcessors &) = delete;
  // Whether the loops run on the processors the program was pinned to.
  bool busy() const { return pinned_ && loops_.size() == 2; }

 private:
  cpu_set_t before_;
  bool pinned_ = false;
  std::vector<std::unique_ptr<test::ChildProcess>> loops_;
};

// With a window manager or without; the machine quiet, its processors
// busy, or the program given no time at all while the user acts (its events
// read only once the gesture is over, as on a machine at its busiest).
enum class Load { quiet, busy, late };
struct Case {
  bool managed;
  Load load;
};

std::string caseName(const ::testing::TestParamInfo<Case> &info) {
  static const char *loads[] = {"Quiet", "Busy", "Late"};
  return std::string(info.param.managed ? "Managed" : "Unmanaged") + loads[int(info.param.load)];
}

// While it lives, the program is stopped (it reads no event); it goes on
// when this ends, however the test ends.
class ProgramPaused {
 public:
  ProgramPaused(QProcess &app, bool pause) : pid_(pause ? pid_t(app.processId()) : 0) {
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
  }
  ~ProgramPaused() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
  }
  ProgramPaused(const ProgramPaused &) = delete;

 private:
  pid_t pid_;
};

// The program on the home screen: its window, and what it has printed.
struct Started {
  QString wid;
  QByteArray out;
};

class TitleBarXvfb : public ::testing::TestWithParam<Case> {
 protected:
  XSession x;
  std::unique_ptr<BusyProcessors> load;
  std::unique_ptr<XServerPresses> presses;
  ClickRule rule;
  // Double clicks sent that the server stamped as two clicks.
  int twoClicks = 0;
  // The presses of the last double click sent, as the server stamped them
  // (button@time), for a failure to name.
  std::string lastPresses;
  Started s;
  QRect screen{0, 0, 1400, 900};

  // Starts the server, the window manager when the case has one, and the
  // program with settings of its own; false (with `why`) when that failed.
  bool launch(std::string &why) {
    const Case c = GetParam();
    if (c.load == Load::busy) {
      load = std::make_unique<BusyProcessors>();
      if (!load->busy()) {
        why = "the busy loops did not start";
        return false;
      }
    }
    s.wid = apptest::openManagedOrFocused(x, c.managed, {}, why);
    if (s.wid.isEmpty()) return false;
    presses = std::make_unique<XServerPresses>(x.env.value("DISPLAY"));
    if (!presses->ready()) {
      why = "the server's presses cannot be read: " + presses->why().toStdString();
      return false;
    }
    if (!x.ready(120000)) {
      why = "the program did not take the keys: " + x.lastWords().toStdString();
      return false;
    }
    return true;
  }
  bool maximised() {
    const QRect r = x.windowRect(s.wid);
    return r.width() >= screen.width() && r.height() >= screen.height();
  }
  // The middle of the left drag area on the screen, as the program lays
  // it out now.
  QPoint dragAreaMiddle() {
    const QRect area = apptest::settledRegion(x, s.out, "leftDragArea");
    if (area.isEmpty()) return {-1, -1};
    return x.windowRect(s.wid).topLeft() + area.center();
  }
  // Two clicks as a hand makes them, in one go: each 90 ms long, 60 ms
  // between them. On a busy machine the sender, or the server, may be kept
  // waiting between the two, and the server then stamps two clicks too far
  // apart to be a double click, as a user's hand would have made them: those
  // must change nothing, and the double click is made again, until the
  // server stamps one as a double click (at most ten times). False (with
  // `why`) when none was.
  bool doubleClick(QPoint at, std::string &why) {
    // The presses sent before are the rule's too.
    rule.doubleClicks(presses->take(1, 0, 0), QPoint(-1, -1));
    for (int attempt = 0; attempt < 10; ++attempt) {
      // A press sent less than the interval after a lone one (the second
      // click of two) would make a double click with it: the next press comes
      // once the interval has passed by the server's clock, so the toggle
      // and the presses after it come where the test looks for them.
      if (!apptest::waitPastLonePress(*presses, rule, 30000)) {
        why = "the server's clock did not go on";
        return false;
      }
      const bool wasMaximised = maximised();
      {
        ProgramPaused paused(x.app, GetParam().load == Load::late);
        if (!apptest::xdotoolReadingOutput(x, {"mousemove", QString::number(at.x()), QString::number(at.y()),
                                               "mousedown", "1", "sleep", "0.09", "mouseup", "1", "sleep",
                                               "0.06", "mousedown", "1", "sleep", "0.09", "mouseup", "1"})) {
          why = "xdotool failed";
          return false;
        }
      }
      const std::vector<XServerPresses::Press> got = presses->take(1, 2, 30000);
      lastPresses.clear();
      for (const XServerPresses::Press &p : got)
        lastPresses += std::to_string(p.button) + "@" + std::to_string(p.time) + " ";
      if (std::count_if(got.begin(), got.end(), [](const auto &p) { return p.button == 1; }) < 2) {
        why = "the server did not take the two presses";
        return false;
      }
      if (rule.doubleClicks(got, at) > 0) return true;
      // Two clicks: nothing changes.
      ++twoClicks;
      std::fprintf(stderr, "a double click sent came as two clicks %u ms apart: sent again\n", rule.lastGap);
      if (!x.handled()) {
        why = "the program did not answer after two clicks: " + x.lastWords().toStdString();
        return false;
      }
      if (maximised() != wasMaximised) {
        why = "two clicks " + std::to_string(rule.lastGap) + " ms apart toggled the window";
        return false;
      }
    }
    why = "the server stamped none of ten double clicks as one";
    return false;
  }
};

// Ten double clicks on the empty bar: five times maximised, five times
// restored, each exactly once, the restored window back where it was.
TEST_P(TitleBarXvfb, DoubleClicksOnTheEmptyBarMaximiseAndRestoreEveryTime) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  if (GetParam().managed && !XSession::windowManagerAvailable())
    GTEST_SKIP() << "no window manager (openbox)";
  std::string why;
  ASSERT_TRUE(launch(why)) << why;
  // It starts maximised where a window manager runs (without one, the
  // window has the size the toolkit gave it).
  if (GetParam().managed) {
    ASSERT_TRUE(apptest::waitUntilPolled([&] { return maximised(); }, 60000)) << qPrintable(x.lastWords());
  }
  QRect restored;
  int maximisedTimes = 0, restoredTimes = 0;
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    const bool wasMaximised = maximised();
    const QPoint at = dragAreaMiddle();
    ASSERT_GE(at.x(), 0) << s.out.right(3000).constData();
    ASSERT_TRUE(doubleClick(at, why)) << why;
    ASSERT_TRUE(apptest::waitUntilPolled([&] { return maximised() != wasMaximised; }, 30000))
        << "the double click (presses " << lastPresses << ") did not "
        << (wasMaximised ? "restore" : "maximise") << " the window; " << qPrintable(x.lastWords());
    // Toggled once: once the program has taken in everything sent, and the
    // layout it printed last has settled, the window is still as the first
    // toggle left it.
    ASSERT_TRUE(x.handled()) << qPrintable(presses->holders());
    EXPECT_FALSE(apptest::settledRegion(x, s.out, "leftDragArea").isEmpty());
    EXPECT_NE(maximised(), wasMaximised) << "the double click toggled twice";
    if (!wasMaximised) {
      ++maximisedTimes;
      EXPECT_EQ(x.windowRect(s.wid), screen);
      continue;
    }
    ++restoredTimes;
    // The window stays where a restore put it.
    const QRect now = x.windowRect(s.wid);
    if (restored.isNull())
      restored = now;
    else
      EXPECT_EQ(now, restored) << "the window moved";
  }
  EXPECT_EQ(maximisedTimes, 5);
  EXPECT_EQ(restoredTimes, 5);
  if (twoClicks > 0) std::fprintf(stderr, "%d double clicks sent came as two clicks\n", twoClicks);
}

// A press and drag on the empty bar moves the window with the pointer (the
// window manager's own move, or the window following the pointer); once the
// button is up the window stays where it was let go, however the pointer
// goes on.
TEST_P(TitleBarXvfb, APressAndDragOnTheEmptyBarMovesTheWindow) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  if (GetParam().managed && !XSession::windowManagerAvailable())
    GTEST_SKIP() << "no window manager (openbox)";
  std::string why;
  ASSERT_TRUE(launch(why)) << why;
  if (GetParam().managed) {
    ASSERT_TRUE(apptest::waitUntilPolled([&] { return maximised(); }, 60000)) << qPrintable(x.lastWords());
  }
  if (maximised()) {
    // Restored first: a maximised window stays where it is.
    ASSERT_TRUE(doubleClick(dragAreaMiddle(), why)) << why;
    ASSERT_TRUE(apptest::waitUntilPolled([&] { return !maximised(); }, 30000));
    ASSERT_TRUE(x.handled()) << qPrintable(presses->holders());
  }
  const QPoint from = dragAreaMiddle();
  ASSERT_GE(from.x(), 0);
  const QRect before = x.windowRect(s.wid);
  // 120 by 90 pixels in steps of 4 by 3, 20 ms apart.
  QStringList drag{"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown", "1"};
  for (int step = 0; step < 30; ++step)
    drag << "mousemove_relative"
         << "--"
         << "4"
         << "3"
         << "sleep"
         << "0.02";
  drag << "mouseup"
       << "1";
  {
    ProgramPaused paused(x.app, GetParam().load == Load::late);
    ASSERT_TRUE(apptest::xdotoolReadingOutput(x, drag, 60000));
  }
  const QPoint shift(120, 90);
  // The window manager starts its move where the pointer had gone past the
  // drag threshold, so the window may lag behind the pointer by that much.
  auto movedAsDragged = [&](const QRect &r) {
    const QPoint moved = r.topLeft() - before.topLeft();
    return moved.x() >= shift.x() / 2 && moved.x() <= shift.x() + 2 && moved.y() >= shift.y() / 2 &&
           moved.y() <= shift.y() + 2;
  };
  ASSERT_TRUE(apptest::waitUntilPolled([&] { return movedAsDragged(x.windowRect(s.wid)); }, 30000))
      << "the window did not move with the drag: it went from " << before.x() << "," << before.y() << " to "
      << x.windowRect(s.wid).x() << "," << x.windowRect(s.wid).y();
  ASSERT_TRUE(x.handled()) << qPrintable(presses->holders());
  const QRect dropped = x.windowRect(s.wid);
  EXPECT_EQ(dropped.size(), before.size());
  // No move is left going: the pointer goes on without the window.
  ASSERT_TRUE(
      apptest::xdotoolReadingOutput(x, {"mousemove", "5", "5", "sleep", "0.05", "mousemove_relative", "--",
                                        "300", "250", "sleep", "0.05", "mousemove", "700", "600"}));
  ASSERT_TRUE(x.handled()) << qPrintable(presses->holders());
  EXPECT_EQ(x.windowRect(s.wid), dropped);
  // And the bar still takes a double click.
  ASSERT_TRUE(doubleClick(dragAreaMiddle(), why)) << why;
  EXPECT_TRUE(apptest::waitUntilPolled([&] { return maximised(); }, 30000))
      << "the double click (presses " << lastPresses << ") did not maximise the window; "
      << qPrintable(presses->holders()) << "; " << qPrintable(x.lastWords());
}

// A window's size is cut to the screen's free area, and a window sticking
// out of it is moved in; one that fits stays as it is.
TEST(FitWindowInto, CutsAndMovesIntoTheArea) {
  const QRect area(0, 24, 640, 456);  // below a panel 24 high
  struct Case {
    const char *what;
    QRect wanted, fitted;
  };
  for (const Case &c : {Case{"larger", QRect(0, 0, 1280, 800), QRect(0, 24, 640, 456)},
                        Case{"sticking out", QRect(500, 400, 300, 200), QRect(340, 280, 300, 200)},
                        Case{"left of it", QRect(-50, 30, 300, 200), QRect(0, 30, 300, 200)},
                        Case{"inside", QRect(10, 40, 300, 200), QRect(10, 40, 300, 200)}}) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fitWindowInto(c.wanted, area), c.fitted);
  }
  // No area known: as wanted.
  EXPECT_EQ(fitWindowInto(QRect(0, 0, 1280, 800), QRect()), QRect(0, 0, 1280, 800));
}

// On a screen of 640 x 480 without a window manager, which would otherwise
// fit the window to the screen, the window of a project lies on the screen
// with its three caption buttons, and a click on the close button ends the
// program.
TEST(SmallScreenXvfb, TheWindowAndItsCaptionButtonsFitTheScreenWithoutAWindowManager) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  XSession x;
  x.screenGeometry = QStringLiteral("640x480x24");
  ASSERT_TRUE(x.start()) << x.failure.toStdString();
  const QString root = test::freshDir("xsmallscreen");
  x.env.insert("APPDATA", root + "/appdata");
  x.env.insert("LOCALAPPDATA", root + "/localappdata");
  const QString project = apptest::writeTwoDrawingProject(root + "/Walk.zt");
  QString wid;
  QRect canvas;
  ASSERT_TRUE(apptest::launchShowingCanvas(x, {project}, wid, canvas));
  const QRect screen(0, 0, 640, 480);
  const QRect window = x.windowRect(wid);
  EXPECT_TRUE(screen.contains(window))
      << window.x() << "," << window.y() << " " << window.width() << "x" << window.height();
  QByteArray out = x.unread();
  QRect close;
  for (const char *name : {"minimiseButton", "maximiseButton", "closeButton"}) {
    SCOPED_TRACE(name);
    const QRect button = apptest::settledRegion(x, out, name).translated(window.topLeft());
    ASSERT_FALSE(button.isEmpty());
    EXPECT_TRUE(screen.contains(button))
        << button.x() << "," << button.y() << " " << button.width() << "x" << button.height();
    close = button;
  }
  EXPECT_TRUE(apptest::boxDrawn(x, close));
  x.xdotool({"mousemove", QString::number(close.center().x()), QString::number(close.center().y())});
  x.xdotool({"click", "1"});
  int asked = 0;
  apptest::answerReturnUntilEnded(x, wid, asked);
  EXPECT_EQ(asked, 0);
}

INSTANTIATE_TEST_SUITE_P(WindowManagerAndLoad, TitleBarXvfb,
                         ::testing::Values(Case{true, Load::quiet}, Case{true, Load::busy},
                                           Case{true, Load::late}, Case{false, Load::quiet},
                                           Case{false, Load::busy}, Case{false, Load::late}),
                         caseName);

}  // namespace title_bar_xvfb_test
