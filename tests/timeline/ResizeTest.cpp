/*
 * Checks what a canvas resize does to the things placed on it: drawings, cycle labels, camera keys
 * and the camera size, along with the memory estimate and the search for drawing files. Two modes
 * run through the tests: a crop keeps the picture at its own size and places it by an anchor,
 * while a scale stretches it to the new canvas. For a drawing, the anchor and sizes become a
 * destination rectangle, and the file is redrawn into it. Labels and keys take the crop's shift or
 * the two scale factors instead. The image tests write PNG files into fresh folders and read them
 * back.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>

#include "TestFiles.h"
#include "TestSupport.h"
#include "timeline/Resize.h"
#include "utils/Png.h"
#include "utils/Utils.h"

namespace resize_test {

using namespace zt;

TEST(Resize, AnchorPlacesTheOldPictureAndShiftsTheCentre) {
  // Cropping 1000 x 1000 to 800 x 600 and extending it to 1001 x 1201.
  struct Case {
    // Anchors count row by row over a 3 x 3 grid: the column is anchor % 3 and the row anchor / 3,
    // so 4 is the centre and 8 the bottom right.
    int anchor;
    // Where the old top-left lands: the size difference times column / 2 and row / 2. For anchor 5
    // cropped, x is (800 - 1000) x 2/2 = -200 and y is (600 - 1000) x 1/2 = -200. Halves are kept,
    // as in 0.5 and 100.5.
    QPointF cropOffset, extendOffset;
    // How far the picture moves relative to the canvas centre: the offset less half the size
    // difference. Anchor 0 cropped gives 0 - (-200 / 2) = 100 across and 0 - (-400 / 2) = 200
    // down; anchor 4 never shifts. Unlike the offsets these are whole numbers, with the half
    // dropped toward zero: -100.5 becomes -100.
    QPoint cropShift, extendShift;
  } cases[] = {
      {0, {0, 0}, {0, 0}, {100, 200}, {0, -100}},          {1, {-100, 0}, {0.5, 0}, {0, 200}, {0, -100}},
      {2, {-200, 0}, {1, 0}, {-100, 200}, {0, -100}},      {3, {0, -200}, {0, 100.5}, {100, 0}, {0, 0}},
      {4, {-100, -200}, {0.5, 100.5}, {0, 0}, {0, 0}},     {5, {-200, -200}, {1, 100.5}, {-100, 0}, {0, 0}},
      {6, {0, -400}, {0, 201}, {100, -200}, {0, 100}},     {7, {-100, -400}, {0.5, 201}, {0, -200}, {0, 100}},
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

// A loop's x and y each grow by shift x (1 - scale / 100), cut toward zero: with scale 50 and
// shift 100, 10 becomes 10 + 50 = 60. At 100 the factor is 0, so the label stays. An unreadable x
// counts as 0, and fields from the scale on are carried over as written. A label without a scale
// field, or not starting with CYCLE, comes back untouched.
TEST(Resize, CycleLabelsFollowACrop) {
  struct Case {
    const char *label;
    QPoint shift;
    const char *want;
  } cases[] = {
      {"CYCLE 3 10 -4 100 FORWARD", {100, -50}, "CYCLE 3 10 -4 100 FORWARD"},  // unscaled: unchanged
      {"CYCLE 3 0 0 50 FORWARD", {100, 200}, "CYCLE 3 50 100 50 FORWARD"},
      {"CYCLE 3 5 0 150 PINGPONG", {3, -3}, "CYCLE 3 3 1 150 PINGPONG"},   // 5 - 1.5 and 0 + 1.5, cut
      {"CYCLE 3 0 0 abc FORWARD", {10, 10}, "CYCLE 3 10 10 abc FORWARD"},  // bad scale counts as 0
      {"CYCLE 3 x 7 50 FORWARD extra", {-20, 0}, "CYCLE 3 -10 7 50 FORWARD extra"},
      {"CYCLE 3 10 10 50", {100, 100}, "CYCLE 3 60 60 50"},
      {"CYCLE 3 0.5 0 12.5 FORWARD", {100, 0}, "CYCLE 3 88 0 12.5 FORWARD"},  // decimals read as such
      {"CYCLE 3 10 10", {100, 100}, "CYCLE 3 10 10"},  // too few fields
      {"walk 3 10 10 50", {100, 100}, "walk 3 10 10 50"},
      {"", {100, 100}, ""},
  };
  for (const auto &c : cases) EXPECT_EQ(cropCycleLabel(c.label, c.shift), c.want) << c.label;
}

// Here x and y are multiplied by their own factors and cut toward zero, so 7 x 1.5 = 10.5 gives
// 10. The scale field is relative and stays as it is; it may even be missing, whereas a crop needs
// it. A label with no y is left alone, and the word CYCLE is matched by case.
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
      {"CYCLE 3 2.5 -2.5 100", 3, 3, "CYCLE 3 7 -7 100"},
      {"Cycle 3 7 7 100", 2, 2, "Cycle 3 7 7 100"},
  };
  for (const auto &c : cases) EXPECT_EQ(resizeCycleLabel(c.label, c.fx, c.fy), c.want) << c.label;
}

// Only the first two values of a key, its position, follow the canvas: a crop adds the shift, a
// scale multiplies by the factors. The position keeps its fractions, while the camera size is cut
// to whole pixels: 1001 x 0.5 = 500.5 gives 500.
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

namespace {

using zt::test::where;

// A 4 x 4 drawing with a red top-left and a blue bottom-right pixel.
QImage cornerDrawing() {
  QImage img(4, 4, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised pixels, so without this fill stray colours could be found
  // next to the two corners.
  img.fill(Qt::transparent);
  img.setPixel(0, 0, 0xFFFF0000);
  img.setPixel(3, 3, 0xFF0000FF);
  return img;
}
}  // namespace

TEST(Resize, RedrawsADrawingAroundEachAnchor) {
  const QString d = test::freshDir("redraw");
  const QString path = d + "/0000.png";
  ASSERT_TRUE(writePngFile(path, cornerDrawing()));
  struct Case {
    QSize size;
    bool crop;
    int anchor;
    // Pixels expected in that colour, as "x,y" pairs row by row; empty means the corner was
    // cropped away. With 2 x 2 and anchor 2 the offset is (-2, 0), which leaves old columns 2 and
    // 3 of rows 0 and 1, and so neither corner.
    const char *red, *blue;
  } cases[] = {
      {{2, 2}, true, 0, "0,0", ""},    {{2, 2}, true, 2, "", ""},
      {{2, 2}, true, 6, "", ""},       {{2, 2}, true, 8, "", "1,1"},
      {{3, 4}, true, 2, "", "2,3"},    {{4, 3}, true, 3, "", "3,2"} /* half a pixel up */,
      {{6, 6}, true, 0, "0,0", "3,3"}, {{6, 6}, true, 4, "1,1", "4,4"},
      {{6, 6}, true, 8, "2,2", "5,5"}, {{6, 4}, true, 5, "2,0", "5,3"},
      {{4, 6}, true, 7, "0,2", "3,5"}, {{8, 8}, false, 8, "0,0 1,0 0,1 1,1", "6,6 7,6 6,7 7,7"},
      {{2, 2}, false, 0, "0,0", ""},  // unfiltered halving samples every other pixel
  };
  for (const auto &c : cases) {
    const QRectF dest = resizeDestination({4, 4}, c.size, c.crop, c.anchor);
    // Smoothing is off so that the corners keep their exact colours; blended edges would not match
    // the values looked for below.
    const QImage out = redrawForResize(path, c.size, dest, false);
    ASSERT_EQ(out.size(), c.size);
    EXPECT_EQ(where(out, 0xFFFF0000), c.red) << c.size.width() << "x" << c.size.height() << " " << c.anchor;
    EXPECT_EQ(where(out, 0xFF0000FF), c.blue) << c.size.width() << "x" << c.size.height() << " " << c.anchor;
  }
}

