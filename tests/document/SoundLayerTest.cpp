// Sound layers of an open document: the mix written by ffmpeg and its
// samples, the waveform, the split of a clip and the undo of clip timing.

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFileInfo>
#include <QTest>

#include "SoundProjectSupport.h"
#include "document/Document.h"
#include "document/XoAudioPlayer.h"
#include "media/SoundMix.h"
#include "utils/Utils.h"

namespace sound_layer_test {

using namespace zt;
using namespace zt::test;

namespace {

struct Opened {
  std::unique_ptr<ScriptedHost> host = std::make_unique<ScriptedHost>();
  std::shared_ptr<Document> doc;
  QString mixPath() const { return doc->getWorkingPathOfThisProject() + "/mixedAudio.wav"; }
};

// A project at 12 fps with a 36-frame drawing layer and the sound layers.
Opened openWithSound(const QString &name, const std::vector<SoundLayer> &sounds,
                     std::function<void(const QString &)> edit = {}) {
  Opened o;
  const QString folder = makeProject(freshDir(name) + "/p.zt", {{36}});
  for (size_t i = 0; i < sounds.size(); ++i) addSoundLayer(folder, int(i + 2), sounds[i]);
  if (edit) edit(folder);
  o.doc = run(o.host->openFromUrl(folder));
  return o;
}

bool mixDone(Document &d) {
  return QTest::qWaitFor([&] { return !d.mixingAudio; }, 120000);
}

QStringList scratchMixes() {
  QStringList out;
  for (const QString &n : contentsOfDir(tempFolder()))
    if (n.startsWith("mix-") || n.startsWith("waveformData")) out << n;
  return out;
}

std::vector<qint64> clipOf(const Document &d, qint64 layer) {
  const Layer &l = d.layers[size_t(layer)];
  return {l.drawings[0].length, l.drawings[1].length, stringToInt(l.drawings[1].label)};
}

}  // namespace

TEST(SoundLayer, OpeningMixesTheSoundLayersAfterTheirLeadIn) {
  // One second of silence, then one second of the tone from its start.
  Opened o = openWithSound("sound-open", {SoundLayer{}});
  Document &d = *o.doc;
  ASSERT_TRUE(d.layers[2].isSoundLayer());
  ASSERT_TRUE(mixDone(d));
  ASSERT_TRUE(d.audioPlayer);
  ASSERT_TRUE(d.audioDuration);
  EXPECT_NEAR(double(d.audioDuration->count()) / 1e6, 2.0, 0.05);
  const std::vector<float> s = samplesOf(o.mixPath(), 1, 48000);
  ASSERT_GT(s.size(), 90000u);
  EXPECT_LT(peak(s, 1, 0, 0, 47000), 0.001f);
  EXPECT_GT(peak(s, 1, 0, 49000, 95000), 0.05f);
  EXPECT_TRUE(scratchMixes().isEmpty()) << scratchMixes().join(",").toStdString();
  // The layer's duration and waveform were taken while it was read.
  EXPECT_EQ(d.layers[2].soundDuration, std::chrono::milliseconds(3000));
  ASSERT_TRUE(d.layers[2].waveform);
  EXPECT_EQ(d.layers[2].waveform->size(), 60u);
}

TEST(SoundLayer, InPointVolumeAndSecondLayerReachTheMix) {
  // Layer A plays 440 Hz from 0.5 s into its file at half volume; layer B
  // starts at once with 1000 Hz for one second. The mix is the longest.
  Opened o = openWithSound("sound-two",
                           {SoundLayer{3.0, 12, 12, "6", 50, 440}, SoundLayer{3.0, 0, 12, "x", 100, 1000}});
  Document &d = *o.doc;
  ASSERT_TRUE(mixDone(d));
  ASSERT_TRUE(d.audioPlayer);
  EXPECT_NEAR(double(d.audioDuration->count()) / 1e6, 2.0, 0.05);
  const std::vector<float> s = samplesOf(o.mixPath(), 1, 48000);
  ASSERT_GT(s.size(), 90000u);
  // The first second holds B only, the second A only, at half B's level.
  const float first = peak(s, 1, 0, 1000, 47000), second = peak(s, 1, 0, 49000, 95000);
  EXPECT_GT(first, 0.05f);
  EXPECT_NEAR(second / first, 0.5, 0.08);
}

TEST(SoundLayer, SilentOrMissingLayersLeaveNoMix) {
  struct Case {
    const char *name;
    std::function<void(Document &)> change;
  };
  const std::vector<Case> cases = {
      {"silent", [](Document &d) { d.layers[2].opacity = 0; }},
      {"missing", [](Document &d) { QFile::remove(d.getLayerDir(2) + "/tone.wav"); }},
      {"no sound layer", [](Document &d) { d.layers[2].audioFile.reset(); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Opened o = openWithSound(QString("sound-none-") + c.name, {SoundLayer{}});
    Document &d = *o.doc;
    ASSERT_TRUE(mixDone(d));
    ASSERT_TRUE(QFile::exists(o.mixPath()));
    c.change(d);
    d.mixAudio();
    EXPECT_FALSE(d.audioPlayer);
    ASSERT_TRUE(mixDone(d));
    EXPECT_FALSE(d.audioPlayer);
    EXPECT_FALSE(d.audioDuration);
    EXPECT_FALSE(QFile::exists(o.mixPath()));
  }
}

// A clip far into the movie (a lead-in of 30,000 frames, 2,500 s at 12 fps):
// the mix holds a minute of silence and the clip, not 40 minutes of
// silence, and stays out of the project (whose next open makes it again);
// the player still plays the clip at its place in the movie, and takes the
// file with it when it goes.
TEST(SoundLayer, ALongLeadInIsNotWrittenIntoTheMix) {
  Opened o = openWithSound("sound-farlead", {SoundLayer{3.0, 30000, 12, "0", 100, 440}});
  Document &d = *o.doc;
  ASSERT_TRUE(mixDone(d));
  ASSERT_TRUE(d.audioPlayer);
  EXPECT_FALSE(QFile::exists(o.mixPath()));
  std::shared_ptr<XoAudioPlayer> player = d.audioPlayer;
  EXPECT_EQ(player->leadUs(), qint64((30000 - 720) / 12.0 * 1e6));
  ASSERT_TRUE(d.audioDuration);
  EXPECT_NEAR(double(d.audioDuration->count()) / 1e6, 2501.0, 0.05);
  const QString file = player->sourcePath;
  EXPECT_TRUE(file.startsWith(tempFolder())) << file.toStdString();
  EXPECT_LT(QFileInfo(file).size(), 20 * 1024 * 1024);
  const std::vector<float> s = samplesOf(file, 1, 48000);
  ASSERT_GT(s.size(), size_t(60 * 48000));
  EXPECT_LT(peak(s, 1, 0, 0, 59 * 48000), 0.001f);
  EXPECT_GT(peak(s, 1, 0, 60 * 48000 + 1000, 61 * 48000 - 1000), 0.05f);
  // A seek into the clip's second plays; one past the end does not.
  run(player->seekAndResume(std::chrono::microseconds(2'500'500'000)));
  EXPECT_TRUE(player->isPlaying());
  EXPECT_NEAR(double(player->positionUs()), 2'500'500'000.0, 2e6);
  run(player->seekAndResume(std::chrono::microseconds(2'502'000'000)));
  EXPECT_FALSE(player->isPlaying());
  run(player->pause());
  // Silent, the layer leaves no mix; the released player takes its file.
  d.layers[2].opacity = 0;
  d.mixAudio();
  ASSERT_TRUE(mixDone(d));
  EXPECT_FALSE(d.audioPlayer);
  player.reset();
  (void)QTest::qWaitFor([&] { return !QFile::exists(file); }, 5000);
  EXPECT_FALSE(QFile::exists(file));
}

TEST(SoundLayer, OverlappingMixesLoadOnlyTheNewest) {
  Opened o = openWithSound("sound-overlap", {SoundLayer{}});
  Document &d = *o.doc;
  ASSERT_TRUE(mixDone(d));
  // Three requests in a row, the last one with a longer lead-in: mixing
  // stays on until the last is loaded, and that one is what plays.
  d.mixAudio();
  d.mixAudio();
  d.layers[2].drawings[0].length = 24;
  d.mixAudio();
  // A short look only: the loop below checks what matters however far the
  // mixes got by then.
  (void)QTest::qWaitFor([&] { return d.mixGeneration == 4 && !d.audioPlayer && !QFile::exists(o.mixPath()); },
                        100);
  while (d.mixingAudio) {
    EXPECT_FALSE(d.audioPlayer);
    QTest::qWait(5);
  }
  ASSERT_TRUE(d.audioPlayer);
  EXPECT_NEAR(double(d.audioDuration->count()) / 1e6, 3.0, 0.05);
  // A superseded run may still be writing when the newest is loaded; each
  // takes its scratch file away when it ends.
  EXPECT_TRUE(QTest::qWaitFor([] { return scratchMixes().isEmpty(); }, 30000))
      << scratchMixes().join(",").toStdString();
}

TEST(SoundLayer, AnExistingMixIsLoadedNotRemade) {
  Opened o = openWithSound("sound-existing", {SoundLayer{}}, [](const QString &folder) {
    ASSERT_TRUE(makeTone(folder + "/mixedAudio.wav", 0.5));
  });
  Document &d = *o.doc;
  EXPECT_FALSE(d.mixingAudio);
  ASSERT_TRUE(d.audioPlayer);
  EXPECT_NEAR(double(d.audioDuration->count()) / 1e6, 0.5, 0.01);
  EXPECT_DOUBLE_EQ(d.audioPlayer->volume(), 1.0);
  EXPECT_FALSE(d.audioPlayer->isPlaying());
}

TEST(SoundLayer, SplitAtThePlayheadInsideTheClipOnly) {
  // Lead-in 12, clip 24 from in-point 6: the clip covers frames 12 to 35.
  struct Case {
    qint64 playhead;
    bool splits;
    std::vector<qint64> source, copy;
  };
  const std::vector<Case> cases = {
      {12, false, {12, 24, 6}, {}},
      {36, false, {12, 24, 6}, {}},
      {35, true, {12, 23, 6}, {35, 1, 29}},
      {20, true, {12, 8, 6}, {20, 16, 14}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.playhead);
    Opened o = openWithSound("sound-split-" + QString::number(c.playhead), {SoundLayer{3.0, 12, 24, "6"}});
    Document &d = *o.doc;
    ASSERT_TRUE(mixDone(d));
    d.currentLayer = 2;
    d.currentDrawing = 1;
    d.playhead = c.playhead;
    const size_t before = d.layers.size();
    run(d.addLayerPressed(4));
    if (!c.splits) {
      EXPECT_EQ(d.layers.size(), before);
      EXPECT_EQ(clipOf(d, 2), c.source);
      EXPECT_FALSE(d.history.canUndo());
      continue;
    }
    ASSERT_EQ(d.layers.size(), before + 1);
    EXPECT_EQ(d.currentLayer, 3);
    EXPECT_EQ(clipOf(d, 2), c.source);
    EXPECT_EQ(clipOf(d, 3), c.copy);
    EXPECT_EQ(d.layers[3].audioFile, QString("tone.wav"));
    EXPECT_TRUE(QFile::exists(d.getLayerDir(3) + "/tone.wav"));
    // What is written is what is shown.
    EXPECT_TRUE(readTextFile(d.getLayerDir(3) + "/layerData.txt")
                    .contains("0001:" + padNumber(c.copy[1], 4) + ":0:" + QString::number(c.copy[2])));
    ASSERT_TRUE(mixDone(d));
    ASSERT_TRUE(d.audioPlayer);
    EXPECT_NEAR(double(d.audioDuration->count()) / 1e6, 3.0, 0.05);

    // One undo step takes the whole split back, one redo brings it again.
    run(d.undoPressed(false));
    ASSERT_EQ(d.layers.size(), before);
    EXPECT_EQ(clipOf(d, 2), (std::vector<qint64>{12, 24, 6}));
    EXPECT_FALSE(d.history.canUndo());
    run(d.redoPressed(false));
    ASSERT_EQ(d.layers.size(), before + 1);
    EXPECT_EQ(clipOf(d, 2), c.source);
    EXPECT_EQ(clipOf(d, 3), c.copy);
    ASSERT_TRUE(mixDone(d));
    EXPECT_TRUE(d.audioPlayer);
  }
}

TEST(SoundLayer, UndoAndRedoOfClipTrims) {
  struct Case {
    DragType type;
    qint64 change;
    std::vector<qint64> after;
  };
  const std::vector<Case> cases = {
      {DragType::inPoint, 4, {16, 20, 10}},
      {DragType::outPoint, -5, {12, 19, 6}},
      {DragType::move, 6, {18, 24, 6}},
  };
  Opened o = openWithSound("sound-trims", {SoundLayer{3.0, 12, 24, "6"}});
  Document &d = *o.doc;
  ASSERT_TRUE(mixDone(d));
  for (const Case &c : cases) {
    SCOPED_TRACE(int(c.type));
    auto a = std::make_unique<AudioDurationAction>();
    a->dragType = c.type;
    a->int1 = 12;
    a->int2 = 24;
    a->int3 = 6;
    a->int4 = 2;
    a->int6 = c.change;
    AudioDurationAction &ref = *a;
    d.addAction(std::move(a));
    EXPECT_TRUE(d.redo_audioDuration(ref));
    EXPECT_EQ(clipOf(d, 2), c.after);
    EXPECT_TRUE(d.mixingAudio);
    run(d.undoPressed(false));
    EXPECT_EQ(clipOf(d, 2), (std::vector<qint64>{12, 24, 6}));
    run(d.redoPressed(false));
    EXPECT_EQ(clipOf(d, 2), c.after);
    run(d.undoPressed(false));
    EXPECT_EQ(clipOf(d, 2), (std::vector<qint64>{12, 24, 6}));
    EXPECT_TRUE(readTextFile(d.getLayerDir(2) + "/layerData.txt").contains("0001:0024:0:6"));
    ASSERT_TRUE(mixDone(d));
    EXPECT_TRUE(d.audioPlayer);
  }
}

TEST(SoundLayer, RowColoursMarkSoundLayers) {
  Opened o = openWithSound("sound-colours", {SoundLayer{}});
  Document &d = *o.doc;
  std::vector<std::pair<qint64, QRgb>> seen;
  d.rowColoursChanged = [&](qint64 l, Document::RowColours c) { seen.emplace_back(l, c.background); };
  EXPECT_FALSE(d.greenAudioLayer(0));
  const auto sound = d.greenAudioLayer(2), drawing = d.greenAudioLayer(1);
  ASSERT_TRUE(sound && drawing);
  EXPECT_EQ(sound->background, 0xFF384D37u);
  EXPECT_EQ(sound->overlay, 0xFF7FAD7Du);
  EXPECT_EQ(drawing->background, 0xFF2B2B2Bu);
  EXPECT_EQ(drawing->overlay, 0xFF797979u);
  EXPECT_EQ(seen, (std::vector<std::pair<qint64, QRgb>>{{2, 0xFF384D37u}, {1, 0xFF2B2B2Bu}}));
}

}  // namespace sound_layer_test
