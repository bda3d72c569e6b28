// Layer commands on large layers.
//
// Deleting a layer of 1,000 drawings of 1920 x 1080 in a 10-layer project,
// from the command until model and folders agree, beside one bare folder
// rename: the delete moves folders, it never copies a drawing.
//
// Merging down two layers of 240 drawings of 1920 x 1080 with different
// timings, the upper one clipped to the lower one: wall time with one worker
// and with all cores in the same run, and the peak resident memory.

#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

#include "BenchProject.h"
#include "BenchSupport.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "model/ProjectFormat.h"
#include "utils/Png.h"
#include "utils/Utils.h"

using namespace zt;

namespace {

using bench::run;
using bench::writeText;

constexpr int kBigLayer = 1000;
constexpr int kDeleteRuns = 20;
constexpr int kMergeDrawings = 240;

// Line art: `count` lines in a colour, spread from `seed`.
QImage lineArt(QColor colour, int seed, int count = 40) {
  QImage drawing(1920, 1080, QImage::Format_ARGB32_Premultiplied);
  drawing.fill(Qt::transparent);
  QPainter p(&drawing);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(colour, 8));
  p.setBrush(colour);
  for (int i = 0; i < count; ++i) p.drawLine(100 + i * 40 + seed, 100, 1800 - i * 30, 1000 - seed);
  p.drawEllipse(QPoint(400 + seed * 3, 500), 220, 180);
  return drawing;
}

// A layer folder whose drawings are hard links of one file.
void writeLinkedLayer(const QString &folder, int layer, const QImage &image, const std::vector<int> &lengths,
                      bool clipped = false) {
  const QString dir = folder + "/" + padNumber(layer, 4);
  QDir().mkpath(dir);
  const QString first = dir + "/" + format::drawingFileName(0);
  (void)writePngFile(first, image);
  QString text = "layerName:Layer " + QString::number(layer) + "\nlayerOpacity:100\nlayerBlendMode:Normal\n" +
                 "layerClippingMask:" + (clipped ? "true" : "false") + "\nlayerLocked:false\n";
  for (size_t i = 0; i < lengths.size(); ++i) {
    if (i > 0)
      ::link(QFile::encodeName(first).constData(),
             QFile::encodeName(dir + "/" + format::drawingFileName(qint64(i))).constData());
    text += padNumber(qint64(i), 4) + ":" + padNumber(lengths[i], 4) + ":1:\n";
  }
  writeText(dir + "/layerData.txt", text.toUtf8());
}

// A layer folder with its own file per drawing (each different).
void writeLayer(const QString &folder, int layer, QColor colour, const std::vector<int> &lengths,
                bool clipped) {
  const QString dir = folder + "/" + padNumber(layer, 4);
  QDir().mkpath(dir);
  QString text = "layerName:Layer " + QString::number(layer) + "\nlayerOpacity:100\nlayerBlendMode:Normal\n" +
                 "layerClippingMask:" + (clipped ? "true" : "false") + "\nlayerLocked:false\n";
  for (size_t i = 0; i < lengths.size(); ++i) {
    (void)writePngFile(dir + "/" + format::drawingFileName(qint64(i)), lineArt(colour, int(i % 60)));
    text += padNumber(qint64(i), 4) + ":" + padNumber(lengths[i], 4) + ":1:\n";
  }
  writeText(dir + "/layerData.txt", text.toUtf8());
}

// Processor time of this process so far (all threads, user and system).
double processorSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The machine's one-minute load average: other programs share the cores, so
// every figure is printed beside it.
double loadAverage() {
  QFile f("/proc/loadavg");
  if (!f.open(QIODevice::ReadOnly)) return -1;
  return f.readAll().split(' ').value(0).toDouble();
}

double peakResidentMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char **argv) {
  QTemporaryDir scratch;
  qputenv("LOCALAPPDATA", scratch.filePath("local").toUtf8());
  qputenv("APPDATA", scratch.filePath("roaming").toUtf8());
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  // "delete" or "merge" runs only that part.
  const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
  DocumentHost host;
  std::vector<double> deletes, renames;
  bool ok = true;
  double deleteP99 = 0, renameP99 = 0;

  // ---- delete a layer of 1,000 drawings in a 10-layer project ----
  if (mode != "merge") {
    const QString big = scratch.filePath("delete.zt");
    bench::writeProjectBase(big);
    writeLinkedLayer(big, 1, lineArt(Qt::black, 0), std::vector<int>(kBigLayer, 1));
    for (int l = 2; l <= 9; ++l) writeLinkedLayer(big, l, lineArt(Qt::darkBlue, l), std::vector<int>(24, 1));
    auto doc = run(host.openFromUrl(big));
    if (!doc || doc->layers.size() != 10 || doc->layers[1].drawings.size() != size_t(kBigLayer)) {
      std::fprintf(stderr, "cannot open the delete project\n");
      return 1;
    }
    Document &d = *doc;
    run(d.drawingButtonPressed(9, 0));
    const QString work = d.getWorkingPathOfThisProject();
    for (int r = 0; r < kDeleteRuns + 1; ++r) {
      QElapsedTimer t;
      t.start();
      run(d.deleteLayer(1));
      const double ms = double(t.nsecsElapsed()) / 1e6;
      ok = ok && d.layers.size() == 9 && !QDir(work + "/0009").exists() && d.layers[1].drawings.size() == 24;
      run(d.undoPressed(false));
      ok = ok && d.layers.size() == 10 && d.layers[1].drawings.size() == size_t(kBigLayer) &&
           QFile::exists(work + "/0001/" + format::drawingFileName(kBigLayer - 1));
      // One bare folder rename of the same folder, there and back.
      QElapsedTimer rt;
      rt.start();
      ::renameat2(AT_FDCWD, QFile::encodeName(work + "/0001").constData(), AT_FDCWD,
                  QFile::encodeName(work + "/bench").constData(), RENAME_NOREPLACE);
      const double renameMs = double(rt.nsecsElapsed()) / 1e6;
      ::renameat2(AT_FDCWD, QFile::encodeName(work + "/bench").constData(), AT_FDCWD,
                  QFile::encodeName(work + "/0001").constData(), RENAME_NOREPLACE);
      if (r == 0) continue;  // warm-up
      deletes.push_back(ms);
      renames.push_back(renameMs);
    }
    deleteP99 = bench::percentile(deletes, 0.99);
    renameP99 = bench::percentile(renames, 0.99);
    std::printf("delete a layer of %d drawings (1920 x 1080) in a 10-layer project, %d runs\n", kBigLayer,
                kDeleteRuns);
    std::printf("  load average %.2f\n", loadAverage());
    std::printf("  delete p50 %.2f ms  p99 %.2f ms; one folder rename p50 %.3f ms  p99 %.3f ms\n",
                bench::percentile(deletes, 0.5), deleteP99, bench::percentile(renames, 0.5), renameP99);
    if (!ok) std::printf("model and folders did not agree after a delete or its undo\n");
    doc.reset();
    host.openProjects.clear();
    host.currentDocument.reset();

    if (mode == "delete") {
      std::printf("\nfigure: delete_layer_1000_p99 = %.2f ms\n", deleteP99);
      return ok ? 0 : 1;
    }
  }

  // ---- merge two 240-drawing layers with different timings and a group ----
  const QString merge = scratch.filePath("merge.zt");
  bench::writeProjectBase(merge);
  std::vector<int> lower(kMergeDrawings, 2), upper;
  for (int i = 0; i < kMergeDrawings; ++i) upper.push_back(i % 2 == 0 ? 3 : 1);
  writeLayer(merge, 1, QColor(200, 40, 40), lower, false);
  writeLayer(merge, 2, QColor(40, 40, 200), upper, true);
  auto mdoc = run(host.openFromUrl(merge));
  if (!mdoc || mdoc->layers.size() != 3) {
    std::fprintf(stderr, "cannot open the merge project\n");
    return 1;
  }
  Document &m = *mdoc;
  run(m.drawingButtonPressed(2, 0));
  struct Pass {
    double ms = 0, processor = 0, load = 0;
  };
  auto mergeOnce = [&](int workers, qint64 &drawings) {
    m.mergeWorkers = workers;
    Pass pass;
    pass.load = loadAverage();
    const double before = processorSeconds();
    QElapsedTimer t;
    t.start();
    run(m.addLayerPressed(5, 2));
    pass.ms = double(t.nsecsElapsed()) / 1e6;
    pass.processor = processorSeconds() - before;
    drawings = m.layers.size() == 2 ? qint64(m.layers[1].drawings.size()) : -1;
    run(m.undoPressed(false));
    run(m.drawingButtonPressed(2, 0));
    return pass;
  };
  qint64 runsOne = 0, runsAll = 0;
  const Pass one = mergeOnce(1, runsOne);
  const Pass all = mergeOnce(0, runsAll);
  const double oneMs = one.ms, allMs = all.ms;
  const int cores = QThread::idealThreadCount();
  std::printf("merge two layers of %d drawings (1920 x 1080), the upper clipped: %lld merged drawings\n",
              kMergeDrawings, (long long)runsAll);
  std::printf("  one worker %.0f ms (%.1f s of processor time, load average %.2f before it)\n", oneMs,
              one.processor, one.load);
  std::printf("  all cores (%d workers of %d cores) %.0f ms (%.1f s of processor time, load average %.2f)\n",
              m.lastMergeWorkers, cores, allMs, all.processor, all.load);
  if (runsOne != runsAll || runsAll <= 0) std::printf("the two merges did not give the same layer\n");

  std::printf("\n");
  if (mode != "merge") {
    std::printf("figure: delete_layer_1000_p99 = %.2f ms\n", deleteP99);
    std::printf("figure: delete_layer_1000_p50 = %.2f ms\n", bench::percentile(deletes, 0.5));
    std::printf("figure: folder_rename_p99 = %.3f ms\n", renameP99);
    std::printf("figure: delete_layer_vs_folder_rename_p99 = %.1f x\n",
                renameP99 > 0 ? deleteP99 / renameP99 : 0.0);
  }
  std::printf("figure: merge_one_worker = %.0f ms\n", oneMs);
  std::printf("figure: merge_all_cores = %.0f ms\n", allMs);
  std::printf("figure: merge_speedup_all_cores_vs_one = %.2f x\n", allMs > 0 ? oneMs / allMs : 0.0);
  // How many cores the all-cores pass actually had: below the worker count
  // when other programs share the machine.
  std::printf("figure: merge_all_cores_processor_per_wall = %.2f cores\n",
              allMs > 0 ? all.processor * 1000 / allMs : 0.0);
  // The work itself: processor time of the all-cores pass against one
  // worker's (1.0 when nothing is lost to running in parallel).
  std::printf("figure: merge_processor_time_all_cores_vs_one = %.2f x\n",
              one.processor > 0 ? all.processor / one.processor : 0.0);
  std::printf("figure: merge_load_average_before = %.2f\n", all.load);
  std::printf("figure: merge_peak_resident_memory = %.0f MB\n", peakResidentMb());
  return ok ? 0 : 1;
}
