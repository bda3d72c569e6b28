// The timing keys, the label and frame-rate boxes and the status line of the
// window, driven with real key events; what the window shows and what Ctrl+S
// saves.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/MainWindow.h"
#include "app/RecordingHost.h"
#include "app/TimingControls.h"
#include "app/XSession.h"
#include "document/Document.h"
#include "document/canvas/CanvasWidget.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"

namespace timing_keys_test {

using namespace zt;

namespace {

using apptest::settle;

using apptest::writeText;

// 320 x 240, a white Background and one layer holding one red drawing of 2
// frames.
QString makeProject(const QString &folder) {
  apptest::writeProjectBase(folder);
  apptest::writeLayer(folder, 1, "Layer 1", "0000:0002:1:\n");
  apptest::writeFilledDrawing(folder + "/0001/0000.png", QColor(200, 0, 0));
  return folder;
}

QStringList drawingLines(const QString &path) {
  QFile f(path);
  QStringList out;
  if (!f.open(QIODevice::ReadOnly)) return out;
  for (const QByteArray &line : f.readAll().split('\n'))
    if (line.size() > 4 && line[4] == ':' && line[0] >= '0' && line[0] <= '9') out << QString::fromUtf8(line);
  return out;
}

QStringList readLines(const QString &path) {
  QFile f(path);
  QStringList out;
  if (!f.open(QIODevice::ReadOnly)) return out;
  for (const QByteArray &line : f.readAll().split('\n')) out << QString::fromUtf8(line);
  return out;
}

using apptest::RecordingHost;

QRgb centre(QWidget *w) {
  const QImage g = w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  return g.pixel(g.width() / 2, g.height() / 2);
}

}  // namespace

TEST(TimingKeys, KeysAddRetimeMoveAndDeleteAndCtrlSSavesThem) {
  savePrefsNow({{"linksetting2", qint64(0)}, {"allowforward", true}, {"stepbyframe", false}});
  const QString folder = makeProject(test::freshDir("timingkeys") + "/keys.zt");
  AppHost host;
  MainWindow window(host);
  window.resize(900, 700);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto doc = QCoro::waitFor(window.openProject(folder));
  ASSERT_TRUE(doc);
  settle();
  QLabel *status = window.timing()->statusLine();
  EXPECT_TRUE(status->text().startsWith("Frame: 1/2")) << status->text().toStdString();
  EXPECT_GT(qRed(centre(window.canvas())), 150);

  // Shift+F7: a blank drawing after, as long as the first.
  QTest::keyClick(&window, Qt::Key_F7, Qt::ShiftModifier);
  settle();
  EXPECT_TRUE(status->text().startsWith("Frame: 3/4")) << status->text().toStdString();
  EXPECT_EQ(qRgb(255, 255, 255), centre(window.canvas()) | 0xFF000000);
  // "=" holds it one frame longer.
  QTest::keyClick(&window, Qt::Key_Equal);
  settle();
  EXPECT_TRUE(status->text().startsWith("Frame: 3/5")) << status->text().toStdString();
  EXPECT_TRUE(status->text().contains("3 frames")) << status->text().toStdString();
  // Left goes back to the red drawing; Shift+F6 duplicates it after itself.
  QTest::keyClick(&window, Qt::Key_Left);
  settle();
  EXPECT_GT(qRed(centre(window.canvas())), 150);
  EXPECT_LT(qGreen(centre(window.canvas())), 50);
  QTest::keyClick(&window, Qt::Key_F6, Qt::ShiftModifier);
  settle();
  EXPECT_EQ(doc->currentDrawing, 1);
  // Ctrl+Right moves the copy after the blank drawing; Shift+Delete deletes it.
  QTest::keyClick(&window, Qt::Key_Right, Qt::ControlModifier);
  settle();
  EXPECT_EQ(doc->currentDrawing, 2);
  EXPECT_TRUE(status->text().startsWith("Frame: 6/7")) << status->text().toStdString();
  QTest::keyClick(&window, Qt::Key_Delete, Qt::ShiftModifier);
  settle();
  EXPECT_EQ(doc->currentDrawing, 1);
  EXPECT_TRUE(status->text().startsWith("Frame: 3/5")) << status->text().toStdString();
  EXPECT_EQ(qRgb(255, 255, 255), centre(window.canvas()) | 0xFF000000);

  // The label box over the current cell.
  window.timing()->labelDrawingPressed();
  QWidget *popup = window.timing()->popup();
  ASSERT_NE(popup, nullptr);
  QLineEdit *field = popup->findChild<QLineEdit *>("popupField");
  ASSERT_NE(field, nullptr);
  QTest::keyClicks(field, "hold");
  QTest::keyClick(field, Qt::Key_Return);
  settle();
  EXPECT_EQ(doc->layers[1].drawings[1].label, QString("hold"));
  EXPECT_FALSE(window.timing()->popup());
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
  settle(40);
  for (int i = 0; i < 200 && doc->changed; ++i) settle(1);
  EXPECT_EQ(drawingLines(folder + "/0001/layerData.txt"), (QStringList{"0000:0002:1:", "0001:0003:0:hold"}));
  QImage first(folder + "/0001/0000.png"), second(folder + "/0001/0001.png");
  ASSERT_FALSE(first.isNull());
  ASSERT_FALSE(second.isNull());
  EXPECT_EQ(qRed(first.pixel(10, 10)), 200);
  EXPECT_EQ(qAlpha(second.pixel(10, 10)), 0);
  EXPECT_FALSE(QFile::exists(folder + "/0001/0002.png"));

  // Ctrl+Z three times: the label, the delete and the move come back off.
  for (int i = 0; i < 3; ++i) {
    QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
    settle();
  }
  EXPECT_EQ(doc->layers[1].drawings.size(), 3u);
  EXPECT_EQ(doc->currentDrawing, 1);
}

// Shift+Delete on a selection that takes the lone drawing of Layer 1 deletes
// that layer as well; Ctrl+Z brings it back with its drawing.
TEST(TimingKeys, DeletingASelectionDeletesTheLayerItEmpties) {
  savePrefsNow({{"linksetting2", qint64(0)}});
  const QString folder = makeProject(test::freshDir("timingemptied") + "/emptied.zt");
  // Layer 2 above: two green drawings of 2 frames.
  writeText(folder + "/0002/layerData.txt",
            "layerName:Layer 2\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\n"
            "layerLocked:false\n0000:0002:1:\n0001:0002:1:\n");
  QImage green(320, 240, QImage::Format_ARGB32);
  green.fill(QColor(0, 200, 0));
  green.save(folder + "/0002/0000.png");
  green.save(folder + "/0002/0001.png");
  AppHost host;
  MainWindow window(host);
  window.resize(900, 700);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto doc = QCoro::waitFor(window.openProject(folder));
  ASSERT_TRUE(doc);
  settle();
  ASSERT_EQ(doc->layers.size(), 3u);
  // Until the timeline screen lets cells be picked, the selection is set here.
  doc->selectedDrawings = {{1, 0}, {2, 1}};
  QTest::keyClick(&window, Qt::Key_Delete, Qt::ShiftModifier);
  settle();
  ASSERT_EQ(doc->layers.size(), 2u);
  EXPECT_EQ(doc->layers[1].name, QString("Layer 2"));
  // Only the green layer is left over the white background.
  QRgb c = centre(window.canvas());
  EXPECT_GT(qGreen(c), 150);
  EXPECT_LT(qRed(c), 50);

  QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
  settle(40);
  for (int i = 0; i < 200 && doc->changed; ++i) settle(1);
  QStringList lines = readLines(folder + "/0001/layerData.txt");
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(lines[0], QString("layerName:Layer 2"));
  EXPECT_EQ(drawingLines(folder + "/0001/layerData.txt"), QStringList{"0000:0002:1:"});
  EXPECT_EQ(qGreen(QImage(folder + "/0001/0000.png").pixel(10, 10)), 200);
  EXPECT_FALSE(QFile::exists(folder + "/0001/0001.png"));
  EXPECT_FALSE(QFile::exists(folder + "/0002"));

  // One Ctrl+Z: both layers and both deleted drawings come back.
  QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
  settle();
  ASSERT_EQ(doc->layers.size(), 3u);
  EXPECT_EQ(doc->layers[1].name, QString("Layer 1"));
  EXPECT_EQ(doc->layers[2].drawings.size(), 2u);
  QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
  settle(40);
  for (int i = 0; i < 200 && doc->changed; ++i) settle(1);
  lines = readLines(folder + "/0001/layerData.txt");
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(lines[0], QString("layerName:Layer 1"));
  EXPECT_EQ(qRed(QImage(folder + "/0001/0000.png").pixel(10, 10)), 200);
  EXPECT_EQ(drawingLines(folder + "/0002/layerData.txt"), (QStringList{"0000:0002:1:", "0001:0002:1:"}));
  EXPECT_EQ(qGreen(QImage(folder + "/0002/0001.png").pixel(10, 10)), 200);
}

TEST(TimingKeys, FramerateOutsideTheRangeIsRefusedInThePopup) {
  const QString folder = makeProject(test::freshDir("timingfps") + "/fps.zt");
  RecordingHost host;
  MainWindow window(host);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto doc = QCoro::waitFor(window.openProject(folder));
  ASSERT_TRUE(doc);
  settle();
  window.timing()->changeFrameratePressed();
  QPointer<QWidget> popup = window.timing()->popup();
  ASSERT_TRUE(popup);
  QLineEdit *field = popup->findChild<QLineEdit *>("popupField");
  EXPECT_EQ(field->text(), QString("12"));
  field->setText("31");
  QTest::mouseClick(popup->findChild<QWidget *>("popupOkay"), Qt::LeftButton);
  settle();
  EXPECT_TRUE(popup);
  EXPECT_EQ(doc->framesPerSecond, 12);
  EXPECT_EQ(host.alerts, QStringList{"Framerate must be between 1 and 30"});
  field->setText("24");
  QTest::mouseClick(popup->findChild<QWidget *>("popupOkay"), Qt::LeftButton);
  settle();
  EXPECT_FALSE(popup && popup->isVisible());
  EXPECT_EQ(doc->framesPerSecond, 24);
}

// The real program under Xvfb: keys pressed with xdotool add and retime a
// drawing, and Ctrl+S saves the new timing and files.
TEST(TimingKeys, KeysUnderXvfb) {
  using apptest::XSession;
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const QString folder = makeProject(test::freshDir("xvfbkeys") + "/keys.zt");
  XSession x;
  // The program says where its canvas lies and answers the markers.
  const QString wid = x.openFocused({folder});
  ASSERT_FALSE(wid.isEmpty()) << x.app.readAll().constData();
  // The project is open once its screen has said where the canvas lies; the
  // keys go once the program says its window has them.
  ASSERT_TRUE(apptest::waitUntilPolled(
      [&] { return !apptest::printedRegion(x.unread(), "canvas").isEmpty(); }, 60000))
      << x.unread().constData();
  ASSERT_TRUE(x.ready()) << x.unread().right(2000).constData();
  // Each key's command has run before the next key.
  for (const char *k : {"shift+F7", "equal", "equal", "Left", "shift+F6", "ctrl+Right", "shift+Delete"}) {
    x.xdotool({"key", "--window", wid, k});
    ASSERT_TRUE(x.settled()) << k;
  }
  // The save is a queued action: it has landed once the queue is empty.
  x.xdotool({"key", "--window", wid, "ctrl+s"});
  ASSERT_TRUE(x.settled()) << "the save did not end";
  EXPECT_EQ(drawingLines(folder + "/0001/layerData.txt"), (QStringList{"0000:0002:1:", "0001:0004:0:"}));
  EXPECT_FALSE(QImage(folder + "/0001/0000.png").isNull());
  EXPECT_EQ(qAlpha(QImage(folder + "/0001/0001.png").pixel(5, 5)), 0);
  EXPECT_FALSE(QFile::exists(folder + "/0001/0002.png"));
}

}  // namespace timing_keys_test
