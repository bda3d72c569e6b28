#include <gtest/gtest.h>

#include <cmath>

#include "PaintTestSupport.h"
#include "paint/Dab.h"

namespace dab_test {

using namespace zt;
using namespace zt::test;

namespace {

int alphaAt(const QImage &img, int x, int y) { return qAlpha(img.pixel(x, y)); }

// Bounding box of the pixels with any coverage.
QRect coverageBounds(const QImage &img) {
  QRect r;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (alphaAt(img, x, y)) r |= QRect(x, y, 1, 1);
  return r;
}

double coverageSum(const QImage &img) {
  double s = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) s += alphaAt(img, x, y) / 255.0;
  return s;
}

}  // namespace

TEST(DabValues, SizeAndAlphaFollowPressureWithinLimits) {
  struct Case {
    double size, pressure, minSize, wantSize;
  } sizes[] = {
      {1, 0.4, 0, 1},        // 0.4 px is drawn as 1
      {450, 1, 0.2, 300},    // held at 300
      {50, 0, 0.2, 10},      // pressure 0 gives size x minimum size
      {50, 0.5, 0.2, 30},    // 50 x (0.5 x 0.8 + 0.2)
      {3, 0, 0.2, 1},        // 0.6 rises to 1
      {300, 1, 0.2, 300},
  };
  for (const Case &c : sizes) EXPECT_DOUBLE_EQ(dabSize(c.size, c.pressure, c.minSize), c.wantSize) << c.size;

  EXPECT_EQ(dabAlpha(0, 1, 0.2), 0);
  EXPECT_EQ(dabAlpha(200, 0, 0.2), 40);     // flow x minimum flow
  EXPECT_EQ(dabAlpha(255, 0.5, 0.2), 153);  // 255 x 0.6 = 153
  EXPECT_EQ(dabAlpha(128, 0.3, 0.2), 56);   // 128 x 0.44 = 56.32, truncated
  EXPECT_EQ(dabAlpha(255, 1, 0.2), 255);
}

TEST(AliasedCircles, SmallDiametersHaveTheExpectedPixels) {
  const BrushShapes &s = sharedShapes();
  ASSERT_EQ(s.aliasedCircles().size(), 300u);
  const QImage &one = s.aliasedCircle(1);
  ASSERT_EQ(one.size(), QSize(1, 1));
  EXPECT_EQ(alphaAt(one, 0, 0), 255);
  for (int d : {2, 3}) {
    const QImage &img = s.aliasedCircle(d);
    for (int y = 0; y < d; ++y)
      for (int x = 0; x < d; ++x) EXPECT_EQ(alphaAt(img, x, y), 255) << d << " " << x << "," << y;
  }
  const QImage &four = s.aliasedCircle(4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      const bool corner = (x == 0 || x == 3) && (y == 0 || y == 3);
      EXPECT_EQ(alphaAt(four, x, y), corner ? 0 : 255) << x << "," << y;
      EXPECT_EQ(qRed(four.pixel(x, y)), 0);
    }
  // A large circle is round: it fills about pi r^2 and touches all four sides.
  const QImage &big = s.aliasedCircle(300);
  EXPECT_NEAR(coverageSum(big), M_PI * 150 * 150, 300);
  EXPECT_EQ(coverageBounds(big), QRect(0, 0, 300, 300));
  EXPECT_EQ(alphaAt(big, 0, 0), 0);
}

TEST(StampBrush, AntialiasedCircleCoversItsArea) {
  EngineRig rig;
  QImage img = transparentImage(64, 64);
  rig.e.stampBrush(img, QPoint(0, 0), img.rect(), 1, 255, 32, 32, 0, 20);
  EXPECT_NEAR(coverageSum(img), M_PI * 100, 3);
  EXPECT_EQ(alphaAt(img, 32, 32), 255);
  EXPECT_EQ(alphaAt(img, 32, 21), 0);           // 11 px from the centre, outside r = 10
  EXPECT_GT(alphaAt(img, 32, 22), 0);           // on the rim
  EXPECT_LT(alphaAt(img, 32, 22), 255);
  EXPECT_EQ(coverageBounds(img), QRect(22, 22, 20, 20));
}

