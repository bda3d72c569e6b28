#include "media/FFmpeg.h"

#include <qcoro/qcoroprocess.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTimer>
#include <QtDebug>
#include <algorithm>
#include <coroutine>
#include <memory>
#include <utility>

namespace zt {

FFmpeg::ProgressReceiver FFmpeg::progressCallback;

class FFmpegRunAccess {
 public:
  static void attach(FFmpegControl &c, QProcess *p) { c.process_ = p; }
  static void detachProcess(FFmpegControl &c) { c.process_ = nullptr; }
  static void setLog(FFmpegControl &c, const QString &log) { c.logTail_ = log; }
};

void FFmpegControl::cancel() {
  cancelled_ = true;
  if (process_ && process_->state() != QProcess::NotRunning) process_->kill();
}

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

void publishNewestReceiver() {
  auto &active = activeReceivers();
  FFmpeg::progressCallback = active.empty() ? FFmpeg::ProgressReceiver() : active.back().second;
}

QCoro::Task<int> runProcess(QString program, QStringList arguments, FFmpeg::ProgressReceiver receiver,
                            std::shared_ptr<FFmpegControl> control, FFmpeg::Feeder feeder) {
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
  // Declared after everything its signal handlers use, so it is destroyed first.
  auto process = std::make_unique<QProcess>();
  process->setProgram(program);
  process->setArguments(FFmpeg::commandLine(arguments));

  QProcess *p = process.get();
  QObject::connect(p, &QProcess::readyReadStandardOutput, p,
                   [&, p] { take(outDecoder(p->readAllStandardOutput())); });
  QObject::connect(p, &QProcess::readyReadStandardError, p, [&, p] {
    const QString text = errDecoder(p->readAllStandardError());
    logTail += text;
    if (logTail.size() > kLogTailChars) logTail = logTail.right(kLogTailChars);
    take(text);
  });

  QObject::connect(p, &QProcess::started, p, [&started] { started = true; });
  if (control && control->cancelled()) co_return -1;
  if (control) FFmpegRunAccess::attach(*control, p);
  auto forget = qScopeGuard([control] {
    if (control) FFmpegRunAccess::detachProcess(*control);
  });
  p->start(QIODevice::ReadWrite);
  co_await StartSettled{p};
  if (!started) {
    throw FFmpegError(QStringLiteral("The ffmpeg program (%1) could not be started: %2")
                          .arg(QDir::toNativeSeparators(program), p->errorString())
                          .toStdString());
  }
  if (feeder) {
    FFmpegInput input(p);
    std::exception_ptr failed;
    try {
      co_await feeder(input);
    } catch (...) {
      failed = std::current_exception();
    }
    if (failed) {
      if (p->state() != QProcess::NotRunning) {
        p->kill();
        co_await qCoro(p).waitForFinished(-1);
      }
      std::rethrow_exception(failed);
    }
  }
  // Without a feeder "-nostdin" already keeps ffmpeg off standard input; a
  // closed pipe makes sure. With one, the closed pipe ends the input.
  p->closeWriteChannel();
  // A cancel that came while the start was settling kills it here.
  if (control && control->cancelled() && p->state() != QProcess::NotRunning) p->kill();
  if (p->state() != QProcess::NotRunning) co_await qCoro(p).waitForFinished(-1);

  if (control) FFmpegRunAccess::setLog(*control, logTail.trimmed());
  const bool cancelled = control && control->cancelled();
  const int code = p->exitStatus() == QProcess::CrashExit || cancelled ? -1 : p->exitCode();
  if (cancelled) co_return code;
  if (code != 0) qInfo().noquote() << "ffmpeg ended with code" << code << "\n" << logTail.trimmed();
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
                    std::move(feeder));
}

QCoro::Task<bool> FFmpegInput::write(QByteArray bytes) {
  // A few frames may wait in the pipe; beyond that the writer waits.
  constexpr qint64 kPending = qint64(32) << 20;
  QProcess *p = process_.data();
  if (!p || p->state() != QProcess::Running) co_return false;
  if (p->write(bytes) != bytes.size()) co_return false;
  while (process_ && p->state() == QProcess::Running && p->bytesToWrite() > kPending)
    co_await qCoro(p).waitForBytesWritten(1000);
  co_return process_ && p->state() == QProcess::Running;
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
