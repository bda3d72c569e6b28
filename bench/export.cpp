// Export speed and memory: 240 distinct 1920 x 1080 frames to MP4 with one
// and with five drawing layers, against ffmpeg alone encoding the same 240
// frames from PNG files on disk with the same arguments, in the same run;
// and a PNG sequence with every worker against one worker.

#include <qcoro/qcorotask.h>

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QTemporaryDir>
#include <cstdio>
#include <map>

#include "BenchSupport.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "media/ExportPlan.h"
#include "media/FFmpeg.h"
#include "utils/Png.h"
#include "utils/Utils.h"

using namespace zt;

namespace {

// The text makeProject writes to data.txt and camera.txt repeats 1920 and 1080 as literals, so a
// change of kW or kH has to be made there as well. kFrames sets both the drawings per layer and
// the frame total given to ffmpeg.
constexpr int kW = 1920, kH = 1080, kFrames = 240;
// Filled by the benchmarks and read by main once they have run. Each iteration overwrites its
// keys, so a figure is that of the last iteration.
std::map<std::string, double> g_figures;

// Answers the save panel with a fixed path.
class BenchHost : public DocumentHost {
 public:
  // exportSeconds sets this before each render; savePanel hands it back whatever name or type the
  // panel was asked for.
  QString answer;
  QCoro::Task<std::optional<QString>> savePanel(QStringList, QString, QString, QString) override {
    co_return answer;
  }
  // Every question gets the same answer, so an export never stops to wait for a person.
  QCoro::Task<QString> askQuestion(QString, QString, QStringList, QString) override {
    co_return QStringLiteral("Replace");
  }
};

// Creates the parent folders first, since QFile::open does not. The file is flushed and closed
// when f goes out of scope.
void put(const QString &path, const QByteArray &bytes) {
  QDir().mkpath(deletingLastPathComponent(path));
  QFile f(path);
  f.open(QIODevice::WriteOnly | QIODevice::Truncate);
  f.write(bytes);
}

// Line art: a few thick strokes that move with the frame.
QImage drawingFor(int frame, int layer) {
  QImage img(kW, kH, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised memory; the strokes need a transparent ground.
  img.fill(0);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor::fromHsv((frame * 7 + layer * 60) % 360, 200, 180), 12, Qt::SolidLine, Qt::RoundCap));
  for (int k = 0; k < 12; ++k) {
    // The remainders keep each stroke's start within 100..1819 across and 100..979 down. Frame 10,
    // layer 1, k 0 gives x = 100 + 90 = 190 and y = 100 + 60 = 160.
    const double x = 100 + (frame * 5 + k * 150 + layer * 40) % (kW - 200);
    const double y = 100 + (k * 83 + frame * 3 + layer * 30) % (kH - 200);
    p.drawLine(QPointF(x, y), QPointF(x + 200 + k * 10, y + 120 - k * 15));
    p.drawEllipse(QPointF(x + 50, y - 40), 60 + k * 3, 40);
  }
  return img;
}

// A project of `layers` drawing layers, each with kFrames one-frame drawings.
QString makeProject(const QString &folder, int layers) {
  put(folder + "/data.txt",
      "appVersion:2.12\nosVersion:bench\ncanvasWidth:1920\ncanvasHeight:1080\n"
      "framesPerSecond:24.0\nbackgroundColor:4294967295\n");
  put(folder + "/camera.txt", "cameraWidth:1920\ncameraHeight:1080\n-1:0,0,100,0");
  put(folder + "/0000/layerData.txt",
      "layerName:Background\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\n"
      "layerLocked:false\n0000:0000:0:\n");
  QImage bg(kW, kH, QImage::Format_ARGB32_Premultiplied);
  bg.fill(0);
  (void)writePngFile(folder + "/0000/0000.png", bg);
  for (int l = 1; l <= layers; ++l) {
    const QString dir = folder + "/" + padNumber(l, 4);
    QString text = "layerName:Layer " + QString::number(l) +
                   "\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\nlayerLocked:false\n";
    QDir().mkpath(dir);
    for (int d = 0; d < kFrames; ++d) {
      text += padNumber(d, 4) + ":0001:1:\n";
      (void)writePngFile(dir + "/" + padNumber(d, 4) + ".png", drawingFor(d, l));
    }
    put(dir + "/layerData.txt", text.toUtf8());
  }
  return folder;
}

