#include "media/FFmpeg.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcoroprocess.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFuture>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPromise>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTimer>
#include <QtDebug>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <coroutine>
#include <csignal>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "utils/SystemInfo.h"

namespace zt {

FFmpeg::ProgressReceiver FFmpeg::progressCallback;

std::chrono::milliseconds FFmpeg::longestTimeLimit = std::chrono::milliseconds::max();

class FFmpegRunAccess {
 public:
  static void attach(FFmpegControl &c, QProcess *p, std::function<void()> stop) {
    c.runs_.push_back({p, std::move(stop)});
  }
  static void detachProcess(FFmpegControl &c, QProcess *p) {
    std::erase_if(c.runs_, [p](const FFmpegControl::Run &r) { return !r.process || r.process == p; });
  }
  static void setLog(FFmpegControl &c, const QString &log) { c.logTail_ = log; }
  static void setTimedOut(FFmpegControl &c) { c.timedOut_ = true; }
};

namespace {
// Every control alive, so a quit reaches an operation between its runs too.
std::vector<FFmpegControl *> &liveControls() {
  static std::vector<FFmpegControl *> live;
  return live;
}
}  // namespace

FFmpegControl::FFmpegControl() {
  liveControls().push_back(this);
}

FFmpegControl::~FFmpegControl() {
  std::erase(liveControls(), this);
}

void FFmpegControl::cancel() {
  cancelled_ = true;
  // A copy: a stopped run may end, which detaches it.
  const std::vector<Run> running = runs_;
  for (const Run &r : running)
    if (r.process && r.stop) r.stop();
}

// The write end of the pipe on the program's standard input and the thread
// that writes to it. Everything but the thread runs on the UI thread.
struct FFmpegInput::Pipe {
  // The write end is non-blocking: the thread waits for room in poll(),
  // where abort() reaches it.
  explicit Pipe(int writeEnd)
      : fd(writeEnd), stopFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), thread([this] { run(); }) {}
  ~Pipe() { close(); }

  // Completes once at most `atMost` bytes wait to be written, or once
  // writing has failed. One waiter at a time.
  QFuture<void> waitFor(qint64 atMost) {
    std::lock_guard lock(mutex);
    room.reset();
    if (failed || pending <= atMost) return QtFuture::makeReadyFuture();
    room.emplace();
    room->start();
    roomAt = atMost;
    return room->future();
  }

  bool push(const QByteArray &bytes) {
    {
      std::lock_guard lock(mutex);
      if (failed || closing) return false;
      queue.push_back(bytes);
      pending += bytes.size();
    }
    wake.notify_one();
    return true;
  }

  bool hasFailed() {
    std::lock_guard lock(mutex);
    return failed;
  }

  // Fails the input at once: what waits is dropped, a write under way is
  // given up and the waiter is released, however long the reader holds the
  // pipe without reading.
  void abort() {
    {
      std::lock_guard lock(mutex);
      if (!failed) {
        failed = true;
        queue.clear();
        pending = 0;
      }
      settleWaiter();
    }
    wake.notify_one();
    if (stopFd >= 0) {
      const quint64 one = 1;
      [[maybe_unused]] const ssize_t n = ::write(stopFd, &one, sizeof one);
    }
  }

  // Ends the thread once what is queued is written (or writing fails) and
  // closes the pipe, which ends the program's input.
  void close() {
    {
      std::lock_guard lock(mutex);
      closing = true;
    }
    wake.notify_one();
    if (thread.joinable()) thread.join();
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (stopFd >= 0) ::close(stopFd);
    stopFd = -1;
  }

  int fd;
  int stopFd;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<QByteArray> queue;
  qint64 pending = 0;  // queued or being written
  bool closing = false;
  bool failed = false;
  std::optional<QPromise<void>> room;
  qint64 roomAt = 0;
  std::thread thread;

