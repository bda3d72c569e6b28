// Keys typed straight after clicks that the window manager holds back, in
// the real program under openbox on a virtual X server. Openbox takes each
// press on a window first and the server holds the pointer's events until
// it lets the press through; keys are not held, so they reach the program
// ahead of the clicks made before them. Stopped, openbox holds the clicks as
// a starved one does on a busy machine. What the program made is read from
// the screen and from the project Ctrl+S saves.

#include <gtest/gtest.h>
#include <signal.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <algorithm>
#include <vector>

#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/XSession.h"
#include "app/XvfbHold.h"
#include "utils/OnExit.h"
#include "utils/Utils.h"

namespace keys_behind_clicks_xvfb_test {

using namespace zt;
using apptest::XSession;

namespace {

constexpr QSize kCanvas(480, 360);
constexpr int kDrawings = 3;

// A white Background and one layer of clear drawings, each held one frame,
// the first one current.
QString makeProject(const QString &folder) {
  apptest::writeProjectBase(folder, "currentLayer:1\ncurrentDrawing:0\ncurrentFrame:0\n", "12.0", kCanvas);
  QByteArray lines;
  for (int i = 0; i < kDrawings; ++i) lines += QByteArray::number(i).rightJustified(4, '0') + ":0001:0:\n";
  apptest::writeLayer(folder, 1, "Layer 1", lines);
  QImage clear(kCanvas, QImage::Format_ARGB32);
  clear.fill(Qt::transparent);
  for (int i = 0; i < kDrawings; ++i)
    EXPECT_TRUE(clear.save(folder + QString("/0001/%1.png").arg(i, 4, 10, QLatin1Char('0'))));
  return folder;
}

// A brush stroke dragged from `from`, `dx` to the right in steps, as xdotool
// sends it.
QStringList stroke(QPoint from, int dx) {
  QStringList s{"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown", "1"};
  for (int i = 1; i <= 6; ++i)
    s << "mousemove" << QString::number(from.x() + dx * i / 6) << QString::number(from.y());
  return s << "mouseup"
           << "1";
}

bool inked(const QImage &screen, QPoint p) {
  return !screen.isNull() && qGray(screen.pixel(p)) < 128;
}

// The rows of a saved drawing that hold ink (the middle of them), or -1.
double inkRow(const QString &png) {
  const QImage image(png);
  std::vector<int> rows;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(image.pixel(x, y)) > 128) {
        rows.push_back(y);
        break;
      }
  if (rows.empty()) return -1;
  return (rows.front() + rows.back()) / 2.0;
}

int linesSaying(const QString &log, const QByteArray &words) {
  QFile f(log);
  if (!f.open(QIODevice::ReadOnly)) return 0;
  return int(f.readAll().count(words));
}

// The program under openbox on a project of clear drawings, writing its
// debug log: where the project and the log are, the window's layout as
// printed so far and the middle of its canvas on the screen.
struct Opened {
  QString folder, log, wid;
  QByteArray out;
  QPoint middle;
};
void open(XSession &x, const char *name, Opened &o) {
  QDir(tempFolder()).removeRecursively();
  const QString root = test::freshDir(name);
  o.folder = makeProject(root + "/keys.zt");
  o.log = root + "/debug.log";
  ASSERT_TRUE(x.start() && x.startWindowManager()) << x.failure.toStdString();
  x.env.insert("ZELTRA_PRINT_LAYOUT", "1");
  x.env.insert("ZELTRA_DEBUG_LOG", o.log);
  ASSERT_TRUE(x.launch({o.folder})) << "the program did not start";
  o.wid = x.window();
  ASSERT_FALSE(o.wid.isEmpty()) << x.app.readAll().constData();
  std::string why;
  o.middle = apptest::canvasMiddleOnScreen(x, o.wid, o.out, why);
  ASSERT_GE(o.middle.x(), 0) << why;
}

}  // namespace

