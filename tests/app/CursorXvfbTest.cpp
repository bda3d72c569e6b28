// The real program under Xvfb, driven with xdotool: the tool cursors the X
// server shows put their drawn tip on the pointer, and the bucket fills
// where its tip is.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>

#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/XCursorShape.h"
#include "app/XSession.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace cursor_xvfb_test {

using namespace zt;
using apptest::XSession;

namespace {

// 320 x 240 on white; layer 1, current, clear but for a black line across
// the middle (rows 119 and 120), which parts it into an upper and a lower
// area.
QString makeLinedProject(const QString &folder) {
  apptest::writeProjectBase(folder, "currentLayer:1\ncurrentDrawing:0\ncurrentFrame:0\n");
  apptest::writeLayer(folder, 1, "Layer 1", "0000:0002:0:\n");
  QImage drawing(320, 240, QImage::Format_ARGB32);
  drawing.fill(Qt::transparent);
  QPainter(&drawing).fillRect(QRect(0, 119, 320, 2), Qt::black);
  drawing.save(folder + "/0001/0000.png");
  return folder;
}

// Waits until the server shows a cursor of the tools' drawn size (36 x 36)
// over the window; the last one read.
apptest::XCursorShape waitForToolCursor(XSession &x) {
  apptest::XCursorShape shown;
  (void)apptest::waitUntilPolled(
      [&] {
        shown = apptest::currentXCursor(x.env.value("DISPLAY"));
        return shown.valid && shown.image.size() == QSize(36, 36);
      },
      20000);
  return shown;
}

// A program stopped by a test leaves its working copies behind, which the
// next start would offer as recovered work before anything else: they go
// first.
void forgetStoppedRuns() {
  QDir(tempFolder()).removeRecursively();
}

struct Case {
  const char *name;
  qint64 tool;      // the tool the program starts with
  QString key;      // then pressed over the canvas (none: nothing)
  QPoint tip;       // the point of the picture the tool acts at
  bool drawnAtTip;  // a point the picture draws (not a centre left clear)
};

}  // namespace

// Each tool's cursor, read back from the X server: its hot spot is the
// point of the picture the tool acts at (the tip of the bucket's pour, of
// the eyedropper, of the lasso's rope; the centre of the zoom glass and of
// the rotate arrow's circle).
TEST(CursorXvfb, ToolCursorsPutTheirTipOnThePointer) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const QString folder = makeLinedProject(test::freshDir("xvfbcursors") + "/cursors.zt");
  const std::vector<Case> cases = {
      {"bucket", 2, {}, {2, 34}, true},  {"eyedropper", 0, "i", {2, 34}, true}, {"lasso", 3, {}, {8, 34}, true},
      {"zoom", 5, {}, {14, 14}, true},   {"rotate", 6, {}, {18, 18}, false},
  };
  XSession x;
  ASSERT_TRUE(x.start());
  x.env.insert("ZELTRA_PRINT_LAYOUT", "1");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    forgetStoppedRuns();
    ASSERT_TRUE(x.launch({folder}, {{"currentTool", PrefValue(c.tool)}, {"lassoFill", PrefValue(false)}}));
    const QString wid = x.window();
    ASSERT_FALSE(wid.isEmpty()) << x.app.readAll().constData();
    x.xdotool({"windowfocus", "--sync", wid});
    ASSERT_TRUE(apptest::waitUntilPolled([&] { return !apptest::printedRegion(x.unread(), "canvas").isEmpty(); },
                                         60000))
        << x.unread().constData();
    ASSERT_TRUE(x.settled()) << x.unread().right(3000).constData();
    const QRect canvas = apptest::printedRegion(x.unread(), "canvas");
    x.xdotool({"mousemove", "--window", wid, QString::number(canvas.center().x() - 20),
               QString::number(canvas.center().y())});
    if (!c.key.isEmpty()) {
      x.xdotool({"key", c.key});
      EXPECT_TRUE(x.settled());
    }
    // A move over the canvas shows the tool's cursor.
    x.xdotool({"mousemove", "--window", wid, QString::number(canvas.center().x()),
               QString::number(canvas.center().y())});
    EXPECT_TRUE(x.handled());
    const apptest::XCursorShape shown = waitForToolCursor(x);
    ASSERT_TRUE(shown.valid);
    ASSERT_EQ(shown.image.size(), QSize(36, 36));
    EXPECT_EQ(shown.hotSpot, c.tip);
    if (c.drawnAtTip) {
      EXPECT_GT(qAlpha(shown.image.pixel(c.tip)), 0) << "the picture has no pixel at its tip";
    }
    XSession::stop(x.app);
  }
}

