#include "utils/DeferredLinks.h"

#include <fcntl.h>
#include <qcoro/qcorofuture.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "utils/ActionQueue.h"
#include "utils/Utils.h"

namespace zt {

namespace {

bool isLayerFolderName(const QString &name) {
  return name.size() == 4 &&
         std::all_of(name.begin(), name.end(), [](QChar c) { return c >= '0' && c <= '9'; });
}

// The worker's own threads: the first frame's pictures are decoded on the
// shared pool meanwhile, and must not queue behind links.
QThreadPool &linkPool() {
  static QThreadPool *pool = [] {
    auto *p = new QThreadPool;
    p->setMaxThreadCount(2);
    return p;
  }();
  return *pool;
}

// Links of one batch: few enough that a reader waiting for one of them is
// not kept long, enough that the folder is listed once for many links.
constexpr qsizetype kBatch = 32;

}  // namespace

namespace {
std::mutex startedMutex;
std::vector<std::weak_ptr<DeferredLinks>> &started() {
  static std::vector<std::weak_ptr<DeferredLinks>> all;
  return all;
}
}  // namespace

QCoro::Task<void> DeferredLinks::waitForEvery() {
  std::vector<std::shared_ptr<DeferredLinks>> unfinished;
  {
    std::lock_guard<std::mutex> lock(startedMutex);
    auto &all = started();
    std::erase_if(all, [](const std::weak_ptr<DeferredLinks> &w) {
      const auto l = w.lock();
      return !l || l->finished();
    });
    for (const auto &w : all)
      if (auto l = w.lock()) unfinished.push_back(std::move(l));
  }
  // Whoever waits for them all has them linked now, first frame or not.
  for (const auto &l : unfinished) {
    l->start();
    co_await l->allDone();
  }
}

std::function<void()> &DeferredLinks::beforeWorkerBatch() {
  static std::function<void()> hook;
  return hook;
}

DeferredLinks::DeferredLinks(QString from, QString to) : from_(std::move(from)), to_(std::move(to)) {
  allDone_ = done_.future();
  done_.start();
}

void DeferredLinks::settle() {
  if (!planned_ || left_ != 0 || allDone_.isFinished()) return;
  done_.finish();
}

DeferredLinks::~DeferredLinks() {
  cancel();
  worker_.waitForFinished();
  if (sourceFd_ >= 0) ::close(sourceFd_);
  // A working copy closed while drawings were left: the note goes with it.
  if (!isDirectory(to_)) QFile::remove(notePath(to_));
}

QString DeferredLinks::notePath(const QString &workingCopy) {
  return QDir::cleanPath(workingCopy) + QStringLiteral(".unlinked");
}

namespace {

QString identityOfFolder(const QString &path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return QString("%1:%2").arg(quint64(st.st_dev)).arg(quint64(st.st_ino));
}

// The note's line that stands for every folder: the first part is under way.
const QString kOpenUnderWay = QStringLiteral("*");

// A path on one line of the note, whatever its name holds.
QString noteLine(const QString &path) {
  return QString::fromLatin1(path.toUtf8().toPercentEncoding("/"));
}
QString pathOfNoteLine(const QString &line) {
  return QString::fromUtf8(QByteArray::fromPercentEncoding(line.toLatin1()));
}

// A layer folder's line of the note: its name and the identity the open
// saw, so that the next start takes from that very folder or none.
QString folderLine(const QString &name, const QString &identity) {
  return name + QLatin1Char(' ') + identity;
}
std::pair<QString, QString> folderOfLine(const QString &line) {
  const qsizetype space = line.indexOf(QLatin1Char(' '));
  if (space < 0) return {line, QString()};
  return {line.left(space), line.mid(space + 1)};
}

}  // namespace

void DeferredLinks::writeNote() {
  QStringList lacking;
  for (const Folder &f : folders_)
    if (f.left > 0 || f.failed) lacking << folderLine(f.name, folderIdentity_.value(f.name));
  if (lacking.isEmpty()) {
    QFile::remove(notePath(to_));
    return;
  }
  if (!writeTextFileAtomic(notePath(to_),
                           QStringList{noteLine(from_), sourceIdentity_, lacking.join('\n')}.join('\n')))
    qInfo().noquote() << "cannot write" << notePath(to_);
}

void DeferredLinks::done(Folder &f, State &s) {
  s = State::Done;
  --left_;
  // Cancelled, the copy is about to go: its note stays as it was, so a
  // program killed before the copy went still completes it at its start.
  if (--f.left == 0 && !cancelled_) writeNote();
}

DeferredLinks::Leftover DeferredLinks::completeLeftover(const QString &workingCopy, Lack *lack) {
  const QString note = notePath(workingCopy);
  if (!QFileInfo::exists(note)) return Leftover::Whole;
  const QStringList lines = readTextFile(note);
  if (lines.value(2) == kOpenUnderWay) return Leftover::OpenUnfinished;
  const QString from = pathOfNoteLine(lines.value(0));
  QStringList folders;
  for (const QString &line : lines.mid(2))
    if (isLayerFolderName(folderOfLine(line).first)) folders << folderOfLine(line).first;
  auto lacking = [&](const QStringList &which, const QString &why) {
    qInfo().noquote() << "cannot complete" << workingCopy << "from" << from << ":" << why;
    if (lack) *lack = Lack{from, which, why};
    return Leftover::Lacking;
  };
  // Only from the very folder the open took the rest from.
  if (lines.size() < 3 || from.isEmpty() || !QFileInfo::exists(from))
    return lacking(folders, "the folder " + from + " is gone");
  const int fromFd = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fromFd < 0 || identityOfFolder(from) != lines.value(1) || identityOf(fromFd) != lines.value(1)) {
    if (fromFd >= 0) ::close(fromFd);
    return lacking(folders, "the folder " + from + " is no longer the one it was opened from");
  }
  QStringList short_;
  QString why;
  for (const QString &line : lines.mid(2)) {
    const auto [folder, identity] = folderOfLine(line);
    if (!isLayerFolderName(folder)) continue;
    const QString target = combinePath(workingCopy, folder);
    // A folder the program had taken away: nothing to complete.
    if (!isDirectory(target)) continue;
    // The drawings it lacks: those of the project not at their names in
    // the copy. A folder named here was never renamed, renumbered or
    // emptied (that takes all of its drawings first), so each name the
    // copy lacks is one still to be linked. Listed only when the folder at
    // the name is the one the open read; linking checks that again.
    QString failed;
    if (identity.isEmpty() || identityOfFolder(combinePath(from, folder)) != identity) {
      failed = "Cannot read the folder " + combinePath(from, folder) + ": " + replacedFolderText();
    } else {
      QStringList missing;
      for (const QString &name : contentsOfDir(combinePath(from, folder)))
        if (name.endsWith(QLatin1String(".png")) && !QFileInfo::exists(combinePath(target, name)))
          missing << name;
      if (!missing.isEmpty()) linkFilesOf(fromFd, from, workingCopy, folder, identity, missing, &failed);
    }
    if (!failed.isEmpty()) {
      short_ << folder;
      if (why.isEmpty()) why = failed;
    }
  }
  ::close(fromFd);
  if (!short_.isEmpty()) return lacking(short_, why);
  QFile::remove(note);
  return Leftover::Whole;
}

