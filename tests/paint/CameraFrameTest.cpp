#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "paint/CameraFrame.h"
#include "paint/ViewTransform.h"

namespace camera_frame_test {

using namespace zt;

namespace {

// Paints the overlay of a 200 x 100 canvas (shown at scale 2, shifted by
// (50, 50)) over a white image and returns it.
QImage render(const Keyframe &key, QSize camera, bool playback,
              const std::function<void(QPainter &)> &handles = {}) {
  CameraFrame frame;
  CameraFrame::Inputs in;
  in.canvasSize = QSize(200, 100);
  in.cameraSize = camera;
  in.viewMatrix = QTransform::fromTranslate(50, 50).scale(2, 2);
  in.cameraMatrix = ViewTransform::cameraMatrixFor(key, in.canvasSize);
  in.cameraZoom = key.zoom / 100;
  in.playbackRunning = playback;
  frame.drawCameraFrame(in, handles);
  QImage img(500, 300, QImage::Format_ARGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  frame.paint(p);
  p.end();
  return img;
}

bool veiled(QRgb c) {
  return qRed(c) < 200;
}

}  // namespace

TEST(CameraFrame, CameraAsLargeAsTheCanvasVeilsOnlyAFourPixelRing) {
  const QImage img = render(Keyframe{}, QSize(200, 100), false);
  // Canvas pixel (100, 50) is at view (250, 150): open.
  EXPECT_EQ(img.pixel(250, 150), qRgb(255, 255, 255));
  // 2 canvas pixels outside the canvas (4 view pixels): veiled at half alpha.
  const QRgb ring = img.pixel(50 - 4, 150);
  EXPECT_TRUE(veiled(ring));
  EXPECT_NEAR(qRed(ring), (255 + 0x22) / 2, 3);
  // 6 canvas pixels outside: beyond the veil.
  EXPECT_EQ(img.pixel(50 - 12, 150), qRgb(255, 255, 255));
}

TEST(CameraFrame, PlaybackVeilIsOpaqueAndHidesHandles) {
  bool handlesDrawn = false;
  auto handles = [&](QPainter &) { handlesDrawn = true; };
  const QImage played = render(Keyframe{}, QSize(100, 50), true, handles);
  EXPECT_FALSE(handlesDrawn);
  // Outside the 100 x 50 camera (canvas x 0..50 is outside): fully 0x222222.
  EXPECT_EQ(played.pixel(60, 150), 0xFF222222u);
  render(Keyframe{}, QSize(100, 50), false, handles);
  EXPECT_TRUE(handlesDrawn);
}

TEST(CameraFrame, ZoomedCameraShowsAHalfSizeRectangleWithATwoPixelOutline) {
  Keyframe key;
  key.zoom = 200;
  const QImage img = render(key, QSize(200, 100), false);
  // The camera rectangle is 100 x 50 canvas pixels about the centre:
  // canvas x 50..150, y 25..75, view x 150..350, y 100..200.
  EXPECT_EQ(img.pixel(250, 150), qRgb(255, 255, 255));
  EXPECT_TRUE(veiled(img.pixel(120, 150)));
  EXPECT_TRUE(veiled(img.pixel(250, 90)));
  // The outline straddles the edge and is 2 view pixels wide whatever the zoom.
  EXPECT_DOUBLE_EQ(CameraFrame::outlineWidthFor(QTransform::fromScale(2, 2), 2.0), 2.0);
  EXPECT_LT(qRed(img.pixel(150, 150)), 200);
  EXPECT_EQ(img.pixel(153, 150), qRgb(255, 255, 255));
}

TEST(CameraFrame, FrozenPictureStaysUntilUnfrozen) {
  CameraFrame frame;
  CameraFrame::Inputs in;
  in.canvasSize = QSize(200, 100);
  in.cameraSize = QSize(200, 100);
  in.viewMatrix = QTransform::fromTranslate(50, 50).scale(2, 2);
  frame.drawCameraFrame(in);
  frame.freeze();
  in.viewMatrix = QTransform::fromTranslate(0, 0);
  frame.drawCameraFrame(in);
  auto paint = [&] {
    QImage img(500, 300, QImage::Format_ARGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    frame.paint(p);
    return img;
  };
  // Frozen: still the first view (canvas at 50..450).
  EXPECT_EQ(paint().pixel(10, 10), qRgb(255, 255, 255));
  frame.unfreeze();
  EXPECT_EQ(paint().pixel(10, 10), qRgb(255, 255, 255));  // inside the canvas now
  EXPECT_TRUE(veiled(paint().pixel(201, 50)));            // just outside it
}

}  // namespace camera_frame_test
