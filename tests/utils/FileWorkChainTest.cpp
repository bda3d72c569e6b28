#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "utils/FileWorkChain.h"
#include "utils/Utils.h"

namespace file_work_chain_test {

using namespace zt;

namespace {

// What the jobs did, in the order they did it (on workers).
struct Log {
  std::mutex lock;
  std::vector<int> order;
  void add(int n) {
    const std::lock_guard<std::mutex> hold(lock);
    order.push_back(n);
  }
  std::vector<int> get() {
    const std::lock_guard<std::mutex> hold(lock);
    return order;
  }
};

// Runs the event loop until `done` holds or `ms` have passed.
template <typename F>
bool waitFor(F done, int ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return true;
}

}  // namespace

// Jobs run one after another in the order queued, however long each takes;
// their paths count as being saved from the queueing until each has run.
TEST(FileWorkChain, RunsJobsInOrderAndHoldsTheirPathsUntilDone) {
  FileWorkChain chain;
  auto log = std::make_shared<Log>();
  FileWorkChain::setStalledForTest(true);
  for (int i = 0; i < 6; ++i)
    chain.post({QString("/chain/a%1").arg(i), "/chain/shared"}, [log, i] {
      // The earlier jobs take longer: a pool running them side by side
      // would finish them out of order.
      QThread::msleep(ulong((6 - i) * 5));
      log->add(i);
      return QString();
    });
  EXPECT_FALSE(chain.idle());
  EXPECT_TRUE(chain.touches("/chain/a3"));
  EXPECT_EQ(savingCount("/chain/shared"), 6);
  EXPECT_TRUE(savingContains("/chain/a5"));
  (void)waitFor([] { return false; }, 50);
  EXPECT_TRUE(log->get().empty()) << "a job ran while the chain was held";
  FileWorkChain::setStalledForTest(false);
  QCoro::waitFor(chain.waitIdle());
  EXPECT_EQ(log->get(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_FALSE(savingContains("/chain/shared"));
  EXPECT_FALSE(chain.touches("/chain/a0"));
  EXPECT_TRUE(chain.failure().isEmpty());
}

// A job waits for a write of its path that began before it was queued; a
// job queued first on another path does not wait.
TEST(FileWorkChain, AJobWaitsForAWriteOfItsPathStartedBefore) {
  FileWorkChain chain;
  auto log = std::make_shared<Log>();
  savingAdd("/chain/written");
  chain.post({"/chain/other"}, [log] {
    log->add(1);
    return QString();
  });
  chain.post({"/chain/written"}, [log] {
    log->add(2);
    return QString();
  });
  ASSERT_TRUE(waitFor([&] { return log->get().size() == 1; }, 5000));
  (void)waitFor([] { return false; }, 50);
  EXPECT_EQ(log->get(), (std::vector<int>{1}));
  EXPECT_EQ(savingCount("/chain/written"), 2);
  savingRemove("/chain/written");
  QCoro::waitFor(chain.waitIdle());
  EXPECT_EQ(log->get(), (std::vector<int>{1, 2}));
  EXPECT_FALSE(savingContains("/chain/written"));
}

// A failed job leaves the jobs behind it undone (they build on it), tells
// once why, and every job's end hears of it; no path stays held.
TEST(FileWorkChain, AFailureLeavesTheWorkBehindItUndone) {
  FileWorkChain chain;
  auto log = std::make_shared<Log>();
  QStringList told, ends;
  chain.onFailure = [&](const QString &why) { told << why; };
  auto end = [&](const QString &why) { ends << why; };
  chain.post(
      {"/chain/f1"},
      [log] {
        log->add(1);
        return QString();
      },
      end);
  chain.post(
      {"/chain/f2"},
      [log] {
        log->add(2);
        return QString("f2 could not be renamed");
      },
      end);
  chain.post(
      {"/chain/f3"},
      [log] {
        log->add(3);
        return QString();
      },
      end);
  QCoro::waitFor(chain.waitIdle());
  EXPECT_EQ(log->get(), (std::vector<int>{1, 2}));
  EXPECT_EQ(told, QStringList{"f2 could not be renamed"});
  EXPECT_EQ(ends, (QStringList{"", "f2 could not be renamed", "f2 could not be renamed"}));
  EXPECT_EQ(chain.failure(), "f2 could not be renamed");
  for (const char *p : {"/chain/f1", "/chain/f2", "/chain/f3"}) EXPECT_FALSE(savingContains(p)) << p;
  // Work queued after the failure is not done either.
  chain.post({"/chain/f4"}, [log] {
    log->add(4);
    return QString();
  });
  QCoro::waitFor(chain.waitIdle());
  EXPECT_EQ(log->get(), (std::vector<int>{1, 2}));
}

// A renumbering holds a run of a folder's drawing files: each of them counts
// as being saved, and as touched by the chain, until the job has run, and
// none outside the run does; a job waits for a write started before it of a
// file inside its run.
TEST(FileWorkChain, ARunHoldsEveryDrawingFileInItAndWaitsForTheirWrites) {
  FileWorkChain chain;
  auto log = std::make_shared<Log>();
  savingAdd("/chain/run/0004.png");
  chain.post({"/chain/run/temp.png"}, {DrawingRun{"/chain/run", 2, 900}}, [log] {
    log->add(1);
    return QString();
  });
  for (const char *held :
       {"/chain/run/0002.png", "/chain/run/0500.png", "/chain/run/0900.png", "/chain/run/temp.png"}) {
    EXPECT_TRUE(savingContains(held)) << held;
    EXPECT_TRUE(chain.touches(held)) << held;
  }
  for (const char *free : {"/chain/run/0001.png", "/chain/run/0901.png", "/chain/run/layerData.txt",
                           "/chain/other/0005.png", "/chain/run/sub/0005.png", "/chain/run/0005.png.tmp"}) {
    EXPECT_FALSE(savingContains(free)) << free;
    EXPECT_FALSE(chain.touches(free)) << free;
  }
  EXPECT_EQ(savingCount("/chain/run/0004.png"), 2);
  (void)waitFor([] { return false; }, 50);
  EXPECT_TRUE(log->get().empty()) << "the renumbering ran while a write of one of its files was under way";
  savingRemove("/chain/run/0004.png");
  QCoro::waitFor(chain.waitIdle());
  EXPECT_EQ(log->get(), (std::vector<int>{1}));
  EXPECT_FALSE(savingContains("/chain/run/0500.png"));
  EXPECT_FALSE(savingContains("/chain/run/temp.png"));
  EXPECT_FALSE(chain.touches("/chain/run/0004.png"));
  EXPECT_TRUE(savingEmpty());
}

// Runs of a failed chain are let go too, and the jobs behind a failure see
// theirs released as well.
TEST(FileWorkChain, AFailureReleasesTheRunsOfTheJobsItLeavesUndone) {
  FileWorkChain chain;
  chain.post({}, {DrawingRun{"/chain/fail", 0, 10}}, [] { return QString("0003.png could not be renamed"); });
  chain.post({}, {DrawingRun{"/chain/fail", 5, 20}}, [] { return QString(); });
  EXPECT_EQ(savingCount("/chain/fail/0007.png"), 2);
  QCoro::waitFor(chain.waitIdle());
  EXPECT_EQ(chain.failure(), "0003.png could not be renamed");
  EXPECT_FALSE(savingContains("/chain/fail/0007.png"));
  EXPECT_TRUE(savingEmpty());
}

}  // namespace file_work_chain_test
