// What the canvas shows and writes, driven through the widget: layer opacity
// on screen, the kept frame of a moving view, and the fills and PNG files
// that go through the image library binding.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWheelEvent>
#include <atomic>

#include "document/DocumentTestSupport.h"
#include "document/canvas/CanvasView.h"
#include "document/canvas/CanvasWidget.h"
#include "paint/FloodFill.h"
#include "utils/ActionQueue.h"
#include "utils/FFIBridge.h"
#include "utils/Png.h"

namespace canvas_paint_path_test {

using namespace zt;
using namespace zt::test;

void settle() {
  // Queued pointer actions (a fill waits for its worker), then the repaint.
  (void)QTest::qWaitFor([] { return pendingActions() == 0; }, 5000);
  QTest::qWait(20);
  (void)QTest::qWaitFor([] { return pendingActions() == 0; }, 5000);
}

// The share of pixels in which some channel differs by more than `by`.
double shareDiffering(const QImage &a, const QImage &b, int by) {
  if (a.size() != b.size()) return 1;
  int n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      if (std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                    std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))}) > by)
        ++n;
    }
  return double(n) / (a.width() * a.height());
}

class CanvasPaintPath : public ::testing::Test {
 protected:
  // Two drawing layers over the Background; `art` draws each drawing.
  void open(const std::function<void(int layer, QImage &)> &art, int opacity = 100) {
    folder = makeProject(freshDir("paintpath") + "/p.zt", {{1}, {1}}, 200, 150);
    // A clear Background drawing: the background colour shows.
    QImage clear(200, 150, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    clear.save(folder + "/0000/0000.png");
    for (int l = 1; l <= 2; ++l) {
      QImage img(200, 150, QImage::Format_ARGB32);
      img.fill(Qt::transparent);
      art(l, img);
      img.save(folder + "/000" + QString::number(l) + "/0000.png");
      writeFile(folder + "/000" + QString::number(l) + "/layerData.txt",
                ("layerName:Layer " + QString::number(l) + "\nlayerOpacity:" + QString::number(opacity) +
                 "\nlayerBlendMode:Normal\nlayerClippingMask:false\nlayerLocked:false\n0000:0001:1:\n")
                    .toUtf8());
    }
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
    widget->resize(400, 300);  // the canvas fits at scale 2
    widget->show();
    settle();
  }
  void TearDown() override {
    widget.reset();
    settle();
  }
  QImage shot() { return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32); }
  QRgb onScreen(const QImage &img, QPointF canvasPoint) {
    const QPointF p = widget->view().viewMatrix.map(canvasPoint) * img.devicePixelRatio();
    return img.pixel(int(p.x()), int(p.y()));
  }
  void wheel(QPoint delta, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    const QPointF pos(200, 150);
    QWheelEvent ev(pos, widget->mapToGlobal(pos), QPoint(), delta, Qt::NoButton, modifiers, Qt::NoScrollPhase,
                   false);
    QApplication::sendEvent(widget.get(), &ev);
    settle();
  }
  void untilAtRest() {
    EXPECT_TRUE(QTest::qWaitFor([&] { return !widget->canvasView().viewMoving(); }, 20000));
    settle();
  }

  ScriptedHost host;
  QString folder;
  std::shared_ptr<Document> doc;
  std::unique_ptr<CanvasWidget> widget;
};

// White layers at opacity 25 (alpha 64) over a black background: one layer
// shows 64, the two stacked 255 x (1 - (191/255)^2) = 111.9, each within one
// step of the exact share.
TEST_F(CanvasPaintPath, LayerOpacityShowsItsExactShareOnScreen) {
  open([](int layer, QImage &img) { img.fill(layer == 1 ? Qt::white : Qt::transparent); }, 25);
  run(doc->performClick(2, 0));
  doc->backgroundColor = 0xFF000000;
  run(doc->refreshLayers());
  settle();
  QImage img = shot();
  EXPECT_EQ(onScreen(img, {100, 75}), 0xFF404040u);

  // The second layer too: the current layer is composed with the same share.
  QImage white(200, 150, QImage::Format_ARGB32_Premultiplied);
  white.fill(Qt::white);
  doc->setMyImage(white);
  widget->canvasView().drawCanvas();
  run(doc->refreshLayers());
  settle();
  img = shot();
  const QRgb both = onScreen(img, {100, 75});
  EXPECT_NEAR(qRed(both), 111.94, 1.0);
  EXPECT_NEAR(qGreen(both), 111.94, 1.0);
  EXPECT_EQ(qRed(both), qBlue(both));
}

