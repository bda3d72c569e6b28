// Writing files by replacement, and sharing files between a project folder
// and its working copy instead of copying them.

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "utils/RenameAside.h"
#include "utils/Utils.h"

namespace zt {

namespace {

// Writes a complete new file under `scratch`, beside the target: unnamed
// until it is complete where the file system allows it (a crash while
// writing then leaves nothing behind), else under the scratch name at once.
// Unsupported when the unnamed way is not available here, so the caller can
// try the named one.
enum class Written { Ok, Failed, Unsupported };
Written writeScratch(const QString &path, const QString &scratch, bool unnamed,
                     const std::function<bool(QIODevice &)> &write) {
  const QByteArray scratchName = QFile::encodeName(scratch);
  const QString dir = deletingLastPathComponent(path);
  const QByteArray folder = QFile::encodeName(dir.isEmpty() ? QStringLiteral(".") : dir);
  const int fd = unnamed ? ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666)
                         : ::open(scratchName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (unnamed) return Written::Unsupported;
    qInfo().noquote() << "cannot write" << path << ":" << std::strerror(errno);
    return Written::Failed;
  }
  // Keep the read and write permissions of the regular file being replaced.
  // A link is replaced by a file of its own: its target's mode (a device's
  // rw-rw-rw-, a set-id program's bits) is none of this file's business, and
  // the set-id and sticky bits are never carried over.
  struct stat old {};
  if (::lstat(QFile::encodeName(path).constData(), &old) == 0 && S_ISREG(old.st_mode))
    ::fchmod(fd, old.st_mode & 0777);
  bool ok;
  {
    QFile file;
    ok = file.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle) && write(file) && file.flush();
    if (!ok)
      qInfo().noquote() << "cannot write" << path << ":"
                        << (file.error() ? file.errorString() : "nothing written");
  }
  bool named = !unnamed;
  if (ok && unnamed) {
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    named = ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, scratchName.constData(), AT_SYMLINK_FOLLOW) == 0;
    if (!named) {
      ::close(fd);
      return Written::Unsupported;  // no /proc: write it again under a name
    }
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    qInfo().noquote() << "cannot write" << path << ":" << std::strerror(errno);
  }
  if (!ok && named) ::unlink(scratchName.constData());
  return ok ? Written::Ok : Written::Failed;
}

}  // namespace

bool replaceFile(const QString &path, const std::function<bool(QIODevice &)> &write) {
  // No fsync: the working copy is scratch until a save publishes it, and
  // waiting for the disk at every write would stall drawing and saving.
  if (refuseWriteThroughLink(path)) return false;
  const QString scratch = scratchPathBeside(path);
  Written w = writeScratch(path, scratch, true, write);
  if (w == Written::Unsupported) w = writeScratch(path, scratch, false, write);
  return w == Written::Ok && publishFile(scratch, path);
}

bool replaceFile(const QString &path, const QByteArray &bytes) {
  return replaceFile(path, [&](QIODevice &out) { return out.write(bytes) == bytes.size(); });
}

