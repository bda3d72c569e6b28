/*
 * Checks the arithmetic that sizes and places the parts of the document screen, mostly without
 * building a widget. Tables of inputs and expected numbers cover the timeline height, the layer
 * name column, the shrink factors and the zoom conversions. The last test feeds visibility flags
 * and handedness through layoutScreen and compares the five resulting rectangles. Many cases sit
 * at or beyond a limit, so changing a limit or a row height means recalculating the table.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "document/screen/ScreenGeometry.h"

namespace screen_geometry_test {

using namespace zt::screen;

// A row is 32 high and the row count is held between 1 and the number of layers: 4.5 rows give
// 144, while 10 rows with 3 layers give 96. The frozen height counts only when a freeze is running
// and a height above zero was recorded.
TEST(ScreenGeometry, TimelineHeightFromRowsLayersAndFreeze) {
  struct Case {
    double rows;
    qint64 layers;
    int freezeCount;
    double frozen;
    double height;
  } cases[] = {
      {0.5, 3, 0, 0, 32},    // at least one row
      {4.5, 10, 0, 0, 144},  // fractional rows
      {10, 3, 0, 0, 96},     // no more rows than layers
      {4, 0, 0, 0, 0},       // nothing set up yet
      {4, 10, 1, 96, 96},    // frozen: the height the freeze began with
      {4, 10, 1, 0, 128},    // a freeze without a recorded height
      {4, 10, 0, 96, 128},   // a recorded height outside a freeze
  };
  for (const Case &c : cases)
    EXPECT_DOUBLE_EQ(timelineHeight(c.rows, c.layers, c.freezeCount, c.frozen), c.height)
        << c.rows << " rows, " << c.layers << " layers";
}

// The column is the widest name plus 32, kept within 123 and 300: 90 gives 122 and is raised to
// 123, 269 gives 301 and is cut to 300. In the last case the clipped 90 wins with 90 + 20 + 32 =
// 142; adding 20 to the widest name would give 152.
TEST(ScreenGeometry, LayerNameColumnWidth) {
  struct Case {
    std::vector<LayerNameWidth> names;
    double width;
  } cases[] = {
      {{}, 123},
      {{{90, false}, {40, false}}, 123},
      {{{269, false}}, 300},
      {{{100, false}}, 132},
      {{{100, true}}, 152},               // a clipped layer adds 20 to its own width
      {{{100, false}, {90, true}}, 142},  // only to its own
  };
  for (const Case &c : cases) EXPECT_DOUBLE_EQ(layerNamesWidth(c.names), c.width);
  // Measured names: a long one fills the column to its limit.
  EXPECT_DOUBLE_EQ(layerNamesWidth({{measureLayerName(QString(60, 'W')), false}}), 300);
  // Both measured names land on a limit, so the results don't hang on the exact text width.
  EXPECT_DOUBLE_EQ(layerNamesWidth({{measureLayerName("Bg"), false}}), 123);
}

// Each factor is the room divided by a full width, capped at 1: 1100 for the controls row, 800 for
// the toolbar, 440 for the options. So 330 / 440 gives 0.75.
TEST(ScreenGeometry, ScalesShrinkButNeverGrow) {
  struct Case {
    double (*f)(double);
    double room, factor;
  } cases[] = {
      {controlsRowScale, 880, 0.8}, {controlsRowScale, 1100, 1}, {controlsRowScale, 2000, 1},
      {toolbarScale, 400, 0.5},     {toolbarScale, 1200, 1},     {optionsScale, 330, 0.75},
      {optionsScale, 900, 1},       {optionsScale, 0, 0},
  };
  for (const Case &c : cases) EXPECT_DOUBLE_EQ(c.f(c.room), c.factor) << c.room;
}

// The first zoom spreads the room less 20 over the movie, kept within 0.1 and 30 pixels a frame:
// 880 / 1000 is 0.88, and 880 / 10 is cut to 30. A movie of no frames gives no width, so the
// result must be checked before it is dereferenced.
TEST(ScreenGeometry, FirstZoomAndZoomSlider) {
  EXPECT_NEAR(*firstFrameWidth(900, 1000), 0.88, 1e-12);
  EXPECT_DOUBLE_EQ(*firstFrameWidth(900, 10), 30);
  EXPECT_DOUBLE_EQ(*firstFrameWidth(120, 100000), 0.1);
  EXPECT_FALSE(firstFrameWidth(900, 0).has_value());
  // The minimum fits the movie, at most 5 pixels a frame.
  EXPECT_NEAR(zoomSliderMinimum(900, 1000), std::log(8.8), 1e-12);
  // 880 / 10 would be 88 pixels a frame, so the cap of 5 applies and the minimum is ln(10 x 5).
  EXPECT_NEAR(zoomSliderMinimum(900, 10), std::log(50), 1e-12);
  // The value is ln(10 x width), kept within the minimum and 6.2.
  EXPECT_NEAR(zoomSliderValue(2, 0), std::log(20), 1e-12);
  // ln(1000) is about 6.9 and is cut to 6.2; below, ln(0.1) is negative and is raised to the
  // minimum of 1.
  EXPECT_DOUBLE_EQ(zoomSliderValue(100, 0), 6.2);
  EXPECT_DOUBLE_EQ(zoomSliderValue(0.01, 1), 1);
  // The inverse of the slider value, e^v / 10, so 0 stands for 0.1 pixels a frame.
  EXPECT_NEAR(frameWidthForSlider(0), 0.1, 1e-12);
  EXPECT_NEAR(frameWidthForSlider(6.2), 49.27, 0.01);
}

TEST(ScreenGeometry, RegionsByFlagsAndHand) {
  struct Case {
    const char *name;
    bool panels, timeline, options, colour, left;
    QRectF toolbar, block, toolOptions, colourColumn, canvas;
  };
  // Taken from the same function family as the layout, so the cases check where the block goes,
  // not how its height is worked out. The 200 has to match timelineContentHeight below.
  const double B = timelineBlockHeight(200);  // 253.75
  const Case cases[] = {
      {"right-handed", true, true, true, false, false, QRectF(0, 0, 120, 800), QRectF(120, 0, 1160, B),
       QRectF(120, B, 230.01, 800 - B), QRectF(), QRectF(350.01, B, 929.99, 800 - B)},
      {"left-handed", true, true, true, false, true, QRectF(1160, 0, 120, 800), QRectF(0, 0, 1160, B),
       QRectF(929.99, B, 230.01, 800 - B), QRectF(), QRectF(0, B, 929.99, 800 - B)},
      {"colour panel", true, true, true, true, false, QRectF(0, 0, 120, 800), QRectF(120, 0, 1160, B),
       QRectF(120, B, 230.01, 800 - B), QRectF(350.01, B, 190, 800 - B), QRectF(540.01, B, 739.99, 800 - B)},
      {"colour panel left-handed", true, true, true, true, true, QRectF(1160, 0, 120, 800),
       QRectF(0, 0, 1160, B), QRectF(929.99, B, 230.01, 800 - B), QRectF(739.99, B, 190, 800 - B),
       QRectF(0, B, 739.99, 800 - B)},
      {"no timeline", true, false, true, false, false, QRectF(0, 0, 120, 800), QRectF(),
       QRectF(120, 0, 230.01, 800), QRectF(), QRectF(350.01, 0, 929.99, 800)},
      {"no tool options hides the colour panel too", true, true, false, true, false, QRectF(0, 0, 120, 800),
       QRectF(120, 0, 1160, B), QRectF(), QRectF(), QRectF(120, B, 1160, 800 - B)},
      {"fullscreen", false, true, true, true, false, QRectF(), QRectF(), QRectF(), QRectF(),
       QRectF(0, 0, 1280, 800)},
  };
  for (const Case &c : cases) {
    LayoutInput in;
    in.width = 1280;
    in.height = 800;
    in.panelsVisible = c.panels;
    in.timelineVisible = c.timeline;
    in.toolOptionsVisible = c.options;
    in.colorPanelVisible = c.colour;
    in.leftHanded = c.left;
    in.timelineContentHeight = 200;
    const Layout l = layoutScreen(in);
    // Two empty rectangles count as equal wherever they lie, since a hidden region has no
    // meaningful position. The tolerance absorbs rounding in sums such as 1280 - 120 - 230.01.
    auto same = [](const QRectF &a, const QRectF &b) {
      return (a.isEmpty() && b.isEmpty()) ||
             (std::abs(a.x() - b.x()) < 1e-9 && std::abs(a.y() - b.y()) < 1e-9 &&
              std::abs(a.width() - b.width()) < 1e-9 && std::abs(a.height() - b.height()) < 1e-9);
    };
    EXPECT_TRUE(same(l.toolbar, c.toolbar)) << c.name;
    EXPECT_TRUE(same(l.timelineBlock, c.block)) << c.name;
    EXPECT_TRUE(same(l.toolOptions, c.toolOptions)) << c.name;
    EXPECT_TRUE(same(l.colorColumn, c.colourColumn)) << c.name;
    EXPECT_TRUE(same(l.canvas, c.canvas)) << c.name;
  }
}

}  // namespace screen_geometry_test
