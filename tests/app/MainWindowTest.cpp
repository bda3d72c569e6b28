#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QMap>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <cmath>

#include "TestSupport.h"
#include "app/App.h"
#include "app/AppTestSupport.h"
#include "app/Application.h"
#include "app/MainWindow.h"
#include "app/XSession.h"
#include "controls/Shell.h"
#include "controls/XoProgressBar.h"
#include "document/Document.h"
#include "document/canvas/CanvasView.h"
#include "document/canvas/CanvasWidget.h"
#include "paint/SelectionRecords.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace main_window_test {

using namespace zt;

namespace {

using apptest::settle;

using apptest::writeText;

// A project of 320 x 240 with a white Background and one empty drawing.
QString makeProject(const QString &folder) {
  apptest::writeProjectBase(folder);
  apptest::writeLayer(folder, 1, "Layer 1", "0000:0001:0:\n");
  apptest::writeFilledDrawing(folder + "/0001/0000.png");
  return folder;
}

}  // namespace

TEST(Application, ProjectPathIsTheFirstArgumentThatIsNotAnOption) {
  EXPECT_EQ(projectPathFromArguments({"zeltra", "/a/b.zt"}), QString("/a/b.zt"));
  EXPECT_EQ(projectPathFromArguments({"zeltra", "--x", "/p.zt"}), QString("/p.zt"));
  EXPECT_EQ(projectPathFromArguments({"zeltra"}), std::nullopt);
  // A relative path is taken from the folder the program was started in.
  EXPECT_EQ(projectPathFromArguments({"zeltra", "walks/../Walk.zt"}),
            QDir::current().absoluteFilePath("Walk.zt"));
}

// Start with a project from the command line, draw a stroke with the mouse,
// press Ctrl+S: the project's PNG holds the stroke.
TEST(MainWindow, MouseStrokeIsInTheSavedPngAfterCtrlS) {
  const QString folder = makeProject(test::freshDir("mainwindow") + "/drawn.zt");
  // The screen shows the stored brush size; this stroke is drawn with 30.
  savePrefsNow({{"brushsize", qint64(30)}});
  AppHost host;
  MainWindow window(host);
  window.resize(900, 700);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const std::optional<QString> path = projectPathFromArguments({"zeltra", folder});
  auto doc = QCoro::waitFor(window.openProject(path));
  ASSERT_TRUE(doc);
  settle();
  CanvasWidget *canvas = window.canvas();
  ASSERT_NE(canvas, nullptr);
  EXPECT_EQ(window.windowTitle(), QString("Zeltra"));
  // The brush (key B), then a stroke across the middle of the canvas.
  QTest::keyClick(&window, Qt::Key_B);
  settle();
  ASSERT_EQ(doc->currentTool, 0);
  auto screen = [&](double x, double y) { return canvas->view().viewMatrix.map(QPointF(x, y)).toPoint(); };
  QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, screen(40, 120));
  for (int x = 45; x <= 280; x += 5) {
    QMouseEvent move(QEvent::MouseMove, QPointF(screen(x, 120)), canvas->mapToGlobal(QPointF(screen(x, 120))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(canvas, &move);
  }
  QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, screen(280, 120));
  settle();
  QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
  settle(40);
  for (int i = 0; i < 200 && doc->changed; ++i) settle(1);

  QImage saved(folder + "/0001/0000.png");
  ASSERT_FALSE(saved.isNull());
  saved = saved.convertToFormat(QImage::Format_ARGB32);
  EXPECT_GT(qAlpha(saved.pixel(160, 120)), 200);
  EXPECT_LT(qRed(saved.pixel(160, 120)), 60);
  EXPECT_EQ(qAlpha(saved.pixel(160, 20)), 0);
  EXPECT_EQ(qAlpha(saved.pixel(10, 120)), 0);

  // Ctrl+Z takes the stroke back off the canvas; Ctrl+Shift+Z brings it back.
  QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
  settle(20);
  EXPECT_EQ(qAlpha(doc->canvasImage.pixel(160, 120)), 0);
  QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  settle(20);
  EXPECT_GT(qAlpha(doc->canvasImage.pixel(160, 120)), 200);
}

// ---- what the screen shows and what is saved -------------------------------------------------

namespace {

struct Session {
  QString folder;
  AppHost host;
  MainWindow window{host};
  std::shared_ptr<Document> doc;
  CanvasWidget *canvas = nullptr;

