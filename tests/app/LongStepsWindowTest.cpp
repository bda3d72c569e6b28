// The steps that can take a while, driven through the window as an artist
// drives them: a merge down too long to make is refused before anything is
// done; a long merge shows its progress while the window goes on answering,
// and Escape or the title bar's close button gives it up, leaving the
// project as it was.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <optional>

#include "TestSupport.h"
#include "app/App.h"
#include "app/AppTestSupport.h"
#include "app/ColourControls.h"
#include "app/MainApp.h"
#include "app/MainMenu.h"
#include "app/MainWindow.h"
#include "app/ProgramOnProject.h"
#include "app/TitleBar.h"
#include "app/WindowFixture.h"
#include "app/dialogs/ImportProjectDialog2.h"
#include "app/dialogs/ProjectBrowser.h"
#include "controls/Kit.h"
#include "controls/PopupMenu.h"
#include "controls/Shell.h"
#include "controls/TextSlider.h"
#include "controls/XoButton.h"
#include "controls/XoProgressBar.h"
#include "document/Document.h"
#include "document/canvas/CanvasWidget.h"
#include "document/screen/CropResizeDialog.h"
#include "document/screen/DocumentScreen.h"
#include "document/screen/LayerRows.h"
#include "timeline/Merge.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace long_steps_window_test {

using namespace zt;
using apptest::settle;
using apptest::writeText;

namespace {

// A red square on layer 1 ("Line", one drawing as long as the movie) and a
// blue square on layer 2 ("Colour"): its first drawing, then a cycle of it
// that moves it one pixel right at every loop for `loops` frames.
QString makeMovingCycleProject(const QString &folder, qint64 loops, QSize canvas = {320, 240}) {
  apptest::writeProjectBase(folder, "currentLayer:2\ncurrentDrawing:0\ncurrentFrame:0\n", "12.0", canvas);
  const QByteArray length = QByteArray::number(loops + 1).rightJustified(4, '0');
  apptest::writeLayer(folder, 1, "Line", "0000:" + length + ":0:\n");
  apptest::writeLayer(folder, 2, "Colour",
                      "0000:0001:0:\n0001:" + QByteArray::number(loops).rightJustified(4, '0') +
                          ":0:CYCLE 1 1 0 100 FORWARD\n");
  auto square = [&](const QString &path, QColor colour, QPoint at) {
    QImage image(canvas, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int y = at.y(); y < at.y() + 40; ++y)
      for (int x = at.x(); x < at.x() + 40; ++x) image.setPixelColor(x, y, colour);
    image.save(path);
  };
  square(folder + "/0001/0000.png", QColor(200, 0, 0), {20, 20});
  square(folder + "/0002/0000.png", QColor(0, 0, 200), {40, 40});
  return folder;
}

QStringList filesUnder(const QString &folder) {
  QStringList files;
  QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) files << it.next().mid(folder.size());
  files.sort();
  return files;
}

// The whole program on a project; the undo records there were when a step
// was asked for, whether the project was changed then, and what the canvas
// showed.
struct Program : apptest::Program {
  using apptest::Program::Program;
  size_t undoBefore = 0;
  bool changedBefore = false;
  QImage canvasBefore;

  // Layer `layer`'s row menu > Merge down, clicked; the merge then runs in
  // the queue.
  ::testing::AssertionResult chooseMergeDown(qint64 layer) {
    auto *row = dynamic_cast<LayerRow *>(doc->layers[size_t(layer)].rowControls.get());
    if (!row) return ::testing::AssertionFailure() << "no row for layer " << layer;
    QWidget *button = row->menuButton->widget;
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    if (!QTest::qWaitFor([] { return !PopupMenu::openMenus().empty(); }, 20000))
      return ::testing::AssertionFailure() << "the row's menu did not open";
    XoButtonWidget *entry = apptest::menuEntry("Merge down");
    if (!entry || !entry->button->isEnabled) return ::testing::AssertionFailure() << "no Merge down offered";
    QTest::mouseClick(entry, Qt::LeftButton, {}, entry->rect().center());
    return ::testing::AssertionSuccess();
  }
};