QString scratchPathBeside(const QString &target) {
  // Beside the target, so a rename publishes it; as long as any target's
  // name may be.
  const QString folder = deletingLastPathComponent(target);
  const QString name = nameWithSuffix(lastPathComponent(target), ".new-" + uniqueId().left(8));
  if (folder.isEmpty()) return name;
  return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

bool publishFile(const QString &written, const QString &target) {
  const QByteArray from = QFile::encodeName(written), to = QFile::encodeName(target);
  if (::rename(from.constData(), to.constData()) != 0) {
    qInfo().noquote() << "move failed" << written << "->" << target << std::strerror(errno);
    ::unlink(from.constData());
    return false;
  }
  // Renaming one name of a file over another name of the same file does
  // nothing and leaves both names.
  ::unlink(from.constData());
  return true;
}

QString renameAside(const QString &path, const QString &aside) {
  const QByteArray from = QFile::encodeName(path);
  for (int n = 1; n < 10000; ++n) {
    const QString name = n == 1 ? aside : aside + QLatin1Char('.') + QString::number(n);
    const QByteArray to = QFile::encodeName(name);
    // The kernel refuses to replace a name that exists, so two programs
    // setting files aside at once cannot take the same free name.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return name;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return {};
    // A file system without the flag: the name is checked first.
    struct stat st {};
    if (::lstat(to.constData(), &st) == 0) continue;
    return ::rename(from.constData(), to.constData()) == 0 ? name : QString();
  }
  return {};
}

namespace {

QStringList &refusedFolders() {
  static QStringList folders;
  return folders;
}

bool linksRefused(const QString &path) {
  for (const QString &folder : refusedFolders())
    if (folder == "/" || path == folder || path.startsWith(folder + "/")) return true;
  return false;
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

mode_t modeOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return 0644;
  return st.st_mode & 0777;
}

// A copy-on-write clone: the new file shares the old one's blocks until
// either is written.
bool reflink(const QByteArray &from, const QByteArray &to) {
  Fd src{::open(from.constData(), O_RDONLY | O_CLOEXEC)};
  if (src.fd < 0) return false;
  Fd dst{::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, modeOf(src.fd))};
  if (dst.fd < 0) return false;
  if (::ioctl(dst.fd, FICLONE, src.fd) == 0) return true;
  ::unlink(to.constData());
  return false;
}

bool copyBytes(const QByteArray &from, const QByteArray &to) {
  Fd src{::open(from.constData(), O_RDONLY | O_CLOEXEC)};
  if (src.fd < 0) return false;
  Fd dst{::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, modeOf(src.fd))};
  if (dst.fd < 0) return false;
  static constexpr size_t kChunk = 1 << 20;
  std::unique_ptr<char[]> buffer(new char[kChunk]);
  bool ok = true;
  while (ok) {
    const ssize_t n = ::read(src.fd, buffer.get(), kChunk);
    if (n == 0) break;
    if (n < 0) {
      ok = errno == EINTR;
      continue;
    }
    for (ssize_t done = 0; ok && done < n;) {
      const ssize_t w = ::write(dst.fd, buffer.get() + done, size_t(n - done));
      if (w > 0)
        done += w;
      else
        ok = w < 0 && errno == EINTR;
    }
  }
  if (!ok) ::unlink(to.constData());
  return ok;
}

