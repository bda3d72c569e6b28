/*
 * Checks the lasso from outline to pixels: rasterising a path into a mask, feathering it,
 * splitting an image by it, and filling its inside. The fast scanlineMask is held against
 * referenceMask, which asks the path about each pixel in turn. The later tests put the path in a
 * Stroke; featherPath makes a mask from it, which cutOut uses to divide an image into lifted and
 * kept parts. cutoutlasso and drawLassoFill take the stroke itself, and cutoutlasso also leaves
 * the lifted pixels in it.
 */
#include <gtest/gtest.h>

#include <QPainterPath>
#include <QRandomGenerator>
#include <cmath>

#include "PaintTestSupport.h"
#include "paint/Lasso.h"

namespace lasso_test {

using namespace zt;

namespace {

QPainterPath polygonPath(const QList<QPointF> &pts, bool close = true) {
  QPainterPath p;
  // Needs at least one point, since first() may not be called on an empty list.
  p.moveTo(pts.first());
  for (qsizetype i = 1; i < pts.size(); ++i) p.lineTo(pts[i]);
  if (close) p.closeSubpath();
  return p;
}

// A free-hand-like outline: a wobbly loop with fractional vertices that
// crosses itself now and then.
QPainterPath wobblyLoop(quint32 seed, int n, QPointF centre, double radius) {
  QRandomGenerator rng(seed);
  QList<QPointF> pts;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * M_PI * i / n;
    const double r = radius * (0.6 + 0.5 * rng.generateDouble());
    // The cos(3a) term swings x back and forth during the turn, which folds the loop over itself.
    // It also stretches x to as much as 1.9 r: with centre 60 and radius 40, the point at angle 0
    // lies at 105.6 or beyond, outside a mask 100 wide.
    pts << centre + QPointF(r * std::cos(a * 3) * 0.9 + r * std::cos(a), r * std::sin(a));
  }
  return polygonPath(pts);
}

// The reference: one containment test per pixel at its sample point.
QImage referenceMask(const QPainterPath &path, int w, int h, double off) {
  // The same format as the mask under test, so that the two images can be compared with ==.
  QImage m(w, h, QImage::Format_Alpha8);
  m.fill(0);
  const QPainterPath o = lassoOutline(path);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (o.contains(QPointF(x + off, y + off))) m.scanLine(y)[x] = 255;
  return m;
}

int countSet(const QImage &m) {
  int n = 0;
  // Counts every non-zero value, so a faintly feathered pixel weighs as much as a fully selected
  // one.
  for (int y = 0; y < m.height(); ++y)
    for (int x = 0; x < m.width(); ++x) n += m.constScanLine(y)[x] != 0;
  return n;
}

Stroke lassoStroke(const QPainterPath &path, int blur = 0) {
  Stroke s({}, Paint{}, 30, 255, 128, 3, false, blur, 0, 0, 0);
  s.isTransform = true;
  s.lassoPath = path;
  return s;
}

}  // namespace

