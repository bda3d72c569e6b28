// Pen move to canvas updated: the time from a synthetic tablet event to the
// end of the canvas widget's paint, on a 4096 x 4096 canvas with 10 layers
// below and 5 above the current one, brush 50 px, offscreen.
#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include <qcoro/qcorotask.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QPointingDevice>
#include <QRandomGenerator>
#include <QTabletEvent>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "document/canvas/CanvasView.h"
#include "document/canvas/CanvasWidget.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "utils/ActionQueue.h"
#include "utils/Png.h"

using namespace zt;

namespace {

using zt::bench::percentile;

// Writes a layered project to a temporary folder, opens it through a DocumentHost and shows it in
// an offscreen CanvasWidget, then times synthetic pen events until the widget's paint count
// changes. The benchmark body runs once: full repaints are sampled first as a reference, then six
// strokes, and the percentiles go into the shared results map. main prints that map after the
// benchmarks have run. The paint count has to be read before the event or update that is being
// timed, and queued work is drained between strokes so that it does not fall into the next sample.
constexpr int N = 4096;
constexpr int kLayers = 16;   // Background + 15 drawing layers
constexpr int kCurrent = 10;  // 10 below, 5 above
std::map<std::string, double> results;

void writeFile(const QString &path, const QByteArray &bytes) {
  // QFile does not create missing folders, so the parent path has to exist before the open.
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  f.open(QIODevice::WriteOnly | QIODevice::Truncate);
  f.write(bytes);
}

// Drawings with strokes and shapes over about a third of the canvas.
QImage drawing(int seed) {
  QImage img(N, N, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // The seed is the layer number, so each layer gets its own picture and a rebuilt project repeats
  // it.
  QRandomGenerator rng{quint32(seed)};
  for (int i = 0; i < 12; ++i) {
    QColor c(rng.bounded(256), rng.bounded(256), rng.bounded(256), 200);
    p.setBrush(c);
    p.setPen(QPen(c.darker(), 8));
    // The bound is exclusive, so a side is at most 1499 and N - w at least 2597. The range for the
    // position stays positive and the ellipse's box stays inside the canvas.
    const int w = 300 + rng.bounded(1200), h = 300 + rng.bounded(1200);
    p.drawEllipse(rng.bounded(N - w), rng.bounded(N - h), w, h);
  }
  return img;
}

QString makeProject(const QString &folder) {
  writeFile(folder + "/data.txt",
            "appVersion:2.12\nosVersion:bench\ncanvasWidth:4096\ncanvasHeight:4096\n"
            "framesPerSecond:24.0\nbackgroundColor:4294967295\n");
  writeFile(folder + "/camera.txt", "cameraWidth:4096\ncameraHeight:4096\n-1:0,0,100,0");
  for (int l = 0; l < kLayers; ++l) {
    // Each layer has its own folder named by its number in four digits, so layer 10 lives in
    // "0010".
    const QString dir = folder + "/" + QString::number(l).rightJustified(4, '0');
    const QString name = l == 0 ? QString("Background") : "Layer " + QString::number(l);
    writeFile(dir + "/layerData.txt", ("layerName:" + name +
                                       "\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\n"
                                       "layerLocked:false\n" +
                                       (l == 0 ? QString("0000:0000:1:\n") : QString("0000:0001:1:\n")))
                                          .toUtf8());
    QImage img = l == kCurrent ? QImage(N, N, QImage::Format_ARGB32) : drawing(l);
    // A new QImage holds undefined pixels, so the current layer must be cleared before it is
    // encoded. Layer 0 did get a drawing above, which the white fill then covers.
    if (l == kCurrent) img.fill(Qt::transparent);
    if (l == 0) img.fill(Qt::white);
    writeFile(dir + "/0000.png", encodePng(img));
  }
  return folder;
}

const QPointingDevice *pen() {
  // Created on the first call and kept until the process ends, so all events carry the same device
  // pointer.
  static auto *d = new QPointingDevice(
      "bench pen", 777, QInputDevice::DeviceType::Stylus, QPointingDevice::PointerType::Pen,
      QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1, 3);
  return d;
}

void send(QWidget *w, QEvent::Type type, QPointF pos, double pressure) {
  // button is what changed, buttons is what is still held. A press has Left in both, a move has no
  // button but Left held, and a release has Left as the button with nothing held.
  const Qt::MouseButton b = type == QEvent::TabletMove ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButtons bs = type == QEvent::TabletRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
  QTabletEvent ev(type, pen(), pos, w->mapToGlobal(pos), pressure, 0, 0, 0, 0, 0, Qt::NoModifier, b, bs);
  // sendEvent delivers synchronously, so the event can live on the stack and its handler has
  // finished when this returns. A paint that the handler requests with update() comes later, from
  // the event loop.
  QApplication::sendEvent(w, &ev);
}

// Runs the event loop until the widget has painted once more (or 1 s).
void untilPainted(CanvasWidget *w, qint64 before) {
  QElapsedTimer t;
  t.start();
  while (w->paintCount() == before && t.elapsed() < 1000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

// Drains the action queue, giving up after 2000 rounds of up to 5 ms, roughly 10 s. The five extra
// rounds handle events that the last actions posted.
void settle() {
  for (int i = 0; i < 2000 && pendingActions() > 0; ++i)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void BM_PenMoveToPaint(benchmark::State &state) {
  QTemporaryDir dir;
  const QString folder = makeProject(dir.path() + "/bench.zt");
  struct Host : DocumentHost {
    std::shared_ptr<Document> makeDocument() override {
      auto d = std::make_shared<Document>(this);
      CanvasView::attach(*d);
      return d;
    }
  } host;
  // host was declared before doc and the widget, so it is destroyed after them, and the temporary
  // folder goes last of all.
  auto doc = QCoro::waitFor(host.openFromUrl(folder));
  if (!doc) {
    state.SkipWithError("the project did not open");
    return;
  }
  QCoro::waitFor(doc->canvasView->setup());
  QCoro::waitFor(doc->performClick(kCurrent, 0));
  QCoro::waitFor(doc->refreshLayers());
  CanvasWidget widget(doc);
  widget.resize(1600, 1000);
  widget.show();
  settle();
  QCoro::waitFor(widget.tools().brushPressed2());
  doc->brushSize = 50;
  widget.tools().setBrushColor(false);
  // Lets the work started by the tool changes finish before the first sample.
  settle();

  std::vector<double> moves, idle, releases;
  for (auto _ : state) {
    // Reference: a repaint of the whole control with nothing new.
    for (int i = 0; i < 40; ++i) {
      const qint64 before = widget.paintCount();
      QElapsedTimer t;
      t.start();
      // update() only schedules a paint, so this sample passes through the event loop just as the
      // pen samples do.
      widget.update();
      untilPainted(&widget, before);
      idle.push_back(t.nsecsElapsed() / 1e6);
    }
    // Strokes zigzagging across the canvas, one pen event every 5 ms.
    for (int s = 0; s < 6; ++s) {
      // Baselines run from 400 to 3150 and swing by 150, and x ends at 200 + 299 * 12 = 3788, so
      // the strokes stay on the canvas. The view matrix turns these canvas points into widget
      // positions.
      const double y0 = 400 + s * 550;
      auto at = [&](int i) {
        const double x = 200 + i * 12.0;
        return widget.view().viewMatrix.map(QPointF(x, y0 + 150 * std::sin(i / 15.0)));
      };
      send(&widget, QEvent::TabletPress, at(0), 0.6);
      settle();
      for (int i = 1; i < 300; ++i) {
        QElapsedTimer t;
        t.start();
        const qint64 before = widget.paintCount();
        // Pressure climbs from 0.3 to about 0.89 and drops back every 50 events.
        send(&widget, QEvent::TabletMove, at(i), 0.3 + 0.6 * ((i % 50) / 50.0));
        untilPainted(&widget, before);
        // Taken before the pacing loop below, so the wait up to 5 ms is not part of the sample.
        moves.push_back(t.nsecsElapsed() / 1e6);
        while (t.elapsed() < 5) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
      }
      // The pen lifted: the stroke goes into the drawing and is shown.
      QElapsedTimer up;
      up.start();
      const qint64 beforeUp = widget.paintCount();
      send(&widget, QEvent::TabletRelease, at(299), 0.6);
      untilPainted(&widget, beforeUp);
      releases.push_back(up.nsecsElapsed() / 1e6);
      settle();
    }
  }
  results["move_p50"] = percentile(moves, 0.5);
  results["move_p90"] = percentile(moves, 0.9);
  results["move_p99"] = percentile(moves, 0.99);
  results["idle_p50"] = percentile(idle, 0.5);
  results["moves"] = double(moves.size());
  // The loop has run by now, so releases holds six values and the iterator can be dereferenced.
  results["release_max"] = *std::max_element(releases.begin(), releases.end());
  results["release_p50"] = percentile(releases, 0.5);
  state.counters["move_p99_ms"] = results["move_p99"];
}
// One iteration, because the body repeats its own measurements and sets up the whole project on
// each call.
BENCHMARK(BM_PenMoveToPaint)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  // Must come before QApplication, which chooses its platform plugin when constructed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Never the real settings or temporary folders.
  QTemporaryDir settings;
  qputenv("APPDATA", (settings.path() + "/appdata").toUtf8());
  qputenv("LOCALAPPDATA", (settings.path() + "/local").toUtf8());
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // operator[] yields 0 for a missing key, so a filtered or skipped benchmark prints zeros, and
  // the ratio below guards against dividing by it.
  const double idle = results["idle_p50"];
  std::printf("figure: pen_move_to_paint_p50 = %.2f ms\n", results["move_p50"]);
  std::printf("figure: pen_move_to_paint_p90 = %.2f ms\n", results["move_p90"]);
  std::printf("figure: pen_move_to_paint_p99 = %.2f ms\n", results["move_p99"]);
  std::printf("figure: idle_full_repaint_p50 = %.2f ms\n", idle);
  std::printf("figure: pen_release_to_paint_p50 = %.1f ms\n", results["release_p50"]);
  std::printf("figure: pen_release_to_paint_max = %.1f ms\n", results["release_max"]);
  std::printf("figure: pen_move_to_paint_p99_vs_idle_repaint = %.2f x\n",
              idle > 0 ? results["move_p99"] / idle : 0);
  return 0;
}
