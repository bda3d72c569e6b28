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
#include <utility>
#include <vector>

#include "utils/CopyJournal.h"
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
FileStamp stampOf(const struct stat &st) {
  return FileStamp{quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size),
                   qint64(st.st_mtim.tv_sec) * 1000000000 + qint64(st.st_mtim.tv_nsec)};
}

Written writeScratch(const QString &path, const QString &scratch, bool unnamed,
                     const std::function<bool(QIODevice &)> &write, FileStamp *stamp) {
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
  // Taken from the open file, before any name leads to it: nothing another
  // program does at the target's name can change what is recorded here.
  if (ok && stamp) {
    struct stat st {};
    if (::fstat(fd, &st) == 0)
      *stamp = stampOf(st);
    else
      *stamp = FileStamp{};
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
  return replaceFile(path, write, nullptr);
}

bool replaceFile(const QString &path, const std::function<bool(QIODevice &)> &write, FileStamp *written) {
  // No fsync: the working copy is scratch until a save publishes it, and
  // waiting for the disk at every write would stall drawing and saving.
  if (refuseWriteThroughLink(path)) return false;
  const QString scratch = scratchPathBeside(path);
  Written w = writeScratch(path, scratch, true, write, written);
  if (w == Written::Unsupported) w = writeScratch(path, scratch, false, write, written);
  return w == Written::Ok && publishFile(scratch, path);
}

StampedRemoval removeIfStamped(int folder, const QString &name, const FileStamp &stamp) {
  const QByteArray entry = QFile::encodeName(name);
  struct stat st {};
  if (::fstatat(folder, entry.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? StampedRemoval::Gone : StampedRemoval::Failed;
  // An unknown stamp (the written file could not be looked at) matches
  // nothing: what cannot be told to be ours stays.
  if (!S_ISREG(st.st_mode) || stamp.size < 0 || !(stampOf(st) == stamp)) return StampedRemoval::Changed;
  // The look and the removal are two calls on the same held folder; a file
  // put at the name in the instant between them is the one case left.
  if (::unlinkat(folder, entry.constData(), 0) == 0) return StampedRemoval::Removed;
  return errno == ENOENT ? StampedRemoval::Gone : StampedRemoval::Failed;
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
  copy_journal::beforeChange(target);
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
  copy_journal::beforeChange(path);
  for (int n = 1; n < 10000; ++n) {
    const QString name = n == 1 ? aside : aside + QLatin1Char('.') + QString::number(n);
    const QByteArray to = QFile::encodeName(name);
    copy_journal::beforeChange(name);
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
  // Asked from the walk's workers at once: read only, never detached.
  for (const QString &folder : std::as_const(refusedFolders()))
    if (folder == "/" || path == folder || path.startsWith(folder + "/")) return true;
  return false;
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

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

bool inTempFolder(const QString &path) {
  const QString temp = QDir::cleanPath(tempFolder());
  const QString clean = QDir::cleanPath(path);
  return clean == temp || clean.startsWith(temp + QLatin1Char('/'));
}

bool sameInode(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

QString identityText(const struct stat &st) {
  return QString("%1:%2").arg(quint64(st.st_dev)).arg(quint64(st.st_ino));
}

std::function<void(const QString &)> &heldFolderHook() {
  static std::function<void(const QString &)> hook;
  return hook;
}

// Gives the entry `to` of the folder open as `targetDir` the content of the
// regular file `from` of the folder open as `sourceDir`: a hard link, else
// a reflink, else a copy (the last two written under a scratch name and
// renamed into place). Only the one entry of each held folder is named, so
// no link on the way is ever passed; a source that is not a regular file
// (a link, a FIFO, a device) is refused without being opened for long, and
// what was made is checked to be that very file.
FileShare shareFileAt(int sourceDir, const QByteArray &from, int targetDir, const QByteArray &to,
                      bool linksAllowed) {
  struct stat source {};
  if (::fstatat(sourceDir, from.constData(), &source, AT_SYMLINK_NOFOLLOW) != 0) return FileShare::Failed;
  if (!S_ISREG(source.st_mode)) {
    errno = EINVAL;
    return FileShare::Failed;
  }
  struct stat there {};
  const bool replacing = ::fstatat(targetDir, to.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0;
  // An existing target is replaced by a rename, never opened.
  const QByteArray made =
      replacing ? QFile::encodeName(nameWithSuffix(QFile::decodeName(to), ".new-" + uniqueId().left(8))) : to;
  auto publish = [&](FileShare how) {
    if (replacing && ::renameat(targetDir, made.constData(), targetDir, to.constData()) != 0) {
      const int err = errno;
      ::unlinkat(targetDir, made.constData(), 0);
      errno = err;
      return FileShare::Failed;
    }
    // Renaming one name of a file over another name of the same file does
    // nothing and leaves both names.
    if (replacing) ::unlinkat(targetDir, made.constData(), 0);
    return how;
  };
  if (linksAllowed && ::linkat(sourceDir, from.constData(), targetDir, made.constData(), 0) == 0) {
    // The name may have been given to something else between the look and
    // the link: only the regular file looked at is kept.
    struct stat linked {};
    if (::fstatat(targetDir, made.constData(), &linked, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(linked.st_mode) && sameInode(linked, source))
      return publish(FileShare::HardLink);
    ::unlinkat(targetDir, made.constData(), 0);
    errno = EINVAL;
    return FileShare::Failed;
  }
  // Non-blocking and without following a link: a FIFO put there since
  // the look is refused at once instead of holding the caller.
  const Fd src{
      ::openat(sourceDir, from.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (src.fd < 0) return FileShare::Failed;
  struct stat opened {};
  if (::fstat(src.fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    errno = EINVAL;
    return FileShare::Failed;
  }
  ::fcntl(src.fd, F_SETFL, ::fcntl(src.fd, F_GETFL) & ~O_NONBLOCK);
  const Fd dst{::openat(targetDir, made.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        opened.st_mode & 0777)};
  if (dst.fd < 0) return FileShare::Failed;
  if (linksAllowed && ::ioctl(dst.fd, FICLONE, src.fd) == 0) return publish(FileShare::Reflink);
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
  if (!ok) {
    const int err = errno;
    ::unlinkat(targetDir, made.constData(), 0);
    errno = err;
    return FileShare::Failed;
  }
  return publish(FileShare::Copy);
}

// Words for a folder that is no longer one of the program's own.
QString notAFolderText(const QString &path) {
  return "\"" + path +
         "\" is no longer a folder of the program's own: a link or another kind of entry has taken its "
         "place";
}

}  // namespace

QString replacedFolderText() {
  return QStringLiteral("another folder has been put in its place since the project was opened");
}

namespace {

QString errnoText(int err) {
  return QString::fromLocal8Bit(std::strerror(err));
}

// Shares the named files of the folder held open as `sourceDir` into the
// one held as `targetDir`, under the same names; `from` and `to` name the
// folders in messages and for the test settings. Stops at the first that
// fails, or with `goOn` shares every other one all the same; the first
// failure is the one told.
bool shareFilesAt(int sourceDir, const QString &from, int targetDir, const QString &to,
                  const QStringList &names, QString *error, bool goOn = false) {
  bool ok = true;
  auto fail = [&](const QString &text) {
    qInfo().noquote() << text;
    if (error && ok) *error = text;
    ok = false;
    return goOn;
  };
  for (const QString &name : names) {
    const QString source = combinePath(from, name), target = combinePath(to, name);
    const QByteArray entry = QFile::encodeName(name);
    // A link needs no read access, but a file we cannot read would open as
    // an empty drawing and be saved so: refuse it here, naming it.
    if (unreadable(source) || ::faccessat(sourceDir, entry.constData(), R_OK, 0) != 0) {
      if (!fail("Cannot read the file " + source)) return false;
      continue;
    }
    const bool linksAllowed = !linksRefused(source) && !linksRefused(target);
    if (shareFileAt(sourceDir, entry, targetDir, entry, linksAllowed) == FileShare::Failed) {
      const int err = errno;
      if (!fail("Cannot copy " + source + " to " + target + ": " +
                (err == EINVAL ? QStringLiteral("it is not a regular file of its own") : errnoText(err))))
        return false;
    }
  }
  return ok;
}

// linkTree below its top: `sourceDir` and `targetDir` are the folders
// `from` and `to`, held open; the paths only name them in messages and
// for the test settings. Every entry is made, opened and linked relative to
// a held folder, one name at a time and never following a link, so a folder
// swapped for a link meanwhile is refused rather than passed through; each
// folder made is checked at the end to still be the one that took the
// files.
bool linkTreeAt(int sourceDir, const QString &from, int targetDir, const QString &to, QString *error,
                const LinkFilter &take, const FolderSeen &seen) {
  auto fail = [&](const QString &text) {
    qInfo().noquote() << text;
    if (error) *error = text;
    return false;
  };
  if (unreadable(from)) return fail("Cannot read the folder " + from + ": " + errnoText(EACCES));
  std::vector<std::pair<QString, bool>> entries;  // name, is a folder
  {
    const int listing = ::openat(sourceDir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!dir) {
      const int err = errno;
      if (listing >= 0) ::close(listing);
      return fail("Cannot read the folder " + from + ": " + errnoText(err));
    }
    for (;;) {
      errno = 0;
      const dirent *e = ::readdir(dir);
      if (!e) break;
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      struct stat st {};
      if (::fstatat(sourceDir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      // Never follow or recreate links, nor anything but files and folders.
      if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
      const QString name = QFile::decodeName(e->d_name);
      if (S_ISREG(st.st_mode) && take && !take(combinePath(from, name))) continue;
      entries.emplace_back(name, S_ISDIR(st.st_mode));
    }
    const int err = errno;
    ::closedir(dir);
    if (err != 0) return fail("Cannot read the folder " + from + ": " + errnoText(err));
  }
  std::sort(entries.begin(), entries.end());
  // The folders (a project's layers) are shared side by side on workers:
  // every file costs a few calls into the file system, which a busy or cold
  // disk makes slow, and a project of thousands of drawings would otherwise
  // keep its first frame waiting for them one after another. Each folder
  // stops at its own first failure; the first in name order is the one
  // told.
  struct Folder {
    QString name, source, target, error;
    std::shared_ptr<Fd> sourceFd, targetFd;
    QFuture<bool> done;
  };
  std::vector<Folder> folders;
  auto heldFoldersEnded = [&] {
    for (Folder &f : folders)
      if (f.done.isValid()) f.done.waitForFinished();
  };
  for (const auto &[name, isFolder] : entries) {
    if (!isFolder) continue;
    Folder f{name, combinePath(from, name), combinePath(to, name), QString(), nullptr, nullptr, {}};
    const QByteArray entry = QFile::encodeName(name);
    f.sourceFd.reset(
        new Fd{::openat(sourceDir, entry.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)});
    if (f.sourceFd->fd < 0) {
      const int err = errno;
      heldFoldersEnded();
      return fail("Cannot read the folder " + f.source + ": " +
                  (err == ELOOP || err == ENOTDIR ? notAFolderText(f.source) : errnoText(err)));
    }
    if (seen) seen(f.source, identityOf(f.sourceFd->fd));
    // mkdirat never follows a link at the name; the open takes only a real
    // folder there.
    if (::mkdirat(targetDir, entry.constData(), 0777) != 0 && errno != EEXIST) {
      const int err = errno;
      heldFoldersEnded();
      return fail("Cannot create the folder " + f.target + ": " + errnoText(err));
    }
    f.targetFd.reset(
        new Fd{::openat(targetDir, entry.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)});
    if (f.targetFd->fd < 0) {
      const int err = errno;
      heldFoldersEnded();
      return fail("Cannot create the folder " + f.target + ": " +
                  (err == ELOOP || err == ENOTDIR ? notAFolderText(f.target) : errnoText(err)));
    }
    folders.push_back(std::move(f));
  }
  for (size_t i = 1; i < folders.size(); ++i) {
    Folder *f = &folders[i];
    f->done = QtConcurrent::run([f, &take, &seen] {
      return linkTreeAt(f->sourceFd->fd, f->source, f->targetFd->fd, f->target, &f->error, take, seen);
    });
  }
  // Every folder's walk has ended before this returns, whichever way; a
  // folder whose name leads elsewhere by then fails the whole.
  auto foldersLinked = [&]() {
    bool ok = true;
    for (size_t i = 0; i < folders.size(); ++i) {
      Folder &f = folders[i];
      bool linked = i == 0
                        ? linkTreeAt(f.sourceFd->fd, f.source, f.targetFd->fd, f.target, &f.error, take, seen)
                        : (f.done.waitForFinished(), f.done.result());
      if (linked) {
        struct stat held {};
        struct stat named {};
        const QByteArray entry = QFile::encodeName(f.name);
        if (::fstat(f.targetFd->fd, &held) != 0 ||
            ::fstatat(targetDir, entry.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(named.st_mode) || !sameInode(held, named)) {
          linked = false;
          f.error = "Cannot create the folder " + f.target + ": " + notAFolderText(f.target);
          qInfo().noquote() << f.error;
        }
      }
      if (!linked && ok) {
        ok = false;
        if (error) *error = f.error;
      }
    }
    return ok;
  };
  // A hook for tests: another program acting on a folder while its files
  // are shared.
  if (const auto &hook = heldFolderHook()) hook(to);
  QStringList files;
  for (const auto &[name, isFolder] : entries)
    if (!isFolder) files << name;
  if (!shareFilesAt(sourceDir, from, targetDir, to, files, error)) {
    foldersLinked();
    return false;
  }
  return foldersLinked();
}

}  // namespace

void setHeldFolderHookForTest(std::function<void(const QString &folder)> hook) {
  heldFolderHook() = std::move(hook);
}

void setLinksRefusedUnder(const QStringList &folders) {
  refusedFolders().clear();
  for (const QString &f : folders) refusedFolders() << (f == "/" ? f : combinePath(f, QString()));
}

FileShare linkOrCopyFile(const QString &from, const QString &to) {
  if (refuseWriteThroughLink(to)) return FileShare::Failed;
  copy_journal::beforeChange(to);
  // Both folders are held, and the target's checked to be the one its path
  // names, before anything is made in it; the files themselves are named
  // relative to them.
  const QString sourceFolder = deletingLastPathComponent(from), targetFolder = deletingLastPathComponent(to);
  const Fd sourceDir{
      ::open(QFile::encodeName(sourceFolder.isEmpty() ? QStringLiteral(".") : sourceFolder).constData(),
             O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  const Fd targetDir{
      ::open(QFile::encodeName(targetFolder.isEmpty() ? QStringLiteral(".") : targetFolder).constData(),
             O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  FileShare how = FileShare::Failed;
  if (sourceDir.fd >= 0 && targetDir.fd >= 0 &&
      (!inTempFolder(to) || isHeldFolder(targetDir.fd, targetFolder)))
    how = shareFileAt(sourceDir.fd, QFile::encodeName(lastPathComponent(from)), targetDir.fd,
                      QFile::encodeName(lastPathComponent(to)), !linksRefused(from) && !linksRefused(to));
  if (how == FileShare::Failed)
    qInfo().noquote() << "copy failed" << from << "->" << to << std::strerror(errno);
  return how;
}

QString identityOf(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? identityText(st) : QString();
}

bool linkTree(const QString &from, const QString &to, QString *error, const LinkFilter &take,
              const FolderSeen &seen) {
  auto fail = [&](const QString &text) {
    qInfo().noquote() << text;
    if (error) *error = text;
    return false;
  };
  if (!createDir(to)) {
    const int err = errno;
    // The cause a save names too: the temporary folder, or a folder in
    // it, taken over by a link or something else; else what the system
    // said.
    QString cause = notOwnFolderCause(combinePath(to, QStringLiteral("data.txt")));
    if (cause.isEmpty() && err != 0) cause = errnoText(err);
    return fail("Cannot create the folder " + to + (cause.isEmpty() ? QString() : ": " + cause));
  }
  if (unreadable(from)) return fail("Cannot read the folder " + from + ": " + errnoText(EACCES));
  const Fd sourceDir{::open(QFile::encodeName(from).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (sourceDir.fd < 0) return fail("Cannot read the folder " + from + ": " + errnoText(errno));
  // The top is checked once by its path (in the temporary folder, where
  // every folder on the way must be the program's own); from there on
  // every name is taken relative to a held folder.
  const Fd targetDir{
      ::open(QFile::encodeName(to).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (targetDir.fd < 0 || (inTempFolder(to) && !isHeldFolder(targetDir.fd, to))) {
    const int err = targetDir.fd < 0 ? errno : ELOOP;
    QString cause = notOwnFolderCause(combinePath(to, QStringLiteral("data.txt")));
    if (cause.isEmpty()) cause = err == ELOOP || err == ENOTDIR ? notAFolderText(to) : errnoText(err);
    return fail("Cannot create the folder " + to + ": " + cause);
  }
  if (!linkTreeAt(sourceDir.fd, from, targetDir.fd, to, error, take, seen)) return false;
  // Still the folder that took the files.
  if (inTempFolder(to) && !isHeldFolder(targetDir.fd, to)) {
    QString cause = notOwnFolderCause(combinePath(to, QStringLiteral("data.txt")));
    return fail("Cannot create the folder " + to + ": " + (cause.isEmpty() ? notAFolderText(to) : cause));
  }
  return true;
}

bool linkFilesOf(int fromFd, const QString &from, const QString &to, const QString &folder,
                 const QString &identity, const QStringList &names, QString *error) {
  auto fail = [&](const QString &text) {
    qInfo().noquote() << text;
    if (error) *error = text;
    return false;
  };
  const QString source = combinePath(from, folder), target = combinePath(to, folder);
  const Fd sourceDir{::openat(fromFd, QFile::encodeName(folder).constData(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (sourceDir.fd < 0) {
    const int err = errno;
    return fail("Cannot read the folder " + source + ": " +
                (err == ELOOP || err == ENOTDIR ? notAFolderText(source) : errnoText(err)));
  }
  // Another folder put at the name since the open read it (exchanged with
  // it in one step, say) holds none of the project's drawings: nothing of
  // it goes into the working copy.
  if (identity.isEmpty() || identityOf(sourceDir.fd) != identity)
    return fail("Cannot read the folder " + source + ": " + replacedFolderText());
  // The folder the first part made: never made again here, where a layer
  // taken away meanwhile would come back.
  const Fd targetDir{
      ::open(QFile::encodeName(target).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  auto ownTarget = [&] { return !inTempFolder(target) || isHeldFolder(targetDir.fd, target); };
  if (targetDir.fd < 0 || !ownTarget()) {
    const int err = targetDir.fd < 0 ? errno : ELOOP;
    QString cause = notOwnFolderCause(combinePath(target, QStringLiteral("layerData.txt")));
    if (cause.isEmpty()) cause = err == ELOOP || err == ENOTDIR ? notAFolderText(target) : errnoText(err);
    return fail("Cannot share the files of " + source + " into " + target + ": " + cause);
  }
  // One drawing gone from the project keeps none of the others out.
  const bool shared = shareFilesAt(sourceDir.fd, source, targetDir.fd, target, names, error, true);
  // Still the folder that took the files.
  if (!ownTarget()) {
    QString cause = notOwnFolderCause(combinePath(target, QStringLiteral("layerData.txt")));
    return fail("Cannot share the files of " + source + " into " + target + ": " +
                (cause.isEmpty() ? notAFolderText(target) : cause));
  }
  return shared;
}

}  // namespace zt
