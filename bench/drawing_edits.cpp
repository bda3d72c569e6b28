// Inserting, deleting and moving a drawing at the start of a layer of 1,000
// drawings of 1920 x 1080: every later file is renumbered. Each command is
// timed from its call until it returns, which is what the window waits for
// (the model, the cache and the screen have changed); the file work behind
// it is then awaited untimed, and model, files and layerData.txt checked to
// agree. The bare renames of the same files are timed in the same run. PNG
// encodes and file reads during the commands are counted: a command renames
// and copies files, it never touches pixels.
//
// A second phase runs the same commands beside a writer of large files
// forced to the disk (fsync), as another program flushing would: a command
// must not wait for the file system's journal meanwhile. ZELTRA_BENCH_DISK_MB
// sets the writer's file size (512 MB by default), ZELTRA_BENCH_DISK_RUNS the
// number of runs (50).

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
#include <QThread>
#include <atomic>
#include <cstdio>
#include <map>
#include <thread>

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
  // The same less the time the thread stood ready for a core (other
  // programs on a busy machine), which leaves what it waited for itself.
  std::vector<double> msOnCore;
  qint64 encodes = 0, reads = 0;
};

// Nanoseconds this thread has stood ready to run without a core.
qint64 runQueueNanos() {
  QFile f("/proc/thread-self/schedstat");
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> fields = f.readAll().split(' ');
  return fields.size() > 1 ? fields[1].toLongLong() : 0;
}

