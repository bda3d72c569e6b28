// Drawings placed anywhere: offsets at and beyond the ends of int, scales
// that shrink a drawing to nothing or blow one pixel up past the canvas, and
// transforms that are no longer numbers. Whatever lands on the canvas is
// composed; whatever misses it leaves the canvas as it was.

#include <gtest/gtest.h>

#include <QImage>
#include <QRandomGenerator>
#include <cmath>
#include <limits>

#include "paint/Compositor.h"
#include "paint/LayerCompose.h"

namespace far_placement_test {

using namespace zt;

namespace {

constexpr QRgb kRed = 0xFFC80000;
constexpr QRgb kBlue = 0xFF0000C8;

QImage solid(int w, int h, QRgb c) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(qPremultiply(c));
  return img;
}

int countOf(const QImage &img, QRgb c) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) n += img.pixel(x, y) == c;
  return n;
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kIntMax = std::numeric_limits<int>::max();
constexpr int kIntMin = std::numeric_limits<int>::min();

}  // namespace

TEST(FarPlacementTest, CompositeAtOffsetsNearTheEndsOfInt) {
  struct Case {
    QPoint at;
    int expectedRed;  // of the 8 x 8 target
  };
  const Case cases[] = {
      {{kIntMax, 0}, 0},
      {{0, kIntMax}, 0},
      {{kIntMax, kIntMax}, 0},
      {{kIntMax - 2, 0}, 0},
      {{kIntMin, 0}, 0},
      {{0, kIntMin}, 0},
      {{kIntMin, kIntMin}, 0},
      {{-4, -4}, 0},
      {{-3, -3}, 1},
      {{7, 7}, 1},
      {{8, 0}, 0},
      {{6, -2}, 4},
      {{kIntMin + 1, kIntMax}, 0},
  };
  for (const Case &c : cases) {
    QImage dst = solid(8, 8, kBlue);
    composite(dst, solid(4, 4, kRed), BlendMode::SourceOver, 255, c.at);
    EXPECT_EQ(countOf(dst, kRed), c.expectedRed) << c.at.x() << "," << c.at.y();
    EXPECT_EQ(countOf(dst, kRed) + countOf(dst, kBlue), 64);
    // The slow kernels take the same rectangle.
    QImage multiply = solid(8, 8, kBlue);
    composite(multiply, solid(4, 4, kRed), BlendMode::Multiply, 200, c.at);
    EXPECT_EQ(64 - countOf(multiply, kBlue), c.expectedRed);
  }
}

// A cycle moves or scales its drawing a little every loop; after enough
// loops the drawing is anywhere, at any size, or its numbers overflow.
TEST(FarPlacementTest, DrawingsFarAwayOrAtAnySizeComposeExactly) {
  struct Case {
    const char *name;
    QTransform t;
    int expectedRed;  // of the 16 x 16 canvas; -1: every pixel
  };
  const Case cases[] = {
      {"2^31 right", QTransform::fromTranslate(2147483648.0, 0), 0},
      {"2.5e9 down", QTransform::fromTranslate(0, 2.5e9), 0},
      {"2^31 left", QTransform::fromTranslate(-2147483648.0, 0), 0},
      {"1e300 away", QTransform::fromTranslate(1e300, -1e300), 0},
      {"fraction far away", QTransform::fromTranslate(3e9 + 0.5, 0.25), 0},
      {"no longer a number", QTransform::fromTranslate(kNaN, 0), 0},
      {"infinitely far", QTransform::fromTranslate(kInf, 0), 0},
      {"infinitely large", QTransform::fromScale(kInf, kInf), 0},
      {"shrunk to nothing", QTransform::fromScale(1e-320, 1e-320), 0},
      {"zero size", QTransform::fromScale(0, 0), 0},
      {"whole-pixel overlap", QTransform::fromTranslate(14, 14), 4},
      {"one pixel over everything", QTransform::fromScale(1e9, 1e9), -1},
      {"grown and moved back onto the canvas", QTransform(1e7, 0, 0, 1e7, -5e6, -5e6), -1},
      {"grown past the canvas", QTransform(1e7, 0, 0, 1e7, 4e9, 0), 0},
  };
  for (const Case &c : cases) {
    for (bool smooth : {false, true}) {
      LayerCanvas canvas(QSize(16, 16), kBlue);
      canvas.drawImage(solid(4, 4, kRed), c.t, BlendMode::SourceOver, 255, smooth);
      const QImage out = canvas.finish();
      const int red = countOf(out, kRed);
      if (c.expectedRed < 0)
        EXPECT_EQ(red, 256) << c.name;
      else
        EXPECT_EQ(red, c.expectedRed) << c.name;
      EXPECT_EQ(red + countOf(out, kBlue), 256) << c.name << " smooth " << smooth;

      // A mask that misses the canvas clears the whole layer.
      LayerCanvas masked(QSize(16, 16), 0);
      masked.pushLayer(BlendMode::SourceOver, 255);
      masked.top().fill(qPremultiply(kBlue));
      masked.keepOnlyWhere(solid(4, 4, kRed), c.t, smooth);
      const int kept = countOf(masked.finish(), kBlue);
      if (c.expectedRed < 0)
        EXPECT_EQ(kept, 256) << c.name;
      else
        EXPECT_EQ(kept, c.expectedRed) << c.name;
    }
  }
}

TEST(FarPlacementTest, TintedDrawingFarAwayLeavesTheCanvas) {
  LayerCanvas canvas(QSize(8, 8), kBlue);
  canvas.drawImage(solid(4, 4, kRed), QTransform::fromTranslate(0, 2147483648.0), BlendMode::SourceOver, 255,
                   true, QRgb(0xFF00FF00));
  EXPECT_EQ(countOf(canvas.finish(), kBlue), 64);
}

// Seeded mutations of a drawing's placement: offsets and scales from the
// ordinary to the absurd. Every result keeps the canvas whole, and a pure
// whole-pixel move covers exactly the overlap.
TEST(FarPlacementTest, FuzzedPlacementsStayInsideTheCanvas) {
  QRandomGenerator rng(40'2026);
  const double magnitudes[] = {0, 1, 3, 15, 1e3, 2147483647.0, 2147483648.0, 4294967296.0, 1e18, 1e300};
  auto pick = [&] {
    const double m = magnitudes[rng.bounded(int(std::size(magnitudes)))];
    const double sign = rng.bounded(2) ? -1 : 1;
    return sign * (m + (rng.bounded(4) == 0 ? rng.generateDouble() : 0));
  };
  for (int i = 0; i < 600; ++i) {
    const double dx = pick(), dy = pick();
    const bool scaled = rng.bounded(3) == 0;
    const double s = scaled ? std::pow(10.0, rng.bounded(-40, 40)) : 1;
    QTransform t;
    t.translate(dx, dy);
    t.scale(s, s);
    LayerCanvas canvas(QSize(16, 12), kBlue);
    canvas.drawImage(solid(5, 3, kRed), t, BlendMode::SourceOver, 255, rng.bounded(2));
    const QImage out = canvas.finish();
    ASSERT_EQ(out.size(), QSize(16, 12));
    if (!scaled && dx == std::floor(dx) && dy == std::floor(dy)) {
      const double w = std::max(0.0, std::min(dx + 5, 16.0) - std::max(dx, 0.0));
      const double h = std::max(0.0, std::min(dy + 3, 12.0) - std::max(dy, 0.0));
      EXPECT_EQ(countOf(out, kRed), int(w * h)) << dx << "," << dy;
    }
  }
}

}  // namespace far_placement_test
