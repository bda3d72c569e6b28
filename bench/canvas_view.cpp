// Pan, zoom and rotate on the canvas: the time from a synthetic input event
// to the end of the canvas widget's paint, on a 4096 x 4096 canvas with 10
// layers below and 5 above the current one, in a 1600 x 1000 control,
// offscreen. Printed beside one copy of a 1600 x 1000 image made in the same
// run, and beside the exact repaint shown once the view rests.
#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "BenchSupport.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "document/canvas/CanvasView.h"
#include "document/canvas/CanvasWidget.h"
#include "utils/ActionQueue.h"
#include "utils/Png.h"

using namespace zt;

namespace {

using zt::bench::percentile;

// The project text written by makeProject spells 4096 out by hand, so changing N alone would leave
// the drawings and the declared canvas at different sizes.
constexpr int N = 4096;
constexpr int kLayers = 16;   // Background + 15 drawing layers
// An index into the layer folders: 0 to 9 lie below it, Background included, and 11 to 15 above.
constexpr int kCurrent = 10;  // 10 below, 5 above
constexpr int kSteps = 120;   // per gesture
// Filled by the benchmark and read by main once it has run. Reading a missing key yields 0, so
// figures of a benchmark that was skipped or filtered out print as 0.
std::map<std::string, double> results;

void writeFile(const QString &path, const QByteArray &bytes) {
  // QFile creates no folders, so the parent path is made first; the layer folders come into being
  // this way.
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
  // Seeded with the layer number, so the layers differ from each other but are the same in each
  // run.
  QRandomGenerator rng{quint32(seed)};
  for (int i = 0; i < 12; ++i) {
    // Alpha 200 of 255 keeps the shapes translucent, so the layers beneath still show through
    // them.
    QColor c(rng.bounded(256), rng.bounded(256), rng.bounded(256), 200);
    p.setBrush(c);
    p.setPen(QPen(c.darker(), 8));
    // Sides run from 300 to 1499, so N - w and N - h stay at 2597 or more: the bounds below are
    // positive and the ellipse's outline lies inside the canvas.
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
    const QString dir = folder + "/" + QString::number(l).rightJustified(4, '0');
    const QString name = l == 0 ? QString("Background") : "Layer " + QString::number(l);
    writeFile(dir + "/layerData.txt", ("layerName:" + name +
                                       "\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\n"
                                       "layerLocked:false\n" +
                                       (l == 0 ? QString("0000:0000:1:\n") : QString("0000:0001:1:\n")))
                                          .toUtf8());
    // The current layer gets an empty drawing. A new QImage has undefined pixels, hence the fill
    // that follows; layer 0 has its shapes painted over with white.
    QImage img = l == kCurrent ? QImage(N, N, QImage::Format_ARGB32) : drawing(l);
    if (l == kCurrent) img.fill(Qt::transparent);
    if (l == 0) img.fill(Qt::white);
    writeFile(dir + "/0000.png", encodePng(img));
  }
  return folder;
}

// Runs the event loop until the widget has painted once more (or 2 s).
void untilPainted(CanvasWidget *w, qint64 before) {
  QElapsedTimer t;
  t.start();
  // The count in `before` has to be read ahead of the input. Read afterwards, it could already
  // include the paint being waited for, and the loop would run its full 2 s.
  while (w->paintCount() == before && t.elapsed() < 2000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

void settle(int ms = 0) {
  // Queued actions are drained first, for at most 2000 rounds, so an action that stays pending
  // cannot hang the bench.
  for (int i = 0; i < 2000 && pendingActions() > 0; ++i)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  QElapsedTimer t;
  t.start();
  // The do-while gives the event loop at least one pass even when ms is 0.
  do QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  while (t.elapsed() < ms);
}

void mouse(QWidget *w, QEvent::Type type, QPointF pos) {
  // Qt's convention: a move names no button as its cause but lists the held ones, while a release
  // names its button and lists none as held.
  const Qt::MouseButton b = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButtons bs =
      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
  QMouseEvent ev(type, pos, w->mapToGlobal(pos), b, bs, Qt::NoModifier);
  // sendEvent delivers before it returns, so an event on the stack is enough and its handling
  // falls inside the time taken by step.
  QApplication::sendEvent(w, &ev);
}

// One step: the event, then the paint it leads to.
double step(CanvasWidget &w, const std::function<void()> &input) {
  QElapsedTimer t;
  t.start();
  const qint64 before = w.paintCount();
  input();
  untilPainted(&w, before);
  return t.nsecsElapsed() / 1e6;
}

// A drag of the current tool: press, kSteps moves along a path, release.
std::vector<double> drag(CanvasWidget &w, const std::function<QPointF(int)> &at) {
  std::vector<double> steps;
  mouse(&w, QEvent::MouseButtonPress, at(0));
  settle();
  // The press at point 0 and the release stay untimed. The release repeats the last move's point,
  // so it adds no further movement.
  for (int i = 1; i <= kSteps; ++i) steps.push_back(step(w, [&] { mouse(&w, QEvent::MouseMove, at(i)); }));
  mouse(&w, QEvent::MouseButtonRelease, at(kSteps));
  settle();
  return steps;
}

void BM_ViewSteps(benchmark::State &state) {
  QTemporaryDir dir;
  const QString folder = makeProject(dir.path() + "/bench.zt");
  // The override attaches a CanvasView to each document this host makes; the code below relies on
  // doc->canvasView.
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
  QCoro::waitFor(doc->performClick(kCurrent, 0));
  QCoro::waitFor(doc->refreshLayers());
  CanvasWidget widget(doc);
  widget.resize(1600, 1000);
  widget.show();
  settle(300);
  const QPointF centre(800, 500);

  std::vector<double> pan, zoom, rotate, rest, first;
  for (auto _ : state) {
    // The exact repaint the artist sees once the view keeps still.
    for (int i = 0; i < 10; ++i) rest.push_back(step(widget, [&] { widget.update(); }));

    // The first step after the layers changed composes the frame it moves.
    QCoro::waitFor(doc->refreshLayers());
    settle(300);
    QCoro::waitFor(widget.tools().panPressed());
    settle();
    // Moves 6 px right per step, 720 px in all, swaying up to 3 px up and down.
    auto panSteps = drag(widget, [&](int i) { return centre + QPointF(6.0 * i, 3.0 * std::sin(i / 5.0)); });
    first.push_back(panSteps.front());
    // The first step is kept apart in `first`, which leaves 119 pan samples that do not include
    // composing the frame.
    pan.insert(pan.end(), panSteps.begin() + 1, panSteps.end());

    // Ctrl+wheel about wandering points, in and out.
    for (int i = 0; i < kSteps; ++i) {
      // Stays within x 500 to 1100 and y 300 to 700, inside the control.
      const QPointF pos = centre + QPointF(300 * std::sin(i / 9.0), 200 * std::cos(i / 7.0));
      // One wheel notch per event, the sign changing every 6 steps: steps 0 to 5 go one way, 6 to
      // 11 the other. Over 120 steps both directions get 60 notches.
      const int delta = (i / 6) % 2 == 0 ? 120 : -120;
      zoom.push_back(step(widget, [&] {
        QWheelEvent ev(pos, widget.mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton,
                       Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&widget, &ev);
      }));
    }
    settle(300);

    QCoro::waitFor(widget.tools().rotatePressed());
    settle();
    auto rotSteps = drag(widget, [&](int i) {
      // At 0.03 rad per step the pointer moves about 10.5 px along the circle each time and ends
      // at 3.6 rad, a little over half a turn.
      const double a = i * 0.03;
      return centre + QPointF(350 * std::cos(a), 350 * std::sin(a));
    });
    rotate.insert(rotate.end(), rotSteps.begin(), rotSteps.end());
    settle(300);
  }
  // With one iteration this holds 119 + 120 + 120 = 359 steps, so p99 takes index 354, the fifth
  // slowest.
  std::vector<double> all = pan;
  all.insert(all.end(), zoom.begin(), zoom.end());
  all.insert(all.end(), rotate.begin(), rotate.end());
  results["pan_p50"] = percentile(pan, 0.5);
  results["pan_p99"] = percentile(pan, 0.99);
  results["zoom_p50"] = percentile(zoom, 0.5);
  results["zoom_p99"] = percentile(zoom, 0.99);
  results["rotate_p50"] = percentile(rotate, 0.5);
  results["rotate_p99"] = percentile(rotate, 0.99);
  results["all_p50"] = percentile(all, 0.5);
  results["all_p99"] = percentile(all, 0.99);
  results["rest_p50"] = percentile(rest, 0.5);
  results["first"] = percentile(first, 0.5);
  results["builds"] = doc->canvasView->movingFrameBuilds();
  state.counters["step_p99_ms"] = results["all_p99"];
}
// One pass already yields all the samples. The library's own time for it also counts the settling
// waits, so the printed figures come from the collected steps instead.
BENCHMARK(BM_ViewSteps)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  // Qt picks its platform plugin when the application object is built, so this must come before
  // it.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Never the real settings or temporary folders.
  QTemporaryDir settings;
  qputenv("APPDATA", (settings.path() + "/appdata").toUtf8());
  qputenv("LOCALAPPDATA", (settings.path() + "/local").toUtf8());
  QApplication app(argc, argv);
  // Drops Qt's log messages, warnings included, to keep the output to the table and figures; take
  // it out when looking into a failing run.
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // The reference: one copy of an image the size of the control.
  QImage screen(1600, 1000, QImage::Format_ARGB32_Premultiplied);
  screen.fill(0xFF336699);
  // With 21 timed runs, an odd number, the median is the middle sample, index 10.
  const double copy = zt::bench::medianMs(
      [&] {
        // copy() duplicates the pixels; plain assignment would only share them and measure
        // nothing.
        QImage c = screen.copy();
        benchmark::DoNotOptimize(c.constBits());
      },
      21);
  std::printf("figure: view_step_pan_p50 = %.2f ms\n", results["pan_p50"]);
  std::printf("figure: view_step_pan_p99 = %.2f ms\n", results["pan_p99"]);
  std::printf("figure: view_step_zoom_p50 = %.2f ms\n", results["zoom_p50"]);
  std::printf("figure: view_step_zoom_p99 = %.2f ms\n", results["zoom_p99"]);
  std::printf("figure: view_step_rotate_p50 = %.2f ms\n", results["rotate_p50"]);
  std::printf("figure: view_step_rotate_p99 = %.2f ms\n", results["rotate_p99"]);
  std::printf("figure: view_step_p99 = %.2f ms\n", results["all_p99"]);
  std::printf("figure: view_step_first_after_layer_change = %.1f ms\n", results["first"]);
  std::printf("figure: view_rest_repaint_p50 = %.1f ms\n", results["rest_p50"]);
  std::printf("figure: image_copy_1600x1000 = %.2f ms\n", copy);
  std::printf("figure: view_step_p99_vs_image_copy = %.1f x\n", copy > 0 ? results["all_p99"] / copy : 0);
  std::printf("figure: view_rest_repaint_vs_step_p50 = %.1f x\n",
              results["all_p50"] > 0 ? results["rest_p50"] / results["all_p50"] : 0);
  std::printf("figure: view_frame_builds = %.0f count\n", results["builds"]);
  return 0;
}
