// The stroke through the canvas view: a recorded 2000-point stroke (brush 50
// px, smoothing 10, varying pressure) on a 4096 x 4096 drawing, fed to the
// view's moveStroke (with its commit and picture update), a tile pass every
// 20 points, then finishStroke (render into the drawing, undo record, blank
// flag). The reference is the same stroke on a bare stroke engine in the same
// run, so the figures show what the controller adds. Paints of a 1600 x 1000
// view during the stroke are timed as well: the whole view, and only the part
// the new dabs reach.
#include <benchmark/benchmark.h>

#include "BenchSupport.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "document/canvas/CanvasView.h"
#include "document/Document.h"
#include "utils/Prefs.h"

using namespace zt;

namespace {

using zt::bench::recordedStroke;
using zt::bench::percentile;

constexpr int kCanvas = 4096;
constexpr int kSoftRound = 2;
std::map<std::string, double> results;

void BM_EngineStroke(benchmark::State &state) {
  const auto input = recordedStroke();
  std::vector<double> moveMs, finishMs;
  BrushShapes shapes;
  QTemporaryDir dir;
  shapes.setupAliasedCircles();
  shapes.loadbrushes(dir.path());
  StrokeEngine engine;
  zt::bench::setUpRecordedStrokeEngine(engine, &shapes, kCanvas, kSoftRound);
  QImage canvas(kCanvas, kCanvas, QImage::Format_ARGB32_Premultiplied);
  int run = 0;
  for (auto _ : state) {
    // The first stroke pays for first touches of fresh memory; not counted.
    const bool warm = run++ > 0;
    canvas.fill(0);
    auto stroke = engine.makeStroke(Paint{0xFF2040A0, QPainter::CompositionMode_SourceOver});
    engine.startStroke(stroke.get(), input[0].x, input[0].y, input[0].pressure);
    engine.drawMode = true;
    QElapsedTimer t;
    for (size_t i = 1; i < input.size(); ++i) {
      t.start();
      engine.moveStroke(input[i].x, input[i].y, input[i].pressure);
      if (warm) moveMs.push_back(t.nsecsElapsed() / 1e6);
      if (i % 20 == 0) engine.rasterizeStrokeSoFar();
    }
    t.start();
    engine.finishStroke(canvas);
    if (warm) finishMs.push_back(t.nsecsElapsed() / 1e6);
  }
  results["engine_move_p50"] = percentile(moveMs, 0.5);
  results["engine_move_p99"] = percentile(moveMs, 0.99);
  results["engine_finish"] = percentile(finishMs, 0.5);
}

void BM_CanvasViewStroke(benchmark::State &state) {
  const auto input = recordedStroke();
  std::vector<double> moveMs, finishMs, paintMs;
  auto doc = std::make_shared<Document>();
  doc->canvasWidth = doc->canvasHeight = kCanvas;
  doc->previewDivisor = 2;
  auto view = CanvasView::attach(*doc);
  QTemporaryDir brushes;
  view->brushFolder = brushes.path();
  QCoro::waitFor(view->setup());
  view->engine.seed(11);
  doc->currentTool = 0;
  doc->brushSize = 50;
  doc->brushFlow = 200;
  doc->brushType = kSoftRound;
  doc->setBrushRgb(0xFF2040A0);
  view->brushSmoothing = 10;
  view->view.updateMatrix(QSizeF(1600, 1000));
  QImage screen(1600, 1000, QImage::Format_ARGB32_Premultiplied);
  // What a widget that repaints only the dirty part would be asked for.
  QRect dirty;
  view->requestRepaintRect = [&](const QRect &r) { dirty |= r; };
  std::vector<double> dirtyMs;
  int run = 0;
  for (auto _ : state) {
    const bool warm = run++ > 0;
    view->clearDrawing();
    doc->clearUndoLists();
    QCoro::waitFor(view->startStroke(input[0].x, input[0].y, input[0].pressure));
    view->setMode(Mode::draw);
    QElapsedTimer t;
    for (size_t i = 1; i < input.size(); ++i) {
      t.start();
      auto move = view->moveStroke(input[i].x, input[i].y, input[i].pressure);
      if (warm) moveMs.push_back(t.nsecsElapsed() / 1e6);
      if (i % 20 == 0) view->rasterizeStrokeSoFar();
      if (i % 10 == 0 && !dirty.isEmpty()) {
        // A paint per display frame at about 100 Hz pen input.
        QPainter p(&screen);
        t.start();
        view->paint(p, dirty);
        if (warm) dirtyMs.push_back(t.nsecsElapsed() / 1e6);
        dirty = QRect();
        view->engine.slowCanvas = false;
      }
      if (i % 100 == 0) {
        QPainter p(&screen);
        t.start();
        view->paint(p, screen.rect());
        if (warm) paintMs.push_back(t.nsecsElapsed() / 1e6);
        // Only the timing of the paints here: keep the commit rate of a
        // fast canvas so the moves compare with the bare engine's.
        view->engine.slowCanvas = false;
      }
    }
    // A real stroke of 2000 points lasts seconds: its backup is written long
    // before the pen lifts.
    QCoro::waitFor(doc->waitForBackups());
    t.start();
    QCoro::waitFor(view->finishStroke());
    if (warm) finishMs.push_back(t.nsecsElapsed() / 1e6);
    view->setMode(Mode::none);
    QCoro::waitFor(doc->waitForBackups());
  }
  results["view_move_p50"] = percentile(moveMs, 0.5);
  results["view_move_p99"] = percentile(moveMs, 0.99);
  results["view_finish"] = percentile(finishMs, 0.5);
  results["view_paint_p50"] = percentile(paintMs, 0.5);
  results["view_paint_p99"] = percentile(paintMs, 0.99);
  results["view_dirty_p50"] = percentile(dirtyMs, 0.5);
  results["view_dirty_p99"] = percentile(dirtyMs, 0.99);
  state.counters["move_p99_ms"] = results["view_move_p99"];
  state.counters["finish_ms"] = results["view_finish"];
}

}  // namespace

