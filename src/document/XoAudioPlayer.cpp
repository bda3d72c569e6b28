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

#include "document/ThreadPriority.h"
#include "utils/BoundedRead.h"
#include "utils/DebugLog.h"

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
  // Play: the loop as movie microseconds (none when the start is not below
  // the end), and the length of sound (none when negative).
  qint64 loopStartUs = -1, loopEndUs = -1, lengthUs = -1;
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

// What the feeding thread reports back, all of it at once.
struct SoundReport {
  // The last command waited for that is done, and its result.
  quint64 doneTicket = 0;
  bool doneResult = false;
  bool sinkOk = false;
  quint64 endedGeneration = 0;
  qint64 underruns = 0;
  SoundSnapshot snapshot;
  // The last resume the thread has taken, and whether the device still has
  // some of its sound to play.
  quint64 soundGeneration = 0;
  bool sounding = false;
  // What the thread got when it asked for a raised priority at its start.
  std::optional<ThreadPriorityOutcome> priority;
};

}  // namespace xo_audio_player
using namespace xo_audio_player;

// Everything the two threads share, behind one lock: the commands the
// interface thread posts, and what the feeding thread reports back. The
// feeding thread only ever tries the lock: when the interface thread holds
// it (and, on a busy machine, may be kept off the processor while it does),
// the commands wait for the next tick and the report goes with the next one.
struct XoAudioPlayer::Shared {
  std::mutex mutex;
  std::deque<SoundCommand> commands;
  // The commands waited for: the last one handed over; the report tells the
  // last one done.
  std::condition_variable done;
  quint64 lastTicket = 0;
  SoundReport report;
};

namespace xo_audio_player {

// The movie's sound from the position last sought, frame by frame of
// samples: the silence of the lead-in, the file, and silence while paused or
// past the end. The sink keeps running, so a resume costs no stream start and
// is heard at once; a loop goes back to its start within one read, and a
// stretch of a given length turns to silence on its last sample.
class WavFileSource {
 public:
  WavFileSource(const QString &path, const sound::WavInfo &info, qint64 leadFrames)
      : path_(path), info_(info), leadFrames_(leadFrames) {}
  bool openFile() { return openRegularFile(file_, path_) == ReadFailure::None; }
  // From movie frame `frame`; `loopStart` < `loopEnd` loops, `length` >= 0
  // plays that many frames.
  void seekTo(qint64 frame, qint64 loopStart, qint64 loopEnd, qint64 length) {
    const bool loops = loopStart >= 0 && loopEnd > loopStart;
    loopStart_ = loops ? loopStart : -1;
    loopEnd_ = loops ? loopEnd : -1;
    // A position past the loop's end starts at the loop's start.
    pos_ = loops && (frame >= loopEnd || frame < loopStart) ? loopStart : frame;
    remaining_ = length;
    playing = true;
  }
  qint64 position() const { return pos_; }
  bool playing = false;

