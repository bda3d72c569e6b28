#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPointingDevice>
#include <QTabletEvent>
#include <QTest>
#include <cmath>
#include <functional>

#include "document/Await.h"
#include "document/DocumentTestSupport.h"
#include "document/canvas/CanvasView.h"
#include "document/canvas/CanvasWidget.h"
#include "paint/CursorOutline.h"
#include "paint/SelectionRecords.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"

namespace canvas_widget_test {

using namespace zt;
using namespace zt::test;

const QPointingDevice *pen() {
  static QPointingDevice *device = [] {
    auto *d = new QPointingDevice(
        "test pen", 4242, QInputDevice::DeviceType::Stylus, QPointingDevice::PointerType::Pen,
        QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1, 3);
    return d;
  }();
  return device;
}

// Runs the event loop until every queued action has finished (some wait for
// a worker, however busy the machine), then lets timers and repaints run.
void drain() {
  QElapsedTimer clock;
  clock.start();
  while (pendingActions() > 0 && clock.elapsed() < 20000) QTest::qWait(2);
}

void settle() {
  // Queued pointer actions, then the stroke's timers and the repaint.
  drain();
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  drain();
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

// A project whose camera keys reach the ends of what its file holds (a
// billion pixels from the canvas, zoom 300 and 20, two turns either way) on
// the largest camera, shown at every frame from one key to the other, and
// with the view zoomed fully in: where the canvas is not, the window colour
// shows, and no rectangle leaves the range of whole numbers on the way (the
// sanitized run reports any that does).
TEST(CanvasWidgetCamera, CameraKeysAtTheEndsOfTheFileShowAtEveryFrame) {
  const QString folder = makeProject(freshDir("extremecamera") + "/p.zt", {{1, 1, 1, 1}}, 400, 300);
  writeFile(folder + "/camera.txt",
            "cameraWidth:16384\ncameraHeight:16384\n0:1000000000,-1000000000,300,720,ease,ease\n"
            "3:-1000000000,1000000000,20,-720,ease,ease\n");
  ScriptedHost host;
  host.factory = [](DocumentHost *h) {
    auto d = std::make_shared<Document>(h);
    CanvasView::attach(*d);
    return d;
  };
  auto doc = run(host.openFromUrl(folder));
  ASSERT_TRUE(doc);
  run(doc->canvasView->setup());
  run(doc->refreshLayers());
  auto widget = std::make_unique<CanvasWidget>(doc);
  widget->resize(800, 600);
  widget->show();
  settle();
  for (const bool zoomedIn : {false, true}) {
    if (zoomedIn) {
      widget->view().setZoom(widget->view().maxZoom());
      widget->refreshView();
    }
    for (qint64 frame = 0; frame <= 3; ++frame) {
      SCOPED_TRACE(QString("frame %1%2").arg(frame).arg(zoomedIn ? ", zoomed in" : "").toStdString());
      doc->playhead = frame;
      doc->transformForCamera();
      settle();
      const QImage shot = widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
      ASSERT_FALSE(shot.isNull());
      // Between the keys the camera passes the canvas; at the keys it is a
      // billion pixels away and none of the white canvas shows (the brush
      // outline, not yet moved, lies about the view's corner).
      if (frame == 0 || frame == 3) {
        int white = 0;
        for (int y = 0; y < shot.height(); ++y)
          for (int x = 0; x < shot.width(); ++x)
            white += std::hypot(x, y) > 110 && shot.pixel(x, y) == 0xFFFFFFFFu;
        EXPECT_EQ(white, 0);
        EXPECT_EQ(shot.pixel(3, 3), 0xFF222222u);
      }
    }
  }
  widget.reset();
  settle();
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
  EXPECT_EQ(doc->brushColor(), qRgb(200, 30, 10));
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

// ---- the selection, its handles and the tools, through real events ---------------------------

namespace {

// A mouse drag in canvas pixels; the positions are converted with the view of
// the moment, like the events of a hand that does not wait for the screen.
void mouseAt(CanvasWidget *w, QEvent::Type type, QPointF viewPoint) {
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease || type == QEvent::MouseMove
                                       ? Qt::NoButton
                                       : Qt::MouseButtons(Qt::LeftButton);
  QMouseEvent e(type, viewPoint, w->mapToGlobal(viewPoint), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

void dragAt(CanvasWidget *w, std::vector<QPointF> viewPoints) {
  w->repaint();  // what the artist sees before pressing
  QMouseEvent press(QEvent::MouseButtonPress, viewPoints[0], w->mapToGlobal(viewPoints[0]), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  for (size_t i = 1; i < viewPoints.size(); ++i) {
    QMouseEvent move(QEvent::MouseMove, viewPoints[i], w->mapToGlobal(viewPoints[i]), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
  }
  QMouseEvent release(QEvent::MouseButtonRelease, viewPoints.back(), w->mapToGlobal(viewPoints.back()),
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &release);
  settle();
}

QImage grabbed(CanvasWidget *w) {
  // The pointer leaves the canvas, so no brush outline lies over what is read.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(w, &leave);
  settle();
  return w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

QRgb shownAt(CanvasWidget *w, const QImage &shot, QPointF canvasPoint) {
  const QPointF p = w->view().viewMatrix.map(canvasPoint) * shot.devicePixelRatio();
  return shot.pixel(int(p.x()), int(p.y()));
}

bool dark(QRgb c) {
  return qRed(c) < 80 && qGreen(c) < 80 && qBlue(c) < 80;
}

}  // namespace

class CanvasSelectionOnScreenTest : public CanvasWidgetTest {
 protected:
  void SetUp() override {
    CanvasWidgetTest::SetUp();
    // A black square to lift: (100, 100) to (160, 140).
    QImage img(400, 300, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    for (int y = 100; y < 140; ++y)
      for (int x = 100; x < 160; ++x) img.setPixel(x, y, 0xFF000000);
    doc->canvasView->setMyImage(img);
    settle();
  }
  void selectTool(int tool) {
    CanvasWidget *w = widget.get();
    doInOrder([w, tool]() -> QCoro::Task<void> { ZT_AWAIT(w->tools().selectTool(tool)); });
    settle();
  }
  // Lassoes the rectangle (l, t) to (r, b) with the mouse.
  void lasso(double l, double t, double r, double b) {
    dragAt(widget.get(), {onScreen({l - 5, t - 5}), onScreen({l, t}), onScreen({r, t}), onScreen({r, b}),
                          onScreen({l, b})});
  }
};

TEST_F(CanvasSelectionOnScreenTest, HandlesAndOutlineShowAndReactToThePointer) {
  selectTool(3);
  // While the outline is drawn it shows, tinted, before any pixel is lifted.
  widget->repaint();
  QMouseEvent press(QEvent::MouseButtonPress, onScreen({90, 90}), widget->mapToGlobal(onScreen({90, 90})),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget.get(), &press);
  for (QPointF p : {QPointF(90, 90), QPointF(170, 90), QPointF(170, 150), QPointF(90, 150)}) {
    QMouseEvent move(QEvent::MouseMove, onScreen(p), widget->mapToGlobal(onScreen(p)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget.get(), &move);
  }
  settle();
  // A running outline keeps the lasso cursor, whatever lies under it.
  EXPECT_EQ(widget->currentCursor(), ToolCursors::Lasso);
  QImage shot = grabbed(widget.get());
  ASSERT_TRUE(widget->canvasView().lassoRunning);
  // The tint darkens the white background inside the outline.
  const QRgb tinted = shownAt(widget.get(), shot, {130, 95});
  EXPECT_LT(qRed(tinted), 240);
  EXPECT_GT(qBlue(tinted), qRed(tinted));
  EXPECT_EQ(shownAt(widget.get(), shot, {250, 95}), 0xFFFFFFFFu);
  QMouseEvent release(QEvent::MouseButtonRelease, onScreen({90, 150}),
                      widget->mapToGlobal(onScreen({90, 150})), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(widget.get(), &release);
  settle();
  ASSERT_EQ(widget->canvasView().mode(), Mode::lasso);

  // Floating: the frame, the handles and the dashed outline are on screen.
  shot = grabbed(widget.get());
  const HandleLayout &h = widget->canvasView().handles;
  ASSERT_TRUE(h.valid);
  EXPECT_EQ(h.selectionBounds, QRectF(90, 90, 80, 60));
  // The top-left handle square: black and white lines around the point.
  int blackish = 0, whitish = 0;
  const QPointF c = widget->view().viewMatrix.map(h.outerHandlePoints[0]) * shot.devicePixelRatio();
  for (int dy = -7; dy <= 7; ++dy)
    for (int dx = -7; dx <= 7; ++dx) {
      const QRgb px = shot.pixel(int(c.x()) + dx, int(c.y()) + dy);
      blackish += dark(px);
      whitish += qRed(px) > 230 && qGreen(px) > 230;
    }
  EXPECT_GT(blackish, 8);
  EXPECT_GT(whitish, 8);
  // Along the outline's top edge, dark dashes alternate with light ones.
  int runs = 0, darkPixels = 0, samples = 0;
  bool inRun = false;
  for (double x = 95; x < 165; x += 0.5, ++samples) {
    int darkest = 255;
    for (double y : {89.5, 90.0, 90.5})
      darkest = std::min(darkest, qRed(shownAt(widget.get(), shot, {x, y})));
    const bool isDark = darkest < 110;
    darkPixels += isDark;
    if (isDark && !inRun) ++runs;
    inRun = isDark;
  }
  EXPECT_GE(runs, 3);
  EXPECT_LT(darkPixels, samples * 3 / 4);
  // The cursor follows the handles under a hovering mouse.
  auto hover = [&](QPointF canvasPoint) {
    mouseAt(widget.get(), QEvent::MouseMove, onScreen(canvasPoint));
    return widget->currentCursor();
  };
  EXPECT_EQ(hover(h.outerHandlePoints[0]), ToolCursors::Nesw);
  EXPECT_EQ(hover(h.outerHandlePoints[2]), ToolCursors::Senw);
  EXPECT_EQ(hover(h.outerHandlePoints[3]), ToolCursors::LeftRight);
  EXPECT_EQ(hover(h.outerHandlePoints[1]), ToolCursors::UpDown);
  EXPECT_EQ(hover(h.rotatePoints[0] + QPointF(-3, -3)), ToolCursors::Rotate);
  EXPECT_EQ(hover(h.pivot), ToolCursors::Basic);
  EXPECT_EQ(hover({110, 130}), ToolCursors::Click);
  EXPECT_EQ(hover({300, 250}), ToolCursors::Basic);
  // The bucket shows whether it fills by lasso.
  selectTool(2);
  widget->canvasView().lassoFill = true;
  EXPECT_EQ(hover({300, 250}), ToolCursors::LassoFill);
  widget->canvasView().lassoFill = false;
  EXPECT_EQ(hover({300, 250}), ToolCursors::Bucket);
  selectTool(3);
  lasso(90, 90, 170, 150);
  ASSERT_EQ(widget->canvasView().mode(), Mode::lasso);
  widget->repaint();

  // Scale by the right-hand handle: twice as far from the pivot (130, 120).
  const QPointF right = h.outerHandlePoints[3];
  dragAt(widget.get(),
         {onScreen(right), onScreen(right + QPointF(5, 0)), onScreen({130 + 2 * (right.x() - 130), 120})});
  Stroke *s = floatingStroke(doc->history);
  ASSERT_TRUE(s);
  EXPECT_NEAR(s->scaleX, 200, 4);
  EXPECT_EQ(s->scale, 100);
  // Rotate by the corner beyond the top-left handle, a quarter turn.
  const QPointF pivot = widget->canvasView().handles.pivot;
  const QPointF corner = widget->canvasView().handles.rotatePoints[0];
  dragAt(widget.get(), {onScreen(corner), onScreen(corner + QPointF(1, 0)),
                        onScreen(pivot + (corner - pivot) * QTransform().rotate(90))});
  EXPECT_NEAR(floatingStroke(doc->history)->rotation, 90, 1.5);
  // The pivot moves with the pointer; the selection stays where it is.
  const QPointF pivotBefore = widget->canvasView().handles.pivot;
  const QTransform matrixBefore = widget->canvasView().handles.selectionMatrix;
  dragAt(widget.get(), {onScreen(pivotBefore), onScreen(pivotBefore + QPointF(1, 0)),
                        onScreen(pivotBefore + QPointF(20, 10))});
  widget->repaint();
  EXPECT_NEAR(widget->canvasView().handles.pivot.x(), pivotBefore.x() + 20, 1.0);
  EXPECT_NEAR(widget->canvasView().handles.pivot.y(), pivotBefore.y() + 10, 1.0);
  const QPointF probe(100, 100);
  EXPECT_NEAR(
      (widget->canvasView().handles.selectionMatrix.map(probe) - matrixBefore.map(probe)).manhattanLength(),
      0, 2.0);
  // All of it folded into one further record over the selection as made.
  int selects = 0;
  for (auto it = doc->history.actions().rbegin();
       it != doc->history.actions().rend() && (*it)->is<SelectAction>(); ++it)
    ++selects;
  EXPECT_EQ(selects, 2);
}

TEST_F(CanvasSelectionOnScreenTest, MovedSelectionIsCommittedByAnotherToolAndShownAsSaved) {
  selectTool(3);
  lasso(90, 90, 170, 150);
  // Drag it by (51, 30) from inside: the way to the first move counts too.
  dragAt(widget.get(), {onScreen({120, 120}), onScreen({121, 120}), onScreen({171, 150})});
  ASSERT_NEAR(floatingStroke(doc->history)->x, 51, 1e-6);
  ASSERT_NEAR(floatingStroke(doc->history)->y, 30, 1e-6);
  QImage shot = grabbed(widget.get());
  EXPECT_TRUE(dark(shownAt(widget.get(), shot, {190, 160})));
  EXPECT_FALSE(dark(shownAt(widget.get(), shot, {110, 110})));
  // The backup a new record takes holds the floating pixels, not the hole.
  const QImage backup = doc->drawingForBackup();
  EXPECT_EQ(qAlpha(backup.pixel(190, 160)), 255);
  EXPECT_EQ(qAlpha(backup.pixel(110, 110)), 0);
  // The brush: the selection goes into the drawing where it was shown.
  selectTool(0);
  EXPECT_EQ(widget->canvasView().mode(), Mode::none);
  EXPECT_TRUE(doc->history.top()->is<StrokeAction>());
  EXPECT_EQ(qAlpha(doc->canvasImage.pixel(190, 160)), 255);
  EXPECT_EQ(qAlpha(doc->canvasImage.pixel(110, 110)), 0);
  shot = grabbed(widget.get());
  EXPECT_TRUE(dark(shownAt(widget.get(), shot, {190, 160})));
  EXPECT_FALSE(dark(shownAt(widget.get(), shot, {110, 110})));
  // The onion tools commit too.
  selectTool(3);
  lasso(140, 120, 220, 200);
  ASSERT_EQ(widget->canvasView().mode(), Mode::lasso);
  doc->onionEnabled = true;
  selectTool(11);
  EXPECT_EQ(doc->currentTool, 11);
  EXPECT_EQ(widget->canvasView().mode(), Mode::none);
  EXPECT_TRUE(doc->history.top()->is<StrokeAction>());
  EXPECT_EQ(qAlpha(doc->canvasImage.pixel(190, 160)), 255);
}

TEST_F(CanvasSelectionOnScreenTest, OnionSwitchedOffReturnsThroughThePreviousToolsHandler) {
  selectTool(1);  // the eraser
  run(doc->onionToggle());
  selectTool(12);
  ASSERT_EQ(doc->currentTool, 12);
  ASSERT_EQ(doc->previousTool, 1);
  widget->setcursor();
  EXPECT_NE(widget->currentCursor(), ToolCursors::Eraser);
  CanvasWidget *w = widget.get();
  doInOrder([w]() -> QCoro::Task<void> { ZT_AWAIT(w->document().onionToggle()); });
  settle();
  EXPECT_FALSE(doc->onionEnabled);
  EXPECT_EQ(doc->currentTool, 1);
  EXPECT_EQ(doc->previousTool, 12);
  // The eraser's handler ran: its cursor shows and its flags are the view's.
  EXPECT_EQ(widget->currentCursor(), ToolCursors::Eraser);
  EXPECT_EQ(widget->canvasView().pressureSensitive, widget->document().pressureSensitiveEraser);
}

TEST_F(CanvasSelectionOnScreenTest, SecondFingerCancelsAMoveOfTheSelectionLikeAnyDrag) {
  selectTool(3);
  lasso(90, 90, 170, 150);
  widget->repaint();
  auto *touch = QTest::createTouchDevice();
  QTest::touchEvent(widget.get(), touch).press(0, onScreen({120, 120}).toPoint());
  QTest::touchEvent(widget.get(), touch).move(0, onScreen({140, 120}).toPoint());
  QTest::touchEvent(widget.get(), touch).move(0, onScreen({150, 125}).toPoint());
  settle();
  ASSERT_EQ(widget->canvasView().mode(), Mode::transform);
  QTest::touchEvent(widget.get(), touch).stationary(0).press(1, onScreen({300, 250}).toPoint());
  settle();
  // A second finger over a selection is a view gesture; the selection floats.
  EXPECT_EQ(widget->canvasView().mode(), Mode::lassozoom);
  QTest::touchEvent(widget.get(), touch).stationary(0).release(1, onScreen({300, 250}).toPoint());
  QTest::touchEvent(widget.get(), touch).release(0, onScreen({150, 125}).toPoint());
  settle();
  EXPECT_EQ(widget->canvasView().mode(), Mode::lasso);
}

// The drawing tools leave a drawing they may not edit alone; the feedback is
// that nothing happens: no pixel, no record, no mode.
TEST_F(CanvasWidgetTest, DrawingToolsRefuseLockedSoundAndInvisibleLayers) {
  struct Case {
    const char *name;
    std::function<void(Layer &)> make;
  };
  const std::vector<Case> cases = {
      {"locked", [](Layer &l) { l.locked = true; }},
      {"opacity 0", [](Layer &l) { l.opacity = 0; }},
      {"sound layer", [](Layer &l) { l.audioFile = QStringLiteral("voice.wav"); }},
  };
  QImage start(400, 300, QImage::Format_ARGB32_Premultiplied);
  start.fill(Qt::transparent);
  for (int y = 100; y < 200; ++y)
    for (int x = 100; x < 200; ++x) start.setPixel(x, y, 0xFF000000);
  for (const Case &c : cases) {
    Layer &layer = doc->layers[1];
    const Layer saved = layer;
    c.make(layer);
    for (int tool : {0, 1, 2, 3}) {
      doc->canvasView->setMyImage(start);
      settle();
      CanvasWidget *w = widget.get();
      doInOrder([w, tool]() -> QCoro::Task<void> { ZT_AWAIT(w->tools().selectTool(tool)); });
      settle();
      const size_t records = doc->history.actions().size();
      const QImage before = grabbed(widget.get());
      dragAt(widget.get(),
             {onScreen({50, 50}), onScreen({150, 150}), onScreen({250, 150}), onScreen({250, 250})});
      EXPECT_EQ(doc->canvasImage, start) << c.name << " tool " << tool;
      EXPECT_EQ(doc->history.actions().size(), records) << c.name << " tool " << tool;
      EXPECT_EQ(widget->canvasView().mode(), Mode::none) << c.name << " tool " << tool;
      EXPECT_EQ(grabbed(widget.get()), before) << c.name << " tool " << tool;
    }
    layer = saved;
  }
  // The eyedropper still picks on a locked layer.
  doc->layers[1].locked = true;
  QImage red = start;
  red.fill(qRgb(200, 20, 10));
  doc->canvasView->setMyImage(red);
  run(widget->tools().brushPressed2());
  run(widget->tools().eyedropperPressed());
  dragAt(widget.get(), {onScreen({150, 150})});
  EXPECT_EQ(doc->brushColor(), qRgb(200, 20, 10));
  EXPECT_EQ(widget->canvasView().mode(), Mode::none);
  EXPECT_EQ(doc->canvasImage, red.convertToFormat(QImage::Format_ARGB32_Premultiplied));
  doc->layers[1].locked = false;
}

// Undo and redo change what the screen shows at once.
// A drawing whose pixels something else still holds (the image cache, here
// a copy the test keeps) is copied aside while the stroke runs: the stroke
// lands in the drawing and on screen, and the other holder keeps its pixels.
TEST_F(CanvasWidgetTest, AStrokeOnASharedDrawingLeavesTheOtherHolderAlone) {
  doc->brushSize = 20;
  widget->tools().setBrushColor(false);
  const QImage held = doc->canvasImage;
  ASSERT_FALSE(doc->canvasImage.isDetached());
  stroke(150, 1.0);
  EXPECT_GT(paintedRows(doc->canvasImage.convertToFormat(QImage::Format_ARGB32), 200, 0, 300), 5);
  EXPECT_EQ(paintedRows(held.convertToFormat(QImage::Format_ARGB32), 200, 0, 300), 0);
  const QImage shot = grabbed(widget.get());
  EXPECT_TRUE(dark(shownAt(widget.get(), shot, {200, 150})));
}

TEST_F(CanvasWidgetTest, UndoAndRedoRepaintTheCanvas) {
  doc->brushSize = 20;
  widget->tools().setBrushColor(false);
  stroke(80, 1.0);
  stroke(220, 1.0);
  QImage shot = grabbed(widget.get());
  ASSERT_TRUE(dark(shownAt(widget.get(), shot, {200, 80})));
  ASSERT_TRUE(dark(shownAt(widget.get(), shot, {200, 220})));
  run(doc->undoPressed(true));
  settle();
  shot = grabbed(widget.get());
  EXPECT_TRUE(dark(shownAt(widget.get(), shot, {200, 80})));
  EXPECT_EQ(shownAt(widget.get(), shot, {200, 220}), 0xFFFFFFFFu);
  run(doc->undoPressed(true));
  settle();
  shot = grabbed(widget.get());
  EXPECT_EQ(shownAt(widget.get(), shot, {200, 80}), 0xFFFFFFFFu);
  EXPECT_EQ(qAlpha(doc->canvasImage.pixel(200, 80)), 0);
  run(doc->redoPressed(true));
  settle();
  shot = grabbed(widget.get());
  EXPECT_TRUE(dark(shownAt(widget.get(), shot, {200, 80})));
  EXPECT_EQ(shownAt(widget.get(), shot, {200, 220}), 0xFFFFFFFFu);
}

TEST_F(CanvasWidgetTest, FirstHoverIsRemembered) {
  savePrefsNow({{"detectedHover", false}});
  widget.reset();
  widget = std::make_unique<CanvasWidget>(doc);
  widget->resize(800, 600);
  widget->show();
  settle();
  EXPECT_FALSE(getPrefs("detectedHover", false));
  mouseAt(widget.get(), QEvent::MouseMove, QPointF(300, 300));
  EXPECT_TRUE(getPrefs("detectedHover", false));
  savePrefsNow({{"detectedHover", false}});
}

// Writing the drawing (when the artist leaves it, scrubs or saves) takes a
// copy that never holds a floating selection's hole: the selection goes back
// into the drawing first, where the screen showed it.
TEST_F(CanvasSelectionOnScreenTest, WritingTheDrawingCommitsAFloatingSelectionFirst) {
  selectTool(3);
  lasso(90, 90, 170, 150);
  dragAt(widget.get(), {onScreen({120, 120}), onScreen({121, 120}), onScreen({171, 150})});
  ASSERT_EQ(widget->canvasView().mode(), Mode::lasso);
  const QImage floating = grabbed(widget.get());
  ASSERT_TRUE(run(doc->saveCurrentDrawing(true)));
  const QImage png = QImage(doc->getFilePath(1, 0)).convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(qAlpha(png.pixel(190, 160)), 255);
  EXPECT_EQ(qAlpha(png.pixel(110, 110)), 0);
  EXPECT_EQ(widget->canvasView().mode(), Mode::none);
  EXPECT_TRUE(doc->history.top()->is<StrokeAction>());
  // The screen shows the pixels where they showed while the selection floated.
  const QImage now = grabbed(widget.get());
  EXPECT_TRUE(dark(shownAt(widget.get(), floating, {190, 160})));
  EXPECT_TRUE(dark(shownAt(widget.get(), now, {190, 160})));
  EXPECT_EQ(shownAt(widget.get(), floating, {110, 110}), 0xFFFFFFFFu);
  EXPECT_EQ(shownAt(widget.get(), now, {110, 110}), 0xFFFFFFFFu);
}

}  // namespace canvas_widget_test
