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

// A camera keyframe at x, y, zoomed and turned (degrees).
Keyframe cameraKey(double x, double y, double zoom, double rotation) {
  Keyframe k;
  k.x = x;
  k.y = y;
  k.zoom = zoom;
  k.rotation = rotation;
  return k;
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

// A repaint copies the veil and outline kept from the last recording where
// the view neither turns nor shears and they cover a small part of it; what
// it shows is, pixel for pixel, what painting them in place shows, over any
// picture, at any zoom, pan, camera and pixel ratio. A turned view, or a
// camera that leaves most of the view veiled, paints them in place.
TEST(CameraFrame, KeptStripsShowExactlyWhatPaintingInPlaceShows) {
  struct Case {
    const char *name;
    double scale, dx, dy;
    double viewRotation;  // degrees
    Keyframe key;
    QSize camera;
    bool playback;
    qreal dpr;
    QImage::Format format;
    bool kept;
  };
  const QImage::Format pm = QImage::Format_ARGB32_Premultiplied;
  const std::vector<Case> cases = {
      {"fitted", 0.6513, 27.37, 41.71, 0, Keyframe{}, QSize(640, 360), false, 1, pm, true},
      {"whole pixels", 1, 20, 30, 0, Keyframe{}, QSize(640, 360), false, 1, pm, true},
      // A small camera veils most of the view: painted in place.
      {"small camera", 0.777, 3.3, 9.9, 0, Keyframe{}, QSize(320, 200), false, 1, pm, false},
      {"zoomed moved camera", 0.5, 100.25, 60.5, 0, cameraKey(7.5, -3.25, 104, 0), QSize(640, 360), false, 1,
       pm, true},
      {"camera wider than canvas", 0.6, 80.1, 50.2, 0, cameraKey(0, 0, 95, 0), QSize(640, 360), false, 1, pm,
       true},
      {"zoomed in, a corner in view", 3.7, -2100.3, -1050.6, 0, Keyframe{}, QSize(640, 360), false, 1, pm,
       true},
      {"zoomed in past the edges", 3.7, -900.4, -500.6, 0, Keyframe{}, QSize(640, 360), false, 1, pm, true},
      {"playback", 0.6513, 27.37, 41.71, 0, Keyframe{}, QSize(640, 360), true, 1, pm, true},
      {"pixel ratio 2", 0.6513, 27.37, 41.71, 0, cameraKey(10, 5, 120, 0), QSize(640, 360), false, 2, pm,
       true},
      {"opaque view", 0.6513, 27.37, 41.71, 0, Keyframe{}, QSize(640, 360), false, 1, QImage::Format_RGB32,
       true},
      {"turned camera", 0.6513, 27.37, 41.71, 0, cameraKey(0, 0, 100, 12), QSize(640, 360), false, 1, pm,
       false},
      {"turned view", 0.6513, 300, 41.71, 30, Keyframe{}, QSize(640, 360), false, 1, pm, false},
      {"upside down view", 0.6513, 600, 400, 180, Keyframe{}, QSize(640, 360), false, 1, pm, true},
  };
  const QSize viewSize(520, 330);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CameraFrame::Inputs in;
    in.canvasSize = QSize(640, 360);
    in.cameraSize = c.camera;
    in.viewMatrix = QTransform().rotate(c.viewRotation) * QTransform::fromScale(c.scale, c.scale) *
                    QTransform::fromTranslate(c.dx, c.dy);
    in.cameraMatrix = ViewTransform::cameraMatrixFor(c.key, in.canvasSize);
    in.cameraZoom = c.key.zoom / 100;
    in.playbackRunning = c.playback;
    in.viewSize = viewSize;
    in.devicePixelRatio = c.dpr;
    CameraFrame frame;
    frame.drawCameraFrame(in);
    EXPECT_EQ(frame.keepsPixels(), c.kept);
    // A picture with every level of every channel below the overlay.
    QImage below((QSizeF(viewSize) * c.dpr).toSize(), c.format);
    for (int y = 0; y < below.height(); ++y)
      for (int x = 0; x < below.width(); ++x)
        below.setPixel(x, y, qRgb((x * 7 + y) & 255, (y * 5 + x * 3) & 255, (x ^ y) & 255));
    below.setDevicePixelRatio(c.dpr);
    QImage kept = below, inPlace = below;
    {
      QPainter p(&kept);
      p.setClipRect(QRect(QPoint(0, 0), viewSize));
      frame.paint(p);
    }
    {
      QPainter p(&inPlace);
      p.setClipRect(QRect(QPoint(0, 0), viewSize));
      CameraFrame::drawMe(p, in);
    }
    int differing = 0;
    for (int y = 0; y < kept.height(); ++y)
      for (int x = 0; x < kept.width(); ++x) differing += kept.pixel(x, y) != inPlace.pixel(x, y);
    EXPECT_EQ(differing, 0);
    // Past the edges the whole view lies inside the camera.
    if (std::string(c.name) != "zoomed in past the edges") {
      EXPECT_NE(kept, below) << "nothing was painted";
    }
  }
}

