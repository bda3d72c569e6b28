// Projects whose values sit at the edges of what their files can say, opened
// in the temporary window and saved with Ctrl+S: a sound layer whose file
// name leads out of its folder, a clip whose in-point is near 2^63, a cycle
// that has carried its drawing billions of pixels away, a camera larger than
// anything can render, and a file where a layer folder belongs; what the
// screen shows and what is saved.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "SoundTestSupport.h"
#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/MainWindow.h"
#include "app/WindowFixture.h"
#include "document/Document.h"
#include "document/canvas/CanvasWidget.h"
#include "document/timeline/TimelineView.h"
#include "model/ProjectFormat.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace project_values_window_test {

using namespace zt;

namespace {

using apptest::settle;
using apptest::writeText;

// The window the tests open: 900 x 700 with a short timeline, its sounds
// mixed; messages get the real message box.
struct Window : apptest::Window {
  explicit Window(const QString &project)
      : apptest::Window(project, {.size = {900, 700},
                                  .prefs = apptest::shortTimelinePrefs(),
                                  .timelineRows = 4,
                                  .waitForSound = true}) {}
};

// Reads and closes every message box the program shows meanwhile.
class MessageReader : public QObject {
 public:
  MessageReader() {
    timer_.setInterval(50);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      texts << box->text();
      QTest::keyClick(box, Qt::Key_Return);
    });
    timer_.start();
  }
  QStringList texts;

 private:
  QTimer timer_;
};

QString baseProject(const QString &folder, const QByteArray &moreData = {}) {
  apptest::writeProjectBase(folder, "currentLayer:1\ncurrentDrawing:0\n" + moreData);
  return folder;
}

}  // namespace

// Layer 2 names a file outside its folder; layer 3 has a real sound whose
// in-point is near the end of a 64-bit integer, so nothing of it is heard.
TEST(ProjectValuesWindow, SoundLayersWithHostileValuesStaySoundLayersThroughCtrlS) {
  const QString folder = baseProject(test::freshDir("pvwsound") + "/s.zt", "currentFrame:0\n");
  apptest::writeLayer(folder, 1, "Layer 1", "0000:0012:1:\n");
  apptest::writeFilledDrawing(folder + "/0001/0000.png", Qt::red);
  writeText(folder + "/0002/layerData.txt",
            "layerName:Voice\nlayerOpacity:100\naudio:../../etc/passwd\nlayerLocked:false\n"
            "0000:0002:0:\n0001:0010:0:0\n");
  writeText(folder + "/0003/layerData.txt",
            "layerName:Far\nlayerOpacity:100\naudio:tone.wav\nlayerLocked:false\n"
            "0000:0000:0:\n0001:0012:0:9223372036854775800\n");
  ASSERT_TRUE(test::makeTone(folder + "/0003/tone.wav", 1.0));
  MessageReader messages;
  Window w(folder);
  ASSERT_TRUE(w.doc);
  ASSERT_EQ(w.doc->layers.size(), 4u);
  EXPECT_TRUE(w.doc->layers[2].isSoundLayer());
  EXPECT_TRUE(w.doc->layers[3].isSoundLayer());
  // Neither is heard, so no mix is written.
  EXPECT_FALSE(w.doc->audioPlayer);
  EXPECT_FALSE(QFile::exists(w.doc->getWorkingPathOfThisProject() + "/mixedAudio.wav"));
  // The rows show both clips as cells, and the canvas the drawing.
  const QRgb empty = 0xFF35383C;  // the rows' background
  EXPECT_NE(w.rowsPixel(w.cellPoint(2, 1)), empty);
  EXPECT_NE(w.rowsPixel(w.cellPoint(3, 1)), empty);
  const QRgb shown = w.canvasPixel();
  EXPECT_TRUE(qRed(shown) > 180 && qGreen(shown) < 80) << std::hex << shown;
  w.save();
  EXPECT_FALSE(w.doc->changed);
  const QStringList voice = readTextFile(folder + "/0002/layerData.txt");
  EXPECT_TRUE(voice.contains("audio:../../etc/passwd")) << voice.join('|').toStdString();
  EXPECT_TRUE(voice.contains("0001:0010:0:0")) << voice.join('|').toStdString();
  const QStringList far = readTextFile(folder + "/0003/layerData.txt");
  EXPECT_TRUE(far.contains("0001:0012:0:9223372036854775800")) << far.join('|').toStdString();
  EXPECT_TRUE(messages.texts.isEmpty()) << messages.texts.join('|').toStdString();
}

