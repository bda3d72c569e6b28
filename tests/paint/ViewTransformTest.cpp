/*
 * Pins down how a canvas is placed in a control: scale, pan, rotation and an optional camera
 * combine into viewMatrix, which maps canvas points to control points. Zoom 0 means fit mode,
 * where a resize fits again and drops pan and rotation; another zoom is a percentage in device
 * pixels that a resize scales along with the fit. Tests write public fields such as viewPan or
 * cameraMatrix directly, and then need a call that rebuilds the matrix before they read it. The
 * last test covers wholePixelsWithin, which turns mapped rectangles into pixel rectangles clipped
 * to the view.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "paint/ViewTransform.h"

namespace view_transform_test {

using zt::Keyframe;
using zt::ViewTransform;

namespace {

// The canvas size and pixel ratio are set before updateMatrix receives the control size, so the
// first fit is computed from complete data. setZoom(0) then leaves the view in fit mode, the
// starting point the tests rely on.
ViewTransform makeView(QSize canvas, QSizeF control, double ratio = 1.0) {
  ViewTransform v;
  v.canvasSize = canvas;
  v.devicePixelRatio = ratio;
  v.updateMatrix(control);
  v.setZoom(0);
  return v;
}

QPointF controlCentre(const ViewTransform &v) {
  return {v.size.width() / 2, v.size.height() / 2};
}

// The canvas point shown at the centre of the control.
QPointF canvasPointAtCentre(const ViewTransform &v) {
  // This reads the stored matrix, so a pan or camera assigned to its field counts here only once
  // the matrix has been rebuilt.
  return v.viewMatrix.inverted().map(controlCentre(v));
}

void expectNear(QPointF a, QPointF b, double tolerance = 1e-9) {
  EXPECT_NEAR(a.x(), b.x(), tolerance);
  EXPECT_NEAR(a.y(), b.y(), tolerance);
}

}  // namespace

// The fit is the smaller of the width and height ratios: 64 x 64 in 1000 x 600 gives min(15.625,
// 9.375) = 9.375. The expected maximum zoom is twice the fit in device pixels, but at least 1000:
// 9.375 * 200 = 1875, doubled to 3750 at ratio 2, while 1920 x 1080 would give about 104 and so
// gets 1000.
TEST(ViewTransform, FitScaleAndMaxZoom) {
  struct Case {
    QSize canvas;
    QSizeF control;
    double ratio;
    double fit;
    int maxZoom;
  };
  const std::vector<Case> cases = {
      {{1920, 1080}, {1000, 600}, 1, 1000.0 / 1920, 1000},  // width-limited
      {{64, 64}, {1000, 600}, 1, 9.375, 1875},              // height-limited
      {{64, 64}, {1000, 600}, 2, 9.375, 3750},
      {{1000, 600}, {1000, 600}, 1, 1.0, 1000},  // same shape
      {{300, 300}, {1001, 1000}, 1, 1000.0 / 300, 1000},
      {{100, 100}, {1001, 1000}, 1, 10.0, 2000},
      {{99, 100}, {1001, 1000}, 1, 10.0, 2000},
      {{98, 100}, {1001, 1000}, 1.5, 10.0, 3000},
      {{97, 100}, {1000, 1000}, 1, 10.0, 2000},
      {{96, 97}, {1000, 1000}, 1, 1000.0 / 97, 2062},  // rounds up
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.canvas.width() << "x" << c.canvas.height() << " in "
                                    << c.control.width() << "x" << c.control.height() << " at " << c.ratio);
    const ViewTransform v = makeView(c.canvas, c.control, c.ratio);
    EXPECT_NEAR(v.zoomScaleThatFits(), c.fit, 1e-12);
    EXPECT_NEAR(v.viewScale, c.fit, 1e-12);
    EXPECT_EQ(v.maxZoom(), c.maxZoom);
  }
}

TEST(ViewTransform, FitResetsPanAndRotationAndCentresTheCanvas) {
  ViewTransform v = makeView({1920, 1080}, {1000, 600});
  v.setZoom(300);
  v.viewPan = {40, -25};
  v.setRotation(60);
  v.setZoom(0);
  EXPECT_EQ(v.zoomPercent, 0);
  EXPECT_EQ(v.viewPan, QPointF());
  EXPECT_EQ(v.viewRotation, 0.0);
  EXPECT_EQ(v.requestedRotation, 0.0);
  EXPECT_DOUBLE_EQ(v.viewScale, 1000.0 / 1920);
  EXPECT_EQ(ViewTransform::zoomMenuTitleFor(v.zoomPercent), "Fit window");
  EXPECT_EQ(v.rotationMenuTitle(), QString("0") + QChar(0x00B0));
  expectNear(v.viewMatrix.map(QPointF(960, 540)), QPointF(500, 300));
  // The canvas fills the width, so x is 0; its height is 1080 * 0.5208 = 562.5, which leaves 18.75
  // above and below.
  expectNear(v.viewMatrix.map(QPointF(0, 0)), QPointF(0, 300 - 1080 * v.viewScale / 2));
}

TEST(ViewTransform, FixedZoomUsesDevicePixelsAndKeepsTheCentrePoint) {
  ViewTransform v = makeView({1920, 1080}, {1000, 600}, 2);
  v.viewPan = {30, -12};
  // Brings the matrix up to date with the pan just written, or the centre point recorded below
  // would belong to the old pan.
  v.updateMatrix();
  const double oldScale = v.viewScale;
  const QPointF before = canvasPointAtCentre(v);
  // 200 percent at ratio 2 is a scale of 200 / 100 / 2 = 1. Pan is measured in control units, so
  // it has to grow with the scale, here by 1.92 to (57.6, -23.04), for the same canvas point to
  // stay at the centre.
  v.setZoom(200);
  EXPECT_EQ(v.zoomPercent, 200);
  EXPECT_DOUBLE_EQ(v.viewScale, 1.0);
  expectNear(v.viewPan, QPointF(30, -12) * (1.0 / oldScale));
  expectNear(canvasPointAtCentre(v), before);
  EXPECT_EQ(ViewTransform::zoomMenuTitleFor(150), "150%");
}

TEST(ViewTransform, ResizeKeepsAFixedZoomRelativeToTheFit) {
  struct Case {
    const char *what;
    QSize canvas;
    QSizeF from, to;
  };
  const std::vector<Case> cases = {
      {"width-limited throughout", {1920, 1080}, {1000, 600}, {800, 600}},
      {"height-limited throughout", {64, 64}, {1000, 600}, {1200, 500}},
      {"height- to width-limited", {64, 64}, {1000, 600}, {500, 600}},
      {"width- to height-limited", {1920, 1080}, {1000, 800}, {1600, 600}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // In the first case the fit goes from 1000 / 1920 to 800 / 1920, so k is 0.8. The scale drops
    // from 150 / 100 / 1.25 = 1.2 to 0.96, the pan from (20, 10) to (16, 8), and the percentage is
    // recomputed as 120.
    ViewTransform v = makeView(c.canvas, c.from, 1.25);
    const double oldFit = v.zoomScaleThatFits();
    v.setZoom(150);
    v.viewPan = {20, 10};
    const double oldScale = v.viewScale;
    EXPECT_TRUE(v.updateMatrix(c.to));
    const double k = v.zoomScaleThatFits() / oldFit;
    EXPECT_NEAR(v.viewScale, oldScale * k, 1e-12);
    expectNear(v.viewPan, QPointF(20, 10) * k, 1e-9);
    EXPECT_EQ(v.zoomPercent, std::lround(v.viewScale * 100 * 1.25));
    EXPECT_NE(v.zoomPercent, 150);
  }
}

TEST(ViewTransform, ResizeInFitModeFitsAgain) {
  ViewTransform v = makeView({1920, 1080}, {1000, 600});
  v.setRotation(30);
  EXPECT_FALSE(v.updateMatrix(QSizeF(1000, 600)));  // same size: nothing adapts
  EXPECT_DOUBLE_EQ(v.viewRotation, v.newRotation(30));
  // A real size change refits even a rotated view, so the 30 degree request from above is lost
  // here.
  EXPECT_TRUE(v.updateMatrix(QSizeF(1500, 1000)));
  EXPECT_EQ(v.zoomPercent, 0);
  EXPECT_DOUBLE_EQ(v.viewScale, 1500.0 / 1920);
  EXPECT_EQ(v.viewRotation, 0.0);
  EXPECT_EQ(v.viewPan, QPointF());
}

TEST(ViewTransform, FixedZoomSurvivesAnEmptyControlSize) {
  // The first layout comes from (0, 0); a fixed zoom must not turn into a
  // division by zero there, nor when the control collapses and comes back.
  ViewTransform v;
  v.canvasSize = {1920, 1080};
  v.setZoom(100);
  v.viewPan = {5, 5};
  // Every step has an empty size before or after it, so there is never a pair of fits to take a
  // ratio from, and zoom and pan must stay exactly as they were.
  for (QSizeF s : {QSizeF(1000, 600), QSizeF(1000, 0), QSizeF(0, 0), QSizeF(1000, 600)}) {
    v.updateMatrix(s);
    EXPECT_EQ(v.zoomPercent, 100);
    EXPECT_DOUBLE_EQ(v.viewScale, 1.0);
    EXPECT_EQ(v.viewPan, QPointF(5, 5));
    EXPECT_TRUE(v.viewMatrix.isInvertible());
  }
}

TEST(ViewTransform, NewRotationSnapsNearRightAngles) {
  struct Case {
    double in, out, tolerance;
  };
  // A tolerance of 0 asks for the exact value, which the snap zones of 7.5 degrees around each
  // right angle must deliver. Requests are wrapped first: 190 becomes -170, which lies 10 past
  // -180 and so lands at -178.77. The ramp starts gently: 10 gives 1.23, where a straight line
  // from 7.5 to 82.5 would give 3.
  const std::vector<Case> cases = {
      {0, 0, 0},         {5, 0, 0},          {7.5, 0, 0},           {-5, 0, 0},           {85, 90, 0},
      {82.5, 90, 0},     {90, 90, 0},        {-90, -90, 0},         {179, 180, 0},        {180, 180, 0},
      {185, 180, 0},     {-180, -180, 0},    {270, -90, 0},         {360, 0, 0},          {-365, 0, 0},
      {10, 1.23, 0.005}, {45, 45.093, 5e-4}, {190, -178.77, 0.005}, {-10, -1.0439, 5e-5}, {725, 0, 0},
  };
  for (const Case &c : cases) {
    if (c.tolerance == 0) {
      EXPECT_EQ(ViewTransform::newRotation(c.in), c.out) << c.in;
    } else {
      EXPECT_NEAR(ViewTransform::newRotation(c.in), c.out, c.tolerance) << c.in;
    }
  }
  // Outside the snap zones the rotation follows the request.
  EXPECT_GT(ViewTransform::newRotation(8.5), 0.0);
  EXPECT_LT(ViewTransform::newRotation(81.5), 90.0);
  // A smooth, rising ramp between right angles, always within -180..180.
  double previous = ViewTransform::newRotation(-179.75);
  // Outside the snap zones 90 degrees are covered in 75, an average slope of 1.2; the 0.5 limit
  // per quarter degree allows a slope of 2, so a jump at the edge of a zone would fail.
  for (double x = -179.5; x <= 179.75; x += 0.25) {
    const double r = ViewTransform::newRotation(x);
    EXPECT_GE(r, previous) << x;
    EXPECT_LE(r - previous, 0.5) << x;
    previous = r;
  }
  // Neighbouring doubles near 1e300 are far more than 360 apart, so no particular angle can be
  // expected, just a result in range.
  for (double x : {1e6 + 45, -1e9 - 10, 1e300}) {
    const double r = ViewTransform::newRotation(x);
    EXPECT_GE(r, -180.0) << x;
    EXPECT_LE(r, 180.0) << x;
  }
}

TEST(ViewTransform, RotationAboutTheControlCentre) {
  ViewTransform v = makeView({1920, 1080}, {1000, 600});
  v.setRotation(90);
  EXPECT_EQ(v.viewRotation, 90.0);
  EXPECT_EQ(v.requestedRotation, 90.0);
  EXPECT_EQ(v.rotationMenuTitle(), QString("90") + QChar(0x00B0));
  expectNear(v.viewMatrix.map(QPointF(960, 540)), QPointF(500, 300));
  // The canvas x axis now points down the screen.
  expectNear(v.viewMatrix.map(QPointF(961, 540)) - QPointF(500, 300), QPointF(0, v.viewScale));

  // With pan, zoom and a camera, every rotation keeps the canvas point under the centre.
  v.cameraMatrix = ViewTransform::cameraMatrixFor(Keyframe{120, -40, 150, 20}, v.canvasSize);
  v.setZoom(250);
  v.viewPan = {-70, 45};
  // Applies the camera and the pan together, since both were assigned without touching the matrix.
  v.updateMatrix();
  for (double degrees : {33.0, -100.0, 179.0, 5.0, 300.0}) {
    SCOPED_TRACE(degrees);
    const QPointF before = canvasPointAtCentre(v);
    v.setRotation(degrees);
    // The request is kept raw while the view uses the snapped and wrapped angle: 5 is remembered
    // as 5 but shown as 0, and 300 is remembered as 300 but shown as a negative angle.
    EXPECT_EQ(v.requestedRotation, degrees);
    EXPECT_EQ(v.viewRotation, ViewTransform::newRotation(degrees));
    expectNear(canvasPointAtCentre(v), before, 1e-7);
  }
}

TEST(ViewTransform, RotationTitleTruncatesTowardZero) {
  ViewTransform v = makeView({100, 100}, {500, 500});
  // Rounding or flooring -178.77 would both give -179, so this case tells truncation apart from
  // them.
  v.setRotation(190);  // -178.77
  EXPECT_EQ(v.rotationMenuTitle(), QString("-178") + QChar(0x00B0));
  v.setRotation(45);  // 45.093
  EXPECT_EQ(v.rotationMenuTitle(), QString("45") + QChar(0x00B0));
}

TEST(ViewTransform, ViewShowsTheCanvasThroughTheCamera) {
  const QSize canvas(1920, 1080);
  EXPECT_TRUE(ViewTransform::cameraMatrixFor(Keyframe{}, canvas).isIdentity());

  // Zoom 200 films half the camera size in each direction, about the canvas centre.
  const QRectF cameraRect(160, 90, 1600, 900);
  EXPECT_EQ(ViewTransform::cameraMatrixFor(Keyframe{0, 0, 200, 0}, canvas).mapRect(cameraRect),
            QRectF(560, 315, 800, 450));

  ViewTransform v = makeView(canvas, {1000, 600});
  v.viewPan = {13, -7};
  v.setRotation(30);
  const QTransform withoutCamera = v.viewMatrix;
  const Keyframe key{100, 50, 200, 35};
  v.cameraMatrix = ViewTransform::cameraMatrixFor(key, canvas);
  v.updateMatrix();
  // What the camera films at its centre is shown where the canvas centre was,
  // at twice the size.
  const QPointF filmedCentre = v.cameraMatrix.map(QPointF(960, 540));
  expectNear(filmedCentre, QPointF(1060, 590));
  expectNear(v.viewMatrix.map(filmedCentre), withoutCamera.map(QPointF(960, 540)), 1e-9);
  // QTransform products apply the left factor first: camera, then view. The view matrix contains
  // the inverse of the camera, so the two cancel and leave the placement without a camera.
  const QTransform roundTrip = v.cameraMatrix * v.viewMatrix;
  for (QPointF p : {QPointF(0, 0), QPointF(1920, 0), QPointF(300, 800)})
    expectNear(roundTrip.map(p), withoutCamera.map(p), 1e-8);
}

// Rectangles mapped through any camera the project file holds come to whole
// view pixels within the view: those far beyond int as exactly as those
// near, and those that are no longer numbers as nothing.
TEST(ViewTransform, WholePixelsWithinTheViewForAnyRectangle) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const QRect view(0, 0, 520, 330);
  struct Case {
    const char *name;
    QRectF r;
    int margin;
    QRect expected;
  };
  // Left and top round down, right and bottom round up, and the margin widens each side before
  // clipping. The QPoint pairs are inclusive corners: 10.5 to 40.5 covers pixels 10 to 40, and
  // with margin 2 it covers 8 to 42. Values such as -3e9 do not fit an int, so clipping has to
  // happen while they are still doubles.
  const std::vector<Case> cases = {
      {"inside, fractional", QRectF(10.5, 20.25, 30, 40.5), 0, QRect(QPoint(10, 20), QPoint(40, 60))},
      {"with a margin", QRectF(10.5, 20.25, 30, 40.5), 2, QRect(QPoint(8, 18), QPoint(42, 62))},
      {"whole pixels", QRectF(10, 20, 30, 40), 0, QRect(10, 20, 30, 40)},
      {"across the edges", QRectF(-5.5, -7, 600, 400), 1, view},
      {"beyond int on every side", QRectF(-3e9, -3e9, 9e9, 9e9), 2, view},
      {"beyond int to the right only", QRectF(100.5, 50, 4e12, 10), 0,
       QRect(QPoint(100, 50), QPoint(519, 59))},
      {"far to the left", QRectF(-4e9, 10, 10, 10), 2, QRect()},
      {"far below", QRectF(10, 3e18, 10, 10), 2, QRect()},
      {"touching the right edge from outside", QRectF(520, 10, 10, 10), 0, QRect()},
      {"a margin reaches into the view", QRectF(521, 10, 10, 10), 2, QRect(QPoint(519, 8), QPoint(519, 21))},
      {"a line of no width", QRectF(30, 10, 0, 10), 2, QRect(QPoint(28, 8), QPoint(31, 21))},
      {"mirrored", QRectF(40.5, 60, -30, -40), 0, QRect(QPoint(10, 20), QPoint(40, 59))},
      {"endless to the right", QRectF(10, 10, inf, 10), 0, QRect(QPoint(10, 10), QPoint(519, 19))},
      {"not a number", QRectF(nan, 10, 10, 10), 0, QRect()},
      {"a size that is not a number", QRectF(10, 10, nan, 10), 0, QRect()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QRect got = zt::wholePixelsWithin(c.r, view, c.margin);
    // Empty rectangles can differ in position and size, so emptiness is compared rather than
    // equality with QRect().
    if (c.expected.isEmpty())
      EXPECT_TRUE(got.isEmpty()) << got.x() << "," << got.y() << " " << got.width() << "x" << got.height();
    else
      EXPECT_EQ(got, c.expected);
    // The empty test comes first because QRect::contains returns false for a null rectangle.
    EXPECT_TRUE(got.isEmpty() || view.contains(got));
  }
}

}  // namespace view_transform_test
