// Values from the preference store are held within what the settings offer
// before anything is sized or divided by them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/StoredValues.h"

namespace stored_values_test {

using namespace zt;

// Finite values are held between 0.5 and 2.0, while infinity and NaN fall back to 1.0. So 1e308
// gives 2.0 but infinity gives 1.0; a plain clamp would turn infinity into 2.0 and could let NaN
// through.
TEST(StoredValues, InterfaceScaleStaysWithinTheChoices) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<double, double> cases[] = {
      {1.0, 1.0},    {0.5, 0.5}, {1.2, 1.2}, {0.8, 0.8}, {1000, 2.0}, {1e308, 2.0},
      {-1e308, 0.5}, {0.0, 0.5}, {-3, 0.5},  {inf, 1.0}, {-inf, 1.0}, {std::nan(""), 1.0},
  };
  for (auto [stored, used] : cases) EXPECT_DOUBLE_EQ(stored::interfaceScale(stored), used) << stored;
}

// Values from 1 up go down to the nearest of 1, 2 and 4, so 3 gives 2 and 8 gives 4; below 1 the
// answer is 2. The comparison has to be made in 64 bits: cut down to an int, the largest value
// would become -1 and give 2 instead of 4.
TEST(StoredValues, PreviewScaleIsFullHalfOrQuarter) {
  const std::pair<qint64, int> cases[] = {
      {1, 1},
      {2, 2},
      {4, 4},
      {3, 2},
      {5, 4},
      {8, 4},
      {std::numeric_limits<qint64>::max(), 4},
      {0, 2},
      {-1, 2},
      {-4, 2},
      {std::numeric_limits<qint64>::min(), 2},
  };
  for (auto [stored, used] : cases) EXPECT_EQ(stored::previewScale(stored), used) << stored;
}

// The canvas is the camera plus the margin on both sides: 800 + 2 x 10 = 820 and 600 + 2 x 20 =
// 640. A bad rate becomes 24 without touching the sizes, while a bad camera or margin sends all
// sizes back to 1920 x 1080.
TEST(StoredValues, NewProjectDefaultsAreUsable) {
  // Margins must be checked before they are added up. Twice big / 2 still fits in 64 bits, but
  // adding the camera height of 1080 to it overflows.
  constexpr qint64 big = std::numeric_limits<qint64>::max(), small = std::numeric_limits<qint64>::min();
  const double nan = std::nan("");
  struct Case {
    const char *name;
    double fps;
    qint64 w, h, mx, my;
    double usedFps;
    qint64 cw, ch, canvasW, canvasH;
  };
  const Case cases[] = {
      {"as stored", 12.5, 800, 600, 10, 20, 12.5, 800, 600, 820, 640},
      {"rate rounded to three decimals", 23.9761, 1920, 1080, 0, 0, 23.976, 1920, 1080, 1920, 1080},
      {"rate 0", 0, 1920, 1080, 0, 0, 24, 1920, 1080, 1920, 1080},
      {"rate -24", -24, 1920, 1080, 0, 0, 24, 1920, 1080, 1920, 1080},
      {"rate 1000", 1000, 1920, 1080, 0, 0, 24, 1920, 1080, 1920, 1080},
      {"rate not a number", nan, 1920, 1080, 0, 0, 24, 1920, 1080, 1920, 1080},
      {"huge margin X", 24, 1920, 1080, big, 0, 24, 1920, 1080, 1920, 1080},
      {"huge margin Y", 24, 1920, 1080, 0, big / 2, 24, 1920, 1080, 1920, 1080},
      {"negative margin", 24, 1920, 1080, -100, small, 24, 1920, 1080, 1920, 1080},
      {"huge camera", 24, big, big, 0, 0, 24, 1920, 1080, 1920, 1080},
      {"no camera", 24, 0, -5, 0, 0, 24, 1920, 1080, 1920, 1080},
      {"margins past an image", 24, 16384, 16384, 1, 0, 24, 1920, 1080, 1920, 1080},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const stored::NewProjectDefaults d = stored::newProjectDefaults(c.fps, c.w, c.h, c.mx, c.my);
    EXPECT_DOUBLE_EQ(d.framesPerSecond, c.usedFps);
    EXPECT_EQ(d.cameraWidth, c.cw);
    EXPECT_EQ(d.cameraHeight, c.ch);
    EXPECT_EQ(d.canvasWidth, c.canvasW);
    EXPECT_EQ(d.canvasHeight, c.canvasH);
  }
}

}  // namespace stored_values_test
