#pragma once

// Media files made for import tests: images in every accepted format, a
// hand-written PSD, a HEIC through libheif, and videos through ffmpeg (tones
// come from SoundTestSupport.h).

#include <libheif/heif.h>
#include <zlib.h>

#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QString>
#include <QtEndian>

#include "SoundTestSupport.h"

namespace zt::test {

// Runs a program to its end; true when it exited with 0.
inline bool runTool(const QString &program, const QStringList &args) {
  QProcess p;
  p.setProgram(program);
  p.setArguments(args);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start();
  if (!p.waitForStarted(10000)) return false;
  p.waitForFinished(120000);
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A 3-channel 8-bit RGB PSD, raw planes, every pixel `colour`.
inline QByteArray psdBytes(int w, int h, QColor colour, int declaredW = 0, int declaredH = 0) {
  QByteArray b("8BPS");
  auto be16 = [&b](quint16 v) {
    char c[2];
    qToBigEndian(v, c);
    b.append(c, 2);
  };
  auto be32 = [&b](quint32 v) {
    char c[4];
    qToBigEndian(v, c);
    b.append(c, 4);
  };
  be16(1);
  b.append(6, '\0');
  be16(3);
  be32(quint32(declaredH ? declaredH : h));
  be32(quint32(declaredW ? declaredW : w));
  be16(8);
  be16(3);
  be32(0);  // colour mode data
  be32(0);  // image resources
  be32(0);  // layers and masks
  be16(0);  // raw
  for (int c : {colour.red(), colour.green(), colour.blue()}) b.append(w * h, char(c));
  return b;
}

// A PNG whose header declares w x h and holds no pixels.
inline QByteArray pngHeaderOnly(quint32 w, quint32 h) {
  QByteArray b("\x89PNG\r\n\x1a\n", 8);
  QByteArray ihdr("IHDR");
  char v[4];
  qToBigEndian(w, v);
  ihdr.append(v, 4);
  qToBigEndian(h, v);
  ihdr.append(v, 4);
  ihdr.append("\x08\x06\x00\x00\x00", 5);
  qToBigEndian(quint32(13), v);
  b.append(v, 4);
  b.append(ihdr);
  qToBigEndian(quint32(crc32(0, reinterpret_cast<const Bytef *>(ihdr.constData()), uInt(ihdr.size()))), v);
  b.append(v, 4);
  return b;
}

// A HEIC file of one colour; false when no HEVC encoder is available.
inline bool writeHeic(const QString &path, int w, int h, QColor colour) {
  heif_context *ctx = heif_context_alloc();
  heif_encoder *enc = nullptr;
  if (heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &enc).code != heif_error_Ok) {
    heif_context_free(ctx);
    return false;
  }
  heif_encoder_set_lossy_quality(enc, 95);
  heif_image *img = nullptr;
  heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &img);
  heif_image_add_plane(img, heif_channel_interleaved, w, h, 8);
  int stride = 0;
  uint8_t *p = heif_image_get_plane(img, heif_channel_interleaved, &stride);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      p[y * stride + 3 * x] = uint8_t(colour.red());
      p[y * stride + 3 * x + 1] = uint8_t(colour.green());
      p[y * stride + 3 * x + 2] = uint8_t(colour.blue());
    }
  const bool ok = heif_context_encode_image(ctx, img, enc, nullptr, nullptr).code == heif_error_Ok &&
                  heif_context_write_to_file(ctx, QFile::encodeName(path).constData()).code == heif_error_Ok;
  heif_image_release(img);
  heif_encoder_release(enc);
  heif_context_free(ctx);
  return ok;
}

// A video of `frames` frames at 24 fps, w x h, red on the left half and blue
// on the right; with a sine sound track when `sound`.
inline bool makeVideo(const QString &path, int frames, int w, int h, bool sound) {
  QStringList args{
      "-nostdin", "-y",
      "-v",       "error",
      "-f",       "lavfi",
      "-i",       QString("color=c=red:s=%1x%2:r=24:d=%3").arg(w / 2).arg(h).arg(frames / 24.0),
      "-f",       "lavfi",
      "-i",       QString("color=c=blue:s=%1x%2:r=24:d=%3").arg(w / 2).arg(h).arg(frames / 24.0)};
  if (sound)
    args << "-f"
         << "lavfi"
         << "-i" << QString("sine=frequency=440:duration=%1").arg(frames / 24.0);
  args << "-filter_complex"
       << "[0:v][1:v]hstack=inputs=2[v]"
       << "-map"
       << "[v]";
  if (sound)
    args << "-map"
         << "2:a"
         << "-c:a"
         << "aac";
  args << "-t" << QString::number(frames / 24.0) << "-c:v"
       << "libx264"
       << "-pix_fmt"
       << "yuv420p" << path;
  return runTool("ffmpeg", args);
}

}  // namespace zt::test