  struct Read {
    qint64 frames = 0;       // filled, sound or silence
    qint64 soundFrames = 0;  // of them the sound, from the start
    bool ended = false;      // the file ended within them
    bool stopped = false;    // a stretch of a given length ended within them
    // Where the movie position jumped back to the loop's start: the frame
    // of the read and the movie frame there.
    std::vector<std::pair<qint64, qint64>> wraps;
  };
  // Fills `maxFrames` frames with sound or silence.
  Read read(char *data, qint64 maxFrames) {
    Read r;
    const qint64 bpf = std::max(1, info_.bytesPerFrame);
    const char silence = info_.sample == sound::WavInfo::Sample::UInt8 ? char(0x80) : 0;
    qint64 n = 0;
    while (playing && n < maxFrames) {
      if (loopEnd_ >= 0 && pos_ >= loopEnd_) {
        pos_ = loopStart_;
        r.wraps.emplace_back(n, pos_);
      }
      if (remaining_ == 0) {
        playing = false;
        r.stopped = true;
        break;
      }
      qint64 want = maxFrames - n;
      if (loopEnd_ >= 0) want = std::min(want, loopEnd_ - pos_);
      if (remaining_ > 0) want = std::min(want, remaining_);
      char *out = data + n * bpf;
      qint64 got = 0;
      if (pos_ < leadFrames_) {
        got = std::min(want, leadFrames_ - pos_);
        std::memset(out, silence, size_t(got * bpf));
      } else if (pos_ - leadFrames_ < info_.frames) {
        const qint64 fileFrame = pos_ - leadFrames_;
        got = std::min(want, info_.frames - fileFrame);
        const qint64 offset = info_.dataOffset + fileFrame * bpf;
        if (file_.pos() != offset) file_.seek(offset);
        const qint64 bytes = file_.read(out, got * bpf);
        const qint64 whole = std::max<qint64>(0, bytes) / bpf;
        // A file cut short reads as silence for the rest.
        if (whole < got) std::memset(out + whole * bpf, silence, size_t((got - whole) * bpf));
      } else if (loopEnd_ >= 0) {
        // Past the sound's end within a loop: silence until the loop's end.
        got = want;
        std::memset(out, silence, size_t(got * bpf));
      } else {
        playing = false;
        r.ended = true;
        break;
      }
      pos_ += got;
      n += got;
      if (remaining_ > 0) remaining_ -= got;
    }
    if (playing && remaining_ == 0) {
      playing = false;
      r.stopped = true;
    }
    r.soundFrames = n;
    if (n < maxFrames) std::memset(data + n * bpf, silence, size_t((maxFrames - n) * bpf));
    r.frames = maxFrames;
    return r;
  }

 private:
  QString path_;
  QFile file_;
  sound::WavInfo info_;
  qint64 leadFrames_ = 0;
  qint64 pos_ = 0;
  qint64 loopStart_ = -1, loopEnd_ = -1;
  qint64 remaining_ = -1;
};

}  // namespace xo_audio_player

// Lives on the player's thread: owns the sinks and the file, takes the
// commands, keeps the sinks' buffers full from a fine timer of its own and
// reports where the device is.
//
// Two streams at the sound server. The snippets' stream lives as long as the
// loaded file and queues little (a seek or a snippet is heard at once); it
// keeps playing, silence when nothing else, so the server's output always
// has a stream asking for a short latency: a server whose output has none
// renders far ahead (a null sink two seconds at a time), and a stream that
// joins it is heard only after that. Playback gets a stream of its own at
// its start, with a long queue that rides out a busy machine; it loops the
// range itself, so no stream starts or stops at a wrap, and it goes (its
// queue with it) when playback pauses or stops.
class XoAudioPlayer::Feeder : public QObject {
 public:
  // What the streams ask the sound server to queue: a 20th of a second for
  // snippets, two seconds for playback. The server takes about half of a
  // stream's request to be the device's own buffer, which the snippets'
  // stream keeps short, so playback really has a second queued: the sound
  // plays on while the program is kept off every processor for up to that
  // long (a loaded machine, or a virtual machine's host that takes its
  // processors away). Nothing the artist does waits for that queue: a
  // pause or a seek drops playback's stream with it.
  static constexpr int kSnippetQueueMs = 50, kPlaybackQueueMs = 2000;
  // A sound server mixes a new stream into what it has already rendered,
  // and the start of it can be lost there: a little silence goes first.
  static constexpr int kNewStreamPadMs = 50;

  Feeder(std::shared_ptr<Shared> shared, std::shared_ptr<ThreadPrioritySystem> system)
      : shared_(std::move(shared)), prioritySystem_(std::move(system)) {}

