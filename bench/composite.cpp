// Layer composition and flood fill at full HD and 4096 x 4096.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "BenchSupport.h"
#include "paint/Compositor.h"
#include "paint/FloodFill.h"
#include "paint/LayerCompose.h"
#include "paint/PaintEngine.h"
#include "utils/CompressedImage.h"

using namespace zt;

namespace {

using zt::bench::medianMs;

// Composes a fixed ten-layer scene with the program's own LayerCanvas and with plain QPainter, and
// times flood fills on generated line art. The scene is built once and shared: sceneList turns it
// into draw entries for composeOurs, while composeQPainter reads its images and looks directly.
// main first runs the registered benchmarks, then measures again with medianMs to print the
// figures, adding per-mode ratios and the cost of fresh memory. Frames from composeOurs are handed
// to LayerCanvas::recycle once their pixels are no longer needed.
constexpr int W = 1920, H = 1080;

// A drawing: soft-edged ellipses and strokes of random colours covering about
// half of the canvas, the rest transparent, as animation drawings are.
QImage drawingLayer(quint32 seed, bool opaque) {
  QImage img(W, H, QImage::Format_ARGB32_Premultiplied);
  QRandomGenerator rng(seed);
  if (opaque) {
    QPainter p(&img);
    QLinearGradient g(0, 0, W, H);
    g.setColorAt(0, QColor(240, 230, 210));
    g.setColorAt(1, QColor(120, 160, 200));
    // The gradient covers the whole image, so this branch needs no clearing first.
    p.fillRect(img.rect(), g);
    return img;
  }
  // A new QImage holds undefined pixels. Clearing makes everything outside the ellipses
  // transparent.
  img.fill(0);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  for (int i = 0; i < 14; ++i) {
    QColor c(rng.bounded(256), rng.bounded(256), rng.bounded(256), 160 + rng.bounded(96));
    p.setBrush(c);
    p.setPen(QPen(c.darker(), 4));
    // At most 599 x 449, which leaves ranges of at least 1321 and 631 for the position below.
    const int rw = 150 + rng.bounded(450), rh = 100 + rng.bounded(350);
    p.drawEllipse(rng.bounded(W - rw), rng.bounded(H - rh), rw, rh);
  }
  return img;
}

// Three parallel lists indexed by layer number: entry i of each describes the same layer, so they
// must grow together.
struct Scene {
  std::vector<Layer> layers;
  std::vector<QImage> images;
  std::vector<LayerLook> looks;
};

// Built on the first call and shared by reference afterwards. The benchmarks that compose with
// LayerCanvas call sceneList() before their timed loops, which keeps the building out of their
// samples.
Scene &scene() {
  static Scene s = [] {
    Scene s;
    const std::pair<BlendMode, int> spec[] = {
        {BlendMode::SourceOver, 100}, {BlendMode::Multiply, 80},   {BlendMode::Screen, 90},
        {BlendMode::Overlay, 70},     {BlendMode::SoftLight, 95},  {BlendMode::Hue, 60},
        {BlendMode::Color, 85},       {BlendMode::Luminosity, 50}, {BlendMode::Plus, 75},
        {BlendMode::SourceOver, 90},  // clipped to the Add layer below
    };
    for (int i = 0; i < 10; ++i) {
      Layer l(i);
      l.opacity = spec[i].second;
      // Only the last layer is clipped, to layer 8. The group bounds in sceneList and the fixed
      // indexes 8 and 9 in composeQPainter repeat this choice and have to change with it.
      l.clippingMask = i == 9;
      l.drawings.emplace_back(1);
      s.layers.push_back(l);
      s.images.push_back(drawingLayer(1000 + i, i == 0));
      s.looks.push_back({percentToAlpha(spec[i].second), spec[i].first});
    }
    return s;
  }();
  return s;
}

std::vector<LayerDrawEntry> sceneList() {
  Scene &s = scene();
  LayerListInput in;
  in.layers = &s.layers;
  in.currentLayer = -1;  // composing a frame, not editing
  in.startsGroup = [](qint64 i) { return i == 8; };
  in.endsGroup = [](qint64 i) { return i == 9; };
  // QImage is implicitly shared, so returning it by value copies no pixels.
  in.loadImage = [&s](qint64 l, qint64) { return s.images[size_t(l)]; };
  return buildLayerDrawList(in);
}

// Creates a new canvas for each frame, so a timing covers its setup and finish() as well as the
// drawing. The thread count is set before any entry is drawn.
QImage composeOurs(const std::vector<LayerDrawEntry> &list, int threads) {
  Scene &s = scene();
  LayerDrawEnv env;
  env.currentLayer = -1;
  env.canvasSize = QSize(W, H);
  env.look = [&s](qint64 l) { return s.looks[size_t(l)]; };
  LayerCanvas c(QSize(W, H));
  c.threads = threads;
  drawEntries(c, list, env);
  return c.finish();
}

// The same frame with QPainter alone, with its nearest modes (Normal in place
// of Hue, Color and Luminosity).
// Its buffers are reused from frame to frame, as our canvas reuses its layers.
QImage composeQPainter() {
  Scene &s = scene();
  static QImage out(W, H, QImage::Format_ARGB32_Premultiplied),
      group(W, H, QImage::Format_ARGB32_Premultiplied);
  out.fill(0);
  QPainter p(&out);
  // Layers 0 to 7 go straight onto the frame. Layers 8 and 9 form the clipping group and are
  // merged separately below.
  for (int i = 0; i < 8; ++i) {
    p.setCompositionMode(nearestQPainterMode(s.looks[size_t(i)].mode));
    p.setOpacity(s.looks[size_t(i)].alpha / 255.0);
    p.drawImage(0, 0, s.images[size_t(i)]);
  }
  static const QImage opaque = opaqueCopy(s.images[8]);
  group.fill(0);
  {
    QPainter g(&group);
    g.drawImage(0, 0, opaque);
    // The clipped layer uses its own opacity inside the group. The base layer's opacity is left
    // for the moment when the whole group is drawn.
    g.setOpacity(s.looks[9].alpha / 255.0);
    g.drawImage(0, 0, s.images[9]);
    // Opacity must return to 1 first: at a lower value DestinationIn would keep part of the group
    // outside the base layer's shape.
    g.setOpacity(1);
    g.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    // Multiplies the group by the base layer's alpha: where layer 8 is transparent nothing of
    // layer 9 remains, and at half alpha half remains.
    g.drawImage(0, 0, s.images[8]);
  }
  p.setCompositionMode(QPainter::CompositionMode_Plus);
  // Layer 8's opacity is applied once here, to both layers together.
  p.setOpacity(s.looks[8].alpha / 255.0);
  p.drawImage(0, 0, group);
  return out;
}

// Line art: a closed ring (with an opening when asked) and inner strokes.
QImage lineArt(int w, int h, int opening) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(0);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::black, 4));
  const QRectF ring(w * 0.1, h * 0.1, w * 0.8, h * 0.8);
  if (opening > 0) {
    // Leave `opening` pixels out at the top of the ring.
    const double circumferenceDeg = 360.0 * opening / (3.14159 * (ring.width() + ring.height()) / 2);
    // Angles are in sixteenths of a degree, counter-clockwise from three o'clock, so 90 is the
    // top. For 1920 x 1080 and an opening of 8, the ring is 1536 x 864 with a circumference near
    // 3770, which gives 0.76 degrees. The arc starts at 1446 and spans 5747, leaving the opening
    // centred on the top.
    p.drawArc(ring, int((90 + circumferenceDeg / 2) * 16), int((360 - circumferenceDeg) * 16));
  } else {
    p.drawEllipse(ring);
  }
  p.drawLine(QPointF(w * 0.3, h * 0.3), QPointF(w * 0.45, h * 0.7));
  p.drawEllipse(QRectF(w * 0.6, h * 0.3, w * 0.1, h * 0.1));
  return img;
}