  explicit Session(const QString &name) {
    folder = makeProject(test::freshDir(name) + "/" + name + ".zt");
    // The screen shows the stored brush; these strokes are drawn 30 wide,
    // so that the coarse grid that compares screen and drawing meets them.
    savePrefsNow({{"brushsize", qint64(30)}});
    // Room for a canvas of about the size these strokes were made for beside
    // the screen's panels.
    window.resize(1250, 950);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    doc = QCoro::waitFor(window.openProject(folder));
    settle();
    canvas = window.canvas();
  }
  QPointF screen(QPointF c) const { return canvas->view().viewMatrix.map(c); }
  void mouse(QEvent::Type type, QPointF canvasPoint) {
    const QPointF p = screen(canvasPoint);
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent e(type, p, canvas->mapToGlobal(p), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(canvas, &e);
  }
  void drag(std::vector<QPointF> pts) {
    canvas->repaint();
    mouse(QEvent::MouseButtonPress, pts[0]);
    for (size_t i = 1; i < pts.size(); ++i) mouse(QEvent::MouseMove, pts[i]);
    mouse(QEvent::MouseButtonRelease, pts.back());
    settle();
  }
  void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QTest::keyClick(&window, k, m);
    settle();
  }
  // Ctrl+S, and the drawing as the project folder now holds it.
  QImage saved() {
    const QString png = folder + "/0001/0000.png";
    const QDateTime before = QFileInfo(png).lastModified();
    EXPECT_TRUE(doc->changed);  // every edit is unsaved work until saved
    key(Qt::Key_S, Qt::ControlModifier);
    for (int i = 0; i < 400 && (doc->changed || QFileInfo(png).lastModified() == before); ++i) settle(1);
    EXPECT_FALSE(doc->changed);
    EXPECT_NE(QFileInfo(png).lastModified(), before);
    return QImage(png).convertToFormat(QImage::Format_ARGB32);
  }
  // The canvas as grabbed, with the pointer outside it.
  QImage shown() {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(canvas, &leave);
    settle();
    return canvas->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  }
};

// Points of the canvas where the screen and the saved drawing (over the white
// background) disagree on ink, and points where both show ink.
std::pair<int, int> compare(Session &s, const QImage &screen, const QImage &png) {
  int disagree = 0, inked = 0;
  for (int y = 4; y < 240; y += 6)
    for (int x = 4; x < 320; x += 6) {
      const QPointF p = s.screen(QPointF(x + 0.5, y + 0.5)) * screen.devicePixelRatio();
      const int shownRed = qRed(screen.pixel(int(p.x()), int(p.y())));
      const int alpha = qAlpha(png.pixel(x, y));
      // Decisive pixels only: the edges of a stroke are resampled on screen.
      const bool shownInk = shownRed<60, shownPaper = shownRed> 200;
      const bool savedInk = alpha > 200, savedPaper = alpha < 50;
      if ((shownInk && savedPaper) || (shownPaper && savedInk)) ++disagree;
      if (shownInk && savedInk) ++inked;
    }
  return {disagree, inked};
}

}  // namespace

// Draw, lasso and move a part, choose the brush, undo, redo: after each save
// the project holds exactly what the screen showed.
TEST(MainWindow, ScreenAndSavedDrawingAgreeThroughEdits) {
  Session s("agree");
  ASSERT_TRUE(s.doc && s.canvas);
  s.key(Qt::Key_B);
  std::vector<QPointF> line;
  for (int x = 40; x <= 120; x += 4) line.push_back(QPointF(x, 60));
  s.drag(line);
  QImage png = s.saved();
  auto [bad, ink] = compare(s, s.shown(), png);
  EXPECT_EQ(bad, 0);
  EXPECT_GT(ink, 10);
  EXPECT_GT(qAlpha(png.pixel(80, 60)), 200);

  // Lasso the stroke's right half and move it down by 80.
  s.key(Qt::Key_L);
  s.drag({{78, 30}, {80, 30}, {140, 30}, {140, 90}, {80, 90}});
  ASSERT_EQ(s.canvas->canvasView().mode(), Mode::lasso);
  s.drag({{100, 55}, {101, 55}, {101, 135}});
  // Still floating: the screen shows it moved, the save commits it first.
  const QImage floating = s.shown();
  png = s.saved();
  std::tie(bad, ink) = compare(s, floating, png);
  EXPECT_EQ(bad, 0);
  EXPECT_GT(qAlpha(png.pixel(110, 140)), 200);
  EXPECT_EQ(qAlpha(png.pixel(110, 60)), 0);

  // Another lift and move, committed by the brush key this time.
  s.key(Qt::Key_L);
  s.drag({{30, 30}, {32, 30}, {70, 30}, {70, 90}, {32, 90}});
  // Pressed beside the pivot, which sits in the middle.
  s.drag({{42, 50}, {43, 50}, {43, 190}});
  s.key(Qt::Key_B);
  ASSERT_EQ(s.canvas->canvasView().mode(), Mode::none);
  png = s.saved();
  std::tie(bad, ink) = compare(s, s.shown(), png);
  EXPECT_EQ(bad, 0);
  EXPECT_GT(qAlpha(png.pixel(50, 200)), 200);
  EXPECT_EQ(qAlpha(png.pixel(50, 60)), 0);

  // A second stroke; undo and redo it, then undo past it into the floating
  // selection: each time the screen and the save agree.
  s.drag({{200, 160}, {240, 160}, {280, 160}});
  auto check = [&](bool strokeThere) {
    const QImage screen = s.shown();
    const QImage saved = s.saved();
    auto [disagree, inked] = compare(s, screen, saved);
    EXPECT_EQ(disagree, 0);
    EXPECT_GT(inked, 10);
    EXPECT_EQ(qAlpha(saved.pixel(240, 160)) > 200, strokeThere);
  };
  check(true);
  s.key(Qt::Key_Z, Qt::ControlModifier);
  check(false);
  s.key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  check(true);
  s.key(Qt::Key_Z, Qt::ControlModifier);
  s.key(Qt::Key_Z, Qt::ControlModifier);
  check(false);
}