  // The thread's whole life: a fine timer takes the commands and keeps the
  // sinks full. Nothing crosses between the threads but what the lock
  // guards, which is why the commands wait for the next tick rather than
  // being sent through the event queue. The thread asks first to run before
  // the rest of the machine: when it is kept off the processor for longer
  // than the stream's queue lasts, the device runs dry.
  void startTicking() {
    report_.priority = raiseThisThreadPriority(*prioritySystem_);
    // The threads already running are the rest of the program's, never
    // raised; only what this thread starts from now on may be.
    for (const pid_t t : prioritySystem_->processThreads()) knownThreads_.insert(t);
    share();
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
      std::unique_lock lock(shared_->mutex, std::try_to_lock);
      if (lock.owns_lock()) commands.swap(shared_->commands);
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
          play(c);
          break;
        case SoundCommand::Kind::Pause:
          pause(c.generation);
          break;
        case SoundCommand::Kind::Volume:
          volume_ = c.volume;
          for (Stream *s : {&snippets_, &playback_})
            if (s->sink) s->sink->setVolume(c.volume);
          break;
      }
      if (c.ticket) {
        report_.doneTicket = c.ticket;
        report_.doneResult = result;
      }
    }
    feed(snippets_);
    feed(playback_);
    publish();
    share();
  }

 private:
  struct Segment {
    qint64 startFrame = 0;  // of the stream, where this stretch begins
    qint64 movieUs = 0;     // the movie position there
    bool playing = false;   // the movie runs on in it (or stands, paused)
    quint64 generation = 0;
  };
  struct Stream {
    QAudioSink *sink = nullptr;
    QIODevice *output = nullptr;
    bool active = false;
    qint64 writtenFrames = 0;
    std::deque<Segment> segments;
  };

  bool open(const SoundCommand &c) {
    close();
    info_ = c.info;
    leadUs_ = c.leadUs;
    device_ = c.device;
    volume_ = c.volume;
    auto source = std::make_unique<WavFileSource>(c.path, c.info, framesAt(c.leadUs));
    if (!source->openFile()) return false;
    source_ = std::move(source);
    current_ = &snippets_;
    const bool ok = openStream(snippets_, kSnippetQueueMs);
    report_.sinkOk = ok;
    return ok;
  }

  qint64 framesAt(qint64 us) const { return qint64((__int128)us * info_.sampleRate / 1000000); }
  qint64 usAt(qint64 frames) const {
    return qint64((__int128)frames * 1000000 / std::max(1, info_.sampleRate));
  }

  bool openStream(Stream &s, int queueMs) {
    closeStream(s);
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
    s.sink = new QAudioSink(device_, format, this);
    s.sink->setVolume(volume_);
    const qint64 bytesPerSecond = qint64(info_.sampleRate) * info_.bytesPerFrame;
    s.sink->setBufferSize(std::max<qint64>(2048, bytesPerSecond * queueMs / 1000));
    s.output = s.sink->start();
    // The sound library has started its thread by now (with the first
    // stream); a grant from the real-time service reaches it only this way.
    if (report_.priority) {
      report_.priority->lent += lendToStartedThreads(*prioritySystem_, *report_.priority,
                                                     QStringLiteral("threaded-ml"), knownThreads_);
    }
    // The server ran out of the sound being played: counted, so that a
    // bench can tell its own recording's losses from the player's.
    connect(s.sink, &QAudioSink::stateChanged, s.sink, [this, &s](QAudio::State state) {
      if (state == QAudio::IdleState && s.active && current_ == &s) ++report_.underruns;
      s.active = state == QAudio::ActiveState;
    });
    s.segments.assign(1, Segment{});
    s.writtenFrames = 0;
    return s.output != nullptr;
  }

  void closeStream(Stream &s) {
    s.output = nullptr;
    s.active = false;
    if (s.sink) {
      // Stopping drops what the server holds of the stream.
      s.sink->stop();
      delete s.sink;
      s.sink = nullptr;
    }
    s.segments.clear();
    s.writtenFrames = 0;
  }

  void close() {
    closeStream(playback_);
    closeStream(snippets_);
    current_ = &snippets_;
    source_.reset();
    report_.sinkOk = false;
    report_.snapshot = SoundSnapshot{};
  }

  // The movie position stream `s` holds at its frame `f`.
  qint64 movieAt(const Stream &s, qint64 f) const {
    const Segment *at = nullptr;
    for (const Segment &seg : s.segments)
      if (seg.startFrame <= f) at = &seg;
    if (!at) return 0;
    if (!at->playing) return at->movieUs;
    return at->movieUs + usAt(f - at->startFrame);
  }

  // Back to the snippets' stream: playback's stream goes with its queue.
  void leavePlayback() {
    if (current_ != &playback_) return;
    closeStream(playback_);
    current_ = &snippets_;
  }

  void play(const SoundCommand &c) {
    if (!source_) return;
    const bool loops = c.loopStartUs >= 0 && c.loopEndUs > c.loopStartUs;
    qint64 padFrames = 0;
    if (loops) {
      // Playback: a stream of its own, with nothing queued before it.
      if (!openStream(playback_, kPlaybackQueueMs)) {
        closeStream(playback_);
        current_ = &snippets_;
        report_.sinkOk = false;
        return;
      }
      current_ = &playback_;
      padFrames = framesAt(kNewStreamPadMs * 1000);
    } else {
      leavePlayback();
    }
    source_->seekTo(framesAt(c.us), loops ? framesAt(c.loopStartUs) : -1, loops ? framesAt(c.loopEndUs) : -1,
                    c.lengthUs >= 0 ? framesAt(c.lengthUs) : -1);
    pad_ = padFrames;
    soundEnd_ = -1;
    // The new sound goes in after what the stream holds already.
    current_->segments.push_back(
        Segment{current_->writtenFrames + padFrames, usAt(source_->position()), true, c.generation});
    playGeneration_ = c.generation;
    bounded_ = c.lengthUs >= 0;
  }

  void pause(quint64 generation) {
    if (!source_) return;
    // A stretch of a given length ends on its own sample: the pause that
    // comes at its end must not cut it short when this thread ran late.
    if (bounded_ && source_->playing && current_ == &snippets_) return;
    const qint64 at = movieAt(*current_, current_->writtenFrames);
    const bool leaves = current_ == &playback_;
    leavePlayback();
    // What the snippets' stream holds queued is still heard; playback's
    // queue went with its stream.
    if (source_->playing) soundEnd_ = leaves ? 0 : current_->writtenFrames;
    source_->playing = false;
    current_->segments.push_back(Segment{current_->writtenFrames, at, false, generation});
  }

  // Fills the room the stream has: the sound for the stream being played,
  // silence for the other, which keeps running.
  void feed(Stream &s) {
    if (!s.sink || !s.output) return;
    const qint64 frame = std::max(1, info_.bytesPerFrame);
    qint64 room = s.sink->bytesFree() / frame;
    if (room <= 0) return;
    if (qint64(buffer_.size()) < room * frame) buffer_.resize(size_t(room * frame));
    const char silence = info_.sample == sound::WavInfo::Sample::UInt8 ? char(0x80) : 0;
    if (&s != current_ || !source_) {
      std::memset(buffer_.data(), silence, size_t(room * frame));
      const qint64 written = s.output->write(buffer_.data(), room * frame);
      s.writtenFrames += std::max<qint64>(0, written) / frame;
      return;
    }
    const qint64 pad = std::min(pad_, room);
    if (pad > 0) std::memset(buffer_.data(), silence, size_t(pad * frame));
    pad_ -= pad;
    const WavFileSource::Read r = source_->read(buffer_.data() + pad * frame, room - pad);
    const qint64 base = s.writtenFrames + pad;
    for (const auto &[at, movieFrame] : r.wraps)
      s.segments.push_back(Segment{base + at, usAt(movieFrame), true, playGeneration_});
    if (r.ended || r.stopped) {
      s.segments.push_back(Segment{base + r.soundFrames, usAt(source_->position()), false, playGeneration_});
      soundEnd_ = base + r.soundFrames;
    }
    if (r.ended) report_.endedGeneration = playGeneration_;
    const qint64 written = s.output->write(buffer_.data(), room * frame);
    s.writtenFrames += std::max<qint64>(0, written) / frame;
  }

  // What the device says it played of the stream being played, as a movie
  // position.
  void publish() {
    Stream &s = *current_;
    const qint64 played = s.sink ? framesAt(s.sink->processedUSecs()) : 0;
    report_.soundGeneration = playGeneration_;
    report_.sounding = s.sink && source_ && (source_->playing || (soundEnd_ >= 0 && played < soundEnd_));
    if (!s.sink || s.segments.empty()) return;
    // Stretches the device has passed are of no more use.
    while (s.segments.size() > 1 && s.segments[1].startFrame <= played) s.segments.pop_front();
    const Segment &seg = s.segments.front();
    SoundSnapshot snap;
    snap.atNs = soundSteadyNs();
    if (seg.startFrame <= played) {
      snap.us = movieAt(s, played);
      snap.generation = seg.generation;
      snap.playing = seg.playing;
    }
    report_.snapshot = snap;
  }

  // Hands the report over when the lock is free; else the next tick does.
  void share() {
    std::unique_lock lock(shared_->mutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    const bool done = shared_->report.doneTicket != report_.doneTicket;
    shared_->report = report_;
    if (done) shared_->done.notify_all();
  }

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<ThreadPrioritySystem> prioritySystem_;
  // What the thread reports, handed over whole by share().
  SoundReport report_;
  // The threads of the process already looked at for a loan of priority.
  QSet<pid_t> knownThreads_;
  std::unique_ptr<WavFileSource> source_;
  sound::WavInfo info_;
  qint64 leadUs_ = 0;
  QAudioDevice device_;
  double volume_ = 1.0;
  Stream snippets_, playback_;
  Stream *current_ = &snippets_;
  // Silence still to go before the sound on a new stream.
  qint64 pad_ = 0;
  // The frame of the stream being played where the last resume's sound
  // ends, once it is known (the source has read its last sample).
  qint64 soundEnd_ = -1;
  bool bounded_ = false;
  QTimer *timer_ = nullptr;
  std::vector<char> buffer_;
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
  shared.done.wait(lock, [&] { return shared.report.doneTicket >= ticket; });
  return shared.report.doneResult;
}