// Notes how far the overlay said a step had come at each of its paints.
struct HudPaints : QObject {
  std::vector<double> &at;
  explicit HudPaints(std::vector<double> &a) : at(a) {}
  bool eventFilter(QObject *, QEvent *e) override {
    if (e->type() == QEvent::Paint && hud().isVisible) at.push_back(hud().fraction);
    return false;
  }
};

}  // namespace

// A cycle that moves its drawing at each of a million loops makes every
// frame a new picture: the merge says at once that it cannot be done, and
// nothing is done: no overlay, no new layer or file, nothing to undo or save.
TEST(LongSteps, AMergeOfAMillionMovingLoopsIsRefusedBeforeAnythingIsDone) {
  Program p(makeMovingCycleProject(test::freshDir("longmergerefused") + "/moving.zt", 1'000'000));
  ASSERT_TRUE(p.doc);
  const QString working = p.doc->getWorkingPathOfThisProject();
  const QStringList before = filesUnder(working);
  QStringList captions;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (hud().isVisible && !captions.contains(hud().caption)) captions << hud().caption;
  });
  watch.start(5);

  ASSERT_TRUE(p.chooseMergeDown(2));
  ASSERT_TRUE(apptest::waitUntil([&] { return !p.host.alerts.isEmpty() && pendingActions() == 0; }, 60000))
      << "no message";
  settle();
  ASSERT_EQ(p.host.alerts.size(), 1);
  EXPECT_TRUE(p.host.alerts[0].startsWith("These layers cannot be merged")) << p.host.alerts[0].toStdString();
  EXPECT_TRUE(p.host.alerts[0].contains(QLocale(QLocale::English).toString(timing::kMaxMergeRuns)));
  EXPECT_TRUE(captions.isEmpty()) << captions.join(',').toStdString();
  EXPECT_EQ(p.doc->layers.size(), 3u);
  EXPECT_EQ(p.doc->layers[2].name, "Colour");
  EXPECT_FALSE(p.doc->history.canUndo());
  EXPECT_FALSE(p.doc->changed);
  EXPECT_EQ(filesUnder(working), before);
  EXPECT_EQ(Shell::instance()->freezeCount(), 0);
}

