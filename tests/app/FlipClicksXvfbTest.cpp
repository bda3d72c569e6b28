// Quick clicks on the timeline's next and previous buttons in the real
// program under a virtual X server, on a full-HD project of several layers:
// every click makes its step, in order, however quickly they come and
// whatever step is still running (each loads and composes the layers, and
// holds the window frozen meanwhile). What the clicks did is read from the
// screen and from the project Ctrl+S saves.

#include <gtest/gtest.h>
#include <signal.h>

#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/XSession.h"
#include "app/XvfbHold.h"
#include "utils/OnExit.h"
#include "utils/Utils.h"

namespace flip_clicks_xvfb_test {

using namespace zt;
using apptest::XSession;

namespace {

constexpr int kTrials = 20;
// Five steps forward and three back in each trial: two drawings further on.
constexpr int kNext = 5, kPrevious = 3;
// The current (top) layer's one-frame drawings: enough that no trial steps
// past the last one.
constexpr int kDrawings = 2 * kTrials + kNext + 3;
constexpr int kLayers = 4;

// 1920 x 1080 at 24 fps: three layers of drawings held four frames each,
// under the current layer of kDrawings one-frame drawings. Each drawing has
// curves and a disc of its own; the top layer's drawing i also has a square
// in the middle in red 4 * i + 10, so the colour there tells which drawing
// is shown.
QString makeProject(const QString &folder) {
  apptest::writeProjectBase(
      folder, "currentLayer:" + QByteArray::number(kLayers) + "\ncurrentDrawing:0\ncurrentFrame:0\n", "24.0",
      {1920, 1080});
  for (int l = 1; l <= kLayers; ++l) {
    const bool top = l == kLayers;
    const int length = top ? 1 : 4;
    const int count = top ? kDrawings : (kDrawings + length - 1) / length;
    QDir().mkpath(folder + QString("/%1").arg(l, 4, 10, QChar('0')));
    QByteArray lines;
    for (int d = 0; d < count; ++d) {
      lines += QString("%1:%2:1:\n").arg(d, 4, 10, QChar('0')).arg(length, 4, 10, QChar('0')).toLatin1();
      EXPECT_TRUE(apptest::writeFullHdDrawing(folder, l, d, top));
    }
    apptest::writeLayer(folder, l, "Layer " + QByteArray::number(l), lines);
  }
  return folder;
}

// The drawing of the top layer shown in the middle of the canvas (-1: none).
int shownDrawing(const QImage &screen, QPoint middle) {
  return apptest::markedDrawing(screen, middle, kDrawings);
}

QByteArray fileText(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList moveTo(QPoint p) {
  return {"mousemove", QString::number(p.x()), QString::number(p.y())};
}

// Ctrl+S, and the wait until `data` is written anew and the program has
// taken in everything sent.
void saveByKeys(XSession &x, const QString &data) {
  const QDateTime before = QFileInfo(data).lastModified();
  x.xdotool({"key", "ctrl+s"});
  ASSERT_TRUE(apptest::waitForNewer(data, before)) << "the project was not saved";
  ASSERT_TRUE(x.settled());
}

// The program open on `folder` (under openbox when `managed`): the middle
// of its canvas and its two flip buttons, and where its window lies on the
// screen.
struct FlipScreen {
  QPoint middle, origin;
  QRect next, previous;
};
void openFlipScreen(XSession &x, const QString &folder, bool managed, FlipScreen &f) {
  std::string why;
  const QString wid = apptest::openManagedOrFocused(x, managed, {folder}, why);
  ASSERT_FALSE(wid.isEmpty()) << why;
  QByteArray out;
  f.middle = apptest::canvasMiddleOnScreen(x, wid, out, why);
  ASSERT_GE(f.middle.x(), 0) << why;
  f.next = apptest::settledRegion(x, out, "nextFlipButton");
  f.previous = apptest::settledRegion(x, out, "previousFlipButton");
  ASSERT_FALSE(f.next.isEmpty() || f.previous.isEmpty()) << out.right(3000).constData();
  const QMap<QString, int> g = x.geometry(wid);
  f.origin = QPoint(g.value("X"), g.value("Y"));
}

}  // namespace

// Twenty times: five clicks on next and three on previous, 40 ms apart, sent
// by one xdotool run; each time the program ends two drawings further on,
// and the screen shows that drawing. With a window manager (openbox) and
// without one.
class FlipClicksXvfb : public ::testing::TestWithParam<bool> {};

TEST_P(FlipClicksXvfb, QuickClicksOnNextAndPreviousEachStepOnAFullHdProjectOfSeveralLayers) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const bool managed = GetParam();
  if (managed && !XSession::windowManagerAvailable()) GTEST_SKIP() << "no window manager (openbox)";
  QDir(tempFolder()).removeRecursively();
  const QString folder = makeProject(test::freshDir(managed ? "xvfbflipwm" : "xvfbflip") + "/flip.zt");
  XSession x;
  FlipScreen f;
  ASSERT_NO_FATAL_FAILURE(openFlipScreen(x, folder, managed, f));
  const QPoint middle = f.middle, origin = f.origin;
  const QRect next = f.next, previous = f.previous;
  ASSERT_TRUE(apptest::waitUntilPolled([&] { return shownDrawing(x.screen(), middle) == 0; }, 30000));

