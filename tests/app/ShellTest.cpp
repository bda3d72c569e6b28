#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTabletEvent>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <stdexcept>
#include <tuple>

#include "TestSupport.h"
#include "app/App.h"
#include "app/AppTestSupport.h"
#include "app/CrashHandler.h"
#include "app/FilePanels.h"
#include "app/HomeScreen.h"
#include "app/InstanceGuard.h"
#include "app/MainApp.h"
#include "app/MainMenu.h"
#include "app/MainWindow.h"
#include "app/TempFolderLock.h"
#include "app/TitleBar.h"
#include "controls/Kit.h"
#include "controls/Shell.h"
#include "controls/XoProgressBar.h"
#include "document/Await.h"
#include "document/Document.h"
#include "document/canvas/CanvasView.h"
#include "document/canvas/CanvasWidget.h"
#include "document/canvas/ToolSettings.h"
#include "document/screen/DocumentScreen.h"
#include "document/screen/DocumentScreenState.h"
#include "document/timeline/TimelineView.h"
#include "media/FFmpeg.h"
#include "utils/ActionQueue.h"
#include "utils/DeferredLinks.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace shell_test {

using namespace zt;
using apptest::settle;

QString makeProject(const QString &folder) {
  apptest::writeProjectBase(folder);
  apptest::writeLayer(folder, 1, "Layer 1", "0000:0001:0:\n");
  apptest::writeFilledDrawing(folder + "/0001/0000.png");
  return folder;
}

QString plain(QString text) {
  return text.remove('&');
}

// Clicks `button` on the next message box that comes up and keeps its text.
struct BoxAnswer {
  QString text;
  bool answered = false;
};
std::shared_ptr<BoxAnswer> answerNextBox(const QString &button) {
  auto answer = std::make_shared<BoxAnswer>();
  auto *timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, answer, button] {
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    for (QAbstractButton *b : box->buttons())
      if (plain(b->text()) == button) {
        answer->text = box->text();
        answer->answered = true;
        timer->stop();
        timer->deleteLater();
        QTest::mouseClick(b, Qt::LeftButton);
        return;
      }
  });
  timer->start();
  return answer;
}

// Acts on the next file panel that comes up (it runs its own event loop, so
// the test answers it from a timer).
std::shared_ptr<bool> answerNextPanel(std::function<void(QFileDialog *)> act) {
  auto done = std::make_shared<bool>(false);
  auto *timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, done, act] {
    auto *panel = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
    if (!panel || !panel->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    *done = true;
    act(panel);
  });
  timer->start();
  return done;
}

// Waits (at most about 20 s) until `holds` is true.
void waitFor(const std::function<bool()> &holds, int rounds = 4000) {
  for (int i = 0; i < rounds && !holds(); ++i) {
    settle(1);
    QTest::qWait(5);
  }
}

QImage grabbed(QWidget *w) {
  return w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// A started application with its root on screen; the process end is
// recorded instead of happening.
struct ShellApp : ::testing::Test {
  std::unique_ptr<App> app;
  std::optional<int> exited;
  void start(bool openRequested = false, bool leftovers = false) {
    XoButton::resetLatchForTests();
    // Working copies of an earlier test would be kept and announced.
    if (!leftovers) QDir(tempFolder()).removeRecursively();
    // So are the recent projects of programs an earlier test started.
    QFile::remove(App::recentFilesPath());
    app = std::make_unique<App>();
    app->exitHook = [this](int code) { exited = code; };
    app->openRequestedAtLaunch = openRequested;
    App::StartOptions options;
    options.singleInstance = false;
    ASSERT_TRUE(app->main2(options));
    app->root()->showNormal();
    app->root()->resize(1000, 700);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app->root()));
    app->root()->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(app->root()));
    settle();
  }
  void TearDown() override {
    settle();
    app.reset();
    settle(2);
  }
  std::shared_ptr<Document> open(const QString &path) {
    auto task = app->openFromUrl(path);
    auto d = QCoro::waitFor(task);
    settle();
    return d;
  }
  MainWindow *view(const Document *d) const { return qobject_cast<MainWindow *>(app->viewOf(d)); }
};

// ---- start-up ----------------------------------------------------------------------------

TEST(StartupPrefs, ScalesAndPreviewScaleAsRead) {
  struct Case {
    double setting, effective;
  };
  for (const Case c : {Case{1.0, 0.77}, Case{2.0, 1.54}, Case{1.3, 1.0}, Case{0.5, 0.39}})
    EXPECT_DOUBLE_EQ(effectiveScaleFor(c.setting), c.effective) << c.setting;
  // Only full, half and quarter exist; anything else (an imported 0) is half.
  for (auto [stored, read] :
       std::vector<std::pair<int, int>>{{0, 2}, {1, 1}, {2, 2}, {3, 2}, {4, 4}, {-4, 2}}) {
    savePrefsNow({{"previewscale", PrefValue(stored)}});
    EXPECT_EQ(readStartupPrefs().previewScalePref, read) << stored;
  }
  savePrefsNow({{"previewscale", PrefValue(2)}});
}

TEST(StartupFolders, RelativeFolderVariablesCountAsUnset) {
  const QByteArray local = qgetenv("LOCALAPPDATA"), app = qgetenv("APPDATA");
  const QString xdgData = qEnvironmentVariable("XDG_DATA_HOME"),
                xdgConfig = qEnvironmentVariable("XDG_CONFIG_HOME");
  qputenv("LOCALAPPDATA", "relative/local");
  qputenv("APPDATA", "relative");
  EXPECT_EQ(tempFolder(), xdgData + "/Zeltra/temp");
  EXPECT_EQ(libraryFolder(), xdgConfig + "/Zeltra");
  qputenv("LOCALAPPDATA", local);
  qputenv("APPDATA", app);
  EXPECT_EQ(tempFolder(), QString::fromUtf8(local) + "/Zeltra/temp");
}

TEST_F(ShellApp, FirstStartSavesTheScaleAndShowsTheHomeScreenCentred) {
  QFile::remove(prefsFilePath());
  reloadPrefs();
  start();
  EXPECT_EQ(getPrefs("interfaceScale", -5.0), 1.0);
  EXPECT_DOUBLE_EQ(app->effectiveInterfaceScale, 0.77);
  EXPECT_EQ(app->root()->windowTitle(), QString("Zeltra"));
  ASSERT_EQ(app->currentRootScreen(), app->homeScreen()->view.data());
  QWidget *home = app->homeScreen()->view;
  const QRect open = app->homeScreen()->openProjectButton.widget->geometry();
  const QRect create = app->homeScreen()->newProjectButton.widget->geometry();
  // 250 x 50 and 28 apart, at the interface scale 0.77.
  EXPECT_DOUBLE_EQ(kit::interfaceScale(), 0.77);
  EXPECT_EQ(open.size(), QSize(193, 39));
  EXPECT_EQ(create.size(), QSize(193, 39));
  EXPECT_EQ(create.top() - open.bottom() - 1, 22);
  // The column's middle is the screen's middle.
  EXPECT_NEAR(open.center().x(), home->width() / 2, 1);
  EXPECT_NEAR((open.top() + create.bottom()) / 2.0, home->height() / 2.0, 1);
  const QImage shot = grabbed(app->root());
  const QPoint origin = home->mapTo(app->root(), QPoint(0, 0));
  EXPECT_EQ(shot.pixel(origin + QPoint(5, 5)), 0xFF222222u);
  EXPECT_EQ(shot.pixel(origin + QPoint(home->width() - 5, home->height() - 5)), 0xFF222222u);
  EXPECT_NE(shot.pixel(origin + open.center() + QPoint(-90, 0)), 0xFF222222u);  // a button is drawn there
  EXPECT_EQ(shot.pixel(origin + open.center() + QPoint(-100, 0)), 0xFF222222u);
  EXPECT_FALSE(app->recentFiles.size());
}

// The interface scale changes from 0.77 to 1.54 (the setting 2.0): at once
// the screens are laid out at half the former size in interface units, the
// controls take twice the pixels, and a click at the same pixel of the
// window still hits the same control.
TEST_F(ShellApp, ScaleChangeRelaysOutAtOnceAndTheSamePixelHitsTheSameControl) {
  const QString place = test::freshDir("scale-change");
  start();
  HomeScreenDesktop &home = *app->homeScreen();
  const QRect before = home.openProjectButton.widget->geometry();
  const double unitsBefore = kit::unitRect(home.view).width();
  const QPoint at = before.center() + QPoint(before.width() / 3, 0);
  int opened = 0;
  home.openProjectButton.pressAction = [&] { ++opened; };
  app->setInterfaceScale(2.0);
  EXPECT_DOUBLE_EQ(app->effectiveInterfaceScale, 1.54);
  EXPECT_DOUBLE_EQ(kit::interfaceScale(), 1.54);
  settle();
  const QRect after = home.openProjectButton.widget->geometry();
  EXPECT_EQ(after.size(), QSize(385, 77));
  EXPECT_NEAR(kit::unitRect(home.view).width(), unitsBefore / 2, 0.5);
  ASSERT_TRUE(after.contains(at));
  QWidget *hit = home.view->childAt(at);
  ASSERT_TRUE(hit);
  QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(home.view, at));
  settle();
  EXPECT_EQ(opened, 1);
  const QImage shot = grabbed(app->root());
  const QPoint origin = home.view->mapTo(app->root(), QPoint(0, 0));
  // The larger button is drawn out to its new left edge.
  EXPECT_NE(shot.pixel(origin + QPoint(after.left() + 4, after.center().y())), 0xFF222222u);
  EXPECT_EQ(shot.pixel(origin + QPoint(after.left() - 4, after.center().y())), 0xFF222222u);

  // A document screen follows too: its toolbar is 120 units wide.
  app->setInterfaceScale(1.0);
  auto d = open(makeProject(place + "/Walk.zt"));
  ASSERT_TRUE(d);
  MainWindow *shown = view(d.get());
  ASSERT_TRUE(shown);
  QWidget *toolbar = shown->findChild<QWidget *>(QStringLiteral("toolbar"));
  ASSERT_TRUE(toolbar);
  EXPECT_EQ(toolbar->width(), 92);
  const QRect toolbarBefore(toolbar->mapTo(app->root(), QPoint(0, 0)), toolbar->size());
  app->setInterfaceScale(2.0);
  settle();
  EXPECT_EQ(toolbar->width(), 185);
  const QRect toolbarAfter(toolbar->mapTo(app->root(), QPoint(0, 0)), toolbar->size());
  EXPECT_EQ(toolbarAfter.topLeft(), toolbarBefore.topLeft());
  // A pixel inside the former toolbar is still on the toolbar.
  const QPoint inside =
      toolbarBefore.topLeft() + QPoint(toolbarBefore.width() - 3, toolbarBefore.height() / 2);
  EXPECT_TRUE(toolbarAfter.contains(inside));
  // Later tests in this process start without this project among the recent ones.
  QFile::remove(App::recentFilesPath());
}

