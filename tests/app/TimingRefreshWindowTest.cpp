// Timing commands from the real window, and what the screen shows right
// after them: the movie's length in the frame counter and the range's "End:"
// after splits and a cycle's conversion (and their undo and redo), and the
// cycle's loop blocks on the timeline after its count changes.

#include <gtest/gtest.h>

#include <QPainter>
#include <QScreen>
#include <QTest>
#include <functional>

#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/ProjectScreenApp.h"
#include "app/WindowFixture.h"
#include "controls/PopupMenu.h"
#include "document/Document.h"
#include "document/screen/DocumentScreen.h"
#include "document/timeline/TimelineView.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace timing_refresh_window_test {

using namespace zt;

namespace {

using apptest::settle;

// Layer 1 of `drawings` (each with a clear PNG), current at `drawing` and
// `frame`; no other layer, so layer 1's length is the movie's.
QString makeProject(const QString &folder, const QByteArray &drawings, int pngs, int drawing, int frame) {
  return apptest::writeProject(folder,
                               {.moreData = "startFrame:1\nendFrame:-1\ncurrentLayer:1\ncurrentDrawing:" +
                                            QByteArray::number(drawing) + "\ncurrentFrame:" +
                                            QByteArray::number(frame) + "\n"},
                               {{.name = "Layer 1", .drawings = drawings, .pngs = pngs}});
}

// A timeline four rows high and the tool options shown (the cycle's panel is
// there).
apptest::PrefList sessionPrefs() {
  apptest::PrefList prefs = apptest::shortTimelinePrefs();
  prefs.emplace_back("brushsettingsvisible", true);
  prefs.emplace_back("timelinevisible", true);
  return prefs;
}

struct Session : apptest::Window {
  explicit Session(const QString &folder)
      : apptest::Window(folder, {.prefs = sessionPrefs(), .restorePrefs = true,
                                 .timelineZoom = 12, .recordAlerts = true, .forgetChangesOnClose = true}) {}
  void press(XoButton &b) {
    QTest::mouseClick(b.widget, Qt::LeftButton, {}, b.widget->rect().center());
    idle();
  }
  void menu(XoButton &button, const QString &entry) {
    QTest::mouseClick(button.widget, Qt::LeftButton, {}, button.widget->rect().center());
    settle();
    XoButtonWidget *e = apptest::menuEntry(entry, 5000);
    ASSERT_NE(e, nullptr) << entry.toStdString();
    ASSERT_TRUE(e->button->isEnabled) << entry.toStdString();
    QTest::mouseClick(e, Qt::LeftButton, {}, e->rect().center());
    idle();
    PopupMenu::closeAll();
    settle();
  }
  // Everything queued has run and the screen has been refreshed.
  void idle() {
    (void)QTest::qWaitFor([] { return pendingActions() == 0; }, 30000);
    settle(20);
  }
};

// The movie's length as the screen shows it: the frame counter's total and
// the range's end (the range is the whole movie).
void expectShownLength(Session &s, qint64 frames, const char *when) {
  EXPECT_EQ(s.doc->movieLength, frames) << when;
  EXPECT_EQ(s.c().playbackEndSlider.value, frames) << when;
  const QString counter = s.c().frameCounterLabel.getText();
  EXPECT_TRUE(counter.endsWith("/" + QString::number(frames))) << when << ": " << counter.toStdString();
}

struct LengthCase {
  const char *name;
  QByteArray drawings;
  int pngs, drawing, frame;
  std::function<void(Session &)> command;
  size_t drawingsAfter;
};

}  // namespace

