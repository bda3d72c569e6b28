// A sitting with projects through the root window, with real keys and
// clicks: the unsaved-changes question, switching projects and back,
// folders that are not projects, and quitting; what the screen shows and
// what the project folders and the temporary folder then hold.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include "TestSupport.h"
#include "app/App.h"
#include "app/DialogsTestSupport.h"
#include "app/HomeScreen.h"
#include "app/InstanceGuard.h"
#include "app/MainApp.h"
#include "app/MainWindow.h"
#include "app/ProjectScreenApp.h"
#include "app/TitleBar.h"
#include "controls/PopupMenu.h"
#include "controls/Shell.h"
#include "document/Document.h"
#include "document/canvas/CanvasWidget.h"
#include "document/screen/DocumentScreen.h"
#include "document/screen/DocumentScreenState.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace project_session_window_test {

using namespace zt;
using namespace zt::apptest;

// 320 x 240 on white, with a layer of two clear drawings, the first current.
QString makeProject(const QString &folder) {
  writeProjectBase(folder, "currentLayer:1\ncurrentDrawing:0\ncurrentFrame:0\n");
  writeLayer(folder, 1, "Layer 1", "0000:0001:0:\n0001:0001:0:\n");
  writeFilledDrawing(folder + "/0001/0000.png");
  writeFilledDrawing(folder + "/0001/0001.png");
  return folder;
}

// Opaque pixels of a drawing file (0 when it cannot be read).
int paintedPixels(const QString &png) {
  const QImage image = QImage(png).convertToFormat(QImage::Format_ARGB32);
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(image.pixel(x, y)) > 0) ++n;
  return n;
}

// What the next message box showed, and what was done to it.
struct SeenBox {
  QString text, defaultButton;
  QImage shot;
  bool seen = false;
};

// Acts on the next message box once it shows (it runs its own event loop,
// so the test acts from a timer).
std::shared_ptr<SeenBox> onNextBox(std::function<void(QMessageBox *)> act) {
  auto seen = std::make_shared<SeenBox>();
  QPointer<QTimer> timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, seen, act] {
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible() || seen->seen) return;
    seen->seen = true;
    seen->text = box->text();
    if (box->defaultButton()) seen->defaultButton = box->defaultButton()->text().remove('&');
    seen->shot = grabbed(box);
    timer->stop();
    timer->deleteLater();
    act(box);
  });
  timer->start();
  return seen;
}

// A key as the user presses it in the box: to what has the keys there.
void pressInBox(QMessageBox *box, Qt::Key key) {
  QWidget *target = QApplication::focusWidget();
  if (!target || target->window() != box) target = box;
  QTest::keyClick(target, key);
}

struct ProjectSession : ProjectScreenApp {
  QString folder;
  void SetUp() override { QFile::remove(App::recentFilesPath()); }
  // The program started with a new project of `name` open, changed by a
  // stroke.
  std::shared_ptr<Document> startWithAStroke(const QString &name) {
    folder = makeProject(test::freshDir(name) + "/Walk.zt");
    start();
    auto d = open(folder);
    if (d) stroke(*d, 120);
    EXPECT_TRUE(d && d->changed);
    return d;
  }
};

bool dark(QRgb c) {
  return qRed(c) < 100 && qGreen(c) < 100 && qBlue(c) < 100;
}

// ---- the unsaved-changes question ----------------------------------------------------------

