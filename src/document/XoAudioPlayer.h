#pragma once

// The player of the mixed sound. It reads the PCM WAV file itself and feeds
// Qt's audio sink, so that a seek lands on the exact sample: a scrub snippet
// lasts 1/24 s, far less than a file player's seek steps. It keeps its file
// ready after a pause, a stop or the end, to be sought and resumed again.
// Without a sound device everything but the sound itself goes on: the state,
// the position and the seeks are kept as if it played.

#include <qcoro/qcorotask.h>

#include <QElapsedTimer>
#include <QFile>
#include <QIODevice>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "media/SoundMix.h"

class QAudioSink;

namespace zt {

class XoAudioPlayer : public QObject {
  Q_OBJECT
 public:
  XoAudioPlayer();
  ~XoAudioPlayer() override;

  // Remembers the path and loads the file; false when it is not a WAV file
  // this player reads. `lead` is silence the player plays before the file's
  // first sample (a mix that leaves out a long lead-in): every position,
  // seek and the duration count it.
  QCoro::Task<bool> setSourceDeviceFile(QString path,
                                        std::chrono::microseconds lead = std::chrono::microseconds(0));
  std::optional<std::chrono::microseconds> getDuration() const;
  QCoro::Task<void> seekAndResume(std::chrono::microseconds position);
  QCoro::Task<void> pause();
  QCoro::Task<void> stop();
  QCoro::Task<void> setVolume(double volume);
  bool isPlaying() const { return playing_; }
  QCoro::Task<void> release();
  QCoro::Task<bool> reload() { return setSourceDeviceFile(sourcePath, std::chrono::microseconds(leadUs_)); }

  QString sourcePath;
  qint64 leadUs() const { return leadUs_; }
  // The file is the player's own (a mix in the temporary folder): it is
  // deleted with the player.
  bool deleteFileWithPlayer = false;

  // Where the sound is now, in microseconds of the file: the position of the
  // last seek plus what the sink has played since (or the time elapsed when
  // there is no sink).
  qint64 positionUs() const;
  // Whether what the sink holds was all sought after the last seek, so that
  // positionUs() is the sound of that seek and not what was queued before.
  bool positionSettled() const;
  // Whether a sound device takes the samples.
  bool hasSink() const;
  double volume() const { return volume_; }
  // Every seek since loading, in microseconds; tests read it.
  std::vector<qint64> seeks;

 private:
  class Source;
  void startSink(qint64 us);
  void ensureSink();
  void stopSink();
  void feed();
  std::optional<sound::WavInfo> info_;
  std::unique_ptr<Source> source_;
  QAudioSink *sink_ = nullptr;
  QIODevice *output_ = nullptr;
  QTimer feed_;
  std::vector<char> buffer_;
  bool playing_ = false;
  double volume_ = 1.0;
  qint64 startUs_ = 0;
  qint64 leadUs_ = 0;
  QElapsedTimer clock_;
};

}  // namespace zt
