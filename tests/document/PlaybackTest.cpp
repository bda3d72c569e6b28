// Playback of an open document against a clock the test drives: where it
// starts, which previews it makes and at what size, the frames it shows in
// order, a stall without skipping, and the playhead put back at the stop.

#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>
#include <optional>

#include "SoundProjectSupport.h"
#include "document/Document.h"
#include "document/XoAudioPlayer.h"
#include "utils/ActionQueue.h"
#include "utils/Utils.h"

namespace playback_test {

using namespace zt;
using namespace zt::test;

namespace {

struct Player {
  std::unique_ptr<ScriptedHost> host = std::make_unique<ScriptedHost>();
  std::shared_ptr<Document> doc;
  qint64 clockUs = 0;
  std::vector<qint64> shown;

  // Opens a 12 fps project with the drawing layers given.
  explicit Player(const QString &name, const std::vector<std::vector<int>> &lengths,
                  std::function<void(const QString &)> edit = {}) {
    const QString folder = makeProject(freshDir(name) + "/p.zt", lengths);
    if (edit) edit(folder);
    doc = run(host->openFromUrl(folder));
    doc->playbackClock = [this] { return clockUs; };
    doc->frameShown = [this](qint64 f) { shown.push_back(f); };
  }
  ~Player() {
    if (doc) doc->stopPlayback();
  }
  // Starts and waits until the clock runs.
  bool start() {
    detach(doc->startPlayback());
    return QTest::qWaitFor([&] { return doc->playbackTicker && doc->playbackTicker->isActive(); }, 60000);
  }
  // Waits until every frame has its preview: the clock may start before
  // (the run renders ahead of the playhead once it keeps up), and on a busy
  // machine the later previews come after it.
  bool rendered() {
    return QTest::qWaitFor(
        [&] {
          return std::all_of(doc->playbackFrames.begin(), doc->playbackFrames.end(),
                             [](const auto &frame) { return bool(frame); });
        },
        20000);
  }
  // Moves the clock on by `frames` frame durations and waits until the
  // frames due are counted (or the clock holds).
  void advance(qint64 frames) {
    const qint64 target = doc->framesShown + frames;
    clockUs += qint64(double(frames) * 1e6 / doc->framesPerSecond) + 1;
    // A clock that holds never counts them all: that is for the caller to
    // check, so the wait's own answer is not needed.
    (void)QTest::qWaitFor([&] { return doc->framesShown >= target && !doc->nextFrameBusy; }, 20000);
  }
  // The red channel of the preview at the frame (the drawing's colour).
  int redAt(qint64 frame) const {
    const auto &img = doc->playbackFrames[size_t(frame)];
    return img ? qRed(img->pixel(1, 1)) : -1;
  }
};

}  // namespace

TEST(Playback, StartsAtTheRangeStartWhenThePlayheadIsOutsideAndWraps) {
  // Drawings of 4 frames (red 10, 11, 12); range frames 5 to 8 (1-based).
  Player p("play-range", {{4, 4, 4}});
  Document &d = *p.doc;
  d.startFrame = 5;
  d.endFrame = 8;
  d.playhead = 10;
  ASSERT_TRUE(p.start());
  EXPECT_EQ(p.shown, (std::vector<qint64>{4}));
  EXPECT_EQ(d.playhead, 4);
  EXPECT_EQ(d.thumbColor, 0xFFFFFFFFu);
  EXPECT_TRUE(d.renderingIndicatorShown);
  // Only the range's runs are made: frames 4..7 hold drawing 1, the rest none.
  EXPECT_EQ(p.redAt(4), 11);
  EXPECT_EQ(p.redAt(7), 11);
  EXPECT_EQ(p.redAt(8), -1);
  EXPECT_EQ(d.renderedRuns(), (std::vector<std::pair<qint64, qint64>>{{4, 7}}));
  for (int i = 0; i < 6; ++i) p.advance(1);
  EXPECT_EQ(p.shown, (std::vector<qint64>{4, 5, 6, 7, 4, 5, 6}));
  // A tick that finds several frames due goes through all of them.
  p.advance(3);
  EXPECT_EQ(p.shown, (std::vector<qint64>{4, 5, 6, 7, 4, 5, 6, 7, 4, 5}));
  // Stop puts the playhead back where playback began.
  d.stopPlayback();
  EXPECT_FALSE(d.playbackRunning);
  EXPECT_EQ(d.playhead, 10);
  EXPECT_FALSE(d.renderingIndicatorShown);
  EXPECT_TRUE(d.playbackFrames.empty());
  EXPECT_EQ(d.previewQueueBytes, 0);
}

TEST(Playback, OpenEndedRangeEndsWithTheMovieAndStartsFromThePlayhead) {
  struct Case {
    qint64 endFrame;
  };
  for (qint64 end : {qint64(-1), qint64(40)}) {
    SCOPED_TRACE(end);
    Player p("play-end" + QString::number(end), {{2, 2}});
    Document &d = *p.doc;
    d.startFrame = 1;
    d.endFrame = end;
    d.playhead = 2;
    ASSERT_TRUE(p.start());
    for (int i = 0; i < 3; ++i) p.advance(1);
    EXPECT_EQ(p.shown, (std::vector<qint64>{2, 3, 0, 1}));
    EXPECT_EQ(p.redAt(0), 10);
    EXPECT_EQ(p.redAt(3), 11);
  }
}

TEST(Playback, OneRunRendersOnePreviewForEveryFrame) {
  Player p("play-one", {{6}});
  Document &d = *p.doc;
  ASSERT_TRUE(p.start());
  ASSERT_EQ(d.playbackFrames.size(), 6u);
  for (const auto &slot : d.playbackFrames) EXPECT_EQ(slot, d.playbackFrames[0]);
  EXPECT_EQ(d.previewQueue.size(), 1u);
  for (int i = 0; i < 7; ++i) p.advance(1);
  EXPECT_EQ(p.shown, (std::vector<qint64>{0, 1, 2, 3, 4, 5, 0, 1}));
}

TEST(Playback, PreviewSizeFollowsTheDivisor) {
  // The project's canvas is 64 x 48.
  for (int divisor : {4, 2, 1}) {
    SCOPED_TRACE(divisor);
    Player p("play-size" + QString::number(divisor), {{2, 2}});
    Document &d = *p.doc;
    d.previewDivisor = divisor;
    d.imagesCache.clearCache();
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(p.rendered());
    EXPECT_EQ(d.playbackFrames[0]->size(), QSize(64 / divisor, 48 / divisor));
    EXPECT_EQ(d.previewQueueBytes,
              2 * qint64(double(64 / divisor) * (48 / divisor) * 4 * 1.3333333333333333));
    // Preview-size images leave the cache once no run needs them; full-size
    // ones stay.
    const bool halfKept = d.imagesCache.contains(d.cacheKey(1, 0, true));
    const bool fullKept = d.imagesCache.contains(d.cacheKey(1, 0));
    if (divisor == 1)
      EXPECT_TRUE(fullKept);
    else
      EXPECT_FALSE(halfKept);
  }
}

TEST(Playback, ALatePreviewHoldsTheFrameAndNothingIsSkipped) {
  Player p("play-stall", {{1, 1, 1, 1, 1, 1}});
  Document &d = *p.doc;
  ASSERT_TRUE(p.start());
  ASSERT_TRUE(p.rendered());
  p.advance(1);
  ASSERT_EQ(p.shown, (std::vector<qint64>{0, 1}));
  // Frame 2's preview goes missing: the clock holds frame 1 however much
  // time passes.
  auto late = d.playbackFrames[2];
  d.playbackFrames[2].reset();
  p.advance(3);
  EXPECT_EQ(p.shown, (std::vector<qint64>{0, 1}));
  EXPECT_TRUE(d.playbackStalled);
  EXPECT_EQ(d.thumbColor, 0xFFFFFF46u);
  EXPECT_EQ(d.playhead, 1);
  // It arrives: the clock goes on from frame 2, one frame per frame due.
  d.playbackFrames[2] = late;
  p.advance(1);
  EXPECT_EQ(p.shown, (std::vector<qint64>{0, 1, 2}));
  EXPECT_FALSE(d.playbackStalled);
  EXPECT_EQ(d.thumbColor, 0xFFFFFFFFu);
  p.advance(2);
  EXPECT_EQ(p.shown, (std::vector<qint64>{0, 1, 2, 3, 4}));
}

TEST(Playback, StoppingWhileStartingStartsNeitherSoundNorClock) {
  Player p("play-stop-early", {{2, 2}},
           [](const QString &folder) { addSoundLayer(folder, 2, SoundLayer{}); });
  Document &d = *p.doc;
  // The mix is still being made: the start waits for it.
  d.mixAudio();
  bool startEnded = false;
  detach([](Document &doc, bool &ended) -> QCoro::Task<void> {
    auto start = doc.startPlayback();
    co_await start;
    ended = true;
  }(d, startEnded));
  EXPECT_TRUE(d.playbackRunning);
  d.stopPlayback();
  // The start has seen the mix end and made up its mind.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !d.mixingAudio && startEnded; }, 60000));
  EXPECT_FALSE(d.playbackTicker && d.playbackTicker->isActive());
  ASSERT_TRUE(d.audioPlayer);
  EXPECT_FALSE(d.audioPlayer->isPlaying());
  EXPECT_TRUE(p.shown.empty());
}

// The sound is sought once, at the start, and told the range to loop: at
// the range's end it goes on at the start by itself, so the wrap of the
// picture seeks nothing (a seek there broke the sound at every wrap).
TEST(Playback, SoundIsSoughtToTheStartFrameAndLoopsTheRangeItself) {
  // A clip from frame 0 to 12 keeps the movie at the drawings' 12 frames.
  Player p("play-sound", {{6, 6}}, [](const QString &folder) {
    SoundLayer sound;
    sound.leadIn = 0;
    addSoundLayer(folder, 2, sound);
  });
  Document &d = *p.doc;
  ASSERT_TRUE(QTest::qWaitFor([&] { return !d.mixingAudio; }, 60000));
  ASSERT_TRUE(d.audioPlayer);
  struct Case {
    qint64 startFrame, endFrame, playhead;
    qint64 seekUs, loopStartUs, loopEndUs;
  };
  // 12 fps; the range's frames are 1-based, the sound's loop ends after the
  // range's last frame, to the microsecond.
  const std::vector<Case> cases = {
      {1, -1, 6, 500000, 0, 1000000},
      {3, 9, 4, 333333, 166667, 750000},
      {3, 40, 0, 166667, 166667, 1000000},  // the range ends with the movie
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.startFrame * 100 + c.endFrame);
    d.startFrame = c.startFrame;
    d.endFrame = c.endFrame;
    d.playhead = c.playhead;
    p.shown.clear();
    ASSERT_TRUE(p.start());
    ASSERT_FALSE(d.audioPlayer->seeks.empty());
    EXPECT_EQ(d.audioPlayer->seeks.back(), c.seekUs);
    EXPECT_EQ(d.audioPlayer->loopUs(), std::make_pair(c.loopStartUs, c.loopEndUs));
    EXPECT_TRUE(d.audioPlayer->isPlaying());
    const size_t seeks = d.audioPlayer->seeks.size();
    for (int i = 0; i < 14; ++i) p.advance(1);
    // The picture wrapped to the range's first frame; the sound was left alone.
    ASSERT_FALSE(p.shown.empty());
    EXPECT_NE(std::find(p.shown.begin() + 1, p.shown.end(), c.startFrame - 1), p.shown.end());
    EXPECT_EQ(d.audioPlayer->seeks.size(), seeks);
    EXPECT_TRUE(d.audioPlayer->isPlaying());
    d.stopPlayback();
    EXPECT_FALSE(d.audioPlayer->isPlaying());
    p.clockUs = 0;
  }
}

