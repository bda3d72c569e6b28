// The mix filter, the waveform and the WAV reader, first as text and
// arithmetic, then against real ffmpeg runs on generated sounds.

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QFile>
#include <QtEndian>

#include "SoundTestSupport.h"
#include "TestSupport.h"
#include "media/FFmpeg.h"
#include "media/SoundMix.h"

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