TEST(StampBrush, AliasedDabsSitOnWholePixels) {
  EngineRig rig;
  rig.e.antialias = false;
  {  // circle of size 7.6 uses the 7-pixel image at floor(X - 3.5)
    QImage img = transparentImage(40, 40);
    rig.e.stampBrush(img, QPoint(0, 0), img.rect(), 1, 255, 20.4, 19.6, 0, 7.6);
    EXPECT_EQ(coverageBounds(img), QRect(16, 16, 7, 7));
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x) {
        const int a = alphaAt(img, x, y);
        EXPECT_TRUE(a == 0 || a == 255);
      }
  }
  {  // shape dabs: size 6 centred on (X, Y), size 5 half a pixel up and left
    QImage six = transparentImage(40, 40), five = transparentImage(40, 40);
    rig.e.stampBrush(six, QPoint(0, 0), six.rect(), 0, 255, 20, 20, 0, 6);
    rig.e.stampBrush(five, QPoint(0, 0), five.rect(), 0, 255, 20, 20, 0, 5);
    EXPECT_EQ(coverageBounds(six), QRect(17, 17, 6, 6));
    EXPECT_EQ(coverageBounds(five), QRect(17, 17, 5, 5));
  }
}

TEST(StampBrush, RotationTurnsAShapeAboutItsCentre) {
  // The grainy shape is not symmetric: a half turn moves its pixels, while
  // the coverage total and the centre of the bounds stay.
  EngineRig rig;
  QImage a = transparentImage(128, 128), b = transparentImage(128, 128);
  rig.e.stampBrush(a, QPoint(0, 0), a.rect(), 3, 255, 64, 64, 0, 100);
  rig.e.stampBrush(b, QPoint(0, 0), b.rect(), 3, 255, 64, 64, 0.5, 100);
  EXPECT_NEAR(coverageSum(a), coverageSum(b), coverageSum(a) * 0.01);
  int differing = 0;
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) {
      differing += std::abs(alphaAt(a, x, y) - alphaAt(b, x, y)) > 40;
      // A half turn maps (x, y) to (127 - x, 127 - y).
      EXPECT_NEAR(alphaAt(a, x, y), alphaAt(b, 127 - x, 127 - y), 40);
    }
  EXPECT_GT(differing, 200);
}

TEST(StampBrushes, ReturnsTheUnionOfAllSquares) {
  EngineRig rig;
  rig.e.brushSize = 10;
  QImage img = transparentImage(100, 100);
  const std::vector<StrokePoint> pts{{10, 10, 1, 0}, {50, 20, 1, 0}, {80, 90, 1, 0}};
  EXPECT_EQ(rig.e.stampBrushes(img, QPoint(0, 0), pts, 1, 1), QRectF(0, 0, 0, 0));
  // With a clip only the first dab is drawn, yet all three squares count.
  const QRectF r = rig.e.stampBrushes(img, QPoint(0, 0), pts, 0, 3, QRectF(0, 0, 30, 30));
  EXPECT_EQ(r, QRectF(QPointF(0, 0), QPointF(90, 100)));
  EXPECT_GT(alphaAt(img, 10, 10), 0);
  EXPECT_EQ(alphaAt(img, 50, 20), 0);
  EXPECT_EQ(alphaAt(img, 80, 90), 0);
}

TEST(StampBrushes, ClippedStampingMatchesUnclipped) {
  // Tiles stamp the same dabs with a clip and another origin; every pixel
  // must come out the same as on one whole image.
  EngineRig rig;
  rig.e.brushSize = 60;
  rig.e.brushType = 3;
  std::vector<StrokePoint> pts;
  for (int i = 0; i < 40; ++i) pts.push_back({30.3 + i * 3.7, 40.1 + i * 2.3, 0.4 + i * 0.015, i * 0.137});
  QImage whole = transparentImage(256, 256);
  rig.e.stampBrushes(whole, QPoint(0, 0), pts, 0, 40);
  for (int ty = 0; ty < 2; ++ty)
    for (int tx = 0; tx < 2; ++tx) {
      QImage tile = transparentImage(128, 128);
      rig.e.stampBrushes(tile, QPoint(tx * 128, ty * 128), pts, 0, 40, QRectF(tx * 128, ty * 128, 128, 128));
      for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
          ASSERT_EQ(tile.pixel(x, y), whole.pixel(tx * 128 + x, ty * 128 + y)) << tx << ty << " " << x << "," << y;
    }
}

TEST(StampBrushes, DabSizeIsHeldWithinOneTo300Pixels) {
  EngineRig rig(700, 700);
  rig.e.brushSize = 450;
  rig.e.flow = 255;
  QImage img = transparentImage(700, 700);
  const std::vector<StrokePoint> big{{350, 350, 1, 0}};
  rig.e.stampBrushes(img, QPoint(0, 0), big, 0, 1);
  EXPECT_EQ(coverageBounds(img), QRect(200, 200, 300, 300));
  rig.e.brushSize = 1;
  QImage small = transparentImage(20, 20);
  const std::vector<StrokePoint> tiny{{10.5, 10.5, 0.1, 0}};  // 1 x 0.28 px, drawn as 1 px
  rig.e.stampBrushes(small, QPoint(0, 0), tiny, 0, 1);
  EXPECT_EQ(coverageBounds(small), QRect(10, 10, 1, 1));
}

}  // namespace dab_test
