// The multi-selection in the temporary window, driven with real key and
// mouse events: "Edit multiple", Shift+arrows, Enter and Escape; a stroke on
// the composite; what the status line and the canvas show and what Ctrl+S
// saves.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QThread>
#include <atomic>
#include <thread>

#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/DialogsTestSupport.h"
#include "app/LayerControls.h"
#include "app/MainWindow.h"
#include "app/SelectionControls.h"
#include "app/WindowFixture.h"
#include "controls/PopupMenu.h"
#include "controls/XoButton.h"
#include "document/Document.h"
#include "document/SecretDovikFeatures.h"
#include "document/SelectionBox.h"
#include "document/canvas/CanvasWidget.h"
#include "document/screen/DocumentScreen.h"
#include "document/screen/DocumentScreenState.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"

namespace multi_selection_window_test {

using namespace zt;

namespace {

using apptest::settle;
using apptest::writeText;

// 320 x 240: a white Background, layer 1 a red block on the left, layer 2 a
// blue block on the right, each one drawing of 4 frames; transparent between.
QString makeProject(const QString &folder) {
  apptest::writeProjectBase(folder,
                            "startFrame:1\nendFrame:-1\ncurrentLayer:1\ncurrentDrawing:0\ncurrentFrame:0\n");
  for (int l = 1; l <= 2; ++l) {
    apptest::writeLayer(folder, l, "Layer " + QByteArray::number(l), "0000:0004:1:\n");
    QImage img(320, 240, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter(&img).fillRect(l == 1 ? QRect(20, 20, 100, 200) : QRect(200, 20, 100, 200),
                            l == 1 ? QColor(200, 0, 0) : QColor(0, 0, 200));
    img.save(folder + QString("/000%1/0000.png").arg(l));
  }
  return folder;
}

int alphaAt(const QString &png, int x, int y) {
  return qAlpha(QImage(png).convertToFormat(QImage::Format_ARGB32).pixel(x, y));
}

// "Edit multiple" clicked on the screen, as the user starts a band.
void pressEditMultiple(MainWindow &window) {
  QWidget *b = window.documentScreen()->controls().editMultipleButton.widget;
  ASSERT_TRUE(b && b->isVisible());
  QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
  settle();
}

// Opens the add-layer button's menu and finds its entry that reads `text`.
XoButtonWidget *addLayerEntry(MainWindow &window, const QString &text) {
  QWidget *b = window.documentScreen()->controls().addLayerButton.widget;
  if (!b) return nullptr;
  QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
  if (!QTest::qWaitFor([] { return !PopupMenu::openMenus().empty(); }, 3000)) return nullptr;
  for (QWidget *child : PopupMenu::openMenus().back()->findChildren<QWidget *>())
    if (auto *e = dynamic_cast<XoButtonWidget *>(child); e && e->button && e->isVisible() && e->button->text == text)
      return e;
  return nullptr;
}

}  // namespace

TEST(MultiSelectionWindow, KeysSelectTwoLayersAndAStrokeReachesBothSavedDrawings) {
  savePrefsNow({{"linksetting2", qint64(0)}, {"currentTool", qint64(0)}});
  const QString folder = makeProject(test::freshDir("mswindow") + "/sel.zt");
  apptest::Window w(folder, {.size = {900, 700}});
  ASSERT_TRUE(w.doc);
  MainWindow &window = w.window;
  std::shared_ptr<Document> &doc = w.doc;
  ASSERT_EQ(doc->currentLayer, 1);
  QLabel *status = window.selectionControls()->statusLine();
  CanvasWidget *canvas = window.canvas();
  auto screen = [&](double x, double y) { return canvas->view().viewMatrix.map(QPointF(x, y)).toPoint(); };

  // Escape cancels a band: nothing selected, nothing recorded.
  pressEditMultiple(window);
  ASSERT_TRUE(doc->selectionBox->active);
  EXPECT_TRUE(status->text().startsWith("Selecting frames 1-1, layers 1-1")) << status->text().toStdString();
  QTest::keyClick(&window, Qt::Key_Escape);
  settle();
  EXPECT_FALSE(doc->selectionBox->active);
  EXPECT_TRUE(doc->selectedDrawings.empty());
  EXPECT_EQ(status->text(), QString());

  // "Edit multiple", Shift+Up, Shift+Right, Enter: both layers' drawings.
  pressEditMultiple(window);
  QTest::keyClick(&window, Qt::Key_Up, Qt::ShiftModifier);
  QTest::keyClick(&window, Qt::Key_Right, Qt::ShiftModifier);
  settle();
  EXPECT_TRUE(status->text().startsWith("Selecting frames 1-2, layers 1-2: 2 drawings"))
      << status->text().toStdString();
  QTest::keyClick(&window, Qt::Key_Return);
  settle();
  EXPECT_EQ(doc->selectedDrawings, (std::vector<std::pair<qint64, qint64>>{{1, 0}, {2, 0}}));
  EXPECT_EQ(status->text(), QString("2 drawings selected"));
  // The add-layer button's menu offers the lift for several drawings now.
  {
    XoButtonWidget *lift = addLayerEntry(window, "Move selected drawings to new layer");
    ASSERT_NE(lift, nullptr);
    EXPECT_TRUE(lift->button->isEnabled);
    PopupMenu::closeAll();
    settle();
  }

  // A brush stroke across both blocks and the gap between them.
  QTest::keyClick(&window, Qt::Key_B);
  settle();
  QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, screen(40, 120));
  for (int x = 45; x <= 280; x += 5) {
    QMouseEvent move(QEvent::MouseMove, QPointF(screen(x, 120)), canvas->mapToGlobal(QPointF(screen(x, 120))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(canvas, &move);
  }
  QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, screen(280, 120));
  settle();
  // The canvas shows the stroke over the composite.
  const QImage shot = canvas->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  const QRgb inGap = shot.pixel(screen(160, 120) * shot.devicePixelRatio());
  EXPECT_LT(qRed(inGap) + qGreen(inGap) + qBlue(inGap), 200);

  // Ctrl+S saves the drawings with what was drawn on the selection, which
  // stays selected: the stroke is in both saved drawings.
  QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
  settle(40);
  for (int i = 0; i < 200 && doc->changed; ++i) settle(1);
  EXPECT_EQ(doc->selectedDrawings.size(), 2u);
  EXPECT_GT(alphaAt(folder + "/0001/0000.png", 160, 120), 128);
  EXPECT_GT(alphaAt(folder + "/0002/0000.png", 160, 120), 128);
  EXPECT_EQ(alphaAt(folder + "/0001/0000.png", 160, 200), 0);

  // Undo the stroke and the selection, save: neither drawing holds it.
  QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
  settle();
  QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
  settle();
  QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
  settle(40);
  for (int i = 0; i < 200 && doc->changed; ++i) settle(1);
  EXPECT_EQ(alphaAt(folder + "/0001/0000.png", 160, 120), 0);
  EXPECT_EQ(alphaAt(folder + "/0002/0000.png", 160, 120), 0);
  EXPECT_EQ(qRed(QImage(folder + "/0001/0000.png").pixel(60, 120)), 200);
}

// Shift+F6 on a selection duplicates it after itself; the copies are saved.
TEST(MultiSelectionWindow, DuplicateAfterOnTheSelectionIsSaved) {
  savePrefsNow({{"linksetting2", qint64(0)}});
  const QString folder = makeProject(test::freshDir("mswindowdup") + "/dup.zt");
  apptest::Window w(folder, {.size = {900, 700}});
  ASSERT_TRUE(w.doc);
  MainWindow &window = w.window;
  std::shared_ptr<Document> &doc = w.doc;
  pressEditMultiple(window);
  QTest::keyClick(&window, Qt::Key_Up, Qt::ShiftModifier);
  QTest::keyClick(&window, Qt::Key_Return);
  settle();
  ASSERT_EQ(doc->selectedDrawings.size(), 2u);
  QTest::keyClick(&window, Qt::Key_F6, Qt::ShiftModifier);
  settle(20);
  EXPECT_EQ(doc->selectedDrawings, (std::vector<std::pair<qint64, qint64>>{{1, 1}, {2, 1}}));
  EXPECT_EQ(window.selectionControls()->statusLine()->text(), QString("2 drawings selected"));
  QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
  settle(40);
  for (int i = 0; i < 200 && doc->changed; ++i) settle(1);
  EXPECT_EQ(qRed(QImage(folder + "/0001/0001.png").pixel(60, 120)), 200);
  EXPECT_EQ(qBlue(QImage(folder + "/0002/0001.png").pixel(250, 120)), 200);
  QFile f(folder + "/0002/layerData.txt");
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.readAll().contains("0001:0004:1:")) << folder.toStdString();
}

// With the hidden feature set on, the window shows its tools menu (the "Xo"
// menu is the title bar's); an entry runs through the action queue and its
// result is saved.
TEST(MultiSelectionWindow, HiddenFeatureMenusRunQueuedAndAreSaved) {
  savePrefsNow({{"linksetting2", qint64(0)}});
  const QString folder = makeProject(test::freshDir("mswindowxo") + "/xo.zt");
  writeText(folder + "/0001/layerData.txt",
            "layerName:Layer 1\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\n"
            "layerLocked:false\n0000:0010:1:\n");
  hiddenFeaturesEnabled = true;
  // The set stays on for this window only.
  struct SetOff {
    ~SetOff() { hiddenFeaturesEnabled = false; }
  } setOff;
  apptest::Window w(folder, {.size = {900, 700}});
  ASSERT_TRUE(w.doc);
  MainWindow &window = w.window;
  std::shared_ptr<Document> &doc = w.doc;
  // The window has no menu row to hold them ("Xo" is the title bar's).
  EXPECT_TRUE(window.findChildren<QMenuBar *>().isEmpty());
  // The duration caption of the timeline controls opens the tools.
  DocumentScreen *controls = DocumentScreen::of(*doc);
  ASSERT_TRUE(controls && controls->hiddenFeaturesButton.widget);
  QWidget *caption = controls->hiddenFeaturesButton.widget;
  ASSERT_TRUE(caption->isVisible());
  QCursor::setPos(caption->mapToGlobal(caption->rect().center()));
  QTest::mouseClick(caption, Qt::LeftButton, {}, caption->rect().center());
  QMenu *tools = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
          if (auto *m = qobject_cast<QMenu *>(w); m && m->title() == "Hidden features" && m->isVisible())
            tools = m;
        return tools != nullptr;
      },
      3000));
  QStringList toolEntries;
  for (QAction *a : tools->actions()) toolEntries << a->text();
  EXPECT_EQ(toolEntries, (QStringList{"Three drawing cycle", "Copy cycle", "Paste cycle", "Edit cycle", "",
                                      "Scale up", "Crop to camera"}));
  QTest::mouseClick(tools, Qt::LeftButton, {}, tools->actionGeometry(tools->actions()[0]).center());
  settle(20);
  std::vector<qint64> lengths;
  for (const Drawing &d : doc->layers[1].drawings) lengths.push_back(d.length);
  EXPECT_EQ(lengths, (std::vector<qint64>{2, 2, 2, 4}));
  QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
  settle(40);
  for (int i = 0; i < 200 && doc->changed; ++i) settle(1);
  QFile f(folder + "/0001/layerData.txt");
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.readAll().contains("0003:0004:0:CYCLE 3 0 0 100 FORWARD"));
}

