// A fill that samples every layer, from the real window: redone after an
// undo, and drawn again into each drawing of a multi-selection when the
// selection is saved, it gives the same pixels as the fill itself, to the
// byte, whatever scale the layers are previewed at.

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QPainter>
#include <QTest>

#include "TestFiles.h"
#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/WindowFixture.h"
#include "document/Document.h"
#include "document/canvas/CanvasWidget.h"
#include "document/screen/DocumentScreen.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"

namespace fill_replay_window_test {

using namespace zt;

namespace {

using apptest::settle;

// 320 x 240 on white. Layer 1 "Ink": the outline of a box, 3 px black lines
// around (100, 60)-(220, 180), for 2 frames. Layer 2 "Colour", current:
// two clear drawings of 1 frame.
QString makeProject(const QString &folder) {
  return apptest::writeProject(
      folder, {.moreData = "startFrame:1\nendFrame:-1\ncurrentLayer:2\ncurrentDrawing:0\ncurrentFrame:0\n"},
      {{.name = "Ink",
        .drawings = "0000:0002:0:\n",
        .pngs = 1,
        .paint =
            [](QImage &image, int) {
              QPainter p(&image);
              p.setPen(QPen(Qt::black, 3));
              p.drawRect(QRect(100, 60, 120, 120));
            }},
       {.name = "Colour", .drawings = "0000:0001:1:\n0001:0001:1:\n", .pngs = 2}});
}

// A fill that samples all layers, expand 3, blur 1, on the bucket; the
// layers previewed at 1 / `previewScale`.
apptest::PrefList fillPrefs(qint64 previewScale) {
  return {{"currentTool", qint64(2)},  {"sample", qint64(2)},  {"fillexpand", qint64(3)},
          {"fillblur", qint64(1)},     {"filltolerance", qint64(0)}, {"fillgap", qint64(0)},
          {"lassoFill", false},        {"linksetting2", qint64(0)}, {"previewscale", previewScale}};
}

struct Session : apptest::Window {
  Session(const QString &folder, qint64 previewScale)
      : apptest::Window(folder, {.prefs = fillPrefs(previewScale), .restorePrefs = true, .recordAlerts = true,
                                 .forgetChangesOnClose = true}) {}
  void idle() {
    (void)QTest::qWaitFor([] { return pendingActions() == 0; }, 30000);
    settle(20);
  }
  // A click of the bucket at canvas pixel (x, y).
  void fillAt(double x, double y) {
    CanvasWidget *canvas = window.canvas();
    const QPoint at = canvas->view().viewMatrix.map(QPointF(x, y)).toPoint();
    QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, at);
    idle();
  }
  QByteArray saved(int drawing) { return test::read(QString("%1/0002/%2.png").arg(folder).arg(drawing, 4, 10, QChar('0'))); }
  QImage savedImage(int drawing) {
    return QImage::fromData(saved(drawing)).convertToFormat(QImage::Format_ARGB32);
  }
};

}  // namespace

// Fill, Ctrl+Z, Ctrl+Shift+Z: the saved drawing is the fill's, byte for
// byte, rim included.
TEST(FillReplayWindow, RedoneFillIsTheFillItself) {
  const QString folder = makeProject(test::freshDir("fillredo") + "/redo.zt");
  Session s(folder, 2);
  ASSERT_TRUE(s.doc);
  ASSERT_EQ(s.doc->previewDivisor, 2);
  ASSERT_EQ(s.doc->currentTool, 2);
  ASSERT_EQ(s.doc->sample, 2);
  s.fillAt(160, 120);
  s.save();
  const QByteArray filled = s.saved(0);
  {
    const QImage img = s.savedImage(0);
    ASSERT_EQ(img.size(), QSize(320, 240));
    EXPECT_GT(qAlpha(img.pixel(160, 120)), 200);
    EXPECT_EQ(qAlpha(img.pixel(20, 20)), 0);  // outside the box
  }
  s.key(Qt::Key_Z, Qt::ControlModifier);
  s.idle();
  s.save();
  EXPECT_EQ(qAlpha(s.savedImage(0).pixel(160, 120)), 0);
  s.key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  s.idle();
  s.save();
  EXPECT_TRUE(s.saved(0) == filled) << "the redone fill differs from the fill";
}

// A fill on two multi-selected drawings is drawn into each of them when the
// selection is saved: previewed at half size or at full size, the saved
// drawings are the same to the byte.
TEST(FillReplayWindow, FillOnAMultiSelectionIsDrawnAtFullSize) {
  QByteArray saved[2][2];
  for (const qint64 scale : {1, 2}) {
    SCOPED_TRACE(scale);
    const QString folder = makeProject(test::freshDir("fillmulti") + "/multi.zt");
    Session s(folder, scale);
    ASSERT_TRUE(s.doc);
    ASSERT_EQ(s.doc->previewDivisor, int(scale));
    QWidget *edit = s.c().editMultipleButton.widget;
    ASSERT_TRUE(edit && edit->isVisible());
    QTest::mouseClick(edit, Qt::LeftButton, {}, edit->rect().center());
    settle();
    s.key(Qt::Key_Right, Qt::ShiftModifier);
    s.key(Qt::Key_Return);
    ASSERT_EQ(s.doc->selectedDrawings, (std::vector<std::pair<qint64, qint64>>{{2, 0}, {2, 1}}));
    s.fillAt(160, 120);
    s.save();
    for (int d = 0; d < 2; ++d) {
      saved[scale - 1][d] = s.saved(d);
      const QImage img = s.savedImage(d);
      ASSERT_EQ(img.size(), QSize(320, 240)) << d;
      EXPECT_GT(qAlpha(img.pixel(160, 120)), 200) << d;
      EXPECT_EQ(qAlpha(img.pixel(20, 20)), 0) << d;
    }
  }
  for (int d = 0; d < 2; ++d) EXPECT_TRUE(saved[0][d] == saved[1][d]) << "drawing " << d << " differs";
}

}  // namespace fill_replay_window_test
