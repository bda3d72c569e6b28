// Import through the temporary window, driven with real events: the File
// menu's entries, their open panels and the layer chooser, and files dropped
// on the window; what the canvas then shows and what Ctrl+S saves.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/ImportControls.h"
#include "app/MainWindow.h"
#include "app/dialogs/ImportProjectDialog2.h"
#include "document/Document.h"
#include "document/canvas/CanvasWidget.h"
#include "media/ImportMediaSupport.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

using namespace zt;

namespace {

using apptest::settle;
using apptest::writeText;

// 320 x 240 on white with one empty drawing layer, current.
QString makeProject(const QString &folder) {
  writeText(folder + "/data.txt",
            "appVersion:2.12\nosVersion:test\ncanvasWidth:320\ncanvasHeight:240\nframesPerSecond:24.0\n"
            "backgroundColor:4294967295\ncurrentLayer:1\ncurrentDrawing:0\ncurrentFrame:0\n");
  writeText(folder + "/camera.txt", "cameraWidth:320\ncameraHeight:240\n-1:0,0,100,0");
  writeText(folder + "/0000/layerData.txt",
            "layerName:Background\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\n"
            "layerLocked:false\n0000:0000:0:\n");
  writeText(folder + "/0001/layerData.txt",
            "layerName:Layer 1\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\n"
            "layerLocked:false\n0000:0002:0:\n");
  QImage white(320, 240, QImage::Format_ARGB32);
  white.fill(Qt::white);
  white.save(folder + "/0000/0000.png");
  QImage clear(320, 240, QImage::Format_ARGB32);
  clear.fill(Qt::transparent);
  clear.save(folder + "/0001/0000.png");
  return folder;
}

class RecordingHost : public AppHost {
 public:
  QStringList alerts;
  QCoro::Task<void> myalert(QString text, QString) override {
    alerts << text;
    co_return;
  }
};

QRgb besideCentre(QWidget *w, int dx) {
  const QImage g = w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  return g.pixel(g.width() / 2 + dx, g.height() / 2) | 0xFF000000u;
}

bool reddish(QRgb c) { return qRed(c) > 180 && qGreen(c) < 80 && qBlue(c) < 80; }
bool bluish(QRgb c) { return qBlue(c) > 180 && qRed(c) < 80 && qGreen(c) < 80; }

QStringList fileLines(const QString &path) { return readTextFile(path); }

struct Window {
  RecordingHost host;
  MainWindow window{host};
  std::shared_ptr<Document> doc;
  QString folder;
  explicit Window(const QString &name) {
    folder = makeProject(test::freshDir(name) + "/target.zt");
    window.resize(900, 700);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    doc = QCoro::waitFor(window.openProject(folder));
    settle();
  }
  // Clicks a File menu entry; the queued command then shows its panel.
  void chooseFromFileMenu(const QString &text) {
    QMenu *menu = window.importControls()->menu();
    QMenuBar *bar = window.menuBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 2000));
    QAction *a = window.importControls()->entry(text);
    ASSERT_NE(a, nullptr);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
  }
  void save() {
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
    settle(40);
    EXPECT_FALSE(doc->changed);
  }
};

// Answers the open panel that the queued command shows: the path typed into
// its name field, then Return.
void answerPanel(const QString &path) {
  QFileDialog *dialog = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        return dialog != nullptr && dialog->isVisible();
      },
      10000));
  auto *edit = dialog->findChild<QLineEdit *>("fileNameEdit");
  ASSERT_NE(edit, nullptr);
  edit->setFocus();
  edit->setText(path);
  QTest::keyClick(edit, Qt::Key_Return);
  if (dialog->isVisible()) {
    // A completion list may have taken the first Return.
    QTest::keyClick(edit, Qt::Key_Return);
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeModalWidget() != dialog; }, 5000));
}

}  // namespace

