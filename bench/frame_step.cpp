// A frame step on a 1920 x 1080 project with five drawn layers, through the
// program's own window (offscreen): from the step's start to the canvas
// painted with the new frame, at the pace of a held key (one step every
// 60 ms). Then a 3-s hold of "." through the window's key events, counted
// against the repeat's schedule. Last, "." pressed at a held key's pace
// through the window with every core busy and a writer beside the program
// forcing large files to the same disk: across the project and on past its
// end, where each step adds a drawing.

#include <fcntl.h>
#include <qcoro/qcorotask.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <cstdio>
#include <thread>

#include "BenchProject.h"
#include "BenchSupport.h"
#include "app/App.h"
#include "app/MainApp.h"
#include "app/MainWindow.h"
#include "document/Document.h"
#include "document/canvas/CanvasWidget.h"
#include "document/keys/RepeatingActivator.h"
#include "utils/ActionQueue.h"
#include "utils/Png.h"
#include "utils/Utils.h"

using namespace zt;

namespace {

constexpr int kLayers = 5;
constexpr int kFrames = 60;

// A hand-drawn-like drawing: a few thick antialiased curves and a filled
// blob over part of the canvas, different for every layer and frame.
QImage drawing(int layer, int frame) {
  QImage img(1920, 1080, QImage::Format_ARGB32_Premultiplied);
  img.fill(0);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QRandomGenerator rng{quint32(layer * 1000 + frame)};
  const QColor c = QColor::fromHsv((layer * 67) % 360, 200, 180);
  p.setPen(QPen(c.darker(), 6, Qt::SolidLine, Qt::RoundCap));
  const double x0 = 200 + layer * 280 + frame * 4;
  for (int s = 0; s < 6; ++s) {
    QPainterPath path({x0 + rng.bounded(200), 200.0 + rng.bounded(600)});
    for (int k = 0; k < 4; ++k)
      path.cubicTo(x0 + rng.bounded(400), 150.0 + rng.bounded(800), x0 + rng.bounded(400),
                   150.0 + rng.bounded(800), x0 + rng.bounded(400), 150.0 + rng.bounded(800));
    p.drawPath(path);
  }
  p.setBrush(c);
  p.drawEllipse(QPointF(x0 + 150, 540 + 80 * std::sin(frame / 5.0)), 120, 90);
  return img;
}

QString makeProject(const QString &folder) {
  bench::writeProjectBase(folder);
  for (int l = 1; l <= kLayers; ++l) {
    const QString dir = folder + "/" + padNumber(l, 4);
    QDir().mkpath(dir);
    QByteArray text =
        "layerName:Layer " + QByteArray::number(l) +
        "\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\nlayerLocked:false\n";
    // Layer 3 holds each drawing for two frames, the others change at every
    // frame.
    const int length = l == 3 ? 2 : 1;
    for (int d = 0; d < kFrames / length; ++d) {
      text += padNumber(d, 4).toLatin1() + ":" + padNumber(length, 4).toLatin1() + ":1:\n";
      // A project of missing files would time blank layers.
      if (!writePngFile(dir + "/" + padNumber(d, 4) + ".png", drawing(l, d))) return {};
    }
    bench::writeText(dir + "/layerData.txt", text);
  }
  bench::writeText(
      folder + "/data.txt",
      "appVersion:2.12\nosVersion:bench\ncanvasWidth:1920\ncanvasHeight:1080\nframesPerSecond:24.0\n"
      "backgroundColor:4294967295\ncurrentLayer:5\ncurrentDrawing:0\ncurrentFrame:0\n");
  return folder;
}

// One busy loop per core, and a writer of 256-MB files each forced to the
// disk before the next begins, in `folder` (the working copy's disk), as a
// build or a copy running beside the program would.
class BusyMachine {
 public:
  explicit BusyMachine(const QString &folder) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < cores; ++i)
      threads_.emplace_back([this] {
        volatile unsigned long n = 0;
        while (!stop_.load(std::memory_order_relaxed)) n = n + 1;
      });
    const QByteArray base = QFile::encodeName(folder + "/disk-load-");
    threads_.emplace_back([this, base] {
      std::vector<char> block(1 << 20, 'x');
      for (int i = 0; !stop_.load(); ++i) {
        const QByteArray path = base + QByteArray::number(i % 2);
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) return;
        for (int mb = 0; mb < 256 && !stop_.load(); ++mb)
          if (::write(fd, block.data(), block.size()) < 0) break;
        ::fsync(fd);
        ::close(fd);
      }
    });
  }
  ~BusyMachine() {
    stop_ = true;
    for (std::thread &t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

void settle() {
  for (int i = 0; i < 4000 && pendingActions() > 0; ++i) QTest::qWait(2);
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace

int main(int argc, char **argv) {
  bench::initBench(argc, argv);
  QTemporaryDir scratch;
  qputenv("APPDATA", (scratch.path() + "/appdata").toUtf8());
  qputenv("LOCALAPPDATA", (scratch.path() + "/local").toUtf8());
  QApplication qapp(argc, argv);
  const QString folder = makeProject(scratch.path() + "/step.zt");
  if (folder.isEmpty()) {
    std::fprintf(stderr, "the project's drawings could not be written\n");
    return 1;
  }

  App app;
  App::StartOptions options;
  options.singleInstance = false;
  options.showWindow = false;
  if (!app.main2(options)) return 1;
  app.root()->showNormal();
  app.root()->resize(1600, 1000);
  if (!QTest::qWaitForWindowExposed(app.root())) return 1;
  settle();
  std::shared_ptr<Document> doc = QCoro::waitFor(app.openFromUrl(folder));
  if (!doc) {
    std::fprintf(stderr, "the project did not open\n");
    return 1;
  }
  settle();
  auto *window = qobject_cast<MainWindow *>(app.viewOf(doc.get()));
  CanvasWidget *canvas = window ? window->canvas() : nullptr;
  if (!canvas) return 1;
  QTest::qWait(500);
  settle();

  // Steps at a held key's pace: forward to the end, back to the start.
  std::vector<double> stepMs;
  auto step = [&](bool forward) {
    QElapsedTimer t;
    t.start();
    bool done = false;
    detach(doInOrder([doc, forward, &done]() -> QCoro::Task<void> {
      if (forward)
        co_await doc->toNextFrame();
      else
        co_await doc->toPreviousFrame();
      done = true;
    }));
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    const qint64 painted = canvas->paintCount();
    while (canvas->paintCount() == painted && t.elapsed() < 2000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    stepMs.push_back(double(t.nsecsElapsed()) / 1e6);
    while (t.elapsed() < keys::RepeatingSingleActivator::laterIntervalMs)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  };
  for (int round = 0; round < 2; ++round) {
    for (int f = 0; f < kFrames - 1; ++f) step(true);
    for (int f = 0; f < kFrames - 1; ++f) step(false);
  }
  settle();

  // A 3-s hold of "." from the window's key events.
  QTest::qWait(500);
  settle();
  const qint64 before = doc->playhead;
  QElapsedTimer hold;
  hold.start();
  QTest::keyPress(window, Qt::Key_Period);
  while (hold.elapsed() < 3000) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  QTest::keyRelease(window, Qt::Key_Period);
  const qint64 heldMs = hold.elapsed();
  settle();
  int scheduled = 1;
  for (qint64 due = keys::RepeatingSingleActivator::firstIntervalMs; due <= heldMs;
       due += keys::RepeatingSingleActivator::laterIntervalMs)
    ++scheduled;

  // "." through the window at a held key's pace, on a busy machine beside
  // the disk writer: over the whole project and 20 frames past its end.
  std::vector<double> busyMs;
  {
    detach(doInOrder([doc]() -> QCoro::Task<void> {
      doc->setPlayhead(0);
      co_await doc->scrub();
    }));
    settle();
    BusyMachine busy(scratch.path());
    QTest::qWait(1000);
    for (int f = 0; f < kFrames + 20; ++f) {
      QElapsedTimer t;
      t.start();
      const qint64 from = doc->playhead;
      const qint64 painted = canvas->paintCount();
      QTest::keyPress(window, Qt::Key_Period);
      QTest::keyRelease(window, Qt::Key_Period);
      while ((doc->playhead == from || pendingActions() > 0) && t.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
      while (canvas->paintCount() == painted && t.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
      busyMs.push_back(double(t.nsecsElapsed()) / 1e6);
      while (t.elapsed() < keys::RepeatingSingleActivator::laterIntervalMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    settle();
  }

  std::printf("figure: frame_step_1080p_5_layers_p50_ms = %.1f ms\n", bench::percentile(stepMs, 0.5));
  std::printf("figure: frame_step_1080p_5_layers_p99_ms = %.1f ms\n", bench::percentile(stepMs, 0.99));
  std::printf("figure: frame_step_1080p_5_layers_max_ms = %.1f ms\n",
              *std::max_element(stepMs.begin(), stepMs.end()));
  std::printf("figure: hold_3s_steps = %lld steps\n", qint64(doc->playhead - before));
  std::printf("figure: hold_3s_schedule = %d steps\n", scheduled);
  std::printf("figure: frame_step_busy_disk_p50_ms = %.1f ms\n", bench::percentile(busyMs, 0.5));
  std::printf("figure: frame_step_busy_disk_p90_ms = %.1f ms\n", bench::percentile(busyMs, 0.9));
  std::printf("figure: frame_step_busy_disk_max_ms = %.1f ms\n",
              *std::max_element(busyMs.begin(), busyMs.end()));
  doc.reset();
  return 0;
}