 private:
  // False when the program is gone or abort() came first.
  bool writeAll(const QByteArray &bytes) const {
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
      const ssize_t n = ::write(fd, data, size_t(left));
      if (n > 0) {
        data += n;
        left -= n;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd waits[2] = {{fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
        const int ready = ::poll(waits, stopFd >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno != EINTR) return false;
        if (ready > 0 && waits[1].revents != 0) return false;
        continue;  // room, or an error the next write reports
      }
      return false;
    }
    return true;
  }

  void settleWaiter() {
    if (room && (failed || pending <= roomAt)) {
      room->finish();
      room.reset();
    }
  }

  void run() {
    // A program that has gone away makes the write fail with EPIPE; the
    // signal that comes with it stays blocked on this thread.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    for (;;) {
      QByteArray next;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return !queue.empty() || closing || failed; });
        if (failed || queue.empty()) return;
        next = queue.front();
        queue.pop_front();
      }
      const bool ok = writeAll(next);
      std::lock_guard lock(mutex);
      if (failed) return;  // aborted meanwhile: the waiter is released already
      pending -= next.size();
      if (!ok) {
        failed = true;
        queue.clear();
        pending = 0;
      }
      settleWaiter();
      if (!ok) return;
    }
  }
};

namespace {

const QString kProgramName = QStringLiteral("ffmpeg");

// How much of the end of ffmpeg's log to keep for the console when a run fails.
constexpr qsizetype kLogTailChars = 4000;

// Resumes the awaiting coroutine once the process has either started or
// failed to start. A failed start reports only an error, never "started", so
// waiting for "started" alone would leave the run hanging. Resumption goes
// through the event loop, so the coroutine never runs (and possibly deletes
// the process) inside one of the process's own signals.
struct StartSettled {
  QProcess *process;
  bool await_ready() const noexcept { return process->state() != QProcess::Starting; }
  void await_suspend(std::coroutine_handle<> awaiting) const {
    auto done = std::make_shared<bool>(false);
    auto resumeOnce = [done, awaiting] {
      if (std::exchange(*done, true)) return;
      QTimer::singleShot(0, [awaiting] { awaiting.resume(); });
    };
    QObject::connect(process, &QProcess::started, process, resumeOnce);
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [resumeOnce](QProcess::ProcessError) { resumeOnce(); });
  }
  void await_resume() const noexcept {}
};

// The runs under way that have a receiver, oldest first. The process-wide
// receiver (which the host's progress also feeds) is the newest of them, so
// the end of one run never silences another that still runs.
std::vector<std::pair<quint64, FFmpeg::ProgressReceiver>> &activeReceivers() {
  static std::vector<std::pair<quint64, FFmpeg::ProgressReceiver>> active;
  return active;
}

// The controls of the runs under way (each run has one, its caller's or its
// own), so that a quit can stop them all; and whether the program ends.
std::vector<std::pair<quint64, std::shared_ptr<FFmpegControl>>> &liveRuns() {
  static std::vector<std::pair<quint64, std::shared_ptr<FFmpegControl>>> live;
  return live;
}
bool g_closed = false;

// ---- the descendants of a run ------------------------------------------------
// A process group holds what the program starts, until one of them calls
// setsid (a daemon, a wrapper's helper): it then leaves the group, and once
// its parent has ended it would be handed to init and outlive the run and
// the program. While runs are under way this program is the subreaper of
// its descendants, so an orphan of a run is handed to it instead, and the
// run's end finds it among its own children. A run's processes carry a
// mark of that run in their environment, which their children inherit:
// only a child of ours with the mark, or a process whose parents lead to
// the run's own process, is taken for one of the run's; anything else the
// program started (a browser it opened) is never touched. An orphan may
// also have cleared its environment (env -i, as a daemon's helper may):
// it then carries neither that mark nor the mark every process the program
// starts inherits from it (kProgramMark). Nothing the program starts for
// itself does that, so a child of ours without either, started since the
// run began, is the run's too. What such an orphan is not reached by: one
// left when the program itself is killed.

constexpr char kRunMark[] = "ZELTRA_FFMPEG_RUN";

struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t group = 0;
  char state = 0;
  // When it started, in clock ticks since boot: with the pid, what tells it
  // from a later process given the same number.
  qint64 start = -1;
};

std::optional<ProcessEntry> readProcess(pid_t pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray text = stat.read(4096);
  // "pid (name) state ppid ...": the name may hold anything, the last ')'
  // ends it.
  const qsizetype close = text.lastIndexOf(')');
  if (close < 0) return std::nullopt;
  const QList<QByteArray> fields = text.mid(close + 2).split(' ');
  if (fields.size() < 20 || fields[0].isEmpty()) return std::nullopt;
  return ProcessEntry{pid, pid_t(fields[1].toInt()), pid_t(fields[2].toInt()), fields[0][0],
                      fields[19].toLongLong()};
}

