// The brush preset menu of a folder of 3,000 presets (each of its own size
// and colour), opened as the toolbar opens it, beside the same menu of 30
// presets: the longest time the window cannot answer between the press and
// the menu on the screen, for a menu built afresh and for one kept from the
// last opening.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "BenchProject.h"
#include "BenchSupport.h"
#include "app/App.h"
#include "app/MainApp.h"
#include "document/Document.h"
#include "document/screen/ToolPresets.h"
#include "utils/Utils.h"

namespace {

zt::App *g_app = nullptr;
std::vector<double> g_many, g_manyAgain, g_few;

void writePresets(int count) {
  const QString folder = zt::combinePath(zt::libraryFolder(), "brushPresets");
  QDir(folder).removeRecursively();
  QDir().mkpath(folder);
  for (int i = 0; i < count; ++i)
    zt::bench::writeText(folder + "/" + zt::uniqueId(),
                         "Preset " + QByteArray::number(i) + "\nappVersion:2.12\nbrush:" +
                             QByteArray::number(1 + i % 3) + "\nbrushRed:" + QByteArray::number(i % 256) +
                             "\nbrushGreen:" + QByteArray::number((i / 256) % 256) +
                             "\nbrushBlue:7\nbrushSize:" + QByteArray::number(1 + i % 300) + "\n");
}

// The menu shown on the screen, or none.
QMenu *shownMenu() {
  for (QWidget *top : QApplication::topLevelWidgets())
    if (auto *m = qobject_cast<QMenu *>(top); m && m->objectName() == "brushPresetMenu" && m->isVisible())
      return m;
  return nullptr;
}

struct Opening {
  double untilShownMs = 0;  // from the press until the menu is on the screen
  double longestHoldMs = 0;  // the longest the event loop was held meanwhile
};

// The menu opened and closed. A timer of the loop measures how long the
// window could not answer.
Opening openOnce() {
  Opening o;
  QElapsedTimer t, gap;
  t.start();
  gap.start();
  QTimer beat;
  beat.setInterval(0);
  QObject::connect(&beat, &QTimer::timeout, [&] {
    o.longestHoldMs = std::max(o.longestHoldMs, double(gap.nsecsElapsed()) / 1e6);
    gap.restart();
  });
  beat.start();
  zt::showPresetMenu(*g_app->currentDocument, "brush", nullptr, false);
  o.longestHoldMs = std::max(o.longestHoldMs, double(gap.nsecsElapsed()) / 1e6);
  gap.restart();
  QMenu *menu = nullptr;
  while (!(menu = shownMenu())) QCoreApplication::processEvents();
  o.untilShownMs = double(t.nsecsElapsed()) / 1e6;
  o.longestHoldMs = std::max(o.longestHoldMs, double(gap.nsecsElapsed()) / 1e6);
  menu->close();
  QCoreApplication::processEvents();
  return o;
}

// Each iteration writes the presets anew (so the menu is built, not kept).
void BM_PresetMenu(benchmark::State &state, int count, bool fresh) {
  std::vector<double> holds;
  writePresets(count);
  for (auto _ : state) {
    if (fresh) writePresets(count);
    const Opening o = openOnce();
    holds.push_back(o.longestHoldMs);
    state.SetIterationTime(o.untilShownMs / 1000.0);
  }
  (count > 100 ? (fresh ? g_many : g_manyAgain) : g_few) = holds;
}

}  // namespace

int main(int argc, char **argv) {
  zt::bench::initBench(argc, argv);
  QTemporaryDir scratch;
  for (const char *name : {"APPDATA", "LOCALAPPDATA", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
    qputenv(name, (scratch.path() + "/" + name).toUtf8());
  zt::bench::pinToOneCore();
  QApplication qapp(argc, argv);
  const QString folder = scratch.path() + "/Presets.zt";
  zt::bench::writeProjectBase(folder);
  zt::App app;
  g_app = &app;
  app.exitHook = [](int) {};
  zt::App::StartOptions options;
  options.singleInstance = false;
  if (!app.main2(options)) return 1;
  app.root()->showNormal();
  app.root()->resize(1280, 800);
  auto d = zt::bench::run(app.openFromUrl(folder));
  if (!d) {
    std::fprintf(stderr, "the project did not open\n");
    return 1;
  }
  for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();

  benchmark::RegisterBenchmark("preset_menu_3000_built",
                               [](benchmark::State &s) { BM_PresetMenu(s, 3000, true); })
      ->Iterations(3)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("preset_menu_3000_kept",
                               [](benchmark::State &s) { BM_PresetMenu(s, 3000, false); })
      ->Iterations(3)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("preset_menu_30_built", [](benchmark::State &s) { BM_PresetMenu(s, 30, true); })
      ->Iterations(3)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  const double many = zt::bench::percentile(g_many, 1.0);
  const double again = zt::bench::percentile(g_manyAgain, 1.0);
  const double few = zt::bench::percentile(g_few, 1.0);
  std::printf("figure: preset_menu_3000_longest_hold = %.1f ms\n", many);
  std::printf("figure: preset_menu_3000_kept_longest_hold = %.1f ms\n", again);
  std::printf("figure: preset_menu_30_longest_hold = %.1f ms\n", few);
  std::printf("figure: preset_menu_3000_vs_30_longest_hold = %.1f x\n", few > 0 ? many / few : 0.0);
  d.reset();
  app.exitHook = nullptr;
  return 0;
}
