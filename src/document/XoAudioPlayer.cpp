#include "document/XoAudioPlayer.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QDebug>
#include <QFile>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

namespace zt {

namespace xo_audio_player {

qint64 soundSteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct SoundCommand {
  enum class Kind { Open, Play, Pause, Volume, Close } kind = Kind::Pause;
  qint64 us = 0;
  quint64 generation = 0;
  bool steady = false;
  double volume = 1.0;
  // Open: the file, what it holds, the silence before it and the device.
  QString path;
  sound::WavInfo info;
  qint64 leadUs = 0;
  QAudioDevice device;
  // Waited for: the command's number, whose result the thread reports.
  quint64 ticket = 0;
};

// Where the device is: the movie position it played at the moment `atNs`
// (steady clock), for the seek or pause `generation`.
struct SoundSnapshot {
  qint64 us = 0;
  qint64 atNs = 0;
  quint64 generation = 0;
  bool playing = false;
};

}  // namespace xo_audio_player
using namespace xo_audio_player;

// Everything the two threads share, behind one lock: the commands the
// interface thread posts, and what the feeding thread reports back.
struct XoAudioPlayer::Shared {
  std::mutex mutex;
  std::deque<SoundCommand> commands;
  // The commands waited for: the last one handed over and the last one done.
  std::condition_variable done;
  quint64 lastTicket = 0, doneTicket = 0;
  bool doneResult = false;
  bool sinkOk = false;
  quint64 endedGeneration = 0;
  qint64 underruns = 0;
  SoundSnapshot snapshot;
};

namespace xo_audio_player {

// The samples of the file from the position last sought, and silence while
// paused or past the end: the sink keeps running, so a resume costs no
// stream start and is heard at once.
class WavFileSource {
 public:
  WavFileSource(const QString &path, const sound::WavInfo &info) : file_(path), info_(info) {}
  bool openFile() { return file_.open(QIODevice::ReadOnly); }
  // `silence` bytes of silence come first, then the file from the offset.
  void seekTo(qint64 byteOffset, qint64 silence = 0) {
    pos_ = byteOffset;
    file_.seek(byteOffset);
    silence_ = silence;
  }
  bool playing = false;

  struct Read {
    qint64 bytes = 0;       // filled, sound or silence
    qint64 soundBytes = 0;  // of them the sound, from the start
    bool ended = false;     // the file ended within them
  };
  // Fills `max` bytes (whole frames) with sound or silence.
  Read read(char *data, qint64 max) {
    Read r;
    max -= max % std::max(1, info_.bytesPerFrame);
    qint64 n = 0;
    const char silence = info_.sample == sound::WavInfo::Sample::UInt8 ? char(0x80) : 0;
    if (playing && silence_ > 0) {
      n = std::min(max, silence_);
      std::memset(data, silence, size_t(n));
      silence_ -= n;
    }
    if (playing && n < max) {
      const qint64 want = std::min(max - n, end() - pos_);
      const qint64 got = want > 0 ? file_.read(data + n, want) : 0;
      if (got > 0) {
        pos_ += got;
        n += got;
      }
      if (pos_ >= end()) {
        playing = false;
        r.ended = true;
      }
    }
    r.soundBytes = n;
    if (n < max) std::memset(data + n, silence, size_t(max - n));
    r.bytes = max;
    return r;
  }

 private:
  qint64 end() const { return info_.dataOffset + info_.frames * info_.bytesPerFrame; }
  QFile file_;
  sound::WavInfo info_;
  qint64 pos_ = 0;
  qint64 silence_ = 0;
};

}  // namespace xo_audio_player

// Lives on the player's thread: owns the sink and the file, takes the
// commands, keeps the sink's buffer full from a fine timer of its own and
// reports where the device is.
class XoAudioPlayer::Feeder : public QObject {
 public:
  static constexpr int kNewStreamPadMs = 50;