// Closing asks about unsaved changes; "Cancel" keeps everything, "Don't save"
// closes and deletes the working copy and its undo backups.
TEST(MainWindow, ClosingAsksAndLeavesNoWorkingCopy) {
  Session s("closing");
  ASSERT_TRUE(s.doc);
  const QString working = combinePath(tempFolder(), s.doc->workingId);
  ASSERT_TRUE(QFileInfo(working).isDir());
  s.key(Qt::Key_B);
  s.drag({{40, 60}, {80, 60}, {120, 60}});
  ASSERT_TRUE(s.doc->changed);
  ASSERT_FALSE(s.doc->history.actions().empty());
  QCoro::waitFor(s.doc->waitForBackups());
  std::optional<QString> backup;
  for (const auto &a : s.doc->history.actions())
    if (a->backupId) backup = combinePath(tempFolder(), *a->backupId);
  ASSERT_TRUE(backup && QFile::exists(*backup));

  QStringList asked;
  QString answer = "Cancel";
  QTimer clicker;
  clicker.setInterval(20);
  QObject::connect(&clicker, &QTimer::timeout, [&] {
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box) return;
    asked << box->windowTitle();
    for (QAbstractButton *b : box->buttons())
      if (b->text() == answer) {
        QTest::mouseClick(b, Qt::LeftButton);
        return;
      }
  });
  clicker.start();
  s.window.close();
  settle(20);
  EXPECT_EQ(asked, QStringList{"Save changes to project \"closing\"?"});
  EXPECT_TRUE(s.window.isVisible());
  EXPECT_TRUE(QFileInfo(working).isDir());

  answer = "Don't save";
  s.window.close();
  settle(40);
  EXPECT_EQ(asked.size(), 2);
  EXPECT_FALSE(s.window.isVisible());
  EXPECT_FALSE(QFileInfo::exists(working));
  EXPECT_FALSE(QFile::exists(*backup));
  // The project folder is as it was: nothing was saved.
  EXPECT_EQ(qAlpha(QImage(s.folder + "/0001/0000.png").pixel(80, 60)), 0);
}

// The save panel takes a ".zt" folder for the project it is: typing the name
// of an existing project answers that project instead of opening the folder.
TEST(MainWindow, SavePanelTreatsAProjectFolderAsAProject) {
  const QString place = test::freshDir("panel");
  makeProject(place + "/Walk.zt");
  ProjectSaveDialog dialog(nullptr, QString(), place, "Untitled.zt");
  EXPECT_EQ(QDir(dialog.directory()).absolutePath(), QDir(place).absolutePath());
  QTimer::singleShot(50, [&] {
    auto *edit = dialog.findChild<QLineEdit *>("fileNameEdit");
    ASSERT_TRUE(edit);
    edit->selectAll();
    QTest::keyClicks(edit, "Walk");
    QTest::keyClick(edit, Qt::Key_Return);
    // Still up: the folder was opened instead of answered.
    QTimer::singleShot(200, &dialog, [&] {
      if (dialog.isVisible()) dialog.reject();
    });
  });
  ASSERT_EQ(dialog.exec(), QDialog::Accepted);
  EXPECT_EQ(dialog.chosenPath(), QDir::cleanPath(place + "/Walk.zt"));

  // Without a proposed folder: the last folder a project was saved in, else
  // the user's documents folder, else the home folder.
  savePrefsNow({{"recentfolder", PrefValue(QString())}});
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  EXPECT_EQ(ProjectSaveDialog::startFolder(), QDir(documents).exists() ? documents : QDir::homePath());
  ProjectSaveDialog::rememberFolder(place + "/Walk.zt");
  EXPECT_EQ(ProjectSaveDialog::startFolder(), QDir(place).absolutePath());
  savePrefsNow({{"recentfolder", PrefValue(QString())}});
}

// A name typed quickly is the name saved: the panel selects its suggestion in
// the list once it has read the folder, which on a busy machine comes after
// the typing, and that late selection does not answer for the user.
TEST(MainWindow, SavePanelTakesTheTypedNameOverALateSelection) {
  const QString place = test::freshDir("panel");
  makeProject(place + "/Walk.zt");
  ProjectSaveDialog dialog(nullptr, QString(), place, "Walk.zt");
  bool selected = false;
  QTimer::singleShot(50, [&] {
    auto *edit = dialog.findChild<QLineEdit *>("fileNameEdit");
    auto *list = dialog.findChild<QListView *>("listView");
    auto *files = dialog.findChild<QFileSystemModel *>();
    ASSERT_TRUE(edit && list && files);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, "Run");
    // The suggestion selected late, while the field has the keys.
    const QModelIndex walk = files->index(place + "/Walk.zt");
    ASSERT_TRUE(walk.isValid());
    list->selectionModel()->select(walk, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    selected = list->selectionModel()->isRowSelected(walk.row(), walk.parent());
    EXPECT_EQ(edit->text(), "Run");
    QTest::keyClick(edit, Qt::Key_Return);
    QTimer::singleShot(200, &dialog, [&] {
      if (dialog.isVisible()) dialog.reject();
    });
  });
  ASSERT_EQ(dialog.exec(), QDialog::Accepted);
  EXPECT_TRUE(selected);
  EXPECT_EQ(dialog.chosenPath(), QDir::cleanPath(place + "/Run"));
}

// ---- the program under a virtual X server ----------------------------------------------------

namespace {

using apptest::reportedWorkingCopy;
using apptest::waitUntilPolled;
using apptest::XSession;

QRect inkedBounds(const QImage &img) {
  QRect r;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (qAlpha(img.pixel(x, y)) > 128) r |= QRect(x, y, 1, 1);
  return r;
}

// Waits until the program, started with ZELTRA_PRINT_LAYOUT, shows its
// project: its screen has said where the canvas lies and the open has
// finished. The output is left unread. Where the canvas lies, or empty.
QRect projectShown(XSession &x) {
  if (!waitUntilPolled([&] { return !apptest::printedRegion(x.unread(), "canvas").isEmpty(); }, 60000) ||
      !x.settled() || !x.handled())
    return {};
  return apptest::printedRegion(x.unread(), "canvas");
}

}  // namespace

