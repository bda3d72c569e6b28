#include "utils/FileWorkChain.h"

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <QFuture>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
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
}  // namespace

struct FileWorkChain::State {
  struct Job {
    std::vector<QString> paths;
    // Paths that a write outside the chain held when the job was queued.
    std::vector<QString> writtenBefore;
    Work work;
    Done done;
  };
  std::deque<Job> jobs;
  // How many queued or running jobs hold each path.
  std::unordered_map<QString, int> own;
  bool driving = false;
  // The job under way on a worker, if any.
  QFuture<QString> current;
  QString failure;
  std::function<void(const QString &)> *onFailure = nullptr;
  int ownCount(const QString &path) const {
    const auto it = own.find(path);
    return it == own.end() ? 0 : it->second;
  }
  void release(const std::vector<QString> &paths) {
    for (const QString &p : paths) {
      const auto it = own.find(p);
      if (it != own.end() && --it->second <= 0) own.erase(it);
    }
    savingRemoveAll(paths);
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
}

FileWorkChain::~FileWorkChain() {
  // Jobs still queued run on without the owner: their paths are released
  // only once done, and nobody is told about a failure any more.
  state_->onFailure = nullptr;
}

void FileWorkChain::post(std::vector<QString> paths, Work work, Done done) {
  State &s = *state_;
  State::Job job;
  for (const QString &p : paths)
    if (savingCount(p) > s.ownCount(p)) job.writtenBefore.push_back(p);
  for (const QString &p : paths) ++s.own[p];
  savingAddAll(paths);
  job.paths = std::move(paths);
  job.work = std::move(work);
  job.done = std::move(done);
  s.jobs.push_back(std::move(job));
  if (!s.driving) {
    s.driving = true;
    detach(drive(state_));
  }
}

QCoro::Task<void> FileWorkChain::drive(std::shared_ptr<State> s) {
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
    s->release(job.paths);
    const bool newFailure = runs && !result.isEmpty();
    if (newFailure) {
      s->failure = result;
      qInfo().noquote() << "file work failed:" << result;
    }
    if (job.done) job.done(result);
    if (newFailure && s->onFailure && *s->onFailure) (*s->onFailure)(result);
  }
  s->driving = false;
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
    s.release(job.paths);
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
