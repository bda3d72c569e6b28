// Opening and saving a large project: 5 layers of 480 drawings of 1920 x 1080
// colour PNGs (about 1.8 MB each, 4 GB in all). Measures start to the first
// painted frame, and Ctrl+S after one stroke until the saved folder is
// complete, each beside `cp -r` of the same folder, once with the working
// copy sharing the project's files and once with linking refused (the
// copying fallback). The generated project is deleted at the end.
#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <map>
#include <vector>

#include "BenchSupport.h"
#include "app/MainWindow.h"
#include "document/Document.h"
#include "document/canvas/CanvasWidget.h"
#include "utils/ActionQueue.h"
#include "utils/Png.h"
#include "utils/Utils.h"

using namespace zt;

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kLayers = 5, kDrawings = 480;
QString root;  // scratch folder of the run
std::map<std::string, double> results;

void writeBytes(const QString &path, const QByteArray &bytes) {
  QDir().mkpath(deletingLastPathComponent(path));
  QFile f(path);
  f.open(QIODevice::WriteOnly | QIODevice::Truncate);
  f.write(bytes);
}

// A painted picture in full colour with a fine grain, so the PNG stays large
// (about 1.8 MB) as scanned or painted colour work does.
QByteArray colourPng() {
  QImage img(kWidth, kHeight, QImage::Format_ARGB32);
  QRandomGenerator rng(29);
  for (int y = 0; y < kHeight; ++y) {
    auto *row = reinterpret_cast<QRgb *>(img.scanLine(y));
    for (int x = 0; x < kWidth; ++x) {
      const int grain = int(rng.bounded(7u));
      row[x] = qRgba((x * 255 / kWidth + grain) & 255, (y * 255 / kHeight + grain) & 255,
                     ((x + y) / 12 + grain) & 255, 255);
    }
  }
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  for (int i = 0; i < 40; ++i) {
    p.setBrush(QColor(rng.bounded(256), rng.bounded(256), rng.bounded(256), 160));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(rng.bounded(kWidth), rng.bounded(kHeight)), 40 + rng.bounded(300),
                  40 + rng.bounded(300));
  }
  p.end();
  return encodePng(img);
}

// Every drawing is its own file (a copy of one PNG), as in a real project.
QString makeProject(const QString &folder) {
  const QByteArray png = colourPng();
  const QString header =
      "layerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\nlayerLocked:false\n";
  writeBytes(folder + "/data.txt",
             "appVersion:2.12\nosVersion:bench\ncanvasWidth:1920\ncanvasHeight:1080\n"
             "framesPerSecond:24.0\nbackgroundColor:4294967295\n");
  writeBytes(folder + "/camera.txt", "cameraWidth:1920\ncameraHeight:1080\n-1:0,0,100,0");
  writeBytes(folder + "/0000/layerData.txt", ("layerName:Background\n" + header + "0000:0000:1:\n").toUtf8());
  writeBytes(folder + "/0000/0000.png", png);
  for (int l = 1; l <= kLayers; ++l) {
    const QString dir = folder + "/" + padNumber(l, 4);
    QString text = "layerName:Layer " + QString::number(l) + "\n" + header;
    for (int d = 0; d < kDrawings; ++d) {
      text += padNumber(d, 4) + ":0001:1:\n";
      writeBytes(dir + "/" + padNumber(d, 4) + ".png", png);
    }
    writeBytes(dir + "/layerData.txt", text.toUtf8());
  }
  results["project_mb"] = double(png.size()) * (kLayers * kDrawings + 1) / 1e6;
  results["png_mb"] = double(png.size()) / 1e6;
  return folder;
}

void mouse(QWidget *w, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
  QMouseEvent ev(type, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::LeftButton, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &ev);
}

