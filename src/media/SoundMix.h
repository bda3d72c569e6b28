#pragma once

// The command lines and the pure arithmetic of the sound work: the mix of the
// sound layers into one file, the waveform of one sound file, and the reading
// of the PCM WAV files the mix writes.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace zt::sound {

// One sound layer as the mix takes it.
struct MixInput {
  QString path;
  qint64 inPoint = 0;     // frames into the file
  qint64 clipLength = 0;  // frames played
  qint64 leadIn = 0;      // frames of silence before the clip
  double volume = 1.0;    // 0..1
};

// A real in its shortest form that reads back as the same value, always with
// a decimal point: 0.0, 1.5, 1000.0, 41.666666666666664.
QString shortestReal(double value);

// The -filter_complex text that trims, delays and scales each input and
// mixes them. The delay applies to every channel and is in milliseconds.
QString mixFilter(const std::vector<MixInput> &inputs, double framesPerSecond);

// The caller's arguments of the mix run (the runner adds its fixed ones).
QStringList mixArguments(const std::vector<MixInput> &inputs, double framesPerSecond, const QString &output);

// The caller's arguments of a waveform run: the first sound track, mono, at
// 2000 samples a second, as raw little-endian 32-bit floats.
QStringList waveformArguments(const QString &input, const QString &output);

// Samples a second of the waveform run, and samples summed per value (so 20
// values a second).
constexpr int waveformRate = 2000;
constexpr int waveformBlock = 100;

// The waveform of raw f32le samples: the sum of the absolute values of each
// block of 100 samples (the last block may be shorter; a trailing partial
// sample is ignored).
std::vector<float> waveformFromSamples(const QByteArray &f32le);

// What the header of a PCM WAV file says.
struct WavInfo {
  enum class Sample { Int16, Int32, Float32, UInt8 } sample = Sample::Int16;
  int channels = 0;
  int sampleRate = 0;
  int bytesPerFrame = 0;  // channels x bytes per sample
  qint64 dataOffset = 0;  // of the first sample in the file
  qint64 frames = 0;      // sample frames in the file
  // Microseconds of sound.
  qint64 durationUs() const { return sampleRate > 0 ? frames * 1000000 / sampleRate : 0; }
  // The byte offset of the frame at `us` microseconds, clamped to the data.
  qint64 byteOffsetAt(qint64 us) const;
};

// Reads the header of a WAV file: the RIFF chunks up to "data". None when it
// is not a WAV file of 8, 16 or 32-bit integer or 32-bit float samples. The
// data size is clamped to the file's size, since a writer that could not seek
// back leaves it unset.
std::optional<WavInfo> readWavHeader(const QByteArray &head, qint64 fileSize);
std::optional<WavInfo> readWavFile(const QString &path);

}  // namespace zt::sound