// The bucket's tip put just below the line fills the lower area: the fill
// acts where the user sees the tip, wherever the server puts the picture.
TEST(CursorXvfb, BucketFillsWhereItsTipIs) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const QString folder = makeLinedProject(test::freshDir("xvfbbuckettip") + "/bucket.zt");
  const QString png = folder + "/0001/0000.png";
  forgetStoppedRuns();
  XSession x;
  const QString wid =
      x.openFocused({folder}, {{"currentTool", PrefValue(qint64(2))}, {"lassoFill", PrefValue(false)},
                               {"sample", PrefValue(qint64(0))}});
  ASSERT_FALSE(wid.isEmpty()) << x.app.readAll().constData();
  ASSERT_TRUE(apptest::waitUntilPolled([&] { return !apptest::printedRegion(x.unread(), "canvas").isEmpty(); },
                                       60000))
      << x.unread().constData();
  ASSERT_TRUE(x.settled()) << x.unread().right(3000).constData();
  const QRect canvas = apptest::printedRegion(x.unread(), "canvas");
  const auto g = x.geometry(wid);
  const QPoint window(g.value("X"), g.value("Y"));
  // The line as the screen shows it, read in a column left of the pointer's
  // picture: its lowest black row.
  const QPoint centre = window + canvas.center();
  x.xdotool({"mousemove", "--window", wid, QString::number(canvas.center().x()),
             QString::number(canvas.center().y())});
  EXPECT_TRUE(x.handled());
  const apptest::XCursorShape shown = waitForToolCursor(x);
  ASSERT_TRUE(shown.valid);
  int lineBottom = -1;
  apptest::waitForScreen(x, [&](const QImage &screen) {
    lineBottom = -1;
    for (int y = centre.y() - 60; y <= centre.y() + 60; ++y)
      if ((screen.pixel(centre.x() - 60, y) & 0xFFFFFF) < 0x303030) lineBottom = y;
    return lineBottom >= 0;
  });
  ASSERT_GE(lineBottom, 0) << "the line is not on the screen";
  // The tip goes 8 screen pixels below the line; the pointer goes where the
  // server puts it for that.
  const QPoint tip(centre.x(), lineBottom + 8);
  const QPoint pointer = tip + shown.hotSpot - QPoint(2, 34);
  x.xdotool({"mousemove", QString::number(pointer.x()), QString::number(pointer.y())});
  EXPECT_TRUE(x.handled());
  const QDateTime before = QFileInfo(png).lastModified();
  x.xdotool({"click", "1"});
  ASSERT_TRUE(x.settled());
  x.xdotool({"key", "ctrl+s"});
  ASSERT_TRUE(x.settled());
  ASSERT_TRUE(apptest::waitForNewer(png, before)) << x.app.readAll().constData();
  ASSERT_TRUE(x.settled());
  const QImage saved = QImage(png).convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(saved.size(), QSize(320, 240));
  EXPECT_GT(qAlpha(saved.pixel(160, 200)), 200) << "the lower area is not filled";
  EXPECT_EQ(qAlpha(saved.pixel(160, 40)), 0) << "the upper area was filled";
}

}  // namespace cursor_xvfb_test