// The playhead stands where a cycle has moved its drawing 2.5 billion pixels
// down: the canvas shows the background, and the project saves.
TEST(ProjectValuesWindow, ACycleThatCarriedItsDrawingFarAwayShowsTheBackground) {
  const QString folder = baseProject(test::freshDir("pvwcycle") + "/c.zt", "currentFrame:499990\n");
  apptest::writeLayer(folder, 1, "Walk", "0000:0001:1:\n0001:500000:1:CYCLE 1 0 5000 100 FORWARD\n");
  apptest::writeFilledDrawing(folder + "/0001/0000.png", Qt::red);
  apptest::writeFilledDrawing(folder + "/0001/0001.png", Qt::blue);
  MessageReader messages;
  Window w(folder);
  ASSERT_TRUE(w.doc);
  EXPECT_EQ(w.doc->playhead, 499990);
  EXPECT_EQ(w.canvasPixel(), qRgb(255, 255, 255));
  // One frame on, 5000 pixels further still.
  QTest::keyClick(&w.window, Qt::Key_Period);
  settle();
  EXPECT_EQ(w.canvasPixel(), qRgb(255, 255, 255));
  w.save();
  EXPECT_TRUE(
      readTextFile(folder + "/0001/layerData.txt").contains("0001:500000:1:CYCLE 1 0 5000 100 FORWARD"));
  EXPECT_TRUE(messages.texts.isEmpty()) << messages.texts.join('|').toStdString();
}

TEST(ProjectValuesWindow, ACameraLargerThanAnImageIsHeldAndSaved) {
  const QString folder = baseProject(test::freshDir("pvwcamera") + "/k.zt", "currentFrame:0\n");
  writeText(folder + "/camera.txt", "cameraWidth:268435456\ncameraHeight:100\n-1:0,0,100,0");
  apptest::writeLayer(folder, 1, "Layer 1", "0000:0002:1:\n");
  apptest::writeFilledDrawing(folder + "/0001/0000.png", Qt::red);
  MessageReader messages;
  Window w(folder);
  ASSERT_TRUE(w.doc);
  EXPECT_EQ(w.doc->cameraWidth, 32767);
  EXPECT_EQ(w.doc->cameraHeight, 100);
  const QRgb shown = w.canvasPixel();
  EXPECT_TRUE(qRed(shown) > 180 && qGreen(shown) < 80) << std::hex << shown;
  w.save();
  const format::CameraRead saved = format::readCamera(readTextFile(folder + "/camera.txt"));
  EXPECT_EQ(saved.cameraWidth, 32767);
  EXPECT_EQ(saved.cameraHeight, 100);
  EXPECT_TRUE(messages.texts.isEmpty()) << messages.texts.join('|').toStdString();
}

// A file named like the folder the layer above it is renumbered into: the
// message says where the file is kept, and Ctrl+S saves.
TEST(ProjectValuesWindow, AFileWhereALayerFolderBelongsIsSetAsideAndCtrlSSaves) {
  const QString folder = baseProject(test::freshDir("pvwtaken") + "/t.zt", "currentFrame:0\n");
  apptest::writeLayer(folder, 2, "Layer 2", "0000:0002:1:\n");
  apptest::writeFilledDrawing(folder + "/0002/0000.png", Qt::red);
  writeText(folder + "/0001", "notes");
  MessageReader messages;
  Window w(folder);
  ASSERT_TRUE(w.doc);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.texts.isEmpty(); }, 20000));
  EXPECT_EQ(messages.texts,
            QStringList{"\"0001\" is not a layer folder: it is kept as \"0001 (not a layer)\"."});
  const QRgb shown = w.canvasPixel();
  EXPECT_TRUE(qRed(shown) > 180 && qGreen(shown) < 80) << std::hex << shown;
  w.save();
  EXPECT_FALSE(w.doc->changed);
  EXPECT_EQ(test::read(folder + "/0001 (not a layer)"), "notes");
  EXPECT_TRUE(QFileInfo(folder + "/0001/layerData.txt").isFile());
  EXPECT_FALSE(QFile::exists(folder + "/0002"));
  EXPECT_EQ(messages.texts.size(), 1);
}

}  // namespace project_values_window_test