DeferredLinks::Folder *DeferredLinks::folderNamed(const QString &name) {
  const auto it = folderIndex_.constFind(name);
  return it == folderIndex_.constEnd() ? nullptr : &folders_[*it];
}

const DeferredLinks::Folder *DeferredLinks::folderNamed(const QString &name) const {
  const auto it = folderIndex_.constFind(name);
  return it == folderIndex_.constEnd() ? nullptr : &folders_[*it];
}

bool DeferredLinks::linkFirst(QString *error) {
  // The drawings left for later come from the folder opened, held open,
  // whatever is renamed or put at its path meanwhile.
  sourceFd_ = ::open(QFile::encodeName(from_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (sourceFd_ >= 0) {
    sourceIdentity_ = identityOf(sourceFd_);
    // A program killed from here to the end of the first part leaves a
    // working copy with nothing of the user's in it.
    writeTextFileAtomic(notePath(to_),
                        QStringList{noteLine(from_), sourceIdentity_, kOpenUnderWay}.join('\n'));
  }
  if (sourceFd_ < 0) {
    const QString text =
        "Cannot read the folder " + from_ + ": " + QString::fromLocal8Bit(std::strerror(errno));
    qInfo().noquote() << text;
    if (error) *error = text;
    std::lock_guard<std::mutex> lock(mutex_);
    planned_ = true;
    cancelled_ = true;
    settle();
    return false;
  }
  const QString root = from_.endsWith(QLatin1Char('/')) ? from_ : from_ + QLatin1Char('/');
  // Asked from the walk's workers at once.
  std::mutex noting;
  std::map<QString, std::vector<QString>> later;
  std::map<QString, QString> identities;
  const auto seen = [&](const QString &source, const QString &identity) {
    const QString rest = source.mid(root.size());
    if (!source.startsWith(root) || !isLayerFolderName(rest)) return;
    std::lock_guard<std::mutex> lock(noting);
    identities[rest] = identity;
  };
  const bool ok = linkTree(
      from_, to_, error,
      [&](const QString &source) {
        // A drawing: a PNG name right inside a four-digit folder of the root.
        if (!source.startsWith(root) || !source.endsWith(QLatin1String(".png"))) return true;
        // One that cannot be read is refused by the walk now, naming it, as
        // before any drawing was left for later.
        if (unreadable(source) || ::access(QFile::encodeName(source).constData(), R_OK) != 0) return true;
        const QString rest = source.mid(root.size());
        const qsizetype slash = rest.indexOf(QLatin1Char('/'));
        if (slash != 4 || rest.indexOf(QLatin1Char('/'), slash + 1) >= 0 || !isLayerFolderName(rest.left(4)))
          return true;
        std::lock_guard<std::mutex> lock(noting);
        later[rest.left(4)].push_back(rest.mid(5));
        return false;
      },
      seen);
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto &[name, identity] : identities) folderIdentity_.insert(name, identity);
  for (auto &[name, files] : later) {
    std::sort(files.begin(), files.end());
    Folder f;
    f.name = name;
    for (const QString &file : files) f.state.insert(file, State::Pending);
    left_ += qsizetype(files.size());
    f.left = qsizetype(files.size());
    f.files = std::move(files);
    folderIndex_.insert(name, folders_.size());
    folders_.push_back(std::move(f));
  }
  planned_ = true;
  // After a failure nothing more is linked: the open is refused.
  if (!ok) {
    cancelled_ = true;
    for (Folder &f : folders_) {
      for (const QString &file : f.files) f.state[file] = State::Done;
      f.left = 0;
    }
    left_ = 0;
    // The copy is removed by the caller.
    QFile::remove(notePath(to_));
  } else {
    writeNote();
  }
  settle();
  return ok;
}

void DeferredLinks::enlist() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (enlisted_ || cancelled_ || left_ == 0) return;
    enlisted_ = true;
  }
  std::lock_guard<std::mutex> lock(startedMutex);
  started().push_back(weak_from_this());
  setBeforeEveryAction(&DeferredLinks::waitForEvery);
}