// The open panel from the home screen's button: a typed project path opens
// it; the document's screen replaces the home screen; the project goes on
// the recent list and its folder becomes the panels' start.
TEST_F(ShellApp, OpenProjectButtonOpensTheTypedProject) {
  const QString place = test::freshDir("home-open");
  const QString folder = makeProject(place + "/Walk.zt");
  start();
  bool tinted = false, typed = false;
  auto panel = answerNextPanel([&](QFileDialog *p) {
    tinted = app->homeScreen()->openProjectButton.isTinted;
    auto *edit = p->findChild<QLineEdit *>("fileNameEdit");
    if (!edit) return;
    typed = true;
    // Set rather than typed: typing a long path opens the completer's list,
    // which would take the Return.
    edit->setText(folder);
    QTest::keyClick(edit, Qt::Key_Return);
  });
  QTest::mouseClick(app->homeScreen()->openProjectButton.widget, Qt::LeftButton, {}, QPoint(125, 25));
  waitFor([&] {
    return app->currentDocument && view(app->currentDocument.get()) &&
           zt::Shell::instance()->freezeCount() == 0;
  });
  EXPECT_TRUE(*panel);
  EXPECT_TRUE(typed);
  EXPECT_TRUE(tinted);
  ASSERT_TRUE(app->currentDocument);
  EXPECT_FALSE(app->homeScreen()->openProjectButton.isTinted);
  EXPECT_EQ(app->currentDocument->savedPath, folder);
  MainWindow *shown = view(app->currentDocument.get());
  ASSERT_TRUE(shown);
  EXPECT_EQ(app->currentRootScreen(), shown);
  // The canvas shows the white background of the project.
  CanvasWidget *canvas = shown->canvas();
  ASSERT_TRUE(canvas);
  const QImage shot = grabbed(app->root());
  const QPointF middle = canvas->view().viewMatrix.map(QPointF(160, 120));
  EXPECT_EQ(shot.pixel(canvas->mapTo(app->root(), middle.toPoint())), 0xFFFFFFFFu);
  EXPECT_EQ(zt::Shell::instance()->freezeCount(), 0);
  EXPECT_EQ(readTextFile(App::recentFilesPath()), QStringList{folder});
  EXPECT_EQ(getPrefs("recentfolder", QString()), place);
}

// A project named before start-up ended: the root shows the plain dark area,
// never the home screen, until the project's screen shows.
TEST_F(ShellApp, ProjectAskedForAtLaunchShowsThePlaceholderThenTheProject) {
  const QString folder = makeProject(test::freshDir("launch") + "/Launch.zt");
  start(true);
  EXPECT_EQ(app->currentRootScreen(), app->placeholder());
  const QImage shot = grabbed(app->root());
  EXPECT_EQ(shot.pixel(shot.width() / 2, shot.height() / 2), 0xFF222222u);
  app->openFile(folder);
  waitFor([&] { return app->currentDocument && view(app->currentDocument.get()); });
  ASSERT_TRUE(app->currentDocument);
  EXPECT_EQ(app->currentRootScreen(), view(app->currentDocument.get()));
  EXPECT_FALSE(app->openRequestedAtLaunch);
}

// However the folder is spelt, an open project is switched to, never opened
// twice (two documents on one folder would save over each other).
TEST_F(ShellApp, OpeningAnOpenProjectByAnotherSpellingSwitchesToIt) {
  const QString place = test::freshDir("spelling");
  const QString folder = makeProject(place + "/Walk.zt");
  const QString other = makeProject(place + "/Other.zt");
  ASSERT_TRUE(QFile::link(folder, place + "/Link.zt"));
  start();
  auto walk = open(folder);
  ASSERT_TRUE(walk);
  const QString cwd = QDir::currentPath();
  QDir::setCurrent(place);
  for (const QString &spelling :
       {folder + "/", place + "/./Walk.zt", QString("./Walk.zt"), QString("Walk.zt"), place + "/Link.zt",
        place + "/../" + QFileInfo(place).fileName() + "/Walk.zt"}) {
    auto o = open(other);
    ASSERT_TRUE(o);
    EXPECT_EQ(app->currentDocument, o);
    auto again = open(spelling);
    EXPECT_EQ(again, walk) << spelling.toStdString();
    EXPECT_EQ(app->currentDocument, walk) << spelling.toStdString();
    EXPECT_EQ(app->currentRootScreen(), view(walk.get()));
    EXPECT_EQ(app->openProjects.size(), 2u) << spelling.toStdString();
  }
  QDir::setCurrent(cwd);
}

// A project that cannot be set up: the message shows, the half-built document
// and its working copy go, the home screen is back and nothing stays frozen.
TEST_F(ShellApp, FailedOpenGoesBackAndUnfreezes) {
  const QString folder = test::freshDir("broken") + "/Broken.zt";
  makeProject(folder);
  QFile::remove(folder + "/data.txt");
  QDir().mkpath(folder + "/data.txt");  // a folder where the description must be
  start();
  const QStringList before = QDir(tempFolder()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
  auto box = answerNextBox("OK");
  auto d = open(folder);
  EXPECT_FALSE(d);
  EXPECT_TRUE(box->answered);
  EXPECT_TRUE(box->text.startsWith("Cannot open the project")) << box->text.toStdString();
  EXPECT_TRUE(app->openProjects.empty());
  EXPECT_FALSE(app->currentDocument);
  EXPECT_EQ(app->currentRootScreen(), app->homeScreen()->view.data());
  EXPECT_EQ(zt::Shell::instance()->freezeCount(), 0);
  EXPECT_FALSE(zt::Shell::instance()->cover()->isVisible());
  settle();
  const QStringList after = QDir(tempFolder()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
  QStringList inside;
  for (const QString &e : after)
    if (!before.contains(e))
      inside << e + ": " +
                    QDir(tempFolder() + "/" + e).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).join(",");
  EXPECT_EQ(after, before) << inside.join(" ").toStdString();
}

// ---- freezing ---------------------------------------------------------------------------

TEST_F(ShellApp, FreezeNestsAndThePictureHoldsPressesBackButNotHover) {
  start();
  zt::Shell &shell = *zt::Shell::instance();
  XoButton &button = app->homeScreen()->openProjectButton;
  const QImage live = grabbed(app->root());
  app->freezeUI();
  app->freezeUI();
  app->unfreezeUI();
  EXPECT_EQ(shell.freezeCount(), 1);
  EXPECT_TRUE(shell.cover()->isVisible());
  // A click on the picture reaches no button below it while it stands.
  QTest::mouseClick(button.widget, Qt::LeftButton, {}, QPoint(125, 25));
  QTest::keyClick(app->root(), Qt::Key_O, Qt::ControlModifier);
  settle();
  EXPECT_FALSE(button.isTinted);
  EXPECT_FALSE(qobject_cast<QFileDialog *>(QApplication::activeModalWidget()));
  // Hover still reaches it.
  QTest::mouseMove(button.widget, QPoint(120, 20));
  settle();
  EXPECT_TRUE(button.isHovered);
  // The still picture looks like the interface it stands for.
  const QImage frozen = grabbed(app->root());
  EXPECT_EQ(frozen.pixel(5, 5), live.pixel(5, 5));
  // The click and the key were held back, not dropped: once the freeze
  // lifts the click opens the project panel, and then Ctrl+O opens it once
  // more (each cancelled here).
  int panels = 0;
  QTimer answer;
  answer.setInterval(10);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto *panel = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
    if (!panel || !panel->isVisible()) return;
    ++panels;
    panel->reject();
  });
  answer.start();
  app->unfreezeUI();
  app->unfreezeUI();  // one too many: stays at 0
  EXPECT_EQ(shell.freezeCount(), 0);
  EXPECT_FALSE(shell.cover()->isVisible());
  waitFor([&] { return panels == 2; });
  EXPECT_EQ(panels, 2) << "the click or the key made during the freeze was lost";
  settle();
  answer.stop();
  EXPECT_EQ(panels, 2);
}

TEST_F(ShellApp, AnErrorInsideAFreezeScopeLeavesNothingFrozen) {
  start();
  try {
    DocumentHost::FreezeScope frozen(*app);
    EXPECT_EQ(zt::Shell::instance()->freezeCount(), 1);
    throw std::runtime_error("in between");
  } catch (const std::exception &) {
  }
  EXPECT_EQ(zt::Shell::instance()->freezeCount(), 0);
  EXPECT_FALSE(zt::Shell::instance()->cover()->isVisible());
}

// With a project shown, a freeze that records the canvas leaves the canvas
// area out of the still picture.
TEST_F(ShellApp, CanvasStaysOutOfTheStillPicture) {
  const QString folder = makeProject(test::freshDir("frozen-canvas") + "/Frozen.zt");
  start();
  auto d = open(folder);
  ASSERT_TRUE(d);
  CanvasWidget *canvas = view(d.get())->canvas();
  app->freezeUI(true);
  const QRect hole = zt::Shell::instance()->frozenClipRect();
  EXPECT_EQ(hole, QRect(canvas->mapTo(app->root(), QPoint(0, 0)), canvas->size()));
  app->unfreezeUI();
  EXPECT_TRUE(zt::Shell::instance()->frozenClipRect().isEmpty());
  app->freezeUI(false);
  EXPECT_TRUE(zt::Shell::instance()->frozenClipRect().isEmpty());
  app->unfreezeUI();
}