// What every feeding thread started from now on asks; none: the system.
std::shared_ptr<ThreadPrioritySystem> &threadPrioritySystem() {
  static std::shared_ptr<ThreadPrioritySystem> system;
  return system;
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
    std::shared_ptr<ThreadPrioritySystem> system = threadPrioritySystem();
    feeder_ = new Feeder(shared_, system ? std::move(system) : std::make_shared<ThreadPrioritySystem>());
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
  // The thread asked before it took the command: its answer is in by now.
  if (const std::optional<ThreadPriorityOutcome> priority = threadPriority()) {
    // Once, not for every player: each one's thread asks the same system.
    static QString told;
    const QString line = "sound thread: " + priority->describe();
    if (line != told) debugLog(told = line);
  }
}

std::optional<ThreadPriorityOutcome> XoAudioPlayer::threadPriority() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->report.priority;
}

void XoAudioPlayer::useThreadPrioritySystem(std::shared_ptr<ThreadPrioritySystem> system) {
  threadPrioritySystem() = std::move(system);
}

QCoro::Task<bool> XoAudioPlayer::setSourceDeviceFile(QString path, std::chrono::microseconds lead) {
  closeSink();
  playing_ = false;
  soundGeneration_ = 0;
  ++generation_;
  sourcePath = path;
  leadUs_ = std::max<qint64>(0, lead.count());
  info_ = sound::readWavFile(path);
  if (!info_) co_return false;
  QFile probe;
  if (openRegularFile(probe, path) != ReadFailure::None) {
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
  return shared_->report.sinkOk;
}

qint64 XoAudioPlayer::underruns() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->report.underruns;
}

