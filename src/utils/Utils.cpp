#include "utils/Utils.h"

#include <dirent.h>
#include <qcoro/qcorotimer.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUuid>
#include <QtGlobal>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "utils/BoundedRead.h"
#include "utils/CopyJournal.h"
#include "utils/TextFileWrites.h"

using namespace std::chrono_literals;

namespace zt {

QString combinePath(const QString &first, const QString &second) {
  if (first.isEmpty()) return second;
  // Only "/" separates: on this system a backslash is an ordinary character
  // of a name, and reading it as a separator would name another file.
  const QString joined = first + "/" + second;
  const bool absolute = joined.startsWith('/');
  QStringList out;
  for (const QString &seg : joined.split('/', Qt::SkipEmptyParts)) {
    if (seg == ".") continue;
    if (seg == "..") {
      if (!out.isEmpty() && out.last() != "..") {
        out.removeLast();
        continue;
      }
      if (absolute) continue;  // nothing above the root
    }
    out.append(seg);
  }
  QString result = out.join('/');
  return absolute ? "/" + result : result;
}

QString padNumber(qint64 n, int width) {
  // The magnitude in unsigned arithmetic: the most negative value has no
  // positive counterpart.
  if (n < 0) return "-" + QString::number(0 - quint64(n)).rightJustified(width - 1, '0');
  return QString::number(n).rightJustified(width, '0');  // never cuts without truncate=true
}

static int lastSeparatorEnd(const QString &p, int &end) {
  end = p.size();
  while (end > 0 && p[end - 1] == '/') --end;
  int i = end - 1;
  while (i >= 0 && p[i] != '/') --i;
  return i;  // index of the separator before the last component, or -1
}

QString lastPathComponent(const QString &path) {
  int end;
  int sep = lastSeparatorEnd(path, end);
  return path.mid(sep + 1, end - sep - 1);
}

QString deletingLastPathComponent(const QString &path) {
  int end;
  int sep = lastSeparatorEnd(path, end);
  if (sep < 0) return QString();
  if (sep == 0) return path.left(1);  // a file directly in the root keeps the root
  int cut = sep;
  while (cut > 0 && path[cut - 1] == '/') --cut;
  if (cut == 0) return path.left(1);
  return path.left(cut);
}

QString pathExtension(const QString &path) {
  const QString name = lastPathComponent(path);
  int dot = name.lastIndexOf('.');
  if (dot <= 0) return QString();
  return name.mid(dot);
}

QString deletingPathExtension(const QString &path) {
  const QString ext = pathExtension(path);
  if (ext.isEmpty()) return path;
  int end;
  lastSeparatorEnd(path, end);
  return path.left(end - ext.size());
}

static QString envOr(const char *name, const char *xdgName, const QString &xdgFallback) {
  // A relative value would put the folders wherever the program happens to
  // be started (and start-up empties the temporary one): it counts as unset.
  QString v = qEnvironmentVariable(name);
  if (!v.isEmpty() && QDir::isAbsolutePath(v)) return v;
  v = qEnvironmentVariable(xdgName);
  if (!v.isEmpty() && QDir::isAbsolutePath(v)) return v;
  return combinePath(QDir::homePath(), xdgFallback);
}

namespace {
// Set once at start-up, read from worker threads too.
std::mutex tempNameMutex;
QString &tempFolderName() {
  static QString name;
  return name;
}
}  // namespace

QString sharedTempFolder() {
  return combinePath(combinePath(envOr("LOCALAPPDATA", "XDG_DATA_HOME", ".local/share"), "Zeltra"), "temp");
}

QString tempFolder() {
  QString name;
  {
    std::lock_guard lock(tempNameMutex);
    name = tempFolderName();
  }
  if (name.isEmpty()) return sharedTempFolder();
  return combinePath(deletingLastPathComponent(sharedTempFolder()), name);
}

QString scratchArea() {
  return combinePath(deletingLastPathComponent(sharedTempFolder()), QStringLiteral("scratch"));
}

int removeStaleScratch(qint64 olderThanSecs) {
  // A program killed while it made a picture leaves its scratch folder;
  // nobody else ever removes it. A picture takes seconds, so one a day old
  // is nobody's. Only our own folders of that name, never a link's target.
  const QString area = scratchArea();
  struct stat st {};
  if (::lstat(QFile::encodeName(area).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
  const qint64 before = QDateTime::currentSecsSinceEpoch() - olderThanSecs;
  static const QRegularExpression pattern(QStringLiteral("^thumbnail-[A-Za-z0-9]{6}$"));
  int removed = 0;
  const QStringList names =
      QDir(area).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  for (const QString &name : names) {
    if (!pattern.match(name).hasMatch()) continue;
    const QString path = combinePath(area, name);
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_mtime >= before)
      continue;
    // Links inside are removed, never followed.
    if (QDir(path).removeRecursively())
      ++removed;
    else
      qInfo().noquote() << "cannot remove the old scratch folder" << path;
  }
  return removed;
}

void useTempFolderName(const QString &name) {
  std::lock_guard lock(tempNameMutex);
  tempFolderName() = name == QLatin1String("temp") ? QString() : name;
}

QString libraryFolder() {
  return combinePath(envOr("APPDATA", "XDG_CONFIG_HOME", ".config"), "Zeltra");
}

QString getTempDirectory() {
  QString t = tempFolder();
  qInfo().noquote() << t;
  return t;
}

QString getLibrary() {
  return libraryFolder();
}

QString getWorkingPathOfProject(const QString &id) {
  QString p = combinePath(tempFolder(), id);
  createDir(p);
  return p;
}

bool fileExists(const QString &path) {
  return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

bool isDirectory(const QString &path) {
  return QFileInfo(path).isDir();
}

bool createDir(const QString &path) {
  // The temporary folder holds the working copies and is emptied at quit: a
  // folder there is made only in it, never wherever a link put in its place
  // points.
  const QString temp = QDir::cleanPath(tempFolder());
  const QString clean = QDir::cleanPath(path);
  if (clean == temp || clean.startsWith(temp + QLatin1Char('/'))) return createWorkingDir(path);
  if (QFileInfo(path).isDir()) return true;
  if (!QDir().mkpath(path)) {
    qInfo().noquote() << "cannot create folder" << path;
    return false;
  }
  return true;
}

namespace {
// The folders from just below `base` down to `path`, outermost first; empty
// when `path` does not lie below `base`.
QStringList chainBelow(const QString &base, const QString &path) {
  const QString root = QDir::cleanPath(base), target = QDir::cleanPath(path);
  if (root.isEmpty() || !target.startsWith(root + QLatin1Char('/'))) return {};
  QStringList chain;
  QString at = root;
  for (const QString &part : target.mid(root.size() + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    if (part == QLatin1String("..")) return {};
    at += QLatin1Char('/') + part;
    chain << at;
  }
  return chain;
}
}  // namespace

bool isOwnPathBelow(const QString &base, const QString &path) {
  const QStringList chain = chainBelow(base, path);
  if (chain.isEmpty()) return false;
  for (qsizetype i = 0; i < chain.size(); ++i) {
    struct stat st {};
    if (::lstat(QFile::encodeName(chain[i]).constData(), &st) != 0) return errno == ENOENT;
    if (S_ISLNK(st.st_mode)) return false;
    if (i + 1 < chain.size() && !S_ISDIR(st.st_mode)) return false;
  }
  return true;
}

QString notOwnFolderOnTheWay(const QString &path) {
  const QString temp = tempFolder();
  QStringList folders = chainBelow(temp, path);
  if (folders.isEmpty()) return {};
  folders.removeLast();
  folders.prepend(QDir::cleanPath(temp));
  for (const QString &folder : folders) {
    struct stat st {};
    // A missing folder is made by the write, or makes it fail: neither goes
    // anywhere else.
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0) {
      if (errno == ENOENT) continue;
      return folder;
    }
    if (!S_ISDIR(st.st_mode)) return folder;
  }
  return {};
}

bool refuseWriteThroughLink(const QString &path) {
  const QString folder = notOwnFolderOnTheWay(path);
  if (folder.isEmpty()) return false;
  qInfo().noquote() << "cannot write" << path << ":" << folder << "is not a folder of the working copy";
  return true;
}

bool createOwnDirBelow(const QString &base, const QString &folder) {
  const QStringList chain = chainBelow(base, folder);
  if (chain.isEmpty()) return false;
  for (const QString &at : chain) {
    const QByteArray name = QFile::encodeName(at);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0) {
      copy_journal::beforeChange(at);
      // mkdir never follows a link at its last component, so a link made in
      // between makes it fail rather than create something elsewhere.
      if (errno != ENOENT || (::mkdir(name.constData(), 0777) != 0 && errno != EEXIST)) {
        qInfo().noquote() << "cannot create folder" << at;
        return false;
      }
      if (::lstat(name.constData(), &st) != 0) return false;
    }
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
      qInfo().noquote() << "not a folder of its own, left alone:" << at;
      return false;
    }
  }
  return true;
}

bool createWorkingDir(const QString &path) {
  const QString temp = QDir::cleanPath(tempFolder());
  const QByteArray name = QFile::encodeName(temp);
  struct stat st {};
  // Made when it is missing (on first use, or removed meanwhile) by mkdir,
  // which never follows a link put in its place; the folders it goes in
  // are the user's, made as any.
  if (::lstat(name.constData(), &st) != 0 &&
      (errno != ENOENT || !createDir(deletingLastPathComponent(temp)) ||
       (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) || ::lstat(name.constData(), &st) != 0)) {
    qInfo().noquote() << "cannot create folder" << temp;
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    qInfo().noquote() << "not a folder of its own, left alone:" << temp;
    return false;
  }
  return QDir::cleanPath(path) == temp || createOwnDirBelow(temp, path);
}

QString notOwnFolderCause(const QString &path) {
  const QString folder = notOwnFolderOnTheWay(path);
  if (folder.isEmpty()) return {};
  return "\"" + folder +
         "\" is no longer a folder of the program's own: a link or another kind of entry has taken its "
         "place";
}

static std::function<bool(const QString &)> &unreadableForTest() {
  static std::function<bool(const QString &)> f;
  return f;
}

void setUnreadableForTest(std::function<bool(const QString &)> unreadable) {
  unreadableForTest() = std::move(unreadable);
}

bool unreadable(const QString &path) {
  const auto &f = unreadableForTest();
  return f && f(path);
}

bool listFolder(const QString &path, QStringList &names, QString *error) {
  names.clear();
  auto fail = [&](int code) {
    if (error) *error = "Cannot read the folder " + path + ": " + QString::fromLocal8Bit(std::strerror(code));
    return false;
  };
  if (unreadable(path)) return fail(EACCES);
  DIR *dir = ::opendir(QFile::encodeName(path).constData());
  if (!dir) return fail(errno);
  for (;;) {
    errno = 0;
    const dirent *e = ::readdir(dir);
    if (!e) break;
    const char *n = e->d_name;
    if (std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0) continue;
    names.append(QFile::decodeName(n));
  }
  const int code = errno;
  ::closedir(dir);
  if (code != 0) return fail(code);
  return true;
}

QStringList contentsOfDir(const QString &path) {
  QStringList names;
  if (!listFolder(path, names)) return {};
  std::sort(names.begin(), names.end(),
            [](const QString &a, const QString &b) { return QString::compare(a, b, Qt::CaseSensitive) < 0; });
  return names;
}

QStringList readTextFile(const QString &path) {
  // Only a regular file of a sane size: a FIFO or a link to an endless file
  // in a project would otherwise hold the caller for good.
  const BoundedRead read = readRegularFile(path, readLimit::projectText);
  if (!read.ok()) {
    if (read.failure == ReadFailure::NotRegular || read.failure == ReadFailure::TooLarge)
      qInfo().noquote() << "not read:" << path << "(" + readFailureText(read.failure) + ")";
    return {};
  }
  return textLines(read.bytes, false);
}

namespace {

// The latest write asked for, per path, and a lock per path held across
// each write of it, so a worker's write and a later one on the UI thread
// never cross. The table's own lock is held only to look up: taking a ticket
// never waits for a write under way, which a busy disk can hold for seconds.
struct TextFileWrites {
  struct Path {
    quint64 latest = 0;
    std::shared_ptr<std::mutex> writing = std::make_shared<std::mutex>();
  };
  std::mutex lock;
  QHash<QString, Path> paths;
  quint64 next = 0;
};
TextFileWrites &textFileWrites() {
  static TextFileWrites writes;
  return writes;
}
std::shared_ptr<std::mutex> writeLockOf(const QString &path) {
  TextFileWrites &w = textFileWrites();
  const std::lock_guard<std::mutex> hold(w.lock);
  return w.paths[path].writing;
}
quint64 newTicket(const QString &path) {
  TextFileWrites &w = textFileWrites();
  const std::lock_guard<std::mutex> hold(w.lock);
  return w.paths[path].latest = ++w.next;
}
bool isLatestTicket(const QString &path, quint64 ticket) {
  TextFileWrites &w = textFileWrites();
  const std::lock_guard<std::mutex> hold(w.lock);
  return w.paths.value(path).latest == ticket;
}

bool replaceIfChanged(const QString &path, const QByteArray &bytes) {
  // Only a plain file of its own is compared: a link in its place is
  // replaced by one (what it points to is never read nor written), and a
  // FIFO is never opened.
  struct stat st {};
  bool same = false;
  if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_size == bytes.size()) {
    QFile current;
    same = openRegularFile(current, path, false) == ReadFailure::None && current.readAll() == bytes;
  }
  return same || replaceFile(path, bytes);
}

}  // namespace

