#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "PaintTestSupport.h"

namespace stroke_engine_test {

using namespace zt;
using namespace zt::test;

namespace {

std::vector<double> xs(const std::vector<StrokePoint> &pts) {
  std::vector<double> out;
  for (const StrokePoint &p : pts) out.push_back(p.x);
  return out;
}

double dist(const StrokePoint &a, const StrokePoint &b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

TEST(StrokeCapture, WithoutSmoothingDabsAreAStepApartAndCarryTheRest) {
  EngineRig rig;
  rig.e.brushSize = 10;
  rig.e.spacing = 20;  // B = 2 at full pressure
  rig.start(0, 0);
  rig.e.moveStroke(10, 0, 1);
  EXPECT_EQ(xs(rig.stroke->points), (std::vector<double>{0, 2, 4, 6, 8, 10}));
  rig.e.moveStroke(11, 0, 1);
  EXPECT_EQ(rig.stroke->points.size(), 6u);
  rig.e.moveStroke(13, 0, 1);
  ASSERT_EQ(rig.stroke->points.size(), 7u);
  EXPECT_DOUBLE_EQ(rig.stroke->points.back().x, 12);
  EXPECT_TRUE(rig.e.provisionalPoints().empty());
}

TEST(StrokeCapture, SpacingFollowsPressure) {
  struct Case {
    double pressure, step;
  } cases[] = {{1, 10}, {0.5, 6}, {0.0001, 2.0008}};
  for (const Case &c : cases) {
    EngineRig rig;
    rig.e.brushSize = 50;
    rig.e.spacing = 20;  // B = 10 x (q x 0.8 + 0.2)
    rig.start(10, 100, c.pressure);
    rig.e.moveStroke(200, 100, c.pressure);
    const auto &pts = rig.stroke->points;
    ASSERT_GT(pts.size(), 10u);
    for (size_t i = 1; i < pts.size(); ++i) EXPECT_NEAR(dist(pts[i], pts[i - 1]), c.step, 1e-9) << c.pressure;
  }
}

TEST(StrokeCapture, PressureRule) {
  EngineRig rig;
  rig.start(5, 5, std::nan(""));
  EXPECT_EQ(rig.stroke->points[0].pressure, 1);
  EngineRig off;
  off.e.pressureSensitive = false;
  off.start(5, 5, 0.3);
  EXPECT_EQ(off.stroke->points[0].pressure, 1);
}

TEST(StrokeCapture, TapMakesOneDabWhateverTheSmoothing) {
  for (int window : {0, 2, 10}) {
    EngineRig rig;
    rig.e.smoothingWindow = window;
    rig.start(40, 30, 0.7);
    QImage canvas = transparentImage(256, 256);
    rig.e.finishStroke(canvas);
    ASSERT_EQ(rig.stroke->points.size(), 1u) << window;
    EXPECT_EQ(rig.stroke->points[0].x, 40);
    EXPECT_EQ(rig.stroke->points[0].y, 30);
    EXPECT_GT(qAlpha(canvas.pixel(40, 30)), 0);
  }
}

TEST(StrokeCapture, SmoothedDabsFollowTheCurveAStepApart) {
  EngineRig rig(400, 400);
  rig.e.brushSize = 10;
  rig.e.spacing = 20;
  rig.e.smoothingWindow = 6;
  const double cx = 200, cy = 200, r = 100;
  rig.start(cx + r, cy);
  // The first input point is held twice; nothing is final before the curve
  // has four points.
  EXPECT_EQ(rig.e.smoothedPoints().size(), 2u);
  rig.e.moveStroke(cx + r * std::cos(0.1), cy + r * std::sin(0.1), 1);
  EXPECT_EQ(rig.stroke->points.size(), 1u);
  for (int i = 2; i <= 50; ++i) rig.e.moveStroke(cx + r * std::cos(i * 0.1), cy + r * std::sin(i * 0.1), 1);
  EXPECT_FALSE(rig.e.provisionalPoints().empty());
  QImage canvas = transparentImage(400, 400);
  rig.e.finishStroke(canvas);
  const auto &pts = rig.stroke->points;
  ASSERT_GT(pts.size(), 200u);
  double lastAngle = -1;
  for (size_t i = 1; i < pts.size(); ++i) {
    EXPECT_NEAR(dist(pts[i], pts[i - 1]), 2, 1e-9) << i;
    double a = std::atan2(pts[i].y - cy, pts[i].x - cx);
    if (a < -0.5) a += 2 * M_PI;  // the arc runs from 0 to 5 radians
    // Every move smooths the unsettled tail again (three passes each time),
    // so a point is averaged some 36 times before it settles: on this arc
    // (0.1 rad a point) that pulls the path about 11 px inwards, never outwards.
    const double rad = std::hypot(pts[i].x - cx, pts[i].y - cy);
    EXPECT_GT(rad, r - 14) << i;
    EXPECT_LT(rad, r + 0.5) << i;
    EXPECT_GE(a, lastAngle - 1e-9) << i;  // dabs advance along the arc
    lastAngle = a;
  }
  // The drained stroke ends on the last input point (within one step).
  const StrokePoint end{cx + r * std::cos(5.0), cy + r * std::sin(5.0), 1, 0};
  EXPECT_LT(dist(pts.back(), end), 2);
}

TEST(StrokeCapture, RestingPenPullsTheTailOntoItThroughIdleFeeds) {
  EngineRig rig;
  rig.e.brushSize = 10;
  rig.e.smoothingWindow = 10;
  rig.start(20, 20);
  rig.e.waitForMore();
  for (int i = 1; i <= 30; ++i) {
    rig.e.moveStroke(20 + i * 5, 20, 1);
    rig.e.noteRealMove();
  }
  const StrokePoint pen{170, 20, 1, 0};
  auto tailEnd = [&] {
    return rig.e.provisionalPoints().empty() ? rig.stroke->points.back() : rig.e.provisionalPoints().back();
  };
  const double before = dist(tailEnd(), pen);
  EXPECT_GT(before, 4);
  for (int step = 0; step < 8; ++step) ASSERT_TRUE(rig.e.idleStep());
  EXPECT_LE(dist(tailEnd(), pen), 2 + 1e-9);  // within one step (B = 2) of the pen
  EXPECT_EQ(rig.e.idleMoves(), 6);
  // After the stroke ends the idle loop stops by itself.
  QImage canvas = transparentImage(256, 256);
  rig.e.finishStroke(canvas);
  EXPECT_FALSE(rig.e.idleStep());
}

TEST(StrokeCapture, GrainyShapeLosesAtMostATenthOfPressureAndKeepsIt) {
  EngineRig rig;
  rig.e.brushType = 3;
  rig.e.brushSize = 10;
  rig.e.smoothingWindow = 4;
  rig.start(10, 10);
  std::vector<StrokePoint> provisional;
  size_t finalAt12 = 0;
  for (int i = 1; i <= 20; ++i) {
    rig.e.moveStroke(10 + i * 6, 10 + i, 1);
    if (i == 12) {
      provisional = rig.e.provisionalPoints();
      finalAt12 = rig.stroke->points.size();
    }
  }
  QImage canvas = transparentImage(256, 256);
  rig.e.finishStroke(canvas);
  const auto &pts = rig.stroke->points;
  const auto &jit = rig.e.dabJitters();
  ASSERT_GT(pts.size(), finalAt12 + provisional.size());
  EXPECT_EQ(pts[0].pressure, 1);  // the start point is not jittered
  for (size_t i = 1; i < pts.size(); ++i) {
    // Input pressure is 1 throughout, so only the jitter factor remains.
    EXPECT_DOUBLE_EQ(pts[i].pressure, 1 - 0.1 * (1 - jit[i])) << i;
    EXPECT_GE(pts[i].pressure, 0.9);
    EXPECT_LT(pts[i].pressure, 1.0);
  }
  ASSERT_FALSE(provisional.empty());
  for (size_t k = 0; k < provisional.size(); ++k)
    EXPECT_DOUBLE_EQ(provisional[k].pressure, pts[finalAt12 + k].pressure) << k;
}

TEST(StrokeCapture, DabKeepsRotationAndJitterWhenItTurnsFinal) {
  EngineRig rig;
  rig.e.brushType = 3;
  rig.e.randomizeRotation = true;
  rig.e.brushSize = 10;
  rig.e.smoothingWindow = 4;
  rig.start(10, 10);
  for (int i = 1; i <= 12; ++i) rig.e.moveStroke(10 + i * 6, 10, 1);
  const size_t finalCount = rig.stroke->points.size();
  // Pen resting on the last point: the tail stops moving, and the dabs that
  // were provisional become final with the same rotation.
  for (int k = 0; k < 40; ++k) rig.e.moveStroke(82, 10, 1);
  const std::vector<StrokePoint> tail = rig.e.provisionalPoints();
  std::map<size_t, double> rotationAt;
  for (size_t k = 0; k < tail.size(); ++k) rotationAt[rig.stroke->points.size() + k] = tail[k].rotation;
  rig.e.moveStroke(82, 10, 1);
  const auto &pts = rig.stroke->points;
  ASSERT_GT(pts.size(), finalCount);
  for (size_t i = 0; i < pts.size(); ++i) {
    EXPECT_EQ(pts[i].rotation, rig.e.dabRotations()[i]);
    auto it = rotationAt.find(i);
    if (it != rotationAt.end()) {
      EXPECT_EQ(pts[i].rotation, it->second);
    }
  }
}

TEST(StrokeCapture, RandomValuesAreNotRepeated) {
  EngineRig a, b;
  a.e.randomizeRotation = b.e.randomizeRotation = true;
  StrokeEngine fresh1, fresh2;  // seeded from the system, not by the test
  auto rotations = [](StrokeEngine &e) {
    BrushShapes const &s = sharedShapes();
    e.setShapes(&s);
    e.setCanvasSize(200, 200);
    e.randomizeRotation = true;
    auto stroke = e.makeStroke(Paint{});
    e.startStroke(stroke.get(), 0, 0, 1);
    e.moveStroke(150, 0, 1);
    return e.dabRotations();
  };
  const auto r1 = rotations(fresh1), r2 = rotations(fresh2);
  ASSERT_GT(r1.size(), 10u);
  EXPECT_NE(r1, r2);
  std::set<double> distinct(r1.begin(), r1.end());
  EXPECT_EQ(distinct.size(), r1.size());
  for (double v : r1) {
    EXPECT_GE(v, 0);
    EXPECT_LT(v, 1);
  }
  // Two strokes of one engine continue the same sequence instead of starting over.
  auto stroke2 = fresh1.makeStroke(Paint{});
  fresh1.startStroke(stroke2.get(), 0, 0, 1);
  fresh1.moveStroke(150, 0, 1);
  EXPECT_NE(fresh1.dabRotations(), r1);
  // Without random rotation every rotation is 0.
  EngineRig off;
  off.start(0, 0);
  off.e.moveStroke(50, 0, 1);
  for (double v : off.e.dabRotations()) EXPECT_EQ(v, 0);
}

TEST(StrokeCapture, CancelledStrokeIgnoresFurtherInput) {
  EngineRig rig;
  rig.start(10, 10);
  rig.e.moveStroke(50, 10, 1);
  const size_t n = rig.stroke->points.size();
  rig.e.cancelStroke();
  rig.e.moveStroke(90, 10, 1);
  EXPECT_FALSE(rig.e.idleStep());
  EXPECT_EQ(rig.stroke->points.size(), n);
  QRect bounds;
  rig.e.liveCoverage(&bounds);
  EXPECT_TRUE(bounds.isEmpty() || rig.e.rasterizedCount() == 0);
}

// ---- shapes ---------------------------------------------------------------------

TEST(ShapeStrokes, SquareAndRectangleControlPoints) {
  struct Case {
    Shape shape;
    double x, y;
    std::vector<std::pair<double, double>> want;
  } cases[] = {
      {Shape::square, 40, 20, {{10, 10}, {20, 10}, {20, 20}, {10, 20}, {10, 10}}},
      {Shape::square, 0, 40, {{10, 10}, {0, 10}, {0, 20}, {10, 20}, {10, 10}}},
      {Shape::rectangle, 40, 20, {{10, 10}, {40, 10}, {40, 20}, {10, 20}, {10, 10}}},
      {Shape::line, 40, 20, {{10, 10}, {40, 20}}},
      {Shape::circle, 40, 20, {{10, 10}, {20, 20}}},
      {Shape::oval, 40, 20, {{10, 10}, {40, 20}}},
  };
  for (const Case &c : cases) {
    EngineRig rig;
    rig.e.shape = c.shape;
    rig.start(10, 10, 0.5);
    rig.e.moveStroke(c.x, c.y, 0.5);
    const auto &cp = rig.stroke->controlPoints;
    ASSERT_EQ(cp.size(), c.want.size()) << int(c.shape);
    for (size_t i = 0; i < cp.size(); ++i) {
      EXPECT_DOUBLE_EQ(cp[i].x, c.want[i].first) << int(c.shape) << " " << i;
      EXPECT_DOUBLE_EQ(cp[i].y, c.want[i].second) << int(c.shape) << " " << i;
    }
  }
}

TEST(ShapeStrokes, ShapeKeepsTheHighestPressure) {
  EngineRig rig;
  rig.e.shape = Shape::line;
  rig.start(10, 10, 0.3);
  rig.e.moveStroke(30, 10, 0.8);
  rig.e.moveStroke(50, 10, 0.4);
  for (const StrokePoint &p : rig.stroke->controlPoints) EXPECT_DOUBLE_EQ(p.pressure, 0.8);
  for (const StrokePoint &p : rig.stroke->points) EXPECT_DOUBLE_EQ(p.pressure, 0.8);
}

TEST(ShapeStrokes, LinePointsFromControlPoints) {
  EngineRig rig;
  rig.e.brushSize = 20;
  rig.e.spacing = 20;  // step 4 at full pressure
  Stroke s({}, Paint{}, 20, 255, 255, 1, false, 0, 0, 0, 0);

  rig.e.shape = Shape::line;
  s.controlPoints = {{5, 5, 1, 0}, {5, 5, 1, 0}};
  rig.e.redrawLines(s);
  ASSERT_EQ(s.points.size(), 1u);
  EXPECT_EQ(s.points[0].x, 5);

  s.controlPoints = {{0, 0, 1, 0}, {10, 0, 1, 0}};  // 10 / 4 = 2.5 rounds to 3
  rig.e.redrawLines(s);
  ASSERT_EQ(s.points.size(), 4u);
  for (int j = 0; j < 4; ++j) EXPECT_NEAR(s.points[j].x, j * 10.0 / 3, 1e-9);

  rig.e.shape = Shape::rectangle;  // a side leaves out its first corner
  rig.e.redrawLines(s);
  ASSERT_EQ(s.points.size(), 3u);
  EXPECT_NEAR(s.points[0].x, 10.0 / 3, 1e-9);

  // A side shorter than half a step is taken in one step, never to infinity.
  s.controlPoints = {{0, 0, 1, 0}, {1, 0, 1, 0}};
  rig.e.redrawLines(s);
  ASSERT_EQ(s.points.size(), 1u);
  EXPECT_DOUBLE_EQ(s.points[0].x, 1);
}

TEST(ShapeStrokes, EllipsePoints) {
  EngineRig rig;
  rig.e.brushSize = 5;
  rig.e.spacing = 20;  // step 1
  Stroke s({}, Paint{}, 5, 255, 255, 1, false, 0, 0, 0, 0);
  s.controlPoints = {{30, 30, 1, 0}, {30, 30, 1, 0}};
  rig.e.redrawEllipse(s);
  EXPECT_TRUE(s.points.empty());

  s.controlPoints = {{0, 0, 1, 0}, {100, 100, 1, 0}};
  rig.e.redrawEllipse(s);
  ASSERT_EQ(s.points.size(), 158u);
  EXPECT_NEAR(s.points[0].x, 100, 1e-9);
  EXPECT_NEAR(s.points[0].y, 50, 1e-9);
  EXPECT_NEAR(s.points[1].x, 99.96, 0.01);
  EXPECT_NEAR(s.points[1].y, 52.0, 0.01);
}

TEST(ShapeStrokes, RectangleStrokeIsDrawnOnFinish) {
  EngineRig rig;
  rig.e.shape = Shape::rectangle;
  rig.e.brushSize = 4;
  rig.start(20, 20);
  rig.e.moveStroke(100, 60, 1);
  QImage canvas = transparentImage(256, 256);
  rig.e.finishStroke(canvas);
  EXPECT_GT(qAlpha(canvas.pixel(60, 20)), 0);   // top side
  EXPECT_GT(qAlpha(canvas.pixel(100, 40)), 0);  // right side
  EXPECT_GT(qAlpha(canvas.pixel(20, 40)), 0);   // left side
  EXPECT_EQ(qAlpha(canvas.pixel(60, 40)), 0);   // inside stays empty
}

// ---- rendering --------------------------------------------------------------------

namespace {

// A short horizontal stroke of a hard round brush, rendered by drawstroke.
void drawLine(QImage &canvas, Paint paint, int opacity, double y = 50) {
  EngineRig rig(canvas.width(), canvas.height());
  rig.e.brushSize = 20;
  rig.e.flow = 255;
  rig.e.opacity = opacity;
  rig.e.smoothingWindow = 0;
  rig.start(20, y, 1, paint);
  rig.e.moveStroke(80, y, 1);
  rig.e.finishStroke(canvas);
}

}  // namespace

TEST(StrokeRendering, PaintModeByToolAndOrder) {
  EXPECT_EQ(strokeBlendMode(0, 0), QPainter::CompositionMode_SourceOver);
  EXPECT_EQ(strokeBlendMode(0, 1), QPainter::CompositionMode_DestinationOver);
  EXPECT_EQ(strokeBlendMode(0, 2), QPainter::CompositionMode_SourceAtop);
  for (int order : {0, 1, 2}) EXPECT_EQ(strokeBlendMode(1, order), QPainter::CompositionMode_DestinationOut);
}

TEST(StrokeRendering, PaintOrders) {
  const QRgb red = 0xFFFF0000, blue = 0xFF0000FF;
  auto halfRed = [&] {  // red on the left half, transparent on the right
    QImage img = transparentImage(100, 100);
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 50; ++x) img.setPixel(x, y, red);
    return img;
  };
  {  // in front: the stroke covers the drawing
    QImage img = halfRed();
    drawLine(img, Paint{blue, QPainter::CompositionMode_SourceOver}, 255);
    EXPECT_EQ(img.pixel(30, 50), blue);
    EXPECT_EQ(img.pixel(70, 50), blue);
    EXPECT_EQ(img.pixel(30, 90), red);
  }
  {  // behind: the drawing stays in front, the stroke shows where it was empty
    QImage img = halfRed();
    drawLine(img, Paint{blue, QPainter::CompositionMode_DestinationOver}, 255);
    EXPECT_EQ(img.pixel(30, 50), red);
    EXPECT_EQ(img.pixel(70, 50), blue);
  }
  {  // inside: only where the drawing has pixels
    QImage img = halfRed();
    drawLine(img, Paint{blue, QPainter::CompositionMode_SourceAtop}, 255);
    EXPECT_EQ(img.pixel(30, 50), blue);
    EXPECT_EQ(qAlpha(img.pixel(70, 50)), 0);
  }
  {  // eraser: coverage removed where the dabs fall, reduced by the opacity
    QImage img = halfRed();
    drawLine(img, Paint{0xFF000000, QPainter::CompositionMode_DestinationOut}, 128);
    EXPECT_NEAR(qAlpha(img.pixel(30, 50)), 127, 2);
    EXPECT_EQ(img.pixel(30, 90), red);
    EXPECT_EQ(qAlpha(img.pixel(70, 50)), 0);
  }
}

TEST(StrokeRendering, OpacityAppliesToTheWholeLayerNotPerDab) {
  // Overlapping dabs build coverage among themselves; the opacity caps the
  // layer once, so a dense stroke at 50 % opacity gives half alpha.
  QImage img = transparentImage(100, 100);
  drawLine(img, Paint{0xFF00FF00, QPainter::CompositionMode_SourceOver}, 128);
  EXPECT_NEAR(qAlpha(img.pixel(50, 50)), 128, 2);
}

TEST(StrokeRendering, LiveCoverageMatchesTheFinishedStroke) {
  // The tiles plus the live dabs show exactly what the finished stroke draws.
  EngineRig rig(1100, 700);
  rig.e.brushType = 3;
  rig.e.randomizeRotation = true;
  rig.e.brushSize = 40;
  rig.e.flow = 200;
  rig.e.smoothingWindow = 4;
  rig.start(30, 30, 0.5);
  for (int i = 1; i <= 120; ++i) {
    rig.e.moveStroke(30 + i * 8.5, 30 + 600 * std::sin(i / 40.0), 0.3 + 0.5 * std::abs(std::sin(i / 7.0)));
    if (i % 25 == 0) {
      EXPECT_TRUE(rig.e.rasterizeStrokeSoFar());
    }
  }
  rig.e.drainStroke();
  QRect bounds;
  const QImage live = rig.e.liveCoverage(&bounds).copy();
  ASSERT_TRUE(rig.e.provisionalPoints().empty());
  QImage finished = transparentImage(1100, 700);
  rig.e.drawstroke(*rig.stroke, finished);
  int covered = 0;
  for (int y = 0; y < 700; ++y)
    for (int x = 0; x < 1100; ++x) {
      const int want = qAlpha(finished.pixel(x, y));
      const int got = bounds.contains(x, y) ? qAlpha(live.pixel(x, y)) : 0;
      // Tiles and live dabs are two layers composed once more: 8-bit
      // rounding may differ by a step or two from stamping all dabs in one go.
      ASSERT_NEAR(got, want, 2) << x << "," << y;
      covered += want > 0;
    }
  EXPECT_GT(covered, 10000);
  EXPECT_GT(rig.e.rasterizedCount(), 0);
}

TEST(StrokeRendering, ProvisionalTailShowsAtHalfStrength) {
  EngineRig rig;
  rig.e.brushSize = 20;
  rig.e.flow = 255;
  rig.e.smoothingWindow = 10;
  rig.start(20, 100);
  for (int i = 1; i <= 8; ++i) rig.e.moveStroke(20 + i * 20, 100, 1);
  ASSERT_FALSE(rig.e.provisionalPoints().empty());
  const StrokePoint tail = rig.e.provisionalPoints().back();
  QRect bounds;
  const QImage &cov = rig.e.liveCoverage(&bounds);
  ASSERT_TRUE(bounds.contains(int(tail.x), int(tail.y)));
  EXPECT_NEAR(qAlpha(cov.pixel(int(tail.x), int(tail.y))), 128, 1);
}

// ---- tiles ------------------------------------------------------------------------

TEST(TilePass, TouchesOnlyTilesTheNewDabsReach) {
  EngineRig rig(2048, 1080);
  rig.e.brushSize = 20;
  rig.start(100, 100);
  rig.e.moveStroke(300, 100, 1);
  EXPECT_TRUE(rig.e.rasterizeStrokeSoFar());
  EXPECT_NE(rig.e.tiles().get(0, 0), nullptr);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j)
      if (i || j) {
        EXPECT_EQ(rig.e.tiles().get(i, j), nullptr) << i << "," << j;
      }
  // A canvas 1080 high has a third row of tiles, 56 pixels tall.
  rig.e.moveStroke(300, 1075, 1);
  rig.e.moveStroke(1100, 1075, 1);
  EXPECT_TRUE(rig.e.rasterizeStrokeSoFar());
  ASSERT_NE(rig.e.tiles().get(2, 0), nullptr);
  EXPECT_NE(rig.e.tiles().get(2, 2), nullptr);
  EXPECT_EQ(rig.e.tiles().get(2, 3), nullptr);
  EXPECT_GT(qAlpha(rig.e.tiles().get(2, 0)->pixel(300, 1075 - 1024)), 0);
  EXPECT_EQ(rig.e.rasterizedCount(), int(rig.stroke->points.size()));
  // Nothing new: the pass changes nothing and keeps running.
  EXPECT_TRUE(rig.e.rasterizeStrokeSoFar());
}

TEST(TilePass, StopsOutsideAFreehandStrokeInDrawMode) {
  EngineRig rig;
  EXPECT_FALSE(rig.e.rasterizeStrokeSoFar());  // no stroke
  rig.start(10, 10);
  rig.e.drawMode = false;
  EXPECT_FALSE(rig.e.rasterizeStrokeSoFar());
  EngineRig shape;
  shape.e.shape = Shape::oval;
  shape.start(10, 10);
  EXPECT_FALSE(shape.e.rasterizeStrokeSoFar());
}

TEST(StrokeRendering, LivePaintOfARegionMatchesTheWholeAndDirtyRectsCoverChanges) {
  EngineRig rig(600, 400);
  rig.e.brushSize = 30;
  rig.e.brushType = 2;
  rig.e.smoothingWindow = 3;
  rig.start(50, 50);
  for (int i = 1; i <= 30; ++i) rig.e.moveStroke(50 + i * 15, 50 + i * 9, 0.8);
  rig.e.rasterizeStrokeSoFar();
  for (int i = 31; i <= 34; ++i) rig.e.moveStroke(50 + i * 15, 50 + i * 9, 0.8);
  const QRgb colour = 0xFF3366CC;
  QImage whole = transparentImage(600, 400);
  {
    QPainter p(&whole);
    rig.e.paintLiveStroke(p, colour, 200, QPainter::CompositionMode_SourceOver);
  }
  const QRect part(250, 150, 200, 150);
  QImage piece = transparentImage(600, 400);
  {
    QPainter p(&piece);
    rig.e.paintLiveStroke(p, colour, 200, QPainter::CompositionMode_SourceOver, part);
  }
  int painted = 0;
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 600; ++x) {
      const QRgb want = part.contains(x, y) ? whole.pixel(x, y) : 0;
      ASSERT_EQ(piece.pixel(x, y), want) << x << "," << y;
      painted += qAlpha(want) > 0;
    }
  EXPECT_GT(painted, 1000);

