#pragma once

// Sound files for tests, made by ffmpeg, and their samples read back.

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

// A sound server of our own with one null sink, "zeltra_null", whose monitor
// can be recorded: PulseAudio started in a private runtime folder and reached
// through PULSE_SERVER by this process and its children. Stopped, and the
// variable restored, when this goes out of scope.
class NullSinkServer {
 public:
  NullSinkServer() {
    if (!dir_.isValid() || QStandardPaths::findExecutable("pulseaudio").isEmpty() ||
        QStandardPaths::findExecutable("pactl").isEmpty())
      return;
    const QString socket = dir_.path() + "/native";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", dir_.path());
    env.insert("XDG_RUNTIME_DIR", dir_.path());
    env.insert("PULSE_RUNTIME_PATH", dir_.path() + "/pulse");
    env.remove("PULSE_SERVER");
    server_.setProcessEnvironment(env);
    server_.setProcessChannelMode(QProcess::MergedChannels);
    server_.start(QStandardPaths::findExecutable("pulseaudio"),
                  {"--daemonize=no", "-n", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
                   "--load=module-null-sink sink_name=zeltra_null",
                   "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket});
    if (!server_.waitForStarted(5000)) return;
    saved_ = qgetenv("PULSE_SERVER");
    hadSaved_ = qEnvironmentVariableIsSet("PULSE_SERVER");
    qputenv("PULSE_SERVER", ("unix:" + socket).toUtf8());
    for (int i = 0; i < 50 && !ready_; ++i) {
      QProcess info;
      info.start(QStandardPaths::findExecutable("pactl"), {"info"});
      ready_ = info.waitForFinished(2000) && info.exitCode() == 0;
      if (!ready_) QThread::msleep(100);
    }
  }
  ~NullSinkServer() {
    if (server_.state() != QProcess::NotRunning) {
      server_.terminate();
      if (!server_.waitForFinished(3000)) {
        server_.kill();
        server_.waitForFinished(3000);
      }
      if (hadSaved_)
        qputenv("PULSE_SERVER", saved_);
      else
        qunsetenv("PULSE_SERVER");
    }
  }
  NullSinkServer(const NullSinkServer &) = delete;
  bool ready() const { return ready_; }
  QString log() { return QString::fromUtf8(server_.readAll()); }

  // Records the sink's monitor, mono 16-bit at 48 kHz, into `path` with a
  // short latency (a long one hands over silence here).
  static bool startRecording(QProcess &parec, const QString &path) {
    parec.start(QStandardPaths::findExecutable("parec"),
                {"-d", "zeltra_null.monitor", "--latency-msec=20", "--format=s16le", "--rate=48000",
                 "--channels=1", "--raw", "--file-format=raw", path});
    return parec.waitForStarted(5000);
  }

 private:
  QTemporaryDir dir_;
  QProcess server_;
  QByteArray saved_;
  bool hadSaved_ = false;
  bool ready_ = false;
};

// One busy loop per core while it lives, as scripts/with-load.sh runs them:
// a machine with no processor to spare.
class BusyCores {
 public:
  BusyCores() {
    for (int i = 0; i < QThread::idealThreadCount(); ++i) {
      auto p = std::make_unique<QProcess>();
      p->start("sh", {"-c", "while :; do :; done"});
      if (p->waitForStarted(5000)) loops_.push_back(std::move(p));
    }
  }
  ~BusyCores() {
    for (auto &p : loops_) {
      p->kill();
      p->waitForFinished(5000);
    }
  }
  BusyCores(const BusyCores &) = delete;

 private:
  std::vector<std::unique_ptr<QProcess>> loops_;
};

}  // namespace zt::test
