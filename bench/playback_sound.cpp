// Whether playback's sound stays whole: a click-track project (160 x 120 at
// 24 fps, a white flash and a 10 ms click at every whole second) plays into
// the null sink of a sound server of the bench's own while parec records
// the sink's monitor; once on a quiet machine and once with every core kept
// busy by one busy loop per core (what scripts/with-load.sh does). From the
// recording: the clicks that never arrived, and the gaps between the clicks
// that did (1000 ms when nothing of the sound went missing or was jumped
// over). From the program's own log of the frames it showed: how far each
// second's click lies from its flash, as the spread around the run's median
// (the recording's own start, and so the constant part, is not known to the
// millisecond). And how often the sound was sought after the start.
// The quiet run's figures are playback_clicks_lost, playback_click_gap_p99_ms
// (how far the gaps are from 1000 ms), playback_av_offset_p99_ms and
// playback_seeks_per_run; the loaded run's carry the suffix _busy. A third
// run, quiet again, stops the interface thread for 300 ms every 4 s (its
// figures end in _ui_stalls): the sound must not notice. Every run also
// tells playback_click_gaps_off_5ms (how many gaps are more than 5 ms off
// 1000 ms) and playback_click_gap_worst_ms (the worst).
// With --outside-load it plays once only, under whatever load the machine
// has (scripts/sound-under-load.sh runs it inside scripts/with-load.sh),
// and its figures end in _outside_load.
//   bench_playback_sound [--seconds N] [--outside-load]   (N seconds played in each run, 60 by default)

#include <qcoro/qcorotask.h>

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

#include "BenchSupport.h"
#include "SoundServer.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "document/XoAudioPlayer.h"
#include "utils/ActionQueue.h"
#include "utils/Utils.h"

using namespace zt;

