// The timeline panel's paint on a long project.
//
// 30 layers of 1-frame drawings, every 40th a 4-frame cycle over the 3
// before it, at 3,000 frames and the same project cut to 300 frames, side by
// side: a horizontal scroll step and a zoom step, each timed from the change
// to the end of the rows' and the ruler's paint. Only the cells in view are
// painted, so the long project should paint about as fast as the short one.

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <cstdio>
#include <map>

#include "BenchSupport.h"
#include "document/Document.h"
#include "document/timeline/TimelineView.h"

using namespace zt;

namespace {

constexpr int kLayers = 30;
constexpr int kSteps = 200;
std::map<std::string, double> results;

std::shared_ptr<Document> makeDocument(int frames) {
  auto d = std::make_shared<Document>();
  d->layers.emplace_back(0);
  d->layers[0].drawings.emplace_back(0);
  for (int l = 1; l <= kLayers; ++l) {
    Layer layer(l);
    for (int j = 0; j < frames;) {
      if (j % 40 == 39) {
        layer.drawings.emplace_back(4, QStringLiteral("CYCLE 3 0 0 100 FORWARD"));
        j += 4;
      } else {
        layer.drawings.emplace_back(1, j % 7 == 0 ? QStringLiteral("k") : QString());
        j += 1;
      }
    }
    d->layers.push_back(std::move(layer));
  }
  d->currentLayer = 1;
  d->refreshFrames();
  return d;
}

double msSince(const QElapsedTimer &e) {
  return double(e.nsecsElapsed()) / 1e6;
}

struct Panel {
  explicit Panel(int frames) : doc(makeDocument(frames)) {
    TimelineView::timelineHeightPref = 12;
    view = std::make_unique<TimelineView>(doc);
    view->resize(1400, int(TimelineView::panelHeight(12)));
    view->show();
    QApplication::processEvents();
    doc->setTimelineZoom(12, 0);
    QApplication::processEvents();
  }
  // The rows and the ruler painted now, as a frame would.
  void paint() {
    view->rows->repaint();
    view->ruler->repaint();
  }
  std::shared_ptr<Document> doc;
  std::unique_ptr<TimelineView> view;
};

void measure(const std::string &key, int frames) {
  Panel p(frames);
  std::vector<double> scroll, zoom;
  for (int i = 0; i < kSteps; ++i) {
    QElapsedTimer e;
    e.start();
    const int max = p.view->hbar->maximum();
    p.view->jumpToX(double((i * 97) % std::max(max, 1)));
    p.paint();
    scroll.push_back(msSince(e));
  }
  for (int i = 0; i < kSteps; ++i) {
    QElapsedTimer e;
    e.start();
    const double w = i % 2 ? 12 : 13;
    p.doc->setTimelineZoom(w, p.view->scrollX() + 300);
    p.paint();
    zoom.push_back(msSince(e));
  }
  results[key + "_scroll_p99"] = bench::percentile(scroll, 0.99);
  results[key + "_scroll_p50"] = bench::percentile(scroll, 0.5);
  results[key + "_zoom_p99"] = bench::percentile(zoom, 0.99);
  results[key + "_zoom_p50"] = bench::percentile(zoom, 0.5);
}

void BM_TimelinePaint(benchmark::State &state) {
  for (auto _ : state) {
    measure("short", 300);
    measure("long", 3000);
  }
}
BENCHMARK(BM_TimelinePaint)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  QTemporaryDir settings;
  qputenv("APPDATA", (settings.path() + "/appdata").toUtf8());
  qputenv("LOCALAPPDATA", (settings.path() + "/local").toUtf8());
  qputenv("QT_QPA_PLATFORM", "offscreen");
  bench::pinToOneCore();
  QApplication app(argc, argv);
  bench::initBench(argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // p99 of a paint on a shared machine depends on what else runs: say so.
  QFile loadavg(QStringLiteral("/proc/loadavg"));
  if (loadavg.open(QIODevice::ReadOnly))
    std::printf("machine load (1, 5, 15 min): %s\n", loadavg.readLine().trimmed().constData());
  for (const char *step : {"scroll", "zoom"}) {
    const std::string s(step);
    std::printf("figure: timeline_%s_step_3000_frames_p50 = %.2f ms\n", step, results["long_" + s + "_p50"]);
    std::printf("figure: timeline_%s_step_3000_frames_p99 = %.2f ms\n", step, results["long_" + s + "_p99"]);
    std::printf("figure: timeline_%s_step_300_frames_p99 = %.2f ms\n", step, results["short_" + s + "_p99"]);
    const double shortP50 = results["short_" + s + "_p50"];
    std::printf("figure: timeline_%s_step_3000_vs_300_frames = %.2f x\n", step,
                shortP50 > 0 ? results["long_" + s + "_p50"] / shortP50 : 0);
    std::printf("figure: timeline_%s_step_p99_vs_8ms_goal = %.2f x\n", step,
                results["long_" + s + "_p99"] / 8.0);
  }
  return 0;
}