// Three strokes, each but the last followed at once by Right, while openbox
// holds the clicks: each stroke lands on the drawing that was current when
// it was drawn, one drawing each, and the program ends on the third. Then a
// stroke followed by X (back to the tool before, a shortcut of the window):
// the stroke is drawn with the brush, and the eraser is chosen after it.
TEST(KeysBehindClicksXvfb, KeysTypedAfterHeldClicksActAfterThem) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  if (!XSession::windowManagerAvailable()) GTEST_SKIP() << "no window manager (openbox)";
  XSession x;
  Opened o;
  ASSERT_NO_FATAL_FAILURE(open(x, "xvfbkeysbehindclicks", o));
  const QString folder = o.folder, log = o.log;
  const QPoint middle = o.middle;

  // One row of the canvas for each stroke.
  const int dx = 120;
  const QPoint starts[] = {middle + QPoint(-60, -90), middle + QPoint(-60, -30), middle + QPoint(-60, 30),
                           middle + QPoint(-60, 90)};
  auto along = [&](int i) { return starts[i] + QPoint(dx / 2, 0); };
  x.xdotool({"mousemove", QString::number(middle.x()), QString::number(middle.y())});
  ASSERT_TRUE(x.settledAfterClicks());
  ASSERT_EQ(x.marker("drawing"), 0);

  const qint64 wm = x.wm->processId();
  const QByteArray waiting = "it waits for it";
  auto heldWhile = [&](const QStringList &input, int keys) {
    const int before = linesSaying(log, waiting);
    ASSERT_EQ(::kill(pid_t(wm), SIGSTOP), 0);
    // Whatever fails below, openbox goes on (and is ended with the session).
    const OnExit goOn([wm] { ::kill(pid_t(wm), SIGCONT); });
    x.xdotool(input);
    // The keys (press and release each) have come while openbox holds the
    // clicks made before them.
    ASSERT_TRUE(apptest::waitUntilPolled([&] { return linesSaying(log, waiting) >= before + 2 * keys; }))
        << x.lastWords().toStdString();
    ASSERT_EQ(::kill(pid_t(wm), SIGCONT), 0);
    ASSERT_TRUE(x.settledAfterClicks());
  };

  QStringList input = stroke(starts[0], dx);
  input << "key"
        << "Right";
  input += stroke(starts[1], dx);
  input << "key"
        << "Right";
  input += stroke(starts[2], dx);
  ASSERT_NO_FATAL_FAILURE(heldWhile(input, 2));
  EXPECT_EQ(x.marker("drawing"), 2) << "a key was lost or doubled";
  // Each drawing shows its own stroke only.
  for (int d = 2; d >= 0; --d) {
    SCOPED_TRACE(QString("drawing %1").arg(d).toStdString());
    ASSERT_EQ(x.marker("drawing"), d);
    EXPECT_TRUE(apptest::waitUntilPolled([&] { return inked(x.screen(), along(d)); }))
        << "the stroke drawn on it is not there";
    const QImage screen = x.screen();
    for (int other = 0; other < 3; ++other) {
      if (other == d) continue;
      EXPECT_FALSE(inked(screen, along(other))) << "the stroke of drawing " << other << " is on it";
    }
    if (d > 0) {
      x.xdotool({"key", "Left"});
      ASSERT_TRUE(x.settledAfterClicks());
    }
  }

  // The eraser chosen and the brush again: X goes back to the eraser.
  x.xdotool({"key", "e"});
  ASSERT_TRUE(x.settled());
  const int eraser = x.marker("tool");
  x.xdotool({"key", "b"});
  ASSERT_TRUE(x.settled());
  const int brush = x.marker("tool");
  ASSERT_NE(eraser, brush);
  input = stroke(starts[3], dx);
  input << "key"
        << "x";
  ASSERT_NO_FATAL_FAILURE(heldWhile(input, 1));
  EXPECT_EQ(x.marker("tool"), eraser) << "X did not go back to the eraser";
  EXPECT_TRUE(apptest::waitUntilPolled([&] { return inked(x.screen(), along(3)); }))
      << "the stroke was not drawn with the brush";

  const QString data = folder + "/data.txt";
  const QDateTime before = QFileInfo(data).lastModified();
  x.xdotool({"key", "ctrl+s"});
  ASSERT_TRUE(apptest::waitForNewer(data, before)) << "the project was not saved";
  ASSERT_TRUE(x.settled());
  // Drawing 0 holds the first and the fourth strokes, the others one each,
  // in their rows from the top.
  std::vector<double> rows;
  for (int d = 0; d < 3; ++d)
    rows.push_back(inkRow(folder + QString("/0001/%1.png").arg(d, 4, 10, QChar('0'))));
  EXPECT_GT(rows[0], 0) << "drawing 0 has no ink";
  EXPECT_LT(rows[1], rows[2]);
  EXPECT_GT(rows[1], 0);
  const QImage first(folder + "/0001/0000.png");
  const double between = rows[2] - rows[1];
  int bands = 0;
  bool inBand = false;
  for (int y = 0; y < first.height(); ++y) {
    bool ink = false;
    for (int xPixel = 0; xPixel < first.width() && !ink; ++xPixel) ink = qAlpha(first.pixel(xPixel, y)) > 128;
    if (ink && !inBand) ++bands;
    inBand = ink;
  }
  EXPECT_EQ(bands, 2) << "drawing 0 holds " << bands << " strokes (rows apart: " << between << ")";
  x.xdotool({"key", "alt+F4"});
  x.app.waitForFinished(20000);
}