  int at = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(trial);
    QStringList clicks = moveTo(origin + next.center());
    clicks << "click"
           << "--repeat" << QString::number(kNext) << "--delay"
           << "40"
           << "1"
           << "sleep"
           << "0.04";
    clicks += moveTo(origin + previous.center());
    clicks << "click"
           << "--repeat" << QString::number(kPrevious) << "--delay"
           << "40"
           << "1";
    ASSERT_TRUE(apptest::xdotoolReadingOutput(x, clicks));
    // Openbox lets each press through in its own time: on a busy machine a
    // marker key came before the last click, which then made its step
    // after the answer. The pointer's marker waits for every click.
    ASSERT_TRUE(x.settledAfterClicks(120000));
    const int expected = at + kNext - kPrevious;
    EXPECT_EQ(x.marker("drawing"), expected) << "clicks were lost or added";
    EXPECT_TRUE(apptest::waitUntilPolled([&] { return shownDrawing(x.screen(), middle) == expected; }))
        << "the screen does not show drawing " << expected;
    // A lost click is reported once, not again in every later trial.
    at = std::max(0, x.marker("drawing"));
  }

  const QString data = folder + "/data.txt";
  ASSERT_NO_FATAL_FAILURE(saveByKeys(x, data));
  const QByteArray saved = fileText(data);
  EXPECT_TRUE(saved.contains("currentDrawing:" + QByteArray::number(kTrials * (kNext - kPrevious)) + "\n"))
      << saved.constData();
  // Stepping added no drawing.
  EXPECT_EQ(fileText(folder + QString("/%1/layerData.txt").arg(kLayers, 4, 10, QChar('0'))).count(":0001:1:"),
            kDrawings);
  x.xdotool({"key", "alt+F4"});
  x.app.waitForFinished(20000);
}

INSTANTIATE_TEST_SUITE_P(WindowManager, FlipClicksXvfb, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           return info.param ? "Managed" : "Unmanaged";
                         });