  explicit Feeder(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  // The thread's whole life: a fine timer takes the commands and keeps the
  // sink full. Nothing crosses between the threads but what the lock
  // guards, which is why the commands wait for the next tick rather than
  // being sent through the event queue.
  void startTicking() {
    timer_ = new QTimer(this);
    timer_->setTimerType(Qt::PreciseTimer);
    timer_->setInterval(5);
    connect(timer_, &QTimer::timeout, this, &Feeder::work);
    timer_->start();
  }
  void stopTicking() {
    close();
    delete timer_;
    timer_ = nullptr;
  }

  void work() {
    std::deque<SoundCommand> commands;
    {
      std::lock_guard lock(shared_->mutex);
      commands.swap(shared_->commands);
    }
    for (SoundCommand &c : commands) {
      bool result = true;
      switch (c.kind) {
        case SoundCommand::Kind::Open:
          result = open(c);
          break;
        case SoundCommand::Kind::Close:
          close();
          break;
        case SoundCommand::Kind::Play:
          play(c.us, c.generation, c.steady);
          break;
        case SoundCommand::Kind::Pause:
          pause(c.generation);
          break;
        case SoundCommand::Kind::Volume:
          volume_ = c.volume;
          if (sink_) sink_->setVolume(c.volume);
          break;
      }
      if (c.ticket) {
        std::lock_guard lock(shared_->mutex);
        shared_->doneTicket = c.ticket;
        shared_->doneResult = result;
        shared_->done.notify_all();
      }
    }
    feed();
    publish();
  }

 private:
  struct Segment {
    qint64 startFrame = 0;  // of the stream, where this stretch begins
    qint64 movieUs = 0;     // the movie position there
    bool playing = false;   // the movie runs on in it (or stands, paused)
    quint64 generation = 0;
  };

  bool open(const SoundCommand &c) {
    close();
    info_ = c.info;
    leadUs_ = c.leadUs;
    device_ = c.device;
    volume_ = c.volume;
    auto source = std::make_unique<WavFileSource>(c.path, c.info);
    if (!source->openFile()) return false;
    source_ = std::move(source);
    const bool ok = openStream(false);
    std::lock_guard lock(shared_->mutex);
    shared_->sinkOk = ok;
    return ok;
  }

  // A new stream at the sound server, with nothing queued: short for
  // snippets and seeks that must be heard at once, long for playback, which
  // plays on for a while and must ride out a loaded machine, where neither
  // this thread nor the sound server gets the processor when it asks.
  bool openStream(bool steady) {
    closeStream();
    steady_ = steady;
    QAudioFormat format;
    format.setSampleRate(info_.sampleRate);
    format.setChannelCount(info_.channels);
    switch (info_.sample) {
      case sound::WavInfo::Sample::UInt8:
        format.setSampleFormat(QAudioFormat::UInt8);
        break;
      case sound::WavInfo::Sample::Int16:
        format.setSampleFormat(QAudioFormat::Int16);
        break;
      case sound::WavInfo::Sample::Int32:
        format.setSampleFormat(QAudioFormat::Int32);
        break;
      case sound::WavInfo::Sample::Float32:
        format.setSampleFormat(QAudioFormat::Float);
        break;
    }
    sink_ = new QAudioSink(device_, format, this);
    sink_->setVolume(volume_);
    // Short: about 50 ms, what a seek or a snippet's end waits behind. Long:
    // about 400 ms, more than this thread or the sound server are ever kept
    // waiting for the processor on a busy machine; a pause or a seek then
    // starts a new stream rather than waiting behind it.
    const int bytesPerSecond = info_.sampleRate * info_.bytesPerFrame;
    sink_->setBufferSize(std::max(2048, steady ? bytesPerSecond * 2 / 5 : bytesPerSecond / 20));
    output_ = sink_->start();
    // The server ran out of sound: counted, so that a bench can tell its
    // own recording's losses from the player's.
    connect(sink_, &QAudioSink::stateChanged, sink_, [this](QAudio::State state) {
      if (state == QAudio::IdleState && active_) {
        std::lock_guard lock(shared_->mutex);
        ++shared_->underruns;
      }
      active_ = state == QAudio::ActiveState;
    });
    segments_.assign(1, Segment{});
    writtenFrames_ = 0;
    if (!output_) return false;
    return true;
  }

  void closeStream() {
    output_ = nullptr;
    active_ = false;
    if (sink_) {
      // Stopping drops what the server holds of the stream: it goes silent.
      sink_->stop();
      delete sink_;
      sink_ = nullptr;
    }
    segments_.clear();
    writtenFrames_ = 0;
  }

  void close() {
    closeStream();
    source_.reset();
    std::lock_guard lock(shared_->mutex);
    shared_->sinkOk = false;
    shared_->snapshot = SoundSnapshot{};
  }

  // The movie position the stream holds at its frame `f`.
  qint64 movieAt(qint64 f) const {
    const Segment *s = nullptr;
    for (const Segment &seg : segments_)
      if (seg.startFrame <= f) s = &seg;
    if (!s) return 0;
    if (!s->playing) return s->movieUs;
    return s->movieUs + (f - s->startFrame) * 1000000 / std::max(1, info_.sampleRate);
  }

  void play(qint64 us, quint64 generation, bool steady) {
    if (!source_) return;
    // Playback always starts on a stream of its own, so that nothing queued
    // before is heard first; a snippet after playback goes back to a short one.
    qint64 padFrames = 0;
    if (steady || steady_) {
      if (!openStream(steady)) {
        std::lock_guard lock(shared_->mutex);
        shared_->sinkOk = false;
        return;
      }
      // A sound server mixes a new stream into what it has already
      // rendered, and the start of it can be lost there: a little silence
      // goes first, so that the sound itself starts whole.
      padFrames = qint64(info_.sampleRate) * kNewStreamPadMs / 1000;
    }
    const qint64 pad = padFrames * info_.bytesPerFrame;
    if (us < leadUs_) {
      // Before the file: the rest of the lead-in as silence, then the file.
      const qint64 frames = qint64((__int128)(leadUs_ - us) * info_.sampleRate / 1000000);
      source_->seekTo(info_.dataOffset, pad + frames * info_.bytesPerFrame);
    } else {
      source_->seekTo(info_.byteOffsetAt(us - leadUs_), pad);
    }
    source_->playing = true;
    // The new sound goes in after what the sink holds already.
    segments_.push_back(Segment{writtenFrames_ + padFrames, us, true, generation});
    playGeneration_ = generation;
  }

  void pause(quint64 generation) {
    if (source_) source_->playing = false;
    // The long buffer would play on for a while: the stream goes, and a
    // short one waits, silent, for the next snippet.
    if (steady_) {
      const bool ok = openStream(false);
      segments_.back().generation = generation;
      if (!ok) {
        std::lock_guard lock(shared_->mutex);
        shared_->sinkOk = false;
      }
      return;
    }
    segments_.push_back(Segment{writtenFrames_, movieAt(writtenFrames_), false, generation});
  }

  void feed() {
    if (!sink_ || !output_ || !source_) return;
    const qint64 frame = std::max(1, info_.bytesPerFrame);
    qint64 room = sink_->bytesFree();
    room -= room % frame;
    if (room <= 0) return;
    if (qint64(buffer_.size()) < room) buffer_.resize(size_t(room));
    const WavFileSource::Read r = source_->read(buffer_.data(), room);
    if (r.ended) {
      segments_.push_back(Segment{writtenFrames_ + r.soundBytes / frame, leadUs_ + info_.durationUs(), false,
                                  playGeneration_});
      std::lock_guard lock(shared_->mutex);
      shared_->endedGeneration = playGeneration_;
    }
    const qint64 written = output_->write(buffer_.data(), r.bytes);
    writtenFrames_ += std::max<qint64>(0, written) / frame;
  }

  // What the device says it played, as a movie position.
  void publish() {
    if (!sink_ || segments_.empty()) return;
    const qint64 played = sink_->processedUSecs() * info_.sampleRate / 1000000;
    // Stretches the device has passed are of no more use.
    while (segments_.size() > 1 && segments_[1].startFrame <= played) segments_.pop_front();
    const Segment &s = segments_.front();
    SoundSnapshot snap;
    snap.atNs = soundSteadyNs();
    if (s.startFrame <= played) {
      snap.us = movieAt(played);
      snap.generation = s.generation;
      snap.playing = s.playing;
    }
    std::lock_guard lock(shared_->mutex);
    shared_->snapshot = snap;
  }

  std::shared_ptr<Shared> shared_;
  std::unique_ptr<WavFileSource> source_;
  sound::WavInfo info_;
  qint64 leadUs_ = 0;
  QAudioDevice device_;
  double volume_ = 1.0;
  bool steady_ = false;
  bool active_ = false;
  QAudioSink *sink_ = nullptr;
  QIODevice *output_ = nullptr;
  QTimer *timer_ = nullptr;
  std::vector<char> buffer_;
  qint64 writtenFrames_ = 0;
  std::deque<Segment> segments_;
  quint64 playGeneration_ = 0;
};

XoAudioPlayer::XoAudioPlayer() : shared_(std::make_shared<Shared>()) {}

XoAudioPlayer::~XoAudioPlayer() {
  closeSink();
  if (thread_) {
    thread_->quit();
    thread_->wait();
    delete feeder_;
  }
  if (deleteFileWithPlayer && !sourcePath.isEmpty()) QFile::remove(sourcePath);
}

namespace xo_audio_player {

// Hands a command to the feeding thread, which takes it at its next tick;
// with `wait`, until it has been carried out.
bool postSoundCommand(XoAudioPlayer::Shared &shared, SoundCommand c, bool wait) {
  std::unique_lock lock(shared.mutex);
  const quint64 ticket = wait ? ++shared.lastTicket : 0;
  c.ticket = ticket;
  shared.commands.push_back(std::move(c));
  if (!wait) return true;
  // The thread only ever waits for the sound server, never for this one.
  shared.done.wait(lock, [&] { return shared.doneTicket >= ticket; });
  return shared.doneResult;
}

}  // namespace xo_audio_player

void XoAudioPlayer::closeSink() {
  sinkTried_ = false;
  if (!thread_) return;
  SoundCommand c;
  c.kind = SoundCommand::Kind::Close;
  postSoundCommand(*shared_, std::move(c), true);
}

void XoAudioPlayer::ensureSink() {
  if (!info_ || sinkTried_) return;
  const QAudioDevice device = QMediaDevices::defaultAudioOutput();
  if (device.isNull()) return;
  if (!thread_) {
    thread_ = std::make_unique<QThread>();
    thread_->setObjectName("sound");
    feeder_ = new Feeder(shared_);
    feeder_->moveToThread(thread_.get());
    QObject::connect(thread_.get(), &QThread::started, feeder_, [f = feeder_] { f->startTicking(); });
    QObject::connect(
        thread_.get(), &QThread::finished, feeder_, [f = feeder_] { f->stopTicking(); },
        Qt::DirectConnection);
    thread_->start();
  }
  sinkTried_ = true;
  SoundCommand c;
  c.kind = SoundCommand::Kind::Open;
  c.path = sourcePath;
  c.info = *info_;
  c.leadUs = leadUs_;
  c.device = device;
  c.volume = volume_;
  if (!postSoundCommand(*shared_, std::move(c), true)) qInfo() << "the sound device could not be opened";
}

QCoro::Task<bool> XoAudioPlayer::setSourceDeviceFile(QString path, std::chrono::microseconds lead) {
  closeSink();
  playing_ = false;
  ++generation_;
  sourcePath = path;
  leadUs_ = std::max<qint64>(0, lead.count());
  info_ = sound::readWavFile(path);
  if (!info_) co_return false;
  QFile probe(path);
  if (!probe.open(QIODevice::ReadOnly)) {
    info_.reset();
    co_return false;
  }
  // The stream starts at once with silence, so the first snippet is not
  // held back by the sound server's start of a stream.
  ensureSink();
  co_return true;
}

std::optional<std::chrono::microseconds> XoAudioPlayer::getDuration() const {
  if (!info_) return std::nullopt;
  return std::chrono::microseconds(leadUs_ + info_->durationUs());
}

bool XoAudioPlayer::hasSink() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->sinkOk;
}

qint64 XoAudioPlayer::underruns() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->underruns;
}