// A drag on the title bar that the window manager takes over (its move of
// the window takes the release), and a key typed as soon as the move has
// ended (the window manager takes the keys while it moves the window): the
// key acts at once, not after the program has given up waiting for a
// release that went to the window manager.
TEST(KeysBehindClicksXvfb, AKeyTypedAfterTheWindowManagersMoveActsAtOnce) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  if (!XSession::windowManagerAvailable()) GTEST_SKIP() << "no window manager (openbox)";
  XSession x;
  Opened o;
  ASSERT_NO_FATAL_FAILURE(open(x, "xvfbkeysaftermove", o));
  const QRect bar = apptest::settledRegion(x, o.out, "leftDragArea");
  ASSERT_FALSE(bar.isEmpty()) << o.out.right(3000).constData();
  x.xdotool({"key", "b"});
  ASSERT_TRUE(x.settled());
  const int brush = x.marker("tool");
  // The button stays down until the window manager has taken the drag over
  // (it does so only while the button is down when the program reads the
  // drag).
  const QMap<QString, int> g = x.geometry(o.wid);
  const QPoint from = QPoint(g.value("X"), g.value("Y")) + bar.center();
  QStringList input{"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown", "1"};
  for (int step = 0; step < 10; ++step)
    input << "mousemove_relative"
          << "--"
          << "8"
          << "6"
          << "sleep"
          << "0.03";
  const QByteArray started = "window manager's move started", ended = "a grab of the pointer has ended";
  const int endedBefore = linesSaying(o.log, ended);
  x.xdotool(input);
  ASSERT_TRUE(apptest::waitUntilPolled([&] { return linesSaying(o.log, started) > 0; }))
      << x.lastWords().toStdString();
  x.xdotool({"mousemove_relative", "--", "20", "15", "mouseup", "1"});
  ASSERT_TRUE(apptest::waitUntilPolled([&] { return linesSaying(o.log, ended) > endedBefore; }))
      << x.lastWords().toStdString();
  x.xdotool({"key", "e"});
  ASSERT_TRUE(x.settledByKey());
  EXPECT_NE(x.marker("tool"), brush) << "E did not choose the eraser";
  const QByteArray said = [&] {
    QFile f(o.log);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }();
  EXPECT_FALSE(said.contains("given up waiting")) << said.right(3000).constData();
  x.xdotool({"key", "alt+F4"});
  x.app.waitForFinished(20000);
}

}  // namespace keys_behind_clicks_xvfb_test