TEST(Resize, UnreadableDrawingsGiveNoImage) {
  const QString d = test::freshDir("redraw-bad");
  QFile f(d + "/0000.png");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // The PNG signature is intact but no valid chunk follows, so recognising the file type is not
  // enough: the decoding itself has to fail and give a null image, just as a missing file does.
  f.write("\x89PNG\r\n\x1a\n truncated");
  f.close();
  EXPECT_TRUE(redrawForResize(d + "/0000.png", {8, 8}, {0, 0, 8, 8}, true).isNull());
  EXPECT_TRUE(redrawForResize(d + "/missing.png", {8, 8}, {0, 0, 8, 8}, true).isNull());
}

// Only files directly inside folders with four-digit names count, which rules out "extra", "00003"
// and the root. The extension matches in either case and the base name is free, as in x.png. The
// result is sorted by path, though 0001.png is created before 0000.PNG.
TEST(Resize, CollectsTheDrawingFilesOfLayerFolders) {
  const QString d = test::freshDir("collect");
  for (const char *rel :
       {"0000/0000.png", "0001/0001.png", "0001/0000.PNG", "0001/song.wav", "0001/layerData.txt",
        "0002/x.png", "extra/0000.png", "0000.png", "00003/0000.png"}) {
    QDir().mkpath(deletingLastPathComponent(d + "/" + rel));
    QFile f(d + "/" + rel);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  QDir().mkpath(d + "/0002/0009.png");  // a folder, not a drawing
  QStringList rel;
  for (const QString &p : drawingFilesOf(d)) rel << QDir(d).relativeFilePath(p);
  EXPECT_EQ(rel, (QStringList{"0000/0000.png", "0001/0000.PNG", "0001/0001.png", "0002/x.png"}));
}

TEST(Resize, SmoothScalingAveragesThinLines) {
  // One-pixel vertical lines every fourth column: shrinking to a quarter
  // must keep them as a faint even grey, not drop them between samples.
  QImage lines(8, 8, QImage::Format_ARGB32_Premultiplied);
  lines.fill(Qt::transparent);
  for (int x = 0; x < 8; x += 4)
    for (int y = 0; y < 8; ++y) lines.setPixel(x, y, 0xFF000000);
  const QString path = test::freshDir("smooth") + "/0000.png";
  ASSERT_TRUE(writePngFile(path, lines));
  const QImage quarter = redrawForResize(path, {2, 2}, {0, 0, 2, 2}, true);
  ASSERT_EQ(quarter.size(), QSize(2, 2));
  // Each result pixel covers four columns, one of them opaque black, so its alpha should be about
  // 255 / 4 = 64. Plain sampling would give 0 or 255; the tolerance of 3 leaves room for the
  // filter's rounding.
  for (int x = 0; x < 2; ++x) EXPECT_NEAR(qAlpha(quarter.pixel(x, 1)), 64, 3) << x;
}

}  // namespace resize_test