std::shared_ptr<Document> open(BenchHost &host, const QString &folder) {
  // waitFor runs an event loop until the task ends, so the application object has to exist by now.
  return QCoro::waitFor(host.openFromUrl(folder));
}

// Wall time in seconds from the call of render until its task has ended. The worker count is set
// on each call, so one export's choice does not carry over to the next; 0 is the setting used for
// every worker.
double exportSeconds(BenchHost &host, Document &d, ExportType kind, const QString &out, int workers = 0) {
  host.answer = out;
  d.exportWorkers = workers;
  QElapsedTimer t;
  t.start();
  QCoro::waitFor(d.render(kind, "bench", false, false, kind == ExportType::gif ? 1.0 : 0, 1));
  return double(t.nsecsElapsed()) / 1e9;
}

// Resets the peak resident size the kernel keeps for the process.
void resetPeakMemory() {
  // On Linux, writing 5 sets the peak back to the current resident size, not to zero: the open
  // document still counts in the next reading.
  QFile f("/proc/self/clear_refs");
  if (f.open(QIODevice::WriteOnly)) f.write("5");
}

// Reads the kernel's high-water mark, given in kB: a value of 204800 becomes 200 MB. It covers
// this process only, not its children, and is 0 when the file or the line can't be read.
double peakMemoryMb() {
  QFile f("/proc/self/status");
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray &line : f.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
  return 0;
}

// Times ffmpeg over PNG files that an earlier export has left in framesFolder. A failure is only
// reported on stderr; the time is still returned.
double ffmpegAloneSeconds(const QString &framesFolder, const QString &out) {
  EncodeRequest r;
  r.kind = ExportType::quicktime;
  // Has to match framesPerSecond in the project's data.txt, so that both encodes make the same
  // 10-second movie.
  r.framesPerSecond = 24;
  r.framesFolder = framesFolder;
  r.output = out;
  r.quality = 1;
  r.totalFrames = kFrames;
  QElapsedTimer t;
  t.start();
  const int code = QCoro::waitFor(FFmpeg().execute(encoderArguments(r)));
  if (code != 0) std::fprintf(stderr, "ffmpeg alone failed: %d\n", code);
  return double(t.nsecsElapsed()) / 1e9;
}

// Benchmark functions take nothing but their State, so main passes the scratch folder and the two
// projects through these, set before the benchmarks run.
QTemporaryDir *g_scratch = nullptr;
QString g_one, g_five;

void BM_Mp4OneLayer(benchmark::State &s) {
  for (auto _ : s) {
    BenchHost host;
    auto d = open(host, g_one);
    // The reference: the same frames as PNG files, encoded by ffmpeg alone.
    const QString frames = g_scratch->path() + "/frames1";
    // Only prepares ffmpeg's input; its time is dropped.
    exportSeconds(host, *d, ExportType::png, frames + "/####.png");
    const double alone = ffmpegAloneSeconds(frames, g_scratch->path() + "/alone1.mp4");
    // Reset after the PNG export and the reference, so that their peak is not taken for the MP4
    // export's.
    resetPeakMemory();
    const double ours = exportSeconds(host, *d, ExportType::quicktime, g_scratch->path() + "/one.mp4");
    g_figures["mp4_one_layer_peak_memory"] = peakMemoryMb();
    g_figures["mp4_one_layer_s"] = ours;
    g_figures["ffmpeg_alone_s"] = alone;
    // Only our export counts as the iteration's time, not the opening, the PNG frames or the
    // reference.
    s.SetIterationTime(ours);
    QCoro::waitFor(d->close());
  }
}