// Both go through replaceFile: a description file is never changed in place.
bool writeTextFile(const QString &path, const QString &text) {
  const QByteArray bytes = text.toUtf8();
  const std::shared_ptr<std::mutex> writing = writeLockOf(path);
  const std::lock_guard<std::mutex> hold(*writing);
  newTicket(path);
  return replaceFile(path, bytes);
}

bool writeTextFileAtomic(const QString &path, const QString &text) {
  return writeTextFile(path, text);
}

bool writeTextFileIfChanged(const QString &path, const QString &text) {
  const QByteArray bytes = text.toUtf8();
  const std::shared_ptr<std::mutex> writing = writeLockOf(path);
  const std::lock_guard<std::mutex> hold(*writing);
  newTicket(path);
  return replaceIfChanged(path, bytes);
}

quint64 textFileWriteTicket(const QString &path) {
  return newTicket(path);
}

bool writeTextFileIfChangedAndCurrent(const QString &path, const QString &text, quint64 ticket) {
  const QByteArray bytes = text.toUtf8();
  const std::shared_ptr<std::mutex> writing = writeLockOf(path);
  const std::lock_guard<std::mutex> hold(*writing);
  // A ticket taken after this check belongs to a write that waits for this
  // one to end, so the file still ends as the latest request left it.
  if (!isLatestTicket(path, ticket)) return true;
  return replaceIfChanged(path, bytes);
}