// Enter in the question saves (the default button), and the close goes on.
TEST_F(ProjectSession, EnterInTheUnsavedQuestionSavesAndCloses) {
  auto d = startWithAStroke("unsaved-enter");
  ASSERT_TRUE(d && d->changed);
  ASSERT_EQ(paintedPixels(folder + "/0001/0000.png"), 0);
  auto box = onNextBox([](QMessageBox *b) { pressInBox(b, Qt::Key_Return); });
  key(*d, Qt::Key_W, Qt::ControlModifier);
  waitFor([&] { return app->openProjects.empty() && pendingActions() == 0; });
  ASSERT_TRUE(box->seen);
  EXPECT_EQ(box->text, QString::fromUtf8("Save changes to project \"Walk\"?\n\n"
                                         "Your changes will be lost if you don\u2019t save them."));
  EXPECT_EQ(box->defaultButton, "Save");
  EXPECT_FALSE(box->shot.isNull());
  EXPECT_TRUE(app->openProjects.empty());
  EXPECT_GT(paintedPixels(folder + "/0001/0000.png"), 100);
  EXPECT_EQ(app->currentRootScreen(), app->homeScreen()->view);
  EXPECT_FALSE(exited);
}

// Escape, and closing the question's window, answer "Cancel": the project
// stays open with its changes, and nothing is written into its folder.
TEST_F(ProjectSession, EscapeOrClosingTheUnsavedQuestionKeepsTheProject) {
  for (const bool escape : {true, false}) {
    SCOPED_TRACE(escape ? "Escape" : "window closed");
    auto d = startWithAStroke("unsaved-keep");
    ASSERT_TRUE(d && d->changed);
    auto box = onNextBox([escape](QMessageBox *b) {
      if (escape)
        pressInBox(b, Qt::Key_Escape);
      else
        b->close();
    });
    // The window's own close is a quit: the same question, the same answer.
    app->root()->close();
    waitFor([&] { return box->seen && pendingActions() == 0; });
    settle();
    ASSERT_TRUE(box->seen);
    EXPECT_EQ(box->defaultButton, "Save");
    EXPECT_FALSE(exited);
    EXPECT_FALSE(app->isQuitting);
    ASSERT_EQ(app->openProjects.size(), 1u);
    EXPECT_TRUE(d->changed);
    EXPECT_EQ(app->currentRootScreen(), view(d.get()));
    EXPECT_TRUE(QFileInfo(d->getWorkingPathOfThisProject()).isDir());
    EXPECT_EQ(paintedPixels(folder + "/0001/0000.png"), 0);
    // The stroke still shows on the canvas.
    EXPECT_TRUE(dark(shownAt(*d, 160, 120))) << std::hex << shownAt(*d, 160, 120);
    TearDown();
  }
}

// ---- switching -------------------------------------------------------------------------------

// A stroke undone, another project shown and this one shown again through
// the title bar's switcher: Redo still brings the stroke back. Neither the
// switch nor a step to the next drawing and back marks the project changed.
// "Loading..." shows while a project opens and is gone afterwards from every
// window, the one that was showing when the other project opened included.
TEST_F(ProjectSession, TheLoadingCaptionLeavesNoWindowBehind) {
  const QString place = test::freshDir("loading-caption");
  const QString a = makeProject(place + "/A.zt");
  const QString b = makeProject(place + "/B.zt");
  start();
  auto docA = open(a);
  ASSERT_TRUE(docA);
  MainWindow *windowA = view(docA.get());
  ASSERT_TRUE(windowA);
  // What the window of A says while B loads.
  QStringList seen;
  QObject::connect(windowA->statusBar(), &QStatusBar::messageChanged, windowA,
                   [&seen](const QString &m) { seen << m; });
  auto docB = open(b);
  ASSERT_TRUE(docB);
  EXPECT_TRUE(seen.contains("Loading...")) << seen.join('|').toStdString();
  for (const auto &d : {docA, docB}) {
    MainWindow *w = view(d.get());
    ASSERT_TRUE(w);
    EXPECT_EQ(w->statusBar()->currentMessage(), QString());
  }
}