// Every process there is, ended and not yet reaped ones too.
std::vector<ProcessEntry> allProcesses() {
  std::vector<ProcessEntry> all;
  const QStringList names = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString &name : names) {
    bool numeric = false;
    const pid_t pid = pid_t(name.toInt(&numeric));
    if (!numeric || pid <= 0) continue;
    const std::optional<ProcessEntry> e = readProcess(pid);
    if (e) all.push_back(*e);
  }
  return all;
}

// The entries of a process's environment as it was started; none when it
// cannot be read (gone, or not ours to read).
std::optional<QList<QByteArray>> environmentOf(pid_t pid) {
  QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
  if (!environ.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray text = environ.read(1 << 20);
  if (environ.error() != QFileDevice::NoError) return std::nullopt;
  return text.split('\0');
}

// Whether a child of ours is the run's by its environment: it carries the
// run's mark, or it cleared its environment (it carries no run's mark and
// not the program's) and started no earlier than the run (`runStart`, in
// the clock ticks of ProcessEntry::start; -1 when unknown).
bool runsByEnvironment(const ProcessEntry &e, const QByteArray &mark, qint64 runStart) {
  const std::optional<QList<QByteArray>> entries = environmentOf(e.pid);
  if (!entries) return false;
  const QByteArray wanted = QByteArray(kRunMark) + '=' + mark;
  const QByteArray anyRun = QByteArray(kRunMark) + '=';
  const QByteArray program = QByteArray(kProgramMark) + '=';
  bool marked = false;
  for (const QByteArray &entry : *entries) {
    if (entry == wanted) return true;
    if (entry.startsWith(anyRun) || entry.startsWith(program)) marked = true;
  }
  // Told apart only where the program marks what it starts.
  if (marked || !ownProcessesMarked() || runStart < 0 || e.start < runStart) return false;
  // Only a process that has started a program of its own can have cleared
  // its environment. A start of this program's (another run's, or any
  // other) caught before its exec still runs this program, with the
  // environment the program was started with and without the marks set
  // since; one caught within its exec shows neither a command line nor an
  // environment yet. Ending either would fail that start. The environment
  // is read again last: one that changed meanwhile was an exec under way.
  const QString executable = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(e.pid));
  if (!executable.isEmpty() && executable == QFile::symLinkTarget(QStringLiteral("/proc/self/exe")))
    return false;
  QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(e.pid));
  if (!commandLine.open(QIODevice::ReadOnly) || commandLine.read(1).isEmpty()) return false;
  return environmentOf(e.pid) == entries;
}

// The processes of runs killed and not yet reaped. One killed while its
// parent still lived is handed to this program once that parent has ended,
// and is then ours to wait for. Only a process that is still the one killed
// (same start) and has ended as our child is waited for, so QProcess's own
// children are never reaped here.
struct Killed {
  ProcessEntry process;
  qint64 givenUpAt = 0;  // ms on the clock below: it is someone else's
};
std::vector<Killed> &unreaped() {
  static std::vector<Killed> killed;
  return killed;
}

qint64 nowMs() {
  static QElapsedTimer clock;
  if (!clock.isValid()) clock.start();
  return clock.elapsed();
}

int g_adoptingRuns = 0;

void reapKilled();

void scheduleReaping() {
  if (unreaped().empty() || !QCoreApplication::instance()) return;
  QTimer::singleShot(20, QCoreApplication::instance(), [] { reapKilled(); });
}

