// Root rebuilds with the menu bar: the Undo button of an open 10-layer
// project switched on and off 1,000 times, each switch rebuilding the root
// (the menus built anew, their shortcuts registered again, the title bar
// painted from its picture), beside the same switches with nothing listening
// for the rebuild.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

#include "BenchProject.h"
#include "BenchSupport.h"
#include "app/App.h"
#include "app/MainApp.h"
#include "app/TitleBar.h"
#include "controls/Shell.h"
#include "document/Document.h"
#include "document/screen/DocumentScreen.h"

namespace {

// Filled by BM_RootRebuild and read by main once the benchmarks have run. Each run assigns the
// whole vector, so a repeated run replaces the samples instead of adding to them.
std::vector<double> g_withBar, g_withoutBar;
// Points at main's local App and owns nothing; main must set it before a benchmark runs, as
// switches() follows it unchecked.
zt::App *g_app = nullptr;

// 1,000 switches of Undo; the time of each, in ms.
std::vector<double> switches(bool withBar) {
  zt::DocumentScreen *screen = zt::DocumentScreen::of(*g_app->currentDocument);
  // Fetched once for all 1,000 switches, so the title bar widget has to outlive each root rebuild.
  QWidget *bar = g_app->root()->titleBar();
  std::function<void()> hook = zt::rebuildRootHook;
  // The hook is global: the copy taken above is put back after the loop, or later rebuilds would
  // go unheard too.
  if (!withBar) zt::rebuildRootHook = nullptr;
  std::vector<double> ms;
  ms.reserve(1000);
  for (int i = 0; i < 1000; ++i) {
    QElapsedTimer t;
    t.start();
    screen->undoButton.setEnabled(i % 2 == 0);
    // repaint() paints at once, where update() would only queue a paint event that falls outside
    // the timed span.
    if (withBar) bar->repaint();
    ms.push_back(double(t.nsecsElapsed()) / 1e6);
  }
  zt::rebuildRootHook = hook;
  return ms;
}

void BM_RootRebuild(benchmark::State &state, bool withBar) {
  for (auto _ : state) {
    auto ms = switches(withBar);
    (withBar ? g_withBar : g_withoutBar) = ms;
    double sum = 0;
    for (double v : ms) sum += v;
    // SetIterationTime takes seconds, so the 1000 here turns milliseconds into seconds and is not
    // the number of switches. With 1,000 switches of 2 ms, sum is 2000 and the reported time is 2
    // s: the total, not the mean.
    state.SetIterationTime(sum / 1000.0);
  }
}

}  // namespace

int main(int argc, char **argv) {
  zt::bench::initBench(argc, argv);
  QTemporaryDir scratch;
  // Set before the App exists, so folders looked up through these variables lie in the scratch
  // directory.
  for (const char *name : {"APPDATA", "LOCALAPPDATA", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
    qputenv(name, (scratch.path() + "/" + name).toUtf8());
  zt::bench::pinToOneCore();
  QApplication qapp(argc, argv);
  const QString folder = scratch.path() + "/Ten.zt";
  zt::bench::writeProjectBase(folder);
  // Writes folders 0001 to 0009; with the base project's own layer that makes the 10 that main
  // checks for after opening.
  for (int layer = 1; layer < 10; ++layer) {
    const QString dir = folder + QStringLiteral("/%1").arg(layer, 4, 10, QLatin1Char('0'));
    zt::bench::writeText(dir + "/layerData.txt",
                         "layerName:Layer " + QByteArray::number(layer) +
                             "\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\n"
                             "layerLocked:false\n0000:0000:0:\n");
    QImage empty(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    empty.fill(Qt::transparent);
    empty.save(dir + "/0000.png");
  }
  zt::App app;
  g_app = &app;
  app.exitHook = [](int) {};
  zt::App::StartOptions options;
  options.singleInstance = false;
  if (!app.main2(options)) return 1;
  app.root()->showNormal();
  app.root()->resize(1280, 800);
  auto d = zt::bench::run(app.openFromUrl(folder));
  if (!d || d->layers.size() != 10) {
    std::fprintf(stderr, "the 10-layer project did not open\n");
    return 1;
  }
  // Lets events left over from opening and resizing run now instead of inside the first timed
  // switches.
  for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();

  // One iteration is enough, since it already collects 1,000 samples for the percentile.
  benchmark::RegisterBenchmark("root_rebuild_with_bar", [](benchmark::State &s) { BM_RootRebuild(s, true); })
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("root_rebuild_without_bar",
                               [](benchmark::State &s) { BM_RootRebuild(s, false); })
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RunSpecifiedBenchmarks();
  const double p99 = zt::bench::percentile(g_withBar, 0.99);
  const double ref = zt::bench::percentile(g_withoutBar, 0.99);
  std::printf("figure: root_rebuild_p99 = %.3f ms\n", p99);
  std::printf("figure: root_rebuild_without_bar_p99 = %.3f ms\n", ref);
  std::printf("figure: root_rebuild_bar_cost_vs_without = %.1f x\n", ref > 0 ? p99 / ref : 0.0);
  d.reset();
  app.exitHook = nullptr;
  return 0;
}
