/*
 * Converts colours between HSV, RGB and hex text, and maps palette and strip positions to colour
 * values and back. No function keeps state. Fractions pass through clamp01, while hsvToRgb wraps
 * the hue instead.
 */
#include "paint/ColorMath.h"

#include <algorithm>
#include <cmath>

namespace zt::color {

namespace {
int channel(double f) {
  return std::clamp(int(std::lround(f * 255.0)), 0, 255);
}
double clamp01(double v) {
  // std::clamp would pass NaN through, and converting that to an integer has no defined result.
  return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0);
}
}  // namespace

QRgb hsvToRgb(const Hsv &c) {
  const double s = clamp01(c.s), v = clamp01(c.v);
  // fmod keeps the sign, so -30 needs the added turn to become 330.
  double h = std::fmod(c.h, 360.0);
  if (h < 0) h += 360.0;
  const double chroma = v * s;
  const double hp = h / 60.0;
  // The second largest channel above the base: hue 30 at full saturation and value gives 0.5,
  // hence 255, 128, 0.
  const double x = chroma * (1.0 - std::fabs(std::fmod(hp, 2.0) - 1.0));
  double r = 0, g = 0, b = 0;
  switch (int(hp) % 6) {
    case 0:
      r = chroma, g = x;
      break;
    case 1:
      r = x, g = chroma;
      break;
    case 2:
      g = chroma, b = x;
      break;
    case 3:
      g = x, b = chroma;
      break;
    case 4:
      r = x, b = chroma;
      break;
    default:
      r = chroma, b = x;
      break;
  }
  const double m = v - chroma;
  return qRgba(channel(r + m), channel(g + m), channel(b + m), channel(clamp01(c.a)));
}

Hsv rgbToHsv(QRgb c) {
  const double r = qRed(c) / 255.0, g = qGreen(c) / 255.0, b = qBlue(c) / 255.0;
  const double hi = std::max({r, g, b}), lo = std::min({r, g, b});
  const double d = hi - lo;
  Hsv out;
  out.v = hi;
  out.s = hi > 0 ? d / hi : 0;
  out.a = qAlpha(c) / 255.0;
  if (d > 0) {
    double h;
    if (hi == r)
      h = std::fmod((g - b) / d, 6.0);
    else if (hi == g)
      h = (b - r) / d + 2.0;
    else
      h = (r - g) / d + 4.0;
    h *= 60.0;
    // Reds leaning to blue come out negative: 255, 0, 128 gives about -30 and becomes 330.
    if (h < 0) h += 360.0;
    out.h = h;
  }
  return out;
}

std::optional<QRgb> parseHexField(const QString &text) {
  if (text.size() != 6) return std::nullopt;
  for (QChar ch : text) {
    const char c = ch.toLatin1();
    // toUInt alone would also accept a prefix, as in "0x12ab".
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return std::nullopt;
  }
  return 0xFF000000u | text.toUInt(nullptr, 16);
}

std::array<QRgb, 7> hueStripColors() {
  std::array<QRgb, 7> out{};
  for (int i = 0; i < 7; ++i) out[size_t(i)] = hsvToRgb({double((i % 6) * 60), 1, 1, 1});
  return out;
}

QPointF paletteSaturationValueAt(QPointF local, QSizeF size) {
  // The tiny minimum avoids dividing by zero while a widget has no size.
  const double w = std::max(size.width(), 1e-9), h = std::max(size.height(), 1e-9);
  return {clamp01(local.x() / w), clamp01(1.0 - local.y() / h)};
}

QPointF paletteThumbAt(const Hsv &c, QSizeF size) {
  return {clamp01(c.s) * size.width(), (1.0 - clamp01(c.v)) * size.height()};
}

double stripHueAt(double localX, double width) {
  return clamp01(localX / std::max(width, 1e-9)) * 360.0;
}

double stripThumbX(double hue, double width) {
  // Clamped, not wrapped, so hue 360 stays at the right end.
  return clamp01(hue / 360.0) * width;
}

}  // namespace zt::color