// "Move selected drawings to new layer" from the add-layer menu lifts both
// selected drawings onto layers of their own; the save holds them.
TEST(MultiSelectionWindow, LiftFromTheLayerMenuIsSaved) {
  savePrefsNow({{"linksetting2", qint64(0)}});
  const QString folder = makeProject(test::freshDir("mswindowlift") + "/lift.zt");
  apptest::Window w(folder, {.size = {900, 700}});
  ASSERT_TRUE(w.doc);
  MainWindow &window = w.window;
  std::shared_ptr<Document> &doc = w.doc;
  pressEditMultiple(window);
  QTest::keyClick(&window, Qt::Key_Up, Qt::ShiftModifier);
  QTest::keyClick(&window, Qt::Key_Return);
  settle();
  ASSERT_EQ(doc->selectedDrawings.size(), 2u);
  XoButtonWidget *lift = addLayerEntry(window, "Move selected drawings to new layer");
  ASSERT_NE(lift, nullptr);
  ASSERT_TRUE(lift->button->isEnabled);
  QTest::mouseClick(lift, Qt::LeftButton, {}, lift->rect().center());
  ASSERT_TRUE(QTest::qWaitFor([] { return PopupMenu::openMenus().empty(); }, 20000));
  settle(20);
  QStringList names;
  for (const Layer &l : doc->layers) names << l.name;
  EXPECT_EQ(names, (QStringList{"Background", "Layer 1", "Layer 1 copy", "Layer 2", "Layer 2 copy"}));
  EXPECT_TRUE(window.layerControls()->statusLine()->text().startsWith("Layer 2 of 4: Layer 1 copy"))
      << window.layerControls()->statusLine()->text().toStdString();
  QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
  settle(40);
  for (int i = 0; i < 200 && doc->changed; ++i) settle(1);
  EXPECT_EQ(qRed(QImage(folder + "/0002/0000.png").pixel(60, 120)), 200);
  EXPECT_EQ(qBlue(QImage(folder + "/0004/0000.png").pixel(250, 120)), 200);
  EXPECT_EQ(qAlpha(QImage(folder + "/0001/0000.png").pixel(60, 120)), 0);
}