TEST(LassoMask, ScanlineAgreesWithContainmentEverywhere) {
  struct Case {
    const char *name;
    QPainterPath path;
  };
  QPainterPath twoParts = polygonPath({{5, 5}, {30, 7.5}, {20, 40}});
  twoParts.addPath(polygonPath({{50, 10}, {90, 12}, {70.25, 55.5}}));
  QPainterPath open = polygonPath({{10, 60}, {70, 70}, {40, 95.5}}, false);  // closed implicitly
  // The shapes aim at different edge cases. Integer corners put vertices and edges right on the
  // corner samples, off-canvas needs clipping on all four sides, and the sliver is so thin that
  // corner samples at x = 40 sit on its left edge while no centre sample falls inside it.
  const Case cases[] = {
      {"wobbly", wobblyLoop(7, 300, {60, 50}, 40)},
      {"wobbly-many", wobblyLoop(11, 2000, {50, 50}, 45)},
      {"integer-corners", polygonPath({{10, 10}, {60, 10}, {60, 40}, {35, 70}, {10, 40}})},
      {"off-canvas", polygonPath({{-30, -20}, {150, 20}, {80, 140}, {-10, 90}})},
      {"twice-around",
       polygonPath({{20, 20}, {80, 20}, {80, 80}, {20, 80}, {20, 21}, {81, 20.5}, {79, 81}, {21, 79}})},
      {"star", polygonPath({{50, 0}, {79.4, 90.5}, {2.4, 34.5}, {97.6, 34.5}, {20.6, 90.5}})},
      {"two-parts", twoParts},
      {"open", open},
      {"vertical-sliver", polygonPath({{40, 10}, {40.0001, 10}, {40.0001, 90}, {40, 90}})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (auto [sampling, off] :
         {std::pair{MaskSampling::corner, 0.0}, std::pair{MaskSampling::centre, 0.5}}) {
      const QImage fast = scanlineMask(c.path, 100, 100, sampling);
      const QImage ref = referenceMask(c.path, 100, 100, off);
      ASSERT_EQ(fast.format(), QImage::Format_Alpha8);
      EXPECT_EQ(fast, ref) << "sampling offset " << off;
    }
  }
}

TEST(LassoMask, SelectAllCoversEveryPixelAndLoopsKeepTheirOverlap) {
  // The last samples are at 63 or 63.5 across and 47 or 47.5 down, short of the right and bottom
  // edges, so both modes must select everything.
  const QPainterPath all = polygonPath({{0, 0}, {64, 0}, {64, 48}, {0, 48}});
  for (auto sampling : {MaskSampling::corner, MaskSampling::centre})
    EXPECT_EQ(countSet(scanlineMask(all, 64, 48, sampling)), 64 * 48);

  // An outline drawn twice around the same square still selects the square
  // (non-zero winding), in the mask and in the hit test alike.
  const QPainterPath twice =
      polygonPath({{10, 10}, {30, 10}, {30, 30}, {10, 30}, {10, 10}, {30, 10}, {30, 30}, {10, 30}});
  const QImage m = scanlineMask(twice, 40, 40);
  // Under an even-odd rule the two turns would cancel out and leave the square empty.
  EXPECT_EQ(m.constScanLine(20)[20], 255);
  EXPECT_TRUE(lassoContains(twice, {20, 20}));
  EXPECT_EQ(countSet(m), 20 * 20);
}

TEST(LassoMask, CornerSamplingSelectsByTopLeftCorner) {
  // A square from 10.5 to 20.5: corners at x = 11..20 are inside.
  const QPainterPath sq = polygonPath({{10.5, 10.5}, {20.5, 10.5}, {20.5, 20.5}, {10.5, 20.5}});
  const QImage corner = scanlineMask(sq, 32, 32, MaskSampling::corner);
  const QImage centre = scanlineMask(sq, 32, 32, MaskSampling::centre);
  EXPECT_EQ(corner.constScanLine(11)[11], 255);
  EXPECT_EQ(corner.constScanLine(10)[10], 0);
  EXPECT_EQ(corner.constScanLine(20)[20], 255);
  EXPECT_EQ(corner.constScanLine(21)[20], 0);
  // Centres at 10.5 .. 19.5 are inside (the left and top edges count).
  EXPECT_EQ(centre.constScanLine(10)[10], 255);
  // Pixel 20 has its centre at 20.5, exactly on the right and bottom edges, which do not count.
  EXPECT_EQ(centre.constScanLine(20)[20], 0);
  // Both modes select ten by ten pixels, but corner sampling takes 11 to 20 where centre sampling
  // takes 10 to 19.
  EXPECT_EQ(countSet(corner), 100);
  EXPECT_EQ(countSet(centre), 100);
}

TEST(LassoFeather, GaussianFadeAroundTheOutlineWithClampedEdges) {
  const int W = 120, H = 100;
  Stroke s = lassoStroke(polygonPath({{30, 30}, {90, 30}, {90, 70}, {30, 70}}), 5);
  const QImage m = featherPath(s, W, H, false);
  auto a = [&](int x, int y) { return int(m.constScanLine(y)[x]); };
  EXPECT_EQ(a(60, 50), 255);
  EXPECT_EQ(a(5, 5), 0);
  // Pixel 30 is the first one inside, its centre half a pixel past the edge, so a little over half
  // is expected and the tolerance leaves room for it.
  EXPECT_NEAR(a(30, 50), 128, 12);                                       // on the edge: about half
  for (int x = 12; x < 40; ++x) EXPECT_LE(a(x, 50), a(x + 1, 50)) << x;  // fades in monotonically
  // The selected columns are 30 to 89, so 22 and 97 are each 8 pixels outside the nearest selected
  // one.
  EXPECT_EQ(a(30 - 8, 50), a(89 + 8, 50));                               // symmetric
  // Mass is kept away from the canvas border.
  qint64 before = 60 * 40 * 255, after = 0;
  // Blurring should move coverage without adding or losing any. The rectangle is 30 pixels from
  // each side of the canvas, which lets the fade run out before clamping could change the sum; 1%
  // of 612000 is left for rounding.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) after += a(x, y);
  EXPECT_NEAR(double(after), double(before), before * 0.01);

  // Clamped edges: a selection of the whole canvas stays fully selected.
  Stroke all = lassoStroke(polygonPath({{0, 0}, {double(W), 0}, {double(W), double(H)}, {0, double(H)}}), 8);
  for (bool aa : {false, true}) {
    const QImage full = featherPath(all, W, H, aa);
    // This only shows that no pixel fell to zero; the two corner checks below demand full strength
    // where clamping matters most.
    EXPECT_EQ(countSet(full), W * H);
    EXPECT_EQ(full.constScanLine(0)[0], 255);
    EXPECT_EQ(full.constScanLine(H - 1)[W - 1], 255);
  }
}

TEST(LassoCut, LiftedPlusKeptIsTheOriginalExactly) {
  QImage img(80, 60, QImage::Format_ARGB32_Premultiplied);
  QRandomGenerator rng(3);
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const int a = int(rng.bounded(256));
      img.setPixel(
          x, y, qPremultiply(qRgba(int(rng.bounded(256)), int(rng.bounded(256)), int(rng.bounded(256)), a)));
    }
  // Blur 4 gives partial mask values, where rounding could lose a unit: a channel of 1 at mask 128
  // splits into 0.502 and 0.498, and cutting both down to whole numbers would leave 0.
  for (int blur : {0, 4}) {
    Stroke s = lassoStroke(wobblyLoop(5, 100, {40, 30}, 22), blur);
    const QImage mask = featherPath(s, 80, 60, true);
    const CutOut cut = cutOut(img, mask);
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 80; ++x) {
        // For this format pixel() returns the stored premultiplied value unconverted, so the words
        // can be added directly.
        const QRgb l = cut.lifted.pixel(x, y), k = cut.kept.pixel(x, y), o = img.pixel(x, y);
        ASSERT_EQ(l + k, o) << x << "," << y;  // per channel, no carries
        // In premultiplied pixels a colour may not exceed its alpha, so each part has to be a
        // valid pixel by itself, not just add up.
        ASSERT_LE(qRed(l), qAlpha(l));
        ASSERT_LE(qRed(k), qAlpha(k));
        const int m = mask.constScanLine(y)[x];
        if (m == 0) {
          ASSERT_EQ(l, 0u);
        }
        if (m == 255) {
          ASSERT_EQ(k, 0u);
        }
      }
  }
}

