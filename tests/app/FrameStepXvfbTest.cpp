// Stepping frames on a full-HD project through the real program under a
// virtual X server: a held "." keeps the repeat's schedule when every step
// loads and composes five drawn layers.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/XSession.h"
#include "app/XvfbHold.h"
#include "document/keys/RepeatingActivator.h"
#include "utils/Utils.h"

namespace frame_step_xvfb_test {

using namespace zt;
using apptest::XSession;

namespace {

constexpr int kFrames = 60;
constexpr int kLayers = 5;

// 1920 x 1080, five layers of 60 one-frame drawings (the third holds each of
// its drawings two frames). Every drawing has curves and a disc of its own;
// the top layer's drawing i also has a square in the middle in red
// 4 * i + 10, so the colour there tells which frame is shown.
QString makeProject(const QString &folder) {
  apptest::writeProjectBase(folder, "currentLayer:5\ncurrentDrawing:0\ncurrentFrame:0\n", "24.0",
                            {1920, 1080});
  for (int l = 1; l <= kLayers; ++l) {
    const int length = l == 3 ? 2 : 1;
    QDir().mkpath(folder + QString("/%1").arg(l, 4, 10, QChar('0')));
    QByteArray lines;
    for (int d = 0; d < kFrames / length; ++d) {
      lines += QString("%1:%2:1:\n").arg(d, 4, 10, QChar('0')).arg(length, 4, 10, QChar('0')).toLatin1();
      EXPECT_TRUE(apptest::writeFullHdDrawing(folder, l, d, l == kLayers));
    }
    apptest::writeLayer(folder, l, "Layer " + QByteArray::number(l), lines);
  }
  return folder;
}

// The frame shown in the middle of the canvas (-1: none of them).
int shownFrame(const QImage &screen, QPoint middle) {
  return apptest::markedDrawing(screen, middle, kFrames);
}

// How many times a repeating command runs for a hold of `holdMs`.
int repeatRuns(qint64 holdMs) {
  using R = keys::RepeatingSingleActivator;
  int runs = 1;
  for (qint64 due = R::firstIntervalMs; due <= holdMs; due += R::laterIntervalMs) ++runs;
  return runs;
}

// The CPU time the process has used so far, in clock ticks (-1: unknown).
qint64 cpuTicks(qint64 pid) {
  QFile f(QString("/proc/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const QByteArray stat = f.readAll();
  // The fields after the command's closing parenthesis; utime and stime
  // are the 14th and 15th of the line.
  const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
  return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

bool waitUntil(const std::function<bool()> &holds, int timeoutMs = 20000) {
  return apptest::waitUntilPolled(holds, timeoutMs);
}

}  // namespace

// "." held for three seconds (the press, three seconds, the release, sent by
// one xdotool run) steps as many frames as the schedule gives for the hold
// the program saw, within one, less only the runs it still owed a second
// after the release (a machine too busy for the schedule), and the screen
// shows the frame it stopped on, with the canvas of the drawing at that
// frame.
// With a window manager (openbox, which hands the window the keys) and
// without one (the test gives it the focus).
class FrameStepXvfb : public ::testing::TestWithParam<bool> {};

TEST_P(FrameStepXvfb, AThreeSecondHoldOfPeriodOnAFullHdProjectOfFiveLayersKeepsTheSchedule) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const bool managed = GetParam();
  if (managed && !XSession::windowManagerAvailable()) GTEST_SKIP() << "no window manager (openbox)";
  QDir(tempFolder()).removeRecursively();
  const QString folder = makeProject(test::freshDir(managed ? "xvfbstephdwm" : "xvfbstephd") + "/steps.zt");
  XSession x;
  std::string why;
  const QString wid = apptest::openManagedOrFocused(x, managed, {folder}, why);
  ASSERT_FALSE(wid.isEmpty()) << why;
  QByteArray out;
  const QPoint middle = apptest::canvasMiddleOnScreen(x, wid, out, why);
  ASSERT_GE(middle.x(), 0) << why;
  ASSERT_TRUE(waitUntil([&] { return shownFrame(x.screen(), middle) == 0; }, 30000));
  ASSERT_EQ(x.marker("frame"), 0);
  // An artist who has rested on a frame has the drawings around it decoded
  // ahead: the hold starts once the program has used no CPU for half a
  // second.
  qint64 last = cpuTicks(x.app.processId()), quietSince = 0;
  QElapsedTimer idle;
  idle.start();
  ASSERT_TRUE(waitUntil(
      [&] {
        const qint64 now = cpuTicks(x.app.processId());
        if (now != last) {
          last = now;
          quietSince = idle.elapsed();
        }
        return now >= 0 && idle.elapsed() - quietSince >= 500;
      },
      120000))
      << "the program did not come to rest";

  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(apptest::xdotoolReadingOutput(x, {"keydown", "period", "sleep", "3", "keyup", "period"}));
  const qint64 heldAtMost = clock.elapsed();
  ASSERT_TRUE(x.settled()) << "the repeat did not end";
  const int stepped = x.marker("frame");
  // The hold is judged by the times the program saw: the X server stamps
  // the press and the release when it reads them, and a server kept from
  // the processor reads the press late. The runs it owed and dropped
  // because it had not caught up with them a moment after the release (a
  // machine too busy for the schedule) count with those it made, and are
  // dropped only after that moment.
  using R = keys::RepeatingSingleActivator;
  const qint64 seenHold = x.marker("repeatUp") - x.marker("repeatDown");
  const int dropped = x.marker("repeatDropped");
  const QString seen = QString(
                           "%5 frames stepped; held %1 ms at most, %2 ms as the program saw it; %3 runs "
                           "dropped, ended %4 ms after the release")
                           .arg(heldAtMost)
                           .arg(seenHold)
                           .arg(dropped)
                           .arg(x.marker("repeatEnd") - x.marker("repeatUp"))
                           .arg(stepped);
  RecordProperty("repeat", seen.toStdString());
  ASSERT_GE(x.marker("repeatDown"), 0) << "no repeat ended";
  EXPECT_EQ(x.marker("repeatRuns"), stepped) << "a run did not step";
  EXPECT_LE(stepped, repeatRuns(heldAtMost) + 1) << qPrintable(seen);
  if (x.marker("repeatUp") < 0) {
    // The repeat ended with the key up but no time for its release (seen
    // twice in about sixty runs at a load of 40): the hold is then judged
    // by what the test itself sent, three seconds at least.
    RecordProperty("release", "not timed by the program");
    EXPECT_GE(stepped + dropped, repeatRuns(3000) - 1) << qPrintable(seen);
  } else {
    ASSERT_GE(x.marker("repeatUp"), x.marker("repeatDown")) << qPrintable(seen);
    EXPECT_LE(seenHold, heldAtMost) << qPrintable(seen);
    EXPECT_GE(stepped + dropped, repeatRuns(seenHold) - 1) << qPrintable(seen);
    EXPECT_LE(stepped + dropped, repeatRuns(seenHold) + 1) << qPrintable(seen);
  }
  if (dropped > 0 && x.marker("repeatUp") >= 0) {
    EXPECT_GE(x.marker("repeatEnd") - x.marker("repeatUp"), R::owedAfterReleaseMs)
        << "owed runs dropped before their time; " << qPrintable(seen);
  }
  EXPECT_TRUE(waitUntil([&] { return shownFrame(x.screen(), middle) == stepped; }))
      << "the screen does not show frame " << stepped;
  ASSERT_TRUE(x.settled());
  EXPECT_EQ(x.marker("frame"), stepped) << "the repeat went on after the release";
  x.xdotool({"key", "alt+F4"});
  x.app.waitForFinished(20000);
}

INSTANTIATE_TEST_SUITE_P(WindowManager, FrameStepXvfb, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           return info.param ? "Managed" : "Unmanaged";
                         });

}  // namespace frame_step_xvfb_test