void settle() {
  for (int r = 0; r < 5; ++r) {
    for (int i = 0; i < 2000 && pendingActions() > 0; ++i)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
}

double cpMs(const QString &from) {
  const QString to = root + "/cp-copy.zt";
  deleteFileOrDirSync(to);
  QElapsedTimer t;
  t.start();
  QProcess::execute("cp", {"-r", from, to});
  const double ms = double(t.nsecsElapsed()) / 1e6;
  deleteFileOrDirSync(to);
  return ms;
}

// One open and one save of the project through the window, by real events.
void openAndSave(const QString &project, const std::string &tag) {
  QElapsedTimer t;
  t.start();
  AppHost host;
  auto *window = new MainWindow(host);
  window->resize(1280, 800);
  window->show();
  QCoreApplication::processEvents();
  auto doc = QCoro::waitFor(window->openProject(project));
  CanvasWidget *canvas = window->canvas();
  if (!doc || !canvas) {
    std::printf("open failed\n");
    std::exit(1);
  }
  canvas->repaint();
  results["open_" + tag] = double(t.nsecsElapsed()) / 1e6;

  settle();
  const QPoint a(canvas->width() / 3, canvas->height() / 3), b(canvas->width() / 2, canvas->height() / 2);
  mouse(canvas, QEvent::MouseButtonPress, a, Qt::LeftButton);
  for (int i = 1; i <= 20; ++i) mouse(canvas, QEvent::MouseMove, a + (b - a) * i / 20, Qt::LeftButton);
  mouse(canvas, QEvent::MouseButtonRelease, b, Qt::NoButton);
  settle();

  t.restart();
  QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier);
  while (pendingActions() > 0 || doc->changed) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  results["save_" + tag] = double(t.nsecsElapsed()) / 1e6;
  if (!QFile::exists(project + "/0005/0479.png")) {
    std::printf("save incomplete\n");
    std::exit(1);
  }

  QCoro::waitFor(doc->close());
  settle();
  delete window;
}

void BM_LargeProject(benchmark::State &state) {
  for (auto _ : state) {
    const QString project = makeProject(root + "/Long shot.zt");
    results["cp_open"] = cpMs(project);
    // The machine may be busy: the linked path, being short, is taken as the
    // median of three runs.
    std::vector<double> opens, saves;
    for (int run = 0; run < 3; ++run) {
      openAndSave(project, "linked");
      opens.push_back(results["open_linked"]);
      saves.push_back(results["save_linked"]);
    }
    results["open_linked"] = bench::percentile(opens, 0.5);
    results["save_linked"] = bench::percentile(saves, 0.5);
    results["cp_save"] = cpMs(project);
    setLinksRefusedUnder({"/"});
    openAndSave(project, "copied");
    setLinksRefusedUnder({});
    deleteFileOrDirSync(project);
  }
}
BENCHMARK(BM_LargeProject)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir scratch(QDir::tempPath() + "/zeltra-bench-large-XXXXXX");
  root = scratch.path();
  qputenv("APPDATA", (root + "/appdata").toUtf8());
  qputenv("LOCALAPPDATA", (root + "/local").toUtf8());
  QApplication app(argc, argv);
  bench::initBench(argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double cpOpen = results["cp_open"], cpSave = results["cp_save"];
  std::printf("figure: project_size = %.0f MB (%d drawings of %.2f MB)\n", results["project_mb"],
              kLayers * kDrawings + 1, results["png_mb"]);
  std::printf("figure: cp_r_project = %.2f s\n", cpOpen / 1000);
  for (const char *tag : {"linked", "copied"}) {
    const double open = results[std::string("open_") + tag], save = results[std::string("save_") + tag];
    std::printf("figure: first_frame_%s = %.3f s\n", tag, open / 1000);
    std::printf("figure: first_frame_%s_vs_cp_r = %.4f x\n", tag, open / cpOpen);
    std::printf("figure: save_after_stroke_%s = %.3f s\n", tag, save / 1000);
    std::printf("figure: save_after_stroke_%s_vs_cp_r = %.4f x\n", tag, save / cpSave);
  }
  return 0;
}