TEST(LassoCut, CutoutStoresLiftedPixelsAndReachesClones) {
  QImage img = test::transparentImage(40, 40);
  img.fill(qPremultiply(qRgba(200, 10, 10, 255)));
  Stroke s = lassoStroke(polygonPath({{10, 10}, {20, 10}, {20, 20}, {10, 20}}));
  const QImage kept = cutoutlasso(img, s, false);
  ASSERT_TRUE(s.liftedImage);
  const QImage lifted = s.liftedImage->getImage();
  EXPECT_EQ(lifted.size(), QSize(40, 40));
  EXPECT_EQ(lifted.pixel(15, 15), img.pixel(15, 15));
  EXPECT_EQ(lifted.pixel(5, 5), 0u);
  EXPECT_EQ(kept.pixel(15, 15), 0u);
  EXPECT_EQ(kept.pixel(5, 5), img.pixel(5, 5));

  // A second cut (a new feather) replaces the pixels of every clone.
  auto clone = s.liftedImage->clone();
  s.blur = 3;
  // Cuts from the full image again, since the selected pixels are already gone from kept. The
  // clone was made before this cut, so it can only match if it shares its pixels with the stroke's
  // image.
  cutoutlasso(img, s, false);
  EXPECT_EQ(clone->getImage(), s.liftedImage->getImage());
  // lifted still holds the hard-edged first cut, so this rules out that the images match merely
  // because nothing changed.
  EXPECT_NE(clone->getImage(), lifted);
}

TEST(LassoFill, FillsInsideWithColourAndBlendMode) {
  QImage canvas = test::transparentImage(40, 40);
  Stroke s = lassoStroke(polygonPath({{10, 10}, {30, 10}, {30, 30}, {10, 30}}));
  s.lassoFill = true;
  s.paint.color = qRgba(0, 0, 255, 255);
  drawLassoFill(canvas, s, false);
  EXPECT_EQ(canvas.pixel(20, 20), qRgba(0, 0, 255, 255));
  EXPECT_EQ(canvas.pixel(5, 20), 0u);

  // Painting behind keeps what is there.
  QImage behind = test::transparentImage(40, 40);
  // One opaque pixel inside the square: blue painted behind it stays hidden, while the empty
  // neighbour at 21 takes the full colour.
  behind.setPixel(20, 20, qRgba(255, 0, 0, 255));
  s.paint.blendMode = QPainter::CompositionMode_DestinationOver;
  drawLassoFill(behind, s, false);
  EXPECT_EQ(behind.pixel(20, 20), qRgba(255, 0, 0, 255));
  EXPECT_EQ(behind.pixel(21, 20), qRgba(0, 0, 255, 255));
}

}  // namespace lasso_test