// The still picture is the window as the screen shows it. A freeze that
// comes after the last one lifted, or after a control went, but before the
// window painted again (the screen still holds what went) shows the
// controls as they are now.
TEST_F(ShellApp, TheStillPictureIsTheScreenAndNeverAnOlderPicture) {
  const QString folder = makeProject(test::freshDir("frozen-shot") + "/Shot.zt");
  start();
  auto d = open(folder);
  ASSERT_TRUE(d);
  zt::Shell &shell = *zt::Shell::instance();
  QWidget *window = shell.window();
  // A patch of colour among the controls, clear of the canvas.
  auto *patch = new QWidget(window);
  patch->setGeometry(4, 4, 24, 24);
  patch->setAutoFillBackground(true);
  auto paintPatch = [&](QColor c) {
    QPalette pal = patch->palette();
    pal.setColor(QPalette::Window, c);
    patch->setPalette(pal);
  };
  paintPatch(Qt::red);
  patch->show();
  settle();
  auto picture = [&] {
    return static_cast<QLabel *>(shell.cover())->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
  };
  const QPoint inPatch(16, 16);

  const QImage live = grabbed(window);
  app->freezeUI(true);
  const QImage still = picture();
  const QRect hole = shell.frozenClipRect();
  ASSERT_FALSE(hole.isEmpty());
  ASSERT_EQ(still.size(), live.size());
  int differing = 0;
  for (int y = 0; y < live.height(); ++y)
    for (int x = 0; x < live.width(); ++x)
      if (!hole.contains(x, y) && still.pixel(x, y) != live.pixel(x, y)) ++differing;
  // A blinking text cursor may have changed meanwhile; nothing more.
  EXPECT_LE(differing, 40) << "the picture is not what the screen showed";
  EXPECT_EQ(still.pixel(inPatch), qRgb(255, 0, 0));

  // Blue behind the picture, which the screen shows meanwhile.
  paintPatch(Qt::blue);
  settle();
  EXPECT_EQ(grabbed(app->root()).pixel(patch->mapTo(app->root(), QPoint(12, 12))), qRgb(255, 0, 0));
  app->unfreezeUI();
  app->freezeUI(true);
  EXPECT_EQ(picture().pixel(inPatch), qRgb(0, 0, 255)) << "the picture of the freeze before came back";
  app->unfreezeUI();
  settle();
  paintPatch(Qt::green);
  settle();
  app->freezeUI(true);
  EXPECT_EQ(picture().pixel(inPatch), qRgb(0, 255, 0));
  app->unfreezeUI();
  settle();
  // A control that went just before the freeze is not in its picture.
  patch->hide();
  app->freezeUI(true);
  EXPECT_NE(picture().pixel(inPatch), qRgb(0, 255, 0)) << "a control that had gone is in the picture";
  app->unfreezeUI();
  delete patch;
}

// While frozen, the canvas area shows the picture recorded at the freeze and
// the rows keep their height, whatever the document does below; the last
// unfreeze shows both live again.
TEST_F(ShellApp, AFrozenScreenKeepsItsCanvasPictureAndRowHeightUntilTheLastUnfreeze) {
  const QString folder = test::freshDir("frozen-picture") + "/Still.zt";
  apptest::writeProjectBase(folder);
  apptest::writeLayer(folder, 1, "Layer 1", "0000:0001:0:\n0001:0001:0:\n");
  apptest::writeFilledDrawing(folder + "/0001/0000.png", Qt::red);
  apptest::writeFilledDrawing(folder + "/0001/0001.png");
  savePrefsNow({{"timelineheight2", 4.0}});
  TimelineView::timelineHeightPref = 4;
  start();
  auto d = open(folder);
  ASSERT_TRUE(d);
  MainWindow *w = view(d.get());
  CanvasWidget *canvas = w->canvas();
  QWidget *rows = w->timeline()->rows;
  const QPoint middle = canvas->mapTo(app->root(), canvas->rect().center());
  auto shown = [&] { return grabbed(app->root()).pixel(middle); };
  ASSERT_EQ(shown(), qRgb(255, 0, 0));
  // Background and one layer: two rows of the four preferred (32 units each).
  EXPECT_NEAR(rows->height(), 64 * kit::interfaceScale(), 1);

  app->freezeUI();
  app->freezeUI();
  QCoro::waitFor(d->addLayerPressed(1));
  QCoro::waitFor(d->performClick(1, 1));
  settle();
  ASSERT_EQ(d->layers.size(), 3u);
  ASSERT_EQ(d->playhead, 1);
  EXPECT_EQ(shown(), qRgb(255, 0, 0));
  EXPECT_NEAR(rows->height(), 64 * kit::interfaceScale(), 1);
  app->unfreezeUI();
  settle();
  EXPECT_EQ(shown(), qRgb(255, 0, 0));

  app->unfreezeUI();
  settle();
  EXPECT_FALSE(d->frozenCanvasPicture);
  EXPECT_EQ(shown(), qRgb(255, 255, 255));
  EXPECT_NEAR(rows->height(), 96 * kit::interfaceScale(), 1);
  // Live again, a layer more gives the rows one more row at once.
  QCoro::waitFor(d->addLayerPressed(1));
  settle();
  EXPECT_NEAR(rows->height(), 128 * kit::interfaceScale(), 1);
}

// In desktop mode the zoom button shows the zoom-out image while Alt is held
// with the zoom tool, and zooming in again when Alt is let go; with another
// tool Alt leaves it alone.
TEST_F(ShellApp, DesktopModeZoomButtonFollowsAltWithTheZoomTool) {
  const QString folder = makeProject(test::freshDir("desktop-zoom") + "/Zoom.zt");
  savePrefsNow({{"desktopMode", true}});
  start();
  auto d = open(folder);
  ASSERT_TRUE(d);
  MainWindow *w = view(d.get());
  DocumentScreen &screen = *DocumentScreen::of(*d);
  QWidget *button = screen.zoomButton.widget;
  QTest::keyClick(w, Qt::Key_Z);
  waitFor([&] { return d->currentTool == ToolId::zoom && pendingActions() == 0; });
  settle();
  ASSERT_EQ(d->currentTool, ToolId::zoom);
  const QImage zoomingIn = grabbed(button);
  QTest::keyPress(w, Qt::Key_Alt, Qt::AltModifier);
  settle();
  EXPECT_EQ(screen.zoomButton.image.value_or(QString()), QStringLiteral("images/Zoom Out-50.png"));
  EXPECT_NE(grabbed(button), zoomingIn);
  QTest::keyRelease(w, Qt::Key_Alt);
  settle();
  EXPECT_EQ(screen.zoomButton.image.value_or(QString()), QStringLiteral("images/Zoom In-50.png"));
  EXPECT_EQ(grabbed(button), zoomingIn);

  QTest::keyClick(w, Qt::Key_B);
  waitFor([&] { return d->currentTool == ToolId::brush && pendingActions() == 0; });
  QTest::keyPress(w, Qt::Key_Alt, Qt::AltModifier);
  settle();
  EXPECT_EQ(screen.zoomButton.image.value_or(QString()), QStringLiteral("images/Zoom In-50.png"));
  QTest::keyRelease(w, Qt::Key_Alt);
  settle();
  savePrefsNow({{"desktopMode", false}});
}

// The application's own drawn cursors, made at start-up: the left-right
// arrow over a field's drag area (shown once the pointer moves over it) and
// the up-down arrow on the timeline's height handles.
TEST_F(ShellApp, FieldsAndHeightHandlesShowTheDrawnCursors) {
  const QString folder = makeProject(test::freshDir("cursors") + "/Cursors.zt");
  start();
  ASSERT_TRUE(kit::leftRightCursor && kit::upDownCursor);
  EXPECT_EQ(kit::leftRightCursor->kind, XoMouseCursor::Image);
  EXPECT_EQ(kit::leftRightCursor->sourceImage.size(), QSize(72, 72));
  EXPECT_EQ(kit::leftRightCursor->image.hotSpot(), QPoint(18, 18));
  auto d = open(folder);
  ASSERT_TRUE(d);
  auto same = [](const QCursor &c, const QString &asset) {
    const QImage shown = c.pixmap().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return c.shape() == Qt::BitmapCursor && !shown.isNull() &&
           shown == kit::assetImage(asset).convertToFormat(QImage::Format_ARGB32_Premultiplied);
  };
  QWidget *field = DocumentScreen::of(*d)->durationSlider.widget;
  ASSERT_TRUE(field && field->isVisible());
  const QPoint middle = field->rect().center();
  QWidget *box = field->childAt(middle) ? field->childAt(middle) : field;
  QTest::mouseMove(box, box->mapFrom(field, middle));
  settle();
  EXPECT_TRUE(same(box->cursor(), QStringLiteral("images/leftrightcursor@2x.png")));
  QWidget *handle = view(d.get())->timeline()->height1->widget;
  EXPECT_TRUE(same(handle->cursor(), QStringLiteral("images/updowncursor@2x.png")));
  // The two arrows are not one picture turned by the lookup alone.
  EXPECT_NE(kit::assetImage("images/leftrightcursor@2x.png"), kit::assetImage("images/updowncursor@2x.png"));
  EXPECT_TRUE(kit::assetImage("images/none@2x.png").isNull());
}

