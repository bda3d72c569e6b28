#include "app/TempFolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "utils/Utils.h"

namespace zt {

namespace {
// More programs than this at once on one set of folders is no real use.
constexpr int kMostFolders = 64;

QString besideShared(const QString &name) {
  return combinePath(deletingLastPathComponent(sharedTempFolder()), name);
}
}  // namespace

TempFolderLock::~TempFolderLock() {
  // Closing the file lets the lock go. The file stays: removing it would
  // let a program that opened it a moment before hold a lock nobody else
  // can see.
  ::close(fd_);
}

std::unique_ptr<TempFolderLock> TempFolderLock::tryLock(const QString &name) {
  createDir(deletingLastPathComponent(sharedTempFolder()));
  const QByteArray lockPath = QFile::encodeName(besideShared(name + QStringLiteral(".lock")));
  // Not handed to the programs this one starts (ffmpeg): one left running
  // would hold the folder after this program ended.
  const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return nullptr;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<TempFolderLock>(new TempFolderLock(name, fd));
}

std::unique_ptr<TempFolderLock> TempFolderLock::claim() {
  if (auto shared = tryLock(QStringLiteral("temp"))) return shared;
  for (int n = 2; n <= kMostFolders; ++n)
    if (auto own = tryLock(QStringLiteral("temp-") + QString::number(n))) return own;
  return nullptr;
}

QStringList TempFolderLock::numberedFolders() {
  static const QRegularExpression numbered(QStringLiteral("^temp-[1-9][0-9]{0,3}$"));
  QStringList names;
  const QDir parent(deletingLastPathComponent(sharedTempFolder()));
  for (const QString &name : parent.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks))
    if (numbered.match(name).hasMatch()) names << name;
  return names;
}

QString TempFolderLock::path() const {
  return besideShared(name_);
}

}  // namespace zt