// The program starts with a project from the command line, opens it into a
// working copy, and a close by Ctrl+W with nothing changed removes that copy
// and shows the home screen.
TEST(MainWindow, ProgramOpensAProjectAndCtrlWLeavesNoWorkingCopy) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const QString folder = makeProject(test::freshDir("xvfb") + "/started.zt");
  XSession x;
  // The program says where its canvas lies and answers the markers.
  const QString wid = x.openFocused({folder});
  ASSERT_FALSE(wid.isEmpty()) << x.app.readAll().constData();
  ASSERT_FALSE(projectShown(x).isEmpty()) << x.unread().constData();
  const QByteArray out = x.app.readAll();
  const QString working = reportedWorkingCopy(out);
  ASSERT_FALSE(working.isEmpty()) << out.constData();
  EXPECT_TRUE(QFile::exists(working + "/0001/0000.png")) << working.toStdString();
  x.xdotool({"key", "ctrl+w"});
  // The project closes and the home screen takes its place; the program runs on.
  EXPECT_TRUE(waitUntilPolled([&] { return !QFileInfo::exists(working); }));
  EXPECT_FALSE(QFileInfo::exists(working));
  const QMap<QString, int> g = x.geometry(wid);
  // The middle of the body under the title bar: between the home screen's
  // two buttons.
  const QPoint middle(g.value("X") + g.value("WIDTH") / 2, g.value("Y") + 34 + (g.value("HEIGHT") - 35) / 2);
  const QImage home =
      apptest::waitForScreen(x, [&](const QImage &s) { return s.pixel(middle) == 0xFF222222u; });
  EXPECT_EQ(home.pixel(middle), 0xFF222222u);
  EXPECT_EQ(x.app.state(), QProcess::Running);
}

// A user draws with the mouse, lassoes the stroke, drags the selection by 50
// screen pixels, presses B and saves: the project's PNG holds the moved pixels.
TEST(MainWindow, LassoMoveIsSavedUnderXvfb) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const QString folder = makeProject(test::freshDir("xvfbmove") + "/moved.zt");
  const QString png = folder + "/0001/0000.png";
  XSession x;
  // The program tells where its canvas lies in the window.
  const QString wid = x.openFocused({folder});
  ASSERT_FALSE(wid.isEmpty()) << x.app.readAll().constData();
  const QRect area = projectShown(x);
  ASSERT_FALSE(area.isEmpty()) << x.unread().constData();
  // The 320 x 240 canvas is fitted into the canvas area of the screen.
  const double scale = std::min(area.width() / 320.0, area.height() / 240.0);
  auto at = [&](double cx, double cy) {
    return QStringList{
        QString::number(int(std::lround(area.x() + area.width() / 2.0 + (cx - 160) * scale))),
        QString::number(int(std::lround(area.y() + area.height() / 2.0 + (cy - 120) * scale)))};
  };
  // Each step is taken in before the next: a busy program would merge
  // queued motion events, and a lasso of one merged point selects nothing.
  auto moveTo = [&](const QStringList &xy) {
    x.xdotool(QStringList{"mousemove", "--window", wid} + xy);
    EXPECT_TRUE(x.handled());
  };
  auto move = [&](double cx, double cy) { moveTo(at(cx, cy)); };
  // The save is a queued action: it has landed once the queue is empty.
  auto save = [&] {
    x.xdotool({"key", "ctrl+s"});
    return x.settled();
  };

  x.xdotool({"key", "b"});
  ASSERT_TRUE(x.settled());
  move(60, 60);
  x.xdotool({"mousedown", "1"});
  for (int cx = 62; cx <= 120; cx += 2) move(cx, 60);
  x.xdotool({"mouseup", "1"});
  ASSERT_TRUE(x.settled());
  ASSERT_TRUE(save()) << "the first save did not land";
  const QRect drawn = inkedBounds(QImage(png));
  ASSERT_FALSE(drawn.isEmpty());

  // Lasso around the stroke, then drag it from inside by 50 screen pixels.
  x.xdotool({"key", "l"});
  ASSERT_TRUE(x.settled());
  move(30, 30);
  x.xdotool({"mousedown", "1"});
  for (QPointF p : {QPointF(32, 30), QPointF(150, 30), QPointF(150, 90), QPointF(32, 90), QPointF(32, 32)})
    move(p.x(), p.y());
  x.xdotool({"mouseup", "1"});
  ASSERT_TRUE(x.settled());
  // Pressed inside, away from the pivot in the middle.
  const QStringList from = at(60, 60);
  moveTo(from);
  x.xdotool({"mousedown", "1"});
  EXPECT_TRUE(x.handled());
  // The selection follows the pointer from the press: the first step of
  // one pixel and the 50 pixels after it.
  moveTo({QString::number(from[0].toInt() + 1), from[1]});
  for (int step = 1; step <= 10; ++step) moveTo({QString::number(from[0].toInt() + 1 + 5 * step), from[1]});
  x.xdotool({"mouseup", "1"});
  ASSERT_TRUE(x.settled());
  x.xdotool({"key", "b"});
  ASSERT_TRUE(x.settled());
  ASSERT_TRUE(save()) << "the second save did not land";
  const QRect moved = inkedBounds(QImage(png));
  const double shift = 51 / scale;
  EXPECT_NEAR(moved.left() - drawn.left(), shift, 1.5);
  EXPECT_NEAR(moved.right() - drawn.right(), shift, 1.5);
  EXPECT_EQ(moved.top(), drawn.top());
  EXPECT_EQ(moved.bottom(), drawn.bottom());
}
// A project whose drawing lines are out of order opens in the window with
// its drawings in line order; Ctrl+S publishes both images.
TEST(MainWindow, DrawingLinesOutOfOrderOpenAndSaveWithBothImages) {
  const QString folder = makeProject(test::freshDir("mainwindow") + "/order.zt");
  QFile::remove(folder + "/0001/0000.png");
  QImage one(320, 240, QImage::Format_ARGB32), five(320, 240, QImage::Format_ARGB32);
  one.fill(QColor(200, 0, 0));
  five.fill(QColor(0, 0, 200));
  one.save(folder + "/0001/0001.png");
  five.save(folder + "/0001/0005.png");
  writeText(folder + "/0001/layerData.txt",
            "layerName:Layer 1\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\n"
            "layerLocked:false\n0005:0002:1:five\n0001:0001:1:one\n");
  AppHost host;
  MainWindow window(host);
  window.resize(900, 700);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto doc = QCoro::waitFor(window.openProject(folder));
  ASSERT_TRUE(doc);
  settle();
  CanvasWidget *canvas = window.canvas();
  ASSERT_NE(canvas, nullptr);
  // The first drawing in line order ("one", red) is on the screen.
  const QPoint centre = canvas->view().viewMatrix.map(QPointF(160, 120)).toPoint();
  const QImage shot = canvas->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  const QRgb seen = shot.pixel(centre * shot.devicePixelRatio());
  EXPECT_GT(qRed(seen), 150);
  EXPECT_LT(qBlue(seen), 50);
  // An edit, so the save has something to write, then Ctrl+S.
  QTest::keyClick(&window, Qt::Key_B);
  settle();
  QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier,
                    canvas->view().viewMatrix.map(QPointF(20, 20)).toPoint());
  QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier,
                      canvas->view().viewMatrix.map(QPointF(20, 20)).toPoint());
  settle();
  QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
  settle(40);
  for (int i = 0; i < 200 && doc->changed; ++i) settle(1);
  EXPECT_EQ(QDir(folder + "/0001").entryList(QDir::Files, QDir::Name),
            QStringList({"0000.png", "0001.png", "layerData.txt"}));
  EXPECT_EQ(QImage(folder + "/0001/0000.png").pixel(160, 120), QColor(200, 0, 0).rgb());
  EXPECT_EQ(QImage(folder + "/0001/0001.png").pixel(160, 120), QColor(0, 0, 200).rgb());
}

