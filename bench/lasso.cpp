// Lasso selection masks: the scanline mask of a 2,000-vertex free-hand
// outline at full HD and 4096 x 4096, against one containment test per pixel
// (the reference) on a smaller canvas in the same run; plus the feathered
// mask and the lift of the pixels at full HD.
#include "paint/Lasso.h"

#include <benchmark/benchmark.h>

#include "BenchSupport.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainterPath>
#include <QRandomGenerator>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

using namespace zt;

namespace {

using zt::bench::medianMs;

// A free-hand outline across most of a w x h canvas: 2,000 vertices on a
// wobbling loop with a few self-crossings, fractional coordinates.
QPainterPath outline(int w, int h, int vertices = 2000) {
  // The fixed seed gives the same random sequence on every call, and the canvas size enters only
  // through cx and cy. Outlines for different sizes are therefore the same shape scaled, which
  // makes timings at different sizes comparable.
  QRandomGenerator rng(42);
  QPainterPath p;
  const double cx = w / 2.0, cy = h / 2.0;
  for (int i = 0; i < vertices; ++i) {
    const double a = 2 * M_PI * i / vertices;
    // The factor runs from 0.55 to just under 1.0 (0.75 ± 0.2, plus up to 0.05). With the 0.9
    // below, vertices stay inside the canvas: at a width of 1920, x lies between 96 and 1824.
    const double wobble = 0.75 + 0.2 * std::sin(a * 9) + 0.05 * rng.generateDouble();
    const QPointF pt(cx + cx * 0.9 * wobble * std::cos(a),
                     cy + cy * 0.9 * wobble * std::sin(a + 0.3 * std::sin(a * 3)));
    if (i == 0)
      p.moveTo(pt);
    else
      p.lineTo(pt);
  }
  p.closeSubpath();
  return p;
}

QImage containsMask(const QPainterPath &path, int w, int h) {
  QImage m(w, h, QImage::Format_Alpha8);
  // A new QImage has uninitialised pixels, and the loop writes only those inside the outline, so
  // the rest must be cleared first.
  m.fill(0);
  const QPainterPath o = lassoOutline(path);
  for (int y = 0; y < h; ++y) {
    uchar *line = m.scanLine(y);
    // The sample point is the integer coordinate (x, y), not the pixel centre. Moving it by half a
    // pixel would change which edge pixels count as inside, and with them the comparison in main.
    for (int x = 0; x < w; ++x)
      if (o.contains(QPointF(x, y))) line[x] = 255;
  }
  return m;
}

void BM_ScanlineMask1080p(benchmark::State &state) {
  // The outline is built before the timed loop, so only the mask is measured.
  const QPainterPath p = outline(1920, 1080);
  for (auto _ : state) benchmark::DoNotOptimize(scanlineMask(p, 1920, 1080).constBits());
}
void BM_ScanlineMask4096(benchmark::State &state) {
  const QPainterPath p = outline(4096, 4096);
  for (auto _ : state) benchmark::DoNotOptimize(scanlineMask(p, 4096, 4096).constBits());
}
// Uses 320 x 180, as main does for its reference: 57,600 containment tests a pass against
// 2,073,600 at full HD.
void BM_ContainsMask240p(benchmark::State &state) {
  const QPainterPath p = outline(320, 180);
  for (auto _ : state) benchmark::DoNotOptimize(containsMask(p, 320, 180).constBits());
}
void BM_Feather5Mask1080p(benchmark::State &state) {
  Stroke s({}, Paint{}, 30, 255, 128, 3, false, 5, 0, 0, 0);
  s.lassoPath = outline(1920, 1080);
  for (auto _ : state) benchmark::DoNotOptimize(featherPath(s, 1920, 1080, state.range(0) != 0).constBits());
}
// Registers two runs: argument 0 passes false as the last parameter of featherPath, argument 1
// passes true.
BENCHMARK(BM_Feather5Mask1080p)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanlineMask1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanlineMask4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContainsMask240p)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // Only the presence of the variable counts, so even an empty value skips the figures.
  if (qEnvironmentVariableIsSet("ZT_BENCH_NO_FIGURES")) return 0;

  const QPainterPath hd = outline(1920, 1080), big = outline(4096, 4096);
  const double ms1080 =
      medianMs([&] { benchmark::DoNotOptimize(scanlineMask(hd, 1920, 1080).constBits()); }, 15);
  const double ms4096 =
      medianMs([&] { benchmark::DoNotOptimize(scanlineMask(big, 4096, 4096).constBits()); }, 7);

  // The reference on a 320 x 180 canvas (the same 2,000-vertex outline
  // scaled down): per-pixel containment is too slow for full size.
  const int rw = 320, rh = 180;
  const QPainterPath small = outline(rw, rh);
  const double msRef =
      medianMs([&] { benchmark::DoNotOptimize(containsMask(small, rw, rh).constBits()); }, 3);
  const double msScanSmall =
      medianMs([&] { benchmark::DoNotOptimize(scanlineMask(small, rw, rh).constBits()); }, 15);
  // Image equality covers size and pixel content, so one differing pixel makes this false. The
  // result is only printed; the exit code stays 0 either way.
  const bool identical = scanlineMask(small, rw, rh) == containsMask(small, rw, rh);

  Stroke s({}, Paint{}, 30, 255, 128, 3, false, 5, 0, 0, 0);
  s.lassoPath = hd;
  const double msFeatherAliased =
      medianMs([&] { benchmark::DoNotOptimize(featherPath(s, 1920, 1080, false).constBits()); }, 5);
  const double msFeather =
      medianMs([&] { benchmark::DoNotOptimize(featherPath(s, 1920, 1080, true).constBits()); }, 5);
  QImage drawing(1920, 1080, QImage::Format_ARGB32_Premultiplied);
  // The format stores colour already multiplied by alpha: with alpha 200, the channels 30, 60, 90
  // become 24, 47, 71.
  drawing.fill(qPremultiply(qRgba(30, 60, 90, 200)));
  // The stroke is shared with the feather timings above, so this reset has to come after them and
  // before the cutout.
  s.blur = 0;
  const double msCut =
      medianMs([&] { benchmark::DoNotOptimize(cutoutlasso(drawing, s, false).constBits()); }, 7);

  std::printf("figure: lasso_mask_2000_vertices_1080p = %.2f ms\n", ms1080);
  std::printf("figure: lasso_mask_2000_vertices_4096 = %.2f ms\n", ms4096);
  std::printf("figure: lasso_mask_reference_contains_320x180 = %.1f ms\n", msRef);
  std::printf("figure: lasso_mask_scanline_320x180 = %.3f ms\n", msScanSmall);
  std::printf("figure: lasso_mask_speedup_vs_contains_320x180 = %.0f x\n", msRef / msScanSmall);
  std::printf("figure: lasso_mask_identical_to_contains = %d bool\n", identical ? 1 : 0);
  std::printf("figure: lasso_feather5_mask_1080p = %.1f ms\n", msFeather);
  std::printf("figure: lasso_feather5_mask_1080p_aliased_edge = %.1f ms\n", msFeatherAliased);
  std::printf("figure: lasso_cutout_1080p = %.1f ms\n", msCut);
  return 0;
}