bool XoAudioPlayer::isPlaying() const {
  if (!playing_) return false;
  std::lock_guard lock(shared_->mutex);
  return shared_->report.endedGeneration != generation_;
}

bool XoAudioPlayer::stillSounding() const {
  if (!soundGeneration_) return false;
  if (thread_) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->report.sinkOk) {
      // A resume the thread has not taken yet is still all to be heard.
      if (shared_->report.soundGeneration != soundGeneration_) return true;
      return shared_->report.sounding;
    }
  }
  // Without a device, by the clock.
  if (soundLengthUs_ >= 0) return clock_.nsecsElapsed() / 1000 < soundLengthUs_;
  return playing_;
}

QCoro::Task<void> XoAudioPlayer::seekAndResume(std::chrono::microseconds position, SoundStretch stretch) {
  const qint64 us = std::max<qint64>(0, position.count());
  seeks.push_back(us);
  startUs_ = us;
  loopStartUs_ = loopEndUs_ = -1;
  if (stretch.loop && stretch.loop->second > stretch.loop->first) {
    loopStartUs_ = std::max<qint64>(0, stretch.loop->first.count());
    loopEndUs_ = stretch.loop->second.count();
  }
  clock_.start();
  ++generation_;
  // A loop plays on past the sound's end, in silence, to come back to its start.
  playing_ = info_.has_value() && (us < leadUs_ + info_->durationUs() || loopEndUs_ > loopStartUs_);
  soundGeneration_ = playing_ ? generation_ : 0;
  soundLengthUs_ = stretch.length ? std::max<qint64>(0, stretch.length->count()) : -1;
  ensureSink();
  if (hasSink()) {
    SoundCommand c;
    c.kind = playing_ ? SoundCommand::Kind::Play : SoundCommand::Kind::Pause;
    c.us = us;
    c.generation = generation_;
    c.loopStartUs = loopStartUs_;
    c.loopEndUs = loopEndUs_;
    c.lengthUs = stretch.length ? std::max<qint64>(0, stretch.length->count()) : -1;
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
      s = shared_->report.snapshot;
      sink = shared_->report.sinkOk;
    }
    if (sink) {
      // Until the device plays this seek's sound, the sound is where it was sought.
      if (s.generation != generation_) return startUs_;
      return s.us + (s.playing ? (soundSteadyNs() - s.atNs) / 1000 : 0);
    }
  }
  // Without a device the loop is kept by the clock alone.
  const qint64 at = startUs_ + clock_.nsecsElapsed() / 1000;
  if (loopEndUs_ > loopStartUs_ && startUs_ < loopEndUs_ && at >= loopEndUs_)
    return loopStartUs_ + (at - loopEndUs_) % (loopEndUs_ - loopStartUs_);
  return at;
}

bool XoAudioPlayer::positionSettled() const {
  if (!playing_ || !thread_) return false;
  std::lock_guard lock(shared_->mutex);
  return shared_->report.sinkOk && shared_->report.snapshot.generation == generation_ &&
         shared_->report.snapshot.playing;
}

QCoro::Task<void> XoAudioPlayer::pause() {
  if (playing_) startUs_ = positionUs();
  playing_ = false;
  // A snippet ends on its own last sample, whatever pause comes meanwhile.
  if (soundLengthUs_ < 0) soundLengthUs_ = 0;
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
  soundGeneration_ = 0;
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
  soundGeneration_ = 0;
  ++generation_;
  closeSink();
  info_.reset();
  co_return;
}

}  // namespace zt
