// Steppers and drags of the number fields pushed against their limits,
// through the started program with real mouse events and keys: the field and
// the title bar show what they showed ("* " stays away), the undo and redo
// lists are as they were and Ctrl+S leaves the project folder byte for byte.
// A real change beside them still marks the project and leaves one step.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QTest>
#include <functional>
#include <map>

#include "SoundTestSupport.h"
#include "TestSupport.h"
#include "app/App.h"
#include "app/AppStart.h"
#include "app/AppTestSupport.h"
#include "app/MainWindow.h"
#include "app/TitleBar.h"
#include "app/WindowFixture.h"
#include "controls/Kit.h"
#include "controls/PopupMenu.h"
#include "controls/TextSlider.h"
#include "document/Document.h"
#include "document/screen/DocumentScreen.h"
#include "document/screen/DocumentScreenState.h"
#include "document/screen/LayerRows.h"
#include "document/timeline/TimelineView.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace unchanged_values_window_test {

using namespace zt;

namespace {

using apptest::settle;
using apptest::writeText;

QByteArray layerText(const QByteArray &name, int opacity, const QByteArray &drawings) {
  return "layerName:" + name + "\nlayerOpacity:" + QByteArray::number(opacity) +
         "\nlayerBlendMode:Normal\nlayerClippingMask:false\nlayerLocked:false\n" + drawings;
}

// 320 x 240 on white. Layer 1 "Ink" at full opacity: a one-frame drawing
// and a three-frame one. Layer 2 "Faded" at opacity 0: a drawing and a cycle
// of it whose count, X offset and scale sit at their fields' limits. Layer 3
// a sound at full volume, its clip making the movie 12 frames long. The
// playback range is the whole movie; the camera sits at its right limit.
QString makeProject(const QString &folder) {
  apptest::writeProjectBase(folder,
                            "startFrame:1\nendFrame:-1\ncurrentLayer:1\ncurrentDrawing:0\ncurrentFrame:0\n");
  writeText(folder + "/0001/layerData.txt", layerText("Ink", 100, "0000:0001:1:\n0001:0003:1:\n"));
  apptest::writeFilledDrawing(folder + "/0001/0000.png", QColor(200, 0, 0));
  apptest::writeFilledDrawing(folder + "/0001/0001.png", QColor(0, 150, 0));
  writeText(folder + "/0002/layerData.txt",
            layerText("Faded", 0, "0000:0002:1:\n0001:0002:0:CYCLE 1 5000 0 1000 FORWARD\n"));
  apptest::writeFilledDrawing(folder + "/0002/0000.png", QColor(0, 0, 200));
  apptest::writeFilledDrawing(folder + "/0002/0001.png");
  apptest::writeToneLayer(folder, 3);
  // The camera as far right as it goes.
  writeText(folder + "/camera.txt", "cameraWidth:320\ncameraHeight:240\n-1:640,0,100,0");
  return folder;
}

QImage grabbed(QWidget *w) {
  return w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// The started program with the project open in its root window.
struct Program {
  std::unique_ptr<App> app;
  std::shared_ptr<Document> doc;
  QString folder;
  MainWindow *window = nullptr;

  explicit Program(const QString &name) {
    folder = makeProject(test::freshDir(name) + "/values.zt");
    savePrefsNow({{"timelinevisible", true},
                  {"brushsettingsvisible", true},
                  {"linksetting2", qint64(0)},
                  {"stepbyframe", false}});
    app = apptest::startApp();
    if (!app) return;
    app->root()->resize(1300, 860);
    settle();
    doc = QCoro::waitFor(app->openFromUrl(folder));
    settle();
    if (!doc) return;
    window = qobject_cast<MainWindow *>(app->viewOf(doc.get()));
    EXPECT_TRUE(apptest::waitUntil([&] { return !doc->mixingAudio; }, 60000));
    settle();
  }
  ~Program() {
    PopupMenu::closeAll();
    settle();
    if (doc) doc->changed = false;
    doc.reset();
    app.reset();
    settle(2);
    QFile::remove(App::recentFilesPath());
  }

  DocumentScreen &c() { return window->documentScreen()->controls(); }
  TextSlider &opacity(qint64 layer) {
    return *dynamic_cast<LayerRow *>(doc->layers[size_t(layer)].rowControls.get())->opacitySlider;
  }
  ProjectPickerView *picker() { return app->root()->titleBar()->picker(); }
  QString title() { return picker()->texts().name; }

  // The whole of the program's queue done, and any mix the command started.
  void finish() {
    settle();
    (void)apptest::waitUntil([&] { return pendingActions() == 0 && !doc->mixingAudio; }, 60000);
    settle();
  }
  void clickCell(qint64 layer, qint64 drawing) {
    TimelineView &tv = *window->timeline();
    // The timeline measures in interface units, the rows widget in pixels.
    const double k = kit::interfaceScale();
    const QRectF b = tv.cellBox(layer, drawing);
    const QPoint at(int((b.left() + 4 - tv.scrollX()) * k), int((b.top() + 16 - tv.scrollY()) * k));
    QTest::mouseClick(tv.rows, Qt::LeftButton, {}, at);
    EXPECT_TRUE(apptest::waitUntil([&] {
      return doc->currentLayer == layer && doc->currentDrawing == drawing && pendingActions() == 0;
    })) << "cell "
        << layer << ", " << drawing << " not current";
    finish();
  }
  // A press at a point of a cell (in the timeline's units), dragged `dx`
  // pixels sideways and released there.
  void dragOnRows(qint64 layer, qint64 drawing, double fromRight, int dx) {
    TimelineView &tv = *window->timeline();
    const double k = kit::interfaceScale();
    const QRectF b = tv.cellBox(layer, drawing);
    const QPoint from(int((b.right() - fromRight - tv.scrollX()) * k),
                      int((b.top() + 16 - tv.scrollY()) * k));
    QTest::mousePress(tv.rows, Qt::LeftButton, {}, from);
    settle(1);
    QPoint at = from;
    while (at.x() != from.x() + dx) {
      at.rx() += std::clamp(from.x() + dx - at.x(), -3, 3);
      QMouseEvent move(QEvent::MouseMove, at, tv.rows->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                       Qt::NoModifier);
      QApplication::sendEvent(tv.rows, &move);
      settle(1);
    }
    QTest::mouseRelease(tv.rows, Qt::LeftButton, {}, at);
    finish();
  }
  // A click on the field's "<" (down) or ">" (up).
  void step(TextSlider &s, bool up) {
    QWidget *box = s.widget->box;
    ASSERT_TRUE(box && box->isVisible());
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(up ? box->width() - 4 : 4, box->height() / 2));
    finish();
  }
  // One drag of the field's middle, sideways through `offsets` (pixels from
  // the press), released at the last.
  void drag(TextSlider &s, const std::vector<int> &offsets) {
    QWidget *box = s.widget->box;
    ASSERT_TRUE(box && box->isVisible());
    const QPoint from = box->rect().center();
    QTest::mousePress(box, Qt::LeftButton, {}, from);
    QPoint at = from;
    for (int target : offsets) {
      // In small moves, as a hand makes them.
      while (at.x() != from.x() + target) {
        at.rx() += std::clamp(from.x() + target - at.x(), -3, 3);
        QMouseEvent move(QEvent::MouseMove, at, box->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(box, &move);
        settle(1);
      }
    }
    QTest::mouseRelease(box, Qt::LeftButton, {}, at);
    finish();
  }
  void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    app->root()->activateWindow();
    QTest::keyClick(window, k, m);
    finish();
  }
  void save() {
    app->root()->activateWindow();
    (void)QTest::qWaitForWindowActive(app->root());
    QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier);
    finish();
    (void)apptest::waitUntil([&] { return !doc->changed && pendingActions() == 0; });
    settle();
  }

