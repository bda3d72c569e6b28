// Inserting, deleting and moving a drawing at the start of a layer of 1,000
// drawings of 1920 x 1080: every later file is renumbered. Each command is
// timed from its call until model, files and layerData.txt agree, beside the
// bare renames of the same files in the same run. PNG encodes and file reads
// during the commands are counted: a command renames and copies files, it
// never touches pixels.

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <cstdio>
#include <map>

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

constexpr int kDrawings = 1000;
constexpr int kRuns = 50;

// A project whose one layer holds kDrawings hard links of one drawing.
QString makeProject(const QString &folder) {
  bench::writeProjectBase(folder);
  QImage drawing(1920, 1080, QImage::Format_ARGB32_Premultiplied);
  drawing.fill(Qt::transparent);
  {
    QPainter p(&drawing);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 6));
    for (int i = 0; i < 40; ++i) p.drawLine(100 + i * 40, 100, 1800 - i * 30, 1000);
  }
  const QString dir = folder + "/0001";
  QDir().mkpath(dir);
  const QString first = dir + "/" + format::drawingFileName(0);
  (void)writePngFile(first, drawing);
  QString text =
      "layerName:Layer 1\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\n"
      "layerLocked:false\n";
  for (int i = 0; i < kDrawings; ++i) {
    if (i > 0)
      ::link(QFile::encodeName(first).constData(),
             QFile::encodeName(dir + "/" + format::drawingFileName(i)).constData());
    text += padNumber(i, 4) + ":0001:1:\n";
  }
  writeText(dir + "/layerData.txt", text.toUtf8());
  return folder;
}

struct Samples {
  std::vector<double> ms;
  qint64 encodes = 0, reads = 0;
};

template <typename F>
void timed(Samples &s, F &&command) {
  const qint64 e0 = codecCounters().pngEncodes, r0 = codecCounters().imageReads;
  QElapsedTimer t;
  t.start();
  command();
  s.ms.push_back(double(t.nsecsElapsed()) / 1e6);
  s.encodes += codecCounters().pngEncodes - e0;
  s.reads += codecCounters().imageReads - r0;
}

// Renames every drawing file of the folder one number up, last first, then
// back: what the renumbering of an insert and a delete costs by itself.
void renameAlone(const QString &dir, int count, bool up) {
  for (int k = 0; k < count; ++k) {
    const int i = up ? count - 1 - k : k + 1;
    const QByteArray a = QFile::encodeName(dir + "/" + format::drawingFileName(i));
    const QByteArray b = QFile::encodeName(dir + "/" + format::drawingFileName(up ? i + 1 : i - 1));
    ::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE);
  }
}

bool consistent(Document &d) {
  const QString dir = d.getLayerDir(1);
  const qint64 n = qint64(d.layers[1].drawings.size());
  if (!QFile::exists(dir + "/" + format::drawingFileName(n - 1)) ||
      QFile::exists(dir + "/" + format::drawingFileName(n)))
    return false;
  const QStringList lines = readTextFile(dir + "/layerData.txt");
  return lines.size() == 5 + n;
}

}  // namespace