// Waits for nothing: what has not ended yet is looked at again shortly.
void reapKilled() {
  const pid_t self = ::getpid();
  const qint64 now = nowMs();
  std::erase_if(unreaped(), [&](const Killed &k) {
    const std::optional<ProcessEntry> e = readProcess(k.process.pid);
    // Gone (reaped by its parent), or the number is another process's now.
    if (!e || e->start != k.process.start) return true;
    if (e->state == 'Z' && e->parent == self) {
      const pid_t r = ::waitpid(k.process.pid, nullptr, WNOHANG);
      if (r == k.process.pid || (r < 0 && errno == ECHILD)) return true;
    }
    return now > k.givenUpAt;
  });
  if (!unreaped().empty()) {
    scheduleReaping();
    return;
  }
  // Adoption stays on only while a run may still leave an orphan.
  if (g_adoptingRuns == 0) ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

void adoptOrphans() {
  if (g_adoptingRuns++ == 0) ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

void stopAdopting() {
  if (g_adoptingRuns > 0) --g_adoptingRuns;
  if (g_adoptingRuns == 0 && unreaped().empty()) ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// Kills every process of the run marked `mark`, whose own process started
// at `runStart`: whatever is left of its process group `group`, whatever
// descends by parent from its process `runPid` (0 once that has ended), and
// every orphan of it this program adopted (runsByEnvironment), with their
// descendants. Rounds until none is left, as one may start another
// meanwhile. Each is reaped once it has ended as this
// program's child (killed while its parent lived, it is handed to this
// program when that parent ends). The run's own process is QProcess's to
// kill and to reap, and is never touched here.
void endDescendants(pid_t runPid, pid_t group, const QByteArray &mark, qint64 runStart) {
  const pid_t self = ::getpid();
  constexpr qint64 kReapForMs = 10000;
  for (int round = 0; round < 100; ++round) {
    const std::vector<ProcessEntry> all = allProcesses();
    std::vector<ProcessEntry> run;
    for (const ProcessEntry &e : all)
      if ((runPid > 0 && e.pid == runPid) || (group > 0 && e.group == group) ||
          (e.parent == self && e.state != 'Z' && runsByEnvironment(e, mark, runStart)))
        run.push_back(e);
    // Every descendant of those, by parent.
    for (size_t i = 0; i < run.size(); ++i)
      for (const ProcessEntry &e : all)
        if (e.parent == run[i].pid &&
            std::none_of(run.begin(), run.end(), [&](const ProcessEntry &r) { return r.pid == e.pid; }))
          run.push_back(e);
    bool killed = false;
    for (const ProcessEntry &e : run) {
      if (e.pid == runPid || e.pid == group) continue;
      if (std::none_of(unreaped().begin(), unreaped().end(),
                       [&](const Killed &k) { return k.process.pid == e.pid && k.process.start == e.start; }))
        unreaped().push_back({e, nowMs() + kReapForMs});
      if (e.state != 'Z' && e.state != 'X' && ::kill(e.pid, SIGKILL) == 0) killed = true;
    }
    if (!killed) break;
  }
  reapKilled();
}

void publishNewestReceiver() {
  auto &active = activeReceivers();
  FFmpeg::progressCallback = active.empty() ? FFmpeg::ProgressReceiver() : active.back().second;
}

// A time limit as a run is held to: cut to the longest allowed, and to
// what a timer counts (int milliseconds, some 24 days).
std::chrono::milliseconds heldTo(std::chrono::milliseconds limit) {
  return std::min(
      {limit, FFmpeg::longestTimeLimit, std::chrono::milliseconds(std::numeric_limits<int>::max())});
}

struct RunLimits {
  std::optional<std::chrono::milliseconds> time;
  std::shared_ptr<QByteArray> output;
  qsizetype outputLimit = 0;
};

QCoro::Task<int> runProcess(QString program, QStringList arguments, FFmpeg::ProgressReceiver receiver,
                            std::shared_ptr<FFmpegControl> control, FFmpeg::Feeder feeder, RunLimits limits) {
  // Set before the process starts; taken away however this run ends,
  // including when the program could not be started.
  static quint64 runs = 0;
  const quint64 id = ++runs;
  if (receiver) {
    activeReceivers().emplace_back(id, receiver);
    publishNewestReceiver();
  }
  auto clearReceiver = qScopeGuard([id] {
    auto &active = activeReceivers();
    std::erase_if(active, [id](const auto &entry) { return entry.first == id; });
    publishNewestReceiver();
  });
  // A run without a control of its caller's gets one, so a quit can stop it.
  if (!control) control = std::make_shared<FFmpegControl>();
  liveRuns().emplace_back(id, control);
  auto notLive =
      qScopeGuard([id] { std::erase_if(liveRuns(), [id](const auto &entry) { return entry.first == id; }); });

  if (program.isEmpty()) {
    throw FFmpegError(
        "The ffmpeg program was not found, so sound and video cannot be converted. "
        "Install ffmpeg (Debian package \"ffmpeg\") or place it beside the Zeltra program.");
  }

  // Stateful decoders: a UTF-8 sequence split across two reads still decodes;
  // bytes that are not UTF-8 become replacement characters.
  QStringDecoder outDecoder(QStringDecoder::Utf8);
  QStringDecoder errDecoder(QStringDecoder::Utf8);
  QString logTail;
  bool started = false;
  // ffmpeg writes its status lines as carriage-return separated pieces on
  // standard error; chunks are taken as they arrive, without line splitting.
  // Each run's counter goes to its own receiver.
  auto take = [receiver](const QString &text) {
    if (auto frame = FFmpeg::getProgress(text))
      if (receiver) receiver(*frame);
  };
  // The program's input when a feeder writes it, and its process group (the
  // process id, once started): a stop ends both.
  std::shared_ptr<FFmpegInput::Pipe> pipe;
  qint64 group = 0;
  // When the process started (ProcessEntry::start), once it has.
  qint64 runStart = -1;
  bool outputTooLong = false;
  bool timedOut = false;
  // Declared after everything its signal handlers use, so it is destroyed first.
  auto process = std::make_unique<QProcess>();
  process->setProgram(program);
  process->setArguments(FFmpeg::commandLine(arguments));

  QProcess *p = process.get();
  // Killing the program alone is not enough: a child of it (a wrapper
  // script's ffmpeg) may hold our pipe and its output open, and a reader
  // that never reads would keep the feeder waiting for good.
  const QByteArray mark = QByteArray::number(qint64(::getpid())) + '-' + QByteArray::number(id);
  const auto stopRun = [&pipe, &group, &runStart, p, mark] {
    if (group > 0) ::kill(-pid_t(group), SIGKILL);
    // Its process is followed to its descendants only while it is still
    // QProcess's, so never under a number reused since.
    const bool running = p->state() != QProcess::NotRunning;
    if (running) p->kill();
    endDescendants(running ? pid_t(group) : 0, pid_t(group), mark, runStart);
    if (pipe) pipe->abort();
  };
  const auto readOutput = [&, p] {
    if (!limits.output) {
      take(outDecoder(p->readAllStandardOutput()));
      return;
    }
    const QByteArray bytes = p->readAllStandardOutput();
    if (outputTooLong) return;
    if (limits.output->size() + bytes.size() > limits.outputLimit) {
      outputTooLong = true;
      limits.output->clear();
      stopRun();
      return;
    }
    limits.output->append(bytes);
  };
  QObject::connect(p, &QProcess::readyReadStandardOutput, p, readOutput);
  QObject::connect(p, &QProcess::readyReadStandardError, p, [&, p] {
    const QString text = errDecoder(p->readAllStandardError());
    logTail += text;
    if (logTail.size() > kLogTailChars) logTail = logTail.right(kLogTailChars);
    take(text);
  });

  QObject::connect(p, &QProcess::started, p, [&started] { started = true; });
  if (control->cancelled() || g_closed) {
    // Refused because the program ends: the caller gives up as when stopped.
    control->cancel();
    co_return -1;
  }
  // Bounded runs are stopped when their time is up.
  QTimer limitTimer;
  if (limits.time) {
    limitTimer.setSingleShot(true);
    limitTimer.setInterval(heldTo(*limits.time));
    QObject::connect(&limitTimer, &QTimer::timeout, p, [&timedOut, &stopRun] {
      timedOut = true;
      stopRun();
    });
  }

  // A feeder's bytes go through a pipe of our own, widened so a frame
  // crosses in a few large writes instead of many small ones.
  int readEnd = -1;
  auto closeReadEnd = [&readEnd] {
    if (readEnd >= 0) ::close(readEnd);
    readEnd = -1;
  };
  auto readEndClosed = qScopeGuard(closeReadEnd);
  if (feeder) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
      throw FFmpegError("The input of the ffmpeg program could not be set up.");
    constexpr int kPipeBytes = 1 << 20;
    ::fcntl(fds[1], F_SETPIPE_SZ, kPipeBytes);  // a smaller system limit keeps the default
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    readEnd = fds[0];
    pipe = std::make_shared<FFmpegInput::Pipe>(fds[1]);
    p->setStandardInputFile(QProcess::nullDevice());
  }
  const int childInput = readEnd;
  p->setChildProcessModifier([childInput] {
    // A group of its own, which a stop ends whole.
    ::setpgid(0, 0);
    // However the program ends (a crash, a kill), the conversion ends with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (childInput >= 0) ::dup2(childInput, STDIN_FILENO);
  });
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QString::fromLatin1(kRunMark), QString::fromLatin1(mark));
  p->setProcessEnvironment(environment);
  FFmpegRunAccess::attach(*control, p, stopRun);
  // Once the program has ended, what it left running goes, and nothing
  // reads its input any more.
  QObject::connect(p, &QProcess::finished, p, [&pipe, &group, &runStart, mark] {
    if (group > 0) ::kill(-pid_t(group), SIGKILL);
    endDescendants(0, pid_t(group), mark, runStart);
    if (pipe) pipe->abort();
  });
  adoptOrphans();
  auto adopted = qScopeGuard([p, &group, &runStart, mark] {
    // However the run ends (its start failed, its feeder threw), nothing
    // of it is left behind.
    endDescendants(p->state() != QProcess::NotRunning ? pid_t(group) : 0, pid_t(group), mark, runStart);
    stopAdopting();
  });
  auto forget = qScopeGuard([control, p] { FFmpegRunAccess::detachProcess(*control, p); });
  p->start(QIODevice::ReadWrite);
  co_await StartSettled{p};
  if (!started) {
    throw FFmpegError(QStringLiteral("The ffmpeg program (%1) could not be started: %2")
                          .arg(QDir::toNativeSeparators(program), p->errorString())
                          .toStdString());
  }
  group = p->processId();
  // Everything it starts starts no earlier: an orphan that started before
  // it is not the run's.
  if (const std::optional<ProcessEntry> e = readProcess(pid_t(group))) runStart = e->start;
  closeReadEnd();  // the child has its own copy; ours would keep the pipe open
  if (limits.time) limitTimer.start();
  if (feeder) {
    FFmpegInput input(pipe);
    std::exception_ptr failed;
    try {
      co_await feeder(input);
      auto drained = pipe->waitFor(0);
      co_await drained;
    } catch (...) {
      failed = std::current_exception();
    }
    if (failed) {
      if (p->state() != QProcess::NotRunning) {
        stopRun();
        co_await qCoro(p).waitForFinished(-1);
      }
      pipe->close();
      std::rethrow_exception(failed);
    }
    pipe->close();
  }
  // Without a feeder "-nostdin" already keeps ffmpeg off standard input; a
  // closed pipe makes sure. With one, the closed pipe ends the input.
  p->closeWriteChannel();
  // A cancel that came while the start was settling kills it here.
  if ((control->cancelled() || g_closed) && p->state() != QProcess::NotRunning) stopRun();
  // Never waits for good: a cancel, a quit or the time limit kills the
  // process, which ends this wait.
  if (p->state() != QProcess::NotRunning) co_await qCoro(p).waitForFinished(-1);
  limitTimer.stop();
  if (limits.output && !outputTooLong) readOutput();

  FFmpegRunAccess::setLog(*control, logTail.trimmed());
  if (timedOut) FFmpegRunAccess::setTimedOut(*control);
  const bool cancelled = control->cancelled();
  const bool failed = cancelled || timedOut || outputTooLong;
  const int code = p->exitStatus() == QProcess::CrashExit || failed ? -1 : p->exitCode();
  if (cancelled) {
    qInfo() << "ffmpeg stopped";
    co_return code;
  }
  if (timedOut)
    qInfo().noquote() << "ffmpeg did not finish within" << limitTimer.interval() / 1000
                      << "s and was stopped\n"
                      << logTail.trimmed();
  else if (outputTooLong)
    qInfo() << "ffmpeg wrote more than" << limits.outputLimit << "bytes and was stopped";
  else if (code != 0)
    qInfo().noquote() << "ffmpeg ended with code" << code << "\n" << logTail.trimmed();
  co_return code;
}

}  // namespace