// Steps of a moving view show the frame kept from the first step; once the
// view rests the exact picture is back, pixel for pixel.
TEST_F(CanvasPaintPath, MovingViewShowsTheKeptFrameAndRestsOnTheExactPicture) {
  open([](int layer, QImage &img) {
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(layer == 1 ? QColor(200, 30, 30) : QColor(30, 30, 200, 180), 6));
    p.drawEllipse(QRectF(30 + 40 * layer, 20, 90, 100));
  });
  const QImage atRest = shot();
  const int builds = widget->canvasView().movingFrameBuilds();

  wheel({0, -120});  // pans down by 40
  EXPECT_TRUE(widget->canvasView().viewMoving());
  wheel({0, 120});  // and back
  const QImage moving = shot();
  EXPECT_EQ(widget->canvasView().movingFrameBuilds(), builds + 1);  // once for both steps
  // The kept frame is scaled as a whole rather than layer by layer: close to
  // the exact picture (edges may differ a little), not necessarily equal.
  EXPECT_LT(shareDiffering(moving, atRest, 24), 0.02);
  EXPECT_NE(onScreen(moving, {155, 120}), 0xFFFFFFFFu);  // the blue ring is there

  untilAtRest();
  EXPECT_FALSE(widget->canvasView().viewMoving());
  EXPECT_EQ(shot(), atRest);

  // A change of what is shown makes the next step compose again.
  doc->layers[2].opacity = 0;
  wheel({0, -120});
  wheel({0, 120});
  EXPECT_EQ(widget->canvasView().movingFrameBuilds(), builds + 2);
  EXPECT_EQ(onScreen(shot(), {155, 120}), 0xFFFFFFFFu);  // the blue ring is gone
  untilAtRest();
  EXPECT_EQ(onScreen(shot(), {155, 120}), 0xFFFFFFFFu);
}

namespace {
std::atomic<int> g_fills{0}, g_pngs{0};
int countingFill(uint32_t *pixels, int width, int height, int x, int y, int gap, int expand, int tolerance) {
  ++g_fills;
  return floodFillPixels(pixels, width, height, x, y, gap, expand, tolerance);
}
bool countingPng(const char *path, const uint32_t *pixels, int width, int height, int channels, int flags) {
  ++g_pngs;
  return pngEncodeToFile(path, pixels, width, height, channels, flags);
}
}  // namespace

// A click of the bucket fills through the bound fill function, and the
// drawing's PNG is written through the bound encoder.
TEST_F(CanvasPaintPath, BucketFillAndDrawingFilesGoThroughTheImageLibraryBinding) {
  open([](int layer, QImage &img) {
    if (layer != 1) return;
    QPainter p(&img);
    p.setPen(QPen(Qt::black, 3));
    p.drawRect(QRect(40, 30, 80, 60));
  });
  run(doc->performClick(1, 0));
  settle();
  const FFIBridge::FloodFillFunction wasFill = FFIBridge::floodFillFunction();
  FFIBridge::setFloodFillFunction(&countingFill);
  FFIBridge::setPngEncodeFunction(&countingPng);
  g_fills = 0;
  g_pngs = 0;
  run(widget->tools().bucketPressed());
  settle();
  const QPoint inside = widget->view().viewMatrix.map(QPointF(80, 60)).toPoint();
  QTest::mouseClick(widget.get(), Qt::LeftButton, Qt::NoModifier, inside);
  settle();
  EXPECT_EQ(g_fills.load(), 1);
  const QImage img = shot();
  EXPECT_NE(onScreen(img, {80, 60}), 0xFFFFFFFFu);  // filled inside the outline
  EXPECT_EQ(onScreen(img, {20, 20}), 0xFFFFFFFFu);  // the background outside

  // Written in the background, as when the artist moves on: the write runs
  // to its end and leaves the list of files being written.
  ASSERT_TRUE(run(doc->saveCurrentDrawing(false)));
  run(waitUntilNothingSaving());
  EXPECT_GE(g_pngs.load(), 1);
  const QImage saved = decodePng(readBytes(doc->getFilePath(1, 0)));
  ASSERT_FALSE(saved.isNull());
  EXPECT_EQ(qAlpha(saved.pixel(80, 60)), 255);
  EXPECT_EQ(qAlpha(saved.pixel(20, 20)), 0);
  FFIBridge::setFloodFillFunction(wasFill);
  FFIBridge::setPngEncodeFunction(nullptr);
}

}  // namespace canvas_paint_path_test
