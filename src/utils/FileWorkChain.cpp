#include "utils/CopyJournal.h"
#include "utils/FileWorkChain.h"

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <QFuture>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <unordered_map>

#include "utils/ActionQueue.h"
#include "utils/Utils.h"
#include "utils/WorkerPools.h"

namespace zt {

using namespace std::chrono_literals;

namespace {
std::atomic<bool> g_stalled{false};
std::atomic<int> g_delayMs{0};
// Chains with work queued or under way: the working copies are not quiet
// while any has.
std::atomic<int> g_driving{0};
}  // namespace

struct FileWorkChain::State {
  struct Job {
    std::vector<QString> paths;
    std::vector<DrawingRun> runs;
    // Paths that a write outside the chain held when the job was queued.
    std::vector<QString> writtenBefore;
    Work work;
    Done done;
  };
  std::deque<Job> jobs;
  // How many queued or running jobs hold each path.
  std::unordered_map<QString, int> own;
  // The runs of queued or running jobs.
  std::vector<DrawingRun> ownRuns;
  bool driving = false;
  // The job under way on a worker, if any.
  QFuture<QString> current;
  QString failure;
  std::function<void(const QString &)> *onFailure = nullptr;
  int ownCount(const QString &path) const {
    const auto it = own.find(path);
    int n = it == own.end() ? 0 : it->second;
    for (const DrawingRun &r : ownRuns)
      if (r.holds(path)) ++n;
    return n;
  }
  void release(const Job &job) {
    for (const QString &p : job.paths) {
      const auto it = own.find(p);
      if (it != own.end() && --it->second <= 0) own.erase(it);
    }
    savingRemoveAll(job.paths);
    for (const DrawingRun &r : job.runs) {
      const auto it = std::find_if(ownRuns.begin(), ownRuns.end(), [&](const DrawingRun &o) {
        return o.first == r.first && o.last == r.last && o.folder == r.folder;
      });
      if (it != ownRuns.end()) ownRuns.erase(it);
      savingRemoveRun(r);
    }
  }
  bool waitsForWrites(const Job &job) const {
    for (const QString &p : job.writtenBefore)
      if (savingCount(p) > ownCount(p)) return true;
    return false;
  }
};

namespace {

QString runGuarded(const FileWorkChain::Work &work) {
  try {
    return work();
  } catch (const std::exception &e) {
    return QString::fromLocal8Bit(e.what());
  } catch (...) {
    return QStringLiteral("the file work stopped");
  }
}

}  // namespace

FileWorkChain::FileWorkChain() : state_(std::make_shared<State>()) {
  state_->onFailure = &onFailure;
  static const bool counted = [] {
    copy_journal::addQuietCheck([] { return g_driving.load() == 0; });
    return true;
  }();
  (void)counted;
}

FileWorkChain::~FileWorkChain() {
  // Jobs still queued run on without the owner: their paths are released
  // only once done, and nobody is told about a failure any more.
  state_->onFailure = nullptr;
}

void FileWorkChain::post(std::vector<QString> paths, Work work, Done done) {
  post(std::move(paths), {}, std::move(work), std::move(done));
}

void FileWorkChain::post(std::vector<QString> paths, std::vector<DrawingRun> runs, Work work, Done done) {
  State &s = *state_;
  State::Job job;
  for (const QString &p : paths)
    if (savingCount(p) > s.ownCount(p)) job.writtenBefore.push_back(p);
  // Within a run only the files written one by one can be under way.
  for (const DrawingRun &r : runs)
    for (QString &p : savingPathsIn(r))
      if (savingCount(p) > s.ownCount(p)) job.writtenBefore.push_back(std::move(p));
  for (const QString &p : paths) ++s.own[p];
  savingAddAll(paths);
  for (const DrawingRun &r : runs) {
    if (r.last < r.first) continue;
    s.ownRuns.push_back(r);
    savingAddRun(r);
    job.runs.push_back(r);
  }
  job.paths = std::move(paths);
  job.work = std::move(work);
  job.done = std::move(done);
  s.jobs.push_back(std::move(job));
  if (!s.driving) {
    s.driving = true;
    ++g_driving;
    detach(drive(state_));
  }
}

QCoro::Task<void> FileWorkChain::drive(std::shared_ptr<State> s) {
  // The first job starts once the command that queued it has handed the
  // thread back to the event loop: on a busy machine a worker starting at
  // once takes the core the command still needs.
  co_await QCoro::sleepFor(0ms);
  for (;;) {
    if (s->jobs.empty()) break;
    if (g_stalled.load() || s->waitsForWrites(s->jobs.front())) {
      co_await QCoro::sleepFor(5ms);
      continue;
    }
    State::Job job = std::move(s->jobs.front());
    s->jobs.pop_front();
    QString result;
    const bool runs = s->failure.isEmpty();
    if (runs) {
      s->current = QtConcurrent::run(&fileWorkPool(), [work = job.work] {
        if (const int ms = g_delayMs.load(); ms > 0) QThread::msleep(ulong(ms));
        return runGuarded(work);
      });
      QFuture<QString> running = s->current;
      co_await running;
      result = running.resultCount() > 0 ? running.result() : QStringLiteral("the file work stopped");
      s->current = QFuture<QString>();
    } else {
      result = s->failure;
    }
    s->release(job);
    const bool newFailure = runs && !result.isEmpty();
    if (newFailure) {
      s->failure = result;
      qInfo().noquote() << "file work failed:" << result;
    }
    if (job.done) job.done(result);
    if (newFailure && s->onFailure && *s->onFailure) (*s->onFailure)(result);
  }
  s->driving = false;
  --g_driving;
}

bool FileWorkChain::touches(const QString &path) const {
  return state_->ownCount(path) > 0;
}

bool FileWorkChain::idle() const {
  return state_->jobs.empty() && !state_->driving;
}

QCoro::Task<void> FileWorkChain::waitIdle() const {
  std::shared_ptr<State> s = state_;
  while (!s->jobs.empty() || s->driving) co_await QCoro::sleepFor(5ms);
}

QString FileWorkChain::failure() const {
  return state_->failure;
}

void FileWorkChain::finishNow() {
  State &s = *state_;
  if (s.current.isValid()) s.current.waitForFinished();
  while (!s.jobs.empty()) {
    State::Job job = std::move(s.jobs.front());
    s.jobs.pop_front();
    QString result = s.failure.isEmpty() ? runGuarded(job.work) : s.failure;
    s.release(job);
    if (!result.isEmpty() && s.failure.isEmpty()) s.failure = result;
    if (job.done) job.done(result);
  }
}

void FileWorkChain::setStalledForTest(bool stalled) {
  g_stalled = stalled;
}

void FileWorkChain::setDelayForTest(int milliseconds) {
  g_delayMs = milliseconds;
}

}  // namespace zt