// Openbox takes each press on a window first, to focus and raise it, and
// the server holds the pointer's later events back until it has let the
// press through; keys are not held meanwhile (the program holds them
// behind the click, for a few seconds at most). With openbox stopped, as a
// starved one is, for longer: a click waits, a marker key is answered
// before the click has made its step, and the pointer's marker only once
// it has.
TEST(FlipClicksMarkerXvfb, ThePointersMarkerWaitsForAClickTheWindowManagerHoldsBack) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  if (!XSession::windowManagerAvailable()) GTEST_SKIP() << "no window manager (openbox)";
  QDir(tempFolder()).removeRecursively();
  const QString folder = apptest::writeThreeDrawingProject(
      test::freshDir("xvfbflipmarker") + "/marker.zt", "currentLayer:1\ncurrentDrawing:0\ncurrentFrame:0\n");
  XSession x;
  std::string why;
  const QString wid = apptest::openManagedOrFocused(x, true, {folder}, why);
  ASSERT_FALSE(wid.isEmpty()) << why;
  QByteArray out;
  ASSERT_GE(apptest::canvasMiddleOnScreen(x, wid, out, why).x(), 0) << why;
  const QRect next = apptest::settledRegion(x, out, "nextFlipButton");
  ASSERT_FALSE(next.isEmpty()) << out.right(3000).constData();
  const QMap<QString, int> g = x.geometry(wid);
  x.xdotool(moveTo(QPoint(g.value("X"), g.value("Y")) + next.center()));
  ASSERT_TRUE(x.settledAfterClicks());
  ASSERT_EQ(x.marker("drawing"), 0);

  const qint64 wm = x.wm->processId();
  ASSERT_EQ(::kill(pid_t(wm), SIGSTOP), 0);
  // Whatever fails below, openbox goes on (and is ended with the session).
  const OnExit goOn([wm] { ::kill(pid_t(wm), SIGCONT); });
  x.xdotool({"click", "1"});
  ASSERT_TRUE(x.settledByKey());
  EXPECT_EQ(x.marker("drawing"), 0) << "the click came although openbox held it";
  // Not answered while openbox holds the pointer, however long the wait.
  EXPECT_FALSE(x.settledAfterClicks(3000));
  ASSERT_EQ(::kill(pid_t(wm), SIGCONT), 0);
  ASSERT_TRUE(x.settledAfterClicks());
  EXPECT_EQ(x.marker("drawing"), 1) << "the click held back made no step, or more than one";

  // The waits every test uses take the pointer's markers after clicks in a
  // managed session: neither is answered while openbox holds a click.
  ASSERT_EQ(::kill(pid_t(wm), SIGSTOP), 0);
  x.xdotool({"click", "1"});
  EXPECT_FALSE(x.handled(3000)) << "handled() was answered before a click openbox held";
  EXPECT_FALSE(x.settled(3000)) << "settled() was answered before a click openbox held";
  ASSERT_EQ(::kill(pid_t(wm), SIGCONT), 0);
  ASSERT_TRUE(x.settled());
  EXPECT_EQ(x.marker("drawing"), 2) << "the click held back made no step, or more than one";
  x.xdotool({"key", "alt+F4"});
  x.app.waitForFinished(20000);
}

namespace {
// Eight one-frame drawings, each filled with red 4 * i + 10 (markedDrawing
// tells them on the screen), drawing 0 current.
QString writeEightDrawingProject(const QString &folder) {
  constexpr int kCount = 8;
  apptest::writeProjectBase(folder, "currentLayer:1\ncurrentDrawing:0\ncurrentFrame:0\n");
  QByteArray lines;
  for (int d = 0; d < kCount; ++d) lines += QString("%1:0001:1:\n").arg(d, 4, 10, QChar('0')).toLatin1();
  apptest::writeLayer(folder, 1, "Layer 1", lines);
  for (int d = 0; d < kCount; ++d)
    apptest::writeFilledDrawing(folder + QString("/0001/%1.png").arg(d, 4, 10, QChar('0')),
                                QColor(4 * d + 10, 0, 0));
  return folder;
}
}  // namespace

// Openbox stopped (as a starved one is) holds the pointer's events after the
// first of three clicks on next; the pointer then goes to previous, by a jump
// (a warp, as xdotool's mousemove makes it) or by a move of the device, and
// clicks there once. The server hands the clicks it held over where the
// pointer is when openbox lets them go, the clicks on next too; the mouse's
// own events, not held, say where each was made. Every click makes its step
// on the button it was made on: two drawings further on each time, on the
// screen and in the saved project.
TEST(FlipClicksMarkerXvfb, ClicksTheWindowManagerHeldStepOnTheButtonTheyWereMadeOn) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  if (!XSession::windowManagerAvailable()) GTEST_SKIP() << "no window manager (openbox)";
  QDir(tempFolder()).removeRecursively();
  const QString folder = writeEightDrawingProject(test::freshDir("xvfbflipheld") + "/held.zt");
  XSession x;
  FlipScreen f;
  ASSERT_NO_FATAL_FAILURE(openFlipScreen(x, folder, true, f));
  const QPoint middle = f.middle, origin = f.origin;
  const QRect next = f.next, previous = f.previous;
  const QPoint toPrevious = previous.center() - next.center();
  auto shown = [&] { return apptest::markedDrawing(x.screen(), middle, 8); };
  ASSERT_TRUE(apptest::waitUntilPolled([&] { return shown() == 0; }));

  struct Case {
    const char *name;
    QStringList toPrevious;
  };
  const Case cases[] = {
      {"the pointer jumps", moveTo(origin + previous.center())},
      {"the pointer moves",
       {"mousemove_relative", "--", QString::number(toPrevious.x()), QString::number(toPrevious.y())}},
  };
  const qint64 wm = x.wm->processId();
  int at = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    x.xdotool(moveTo(origin + next.center()));
    ASSERT_TRUE(x.settledAfterClicks());
    ASSERT_EQ(x.marker("drawing"), at);
    ASSERT_EQ(::kill(pid_t(wm), SIGSTOP), 0);
    // Whatever fails below, openbox goes on (and is ended with the session).
    const OnExit goOn([wm] { ::kill(pid_t(wm), SIGCONT); });
    QStringList clicks{"click", "--repeat", "3", "--delay", "40", "1", "sleep", "0.04"};
    clicks += c.toPrevious;
    clicks << "click"
           << "1";
    x.xdotool(clicks);
    ASSERT_TRUE(x.settledByKey());
    ASSERT_EQ(x.marker("drawing"), at) << "the clicks came although openbox held them";
    ASSERT_EQ(::kill(pid_t(wm), SIGCONT), 0);
    ASSERT_TRUE(x.settledAfterClicks());
    at += 2;
    EXPECT_EQ(x.marker("drawing"), at) << "a click held back made its step on the other button";
    EXPECT_TRUE(apptest::waitUntilPolled([&] { return shown() == at; })) << "the screen shows " << shown();
    at = std::max(0, x.marker("drawing"));
  }

  const QString data = folder + "/data.txt";
  ASSERT_NO_FATAL_FAILURE(saveByKeys(x, data));
  EXPECT_TRUE(fileText(data).contains("currentDrawing:4\n")) << fileText(data).constData();
  x.xdotool({"key", "alt+F4"});
  x.app.waitForFinished(20000);
}