int main(int argc, char **argv) {
  QTemporaryDir scratch;
  qputenv("LOCALAPPDATA", scratch.filePath("local").toUtf8());
  qputenv("APPDATA", scratch.filePath("roaming").toUtf8());
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  (void)argc;
  (void)argv;

  const QString folder = makeProject(scratch.filePath("edits.zt"));
  DocumentHost host;
  auto doc = run(host.openFromUrl(folder));
  if (!doc || doc->layers.size() != 2 || doc->layers[1].drawings.size() != size_t(kDrawings)) {
    std::fprintf(stderr, "cannot open the project\n");
    return 1;
  }
  Document &d = *doc;
  d.linkSetting = 0;
  auto goFirst = [&] { run(d.drawingButtonPressed(1, 0)); };
  // Warm up: the blank PNG is encoded once, the first drawing read once.
  goFirst();
  run(d.addDrawing(0));
  goFirst();
  run(d.deleteDrawing());

  Samples addAfter, dupAfter, del, move, renames;
  bool ok = true;
  const QString dir = d.getLayerDir(1);
  for (int r = 0; r < kRuns; ++r) {
    goFirst();
    timed(addAfter, [&] { run(d.addDrawing(0)); });
    ok = ok && consistent(d) && d.layers[1].drawings.size() == size_t(kDrawings + 1);
    goFirst();
    timed(del, [&] { run(d.deleteDrawing()); });
    ok = ok && consistent(d) && d.layers[1].drawings.size() == size_t(kDrawings);
    goFirst();
    timed(dupAfter, [&] { run(d.addDrawing(3)); });
    ok = ok && consistent(d);
    goFirst();
    run(d.deleteDrawing());
    goFirst();
    timed(move, [&] { run(d.moveForward()); });
    ok = ok && consistent(d) && d.currentDrawing == 1;
    run(d.moveBack());
    // The bare renames of the same files.
    run(waitUntilNothingSaving());
    timed(renames, [&] { renameAlone(dir, kDrawings, true); });
    renameAlone(dir, kDrawings + 1, false);
    // Keep the undo list short; its backups are the deleted drawings' files.
    d.clearUndoLists();
  }

  auto report = [](const char *name, const Samples &s) {
    std::printf("%-28s p50 %7.2f ms   p99 %7.2f ms   encodes %lld   file reads %lld\n", name,
                bench::percentile(s.ms, 0.5), bench::percentile(s.ms, 0.99), (long long)s.encodes,
                (long long)s.reads);
  };
  std::printf("layer of %d drawings of 1920 x 1080, %d runs, each command at drawing 0\n", kDrawings, kRuns);
  report("add after (type 0)", addAfter);
  report("duplicate after (type 3)", dupAfter);
  report("delete", del);
  report("move forward", move);
  report("renames alone", renames);
  if (!ok) std::printf("model, files and layerData.txt did not agree after a command\n");
  const double ref = bench::percentile(renames.ms, 0.5);
  std::printf("\n");
  std::printf("figure: add_after_p50 = %.2f ms\n", bench::percentile(addAfter.ms, 0.5));
  std::printf("figure: add_after_p99 = %.2f ms\n", bench::percentile(addAfter.ms, 0.99));
  std::printf("figure: duplicate_after_p50 = %.2f ms\n", bench::percentile(dupAfter.ms, 0.5));
  std::printf("figure: duplicate_after_p99 = %.2f ms\n", bench::percentile(dupAfter.ms, 0.99));
  std::printf("figure: delete_p50 = %.2f ms\n", bench::percentile(del.ms, 0.5));
  std::printf("figure: delete_p99 = %.2f ms\n", bench::percentile(del.ms, 0.99));
  std::printf("figure: move_forward_p50 = %.2f ms\n", bench::percentile(move.ms, 0.5));
  std::printf("figure: move_forward_p99 = %.2f ms\n", bench::percentile(move.ms, 0.99));
  std::printf("figure: renames_alone_p50 = %.2f ms\n", ref);
  std::printf("figure: renames_alone_p99 = %.2f ms\n", bench::percentile(renames.ms, 0.99));
  std::printf("figure: add_after_vs_renames_alone = %.2f x\n", bench::percentile(addAfter.ms, 0.5) / ref);
  std::printf("figure: delete_vs_renames_alone = %.2f x\n", bench::percentile(del.ms, 0.5) / ref);
  std::printf("figure: move_forward_vs_renames_alone = %.2f x\n", bench::percentile(move.ms, 0.5) / ref);
  std::printf("figure: png_encodes_in_commands = %lld count\n",
              (long long)(addAfter.encodes + dupAfter.encodes + del.encodes + move.encodes));
  std::printf("figure: file_reads_in_commands = %lld count\n",
              (long long)(addAfter.reads + dupAfter.reads + del.reads + move.reads));
  std::printf("figure: edits_consistent = %d bool\n", ok ? 1 : 0);
  return ok ? 0 : 1;
}
