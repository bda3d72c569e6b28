#pragma once

// Sound files for tests, made by ffmpeg, and their samples read back; the
// sound server and click track of SoundServer.h.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <cmath>
#include <memory>
#include <vector>

#include "SoundServer.h"

namespace zt::test {

// Runs ffmpeg synchronously with "-nostdin -y -loglevel error" and the
// arguments; true when it exited with 0.
inline bool ffmpegRun(const QStringList &arguments) {
  QProcess p;
  p.start("ffmpeg", QStringList{"-nostdin", "-y", "-loglevel", "error"} + arguments);
  if (!p.waitForFinished(120000)) return false;
  if (p.exitCode() != 0) ADD_FAILURE() << p.readAllStandardError().toStdString();
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A sine tone of `seconds` at `hz` into `path` (format from its extension).
inline bool makeTone(const QString &path, double seconds, int hz = 440, int channels = 1, int rate = 48000) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  return ffmpegRun({"-f", "lavfi", "-i",
                    QString("sine=frequency=%1:sample_rate=%2:duration=%3").arg(hz).arg(rate).arg(seconds),
                    "-ac", QString::number(channels), path});
}

// The samples of a sound file, interleaved, as 32-bit floats at its own
// rate (or `rate` when given), with `channels` channels.
inline std::vector<float> samplesOf(const QString &path, int channels, int rate = 0) {
  const QString raw = path + ".f32";
  QStringList args{"-i", path, "-ac", QString::number(channels)};
  if (rate > 0) args << "-ar" << QString::number(rate);
  args << "-f"
       << "f32le"
       << "-c:a"
       << "pcm_f32le" << raw;
  std::vector<float> out;
  if (!ffmpegRun(args)) return out;
  QFile f(raw);
  if (!f.open(QIODevice::ReadOnly)) return out;
  const QByteArray b = f.readAll();
  for (qsizetype i = 0; i + 4 <= b.size(); i += 4) out.push_back(qFromLittleEndian<float>(b.constData() + i));
  f.remove();
  return out;
}

// The largest absolute sample of channel `c` among frames [from, to).
inline float peak(const std::vector<float> &s, int channels, int c, qsizetype from, qsizetype to) {
  float m = 0;
  for (qsizetype f = std::max<qsizetype>(0, from); f < to && (f * channels + c) < qsizetype(s.size()); ++f)
    m = std::max(m, std::fabs(s[size_t(f * channels + c)]));
  return m;
}

}  // namespace zt::test