// ---- saving ----------------------------------------------------------------

namespace {
// The decode-ahead workers ask about paths while the UI thread adds and
// removes them, so every access holds the lock. A std::mutex and a
// std::vector rather than their Qt kin: the thread sanitizer follows the
// lock and sees every access to the list (QStringList searches inside the
// Qt library, out of its sight).
struct SavingList {
  std::mutex lock;
  // How many writes or queued jobs hold each path: a layer's renumbering
  // puts thousands of paths here at once, which a list would search one by
  // one at every look-up.
  std::unordered_map<QString, int> paths;
  // Runs of drawing files held whole, by folder.
  std::unordered_map<QString, std::vector<std::pair<qint64, qint64>>> runs;
  int runCount(const QString &path) const {
    if (runs.empty()) return 0;
    QStringView folder;
    qint64 number = 0;
    if (!drawingFileNumber(path, &folder, &number)) return 0;
    const auto it = runs.find(folder.toString());
    if (it == runs.end()) return 0;
    int n = 0;
    for (const auto &[first, last] : it->second)
      if (number >= first && number <= last) ++n;
    return n;
  }
};
SavingList &savingList() {
  static SavingList list;
  return list;
}
}  // namespace

void savingAdd(const QString &path) {
  SavingList &s = savingList();
  const std::lock_guard<std::mutex> hold(s.lock);
  ++s.paths[path];
}
void savingRemove(const QString &path) {
  SavingList &s = savingList();
  const std::lock_guard<std::mutex> hold(s.lock);
  const auto it = s.paths.find(path);
  if (it != s.paths.end() && --it->second <= 0) s.paths.erase(it);
}
void savingAddAll(const std::vector<QString> &paths) {
  SavingList &s = savingList();
  const std::lock_guard<std::mutex> hold(s.lock);
  for (const QString &path : paths) ++s.paths[path];
}
void savingRemoveAll(const std::vector<QString> &paths) {
  SavingList &s = savingList();
  const std::lock_guard<std::mutex> hold(s.lock);
  for (const QString &path : paths) {
    const auto it = s.paths.find(path);
    if (it != s.paths.end() && --it->second <= 0) s.paths.erase(it);
  }
}
int savingCount(const QString &path) {
  SavingList &s = savingList();
  const std::lock_guard<std::mutex> hold(s.lock);
  const auto it = s.paths.find(path);
  return (it == s.paths.end() ? 0 : it->second) + s.runCount(path);
}
bool drawingFileNumber(const QString &path, QStringView *folder, qint64 *number) {
  static const QLatin1String png(".png");
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  if (slash < 0 || !path.endsWith(png)) return false;
  const QStringView digits = QStringView(path).mid(slash + 1, path.size() - slash - 1 - png.size());
  if (digits.isEmpty() || digits.size() > 15) return false;
  qint64 n = 0;
  for (const QChar c : digits) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    n = n * 10 + (c.unicode() - '0');
  }
  if (folder) *folder = QStringView(path).left(slash);
  if (number) *number = n;
  return true;
}
bool DrawingRun::holds(const QString &path) const {
  QStringView in;
  qint64 number = 0;
  return drawingFileNumber(path, &in, &number) && number >= first && number <= last && in == folder;
}
void savingAddRun(const DrawingRun &run) {
  if (run.last < run.first) return;
  SavingList &s = savingList();
  const std::lock_guard<std::mutex> hold(s.lock);
  s.runs[run.folder].emplace_back(run.first, run.last);
}
void savingRemoveRun(const DrawingRun &run) {
  if (run.last < run.first) return;
  SavingList &s = savingList();
  const std::lock_guard<std::mutex> hold(s.lock);
  const auto it = s.runs.find(run.folder);
  if (it == s.runs.end()) return;
  auto &held = it->second;
  const auto one = std::find(held.begin(), held.end(), std::make_pair(run.first, run.last));
  if (one != held.end()) held.erase(one);
  if (held.empty()) s.runs.erase(it);
}
std::vector<QString> savingPathsIn(const DrawingRun &run) {
  std::vector<QString> out;
  SavingList &s = savingList();
  const std::lock_guard<std::mutex> hold(s.lock);
  for (const auto &[path, count] : s.paths)
    if (count > 0 && run.holds(path)) out.push_back(path);
  return out;
}
bool savingContains(const QString &path) {
  return savingCount(path) > 0;
}
bool savingEmpty() {
  SavingList &s = savingList();
  const std::lock_guard<std::mutex> hold(s.lock);
  return s.paths.empty() && s.runs.empty();
}

