#pragma once

// The colour arithmetic of the colour panel and its pickers: HSV and RGB,
// the six-digit hex field, and where a point of the saturation/value palette
// or the hue strip lands. Everything here is pure, so the panel's widgets
// only translate pointer positions and paint.

#include <QPointF>
#include <QRgb>
#include <QSizeF>
#include <QString>
#include <array>
#include <optional>

namespace zt::color {

// Hue in degrees 0..360 (360 is the same colour as 0), saturation, value and
// alpha 0..1.
struct Hsv {
  double h = 0, s = 0, v = 0, a = 1;
  bool operator==(const Hsv &) const = default;
};

// Each channel rounded to the nearest whole value; alpha likewise.
QRgb hsvToRgb(const Hsv &c);
// Value is the largest channel, saturation (largest - smallest) / largest
// (0 for black), and any grey has hue 0. Alpha is carried over.
Hsv rgbToHsv(QRgb c);

// The hex field's entry: exactly six hexadecimal digits of either case give
// an opaque colour; anything else none.
std::optional<QRgb> parseHexField(const QString &text);

// The seven colours of the hue strip: hue 0, 60, ... 300 and 0 again.
std::array<QRgb, 7> hueStripColors();

// A point of the palette (in its own coordinates, w x h) as saturation and
// value: x / w and 1 - y / h, each held within 0..1, so a drag past an edge
// stays on that edge.
QPointF paletteSaturationValueAt(QPointF local, QSizeF size);
// The palette thumb's centre for a colour.
QPointF paletteThumbAt(const Hsv &c, QSizeF size);
// A point of the hue strip (local x of a strip w wide) as a hue 0..360.
double stripHueAt(double localX, double width);
// The strip thumb's centre x for a hue.
double stripThumbX(double hue, double width);

}  // namespace zt::color
