#include <gtest/gtest.h>

#include <QApplication>
#include <QPointingDevice>
#include <QTabletEvent>
#include <QTest>

#include "document/DocumentTestSupport.h"
#include "document/Await.h"
#include "document/canvas/CanvasView.h"
#include "document/canvas/CanvasWidget.h"
#include "paint/CursorOutline.h"
#include "utils/ActionQueue.h"

using namespace zt;
using namespace zt::test;

namespace {

const QPointingDevice *pen() {
  static QPointingDevice *device = [] {
    auto *d = new QPointingDevice(
        "test pen", 4242, QInputDevice::DeviceType::Stylus, QPointingDevice::PointerType::Pen,
        QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1, 3);
    return d;
  }();
  return device;
}

void settle() {
  // Queued pointer actions, then the stroke's timers and the repaint.
  for (int i = 0; i < 400 && pendingActions() > 0; ++i)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  for (int i = 0; i < 400 && pendingActions() > 0; ++i)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void sendTablet(QWidget *w, QEvent::Type type, QPointF pos, double pressure) {
  const Qt::MouseButton button = type == QEvent::TabletMove ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButtons buttons =
      type == QEvent::TabletRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
  QTabletEvent ev(type, pen(), pos, w->mapToGlobal(pos), pressure, 0, 0, 0, 0, 0, Qt::NoModifier, button,
                  buttons);
  QApplication::sendEvent(w, &ev);
}

// Painted rows of column x between rows y0 and y1.
int paintedRows(const QImage &img, int x, int y0, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    if (qAlpha(img.pixel(x, y)) > 20) ++n;
  return n;
}

class CanvasWidgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = makeProject(freshDir("canvaswidget") + "/p.zt", {{1}}, 400, 300);
    // A transparent drawing to draw on.
    QImage clear(400, 300, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    clear.save(folder + "/0001/0000.png");
    host.factory = [](DocumentHost *h) {
      auto d = std::make_shared<Document>(h);
      CanvasView::attach(*d);
      return d;
    };
    doc = run(host.openFromUrl(folder));
    ASSERT_TRUE(doc);
    run(doc->canvasView->setup());
    run(doc->refreshLayers());
    widget = std::make_unique<CanvasWidget>(doc);
    widget->resize(800, 600);
    widget->show();
    settle();
    run(widget->tools().brushPressed2());
    settle();
  }
  void TearDown() override {
    widget.reset();
    settle();
  }
  QPointF onScreen(QPointF canvasPoint) { return widget->view().viewMatrix.map(canvasPoint); }
  void stroke(double y, double pressure) {
    sendTablet(widget.get(), QEvent::TabletPress, onScreen({50, y}), pressure);
    for (int x = 55; x <= 350; x += 5)
      sendTablet(widget.get(), QEvent::TabletMove, onScreen({double(x), y}), pressure);
    sendTablet(widget.get(), QEvent::TabletRelease, onScreen({350, y}), pressure);
    settle();
  }

  ScriptedHost host;
  QString folder;
  std::shared_ptr<Document> doc;
  std::unique_ptr<CanvasWidget> widget;
};

}  // namespace

TEST_F(CanvasWidgetTest, TabletStrokeLandsInTheDrawingWithItsPressure) {
  ASSERT_EQ(doc->currentTool, 0);
  ASSERT_EQ(doc->currentLayer, 1);
  // The canvas is fitted into the control: 400 x 300 in 800 x 600 is scale 2.
  EXPECT_NEAR(widget->view().viewScale, 2.0, 1e-9);
  doc->brushSize = 40;
  widget->tools().setBrushColor(false);
  stroke(80, 1.0);
  stroke(220, 0.1);
  const QImage img = doc->canvasImage.convertToFormat(QImage::Format_ARGB32);
  const int heavy = paintedRows(img, 200, 0, 150);
  const int light = paintedRows(img, 200, 150, 300);
  // Full pressure paints the full size; a light touch a much thinner line,
  // but still a line.
  EXPECT_GE(heavy, 30);
  EXPECT_GT(light, 0);
  EXPECT_LT(light, heavy * 2 / 3);
  // Nothing far from the strokes.
  EXPECT_EQ(paintedRows(img, 20, 0, 300), 0);
  // Each stroke is one undo record.
  EXPECT_GE(doc->history.actions().size(), 2u);
}