// Whether the folder open as `fd` is the one at `path`, a folder of its own
// with no link or other file on the way from the temporary folder: what a
// write through the path would check for each file.
bool isHeldFolder(int fd, const QString &path) {
  if (!notOwnFolderOnTheWay(combinePath(path, QStringLiteral("file"))).isEmpty()) return false;
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::lstat(QFile::encodeName(path).constData(), &named) == 0 &&
         S_ISDIR(named.st_mode) && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

void setLinksRefusedUnder(const QStringList &folders) {
  refusedFolders().clear();
  for (const QString &f : folders) refusedFolders() << (f == "/" ? f : combinePath(f, QString()));
}

FileShare linkOrCopyFile(const QString &from, const QString &to) {
  if (refuseWriteThroughLink(to)) return FileShare::Failed;
  const QByteArray source = QFile::encodeName(from);
  struct stat st {};
  const bool replacing = ::lstat(QFile::encodeName(to).constData(), &st) == 0;
  // An existing target is replaced by a rename, never opened.
  const QString made = replacing ? scratchPathBeside(to) : to;
  const QByteArray target = QFile::encodeName(made);
  FileShare how = FileShare::Failed;
  if (!linksRefused(from) && !linksRefused(to)) {
    // Another file system, one without hard links, a link count at its limit
    // or a file we may not link all end here and take the next way.
    if (::link(source.constData(), target.constData()) == 0)
      how = FileShare::HardLink;
    else if (reflink(source, target))
      how = FileShare::Reflink;
  }
  if (how == FileShare::Failed && copyBytes(source, target)) how = FileShare::Copy;
  if (how == FileShare::Failed) {
    qInfo().noquote() << "copy failed" << from << "->" << to << std::strerror(errno);
    return how;
  }
  if (replacing && !publishFile(made, to)) return FileShare::Failed;
  return how;
}

bool linkTree(const QString &from, const QString &to, QString *error) {
  if (!createDir(to)) {
    const int err = errno;
    if (error) {
      // The cause a save names too: the temporary folder, or a folder in
      // it, taken over by a link or something else; else what the system
      // said.
      QString cause = notOwnFolderCause(combinePath(to, QStringLiteral("data.txt")));
      if (cause.isEmpty() && err != 0) cause = QString::fromLocal8Bit(std::strerror(err));
      *error = "Cannot create the folder " + to + (cause.isEmpty() ? QString() : ": " + cause);
    }
    return false;
  }
  QStringList names;
  QString why;
  if (!listFolder(from, names, &why)) {
    qInfo().noquote() << why;
    if (error) *error = why;
    return false;
  }
  std::vector<std::pair<QString, bool>> entries;  // name, is a folder
  for (const QString &name : names) {
    struct stat st {};
    if (::lstat(QFile::encodeName(combinePath(from, name)).constData(), &st) != 0) continue;
    // Never follow or recreate links, nor anything but files and folders.
    if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) entries.emplace_back(name, S_ISDIR(st.st_mode));
  }
  std::sort(entries.begin(), entries.end());
  // The folders (a project's layers) are shared side by side on workers:
  // every file costs a few calls into the file system, which a busy or cold
  // disk makes slow, and a project of thousands of drawings would otherwise
  // keep its first frame waiting for them one after another. Each folder
  // stops at its own first failure; the first in name order is the one
  // told.
  struct Folder {
    QString source, target, error;
    QFuture<bool> done;
  };
  std::vector<Folder> folders;
  for (const auto &[name, isFolder] : entries)
    if (isFolder) folders.push_back({combinePath(from, name), combinePath(to, name), QString(), {}});
  for (size_t i = 1; i < folders.size(); ++i) {
    Folder *f = &folders[i];
    f->done = QtConcurrent::run([f] { return linkTree(f->source, f->target, &f->error); });
  }
  // Every folder's walk has ended before this returns, whichever way.
  auto foldersLinked = [&]() {
    bool ok = true;
    for (size_t i = 0; i < folders.size(); ++i) {
      Folder &f = folders[i];
      const bool linked =
          i == 0 ? linkTree(f.source, f.target, &f.error) : (f.done.waitForFinished(), f.done.result());
      if (!linked && ok) {
        ok = false;
        if (error) *error = f.error;
      }
    }
    return ok;
  };
  // The files are linked by name between the two folders held open, one call
  // a file with no path walked again: a layer of thousands of drawings would
  // otherwise walk the working copy's path and check every folder on it for
  // each. The target folder is used so only once it is known to be a folder
  // of its own with nothing but folders on its way, and the handle keeps
  // every link in that folder whatever is renamed or replaced on the way
  // later. What the quick way cannot do (another file system, a name already
  // taken, links refused there) goes the general way.
  const Fd sourceDir{::open(QFile::encodeName(from).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  Fd targetDir{::open(QFile::encodeName(to).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (targetDir.fd >= 0 && !isHeldFolder(targetDir.fd, to)) {
    ::close(targetDir.fd);
    targetDir.fd = -1;
  }
  for (const auto &[name, isFolder] : entries) {
    const QString source = combinePath(from, name), target = combinePath(to, name);
    if (isFolder) continue;
    const QByteArray entry = QFile::encodeName(name);
    // A link needs no read access, but a file we cannot read would open as
    // an empty drawing and be saved so: refuse it here, naming it.
    if (unreadable(source) ||
        (sourceDir.fd >= 0 ? ::faccessat(sourceDir.fd, entry.constData(), R_OK, 0)
                           : ::access(QFile::encodeName(source).constData(), R_OK)) != 0) {
      const QString text = "Cannot read the file " + source;
      qInfo().noquote() << text;
      foldersLinked();
      if (error) *error = text;
      return false;
    }
    if (sourceDir.fd >= 0 && targetDir.fd >= 0 && !linksRefused(source) && !linksRefused(target) &&
        ::linkat(sourceDir.fd, entry.constData(), targetDir.fd, entry.constData(), 0) == 0)
      continue;
    if (linkOrCopyFile(source, target) == FileShare::Failed) {
      foldersLinked();
      if (error) *error = "Cannot copy " + source + " to " + target;
      return false;
    }
  }
  return foldersLinked();
}

}  // namespace zt