TEST(ImportWindow, AnImageFromTheMenuFloatsOnTheCanvasAndIsSaved) {
  const QString media = test::freshDir("winimage");
  QImage green(100, 50, QImage::Format_ARGB32);
  green.fill(QColor(0, 200, 0));
  ASSERT_TRUE(green.save(media + "/leaf.png"));
  Window w("winimage");
  ASSERT_TRUE(w.doc);
  w.chooseFromFileMenu("Import image(s)");
  answerPanel(media + "/leaf.png");
  settle();
  EXPECT_EQ(besideCentre(w.window.canvas(), 0), qRgb(0, 200, 0));
  EXPECT_EQ(w.doc->currentTool, 3);
  // The brush puts the selection into the drawing.
  QTest::keyClick(&w.window, Qt::Key_B);
  settle();
  w.save();
  const QImage saved = QImage(w.folder + "/0001/0000.png").convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(saved.pixel(160, 120), qRgb(0, 200, 0));
  EXPECT_EQ(saved.pixel(111, 96), qRgb(0, 200, 0));
  EXPECT_EQ(qAlpha(saved.pixel(109, 120)), 0);
  EXPECT_EQ(qAlpha(saved.pixel(160, 94)), 0);
  EXPECT_TRUE(w.host.alerts.isEmpty()) << w.host.alerts.join('\n').toStdString();
}

TEST(ImportWindow, AVideoFromTheMenuBecomesFramesAndSound) {
  const QString media = test::freshDir("winvideo");
  ASSERT_TRUE(test::makeVideo(media + "/walk.mp4", 6, 160, 120, true));
  Window w("winvideo");
  ASSERT_TRUE(w.doc);
  w.chooseFromFileMenu("Import video");
  answerPanel(media + "/walk.mp4");
  settle(20);
  ASSERT_EQ(w.doc->layers.size(), 4u);
  EXPECT_TRUE(reddish(besideCentre(w.window.canvas(), -40))) << std::hex << besideCentre(w.window.canvas(), -40);
  EXPECT_TRUE(bluish(besideCentre(w.window.canvas(), 40))) << std::hex << besideCentre(w.window.canvas(), 40);
  w.save();
  EXPECT_TRUE(fileLines(w.folder + "/0002/layerData.txt").contains("layerName:walk.mp4"));
  EXPECT_TRUE(fileLines(w.folder + "/0002/layerData.txt").contains("0005:0001:1:"));
  EXPECT_TRUE(QFile::exists(w.folder + "/0002/0005.png"));
  const QStringList sound = fileLines(w.folder + "/0003/layerData.txt");
  EXPECT_TRUE(sound.contains("layerName:walk.mp4")) << sound.join('|').toStdString();
  EXPECT_TRUE(sound.contains("audio:audio.wav")) << sound.join('|').toStdString();
  EXPECT_TRUE(QFile::exists(w.folder + "/0003/audio.wav"));
  EXPECT_TRUE(w.host.alerts.isEmpty()) << w.host.alerts.join('\n').toStdString();
}

TEST(ImportWindow, ASoundFromTheMenuBecomesASoundLayer) {
  const QString media = test::freshDir("winaudio");
  ASSERT_TRUE(test::makeTone(media + "/tone.wav", 2.5));
  Window w("winaudio");
  ASSERT_TRUE(w.doc);
  w.chooseFromFileMenu("Import audio");
  answerPanel(media + "/tone.wav");
  settle(20);
  ASSERT_EQ(w.doc->layers.size(), 3u);
  EXPECT_TRUE(w.doc->layers[2].isSoundLayer());
  // The drawing layers still show: white all over.
  EXPECT_EQ(besideCentre(w.window.canvas(), 0), qRgb(255, 255, 255));
  w.save();
  const QStringList sound = fileLines(w.folder + "/0002/layerData.txt");
  EXPECT_TRUE(sound.contains("0001:0060:0:0")) << sound.join('|').toStdString();
  EXPECT_EQ(test::read(w.folder + "/0002/tone.wav"), test::read(media + "/tone.wav"));
}