bool XoAudioPlayer::isPlaying() const {
  if (!playing_) return false;
  std::lock_guard lock(shared_->mutex);
  return shared_->endedGeneration != generation_;
}

QCoro::Task<void> XoAudioPlayer::seekAndResume(std::chrono::microseconds position, bool steady) {
  const qint64 us = std::max<qint64>(0, position.count());
  seeks.push_back(us);
  startUs_ = us;
  clock_.start();
  ++generation_;
  playing_ = info_.has_value() && us < leadUs_ + info_->durationUs();
  ensureSink();
  if (hasSink()) {
    SoundCommand c;
    c.kind = playing_ ? SoundCommand::Kind::Play : SoundCommand::Kind::Pause;
    c.us = us;
    c.generation = generation_;
    c.steady = steady;
    postSoundCommand(*shared_, std::move(c), false);
  }
  co_return;
}

qint64 XoAudioPlayer::positionUs() const {
  if (!playing_ || !info_) return startUs_;
  if (thread_) {
    SoundSnapshot s;
    bool sink = false;
    {
      std::lock_guard lock(shared_->mutex);
      s = shared_->snapshot;
      sink = shared_->sinkOk;
    }
    if (sink) {
      // Until the device plays this seek's sound, the sound is where it was sought.
      if (s.generation != generation_) return startUs_;
      return s.us + (s.playing ? (soundSteadyNs() - s.atNs) / 1000 : 0);
    }
  }
  return startUs_ + clock_.nsecsElapsed() / 1000;
}

