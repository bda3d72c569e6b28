// The cycle and camera commands where the screen holds them (the timeline's
// "Make cycle", the cycle panel's fields and "Convert cycle to drawings", the
// camera tool's "Add key" and ease menu), driven by mouse clicks and keys;
// what the canvas shows is read off the grabbed widget, and what is saved
// off the project folder after Ctrl+S.

#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/MainWindow.h"
#include "controls/PopupMenu.h"
#include "controls/TextSlider.h"
#include "controls/XoButton.h"
#include "document/canvas/ToolSettings.h"
#include "document/screen/DocumentScreen.h"
#include "document/screen/DocumentScreenState.h"
#include "document/Document.h"
#include "document/canvas/CanvasView.h"
#include "document/canvas/CanvasWidget.h"
#include "timeline/Camera.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"

namespace timeline_menu_test {

using namespace zt;

using apptest::settle;

using apptest::writeText;

QByteArray readText(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A 160 x 120 project: a white Background; on layer 1 drawing 0 (1 frame)
// is a red 40 x 40 square centred on the canvas, drawing 1 (4 frames) a blue
// one in the top-left corner. It opens on `frame` of drawing `drawing`.
QString makeProject(const QString &folder, qint64 drawing, qint64 frame, const QByteArray &camera) {
  writeText(folder + "/data.txt",
            "appVersion:2.12\nosVersion:test\ncanvasWidth:160\ncanvasHeight:120\nframesPerSecond:12.0\n"
            "backgroundColor:4294967295\nstartFrame:1\nendFrame:-1\ncurrentLayer:1\ncurrentDrawing:" +
                QByteArray::number(drawing) + "\ncurrentFrame:" + QByteArray::number(frame) + "\n");
  writeText(folder + "/camera.txt", "cameraWidth:160\ncameraHeight:120\n" + camera);
  writeText(folder + "/0000/layerData.txt",
            "layerName:Background\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\n"
            "layerLocked:false\n0000:0000:0:\n");
  writeText(folder + "/0001/layerData.txt",
            "layerName:Layer 1\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\n"
            "layerLocked:false\n0000:0001:1:\n0001:0004:1:\n");
  QImage white(160, 120, QImage::Format_ARGB32);
  white.fill(Qt::white);
  white.save(folder + "/0000/0000.png");
  QImage red(160, 120, QImage::Format_ARGB32);
  red.fill(Qt::transparent);
  for (int y = 40; y < 80; ++y)
    for (int x = 60; x < 100; ++x) red.setPixel(x, y, 0xFFFF0000);
  red.save(folder + "/0001/0000.png");
  QImage blue(160, 120, QImage::Format_ARGB32);
  blue.fill(Qt::transparent);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) blue.setPixel(x, y, 0xFF0000FF);
  blue.save(folder + "/0001/0001.png");
  return folder;
}

class TimelineMenu : public ::testing::Test {
 protected:
  void open(const QString &folder) {
    window = std::make_unique<MainWindow>(host);
    window->resize(900, 700);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    doc = QCoro::waitFor(window->openProject(folder));
    ASSERT_TRUE(doc);
    settle();
  }
  void TearDown() override {
    settle();
    window.reset();
    savePrefsNow({{"cyclenumdrawings", 3}});
  }

  DocumentScreen &controls() { return window->documentScreen()->controls(); }

  // Clicks one of the screen's buttons, as the user does, and lets its
  // command finish.
  void press(XoButton &button) {
    QWidget *w = button.widget;
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->isVisible(); }, 20000)) << w->objectName().toStdString();
    ASSERT_TRUE(button.isEnabled) << w->objectName().toStdString();
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    settle();
  }

  // Types a value into one of the screen's numeric fields and applies it
  // with Enter.
  void type(TextSlider &field, const QString &text) {
    ASSERT_TRUE(field.widget && field.widget->isVisible()) << text.toStdString();
    QTest::mouseClick(field.widget->box, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return field.textController && field.textController->hasFocus(); }, 20000));
    QTest::keyClick(field.textController, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field.textController, text);
    QTest::keyClick(field.textController, Qt::Key_Return);
    settle();
  }

  // Window shortcuts reach the window once it is active again after a menu.
  void focusWindow() {
    window->activateWindow();
    (void)QTest::qWaitForWindowActive(window.get());
    settle();
  }

  // The colour the canvas widget shows at a canvas point.
  QRgb shownAt(QPointF canvasPoint) {
    const QImage shot = window->canvas()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QPoint at = window->canvas()->view().viewMatrix.map(canvasPoint).toPoint();
    return shot.pixel(at);
  }
  static bool reddish(QRgb c) { return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60; }
  static bool whitish(QRgb c) { return qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) > 200; }

  AppHost host;
  std::unique_ptr<MainWindow> window;
  std::shared_ptr<Document> doc;
};