void DeferredLinks::start() {
  enlist();
  std::lock_guard<std::mutex> lock(mutex_);
  if (workerStarted_ || cancelled_ || left_ == 0) return;
  workerStarted_ = true;
  worker_ = QtConcurrent::run(&linkPool(), [this] { runWorker(); });
}

void DeferredLinks::link(const QString &folder, const QStringList &files) {
  QString why, identity;
  bool ok = true;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // A cancelled copy is about to be removed: nothing is made in it.
    ok = !cancelled_;
    identity = folderIdentity_.value(folder);
  }
  if (ok) ok = linkFilesOf(sourceFd_, from_, to_, folder, identity, files, &why);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ok && !cancelled_ && failure_.isEmpty())
    failure_ = why.isEmpty() ? "Cannot share the files of " + combinePath(from_, folder) : why;
  if (Folder *f = folderNamed(folder)) {
    if (!ok && !cancelled_) {
      f->failed = true;
      for (const QString &file : files)
        if (!QFileInfo::exists(combinePath(combinePath(to_, folder), file))) ++f->unlinked;
    }
    for (const QString &file : files) {
      auto it = f->state.find(file);
      if (it != f->state.end() && *it == State::Linking) done(*f, *it);
    }
  }
  settle();
  changed_.notify_all();
}

