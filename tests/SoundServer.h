#pragma once

// What the sound tests and the sound benches share: a sound server of our
// own whose null sink can be recorded, a machine with every core busy, and a
// click-track project whose clicks are found again in a recording. Free of
// GoogleTest, so that the benches can use it too.

#include <sched.h>

#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "utils/Utils.h"

namespace zt::test {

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
      ChildProcess::stop(server_);
      if (hadSaved_)
        qputenv("PULSE_SERVER", saved_);
      else
        qunsetenv("PULSE_SERVER");
    }
  }
  NullSinkServer(const NullSinkServer &) = delete;
  bool ready() const { return ready_; }
  QString log() { return QString::fromUtf8(server_.readAll()); }

  // How the server's threads are scheduled, one "name policy value" each
  // ("null-sink SCHED_RR 5, pulseaudio nice -11"): a desktop's server plays
  // from a real-time thread, and a measurement under load says little about
  // a desktop if this one does not.
  QString threadScheduling() const {
    QStringList threads;
    const QString task = QString("/proc/%1/task").arg(server_.processId());
    for (const QString &tid : QDir(task).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      QFile comm(task + "/" + tid + "/comm"), stat(task + "/" + tid + "/stat");
      if (!comm.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly)) continue;
      const QByteArray line = stat.readAll();
      // The fields after the name, which may hold spaces, from the third on.
      const QList<QByteArray> f = line.mid(line.lastIndexOf(')') + 2).split(' ');
      if (f.size() < 39) continue;
      const int policy = f[38].toInt();
      const QString name = QString::fromUtf8(comm.readAll()).trimmed();
      threads << (policy == SCHED_FIFO || policy == SCHED_RR
                      ? QString("%1 %2 %3")
                            .arg(name, policy == SCHED_FIFO ? "SCHED_FIFO" : "SCHED_RR",
                                 QString::fromLatin1(f[37]))
                      : QString("%1 nice %2").arg(name, QString::fromLatin1(f[16])));
    }
    threads.sort();
    return threads.join(", ");
  }

  // Records the sink's monitor, mono 16-bit at 48 kHz, into `path` with a
  // short latency (a long one hands over silence here). With `latencyMs` 0,
  // parec's own default: the sink then renders far ahead of time whenever
  // no stream asks for less.
  static bool startRecording(QProcess &parec, const QString &path, int latencyMs = 20) {
    QStringList args{"-d",
                     "zeltra_null.monitor",
                     "--format=s16le",
                     "--rate=48000",
                     "--channels=1",
                     "--raw",
                     "--file-format=raw",
                     path};
    if (latencyMs > 0) args << QString("--latency-msec=%1").arg(latencyMs);
    parec.start(QStandardPaths::findExecutable("parec"), args);
    return parec.waitForStarted(5000);
  }

 private:
  QTemporaryDir dir_;
  // Ended with the test process, should that die first: a sound server left
  // running would hold its folder and a core.
  ChildProcess server_;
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
  size_t count() const { return loops_.size(); }

 private:
  std::vector<std::unique_ptr<QProcess>> loops_;
};