namespace {

constexpr int kFps = 24, kRate = 48000;

struct Result {
  int played = 0, heard = 0, lost = 0;
  double gapP50 = 0, gapP99 = 0, gapWorst = 0;  // |gap - 1000 ms|
  size_t gapsOff5 = 0;                          // of them more than 5 ms
  double offsetMedian = 0, offsetP99 = 0, offsetWorst = 0;
  size_t seeks = 0;
  qint64 underruns = 0;
  double gapShortest = 1000, gapLongest = 1000;  // ms
  qint64 moves = 0, slow = 0;
  bool recorded = false;
  std::vector<int> missing;  // the seconds whose click was not heard
};

// With `stallMs`, the interface thread stops for that long every 4 s while
// it plays, as a long repaint or a busy handler would stop it.
Result playOnce(Document &doc, bool recordSound, int seconds, const QString &recording, int stallMs = 0) {
  Result r;
  QTimer stalls;
  if (stallMs > 0) {
    stalls.setInterval(4000);
    QObject::connect(&stalls, &QTimer::timeout, [stallMs] { QThread::msleep(stallMs); });
  }
  QProcess parec;
  QElapsedTimer clock;
  clock.start();
  double recordingStartUs = 0;
  if (recordSound) {
    test::NullSinkServer::startRecording(parec, recording);
    // The recording runs once its file grows: its first sample is about now.
    (void)QTest::qWaitFor([&] { return QFileInfo(recording).size() > 0; }, 10000);
    recordingStartUs = double(clock.nsecsElapsed() / 1000) - 20000;
  }
  // When each whole second's frame (the flash) was first shown.
  std::map<int, double> flashUs;
  qint64 lastFrame = -1;
  doc.frameShown = [&](qint64 frame) {
    lastFrame = frame;
    if (frame % kFps == 0 && !flashUs.count(int(frame / kFps)))
      flashUs[int(frame / kFps)] = double(clock.nsecsElapsed() / 1000);
  };
  doc.playhead = 0;
  doc.pictureMovesToSound = 0;
  doc.slowFramesShown = 0;
  const size_t seeksBefore = doc.audioPlayer ? doc.audioPlayer->seeks.size() : 0;
  const qint64 underrunsBefore = doc.audioPlayer ? doc.audioPlayer->underruns() : 0;
  detach(doc.startPlayback());
  if (stallMs > 0) stalls.start();
  if (!QTest::qWaitFor([&] { return lastFrame >= qint64(seconds) * kFps; }, (seconds + 120) * 1000))
    std::fprintf(stderr, "playback stopped before its last frame\n");
  // Seeks after the one at the start.
  if (doc.audioPlayer) r.seeks = doc.audioPlayer->seeks.size() - seeksBefore - 1;
  stalls.stop();
  r.moves = doc.pictureMovesToSound;
  if (doc.audioPlayer) r.underruns = doc.audioPlayer->underruns() - underrunsBefore;
  r.slow = doc.slowFramesShown;
  QTest::qWait(300);
  doc.stopPlayback();
  doc.frameShown = nullptr;
  if (parec.state() != QProcess::NotRunning) {
    parec.terminate();
    parec.waitForFinished(5000);
  }
  // The seconds whose flash was shown within the run: their clicks played.
  for (const auto &[s, us] : flashUs)
    if (s < seconds) ++r.played;

  QFile f(recording);
  const QByteArray b = recordSound && f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  std::vector<double> clicksUs;  // on the recording's own clock
  for (const qint64 i : test::clickStarts(b, kRate)) clicksUs.push_back(double(i) * 1e6 / kRate);
  r.recorded = !clicksUs.empty();

  // Each click goes with the second whose flash was shown nearest to it.
  std::map<int, double> clickOf;  // second -> click, recording clock
  for (const double c : clicksUs) {
    const double at = recordingStartUs + c;
    int best = -1;
    for (const auto &[s, us] : flashUs)
      if (s < seconds && (best < 0 || std::abs(at - us) < std::abs(at - flashUs[best]))) best = s;
    if (best >= 0 && std::abs(at - flashUs[best]) < 500000 && !clickOf.count(best)) clickOf[best] = c;
  }
  r.heard = int(clickOf.size());
  for (const auto &[s, us] : flashUs)
    if (s < seconds && !clickOf.count(s)) r.missing.push_back(s);
  r.lost = r.played - r.heard;
  std::vector<double> gaps, offsets;
  for (const auto &[s, c] : clickOf) {
    if (clickOf.count(s + 1)) {
      const double gap = (clickOf[s + 1] - c) / 1000;
      gaps.push_back(std::abs(gap - 1000));
      r.gapShortest = std::min(r.gapShortest, gap);
      r.gapLongest = std::max(r.gapLongest, gap);
    }
    offsets.push_back((recordingStartUs + c - flashUs[s]) / 1000);
  }
  r.gapP50 = bench::percentile(gaps, 0.5);
  r.gapP99 = bench::percentile(gaps, 0.99);
  r.gapWorst = gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end());
  r.gapsOff5 = size_t(std::count_if(gaps.begin(), gaps.end(), [](double g) { return g > 5; }));
  r.offsetMedian = bench::percentile(offsets, 0.5);
  std::vector<double> spread;
  for (const double o : offsets) spread.push_back(std::abs(o - r.offsetMedian));
  r.offsetP99 = bench::percentile(spread, 0.99);
  r.offsetWorst = spread.empty() ? 0 : *std::max_element(spread.begin(), spread.end());
  return r;
}