  // What a command may not touch when it changes nothing.
  struct Trace {
    size_t undo = 0, redo = 0;
    const Action *top = nullptr;
    QImage titleShot;
    QString title;
  };
  Trace trace() {
    return {doc->history.actions().size(), doc->history.undoneActions().size(), doc->history.top(),
            grabbed(picker()), title()};
  }
};

struct Case {
  const char *name;
  std::function<void(Program &)> setup;          // navigation, not checked
  std::function<TextSlider *(Program &)> field;  // the field the command uses, if any
  std::function<void(Program &)> command;
};

}  // namespace

TEST(UnchangedValuesWindow, StepsAndDragsAgainstALimitChangeAndRecordNothing) {
  Program p("unchangedvalues");
  ASSERT_TRUE(p.doc && p.window);
  ASSERT_EQ(p.doc->layers.size(), 4u);
  ASSERT_TRUE(p.doc->layers[3].isSoundLayer());
  ASSERT_EQ(p.doc->movieLength, 12);
  auto none = [](Program &) {};
  auto oneFrameDrawing = [](Program &p) { p.clickCell(1, 0); };
  auto cycle = [](Program &p) { p.clickCell(2, 1); };
  const std::vector<Case> cases = {
      {"Start's < at 1", none, [](Program &p) { return &p.c().playbackStartSlider; },
       [](Program &p) { p.step(p.c().playbackStartSlider, false); }},
      {"Start dragged left at 1", none, [](Program &p) { return &p.c().playbackStartSlider; },
       [](Program &p) { p.drag(p.c().playbackStartSlider, {-40}); }},
      {"End's > at the movie's end", none, [](Program &p) { return &p.c().playbackEndSlider; },
       [](Program &p) { p.step(p.c().playbackEndSlider, true); }},
      {"End dragged right at the movie's end", none, [](Program &p) { return &p.c().playbackEndSlider; },
       [](Program &p) { p.drag(p.c().playbackEndSlider, {40}); }},
      {"duration's < on a one-frame drawing", oneFrameDrawing,
       [](Program &p) { return &p.c().durationSlider; },
       [](Program &p) { p.step(p.c().durationSlider, false); }},
      {"duration dragged left on a one-frame drawing", oneFrameDrawing,
       [](Program &p) { return &p.c().durationSlider; },
       [](Program &p) { p.drag(p.c().durationSlider, {-40}); }},
      {"shorter-duration keys on a one-frame drawing", oneFrameDrawing, nullptr,
       [](Program &p) {
         p.key(Qt::Key_Minus);
         p.key(Qt::Key_F5, Qt::ShiftModifier);
       }},
      {"opacity's > at 100", none, [](Program &p) { return &p.opacity(1); },
       [](Program &p) { p.step(p.opacity(1), true); }},
      {"opacity's < at 0", none, [](Program &p) { return &p.opacity(2); },
       [](Program &p) { p.step(p.opacity(2), false); }},
      {"volume's > at 100", none, [](Program &p) { return &p.opacity(3); },
       [](Program &p) { p.step(p.opacity(3), true); }},
      {"volume dragged right at 100", none, [](Program &p) { return &p.opacity(3); },
       [](Program &p) { p.drag(p.opacity(3), {40}); }},
      {"cycle count's < at 1", cycle, [](Program &p) { return &p.c().cycleCountSlider; },
       [](Program &p) { p.step(p.c().cycleCountSlider, false); }},
      {"cycle X offset's > at 5000", cycle, [](Program &p) { return &p.c().cycleXOffsetSlider; },
       [](Program &p) { p.step(p.c().cycleXOffsetSlider, true); }},
      {"cycle scale's > at 1000", cycle, [](Program &p) { return &p.c().cycleScaleSlider; },
       [](Program &p) { p.step(p.c().cycleScaleSlider, true); }},
      {"sound clip's end dragged past the sound's end", none, nullptr,
       [](Program &p) { p.dragOnRows(3, 1, 3, 60); }},
      {"camera X's > at its limit",
       [](Program &p) {
         QTest::mouseClick(p.c().cameraButton.widget, Qt::LeftButton);
         p.finish();
       },
       [](Program &p) { return &p.c().xTranslateSlider; },
       [](Program &p) { p.step(p.c().xTranslateSlider, true); }},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    k.setup(p);
    p.save();
    ASSERT_FALSE(p.doc->changed);
    const auto files = test::folderBytes(p.folder);
    const Program::Trace before = p.trace();
    ASSERT_FALSE(before.title.startsWith("* "));
    TextSlider *field = k.field ? k.field(p) : nullptr;
    const QImage fieldBefore = field ? grabbed(field->widget) : QImage();
    k.command(p);
    const Program::Trace after = p.trace();
    EXPECT_FALSE(p.doc->changed);
    EXPECT_EQ(after.title, before.title);
    EXPECT_EQ(after.titleShot, before.titleShot) << "the title bar shows a change";
    if (field) {
      EXPECT_EQ(grabbed(field->widget), fieldBefore) << "the field shows another value";
    }
    EXPECT_EQ(after.undo, before.undo);
    EXPECT_EQ(after.top, before.top);
    EXPECT_EQ(after.redo, before.redo);
    p.save();
    const QStringList changed = test::fileDifferences(files, test::folderBytes(p.folder));
    EXPECT_TRUE(changed.isEmpty()) << changed.join(", ").toStdString();
  }
  EXPECT_EQ(p.doc->startFrame, 1);
  EXPECT_EQ(p.doc->endFrame, -1);
  EXPECT_EQ(p.doc->layers[1].drawings[0].length, 1);
  EXPECT_EQ(p.doc->layers[3].opacity, 100);
}