  // One more move: everything that changes on screen lies in the dirty rect.
  rig.e.takeDirtyRect();
  QRect before;
  const QImage old = rig.e.liveCoverage(&before).copy();
  rig.e.moveStroke(600, 380, 0.8);
  const QRect dirty = rig.e.takeDirtyRect();
  EXPECT_FALSE(dirty.isEmpty());
  QRect after;
  const QImage &now = rig.e.liveCoverage(&after);
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 600; ++x) {
      const int a = before.contains(x, y) ? qAlpha(old.pixel(x, y)) : 0;
      const int b = after.contains(x, y) ? qAlpha(now.pixel(x, y)) : 0;
      if (a != b) {
        ASSERT_TRUE(dirty.contains(x, y)) << x << "," << y;
      }
    }
}

TEST(StrokeCapture, PredictedPointsOnlyAddProvisionalDabs) {
  EngineRig rig;
  rig.e.brushSize = 10;  // B = 2
  rig.start(0, 50);
  rig.e.predictedPoints = std::vector<StrokePoint>{{20, 50, 0.3, 0}, {30, 50, 0.3, 0}};
  rig.e.moveStroke(10, 50, 1);
  EXPECT_EQ(xs(rig.stroke->points), (std::vector<double>{0, 2, 4, 6, 8, 10}));
  const auto &prov = rig.e.provisionalPoints();
  ASSERT_EQ(prov.size(), 10u);  // from 10 on to 30, one step apart
  EXPECT_DOUBLE_EQ(prov.front().x, 12);
  EXPECT_DOUBLE_EQ(prov.back().x, 30);
  for (const StrokePoint &p : prov) EXPECT_DOUBLE_EQ(p.pressure, 1);  // predicted points take the running pressure
  // Finishing forgets the prediction: the stroke ends where the pen was.
  QImage canvas = transparentImage(256, 256);
  rig.e.finishStroke(canvas);
  EXPECT_LE(rig.stroke->points.back().x, 10);
  EXPECT_EQ(qAlpha(canvas.pixel(25, 50)), 0);
}