// Writes `bytes` to `path`, making its folder; false when it cannot be written.
inline bool writeClickTrackFile(const QString &path, const QByteArray &bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A click track of `seconds` at 24 fps, 160 x 120 on white: a sound layer
// (layer 2, "Click") that clicks for 10 ms at the start of every second and,
// with `flash`, a layer 1 ("Flash") that shows a white frame and then 23 dark
// ones each second; without it, layer 1 is the caller's to write. False when
// a file could not be made.
inline bool writeClickTrack(const QString &folder, int seconds, bool flash = true) {
  bool ok = writeClickTrackFile(folder + "/data.txt",
                                "appVersion:2.12\nosVersion:test\ncanvasWidth:160\ncanvasHeight:120\n"
                                "framesPerSecond:24.0\nbackgroundColor:4294967295\ncurrentLayer:1\n"
                                "currentDrawing:0\ncurrentFrame:0\n");
  ok &= writeClickTrackFile(folder + "/camera.txt", "cameraWidth:160\ncameraHeight:120\n-1:0,0,100,0");
  ok &= writeClickTrackFile(folder + "/0000/layerData.txt",
                            "layerName:Background\nlayerOpacity:100\nlayerBlendMode:Normal\n"
                            "layerClippingMask:false\nlayerLocked:false\n0000:0000:0:\n");
  QImage white(160, 120, QImage::Format_ARGB32);
  white.fill(Qt::white);
  ok &= white.save(folder + "/0000/0000.png");
  if (flash) {
    QImage dark(160, 120, QImage::Format_ARGB32);
    dark.fill(QColor(30, 30, 40));
    QDir().mkpath(folder + "/0001");
    QByteArray rows;
    for (int s = 0; s < seconds; ++s) {
      rows += (padNumber(2 * s, 4) + ":0001:1:\n" + padNumber(2 * s + 1, 4) + ":0023:1:\n").toUtf8();
      ok &= white.save(folder + "/0001/" + padNumber(2 * s, 4) + ".png");
      ok &= dark.save(folder + "/0001/" + padNumber(2 * s + 1, 4) + ".png");
    }
    ok &= writeClickTrackFile(folder + "/0001/layerData.txt",
                              "layerName:Flash\nlayerOpacity:100\nlayerBlendMode:Normal\n"
                              "layerClippingMask:false\nlayerLocked:false\n" +
                                  rows);
  }
  QDir().mkpath(folder + "/0002");
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                          QString("aevalsrc='if(lt(mod(t,1),0.01),0.8,0)':s=48000:d=%1").arg(seconds),
                          folder + "/0002/click.wav"});
  ok &=
      ffmpeg.waitForFinished(120000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
  ok &= writeClickTrackFile(folder + "/0002/layerData.txt",
                            "layerName:Click\nlayerOpacity:100\naudio:click.wav\nlayerLocked:false\n"
                            "0000:0000:0:\n0001:" +
                                padNumber(seconds * 24, 4).toUtf8() + ":0:0\n");
  return ok;
}

// Where the clicks start in a mono 16-bit recording at `rate`, in samples: a
// loud sample after at least half a second of quiet.
inline std::vector<qint64> clickStarts(const QByteArray &s16le, int rate = 48000) {
  std::vector<qint64> clicks;
  qint64 quiet = rate;
  for (qsizetype i = 0; i + 2 <= s16le.size(); i += 2) {
    if (std::abs(int(qFromLittleEndian<qint16>(s16le.constData() + i))) > 8000) {
      if (quiet > rate / 2) clicks.push_back(i / 2);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return clicks;
}

// The stretches of sound in a mono 16-bit recording, as [first, last] loud
// samples: loud samples less than `gap` samples apart belong to one stretch
// (a tone crosses zero between its peaks).
inline std::vector<std::pair<qint64, qint64>> loudStretches(const QByteArray &s16le, qint64 gap = 480,
                                                            int threshold = 1000) {
  std::vector<std::pair<qint64, qint64>> runs;
  for (qsizetype i = 0; i + 2 <= s16le.size(); i += 2) {
    if (std::abs(int(qFromLittleEndian<qint16>(s16le.constData() + i))) <= threshold) continue;
    const qint64 at = i / 2;
    if (!runs.empty() && at - runs.back().second <= gap)
      runs.back().second = at;
    else
      runs.emplace_back(at, at);
  }
  return runs;
}

// How long each sound in a mono 16-bit recording at 48 kHz lasts, in ms:
// stretches less than `apart` samples apart are one sound (the server ran
// dry within it and played the rest a moment later), whose length is the
// sum of its stretches.
inline std::vector<double> soundLengthsMs(const QByteArray &s16le, qint64 apart = 7200) {
  std::vector<double> lengths;
  qint64 lastEnd = -1;
  for (const auto &[first, last] : loudStretches(s16le)) {
    const double ms = double(last - first + 1) / 48.0;
    if (lastEnd >= 0 && first - lastEnd <= apart)
      lengths.back() += ms;
    else
      lengths.push_back(ms);
    lastEnd = last;
  }
  return lengths;
}

}  // namespace zt::test