// Opening a project shows every setting as last stored, through the screen's
// own controls: fields, panels, tool, onion skin and lasso fill. The
// restoring itself writes nothing: a tip number beyond the tips loaded is
// held to the last tip on screen while the stored number stays.
TEST_F(ShellApp, OpeningAProjectRestoresTheStoredToolSettings) {
  const QString folder = makeProject(test::freshDir("restore") + "/Restore.zt");
  savePrefsNow({{"brushsize", qint64(17)},
                {"erasersize", qint64(33)},
                {"brushOpacity2", qint64(40)},
                {"fillgap", qint64(6)},
                {"brushtype", qint64(99)},
                {"currentTool", qint64(3)},
                {"previousTool", qint64(1)},
                {"onion", true},
                {"onionback", qint64(2)},
                {"timelinevisible", false},
                {"brushsettingsvisible", true},
                {"lassoFill", true}});
  start();
  auto d = open(folder);
  ASSERT_TRUE(d);
  waitFor([&] { return pendingActions() == 0; });
  settle();
  DocumentScreen &c = *DocumentScreen::of(*d);
  DocumentScreenState *state = view(d.get())->documentScreen();
  EXPECT_EQ(c.brushSizeSlider.value, 17);
  EXPECT_EQ(d->brushSize, 17);
  EXPECT_EQ(d->canvasView->eraserSize, 33);
  EXPECT_EQ(d->brushOpacity, 102);
  EXPECT_EQ(c.fillGapSlider.value, 6);
  EXPECT_EQ(d->brushType, d->canvasView->shapes.count() - 1);
  EXPECT_EQ(getPrefs("brushtype", 0), 99);
  EXPECT_EQ(d->currentTool, 3);
  EXPECT_EQ(d->previousTool, 1);
  EXPECT_TRUE(c.lassoButton.isTinted);
  EXPECT_TRUE(d->onionEnabled);
  EXPECT_EQ(d->onionBack, 2);
  EXPECT_TRUE(c.lassoFillCheckbox.isChecked);
  EXPECT_TRUE(d->canvasView->lassoFill);
  EXPECT_FALSE(c.fillGapSlider.isEnabled);
  // The timeline is hidden and takes no room; the lasso's panel shows.
  EXPECT_FALSE(d->timelineVisible);
  EXPECT_FALSE(state->timelineBlock->isVisible());
  EXPECT_FALSE(c.timelineButton.isTinted);
  EXPECT_EQ(state->canvasArea->geometry().top(), 0);
  ASSERT_TRUE(c.selectAllButton.widget->isVisible());
  const QImage shown = grabbed(app->root());
  const QPoint top = state->canvasArea->mapTo(app->root(), QPoint(state->canvasArea->width() / 2, 40));
  EXPECT_NE(shown.pixel(top) | 0xFF000000u, qRgb(0x35, 0x38, 0x3C));
  EXPECT_FALSE(getPrefs("timelinevisible", true));
  savePrefsNow({{"brushtype", qint64(1)},
                {"currentTool", qint64(0)},
                {"previousTool", qint64(0)},
                {"onion", false},
                {"onionback", qint64(1)},
                {"timelinevisible", true},
                {"lassoFill", false},
                {"brushsize", qint64(5)},
                {"erasersize", qint64(20)},
                {"brushOpacity2", qint64(100)},
                {"fillgap", qint64(0)}});
}