// Beside the limits, the same fields still change the project: one step
// each, "* " in the title, and a run that comes back to where it began
// leaves no step.
TEST(UnchangedValuesWindow, RealChangesStillRecordOneStepAndARoundTripNone) {
  Program p("changedvalues");
  ASSERT_TRUE(p.doc && p.window);
  p.save();
  const size_t start = p.doc->history.actions().size();

  p.step(p.c().playbackStartSlider, true);
  EXPECT_EQ(p.doc->startFrame, 2);
  EXPECT_TRUE(p.title().startsWith("* "));
  EXPECT_EQ(p.doc->history.actions().size(), start + 1);
  // Back to 1: the run folds into no step at all.
  p.step(p.c().playbackStartSlider, false);
  EXPECT_EQ(p.doc->startFrame, 1);
  EXPECT_EQ(p.doc->history.actions().size(), start);

  // One drag out and back again within one gesture.
  const size_t beforeDrag = p.doc->history.actions().size();
  p.drag(p.c().playbackEndSlider, {-30, 0});
  EXPECT_EQ(p.doc->endFrame, -1);
  EXPECT_EQ(p.doc->history.actions().size(), beforeDrag);
  p.drag(p.opacity(1), {-30, 0});
  EXPECT_EQ(p.doc->layers[1].opacity, 100);
  EXPECT_EQ(p.doc->history.actions().size(), beforeDrag);

  p.save();
  ASSERT_FALSE(p.title().startsWith("* "));
  const size_t saved = p.doc->history.actions().size();
  p.step(p.opacity(3), false);
  EXPECT_EQ(p.doc->layers[3].opacity, 99);
  EXPECT_EQ(p.doc->history.actions().size(), saved + 1);
  EXPECT_TRUE(p.title().startsWith("* "));

  // The clip's end dragged back by two frames or more: one step.
  const size_t beforeTrim = p.doc->history.actions().size();
  p.dragOnRows(3, 1, 3, -int(2.5 * p.doc->frameWidth * kit::interfaceScale()));
  EXPECT_LT(p.doc->layers[3].drawings[1].length, 12);
  EXPECT_EQ(p.doc->history.actions().size(), beforeTrim + 1);

  p.clickCell(1, 0);
  const size_t atDrawing = p.doc->history.actions().size();
  p.step(p.c().durationSlider, true);
  EXPECT_EQ(p.doc->layers[1].drawings[0].length, 2);
  EXPECT_EQ(p.doc->history.actions().size(), atDrawing + 1);

  p.save();
  const QStringList ink = readTextFile(p.folder + "/0001/layerData.txt");
  EXPECT_TRUE(ink.contains("0000:0002:1:")) << ink.join('|').toStdString();
  EXPECT_TRUE(readTextFile(p.folder + "/0003/layerData.txt").contains("layerOpacity:99"));
  p.key(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(p.doc->layers[1].drawings[0].length, 1);
  EXPECT_EQ(p.doc->history.actions().size(), atDrawing);
}

}  // namespace unchanged_values_window_test
