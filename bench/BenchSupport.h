#pragma once

#include <benchmark/benchmark.h>
#include <sched.h>

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QtGlobal>
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "model/Model.h"
#include "paint/StrokeEngine.h"

namespace zt::bench {

// Keeps the process (and threads it starts later, Qt's included) on the core
// it runs on, so that ours-against-reference comparisons are one core each.
inline void pinToOneCore() {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(std::max(0, sched_getcpu()), &one);
  sched_setaffinity(0, sizeof(one), &one);
}

// Offscreen Qt, and Google Benchmark's table without colour codes, so the
// closing `figure:` lines start clean.
inline void initBench(int &argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
  std::vector<char *> args(argv, argv + argc);
  static char noColor[] = "--benchmark_color=false";
  args.insert(args.begin() + 1, noColor);
  int n = int(args.size());
  benchmark::Initialize(&n, args.data());
}

// The q-quantile (0..1) of the samples, nearest rank; 0 with no samples.
// The environment the program is started in by a bench: its settings and
// data under `scratch`, so no run sees another's, and no network, so that
// nothing is fetched on the way.
inline QProcessEnvironment programEnvironment(const QString &scratch) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char *name : {"APPDATA", "LOCALAPPDATA", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"})
    env.insert(name, scratch + "/" + name);
  QDir().mkpath(scratch + "/XDG_RUNTIME_DIR");
  QFile::setPermissions(scratch + "/XDG_RUNTIME_DIR", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  env.insert("http_proxy", "http://127.0.0.1:9");
  env.insert("https_proxy", "http://127.0.0.1:9");
  return env;
}

inline double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * (v.size() - 1) + 0.5))];
}

// The median wall time of `reps` runs of fn, in ms, after one warm-up run.
inline double medianMs(const std::function<void()> &fn, int reps) {
  std::vector<double> t;
  fn();  // warm up
  for (int i = 0; i < reps; ++i) {
    QElapsedTimer e;
    e.start();
    fn();
    t.push_back(double(e.nsecsElapsed()) / 1e6);
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// A recorded-like free-hand stroke across a 4096 x 4096 canvas: 2000 points
// with wobble and varying pressure, the same in every run.
inline std::vector<StrokePoint> recordedStroke() {
  std::vector<StrokePoint> pts;
  for (int i = 0; i < 2000; ++i) {
    const double t = i / 1999.0;
    const double x = 200 + t * 3600 + 60 * std::sin(t * 40);
    const double y = 2048 + 1500 * std::sin(t * 6.3) + 40 * std::cos(t * 55);
    const double p = 0.35 + 0.6 * (0.5 + 0.5 * std::sin(t * 23));
    pts.push_back({x, y, p, 0});
  }
  return pts;
}

// The engine settings the recorded stroke is played with: brush 50 px,
// smoothing window 20, flow 200, the given shape, on a square canvas.
inline void setUpRecordedStrokeEngine(StrokeEngine &engine, BrushShapes *shapes, int canvas, int brushType) {
  engine.seed(11);
  engine.setShapes(shapes);
  engine.setCanvasSize(canvas, canvas);
  engine.brushSize = 50;
  engine.smoothingWindow = 20;
  engine.brushType = brushType;
  engine.flow = 200;
}

}  // namespace zt::bench