TEST(ImportWindow, LayersOfAnotherProjectThroughTheChooser) {
  const QString source = makeProject(test::freshDir("winsource") + "/source.zt");
  QImage blue(320, 240, QImage::Format_ARGB32);
  blue.fill(QColor(0, 0, 200));
  ASSERT_TRUE(blue.save(source + "/0001/0000.png"));
  writeText(source + "/0001/layerData.txt",
            "layerName:Sky\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\n"
            "layerLocked:false\n0000:0002:1:\n");
  Window w("winproject");
  ASSERT_TRUE(w.doc);
  w.chooseFromFileMenu("Import project");
  answerPanel(source);
  ImportProjectDialog2 *chooser = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        chooser = ImportProjectDialog2::shown();
        return chooser && chooser->isVisible();
      },
      10000));
  EXPECT_EQ(chooser->size(), QSize(736, 514));
  const auto rows = chooser->rowWidgets();
  ASSERT_EQ(rows.size(), 2u);
  // The topmost layer is listed first.
  EXPECT_EQ(rows[0]->index(), 1u);
  QTest::mouseClick(rows[0], Qt::LeftButton, {}, rows[0]->rect().center());
  EXPECT_TRUE(chooser->state().rows[1].ticked);
  QTest::mouseClick(chooser->findChild<QPushButton *>("okay"), Qt::LeftButton);
  settle(20);
  ASSERT_EQ(w.doc->layers.size(), 3u);
  EXPECT_EQ(w.doc->layers[2].name, "Sky");
  EXPECT_EQ(besideCentre(w.window.canvas(), 0), qRgb(0, 0, 200));
  w.save();
  EXPECT_TRUE(fileLines(w.folder + "/0002/layerData.txt").contains("layerName:Sky"));
  EXPECT_EQ(QImage(w.folder + "/0002/0000.png").pixel(5, 5), qRgb(0, 0, 200));
}

TEST(ImportWindow, AVideoDroppedOnTheWindowBecomesALayerAndASoundLayer) {
  const QString media = test::freshDir("windrop");
  ASSERT_TRUE(test::makeVideo(media + "/drop.mov", 4, 160, 120, true));
  Window w("windrop");
  ASSERT_TRUE(w.doc);
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(media + "/drop.mov")});
  const QPoint at = w.window.canvas()->mapTo(&w.window, w.window.canvas()->rect().center());
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&w.window, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&w.window, &drop);
  EXPECT_TRUE(drop.isAccepted());
  settle(20);
  ASSERT_EQ(w.doc->layers.size(), 4u);
  EXPECT_EQ(w.doc->layers[2].name, "drop.mov");
  EXPECT_TRUE(w.doc->layers[3].isSoundLayer());
  EXPECT_TRUE(reddish(besideCentre(w.window.canvas(), -40)));
  EXPECT_TRUE(bluish(besideCentre(w.window.canvas(), 40)));
  w.save();
  EXPECT_TRUE(fileLines(w.folder + "/0002/layerData.txt").contains("layerName:drop.mov"));
  EXPECT_TRUE(fileLines(w.folder + "/0003/layerData.txt").contains("layerName:drop.mov"));
  const QImage first = QImage(w.folder + "/0002/0000.png").convertToFormat(QImage::Format_ARGB32);
  EXPECT_TRUE(reddish(first.pixel(40, 120)));
  EXPECT_TRUE(bluish(first.pixel(280, 120)));
  // A project folder dropped opens the chooser; Cancel imports nothing.
  QMimeData folder;
  folder.setUrls({QUrl::fromLocalFile(w.folder)});
  QDropEvent again(QPointF(at), Qt::CopyAction, &folder, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&w.window, &again);
  ImportProjectDialog2 *chooser = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        chooser = ImportProjectDialog2::shown();
        return chooser && chooser->isVisible();
      },
      10000));
  QTest::mouseClick(chooser->findChild<QPushButton *>("cancel"), Qt::LeftButton);
  settle();
  EXPECT_EQ(w.doc->layers.size(), 4u);
}