// A 27-frame movie stays 27 frames on the screen after each command, its
// undo, its redo and a save: no step shows a passing length.
TEST(TimingRefreshWindow, SplitsAndCycleConversionShowTheMovieLength) {
  const std::vector<LengthCase> cases = {
      {"add split halfway", "0000:0027:0:\n", 1, 0, 0,
       [](Session &s) { s.menu(s.c().addDrawingButton, "Add split halfway"); }, 2},
      {"duplicate split halfway", "0000:0027:0:\n", 1, 0, 0,
       [](Session &s) { s.menu(s.c().addDrawingButton, "Duplicate split halfway"); }, 2},
      {"duplicate split at current frame", "0000:0027:0:\n", 1, 0, 10,
       [](Session &s) { s.menu(s.c().addDrawingButton, "Duplicate split at current frame"); }, 2},
      {"convert cycle to drawings", "0000:0002:0:\n0001:0003:0:\n0002:0022:0:CYCLE 2 0 0 100 FORWARD\n", 3, 2, 5,
       [](Session &s) { s.press(s.c().convertCycleButton); }, 0},
  };
  for (const LengthCase &k : cases) {
    SCOPED_TRACE(k.name);
    const QString folder = makeProject(test::freshDir("timingrefresh") + "/length.zt", k.drawings, k.pngs,
                                       k.drawing, k.frame);
    Session s(folder);
    ASSERT_TRUE(s.doc);
    expectShownLength(s, 27, "at the start");
    const size_t before = s.doc->layers[1].drawings.size();
    k.command(s);
    const size_t after = s.doc->layers[1].drawings.size();
    if (k.drawingsAfter)
      EXPECT_EQ(after, k.drawingsAfter);
    else
      EXPECT_GT(after, before);
    expectShownLength(s, 27, "after the command");
    s.key(Qt::Key_Z, Qt::ControlModifier);
    s.idle();
    EXPECT_EQ(s.doc->layers[1].drawings.size(), before);
    expectShownLength(s, 27, "after undo");
    s.key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    s.idle();
    EXPECT_EQ(s.doc->layers[1].drawings.size(), after);
    expectShownLength(s, 27, "after redo");
    s.save();
    expectShownLength(s, 27, "after the save");
    EXPECT_TRUE(readTextFile(folder + "/data.txt").contains("endFrame:-1"));
  }
}