template <typename F>
void timed(Samples &s, F &&command) {
  const qint64 e0 = codecCounters().pngEncodes, r0 = codecCounters().imageReads;
  const qint64 q0 = runQueueNanos();
  QElapsedTimer t;
  t.start();
  command();
  const qint64 wall = t.nsecsElapsed();
  s.ms.push_back(double(wall) / 1e6);
  s.msOnCore.push_back(double(wall - (runQueueNanos() - q0)) / 1e6);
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

// A writer of large files, each forced to the disk before the next begins,
// in `folder` (on the working copy's file system); two files in turn.
class DiskWriter {
 public:
  DiskWriter(const QString &folder, qint64 megabytes) {
    QDir().mkpath(folder);
    thread_ = std::thread([this, folder, megabytes] {
      std::vector<char> block(1 << 20, 'z');
      for (int i = 0; !stop_; ++i) {
        const QByteArray path = QFile::encodeName(folder + QString("/load-%1").arg(i % 2));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) return;
        for (qint64 m = 0; m < megabytes && !stop_; ++m) {
          if (::write(fd, block.data(), block.size()) != ssize_t(block.size())) break;
          written_ += 1;
        }
        ::fsync(fd);
        ::close(fd);
        files_ += 1;
      }
    });
  }
  ~DiskWriter() {
    stop_ = true;
    thread_.join();
  }
  qint64 megabytesWritten() const { return written_; }
  qint64 filesFlushed() const { return files_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<qint64> written_{0}, files_{0};
  std::thread thread_;
};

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

  const QString dir = d.getLayerDir(1);
  // Until the file work behind the commands has ended: files and
  // layerData.txt are then what the model says.
  auto settle = [&] {
    run(d.fileWork.waitIdle());
    run(waitUntilNothingSaving());
  };
  struct Phase {
    Samples addAfter, dupAfter, del, move, renames;
    // From the command's call until its files agree.
    std::vector<double> addAfterFiles, delFiles, moveFiles;
  };
  bool ok = true;
  auto phase = [&](Phase &p, int runs) {
    auto untilFiles = [&](std::vector<double> &out, const Samples &s) {
      QElapsedTimer t;
      t.start();
      settle();
      out.push_back(s.ms.back() + double(t.nsecsElapsed()) / 1e6);
    };
    for (int r = 0; r < runs; ++r) {
      goFirst();
      settle();
      timed(p.addAfter, [&] { run(d.addDrawing(0)); });
      untilFiles(p.addAfterFiles, p.addAfter);
      ok = ok && consistent(d) && d.layers[1].drawings.size() == size_t(kDrawings + 1);
      goFirst();
      settle();
      timed(p.del, [&] { run(d.deleteDrawing()); });
      untilFiles(p.delFiles, p.del);
      ok = ok && consistent(d) && d.layers[1].drawings.size() == size_t(kDrawings);
      goFirst();
      settle();
      timed(p.dupAfter, [&] { run(d.addDrawing(3)); });
      settle();
      ok = ok && consistent(d);
      goFirst();
      run(d.deleteDrawing());
      goFirst();
      settle();
      timed(p.move, [&] { run(d.moveForward()); });
      untilFiles(p.moveFiles, p.move);
      ok = ok && consistent(d) && d.currentDrawing == 1;
      run(d.moveBack());
      // The bare renames of the same files.
      settle();
      timed(p.renames, [&] { renameAlone(dir, kDrawings, true); });
      renameAlone(dir, kDrawings + 1, false);
      // Keep the undo list short; its backups are the deleted drawings' files.
      d.clearUndoLists();
    }
    settle();
    ok = ok && d.fileWork.failure().isEmpty();
  };
  Phase quiet, busy;
  phase(quiet, kRuns);
  const Samples &addAfter = quiet.addAfter, &dupAfter = quiet.dupAfter, &del = quiet.del, &move = quiet.move,
                &renames = quiet.renames;
  qint64 diskMegabytes = 0, diskFiles = 0;
  {
    const qint64 fileMb = qEnvironmentVariableIsSet("ZELTRA_BENCH_DISK_MB")
                              ? qEnvironmentVariable("ZELTRA_BENCH_DISK_MB").toLongLong()
                              : 512;
    const int runs = qEnvironmentVariableIsSet("ZELTRA_BENCH_DISK_RUNS")
                         ? qEnvironmentVariable("ZELTRA_BENCH_DISK_RUNS").toInt()
                         : kRuns;
    DiskWriter writer(scratch.filePath("disk-load"), std::max<qint64>(16, fileMb));
    // The writer's dirty pages are on their way to the disk before the
    // first command.
    while (writer.megabytesWritten() < std::min<qint64>(64, fileMb)) QThread::msleep(10);
    phase(busy, std::max(1, runs));
    diskMegabytes = writer.megabytesWritten();
    diskFiles = writer.filesFlushed();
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
  std::printf("beside a disk writer (%lld MB written, %lld files flushed):\n", (long long)diskMegabytes,
              (long long)diskFiles);
  report("add after (type 0)", busy.addAfter);
  report("duplicate after (type 3)", busy.dupAfter);
  report("delete", busy.del);
  report("move forward", busy.move);
  report("renames alone", busy.renames);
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
  std::printf("figure: add_after_until_files_p50 = %.2f ms\n", bench::percentile(quiet.addAfterFiles, 0.5));
  std::printf("figure: delete_until_files_p50 = %.2f ms\n", bench::percentile(quiet.delFiles, 0.5));
  std::printf("figure: move_forward_until_files_p50 = %.2f ms\n", bench::percentile(quiet.moveFiles, 0.5));
  std::printf("figure: renames_alone_p50 = %.2f ms\n", ref);
  std::printf("figure: renames_alone_p99 = %.2f ms\n", bench::percentile(renames.ms, 0.99));
  std::printf("figure: add_after_vs_renames_alone = %.2f x\n", bench::percentile(addAfter.ms, 0.5) / ref);
  std::printf("figure: delete_vs_renames_alone = %.2f x\n", bench::percentile(del.ms, 0.5) / ref);
  std::printf("figure: move_forward_vs_renames_alone = %.2f x\n", bench::percentile(move.ms, 0.5) / ref);
  std::printf("figure: png_encodes_in_commands = %lld count\n",
              (long long)(addAfter.encodes + dupAfter.encodes + del.encodes + move.encodes));
  std::printf("figure: file_reads_in_commands = %lld count\n",
              (long long)(addAfter.reads + dupAfter.reads + del.reads + move.reads));
  std::printf("figure: busy_disk_add_after_p50 = %.2f ms\n", bench::percentile(busy.addAfter.ms, 0.5));
  std::printf("figure: busy_disk_add_after_p99 = %.2f ms\n", bench::percentile(busy.addAfter.ms, 0.99));
  std::printf("figure: busy_disk_duplicate_after_p99 = %.2f ms\n", bench::percentile(busy.dupAfter.ms, 0.99));
  std::printf("figure: busy_disk_delete_p50 = %.2f ms\n", bench::percentile(busy.del.ms, 0.5));
  std::printf("figure: busy_disk_delete_p99 = %.2f ms\n", bench::percentile(busy.del.ms, 0.99));
  std::printf("figure: busy_disk_move_forward_p50 = %.2f ms\n", bench::percentile(busy.move.ms, 0.5));
  std::printf("figure: busy_disk_move_forward_p99 = %.2f ms\n", bench::percentile(busy.move.ms, 0.99));
  std::printf("figure: busy_disk_add_after_p99_less_core_waits = %.2f ms\n",
              bench::percentile(busy.addAfter.msOnCore, 0.99));
  std::printf("figure: busy_disk_delete_p99_less_core_waits = %.2f ms\n",
              bench::percentile(busy.del.msOnCore, 0.99));
  std::printf("figure: busy_disk_move_forward_p99_less_core_waits = %.2f ms\n",
              bench::percentile(busy.move.msOnCore, 0.99));
  std::printf("figure: busy_disk_add_after_until_files_p99 = %.2f ms\n",
              bench::percentile(busy.addAfterFiles, 0.99));
  std::printf("figure: busy_disk_renames_alone_p99 = %.2f ms\n", bench::percentile(busy.renames.ms, 0.99));
  std::printf("figure: edits_consistent = %d bool\n", ok ? 1 : 0);
  return ok ? 0 : 1;
}