// A first start (nothing stored) shows what a new user is meant to see: the
// timeline without the tool options or the colour panel, and the brush at
// its first settings, so a stroke drawn at once is thin and black. Showing
// all this stores nothing.
TEST_F(ShellApp, AFirstStartShowsTheFirstToolSettingsAndStoresNone) {
  const QString folder = makeProject(test::freshDir("first-start") + "/First.zt");
  QFile::remove(prefsFilePath());
  reloadPrefs();
  start();
  auto d = open(folder);
  ASSERT_TRUE(d);
  waitFor([&] { return pendingActions() == 0; });
  settle();
  MainWindow *w = view(d.get());
  DocumentScreen &c = *DocumentScreen::of(*d);
  DocumentScreenState *state = w->documentScreen();

  EXPECT_TRUE(d->timelineVisible);
  EXPECT_TRUE(state->timelineBlock->isVisible());
  EXPECT_TRUE(c.timelineButton.isTinted);
  EXPECT_FALSE(d->toolOptionsVisible);
  EXPECT_FALSE(state->toolOptionsPanel->isVisible());
  EXPECT_FALSE(c.toolOptionsButton.isTinted);
  EXPECT_FALSE(d->colorPanelVisible);
  EXPECT_FALSE(state->colorColumn && state->colorColumn->isVisible());
  // The canvas follows the toolbar at once, on the screen too.
  const QRect bar = state->toolbarPanel->geometry(), area = state->canvasArea->geometry();
  EXPECT_EQ(area.left(), bar.right() + 1);
  const QImage shown = grabbed(app->root());
  const QPoint besideBar = state->canvasArea->mapTo(app->root(), QPoint(20, area.height() - 20));
  EXPECT_NE(shown.pixel(besideBar) | 0xFF000000u, qRgb(0x35, 0x38, 0x3C));

  EXPECT_EQ(d->currentTool, ToolId::brush);
  EXPECT_TRUE(c.brushButton.isTinted);
  EXPECT_EQ(c.brushSizeSlider.value, 5);
  EXPECT_EQ(d->brushSize, 5);
  EXPECT_EQ(std::tuple(d->brushRed, d->brushGreen, d->brushBlue), std::tuple(0, 0, 0));
  EXPECT_EQ(d->brushOpacity, 255);
  EXPECT_EQ(d->brushFlow, 255);
  EXPECT_EQ(d->brushSpacing, 20);
  EXPECT_EQ(d->canvasView->brushSmoothing, 0);
  EXPECT_EQ(d->canvasView->eraserSize, 20);
  EXPECT_EQ(d->canvasView->eraseOpacity, 255);
  EXPECT_EQ(d->canvasView->eraseFlow, 255);
  EXPECT_EQ(d->canvasView->eraseSpacing, 20);
  EXPECT_EQ(d->canvasView->eraseSmoothing, 0);
  EXPECT_TRUE(d->pressureSensitiveBrush && d->pressureSensitiveEraser);
  EXPECT_TRUE(d->randomizeRotationBrush && d->randomizeRotationEraser);
  EXPECT_FALSE(d->onionEnabled);
  EXPECT_EQ(std::pair(d->onionBack, d->onionForward), std::pair(1, 1));
  EXPECT_EQ(std::pair(d->frontBehindInside, d->frontBehindInsideFill), std::pair(0, 1));
  EXPECT_EQ(d->sample, 0);
  EXPECT_EQ(d->linkButtonText, QStringLiteral("Independent"));
  EXPECT_FALSE(c.lassoFillCheckbox.isChecked);
  EXPECT_EQ(d->currentShape, 0);

  // Nothing of what was shown went into the store.
  QFile file(prefsFilePath());
  const QByteArray stored = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  for (const char *key : {"brushsettingsvisible",
                          "colorpanelvisible",
                          "timelinevisible",
                          "brushsize",
                          "erasersize",
                          "fillexpand",
                          "fillblur",
                          "filltolerance",
                          "fillgap",
                          "brushtype",
                          "erasetype",
                          "brushred",
                          "brushgreen",
                          "brushblue",
                          "brushOpacity2",
                          "brushFlow",
                          "brushspacing",
                          "brushsmoothing",
                          "eraseOpacity",
                          "eraseFlow",
                          "erasespacing",
                          "erasesmoothing",
                          "pressureSensitiveBrush",
                          "pressureSensitiveEraser",
                          "randomizeRotation",
                          "randomizeRotationEraser",
                          "feather",
                          "currentTool",
                          "previousTool",
                          "onion",
                          "onionback",
                          "onionforward",
                          "frontbehind",
                          "frontbehindfill",
                          "sample",
                          "linksetting2",
                          "lassoFill",
                          "currentShape"})
    EXPECT_FALSE(stored.contains('"' + QByteArray(key) + '"')) << key;

  // A stroke across the drawing, then Ctrl+S: the saved drawing holds a
  // black line about 5 pixels thick.
  CanvasWidget *canvas = w->canvas();
  auto mouse = [&](QEvent::Type type, double x) {
    const QPointF p = canvas->view().viewMatrix.map(QPointF(x, 120));
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent e(type, p, canvas->mapToGlobal(p), button, held, Qt::NoModifier);
    QApplication::sendEvent(canvas, &e);
  };
  mouse(QEvent::MouseButtonPress, 60);
  for (int x = 64; x <= 260; x += 4) mouse(QEvent::MouseMove, x);
  mouse(QEvent::MouseButtonRelease, 260);
  settle();
  const QString png = folder + "/0001/0000.png";
  // Dated an hour back, so that the save shows in the file's time however
  // coarse the file system's clock.
  {
    QFile file(png);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(
        file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
  }
  const QDateTime before = QFileInfo(png).lastModified();
  QTest::keyClick(w, Qt::Key_S, Qt::ControlModifier);
  waitFor([&] { return !d->changed && QFileInfo(png).lastModified() != before && pendingActions() == 0; });
  const QImage saved = QImage(png).convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(saved.isNull());
  int thick = 0;
  for (int y = 100; y < 140; ++y) thick += qAlpha(saved.pixel(160, y)) > 127 ? 1 : 0;
  EXPECT_GE(thick, 3);
  EXPECT_LE(thick, 7);
  EXPECT_LT(qRed(saved.pixel(160, 120)), 40);
  EXPECT_GT(qAlpha(saved.pixel(160, 120)), 200);
}

// With two projects open, the one shown next takes the fullscreen state of
// the screen left behind.
TEST_F(ShellApp, TheNextProjectShownKeepsTheFullscreenStateOfTheLastOne) {
  const QString place = test::freshDir("carry-fullscreen");
  savePrefsNow({{"isFullscreen", false}});
  start();
  auto first = open(makeProject(place + "/First.zt"));
  ASSERT_TRUE(first);
  waitFor([&] { return pendingActions() == 0; });
  DocumentScreenState *one = view(first.get())->documentScreen();
  QTest::mouseClick(one->fullscreenButton.widget, Qt::LeftButton, {},
                    one->fullscreenButton.widget->rect().center());
  settle();
  ASSERT_FALSE(first->panelsVisible);
  auto second = open(makeProject(place + "/Second.zt"));
  ASSERT_TRUE(second);
  waitFor([&] { return pendingActions() == 0; });
  settle();
  EXPECT_TRUE(getPrefs("isFullscreen", false));
  EXPECT_FALSE(second->panelsVisible);
  DocumentScreenState *two = view(second.get())->documentScreen();
  EXPECT_FALSE(two->toolbarPanel->isVisible());
  EXPECT_EQ(two->canvasArea->mapTo(app->root(), QPoint(0, 0)).x(), two->mapTo(app->root(), QPoint(0, 0)).x());
  savePrefsNow({{"isFullscreen", false}});
}

// ---- switching, closing and quitting ------------------------------------------------------

TEST_F(ShellApp, QuitAsksAboutEachChangedProjectAndCancelKeepsTheRestOpen) {
  const QString place = test::freshDir("quit");
  start();
  auto third = open(makeProject(place + "/Third.zt"));
  auto second = open(makeProject(place + "/Second.zt"));
  auto first = open(makeProject(place + "/First.zt"));
  ASSERT_TRUE(first && second && third);
  second->changed = true;
  // Closing the window is a quit: First closes, the question comes for Second.
  auto cancel = answerNextBox("Cancel");
  app->root()->close();
  waitFor([&] { return cancel->answered && pendingActions() == 0; });
  settle();
  EXPECT_TRUE(cancel->answered);
  EXPECT_FALSE(exited);
  EXPECT_TRUE(app->root()->isVisible());
  ASSERT_EQ(app->openProjects.size(), 2u);
  EXPECT_EQ(app->openProjects[0], second);
  EXPECT_EQ(app->openProjects[1], third);
  EXPECT_FALSE(app->isQuitting);
  EXPECT_EQ(app->currentRootScreen(), view(second.get()));
  EXPECT_FALSE(QFileInfo::exists(combinePath(tempFolder(), first->workingId)));

  // Again, not saving: every project closes and the process ends with 0.
  auto dontSave = answerNextBox("Don't save");
  app->root()->close();
  waitFor([&] { return exited.has_value(); });
  EXPECT_TRUE(dontSave->answered);
  EXPECT_EQ(exited, 0);
  EXPECT_TRUE(app->openProjects.empty());
}

// The close waits for Ctrl+W to be let go, but never for ever: a W whose
// release went to another of the program's windows is up all the same, and
// one whose release never comes holds the close (and every action queued
// behind it) only a moment.
TEST_F(ShellApp, ACloseKeyWhoseReleaseIsLostHoldsNothingForEver) {
  const QString place = test::freshDir("lostrelease");
  start();
  auto second = open(makeProject(place + "/Second.zt"));
  auto first = open(makeProject(place + "/First.zt"));
  ASSERT_TRUE(first && second);
  auto key = [](QWidget *to, QEvent::Type type) {
    QKeyEvent e(type, Qt::Key_W, Qt::NoModifier, 0, 'w', 0);
    QApplication::sendEvent(to, &e);
  };
  QWidget other;  // a window of the program over the root (a message box)
  other.show();
  key(app->root(), QEvent::KeyPress);
  EXPECT_TRUE(app->root()->keyHeld(Qt::Key_W));
  key(&other, QEvent::KeyRelease);
  EXPECT_FALSE(app->root()->keyHeld(Qt::Key_W));
  other.hide();

  // The release never comes: the close goes on by itself.
  key(app->root(), QEvent::KeyPress);
  ASSERT_TRUE(app->root()->keyHeld(Qt::Key_W));
  detach(doInOrder([first]() -> QCoro::Task<void> { ZT_AWAIT(first->tryToClose()); }));
  bool after = false;
  detach(doInOrder([&after] { after = true; }));
  waitFor([&] { return after; });
  EXPECT_TRUE(after) << "the close, and the queue behind it, waited for a key that was never let go";
  ASSERT_EQ(app->openProjects.size(), 1u);
  EXPECT_EQ(app->openProjects[0], second);
  key(app->root(), QEvent::KeyRelease);
}

TEST_F(ShellApp, QuitWithNothingOpenEndsAtOnce) {
  start();
  app->root()->close();
  waitFor([&] { return exited.has_value(); });
  EXPECT_EQ(exited, 0);
}

// Alt+F4 while a long step holds the window is not held back for after the
// step (a step waiting on ffmpeg may never end): the quit comes at once,
// stops what runs (a control alive is cancelled, so its step gives itself
// up as at Escape) and ends the program.
TEST_F(ShellApp, AltF4WhileFrozenQuitsAtOnceAndStopsTheStepUnderWay) {
  start();
  auto control = std::make_shared<zt::FFmpegControl>();
  app->freezeUI();
  QTest::keyClick(app->root(), Qt::Key_F4, Qt::AltModifier);
  waitFor([&] { return exited.has_value(); });
  EXPECT_EQ(exited, 0);
  EXPECT_TRUE(control->cancelled());
  app->unfreezeUI();
}

// The title bar's close button is the quit of the frameless window: while a
// long step holds the window, under its progress overlay, a click on it acts
// at once, as Alt+F4 does. So do its neighbours, maximise and minimise, and
// a double click on the bar's empty space, which change nothing in the
// project, where a click on a menu of the bar is held back for after the
// step. The clicks come through the window, as a user's: the mouse's, or a
// pen's taps.
struct CloseWhileFrozen : ShellApp {
  QPoint centreOf(QWidget *button) const { return button->mapTo(app->root(), button->rect().center()); }
  void click(QWidget *button, bool pen, bool twice = false) {
    QWindow *window = app->root()->windowHandle();
    const QPoint at = centreOf(button);
    if (!pen) {
      if (twice)
        QTest::mouseDClick(window, Qt::LeftButton, {}, at);
      else
        QTest::mouseClick(window, Qt::LeftButton, {}, at);
      return;
    }
    if (twice) click(button, pen);
    static auto *device = new QPointingDevice(
        "frozen close pen", 4344, QInputDevice::DeviceType::Stylus, QPointingDevice::PointerType::Pen,
        QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1, 3);
    for (const QEvent::Type type : {QEvent::TabletPress, QEvent::TabletRelease}) {
      const Qt::MouseButtons buttons = type == QEvent::TabletPress ? Qt::LeftButton : Qt::NoButton;
      QTabletEvent ev(type, device, at, window->mapToGlobal(at), 0.5, 0, 0, 0, 0, 0, Qt::NoModifier,
                      Qt::LeftButton, buttons);
      QCoreApplication::sendEvent(window, &ev);
    }
  }
  void run(bool pen) {
    start();
    WindowButtons *buttons = app->root()->titleBar()->windowButtons();
    auto control = std::make_shared<zt::FFmpegControl>();
    app->freezeUI();
    hud().start(QStringLiteral("Importing..."));
    ASSERT_TRUE(hud().isVisible);
    const bool maximised = app->root()->isMaximized();
    click(buttons->maximiseButton, pen);
    waitFor([&] { return app->root()->isMaximized() != maximised; }, 400);
    EXPECT_NE(app->root()->isMaximized(), maximised) << "the maximise waited for the step";
    EXPECT_EQ(Shell::instance()->heldBackKeys(), 0) << "the maximise's click was held back";
    // A double click on the bar's empty space restores it at once.
    click(app->root()->titleBar()->leftDragArea(), pen, true);
    waitFor([&] { return app->root()->isMaximized() == maximised; }, 400);
    EXPECT_EQ(app->root()->isMaximized(), maximised) << "the double click on the bar waited for the step";
    EXPECT_EQ(Shell::instance()->heldBackKeys(), 0) << "the double click on the bar was held back";
    // A click on a menu of the bar waits for the step, as every click on
    // the window does.
    MenuBarView *menus = app->root()->titleBar()->menuBar();
    {
      QWindow *window = app->root()->windowHandle();
      const QPoint at = menus->mapTo(app->root(), menus->titleRect("File").center());
      if (!pen) {
        QTest::mouseClick(window, Qt::LeftButton, {}, at);
      } else {
        click(menus, pen);
      }
    }
    settle();
    // (The mouse's way there is held with them.)
    const int heldOnBar = Shell::instance()->heldBackKeys();
    EXPECT_GE(heldOnBar, 2) << "the menu's press and release are not held back";
    click(buttons->minimiseButton, pen);
    waitFor([&] { return app->root()->isMinimized(); }, 400);
    EXPECT_TRUE(app->root()->isMinimized()) << "the minimise waited for the step";
    // Only the mouse's way there waits behind the click held back, as every
    // move does.
    EXPECT_EQ(Shell::instance()->heldBackKeys(), heldOnBar + (pen ? 0 : 1))
        << "the minimise's click was held back";
    EXPECT_FALSE(exited);
    // Shown again, as from the task bar.
    app->root()->showNormal();
    settle();
    // The mouse's way there waits behind the click held back, as every move
    // does.
    if (!pen) QTest::mouseMove(app->root()->windowHandle(), centreOf(buttons->closeButton));
    settle();
    const int held = Shell::instance()->heldBackKeys();
    click(buttons->closeButton, pen);
    waitFor([&] { return exited.has_value(); });
    EXPECT_EQ(exited, 0);
    EXPECT_TRUE(control->cancelled());
    EXPECT_EQ(Shell::instance()->heldBackKeys(), held) << "the close was held back";
    hud().hide();
    app->unfreezeUI();
  }
};

TEST_F(CloseWhileFrozen, AMouseClickQuitsAtOnceWhereOtherClicksWait) {
  run(false);
}

TEST_F(CloseWhileFrozen, APenTapQuitsAtOnceWhereOtherTapsWait) {
  run(true);
}

// "Save" on a project that was never saved, then cancelling the save panel:
// the project stays open and the program keeps running.
TEST_F(ShellApp, QuitWithSaveThatIsCancelledKeepsTheProjectOpen) {
  start();
  auto task = app->openFromUrl(std::nullopt);
  auto untitled = QCoro::waitFor(task);
  settle();
  ASSERT_TRUE(untitled);
  EXPECT_EQ(untitled->savedPath, "Untitled.zt");
  untitled->changed = true;
  auto save = answerNextBox("Save");
  // The save panel comes next: cancel it. The timer deletes itself once
  // done, so the wait below must not read a deleted timer.
  QPointer<QTimer> timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer] {
    if (auto *panel = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      panel->reject();
    }
  });
  timer->start(10);
  app->root()->close();
  waitFor([&] { return save->answered && pendingActions() == 0 && (!timer || !timer->isActive()); });
  settle();
  EXPECT_TRUE(save->answered);
  EXPECT_FALSE(exited);
  ASSERT_EQ(app->openProjects.size(), 1u);
  EXPECT_TRUE(untitled->changed);
  EXPECT_FALSE(app->isQuitting);
  EXPECT_TRUE(QFileInfo(combinePath(tempFolder(), untitled->workingId)).isDir());
}

TEST_F(ShellApp, SwitchingShowsTheChosenProjectsScreen) {
  const QString place = test::freshDir("switch");
  start();
  auto a = open(makeProject(place + "/A.zt"));
  auto b = open(makeProject(place + "/B.zt"));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(app->currentRootScreen(), view(b.get()));
  auto sw = app->switchTo(a);
  QCoro::waitFor(sw);
  settle();
  EXPECT_EQ(app->currentDocument, a);
  EXPECT_EQ(app->openProjects.front(), a);
  EXPECT_EQ(app->currentRootScreen(), view(a.get()));
  EXPECT_EQ(zt::Shell::instance()->freezeCount(), 0);
  // Ctrl+W on the shown project closes it alone; the other one shows.
  QTest::keyClick(view(a.get()), Qt::Key_W, Qt::ControlModifier);
  waitFor([&] { return app->openProjects.size() == 1; });
  EXPECT_EQ(app->currentDocument, b);
  EXPECT_EQ(app->currentRootScreen(), view(b.get()));
  EXPECT_FALSE(exited);
}

