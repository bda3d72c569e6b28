// Sound against picture over five minutes of playback: a 160 x 120 project
// at 24 fps with a sound layer that clicks at every whole second plays from
// its first frame to its last. The program logs when it shows each whole
// second's frame; parec records a null sink's monitor on a sound server of
// the bench's own. The offset between each click in the recording and its
// frame is printed at the start and at the end (the recording's own start is
// unknown, so what counts is how far the offset moves). Without a sound
// server the player's own position at each of those frames stands in.

#include <qcoro/qcorotask.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "BenchSupport.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "document/XoAudioPlayer.h"
#include "utils/ActionQueue.h"
#include "utils/Utils.h"

using namespace zt;

namespace {

constexpr int kSeconds = 300, kFps = 24, kRate = 48000;

void put(const QString &path, const QByteArray &bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  f.open(QIODevice::WriteOnly | QIODevice::Truncate);
  f.write(bytes);
}

QString makeProject(const QString &folder) {
  const QByteArray frames = QByteArray::number(kSeconds * kFps).rightJustified(4, '0');
  put(folder + "/data.txt",
      "appVersion:2.12\nosVersion:bench\ncanvasWidth:160\ncanvasHeight:120\n"
      "framesPerSecond:24.0\nbackgroundColor:4294967295\n");
  put(folder + "/camera.txt", "cameraWidth:160\ncameraHeight:120\n-1:0,0,100,0");
  put(folder + "/0000/layerData.txt",
      "layerName:Background\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\n"
      "layerLocked:false\n0000:0000:0:\n");
  QImage white(160, 120, QImage::Format_ARGB32);
  white.fill(Qt::white);
  white.save(folder + "/0000/0000.png");
  // A drawing every half second, so previews keep being made and released.
  QByteArray lines;
  for (int d = 0; d < kSeconds * 2; ++d) {
    lines += padNumber(d, 4).toUtf8() + ":0012:1:\n";
    QImage img(160, 120, QImage::Format_ARGB32);
    img.fill(QColor::fromHsv((d * 37) % 360, 200, 220));
    img.save(folder + "/0001/" + padNumber(d, 4) + ".png");
  }
  put(folder + "/0001/layerData.txt",
      "layerName:L\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\nlayerLocked:false\n" +
          lines);
  QDir().mkpath(folder + "/0002");
  QProcess::execute("ffmpeg",
                    {"-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                     QString("aevalsrc='if(lt(mod(t,1),0.01),0.8,0)':s=%1:d=%2").arg(kRate).arg(kSeconds),
                     folder + "/0002/click.wav"});
  put(folder + "/0002/layerData.txt",
      "layerName:Click\nlayerOpacity:100\naudio:click.wav\nlayerLocked:false\n0000:0000:0:\n0001:" + frames +
          ":0:0\n");
  return folder;
}

// The bench's own sound server with a null sink "zeltra_null".
struct Server {
  QTemporaryDir dir;
  QProcess process;
  bool ready = false;
  void start() {
    if (!dir.isValid() || QStandardPaths::findExecutable("pulseaudio").isEmpty() ||
        QStandardPaths::findExecutable("parec").isEmpty())
      return;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", dir.path());
    env.insert("XDG_RUNTIME_DIR", dir.path());
    env.insert("PULSE_RUNTIME_PATH", dir.path() + "/pulse");
    env.remove("PULSE_SERVER");
    process.setProcessEnvironment(env);
    process.start(QStandardPaths::findExecutable("pulseaudio"),
                  {"--daemonize=no", "-n", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
                   "--load=module-null-sink sink_name=zeltra_null",
                   "--load=module-native-protocol-unix auth-anonymous=1 socket=" + dir.path() + "/native"});
    if (!process.waitForStarted(5000)) return;
    qputenv("PULSE_SERVER", ("unix:" + dir.path() + "/native").toUtf8());
    for (int i = 0; i < 50 && !ready; ++i) {
      QProcess info;
      info.start("pactl", {"info"});
      ready = info.waitForFinished(2000) && info.exitCode() == 0;
      if (!ready) QThread::msleep(100);
    }
  }
  ~Server() {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    process.waitForFinished(3000);
  }
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  bench::initBench(argc, argv);
  qputenv("QT_MEDIA_BACKEND", "ffmpeg");
  Server server;
  server.start();  // before Qt's sound engine looks for a server
  QGuiApplication app(argc, argv);
  QTemporaryDir root;
  qputenv("LOCALAPPDATA", (root.path() + "/local").toUtf8());
  qputenv("APPDATA", (root.path() + "/app").toUtf8());
  const QString folder = makeProject(root.path() + "/p.zt");
  DocumentHost host;
  auto doc = QCoro::waitFor(host.openFromUrl(folder));
  if (!doc) return 1;
  if (!QTest::qWaitFor([&] { return !doc->mixingAudio; }, 120000)) return 1;
  doc->playhead = 0;