// Make cycle on drawing 1, then its settings in the dialog: X 40, Y 20, scale
// 50 %. At the cycle's first frame the canvas shows drawing 0's red square
// at half size, moved by (40, 20); the label is in the saved project.
TEST_F(TimelineMenu, CycleShowsTheRepeatedDrawingMovedAndScaled) {
  savePrefsNow({{"cyclenumdrawings", 3}});
  const QString folder = makeProject(test::freshDir("menu") + "/cycle.zt", 1, 1, "-1:0,0,100,0");
  open(folder);
  ASSERT_EQ(doc->currentDrawing, 1);
  EXPECT_TRUE(reddish(shownAt({80, 60})) == false);

  press(controls().makeCycleButton);
  EXPECT_EQ(doc->layers[1].drawings[1].label, QString("CYCLE 1 0 0 100 FORWARD"));
  EXPECT_TRUE(doc->canvasView->showingCycle);
  EXPECT_TRUE(reddish(shownAt({80, 60})));  // loop 1, untransformed
  EXPECT_FALSE(reddish(shownAt({10, 10})) || (qBlue(shownAt({10, 10})) > 200 && qRed(shownAt({10, 10})) < 60));

  // The cycle panel's fields: the offsets and the scale typed in.
  type(controls().cycleXOffsetSlider, "40");
  type(controls().cycleYOffsetSlider, "20");
  type(controls().cycleScaleSlider, "50");
  for (int i = 0; i < 500 && doc->layers[1].drawings[1].label != "CYCLE 1 40 20 50 FORWARD"; ++i) settle(1);
  settle(20);
  EXPECT_EQ(doc->layers[1].drawings[1].label, QString("CYCLE 1 40 20 50 FORWARD"));

  // The square (60..100, 40..80) at half size about the centre, moved by
  // (40, 20): (110..130, 70..90).
  EXPECT_TRUE(reddish(shownAt({120, 80})));
  EXPECT_TRUE(reddish(shownAt({112, 72})));
  EXPECT_TRUE(whitish(shownAt({80, 60})));
  EXPECT_TRUE(whitish(shownAt({105, 80})));
  EXPECT_TRUE(whitish(shownAt({120, 95})));

  // Ctrl+S: the label is in the project.
  focusWindow();
  QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier);
  settle(40);
  const QByteArray want = "0001:0004:0:CYCLE 1 40 20 50 FORWARD";
  for (int i = 0; i < 1000 && !readText(folder + "/0001/layerData.txt").contains(want); ++i) settle(1);
  EXPECT_TRUE(readText(folder + "/0001/layerData.txt").contains(want));

  // Converting it: four plain drawings, the shown pictures pasted in.
  press(controls().convertCycleButton);
  for (int i = 0; i < 1000 && doc->layers[1].drawings.size() != 5u; ++i) settle(1);
  settle(20);
  ASSERT_EQ(doc->layers[1].drawings.size(), 5u);
  EXPECT_FALSE(doc->canvasView->showingCycle);
  EXPECT_TRUE(reddish(shownAt({120, 80})));
  // Each run's picture was floated and committed: nothing floats afterwards.
  EXPECT_EQ(doc->canvasView->mode(), Mode::none);
  EXPECT_EQ(doc->canvasView->selectButtonLabel(), QString("Select all"));

  // Ctrl+S: the first run's drawing holds the loop's picture where the loop
  // showed it, and nothing of the drawing's own former picture.
  focusWindow();
  QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier);
  settle(40);
  QImage first;
  for (int i = 0; i < 1000; ++i) {
    first = QImage(folder + "/0001/0001.png");
    if (!first.isNull() && qAlpha(first.pixel(120, 80)) == 255) break;
    settle(1);
  }
  ASSERT_FALSE(first.isNull());
  EXPECT_TRUE(reddish(first.pixel(120, 80)));
  EXPECT_EQ(qAlpha(first.pixel(80, 60)), 0);
  EXPECT_EQ(qAlpha(first.pixel(10, 10)), 0);
}

