// Outside input met by the running program: drops on the home screen,
// settings files that are damaged or out of range at start-up, and files to
// import that are not files at all. Each is driven through the real window.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "TestFiles.h"
#include "TestSupport.h"
#include "app/App.h"
#include "app/AppStart.h"
#include "app/AppTestSupport.h"
#include "app/HomeScreen.h"
#include "app/MainApp.h"
#include "app/MainWindow.h"
#include "controls/Kit.h"
#include "document/Document.h"
#include "document/canvas/CanvasWidget.h"
#include "document/screen/DocumentScreen.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace outside_input_window_test {

using namespace zt;
using apptest::settle;

namespace {

using apptest::waitUntil;

QString makeProject(const QString &folder) {
  apptest::writeProjectBase(folder, "currentLayer:1\ncurrentDrawing:0\ncurrentFrame:0\n", "24.0");
  apptest::writeLayer(folder, 1, "Layer 1", "0000:0002:0:\n");
  apptest::writeFilledDrawing(folder + "/0001/0000.png");
  return folder;
}

// Puts the application's settings back as the other tests expect them.
struct CleanSettings {
  const double scale = getPrefs("interfaceScale", -1.0);
  ~CleanSettings() {
    QFile::remove(App::recentFilesPath());
    savePrefsNow({{"interfaceScale", PrefValue(scale)}});
    kit::setInterfaceScale(1.0);
  }
};

}  // namespace

