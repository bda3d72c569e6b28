#include "utils/CopyJournal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "utils/ActionQueue.h"
#include "utils/Utils.h"
#include "utils/WorkerPools.h"

namespace zt::copy_journal {

namespace {

// The changes of one tracked copy since its last commit.
struct Tracked {
  QString root;     // clean, without a trailing slash
  QString journal;  // root + ".journal"
  quint64 generation = 0;
  int log = -1;     // the generation's log, open once it has a note
  QSet<QString> touched;
  int nextAside = 0;
};

struct Journals {
  std::mutex lock;
  std::vector<Tracked> tracked;
  std::atomic<int> count{0};
  std::atomic<bool> pending{false};
  std::atomic<bool> armed{false};
  std::atomic<bool> held{false};
  std::vector<std::function<bool()>> quietChecks;
  QPointer<QTimer> timer;
};

Journals &journals() {
  static Journals j;
  return j;
}

QByteArray enc(const QString &path) {
  return QFile::encodeName(path);
}

QString generationFolder(const Tracked &t) {
  return t.journal + QLatin1Char('/') + QString::number(t.generation);
}

// Removes an entry and everything below it without following a link.
bool removeTree(const QString &path) {
  struct stat st {};
  if (::lstat(enc(path).constData(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return ::unlink(enc(path).constData()) == 0;
  return QDir(path).removeRecursively();
}

// A folder's before-image: the same tree, its files hard links of the ones
// there now (drawing and description files are only ever replaced whole, so
// a link keeps what they hold now).
bool linkTreeAside(const QString &from, const QString &to, QString *why) {
  if (::mkdir(enc(to).constData(), 0700) != 0) {
    *why = QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  DIR *dir = ::opendir(enc(from).constData());
  if (!dir) {
    *why = QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  bool ok = true;
  while (const dirent *e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    const QString name = QFile::decodeName(e->d_name);
    const QString a = from + QLatin1Char('/') + name, b = to + QLatin1Char('/') + name;
    struct stat st {};
    if (::lstat(enc(a).constData(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      ok = linkTreeAside(a, b, why) && ok;
    } else if (::link(enc(a).constData(), enc(b).constData()) != 0) {
      ok = false;
      *why = QString::fromLocal8Bit(std::strerror(errno));
    }
  }
  ::closedir(dir);
  return ok;
}

Tracked *trackedFor(Journals &j, const QString &path, QString *relative) {
  for (Tracked &t : j.tracked) {
    if (path.size() <= t.root.size() + 1 || !path.startsWith(t.root) || path[t.root.size()] != QLatin1Char('/'))
      continue;
    *relative = path.mid(t.root.size() + 1);
    return &t;
  }
  return nullptr;
}

bool openLog(Tracked &t) {
  if (t.log >= 0) return true;
  const QString folder = generationFolder(t);
  // Made only inside the temporary folder taken, never through a link put
  // in its place.
  if (const QString notOwn = notOwnFolderOnTheWay(folder + QStringLiteral("/log")); !notOwn.isEmpty()) {
    qInfo().noquote() << "cannot keep the journal of" << t.root << ":" << notOwn << "is not a folder of its own";
    return false;
  }
  ::mkdir(enc(t.journal).constData(), 0700);
  ::mkdir(enc(folder).constData(), 0700);
  t.log = ::open(enc(folder + QStringLiteral("/log")).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                 0600);
  if (t.log < 0) qInfo().noquote() << "cannot keep the journal of" << t.root << ":" << std::strerror(errno);
  return t.log >= 0;
}

bool writeNote(int fd, const QByteArray &line) {
  // One write per note, so a kill leaves a note whole or cut short (and a
  // cut one, never ended by its newline, is read as never written).
  qsizetype done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.constData() + done, size_t(line.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

void dropLater(const QString &folder, bool logFirst) {
  QThreadPool &pool = journalPool();
  pool.start([folder, logFirst] {
    // Never through a link put in the temporary folder's place.
    if (!notOwnFolderOnTheWay(folder + QStringLiteral("/log")).isEmpty()) return;
    // The log goes first: a copy whose journal has no log is committed.
    if (logFirst) ::unlink(enc(folder + QStringLiteral("/log")).constData());
    removeTree(folder);
  });
}

void arm() {
  Journals &j = journals();
  j.pending = true;
  if (j.armed.exchange(true)) return;
  QTimer *timer = j.timer;
  if (!timer) {
    j.armed = false;
    return;
  }
  QMetaObject::invokeMethod(timer, [timer] { timer->start(); }, Qt::QueuedConnection);
}

bool validRelative(const QString &rel) {
  if (rel.isEmpty() || rel.startsWith(QLatin1Char('/'))) return false;
  for (const QString &part : rel.split(QLatin1Char('/')))
    if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) return false;
  return true;
}

}  // namespace

QString journalOf(const QString &root) {
  return QDir::cleanPath(root) + QStringLiteral(".journal");
}

void track(const QString &root) {
  Journals &j = journals();
  if (!j.timer && QCoreApplication::instance()) {
    auto *timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer] {
      Journals &js = journals();
      js.armed = false;
      if (commitIfQuiet()) {
        timer->stop();
      } else {
        js.armed = true;
      }
    });
    j.timer = timer;
  }
  Tracked t;
  t.root = QDir::cleanPath(root);
  t.journal = journalOf(t.root);
  struct stat st {};
  if (::lstat(enc(t.journal).constData(), &st) == 0) dropLater(t.journal, false);
  const std::lock_guard<std::mutex> hold(j.lock);
  for (const Tracked &o : j.tracked)
    if (o.root == t.root) return;
  // Each start of tracking begins at a generation no earlier journal of
  // this name used, so a drop still queued never takes a new one's notes.
  t.generation = quint64(QDateTime::currentMSecsSinceEpoch()) * 1000;
  j.tracked.push_back(std::move(t));
  ++j.count;
}

void untrack(const QString &root) {
  Journals &j = journals();
  const QString clean = QDir::cleanPath(root);
  const std::lock_guard<std::mutex> hold(j.lock);
  const auto it = std::find_if(j.tracked.begin(), j.tracked.end(), [&](const Tracked &t) { return t.root == clean; });
  if (it == j.tracked.end()) return;
  if (it->log >= 0) ::close(it->log);
  dropLater(it->journal, false);
  j.tracked.erase(it);
  --j.count;
}

void beforeChange(const QString &path) {
  Journals &j = journals();
  if (j.count.load() == 0 || path.isEmpty()) return;
  const QString clean = QDir::cleanPath(path);
  const std::lock_guard<std::mutex> hold(j.lock);
  QString rel;
  Tracked *t = trackedFor(j, clean, &rel);
  if (!t || t->touched.contains(rel) || !validRelative(rel)) return;
  if (!openLog(*t)) return;
  const QByteArray name = QUrl::toPercentEncoding(rel);
  struct stat st {};
  QByteArray note;
  if (::lstat(enc(clean).constData(), &st) != 0) {
    note = "C " + name + "\n";
  } else {
    // The before-image is in place before the note that names it.
    const QString aside = QString::number(t->nextAside++);
    const QString asidePath = generationFolder(*t) + QLatin1Char('/') + aside;
    QString why;
    bool kept;
    if (S_ISDIR(st.st_mode)) {
      kept = linkTreeAside(clean, asidePath, &why);
      note = "D " + name + " " + aside.toLatin1() + "\n";
    } else {
      kept = ::link(enc(clean).constData(), enc(asidePath).constData()) == 0;
      if (!kept) why = QString::fromLocal8Bit(std::strerror(errno));
      note = "K " + name + " " + aside.toLatin1() + "\n";
    }
    if (!kept) qInfo().noquote() << "cannot keep what" << clean << "was:" << why;
  }
  if (!writeNote(t->log, note)) {
    qInfo().noquote() << "cannot write the journal of" << t->root << ":" << std::strerror(errno);
    return;
  }
  t->touched.insert(rel);
  arm();
}

bool removeIntoJournal(const QString &path) {
  Journals &j = journals();
  if (j.count.load() == 0 || path.isEmpty()) return false;
  const QString clean = QDir::cleanPath(path);
  const std::lock_guard<std::mutex> hold(j.lock);
  QString rel;
  Tracked *t = trackedFor(j, clean, &rel);
  if (!t || t->touched.contains(rel) || !validRelative(rel)) return false;
  struct stat st {};
  if (::lstat(enc(clean).constData(), &st) != 0 || !openLog(*t)) return false;
  const QString aside = QString::number(t->nextAside++);
  // Noted before the move: a kill in between leaves a note whose aside is
  // not there, which the roll-back passes over as the entry never moved.
  if (!writeNote(t->log, "K " + QUrl::toPercentEncoding(rel) + " " + aside.toLatin1() + "\n")) return false;
  t->touched.insert(rel);
  if (::rename(enc(clean).constData(), enc(generationFolder(*t) + QLatin1Char('/') + aside).constData()) != 0) {
    t->touched.remove(rel);
    return false;
  }
  arm();
  return true;
}

bool pending() {
  return journals().pending.load();
}

void addQuietCheck(std::function<bool()> check) {
  journals().quietChecks.push_back(std::move(check));
}

bool commitIfQuiet() {
  Journals &j = journals();
  if (!j.pending.load()) return true;
  if (j.held.load() || actionRunning() || !savingEmpty()) return false;
  for (const auto &check : j.quietChecks)
    if (!check()) return false;
  const std::lock_guard<std::mutex> hold(j.lock);
  for (Tracked &t : j.tracked) {
    if (t.log < 0) continue;
    ::close(t.log);
    t.log = -1;
    dropLater(generationFolder(t), true);
    ++t.generation;
    t.touched.clear();
    t.nextAside = 0;
  }
  j.pending = false;
  return true;
}

void finishCommits() {
  journalPool().waitForDone();
}

void setHeldForTest(bool held) {
  journals().held = held;
  if (!held && journals().pending.load()) arm();
}

RollBack rollBack(const QString &root) {
  RollBack result;
  const QString clean = QDir::cleanPath(root);
  const QString journal = journalOf(clean);
  struct stat st {};
  if (::lstat(enc(journal).constData(), &st) != 0) return result;
  if (!S_ISDIR(st.st_mode)) {
    ::unlink(enc(journal).constData());
    return result;
  }
  // Every generation whose log is still there was never committed; the
  // newest is undone first.
  std::vector<quint64> generations;
  for (const QString &name : QDir(journal).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
    bool number = false;
    const quint64 g = name.toULongLong(&number);
    if (number && QFileInfo(journal + QLatin1Char('/') + name + QStringLiteral("/log")).isFile())
      generations.push_back(g);
  }
  std::sort(generations.rbegin(), generations.rend());
  for (const quint64 g : generations) {
    const QString folder = journal + QLatin1Char('/') + QString::number(g);
    QFile log(folder + QStringLiteral("/log"));
    if (!log.open(QIODevice::ReadOnly)) {
      result.problems << QStringLiteral("the journal %1 cannot be read").arg(log.fileName());
      continue;
    }
    const QByteArray all = log.readAll();
    std::vector<QList<QByteArray>> notes;
    qsizetype start = 0;
    for (;;) {
      const qsizetype end = all.indexOf('\n', start);
      if (end < 0) break;  // a note cut short by the kill: its change was never made
      notes.push_back(all.mid(start, end - start).split(' '));
      start = end + 1;
    }
    for (auto it = notes.rbegin(); it != notes.rend(); ++it) {
      const QList<QByteArray> &n = *it;
      if (n.size() < 2) continue;
      const QString rel = QUrl::fromPercentEncoding(n[1]);
      if (!validRelative(rel)) continue;
      const QString path = clean + QLatin1Char('/') + rel;
      if (n[0] == "C") {
        if (!removeTree(path)) result.problems << QStringLiteral("%1 could not be removed").arg(rel);
        ++result.restored;
        continue;
      }
      if ((n[0] != "K" && n[0] != "D") || n.size() < 3) continue;
      const QString aside = folder + QLatin1Char('/') + QString::fromLatin1(n[2]);
      struct stat a {};
      if (::lstat(enc(aside).constData(), &a) != 0) {
        // An entry noted just before its move into the journal, and killed
        // before the move: it is still where it was.
        struct stat here {};
        if (::lstat(enc(path).constData(), &here) != 0)
          result.problems << QStringLiteral("what %1 held was not kept").arg(rel);
        continue;
      }
      struct stat now {};
      if (::lstat(enc(path).constData(), &now) == 0 && (S_ISDIR(now.st_mode) || S_ISDIR(a.st_mode)))
        removeTree(path);
      QDir().mkpath(deletingLastPathComponent(path));
      if (::rename(enc(aside).constData(), enc(path).constData()) != 0)
        result.problems << QStringLiteral("%1 could not be put back: %2").arg(rel, QString::fromLocal8Bit(std::strerror(errno)));
      else
        ++result.restored;
    }
  }
  removeTree(journal);
  return result;
}

}  // namespace zt::copy_journal