// Undoing and redoing the lift keep the tool the artist works with: the
// steps inside it that empty the lifted drawings float no selection at the
// end, so the lasso is not selected.
TEST(MultiSelectionWindow, UndoAndRedoOfTheLiftKeepTheBrush) {
  savePrefsNow({{"linksetting2", qint64(0)}, {"currentTool", qint64(0)}});
  const QString folder = makeProject(test::freshDir("mswindowlifttool") + "/lifttool.zt");
  apptest::Window w(folder, {.size = {900, 700}});
  ASSERT_TRUE(w.doc);
  MainWindow &window = w.window;
  std::shared_ptr<Document> &doc = w.doc;
  QTest::keyClick(&window, Qt::Key_B);
  settle();
  ASSERT_EQ(doc->currentTool, 0);
  DocumentScreen &c = window.documentScreen()->controls();
  pressEditMultiple(window);
  QTest::keyClick(&window, Qt::Key_Up, Qt::ShiftModifier);
  QTest::keyClick(&window, Qt::Key_Return);
  settle();
  ASSERT_EQ(doc->selectedDrawings.size(), 2u);
  XoButtonWidget *lift = addLayerEntry(window, "Move selected drawings to new layer");
  ASSERT_NE(lift, nullptr);
  QTest::mouseClick(lift, Qt::LeftButton, {}, lift->rect().center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return PopupMenu::openMenus().empty() && doc->layers.size() == 5; }, 20000));
  settle(20);
  EXPECT_EQ(doc->currentTool, 0);
  const int previous = doc->previousTool;
  struct Step {
    const char *name;
    Qt::KeyboardModifiers keys;
    size_t layersAfter;
  };
  for (const Step &step : {Step{"undo", Qt::ControlModifier, 3}, Step{"redo", Qt::ControlModifier | Qt::ShiftModifier, 5}}) {
    SCOPED_TRACE(step.name);
    QTest::keyClick(&window, Qt::Key_Z, step.keys);
    ASSERT_TRUE(QTest::qWaitFor([&] { return doc->layers.size() == step.layersAfter && pendingActions() == 0; },
                                20000));
    settle(20);
    EXPECT_EQ(doc->currentTool, 0);
    EXPECT_EQ(doc->previousTool, previous);
    EXPECT_TRUE(c.brushButton.isTinted);
    EXPECT_FALSE(c.lassoButton.isTinted);
    EXPECT_EQ(getPrefs("currentTool", qint64(-1)), 0);
  }
}

