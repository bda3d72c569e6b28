/*
 * Turns sound layers into ffmpeg arguments and reads back the samples and WAV headers that come of
 * it. A layer's numbers are first cut to the movie by boundToMovie, then skipLeadIn shifts the
 * surviving inputs together, and mixArguments writes them out through mixFilter; that order
 * matters, because the filter text uses the numbers as they stand. The waveform and WAV functions
 * are separate paths that work on bytes and keep no state between calls.
 */
#include "media/SoundMix.h"

#include <QFile>
#include <QtEndian>
#include <charconv>
#include <cmath>

#include "media/FFmpeg.h"
#include "media/MixBounds.h"
#include "utils/BoundedRead.h"

namespace zt::sound {

// A value that is not finite becomes 0.0, so no "nan" or "inf" reaches a filter text.
QString shortestReal(double value) {
  if (!std::isfinite(value)) return QStringLiteral("0.0");
  char buf[64];
  // Fixed notation: ffmpeg's option parser reads no exponents in times.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  // Fixed notation of a very large or very small value can outgrow the buffer; six decimals are
  // then used instead of the shortest form.
  if (ec != std::errc()) return QString::number(value, 'f', 6);
  QString s = QString::fromLatin1(buf, int(end - buf));
  // to_chars writes 1000.0 as "1000", so the decimal point is added here.
  if (!s.contains('.')) s += QStringLiteral(".0");
  return s;
}

// Builds one chain per input, then joins their labels into amix. At 24 fps, an in-point of 12, a
// length of 48, a lead-in of 24 and volume 1 give
// "[0]atrim=0.5:2.5,adelay=delays=1000.0:all=1,volume=1.0[aud0];".
QString mixFilter(const std::vector<MixInput> &inputs, double fps) {
  QString text;
  const qsizetype k = qsizetype(inputs.size());
  for (qsizetype j = 0; j < k; ++j) {
    const MixInput &in = inputs[size_t(j)];
    // In reals: an in-point read from a label may be near the end of qint64.
    text += "[" + QString::number(j) + "]atrim=" + shortestReal(double(in.inPoint) / fps) + ":" +
            shortestReal((double(in.inPoint) + double(in.clipLength)) / fps) + ",";
    const double delayMs = double(in.leadIn) / fps * 1000.0;
    // Every channel is delayed: "all=1" covers files with more channels than
    // the delays listed.
    if (delayMs > 0) text += "adelay=delays=" + shortestReal(delayMs) + ":all=1,";
    text += "volume=" + shortestReal(in.volume) + "[aud" + QString::number(j) + "];";
  }
  for (qsizetype j = 0; j < k; ++j) text += "[aud" + QString::number(j) + "]";
  // amix scales its inputs down by their number, so the closing volume multiplies by k to undo it.
  // The long dropout_transition keeps the remaining inputs from growing noticeably louder when one
  // ends.
  text += "amix=inputs=" + QString::number(k) +
          ":duration=longest:dropout_transition=1000,volume=" + QString::number(k);
  return text;
}

// The input may already be altered when this returns false, so a caller should drop it then. The
// test !(fps > 0) also turns away NaN.
bool boundToMovie(MixInput &in, qint64 movieFrames, double fps, std::optional<qint64> soundMs) {
  in.inPoint = std::max<qint64>(in.inPoint, 0);
  in.leadIn = std::max<qint64>(in.leadIn, 0);
  if (in.clipLength <= 0 || in.volume <= 0 || in.leadIn >= movieFrames || !(fps > 0)) return false;
  // Nothing after the movie's end is ever heard.
  in.clipLength = std::min(in.clipLength, movieFrames - in.leadIn);
  if (soundMs) {
    // A clip that starts after the sound has ended plays silence only, and
    // the lead-in before it would be written out as silence for nothing.
    const double soundFrames = double(*soundMs) / 1000.0 * fps;
    if (double(in.inPoint) >= soundFrames) return false;
    // Rounded up so a last frame only partly filled with sound is kept. With 2500 ms at 24 fps the
    // sound has 60 frames, so an in-point of 50 leaves at most 10.
    in.clipLength = std::min<qint64>(in.clipLength, qint64(std::ceil(soundFrames - double(in.inPoint))));
  }
  return in.clipLength > 0;
}

// Taking the same amount off every lead-in keeps the clips in step with each other. At 24 fps 1440
// frames are kept, so lead-ins of 2000 and 2100 become 1440 and 1540 and 560 is returned.
qint64 skipLeadIn(std::vector<MixInput> &inputs, double fps) {
  if (inputs.empty() || !(fps > 0)) return 0;
  qint64 first = inputs.front().leadIn;
  for (const MixInput &in : inputs) first = std::min(first, in.leadIn);
  const qint64 kept = qint64(std::ceil(keptLeadInSeconds * fps));
  const qint64 skip = std::max<qint64>(0, first - kept);
  for (MixInput &in : inputs) in.leadIn -= skip;
  return skip;
}

QStringList mixArguments(const std::vector<MixInput> &inputs, double fps, const QString &output) {
  QStringList args;
  // The order of the inputs must match mixFilter, whose "[j]" labels count the "-i" arguments from
  // 0.
  for (const MixInput &in : inputs) args << "-i" << FFmpeg::fileArgument(in.path);
  args << "-filter_complex" << mixFilter(inputs, fps) << FFmpeg::fileArgument(output);
  return args;
}

QStringList waveformArguments(const QString &input, const QString &output) {
  // "0:a:0": a file with several sound tracks would otherwise give all of
  // them, one after another in the samples.
  return {"-i",
          FFmpeg::fileArgument(input),
          "-vn",
          "-ac",
          "1",
          "-filter:a",
          "aresample=2000",
          "-map",
          "0:a:0",
          "-c:a",
          "pcm_f32le",
          "-f",
          "f32le",
          FFmpeg::fileArgument(output)};
}

// Values are sums, not means, so a short last block comes out lower: 250 samples give three
// values, the last from 50 samples.
std::vector<float> waveformFromSamples(const QByteArray &bytes) {
  const qsizetype n = bytes.size() / 4;
  std::vector<float> out;
  out.reserve(size_t((n + waveformBlock - 1) / waveformBlock));
  const char *p = bytes.constData();
  for (qsizetype i = 0; i < n; i += waveformBlock) {
    float sum = 0;
    const qsizetype end = std::min(n, i + waveformBlock);
    for (qsizetype s = i; s < end; ++s) sum += std::fabs(qFromLittleEndian<float>(p + 4 * s));
    out.push_back(sum);
  }
  return out;
}

qint64 WavInfo::byteOffsetAt(qint64 us) const {
  if (us <= 0 || sampleRate <= 0) return dataOffset;
  // Rounded down to a whole frame so channels never swap.
  const qint64 frame = std::min(frames, qint64((__int128)us * sampleRate / 1000000));
  return dataOffset + frame * bytesPerFrame;
}

// Walks the chunks from byte 12, skipping unknown ones, and ends at "data". It needs only the
// start of the file in `head`; `fileSize` stands for the rest.
std::optional<WavInfo> readWavHeader(const QByteArray &head, qint64 fileSize) {
  if (head.size() < 12 || !head.startsWith("RIFF") || head.mid(8, 4) != "WAVE") return std::nullopt;
  const uchar *b = reinterpret_cast<const uchar *>(head.constData());
  qint64 pos = 12;
  WavInfo info;
  bool haveFormat = false;
  while (pos + 8 <= head.size()) {
    const QByteArray id = head.mid(pos, 4);
    const quint32 size = qFromLittleEndian<quint32>(b + pos + 4);
    const qint64 body = pos + 8;
    if (id == "fmt ") {
      if (size < 16 || body + 16 > head.size()) return std::nullopt;
      quint16 format = qFromLittleEndian<quint16>(b + body);
      info.channels = qFromLittleEndian<quint16>(b + body + 2);
      info.sampleRate = int(qFromLittleEndian<quint32>(b + body + 4));
      const int bits = qFromLittleEndian<quint16>(b + body + 14);
      // WAVE_FORMAT_EXTENSIBLE names the real format in its sub-format.
      if (format == 0xFFFE && size >= 40 && body + 26 <= head.size())
        format = qFromLittleEndian<quint16>(b + body + 24);
      if (format == 1 && bits == 16)
        info.sample = WavInfo::Sample::Int16;
      else if (format == 1 && bits == 32)
        info.sample = WavInfo::Sample::Int32;
      else if (format == 1 && bits == 8)
        info.sample = WavInfo::Sample::UInt8;
      else if (format == 3 && bits == 32)
        info.sample = WavInfo::Sample::Float32;
      else
        return std::nullopt;
      // A rate too large for int turns negative in the cast above and is refused here too. These
      // limits also keep bytesPerFrame above zero for the division below.
      if (info.channels < 1 || info.channels > 32 || info.sampleRate < 1 || info.sampleRate > 768000)
        return std::nullopt;
      info.bytesPerFrame = info.channels * bits / 8;
      haveFormat = true;
    } else if (id == "data") {
      // The frame count needs bytesPerFrame, so "fmt " has to come before "data".
      if (!haveFormat) return std::nullopt;
      info.dataOffset = body;
      const qint64 available = std::max<qint64>(0, fileSize - body);
      const qint64 bytes = (size == 0 || size == 0xFFFFFFFFu) ? available : std::min<qint64>(size, available);
      info.frames = bytes / info.bytesPerFrame;
      return info;
    }
    // Chunks are padded to an even length: a size of 5 moves on by 6 bytes after the chunk's
    // header.
    pos = body + size + (size & 1);
  }
  return std::nullopt;
}

std::optional<WavInfo> readWavFile(const QString &path) {
  QFile f;
  if (openRegularFile(f, path) != ReadFailure::None) return std::nullopt;
  // The "data" chunk's header must lie within these first 64 KiB, or no info is returned; the
  // samples themselves may run on beyond.
  return readWavHeader(f.read(64 * 1024), f.size());
}

}  // namespace zt::sound