// Keys at frames 0 (x 0) and 4 (x 40), both eased: at frame 1 the camera is
// at x 6.25, so the canvas is seen 6.25 px further right than without it.
// Set key stores that camera as a key at frame 1.
TEST_F(TimelineMenu, CameraSitsAtTheEasedPlaceBetweenKeys) {
  const QString folder = makeProject(test::freshDir("menu") + "/camera.zt", 0, 1,
                                     "0:0,0,100,0,ease,ease\n4:40,0,100,0,ease,ease");
  open(folder);
  ASSERT_EQ(doc->playhead, 1);
  const QTransform expected = cameraMatrixFor(Keyframe{6.25, 0, 100, 0, true, true}, QSize(160, 120));
  EXPECT_EQ(doc->cameraMatrix, expected);
  ASSERT_EQ(window->canvas()->view().cameraMatrix, expected);

  // Seen through the camera, a screen point that shows canvas q without a
  // camera shows q + (6.25, 0).
  const QTransform noCamera = doc->cameraMatrix * window->canvas()->view().viewMatrix;
  const QImage shot = window->canvas()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  auto at = [&](double x, double y) { return shot.pixel(noCamera.map(QPointF(x, y)).toPoint()); };
  // Frame 1 is drawing 1: the blue square spans x 0..20.
  auto bluish = [](QRgb c) { return qBlue(c) > 200 && qRed(c) < 60; };
  EXPECT_TRUE(bluish(at(12, 10)));   // canvas 18.25 (linear, x 10, would show 22: white)
  EXPECT_TRUE(whitish(at(15, 10)));  // canvas 21.25 (without the camera: blue)
  EXPECT_TRUE(whitish(at(30, 10)));

  // The camera tool's options: "Add key", then the ease-out menu's linear
  // entry (the upper one).
  press(controls().cameraButton);
  ASSERT_EQ(doc->currentTool, ToolId::camera);
  // A fresh start keeps the tool options closed: open them as the artist does.
  if (!doc->toolOptionsVisible) press(controls().toolOptionsButton);
  ASSERT_TRUE(doc->toolOptionsVisible);
  press(controls().addKeyButton);
  ASSERT_EQ(doc->keyframes.count(1), 1u);
  EXPECT_DOUBLE_EQ(doc->keyframes.at(1).x, 6.25);
  EXPECT_TRUE(doc->keyframes.at(1).easeOut);
  press(controls().easeOutButton);
  ASSERT_TRUE(QTest::qWaitFor([] { return !PopupMenu::openMenus().empty(); }, 20000));
  std::vector<XoButtonWidget *> entries;
  for (QWidget *child : PopupMenu::openMenus().back()->findChildren<QWidget *>())
    if (auto *w = dynamic_cast<XoButtonWidget *>(child); w && w->button && w->isVisible()) entries.push_back(w);
  ASSERT_EQ(entries.size(), 2u);
  std::sort(entries.begin(), entries.end(), [](QWidget *a, QWidget *b) {
    return a->mapToGlobal(QPoint(0, 0)).y() < b->mapToGlobal(QPoint(0, 0)).y();
  });
  QTest::mouseClick(entries[0], Qt::LeftButton, {}, entries[0]->rect().center());
  ASSERT_TRUE(QTest::qWaitFor([] { return PopupMenu::openMenus().empty(); }, 20000));
  settle();
  EXPECT_FALSE(doc->keyframes.at(1).easeOut);
  focusWindow();
  QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier);
  settle(40);
  for (int i = 0; i < 1000 && !readText(folder + "/camera.txt").contains("\n1:"); ++i) settle(1);
  const QByteArray saved = readText(folder + "/camera.txt");
  EXPECT_TRUE(saved.contains("\n1:6,0,100,0,ease,linear")) << saved.constData();

  // Undo twice: the key is gone again, the camera where it was.
  focusWindow();
  QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier);
  settle(20);
  QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier);
  settle(20);
  EXPECT_EQ(doc->keyframes.count(1), 0u);
  EXPECT_EQ(doc->cameraMatrix, expected);
}

}  // namespace timeline_menu_test