// ---- recent projects ---------------------------------------------------------------------

TEST_F(ShellApp, RecentProjectsKeepTwentyNewestWithoutDuplicates) {
  const QString place = test::freshDir("recent");
  start();
  QStringList made;
  for (int i = 0; i < 21; ++i) {
    made << place + "/P" + QString::number(i) + ".zt";
    QDir().mkpath(made.last());
    app->addRecentFile(made.last());
  }
  QStringList file = readTextFile(App::recentFilesPath());
  ASSERT_EQ(file.size(), 20);
  EXPECT_EQ(file.first(), made.last());
  EXPECT_FALSE(file.contains(made.first()));
  app->addRecentFile(made[5]);
  file = readTextFile(App::recentFilesPath());
  EXPECT_EQ(file.first(), made[5]);
  EXPECT_EQ(file.count(made[5]), 1);
  // The file has no line break after the last entry.
  QFile raw(App::recentFilesPath());
  ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
  EXPECT_FALSE(raw.readAll().endsWith('\n'));
  // A deleted project leaves the list at the next start.
  QDir(made[5]).removeRecursively();
  app->readRecentFiles();
  app->cleanRecentFiles();
  EXPECT_FALSE(readTextFile(App::recentFilesPath()).contains(made[5]));
  EXPECT_EQ(readTextFile(App::recentFilesPath()).size(), 19);
}

TEST(FilePanels, ProjectPanelsStartBesideTheLastProject) {
  struct Case {
    QString recent, start;
  };
  for (const Case &c : {Case{"/art/Walk.zt", "/art"}, Case{"/art", "/art"}, Case{"/art/A.ZT/B.zt", "/art"},
                        Case{"Walk.zt", ""}, Case{".", ""}, Case{"", ""}})
    EXPECT_EQ(projectPanelFolder(c.recent), c.start) << c.recent.toStdString();
  savePrefsNow({{"recentfolder", PrefValue(QString("/before"))}});
  rememberProjectFolder("/art/Walk.png");
  EXPECT_EQ(getPrefs("recentfolder", QString()), QString("/before"));
  rememberProjectFolder("/art/Walk.zt");
  EXPECT_EQ(getPrefs("recentfolder", QString()), QString("/art"));
}

// ---- leftovers and crashes -----------------------------------------------------------------