// The reference reads finished frames, one picture each whatever the number of layers, so the work
// of combining five layers shows only on our side of the ratio.
void BM_Mp4FiveLayers(benchmark::State &s) {
  for (auto _ : s) {
    BenchHost host;
    auto d = open(host, g_five);
    const QString frames = g_scratch->path() + "/frames5";
    exportSeconds(host, *d, ExportType::png, frames + "/####.png");
    const double alone = ffmpegAloneSeconds(frames, g_scratch->path() + "/alone5.mp4");
    const double ours = exportSeconds(host, *d, ExportType::quicktime, g_scratch->path() + "/five.mp4");
    g_figures["mp4_five_layers_s"] = ours;
    g_figures["ffmpeg_alone5_s"] = alone;
    s.SetIterationTime(ours);
    QCoro::waitFor(d->close());
  }
}

void BM_PngSequenceWorkers(benchmark::State &s) {
  for (auto _ : s) {
    BenchHost host;
    auto d = open(host, g_one);
    const double one = exportSeconds(host, *d, ExportType::png, g_scratch->path() + "/seq1/s_####.png", 1);
    const double all = exportSeconds(host, *d, ExportType::png, g_scratch->path() + "/seqall/s_####.png", 0);
    g_figures["png_one_worker_s"] = one;
    g_figures["png_all_workers_s"] = all;
    // Read after the second export, so it is the count used with the setting 0, not the single
    // worker of the first.
    g_figures["png_workers"] = d->lastExportWorkers;
    s.SetIterationTime(all);
    QCoro::waitFor(d->close());
  }
}

}  // namespace

// One iteration already holds several full exports. UseManualTime is what makes the library take
// the value given to SetIterationTime.
BENCHMARK(BM_Mp4OneLayer)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_Mp4FiveLayers)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_PngSequenceWorkers)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

int main(int argc, char **argv) {
  zt::bench::initBench(argc, argv);
  QTemporaryDir scratch;
  g_scratch = &scratch;
  // Our own settings and temporary folders, never the user's.
  qputenv("APPDATA", (scratch.path() + "/appdata").toUtf8());
  qputenv("LOCALAPPDATA", (scratch.path() + "/localappdata").toUtf8());
  QGuiApplication app(argc, argv);
  // Both projects are drawn and written here, before any benchmark starts, so their 1,440 drawings
  // cost nothing in the figures.
  g_one = makeProject(scratch.path() + "/one.zt", 1);
  g_five = makeProject(scratch.path() + "/five.zt", 5);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Looking up a key that no benchmark has stored yields 0.
  auto f = [](const char *k) { return g_figures[k]; };
  // Ours over ffmpeg's, so lower is better: 12 s against 10 s prints 1.20 x.
  std::printf("figure: mp4_one_layer_vs_ffmpeg_alone = %.2f x\n", f("mp4_one_layer_s") / f("ffmpeg_alone_s"));
  std::printf("figure: mp4_one_layer_wall = %.2f s\n", f("mp4_one_layer_s"));
  std::printf("figure: ffmpeg_alone_wall = %.2f s\n", f("ffmpeg_alone_s"));
  std::printf("figure: mp4_one_layer_peak_memory = %.0f MB\n", f("mp4_one_layer_peak_memory"));
  std::printf("figure: mp4_five_layers_vs_ffmpeg_alone = %.2f x\n",
              f("mp4_five_layers_s") / f("ffmpeg_alone5_s"));
  // The other way up, one worker over all, so higher is better: 8 s against 2 s prints 4.00 x.
  std::printf("figure: png_sequence_all_workers_vs_one = %.2f x\n",
              f("png_one_worker_s") / f("png_all_workers_s"));
  std::printf("figure: png_sequence_workers = %.0f threads\n", f("png_workers"));
  return 0;
}
