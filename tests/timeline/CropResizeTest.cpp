#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "timeline/CropResize.h"

namespace crop_resize_test {

using namespace zt;
using namespace zt::cropresize;

namespace {
const Opening hd{QSize(1920, 1080), QSize(1920, 1080)};
}

TEST(CropResize, RoundingIsHalfAwayFromZero) {
  EXPECT_EQ(roundHalfAway(2.5), 3);
  EXPECT_EQ(roundHalfAway(-2.5), -3);
  EXPECT_EQ(roundHalfAway(2.4999), 2);
}

TEST(CropResize, ResizeModeCameraDrivesTheCanvas) {
  // Both links on: a camera width of 960 gives 960 x 540 on camera and canvas.
  Fields f = hd.fields();
  f.cameraWidth = 960;
  EXPECT_EQ(cameraSizeChanged(f, Side::width, true, false, hd), (Fields{960, 540, 960, 540}));
  // Camera link off: the height alone scales only the canvas height.
  f = hd.fields();
  f.cameraHeight = 540;
  EXPECT_EQ(cameraSizeChanged(f, Side::height, false, false, hd), (Fields{1920, 540, 1920, 540}));
  // A canvas larger than the camera scales by the camera's factor.
  const Opening margin{QSize(2000, 1200), QSize(1000, 600)};
  f = margin.fields();
  f.cameraWidth = 500;
  EXPECT_EQ(cameraSizeChanged(f, Side::width, true, false, margin), (Fields{500, 300, 1000, 600}));
}

TEST(CropResize, CropModeKeepsTheCameraInsideTheCanvas) {
  Fields f = hd.fields();
  f.width = 1000;
  // The canvas shrinks under the camera: the camera follows (and the link
  // sets the height from the opening aspect).
  EXPECT_EQ(sizeChanged(f, Side::width, true, true, hd), (Fields{1000, 563, 1000, 563}));
  // The camera grows past the canvas: the canvas follows, the canvas link is
  // not applied to that growth.
  f = hd.fields();
  f.cameraWidth = 2500;
  EXPECT_EQ(cameraSizeChanged(f, Side::width, false, true, hd), (Fields{2500, 1080, 2500, 1080}));
  // Linking after an edit uses the aspect at opening, not the edited values.
  f = hd.fields();
  f.width = 1000;
  f.height = 1000;
  EXPECT_EQ(canvasLinkOn(f, hd).height, 563);
  f.cameraWidth = 100;
  EXPECT_EQ(cameraLinkOn(f, hd).cameraHeight, 56);
}

TEST(CropResize, ZeroSidedProjectDoesNotDivideByZero) {
  const Opening broken{QSize(1920, 0), QSize(0, 0)};
  Fields f = broken.fields();
  f.cameraWidth = 100;
  const Fields out = cameraSizeChanged(f, Side::width, true, false, broken);
  EXPECT_EQ(out.cameraHeight, 100);
  EXPECT_EQ(out.width, 192000);
  EXPECT_EQ(sizeChanged(f, Side::width, true, false, broken).height, 1);
}

TEST(CropResize, AnchorArrowsPointAwayFromTheAnchor) {
  using K = AnchorCell::Kind;
  const auto a0 = anchorCells(0);
  EXPECT_EQ(a0[0].kind, K::dot);
  EXPECT_EQ(a0[1].kind, K::arrow);
  EXPECT_DOUBLE_EQ(a0[1].angle, 0);                     // right
  EXPECT_DOUBLE_EQ(a0[3].angle, std::numbers::pi / 2);  // down
  EXPECT_DOUBLE_EQ(a0[4].angle, std::numbers::pi / 4);  // down-right
  for (int t : {2, 5, 6, 7, 8}) EXPECT_EQ(a0[size_t(t)].kind, K::empty) << t;
  const auto a4 = anchorCells(4);
  const double expected[9] = {
      -3 * std::numbers::pi / 4, -std::numbers::pi / 2, -std::numbers::pi / 4, std::numbers::pi, 0, 0,
      3 * std::numbers::pi / 4,  std::numbers::pi / 2,  std::numbers::pi / 4};
  for (int t = 0; t < 9; ++t) {
    EXPECT_EQ(a4[size_t(t)].kind, t == 4 ? K::dot : K::arrow) << t;
    if (t != 4) {
      EXPECT_DOUBLE_EQ(a4[size_t(t)].angle, expected[t]) << t;
    }
  }
  const auto outline = arrowOutline(32, 32);
  ASSERT_EQ(outline.size(), 7u);
  EXPECT_EQ(outline[3], QPointF(25, 16));
}

TEST(CropResize, PreviewRectangles) {
  // Resize: the new canvas fitted and centred, the camera scaled alike.
  const Opening o{QSize(2000, 1000), QSize(1000, 500)};
  const ResizePreview r = resizePreview(QSizeF(400, 400), QSize(1000, 500), o);
  EXPECT_EQ(r.canvas, QRectF(0, 100, 400, 200));
  EXPECT_EQ(r.camera, QRectF(100, 150, 200, 100));
  // Crop at anchor 8 to a smaller canvas: both bottom-right corners meet.
  Fields f{1280, 720, 1280, 720};
  const CropPreview c = cropPreview(QSizeF(384, 216), f, 8, hd);
  EXPECT_EQ(c.oldCanvas, QRectF(0, 0, 384, 216));
  EXPECT_EQ(c.newCanvas, QRectF(128, 72, 256, 144));
  EXPECT_EQ(c.oldCamera, c.oldCanvas);
  EXPECT_EQ(c.newCamera, QRectF(64, 36, 256, 144));  // keeps its place over the picture
  // Anchor 0 to a larger canvas: top-left corners meet.
  f = {1920, 1080, 3840, 2160};
  const CropPreview e = cropPreview(QSizeF(384, 216), f, 0, hd);
  EXPECT_EQ(e.newCanvas, QRectF(0, 0, 384, 216));
  EXPECT_EQ(e.oldCanvas, QRectF(0, 0, 192, 108));
}

TEST(CropResize, OkayChecks) {
  auto plenty = [](qint64, qint64) { return true; };
  auto none = [](qint64, qint64) { return false; };
  using F = OkayCheck::Field;
  struct Case {
    Fields f;
    bool crop, bypass;
    bool (*memory)(qint64, qint64);
    const char *refusal;
    bool warns;
    // The field whose value is refused.
    F field = F::none;
  } cases[] = {
      {{1920, 1080, 1920, 1080}, false, false, plenty, "", false},
      {{1920, 1080, 5000, 3000}, false, false, plenty, "Width must be between 1 and 4096", false, F::width},
      {{1920, 1080, 1920, 0}, false, false, plenty, "Height must be between 1 and 4096", false, F::height},
      {{1920, 1080, 5000, 3000}, false, true, plenty, "", true},
      {{1920, 1080, 0, 3000}, false, true, plenty, "Width must be above 0", false, F::width},
      {{1920, 1080, 100, 0}, false, true, plenty, "Height must be above 0", false, F::height},
      // Camera sizes are checked too.
      {{0, 1080, 1920, 1080}, true, false, plenty, "Camera width must be above 0", false, F::cameraWidth},
      {{1920, 0, 1920, 1080}, false, false, plenty, "Camera height must be above 0", false, F::cameraHeight},
      {{1921, 1080, 1920, 1080},
       true,
       false,
       plenty,
       "Camera width must not be larger than the canvas width",
       false,
       F::cameraWidth},
      // Past the bypass the new canvas must be allocatable.
      {{1920, 1080, 40000, 100},
       false,
       true,
       plenty,
       "Not enough memory for a canvas of 40000 x 100",
       false,
       F::width},
      {{1920, 1080, 30000, 30000},
       false,
       true,
       plenty,
       "Not enough memory for a canvas of 30000 x 30000",
       false,
       F::width},
      {{1920, 1080, 8000, 8000},
       false,
       true,
       none,
       "Not enough memory for a canvas of 8000 x 8000",
       false,
       F::width},
  };
  for (const Case &c : cases) {
    const OkayCheck r = checkOkay(c.f, c.crop, c.bypass, c.memory);
    EXPECT_EQ(r.refusal, QString::fromUtf8(c.refusal)) << c.f.width << "x" << c.f.height;
    EXPECT_EQ(!r.warning.isEmpty(), c.warns) << c.f.width << "x" << c.f.height;
    EXPECT_EQ(r.field, c.field) << r.refusal.toStdString();
  }
}

}  // namespace crop_resize_test