// "Move selected drawings to new layer", undone and redone, ends where the
// command itself ended: on the new layer's lifted drawing with the playhead
// inside it, so the next stroke goes into the drawing the ruler shows (and
// is saved there). Layer 1 holds drawings of 3, 5 and 4 frames; the lift
// takes the middle one, or the middle and the last.
TEST(MultiSelectionWindow, RedoOfTheLiftLeavesThePlayheadInTheCurrentDrawing) {
  savePrefsNow({{"linksetting2", qint64(0)}, {"currentTool", qint64(0)}});
  struct Case {
    const char *name;
    int extend;  // Shift+Right presses of the band; 0 lifts the current drawing
  };
  for (const Case &c : {Case{"current drawing", 0}, Case{"two drawings", 5}}) {
    SCOPED_TRACE(c.name);
    const QString folder = test::freshDir("mswindowliftredo") + "/liftredo.zt";
    apptest::writeProjectBase(
        folder, "startFrame:1\nendFrame:-1\ncurrentLayer:1\ncurrentDrawing:1\ncurrentFrame:3\n");
    apptest::writeLayer(folder, 1, "Layer 1", "0000:0003:0:\n0001:0005:0:\n0002:0004:0:\n");
    for (int k = 0; k < 3; ++k) apptest::writeFilledDrawing(folder + QString("/0001/000%1.png").arg(k));
    apptest::Window w(folder, {.size = {900, 700}});
    ASSERT_TRUE(w.doc);
    MainWindow &window = w.window;
    std::shared_ptr<Document> &doc = w.doc;
    ASSERT_EQ(doc->currentDrawing, 1);
    if (c.extend > 0) {
      pressEditMultiple(window);
      for (int i = 0; i < c.extend; ++i) QTest::keyClick(&window, Qt::Key_Right, Qt::ShiftModifier);
      QTest::keyClick(&window, Qt::Key_Return);
      settle();
      ASSERT_EQ(doc->selectedDrawings, (std::vector<std::pair<qint64, qint64>>{{1, 1}, {1, 2}}));
    }
    XoButtonWidget *lift = addLayerEntry(window, doc->liftEntryText());
    ASSERT_NE(lift, nullptr);
    QTest::mouseClick(lift, Qt::LeftButton, {}, lift->rect().center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return doc->layers.size() == 3 && pendingActions() == 0; }, 20000));
    settle(20);
    struct Place {
      qint64 layer, drawing, frame;
      bool operator==(const Place &) const = default;
    };
    auto place = [&] { return Place{doc->currentLayer, doc->currentDrawing, doc->playhead}; };
    auto insideCurrentDrawing = [&] {
      const qint64 first = doc->firstFrameOfDrawing(doc->currentLayer, doc->currentDrawing);
      return doc->playhead >= first && doc->playhead < first + doc->getCurrentDrawing().length;
    };
    const Place afterLift = place();
    EXPECT_EQ(afterLift.layer, 2);
    EXPECT_EQ(afterLift.drawing, 1);
    EXPECT_TRUE(insideCurrentDrawing()) << afterLift.frame;

    QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return doc->layers.size() == 2 && pendingActions() == 0; }, 20000));
    settle(20);
    QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return doc->layers.size() == 3 && pendingActions() == 0; }, 20000));
    settle(20);
    const Place afterRedo = place();
    EXPECT_TRUE(afterRedo == afterLift)
        << afterRedo.layer << " " << afterRedo.drawing << " " << afterRedo.frame;
    EXPECT_TRUE(insideCurrentDrawing()) << afterRedo.frame;
    EXPECT_TRUE(window.layerControls()->statusLine()->text().startsWith("Layer 2 of 2: Layer 1 copy"))
        << window.layerControls()->statusLine()->text().toStdString();

    // The next stroke lands in the lifted drawing, and is saved there.
    CanvasWidget *canvas = window.canvas();
    auto screen = [&](double x, double y) { return canvas->view().viewMatrix.map(QPointF(x, y)).toPoint(); };
    QTest::keyClick(&window, Qt::Key_B);
    settle();
    QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, screen(40, 120));
    for (int x = 45; x <= 280; x += 5) {
      QMouseEvent move(QEvent::MouseMove, QPointF(screen(x, 120)),
                       canvas->mapToGlobal(QPointF(screen(x, 120))), Qt::NoButton, Qt::LeftButton,
                       Qt::NoModifier);
      QApplication::sendEvent(canvas, &move);
    }
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, screen(280, 120));
    settle();
    QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
    settle(40);
    for (int i = 0; i < 200 && doc->changed; ++i) settle(1);
    ASSERT_FALSE(doc->changed);
    EXPECT_GT(alphaAt(folder + "/0002/0001.png", 160, 120), 128);
    for (const QString png : {"/0002/0000.png", "/0001/0000.png", "/0001/0001.png"})
      EXPECT_EQ(alphaAt(folder + png, 160, 120), 0) << png.toStdString();
  }
}