  const QString recording = root.path() + "/monitor.raw";
  QProcess parec;
  if (server.ready) {
    parec.start("parec", {"-d", "zeltra_null.monitor", "--latency-msec=20", "--format=s16le", "--rate=48000",
                          "--channels=1", "--raw", "--file-format=raw", recording});
    parec.waitForStarted(5000);
    QTest::qWait(500);
  }
  QElapsedTimer clock;
  clock.start();
  const qint64 recordingStartedUs = clock.nsecsElapsed() / 1000;  // roughly: parec runs already
  std::vector<double> shownUs(kSeconds, -1), positionUs(kSeconds, -1);
  qint64 lastFrame = -1;
  doc->frameShown = [&](qint64 frame) {
    lastFrame = frame;
    if (frame % kFps != 0 || frame / kFps >= kSeconds) return;
    const size_t s = size_t(frame / kFps);
    if (shownUs[s] >= 0) return;
    shownUs[s] = double(clock.nsecsElapsed() / 1000);
    if (doc->audioPlayer) positionUs[s] = double(doc->audioPlayer->positionUs());
  };
  detach(doc->startPlayback());
  // The seconds never shown stay unmeasured below.
  if (!QTest::qWaitFor([&] { return lastFrame >= kSeconds * kFps - 1; }, (kSeconds + 60) * 1000))
    std::fprintf(stderr, "playback stopped before its last frame\n");
  QTest::qWait(300);
  doc->stopPlayback();
  const bool sink = doc->audioPlayer && doc->audioPlayer->hasSink();
  if (parec.state() != QProcess::NotRunning) {
    parec.terminate();
    parec.waitForFinished(5000);
  }

  // Offsets (ms) of each second's click against its frame.
  std::vector<double> offsets(kSeconds, qQNaN());
  const char *method = "player position";
  QFile f(recording);
  const QByteArray b = server.ready && sink && f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  int loudest = 0;
  for (qsizetype i = 0; i + 2 <= b.size(); i += 2)
    loudest = std::max(loudest, std::abs(int(qFromLittleEndian<qint16>(b.constData() + i))));
  if (server.ready)
    std::printf("recorded: %.1f s, loudest sample %d\n", double(b.size()) / 2 / kRate, loudest);
  if (loudest > 8000) {
    method = "null sink recording";
    const qsizetype n = b.size() / 2;
    std::vector<double> clicksUs;
    qsizetype quiet = kRate;  // samples since the last loud one
    for (qsizetype i = 0; i < n; ++i) {
      const int v = std::abs(qFromLittleEndian<qint16>(b.constData() + 2 * i));
      if (v > 8000) {
        if (quiet > kRate / 2) clicksUs.push_back(double(recordingStartedUs) + double(i) * 1e6 / kRate);
        quiet = 0;
      } else {
        ++quiet;
      }
    }
    // Each click against the whole second's frame shown nearest to it: the
    // recording's own start is only roughly known and a click can be lost
    // at its edges, so counting clicks from the first would pair a click
    // with the wrong second for the rest of the run.
    for (const double c : clicksUs) {
      size_t best = size_t(kSeconds);
      for (size_t k = 0; k < size_t(kSeconds); ++k)
        if (shownUs[k] >= 0 &&
            (best == size_t(kSeconds) || std::abs(c - shownUs[k]) < std::abs(c - shownUs[best])))
          best = k;
      if (best < size_t(kSeconds) && std::isnan(offsets[best])) offsets[best] = (c - shownUs[best]) / 1000;
    }
    std::printf("clicks heard: %zu of %d\n", clicksUs.size(), kSeconds);
  } else {
    for (int k = 0; k < kSeconds; ++k)
      if (positionUs[size_t(k)] >= 0) offsets[size_t(k)] = (positionUs[size_t(k)] - 1e6 * k) / 1000;
  }
  std::vector<double> first, last;
  for (int k = 0; k < kSeconds; ++k) {
    if (std::isnan(offsets[size_t(k)])) continue;
    if (first.size() < 5) first.push_back(offsets[size_t(k)]);
  }
  for (int k = kSeconds - 1; k >= 0; --k) {
    if (std::isnan(offsets[size_t(k)])) continue;
    if (last.size() < 5) last.push_back(offsets[size_t(k)]);
  }
  const double start = median(first), end = median(last);
  std::printf("measured by: %s (sound device: %s)\n", method, sink ? "yes" : "no");
  std::printf("figure: av_offset_at_start = %.1f ms\n", start);
  std::printf("figure: av_offset_at_end = %.1f ms\n", end);
  std::printf("figure: av_drift_over_5_minutes = %.1f ms\n", end - start);
  std::printf("figure: av_drift_over_5_minutes_frames = %.2f frames\n", (end - start) / (1000.0 / kFps));
  return 0;
}