// A project whose data.txt is a folder cannot be saved: the window says so,
// naming it, and opens a new project instead; the folder is left alone.
TEST(MainWindow, AProjectThatCouldNeverBeSavedIsRefusedWithAMessage) {
  const QString folder = makeProject(test::freshDir("mainwindow") + "/refused.zt");
  QFile::remove(folder + "/data.txt");
  QDir().mkpath(folder + "/data.txt");
  AppHost host;
  MainWindow window(host);
  window.resize(900, 700);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QString shown;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
      shown = box->text();
      QTest::keyClick(box, Qt::Key_Return);
    }
  });
  closer.start(20);
  auto doc = QCoro::waitFor(window.openProject(folder));
  closer.stop();
  ASSERT_TRUE(doc);
  EXPECT_TRUE(doc->untitled);
  EXPECT_TRUE(shown.contains(folder + "/data.txt")) << shown.toStdString();
  EXPECT_TRUE(QFileInfo(folder + "/data.txt").isDir());
  EXPECT_TRUE(QFile::exists(folder + "/0001/0000.png"));
}

// ---- the progress overlay and the freeze over the window ------------------------------

namespace {

// Counts the presses and keys that reach a widget.
struct InputCounter : QObject {
  int presses = 0, keys = 0;
  bool eventFilter(QObject *, QEvent *e) override {
    presses += e->type() == QEvent::MouseButtonPress;
    keys += e->type() == QEvent::KeyPress;
    return false;
  }
};

struct ShownWindow {
  AppHost host;
  MainWindow window{host};
  std::shared_ptr<Document> doc;
  explicit ShownWindow(const QString &name) {
    const QString folder = makeProject(test::freshDir(name) + "/p.zt");
    window.resize(900, 700);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    doc = QCoro::waitFor(window.openProject(folder));
    settle();
  }
  void clickCanvasMiddle() {
    CanvasWidget *c = window.canvas();
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, c->mapTo(&window, c->rect().center()));
    settle(2);
  }
};

}  // namespace

TEST(MainWindow, HudOverTheWindowKeepsAClickFromTheCanvas) {
  ShownWindow w("hud");
  ASSERT_TRUE(w.doc);
  InputCounter counter;
  w.window.canvas()->installEventFilter(&counter);
  w.clickCanvasMiddle();
  EXPECT_EQ(counter.presses, 1);

  hud().start("Working...");
  hud().setProgress(1, 2);
  settle(2);
  ASSERT_EQ(hud().parentWidget(), &w.window);
  EXPECT_EQ(hud().geometry(), w.window.rect());
  // The dark box in the middle of the window.
  const QImage shot = w.window.grab().toImage();
  const QRgb box = shot.pixel(hud().boxRect().topLeft().toPoint() + QPoint(6, 50));
  EXPECT_LT(qRed(box), 60);
  w.clickCanvasMiddle();
  EXPECT_EQ(counter.presses, 1);
  hud().hide();
  settle(2);
  w.clickCanvasMiddle();
  EXPECT_EQ(counter.presses, 2);
}

