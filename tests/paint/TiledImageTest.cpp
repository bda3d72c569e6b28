/*
 * Exercises a grid of tiles whose cells can hold a finished image and an open surface, addressed
 * by row, then column. The tests fill cells with set and setContext, read them back as pointers
 * that are null for an empty cell, and watch the grid grow, replace, release and clear. The last
 * test drives strokes through EngineRig to see the grid emptied when a new one starts.
 */
#include <gtest/gtest.h>

#include "PaintTestSupport.h"
#include "paint/TiledImage.h"

namespace tiled_image_test {

using namespace zt;
using namespace zt::test;

namespace {
// fill writes the raw premultiplied value; the tests use alpha FF, so pixel() returns it
// unchanged.
QImage filled(QRgb c) {
  QImage img(4, 4, QImage::Format_ARGB32_Premultiplied);
  img.fill(c);
  return img;
}
}  // namespace

TEST(TiledImage, MissingCellsReadAsNone) {
  TiledImage t;
  EXPECT_EQ(t.get(0, 0), nullptr);
  EXPECT_EQ(t.getContext(0, 0), nullptr);
  EXPECT_EQ(t.get(-1, 5), nullptr);
  // Leaves two rows, with two cells in row 1, so column 5 and row 4 lie outside.
  t.set(1, 1, filled(0xFF000000));
  EXPECT_EQ(t.get(1, 5), nullptr);  // beyond the row's length
  EXPECT_EQ(t.getContext(1, 5), nullptr);
  EXPECT_EQ(t.get(4, 0), nullptr);  // beyond the last row
}

TEST(TiledImage, SetGrowsOnlyWhatItNeeds) {
  TiledImage t;
  t.set(2, 3, filled(0xFF112233));
  EXPECT_EQ(t.rowCount(), 3);
  EXPECT_EQ(t.columnCount(0), 0);
  EXPECT_EQ(t.columnCount(1), 0);
  EXPECT_EQ(t.columnCount(2), 4);
  for (int j = 0; j < 3; ++j) EXPECT_EQ(t.get(2, j), nullptr);
  ASSERT_NE(t.get(2, 3), nullptr);
  EXPECT_EQ(t.get(2, 3)->pixel(0, 0), 0xFF112233u);
}

TEST(TiledImage, SetReplacesAndNoneEmptiesTheCell) {
  TiledImage t;
  QImage first = filled(0xFF000001);
  t.set(0, 0, first);
  t.set(0, 0, filled(0xFF000002));
  EXPECT_EQ(t.get(0, 0)->pixel(0, 0), 0xFF000002u);
  // The grid released its share of the first image: the caller's copy is the
  // only one left, so writing to it does not copy the pixels.
  EXPECT_TRUE(first.isDetached());
  t.set(0, 0, std::nullopt);
  EXPECT_EQ(t.get(0, 0), nullptr);
}

TEST(TiledImage, FinishedSurfaceOutlivesItsContext) {
  TiledImage t;
  t.setContext(0, 1, std::make_unique<TileSurface>(filled(0xFF00FF00)));
  TileSurface *s = t.getContext(0, 1);
  ASSERT_NE(s, nullptr);
  // The image has to be stored before the next call drops the surface; after that call s dangles.
  t.set(0, 1, s->finish());
  t.setContext(0, 1, nullptr);
  EXPECT_EQ(t.getContext(0, 1), nullptr);
  ASSERT_NE(t.get(0, 1), nullptr);
  EXPECT_EQ(t.get(0, 1)->pixel(3, 3), 0xFF00FF00u);
}

TEST(TiledImage, ClearDiscardsOpenSurfacesAndImages) {
  TiledImage t;
  t.set(0, 0, filled(0xFF000000));
  t.setContext(0, 0, std::make_unique<TileSurface>(filled(0xFF0000FF)));
  t.setContext(1, 2, std::make_unique<TileSurface>(filled(0xFF0000FF)));
  t.clear();
  EXPECT_EQ(t.get(0, 0), nullptr);
  EXPECT_EQ(t.getContext(0, 0), nullptr);
  EXPECT_EQ(t.getContext(1, 2), nullptr);
  EXPECT_EQ(t.rowCount(), 0);
}

TEST(TiledImage, NewStrokeStartsWithAnEmptyGrid) {
  EngineRig rig(1024, 1024);
  rig.start(600, 600);
  rig.e.moveStroke(700, 600, 1);
  ASSERT_TRUE(rig.e.rasterizeStrokeSoFar());
  // Proves that the first stroke filled this tile; otherwise the null check after the second start
  // would pass for nothing.
  ASSERT_NE(rig.e.tiles().get(1, 1), nullptr);
  rig.start(10, 10);
  EXPECT_EQ(rig.e.tiles().get(1, 1), nullptr);
  EXPECT_EQ(rig.e.rasterizedCount(), 0);
}

}  // namespace tiled_image_test