namespace {

enum class GiveUp { escape, closeButton };

// A merge of a few thousand runs (every loop of the cycle is a new
// picture), given up once it has shown some progress. Meanwhile a timer of
// the window's thread keeps firing and the overlay is repainted as the
// progress grows. Escape leaves the project as it was, on screen and in the
// working copy; the close ends the program with no question, nothing being
// changed.
void giveUpAMerge(GiveUp how) {
  Program p(makeMovingCycleProject(test::freshDir("longmergegivenup") + "/moving.zt", 3000, {640, 480}));
  ASSERT_TRUE(p.doc);
  // One worker: the merge lasts long enough to be given up however fast
  // the machine.
  p.doc->mergeWorkers = 1;
  const QString working = p.doc->getWorkingPathOfThisProject();
  const QStringList before = filesUnder(working);
  const QImage canvasBefore = p.window->canvas()->grab().toImage();

  // What the window's thread does while the merge runs: the ticks of a
  // timer and the overlay's repaints, each at the progress then shown.
  std::vector<double> ticksAt, paintsAt;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    if (hud().isVisible) ticksAt.push_back(hud().fraction);
  });
  ticker.start(20);
  HudPaints paints(paintsAt);
  hud().installEventFilter(&paints);

  ASSERT_TRUE(p.chooseMergeDown(2));
  ASSERT_TRUE(apptest::waitUntil(
      [&] { return hud().isVisible && hud().caption.startsWith("Merging") && hud().fraction > 0.02; },
      120000))
      << "no progress shown";
  ASSERT_LT(hud().fraction, 0.9) << "the merge ended before it could be given up";
  // Under way: the timer fired, and the overlay was painted, at more than
  // one stage of the progress.
  auto stages = [](const std::vector<double> &at) {
    std::vector<double> v = at;
    std::sort(v.begin(), v.end());
    return std::unique(v.begin(), v.end()) - v.begin();
  };
  EXPECT_GE(stages(ticksAt), 2) << "the window's timers stood still";
  EXPECT_GE(stages(paintsAt), 2) << "the overlay was not repainted";

  if (how == GiveUp::escape) {
    QTest::keyClick(p.window, Qt::Key_Escape);
  } else {
    CaptionButton *close = p.host.root()->titleBar()->windowButtons()->closeButton;
    QTest::mouseClick(close, Qt::LeftButton, {}, close->rect().center());
  }
  hud().removeEventFilter(&paints);
  if (how == GiveUp::closeButton) {
    ASSERT_TRUE(apptest::waitUntil([&] { return p.exited.has_value(); }, 60000)) << "the program did not end";
    EXPECT_EQ(*p.exited, 0);
    EXPECT_TRUE(p.host.alerts.isEmpty()) << p.host.alerts.join('\n').toStdString();
    EXPECT_FALSE(QDir(working).exists()) << "the working copy stayed";
    EXPECT_FALSE(QDir(p.folder + "/0003").exists());
    EXPECT_EQ(QDir(p.folder + "/0002").entryList(QDir::Files), (QStringList{"0000.png", "layerData.txt"}));
    return;
  }
  ASSERT_TRUE(apptest::waitUntil([&] { return !hud().isVisible && pendingActions() == 0; }, 60000))
      << "the merge was not given up";
  settle();
  EXPECT_EQ(Shell::instance()->freezeCount(), 0);
  ASSERT_EQ(p.doc->layers.size(), 3u) << "the merge ended instead";
  EXPECT_EQ(p.doc->layers[2].name, "Colour");
  EXPECT_EQ(p.doc->currentLayer, 2);
  EXPECT_FALSE(p.doc->history.canUndo());
  EXPECT_FALSE(p.doc->changed);
  EXPECT_EQ(filesUnder(working), before);
  EXPECT_TRUE(p.host.alerts.isEmpty()) << p.host.alerts.join('\n').toStdString();
  EXPECT_TRUE(apptest::waitUntil([&] { return p.window->canvas()->grab().toImage() == canvasBefore; }))
      << "the canvas shows something else";
  // The window takes commands again: the same merge, on more workers, runs
  // to its end.
  p.doc->mergeWorkers = 0;
  ASSERT_TRUE(p.chooseMergeDown(2));
  ASSERT_TRUE(
      apptest::waitUntil([&] { return p.doc->layers.size() == 2u && pendingActions() == 0; }, 300000));
  settle();
  EXPECT_EQ(p.doc->layers[1].name, "Line");
  EXPECT_EQ(p.doc->layers[1].drawings.size(), 3001u);
}

}  // namespace

TEST(LongSteps, EscapeGivesALongMergeUpWhileTheWindowAnswers) {
  giveUpAMerge(GiveUp::escape);
}

TEST(LongSteps, TheCloseButtonGivesALongMergeUpAndEndsTheProgram) {
  giveUpAMerge(GiveUp::closeButton);
}

// ---- the other long steps ----------------------------------------------------------------

