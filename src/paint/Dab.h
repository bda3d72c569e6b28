#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <vector>

namespace zt {

// Dab values shared by live stamping and whole-stroke rendering.
// alpha = flow x (p x (1 - minFlow) + minFlow), truncated, within 0..255.
int dabAlpha(int flow, double pressure, double minFlow);
// size = size x (p x (1 - minSize) + minSize), held within 1..300 pixels.
double dabSize(double size, double pressure, double minSize);
// A point's rotation is a fraction of a full turn; dabs are turned by radians.
double dabAngle(double rotation);

// A brush shape prepared for the stamper: the image's alpha at full size and
// halved again and again, each level with a one-pixel transparent border so
// the sampler never reads outside and never needs an edge test per tap.
class ShapeMask {
 public:
  ShapeMask() = default;
  // `radial`: the shape looks the same at every angle, so dabs need not be
  // turned.
  explicit ShapeMask(const QImage &image, bool radial = false);
  bool isNull() const { return levels_.empty(); }
  bool radial() const { return radial_; }
  int width() const { return width_; }
  int height() const { return height_; }
  struct Level {
    std::vector<quint8> alpha;  // (w + 2) x (h + 2), row stride w + 2
    int w = 0;
    int h = 0;
  };
  // The smallest level still at least `side` pixels wide (level 0 when
  // magnifying), so a minified dab never skips over source pixels.
  const Level &levelFor(double side) const;
  const Level &full() const { return levels_.front(); }

 private:
  std::vector<Level> levels_;
  int width_ = 0;
  int height_ = 0;
  bool radial_ = false;
};

// Coverage stamping. Every target is a Format_ARGB32_Premultiplied image that
// holds black coverage: only the alpha byte is ever non-zero. A dab is composed
// source-over (the alpha of destination-over is the same), so the stroke's
// colour and paint mode can be applied once to the whole coverage afterwards.
// `origin` is the canvas position of the target's pixel (0, 0); `clip` is in
// canvas pixels and is cut down to the target's bounds.
namespace dab {

// An antialiased disc of the given diameter centred on (cx, cy).
void circle(QImage &dst, QPoint origin, QRect clip, double cx, double cy, double diameter, int alpha);

// A shape image scaled into a side x side square centred on (cx, cy) and
// turned by `angle` radians about its centre. `smooth` samples bilinearly from
// the mip level that fits; otherwise the nearest source pixel of the full image
// is taken (hard edges, for drawing without antialiasing).
void shape(QImage &dst, QPoint origin, QRect clip, const ShapeMask &mask, double cx, double cy, double sideX,
           double sideY, double angle, int alpha, bool smooth);

// An unscaled image (its alpha is the coverage) with its top-left corner at
// canvas pixel (left, top).
void blit(QImage &dst, QPoint origin, QRect clip, const QImage &image, int left, int top, int alpha);

// Colours coverage: every pixel of `rect` in `dst` becomes `color`
// (premultiplied) times the coverage of the same pixel of `coverage`, both
// images addressed in their own pixels with `rect` relative to each origin.
void colorize(QImage &dst, QPoint dstAt, const QImage &coverage, QRect rect, QRgb color);

// Clears `rect` of an image to transparent.
void clearRect(QImage &img, QRect rect);

}  // namespace dab
}  // namespace zt
