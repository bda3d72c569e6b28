// "Duplicate after" on a multi-selection of 100 drawings of 1920 x 1080 on 4
// layers (25 each) with nothing after them: timed from the command until the
// files and the description files agree with the model, beside copying the
// same 100 PNG files alone in the same run. PNG encodes during the command
// are counted: the duplication copies files and never encodes one.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <cstdio>

#include "BenchProject.h"
#include "BenchSupport.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "model/ProjectFormat.h"
#include "utils/CodecCounters.h"
#include "utils/Png.h"
#include "utils/Utils.h"

using namespace zt;

namespace {

using bench::run;
using bench::writeText;

constexpr int kLayers = 4;
constexpr int kPerLayer = 25;
constexpr int kRuns = 5;

// Every drawing a file of its own (lines differing per drawing), so copying
// them costs what copying real drawings costs.
QString makeProject(const QString &folder) {
  bench::writeProjectBase(folder);
  for (int l = 1; l <= kLayers; ++l) {
    const QString dir = folder + "/" + padNumber(l, 4);
    QDir().mkpath(dir);
    QString text = "layerName:Layer " + QString::number(l) +
                   "\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\nlayerLocked:false\n";
    for (int i = 0; i < kPerLayer; ++i) {
      QImage drawing(1920, 1080, QImage::Format_ARGB32_Premultiplied);
      drawing.fill(Qt::transparent);
      QPainter p(&drawing);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(QPen(Qt::black, 6));
      for (int k = 0; k < 30; ++k) p.drawLine(100 + k * 40 + i, 100 + l * 10, 1800 - k * 30, 1000 - i);
      p.end();
      (void)writePngFile(dir + "/" + format::drawingFileName(i), drawing);
      text += padNumber(i, 4) + ":0002:1:\n";
    }
    writeText(dir + "/layerData.txt", text.toUtf8());
  }
  return folder;
}

bool consistent(Document &d) {
  run(waitUntilNothingSaving());
  for (int l = 1; l <= kLayers; ++l) {
    const QString dir = d.getLayerDir(l);
    const qint64 n = qint64(d.layers[size_t(l)].drawings.size());
    if (n != 2 * kPerLayer || !QFile::exists(dir + "/" + format::drawingFileName(n - 1))) return false;
    if (readTextFile(dir + "/layerData.txt").size() != 5 + n) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  QTemporaryDir scratch;
  qputenv("LOCALAPPDATA", scratch.filePath("local").toUtf8());
  qputenv("APPDATA", scratch.filePath("roaming").toUtf8());
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const QString folder = makeProject(scratch.filePath("dup.zt"));
  DocumentHost host;
  std::vector<double> dupMs, copyMs;
  qint64 encodes = 0;
  bool ok = true;
  for (int r = 0; r < kRuns; ++r) {
    auto doc = run(host.openFromUrl(folder, true));
    if (!doc) {
      std::fprintf(stderr, "cannot open the project\n");
      return 1;
    }
    Document &d = *doc;
    d.linkSetting = 0;
    d.layersReady = true;
    d.selectedDrawings.clear();
    for (int l = 1; l <= kLayers; ++l)
      for (int i = 0; i < kPerLayer; ++i) d.selectedDrawings.emplace_back(l, i);
    run(d.loadSelectedDrawings());
    // The document's blank PNG is encoded once per document and size, not per
    // command; fillers and new drawings are copies of it.
    (void)d.blankPngPath();
    run(waitUntilNothingSaving());
    const qint64 e0 = codecCounters().pngEncodes;
    QElapsedTimer t;
    t.start();
    run(d.addDrawing(3));
    ok = ok && consistent(d) && d.selectedDrawings.size() == size_t(kLayers * kPerLayer);
    dupMs.push_back(double(t.nsecsElapsed()) / 1e6);
    encodes += codecCounters().pngEncodes - e0;

    // The same 100 files copied alone.
    const QString target = scratch.filePath(QString("copies%1").arg(r));
    QDir().mkpath(target);
    t.restart();
    for (int l = 1; l <= kLayers; ++l)
      for (int i = 0; i < kPerLayer; ++i)
        QFile::copy(folder + "/" + padNumber(l, 4) + "/" + format::drawingFileName(i),
                    target + QString("/%1-%2.png").arg(l).arg(i));
    copyMs.push_back(double(t.nsecsElapsed()) / 1e6);
    run(d.close());
  }
  const double dup = bench::percentile(dupMs, 0.5), copy = bench::percentile(copyMs, 0.5);
  std::printf("100 selected drawings of 1920 x 1080 on %d layers, %d runs\n", kLayers, kRuns);
  std::printf("duplicate after  p50 %8.2f ms\ncopy 100 files   p50 %8.2f ms\n", dup, copy);
  std::printf("consistent: %s\n", ok ? "yes" : "NO");
  std::printf("figure: duplicate_after_vs_copying_files = %.2f x\n", copy > 0 ? dup / copy : 0.0);
  std::printf("figure: duplicate_png_encodes = %lld count\n", (long long)encodes);
  return ok ? 0 : 1;
}
