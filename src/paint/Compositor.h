#pragma once

#include <QImage>
#include <QPainter>
#include <QPoint>

#include "model/Model.h"

namespace zt {

using BlendMode = XoBlendMode::Mode;

// Which engine composes a mode. Auto takes QPainter where its raster engine
// computes exactly the W3C Compositing and Blending result (within one step
// of rounding) and is at least as fast, and our own loops everywhere else.
enum class CompositeEngine { Auto, Own, QPainter };

// A layer's 8-bit alpha from its opacity in percent: the nearest integer to
// opacity x 2.55 in double precision, halves away from zero (50 -> 127).
int percentToAlpha(double percent);

// The QPainter composition mode with the same name as a blend mode; Hue,
// Saturation, Color and Luminosity have none and answer SourceOver.
QPainter::CompositionMode nearestQPainterMode(BlendMode mode);
// Whether QPainter's raster engine gives the W3C result for this mode at
// this layer alpha.
bool qpainterComputesExactly(BlendMode mode, int alpha);

// Composes `src` onto `dst` with its top-left corner at `at`, both
// Format_ARGB32_Premultiplied (others are converted), using the W3C general
// formula: the blended colour replaces the source colour in proportion to
// the backdrop's alpha, then source-over. So over a transparent backdrop
// every mode paints like Normal. `alpha` (0..255) scales the source, as a
// layer's opacity does. Add is Porter-Duff plus (plus-lighter): colours
// and alphas add and saturate. Rows are shared among `threads` workers.
void composite(QImage &dst, const QImage &src, BlendMode mode, int alpha = 255, QPoint at = {},
               int threads = 1, CompositeEngine engine = CompositeEngine::Auto);

// One row of premultiplied ARGB32 pixels; our own loops only, built for the
// best instruction set of this CPU or, with `baseline`, for any x86-64.
void compositeRow(quint32 *dst, const quint32 *src, int count, BlendMode mode, int alpha,
                  bool baseline = false);

// A thread count that pays for itself for an image of this many pixels.
int suggestedThreads(qint64 pixels);

}  // namespace zt
