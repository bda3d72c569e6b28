// A fast user on the timeline of the real program under a virtual X server:
// every tap is a press and a release sent in one go by xdotool, with nothing
// waited for in between, so the program reads both before any step of the
// press has run. A tap stays a tap: a camera key is not picked up, a drawing
// is not dragged, a layer is not moved and a duration is not changed. What
// each tap did is read from the screen and from the project Ctrl+S saves.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include "TestSupport.h"
#include "app/TapProject.h"
#include "app/XSession.h"
#include "document/timeline/DrawingButton.h"
#include "utils/Utils.h"

namespace fast_tap_xvfb_test {

using namespace zt;
using apptest::XSession;

namespace {

QByteArray fileText(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The lines of a layer file that list its drawings.
QList<QByteArray> drawingLines(const QString &path) {
  QList<QByteArray> out;
  for (const QByteArray &line : fileText(path).split('\n'))
    if (line.size() > 4 && line[4] == ':' && line[0] >= '0' && line[0] <= '9') out << line;
  return out;
}

QRgb middlePixel(const QString &png) {
  const QImage image(png);
  return image.isNull() ? 0 : image.pixel(image.width() / 2, image.height() / 2) | 0xFF000000;
}

// Most pixels of `area` are `colour`.
bool mostly(const QImage &shot, const QRect &area, QRgb colour) {
  return !area.isEmpty() && apptest::countColour(shot, area, colour) * 2 > area.width() * area.height();
}

class FastTaps {
 public:
  QString folder;
  XSession x;

  // Starts the program on the tap project and waits until its timeline is
  // on the screen.
  bool open(const QString &name) {
    // Working copies an earlier test's program left behind would be offered
    // back at the start, over the timeline.
    QDir(tempFolder()).removeRecursively();
    folder = apptest::makeTapProject(test::freshDir(name) + "/taps.zt");
    if (!x.start()) return fail("no X server");
    x.env.insert("ZELTRA_PRINT_LAYOUT", "1");
    if (!x.launch({folder})) return fail("the program did not start");
    wid_ = x.window();
    if (wid_.isEmpty()) return fail("no window");
    x.xdotool({"windowfocus", "--sync", wid_});
    const QMap<QString, int> g = x.geometry(wid_);
    origin_ = QPoint(g.value("X"), g.value("Y"));
    const bool shown = apptest::waitUntilPolled([&] {
      const QRect cell = region("cell3_1"), key = region("rulerFrame2");
      if (cell.isEmpty() || key.isEmpty()) return false;
      const QImage shot = x.screen();
      return mostly(shot, cell, cellGrey) && apptest::countColour(shot, key, 0xFFCA8500) > 0;
    });
    if (!shown) return fail("the timeline is not on the screen");
    return x.ready() || fail("the program did not take the keys");
  }

  // Ends the program as a user does; it leaves nothing behind.
  ~FastTaps() {
    if (x.app.state() == QProcess::NotRunning) return;
    x.xdotool({"key", "alt+F4"});
    x.app.waitForFinished(20000);
  }

  // Where the program last laid `name` out, on the screen.
  QRect region(const QByteArray &name) {
    output_ += x.app.readAllStandardOutput();
    const QRect r = apptest::printedRegion(output_, name);
    return r.isEmpty() ? r : r.translated(origin_);
  }

  // Press and release at the middle of `name`, in one go.
  void tap(const QByteArray &name) {
    const QPoint at = region(name).center();
    ASSERT_FALSE(at.isNull()) << "no place for " << name.constData();
    tappedAt_ = QDateTime::currentDateTime();
    x.xdotool(
        {"mousemove", QString::number(at.x()), QString::number(at.y()), "mousedown", "1", "mouseup", "1"});
  }

  // Waits until the cell of (layer, drawing) is drawn as the current one.
  bool showsCurrent(int layer, int drawing) {
    const QByteArray name = "cell" + QByteArray::number(layer) + '_' + QByteArray::number(drawing);
    if (apptest::waitUntilPolled([&] { return mostly(x.screen(), region(name), cellCream); })) return true;
    // What the screen showed instead, for the failure's message.
    const QString shot = QDir::tempPath() + "/fasttap-" + QString::fromLatin1(name) + ".png";
    x.screen().save(shot);
    const QRect r = region(name);
    ADD_FAILURE() << name.constData() << " at " << r.x() << "," << r.y() << " " << r.width() << "x"
                  << r.height() << " shows " << std::hex << x.screen().pixel(r.center()) << "; screen in "
                  << shot.toStdString();
    return false;
  }

  // Waits until the playhead stands on `frame` of the ruler. The white
  // bracket that ends the range stands on the last frame's right edge and
  // reaches in along its top and bottom: the playhead is looked for inside
  // those.
  bool showsPlayheadAt(int frame) {
    const QByteArray name = "rulerFrame" + QByteArray::number(frame);
    return apptest::waitUntilPolled([&] {
      return apptest::countColour(x.screen(), region(name).adjusted(0, 4, -4, -4), 0xFFFFFFFF) > 20;
    });
  }

  // Saves with Ctrl+S and checks each saved project with `check`, until a
  // save is written longer after the last tap than any press is held to
  // become a long one: what a tap set off by mistake has happened by then.
  void saveAfterTheHold(const std::function<void()> &check) {
    const QString data = folder + "/data.txt";
    const QDateTime heldLongEnough = tappedAt_.addMSecs(1500);
    for (int save = 1;; ++save) {
      const QDateTime before = QFileInfo(data).lastModified();
      x.xdotool({"key", "ctrl+s"});
      ASSERT_TRUE(apptest::waitForNewer(data, before)) << "save " << save << " did not happen";
      check();
      if (QFileInfo(data).lastModified() >= heldLongEnough || ::testing::Test::HasFailure()) return;
    }
  }

  // The saved project holds the tap project as it was made, with (layer,
  // drawing) current: nothing moved, retimed or lost.
  void expectSavedUnchanged(int layer, int drawing) {
    const QByteArray data = fileText(folder + "/data.txt");
    EXPECT_TRUE(data.contains("currentLayer:" + QByteArray::number(layer) + "\n")) << data.constData();
    EXPECT_TRUE(data.contains("currentDrawing:" + QByteArray::number(drawing) + "\n")) << data.constData();
    EXPECT_TRUE(fileText(folder + "/0001/layerData.txt").contains("layerName:One\n"));
    EXPECT_TRUE(fileText(folder + "/0002/layerData.txt").contains("layerName:Locked\n"));
    EXPECT_TRUE(fileText(folder + "/0003/layerData.txt").contains("layerName:Three\n"));
    for (const char *layerFolder : {"/0001", "/0003"}) {
      const QList<QByteArray> lines = drawingLines(folder + layerFolder + "/layerData.txt");
      ASSERT_EQ(lines.size(), 2) << layerFolder;
      EXPECT_TRUE(lines[0].startsWith("0000:0003:")) << lines[0].constData();
      EXPECT_TRUE(lines[1].startsWith("0001:0003:")) << lines[1].constData();
    }
    EXPECT_TRUE(drawingLines(folder + "/0002/layerData.txt").value(0).startsWith("0000:0006:"));
    EXPECT_EQ(middlePixel(folder + "/0001/0000.png"), qRgb(200, 0, 0));
    EXPECT_EQ(middlePixel(folder + "/0001/0001.png"), qRgb(0, 0, 200));
    EXPECT_EQ(middlePixel(folder + "/0003/0000.png"), qRgb(0, 200, 0));
    EXPECT_EQ(middlePixel(folder + "/0003/0001.png"), qRgb(200, 200, 0));
    // The one camera key, where it was.
    QList<QByteArray> keys;
    for (const QByteArray &line : fileText(folder + "/camera.txt").split('\n'))
      if (!line.isEmpty() && line[0] >= '0' && line[0] <= '9') keys << line;
    ASSERT_EQ(keys.size(), 1) << fileText(folder + "/camera.txt").constData();
    EXPECT_TRUE(keys[0].startsWith("2:10,20,100,0")) << keys[0].constData();
  }

 private:
  bool fail(const char *what) {
    ADD_FAILURE() << what << "\n" << output_.constData() << x.app.readAll().constData();
    return false;
  }
  QString wid_;
  QPoint origin_;
  QByteArray output_;
  QDateTime tappedAt_ = QDateTime::currentDateTime();
};

#define SKIP_WITHOUT_X \
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing"

}  // namespace

// A tap on the camera key moves the playhead there and leaves the key on its
// frame; a tap on another frame drops nothing there.
TEST(FastTapXvfb, ATapOnACameraKeyLeavesItOnItsFrame) {
  SKIP_WITHOUT_X;
  FastTaps t;
  ASSERT_TRUE(t.open("fasttapkey"));
  t.tap("rulerFrame2");
  ASSERT_TRUE(t.showsPlayheadAt(2)) << "the playhead did not come to the key's frame";
  t.saveAfterTheHold([&] { t.expectSavedUnchanged(1, 0); });
  t.tap("rulerFrame5");
  ASSERT_TRUE(t.showsPlayheadAt(5));
  // The diamond is still drawn on frame 2.
  EXPECT_GT(apptest::countColour(t.x.screen(), t.region("rulerFrame2"), 0xFFCA8500), 0);
  t.saveAfterTheHold([&] { t.expectSavedUnchanged(1, 1); });
}

// A tap on a cell makes its drawing current and drags nothing; the next tap
// elsewhere is a click again.
TEST(FastTapXvfb, ATapOnACellSelectsItsDrawingAndMovesNothing) {
  SKIP_WITHOUT_X;
  FastTaps t;
  ASSERT_TRUE(t.open("fasttapcell"));
  t.tap("cell3_1");
  ASSERT_TRUE(t.showsCurrent(3, 1)) << "the tapped cell did not become current";
  t.saveAfterTheHold([&] { t.expectSavedUnchanged(3, 1); });
  t.tap("cell1_0");
  ASSERT_TRUE(t.showsCurrent(1, 0)) << "the next tap was not a click";
  EXPECT_FALSE(mostly(t.x.screen(), t.region("cell3_1"), cellCream));
  t.saveAfterTheHold([&] { t.expectSavedUnchanged(1, 0); });
}

// A tap on the handle of a layer next to the locked one moves no layer and
// leaves no drag behind: the cells take clicks straight after it.
TEST(FastTapXvfb, ATapOnALayerHandleNextToALockedLayerMovesNoLayer) {
  SKIP_WITHOUT_X;
  FastTaps t;
  ASSERT_TRUE(t.open("fasttaphandle"));
  // Above the locked layer, then below it.
  t.tap("layerHandle3");
  t.tap("cell1_1");
  ASSERT_TRUE(t.showsCurrent(1, 1)) << "a cell tap after the handle's tap was not taken";
  t.saveAfterTheHold([&] { t.expectSavedUnchanged(1, 1); });
  t.tap("layerHandle1");
  t.tap("cell3_0");
  ASSERT_TRUE(t.showsCurrent(3, 0)) << "a cell tap after the handle's tap was not taken";
  t.saveAfterTheHold([&] { t.expectSavedUnchanged(3, 0); });
}

// A tap on a cell's duration strip selects that drawing and keeps its length.
TEST(FastTapXvfb, ATapOnTheDurationStripKeepsTheDuration) {
  SKIP_WITHOUT_X;
  FastTaps t;
  ASSERT_TRUE(t.open("fasttapstrip"));
  t.tap("strip3_0");
  ASSERT_TRUE(t.showsCurrent(3, 0)) << "the strip's drawing did not become current";
  t.saveAfterTheHold([&] { t.expectSavedUnchanged(3, 0); });
  t.tap("strip1_1");
  ASSERT_TRUE(t.showsCurrent(1, 1));
  t.saveAfterTheHold([&] { t.expectSavedUnchanged(1, 1); });
}

}  // namespace fast_tap_xvfb_test
