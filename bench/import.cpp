// Import of a video and of an image sequence into a 1920 x 1080 project.
//
// Video: a 240-frame 1920 x 1080 video made by ffmpeg here; the import's wall
// time (frame count, decode to canvas-sized PNG files, the layer added)
// against ffmpeg decoding the same video to PNG files alone, in the same run.
//
// Sequence: 240 PNG files of 1920 x 1080; the import with all workers
// against one worker.

#include "media/Import.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

#include "BenchProject.h"
#include "BenchSupport.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "utils/Png.h"
#include "utils/Utils.h"

using namespace zt;

namespace {

using bench::run;

constexpr int kFrames = 240;

bool ffmpeg(const QStringList &args) {
  QProcess p;
  p.setProgram("ffmpeg");
  p.setArguments(QStringList{"-nostdin", "-y", "-v", "error"} + args);
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.start();
  p.waitForFinished(-1);
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

double msOf(const std::function<void()> &fn) {
  QElapsedTimer t;
  t.start();
  fn();
  return double(t.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char **argv) {
  QTemporaryDir scratch;
  qputenv("LOCALAPPDATA", scratch.filePath("local").toUtf8());
  qputenv("APPDATA", scratch.filePath("roaming").toUtf8());
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  const QString video = scratch.filePath("clip.mp4");
  if (!ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=24", "-frames:v", QString::number(kFrames),
               "-c:v", "libx264", "-pix_fmt", "yuv420p", video})) {
    std::printf("ffmpeg could not make the video\n");
    return 1;
  }

  DocumentHost host;
  auto doc = run(host.openFromUrl(std::nullopt));
  if (!doc) return 1;

  // The reference: ffmpeg alone, with the import's own filter and output.
  const QString refDir = scratch.filePath("reference");
  QDir().mkpath(refDir);
  auto reference = [&] {
    ffmpeg(import::inputArguments(video) + QStringList{"-pix_fmt", "rgba", "-vf",
                                                       import::videoFilter(1920, 1080), "-start_number", "0",
                                                       import::framesPattern(refDir)});
  };
  // The reference runs before and after the import; the faster run counts,
  // so a cold start or a busy moment does not favour the import.
  const double refBefore = msOf(reference);
  const double importMs = msOf([&] { run(doc->importVideo2({video})); });
  const double refMs = std::min(refBefore, msOf(reference));
  const qsizetype made = doc->layers.empty() ? 0 : qsizetype(doc->layers.back().drawings.size());

  // The sequence: distinct pictures, so none is consolidated or trivial.
  const QString seqDir = scratch.filePath("sequence");
  QDir().mkpath(seqDir);
  QStringList files;
  for (int i = 0; i < kFrames; ++i) {
    QImage img(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor::fromHsv((i * 7) % 360, 200, 220));
    p.drawEllipse(QPointF(200 + i * 6, 540), 300, 200);
    p.drawText(QPointF(100, 100), QString::number(i));
    p.end();
    const QString path = seqDir + QString("/seq%1.png").arg(i);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(encodePng(img));
    files << path;
  }
  doc->importWorkers = 1;
  const double oneMs = msOf([&] { run(doc->importVideo2(files)); });
  doc->importWorkers = 0;
  const double allMs = msOf([&] { run(doc->importVideo2(files)); });
  const int workers = doc->lastImportWorkers;

  std::printf("video frames imported: %lld\n", static_cast<long long>(made));
  std::printf("figure: import_video_240_1080p = %.0f ms\n", importMs);
  std::printf("figure: ffmpeg_decode_to_png_240_1080p = %.0f ms\n", refMs);
  std::printf("figure: import_video_vs_ffmpeg_decode = %.2f x\n", refMs > 0 ? importMs / refMs : 0.0);
  std::printf("figure: import_sequence_one_worker = %.0f ms\n", oneMs);
  std::printf("figure: import_sequence_all_workers = %.0f ms (%d workers)\n", allMs, workers);
  std::printf("figure: import_sequence_speedup_all_vs_one = %.2f x\n", allMs > 0 ? oneMs / allMs : 0.0);
  return 0;
}
