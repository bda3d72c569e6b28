#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace zt {

// Raised by FFmpeg::execute when the program cannot be found or started. The
// message is meant for the artist (the action queue reports it).
class FFmpegError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Stops runs from outside: cancel() kills the processes of the runs it was
// given to (several may run at once), with everything they started, fails
// their input at once and keeps runs not yet started from starting; each
// then completes as a failed one. A control stands for the operation that
// holds it (an import, an export), so a quit stops it even between two of
// its runs. Used on the UI thread only.
class FFmpegControl {
 public:
  FFmpegControl();
  ~FFmpegControl();
  FFmpegControl(const FFmpegControl &) = delete;
  FFmpegControl &operator=(const FFmpegControl &) = delete;
  void cancel();
  bool cancelled() const { return cancelled_; }
  // A run of this control passed its time limit and was stopped.
  bool timedOut() const { return timedOut_; }
  // Cancelled, or a run out of time: the operation holding the control
  // gives itself up either way.
  bool stopped() const { return cancelled_ || timedOut_; }
  // The end of the program's log once the run has ended (for a message
  // about a failed run).
  QString logTail() const { return logTail_; }

 private:
  friend class FFmpegRunAccess;
  bool cancelled_ = false;
  bool timedOut_ = false;
  QString logTail_;
  // The runs under way and how each is ended.
  struct Run {
    QPointer<QProcess> process;
    std::function<void()> stop;
  };
  std::vector<Run> runs_;
};

// Writes to the standard input of a run under way. The bytes go to the
// program from a thread of their own through a wide pipe, so a large frame
// never waits on the event loop between chunks. write() completes at once
// while only a few frames wait to be written, else once there is room again,
// so a fast producer never piles up more than a few frames in memory; false
// when the program is gone or the run cancelled. A run that ends or is
// stopped fails its input at once, even while something else the program
// started still holds the pipe without reading.
class FFmpegInput {
 public:
  struct Pipe;
  explicit FFmpegInput(std::shared_ptr<Pipe> pipe) : pipe_(std::move(pipe)) {}
  QCoro::Task<bool> write(QByteArray bytes);

 private:
  std::shared_ptr<Pipe> pipe_;
};

// Runs the ffmpeg program once as a child process. Make a fresh instance for
// every run; the instance may be dropped as soon as execute() has been called,
// since the run keeps its own copies of everything it needs.
class FFmpeg {
 public:
  using ProgressReceiver = std::function<void(int)>;

  // The receiver of progress that arrives from outside a run (the host
  // channel feeds it through reportProgress()): the receiver of the newest
  // run under way that has one, none when no such run is under way. Used on
  // the UI thread only. A run's own frame counter always goes to its own
  // receiver, and the end of one run never silences another.
  static ProgressReceiver progressCallback;

  // Calls progressCallback with frame when it is set.
  static void reportProgress(int frame);

  // Folders searched for the program, in order. Empty means the default:
  // the folder of our own executable, then PATH.
  explicit FFmpeg(QStringList searchPaths = {});

  // Where the program would be started from, or an empty string when it is
  // not there.
  QString program() const;

  // Runs ffmpeg with the fixed leading arguments followed by arguments, each
  // passed to the program exactly as given (no shell, no quoting). The
  // program runs in a process group of its own: a stop (a cancel, a time
  // limit, too much output) ends the whole group, and whatever the program
  // left running when it ended goes with it, so nothing it started can
  // hold the run (or its input) open. Completes
  // after the process has exited, with its exit code; a crash gives -1, so a
  // failed run never reads as success. Throws FFmpegError (and leaves no
  // receiver set) when the program is missing or cannot be started.
  // With a control the run can be cancelled; a cancelled run completes with
  // -1 once its process has ended.
  // With a feeder, the feeder writes the program's standard input once it
  // has started (ffmpeg then reads "-" as an input); the input is closed when
  // the feeder ends. An exception from the feeder kills the run and passes on.
  using Feeder = std::function<QCoro::Task<void>(FFmpegInput &)>;
  QCoro::Task<int> execute(QStringList arguments, ProgressReceiver receiver = {},
                           std::shared_ptr<FFmpegControl> control = {}, Feeder feeder = {}) const;

  // Bounds the next run in time: a run still going after `limit` is
  // stopped and completes as a failed one, and its control says timedOut().
  // For runs whose work is small and known in advance (one sound, one
  // image), so a program that never answers cannot hold the artist for good.
  FFmpeg &withTimeLimit(std::chrono::milliseconds limit);
  // The time the next run may take, as it will be held to (for a message
  // about a run that was stopped); the longest there is without a limit.
  std::chrono::milliseconds timeLimit() const;
  // Keeps the program's standard output of the next run in `into` (at most
  // `limit` bytes; a run that writes more is stopped and fails) instead of
  // reading it for progress.
  FFmpeg &keepingOutput(std::shared_ptr<QByteArray> into, qsizetype limit);

  // The time a run converting or decoding an input of `bytes` may take: far
  // more than ffmpeg needs on a slow, busy machine, and still an end.
  static std::chrono::milliseconds timeLimitFor(qint64 inputBytes);
  // Every time limit is cut to this (tests shorten it).
  static std::chrono::milliseconds longestTimeLimit;

  // Stops every run under way and cancels every control alive: each run
  // completes as a cancelled one, and the operation holding a control gives
  // itself up as at Escape, even when it is between two runs. With forGood
  // (the program ends) no run starts any more either, and one refused for
  // that reads as cancelled. The child processes are killed at once, so
  // none outlives the program.
  static void stopAll(bool forGood = false);
  // How many runs are under way (started and not yet completed).
  static int runsUnderWay();

  // The complete argument list of a run: the fixed arguments, then the caller's.
  static QStringList commandLine(const QStringList &arguments);

  // A file path in the form to put on an ffmpeg command line: absolute and
  // clean. A relative name is otherwise open to misreading by ffmpeg: a
  // leading "-" makes it an option, "-" alone means a pipe, and a prefix up to
  // a ":" ("concat:", "http:") names a protocol. An absolute path starts with
  // "/", which rules all of these out.
  static QString fileArgument(const QString &path);

  // The frame number in one piece of ffmpeg output, if it holds a counter.
  static std::optional<int> getProgress(const QString &chunk);

 private:
  QStringList m_searchPaths;
  std::optional<std::chrono::milliseconds> m_timeLimit;
  std::shared_ptr<QByteArray> m_output;
  qsizetype m_outputLimit = 0;
};

}  // namespace zt