QCoro::Task<void> waitUntilNotSaving(QString path) {
  while (savingContains(path)) co_await QCoro::sleepFor(10ms);
}

QCoro::Task<void> waitUntilNothingSaving() {
  while (!savingEmpty()) co_await QCoro::sleepFor(10ms);
}

static QCoro::Task<void> waitForBoth(const QString &a, const QString &b) {
  for (;;) {
    if (savingContains(a) || savingContains(b)) {
      co_await QCoro::sleepFor(10ms);
      continue;
    }
    co_return;
  }
}

bool deleteFileOrDirSync(const QString &path) {
  if (copy_journal::removeIntoJournal(path)) return true;
  copy_journal::beforeChange(path);
  QFileInfo info(path);
  if (info.isDir() && !info.isSymLink()) return QDir(path).removeRecursively();
  if (info.exists() || info.isSymLink()) return QFile::remove(path);
  return true;
}

QCoro::Task<void> deleteFileOrDir(QString path) {
  co_await waitUntilNotSaving(path);
  qInfo().noquote() << "delete" << path;
  deleteFileOrDirSync(path);
}

// True when both paths name the same existing file (or the same link).
static bool samePath(const QString &a, const QString &b) {
  if (a == b) return true;
  const QFileInfo fa(a), fb(b);
  if (fa.absoluteFilePath() == fb.absoluteFilePath()) return true;
  if (fa.isSymLink() || fb.isSymLink()) return false;
  const QString ca = fa.canonicalFilePath(), cb = fb.canonicalFilePath();
  return !ca.isEmpty() && ca == cb;
}