TEST_F(CanvasWidgetTest, PenTouchingWithZeroPressureDrawsAtTheMinimumSize) {
  doc->brushSize = 40;
  widget->tools().setBrushColor(false);
  stroke(150, 0.0);
  const QImage img = doc->canvasImage.convertToFormat(QImage::Format_ARGB32);
  const int rows = paintedRows(img, 200, 0, 300);
  EXPECT_GT(rows, 0);
  EXPECT_LT(rows, 20);  // not the 40 px of full pressure
}

TEST_F(CanvasWidgetTest, PaintShowsStrokeOverBackgroundWithCameraVeilOutside) {
  stroke(150, 1.0);
  widget->resize(1000, 600);  // room outside the canvas for the veil
  settle();
  const QImage shot = widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  const double dpr = shot.devicePixelRatio();
  auto at = [&](QPointF canvasPoint) {
    const QPointF p = widget->view().viewMatrix.map(canvasPoint) * dpr;
    return shot.pixel(int(p.x()), int(p.y()));
  };
  // The stroke is black over the white background.
  EXPECT_LT(qRed(at({200, 150})), 60);
  EXPECT_GT(qRed(at({200, 30})), 200);
  // Outside the canvas: the window colour.
  EXPECT_EQ(shot.pixel(2, 300), 0xFF222222u);
}

TEST_F(CanvasWidgetTest, PanToolMovesTheViewAndDrawsNothing) {
  run(widget->tools().panPressed());
  const QPointF before = widget->view().viewPan;
  QTest::mousePress(widget.get(), Qt::LeftButton, Qt::NoModifier, QPoint(400, 300));
  settle();
  QTest::mouseMove(widget.get(), QPoint(450, 320));
  settle();
  QTest::mouseRelease(widget.get(), Qt::LeftButton, Qt::NoModifier, QPoint(450, 320));
  settle();
  EXPECT_NEAR(widget->view().viewPan.x() - before.x(), 50, 1e-6);
  EXPECT_NEAR(widget->view().viewPan.y() - before.y(), 20, 1e-6);
  const QImage img = doc->canvasImage.convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(paintedRows(img, 200, 0, 300), 0);
}

TEST_F(CanvasWidgetTest, BrushOutlineFollowsSizeAndZoomWithinTheCap) {
  doc->brushSize = 30;
  widget->tools().setBrushColor(false);
  // 30 px at scale 2 and the screen's ratio.
  const double dpr = widget->devicePixelRatioF();
  EXPECT_EQ(widget->brushOutlineSide(), 2 * int(std::ceil(30 * 2 * dpr / 2)));
  EXPECT_EQ(widget->brushOutline().width(), widget->brushOutlineSide());
  // At the largest zoom the outline keeps its on-screen side but its image
  // stays within the cap.
  doc->brushSize = 300;
  widget->view().setZoom(widget->view().maxZoom());
  widget->viewChanged();
  widget->refreshBrushCursor();
  EXPECT_GE(widget->brushOutlineSide(), 3000);
  EXPECT_EQ(widget->brushOutline().width(), CursorOutlineCache::maxRenderedSide);
}

