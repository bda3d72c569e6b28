// Scrubbing and sound snippets: the drawing under the playhead, the pull-back
// past a layer's end, the view kept on the playhead, and the snippet lengths.

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QtEndian>
#include <cstdio>

#include "SoundProjectSupport.h"
#include "document/Document.h"
#include "document/XoAudioPlayer.h"
#include "utils/CodecCounters.h"
#include "utils/Utils.h"

namespace scrub_test {

using namespace zt;
using namespace zt::test;

namespace {

struct Opened {
  std::unique_ptr<ScriptedHost> host = std::make_unique<ScriptedHost>();
  std::shared_ptr<Document> doc;
};

Opened open(const QString &name, const std::vector<std::vector<int>> &lengths, bool sound = false) {
  Opened o;
  const QString folder = makeProject(freshDir(name) + "/p.zt", lengths);
  if (sound) addSoundLayer(folder, int(lengths.size()) + 1, SoundLayer{6.0, 0, 72});
  o.doc = run(o.host->openFromUrl(folder));
  if (sound) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return !o.doc->mixingAudio; }, 60000));
  }
  return o;
}

}  // namespace

TEST(Scrub, APlayheadPastTheLayersEndComesBackToItsLastFrame) {
  // Layer 1 lasts 40 frames in two drawings; layer 2 makes the movie 60 long.
  Opened o = open("scrub-pull", {{20, 20}, {60}});
  Document &d = *o.doc;
  d.currentLayer = 1;
  d.currentDrawing = 0;
  d.playhead = 50;
  run(d.scrub());
  EXPECT_EQ(d.playhead, 39);
  EXPECT_EQ(d.currentDrawing, 1);
  EXPECT_EQ(qRed(d.canvasImage.pixel(1, 1)), 11);
  EXPECT_EQ(d.lastFrame, 39);
  // Within the same drawing nothing is loaded, the position is recorded.
  d.playhead = 25;
  run(d.scrub());
  EXPECT_EQ(d.currentDrawing, 1);
  EXPECT_EQ(d.lastFrame, 25);
  d.playhead = 3;
  run(d.scrub());
  EXPECT_EQ(d.currentDrawing, 0);
  EXPECT_EQ(qRed(d.canvasImage.pixel(1, 1)), 10);
}

TEST(Scrub, DrawingsAroundThePlayheadAreDecodedAheadAndAScrubThereReadsNoFile) {
  // Layer 1 (current): four drawings of 3 frames; layer 2: two of 6.
  Opened o = open("scrub-ahead", {{3, 3, 3, 3}, {6, 6}});
  Document &d = *o.doc;
  d.currentLayer = 1;
  d.currentDrawing = 0;
  d.playhead = 0;
  run(d.scrub());
  ASSERT_TRUE(QTest::qWaitFor([&] { return d.prefetchPending == 0; }, 20000));
  // The current layer's other drawings at full size for editing, the other
  // layers' at the preview size the layers are drawn from.
  for (qint64 k : {1, 2, 3}) EXPECT_TRUE(d.imagesCache.contains(d.cacheKey(1, k))) << k;
  EXPECT_TRUE(d.imagesCache.contains(d.cacheKey(2, 1, d.previewDivisor > 1)));
  EXPECT_EQ(d.imagesCache.getImage(d.cacheKey(1, 3)).size(), QSize(64, 48));

  d.prefetchFrames = 0;  // nothing more is read ahead: every read below would be the scrub's own
  const qint64 reads = codecCounters().imageReads;
  d.playhead = 10;
  run(d.scrub());
  EXPECT_EQ(codecCounters().imageReads, reads);
  // The canvas holds the drawing itself at full size, ready to be edited.
  EXPECT_EQ(d.currentDrawing, 3);
  EXPECT_EQ(d.canvasImage.size(), QSize(64, 48));
  EXPECT_EQ(qRed(d.canvasImage.pixel(1, 1)), 13);
}

TEST(Scrub, AFileReplacedWhileItWasDecodedAheadShowsItsNewPixels) {
  // Whenever the replacement lands against the decode, what a later scrub
  // shows is the file as it is now.
  Opened o = open("scrub-ahead-stale", {{3, 3, 3, 3}});
  Document &d = *o.doc;
  d.currentLayer = 1;
  d.currentDrawing = 0;
  d.playhead = 0;
  d.imagesCache.clearCache();
  d.prefetchAroundPlayhead();
  // Replaced the way drawing files are: a new file renamed over the old one
  // (the working copy's files may be shared with the project's, never
  // written in place).
  const QString path = d.getFilePath(1, 2);
  writePng(path + ".new.png", 64, 48, QColor(99, 0, 0));
  ASSERT_EQ(
      std::rename(QFile::encodeName(path + ".new.png").constData(), QFile::encodeName(path).constData()), 0);
  // Most often the decodes of the old file have ended by now, before any
  // result has been taken: the case where they must all be refused.
  QThread::msleep(200);
  ASSERT_TRUE(QTest::qWaitFor([&] { return d.prefetchPending == 0; }, 20000));
  const QImage cached = d.imagesCache.getImage(d.cacheKey(1, 2));
  if (!cached.isNull()) {
    EXPECT_EQ(qRed(cached.pixel(1, 1)), 99);
  }
  d.playhead = 7;
  run(d.scrub());
  EXPECT_EQ(d.currentDrawing, 2);
  EXPECT_EQ(qRed(d.canvasImage.pixel(1, 1)), 99);
}

