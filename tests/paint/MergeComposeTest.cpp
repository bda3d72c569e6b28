// The picture of one merge run: each of the 17 modes with the layer's alpha,
// and clipping groups opened at a base and closed at their end or after the
// last layer.

#include <gtest/gtest.h>

#include "paint/Compositor.h"
#include "paint/LayerCompose.h"
#include "paint/MergeCompose.h"

namespace merge_compose_test {

using namespace zt;

namespace {

QImage solid(int w, int h, QRgb straight) {
  QImage img(w, h, QImage::Format_ARGB32);
  img.fill(straight);
  return img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Left half `left`, right half `right` (straight colours).
QImage halves(QRgb left, QRgb right) {
  QImage img(4, 2, QImage::Format_ARGB32);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) img.setPixel(x, y, x < 2 ? left : right);
  return img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QRgb at(const QImage &img, int x, int y = 0) {
  return img.pixel(x, y);
}  // premultiplied

bool near(QRgb a, QRgb b, int tolerance = 1) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance && std::abs(qAlpha(a) - qAlpha(b)) <= tolerance;
}

}  // namespace

// The lower layer at 80 % and the upper one in each mode at 70 %: the same as
// composing them one after the other onto a transparent surface.
TEST(MergeCompose, EveryModeWithTheLayersAlpha) {
  const QImage lower = solid(3, 3, qRgba(100, 150, 200, 255));
  const QImage upper = solid(3, 3, qRgba(220, 60, 30, 180));
  for (const XoBlendMode *m : XoBlendMode::blendModes()) {
    SCOPED_TRACE(m->name);
    QImage expected = solid(3, 3, 0);
    composite(expected, lower, BlendMode::SourceOver, percentToAlpha(80));
    composite(expected, upper, m->mode, percentToAlpha(70));
    const QImage got =
        composeMergeRun(QSize(3, 3), {{lower, BlendMode::SourceOver, percentToAlpha(80), false, false},
                                      {upper, m->mode, percentToAlpha(70), false, false}});
    EXPECT_TRUE(near(at(got, 1, 1), at(expected, 1, 1)))
        << std::hex << at(got, 1, 1) << " vs " << at(expected, 1, 1);
  }
  const auto one = [&](BlendMode mode) {
    return at(composeMergeRun(QSize(3, 3), {{lower, BlendMode::SourceOver, 255, false, false},
                                            {upper, mode, 255, false, false}}),
              1, 1);
  };
  EXPECT_NE(one(BlendMode::SourceOver), one(BlendMode::Multiply));
  EXPECT_NE(one(BlendMode::Hue), one(BlendMode::Luminosity));
}

TEST(MergeCompose, ClippingGroups) {
  const QRgb red = qRgba(255, 0, 0, 255), blue = qRgba(0, 0, 255, 255), none = 0;
  const QImage base = halves(red, none);
  const QImage clipped = solid(4, 2, blue);
  struct Case {
    const char *name;
    std::vector<MergeLayerPaint> layers;
    QRgb left, right;
  } cases[] = {
      {"the clipped layer only where the base has pixels",
       {{base, BlendMode::SourceOver, 255, true, false}, {clipped, BlendMode::SourceOver, 255, false, true}},
       qRgba(0, 0, 255, 255),
       0},
      {"the whole group at the base's alpha",
       {{base, BlendMode::SourceOver, 127, true, false}, {clipped, BlendMode::SourceOver, 255, false, true}},
       qRgba(0, 0, 127, 127),
       0},
      {"a base of half alpha keeps half of the clipped layer",
       {{halves(qRgba(255, 0, 0, 128), none), BlendMode::SourceOver, 255, true, false},
        {clipped, BlendMode::SourceOver, 255, false, true}},
       qRgba(0, 0, 128, 128),
       0},
      {"a group left open closes after the last layer",
       {{base, BlendMode::SourceOver, 255, true, false}, {clipped, BlendMode::SourceOver, 255, false, false}},
       qRgba(0, 0, 255, 255),
       0},
      {"a base with nothing to draw keeps nothing of the layer clipped to it, as on the canvas",
       {{QImage(), BlendMode::SourceOver, 255, true, false},
        {clipped, BlendMode::SourceOver, 255, false, true}},
       0,
       0},
      {"an upper base of clipped layers above: masked by itself, it looks plain",
       {{solid(4, 2, qRgba(0, 255, 0, 255)), BlendMode::SourceOver, 255, false, false},
        {base, BlendMode::SourceOver, 255, true, false}},
       qRgba(255, 0, 0, 255),
       qRgba(0, 255, 0, 255)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QImage got = composeMergeRun(QSize(4, 2), c.layers);
    EXPECT_TRUE(near(at(got, 0), c.left, 2)) << std::hex << at(got, 0);
    EXPECT_TRUE(near(at(got, 3), c.right, 2)) << std::hex << at(got, 3);
  }
}

// A group's base is drawn through its alpha-solid copy, which each worker
// keeps in a buffer of its own: with every alpha and colour, the picture is
// the one composed step by step with opaqueCopy, bit for bit, and a second
// run with other pixels shows nothing of the first.
TEST(MergeCompose, KeptBuffersGiveTheSamePictureRunAfterRun) {
  auto pixels = [](unsigned seed) {
    QImage img(256, 8, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 256; ++x) {
        const unsigned v = (seed * 2654435761u) ^ (unsigned(y) * 40503u + unsigned(x) * 9973u);
        img.setPixel(x, y, qPremultiply(qRgba(int(v % 256), int((v >> 8) % 256), int((v >> 16) % 256), x)));
      }
    return img;
  };
  for (unsigned seed : {1u, 2u}) {
    SCOPED_TRACE(seed);
    const QImage base = pixels(seed), clipped = pixels(seed + 10);
    const std::vector<MergeLayerPaint> layers{{base, BlendMode::Multiply, 200, true, false},
                                              {clipped, BlendMode::Screen, 180, false, true}};
    LayerCanvas expected(base.size());
    expected.pushLayer(BlendMode::Multiply, 200);
    expected.drawImage(opaqueCopy(base), QTransform(), BlendMode::SourceOver, 255, false);
    expected.drawImage(clipped, QTransform(), BlendMode::Screen, 180, false);
    expected.keepOnlyWhere(base, QTransform(), false);
    expected.popLayer();
    const QImage want = expected.finish().copy();
    EXPECT_EQ(composeMergeRun(base.size(), layers), want);
    bool handed = false;
    composeMergeRun(base.size(), layers, [&](const QImage &got) {
      handed = true;
      EXPECT_EQ(got, want);
    });
    EXPECT_TRUE(handed);
  }
}

}  // namespace merge_compose_test
