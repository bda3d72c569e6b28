// Playback of a 1920 x 1080 project with 20 drawing layers and a sound
// layer at 24 fps, previews at the default divisor on two worker threads:
// how many frames are shown late once the clock runs, and how long a scrub
// takes from the playhead change to the picture with its snippet queued.

#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTest>
#include <cstdio>

#include "BenchSupport.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "utils/ActionQueue.h"
#include "utils/CodecCounters.h"
#include "utils/Utils.h"

using namespace zt;

namespace {

void put(const QString &path, const QByteArray &bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  f.open(QIODevice::WriteOnly | QIODevice::Truncate);
  f.write(bytes);
}

// 20 layers of 12 drawings of 2 frames (a 24-frame movie that changes at
// every second frame), each a coloured disc on transparency, and a sound
// layer that clicks at every whole second.
QString makeProject(const QString &folder) {
  const int w = 1920, h = 1080;
  put(folder + "/data.txt",
      "appVersion:2.12\nosVersion:bench\ncanvasWidth:1920\ncanvasHeight:1080\n"
      "framesPerSecond:24.0\nbackgroundColor:4294967295\n");
  put(folder + "/camera.txt", "cameraWidth:1920\ncameraHeight:1080\n-1:0,0,100,0");
  put(folder + "/0000/layerData.txt",
      "layerName:Background\nlayerOpacity:100\nlayerBlendMode:Normal\n"
      "layerClippingMask:false\nlayerLocked:false\n0000:0000:0:\n");
  QImage white(w, h, QImage::Format_ARGB32);
  white.fill(Qt::white);
  white.save(folder + "/0000/0000.png");
  for (int l = 1; l <= 20; ++l) {
    QString text =
        "layerName:L\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\nlayerLocked:false\n";
    const QString dir = folder + "/" + padNumber(l, 4);
    QDir().mkpath(dir);
    for (int d = 0; d < 12; ++d) {
      text += padNumber(d, 4) + ":0002:1:\n";
      QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
      img.fill(0);
      QPainter p(&img);
      p.setBrush(QColor::fromHsv((l * 17 + d * 29) % 360, 200, 220));
      p.drawEllipse(QPoint(80 * l, 100 + 70 * d), 120, 120);
      p.end();
      img.save(dir + "/" + padNumber(d, 4) + ".png");
    }
    put(dir + "/layerData.txt", text.toUtf8());
  }
  const QString sound = folder + "/0021";
  QDir().mkpath(sound);
  QProcess::execute("ffmpeg", {"-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                               "aevalsrc='if(lt(mod(t,1),0.01),0.8,0)':s=48000:d=10", sound + "/click.wav"});
  put(sound + "/layerData.txt",
      "layerName:Click\nlayerOpacity:100\naudio:click.wav\nlayerLocked:false\n0000:0000:0:\n0001:0240:0:0\n");
  return folder;
}

}  // namespace

int main(int argc, char **argv) {
  bench::initBench(argc, argv);
  // Sound durations come from Qt's FFmpeg media backend, as in the program.
  qputenv("QT_MEDIA_BACKEND", "ffmpeg");
  QGuiApplication app(argc, argv);
  const QString root = QDir::tempPath() + "/zeltra-bench-playback-" + uniqueId().left(8);
  qputenv("LOCALAPPDATA", (root + "/local").toUtf8());
  qputenv("APPDATA", (root + "/app").toUtf8());
  const QString folder = makeProject(root + "/p.zt");
  DocumentHost host;
  auto doc = QCoro::waitFor(host.openFromUrl(folder));
  if (!doc) return 1;
  if (!QTest::qWaitFor([&] { return !doc->mixingAudio; }, 60000)) return 1;
  doc->previewThreads = 2;

  // (a) Late frames: each frame shown more than one frame after it was due.
  std::vector<qint64> shownAt;
  QElapsedTimer clock;
  doc->frameShown = [&](qint64) {
    if (shownAt.empty()) clock.start();
    shownAt.push_back(clock.nsecsElapsed() / 1000);
  };
  detach(doc->startPlayback());
  const int frames = 24 * 10;
  if (!QTest::qWaitFor([&] { return qint64(shownAt.size()) > frames; }, 120000))
    std::fprintf(stderr, "playback showed only %zu frames\n", shownAt.size());
  doc->stopPlayback();
  int late = 0;
  const double frameUs = 1e6 / 24;
  // The first frame shows before the sound is started and the clock runs:
  // the clock's frames are measured from the second one.
  for (size_t k = 2; k < shownAt.size(); ++k) {
    const double behind = double(shownAt[k] - shownAt[1]) - double(k - 1) * frameUs;
    if (behind > frameUs && late++ == 0)
      std::printf("first late frame: %zu, %.1f ms behind\n", k, behind / 1000);
  }

  // (c) Scrubs: playhead change -> picture on the canvas, snippet queued.
  // The playhead jumps 7 frames at a time (3 or 4 drawings on every layer)
  // at a pointer's pace, one change every 40 ms; before the first the
  // artist has rested long enough for the drawings around the playhead to
  // be decoded. The reference run decodes nothing ahead.
  doc->currentLayer = 10;
  int misses = 0;
  auto scrubs = [&](qint64 ahead) {
    doc->prefetchFrames = ahead;
    doc->imagesCache.clearCache();
    doc->prefetchAroundPlayhead();
    if (!QTest::qWaitFor([&] { return doc->prefetchPending == 0; }, 60000))
      std::fprintf(stderr, "frames were still being decoded ahead\n");
    std::vector<double> ms;
    for (int i = 0; i < 200; ++i) {
      doc->playhead = (i * 7) % 24;
      QElapsedTimer t;
      t.start();
      const qint64 reads = codecCounters().imageReads;
      QCoro::waitFor(doc->scrub());
      ms.push_back(double(t.nsecsElapsed()) / 1e6);
      if (ahead > 0 && ms.back() > 16) {
        ++misses;
        // What a slow scrub waited for: files it had to read itself.
        std::printf("slow scrub %d to frame %lld: %.1f ms, %lld files read\n", i, qint64(doc->playhead),
                    ms.back(), codecCounters().imageReads - reads);
      }
      const int rest = 40 - int(t.elapsed());
      if (rest > 0) QTest::qWait(rest);
    }
    return ms;
  };
  const std::vector<double> scrubMs = scrubs(doc->prefetchFrames);  // the program's own window
  const std::vector<double> coldMs = scrubs(0);
  QDir(root).removeRecursively();
  std::printf("figure: playback_frames_shown = %zu frames\n", shownAt.size());
  std::printf("figure: playback_frames_late = %d frames\n", late);
  std::printf("figure: scrub_p99 = %.2f ms\n", bench::percentile(scrubMs, 0.99));
  std::printf("figure: scrub_median = %.2f ms\n", bench::percentile(scrubMs, 0.5));
  std::printf("figure: scrub_over_16ms = %d of 200 scrubs\n", misses);
  std::printf("figure: scrub_p99_without_decoding_ahead = %.2f ms\n", bench::percentile(coldMs, 0.99));
  std::printf("figure: scrub_median_without_decoding_ahead = %.2f ms\n", bench::percentile(coldMs, 0.5));
  return 0;
}