bool XoAudioPlayer::positionSettled() const {
  if (!playing_ || !thread_) return false;
  std::lock_guard lock(shared_->mutex);
  return shared_->sinkOk && shared_->snapshot.generation == generation_ && shared_->snapshot.playing;
}

QCoro::Task<void> XoAudioPlayer::pause() {
  if (playing_) startUs_ = positionUs();
  playing_ = false;
  ++generation_;
  // Silence from the next feed on; the sink keeps running for the next resume.
  if (hasSink()) {
    SoundCommand c;
    c.kind = SoundCommand::Kind::Pause;
    c.generation = generation_;
    postSoundCommand(*shared_, std::move(c), false);
  }
  co_return;
}

QCoro::Task<void> XoAudioPlayer::stop() {
  playing_ = false;
  ++generation_;
  startUs_ = 0;
  closeSink();
  co_return;
}

QCoro::Task<void> XoAudioPlayer::setVolume(double volume) {
  volume_ = std::clamp(volume, 0.0, 1.0);
  if (hasSink()) {
    SoundCommand c;
    c.kind = SoundCommand::Kind::Volume;
    c.volume = volume_;
    postSoundCommand(*shared_, std::move(c), false);
  }
  co_return;
}

QCoro::Task<void> XoAudioPlayer::release() {
  playing_ = false;
  ++generation_;
  closeSink();
  info_.reset();
  co_return;
}

}  // namespace zt
