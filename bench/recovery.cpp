// The background write of the working copy against drawing: a recorded
// 2,000-point stroke on a 4096 x 4096 canvas, then 20 short strokes, sent as
// pen events to the canvas widget (offscreen); each pen move timed to the end
// of its queued handling and of the paint it asked for, each pen-up to the end
// of the stroke's queued work.
// The same run is made with the background write switched off and on, in
// alternating rounds. To make every write meet the strokes, its quiet time is
// cut to 50 ms and the strokes are 150 ms apart: each write starts between
// two strokes and encodes while the next one is drawn, which is the worst an
// artist can meet (at the real 2 s the writes fall into pauses).
#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointingDevice>
#include <QTabletEvent>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "BenchSupport.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "document/DrawingWrites.h"
#include "document/canvas/CanvasView.h"
#include "document/canvas/CanvasWidget.h"
#include "document/canvas/ToolSettings.h"
#include "utils/ActionQueue.h"
#include "utils/Png.h"

using namespace zt;

namespace {

using zt::bench::percentile;
using zt::bench::recordedStroke;

constexpr int N = 4096;
constexpr int kRounds = 3;
constexpr int kQuietMs = 50;
constexpr int kGapMs = 150;
std::map<std::string, double> results;

void writeFile(const QString &path, const QByteArray &bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  f.open(QIODevice::WriteOnly | QIODevice::Truncate);
  f.write(bytes);
}

QString makeProject(const QString &folder) {
  writeFile(folder + "/data.txt",
            "appVersion:2.12\nosVersion:bench\ncanvasWidth:4096\ncanvasHeight:4096\n"
            "framesPerSecond:24.0\nbackgroundColor:4294967295\n");
  writeFile(folder + "/camera.txt", "cameraWidth:4096\ncameraHeight:4096\n-1:0,0,100,0");
  for (int l = 0; l < 2; ++l) {
    const QString dir = folder + "/000" + QString::number(l);
    writeFile(dir + "/layerData.txt",
              (l == 0 ? QByteArray("layerName:Background") : QByteArray("layerName:Layer 1")) +
                  "\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\n"
                  "layerLocked:false\n" +
                  (l == 0 ? "0000:0000:1:\n" : "0000:0001:0:\n"));
    QImage img(N, N, QImage::Format_ARGB32);
    img.fill(l == 0 ? Qt::white : Qt::transparent);
    writeFile(dir + "/0000.png", encodePng(img));
  }
  return folder;
}

const QPointingDevice *pen() {
  static auto *d = new QPointingDevice(
      "bench pen", 778, QInputDevice::DeviceType::Stylus, QPointingDevice::PointerType::Pen,
      QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1, 3);
  return d;
}

void send(QWidget *w, QEvent::Type type, QPointF pos, double pressure) {
  const Qt::MouseButton b = type == QEvent::TabletMove ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButtons bs = type == QEvent::TabletRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
  QTabletEvent ev(type, pen(), pos, w->mapToGlobal(pos), pressure, 0, 0, 0, 0, 0, Qt::NoModifier, b, bs);
  QApplication::sendEvent(w, &ev);
}

// Runs the event loop until the queued pen event has been handled and the
// repaint it asked for (if any: a move that lays no new dab asks for none)
// has been painted.
void untilHandled() {
  QElapsedTimer t;
  t.start();
  while (pendingActions() > 0 && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void settle() {
  for (int i = 0; i < 4000 && pendingActions() > 0; ++i)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void idle(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

struct Timings {
  std::vector<double> moves, finishes, uiPerWrite, uiCpuPerWrite;
  int writes = 0;
};

// One stroke of canvas points; the pen-up is timed until its queued work
// has rendered the stroke into the drawing.
void stroke(CanvasWidget &widget, Document &doc, const std::vector<StrokePoint> &pts, Timings &t) {
  auto at = [&](const StrokePoint &p) { return widget.view().viewMatrix.map(QPointF(p.x, p.y)); };
  send(&widget, QEvent::TabletPress, at(pts[0]), pts[0].pressure);
  settle();
  for (size_t i = 1; i < pts.size(); ++i) {
    QElapsedTimer e;
    e.start();
    send(&widget, QEvent::TabletMove, at(pts[i]), pts[i].pressure);
    untilHandled();
    t.moves.push_back(e.nsecsElapsed() / 1e6);
  }
  // The pen-up, timed until the stroke is rendered into the drawing.
  QElapsedTimer e;
  e.start();
  send(&widget, QEvent::TabletRelease, at(pts.back()), pts.back().pressure);
  while (doc.canvasView->engine.currentStroke() && e.elapsed() < 20000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  t.finishes.push_back(e.nsecsElapsed() / 1e6);
  settle();
}

// The recorded stroke, then 20 short ones, with the background write on or off.
void session(CanvasWidget &widget, Document &doc, bool writes, Timings &t) {
  doc.recoveryWritesEnabled = writes;
  const std::vector<StrokePoint> long_ = recordedStroke();
  std::vector<std::vector<StrokePoint>> strokes{long_};
  for (int s = 0; s < 20; ++s) {
    std::vector<StrokePoint> pts;
    for (int i = 0; i < 40; ++i)
      pts.push_back({300.0 + 150 * s + 4 * i, 600.0 + 140 * s + 30 * std::sin(i / 6.0), 0.4 + 0.01 * i, 0});
    strokes.push_back(pts);
  }
  for (const auto &pts : strokes) {
    const int before = doc.recoveryWritesStarted;
    stroke(widget, doc, pts, t);
    idle(kGapMs);
    if (doc.recoveryWritesStarted > before) {
      t.writes += doc.recoveryWritesStarted - before;
      t.uiPerWrite.push_back(doc.recoveryUiNanos / 1e6);
      t.uiCpuPerWrite.push_back(lastRecoveryUiCpuNanos() / 1e6);
    }
  }
  QCoro::waitFor(doc.waitForRecoveryWrites());
}

void BM_StrokesWithBackgroundWrites(benchmark::State &state) {
  QTemporaryDir dir;
  const QString folder = makeProject(dir.path() + "/bench.zt");
  struct Host : DocumentHost {
    std::shared_ptr<Document> makeDocument() override {
      auto d = std::make_shared<Document>(this);
      CanvasView::attach(*d);
      return d;
    }
  } host;
  auto doc = QCoro::waitFor(host.openFromUrl(folder));
  if (!doc) {
    state.SkipWithError("the project did not open");
    return;
  }
  QCoro::waitFor(doc->canvasView->setup());
  QCoro::waitFor(doc->performClick(1, 0));
  QCoro::waitFor(doc->refreshLayers());
  doc->recoveryTimer.setDelay(kQuietMs);
  CanvasWidget widget(doc);
  widget.resize(1600, 1000);
  widget.show();
  settle();
  QCoro::waitFor(widget.tools().brushPressed2());
  doc->brushSize = 50;
  widget.tools().setBrushColor(false);
  settle();

  Timings off, on;
  for (auto _ : state) {
    for (int r = 0; r < kRounds; ++r) {
      session(widget, *doc, false, off);
      session(widget, *doc, true, on);
    }
  }
  results["off_move_p99"] = percentile(off.moves, 0.99);
  results["on_move_p99"] = percentile(on.moves, 0.99);
  results["off_finish_p50"] = percentile(off.finishes, 0.5);
  results["on_finish_p50"] = percentile(on.finishes, 0.5);
  results["off_finish_max"] = percentile(off.finishes, 1.0);
  results["on_finish_max"] = percentile(on.finishes, 1.0);
  results["writes"] = on.writes;
  results["writes_off"] = off.writes;
  results["ui_per_write_p50"] = percentile(on.uiPerWrite, 0.5);
  results["ui_per_write_max"] = percentile(on.uiPerWrite, 1.0);
  results["ui_cpu_per_write_p50"] = percentile(on.uiCpuPerWrite, 0.5);
  results["ui_cpu_per_write_max"] = percentile(on.uiCpuPerWrite, 1.0);
  state.counters["writes"] = on.writes;
}
BENCHMARK(BM_StrokesWithBackgroundWrites)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir settings;
  qputenv("APPDATA", (settings.path() + "/appdata").toUtf8());
  qputenv("LOCALAPPDATA", (settings.path() + "/local").toUtf8());
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
  std::printf("figure: background_writes_during_strokes = %.0f writes (off run: %.0f)\n", results["writes"],
              results["writes_off"]);
  std::printf("figure: move_p99_writes_off = %.2f ms\n", results["off_move_p99"]);
  std::printf("figure: move_p99_writes_on = %.2f ms\n", results["on_move_p99"]);
  std::printf("figure: move_p99_on_vs_off = %.2f x\n",
              ratio(results["on_move_p99"], results["off_move_p99"]));
  std::printf("figure: finish_p50_writes_off = %.2f ms\n", results["off_finish_p50"]);
  std::printf("figure: finish_p50_writes_on = %.2f ms\n", results["on_finish_p50"]);
  std::printf("figure: finish_p50_on_vs_off = %.2f x\n",
              ratio(results["on_finish_p50"], results["off_finish_p50"]));
  std::printf("figure: finish_max_on_vs_off = %.2f x\n",
              ratio(results["on_finish_max"], results["off_finish_max"]));
  std::printf("figure: write_ui_thread_time_p50 = %.3f ms\n", results["ui_per_write_p50"]);
  std::printf("figure: write_ui_thread_time_max = %.3f ms\n", results["ui_per_write_max"]);
  // The same on the thread's CPU clock: what the write itself costs the UI
  // thread, without the waits for a core that a busy machine adds.
  std::printf("figure: write_ui_thread_cpu_p50 = %.3f ms\n", results["ui_cpu_per_write_p50"]);
  std::printf("figure: write_ui_thread_cpu_max = %.3f ms\n", results["ui_cpu_per_write_max"]);
  return 0;
}