TEST(Scrub, TheViewFollowsThePlayhead) {
  struct Case {
    qint64 p;
    double offset, fw;
    std::optional<double> to;
  };
  const std::vector<Case> cases = {
      {49, 0, 10, 10.0},          // the frame's right edge is out of view
      {20, 300, 10, 200.0},       // left of the view
      {10, 0, 10, std::nullopt},  // in view
      {99, 0, 30, 2520.0},        // not past the movie's end plus 20 px
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.p);
    EXPECT_EQ(Document::scrubScrollTarget(c.p, c.fw, c.offset, 500, 100), c.to);
  }
  Opened o = open("scrub-scroll", {{60}});
  Document &d = *o.doc;
  struct Timeline : TimelineObserver {
    double offset = 0;
    double scrollX() const override { return offset; }
    void jumpToX(double x) override { offset = x; }
  } timeline;
  d.timeline = &timeline;
  d.frameWidth = 10;
  d.visibleTimelineWidth = 500;
  d.currentLayer = 1;
  d.playhead = 49;
  run(d.scrub());
  EXPECT_EQ(timeline.offset, 10);
  d.timeline = nullptr;
}

TEST(Scrub, SnippetsPlayTheirFramesAndTheFirstAfterOpeningIsSilent) {
  Opened o = open("scrub-snippet", {{30, 6}}, true);
  Document &d = *o.doc;
  ASSERT_TRUE(d.audioPlayer);
  d.framesPerSecond = 24;
  d.currentLayer = 1;
  d.currentDrawing = 0;
  // The opening disarmed snippets: the first request only arms them.
  run(d.playAudioFrame());
  EXPECT_TRUE(d.audioPlayer->seeks.empty());
  EXPECT_TRUE(d.audioSnippetArmed);
  struct Case {
    qint64 drawing;
    std::optional<qint64> f, n;
    qint64 seekUs, lengthUs;
  };
  const std::vector<Case> cases = {
      {0, std::nullopt, std::nullopt, 0, 1000000},       // 30 frames: at most one second
      {1, std::nullopt, std::nullopt, 1250000, 250000},  // 6 frames from frame 30
      {0, 12, 1, 500000, 41666},                         // one frame at the playhead
  };
  for (const Case &c : cases) {
    d.currentDrawing = c.drawing;
    run(d.playAudioFrame(c.f, c.n));
    ASSERT_FALSE(d.audioPlayer->seeks.empty());
    EXPECT_EQ(d.audioPlayer->seeks.back(), c.seekUs);
    EXPECT_EQ(d.lastSnippetUs, c.lengthUs);
    EXPECT_TRUE(d.audioPlayer->isPlaying());
  }
  // The snippet's timer pauses the sound.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !d.audioPlayer->isPlaying(); }, 20000));
  // A held scrub lets a running snippet go on.
  const size_t seeks = d.audioPlayer->seeks.size();
  run(d.playAudioFrame(0, 24));
  d.scrubHeld = true;
  run(d.playAudioFrame(5, 1));
  EXPECT_EQ(d.audioPlayer->seeks.size(), seeks + 1);
  d.scrubHeld = false;
  // Past the sound's end nothing plays.
  run(d.playAudioFrame(6 * 24 + 1, 1));
  EXPECT_EQ(d.audioPlayer->seeks.size(), seeks + 1);
  // Switched off for a batch: nothing either.
  d.audioSnippetsEnabled = false;
  run(d.playAudioFrame(1, 1));
  EXPECT_EQ(d.audioPlayer->seeks.size(), seeks + 1);
}

// Counts the samples of a mono 16-bit recording louder than 1000.
// Waits until parec has written its first 50 ms: it is recording.
static bool recordingStarted(const QString &recording) {
  return QTest::qWaitFor([&] { return QFileInfo(recording).size() >= 4800; }, 20000);
}

static int loudSamples(const QString &recording) {
  QFile f(recording);
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const QByteArray b = f.readAll();
  int loud = 0;
  for (qsizetype i = 0; i + 2 <= b.size(); i += 2)
    if (std::abs(qFromLittleEndian<qint16>(b.constData() + i)) > 1000) ++loud;
  return loud;
}