TEST(MainWindow, NestedFreezesAreCountedAndTheFrozenWindowHoldsInputBack) {
  ShownWindow w("freeze");
  ASSERT_TRUE(w.doc);
  InputCounter counter;
  w.window.canvas()->installEventFilter(&counter);
  Shell *shell = Shell::instance();
  ASSERT_NE(shell, nullptr);
  w.host.freezeUI();
  w.host.freezeUI();
  EXPECT_EQ(shell->freezeCount(), 2);
  w.clickCanvasMiddle();
  QTest::keyClick(&w.window, Qt::Key_E);
  settle(2);
  EXPECT_EQ(counter.presses, 0);
  EXPECT_EQ(w.doc->currentTool, 0);  // the eraser key did nothing
  w.host.unfreezeUI();
  EXPECT_EQ(counter.presses, 0);  // still frozen
  w.host.unfreezeUI();
  w.host.unfreezeUI();
  EXPECT_EQ(shell->freezeCount(), 0);
  // The click made during the freeze reaches the canvas once it lifts.
  settle(2);
  EXPECT_EQ(counter.presses, 1);
  w.host.freezeUI();
  EXPECT_EQ(shell->freezeCount(), 1);  // never went below 0
  w.host.unfreezeUI();
  QTest::keyClick(&w.window, Qt::Key_E);
  settle(2);
  EXPECT_EQ(w.doc->currentTool, 1);
}

TEST(MainWindow, CanvasResizeShowsResizingOnTheHud) {
  ShownWindow w("resizehud");
  ASSERT_TRUE(w.doc);
  bool sawResizing = false, done = false;
  auto run = [&]() -> QCoro::Task<void> {
    auto resize = w.doc->setResolution(640, 480, false, 4, 640, 480);
    co_await resize;
    done = true;
  };
  detach(run());
  for (int i = 0; i < 2000 && !done; ++i) {
    if (hud().isVisible && hud().caption == "Resizing...") sawResizing = true;
    QTest::qWait(5);
  }
  settle();
  EXPECT_TRUE(done);
  EXPECT_TRUE(sawResizing);
  EXPECT_FALSE(hud().isVisible);
  EXPECT_EQ(hud().percentText, "100%");
  EXPECT_EQ(Shell::instance()->freezeCount(), 0);
  EXPECT_EQ(w.doc->canvasWidth, 640);
}

