#include <gtest/gtest.h>

#include "paint/BrushShapes.h"
#include "paint/CursorOutline.h"

namespace cursor_outline_test {

using namespace zt;

TEST(CursorOutline, SideIsEvenAtLeastEightAndFollowsZoomAndRatio) {
  struct Case {
    double size, scale, ratio;
    int side;
  } cases[] = {{1, 0.5, 1, 8},  {9.2, 1, 1, 10},  {30, 2, 1, 60},
               {30, 2, 2, 120}, {10.5, 1, 1, 12}, {300, 10, 2, 6000}};
  for (const Case &c : cases)
    EXPECT_EQ(CursorOutlineCache::outlineSide(c.size, QTransform::fromScale(c.scale, c.scale), c.ratio),
              c.side)
        << c.size << " " << c.scale;
  // A rotated view scales the same.
  EXPECT_EQ(CursorOutlineCache::outlineSide(30, QTransform().rotate(30).scale(2, 2), 1), 60);
}

TEST(CursorOutline, CachedPerShapeAndSideUntilCleared) {
  CursorOutlineCache cache;
  const QImage shape = BrushShapes::builtinShape(3);
  const QImage a = cache.createCursor(40, 3, shape);
  const QImage b = cache.createCursor(40, 3, shape);
  EXPECT_EQ(a.cacheKey(), b.cacheKey());
  EXPECT_NE(cache.createCursor(40, 1, shape).cacheKey(), a.cacheKey());
  cache.clear();
  EXPECT_EQ(cache.count(), 0);
  EXPECT_NE(cache.createCursor(40, 3, shape).cacheKey(), a.cacheKey());
}

TEST(CursorOutline, HugeOutlinesAreCappedAndTheCacheStaysBounded) {
  CursorOutlineCache cache;
  // Every even side up to 6000 px at one shape, as zooming would ask: without
  // the cap and bound this would hold gigabytes.
  for (int side = 1000; side <= 6000; side += 2) {
    const QImage img = cache.createCursor(side, 1, QImage());
    ASSERT_LE(img.width(), CursorOutlineCache::maxRenderedSide);
  }
  for (int side = 8; side < 1000; side += 2) cache.createCursor(side, 1, QImage());
  EXPECT_LE(cache.bytes(), CursorOutlineCache::maxCacheBytes);
  EXPECT_GT(cache.count(), 10);
  // The newest outline is still cached.
  const QImage last = cache.createCursor(998, 1, QImage());
  EXPECT_EQ(cache.createCursor(998, 1, QImage()).cacheKey(), last.cacheKey());
}

TEST(CursorOutline, CircleOutlineIsBlackOutsideWhiteInsideAndHollow) {
  const QImage img = CursorOutlineCache::renderOutline(40, 1, QImage());
  // Along the middle row: the black hairline at radius 19 touches pixel 39,
  // the white one at radius 18 pixel 37.
  const QRgb outer = qUnpremultiply(img.pixel(39, 20));
  const QRgb inner = qUnpremultiply(img.pixel(37, 20));
  EXPECT_GT(qAlpha(outer), 60);
  EXPECT_LT(qRed(outer), 100);
  EXPECT_GT(qAlpha(inner), 60);
  EXPECT_GT(qRed(inner), 150);
  EXPECT_EQ(qAlpha(img.pixel(20, 20)), 0);
}

TEST(CursorOutline, ShapeOutlineHasARimAndAHole) {
  QImage square(300, 300, QImage::Format_ARGB32_Premultiplied);
  square.fill(Qt::black);
  const QImage img = CursorOutlineCache::renderOutline(40, 5, square);
  EXPECT_GT(qAlpha(img.pixel(0, 20)), 200);  // the shape's own edge
  EXPECT_GT(qRed(img.pixel(1, 20)), 150);    // the white band
  EXPECT_EQ(qAlpha(img.pixel(20, 20)), 0);   // cut away inside
}

}  // namespace cursor_outline_test
