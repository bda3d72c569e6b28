// Dab stamping and live stroke timing.
//
// Dabs: soft round dabs of 5, 50 and 300 px at random positions and angles
// into a 4096 x 4096 premultiplied image, by our stamper and by QPainter
// drawing the same shape image through the same transform, in the same run.
// Stroke: a recorded 2000-point stroke (brush 50 px, smoothing 10, varying
// pressure) on a 4096 x 4096 canvas: each moveStroke with its commit, the tile
// passes between them, and finishStroke into the drawing.
#include <benchmark/benchmark.h>

#include "BenchSupport.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>

#include <time.h>

#include "paint/BrushShapes.h"
#include "paint/Dab.h"
#include "paint/StrokeEngine.h"

using namespace zt;

namespace {

using zt::bench::recordedStroke;
using zt::bench::percentile;

constexpr int kCanvas = 4096;
constexpr int kSoftRound = 2;

BrushShapes &shapes() {
  static BrushShapes s = [] {
    BrushShapes b;
    QTemporaryDir dir;
    b.setupAliasedCircles();
    b.loadbrushes(dir.path());
    return b;
  }();
  return s;
}

QImage &target() {
  static QImage img = [] {
    QImage i(kCanvas, kCanvas, QImage::Format_ARGB32_Premultiplied);
    i.fill(0);
    return i;
  }();
  return img;
}

struct DabPlace {
  double x, y, angle;
};

std::vector<DabPlace> places(int count, double size) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> pos(size, kCanvas - size), turn(0, 2 * M_PI);
  std::vector<DabPlace> out;
  for (int i = 0; i < count; ++i) out.push_back({pos(rng), pos(rng), turn(rng)});
  return out;
}

std::map<std::string, double> results;

// Runs stampAll (one pass over `count` dabs of `size` px) each iteration and
// records the stamped area per second under `key`.
template <class StampAll>
void timeStamps(benchmark::State &state, double size, size_t count, const std::string &key, StampAll stampAll) {
  int64_t dabs = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    stampAll();
    dabs += static_cast<int64_t>(count);
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  state.counters["Mpx/s"] = dabs * size * size / 1e6 / secs;
  results[key + "_" + std::to_string(static_cast<int>(size))] = state.counters["Mpx/s"];
}

void stampOurs(benchmark::State &state, int shape, const std::string &key) {
  const double size = static_cast<double>(state.range(0));
  const auto pl = places(256, size);
  const ShapeMask &mask = shapes().mask(shape);
  QImage &img = target();
  const QRect clip(0, 0, kCanvas, kCanvas);
  timeStamps(state, size, pl.size(), key, [&] {
    for (const DabPlace &p : pl) dab::shape(img, QPoint(0, 0), clip, mask, p.x, p.y, size, size, p.angle, 128, true);
  });
}

void BM_StampOurs(benchmark::State &state) { stampOurs(state, kSoftRound, "ours"); }

// The grainy shape is not round, so every dab is resampled through its turn.
void BM_StampOursTurned(benchmark::State &state) { stampOurs(state, 3, "turned"); }

void BM_StampQPainter(benchmark::State &state) {
  const double size = static_cast<double>(state.range(0));
  const auto pl = places(256, size);
  const QImage &shape = shapes().brushImages()[kSoftRound];
  QImage &img = target();
  timeStamps(state, size, pl.size(), "qpainter", [&] {
    QPainter p(&img);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setOpacity(128 / 255.0);
    for (const DabPlace &d : pl) {
      p.save();
      p.translate(d.x, d.y);
      p.rotate(d.angle * 180 / M_PI);
      p.translate(-size / 2, -size / 2);
      p.drawImage(QRectF(0, 0, size, size), shape);
      p.restore();
    }
  });
}

// Thread CPU time: on a busy machine the wall clock also counts the time
// other processes held the core, which says nothing about this code.
double cpuMs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

