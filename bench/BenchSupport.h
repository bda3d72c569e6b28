#pragma once

#include <benchmark/benchmark.h>
#include <sched.h>

#include <QByteArray>
#include <QtGlobal>
#include <algorithm>
#include <vector>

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

}  // namespace zt::bench
