/*
 * Walks two folders side by side and lists the paths at which they differ. At each level the names
 * of both sides are merged into one set, and each name is looked up on both sides without
 * following links. The walk then descends into a pair of folders, compares a pair of files, or
 * records the path. A folder that cannot be listed or an entry that cannot be examined stops the
 * whole walk, so a caller gets no answer rather than a partial list.
 */
#include "utils/FolderCompare.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "utils/Utils.h"

namespace zt {

namespace {

// The names in a folder, "." and ".." left out; false when it cannot be
// listed.
bool namesIn(const QString &folder, std::set<QString> &names) {
  DIR *dir = ::opendir(QFile::encodeName(folder).constData());
  if (!dir) return false;
  for (;;) {
    // A null from readdir means either the end or an error, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    const dirent *e = ::readdir(dir);
    if (!e) break;
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.insert(QFile::decodeName(e->d_name));
  }
  const bool ok = errno == 0;
  ::closedir(dir);
  return ok;
}

// Whether two regular files of the same size hold the same bytes; false
// when either cannot be read.
bool sameBytes(const QString &a, const QString &b) {
  QFile x(a), y(b);
  if (!x.open(QIODevice::ReadOnly) || !y.open(QIODevice::ReadOnly)) return false;
  static constexpr qint64 kChunk = 1 << 20;
  for (;;) {
    const QByteArray p = x.read(kChunk), q = y.read(kChunk);
    if (p != q) return false;
    // Both chunks are equal and empty here, which a failed read gives as well as the end of a
    // file, so the position and error of both are checked.
    if (p.isEmpty())
      return x.atEnd() && y.atEnd() && x.error() == QFile::NoError && y.error() == QFile::NoError;
  }
}

// Every entry below a folder found on one side only, as a path inside it:
// its files, and itself when it holds none.
bool everythingIn(const QString &folder, const QString &inside, QStringList &out) {
  std::set<QString> names;
  if (!namesIn(folder, names)) return false;
  // An empty folder has no file to stand for it, so its own path is listed.
  if (names.empty()) out << inside;
  for (const QString &name : names) {
    const QString path = combinePath(folder, name), relative = inside + QLatin1Char('/') + name;
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
      if (!everythingIn(path, relative, out)) return false;
    } else {
      out << relative;
    }
  }
  return true;
}

bool compare(const QString &a, const QString &b, const QString &inside, QStringList &out) {
  std::set<QString> names;
  // Both calls add to the same set, so a name found on both sides is visited once.
  if (!namesIn(a, names) || !namesIn(b, names)) return false;
  for (const QString &name : names) {
    const QString x = combinePath(a, name), y = combinePath(b, name);
    const QString relative = inside.isEmpty() ? name : inside + QLatin1Char('/') + name;
    struct stat sx {
    }, sy{};
    const bool inX = ::lstat(QFile::encodeName(x).constData(), &sx) == 0;
    // ENOENT only says that this side lacks the name; with another error the comparison cannot be
    // trusted and ends.
    if (!inX && errno != ENOENT) return false;
    const bool inY = ::lstat(QFile::encodeName(y).constData(), &sy) == 0;
    if (!inY && errno != ENOENT) return false;
    if (inX != inY) {
      const struct stat &there = inX ? sx : sy;
      if (!S_ISDIR(there.st_mode))
        out << relative;
      else if (!everythingIn(inX ? x : y, relative, out))
        return false;
      continue;
    }
    if (S_ISDIR(sx.st_mode) && S_ISDIR(sy.st_mode)) {
      if (!compare(x, y, relative, out)) return false;
      continue;
    }
    // Cheapest test first: the same device and inode are one file, then sizes must match, and only
    // then are bytes read.
    const bool sameFile =
        S_ISREG(sx.st_mode) && S_ISREG(sy.st_mode) &&
        ((sx.st_dev == sy.st_dev && sx.st_ino == sy.st_ino) || (sx.st_size == sy.st_size && sameBytes(x, y)));
    if (!sameFile) out << relative;
  }
  return true;
}

}  // namespace

std::optional<QStringList> differingEntries(const QString &a, const QString &b) {
  QStringList out;
  if (!compare(a, b, QString(), out)) return std::nullopt;
  // The walk's order is not that of whole paths: it meets folder "a" before "a.b", but "a.b" sorts
  // before "a/x".
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace zt