// After the cycle's count changes (by its arrow or typed), the rows on the
// screen show the loop blocks of the new count at once: what the window
// shows of them is what they paint when painted anew.
TEST(TimingRefreshWindow, CycleCountChangesRedrawTheLoopBlocks) {
  const QString folder = makeProject(test::freshDir("timingrefresh") + "/blocks.zt",
                                     "0000:0002:0:\n0001:0002:0:\n0002:0002:0:\n0003:0012:0:CYCLE 3 0 0 100 FORWARD\n",
                                     4, 3, 6);
  Session s(folder);
  ASSERT_TRUE(s.doc);
  TextSlider &count = s.c().cycleCountSlider;
  ASSERT_TRUE(count.widget && count.widget->isVisible());
  ASSERT_EQ(count.value, 3);
  // The window's own picture of the cells (what the screen shows), and the
  // cells painted afresh; the right end, where the scroll bar and a button
  // lie over the rows, is left out.
  QWidget *rows = s.rows();
  const QRect cells(0, 0, rows->width() - 80, rows->height());
  auto rowsOnScreen = [&] {
    const QPoint at = rows->mapTo(&s.window, QPoint(0, 0));
    return s.window.screen()
        ->grabWindow(s.window.winId(), at.x(), at.y(), cells.width(), cells.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
  };
  auto rowsPaintedAnew = [&] { return rows->grab(cells).toImage().convertToFormat(QImage::Format_RGB32); };
  QImage shown = rowsOnScreen();
  ASSERT_FALSE(shown.isNull());
  ASSERT_EQ(shown, rowsPaintedAnew());
  struct Step {
    const char *name;
    std::function<void()> change;
    qint64 count;
  };
  const std::vector<Step> steps = {
      {"the left arrow",
       [&] {
         QWidget *box = count.widget->box;
         QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
       },
       2},
      {"typed",
       [&] {
         QWidget *box = count.widget->box;
         QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
         ASSERT_TRUE(count.textController->hasFocus());
         QTest::keyClick(count.textController, Qt::Key_A, Qt::ControlModifier);
         QTest::keyClicks(count.textController, "1");
         QTest::keyClick(count.textController, Qt::Key_Return);
       },
       1},
  };
  for (const Step &step : steps) {
    SCOPED_TRACE(step.name);
    const QImage before = shown;
    step.change();
    s.idle();
    ASSERT_EQ(count.value, step.count);
    // The working copy's layer data has the new count at once.
    EXPECT_TRUE(readTextFile(s.doc->getLayerDirWithoutCreating(1) + "/layerData.txt")
                    .join('\n')
                    .contains(QString("CYCLE %1 0 0 100 FORWARD").arg(step.count)));
    shown = rowsOnScreen();
    EXPECT_NE(shown, before) << "the rows on the screen did not change";
    EXPECT_EQ(shown, rowsPaintedAnew()) << "the rows on the screen show stale loop blocks";
  }
}

// Steps by drawing with the arrow keys, then Ctrl+Z and Ctrl+Shift+Z typed
// straight after them: the redo lands where the steps did, with the playhead
// on a frame of the drawing they made current (the frame counter and the
// canvas agree), and that is the position Ctrl+S saves.
TEST(TimingRefreshWindow, RedoingStepsByDrawingShowsTheFrameTheStepsShowed) {
  const QColor colours[] = {Qt::red, Qt::green, Qt::blue};
  struct Case {
    const char *name;
    int drawing, frame;
    std::vector<Qt::Key> steps;
    int drawingAfter, frameAfter;
  };
  const std::vector<Case> cases = {
      {"next from inside a drawing", 0, 1, {Qt::Key_Right}, 1, 3},
      {"previous from a later frame", 2, 7, {Qt::Key_Left}, 1, 3},
      {"a run of steps", 0, 2, {Qt::Key_Right, Qt::Key_Right, Qt::Key_Left}, 1, 3},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    // Drawings of 3, 2 and 4 frames, each red, green or blue in the middle.
    const QString folder = apptest::writeProject(
        test::freshDir("timingrefresh") + "/steps.zt",
        {.moreData = "startFrame:1\nendFrame:-1\ncurrentLayer:1\ncurrentDrawing:" +
                     QByteArray::number(k.drawing) + "\ncurrentFrame:" + QByteArray::number(k.frame) + "\n"},
        {{.name = "Layer 1",
          .drawings = "0000:0003:0:\n0001:0002:0:\n0002:0004:0:\n",
          .pngs = 3,
          .paint = [&](QImage &image, int i) { QPainter(&image).fillRect(image.rect(), colours[i]); }}});
    Session s(folder);
    ASSERT_TRUE(s.doc);
    s.window.activateWindow();
    for (Qt::Key key : k.steps) QTest::keyClick(&s.window, key);
    QTest::keyClick(&s.window, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(&s.window, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    s.idle();
    EXPECT_FALSE(s.doc->history.canRedo());
    EXPECT_EQ(s.doc->currentDrawing, k.drawingAfter);
    EXPECT_EQ(s.doc->playhead, k.frameAfter);
    EXPECT_EQ(s.c().frameCounterLabel.getText().toStdString(),
              QString("Frame: %1/9").arg(k.frameAfter + 1).toStdString());
    EXPECT_EQ(QColor(s.canvasPixel()), colours[k.drawingAfter]);
    // The next stroke goes on the drawing the frame counter shows, and the
    // save keeps that position.
    s.key(Qt::Key_B);
    apptest::ProjectScreenApp::dragAcross(s.window.canvas(), 120);
    s.idle();
    s.save();
    const QStringList data = readTextFile(folder + "/data.txt");
    EXPECT_TRUE(data.contains(QString("currentDrawing:%1").arg(k.drawingAfter)))
        << data.join(' ').toStdString();
    EXPECT_TRUE(data.contains(QString("currentFrame:%1").arg(k.frameAfter))) << data.join(' ').toStdString();
    for (int i = 0; i < 3; ++i) {
      const QImage saved(apptest::layerFolder(folder, 1) +
                         QString("/%1.png").arg(i, 4, 10, QLatin1Char('0')));
      EXPECT_EQ(QColor(saved.pixel(160, 120)), i == k.drawingAfter ? QColor(Qt::black) : colours[i]) << i;
    }
  }
}

}  // namespace timing_refresh_window_test