TEST_F(ProjectSession, RedoSurvivesASwitchAndBackAndStepsChangeNothing) {
  const QString place = test::freshDir("switch-redo");
  const QString a = makeProject(place + "/A.zt");
  const QString b = makeProject(place + "/B.zt");
  start();
  auto docA = open(a);
  ASSERT_TRUE(docA);
  stroke(*docA, 120);
  ASSERT_TRUE(dark(shownAt(*docA, 160, 120)));
  key(*docA, Qt::Key_Z, Qt::ControlModifier);
  ASSERT_TRUE(docA->history.canRedo());
  EXPECT_FALSE(dark(shownAt(*docA, 160, 120)));
  const bool changedBefore = docA->changed;

  auto docB = open(b);
  ASSERT_TRUE(docB);
  ASSERT_EQ(app->currentDocument, docB);
  // Back to A through the switcher's list.
  ProjectPickerView *picker = app->root()->titleBar()->picker();
  ASSERT_TRUE(picker);
  click(picker);
  waitFor([] { return PopupMenu::openMenus().size() == 1; }, 400);
  ASSERT_EQ(PopupMenu::openMenus().size(), 1u);
  // The entries are listed in the order of the open projects, the current
  // one first: A is the second.
  ASSERT_EQ(app->openProjects.size(), 2u);
  ASSERT_EQ(app->openProjects[1], docA);
  QList<QWidget *> boxes;
  for (QWidget *w : PopupMenu::openMenus().front()->findChildren<QWidget *>())
    if (w->property("xoPopupItemButton").isValid()) boxes << w;
  std::sort(boxes.begin(), boxes.end(), [](QWidget *p, QWidget *q) {
    return p->mapToGlobal(QPoint()).y() < q->mapToGlobal(QPoint()).y();
  });
  ASSERT_EQ(boxes.size(), 2);
  click(reinterpret_cast<XoButton *>(boxes[1]->property("xoPopupItemButton").value<quintptr>())->widget);
  waitFor([&] { return app->currentDocument == docA && Shell::instance()->freezeCount() == 0; });
  ASSERT_EQ(app->currentDocument, docA);
  EXPECT_EQ(docA->changed, changedBefore);
  EXPECT_TRUE(docA->history.canRedo());
  EXPECT_FALSE(docB->changed);

  key(*docA, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  waitFor([&] { return dark(shownAt(*docA, 160, 120)); }, 400);
  EXPECT_TRUE(dark(shownAt(*docA, 160, 120)));
  EXPECT_TRUE(docA->changed);

  // A saved project stepped to its next drawing, that step undone and
  // redone, is still unchanged.
  key(*docA, Qt::Key_S, Qt::ControlModifier);
  settle(20);
  ASSERT_FALSE(docA->changed);
  EXPECT_GT(paintedPixels(a + "/0001/0000.png"), 100);
  key(*docA, Qt::Key_Period);
  EXPECT_EQ(docA->currentDrawing, 1);
  EXPECT_FALSE(docA->changed);
  key(*docA, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(docA->currentDrawing, 0);
  EXPECT_FALSE(docA->changed);
  key(*docA, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(docA->currentDrawing, 1);
  EXPECT_FALSE(docA->changed);
  EXPECT_FALSE(dark(shownAt(*docA, 160, 120)));  // drawing 1 is clear
}

// The project shown, chosen again in the title bar's switcher, stays as it
// is: the panels the user brought back stay, whatever leaving another
// project stored earlier, and nothing is marked changed.
TEST_F(ProjectSession, ChoosingTheShownProjectAgainChangesNothing) {
  const QString place = test::freshDir("switch-same");
  savePrefsNow({{"isFullscreen", false}});
  start();
  auto docA = open(makeProject(place + "/A.zt"));
  ASSERT_TRUE(docA);
  // A in fullscreen: opening B leaves A so, and B is shown so too.
  key(*docA, Qt::Key_Q);
  ASSERT_FALSE(docA->panelsVisible);
  auto docB = open(makeProject(place + "/B.zt"));
  ASSERT_TRUE(docB);
  waitFor([&] { return pendingActions() == 0; });
  ASSERT_FALSE(docB->panelsVisible);
  // The user brings B's panels back, then chooses B in the switcher.
  key(*docB, Qt::Key_Q);
  ASSERT_TRUE(docB->panelsVisible);
  QWidget *duration = view(docB.get())->documentScreen()->controls().durationSlider.widget;
  ASSERT_TRUE(duration->isVisible());
  const QRect canvasBefore = view(docB.get())->canvas()->geometry();
  ProjectPickerView *picker = app->root()->titleBar()->picker();
  ASSERT_TRUE(picker);
  click(picker);
  waitFor([] { return PopupMenu::openMenus().size() == 1; }, 400);
  ASSERT_EQ(PopupMenu::openMenus().size(), 1u);
  QList<QWidget *> boxes;
  for (QWidget *w : PopupMenu::openMenus().front()->findChildren<QWidget *>())
    if (w->property("xoPopupItemButton").isValid()) boxes << w;
  std::sort(boxes.begin(), boxes.end(), [](QWidget *p, QWidget *q) {
    return p->mapToGlobal(QPoint()).y() < q->mapToGlobal(QPoint()).y();
  });
  ASSERT_EQ(boxes.size(), 2);
  // The first entry is the current project.
  click(reinterpret_cast<XoButton *>(boxes[0]->property("xoPopupItemButton").value<quintptr>())->widget);
  waitFor([&] {
    return PopupMenu::openMenus().empty() && pendingActions() == 0 && Shell::instance()->freezeCount() == 0;
  });
  settle(20);
  ASSERT_EQ(app->currentDocument, docB);
  EXPECT_TRUE(docB->panelsVisible);
  EXPECT_TRUE(duration->isVisible());
  EXPECT_EQ(app->currentRootScreen(), view(docB.get()));
  EXPECT_FALSE(docB->changed);
  // The canvas keeps its place beside the panels.
  EXPECT_EQ(view(docB.get())->canvas()->geometry(), canvasBefore);
  savePrefsNow({{"isFullscreen", false}});
}

// ---- folders that are not projects -------------------------------------------------------------

// An empty folder and one of stray files, both named like projects, are
// refused with a message through the home screen's "Open project", never
// listed among the recent projects; the home screen stays.
// "." past the layer's end adds blank drawings whose files are made on a
// worker, beside the drawing saved on the way: the saved project holds all
// of them, each with its own pixels, though the blank ones share one file
// until they are drawn on.
TEST_F(ProjectSession, StepsPastTheEndReachTheSavedProjectWithTheirDrawings) {
  auto d = startWithAStroke("steps-past-end");
  ASSERT_TRUE(d);
  ASSERT_TRUE(dark(shownAt(*d, 160, 120)));
  for (int step = 1; step <= 3; ++step) {
    key(*d, Qt::Key_Period);
    waitFor([&] { return d->playhead == step && pendingActions() == 0; });
    ASSERT_EQ(d->playhead, step);
    EXPECT_FALSE(dark(shownAt(*d, 160, 120))) << "step " << step;
  }
  ASSERT_EQ(d->layers[1].drawings.size(), 4u);
  EXPECT_EQ(d->currentDrawing, 3);
  // Drawn on, the last added drawing parts from the blank ones.
  stroke(*d, 200);
  waitFor([&] { return dark(shownAt(*d, 160, 200)); });
  EXPECT_TRUE(dark(shownAt(*d, 160, 200)));
  EXPECT_FALSE(dark(shownAt(*d, 160, 120)));

  key(*d, Qt::Key_S, Qt::ControlModifier);
  waitFor([&] { return !d->changed && pendingActions() == 0; });
  ASSERT_FALSE(d->changed);
  const QStringList lines = readTextFile(folder + "/0001/layerData.txt");
  for (const char *line : {"0000:0001:1:", "0001:0001:0:", "0002:0001:0:", "0003:0001:1:"})
    EXPECT_TRUE(lines.contains(line)) << line << " in " << lines.join('|').toStdString();
  EXPECT_GT(paintedPixels(folder + "/0001/0000.png"), 100);
  EXPECT_EQ(paintedPixels(folder + "/0001/0001.png"), 0);
  EXPECT_EQ(paintedPixels(folder + "/0001/0002.png"), 0);
  EXPECT_GT(paintedPixels(folder + "/0001/0003.png"), 100);
  const QImage added(folder + "/0001/0002.png");
  EXPECT_EQ(added.size(), QSize(320, 240));
}

// A project of several layers of many drawings opens on its saved frame:
// every layer folder's files reach the working copy (they are shared
// folder by folder side by side), the screen shows that frame's drawing,
// and the drawings around it are decoded once it is shown.
TEST_F(ProjectSession, AProjectOfManyDrawingsOpensOnItsSavedFrame) {
  const int kDrawings = 200;
  const QString many = test::freshDir("many-drawings") + "/Many.zt";
  writeProjectBase(many, "currentLayer:1\ncurrentDrawing:150\ncurrentFrame:150\n");
  for (int l = 1; l <= 3; ++l) {
    QByteArray lines;
    for (int i = 0; i < kDrawings; ++i)
      lines += QString("%1:0001:%2:\n").arg(i, 4, 10, QChar('0')).arg(l == 1 ? 1 : 0).toLatin1();
    writeLayer(many, l, "Layer " + QByteArray::number(l), lines);
    // Layer 1's drawing i is filled with red i; the layers above are clear.
    for (int i = 0; i < kDrawings; ++i)
      writeFilledDrawing(many + QString("/%1/%2.png").arg(l, 4, 10, QChar('0')).arg(i, 4, 10, QChar('0')),
                         l == 1 ? QColor(i, 0, 0) : QColor(Qt::transparent));
  }
  start();
  auto d = open(many);
  ASSERT_TRUE(d);
  waitFor([&] { return qRed(shownAt(*d, 160, 120)) == 150; });
  EXPECT_EQ(d->playhead, 150);
  EXPECT_EQ(shownAt(*d, 160, 120), qRgb(150, 0, 0));
  EXPECT_TRUE(d->missingFromWorkingCopy().isEmpty()) << d->missingFromWorkingCopy().join(' ').toStdString();
  waitFor([&] { return d->imagesCache.contains(d->cacheKey(1, 151)); });
  EXPECT_TRUE(d->imagesCache.contains(d->cacheKey(1, 151)));
  for (int l = 1; l <= 3; ++l)
    EXPECT_EQ(QDir(combinePath(d->getWorkingPathOfThisProject(), QString("%1").arg(l, 4, 10, QChar('0'))))
                  .entryList({"*.png"}, QDir::Files)
                  .size(),
              kDrawings)
        << "layer " << l;
}

TEST_F(ProjectSession, AFolderThatIsNoProjectIsRefusedAndNotListed) {
  const QString place = test::freshDir("junk-open");
  const QString empty = place + "/Empty.zt";
  const QString junk = place + "/Junk.zt";
  QDir().mkpath(empty);
  writeText(junk + "/notes.txt", "shopping list\n");
  writeText(junk + "/data.txt", "\n");
  start();
  for (const QString &folder : {empty, junk}) {
    SCOPED_TRACE(folder.toStdString());
    bool typed = false;
    QPointer<QTimer> panelTimer = new QTimer;
    QObject::connect(panelTimer, &QTimer::timeout, [panelTimer, folder, &typed] {
      auto *panel = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
      if (!panel || !panel->isVisible()) return;
      auto *edit = panel->findChild<QLineEdit *>("fileNameEdit");
      if (!edit) return;
      panelTimer->stop();
      panelTimer->deleteLater();
      typed = true;
      edit->setText(folder);
      QTest::keyClick(edit, Qt::Key_Return);
    });
    panelTimer->start(10);
    auto box = onNextBox([](QMessageBox *b) { pressInBox(b, Qt::Key_Return); });
    QTest::mouseClick(app->homeScreen()->openProjectButton.widget, Qt::LeftButton, {}, QPoint(125, 25));
    waitFor([&] { return box->seen && pendingActions() == 0 && Shell::instance()->freezeCount() == 0; });
    EXPECT_TRUE(typed);
    ASSERT_TRUE(box->seen);
    EXPECT_EQ(box->text, "This is not a project folder\n\n" + folder);
    EXPECT_FALSE(box->shot.isNull());
    EXPECT_TRUE(app->openProjects.empty());
    EXPECT_EQ(app->currentRootScreen(), app->homeScreen()->view);
    EXPECT_FALSE(app->recentFiles.contains(folder));
    EXPECT_FALSE(readTextFile(App::recentFilesPath()).contains(folder));
    // The folder is left as it was found.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(),
              folder == empty ? 0 : 2);
  }
}

// A project whose description files were emptied, with its layer folders
// and drawings intact, chosen in the open panel: the program says which
// files were missing or empty, shows the project with its drawing and the
// default values, and a save writes the descriptions again.
TEST_F(ProjectSession, AProjectThatLostItsDescriptionsOpensAndSaysWhatWasMissing) {
  const QString folder = test::freshDir("lostdescriptions") + "/Emptied.zt";
  writeProjectBase(folder);
  writeLayer(folder, 1, "Ink", "0000:0001:1:\n");
  writeFilledDrawing(folder + "/0001/0000.png", Qt::black);
  for (const char *file : {"data.txt", "camera.txt", "0000/layerData.txt", "0001/layerData.txt"})
    writeText(folder + "/" + file, "");
  start();
  bool typed = false;
  QPointer<QTimer> panelTimer = new QTimer;
  QObject::connect(panelTimer, &QTimer::timeout, [panelTimer, folder, &typed] {
    auto *panel = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
    if (!panel || !panel->isVisible()) return;
    auto *edit = panel->findChild<QLineEdit *>("fileNameEdit");
    if (!edit) return;
    panelTimer->stop();
    panelTimer->deleteLater();
    typed = true;
    edit->setText(folder);
    QTest::keyClick(edit, Qt::Key_Return);
  });
  panelTimer->start(10);
  auto box = onNextBox([](QMessageBox *b) { pressInBox(b, Qt::Key_Return); });
  QTest::mouseClick(app->homeScreen()->openProjectButton.widget, Qt::LeftButton, {}, QPoint(125, 25));
  waitFor([&] { return box->seen && pendingActions() == 0 && Shell::instance()->freezeCount() == 0; });
  EXPECT_TRUE(typed);
  ASSERT_TRUE(box->seen);
  EXPECT_EQ(box->text,
            "The project was damaged: these files were missing or empty, so it opened with default values in "
            "their place. Its drawings are all there.\n\ndata.txt\ncamera.txt\n0000/layerData.txt\n"
            "0001/layerData.txt");
  EXPECT_FALSE(box->shot.isNull());
  settle(20);
  ASSERT_TRUE(app->currentDocument);
  std::shared_ptr<Document> d = app->currentDocument;
  EXPECT_EQ(d->savedPath, folder);
  EXPECT_EQ(app->currentRootScreen(), view(d.get()));
  // The canvas takes the background drawing's size and shows the ink.
  EXPECT_EQ(d->canvasWidth, 320);
  EXPECT_EQ(d->canvasHeight, 240);
  EXPECT_TRUE(dark(shownAt(*d, 160, 120))) << std::hex << shownAt(*d, 160, 120);
  EXPECT_TRUE(app->recentFiles.contains(folder));
  // Saved, the project describes itself again.
  stroke(*d, 60);
  key(*d, Qt::Key_S, Qt::ControlModifier);
  waitFor([&] { return !d->changed && pendingActions() == 0; });
  EXPECT_TRUE(readTextFile(folder + "/data.txt").contains("canvasWidth:320"));
  EXPECT_TRUE(readTextFile(folder + "/0001/layerData.txt").contains("0000:0001:1:"));
  EXPECT_GT(paintedPixels(folder + "/0001/0000.png"), 320 * 200);
}

// A second start naming a path that is no project hands it to the running
// program, which says so instead of dropping it.
TEST_F(ProjectSession, ASecondStartNamingNoProjectShowsTheMessage) {
  const QString junk = test::freshDir("junk-second") + "/Notes.txt";
  writeText(junk, "not a project\n");
  XoButton::resetLatchForTests();
  QDir(tempFolder()).removeRecursively();
  app = std::make_unique<App>();
  app->exitHook = [this](int code) { exited = code; };
  App::StartOptions options;
  options.singleInstance = true;
  ASSERT_TRUE(app->main2(options));
  app->root()->showNormal();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(app->root()));
  settle();
  auto box = onNextBox([](QMessageBox *b) { pressInBox(b, Qt::Key_Return); });
  InstanceGuard second;
  ASSERT_EQ(second.start(InstanceGuard::openMessage(junk)), InstanceGuard::Start::HandedOver);
  waitFor([&] { return box->seen; });
  ASSERT_TRUE(box->seen);
  EXPECT_EQ(box->text, "This is not a project folder\n\n" + junk);
  EXPECT_TRUE(app->openProjects.empty());
  EXPECT_FALSE(readTextFile(App::recentFilesPath()).contains(junk));
}

// ---- quitting -------------------------------------------------------------------------------

// Strokes, undos and redos leave backups in the temporary folder; "Don't
// save" and quit take them away with the working copy.
TEST_F(ProjectSession, QuittingWithoutSavingEmptiesTheTemporaryFolder) {
  auto d = startWithAStroke("quit-temp");
  ASSERT_TRUE(d);
  stroke(*d, 60);
  key(*d, Qt::Key_Period);
  stroke(*d, 180);
  key(*d, Qt::Key_Z, Qt::ControlModifier);
  key(*d, Qt::Key_Z, Qt::ControlModifier);
  key(*d, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(d->changed);
  ASSERT_FALSE(QDir(tempFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
  auto box = onNextBox([](QMessageBox *b) {
    for (QAbstractButton *button : b->buttons())
      if (button->text().remove('&') == "Don't save") QTest::mouseClick(button, Qt::LeftButton);
  });
  app->root()->close();
  waitFor([&] { return exited.has_value(); });
  EXPECT_TRUE(box->seen);
  EXPECT_EQ(exited, 0);
  EXPECT_EQ(QDir(tempFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList());
  EXPECT_EQ(paintedPixels(folder + "/0001/0000.png"), 0);
}

// Quitting with two changed projects asks about each in turn, and each
// question names its project in its text (a window manager may cut the
// title, or show none).
TEST_F(ProjectSession, EachQuitQuestionNamesItsProjectInItsText) {
  const QString place = test::freshDir("quit-names");
  start();
  auto walk = open(makeProject(place + "/Walk.zt"));
  ASSERT_TRUE(walk);
  stroke(*walk, 120);
  auto run = open(makeProject(place + "/Run.zt"));
  ASSERT_TRUE(run);
  stroke(*run, 120);
  ASSERT_TRUE(walk->changed && run->changed);
  QStringList texts;
  QTimer answer;
  answer.setInterval(10);
  QObject::connect(&answer, &QTimer::timeout, [&texts] {
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    texts << box->text();
    for (QAbstractButton *button : box->buttons())
      if (button->text().remove('&') == "Don't save") {
        QTest::mouseClick(button, Qt::LeftButton);
        return;
      }
  });
  answer.start();
  app->root()->close();
  waitFor([&] { return exited.has_value(); });
  answer.stop();
  EXPECT_EQ(exited, 0);
  const QString lost = QString::fromUtf8("\n\nYour changes will be lost if you don\u2019t save them.");
  EXPECT_EQ(texts, (QStringList{"Save changes to project \"Run\"?" + lost,
                                "Save changes to project \"Walk\"?" + lost}));
}

// A project of one long layer (60 frames) under a locked layer 5 frames
// long, current and shown at its last frame, 5.
QString makeShortLockedLayerProject(const QString &folder) {
  writeProjectBase(folder, "currentLayer:2\ncurrentDrawing:0\ncurrentFrame:4\n");
  writeLayer(folder, 1, "Ink", "0000:0060:0:\n");
  writeFilledDrawing(folder + "/0001/0000.png", QColor(0, 0, 255, 60));
  writeText(folder + "/0002/layerData.txt",
            "layerName:Titles\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\n"
            "layerLocked:true\n0000:0005:0:\n");
  writeFilledDrawing(folder + "/0002/0000.png", QColor(255, 0, 0, 60));
  return folder;
}

// Two changed projects, the one behind with a locked layer shorter than the
// movie current, at its last frame. A quit asks about the one shown, closes
// it, then asks about the other: that one shows its own frame, and a Cancel
// leaves it where it was, on its layer, with its undo list as it was.
// Leaving its screen for the other project, opened after it, changed none
// of that either.
TEST_F(ProjectSession, AQuitLeavesTheProjectItDoesNotCloseWhereItWas) {
  const QString place = test::freshDir("quit-keeps");
  start();
  auto behind = open(makeShortLockedLayerProject(place + "/Behind.zt"));
  ASSERT_TRUE(behind);
  ASSERT_EQ(behind->playhead, 4);
  // Changed where it is: the long layer renamed.
  QCoro::waitFor(doInOrder([behind] { return behind->layerNameChanged(1, QStringLiteral("Ink 2")); }));
  settle();
  ASSERT_EQ(behind->layers.size(), 3u);
  ASSERT_EQ(behind->currentLayer, 2);
  ASSERT_EQ(behind->playhead, 4);
  ASSERT_TRUE(behind->layers[2].locked);
  ASSERT_EQ(behind->layers[2].drawings.size(), 1u);
  ASSERT_TRUE(behind->changed);
  const size_t steps = behind->history.actions().size();
  const size_t undone = behind->history.undoneActions().size();
  const QString counter = behind->frameCounter;
  EXPECT_EQ(counter, "Frame: 5/60");

  auto shown = open(makeProject(place + "/Shown.zt"));
  ASSERT_TRUE(shown);
  stroke(*shown, 120);
  ASSERT_TRUE(shown->changed);
  ASSERT_EQ(app->currentDocument, shown);
  // Leaving it for the other project moved nothing.
  EXPECT_EQ(behind->playhead, 4);
  EXPECT_EQ(behind->currentLayer, 2);
  EXPECT_EQ(behind->history.actions().size(), steps);

  QStringList texts;
  QString counterAsked;
  QTimer answer;
  answer.setInterval(10);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    texts << box->text();
    const bool first = texts.size() == 1;
    if (!first) counterAsked = behind->frameCounter;
    for (QAbstractButton *button : box->buttons())
      if (button->text().remove('&') == (first ? "Don't save" : "Cancel")) {
        QTest::mouseClick(button, Qt::LeftButton);
        return;
      }
  });
  answer.start();
  app->root()->close();
  waitFor([&] { return texts.size() == 2 && !QApplication::activeModalWidget(); });
  settle(20);
  answer.stop();
  ASSERT_EQ(texts.size(), 2);
  EXPECT_TRUE(texts[1].startsWith("Save changes to project \"Behind\"?")) << texts[1].toStdString();
  EXPECT_FALSE(exited.has_value());
  ASSERT_EQ(app->openProjects.size(), 1u);
  ASSERT_EQ(app->currentDocument, behind);
  EXPECT_EQ(counterAsked.toStdString(), counter.toStdString());
  EXPECT_EQ(behind->frameCounter.toStdString(), counter.toStdString());
  EXPECT_EQ(behind->playhead, 4);
  EXPECT_EQ(behind->currentLayer, 2);
  EXPECT_EQ(behind->currentDrawing, 0);
  EXPECT_EQ(behind->history.actions().size(), steps);
  EXPECT_EQ(behind->history.undoneActions().size(), undone);
  EXPECT_TRUE(behind->changed);
  // What it saves is where it was too.
  EXPECT_TRUE(
      readTextFile(combinePath(tempFolder(), behind->workingId) + "/data.txt").contains("currentFrame:4"));
}

}  // namespace project_session_window_test
