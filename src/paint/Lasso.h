#pragma once

#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QRect>

#include "model/Model.h"

namespace zt {

// Lasso outlines are filled and hit-tested with one rule everywhere: non-zero
// winding, so a loop the artist draws twice around the same area still
// selects it, and the pixels lifted are exactly those the outline's hit test
// calls "inside".
inline constexpr Qt::FillRule lassoFillRule = Qt::WindingFill;

// The outline with the lasso fill rule set (paths are shared, so this is cheap).
QPainterPath lassoOutline(const QPainterPath &path);
// Whether the outline holds the point under the lasso fill rule.
bool lassoContains(const QPainterPath &path, QPointF point);

// Where a hard mask samples each pixel: at its top-left corner (antialiasing
// off) or at its centre (antialiasing on, as an aliased fill does).
enum class MaskSampling { corner, centre };

// The hard-edged selection mask of an outline on a width x height canvas, as
// an Alpha8 image: 255 where the pixel's sample point lies inside the outline
// under the lasso fill rule, 0 elsewhere. Built by scanline: per row, the
// outline's edges are crossed once and the spans between crossings are filled,
// which gives exactly the answer of a containment test at every sample point.
QImage scanlineMask(const QPainterPath &path, int width, int height,
                    MaskSampling sampling = MaskSampling::corner);

// Gaussian blur of an Alpha8 image with the given sigma in both directions,
// edges clamped (pixels beyond the border repeat the border pixel). Only the
// rectangle that the non-zero pixels can reach is worked on.
void gaussianBlurAlpha(QImage &alpha, double sigma);

// The selection mask of a lasso stroke (its lassoPath, its blur) on a canvas
// of width x height, as an Alpha8 image:
// - blur > 0: the outline filled (antialiased when `antialias`, else the
//   corner-sampled hard mask), then blurred with sigma = blur;
// - blur 0, antialias on: the outline filled without antialiasing (centre
//   sampled);
// - blur 0, antialias off: a pixel is selected when its top-left corner lies
//   inside the outline.
// A stroke without an outline gives an empty (all zero) mask.
QImage featherPath(const Stroke &stroke, int width, int height, bool antialias);

// Splits an image by a mask of the same size (Alpha8): `lifted` holds each
// pixel weighted by the mask, `kept` the rest, so lifted + kept is the
// original exactly, channel by channel. Both are premultiplied ARGB.
struct CutOut {
  QImage lifted;
  QImage kept;
};
CutOut cutOut(const QImage &image, const QImage &mask);

// Lifts the stroke's selection out of `image` (canvas sized, premultiplied):
// stores the lifted pixels in the stroke's liftedImage (a new CompressedImage,
// or the existing one's pixels replaced for every clone) and answers the image
// with the hole.
QImage cutoutlasso(const QImage &image, Stroke &stroke, bool antialias);

// Renders a lasso fill: the stroke's mask (with its blur) in the stroke's
// colour, composited onto `canvas` with the stroke's blend mode.
void drawLassoFill(QImage &canvas, const Stroke &stroke, bool antialias);

}  // namespace zt