// A name beside `to` for the file being written, in the same folder so the
// final rename never crosses devices.
static QString besideName(const QString &to) {
  return combinePath(deletingLastPathComponent(QFileInfo(to).absoluteFilePath()),
                     "." + lastPathComponent(to) + ".part-" + uniqueId().left(8));
}

static bool renameOver(const QString &from, const QString &to, QString *error, int *code = nullptr) {
  if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0) return true;
  const int e = errno;
  if (code) *code = e;
  if (error) *error = QString::fromLocal8Bit(std::strerror(e));
  return false;
}

// Writes a complete copy beside the target and renames it over the target,
// so the old target stays whole until the new one is.
static bool copyFileSync(const QString &from, const QString &to, QString *error = nullptr) {
  auto fail = [&](const QString &why) {
    const QString text = "Cannot copy " + from + " to " + to + ": " + why;
    qInfo().noquote() << text;
    if (error) *error = text;
    return false;
  };
  if (samePath(from, to)) return QFileInfo(from).isFile() ? true : fail("no such file");
  if (const QString folder = notOwnFolderOnTheWay(to); !folder.isEmpty())
    return fail(folder + " is not a folder of the working copy");
  if (unreadable(from)) return fail(QString::fromLocal8Bit(std::strerror(EACCES)));
  QFile src;
  if (const ReadFailure failure = openRegularFile(src, from); failure != ReadFailure::None)
    return fail(readFailureText(failure));
  const QString part = besideName(to);
  QFile dst(part);
  if (!dst.open(QIODevice::WriteOnly | QIODevice::Truncate)) return fail(dst.errorString());
  QByteArray chunk;
  for (;;) {
    chunk = src.read(1 << 20);
    if (chunk.isEmpty()) break;
    if (dst.write(chunk) != chunk.size()) {
      const QString why = dst.errorString();
      dst.close();
      QFile::remove(part);
      return fail(why);
    }
  }
  const bool readFailed = src.error() != QFileDevice::NoError;
  const QString readWhy = src.errorString();
  if (!dst.flush() || readFailed) {
    const QString why = readFailed ? readWhy : dst.errorString();
    dst.close();
    QFile::remove(part);
    return fail(why);
  }
  dst.close();
  dst.setPermissions(src.permissions());
  QString why;
  copy_journal::beforeChange(to);
  if (!renameOver(part, to, &why)) {
    QFile::remove(part);
    return fail(why);
  }
  return true;
}

