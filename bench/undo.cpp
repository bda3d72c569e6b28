// Undo and redo of brush strokes on a 4096 x 4096 drawing with 100 stroke
// records on the list: what each record costs on disk (its raw backup, zstd)
// and in memory, and how long one undo and one redo take. The reference is a
// plain copy of the drawing's pixels in the same process.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPainter>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "document/Document.h"
#include "document/DocumentHost.h"
#include "document/DocumentUndo.h"
#include "utils/Prefs.h"
#include "utils/RawImage.h"
#include "utils/Utils.h"

using namespace zt;

namespace {

// Sets the default size main saves before opening the document, the bounds of the stroke points
// and the size asked of readRawBackup. At four bytes a pixel the raw drawing is 4096 * 4096 * 4 =
// 67,108,864 bytes.
constexpr int kSide = 4096;
constexpr int kRecords = 100;

// Blocks until the coroutine has finished, so a timed loop measures the whole step and not just
// its start. QCoro::waitFor runs an event loop while it waits, so the QApplication must exist
// first.
template <typename T>
T run(QCoro::Task<T> task) {
  return QCoro::waitFor(std::move(task));
}
void run(QCoro::Task<void> task) { QCoro::waitFor(std::move(task)); }

// The canvas's stroke renderer stands in as an antialiased polyline in the
// stroke's colour, width and paint mode.
void paintStroke(const Stroke &s, QImage &image) {
  QPainter p(&image);
  p.setCompositionMode(s.paint.blendMode);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor::fromRgba(s.paint.color), s.size, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  // Starting at 1 pairs each point with the one before it: 120 points give 119 segments, and a
  // stroke of fewer than two points draws nothing.
  for (size_t i = 1; i < s.points.size(); ++i)
    p.drawLine(QPointF(s.points[i - 1].x, s.points[i - 1].y), QPointF(s.points[i].x, s.points[i].y));
}

// Takes its numbers from the caller's generator, so successive calls give different strokes while
// a fixed seed repeats the whole series.
std::unique_ptr<Stroke> randomStroke(std::mt19937 &rng) {
  std::uniform_real_distribution<double> u(0, kSide), step(-60, 60), pressure(0.3, 1);
  std::vector<StrokePoint> points;
  StrokePoint pt{u(rng), u(rng), pressure(rng), 0};
  for (int i = 0; i < 120; ++i) {
    // Stored before it moves, so the starting point is part of the stroke. The clamp then holds
    // the walk on the drawing: 4090 with a step of 30 becomes 4096.
    points.push_back(pt);
    pt.x = std::clamp(pt.x + step(rng), 0.0, double(kSide));
    pt.y = std::clamp(pt.y + step(rng), 0.0, double(kSide));
    pt.pressure = pressure(rng);
  }
  const QRgb colours[] = {0xFF141414, 0xFFC81E28, 0xFF1E5AC8, 0xFF28A03C};
  Paint paint{colours[rng() % 4], QPainter::CompositionMode_SourceOver};
  // The width runs from 4 to 23: a remainder of 19 gives 4 + 19.
  return std::make_unique<Stroke>(points, paint, int(4 + rng() % 20), 255, 255, 1, false, 0, 0, 0, 0);
}

struct Session {
  DocumentHost host;
  std::shared_ptr<Document> doc;
  double diskBytesPerRecord = 0;
  double memoryBytesPerRecord = 0;
  double backupWriteMs = 0;
};

// Benchmark functions receive only their State, so they reach the document through this. It does
// not own the session, a local of main, and must be set before the benchmarks run.
Session *g_session = nullptr;
std::map<std::string, double> g_seconds;

// Fills the undo list in the order a stroke needs: the backup and the blank flag are taken before
// the stroke is painted, so they describe the drawing as it was.
void record(Session &s) {
  Document &d = *s.doc;
  std::mt19937 rng(2026);
  double disk = 0, memory = 0;
  QElapsedTimer backupTimer;
  double backupNs = 0;
  for (int i = 0; i < kRecords; ++i) {
    auto a = std::make_unique<StrokeAction>();
    // The span includes the wait, so the time covers the finished write, and the file size read
    // further down is not that of a half-written backup.
    backupTimer.start();
    a->backupId = d.saveToBackup();
    run(d.waitForBackups());  // counted separately: the canvas writes it off the UI thread
    backupNs += double(backupTimer.nsecsElapsed());
    // Must be read before the flag is cleared below, or even the first record would say that the
    // drawing had content.
    a->flag = d.layers[size_t(d.currentLayer)].drawings[size_t(d.currentDrawing)].isBlank;
    a->stroke = randomStroke(rng);
    // The action is moved into the history before the stroke is painted, which leaves `a` null.
    // The stroke itself stays at its heap address, so this reference is used instead.
    const Stroke &stroke = *a->stroke;
    // Counts the points' allocated capacity, not just those in use, and two bytes for each
    // character of the backup's name.
    memory += double(sizeof(StrokeAction) + sizeof(Stroke) + stroke.points.capacity() * sizeof(StrokePoint) +
                     size_t(a->backupId->size()) * sizeof(QChar));
    disk += double(QFileInfo(combinePath(tempFolder(), *a->backupId)).size());
    d.history.appendDirect(std::move(a));
    d.strokeRenderer(stroke, d.canvasImage);
    d.layers[size_t(d.currentLayer)].drawings[size_t(d.currentDrawing)].isBlank = false;
    d.canvasChanged = true;
    d.history.finishDirect();
  }
  s.diskBytesPerRecord = disk / kRecords;
  s.memoryBytesPerRecord = memory / kRecords;
  // Nanoseconds to milliseconds per record: 5e9 ns over 100 records is 50 ms.
  s.backupWriteMs = backupNs / kRecords / 1e6;
}

void BM_CopyDrawing(benchmark::State &state) {
  const QImage &src = g_session->doc->canvasImage;
  for (auto _ : state) {
    // An explicit copy() duplicates the pixels; plain assignment of a QImage would only share them
    // and time nothing useful.
    QImage copy = src.copy();
    benchmark::DoNotOptimize(copy.constBits());
  }
}

// Reading the newest record's backup alone: most of what an undo costs.
void BM_ReadBackup(benchmark::State &state) {
  Document &d = *g_session->doc;
  const QString path = combinePath(tempFolder(), *d.history.top()->backupId);
  for (auto _ : state) {
    std::optional<QImage> image = readRawBackup(path, kSide, kSide);
    if (!image) state.SkipWithError("backup unreadable");
    state.PauseTiming();
    if (image) keepSpareCanvas(std::move(*image));
    state.ResumeTiming();
  }
}

// The untimed redo puts the stroke back after each undo, so every iteration works on the newest
// record and the list never runs down.
void BM_UndoStroke(benchmark::State &state) {
  Document &d = *g_session->doc;
  for (auto _ : state) {
    run(d.undoPressed(false));
    state.PauseTiming();
    run(d.redoPressed(false));
    state.ResumeTiming();
  }
  if (!d.undoFailures.isEmpty()) state.SkipWithError("an undo step failed");
}

// The mirror of the undo benchmark: an untimed undo first gives each timed redo something to do,
// and the document ends as it began.
void BM_RedoStroke(benchmark::State &state) {
  Document &d = *g_session->doc;
  for (auto _ : state) {
    state.PauseTiming();
    run(d.undoPressed(false));
    state.ResumeTiming();
    run(d.redoPressed(false));
  }
  if (!d.undoFailures.isEmpty()) state.SkipWithError("a redo step failed");
}

// Reporting aggregates still includes the median, which Recorder depends on; 30 iterations in 5
// repetitions make 150 copies.
BENCHMARK(BM_CopyDrawing)->Unit(benchmark::kMillisecond)->Iterations(30)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadBackup)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_UndoStroke)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RedoStroke)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(5)->ReportAggregatesOnly(true);

