// Our PNG writer against QImage::save on the same drawing, and the raw image
// codec (zstd -7) on the same pixels. Everything runs on one thread.
#include "utils/Png.h"

#include <benchmark/benchmark.h>

#include "BenchSupport.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "utils/RawImage.h"

namespace {

// Antialiased strokes of several widths and colours on transparency: what a
// drawing of the animation usually is.
QImage lineArt() {
  QImage img(1920, 1080, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // The fixed seed gives the same strokes on each run with the same standard library, so figures
  // of different runs compare the same pixels.
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> ux(0, 1920), uy(0, 1080), step(-250, 250);
  const QColor colours[] = {QColor(20, 20, 20), QColor(200, 30, 40), QColor(30, 90, 200), QColor(40, 160, 60),
                            QColor(240, 180, 20, 200)};
  const double widths[] = {1, 2, 3, 5, 8, 14};
  for (int i = 0; i < 120; ++i) {
    QPainterPath path;
    QPointF pt(ux(rng), uy(rng));
    path.moveTo(pt);
    // Three curves joined end to end: each takes its control points and its end relative to where
    // the last one ended. Points may fall outside the image, where the painter clips them.
    for (int k = 0; k < 3; ++k) {
      QPointF c1 = pt + QPointF(step(rng), step(rng)), c2 = pt + QPointF(step(rng), step(rng));
      pt += QPointF(step(rng), step(rng));
      path.cubicTo(c1, c2, pt);
    }
    // The width changes only after all five colours have been used, so the 30 pairs each come up
    // four times in 120 strokes. Stroke 7, for example, takes colour 2 and width index 1, which is
    // 2 pixels.
    p.setPen(QPen(colours[i % 5], widths[(i / 5) % 6], Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
  }
  return img;
}

const QImage &drawing() {
  // Painted on the first call and shared from then on. That call bears the cost of painting, so it
  // should come before a timed loop, as it does in BM_QImageLoad, the first one registered.
  static const QImage img = lineArt();
  return img;
}

// Filled by Recorder and read by main through operator[], so a key that doesn't match a
// benchmark's name exactly reads as 0.
std::map<std::string, double> g_seconds;  // per iteration, by benchmark name
std::map<std::string, double> g_bytes;

void BM_QImageSave(benchmark::State &s) {
  QByteArray out;
  for (auto _ : s) {
    // Drops the last PNG, so each save starts from an empty array and pays for growing it.
    out.clear();
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    drawing().save(&buf, "PNG");
    benchmark::DoNotOptimize(out.data());
  }
  g_bytes["qimage"] = out.size();
  s.counters["bytes"] = out.size();
}

void BM_OurPngWriter(benchmark::State &s) {
  QByteArray out;
  for (auto _ : s) {
    out = zt::encodePng(drawing());
    benchmark::DoNotOptimize(out.data());
  }
  g_bytes["ours"] = out.size();
  s.counters["bytes"] = out.size();
}

void BM_ZstdCompress(benchmark::State &s) {
  const QByteArray raw = zt::rawPixels(drawing());
  QByteArray out;
  for (auto _ : s) {
    out = zt::compressRaw(raw);
    benchmark::DoNotOptimize(out.data());
  }
  g_bytes["raw"] = raw.size();
  // Counts the uncompressed bytes, not the stored ones, so both directions of the codec are rated
  // on the same amount.
  s.SetBytesProcessed(int64_t(s.iterations()) * raw.size());
}

void BM_ZstdDecompress(benchmark::State &s) {
  const QByteArray raw = zt::rawPixels(drawing());
  const QByteArray stored = zt::compressRaw(raw);
  QByteArray out;
  for (auto _ : s) {
    out = zt::uncompressRaw(stored, raw.size());
    benchmark::DoNotOptimize(out.data());
  }
  // Compared after the loop, so the check isn't timed. A difference is only reported; the run goes
  // on.
  if (out != raw) std::fprintf(stderr, "zstd round trip differs\n");
  s.SetBytesProcessed(int64_t(s.iterations()) * raw.size());
}

void BM_QImageLoad(benchmark::State &s) {
  const QByteArray png = zt::encodePng(drawing());
  for (auto _ : s) {
    // The conversion is timed too, since the load must end in the pixel format that drawing() has.
    QImage img = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_ARGB32_Premultiplied);
    benchmark::DoNotOptimize(img.constBits());
  }
}

// Into the same image each time, as the export's and the canvas's decoders
// reuse their buffers.
void BM_OurPngDecode(benchmark::State &s) {
  const QByteArray png = zt::encodePng(drawing());
  QImage img;
  for (auto _ : s) {
    zt::decodePngInto(png, img);
    benchmark::DoNotOptimize(img.constBits());
  }
  if (img != drawing()) std::fprintf(stderr, "decoded drawing differs\n");
}

BENCHMARK(BM_QImageLoad)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_OurPngDecode)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_QImageSave)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_OurPngWriter)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ZstdCompress)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ZstdDecompress)->Unit(benchmark::kMillisecond)->MinTime(1.0);

class Recorder : public benchmark::ConsoleReporter {
 public:
  Recorder() : benchmark::ConsoleReporter(OO_None) {}
  void ReportRuns(const std::vector<Run> &runs) override {
    // The accumulated time covers all iterations of a run: 1.2 s over 60 of them is stored as 0.02
    // s. The key is the bare function name, without the minimum time that the full run name
    // carries.
    for (const Run &r : runs)
      if (r.iterations > 0)
        g_seconds[r.run_name.function_name] = r.real_accumulated_time / double(r.iterations);
    // Without this call the usual console table would not be printed.
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char **argv) {
  // One core for everything, Qt's own conversion threads included, so the
  // comparison is encoder against encoder.
  zt::bench::pinToOneCore();
  zt::bench::initBench(argc, argv);
  QGuiApplication app(argc, argv);
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();
  // Megabytes of raw pixels, the base of both zstd rates below: 8 MB in 0.02 s prints as 400 MB/s.
  const double mb = g_bytes["raw"] / 1e6;
  // QImage's time over ours, so above 1 means our writer is faster: 40 ms against 10 ms prints
  // 4.00.
  std::printf("figure: png_write_speedup_vs_qimage = %.2f x\n",
              g_seconds["BM_QImageSave"] / g_seconds["BM_OurPngWriter"]);
  // Here ours is on top, so below 1 means our file is the smaller one.
  std::printf("figure: png_size_ratio_vs_qimage = %.3f x\n", g_bytes["ours"] / g_bytes["qimage"]);
  std::printf("figure: png_decode = %.2f ms\n", g_seconds["BM_OurPngDecode"] * 1e3);
  std::printf("figure: png_decode_speedup_vs_qimage = %.2f x\n",
              g_seconds["BM_QImageLoad"] / g_seconds["BM_OurPngDecode"]);
  std::printf("figure: zstd_compress = %.0f MB/s\n", mb / g_seconds["BM_ZstdCompress"]);
  std::printf("figure: zstd_decompress = %.0f MB/s\n", mb / g_seconds["BM_ZstdDecompress"]);
  return 0;
}
