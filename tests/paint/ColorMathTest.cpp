/*
 * Checks the colour picker's arithmetic: conversion between HSV and packed 0xAARRGGBB, the hex
 * field, and the mapping between widget positions and colour. Hue runs from 0 to 360 degrees,
 * while saturation, value and alpha run from 0 to 1. Positions outside a control are held at its
 * edge, and the resulting values go through hsvToRgb to confirm the colour shown there.
 */
#include <gtest/gtest.h>

#include "paint/ColorMath.h"

namespace color_math_test {

using namespace zt;
using namespace zt::color;

// Channels are not premultiplied: grey 0.5 at alpha 0.5 gives 127.5 twice, each rounding up to
// 0x80.
TEST(ColorMath, HsvToRgbTable) {
  struct Case {
    Hsv hsv;
    QRgb rgb;
  } cases[] = {
      {{0, 0, 1, 1}, 0xFFFFFFFF},      // white
      {{0, 1, 1, 1}, 0xFFFF0000},      // red
      {{360, 1, 1, 1}, 0xFFFF0000},    // 360 is red again
      {{60, 1, 1, 1}, 0xFFFFFF00},     // yellow
      {{120, 1, 1, 1}, 0xFF00FF00},    // green
      {{240, 1, 1, 1}, 0xFF0000FF},    // blue
      {{300, 1, 1, 1}, 0xFFFF00FF},    // magenta
      {{30, 1, 1, 1}, 0xFFFF8000},     // 127.5 rounds up
      {{200, 0.5, 0, 1}, 0xFF000000},  // value 0 is black whatever the hue
      {{0, 0, 0.5, 0.5}, 0x80808080},  // grey at half alpha
  };
  for (const Case &c : cases)
    EXPECT_EQ(hsvToRgb(c.hsv), c.rgb) << c.hsv.h << " " << c.hsv.s << " " << c.hsv.v;
}

TEST(ColorMath, RgbToHsvGivesGreysHueZeroAndRoundTrips) {
  EXPECT_EQ(rgbToHsv(0xFF000000), (Hsv{0, 0, 0, 1}));
  EXPECT_EQ(rgbToHsv(0xFF808080).h, 0);
  EXPECT_EQ(rgbToHsv(0xFF808080).s, 0);
  // Green is 128, not 127.5, so the hue is 60 x 128 / 255 = 30.1176 rather than 30.
  const Hsv orange = rgbToHsv(0xFFFF8000);
  EXPECT_NEAR(orange.h, 30.1176, 1e-3);
  EXPECT_DOUBLE_EQ(orange.s, 1);
  EXPECT_DOUBLE_EQ(orange.v, 1);
  for (QRgb c : {0xFF123456u, 0xFFFEDCBAu, 0xFF00FF80u, 0xFF7F7F00u, 0xFF010203u})
    EXPECT_EQ(hsvToRgb(rgbToHsv(c)), c);
}

TEST(ColorMath, HexFieldTakesExactlySixHexDigits) {
  EXPECT_EQ(parseHexField("ff8000"), 0xFFFF8000u);
  EXPECT_EQ(parseHexField("A0b1C2"), 0xFFA0B1C2u);
  // The last two are six characters long, so a length check alone would not reject them.
  for (const char *bad : {"ff800", "ff80000", "ff80g0", "", " ff800", "0xff80"})
    EXPECT_FALSE(parseHexField(bad).has_value()) << bad;
}

TEST(ColorMath, PaletteCornersAndEdges) {
  const QSizeF size(172, 172);
  struct Case {
    QPointF at;
    QPointF sv;
  } cases[] = {
      {{0, 0}, {0, 1}},              // top-left: white
      {{172, 0}, {1, 1}},            // top-right: the pure hue
      {{50, 172}, {50 / 172.0, 0}},  // bottom edge: black
      {{-40, 300}, {0, 0}},          // dragged out of the box: held at the corner
      {{400, -10}, {1, 1}},
  };
  for (const Case &c : cases) {
    const QPointF sv = paletteSaturationValueAt(c.at, size);
    EXPECT_NEAR(sv.x(), c.sv.x(), 1e-9);
    EXPECT_NEAR(sv.y(), c.sv.y(), 1e-9);
  }
  EXPECT_EQ(hsvToRgb({210, 0, 1, 1}), 0xFFFFFFFFu);
  EXPECT_EQ(hsvToRgb({210, 1, 1, 1}), 0xFF0080FFu);
  // Value falls as y grows: x = 0.25 x 172 = 43 and y = (1 - 0.75) x 172 = 43.
  EXPECT_EQ(paletteThumbAt({210, 0.25, 0.75, 1}, size), QPointF(43, 43));
}

TEST(ColorMath, HueStripEndsAndColours) {
  // The right end stays 360 instead of wrapping to 0, which would send the thumb back to the left
  // end.
  EXPECT_DOUBLE_EQ(stripHueAt(500, 170), 360);  // past the right end
  EXPECT_DOUBLE_EQ(stripHueAt(-5, 170), 0);
  EXPECT_DOUBLE_EQ(stripHueAt(85, 170), 180);
  EXPECT_DOUBLE_EQ(stripThumbX(360, 170), 170);
  EXPECT_EQ(hsvToRgb({stripHueAt(500, 170), 1, 1, 1}), 0xFFFF0000u);  // shown as red
  const auto strip = hueStripColors();
  EXPECT_EQ(strip[0], 0xFFFF0000u);
  EXPECT_EQ(strip[3], 0xFF00FFFFu);
  EXPECT_EQ(strip[6], 0xFFFF0000u);
}

}  // namespace color_math_test
