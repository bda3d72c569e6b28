/*
 * Compares the integer pixel loops behind composite() and compositeRow() with a slow
 * floating-point model. reference() turns two premultiplied pixels into straight colours, blends
 * them through blend() and returns unrounded premultiplied channels, which the tests compare
 * within a small tolerance. blend() handles the modes that mix channels through setLum() and
 * setSat(), and passes the others to sepBlend() channel by channel. Separate tests use
 * hand-computed pixels, repeated layering, offsets and source conversion, so that they do not
 * depend on the model alone.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <functional>

#include "paint/Compositor.h"

namespace compositor_test {

using namespace zt;

namespace {

// The W3C Compositing and Blending Level 1 formulas, transcribed in double
// precision on straight colours, as the reference for the fast loops.
struct C3 {
  // Straight channels, nominally 0..1; setLum() may push them outside that range until clipColor()
  // brings them back.
  double r, g, b;
};
double lum(C3 c) {
  return 0.3 * c.r + 0.59 * c.g + 0.11 * c.b;
}
// Scales each channel's distance from the luminosity so that the extreme one lands on 0 or 1 while
// the luminosity stays the same. For (1.7, 0.7, 0.7), l is 1 and x is 1.7, so the factor is 0 and
// the result is white. Colours from setLum() span at most 1, so only one of the two corrections
// can apply, and l, n and x need computing just once.
C3 clipColor(C3 c) {
  double l = lum(c), n = std::min({c.r, c.g, c.b}), x = std::max({c.r, c.g, c.b});
  auto f = [&](double v, double k) { return l + (v - l) * k; };
  if (n < 0) c = {f(c.r, l / (l - n)), f(c.g, l / (l - n)), f(c.b, l / (l - n))};
  if (x > 1) c = {f(c.r, (1 - l) / (x - l)), f(c.g, (1 - l) / (x - l)), f(c.b, (1 - l) / (x - l))};
  return c;
}
// The weights in lum() add up to 1, so adding d to every channel moves the luminosity by exactly
// d.
C3 setLum(C3 c, double l) {
  double d = l - lum(c);
  return clipColor({c.r + d, c.g + d, c.b + d});
}
double sat(C3 c) {
  return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b});
}
// Sorts pointers to the channels, not their values, so the writes land in c and each channel keeps
// its rank. With s = 0.4, (0.2, 0.6, 1.0) becomes (0, 0.2, 0.4).
C3 setSat(C3 c, double s) {
  // Cmax, Cmid and Cmin as the W3C SetSat formula names them.
  double *v[3] = {&c.r, &c.g, &c.b};
  std::sort(v, v + 3, [](double *a, double *b) { return *a < *b; });
  double &mn = *v[0], &md = *v[1], &mx = *v[2];
  if (mx > mn) {
    // The middle channel must come first, because it needs the old maximum and minimum.
    md = (md - mn) * s / (mx - mn);
    mx = s;
  } else {
    // A grey has no spread to scale, and dividing by mx - mn would divide by zero.
    md = mx = 0;
  }
  mn = 0;
  return c;
}
// cb is the backdrop channel and cs the source channel, both straight. Hue, Saturation, Color and
// Luminosity are taken by blend(), and Plus by reference(), before they could reach the default.
double sepBlend(BlendMode m, double cb, double cs) {
  switch (m) {
    case BlendMode::SourceOver:
      return cs;
    case BlendMode::Multiply:
      return cb * cs;
    case BlendMode::Screen:
      return cb + cs - cb * cs;
    case BlendMode::Overlay:
      // Swapping the arguments lets the backdrop, not the source, choose between multiply and
      // screen.
      return sepBlend(BlendMode::HardLight, cs, cb);
    case BlendMode::Darken:
      return std::min(cb, cs);
    case BlendMode::Lighten:
      return std::max(cb, cs);
    case BlendMode::ColorDodge:
      // The order of the tests matters: a black backdrop stays black even under a white source,
      // and cs == 1 is caught before the division by 1 - cs.
      return cb == 0 ? 0 : cs == 1 ? 1 : std::min(1.0, cb / (1 - cs));
    case BlendMode::ColorBurn:
      // Mirrors the dodge: a white backdrop wins first, then cs == 0 is caught before it can
      // divide.
      return cb == 1 ? 1 : cs == 0 ? 0 : 1 - std::min(1.0, (1 - cb) / cs);
    case BlendMode::HardLight:
      return cs <= 0.5 ? sepBlend(BlendMode::Multiply, cb, 2 * cs)
                       : sepBlend(BlendMode::Screen, cb, 2 * cs - 1);
    case BlendMode::SoftLight: {
      if (cs <= 0.5) return cb - (1 - 2 * cs) * cb * (1 - cb);
      // The two branches meet at cb = 0.25, where both give 0.5.
      double d = cb <= 0.25 ? ((16 * cb - 12) * cb + 4) * cb : std::sqrt(cb);
      return cb + (2 * cs - 1) * (d - cb);
    }
    case BlendMode::Difference:
      return std::fabs(cb - cs);
    case BlendMode::Exclusion:
      return cb + cs - 2 * cb * cs;
    default:
      return 0;
  }
}
C3 blend(BlendMode m, C3 cb, C3 cs) {
  switch (m) {
    case BlendMode::Hue:
      // Saturation is set before luminosity, since setSat() drops the minimum to 0 and so changes
      // the luminosity that setLum() must then restore.
      return setLum(setSat(cs, sat(cb)), lum(cb));
    case BlendMode::Saturation:
      return setLum(setSat(cb, sat(cs)), lum(cb));
    case BlendMode::Color:
      return setLum(cs, lum(cb));
    case BlendMode::Luminosity:
      return setLum(cb, lum(cs));
    default:
      return {sepBlend(m, cb.r, cs.r), sepBlend(m, cb.g, cs.g), sepBlend(m, cb.b, cs.b)};
  }
}

struct Expected {
  double a, r, g, b;  // premultiplied, 0..255
};

// The layer opacity, 0..255, multiplies the source's own alpha to give as. For opaque red at 127
// over opaque blue, as is 127/255, so red is 127 and blue is 255 - 127 = 128, with alpha 255.
Expected reference(BlendMode m, QRgb backdrop, QRgb source, int alpha) {
  auto straight = [](QRgb p) {
    double a = qAlpha(p) / 255.0;
    // A pixel with alpha 0 has no colour to recover. Black avoids the division by zero and has no
    // effect, as its weight is zero later.
    return a == 0 ? C3{0, 0, 0} : C3{qRed(p) / 255.0 / a, qGreen(p) / 255.0 / a, qBlue(p) / 255.0 / a};
  };
  double ab = qAlpha(backdrop) / 255.0, as = qAlpha(source) / 255.0 * alpha / 255.0;
  C3 Cb = straight(backdrop), Cs = straight(source);
  if (m == BlendMode::Plus) {
    // Adds the premultiplied channels and caps them at full, with no blend function involved.
    auto ch = [&](double cb, double cs) { return 255 * std::min(1.0, cb * ab + cs * as); };
    return {255 * std::min(1.0, as + ab), ch(Cb.r, Cs.r), ch(Cb.g, Cs.g), ch(Cb.b, Cs.b)};
  }
  C3 B = blend(m, Cb, Cs);
  auto ch = [&](double cb, double cs, double b) {
    // Blending counts only as far as the backdrop covers the pixel; with ab = 0 the source colour
    // passes unchanged.
    double mixed = (1 - ab) * cs + ab * b;  // the source colour after blending
    return 255 * (as * mixed + (1 - as) * ab * cb);
  };
  return {255 * (as + ab * (1 - as)), ch(Cb.r, Cs.r, B.r), ch(Cb.g, Cs.g, B.g), ch(Cb.b, Cs.b, B.b)};
}

// Takes straight channels with alpha first, unlike qRgba(), and returns the premultiplied pixel
// the images store.
QRgb pm(int a, int r, int g, int b) {
  return qPremultiply(qRgba(r, g, b, a));
}

const QRgb kBackdrops[] = {pm(255, 200, 40, 90), pm(255, 10, 120, 250),  pm(255, 128, 128, 128),
                           pm(255, 0, 0, 0),     pm(255, 255, 255, 255), pm(128, 240, 200, 30),
                           pm(60, 20, 90, 160),  pm(0, 0, 0, 0)};
const QRgb kSources[] = {pm(255, 30, 220, 100),  pm(255, 250, 60, 10), pm(255, 128, 128, 128),
                         pm(255, 255, 255, 255), pm(255, 0, 0, 0),     pm(140, 90, 10, 200),
                         pm(30, 255, 255, 0),    pm(200, 64, 192, 255)};

}  // namespace

// Every mode, on every pair of chosen pixels, at full and at half layer
// opacity, through both the default engine and our own loops, threaded.
TEST(CompositorTest, EveryModeFollowsTheW3CFormulas) {
  // One column per pair, 8 x 8 = 64: column 13 has backdrop 13 / 8 = 1 and source 13 % 8 = 5.
  const int n = std::size(kBackdrops) * std::size(kSources);
  for (const XoBlendMode *mode : XoBlendMode::blendModes()) {
    for (int alpha : {255, 127}) {
      for (CompositeEngine engine : {CompositeEngine::Auto, CompositeEngine::Own}) {
        // Tall enough for the rows to be split between two workers.
        QImage dst(n, 64, QImage::Format_ARGB32_Premultiplied),
            src(n, 64, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < 64; ++y)
          for (int i = 0; i < n; ++i) {
            dst.setPixel(i, y, kBackdrops[i / std::size(kSources)]);
            src.setPixel(i, y, kSources[i % std::size(kSources)]);
          }
        composite(dst, src, mode->mode, alpha, {}, 2, engine);
        // The first and last rows lie in different halves of the image, so a split between two
        // workers is checked on both sides.
        for (int y : {0, 63})
          for (int i = 0; i < n; ++i) {
            const QRgb b = kBackdrops[i / std::size(kSources)], s = kSources[i % std::size(kSources)];
            const Expected e = reference(mode->mode, b, s, alpha);
            const QRgb got = dst.pixel(i, y);
            SCOPED_TRACE(testing::Message() << mode->name << " alpha " << alpha << " backdrop " << std::hex
                                            << b << " source " << s << " got " << got);
            // The expected value is not rounded, so correct rounding alone can differ by 0.5; the
            // limit leaves about one step more.
            EXPECT_NEAR(qAlpha(got), e.a, 1.51);
            EXPECT_NEAR(qRed(got), e.r, 1.51);
            EXPECT_NEAR(qGreen(got), e.g, 1.51);
            EXPECT_NEAR(qBlue(got), e.b, 1.51);
          }
      }
    }
  }
}

// The kernels built for any x86-64 (used where AVX2 is missing) agree too.
TEST(CompositorTest, BaselineKernelsFollowTheFormulas) {
  std::vector<quint32> dst, src;
  for (QRgb b : kBackdrops)
    for (QRgb s : kSources) dst.push_back(b), src.push_back(s);
  for (const XoBlendMode *mode : XoBlendMode::blendModes())
    for (int alpha : {255, 90}) {
      // compositeRow() writes over its destination, so each run gets a copy and dst keeps the
      // backdrops that reference() needs.
      std::vector<quint32> out = dst;
      compositeRow(out.data(), src.data(), int(out.size()), mode->mode, alpha, true);
      for (size_t i = 0; i < out.size(); ++i) {
        const Expected e = reference(mode->mode, dst[i], src[i], alpha);
        SCOPED_TRACE(testing::Message() << mode->name << " alpha " << alpha << " pixel " << i);
        EXPECT_NEAR(qAlpha(out[i]), e.a, 1.01);
        EXPECT_NEAR(qRed(out[i]), e.r, 1.01);
        EXPECT_NEAR(qGreen(out[i]), e.g, 1.01);
        EXPECT_NEAR(qBlue(out[i]), e.b, 1.01);
      }
    }
}

// Hand-worked values of the formulas, so that the reference itself is checked.
TEST(CompositorTest, HandWorkedPixels) {
  struct Case {
    BlendMode mode;
    QRgb backdrop, source;
    int alpha;
    QRgb expected;
  } cases[] = {
      // Multiply of opaque mid grey on opaque white gives the grey.
      {BlendMode::Multiply, 0xFFFFFFFF, 0xFF808080, 255, 0xFF808080},
      // Screen of black leaves the backdrop.
      {BlendMode::Screen, 0xFF336699, 0xFF000000, 255, 0xFF336699},
      // Difference of white inverts.
      {BlendMode::Difference, 0xFF336699, 0xFFFFFFFF, 255, 0xFFCC9966},
      // Luminosity of white on pure red: SetLum((1,0,0), 1) clips to white.
      {BlendMode::Luminosity, 0xFFFF0000, 0xFFFFFFFF, 255, 0xFFFFFFFF},
      // Over a transparent backdrop any mode is Normal, opacity included.
      {BlendMode::Hue, 0x00000000, 0xFF804020, 127, pm(127, 0x80, 0x40, 0x20)},
      {BlendMode::ColorBurn, 0x00000000, 0xFF000000, 255, 0xFF000000},
      // Add saturates.
      {BlendMode::Plus, 0xFFC0C0C0, 0xFF808080, 255, 0xFFFFFFFF},
      // Half-opaque normal red over opaque blue.
      {BlendMode::SourceOver, 0xFF0000FF, 0xFFFF0000, 127, 0xFF7F0080},
  };
  for (const Case &c : cases) {
    QImage dst(1, 1, QImage::Format_ARGB32_Premultiplied), src(1, 1, QImage::Format_ARGB32_Premultiplied);
    dst.setPixel(0, 0, c.backdrop);
    src.setPixel(0, 0, c.source);
    composite(dst, src, c.mode, c.alpha);
    const QRgb got = dst.pixel(0, 0);
    SCOPED_TRACE(testing::Message() << int(c.mode) << std::hex << " got " << got << " want " << c.expected);
    EXPECT_LE(std::abs(qAlpha(got) - qAlpha(c.expected)), 1);
    EXPECT_LE(std::abs(qRed(got) - qRed(c.expected)), 1);
    EXPECT_LE(std::abs(qGreen(got) - qGreen(c.expected)), 1);
    EXPECT_LE(std::abs(qBlue(got) - qBlue(c.expected)), 1);
  }
}

// A layer's opacity scales Normal exactly: every alpha, over a transparent,
// an opaque and a half-covered backdrop, lands within one step of the
// formula, and layers stacked on each other do not drift apart from it.
TEST(CompositorTest, NormalAtEveryOpacityStaysWithinOneStep) {
  const QRgb backdrops[] = {0x00000000, 0xFF000000, pm(128, 40, 200, 90)};
  const QRgb sources[] = {0xFFFFFFFF, pm(255, 200, 60, 10), pm(100, 30, 250, 120)};
  for (QRgb b : backdrops)
    for (QRgb s : sources) {
      // Column alpha - 1 belongs to one opacity, and each is copied out to its own 1 x 1 image, so
      // no result becomes the backdrop of the next.
      QImage dst(255, 1, QImage::Format_ARGB32_Premultiplied),
          src(255, 1, QImage::Format_ARGB32_Premultiplied);
      dst.fill(b);
      src.fill(s);
      for (int alpha = 1; alpha <= 255; ++alpha) {
        QImage d = dst.copy(alpha - 1, 0, 1, 1);
        composite(d, src.copy(0, 0, 1, 1), BlendMode::SourceOver, alpha);
        const Expected e = reference(BlendMode::SourceOver, b, s, alpha);
        const QRgb got = d.pixel(0, 0);
        SCOPED_TRACE(testing::Message() << std::hex << "backdrop " << b << " source " << s << std::dec
                                        << " alpha " << alpha << std::hex << " got " << got);
        EXPECT_NEAR(qAlpha(got), e.a, 1.0);
        EXPECT_NEAR(qRed(got), e.r, 1.0);
        EXPECT_NEAR(qGreen(got), e.g, 1.0);
        EXPECT_NEAR(qBlue(got), e.b, 1.0);
      }
    }

  QImage one(1, 1, QImage::Format_ARGB32_Premultiplied);
  one.fill(Qt::transparent);
  QImage white(1, 1, QImage::Format_ARGB32_Premultiplied);
  white.fill(0xFFFFFFFF);
  composite(one, white, BlendMode::SourceOver, 64);
  // White at alpha 64 premultiplies to 64, or 0x40, in all four channels, and here the match must
  // be exact.
  EXPECT_EQ(one.pixel(0, 0), 0x40404040u);

  // Ten white layers at alpha 64 over transparent: a = 1 - (1 - 64/255)^n.
  QImage stack(64, 64, QImage::Format_ARGB32_Premultiplied);
  stack.fill(Qt::transparent);
  QImage layer(64, 64, QImage::Format_ARGB32_Premultiplied);
  layer.fill(0xFFFFFFFF);
  for (int n = 1; n <= 10; ++n) {
    // Each pass reads the rounded result of the one before, so a steady rounding bias would add
    // up. Two layers should give 255 x (1 - (191/255)^2), about 111.9.
    composite(stack, layer, BlendMode::SourceOver, 64, {}, 2);
    const double expected = 255 * (1 - std::pow(1 - 64 / 255.0, n));
    EXPECT_NEAR(qAlpha(stack.pixel(10, 60)), expected, 1.0) << n << " layers";
    EXPECT_NEAR(qRed(stack.pixel(10, 60)), expected, 1.0) << n << " layers";
  }
}

TEST(CompositorTest, OffsetAndClippedPlacement) {
  QImage dst(4, 4, QImage::Format_ARGB32_Premultiplied);
  dst.fill(0xFF000000);
  QImage src(3, 3, QImage::Format_ARGB32_Premultiplied);
  src.fill(0xFFFFFFFF);
  // The source covers x 2..4 and y -1..1, of which only x 2..3 and y 0..1 fall inside the
  // destination.
  composite(dst, src, BlendMode::Screen, 255, {2, -1});
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(dst.pixel(x, y), (x >= 2 && y <= 1) ? 0xFFFFFFFFu : 0xFF000000u) << x << "," << y;
  // A straight-alpha source is accepted and converted.
  QImage straight(1, 1, QImage::Format_ARGB32);
  straight.setPixel(0, 0, qRgba(255, 0, 0, 128));
  QImage d2(1, 1, QImage::Format_ARGB32_Premultiplied);
  // A new QImage has uninitialised pixels, so the backdrop must be filled before blending onto it.
  d2.fill(Qt::transparent);
  composite(d2, straight, BlendMode::Multiply);
  EXPECT_EQ(qAlpha(d2.pixel(0, 0)), 128);
  // Premultiplying turns red 255 at alpha 128 into 128; without the conversion red would exceed
  // its alpha.
  EXPECT_EQ(qRed(d2.pixel(0, 0)), 128);
}

TEST(CompositorTest, PercentToAlphaRoundsHalvesAway) {
  // Half opacity is 127, the same alpha the mode test above uses for it.
  EXPECT_EQ(percentToAlpha(50), 127);
  EXPECT_EQ(percentToAlpha(100), 255);
  EXPECT_EQ(percentToAlpha(0), 0);
  EXPECT_EQ(percentToAlpha(10), 26);  // 25.5 -> 26
}

}  // namespace compositor_test