// A user clicks a cell, drags a duration strip and a layer handle in the
// timeline panel, and saves: the saved layer files show it. The current cell
// is cream and a cycle's loop blocks blue on the screen.
TEST(MainWindow, TimelineGesturesUnderXvfb) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  if (QStandardPaths::findExecutable("ffmpeg").isEmpty()) GTEST_SKIP() << "ffmpeg is missing";
  savePrefsNow({{"timelineheight2", 4.0}, {"linksetting2", qint64(0)}});
  const QString folder = makeProject(test::freshDir("xvfbtimeline") + "/timeline.zt");
  auto layer = [&](int index, const QString &lines) {
    const QString dir = folder + "/" + padNumber(index, 4);
    writeText(dir + "/layerData.txt", ("layerName:Layer " + QString::number(index) +
                                       "\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\n"
                                       "layerLocked:false\n" +
                                       lines)
                                          .toUtf8());
    QImage red(320, 240, QImage::Format_ARGB32);
    red.fill(QColor(200, 0, 0));
    for (int j = 0; j < 3; ++j) red.save(dir + "/" + padNumber(j, 4) + ".png");
  };
  layer(1, "0000:0002:1:\n0001:0002:1:\n0002:0002:1:\n");
  layer(2, "0000:0002:1:\n0001:0002:1:\n0002:0008:1:CYCLE 2 0 0 100 FORWARD\n");
  layer(3, "0000:0001:1:\n");
  QFile::remove(folder + "/0003/0001.png");
  QFile::remove(folder + "/0003/0002.png");

  XSession x;
  ASSERT_TRUE(x.start());
  // The program says where its canvas lies and answers the markers.
  x.env.insert("ZELTRA_PRINT_LAYOUT", "1");
  ASSERT_TRUE(x.launch({folder}));
  const QString wid = x.window();
  ASSERT_FALSE(wid.isEmpty()) << x.app.readAll().constData();
  ASSERT_FALSE(projectShown(x).isEmpty()) << x.unread().constData();
  QMap<QString, int> geometry;
  for (const QString &line : x.xdotool({"getwindowgeometry", "--shell", wid}).split('\n'))
    geometry[line.section('=', 0, 0)] = line.section('=', 1).toInt();
  const int W = geometry.value("WIDTH"), H = geometry.value("HEIGHT");
  ASSERT_GT(W, 0);

  // Where the cells, a strip and a layer's handle lie, as the program
  // printed them once the project was shown (the window's pixels).
  const QByteArray laidOut = x.unread();
  auto region = [&](const QByteArray &name) { return apptest::printedRegion(laidOut, name); };
  const QRect cell11 = region("cell1_1"), cycle = region("cell2_2"), strip = region("strip1_0");
  const QRect frame0 = region("rulerFrame0"), frame10 = region("rulerFrame10");
  const QRect row1 = region("cell1_0"), row2 = region("cell2_0"), handle = region("layerHandle1");
  for (const QRect &r : {cell11, cycle, strip, frame0, frame10, row1, row2, handle})
    ASSERT_FALSE(r.isEmpty()) << laidOut.constData();
  const QPoint clickAt(cell11.left() + cell11.width() / 5, cell11.center().y());
  const QPoint creamAt(cell11.left() + cell11.width() * 4 / 5, cell11.center().y());
  // A frame's width and a row's height in the window's pixels.
  const double fw = (frame10.left() - frame0.left()) / 10.0;
  const int rowPixels = row1.top() - row2.top();
  ASSERT_GT(fw, 1);
  ASSERT_GT(rowPixels, 1);
  // The cycle's first loop block: its second frame.
  const QPoint blueAt(cycle.left() + int(std::lround(fw)), cycle.center().y());
  // The strip is two or three pixels wide: its last whole pixel lies in it
  // whichever way its edges were rounded.
  const QPoint stripAt(strip.right(), strip.center().y());
  const QPoint handleAt = handle.center();

  // Each step is taken in before the next.
  auto moveTo = [&](QPoint p) {
    x.xdotool({"mousemove", "--window", wid, QString::number(p.x()), QString::number(p.y())});
    EXPECT_TRUE(x.handled());
  };
  // Click the second cell of layer 1.
  moveTo(clickAt);
  x.xdotool({"click", "1"});
  ASSERT_TRUE(x.settled());
  // The screen: the current cell cream, the cycle's first loop block blue
  // (grabbed once the server's screen shows them).
  auto near = [](QRgb c, int r, int g, int b) {
    return std::abs(qRed(c) - r) <= 3 && std::abs(qGreen(c) - g) <= 3 && std::abs(qBlue(c) - b) <= 3;
  };
  bool shownInTime = false;
  const QImage seen = apptest::waitForScreen(x, [&](const QImage &s) {
    const QPoint o(geometry.value("X"), geometry.value("Y"));
    return shownInTime =
               near(s.pixel(o + creamAt), 0xFF, 0xF5, 0xD5) && near(s.pixel(o + blueAt), 0x52, 0x70, 0x81);
  });
  if (!shownInTime) {
    // Where the program says its cells lie, against where this test took
    // them to lie, and what the screen showed.
    const QByteArray out = x.unread();
    auto printed = [&](const char *name) {
      const QRect r = apptest::printedRegion(out, name);
      return QString("%1 at %2,%3 %4x%5 ").arg(name).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    const QString saved = QDir::tempPath() + "/timeline-gestures-" +
                          QString::number(QCoreApplication::applicationPid()) + ".png";
    seen.save(saved);
    ADD_FAILURE() << "the clicked cell or the cycle's loop is not on the screen; the window " << W << "x" << H
                  << ", the click at " << clickAt.x() << "," << clickAt.y() << ", cream at " << creamAt.x()
                  << "," << creamAt.y() << ", blue at " << blueAt.x() << "," << blueAt.y()
                  << "; the program printed "
                  << (printed("cell1_1") + printed("cell2_2") + printed("timeline")).toStdString()
                  << "and answered layer " << x.marker("layer") << " drawing " << x.marker("drawing")
                  << "; the screen is in " << saved.toStdString();
  }
  const QString shot = test::freshDir("xvfbtimelineshot") + "/screen.png";
  QProcess grab;
  grab.setProcessEnvironment(x.env);
  grab.start(QStandardPaths::findExecutable("ffmpeg"),
             {"-loglevel", "error", "-f", "x11grab", "-video_size", "1400x900", "-i",
              x.env.value("DISPLAY") + "+0,0", "-frames:v", "1", "-y", shot});
  ASSERT_TRUE(grab.waitForFinished(30000));
  const QImage screen(shot);
  ASSERT_FALSE(screen.isNull()) << grab.readAll().constData();
  const QPoint origin(geometry.value("X"), geometry.value("Y"));
  const QRgb cream = screen.pixel(origin + creamAt);
  EXPECT_NEAR(qRed(cream), 0xFF, 3);
  EXPECT_NEAR(qGreen(cream), 0xF5, 3);
  EXPECT_NEAR(qBlue(cream), 0xD5, 3);
  const QRgb blue = screen.pixel(origin + blueAt);
  EXPECT_NEAR(qRed(blue), 0x52, 3);
  EXPECT_NEAR(qGreen(blue), 0x70, 3);
  EXPECT_NEAR(qBlue(blue), 0x81, 3);

  // Drag the first cell's duration strip right by two frames.
  moveTo(stripAt);
  x.xdotool({"mousedown", "1"});
  EXPECT_TRUE(x.handled());
  for (int step = 1; step <= 8; ++step) moveTo(stripAt + QPoint(int(std::lround(step * fw * 2.4 / 8)), 0));
  x.xdotool({"mouseup", "1"});
  ASSERT_TRUE(x.settled());
  // Drag layer 1's handle up by two and a half rows.
  moveTo(handleAt);
  x.xdotool({"mousedown", "1"});
  EXPECT_TRUE(x.handled());
  for (int step = 1; step <= 8; ++step) moveTo(handleAt - QPoint(0, 5 * rowPixels * step / 16));
  x.xdotool({"mouseup", "1"});
  ASSERT_TRUE(x.settled());

  // The save is a queued action: it has landed once the queue is empty.
  const QString moved = folder + "/0003/layerData.txt";
  x.xdotool({"windowfocus", "--sync", wid});
  x.xdotool({"key", "ctrl+s"});
  ASSERT_TRUE(x.settled()) << "the save did not land";
  QFile f(moved);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString saved = QString::fromUtf8(f.readAll());
  EXPECT_TRUE(saved.contains("layerName:Layer 1")) << saved.toStdString();
  EXPECT_TRUE(saved.contains("0000:0004:1:")) << saved.toStdString();
  EXPECT_TRUE(saved.contains("0001:0002:1:")) << saved.toStdString();
  QFile data(folder + "/data.txt");
  ASSERT_TRUE(data.open(QIODevice::ReadOnly));
  const QString d = QString::fromUtf8(data.readAll());
  EXPECT_TRUE(d.contains("currentLayer:3")) << d.toStdString();
  EXPECT_TRUE(d.contains("currentDrawing:0")) << d.toStdString();
}

