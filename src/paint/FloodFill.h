#pragma once

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <memory>
#include <optional>

#include "model/Model.h"

namespace zt {

// The fill entry in the shape of the image library's call: `pixels` are
// width x height 32-bit words, premultiplied, alpha in the top byte (RGBA
// bytes on a little-endian machine, or QImage's ARGB32: the fill compares
// channel by channel, so the colour order does not matter), rows top to
// bottom without gaps. On success (0) the words are replaced in place by the
// fill mask: 0xFF000000 (opaque black) for a pixel to paint, 0 elsewhere. Non-zero means failure (bad size,
// seed outside the image) and leaves `pixels` untouched. Thread-safe on distinct buffers.
//
// The region is the 4-connected area around the seed of pixels whose four
// channels all lie within `tolerance` of the seed's. Gaps in the outline up
// to `gap` pixels wide are closed: the outline is thickened by gap / 2, the
// region is filled inside that, then grown back by the same amount through
// matching pixels so that it meets the outline again. The mask finally grows
// by `expand` pixels in every direction, under the outline's soft edge.
int floodFillPixels(quint32 *pixels, int width, int height, int x, int y, int gap, int expand, int tolerance);

// Tests only: grows the fill by a full distance transform instead of from
// the region's edge; both give the same cells.
void setFloodFillExpandByDistanceTransform(bool on);

using FloodFillEntry = int (*)(quint32 *pixels, int width, int height, int x, int y, int gap, int expand,
                               int tolerance);

// Blurs the alpha of a mask (colour ignored, result black) with a Gaussian
// of the given sigma on both axes, edges clamped. Premultiplied ARGB32 out.
QImage blurMask(QImage mask, double sigma);

// One fill: the fill mask of a sample image, optionally blurred.
class FloodFiller {
 public:
  // Without an entry the fill goes through the image library binding
  // (FFIBridge), as in the running program.
  FloodFiller(int tolerance, int expand, int blur, int gap, FloodFillEntry entry = nullptr)
      : tolerance(tolerance), expand(expand), blur(blur), gap(gap), entry_(entry) {}

  int tolerance;
  int width = 0;  // of the last sample
  int height = 0;
  int expand;
  int blur;
  int gap;

  // The mask for seed (x, y) of `image`, blurred when blur > 0, as
  // Format_ARGB32_Premultiplied; a null image when the fill failed. Runs on
  // the calling thread; the fill's time is printed. The mask's buffer is
  // reused by the next fill on this thread once the mask has been let go.
  QImage floodFill(const QImage &image, int x, int y);
  // The same on a worker thread, which gets its own copy of the pixels.
  static QFuture<QImage> floodFillAsync(FloodFiller filler, const QImage &image, int x, int y);

 private:
  FloodFillEntry entry_;
};

// The stroke that records a bucket fill: one point (x, y) with pressure 1 and
// rotation 1; its size is the expand amount.
std::unique_ptr<Stroke> makeFillStroke(double x, double y, const Paint &paint, int expand, int opacity,
                                       int flow, int brushType, int blur, int tolerance, int gap, int sample);

// Paints a fill mask into a drawing: the mask coloured with the paint's
// colour (source-in) and composed with the paint's blend mode (in front,
// behind, inside), always at full opacity.
void paintFillMask(QImage &drawing, const QImage &mask, const Paint &paint);

// Renders a fill stroke onto a copy of `drawing`, sampling `sample` (the
// image of the stroke's sample source, which the caller composes). Nothing
// when the fill failed: the caller must then leave the drawing and the undo
// list alone.
std::optional<QImage> renderFillStroke(const QImage &drawing, const QImage &sample, const Stroke &stroke,
                                       FloodFillEntry entry = nullptr);

// The eyedropper's colour at canvas pixel (x, y) of an RGBA byte sample of
// width x height: opaque black outside the canvas or beyond the buffer.
// Channels are taken as stored; the alpha is reported but callers drop it.
QRgb pickColor(const QByteArray &rgba, int width, int height, int x, int y);

}  // namespace zt
