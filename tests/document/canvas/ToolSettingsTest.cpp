/*
 * Drives the tool settings against a real document, stored preferences and a host that only
 * records what it is asked, then checks the cursor rules on their own. A press is a coroutine that
 * run() carries through, so its effects on the document, the preferences and the call list can be
 * read on the next line. The cursor tests need none of this: chooseCursor gets its inputs in one
 * struct.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include "document/DocumentTestSupport.h"
#include "document/Document.h"
#include "document/canvas/ToolCursors.h"
#include "document/canvas/ToolSettings.h"
#include "utils/Prefs.h"

namespace tool_settings_test {

using namespace zt;
using zt::test::run;

// Both coroutines finish without suspending and leave a word in calls, so a test can tell whether
// a tool change asked to commit a selection or to finish a stroke, and in which order.
class RecordingHost : public ToolHost {
 public:
  QStringList calls;
  QCoro::Task<void> ifLassoThenCancel() override {
    calls << "commit";
    co_return;
  }
  QCoro::Task<void> ifLassoOrDrawingThenFinish() override {
    calls << "finish";
    co_return;
  }
  void setcursor() override { calls << "cursor"; }
};

// Keeps the event loop turning instead of sleeping, because a Qt timer in this thread fires only
// while events are processed.
void wait(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

class ToolSettingsTest : public ::testing::Test {
 protected:
  // Runs after doc and tools have been built, so it resets the stored values and not the
  // document's own fields.
  void SetUp() override {
    savePrefsNow({{"brushred", 0}, {"currentTool", 0}, {"previousTool", 0}, {"frontbehind", 0}});
  }
  Document doc;
  RecordingHost host;
  ToolSettings tools{doc, &host};
};

TEST_F(ToolSettingsTest, EverySettingIsSavedTheMomentItChanges) {
  tools.setFrontBehindInside(2);
  tools.setSample(1);
  tools.setPressureSensitiveEraser(false);
  tools.setCurrentShape(4);
  // Each fallback differs from the value just set, so a setting that was never written fails here.
  EXPECT_EQ(getPrefs("frontbehind", 0), 2);
  EXPECT_EQ(getPrefs("sample", 0), 1);
  EXPECT_FALSE(getPrefs("pressureSensitiveEraser", true));
  EXPECT_EQ(getPrefs("currentShape", 0), 4);
  EXPECT_EQ(doc.frontBehindInside, 2);
  // Restoring reads them back, keeping shape indices within the loaded shapes.
  savePrefsNow({{"brushtype", 9}, {"erasetype", 0}});
  // With five shapes loaded, the stored brush shape 9 comes back as 4, the last index, and eraser
  // shape 0 comes back as 1.
  tools.restoreFromPrefs(5);
  EXPECT_EQ(doc.brushType, 4);
  EXPECT_EQ(doc.eraseType, 1);
  EXPECT_FALSE(doc.pressureSensitiveEraser);
}

TEST_F(ToolSettingsTest, BrushColourIsWrittenOnce200MsAfterTheLastChange) {
  // Changes 50 ms apart. A busy machine can stretch a gap past the 200 ms,
  // and then an earlier value is rightly written; the "still pending" check
  // holds only while every gap, and the time since the last change, stayed
  // short.
  QElapsedTimer sinceChange;
  qint64 longestGap = 0;
  for (int i = 1; i <= 10; ++i) {
    if (sinceChange.isValid()) longestGap = std::max(longestGap, sinceChange.elapsed());
    doc.brushRed = i;
    tools.setBrushColor();
    sinceChange.start();
    wait(50);
  }
  // Both values are read before the elapsed time is, so the time limit below also covers any delay
  // in reading them; 180 leaves 20 ms to spare.
  const int written = getPrefs("brushred", -1);
  const bool pending = tools.brushColorSavePending();
  if (std::max(longestGap, sinceChange.elapsed()) < 180) {
    EXPECT_EQ(written, 0);  // still pending
    EXPECT_TRUE(pending);
  }
  // Polls for up to about five seconds and stops as soon as the last value, 10, has been written.
  for (int tries = 0; tries < 500 && getPrefs("brushred", -1) != 10; ++tries) wait(10);
  EXPECT_EQ(getPrefs("brushred", -1), 10);
  EXPECT_FALSE(tools.brushColorSavePending());
  EXPECT_EQ(doc.brushColor(), qRgb(10, 0, 0));
  // Without saving nothing is scheduled.
  doc.brushRed = 20;
  tools.setBrushColor(false);
  EXPECT_FALSE(tools.brushColorSavePending());
}

TEST_F(ToolSettingsTest, BrushColourValuesByTool) {
  doc.brushSize = 44;
  doc.brushOpacity = 127;
  doc.brushRed = 300;  // taken modulo 256
  doc.currentTool = ToolId::brush;
  CanvasToolValues v = tools.setBrushColor(false);
  EXPECT_TRUE(v.setColor && v.setBrushSize && !v.setFill);
  // 300 - 256 = 44.
  EXPECT_EQ(v.color, qRgb(44, 0, 0));
  EXPECT_EQ(v.brushSize, 44);
  EXPECT_EQ(v.opacity, 127);
  doc.currentTool = ToolId::bucket;
  v = tools.setBrushColor(false);
  EXPECT_TRUE(v.setFill && !v.setBrushSize);
  doc.currentTool = ToolId::lasso;
  v = tools.setBrushColor(false);
  EXPECT_FALSE(v.setColor);
}

TEST_F(ToolSettingsTest, CameraButtonTwiceReturnsToTheEraser) {
  run(tools.erasePressed2());
  run(tools.cameraButtonPressed());
  EXPECT_EQ(doc.currentTool, ToolId::camera);
  EXPECT_EQ(doc.previousTool, ToolId::eraser);
  // A second press while the camera is current goes back to the previous tool, and the two trade
  // places, so the camera is now the one to return to.
  run(tools.cameraButtonPressed());
  EXPECT_EQ(doc.currentTool, ToolId::eraser);
  EXPECT_EQ(doc.previousTool, ToolId::camera);
  EXPECT_EQ(getPrefs("currentTool", -1), ToolId::eraser);
}

TEST_F(ToolSettingsTest, SwitchPreviousSwapsAndIgnoresUnknownTools) {
  run(tools.brushPressed2());
  run(tools.bucketPressed());
  run(tools.switchPrevious());
  EXPECT_EQ(doc.currentTool, ToolId::brush);
  run(tools.switchPrevious());
  EXPECT_EQ(doc.currentTool, ToolId::bucket);
  // Reselecting the current tool keeps the tool to return to.
  run(tools.bucketPressed());
  EXPECT_EQ(doc.previousTool, ToolId::brush);
  // 7 names no tool the switch accepts, so the bucket stays current.
  tools.setPreviousTool(7);
  run(tools.switchPrevious());
  EXPECT_EQ(doc.currentTool, ToolId::bucket);
}

TEST_F(ToolSettingsTest, LassoFromAViewToolKeepsTheSelection) {
  run(tools.panPressed());
  host.calls.clear();
  run(tools.lassoPressed());
  EXPECT_FALSE(host.calls.contains("commit"));
  run(tools.brushPressed2());
  host.calls.clear();
  run(tools.lassoPressed());
  EXPECT_TRUE(host.calls.contains("commit"));
  // View tools finish a running stroke instead of committing a selection.
  host.calls.clear();
  run(tools.zoomPressed());
  EXPECT_EQ(host.calls, QStringList({"finish", "cursor"}));
}

TEST_F(ToolSettingsTest, EyedropperOnlyFromBrushOrBucket) {
  run(tools.erasePressed2());
  host.calls.clear();
  run(tools.eyedropperPressed());
  // From the eraser the press is ignored outright: not even a cursor update reaches the host.
  EXPECT_TRUE(host.calls.isEmpty());
  run(tools.brushPressed2());
  host.calls.clear();
  run(tools.eyedropperPressed());
  EXPECT_TRUE(host.calls.contains("commit"));
}

TEST_F(ToolSettingsTest, BrushSelectedSetsTheCurrentToolsShape) {
  run(tools.brushPressed2());
  run(tools.brushSelected(3));
  EXPECT_EQ(doc.brushType, 3);
  EXPECT_EQ(getPrefs("brushtype", 0), 3);
  run(tools.erasePressed2());
  run(tools.brushSelected(2));
  EXPECT_EQ(doc.eraseType, 2);
  EXPECT_EQ(doc.brushType, 3);
}

TEST(CursorChoice, RulesInOrder) {
  using C = ToolCursors;
  CursorChoiceInputs in;
  in.tool = ToolId::zoom;
  EXPECT_EQ(chooseCursor(in), C::ZoomIn);
  in.altHeld = true;
  EXPECT_EQ(chooseCursor(in), C::ZoomOut);
  // The tool is still zoom and Alt is still held, so this shows the pointer mode being tested
  // first.
  in.mode = PointerMode::Eyedrop;
  EXPECT_EQ(chooseCursor(in), C::Eyedropper);
  in = {};
  in.tool = ToolId::bucket;
  EXPECT_EQ(chooseCursor(in), C::Bucket);
  in.lassoFill = true;
  EXPECT_EQ(chooseCursor(in), C::LassoFill);
  in = {};
  in.tool = ToolId::eraser;
  EXPECT_EQ(chooseCursor(in), C::Eraser);
  in.mode = PointerMode::Other;  // a handle drag keeps its cursor
  in.currentCursor = C::Nesw;
  EXPECT_EQ(chooseCursor(in), C::Nesw);
  in = {};
  in.tool = ToolId::pan;
  EXPECT_EQ(chooseCursor(in), C::Click);
}

TEST(CursorChoice, HandlesOfARotatedSelectionSwapTheArrows) {
  using C = ToolCursors;
  CursorChoiceInputs in;
  in.tool = ToolId::lasso;
  in.mode = PointerMode::Lasso;
  in.xHandleRects = {QRectF(0, 0, 10, 10)};
  in.yHandleRects = {QRectF(20, 0, 10, 10)};
  in.cornerHandleRects = {QRectF(40, 0, 10, 10)};
  in.strokeCentre = QPointF(100, 100);
  in.hover = QPointF(5, 5);
  EXPECT_EQ(chooseCursor(in), C::LeftRight);
  // A quarter turn makes the handles that pulled sideways pull up and down, and the other pair the
  // reverse.
  in.strokeRotation = 90;
  EXPECT_EQ(chooseCursor(in), C::UpDown);
  in.hover = QPointF(25, 5);
  EXPECT_EQ(chooseCursor(in), C::LeftRight);
  in.hover = QPointF(45, 5);  // above and left of the centre
  EXPECT_EQ(chooseCursor(in), C::Nesw);
  // The rectangles count x from 0 up to but not including 10, unlike QRectF::contains, which takes
  // in the edges; with no handle hit the cursor is Basic.
  in.hover = QPointF(10, 5);  // right edge is outside
  EXPECT_EQ(chooseCursor(in), C::Basic);
}

}  // namespace tool_settings_test