void print(const Result &r, const char *suffix, const char *how) {
  std::printf(
      "%s: clicks heard %d of %d played; gaps off 1000 ms by p50 %.2f, p99 %.2f, worst %.2f ms; "
      "click against flash: median %.1f ms, spread p99 %.1f, worst %.1f ms; %zu seeks after the start; "
      "picture moved to the sound %lld times; %lld frames slow to show; gaps from %.2f to %.2f ms; "
      "the sound server ran dry %lld times\n",
      how, r.heard, r.played, r.gapP50, r.gapP99, r.gapWorst, r.offsetMedian, r.offsetP99, r.offsetWorst,
      r.seeks, (long long)r.moves, (long long)r.slow, r.gapShortest, r.gapLongest, (long long)r.underruns);
  if (!r.missing.empty()) {
    std::printf("%s: not heard: the clicks of seconds", how);
    for (const int s : r.missing) std::printf(" %d", s);
    std::printf("\n");
  }
  std::printf("figure: playback_clicks_lost%s = %d clicks\n", suffix, r.lost);
  std::printf("figure: playback_click_gap_p99_ms%s = %.2f ms\n", suffix, r.gapP99);
  std::printf("figure: playback_av_offset_p99_ms%s = %.1f ms\n", suffix, r.offsetP99);
  std::printf("figure: playback_seeks_per_run%s = %zu seeks\n", suffix, r.seeks);
  std::printf("figure: playback_click_gaps_off_5ms%s = %zu gaps\n", suffix, r.gapsOff5);
  std::printf("figure: playback_click_gap_worst_ms%s = %.2f ms\n", suffix, r.gapWorst);
}

}  // namespace

int main(int argc, char **argv) {
  int seconds = 60;
  bool outsideLoad = false;
  for (int i = 1; i < argc; ++i) {
    if (i + 1 < argc && std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(5, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--outside-load") == 0) outsideLoad = true;
  }
  bench::initBench(argc, argv);
  qputenv("QT_MEDIA_BACKEND", "ffmpeg");
  // The bench's own sound server, whose null sink "zeltra_null" parec
  // records (none without parec), up before Qt's sound engine looks for one.
  std::optional<test::NullSinkServer> server;
  if (!QStandardPaths::findExecutable("parec").isEmpty()) server.emplace();
  const bool serverReady = server && server->ready();
  if (!serverReady) std::fprintf(stderr, "no sound server of the bench's own could be started\n");
  QGuiApplication app(argc, argv);
  QTemporaryDir root;
  qputenv("LOCALAPPDATA", (root.path() + "/local").toUtf8());
  qputenv("APPDATA", (root.path() + "/app").toUtf8());
  // A few seconds past the run, so that no run wraps.
  const QString folder = root.path() + "/p.zt";
  if (!test::writeClickTrack(folder, seconds + 5))
    std::fprintf(stderr, "the click track could not be made\n");
  DocumentHost host;
  auto doc = QCoro::waitFor(host.openFromUrl(folder));
  if (!doc) return 1;
  if (!QTest::qWaitFor([&] { return !doc->mixingAudio; }, 120000)) return 1;
  if (!doc->audioPlayer) return 1;
  const bool sink = doc->audioPlayer->hasSink();
  std::printf("sound device: %s; %d s played in each run, %d fps\n", sink ? "the null sink" : "none", seconds,
              kFps);
  if (const std::optional<ThreadPriorityOutcome> priority = doc->audioPlayer->threadPriority())
    std::printf("sound thread: %s\n", qPrintable(priority->describe()));
  if (server) std::printf("sound server threads: %s\n", qPrintable(server->threadScheduling()));
  const bool record = serverReady && sink;
  if (outsideLoad) {
    const Result loaded = playOnce(*doc, record, seconds, root.path() + "/loaded.raw");
    if (!loaded.recorded) std::printf("nothing was recorded from the null sink\n");
    print(loaded, "_outside_load", "under the load outside");
    return 0;
  }
  const Result quiet = playOnce(*doc, record, seconds, root.path() + "/quiet.raw");
  Result busy;
  {
    const test::BusyCores load;
    std::printf("load: %zu busy loops\n", load.count());
    busy = playOnce(*doc, record, seconds, root.path() + "/busy.raw");
  }
  const Result stalled = playOnce(*doc, record, seconds, root.path() + "/stalls.raw", 300);
  if (!quiet.recorded || !busy.recorded || !stalled.recorded)
    std::printf("nothing was recorded from the null sink\n");
  print(quiet, "", "quiet");
  print(busy, "_busy", "every core busy");
  print(stalled, "_ui_stalls", "the interface stopped for 300 ms every 4 s");
  return 0;
}