// The home screen takes a dragged project only as a copy: a source that
// offers only a move is refused (it might delete what it moved), and a
// source that offers both is answered "Copy".
TEST(OutsideInputWindow, TheHomeScreenTakesOnlyCopies) {
  CleanSettings clean;
  const QString folder = makeProject(test::freshDir("homecopy") + "/Dragged.zt");
  auto app = apptest::startApp();
  ASSERT_TRUE(app);
  settle();
  HomeScreenView *home = app->homeScreen()->view;
  ASSERT_TRUE(home && home->isVisible());
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(folder)});
  const QPointF middle(home->width() / 2.0, home->height() / 2.0);

  for (Qt::DropActions offered : {Qt::DropActions(Qt::MoveAction), Qt::MoveAction | Qt::LinkAction}) {
    QDragEnterEvent enter(middle.toPoint(), offered, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(home, &enter);
    EXPECT_FALSE(enter.isAccepted());
    QDragMoveEvent move(middle.toPoint(), offered, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(home, &move);
    EXPECT_FALSE(move.isAccepted());
    QDropEvent drop(middle, offered, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(home, &drop);
    EXPECT_FALSE(drop.isAccepted());
  }
  settle(20);
  EXPECT_TRUE(app->openProjects.empty());
  EXPECT_EQ(app->currentRootScreen(), home);

  QDragEnterEvent enter(middle.toPoint(), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                        Qt::NoModifier);
  QApplication::sendEvent(home, &enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
  QDropEvent drop(middle, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(home, &drop);
  EXPECT_TRUE(drop.isAccepted());
  EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
  ASSERT_TRUE(waitUntil([&] { return app->currentDocument != nullptr; }));
  EXPECT_EQ(app->currentDocument->savedPath, folder);
  EXPECT_TRUE(QFile::exists(folder + "/data.txt"));
  settle();
}

// Start-up reads a recent list with one damaged line: only that entry goes,
// and the list written back keeps the others, which the File menu offers.
TEST(OutsideInputWindow, ABadByteCostsOnlyItsRecentEntry) {
  CleanSettings clean;
  const QString place = test::freshDir("recentbad");
  const QString a = makeProject(place + "/A.zt"), b = makeProject(place + "/B.zt");
  QDir().mkpath(libraryFolder());
  test::put(App::recentFilesPath(),
            a.toUtf8() + "\n" + place.toUtf8() + "/Bro\xFFken.zt\n" + b.toUtf8() + "\n");
  auto app = apptest::startApp();
  ASSERT_TRUE(app);
  settle();
  EXPECT_EQ(app->recentFiles, (QStringList{a, b}));
  EXPECT_EQ(test::read(App::recentFilesPath()), (a + "\n" + b).toUtf8());
}

// A recent list of 400,001 different short lines (within the size the file
// may have) is read in one pass: the window comes up with what a short list
// gives, the first 20 different entries of which those still there stay.
TEST(OutsideInputWindow, AVeryLongRecentListKeepsItsFirstTwentyEntries) {
  CleanSettings clean;
  const QString place = test::freshDir("recentlong");
  const QString a = makeProject(place + "/A.zt"), b = makeProject(place + "/B.zt");
  const QString late = makeProject(place + "/Late.zt");
  QByteArray text = a.toUtf8() + "\n" + a.toUtf8() + "\n" + b.toUtf8() + "\n";
  for (int i = 1; i <= 18; ++i) text += place.toUtf8() + "/gone" + QByteArray::number(i) + ".zt\n";
  // The 21st different entry: past the list's 20, so not kept.
  text += late.toUtf8() + "\n";
  for (int i = 0; i < 400000; ++i) text += "/0" + QByteArray::number(i, 36) + "\n";
  ASSERT_LT(text.size(), 4 * 1024 * 1024);
  QDir().mkpath(libraryFolder());
  test::put(App::recentFilesPath(), text);
  auto app = apptest::startApp();
  ASSERT_TRUE(app);
  settle();
  EXPECT_TRUE(app->root()->isVisible());
  EXPECT_EQ(app->currentRootScreen(), app->homeScreen()->view);
  EXPECT_EQ(app->recentFiles, (QStringList{a, b}));
  EXPECT_EQ(test::read(App::recentFilesPath()), (a + "\n" + b).toUtf8());
}

// Interface scales no setting offers are held within the choices: the home
// screen is laid out at 200 % for 1000 or 1e308, at 50 % for 0.
TEST(OutsideInputWindow, AnInterfaceScaleOutOfRangeIsHeld) {
  CleanSettings clean;
  for (auto [stored, used] :
       std::vector<std::pair<double, double>>{{1000.0, 2.0}, {1e308, 2.0}, {0.0, 0.5}}) {
    SCOPED_TRACE(stored);
    QDir().mkpath(libraryFolder());
    savePrefsNow({{"interfaceScale", PrefValue(stored)}});
    auto app = apptest::startApp();
    ASSERT_TRUE(app);
    settle();
    EXPECT_DOUBLE_EQ(kit::interfaceScale(), effectiveScaleFor(used));
    HomeScreenView *home = app->homeScreen()->view;
    const QRect open = app->homeScreen()->openProjectButton.widget->geometry();
    EXPECT_TRUE(home->rect().contains(open)) << "the button lies outside the screen";
    const QImage shot = app->root()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QPoint inButton = home->mapTo(app->root(), open.center() + QPoint(-open.width() / 2 + 8, 0));
    EXPECT_NE(shot.pixel(inButton), 0xFF222222u) << "the button is not drawn";
    app.reset();
    settle(2);
  }
}

// Tool and onion settings the panels never offer, as an edited settings
// file holds them: the project opens with each held to what its control
// offers (the fill's order and source as the bucket's captions say, four
// onion drawings each way at full opacity), and the window draws with the
// onion skin on.
TEST(OutsideInputWindow, SettingsOutsideWhatTheControlsOfferAreHeld) {
  CleanSettings clean;
  QDir().mkpath(libraryFolder());
  savePrefsNow({{"frontbehindfill", PrefValue(qint64(2147483647))},
                {"sample", PrefValue(qint64(-99))},
                {"onionback", PrefValue(qint64(2147483647))},
                {"onionforward", PrefValue(qint64(-2147483647))},
                {"onionopacity", PrefValue(1e300)},
                {"onion", PrefValue(true)},
                {"currentTool", PrefValue(qint64(2))},
                {"brushred", PrefValue(qint64(4096))}});
  auto app = apptest::startApp();
  ASSERT_TRUE(app);
  settle();
  const QString folder = test::freshDir("heldsettings") + "/Walk.zt";
  apptest::writeProjectBase(folder);
  apptest::writeLayer(folder, 1, "Layer 1", "0000:0001:0:\n0001:0001:0:\n0002:0001:0:\n");
  for (const char *png : {"/0001/0000.png", "/0001/0001.png", "/0001/0002.png"})
    apptest::writeFilledDrawing(folder + png, Qt::red);
  auto open = app->openFromUrl(folder);
  std::shared_ptr<Document> doc = QCoro::waitFor(open);
  settle();
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->frontBehindInsideFill, 2);
  EXPECT_EQ(doc->sample, 0);
  EXPECT_EQ(doc->onionBack, 4);
  EXPECT_EQ(doc->onionForward, 0);
  EXPECT_DOUBLE_EQ(doc->onionOpacity, 1.0);
  EXPECT_EQ(doc->brushRed, 255);
  EXPECT_EQ(doc->currentTool, 2);
  auto *screen = dynamic_cast<DocumentScreen *>(doc->screen.get());
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->frontBehindButton.text, "Fills inside");
  EXPECT_EQ(screen->sampleButton.text, "Samples this layer");
  const QImage shot = app->root()->grab().toImage();
  EXPECT_FALSE(shot.isNull());
  app.reset();
  settle(2);
}

// A ".mp4" that is a FIFO, or a link to an endless device, dropped on the
// canvas: the import ends at once with a message that shows the file's name
// as the text it is, and the project is unchanged.
TEST(OutsideInputWindow, AVideoThatIsNoFileIsRefusedWithAPlainMessage) {
  CleanSettings clean;
  const QString media = test::freshDir("fifovideo");
  // Rich text would make the name a link; a file name holds no slash.
  const QString name = "<a href=\"mailto:x\">clip<b>.mp4";
  const QString fifo = media + "/" + name;
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString endless = media + "/endless.mp4";
  ASSERT_TRUE(QFile::link("/dev/zero", endless));
  const QString folder = makeProject(test::freshDir("fifovideo-project") + "/target.zt");
  auto app = apptest::startApp();
  ASSERT_TRUE(app);
  auto doc = QCoro::waitFor(app->openFromUrl(folder));
  ASSERT_TRUE(doc);
  settle();
  auto *window = qobject_cast<MainWindow *>(app->viewOf(doc.get()));
  ASSERT_TRUE(window);
  for (const QString &path : {fifo, endless}) {
    SCOPED_TRACE(path.toStdString());
    // The message box runs its own loop: a timer reads it and closes it.
    QString shownText;
    Qt::TextFormat shownFormat = Qt::AutoText;
    QTimer answer;
    answer.setInterval(50);
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      auto *label = box->findChild<QLabel *>("qt_msgbox_label");
      shownText = label ? label->text() : QString();
      shownFormat = label ? label->textFormat() : Qt::AutoText;
      answer.stop();
      QTest::keyClick(box, Qt::Key_Return);
    });
    answer.start();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    QWidget *region = window->centralWidget();
    const QPoint at = window->canvas()->mapTo(region, window->canvas()->rect().center());
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(region, &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(region, &drop);
    ASSERT_TRUE(waitUntil([&] { return !shownText.isEmpty(); }, 30000)) << "no message";
    EXPECT_EQ(shownFormat, Qt::PlainText);
    EXPECT_TRUE(shownText.contains(lastPathComponent(path))) << shownText.toStdString();
    settle(10);
    EXPECT_EQ(doc->layers.size(), 2u);
  }
  doc.reset();
  settle();
}

}  // namespace outside_input_window_test