// A killed run left working copies: at the next start those holding a
// project move to "Recovered" under their project's name; backups and
// scratch copies go; a link is removed without touching what it points to.
TEST_F(ShellApp, LeftoverWorkingCopiesAreKeptInRecovered) {
  const QString temp = tempFolder();
  QDir(temp).removeRecursively();
  QDir(App::recoveredFolder()).removeRecursively();
  makeProject(temp + "/work-1");
  writeTextFile(App::notePath("work-1"), "/art/Walk.zt");
  makeProject(temp + "/work-2");  // no note: an untitled project
  QDir().mkpath(temp + "/backup-1/0001");
  writeTextFile(temp + "/backup-1/0001/layerData.txt", "x");
  const QString outside = test::freshDir("outside");
  writeTextFile(outside + "/keep.txt", "mine");
  ASSERT_TRUE(QFile::link(outside, temp + "/link"));
  // The user is told where, once.
  auto box = answerNextBox("OK");
  start(false, true);
  EXPECT_EQ(app->recoveredFolderNotice, App::recoveredFolder());
  const QStringList kept = QDir(App::recoveredFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  ASSERT_EQ(kept.size(), 2);
  EXPECT_TRUE(kept[0].startsWith("Untitled ") && kept[0].endsWith(".zt"));
  EXPECT_TRUE(kept[1].startsWith("Walk ") && kept[1].endsWith(".zt"));
  EXPECT_TRUE(QFile::exists(App::recoveredFolder() + "/" + kept[1] + "/0001/0000.png"));
  EXPECT_TRUE(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty());
  EXPECT_EQ(readTextFile(outside + "/keep.txt"), QStringList{"mine"});
  waitFor([&] { return box->answered; });
  EXPECT_TRUE(box->text.contains(App::recoveredFolder())) << box->text.toStdString();
}

// A working copy a killed run left is compared with the project folder it
// was opened from: one that holds the same files goes without a word; any
// other is kept with what it holds, or with why it cannot be told to hold
// nothing (a project never saved, its folder replaced, a note that does not
// say which folder it was).
TEST(Leftovers, ACopyIsKeptOnlyWhenItCanHoldWorkTheProjectLacks) {
  struct Case {
    const char *name;
    const char *project;  // its folder's name
    // Acts on the copy and its project; returns the note written beside
    // the copy, with its folder's path and identity in `note`.
    std::function<void(const QString &copy, const QString &project, QString &note)> then;
    QString told;  // after the project's path; "" when nothing is kept
    // The copy made as an open makes it, its drawings left for later, and
    // left so by the kill.
    bool deferred = false;
  };
  const auto replace = [](const QString &path, const QByteArray &bytes) {
    ASSERT_TRUE(replaceFile(path, bytes));
  };
  const std::vector<Case> cases{
      {"the same files", "Same.zt", [](const QString &, const QString &, QString &) {}, ""},
      {"a name with a line break", "Two\nlines.zt", [](const QString &, const QString &, QString &) {}, ""},
      {"the marker the open makes", "Marked.zt",
       [](const QString &copy, const QString &, QString &) { writeTextFile(copy + "/.nomedia", QString()); },
       ""},
      {"a drawing changed", "Drawn.zt",
       [&](const QString &copy, const QString &, QString &) { replace(copy + "/0001/0000.png", "stroke"); },
       "1 drawing changed since the last save."},
      {"a layer, the camera and a drawing added", "Timed.zt",
       [&](const QString &copy, const QString &, QString &) {
         replace(copy + "/0001/layerData.txt", "layerName:Layer 1\n0000:0002:0:\n");
         replace(copy + "/camera.txt", "cameraWidth:320\ncameraHeight:240\n0:1,2,100,0,ease,ease");
         replace(copy + "/0001/0001.png", "new");
       },
       "1 drawing, the details of 1 layer and the camera changed since the last save."},
      {"the folder replaced by a copy of it", "Replaced.zt",
       [](const QString &, const QString &project, QString &) {
         ASSERT_TRUE(QDir().rename(project, project + ".old"));
         ASSERT_TRUE(copyDirSync(project + ".old", project));
       },
       "its project folder %1 is no longer the one it was opened from."},
      {"the folder gone", "Gone.zt",
       [](const QString &, const QString &project, QString &) { QDir(project).removeRecursively(); },
       "its project folder %1 is gone."},
      {"a note without the folder's identity", "Unknown.zt",
       [](const QString &, const QString &project, QString &note) { note = project; },
       "it cannot be told whether %1 is still the folder it was opened from."},
      {"drawings left for later, the folder replaced", "Later.zt",
       [](const QString &, const QString &project, QString &) {
         ASSERT_TRUE(QDir().rename(project, project + ".old"));
         makeProject(project);
       },
       "it lacks 1 drawing, which was to come from %1/0000, %1/0001 (the folder %1 is no longer the one it "
       "was "
       "opened from).",
       true},
      {"never saved", "Untitled.zt",
       [](const QString &, const QString &, QString &note) { note = "Untitled.zt"; },
       "a project never saved."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString dir = test::freshDir("leftovers");
    const QString project = makeProject(dir + "/" + c.project);
    const QString temp = dir + "/temp";
    // Shared as an open shares it, and noted as the program notes it.
    if (c.deferred) {
      apptest::writeLayer(project, 1, "Layer 1", "0000:0001:1:\n");
      ASSERT_TRUE(std::make_shared<DeferredLinks>(project, temp + "/work")->linkFirst(nullptr));
    } else {
      ASSERT_TRUE(linkTree(project, temp + "/work"));
    }
    QString note = project + "\nidentity:" + QString::fromUtf8(Document::folderIdentity(project));
    c.then(temp + "/work", project, note);
    writeTextFile(temp + "/work.project", note);
    QDir(App::recoveredFolder()).removeRecursively();
    const App::Leftovers found = App::recoverLeftovers(temp);
    EXPECT_EQ(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    if (c.told.isEmpty()) {
      EXPECT_TRUE(found.folder.isEmpty());
      EXPECT_EQ(found.copies, QStringList());
      EXPECT_FALSE(QFileInfo::exists(App::recoveredFolder()));
      continue;
    }
    const QStringList kept = QDir(App::recoveredFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(found.folder, App::recoveredFolder());
    const QString name = deletingPathExtension(QString(c.project));
    EXPECT_EQ(found.copies, QStringList{name + ", kept as \"" + kept[0] + "\": " + c.told.arg(project)});
    // Nothing of the folder now at the project's place.
    EXPECT_EQ(QFile::exists(App::recoveredFolder() + "/" + kept[0] + "/0001/0000.png"), !c.deferred);
  }
  QDir(App::recoveredFolder()).removeRecursively();
}

// A program that runs beside another never shares its temporary folder: the
// folder another running program holds is left alone, at start and at quit;
// once that program has ended, the next start keeps the work it left.
TEST_F(ShellApp, TheTemporaryFolderOfAnotherRunningProgramIsLeftAlone) {
  QDir(App::recoveredFolder()).removeRecursively();
  const QString shared = tempFolder();
  const QString other = deletingLastPathComponent(shared) + "/temp-2";
  QDir(other).removeRecursively();
  makeProject(other + "/work-9");
  writeTextFile(other + "/work-9.project", "/art/Run.zt");
  {
    const std::unique_ptr<TempFolderLock> running = TempFolderLock::tryLock("temp-2");
    ASSERT_TRUE(running);
    start();
    EXPECT_EQ(tempFolder(), shared);
    EXPECT_TRUE(QFile::exists(other + "/work-9/0001/0000.png"));
    // Quitting empties this program's folder only.
    writeTextFile(shared + "/scratch", "x");
    app->exitProcess(0);
    EXPECT_FALSE(QFile::exists(shared + "/scratch"));
    EXPECT_TRUE(QFile::exists(other + "/work-9/0001/0000.png"));
    EXPECT_TRUE(QFile::exists(other + "/work-9.project"));
    settle();
    app.reset();
    settle(2);
  }
  // That program ended without quitting: its work is kept, its folder goes.
  auto box = answerNextBox("OK");
  start(false, true);
  EXPECT_EQ(app->recoveredFolderNotice, App::recoveredFolder());
  const QStringList kept = QDir(App::recoveredFolder()).entryList({"Run *.zt"}, QDir::Dirs);
  ASSERT_EQ(kept.size(), 1);
  EXPECT_TRUE(QFile::exists(App::recoveredFolder() + "/" + kept[0] + "/0001/0000.png"));
  EXPECT_FALSE(QFileInfo::exists(other));
  waitFor([&] { return box->answered; });
}

// The shared folder held by a running program: this one works in a folder
// of its own beside it, opens its projects there, and neither recovers nor
// empties what the other holds.
TEST_F(ShellApp, AProgramBesideARunningOneWorksInAFolderOfItsOwn) {
  const QString shared = tempFolder();
  QDir(shared).removeRecursively();
  makeProject(shared + "/live-1");
  writeTextFile(shared + "/live-1.project", "/art/Live.zt");
  const std::unique_ptr<TempFolderLock> running = TempFolderLock::tryLock("temp");
  ASSERT_TRUE(running);
  start(false, true);
  const QString own = tempFolder();
  EXPECT_EQ(own, deletingLastPathComponent(shared) + "/temp-2");
  EXPECT_TRUE(app->recoveredFolderNotice.isEmpty());
  auto d = open(makeProject(test::freshDir("beside") + "/Walk.zt"));
  ASSERT_TRUE(d);
  EXPECT_TRUE(QFile::exists(own + "/" + d->workingId + "/0001/0000.png"));
  auto closing = d->close();
  QCoro::waitFor(closing);
  settle();
  app->exitProcess(0);
  EXPECT_EQ(exited, 0);
  EXPECT_FALSE(QFileInfo::exists(own));
  EXPECT_TRUE(QFile::exists(shared + "/live-1/0001/0000.png"));
  EXPECT_TRUE(QFile::exists(shared + "/live-1.project"));
}

// Something other than a real folder in the place of "temp" or "temp-2", or
// of their lock files (a link to a folder of the user's, a plain file, a
// FIFO): the program passes it over and works in the next real folder; a
// project opened and closed there, and the quit, leave what the link points
// to as it was (a file of the user's named like a note included) and the
// entry itself where it is.
TEST_F(ShellApp, AnythingButARealFolderInATemporaryFolderPlaceIsPassedOver) {
  enum Kind { Link, PlainFile, Fifo };
  struct Case {
    const char *entry;
    Kind kind;
    bool sharedHeld;  // "temp" is held by another running program
    const char *taken;
  };
  const Case cases[] = {
      {"temp", Link, false, "temp-2"},       {"temp", PlainFile, false, "temp-2"},
      {"temp", Fifo, false, "temp-2"},       {"temp-2", Link, true, "temp-3"},
      {"temp-2", PlainFile, true, "temp-3"}, {"temp-2", Fifo, true, "temp-3"},
      {"temp.lock", Link, false, "temp-2"},  {"temp.lock", Fifo, false, "temp-2"},
      {"temp-2.lock", Link, true, "temp-3"}, {"temp-2.lock", Fifo, true, "temp-3"},
  };
  const QString shared = tempFolder();
  const QString parent = deletingLastPathComponent(shared);
  QDir().mkpath(parent);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.entry) + " kind " + std::to_string(int(c.kind)));
    for (const QString &name : {QString("temp"), QString("temp-2"), QString("temp-3")}) {
      const QString path = parent + "/" + name;
      if (QFileInfo(path).isSymLink() || !QFileInfo(path).isDir())
        QFile::remove(path);
      else
        QDir(path).removeRecursively();
      QFile::remove(path + ".lock");
    }
    const QString outside = test::freshDir("besidetemp");
    makeProject(outside + "/album");
    writeTextFile(outside + "/someone.project", "/home/someone/Walk.zt");
    writeTextFile(outside + "/held.lock", "");
    const auto entriesOutside = [&] {
      QStringList all;
      QDirIterator it(outside, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                      QDirIterator::Subdirectories);
      while (it.hasNext()) {
        const QString path = it.next();
        all << path + ":" + QString::number(QFileInfo(path).size());
      }
      all.sort();
      return all;
    };
    const QStringList before = entriesOutside();
    const QString place = parent + "/" + c.entry;
    const bool isLock = place.endsWith(".lock");
    switch (c.kind) {
      case Link:
        ASSERT_TRUE(QFile::link(isLock ? outside + "/held.lock" : outside, place));
        break;
      case PlainFile:
        writeTextFile(place, "not a folder");
        break;
      case Fifo:
        ASSERT_EQ(::mkfifo(QFile::encodeName(place).constData(), 0600), 0);
        break;
    }
    std::unique_ptr<TempFolderLock> other;
    if (c.sharedHeld) {
      other = TempFolderLock::tryLock("temp");
      ASSERT_TRUE(other);
    }
    start(false, true);
    const QString own = parent + "/" + c.taken;
    EXPECT_EQ(tempFolder(), own);
    EXPECT_TRUE(app->noWorkingFolder.isEmpty());
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(own).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    auto d = open(makeProject(test::freshDir("besidetempproject") + "/Walk.zt"));
    ASSERT_TRUE(d);
    EXPECT_TRUE(QFile::exists(own + "/" + d->workingId + "/0001/0000.png"));
    EXPECT_TRUE(QFile::exists(App::notePath(d->workingId)));
    auto closing = d->close();
    QCoro::waitFor(closing);
    settle();
    EXPECT_FALSE(QFile::exists(App::notePath(d->workingId)));
    app->exitProcess(0);
    settle();
    app.reset();
    settle(2);
    EXPECT_EQ(entriesOutside(), before);
    ASSERT_EQ(::lstat(QFile::encodeName(place).constData(), &st), 0);
    EXPECT_EQ(c.kind == Link, S_ISLNK(st.st_mode));
    EXPECT_EQ(c.kind == Fifo, S_ISFIFO(st.st_mode));
    QFile::remove(place);
  }
}

// The folder the temporary folders go in cannot be written (a plain file
// has its place here; a read-only folder refuses the same way to anyone
// but the administrator): the program says so, not that other running
// programs hold every temporary folder.
TEST_F(ShellApp, AFolderForTheTemporaryFoldersThatCannotBeWrittenIsToldAsSuch) {
  struct LocalAppData {
    QByteArray before = qgetenv("LOCALAPPDATA");
    ~LocalAppData() { qputenv("LOCALAPPDATA", before); }
  } restore;
  const QString root = test::freshDir("unwritabletemp");
  writeTextFile(root + "/Zeltra", "not a folder");
  qputenv("LOCALAPPDATA", root.toUtf8());
  auto box = answerNextBox("OK");
  start();
  EXPECT_TRUE(app->noWorkingFolder.contains("cannot be written")) << app->noWorkingFolder.toStdString();
  EXPECT_TRUE(app->noWorkingFolder.contains(root + "/Zeltra")) << app->noWorkingFolder.toStdString();
  EXPECT_FALSE(app->noWorkingFolder.contains("held by another")) << app->noWorkingFolder.toStdString();
  waitFor([&] { return box->answered; });
  EXPECT_TRUE(box->text.contains("cannot be written")) << box->text.toStdString();
  EXPECT_EQ(readTextFile(root + "/Zeltra"), QStringList{"not a folder"});
}

// A note in the temporary folder that is not this program's (put there
// while it runs) stays when the program's own notes go with their working
// copies.
TEST_F(ShellApp, OnlyTheProgramsOwnNotesAreRemoved) {
  start();
  writeTextFile(tempFolder() + "/someone.project", "/home/someone/Walk.zt");
  auto d = open(makeProject(test::freshDir("ownnotes") + "/Walk.zt"));
  ASSERT_TRUE(d);
  const QString note = App::notePath(d->workingId);
  EXPECT_TRUE(QFile::exists(note));
  auto closing = d->close();
  QCoro::waitFor(closing);
  settle();
  EXPECT_FALSE(QFile::exists(note));
  EXPECT_EQ(readTextFile(tempFolder() + "/someone.project"), QStringList{"/home/someone/Walk.zt"});
}

// An error in a background task reaches the crash handler: each changed
// project is copied (a saved one beside itself, a never saved one into
// "Recovered"), the dialog lists the copies and the process ends non-zero.
TEST_F(ShellApp, CrashCopiesChangedProjectsAndEndsNonZero) {
  const QString place = test::freshDir("crash");
  start();
  installCrashHooks();
  std::optional<int> crashExit;
  crashExitHook = [&](int code) { crashExit = code; };
  auto saved = open(makeProject(place + "/Walk.zt"));
  auto calm = open(makeProject(place + "/Calm.zt"));
  auto task = app->openFromUrl(std::nullopt);
  auto untitled = QCoro::waitFor(task);
  settle();
  ASSERT_TRUE(saved && calm && untitled);
  // Draw on Walk through its window so that it has unsaved work.
  auto sw = app->switchTo(saved);
  QCoro::waitFor(sw);
  settle();
  MainWindow *walk = view(saved.get());
  CanvasWidget *canvas = walk->canvas();
  QTest::keyClick(walk, Qt::Key_B);
  settle();
  const QPoint from = canvas->view().viewMatrix.map(QPointF(40, 120)).toPoint();
  QTest::mousePress(canvas, Qt::LeftButton, {}, from);
  for (int x = 45; x <= 280; x += 5) {
    const QPointF p = canvas->view().viewMatrix.map(QPointF(x, 120));
    QMouseEvent move(QEvent::MouseMove, p, canvas->mapToGlobal(p), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(canvas, &move);
  }
  QTest::mouseRelease(canvas, Qt::LeftButton, {}, canvas->view().viewMatrix.map(QPointF(280, 120)).toPoint());
  settle();
  ASSERT_TRUE(saved->changed);
  untitled->changed = true;
  EXPECT_FALSE(calm->changed);

  auto box = answerNextBox("OK");
  detach([]() -> QCoro::Task<void> {
    ZT_AWAIT(delay(1));
    throw std::runtime_error("broken on purpose");
  }());
  waitFor([&] { return crashExit.has_value(); });
  EXPECT_EQ(crashExit, kCrashExitCode);
  ASSERT_TRUE(box->answered);
  EXPECT_TRUE(box->text.startsWith("broken on purpose\n\n(in a background task)\n#0 "))
      << box->text.toStdString();
  // The stack names the calls that led to the handler, readable.
  EXPECT_TRUE(box->text.contains("CrashCopiesChangedProjectsAndEndsNonZero_Test::TestBody()"))
      << box->text.toStdString();
  const QStringList beside = QDir(place).entryList({"Walk.*.zt"}, QDir::Dirs);
  ASSERT_EQ(beside.size(), 1);
  EXPECT_TRUE(QRegularExpression("^Walk\\.\\d{14}\\.zt$").match(beside[0]).hasMatch())
      << beside[0].toStdString();
  EXPECT_TRUE(box->text.contains("Saving copy of Walk to: " + place + "/" + beside[0]));
  EXPECT_TRUE(QDir(place).entryList({"Calm.*.zt"}, QDir::Dirs).isEmpty());
  // The copy holds the stroke (the working copy's drawing).
  const QImage copied =
      QImage(place + "/" + beside[0] + "/0001/0000.png").convertToFormat(QImage::Format_ARGB32);
  EXPECT_GT(qAlpha(copied.pixel(160, 120)), 200);
  const QStringList recovered = QDir(App::recoveredFolder()).entryList({"Untitled.*.zt"}, QDir::Dirs);
  ASSERT_EQ(recovered.size(), 1);
  EXPECT_TRUE(
      box->text.contains("Saving copy of Untitled to: " + App::recoveredFolder() + "/" + recovered[0]));
  crashExitHook = [](int code) { ::_exit(code); };
  setDetachedErrorHandler([](const QString &) {});
}

// A handled crash, then the next start: each changed project has the one
// copy the crash handler made (beside it, or in "Recovered" for one never
// saved), and the start recovers nothing more: neither those projects again
// nor the unchanged one, whose folder holds all of it.
TEST_F(ShellApp, AfterAHandledCrashTheNextStartRecoversNothingTwice) {
  const QString place = test::freshDir("crashrestart");
  QDir(App::recoveredFolder()).removeRecursively();
  start();
  installCrashHooks();
  std::optional<int> crashExit;
  crashExitHook = [&](int code) { crashExit = code; };
  auto walk = open(makeProject(place + "/Walk.zt"));
  auto calm = open(makeProject(place + "/Calm.zt"));
  auto newProject = app->openFromUrl(std::nullopt);
  auto untitled = QCoro::waitFor(newProject);
  settle();
  ASSERT_TRUE(walk && calm && untitled);
  // A stroke through the window of each project to change.
  auto stroke = [&](const std::shared_ptr<Document> &d) {
    auto sw = app->switchTo(d);
    QCoro::waitFor(sw);
    settle();
    MainWindow *window = view(d.get());
    CanvasWidget *canvas = window->canvas();
    QTest::keyClick(window, Qt::Key_B);
    settle();
    auto at = [&](double x) { return canvas->view().viewMatrix.map(QPointF(x, 120)); };
    QTest::mousePress(canvas, Qt::LeftButton, {}, at(40).toPoint());
    for (int x = 45; x <= 280; x += 5) {
      QMouseEvent move(QEvent::MouseMove, at(x), canvas->mapToGlobal(at(x)), Qt::NoButton, Qt::LeftButton,
                       Qt::NoModifier);
      QApplication::sendEvent(canvas, &move);
    }
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, at(280).toPoint());
    settle();
  };
  stroke(walk);
  stroke(untitled);
  ASSERT_TRUE(walk->changed && untitled->changed);
  ASSERT_FALSE(calm->changed);

  auto box = answerNextBox("OK");
  detach([]() -> QCoro::Task<void> {
    ZT_AWAIT(delay(1));
    throw std::runtime_error("broken on purpose");
  }());
  waitFor([&] { return crashExit.has_value(); });
  ASSERT_EQ(crashExit, kCrashExitCode);
  ASSERT_TRUE(box->answered);
  crashExitHook = [](int code) { ::_exit(code); };
  setDetachedErrorHandler([](const QString &) {});
  // The program is gone with its projects open.
  walk.reset();
  calm.reset();
  untitled.reset();
  app.reset();
  settle(2);

  // A notice that work was kept would be answered, not waited on forever.
  QStringList notices;
  QTimer answer;
  answer.setInterval(10);
  QObject::connect(&answer, &QTimer::timeout, [&notices] {
    auto *notice = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!notice || !notice->isVisible() || notice->buttons().isEmpty()) return;
    notices << notice->text();
    QTest::mouseClick(notice->buttons().first(), Qt::LeftButton);
  });
  answer.start();
  start(false, true);
  settle(20);
  answer.stop();
  EXPECT_EQ(app->recoveredFolderNotice, QString());
  EXPECT_EQ(notices, QStringList());
  // One copy of Walk beside it, holding the stroke; none of Calm.
  const QStringList beside = QDir(place).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  ASSERT_EQ(beside.size(), 3) << beside.join(' ').toStdString();
  EXPECT_EQ(beside[0], "Calm.zt");
  EXPECT_TRUE(QRegularExpression("^Walk\\.\\d{14}\\.zt$").match(beside[1]).hasMatch())
      << beside[1].toStdString();
  EXPECT_EQ(beside[2], "Walk.zt");
  EXPECT_GT(qAlpha(QImage(place + "/" + beside[1] + "/0001/0000.png").pixel(160, 120)), 200);
  // One copy of the untitled project in "Recovered", and nothing else there.
  const QStringList recovered = QDir(App::recoveredFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  ASSERT_EQ(recovered.size(), 1) << recovered.join(' ').toStdString();
  EXPECT_TRUE(QRegularExpression("^Untitled\\.\\d{14}\\.zt$").match(recovered[0]).hasMatch())
      << recovered[0].toStdString();
  EXPECT_TRUE(QDir(tempFolder()).entryList({"*.project"}, QDir::Files).isEmpty());
}

// ---- one instance ------------------------------------------------------------------------

TEST(InstanceGuard, SecondStartHandsOverAndOnlyWellFormedMessagesCount) {
  const QString name = test::freshDir("guard") + "/socket";
  InstanceGuard first(name);
  ASSERT_EQ(first.start(InstanceGuard::activateMessage()), InstanceGuard::Start::Listening);
  int activated = 0;
  QStringList opened;
  first.onActivate = [&] { ++activated; };
  first.onOpen = [&](const QString &p) { opened << p; };
  const QString project = test::freshDir("guard-project") + "/Walk.zt";
  QDir().mkpath(project);
  const QString notProject = test::freshDir("guard-plain");
  // Any name a folder can have travels whole: line breaks, the escape
  // character, a backslash.
  const QString oddProject = test::freshDir("guard-odd") + "/Two\nlines %0A 100% \\r\r.zt";
  QDir().mkpath(oddProject);
  struct Case {
    QByteArray message;
    int activated, opened;
  };
  const std::vector<Case> cases = {
      {InstanceGuard::activateMessage(), 1, 0},
      {InstanceGuard::openMessage(project), 1, 1},
      {InstanceGuard::openMessage("Walk.zt"), 1, 1},                // relative
      {InstanceGuard::openMessage(notProject), 1, 1},               // not a project
      {InstanceGuard::openMessage(project + "/../Gone.zt"), 1, 1},  // missing
      {"open\n" + project.toUtf8() + "\nextra\n", 1, 1},
      {QByteArray(5000, 'a'), 1, 1},
      {"activate", 1, 1},  // no line end
      {InstanceGuard::openMessage(oddProject), 1, 2},
      {QByteArray(20000, 'a'), 1, 2},
  };
  for (const Case &c : cases) {
    InstanceGuard second(name);
    EXPECT_EQ(second.start(c.message), InstanceGuard::Start::HandedOver);
    waitFor([&] { return activated == c.activated && opened.size() == c.opened; }, 50);
    settle(3);
    EXPECT_EQ(activated, c.activated) << c.message.left(40).toStdString();
    EXPECT_EQ(opened.size(), c.opened) << c.message.left(40).toStdString();
  }
  EXPECT_EQ(opened.value(0), project);
  EXPECT_EQ(opened.value(1), oddProject);
}

// Peers that connect and say nothing hold a place each, and only a few
// places exist: a later peer waits until one is free, and is then served.
TEST(InstanceGuard, AFewPeersAreServedAtOnceAndTheRestInTurn) {
  const QString name = test::freshDir("guard-peers") + "/socket";
  InstanceGuard first(name);
  ASSERT_EQ(first.start(InstanceGuard::activateMessage()), InstanceGuard::Start::Listening);
  int activated = 0;
  first.onActivate = [&] { ++activated; };
  auto connectTo = [&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(name);
    memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    return fd;
  };
  std::vector<int> silent;
  for (int i = 0; i < 30; ++i) silent.push_back(connectTo());
  settle(20);
  // One that speaks and hangs up waits behind the silent ones.
  const int speaker = connectTo();
  ASSERT_EQ(::write(speaker, "activate\n", 9), 9);
  ::close(speaker);
  settle(20);
  QTest::qWait(200);
  EXPECT_EQ(activated, 0);
  // As the silent ones hang up, places come free and it is served.
  for (const int fd : silent) ::close(fd);
  waitFor([&] { return activated == 1; }, 400);
  EXPECT_EQ(activated, 1);
}

TEST(InstanceGuard, SocketLeftByAKilledRunIsTakenOver) {
  const QString name = test::freshDir("stale") + "/socket";
  // A bound socket nobody listens on, as a killed run leaves it.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const QByteArray path = name.toUtf8();
  ASSERT_LT(size_t(path.size()), sizeof addr.sun_path);
  memcpy(addr.sun_path, path.constData(), size_t(path.size()));
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  ::close(fd);
  ASSERT_TRUE(QFileInfo::exists(name));
  InstanceGuard guard(name);
  EXPECT_EQ(guard.start(InstanceGuard::activateMessage()), InstanceGuard::Start::Listening);
  EXPECT_EQ(QFileInfo(name).permissions() & (QFile::ReadOther | QFile::WriteOther), 0);
}

}  // namespace shell_test