// A user selects the drawings of two layers ("Edit multiple", then the keys
// Shift+Up and Enter), draws one stroke on the composite and saves: the stroke
// is in both saved drawings; two undos and a save take it out of both.
TEST(MainWindow, MultiSelectionStrokeIsSavedInBothDrawingsUnderXvfb) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const QString folder = makeProject(test::freshDir("xvfbmulti") + "/multi.zt");
  // A second layer above the first, transparent but for a blue block.
  writeText(folder + "/0002/layerData.txt",
            "layerName:Layer 2\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\n"
            "layerLocked:false\n0000:0002:1:\n");
  QImage blue(320, 240, QImage::Format_ARGB32);
  blue.fill(Qt::transparent);
  QPainter(&blue).fillRect(QRect(250, 200, 40, 30), QColor(0, 0, 200));
  blue.save(folder + "/0002/0000.png");
  writeText(folder + "/data.txt",
            "appVersion:2.12\nosVersion:test\ncanvasWidth:320\ncanvasHeight:240\nframesPerSecond:12.0\n"
            "backgroundColor:4294967295\nstartFrame:1\nendFrame:-1\ncurrentLayer:1\ncurrentDrawing:0\n"
            "currentFrame:0\n");
  const QString png1 = folder + "/0001/0000.png", png2 = folder + "/0002/0000.png";
  XSession x;
  // The program tells where its canvas lies in the window.
  const QString wid = x.openFocused({folder});
  ASSERT_FALSE(wid.isEmpty()) << x.app.readAll().constData();
  const QRect area = projectShown(x);
  ASSERT_FALSE(area.isEmpty()) << x.unread().constData();
  // The canvas is fitted into the canvas area of the screen.
  const double scale = std::min(area.width() / 320.0, area.height() / 240.0);
  auto move = [&](double cx, double cy) {
    x.xdotool({"mousemove", "--window", wid,
               QString::number(int(std::lround(area.x() + area.width() / 2.0 + (cx - 160) * scale))),
               QString::number(int(std::lround(area.y() + area.height() / 2.0 + (cy - 120) * scale)))});
    // Each point taken in before the next, so the stroke has them all.
    EXPECT_TRUE(x.handled());
  };
  // The save is a queued action: it has landed once the queue is empty.
  auto save = [&] {
    x.xdotool({"key", "ctrl+s"});
    return x.settled();
  };
  // Both drawings are transparent where the stroke runs.
  const QRgb untouched = QImage(png1).pixel(30, 60);
  // "Edit multiple" clicked on the screen starts the band; each key's
  // command has run before the next key.
  const QRect editMultiple = apptest::printedRegion(x.unread(), "editMultipleButton");
  ASSERT_FALSE(editMultiple.isEmpty()) << x.unread().constData();
  x.xdotool({"mousemove", "--window", wid, QString::number(editMultiple.center().x()),
             QString::number(editMultiple.center().y())});
  EXPECT_TRUE(x.handled());
  x.xdotool({"click", "1"});
  EXPECT_TRUE(x.settled()) << "Edit multiple";
  for (const char *k : {"shift+Up", "Return", "b"}) {
    x.xdotool({"key", k});
    EXPECT_TRUE(x.settled()) << k;
  }
  move(40, 60);
  x.xdotool({"mousedown", "1"});
  for (int cx = 42; cx <= 200; cx += 2) move(cx, 60);
  x.xdotool({"mouseup", "1"});
  ASSERT_TRUE(x.settled());
  ASSERT_TRUE(save()) << "the save did not land";
  const QImage one = QImage(png1).convertToFormat(QImage::Format_ARGB32);
  const QImage two = QImage(png2).convertToFormat(QImage::Format_ARGB32);
  EXPECT_NE(one.pixel(120, 60), untouched);
  EXPECT_GT(qAlpha(two.pixel(120, 60)), 128);
  EXPECT_EQ(qAlpha(two.pixel(120, 150)), 0);
  EXPECT_EQ(qBlue(two.pixel(260, 210)), 200);

  for (const char *k : {"ctrl+z", "ctrl+z"}) {
    x.xdotool({"key", k});
    EXPECT_TRUE(x.settled()) << k;
  }
  ASSERT_TRUE(save()) << "the second save did not land";
  EXPECT_EQ(QImage(png1).convertToFormat(QImage::Format_ARGB32).pixel(120, 60), untouched);
  EXPECT_EQ(qAlpha(QImage(png2).convertToFormat(QImage::Format_ARGB32).pixel(120, 60)), 0);
}

}  // namespace main_window_test