// The picture follows the sound: once a tick, after the frame finally
// shown, a sound more than a quarter of a frame away moves the picture to it (the
// next frames are skipped or held); the sound itself is never sought for it.
TEST(Playback, ThePictureFollowsTheSoundWithoutSeekingIt) {
  Player p("play-follow", {{24}}, [](const QString &folder) {
    SoundLayer sound;
    sound.leadIn = 0;
    sound.clip = 24;
    addSoundLayer(folder, 2, sound);
  });
  Document &d = *p.doc;
  ASSERT_TRUE(QTest::qWaitFor([&] { return !d.mixingAudio; }, 60000));
  ASSERT_TRUE(d.audioPlayer);
  const qint64 frameUs = qint64(1e6 / d.framesPerSecond);  // 12 fps
  std::optional<qint64> soundUs;
  d.playbackSoundClock = [&] { return soundUs; };
  d.playhead = 0;
  ASSERT_TRUE(p.start());
  const size_t seeks = d.audioPlayer->seeks.size();
  // One tick at the clock's time `us`, the sound at `sound` frames.
  auto tick = [&](qint64 us, std::optional<double> sound) {
    p.clockUs = us;
    soundUs = sound ? std::optional<qint64>(qint64(*sound * double(frameUs))) : std::nullopt;
    run(d.nextFrame(p.clockUs));
  };
  struct Step {
    const char *what;
    double clockFrames;
    std::optional<double> soundFrames;
    qint64 shownLast;  // the frame on screen after the tick
    qint64 moves;      // times the picture was moved so far
  };
  const std::vector<Step> steps = {
      {"in step", 1.2, 1.2, 1, 0},
      {"a fifth of a frame apart: left alone", 2.1, 2.3, 2, 0},
      {"no word from the device: the ticker's clock", 3.1, std::nullopt, 3, 0},
      {"the sound 3 frames ahead: moved to it", 4.1, 7.1, 4, 1},
      {"the next tick shows the sound's frame", 4.2, 7.2, 7, 1},
      {"the sound 2 frames behind: moved back", 5.3, 6.1, 8, 2},
      {"held while the sound comes up to the frame", 6.3, 7.1, 8, 2},
      {"still held", 7.5, 8.3, 8, 2},
      {"and on with it", 8.5, 9.3, 9, 2},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.what);
    tick(qint64(s.clockFrames * double(frameUs)), s.soundFrames);
    ASSERT_FALSE(p.shown.empty());
    EXPECT_EQ(p.shown.back(), s.shownLast);
    EXPECT_EQ(d.playhead, s.shownLast);
    EXPECT_EQ(d.pictureMovesToSound, s.moves);
  }
  // Every frame was shown in order, the skipped ones within one tick.
  for (size_t i = 1; i < p.shown.size(); ++i) EXPECT_EQ(p.shown[i], p.shown[i - 1] + 1) << i;
  EXPECT_EQ(d.audioPlayer->seeks.size(), seeks);
  EXPECT_FALSE(d.playbackStalled);
}

