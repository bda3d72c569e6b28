/*
 * Memory size and the steady clock's start are fixed on first use in function statics, while the
 * process mark lives in the environment.
 */
#include "utils/SystemInfo.h"

#include <unistd.h>

#include <QByteArray>
#include <QElapsedTimer>

namespace zt {

qint64 installedMemoryMegabytes() {
  static const qint64 mb = [] {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return qint64(0);
    // Rounds down: 4194304 pages of 4096 bytes give 16384.
    return qint64(pages) * qint64(pageSize) / (1024 * 1024);
  }();
  return mb;
}

qint64 installedMemoryBytes() {
  return installedMemoryMegabytes() * 1048576;
}

qint64 steadyMs() {
  static QElapsedTimer clock = [] {
    QElapsedTimer c;
    c.start();
    return c;
  }();
  return clock.elapsed();
}

void markOwnProcesses() {
  // The value is this process's id, though ownProcessesMarked() tests only presence.
  qputenv(kProgramMark, QByteArray::number(qint64(::getpid())));
}

bool ownProcessesMarked() {
  return qEnvironmentVariableIsSet(kProgramMark);
}

}  // namespace zt
