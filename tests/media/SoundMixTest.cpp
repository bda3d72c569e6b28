// The mix filter, the waveform and the WAV reader, first as text and
// arithmetic, then against real ffmpeg runs on generated sounds.

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QFile>
#include <QRandomGenerator>
#include <QtEndian>
#include <limits>

#include "SoundTestSupport.h"
#include "TestSupport.h"
#include "media/FFmpeg.h"
#include "media/MixBounds.h"
#include "media/SoundMix.h"

namespace sound_mix_test {

using namespace zt;
using namespace zt::sound;
using namespace zt::test;

namespace {

int runFFmpeg(const QStringList &args) {
  return QCoro::waitFor(FFmpeg().execute(args));
}

QByteArray floats(qsizetype n, float value) {
  QByteArray b(n * 4, Qt::Uninitialized);
  for (qsizetype i = 0; i < n; ++i) qToLittleEndian<float>(value, b.data() + 4 * i);
  return b;
}

}  // namespace

TEST(SoundMix, RealsInTheirShortestFormWithAPoint) {
  const std::vector<std::pair<double, QString>> cases = {
      {0.0, "0.0"}, {1.5, "1.5"}, {1000.0, "1000.0"}, {1000.0 / 24.0, "41.666666666666664"},
      {0.1, "0.1"}, {2.0, "2.0"}, {0.5, "0.5"}};
  for (const auto &[v, text] : cases) EXPECT_EQ(shortestReal(v), text) << v;
}

TEST(SoundMix, FilterTrimsDelaysAndScalesEachLayer) {
  // A: lead-in 24, in-point 0, clip 48, full volume; B: no lead-in, in-point
  // 12, clip 24, half volume; 24 frames a second.
  std::vector<MixInput> in = {{"/a.wav", 0, 48, 24, 1.0}, {"/b.wav", 12, 24, 0, 0.5}};
  EXPECT_EQ(mixFilter(in, 24.0),
            "[0]atrim=0.0:2.0,adelay=delays=1000.0:all=1,volume=1.0[aud0];"
            "[1]atrim=0.5:1.5,volume=0.5[aud1];"
            "[aud0][aud1]amix=inputs=2:duration=longest:dropout_transition=1000,volume=2");
  EXPECT_EQ(mixArguments(in, 24.0, "/w/mixedAudio.wav"),
            (QStringList{"-i", "/a.wav", "-i", "/b.wav", "-filter_complex", mixFilter(in, 24.0),
                         "/w/mixedAudio.wav"}));
  // A lead-in of one frame at 24 fps is a real number of milliseconds.
  EXPECT_TRUE(
      mixFilter({{"/a.wav", 0, 1, 1, 1.0}}, 24.0).contains("adelay=delays=41.666666666666664:all=1,"));
}

TEST(SoundMix, WaveformSumsBlocksOfAHundredSamples) {
  // 1.03 s at 2000 samples a second: 20 full blocks and one of 60.
  QByteArray samples = floats(2060, -0.5f);
  samples.append("xy");  // a partial sample at the end is ignored
  const std::vector<float> w = waveformFromSamples(samples);
  ASSERT_EQ(w.size(), 21u);
  EXPECT_FLOAT_EQ(w.front(), 50.0f);
  EXPECT_FLOAT_EQ(w.back(), 30.0f);
  EXPECT_TRUE(waveformFromSamples(QByteArray()).empty());
}

TEST(SoundMix, WaveformArgumentsTakeTheFirstTrackOnly) {
  const QStringList a = waveformArguments("/x/s.wav", "/t/waveformData");
  EXPECT_EQ(a, (QStringList{"-i", "/x/s.wav", "-vn", "-ac", "1", "-filter:a", "aresample=2000", "-map",
                            "0:a:0", "-c:a", "pcm_f32le", "-f", "f32le", "/t/waveformData"}));
}

TEST(SoundMix, WavHeaderOfDamagedFilesIsRefused) {
  EXPECT_FALSE(readWavHeader("RIFF", 4));
  EXPECT_FALSE(readWavHeader(QByteArray("RIFF\0\0\0\0WAVEdata\0\0\0\0", 20), 20));  // data before fmt
  EXPECT_FALSE(readWavFile(freshDir("wav-missing") + "/none.wav"));
}

TEST(SoundMix, WavReaderReadsWhatFFmpegWrites) {
  const QString dir = freshDir("wav-read");
  struct Case {
    QString codec;
    int channels;
    WavInfo::Sample sample;
    int bytesPerFrame;
  };
  for (const Case &c :
       {Case{"pcm_s16le", 2, WavInfo::Sample::Int16, 4}, Case{"pcm_f32le", 1, WavInfo::Sample::Float32, 4},
        Case{"pcm_s32le", 6, WavInfo::Sample::Int32, 24}}) {
    const QString path = dir + "/" + c.codec + ".wav";
    ASSERT_TRUE(ffmpegRun({"-f", "lavfi", "-i", "sine=sample_rate=44100:duration=0.5", "-ac",
                           QString::number(c.channels), "-c:a", c.codec, path}));
    const auto info = readWavFile(path);
    ASSERT_TRUE(info) << c.codec.toStdString();
    EXPECT_EQ(info->sample, c.sample);
    EXPECT_EQ(info->channels, c.channels);
    EXPECT_EQ(info->sampleRate, 44100);
    EXPECT_EQ(info->bytesPerFrame, c.bytesPerFrame);
    EXPECT_EQ(info->frames, 22050);
    EXPECT_EQ(info->durationUs(), 500000);
    // Seeks land on whole frames.
    EXPECT_EQ((info->byteOffsetAt(1000000 / 24) - info->dataOffset) % c.bytesPerFrame, 0);
    EXPECT_EQ(info->byteOffsetAt(10'000'000), info->dataOffset + info->frames * c.bytesPerFrame);
  }
}

TEST(SoundMix, WaveformOfARealSoundWithTwoTracks) {
  // A file with two sound tracks gives the waveform of the first one only:
  // 1.03 s is 21 values, not 42.
  const QString dir = freshDir("wave-two-tracks");
  const QString file = dir + "/two.mkv";
  ASSERT_TRUE(ffmpegRun({"-f", "lavfi", "-i", "sine=frequency=300:duration=1.03", "-f", "lavfi", "-i",
                         "sine=frequency=500:duration=1.03", "-map", "0:a", "-map", "1:a", "-c:a",
                         "pcm_s16le", file}));
  const QString out = dir + "/waveformData";
  ASSERT_EQ(runFFmpeg(waveformArguments(file, out)), 0);
  QFile f(out);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const std::vector<float> w = waveformFromSamples(f.readAll());
  EXPECT_EQ(w.size(), 21u);
  EXPECT_GT(w[5], 5.0f);  // the test tone (amplitude 1/8): about 100 x 0.125 x 2/pi
}

TEST(SoundMix, MixDelaysEveryChannelOfASurroundFile) {
  // One second of silence before a 5.1 tone: no channel, the centre
  // included, may sound before it.
  const QString dir = freshDir("mix-surround");
  const QString file = dir + "/surround.wav";
  ASSERT_TRUE(ffmpegRun({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-af",
                         "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0", file}));
  const QString out = dir + "/mixedAudio.wav";
  ASSERT_EQ(runFFmpeg(mixArguments({{file, 0, 24, 24, 1.0}}, 24.0, out)), 0);
  const auto info = readWavFile(out);
  ASSERT_TRUE(info);
  const std::vector<float> s = samplesOf(out, info->channels, 48000);
  ASSERT_GT(s.size(), size_t(48000 * info->channels));
  for (int c = 0; c < info->channels; ++c) {
    EXPECT_LT(peak(s, info->channels, c, 0, 46000), 0.001f) << "channel " << c;
    EXPECT_GT(peak(s, info->channels, c, 49000, 90000), 0.05f) << "channel " << c;
  }
}

// In-points read from a clip's label may be any 64-bit number; lead-ins and
// clips any length a drawing may have. The mix takes only what is heard.
TEST(SoundMix, ClipsAreBoundToWhatTheMovieAndTheSoundHold) {
  constexpr qint64 big = std::numeric_limits<qint64>::max();
  struct Case {
    const char *name;
    MixInput in;
    qint64 movie;
    std::optional<qint64> soundMs;
    bool heard;
    qint64 inPoint, clip, leadIn;
  };
  const Case cases[] = {
      {"ordinary", {"/a.wav", 12, 24, 6, 1.0}, 100, 3000, true, 12, 24, 6},
      {"sound unknown", {"/a.wav", 12, 24, 6, 1.0}, 100, std::nullopt, true, 12, 24, 6},
      {"clip past the movie's end", {"/a.wav", 0, 90, 20, 1.0}, 100, std::nullopt, true, 0, 80, 20},
      {"lead-in past the movie's end", {"/a.wav", 0, 10, 100, 1.0}, 100, std::nullopt, false, 0, 0, 0},
      {"clip past the sound's end", {"/a.wav", 12, 1'000'000, 0, 1.0}, 2'000'000, 2000, true, 12, 36, 0},
      {"a part of a frame of sound left", {"/a.wav", 23, 10, 0, 1.0}, 100, 1010, true, 23, 2, 0},
      {"in-point at the sound's end", {"/a.wav", 24, 10, 0, 1.0}, 100, 1000, false, 0, 0, 0},
      {"in-point near 2^63", {"/a.wav", big - 5, 10, 1'000'000, 1.0}, 2'000'000, 3000, false, 0, 0, 0},
      {"in-point near 2^63, sound unknown",
       {"/a.wav", big - 5, 10, 0, 1.0},
       100,
       std::nullopt,
       true,
       big - 5,
       10,
       0},
      {"negative in-point and lead-in", {"/a.wav", -50, 10, -3, 1.0}, 100, 3000, true, 0, 10, 0},
      {"no clip", {"/a.wav", 0, 0, 0, 1.0}, 100, 3000, false, 0, 0, 0},
      {"silent", {"/a.wav", 0, 10, 0, 0.0}, 100, 3000, false, 0, 0, 0},
  };
  for (const Case &c : cases) {
    MixInput in = c.in;
    EXPECT_EQ(boundToMovie(in, c.movie, 24.0, c.soundMs), c.heard) << c.name;
    if (!c.heard) continue;
    EXPECT_EQ(in.inPoint, c.inPoint) << c.name;
    EXPECT_EQ(in.clipLength, c.clip) << c.name;
    EXPECT_EQ(in.leadIn, c.leadIn) << c.name;
  }
  // Whatever passes makes a filter of finite times: the end of the trim is
  // summed in reals, never in 64-bit integers.
  const QString text = mixFilter({{"/a.wav", big - 5, big, 0, 1.0}}, 24.0);
  const QStringList times = text.section(',', 0, 0).mid(QString("[0]atrim=").size()).split(':');
  ASSERT_EQ(times.size(), 2) << text.toStdString();
  EXPECT_NEAR(times[0].toDouble(), 9.223372036854775807e18 / 24, 1e3);
  EXPECT_NEAR(times[1].toDouble(), 2 * 9.223372036854775807e18 / 24, 1e3);
}

// A mix keeps a minute of silence before its first clip; the rest of a
// longer lead-in is taken off every clip and played by the player instead.
TEST(SoundMix, ALeadInLongerThanAMinuteIsLeftOutOfTheMix) {
  struct Case {
    const char *name;
    std::vector<qint64> leadIns;
    qint64 skipped;
    std::vector<qint64> after;
  } cases[] = {
      {"none", {}, 0, {}},
      {"a second", {24}, 0, {24}},
      {"exactly a minute", {1440}, 0, {1440}},
      {"a million frames", {1'000'000}, 1'000'000 - 1440, {1440}},
      {"the earliest clip counts", {1'000'000, 5000, 2'000'000}, 5000 - 1440, {996'440, 1440, 1'996'440}},
      {"one clip at the start", {0, 1'000'000}, 0, {0, 1'000'000}},
  };
  for (const Case &c : cases) {
    std::vector<MixInput> inputs;
    for (qint64 lead : c.leadIns) inputs.push_back({"/a.wav", 0, 24, lead, 1.0});
    EXPECT_EQ(skipLeadIn(inputs, 24.0), c.skipped) << c.name;
    std::vector<qint64> after;
    for (const MixInput &in : inputs) after.push_back(in.leadIn);
    EXPECT_EQ(after, c.after) << c.name;
  }
}

// Seeded mutations of a clip's numbers: whatever passes the bound plays
// inside the movie and the sound, and the filter text stays well formed.
TEST(SoundMix, FuzzedClipNumbersStayInsideTheMovie) {
  QRandomGenerator rng(1'270'000);
  const qint64 edges[] = {0,
                          1,
                          -1,
                          23,
                          24,
                          1'000'000,
                          2'000'000,
                          1LL << 31,
                          1LL << 53,
                          std::numeric_limits<qint64>::max(),
                          std::numeric_limits<qint64>::min()};
  auto pick = [&] {
    const qint64 e = edges[rng.bounded(int(std::size(edges)))];
    return rng.bounded(3) == 0 ? e : qint64(rng.bounded(100'000)) - 50'000;
  };
  for (int i = 0; i < 2000; ++i) {
    MixInput in{"/a.wav", pick(), pick(), pick(), rng.bounded(3) / 2.0};
    const qint64 movie = std::max<qint64>(1, std::abs(pick() % 10'000'000));
    const std::optional<qint64> soundMs =
        rng.bounded(2) ? std::optional<qint64>(rng.bounded(600'000)) : std::nullopt;
    if (!boundToMovie(in, movie, 24.0, soundMs)) continue;
    EXPECT_GE(in.inPoint, 0);
    EXPECT_GE(in.leadIn, 0);
    EXPECT_GT(in.clipLength, 0);
    EXPECT_LE(in.leadIn + in.clipLength, movie);
    if (soundMs) {
      EXPECT_LT(double(in.inPoint), double(*soundMs) / 1000.0 * 24.0);
    }
    const QString text = mixFilter({in}, 24.0);
    for (const char *bad : {"-", "inf", "nan", "e+"}) EXPECT_FALSE(text.contains(bad)) << text.toStdString();
  }
}

}  // namespace sound_mix_test
