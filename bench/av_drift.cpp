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
#include <optional>

#include "BenchProject.h"
#include "BenchSupport.h"
#include "SoundServer.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "document/XoAudioPlayer.h"
#include "utils/ActionQueue.h"
#include "utils/Utils.h"

using namespace zt;

namespace {

constexpr int kSeconds = 300, kFps = 24, kRate = 48000;

// The click track with, on layer 1, a drawing every half second, so previews
// keep being made and released.
QString makeProject(const QString &folder) {
  if (!test::writeClickTrack(folder, kSeconds, false))
    std::fprintf(stderr, "the click track could not be made\n");
  QDir().mkpath(folder + "/0001");
  QByteArray lines;
  for (int d = 0; d < kSeconds * 2; ++d) {
    lines += padNumber(d, 4).toUtf8() + ":0012:1:\n";
    QImage img(160, 120, QImage::Format_ARGB32);
    img.fill(QColor::fromHsv((d * 37) % 360, 200, 220));
    img.save(folder + "/0001/" + padNumber(d, 4) + ".png");
  }
  bench::writeText(
      folder + "/0001/layerData.txt",
      "layerName:L\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\nlayerLocked:false\n" +
          lines);
  return folder;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  bench::initBench(argc, argv);
  qputenv("QT_MEDIA_BACKEND", "ffmpeg");
  // The bench's own sound server, whose null sink "zeltra_null" parec
  // records (none without parec), up before Qt's sound engine looks for one.
  std::optional<test::NullSinkServer> server;
  if (!QStandardPaths::findExecutable("parec").isEmpty()) server.emplace();
  const bool serverReady = server && server->ready();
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
  if (serverReady) {
    test::NullSinkServer::startRecording(parec, recording);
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
  const QByteArray b = serverReady && sink && f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  int loudest = 0;
  for (qsizetype i = 0; i + 2 <= b.size(); i += 2)
    loudest = std::max(loudest, std::abs(int(qFromLittleEndian<qint16>(b.constData() + i))));
  if (serverReady)
    std::printf("recorded: %.1f s, loudest sample %d\n", double(b.size()) / 2 / kRate, loudest);
  if (loudest > 8000) {
    method = "null sink recording";
    std::vector<double> clicksUs;
    for (const qint64 i : test::clickStarts(b, kRate))
      clicksUs.push_back(double(recordingStartedUs) + double(i) * 1e6 / kRate);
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