QCoro::Task<bool> copyFile(QString from, QString to) {
  co_await waitForBoth(from, to);
  co_return copyFileSync(from, to);
}

QCoro::Task<bool> moveFile(QString from, QString to) {
  co_await waitForBoth(from, to);
  if (samePath(from, to)) {
    if (fileExists(from)) co_return true;
    qInfo().noquote() << "move failed" << from << "->" << to << ": no such file";
    co_return false;
  }
  // Two hard links of one file: a rename between them does nothing, and the
  // content already lies at the target.
  struct stat a {
  }, b{};
  if (::lstat(QFile::encodeName(from).constData(), &a) == 0 &&
      ::lstat(QFile::encodeName(to).constData(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
      S_ISREG(a.st_mode)) {
    copy_journal::beforeChange(from);
    co_return QFile::remove(from);
  }
  if (refuseWriteThroughLink(to)) co_return false;
  copy_journal::beforeChange(from);
  copy_journal::beforeChange(to);
  // rename replaces the target in one step: it is never missing meanwhile.
  QString why;
  int code = 0;
  if (renameOver(from, to, &why, &code)) co_return true;
  if (code == EXDEV && QFileInfo(from).isFile() && !QFileInfo(from).isSymLink()) {
    if (copyFileSync(from, to)) {
      QFile::remove(from);
      co_return true;
    }
    co_return false;
  }
  qInfo().noquote() << "move failed" << from << "->" << to << ":" << why;
  co_return false;
}

QCoro::Task<bool> moveDir(QString from, QString to) {
  co_await waitForBoth(from, to);
  QFileInfo target(to);
  if (target.isDir() && QDir(to).isEmpty()) QDir().rmdir(to);
  if (!QDir().rename(from, to)) {
    qInfo().noquote() << "move failed" << from << "->" << to;
    co_return false;
  }
  co_return true;
}

bool copyDirSync(const QString &from, const QString &to, QString *error) {
  if (!createDir(to)) {
    if (error) *error = "Cannot create the folder " + to;
    return false;
  }
  if (!QFileInfo(from).isDir()) {
    qInfo().noquote() << "copy failed: no folder" << from;
    if (error) *error = "No folder " + from;
    return false;
  }
  QStringList names;
  QString why;
  if (!listFolder(from, names, &why)) {
    qInfo().noquote() << why;
    if (error) *error = why;
    return false;
  }
  std::sort(names.begin(), names.end());
  for (const QString &name : names) {
    const QString source = combinePath(from, name);
    const QFileInfo e(source);
    if (e.isSymLink()) continue;  // never follow or recreate links
    const QString target = combinePath(to, name);
    if (e.isDir()) {
      if (!copyDirSync(source, target, error)) return false;
    } else if (e.isFile()) {
      if (!copyFileSync(source, target, error)) return false;
    }
  }
  return true;
}

QCoro::Task<bool> copyDir(QString from, QString to) {
  co_return copyDirSync(from, to);
}

// ---- ids, names, numbers ---------------------------------------------------

QString uniqueId() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

QString newUntitledName(const QStringList &names) {
  if (!names.contains("Untitled")) return "Untitled";
  for (int i = 2;; ++i) {
    QString n = "Untitled " + QString::number(i);
    if (!names.contains(n)) return n;
  }
}

QString strip(const QString &text) {
  int b = 0, e = text.size();
  while (b < e && text[b] == '.') ++b;
  while (e > b && text[e - 1] == '.') --e;
  return text.mid(b, e - b).trimmed();
}

QString fitNameBytes(const QString &name, qsizetype maxBytes) {
  qsizetype bytes = 0, end = 0;
  while (end < name.size()) {
    const char32_t c = name.at(end).unicode();
    const bool pair = QChar::isHighSurrogate(c) && end + 1 < name.size() && name.at(end + 1).isLowSurrogate();
    const qsizetype units = pair ? 2 : 1;
    const qsizetype size = pair ? 4 : c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    if (bytes + size > maxBytes) break;
    bytes += size;
    end += units;
  }
  return name.left(end);
}

QString nameWithSuffix(const QString &stem, const QString &suffix) {
  return fitNameBytes(stem, std::max<qsizetype>(0, kMaxNameBytes - suffix.toUtf8().size())) + suffix;
}

QString sanitizeFileName(const QString &text) {
  static const QString banned = QStringLiteral("|\\?*<\":>+[]/'");
  QString out;
  out.reserve(text.size());
  for (QChar c : text)
    if (!banned.contains(c)) out.append(c);
  return strip(out);
}

bool containsList(const std::vector<std::vector<qint64>> &lists, const std::vector<qint64> &list) {
  for (const auto &l : lists)
    if (l == list) return true;
  return false;
}

qint64 stringToInt(const QString &text) {
  QString t = text.trimmed();
  bool neg = false;
  if (t.startsWith('-') || t.startsWith('+')) {
    neg = t.startsWith('-');
    t = t.mid(1);
  }
  bool ok = false;
  quint64 magnitude;
  if (t.startsWith("0x") || t.startsWith("0X")) {
    // Hexadecimal is read as the bits of a 64-bit value (colours).
    magnitude = t.mid(2).toULongLong(&ok, 16);
  } else {
    for (QChar c : t)
      if (!c.isDigit()) return 0;
    magnitude = t.toULongLong(&ok, 10);
    // A decimal beyond the 64-bit range is not an integer we can hold.
    const quint64 limit = neg ? quint64(1) << 63 : (quint64(1) << 63) - 1;
    if (ok && magnitude > limit) return 0;
  }
  if (!ok) return 0;
  // Unsigned negation wraps instead of overflowing; the conversion back is
  // modular.
  return qint64(neg ? 0 - magnitude : magnitude);
}

double stringToDouble(const QString &text) {
  bool ok = false;
  double v = text.trimmed().toDouble(&ok);
  return ok ? v : 0.0;
}

int hundredTo255(int value) {
  return static_cast<int>(std::round(value * 2.55));
}

double radians(double degrees) {
  return degrees * M_PI / 180.0;
}

QString rgbToHex(QRgb colour) {
  return QString("%1%2%3")
      .arg(qRed(colour), 2, 16, QChar('0'))
      .arg(qGreen(colour), 2, 16, QChar('0'))
      .arg(qBlue(colour), 2, 16, QChar('0'))
      .toUpper();
}

QRgb hexToRgb(const QString &text) {
  QString digits;
  if (text.size() == 6)
    digits = "ff" + text;
  else if (text.size() == 8)
    digits = text;
  else
    return 0xFF000000;
  bool ok = false;
  quint64 v = digits.toULongLong(&ok, 16);
  if (!ok) return 0xFF000000;
  for (QChar c : text)
    if (!isxdigit(c.toLatin1())) return 0xFF000000;
  return static_cast<QRgb>(v);
}

bool isInsideBox(QSizeF size, QPointF p) {
  return p.x() >= 0 && p.x() <= size.width() && p.y() >= 0 && p.y() <= size.height();
}

const QStringList &imageFormats() {
  static const QStringList l = {"png",  "jpg", "jpeg", "bmp",  "gif", "webp",
                                "tiff", "tif", "psd",  "heif", "heic"};
  return l;
}
const QStringList &videoFormats() {
  static const QStringList l = {"mov", "mp4", "m4v"};
  return l;
}
const QStringList &audioFormats() {
  static const QStringList l = {"wav", "mp3", "aif", "aiff", "m4a"};
  return l;
}

}  // namespace zt
