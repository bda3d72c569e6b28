#include <gtest/gtest.h>

#include "timeline/Resize.h"

using namespace zt;

TEST(Resize, AnchorPlacesTheOldPictureAndShiftsTheCentre) {
  // Cropping 1000 x 1000 to 800 x 600 and extending it to 1001 x 1201.
  struct Case {
    int anchor;
    QPointF cropOffset, extendOffset;
    QPoint cropShift, extendShift;
  } cases[] = {
      {0, {0, 0}, {0, 0}, {100, 200}, {0, -100}},
      {1, {-100, 0}, {0.5, 0}, {0, 200}, {0, -100}},
      {2, {-200, 0}, {1, 0}, {-100, 200}, {0, -100}},
      {3, {0, -200}, {0, 100.5}, {100, 0}, {0, 0}},
      {4, {-100, -200}, {0.5, 100.5}, {0, 0}, {0, 0}},
      {5, {-200, -200}, {1, 100.5}, {-100, 0}, {0, 0}},
      {6, {0, -400}, {0, 201}, {100, -200}, {0, 100}},
      {7, {-100, -400}, {0.5, 201}, {0, -200}, {0, 100}},
      {8, {-200, -400}, {1, 201}, {-100, -200}, {0, 100}},
  };
  const QSize old(1000, 1000), cropped(800, 600), extended(1001, 1201);
  for (const auto &c : cases) {
    EXPECT_EQ(resizeAnchorOffset(old, cropped, c.anchor), c.cropOffset) << c.anchor;
    EXPECT_EQ(resizeAnchorOffset(old, extended, c.anchor), c.extendOffset) << c.anchor;
    EXPECT_EQ(resizeCropShift(old, cropped, c.anchor), c.cropShift) << c.anchor;
    EXPECT_EQ(resizeCropShift(old, extended, c.anchor), c.extendShift) << c.anchor;
    // The whole old picture, at its own size, at the offset.
    EXPECT_EQ(resizeDestination(old, cropped, true, c.anchor), QRectF(c.cropOffset, QSizeF(1000, 1000)));
    // Scaling ignores the anchor and fills the new canvas.
    EXPECT_EQ(resizeDestination(old, cropped, false, c.anchor), QRectF(0, 0, 800, 600));
  }
}

TEST(Resize, CycleLabelsFollowACrop) {
  struct Case {
    const char *label;
    QPoint shift;
    const char *want;
  } cases[] = {
      {"CYCLE 3 10 -4 100 FORWARD", {100, -50}, "CYCLE 3 10 -4 100 FORWARD"},  // unscaled: unchanged
      {"CYCLE 3 0 0 50 FORWARD", {100, 200}, "CYCLE 3 50 100 50 FORWARD"},
      {"CYCLE 3 5 0 150 PINGPONG", {3, -3}, "CYCLE 3 3 1 150 PINGPONG"},  // 5 - 1.5 and 0 + 1.5, cut
      {"CYCLE 3 0 0 abc FORWARD", {10, 10}, "CYCLE 3 10 10 abc FORWARD"},  // bad scale counts as 0
      {"CYCLE 3 x 7 50 FORWARD extra", {-20, 0}, "CYCLE 3 -10 7 50 FORWARD extra"},
      {"CYCLE 3 10 10 50", {100, 100}, "CYCLE 3 60 60 50"},
      {"CYCLE 3 10 10", {100, 100}, "CYCLE 3 10 10"},  // too few fields
      {"walk 3 10 10 50", {100, 100}, "walk 3 10 10 50"},
      {"", {100, 100}, ""},
  };
  for (const auto &c : cases) EXPECT_EQ(cropCycleLabel(c.label, c.shift), c.want) << c.label;
}

TEST(Resize, CycleLabelsFollowAScale) {
  struct Case {
    const char *label;
    double fx, fy;
    const char *want;
  } cases[] = {
      {"CYCLE 3 10 -5 50 FORWARD", 0.5, 0.5, "CYCLE 3 5 -2 50 FORWARD"},  // -2.5 cut toward zero
      {"CYCLE 3 7 7 100 FORWARD", 1.5, 2, "CYCLE 3 10 14 100 FORWARD"},
      {"CYCLE 3 7 7", 2, 2, "CYCLE 3 14 14"},
      {"CYCLE 3 7", 2, 2, "CYCLE 3 7"},
      {"Cycle 3 7 7 100", 2, 2, "Cycle 3 7 7 100"},
  };
  for (const auto &c : cases) EXPECT_EQ(resizeCycleLabel(c.label, c.fx, c.fy), c.want) << c.label;
}

TEST(Resize, CameraKeysAndSize) {
  const Keyframe key{10.5, -20, 150, 45, true, false};
  const Keyframe moved = cropKeyframe(key, {100, -200});
  EXPECT_EQ(moved, (Keyframe{110.5, -220, 150, 45, true, false}));
  const Keyframe scaled = resizeKeyframe(key, 0.5, 2);
  EXPECT_EQ(scaled, (Keyframe{5.25, -40, 150, 45, true, false}));
  EXPECT_EQ(resizeCameraSize({1920, 1080}, 0.5, 0.5), QSize(960, 540));
  EXPECT_EQ(resizeCameraSize({1001, 999}, 0.5, 1.0 / 3), QSize(500, 333));
}

TEST(Resize, MemoryNeedAndAllowance) {
  // 2 x ((1000 + 800) x 4) x (1000 + 600) x 4 x 4/3
  EXPECT_EQ(resizeMemoryNeeded({1000, 1000}, {800, 600}), 122880000);
  EXPECT_EQ(resizeAllowance(true), 4);
  EXPECT_EQ(resizeAllowance(false), 0);
}