// Openbox stopped (as a starved one is) holds the pointer's events after the
// first of three clicks on next, and goes on while the fourth press is still
// down: the server lets the pointer's button up only when no device holds it
// down any more, so it drops every release and press it held meanwhile, and
// the window gets the first press and the last release only. The mouse's own
// events tell the clicks it dropped: each of the four makes its step, on the
// screen and in the saved project.
TEST(FlipClicksMarkerXvfb, ClicksTheServerFoldedIntoOneWhileTheWindowManagerHeldThemEachStep) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  if (!XSession::windowManagerAvailable()) GTEST_SKIP() << "no window manager (openbox)";
  QDir(tempFolder()).removeRecursively();
  const QString folder = writeEightDrawingProject(test::freshDir("xvfbflipfolded") + "/folded.zt");
  XSession x;
  FlipScreen f;
  ASSERT_NO_FATAL_FAILURE(openFlipScreen(x, folder, true, f));
  auto shown = [&] { return apptest::markedDrawing(x.screen(), f.middle, 8); };
  ASSERT_TRUE(apptest::waitUntilPolled([&] { return shown() == 0; }));
  x.xdotool(moveTo(f.origin + f.next.center()));
  ASSERT_TRUE(x.settledAfterClicks());
  ASSERT_EQ(x.marker("drawing"), 0);

  const qint64 wm = x.wm->processId();
  ASSERT_EQ(::kill(pid_t(wm), SIGSTOP), 0);
  // Whatever fails below, openbox goes on and the button comes up.
  bool down = true;
  const OnExit goOn([&x, wm, &down] {
    ::kill(pid_t(wm), SIGCONT);
    if (down) x.xdotool({"mouseup", "1"});
  });
  x.xdotool({"click", "--repeat", "3", "--delay", "40", "1", "mousedown", "1"});
  ASSERT_EQ(::kill(pid_t(wm), SIGCONT), 0);
  // Openbox answers a request sent after it went on only once it has dealt
  // with the press it held, and let the held events go.
  const QString desktops = x.xdotool({"get_num_desktops"});
  x.xdotool({"set_num_desktops", QString::number(desktops.toInt() + 1)});
  ASSERT_TRUE(apptest::waitUntilPolled([&] {
    return x.xdotool({"get_num_desktops"}).toInt() == desktops.toInt() + 1;
  })) << "openbox did not go on";
  x.xdotool({"mouseup", "1"});
  down = false;
  ASSERT_TRUE(x.settledAfterClicks());
  EXPECT_EQ(x.marker("drawing"), 4) << "the clicks the server folded into one made one step";
  EXPECT_TRUE(apptest::waitUntilPolled([&] { return shown() == 4; })) << "the screen shows " << shown();

  const QString data = folder + "/data.txt";
  ASSERT_NO_FATAL_FAILURE(saveByKeys(x, data));
  EXPECT_TRUE(fileText(data).contains("currentDrawing:4\n")) << fileText(data).constData();
  x.xdotool({"key", "alt+F4"});
  x.app.waitForFinished(20000);
}

}  // namespace flip_clicks_xvfb_test