void FFmpeg::reportProgress(int frame) {
  // A copy, so a receiver that clears or replaces itself is not destroyed while it runs.
  if (ProgressReceiver receiver = progressCallback) receiver(frame);
}

FFmpeg::FFmpeg(QStringList searchPaths) : m_searchPaths(std::move(searchPaths)) {}

QString FFmpeg::program() const {
  if (!m_searchPaths.isEmpty()) return QStandardPaths::findExecutable(kProgramName, m_searchPaths);
  // A copy shipped beside our own executable wins over the system's.
  if (QCoreApplication::instance()) {
    const QString beside =
        QStandardPaths::findExecutable(kProgramName, {QCoreApplication::applicationDirPath()});
    if (!beside.isEmpty()) return beside;
  }
  return QStandardPaths::findExecutable(kProgramName);
}

QCoro::Task<int> FFmpeg::execute(QStringList arguments, ProgressReceiver receiver,
                                 std::shared_ptr<FFmpegControl> control, Feeder feeder) const {
  return runProcess(program(), std::move(arguments), std::move(receiver), std::move(control),
                    std::move(feeder), RunLimits{m_timeLimit, m_output, m_outputLimit});
}

FFmpeg &FFmpeg::withTimeLimit(std::chrono::milliseconds limit) {
  m_timeLimit = limit;
  return *this;
}