TEST(TilePass, TileRowsFollowTheCanvasHeight) {
  for (int height : {1024, 1080}) {
    EngineRig rig(600, height);
    rig.e.brushSize = 20;
    rig.start(100, 1020);
    rig.e.moveStroke(300, 1020, 1);
    ASSERT_TRUE(rig.e.rasterizeStrokeSoFar());
    EXPECT_NE(rig.e.tiles().get(1, 0), nullptr) << height;
    // The dabs' squares reach below 1024; only a 1080 canvas has a row there.
    EXPECT_EQ(rig.e.tiles().get(2, 0) != nullptr, height == 1080) << height;
  }
}

TEST(StrokeRendering, WithoutAntialiasingPixelsAreAllOrNothing) {
  EngineRig rig;
  rig.e.antialias = false;
  rig.e.brushSize = 9;
  rig.e.flow = 255;
  for (int type : {1, 2}) {
    rig.e.brushType = type;
    rig.start(20.3, 40.7, 1, Paint{0xFF102030, QPainter::CompositionMode_SourceOver});
    rig.e.moveStroke(200.6, 90.2, 1);
    QImage canvas = transparentImage(256, 256);
    rig.e.finishStroke(canvas);
    int painted = 0;
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) {
        const QRgb p = canvas.pixel(x, y);
        // The soft shape sampled without filtering keeps its own alpha steps;
        // the hard circle is fully opaque or empty.
        if (type == 1) {
          ASSERT_TRUE(p == 0 || p == 0xFF102030) << x << "," << y;
        }
        painted += qAlpha(p) > 0;
      }
    EXPECT_GT(painted, 1500) << type;
  }
}

}  // namespace stroke_engine_test