namespace {

// Layer 1 ("Line"): `count` one-frame drawings at `canvas`, each the same
// picture (a gradient with a square, so redrawing and encoding it costs
// something); drawing 0 current.
QString makeManyDrawingsProject(const QString &folder, QSize canvas, int count) {
  apptest::writeProjectBase(folder, "currentLayer:1\ncurrentDrawing:0\ncurrentFrame:0\n", "24.0", canvas);
  QByteArray lines;
  for (int i = 0; i < count; ++i) lines += QByteArray::number(i).rightJustified(4, '0') + ":0001:0:\n";
  apptest::writeLayer(folder, 1, "Line", lines);
  QImage image(canvas, QImage::Format_ARGB32);
  for (int y = 0; y < canvas.height(); ++y)
    for (int x = 0; x < canvas.width(); ++x)
      image.setPixel(x, y, qRgba((x * 7) % 256, (y * 5) % 256, (x + y) % 256, (x * y) % 200 + 55));
  image.save(folder + "/0001/0000.png");
  for (int i = 1; i < count; ++i)
    QFile::copy(folder + "/0001/0000.png", folder + QString("/0001/%1.png").arg(i, 4, 10, QLatin1Char('0')));
  return folder;
}

// The drawings of the project the steps work on: enough for each step to
// take a while.
constexpr int kDrawings = 150;

enum class Step { resize, importProject, duplicate };

const char *nameOf(Step s) {
  switch (s) {
    case Step::resize:
      return "a resize";
    case Step::importProject:
      return "an import of a project";
    case Step::duplicate:
      return "a duplicate of many drawings";
  }
  return "";
}

struct StepCase {
  Step step;
  GiveUp how;
};

// Starts the step through the window as an artist does, and waits until
// its overlay shows it under way.
void startStep(Program &p, Step step, const QString &root) {
  switch (step) {
    case Step::resize: {
      // File > Resize or crop/expand opens the dialog with its width field
      // taking the keys: half the width (the height follows), Okay. (The
      // first dialog of a process has been seen offscreen to miss keys
      // typed into it; the field is then given the width as its typing
      // would give it.)
      p.chooseFromFileMenu("Resize or crop/expand");
      if (testing::Test::HasFatalFailure()) return;
      CropResizeDialog *d = nullptr;
      ASSERT_TRUE(
          QTest::qWaitFor([&] { return (d = CropResizeDialog::openDialog()) && d->isVisible(); }, 20000));
      settle();
      TextSlider &field = d->widthSlider;
      if (!QTest::qWaitFor([&] { return field.textController->hasFocus(); }, 3000)) {
        QTest::mouseClick(field.widget->box, Qt::LeftButton, {}, field.widget->box->rect().center());
        settle();
      }
      QTest::keyClick(field.textController, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClicks(field.textController, "640");
      QTest::keyClick(field.textController, Qt::Key_Tab);
      settle();
      if (d->fields().width != 640) {
        field.setAndTrigger(640);
        settle();
      }
      ASSERT_EQ(d->fields().width, 640);
      QWidget *okay = d->frame->okayButton()->widget;
      QTest::mouseClick(okay, Qt::LeftButton, {}, okay->rect().center());
      break;
    }
    case Step::importProject: {
      // Another project whose one layer holds many drawings of another
      // size: each is fitted to this canvas on the way in.
      makeManyDrawingsProject(root + "/source.zt", {1920, 1080}, 300);
      savePrefsNow({{"importcurrentFolder", PrefValue(root)}, {"importsort", PrefValue(false)}});
      // Layer 1 only: its drawings are what takes the time.
      auto *answers = new apptest::ImportAnswers("source.zt", {1});
      answers->setParent(p.window);
      p.chooseFromFileMenu("Import project");
      if (testing::Test::HasFatalFailure()) return;
      ASSERT_TRUE(QTest::qWaitFor([&] { return answers->answered(); }, 60000))
          << "the choosers were not shown";
      break;
    }
    case Step::duplicate: {
      // Edit multiple, the selection stretched over every drawing of the
      // layer, Enter; Shift+F6 duplicates them after themselves.
      QWidget *multiple = DocumentScreen::of(*p.doc)->editMultipleButton.widget;
      QTest::mouseClick(multiple, Qt::LeftButton, {}, multiple->rect().center());
      settle();
      for (size_t i = 1; i < p.doc->layers[1].drawings.size(); ++i)
        QTest::keyClick(p.window, Qt::Key_Right, Qt::ShiftModifier);
      QTest::keyClick(p.window, Qt::Key_Return);
      settle();
      ASSERT_EQ(p.doc->selectedDrawings.size(), p.doc->layers[1].drawings.size());
      // The selection is a change of its own, asked about by a close.
      ASSERT_TRUE(p.doc->changed);
      p.undoBefore = p.doc->history.actions().size();
      p.changedBefore = p.doc->changed;
      p.canvasBefore = p.window->canvas()->grab().toImage();
      QTest::keyClick(p.window, Qt::Key_F6, Qt::ShiftModifier);
      break;
    }
  }
}

// The step given up by Escape or by the close button once a timer of the
// window's thread has seen its overlay at three stages of its progress (so
// the window answers while it runs, and repaints the overlay). Escape
// leaves the project as it was when the step was asked for: the working
// copy to the byte, the undo list, the changed mark and the canvas. The
// close ends the program at once with the project folder as it was; it
// asks only about what was changed before the step (a duplicate's
// selection), and "Don't save" is the answer.
void giveUpStep(const StepCase &c) {
  const QString root = test::freshDir("longstep");
  Program p(makeManyDrawingsProject(root + "/many.zt", {1280, 720}, kDrawings));
  ASSERT_TRUE(p.doc);
  const QString working = p.doc->getWorkingPathOfThisProject();
  const auto project = test::folderBytes(p.folder), workingBefore = test::folderBytes(working);
  p.canvasBefore = p.window->canvas()->grab().toImage();
  const auto selectionBefore = p.doc->selectedDrawings;

  // Looked at from a timer of the event loop, as a user's eye would: a step
  // whose awaits follow each other closely may run whole inside one pass of
  // a test's wait, which would only see it done.
  std::vector<double> ticksAt, paintsAt;
  auto stages = [](const std::vector<double> &at) {
    std::vector<double> v = at;
    std::sort(v.begin(), v.end());
    return std::unique(v.begin(), v.end()) - v.begin();
  };
  HudPaints paints(paintsAt);
  hud().installEventFilter(&paints);
  std::optional<double> givenUpAt;
  // A duplicate is given up once it has made many copies: all of them go.
  const double givenUpFrom = c.step == Step::duplicate ? 0.3 : 0.02;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (givenUpAt || !hud().isVisible) return;
    ticksAt.push_back(hud().fraction);
    if (hud().fraction <= givenUpFrom || stages(ticksAt) < 3) return;
    givenUpAt = hud().fraction;
    if (c.how == GiveUp::escape) {
      QTest::keyClick(p.window, Qt::Key_Escape);
    } else {
      CaptionButton *close = p.host.root()->titleBar()->windowButtons()->closeButton;
      QTest::mouseClick(close, Qt::LeftButton, {}, close->rect().center());
    }
  });
  watch.start(5);
  p.host.answer = QStringLiteral("Don't save");
  startStep(p, c.step, root);
  if (testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(apptest::waitUntil([&] { return givenUpAt.has_value(); }, 120000))
      << "no progress seen at " << stages(ticksAt) << " stages";
  watch.stop();
  hud().removeEventFilter(&paints);
  ASSERT_LT(*givenUpAt, 0.9) << "the step ended before it could be given up";
  EXPECT_GE(stages(paintsAt), 2) << "the overlay was not repainted";
  if (c.how == GiveUp::closeButton) {
    ASSERT_TRUE(apptest::waitUntil([&] { return p.exited.has_value(); }, 60000)) << "the program did not end";
    EXPECT_EQ(*p.exited, 0);
    if (p.changedBefore) {
      ASSERT_EQ(p.host.alerts.size(), 1);
      EXPECT_TRUE(p.host.alerts[0].startsWith("Save changes to project")) << p.host.alerts[0].toStdString();
    } else {
      EXPECT_TRUE(p.host.alerts.isEmpty()) << p.host.alerts.join('\n').toStdString();
    }
    EXPECT_TRUE(test::folderBytes(p.folder) == project) << "the project folder changed";
    EXPECT_FALSE(QDir(working).exists()) << "the working copy stayed";
    return;
  }
  ASSERT_TRUE(apptest::waitUntil([&] { return !hud().isVisible && pendingActions() == 0; }, 60000))
      << "the step was not given up";
  settle();
  EXPECT_EQ(Shell::instance()->freezeCount(), 0);
  EXPECT_EQ(p.doc->layers.size(), 2u);
  EXPECT_EQ(p.doc->layers[1].drawings.size(), size_t(kDrawings));
  EXPECT_EQ(p.doc->canvasWidth, 1280);
  EXPECT_EQ(p.doc->cameraWidth, 1280);
  EXPECT_EQ(p.doc->changed, p.changedBefore);
  EXPECT_TRUE(p.host.alerts.isEmpty()) << p.host.alerts.join('\n').toStdString();
  const auto now = test::folderBytes(working);
  EXPECT_EQ(now.size(), workingBefore.size());
  for (const auto &[path, bytes] : workingBefore) {
    const auto it = now.find(path);
    if (it == now.end())
      ADD_FAILURE() << path.toStdString() << " is gone from the working copy";
    else
      EXPECT_TRUE(it->second == bytes) << path.toStdString() << " changed";
  }
  for (const auto &[path, bytes] : now)
    if (!workingBefore.count(path)) ADD_FAILURE() << path.toStdString() << " is new in the working copy";
  if (c.step == Step::duplicate) {
    // Nothing to undo but the selection the duplicate was asked on, which
    // is still there.
    EXPECT_EQ(p.doc->history.actions().size(), p.undoBefore);
    EXPECT_FALSE(p.doc->history.canRedo());
    EXPECT_EQ(p.doc->selectedDrawings.size(), size_t(kDrawings));
  } else {
    EXPECT_FALSE(p.doc->history.canUndo());
    EXPECT_EQ(p.doc->selectedDrawings, selectionBefore);
  }
  EXPECT_TRUE(apptest::waitUntil([&] { return p.window->canvas()->grab().toImage() == p.canvasBefore; }))
      << "the canvas shows something else";
  // The window takes commands again: the same step runs to its end (a
  // duplicate's copies on the layer, with one step to undo them).
  if (c.step == Step::duplicate) {
    QTest::keyClick(p.window, Qt::Key_F6, Qt::ShiftModifier);
    ASSERT_TRUE(apptest::waitUntil(
        [&] { return p.doc->layers[1].drawings.size() == size_t(2 * kDrawings) && pendingActions() == 0; },
        300000));
    settle();
    EXPECT_EQ(p.doc->selectedDrawings.size(), size_t(kDrawings));
    // One undo takes all the copies away.
    QTest::keyClick(p.window, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(apptest::waitUntil(
        [&] { return p.doc->layers[1].drawings.size() == size_t(kDrawings) && pendingActions() == 0; },
        300000));
    settle();
    EXPECT_EQ(p.doc->history.actions().size(), p.undoBefore);
  }
}

}  // namespace

void giveUpEachWay(Step step) {
  for (const GiveUp how : {GiveUp::escape, GiveUp::closeButton}) {
    SCOPED_TRACE(std::string(nameOf(step)) + (how == GiveUp::escape ? ", Escape" : ", the close button"));
    giveUpStep({step, how});
  }
}

TEST(LongSteps, EscapeAndTheCloseButtonGiveUpAResize) {
  giveUpEachWay(Step::resize);
}

TEST(LongSteps, EscapeAndTheCloseButtonGiveUpAnImportOfAProject) {
  giveUpEachWay(Step::importProject);
}

// Edit multiple over all 150 drawings, Shift+F6: the duplicate shows how
// far its copies have come while the window answers; Escape gives it up
// (the copies go, the selection stays, nothing more to undo), and the
// close button gives it up and, once the selection's question is
// answered, ends the program with the project as it was.
TEST(LongSteps, EscapeAndTheCloseButtonGiveUpADuplicateOfManyDrawings) {
  giveUpEachWay(Step::duplicate);
}

}  // namespace long_steps_window_test
