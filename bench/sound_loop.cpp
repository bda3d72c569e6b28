// How a looped range and a scrub snippet sound, heard from outside: parec
// records the null sink of a sound server of the bench's own.
//
// The loop: a click-track project (a 10 ms click at every whole second, 24
// fps) plays its first second as the playback range, so every wrap brings a
// click; from one click to the next is 1000 ms when the wrap neither breaks
// the sound nor lets anything from past the range's end through.
// playback_wrap_gap_ms is the worst distance of those gaps from 1000 ms.
// playback_start_ms is the time from the start of playback until the first
// click has reached the recording (parec's own 20 ms latency included). The
// loop runs once on a quiet machine, once with every core busy (_busy), and
// once recorded with parec's default latency (_slow_monitor): the sink then
// renders far ahead whenever no stream asks for less, which is where a fresh
// stream's start used to take about two seconds (there the start figure
// also holds parec's own longer delivery). playback_wrap_av_spread_ms: how
// far each click lies from the showing of the range's first frame, as the
// worst distance from the run's median (the recording's own start, and so
// the constant part, is known only roughly).
//
// The snippet: a tone project at 24 fps; one-frame snippets at several
// places; snippet_length_ms is the median length of the stretches of tone
// in the recording (one frame: 41.7 ms).
// Every loop run also tells playback_wrap_clicks_lost (clicks missing
// between those heard, and those never heard before the run gave up) and
// playback_wrap_gaps_off_5ms (gaps more than 5 ms off 1000 ms).
// With --outside-load it loops once only, under whatever load the machine
// has (scripts/sound-under-load.sh runs it inside scripts/with-load.sh),
// plays no snippets, and its figures end in _outside_load. With --stops
// MS,MS,... besides, the whole bench process is stopped for each of those
// milliseconds in turn while it loops (2 s after the start, then every 3 s),
// as a machine that takes every processor away for that long would: how
// long a stop the sound rides out without a break.
//   bench_sound_loop [--wraps N] [--outside-load [--stops MS,...]]
// (N wraps in each loop run, 10 by default)

#include <qcoro/qcorotask.h>

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "BenchSupport.h"
#include "SoundServer.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "document/XoAudioPlayer.h"
#include "utils/ActionQueue.h"

using namespace zt;