std::chrono::milliseconds FFmpeg::timeLimit() const {
  return heldTo(m_timeLimit.value_or(std::chrono::milliseconds::max()));
}

FFmpeg &FFmpeg::keepingOutput(std::shared_ptr<QByteArray> into, qsizetype limit) {
  m_output = std::move(into);
  m_outputLimit = limit;
  return *this;
}

std::chrono::milliseconds FFmpeg::timeLimitFor(qint64 inputBytes) {
  // A minute, and two more seconds for every megabyte: ffmpeg converts a
  // megabyte of sound or picture in a small part of a second.
  using namespace std::chrono;
  const qint64 megabytes = std::max<qint64>(0, inputBytes) / (1 << 20);
  return milliseconds(seconds(60)) + milliseconds(seconds(2)) * std::min<qint64>(megabytes, 1 << 20);
}

void FFmpeg::stopAll(bool forGood) {
  if (forGood) g_closed = true;
  // Copies: a cancelled run may complete, and leave the list, meanwhile.
  // Every run has a control, so stopping the controls stops the runs.
  std::vector<std::shared_ptr<FFmpegControl>> running;
  for (const auto &entry : liveRuns()) running.push_back(entry.second);
  const std::vector<FFmpegControl *> controls = liveControls();
  for (FFmpegControl *c : controls)
    if (std::find(liveControls().begin(), liveControls().end(), c) != liveControls().end()) c->cancel();
}

