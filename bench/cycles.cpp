// Runs of identical frames over a movie full of cycles, against the same
// walk over plain drawings: 20 drawing layers x 3,000 frames.

#include "timeline/Cycles.h"

#include <malloc.h>

#include <QElapsedTimer>
#include <cstdio>

#include "BenchSupport.h"
#include "timeline/UniqueFrames.h"

using namespace zt;

namespace {

constexpr int kLayers = 20;
constexpr qint64 kFrames = 3000;

// Each layer: 12 drawings of 2 frames, then a forward cycle over them that
// runs to the end of the movie.
std::vector<Layer> cycleLayers() {
  std::vector<Layer> layers;
  layers.emplace_back(0);
  layers.back().drawings.emplace_back(0, QString());
  for (int l = 1; l <= kLayers; ++l) {
    Layer layer(l);
    for (int d = 0; d < 12; ++d) layer.drawings.emplace_back(2, QString());
    layer.drawings.emplace_back(kFrames - 24, QStringLiteral("CYCLE 12 3 0 100 FORWARD"));
    for (Drawing &d : layer.drawings) d.cycle = parseCycleLabel(d.label);
    layers.push_back(std::move(layer));
  }
  return layers;
}

// The same movie drawn out: 1,500 drawings of 2 frames a layer.
std::vector<Layer> plainLayers() {
  std::vector<Layer> layers;
  layers.emplace_back(0);
  layers.back().drawings.emplace_back(0, QString());
  for (int l = 1; l <= kLayers; ++l) {
    Layer layer(l);
    for (qint64 d = 0; d < kFrames / 2; ++d) layer.drawings.emplace_back(2, QString());
    layers.push_back(std::move(layer));
  }
  return layers;
}

// A camera that pans over the first half and holds still over the second.
const std::map<qint64, Keyframe> &cameraKeys() {
  static const std::map<qint64, Keyframe> keys = {{0, Keyframe{0, 0, 100, 0, true, true}},
                                                  {kFrames / 2, Keyframe{400, 0, 150, 0, true, true}}};
  return keys;
}

UniqueFramesInput inputFor(const std::vector<Layer> &layers) {
  UniqueFramesInput in;
  in.layers = &layers;
  in.movieLength = kFrames;
  in.camera.keyframes = &cameraKeys();
  in.camera.slotCount = kFrames + 1;
  in.camera.movieLength = kFrames;
  return in;
}

struct Timing {
  double median = 0, p99 = 0;
  size_t runs = 0;
};

Timing time20(const std::vector<Layer> &layers, bool cameraSplits) {
  const UniqueFramesInput in = inputFor(layers);
  std::vector<double> ms;
  size_t runs = getUniqueFrames(in, 1, -1, cameraSplits).size();  // warm up
  for (int i = 0; i < 20; ++i) {
    QElapsedTimer t;
    t.start();
    runs = getUniqueFrames(in, 1, -1, cameraSplits).size();
    ms.push_back(double(t.nsecsElapsed()) / 1e6);
  }
  return {bench::percentile(ms, 0.5), bench::percentile(ms, 0.99), runs};
}

void BM_UniqueFramesCycles(benchmark::State &state) {
  const auto layers = cycleLayers();
  const UniqueFramesInput in = inputFor(layers);
  for (auto _ : state) benchmark::DoNotOptimize(getUniqueFrames(in, 1, -1, state.range(0) != 0));
}
void BM_UniqueFramesPlain(benchmark::State &state) {
  const auto layers = plainLayers();
  const UniqueFramesInput in = inputFor(layers);
  for (auto _ : state) benchmark::DoNotOptimize(getUniqueFrames(in, 1, -1, state.range(0) != 0));
}
BENCHMARK(BM_UniqueFramesCycles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UniqueFramesPlain)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  // Each call hands back ~1.5 MB of small vectors. A short bench process
  // would otherwise give that memory back to the system after every call and
  // fault it in again on the next, which a long-running program's heap does
  // not; the allocator keeps it here so that the figures time the walk.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_TOP_PAD, 64 << 20);
  bench::initBench(argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const auto cycles = cycleLayers();
  const auto plain = plainLayers();
  const Timing c0 = time20(cycles, false), c1 = time20(cycles, true);
  const Timing p0 = time20(plain, false), p1 = time20(plain, true);
  std::printf("\nruns: cycles %zu / %zu with camera, plain %zu / %zu with camera\n", c0.runs, c1.runs,
              p0.runs, p1.runs);
  std::printf("figure: unique_frames_cycles_median = %.2f ms\n", c0.median);
  std::printf("figure: unique_frames_cycles_p99 = %.2f ms\n", c0.p99);
  std::printf("figure: unique_frames_cycles_camera_median = %.2f ms\n", c1.median);
  std::printf("figure: unique_frames_cycles_camera_p99 = %.2f ms\n", c1.p99);
  std::printf("figure: unique_frames_plain_median = %.2f ms\n", p0.median);
  std::printf("figure: unique_frames_plain_camera_median = %.2f ms\n", p1.median);
  std::printf("figure: unique_frames_cycles_vs_plain = %.2f x\n", c0.median / p0.median);
  std::printf("figure: unique_frames_cycles_vs_plain_camera = %.2f x\n", c1.median / p1.median);
  return 0;
}