void BM_RecordedStroke(benchmark::State &state) {
  const auto input = recordedStroke();
  std::vector<double> moveMs, passMs, finishMs, moveCpu, passCpu, finishCpu;
  // One engine for all runs, as a canvas keeps its engine from stroke to
  // stroke.
  StrokeEngine engine;
  zt::bench::setUpRecordedStrokeEngine(engine, &shapes(), kCanvas, kSoftRound);
  QImage canvas(kCanvas, kCanvas, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    canvas.fill(0);
    auto stroke = engine.makeStroke(Paint{0xFF2040A0, QPainter::CompositionMode_SourceOver});
    engine.startStroke(stroke.get(), input[0].x, input[0].y, input[0].pressure);
    engine.drawMode = true;
    QElapsedTimer t;
    for (size_t i = 1; i < input.size(); ++i) {
      double c = cpuMs();
      t.start();
      engine.moveStroke(input[i].x, input[i].y, input[i].pressure);
      moveMs.push_back(t.nsecsElapsed() / 1e6);
      moveCpu.push_back(cpuMs() - c);
      if (i % 20 == 0) {  // about one tile pass per 200 ms of pen input at 100 Hz
        c = cpuMs();
        t.start();
        engine.rasterizeStrokeSoFar();
        passMs.push_back(t.nsecsElapsed() / 1e6);
        passCpu.push_back(cpuMs() - c);
      }
    }
    const double c = cpuMs();
    t.start();
    engine.finishStroke(canvas);
    finishMs.push_back(t.nsecsElapsed() / 1e6);
    finishCpu.push_back(cpuMs() - c);
    benchmark::DoNotOptimize(canvas.constBits());
  }
  results["move_p50"] = percentile(moveMs, 0.5);
  results["move_p99"] = percentile(moveMs, 0.99);
  results["move_cpu_p99"] = percentile(moveCpu, 0.99);
  results["pass_p50"] = percentile(passMs, 0.5);
  results["pass_p99"] = percentile(passMs, 0.99);
  results["pass_cpu_p99"] = percentile(passCpu, 0.99);
  results["finish_p50"] = percentile(finishMs, 0.5);
  results["finish_cpu_p50"] = percentile(finishCpu, 0.5);
  state.counters["move_p99_ms"] = results["move_p99"];
  state.counters["finish_ms"] = results["finish_p50"];
}

}  // namespace

BENCHMARK(BM_StampOurs)->Arg(5)->Arg(50)->Arg(300)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StampOursTurned)->Arg(50)->Arg(300)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StampQPainter)->Arg(5)->Arg(50)->Arg(300)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RecordedStroke)->Iterations(4)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
  // One core for everything, QPainter's helper threads included.
  zt::bench::pinToOneCore();
  zt::bench::initBench(argc, argv);
  QGuiApplication app(argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (int s : {5, 50, 300}) {
    const double ours = results["ours_" + std::to_string(s)], qp = results["qpainter_" + std::to_string(s)];
    std::printf("figure: dab_%dpx_rate = %.0f Mpx/s\n", s, ours);
    std::printf("figure: dab_%dpx_qpainter_rate = %.0f Mpx/s\n", s, qp);
    std::printf("figure: dab_%dpx_speedup_vs_qpainter = %.2f x\n", s, qp > 0 ? ours / qp : 0);
  }
  for (int s : {50, 300}) {
    const double turned = results["turned_" + std::to_string(s)], qp = results["qpainter_" + std::to_string(s)];
    std::printf("figure: dab_%dpx_turned_shape_rate = %.0f Mpx/s\n", s, turned);
    std::printf("figure: dab_%dpx_turned_shape_speedup_vs_qpainter = %.2f x\n", s, qp > 0 ? turned / qp : 0);
  }
  std::printf("figure: stroke_move_commit_p50 = %.3f ms\n", results["move_p50"]);
  std::printf("figure: stroke_move_commit_p99 = %.3f ms\n", results["move_p99"]);
  std::printf("figure: stroke_move_commit_cpu_p99 = %.3f ms\n", results["move_cpu_p99"]);
  std::printf("figure: stroke_tile_pass_p50 = %.3f ms\n", results["pass_p50"]);
  std::printf("figure: stroke_tile_pass_p99 = %.3f ms\n", results["pass_p99"]);
  std::printf("figure: stroke_tile_pass_cpu_p99 = %.3f ms\n", results["pass_cpu_p99"]);
  std::printf("figure: stroke_finish = %.1f ms\n", results["finish_p50"]);
  std::printf("figure: stroke_finish_cpu = %.1f ms\n", results["finish_cpu_p50"]);
  return 0;
}