// Keeps each median for main while the usual console output goes on. Accumulated time over
// iterations is seconds per iteration, whatever unit is displayed, and the bare function name is
// the key main looks up.
class Recorder : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs)
      // The median of the repetitions: this machine's load comes and goes.
      if (r.iterations > 0 && r.aggregate_name == "median")
        g_seconds[r.run_name.function_name] = r.real_accumulated_time / double(r.iterations);
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char **argv) {
  QTemporaryDir scratch;
  // The environment is set before QApplication is built, because Qt picks its platform plugin
  // there, and before any preferences are saved. Declared first, the scratch folder is removed
  // last.
  qputenv("LOCALAPPDATA", scratch.filePath("local").toUtf8());
  qputenv("APPDATA", scratch.filePath("roaming").toUtf8());
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Saved before the open, since a document opened without a path is expected to take this size;
  // the width is checked below.
  savePrefsNow({{"defaultwidth", kSide}, {"defaultheight", kSide}});

  Session session;
  session.doc = run(session.host.openFromUrl(std::nullopt));
  if (!session.doc || session.doc->canvasImage.width() != kSide) {
    std::fprintf(stderr, "cannot open a %d x %d document\n", kSide, kSide);
    return 1;
  }
  // Must be set before record(), which calls it for every stroke.
  session.doc->strokeRenderer = paintStroke;
  record(session);
  g_session = &session;

  benchmark::Initialize(&argc, argv);
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();

  // Seconds to milliseconds: 0.02 becomes 20.
  const double copyMs = g_seconds["BM_CopyDrawing"] * 1e3;
  const double undoMs = g_seconds["BM_UndoStroke"] * 1e3;
  const double redoMs = g_seconds["BM_RedoStroke"] * 1e3;
  std::printf("\n");
  std::printf("figure: undo_backup_disk_per_record = %.0f KB\n", session.diskBytesPerRecord / 1024);
  // A backup of 671,089 bytes against the 67,108,864 raw ones prints as 0.0100.
  std::printf("figure: undo_backup_vs_raw_pixels = %.4f x\n",
              session.diskBytesPerRecord / (double(kSide) * kSide * 4));
  std::printf("figure: undo_record_memory_per_record = %.0f bytes\n", session.memoryBytesPerRecord);
  std::printf("figure: undo_backup_write_4096 = %.1f ms\n", session.backupWriteMs);
  std::printf("figure: undo_stroke_4096 = %.1f ms\n", undoMs);
  std::printf("figure: redo_stroke_4096 = %.1f ms\n", redoMs);
  std::printf("figure: undo_backup_read_4096 = %.1f ms\n", g_seconds["BM_ReadBackup"] * 1e3);
  std::printf("figure: undo_stroke_vs_pixel_copy = %.2f x\n", undoMs / copyMs);
  std::printf("figure: redo_stroke_vs_pixel_copy = %.2f x\n", redoMs / copyMs);
  return 0;
}