// A selected drawing's file in the working copy replaced by a FIFO (another
// program's doing), then Ctrl+S: nothing waits on the FIFO. The save fails
// at once naming the file, as for any file that is not the project's own;
// the project stays changed and the saved project as it was; undo has
// nothing damaged to complain about. A thread writes to the FIFO after a
// while, so a save that waited on it fails this test instead of hanging it.
TEST(MultiSelectionWindow, AFifoUnderASelectedDrawingFailsTheSaveWithoutWaiting) {
  savePrefsNow({{"linksetting2", qint64(0)}, {"currentTool", qint64(0)}});
  const QString folder = makeProject(test::freshDir("msfifo") + "/sel.zt");
  const auto before = test::treeBytes(folder);
  apptest::Window w(folder, {.size = {900, 700}});
  ASSERT_TRUE(w.doc);
  MainWindow &window = w.window;
  std::shared_ptr<Document> &doc = w.doc;
  pressEditMultiple(window);
  QTest::keyClick(&window, Qt::Key_Up, Qt::ShiftModifier);
  QTest::keyClick(&window, Qt::Key_Right, Qt::ShiftModifier);
  QTest::keyClick(&window, Qt::Key_Return);
  settle();
  ASSERT_EQ(doc->selectedDrawings, (std::vector<std::pair<qint64, qint64>>{{1, 0}, {2, 0}}));
  // An edit, so the save has something to keep.
  QTest::keyClick(&window, Qt::Key_B);
  settle();
  doc->updateChanged();

  const QString fifo = doc->getFilePath(1, 0);
  ASSERT_TRUE(QFile::remove(fifo));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  std::atomic<bool> saved = false, fed = false;
  std::thread feeder([&] {
    QElapsedTimer clock;
    clock.start();
    while (!saved && clock.elapsed() < 30000) QThread::msleep(20);
    // Only a reader that has the FIFO open lets a writer in.
    while (!saved) {
      const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        fed = true;
        [[maybe_unused]] const ssize_t n = ::write(fd, "not a picture", 13);
        ::close(fd);
      }
      QThread::msleep(20);
    }
  });
  auto boxes = apptest::answerBoxes();
  QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
  const bool told = QTest::qWaitFor(
      [&] {
        return boxes->texts.join('\n').contains("Save failed! Try again") && !actionRunning() &&
               pendingActions() == 0;
      },
      90000);
  saved = true;
  feeder.join();
  ASSERT_TRUE(told) << boxes->texts.join('\n').toStdString();
  EXPECT_FALSE(fed) << "the save waited on the FIFO";
  const QString said = boxes->texts.join('\n');
  EXPECT_FALSE(said.contains("Cannot undo")) << said.toStdString();
  const QString failure = boxes->texts.filter("Save failed! Try again").value(0);
  EXPECT_TRUE(failure.contains("0001/0000.png")) << failure.toStdString();
  EXPECT_TRUE(doc->changed);
  EXPECT_EQ(test::treeBytes(folder), before);
  // The FIFO is still there, never opened for good nor replaced.
  struct stat st {};
  ASSERT_EQ(::lstat(QFile::encodeName(fifo).constData(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  // The window goes on: the selection is back, and the canvas answers.
  EXPECT_EQ(doc->selectedDrawings.size(), 2u);
  ::unlink(QFile::encodeName(fifo).constData());
  doc->changed = false;
}

}  // namespace multi_selection_window_test
