#include "utils/DebugLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

namespace zt {

namespace detail {
bool g_debugLogOn = false;
}

namespace {

struct LogTarget {
  bool toStderr = false;
  std::unique_ptr<QFile> file;
};

LogTarget &target() {
  static LogTarget t;
  return t;
}

QString &currentOrigin() {
  static QString origin;
  return origin;
}

// Read once before main's first line runs, so the flag is right for every
// caller without asking the environment again.
[[maybe_unused]] const bool g_loaded = [] {
  reloadDebugLog();
  return true;
}();

// The log is opened before anything else runs: it must never wait (a FIFO
// nobody reads would hold the start for good), and it takes only a regular
// file or a terminal. -1, with the reason on standard error, when refused.
int openLogFile(const QString &path) {
  const QByteArray name = QFile::encodeName(path);
  auto refuse = [&](const char *why) {
    std::fprintf(stderr, "debug log: not writing %s: %s\n", name.constData(), why);
    return -1;
  };
  const int fd =
      ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) {
    // Opening a socket fails as a FIFO without a reader does: which one it
    // is, the entry itself says.
    const int code = errno;
    struct stat entry {};
    const bool socket = ::stat(name.constData(), &entry) == 0 && S_ISSOCK(entry.st_mode);
    if (socket) return refuse("it is a socket, not a file");
    return refuse(code == ENXIO ? "it is a FIFO that nobody reads" : std::strerror(code));
  }
  struct stat st {};
  const bool usable = ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || ::isatty(fd));
  if (!usable) {
    ::close(fd);
    return refuse("it is neither a regular file nor a terminal");
  }
  // Written in whole lines from here on, as to any file.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

void reloadDebugLog() {
  LogTarget &t = target();
  t.file.reset();
  t.toStderr = false;
  detail::g_debugLogOn = false;
  const QString value = qEnvironmentVariable("ZELTRA_DEBUG_LOG").trimmed();
  if (value.isEmpty() || value == QLatin1String("0")) return;
  if (value == QLatin1String("1") || value.compare(QLatin1String("stderr"), Qt::CaseInsensitive) == 0) {
    t.toStderr = true;
  } else {
    const int fd = openLogFile(value);
    if (fd < 0) return;
    auto file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text,
                    QFileDevice::AutoCloseHandle)) {
      ::close(fd);
      std::fprintf(stderr, "debug log: cannot write %s\n", value.toLocal8Bit().constData());
      return;
    }
    t.file = std::move(file);
  }
  detail::g_debugLogOn = true;
}

void debugLog(const QString &line) {
  if (!detail::g_debugLogOn) return;
  const QByteArray text = (QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz ")) + line)
                              .toUtf8()
                              .replace('\n', ' ') +
                          '\n';
  LogTarget &t = target();
  if (t.file) {
    // Flushed at once: the log is read after a hang or a kill.
    t.file->write(text);
    t.file->flush();
  } else {
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fflush(stderr);
  }
}

QString codePlace(const std::source_location &where) {
  const char *file = where.file_name();
  const char *name = file;
  for (const char *c = file; *c; ++c)
    if (*c == '/') name = c + 1;
  return QString::fromUtf8(name) + QLatin1Char(':') + QString::number(where.line());
}

InputOrigin::InputOrigin(const QString &name) {
  if (!detail::g_debugLogOn) return;
  previous_ = std::exchange(currentOrigin(), name);
  set_ = true;
}

InputOrigin::~InputOrigin() {
  if (set_) currentOrigin() = previous_;
}

QString InputOrigin::current() {
  return currentOrigin();
}

}  // namespace zt