BENCHMARK(BM_CanvasViewStroke)->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineStroke)->Iterations(4)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Backups and settings go to a scratch folder.
  QTemporaryDir scratch;
  qputenv("APPDATA", scratch.filePath("appdata").toUtf8());
  qputenv("LOCALAPPDATA", scratch.filePath("localappdata").toUtf8());
  QGuiApplication app(argc, argv);
  setPrefsWritable(false);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
  std::printf("figure: canvas_move_commit_p50 = %.3f ms\n", results["view_move_p50"]);
  std::printf("figure: canvas_move_commit_p99 = %.3f ms\n", results["view_move_p99"]);
  std::printf("figure: engine_move_commit_p50 = %.3f ms\n", results["engine_move_p50"]);
  std::printf("figure: engine_move_commit_p99 = %.3f ms\n", results["engine_move_p99"]);
  std::printf("figure: canvas_move_p99_vs_engine = %.2f x\n",
              ratio(results["view_move_p99"], results["engine_move_p99"]));
  std::printf("figure: canvas_finish_stroke = %.1f ms\n", results["view_finish"]);
  std::printf("figure: canvas_finish_vs_engine = %.2f x\n",
              ratio(results["view_finish"], results["engine_finish"]));
  std::printf("figure: canvas_paint_1600x1000_p50 = %.1f ms\n", results["view_paint_p50"]);
  std::printf("figure: canvas_paint_1600x1000_p99 = %.1f ms\n", results["view_paint_p99"]);
  std::printf("figure: canvas_paint_dirty_p50 = %.2f ms\n", results["view_dirty_p50"]);
  std::printf("figure: canvas_paint_dirty_p99 = %.2f ms\n", results["view_dirty_p99"]);
  std::printf("figure: canvas_paint_dirty_vs_full_p50 = %.2f x\n",
              ratio(results["view_dirty_p50"], results["view_paint_p50"]));
  return 0;
}