// The view's repaints record again with what they recorded before: the kept
// strips stay; any change of view, camera or size records anew.
TEST(CameraFrame, TheSameInputsKeepTheRecordingAndAChangeRecordsAnew) {
  CameraFrame frame;
  CameraFrame::Inputs in;
  in.canvasSize = QSize(200, 100);
  in.cameraSize = QSize(200, 100);
  in.viewMatrix = QTransform::fromTranslate(50, 50).scale(2, 2);
  in.viewSize = QSize(500, 300);
  frame.drawCameraFrame(in);
  ASSERT_TRUE(frame.keepsPixels());
  auto paint = [&] {
    QImage img(500, 300, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    QPainter p(&img);
    frame.paint(p);
    p.end();
    return img;
  };
  const QImage first = paint();
  frame.drawCameraFrame(in);
  EXPECT_EQ(paint(), first);
  in.viewMatrix = QTransform::fromTranslate(10, 10).scale(2, 2);
  frame.drawCameraFrame(in);
  const QImage moved = paint();
  EXPECT_NE(moved, first);
  EXPECT_EQ(moved.pixel(10 - 4, 100), paint().pixel(10 - 4, 100));
  EXPECT_TRUE(veiled(moved.pixel(10 - 4, 100)));             // the ring around the moved canvas
  EXPECT_EQ(moved.pixel(50 - 4, 150), qRgb(255, 255, 255));  // where it was
  in.viewSize = QSize(100, 100);
  frame.drawCameraFrame(in);
  EXPECT_TRUE(frame.keepsPixels());
  EXPECT_EQ(paint().pixel(200, 5), qRgb(255, 255, 255)) << "strips past the view's size were painted";
}

// Cameras at the ends of what a project file holds: a billion pixels away
// from the canvas, zoomed fully in or out, turned two whole turns, on the
// largest camera, under a view fitted or zoomed fully in. The canvas then
// lies far beyond the numbers a pixel rectangle holds; the overlay is
// recorded and painted all the same, and what a repaint shows is what
// painting it in place shows.
TEST(CameraFrame, CamerasAtTheEndsOfTheFileShowAsPaintedInPlace) {
  struct Case {
    const char *name;
    Keyframe key;
    QSize camera;
    bool viewZoomedIn;
  };
  const std::vector<Case> cases = {
      {"far right and up, zoomed in, two turns", cameraKey(1e9, -1e9, 300, 720), QSize(16384, 16384), false},
      {"far left and down, zoomed out, two turns back", cameraKey(-1e9, 1e9, 20, -720), QSize(32767, 32767),
       false},
      {"far, the view zoomed fully in", cameraKey(1e9, 1e9, 300, 0), QSize(1920, 1080), true},
      {"far and turned", cameraKey(-1e9, -1e9, 300, 45), QSize(16384, 16384), false},
      {"at the canvas, the largest camera, the view zoomed fully in", cameraKey(0, 0, 20, 0),
       QSize(32767, 32767), true},
  };
  const QSize viewSize(520, 330);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ViewTransform v;
    v.canvasSize = QSize(1920, 1080);
    v.cameraMatrix = ViewTransform::cameraMatrixFor(c.key, v.canvasSize);
    v.updateMatrix(QSizeF(viewSize));
    if (c.viewZoomedIn) v.setZoom(v.maxZoom());
    CameraFrame::Inputs in;
    in.canvasSize = v.canvasSize;
    in.cameraSize = c.camera;
    in.viewMatrix = v.viewMatrix;
    in.cameraMatrix = v.cameraMatrix;
    in.cameraZoom = c.key.zoom / 100;
    in.viewSize = viewSize;
    CameraFrame frame;
    frame.drawCameraFrame(in);
    ASSERT_TRUE(frame.hasPicture());
    QImage below(viewSize, QImage::Format_ARGB32_Premultiplied);
    below.fill(0xFF808080);
    QImage kept = below, inPlace = below;
    {
      QPainter p(&kept);
      frame.paint(p);
    }
    {
      QPainter p(&inPlace);
      CameraFrame::drawMe(p, in);
    }
    EXPECT_EQ(kept, inPlace);
  }
}

}  // namespace camera_frame_test
