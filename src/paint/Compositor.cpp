#include "paint/Compositor.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtGlobal>
#include <algorithm>
#include <cmath>

namespace zt {

int percentToAlpha(double percent) {
  return std::clamp(static_cast<int>(std::round(percent * 2.55)), 0, 255);
}

QPainter::CompositionMode nearestQPainterMode(BlendMode mode) {
  switch (mode) {
    case BlendMode::SourceOver:
      return QPainter::CompositionMode_SourceOver;
    case BlendMode::Darken:
      return QPainter::CompositionMode_Darken;
    case BlendMode::Multiply:
      return QPainter::CompositionMode_Multiply;
    case BlendMode::ColorBurn:
      return QPainter::CompositionMode_ColorBurn;
    case BlendMode::Plus:
      return QPainter::CompositionMode_Plus;
    case BlendMode::Lighten:
      return QPainter::CompositionMode_Lighten;
    case BlendMode::Screen:
      return QPainter::CompositionMode_Screen;
    case BlendMode::ColorDodge:
      return QPainter::CompositionMode_ColorDodge;
    case BlendMode::Overlay:
      return QPainter::CompositionMode_Overlay;
    case BlendMode::SoftLight:
      return QPainter::CompositionMode_SoftLight;
    case BlendMode::HardLight:
      return QPainter::CompositionMode_HardLight;
    case BlendMode::Difference:
      return QPainter::CompositionMode_Difference;
    case BlendMode::Exclusion:
      return QPainter::CompositionMode_Exclusion;
    default:
      return QPainter::CompositionMode_SourceOver;
  }
}

bool qpainterComputesExactly(BlendMode mode, int alpha) {
  // At full opacity source-over and plus are vectorised in Qt's raster
  // engine and are the very formulas. Below full opacity Qt scales the source
  // by an opacity of 0..256 with truncation, so every pixel comes out up to a
  // step too dark (white at 64 gives 63), and layers stacked on each other
  // add the error up; it also applies an opacity to plus by mixing the
  // saturated sum with the backdrop, which is not plus of the faded source
  // once the sum saturates. Qt's exclusion and soft light give other results
  // than the W3C formulas; its remaining separable modes agree within
  // rounding but are scalar integer loops that our own loops match or beat
  // (bench_composite).
  return alpha == 255 && (mode == BlendMode::SourceOver || mode == BlendMode::Plus);
}

int suggestedThreads(qint64 pixels) {
  return pixels >= 512 * 512 ? 2 : 1;
}

// The kernels, built for the baseline instruction set and again for AVX2
// with FMA; the better one is chosen once at run time.
// Divisions may become multiplications by reciprocals: the results are
// rounded to 8 bits and the tests hold them to the exact formulas.
#pragma GCC push_options
#pragma GCC optimize("O3", "reciprocal-math", "no-math-errno", "no-trapping-math", "no-signed-zeros")
namespace kernels_base {
#include "paint/CompositorKernels.h"
}  // namespace kernels_base
#pragma GCC target("avx2,fma")
namespace kernels_avx2 {
#include "paint/CompositorKernels.h"
}  // namespace kernels_avx2
#pragma GCC pop_options

namespace {

using RowFn = kernels_base::RowFn;

RowFn rowFunction(BlendMode m) {
  static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return avx2 ? kernels_avx2::rowFunction(m) : kernels_base::rowFunction(m);
}

}  // namespace

void compositeRow(quint32 *dst, const quint32 *src, int count, BlendMode mode, int alpha, bool baseline) {
  if (alpha <= 0 || count <= 0) return;
  const RowFn fn = baseline ? kernels_base::rowFunction(mode) : rowFunction(mode);
  fn(dst, src, count, std::min(alpha, 255));
}

void composite(QImage &dst, const QImage &srcIn, BlendMode mode, int alpha, QPoint at, int threads,
               CompositeEngine engine) {
  alpha = std::clamp(alpha, 0, 255);
  if (alpha == 0 || dst.isNull() || srcIn.isNull()) return;
  if (dst.format() != QImage::Format_ARGB32_Premultiplied) dst.convertTo(QImage::Format_ARGB32_Premultiplied);
  const QImage src = srcIn.format() == QImage::Format_ARGB32_Premultiplied
                         ? srcIn
                         : srcIn.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // In wide arithmetic: an offset near the ends of int would wrap in a
  // QRect's right or bottom edge and point the rows outside both images.
  const qint64 left = std::max<qint64>(at.x(), 0), top = std::max<qint64>(at.y(), 0);
  const qint64 right = std::min<qint64>(qint64(at.x()) + src.width(), dst.width());
  const qint64 bottom = std::min<qint64>(qint64(at.y()) + src.height(), dst.height());
  if (right <= left || bottom <= top) return;
  const QRect area(int(left), int(top), int(right - left), int(bottom - top));

  const bool usePainter = engine == CompositeEngine::QPainter
                              ? (mode != BlendMode::Hue && mode != BlendMode::Saturation &&
                                 mode != BlendMode::Color && mode != BlendMode::Luminosity)
                              : engine == CompositeEngine::Auto && qpainterComputesExactly(mode, alpha);
  uchar *dbits = dst.bits();  // detaches once, before any worker runs
  const qsizetype dbpl = dst.bytesPerLine();
  const uchar *sbits = src.constBits();
  const qsizetype sbpl = src.bytesPerLine();
  const int sx = int(left - at.x());
  const int sy0 = int(top - at.y());

  auto band = [&](int y0, int y1) {
    if (y1 <= y0) return;
    if (usePainter) {
      QImage dView(dbits + (area.y() + y0) * dbpl + area.x() * 4, area.width(), y1 - y0, dbpl,
                   QImage::Format_ARGB32_Premultiplied);
      const QImage sView(sbits + (sy0 + y0) * sbpl + sx * 4, area.width(), y1 - y0, sbpl,
                         QImage::Format_ARGB32_Premultiplied);
      QPainter p(&dView);
      p.setCompositionMode(nearestQPainterMode(mode));
      p.setOpacity(alpha / 255.0);
      p.drawImage(0, 0, sView);
      return;
    }
    const RowFn fn = rowFunction(mode);
    for (int y = y0; y < y1; ++y) {
      auto *d = reinterpret_cast<quint32 *>(dbits + (area.y() + y) * dbpl) + area.x();
      auto *s = reinterpret_cast<const quint32 *>(sbits + (sy0 + y) * sbpl) + sx;
      fn(d, s, area.width(), alpha);
    }
  };

  const int h = area.height();
  threads = std::clamp(threads, 1, std::max(1, h / 16));
  if (threads == 1) {
    band(0, h);
    return;
  }
  QList<QFuture<void>> jobs;
  for (int t = 1; t < threads; ++t) {
    const int y0 = h * t / threads, y1 = h * (t + 1) / threads;
    jobs.append(QtConcurrent::run([&band, y0, y1] { band(y0, y1); }));
  }
  band(0, h / threads);
  for (auto &j : jobs) j.waitForFinished();
}

}  // namespace zt