TEST_F(CanvasWidgetTest, EyedropperPicksTheColourUnderThePenAndDisengages) {
  QImage red(400, 300, QImage::Format_ARGB32_Premultiplied);
  red.fill(Qt::transparent);
  for (int y = 100; y < 200; ++y)
    for (int x = 100; x < 200; ++x) red.setPixel(x, y, qRgb(200, 30, 10));
  doc->canvasView->setMyImage(red);
  settle();
  run(widget->tools().eyedropperPressed());
  EXPECT_EQ(widget->canvasView().mode(), Mode::eyedrop);
  widget->setcursor();
  EXPECT_EQ(widget->currentCursor(), ToolCursors::Eyedropper);
  sendTablet(widget.get(), QEvent::TabletPress, onScreen({150, 150}), 0.5);
  sendTablet(widget.get(), QEvent::TabletRelease, onScreen({150, 150}), 0.5);
  settle();
  EXPECT_EQ(doc->brushColor, qRgb(200, 30, 10));
  EXPECT_FALSE(widget->canvasView().eyedropperActive);
  EXPECT_EQ(widget->canvasView().mode(), Mode::none);
  EXPECT_EQ(widget->currentCursor(), ToolCursors::Brush);
  // The pick drew nothing.
  EXPECT_EQ(qAlpha(doc->canvasImage.pixel(50, 50)), 0);
  // The next stroke is in the picked colour.
  stroke(250, 1.0);
  const QRgb c = qUnpremultiply(doc->canvasImage.pixel(200, 250));
  EXPECT_GT(qRed(c), 150);
  EXPECT_LT(qGreen(c), 80);
}

TEST_F(CanvasWidgetTest, PanPickedMidStrokeFinishesTheStrokeAndTakesTheDragOver) {
  doc->brushSize = 20;
  widget->tools().setBrushColor(false);
  const size_t records = doc->history.actions().size();
  sendTablet(widget.get(), QEvent::TabletPress, onScreen({50, 150}), 1.0);
  for (int x = 55; x <= 200; x += 5)
    sendTablet(widget.get(), QEvent::TabletMove, onScreen({double(x), 150}), 1.0);
  settle();
  ASSERT_EQ(widget->canvasView().mode(), Mode::draw);
  CanvasWidget *w = widget.get();
  doInOrder([w]() -> QCoro::Task<void> { ZT_AWAIT(w->tools().panPressed()); });
  settle();
  // The stroke is in the drawing and recorded.
  EXPECT_EQ(doc->currentTool, 4);
  EXPECT_EQ(doc->history.actions().size(), records + 1);
  EXPECT_GT(qAlpha(doc->canvasImage.pixel(120, 150)), 200);
  // Moving on pans the view from where the pen was.
  const QPointF start = onScreen({200, 150});
  const QPointF panBefore = widget->view().viewPan;
  sendTablet(widget.get(), QEvent::TabletMove, start + QPointF(30, 10), 1.0);
  settle();
  EXPECT_NEAR(widget->view().viewPan.x() - panBefore.x(), 30, 1e-6);
  EXPECT_NEAR(widget->view().viewPan.y() - panBefore.y(), 10, 1e-6);
  sendTablet(widget.get(), QEvent::TabletRelease, start + QPointF(30, 10), 1.0);
  settle();
  EXPECT_EQ(doc->history.actions().size(), records + 1);
}

namespace {
// Records the rectangle of every paint the widget gets.
class PaintRecorder : public QObject {
 public:
  std::vector<QRect> rects;
  bool eventFilter(QObject *, QEvent *e) override {
    if (e->type() == QEvent::Paint) rects.push_back(static_cast<QPaintEvent *>(e)->rect());
    return false;
  }
};
}  // namespace

TEST_F(CanvasWidgetTest, PenMovesRepaintOnlyWhereTheNewDabsLand) {
  doc->brushSize = 10;
  PaintRecorder recorder;
  widget->installEventFilter(&recorder);
  sendTablet(widget.get(), QEvent::TabletPress, onScreen({50, 150}), 1.0);
  for (int x = 55; x <= 120; x += 5) {
    sendTablet(widget.get(), QEvent::TabletMove, onScreen({double(x), 150}), 1.0);
    settle();
  }
  const size_t duringStroke = recorder.rects.size();
  sendTablet(widget.get(), QEvent::TabletRelease, onScreen({120, 150}), 1.0);
  settle();
  widget->removeEventFilter(&recorder);
  ASSERT_GE(duringStroke, 4u);
  // After the stroke has started, each pen move repaints a small area around
  // its dabs, not the whole control.
  const int whole = widget->width() * widget->height();
  for (size_t i = 2; i < duringStroke; ++i)
    EXPECT_LT(recorder.rects[i].width() * recorder.rects[i].height(), whole / 8) << "paint " << i;
}