// Across the range's end the picture and the sound wrap a moment apart: the
// one that has wrapped is compared with the other the short way round, so
// neither a picture just back at the start nor a sound just back there
// moves the picture by a whole range.
TEST(Playback, AtTheWrapThePictureAndTheSoundAreTheShortWayApart) {
  Player p("play-wrapfollow", {{6, 6}}, [](const QString &folder) {
    SoundLayer sound;
    sound.leadIn = 0;
    addSoundLayer(folder, 2, sound);
  });
  Document &d = *p.doc;
  ASSERT_TRUE(QTest::qWaitFor([&] { return !d.mixingAudio; }, 60000));
  ASSERT_TRUE(d.audioPlayer);
  const double frameUs = 1e6 / d.framesPerSecond;  // 12 fps, 12 frames
  std::optional<qint64> soundUs;
  d.playbackSoundClock = [&] { return soundUs; };
  d.playhead = 0;
  ASSERT_TRUE(p.start());
  struct Step {
    const char *what;
    double clockFrames, soundFrames;
    qint64 shownLast, moves;
  };
  const std::vector<Step> steps = {
      {"near the end, in step", 11.5, 11.5, 11, 0},
      {"the picture has wrapped, the sound not yet", 12.1, 11.98, 0, 0},
      {"both wrapped", 12.6, 0.55, 0, 0},
      {"on", 13.2, 1.2, 1, 0},
      {"near the end again", 23.6, 11.6, 11, 0},
      {"the sound has wrapped, the picture not yet", 23.95, 0.02, 11, 0},
      {"and the picture follows at its time", 24.1, 0.1, 0, 0},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.what);
    p.clockUs = qint64(s.clockFrames * frameUs);
    soundUs = qint64(s.soundFrames * frameUs);
    run(d.nextFrame(p.clockUs));
    ASSERT_FALSE(p.shown.empty());
    EXPECT_EQ(p.shown.back(), s.shownLast);
    EXPECT_EQ(d.pictureMovesToSound, s.moves);
  }
}

// A range without a frame (a start past its end) is never waited for: play
// ends at once with a message and the playhead stays where it was.
TEST(Playback, ARangeWithoutFramesEndsAtOnceWithAMessage) {
  Player p("play-empty", {{2}});
  Document &d = *p.doc;
  d.playhead = 1;
  d.startFrame = 2;
  d.endFrame = 1;
  run(d.startPlayback());
  EXPECT_EQ(p.host->alerts, QStringList{"The playback range holds no frames."});
  EXPECT_FALSE(d.playbackRunning);
  EXPECT_FALSE(d.playbackTicker);
  EXPECT_EQ(d.thumbColor, 0xFFFFFFFFu);
  EXPECT_EQ(d.playhead, 1);
  EXPECT_TRUE(p.shown.empty());
}

}  // namespace playback_test