void DeferredLinks::waitForLinking(std::unique_lock<std::mutex> &lock, Folder &f, const QStringList &names) {
  changed_.wait(lock, [&] {
    return std::none_of(names.begin(), names.end(),
                        [&](const QString &n) { return f.state.value(n) == State::Linking; });
  });
}

void DeferredLinks::claim(const QString &folder, const QString &file) {
  std::unique_lock<std::mutex> lock(mutex_);
  Folder *f = folderNamed(folder);
  if (!f) return;
  auto it = f->state.find(file);
  if (it == f->state.end() || *it == State::Done) return;
  if (*it == State::Pending) {
    *it = State::Linking;
    lock.unlock();
    link(folder, {file});
    return;
  }
  waitForLinking(lock, *f, {file});
}

void DeferredLinks::claimFolder(const QString &folder) {
  std::unique_lock<std::mutex> lock(mutex_);
  Folder *f = folderNamed(folder);
  if (!f) return;
  QStringList mine, theirs;
  for (const QString &file : f->files) {
    State &s = f->state[file];
    if (s == State::Pending) {
      s = State::Linking;
      mine << file;
    } else if (s == State::Linking) {
      theirs << file;
    }
  }
  if (!mine.isEmpty()) {
    lock.unlock();
    link(folder, mine);
    lock.lock();
    f = folderNamed(folder);
  }
  if (!theirs.isEmpty()) waitForLinking(lock, *f, theirs);
}

void DeferredLinks::claimAll() {
  QStringList names;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Folder &f : folders_) names << f.name;
  }
  for (const QString &name : names) claimFolder(name);
}

QStringList DeferredLinks::pendingIn(const QString &folder) const {
  std::lock_guard<std::mutex> lock(mutex_);
  QStringList out;
  if (const Folder *f = folderNamed(folder))
    for (const QString &file : f->files)
      if (f->state.value(file) != State::Done) out << file;
  return out;
}

bool DeferredLinks::drop(const QString &folder, const QString &file) {
  std::unique_lock<std::mutex> lock(mutex_);
  Folder *f = folderNamed(folder);
  if (!f) return false;
  auto it = f->state.find(file);
  if (it == f->state.end()) return false;
  if (*it == State::Pending) {
    done(*f, *it);
    settle();
    changed_.notify_all();
    return true;
  }
  waitForLinking(lock, *f, {file});
  return false;
}

bool DeferredLinks::finished() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return left_ == 0;
}

QString DeferredLinks::failure() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}

std::vector<std::pair<QString, qsizetype>> DeferredLinks::failedFolders() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::pair<QString, qsizetype>> out;
  for (const Folder &f : folders_)
    if (f.failed) out.emplace_back(f.name, f.unlinked);
  return out;
}

void DeferredLinks::cancel() {
  std::unique_lock<std::mutex> lock(mutex_);
  cancelled_ = true;
  planned_ = true;
  // What was never begun will never be: only the links under way are
  // waited for.
  for (Folder &f : folders_)
    for (const QString &file : f.files) {
      State &s = f.state[file];
      if (s == State::Pending) done(f, s);
    }
  settle();
  changed_.notify_all();
  changed_.wait(lock, [&] { return left_ == 0; });
}

void DeferredLinks::runWorker() {
  for (;;) {
    if (const auto &hook = beforeWorkerBatch()) hook();
    QString folder;
    QStringList batch;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (cancelled_) return;
      for (Folder &f : folders_) {
        for (; f.cursor < f.files.size() && batch.size() < kBatch; ++f.cursor) {
          State &s = f.state[f.files[f.cursor]];
          if (s != State::Pending) continue;
          s = State::Linking;
          batch << f.files[f.cursor];
        }
        if (!batch.isEmpty()) {
          folder = f.name;
          break;
        }
      }
      if (batch.isEmpty()) {
        // Done once the readers' own links have ended too.
        changed_.wait(lock, [&] { return left_ == 0; });
        return;
      }
    }
    link(folder, batch);
  }
}

}  // namespace zt
