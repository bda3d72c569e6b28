#include "utils/WorkerPools.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <mutex>

namespace zt {

namespace {

std::atomic<QThreadPool *> g_fileWork{nullptr};
std::atomic<QThreadPool *> g_decode{nullptr};
std::atomic<QThreadPool *> g_journal{nullptr};

// Work still queued is run, not dropped: a write given up would lose a
// drawing. Runs while the application object still exists.
void finishPools() {
  for (QThreadPool *pool : {g_fileWork.load(), g_decode.load(), g_journal.load()})
    if (pool) pool->waitForDone();
}

QThreadPool *makePool(std::atomic<QThreadPool *> &slot, int threads) {
  static std::once_flag registered;
  std::call_once(registered, [] { qAddPostRoutine(finishPools); });
  auto *pool = new QThreadPool;
  pool->setMaxThreadCount(threads);
  slot = pool;
  return pool;
}

}  // namespace

QThreadPool &fileWorkPool() {
  // Most of a write's time is spent waiting for the disk, not on a core:
  // a few more threads than cores keep a burst of small writes moving.
  static QThreadPool *pool = makePool(g_fileWork, std::max(4, QThread::idealThreadCount()));
  return *pool;
}

QThreadPool &decodePool() {
  static QThreadPool *pool = makePool(g_decode, std::max(2, QThread::idealThreadCount()));
  return *pool;
}

QThreadPool &journalPool() {
  static QThreadPool *pool = makePool(g_journal, 1);
  return *pool;
}

}  // namespace zt