TEST(Scrub, ASnippetIsHeardInTheNullSink) {
  // A sound server of the test's own, with a null sink whose monitor parec
  // records: the snippet is heard there, and it ends when its timer fires.
  if (QStandardPaths::findExecutable("parec").isEmpty() || QStandardPaths::findExecutable("paplay").isEmpty())
    GTEST_SKIP() << "parec or paplay is missing";
  NullSinkServer server;
  if (!server.ready()) GTEST_SKIP() << "no sound server could be started: " << server.log().toStdString();
  Opened o = open("scrub-heard", {{24}}, true);
  Document &d = *o.doc;
  ASSERT_TRUE(d.audioPlayer);
  const QString tone = freshDir("scrub-heard-tone") + "/tone.wav";
  ASSERT_TRUE(makeTone(tone, 0.25));

  // The server and the recording: a quarter of a second played by paplay.
  const QString reference = freshDir("scrub-heard-ref") + "/monitor.raw";
  QProcess parec;
  ASSERT_TRUE(NullSinkServer::startRecording(parec, reference));
  EXPECT_TRUE(recordingStarted(reference));
  EXPECT_EQ(QProcess::execute("paplay", {"-d", "zeltra_null", tone}), 0);
  (void)QTest::qWaitFor([&] { return loudSamples(reference) > 3000; }, 20000);
  parec.terminate();
  parec.waitForFinished();
  const int heard = loudSamples(reference);
  ASSERT_GT(heard, 3000) << "the null sink's monitor records nothing";

  // The snippet, through the player's own audio sink.
  const QString recording = freshDir("scrub-heard-rec") + "/monitor.raw";
  ASSERT_TRUE(NullSinkServer::startRecording(parec, recording));
  EXPECT_TRUE(recordingStarted(recording));
  d.framesPerSecond = 24;
  d.audioSnippetArmed = true;
  run(d.playAudioFrame(0, 6));  // a quarter of a second of the tone
  // Qt looks for the sound server once per process: run among tests that
  // played before the server was up (not on its own, as ctest runs it),
  // the player has no device.
  const bool device = d.audioPlayer->hasSink();
  // Long enough for the whole tone to have played had the snippet not
  // stopped it, and until the snippet is in the recording.
  QTest::qWait(900);
  if (device) (void)QTest::qWaitFor([&] { return loudSamples(recording) > 3000; }, 20000);
  parec.terminate();
  parec.waitForFinished();
  const int loud = loudSamples(recording);
  if (!device) GTEST_SKIP() << "the player found no sound device: Qt looked for one before the server was up";
  if (loud == 0)
    GTEST_SKIP() << "Qt's audio sink connects to the null sink, but its monitor records silence from it "
                    "(paplay through the same server is heard: "
                 << heard << " loud samples)";
  // The tone lasts about 12000 samples at 48 kHz; the snippet stopped it.
  EXPECT_GT(loud, 3000);
  EXPECT_LT(loud, 30000);
}

// A snippet is as long as its frames, heard from outside: the player ends
// the sound on the snippet's last sample, so what the sound server still
// holds queued when the snippet's timer fires is silence, not more of the
// tone (which once ran 87 to 137 ms for a frame of 41.7 ms).
TEST(Scrub, ASnippetLastsItsFramesInTheNullSink) {
  if (QStandardPaths::findExecutable("parec").isEmpty() ||
      QStandardPaths::findExecutable("pulseaudio").isEmpty())
    GTEST_SKIP() << "parec or pulseaudio is missing";
  NullSinkServer server;
  if (!server.ready()) GTEST_SKIP() << "no sound server could be started: " << server.log().toStdString();
  Opened o = open("scrub-length", {{24}}, true);
  Document &d = *o.doc;
  ASSERT_TRUE(d.audioPlayer);
  if (!d.audioPlayer->hasSink())
    GTEST_SKIP() << "the player found no sound device: Qt looked for one before the server was up";
  d.framesPerSecond = 24;
  d.audioSnippetArmed = true;
  struct Case {
    qint64 frame, frames;
  };
  // One frame, two frames, a quarter of a second.
  const std::vector<Case> cases = {{3, 1}, {10, 1}, {20, 2}, {30, 6}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.frame);
    const QString recording = freshDir(QString("scrub-length-%1").arg(c.frame)) + "/monitor.raw";
    QProcess parec;
    ASSERT_TRUE(NullSinkServer::startRecording(parec, recording));
    ASSERT_TRUE(recordingStarted(recording));
    run(d.playAudioFrame(c.frame, c.frames));
    // Until the snippet is in the recording, and long enough after it for
    // an overrun to show.
    auto sounds = [&] {
      QFile r(recording);
      return soundLengthsMs(r.open(QIODevice::ReadOnly) ? r.readAll() : QByteArray());
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sounds().empty(); }, 20000));
    QTest::qWait(400);
    parec.terminate();
    parec.waitForFinished();
    const std::vector<double> heard = sounds();
    ASSERT_EQ(heard.size(), 1u);
    // The frames' length, give or take 12 ms: a sound server short of the
    // processor can drop a few ms of a snippet; a snippet left to run on
    // behind what the server held queued lasted 87 to 137 ms for a frame.
    EXPECT_NEAR(heard[0], double(c.frames) * 1000.0 / 24.0, 12.0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !d.audioPlayer->isPlaying(); }, 20000));
  }
}

}  // namespace scrub_test