double fillMs(int w, int h, int gap, int reps) {
  // The opening is two pixels narrower than the gap setting, so a gap of 10 is tried on an opening
  // of 8. With gap 0 the ring is closed.
  const QImage art = lineArt(w, h, gap > 0 ? gap - 2 : 0);
  // An untimed trial from the same start point, inside the ring: at 1920 x 1080 that is (960,
  // 864), above the ring's bottom edge at 972. A null mask ends the measurement with -1.
  if (FloodFiller(0, 3, 1, gap).floodFill(art, w / 2, int(h * 0.8)).isNull()) return -1;  // nothing filled
  return medianMs(
      [&] {
        FloodFiller f(0, 3, 1, gap);
        QImage m = f.floodFill(art, w / 2, int(h * 0.8));
        benchmark::DoNotOptimize(m.constBits());
      },
      reps);
}

void BM_ComposeOurs1(benchmark::State &st) {
  const auto list = sceneList();
  for (auto _ : st) {
    // The entry list is made once outside the loop, so only composing and recycling are timed.
    QImage frame = composeOurs(list, 1);
    benchmark::DoNotOptimize(frame.constBits());
    // Comes after the last use of the pixels, because the frame is moved away here.
    LayerCanvas::recycle(std::move(frame));
  }
}
void BM_ComposeOurs2(benchmark::State &st) {
  const auto list = sceneList();
  for (auto _ : st) {
    QImage frame = composeOurs(list, 2);
    benchmark::DoNotOptimize(frame.constBits());
    LayerCanvas::recycle(std::move(frame));
  }
}
void BM_ComposeQPainter(benchmark::State &st) {
  for (auto _ : st) benchmark::DoNotOptimize(composeQPainter().constBits());
}
void BM_FloodFillNoGap(benchmark::State &st) {
  const QImage art = lineArt(W, H, 0);
  for (auto _ : st) {
    FloodFiller f(0, 3, 1, 0);
    benchmark::DoNotOptimize(f.floodFill(art, W / 2, int(H * 0.8)).constBits());
  }
}
BENCHMARK(BM_ComposeOurs1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComposeOurs2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComposeQPainter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloodFillNoGap)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  qputenv("QT_LOGGING_RULES", "*.info=false");
  zt::bench::initBench(argc, argv);
  QGuiApplication app(argc, argv);
  installPaintEngine();  // fills go through the image library binding, as in the program
  // Discards all Qt messages from here on, warnings included, so the handler costs no output time
  // during the fills.
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});  // fill timings
  benchmark::RunSpecifiedBenchmarks();
  // Leaves after the registered benchmarks, before any of the figures below is measured.
  if (qEnvironmentVariableIsSet("ZT_BENCH_NO_FIGURES")) return 0;  // for profiling one benchmark

  const auto list = sceneList();
  auto frame = [&](int threads) {
    QImage f = composeOurs(list, threads);
    benchmark::DoNotOptimize(f.constBits());
    LayerCanvas::recycle(std::move(f));
  };
  const double ours1 = medianMs([&] { frame(1); }, 9);
  const double ours2 = medianMs([&] { frame(2); }, 9);
  const double qp = medianMs([&] { benchmark::DoNotOptimize(composeQPainter().constBits()); }, 9);

  // Mode by mode, one full-HD layer, one thread: ours against QPainter.
  Scene &s = scene();
  std::vector<std::pair<const char *, double>> modeRatios;
  for (const XoBlendMode *m : XoBlendMode::blendModes()) {
    // QPainter has no counterpart for these four modes, so a ratio would compare different
    // operations.
    if (m->mode == BlendMode::Hue || m->mode == BlendMode::Saturation || m->mode == BlendMode::Color ||
        m->mode == BlendMode::Luminosity)
      continue;
    QImage dst = s.images[0].copy();
    auto run = [&](CompositeEngine e) {
      return medianMs(
          [&] {
            QImage d = dst;
            // d shares its pixels with dst until this call copies them. Each run therefore starts
            // from the same picture, and dst is never drawn on.
            d.detach();
            composite(d, s.images[3], m->mode, 200, {}, 1, e);
          },
          5);
    };
    // Times the copy alone, so that it can be taken out of both sides of the ratio.
    const double base = medianMs(
        [&] {
          QImage d = dst;
          d.detach();
        },
        5);
    // Example: 12 ms with QPainter, 6 ms with ours and 2 ms for the copy give 10 / 4 = 2.5.
    // Without the subtraction it would read 2.0. Values above 1 mean that ours is faster.
    modeRatios.emplace_back(m->name,
                            (run(CompositeEngine::QPainter) - base) / (run(CompositeEngine::Auto) - base));
  }

  const double fillNoGap = fillMs(W, H, 0, 9);
  const double fillGap = fillMs(W, H, 10, 9);
  // Fewer repetitions here, as 4096 x 4096 has about eight times the pixels of full HD.
  const double fill4kNoGap = fillMs(4096, 4096, 0, 3);
  const double fill4kGap = fillMs(4096, 4096, 10, 3);

  // What fresh memory costs on this machine, to read the figures above by:
  // every canvas-sized buffer that is not reused pays it once.
  const size_t bytes = size_t(W) * H * 4;
  const double freshPages = medianMs(
      [bytes] {
        void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return;
        // An anonymous mapping gets its physical pages only when they are touched, so this write
        // brings in the cost being measured. Unmapping afterwards makes the next run start with
        // untouched pages again.
        memset(p, 1, bytes);
        benchmark::DoNotOptimize(p);
        munmap(p, bytes);
      },
      5);
  std::printf("figure: fresh_1080p_buffer_touch = %.1f ms\n", freshPages);
  std::printf("figure: compose_10_layers_1080p_1_thread = %.1f ms\n", ours1);
  std::printf("figure: compose_10_layers_1080p_2_threads = %.1f ms\n", ours2);
  std::printf("figure: compose_10_layers_1080p_qpainter_nearest_modes = %.1f ms\n", qp);
  // QPainter's time is on top: 30 ms against 15 ms prints 2.00, twice as fast.
  std::printf("figure: compose_2_threads_speed_vs_qpainter = %.2f x\n", qp / ours2);
  for (const auto &[name, r] : modeRatios) {
    // Makes the mode name fit a figure key: a name like "Soft Light" becomes "soft_light".
    QString key = QString::fromLatin1(name).toLower().replace(' ', '_');
    std::printf("figure: mode_%s_speed_vs_qpainter_1_thread = %.2f x\n", qPrintable(key), r);
  }
  std::printf("figure: flood_fill_1080p_gap0_expand3_blur1 = %.1f ms\n", fillNoGap);
  std::printf("figure: flood_fill_1080p_gap10_expand3_blur1 = %.1f ms\n", fillGap);
  std::printf("figure: flood_fill_4096_gap0_expand3_blur1 = %.1f ms\n", fill4kNoGap);
  std::printf("figure: flood_fill_4096_gap10_expand3_blur1 = %.1f ms\n", fill4kGap);
  return 0;
}
