#pragma once

// The player of the mixed sound. It reads the PCM WAV file itself and feeds
// Qt's audio sink, so that a seek lands on the exact sample: a scrub snippet
// lasts 1/24 s, far less than a file player's seek steps. It keeps its file
// ready after a pause, a stop or the end, to be sought and resumed again.
// Without a sound device everything but the sound itself goes on: the state,
// the position and the seeks are kept as if it played.
//
// The sink is fed from a thread of the player's own, so that the interface
// thread can be busy (a long repaint, a preview being decoded, a loaded
// machine) without the sound running dry. The interface thread only posts
// commands (play from here, pause, volume) and reads back where the sound
// is, as the device reports it played. The feeding thread asks for
// real-time scheduling where the system lets it, and never waits for a lock
// the interface thread holds.

#include <qcoro/qcorotask.h>

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "document/ThreadPriority.h"
#include "media/SoundMix.h"

class QThread;

namespace zt {

// How a resumed sound goes on from its position.
struct SoundStretch {
  // Playback of a range: at the range's end the sound goes on at its start,
  // sample for sample, as one unbroken stream (no seek, nothing from past
  // the end). Movie positions, the end excluded.
  std::optional<std::pair<std::chrono::microseconds, std::chrono::microseconds>> loop;
  // A snippet: this much sound and then silence, to the sample, whatever the
  // sound server still holds queued when the snippet is over.
  std::optional<std::chrono::microseconds> length;
};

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
  QCoro::Task<void> seekAndResume(std::chrono::microseconds position, SoundStretch stretch = {});
  QCoro::Task<void> pause();
  QCoro::Task<void> stop();
  QCoro::Task<void> setVolume(double volume);
  bool isPlaying() const;
  // Whether the sound of the last resume is still to be heard: the device
  // has not played its last sample yet (a snippet is heard a queue's length
  // after it was asked for, and plays to its end whatever pause comes).
  bool stillSounding() const;
  QCoro::Task<void> release();
  QCoro::Task<bool> reload() { return setSourceDeviceFile(sourcePath, std::chrono::microseconds(leadUs_)); }

  QString sourcePath;
  qint64 leadUs() const { return leadUs_; }
  // The file is the player's own (a mix in the temporary folder): it is
  // deleted with the player.
  bool deleteFileWithPlayer = false;

  // Where the sound is now, in microseconds of the movie: what the device
  // reports played of the last seek (or the time elapsed since the seek when
  // there is no device).
  qint64 positionUs() const;
  // Whether the device plays the sound of the last seek by now, rather than
  // what was queued before it, so that positionUs() is the device's word.
  bool positionSettled() const;
  // Whether a sound device takes the samples.
  bool hasSink() const;
  double volume() const { return volume_; }
  // Times the sound server ran out of sound to play since loading.
  qint64 underruns() const;
  // Every seek since loading, in microseconds; tests read it.
  std::vector<qint64> seeks;
  // The loop of the last resume (movie microseconds, the end excluded), or none.
  std::optional<std::pair<qint64, qint64>> loopUs() const {
    if (loopEndUs_ <= loopStartUs_) return std::nullopt;
    return std::make_pair(loopStartUs_, loopEndUs_);
  }

  // What the feeding thread got when it asked, at its start, to run before
  // the rest of the machine; none before it has started.
  std::optional<ThreadPriorityOutcome> threadPriority() const;
  // What every feeding thread started from now on asks (none: the system
  // itself); tests give one that refuses. Interface thread only.
  static void useThreadPrioritySystem(std::shared_ptr<ThreadPrioritySystem> system);

  // What the feeding thread shares with this one; see the source.
  struct Shared;

 private:
  class Feeder;
  void ensureSink();
  void closeSink();
  std::optional<sound::WavInfo> info_;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<QThread> thread_;
  Feeder *feeder_ = nullptr;
  // A sink was asked for since the last close: a device that cannot be
  // opened is not asked again at every seek.
  bool sinkTried_ = false;
  bool playing_ = false;
  double volume_ = 1.0;
  qint64 startUs_ = 0;
  qint64 leadUs_ = 0;
  // The loop of the last resume, as movie microseconds; none without one.
  qint64 loopStartUs_ = -1, loopEndUs_ = -1;
  // Counts the seeks and pauses, so that what the device reports can be
  // told apart from what was queued before.
  quint64 generation_ = 0;
  // The resume whose sound stillSounding() follows (0: none), and its
  // length when it has one (-1: it plays until paused).
  quint64 soundGeneration_ = 0;
  qint64 soundLengthUs_ = -1;
  QElapsedTimer clock_;
};

}  // namespace zt