int FFmpeg::runsUnderWay() {
  return int(liveRuns().size());
}

QCoro::Task<bool> FFmpegInput::write(QByteArray bytes) {
  // A few frames may wait to be written; beyond that the writer waits.
  constexpr qint64 kPending = qint64(32) << 20;
  std::shared_ptr<Pipe> pipe = pipe_;
  if (!pipe->push(bytes)) co_return false;
  auto room = pipe->waitFor(kPending);
  co_await room;
  co_return !pipe->hasFailed();
}

QStringList FFmpeg::commandLine(const QStringList &arguments) {
  // Never wait for a keypress, always overwrite the output (callers choose
  // their own file names), and log at the level that prints the frame counter.
  QStringList list{QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-loglevel"),
                   QStringLiteral("info")};
  list += arguments;
  return list;
}

QString FFmpeg::fileArgument(const QString &path) {
  return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

std::optional<int> FFmpeg::getProgress(const QString &chunk) {
  static const QString kFrame = QStringLiteral("frame=");
  static const QRegularExpression kBlanks(QStringLiteral("[ \\t\\r\\n]+"));
  const QStringList pieces = chunk.split(kBlanks, Qt::SkipEmptyParts);
  for (qsizetype i = 0; i < pieces.size(); ++i) {
    const QString &piece = pieces[i];
    if (piece == kFrame) {
      // Only the first counter of a chunk counts, readable or not.
      if (i + 1 == pieces.size()) return std::nullopt;
      bool ok = false;
      const int frame = pieces[i + 1].toInt(&ok, 10);
      return ok ? std::optional<int>(frame) : std::nullopt;
    }
    // ffmpeg pads the counter to five places, so from 10000 frames on it
    // stands right after "frame=" with no blank.
    if (piece.size() > kFrame.size() && piece.startsWith(kFrame)) {
      const QStringView digits = QStringView(piece).mid(kFrame.size());
      if (std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; })) {
        bool ok = false;
        const int frame = digits.toInt(&ok, 10);
        if (ok) return frame;
      }
    }
  }
  return std::nullopt;
}

}  // namespace zt
