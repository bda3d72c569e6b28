#include "app/TempFolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>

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

namespace {
// What is at `path`, by lstat: a link is a link, whatever it points to.
enum class Entry { None, Folder, Other };
Entry entryAt(const QString &path, int *error = nullptr) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
    if (errno == ENOENT) return Entry::None;
    if (error) *error = errno;
    return Entry::Other;
  }
  return S_ISDIR(st.st_mode) ? Entry::Folder : Entry::Other;
}
}  // namespace

std::unique_ptr<TempFolderLock> TempFolderLock::tryLock(const QString &name, int *openError) {
  createDir(deletingLastPathComponent(sharedTempFolder()));
  // A link, file or FIFO in the folder's place is not ours to work in: a
  // link would have us write, and on quitting delete, wherever it points.
  if (entryAt(besideShared(name), openError) == Entry::Other) return nullptr;
  const QByteArray lockPath = QFile::encodeName(besideShared(name + QStringLiteral(".lock")));
  // Not handed to the programs this one starts (ffmpeg): one left running
  // would hold the folder after this program ended. Never blocks on a FIFO
  // put in the lock's place, and takes nothing but a plain file.
  const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) {
    if (openError) *openError = errno;
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<TempFolderLock>(new TempFolderLock(name, fd));
}

std::unique_ptr<TempFolderLock> TempFolderLock::claim(QString *why) {
  // A lock that cannot even be made in the folder is the folder's fault
  // (it is read-only, or cannot be made), not another program's.
  int unwritable = 0;
  for (int n = 1; n <= kMostFolders; ++n) {
    const QString name = n == 1 ? QStringLiteral("temp") : QStringLiteral("temp-") + QString::number(n);
    int openError = 0;
    auto held = tryLock(name, &openError);
    if (n == 1 && (openError == EACCES || openError == EROFS || openError == EPERM || openError == ENOENT ||
                   openError == ENOTDIR))
      unwritable = openError;
    if (!held) continue;
    // Made here rather than on first use, and looked at again once held:
    // the folder taken is a real folder from the start.
    ::mkdir(QFile::encodeName(held->path()).constData(), 0700);
    if (entryAt(held->path()) == Entry::Folder) return held;
  }
  if (why && unwritable)
    *why = "the folder " + deletingLastPathComponent(sharedTempFolder()) +
           " cannot be written: " + QString::fromLocal8Bit(std::strerror(unwritable));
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