namespace {

constexpr int kRate = 48000;

QByteArray readAll(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct LoopResult {
  double startMs = -1;
  double gapP50 = 0, gapWorst = 0;  // |gap - 1000 ms|
  double shortest = 1000, longest = 1000;
  size_t clicks = 0, lost = 0, gapsOff5 = 0;
  size_t seeks = 0;
  // Each click against the showing of the range's first frame nearest to
  // it: the median, and the worst distance from it.
  double avMedian = 0, avSpread = 0;
  qint64 underruns = 0;
};

// Stops the whole of this process (every thread, the sound's included) for
// each of `stopsMs` in turn, the first 2 s from now and each 3 s after the
// one before, as a machine that takes its processors away for that long
// would: a helper process stops and continues it.
void scheduleStops(QProcess &helper, const std::vector<int> &stopsMs) {
  QString script = "sleep 2";
  for (const int ms : stopsMs)
    script += QString("; kill -STOP %1; sleep %2; kill -CONT %1; sleep 3")
                  .arg(QCoreApplication::applicationPid())
                  .arg(double(ms) / 1000.0, 0, 'f', 3);
  helper.start("sh", {"-c", script});
  helper.waitForStarted(5000);
}

LoopResult loopOnce(Document &doc, const QString &recording, int wraps, int parecLatencyMs,
                    const std::vector<int> &stopsMs = {}) {
  LoopResult r;
  QProcess stopper;
  QProcess parec;
  QElapsedTimer wall;
  wall.start();
  test::NullSinkServer::startRecording(parec, recording, parecLatencyMs);
  (void)QTest::qWaitFor([&] { return QFileInfo(recording).size() > 0; }, 10000);
  // The recording's first sample, roughly (its own latency before it).
  const double recordingStartUs = double(wall.nsecsElapsed() / 1000) - std::max(parecLatencyMs, 20) * 1000.0;
  std::vector<double> firstFrameUs;
  doc.frameShown = [&](qint64 frame) {
    if (frame == 0) firstFrameUs.push_back(double(wall.nsecsElapsed() / 1000));
  };
  // The recording runs; a moment of silence before the start.
  QTest::qWait(300);
  const qsizetype before = readAll(recording).size();
  const size_t seeksBefore = doc.audioPlayer->seeks.size();
  const qint64 underrunsBefore = doc.audioPlayer->underruns();
  doc.playhead = 0;
  QElapsedTimer clock;
  clock.start();
  detach(doc.startPlayback());
  if (!stopsMs.empty()) scheduleStops(stopper, stopsMs);
  (void)QTest::qWaitFor(
      [&] {
        if (!test::clickStarts(readAll(recording).mid(before), kRate).empty()) {
          r.startMs = double(clock.nsecsElapsed()) / 1e6;
          return true;
        }
        return false;
      },
      20000);
  (void)QTest::qWaitFor(
      [&] { return test::clickStarts(readAll(recording).mid(before), kRate).size() >= size_t(wraps + 1); },
      (wraps + 30) * 1000);
  // Every stop is over before the run's figures are taken.
  if (stopper.state() != QProcess::NotRunning) stopper.waitForFinished(60000);
  r.seeks = doc.audioPlayer->seeks.size() - seeksBefore;
  r.underruns = doc.audioPlayer->underruns() - underrunsBefore;
  doc.stopPlayback();
  doc.frameShown = nullptr;
  parec.terminate();
  parec.waitForFinished(5000);
  const std::vector<qint64> clicks = test::clickStarts(readAll(recording).mid(before), kRate);
  r.clicks = clicks.size();
  std::vector<double> av;
  for (const qint64 c : clicks) {
    const double at = recordingStartUs + double(before / 2 + c) * 1e6 / kRate;
    double best = 1e18;
    for (const double f : firstFrameUs)
      if (std::abs(at - f) < std::abs(best)) best = at - f;
    if (std::abs(best) < 500000) av.push_back(best / 1000);
  }
  r.avMedian = bench::percentile(av, 0.5);
  for (const double o : av) r.avSpread = std::max(r.avSpread, std::abs(o - r.avMedian));
  std::vector<double> off;
  for (size_t i = 1; i < clicks.size(); ++i) {
    const double gap = double(clicks[i] - clicks[i - 1]) * 1000.0 / kRate;
    off.push_back(std::abs(gap - 1000.0));
    if (std::abs(gap - 1000.0) > 5) ++r.gapsOff5;
    // A wrap whose click never came leaves a gap of two seconds or more.
    r.lost += size_t(std::max<qint64>(0, std::llround(gap / 1000.0) - 1));
    r.shortest = std::min(r.shortest, gap);
    r.longest = std::max(r.longest, gap);
  }
  if (clicks.size() < size_t(wraps + 1)) r.lost += size_t(wraps + 1) - clicks.size();
  r.gapP50 = bench::percentile(off, 0.5);
  r.gapWorst = off.empty() ? 0 : *std::max_element(off.begin(), off.end());
  return r;
}

void printLoop(const LoopResult &r, const char *suffix, const char *how) {
  std::printf(
      "%s: %zu clicks heard; gaps from %.2f to %.2f ms (off 1000 ms by p50 %.2f, worst %.2f); first click "
      "%.1f ms after the start; %zu seeks; the sound server ran dry %lld times; click against the first "
      "frame's picture: median %.1f ms, worst %.1f ms from it\n",
      how, r.clicks, r.shortest, r.longest, r.gapP50, r.gapWorst, r.startMs, r.seeks, (long long)r.underruns,
      r.avMedian, r.avSpread);
  std::printf("figure: playback_wrap_gap_ms%s = %.2f ms\n", suffix, r.gapWorst);
  std::printf("figure: playback_start_ms%s = %.1f ms\n", suffix, r.startMs);
  std::printf("figure: playback_wrap_av_spread_ms%s = %.1f ms\n", suffix, r.avSpread);
  std::printf("figure: playback_wrap_clicks_lost%s = %zu clicks\n", suffix, r.lost);
  std::printf("figure: playback_wrap_gaps_off_5ms%s = %zu gaps\n", suffix, r.gapsOff5);
}

}  // namespace

int main(int argc, char **argv) {
  int wraps = 10;
  bool outsideLoad = false;
  std::vector<int> stopsMs;
  for (int i = 1; i < argc; ++i) {
    if (i + 1 < argc && std::strcmp(argv[i], "--wraps") == 0) wraps = std::max(2, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--outside-load") == 0) outsideLoad = true;
    if (i + 1 < argc && std::strcmp(argv[i], "--stops") == 0)
      for (const QString &ms : QString(argv[i + 1]).split(',', Qt::SkipEmptyParts))
        if (ms.toInt() > 0) stopsMs.push_back(ms.toInt());
  }
  // Every stop falls within the loop, with two wraps after the last.
  wraps = std::max(wraps, 2 + 4 * int(stopsMs.size()) + 2);
  bench::initBench(argc, argv);
  qputenv("QT_MEDIA_BACKEND", "ffmpeg");
  std::optional<test::NullSinkServer> server;
  if (!QStandardPaths::findExecutable("parec").isEmpty()) server.emplace();
  if (!server || !server->ready()) {
    std::fprintf(stderr, "no sound server of the bench's own could be started\n");
    return 1;
  }
  QGuiApplication app(argc, argv);
  QTemporaryDir root;
  qputenv("LOCALAPPDATA", (root.path() + "/local").toUtf8());
  qputenv("APPDATA", (root.path() + "/app").toUtf8());

  // The loop: the first second of a 4-s click track.
  const QString loopFolder = root.path() + "/loop.zt";
  if (!test::writeClickTrack(loopFolder, 4)) return 1;
  {
    QFile data(loopFolder + "/data.txt");
    if (!data.open(QIODevice::Append)) return 1;
    data.write("startFrame:1\nendFrame:24\n");
  }
  DocumentHost host;
  auto loop = QCoro::waitFor(host.openFromUrl(loopFolder));
  if (!loop || !QTest::qWaitFor([&] { return !loop->mixingAudio; }, 120000) || !loop->audioPlayer) return 1;
  if (!loop->audioPlayer->hasSink()) {
    std::fprintf(stderr, "the player found no sound device\n");
    return 1;
  }
  if (const std::optional<ThreadPriorityOutcome> priority = loop->audioPlayer->threadPriority())
    std::printf("sound thread: %s\n", qPrintable(priority->describe()));
  if (server) std::printf("sound server threads: %s\n", qPrintable(server->threadScheduling()));
  if (outsideLoad) {
    printLoop(loopOnce(*loop, root.path() + "/loaded.raw", wraps, 20, stopsMs), "_outside_load",
              stopsMs.empty() ? "under the load outside" : "under the load outside, stopped now and then");
    return 0;
  }
  const LoopResult quiet = loopOnce(*loop, root.path() + "/quiet.raw", wraps, 20);
  LoopResult busy;
  {
    const test::BusyCores load;
    busy = loopOnce(*loop, root.path() + "/busy.raw", wraps, 20);
  }
  const LoopResult slow = loopOnce(*loop, root.path() + "/slow.raw", wraps, 0);
  loop.reset();

  // The snippets: a tone under the same 24-fps project.
  const QString toneFolder = root.path() + "/tone.zt";
  if (!test::writeClickTrack(toneFolder, 4)) return 1;
  {
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=48000:duration=4", "-ac", "1",
                            toneFolder + "/0002/click.wav"});
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) return 1;
  }
  auto tone = QCoro::waitFor(host.openFromUrl(toneFolder));
  if (!tone || !QTest::qWaitFor([&] { return !tone->mixingAudio; }, 120000) || !tone->audioPlayer) return 1;
  const QString recording = root.path() + "/snippets.raw";
  QProcess parec;
  test::NullSinkServer::startRecording(parec, recording);
  (void)QTest::qWaitFor([&] { return QFileInfo(recording).size() > 0; }, 10000);
  QTest::qWait(300);
  tone->audioSnippetArmed = true;
  const int snippets = 12;
  for (int k = 0; k < snippets; ++k) {
    QCoro::waitFor(tone->playAudioFrame(qint64(k) * 7, 1));
    QTest::qWait(350);
  }
  QTest::qWait(500);
  parec.terminate();
  parec.waitForFinished(5000);
  const std::vector<double> lengths = test::soundLengthsMs(readAll(recording));

  printLoop(quiet, "", "quiet");
  printLoop(busy, "_busy", "every core busy");
  printLoop(slow, "_slow_monitor", "recorded with parec's default latency");
  std::printf("snippets: %zu of %d heard, lengths", lengths.size(), snippets);
  for (const double l : lengths) std::printf(" %.1f", l);
  std::printf(" ms\n");
  std::printf("figure: snippet_length_ms = %.1f ms\n", bench::percentile(lengths, 0.5));
  return 0;
}
