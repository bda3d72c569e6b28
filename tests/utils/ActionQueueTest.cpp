#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPainter>
#include <QRasterWindow>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <stdexcept>

#include "utils/ActionQueue.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace action_queue_test {

using namespace zt;

namespace {
void drain() {
  while (pendingActions() > 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}
}  // namespace

TEST(ActionQueue, RunsInOrderAndNeverInsideTheCall) {
  QStringList log;
  doInOrder([&]() -> QCoro::Task<void> {
    log << "1 start";
    co_await delay(100);
    log << "1 end";
  });
  doInOrder([&] { log << "2"; });
  doInOrder([&]() -> QCoro::Task<void> {
    log << "3";
    co_return;
  });
  log << "caller";
  drain();
  EXPECT_EQ(log, QStringList({"caller", "1 start", "1 end", "2", "3"}));
}

TEST(ActionQueue, FailureIsReportedAndQueueGoesOn) {
  QStringList reported, log;
  setActionErrorHandler([&](const QString &m) { reported << m; });
  bool rethrown = false, observed = false;
  auto first = doInOrder([&]() -> QCoro::Task<void> {
    co_await delay(5);
    throw std::runtime_error("boom");
  });
  doInOrder([&] { log << "after"; });
  // Await the failed action's result the way a caller would.
  auto observer = [&](QCoro::Task<void> t) -> QCoro::Task<void> {
    try {
      co_await t;
    } catch (const std::runtime_error &) {
      rethrown = true;
    }
    observed = true;
  };
  observer(std::move(first));
  drain();
  // The awaiting side may resume on a later turn of the event loop.
  for (int i = 0; i < 400 && !observed; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_TRUE(rethrown);
  EXPECT_EQ(reported, QStringList({"boom"}));
  EXPECT_EQ(log, QStringList({"after"}));
  setActionErrorHandler([](const QString &) {});
}

TEST(Prefs, TypedReadsAndWrites) {
  reloadPrefs();
  savePrefsNow({{"realKey", 2.9}, {"textKey", "hello"}, {"intKey", 3}, {"boolKey", true},
                {"listKey", QStringList{"a", "b"}}});
  EXPECT_EQ(getPrefs("realKey", 5), 2);            // a real read as an integer is truncated
  EXPECT_EQ(getPrefs("textKey", 5), 5);            // another kind reads as the default
  EXPECT_DOUBLE_EQ(getPrefs("intKey", 1.0), 3.0);  // an integer read as a real
  EXPECT_EQ(getPrefs("missing", false), false);
  EXPECT_EQ(getPrefs("boolKey", false), true);
  EXPECT_EQ(getPrefs("listKey", QStringList()), QStringList({"a", "b"}));
  EXPECT_EQ(getPrefs("textKey", "x"), "hello");

  // Kinds survive the file: 1 stays an integer and 1.0 a real.
  savePrefsNow({{"i", 1}, {"r", 1.0}});
  reloadPrefs();
  EXPECT_EQ(getPrefs("i", QString("d")), "d");
  EXPECT_EQ(getPrefs("i", 7), 1);
  EXPECT_DOUBLE_EQ(getPrefs("r", 0.5), 1.0);

  setPrefsWritable(false);
  savePrefsNow({{"blocked", 9}});
  setPrefsWritable(true);
  EXPECT_EQ(getPrefs("blocked", 0), 0);
  EXPECT_TRUE(fileExists(prefsFilePath()));
}

namespace {
// What a frame wait saw; shared, so a wait still pending when a test ends
// touches nothing that is gone.
struct FrameLog {
  int painted = 0;
  int paintedWhenResumed = -1;
  bool resumed = false;
};

class CountingWindow : public QRasterWindow {
 public:
  explicit CountingWindow(std::shared_ptr<FrameLog> log) : log_(std::move(log)) {}

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.fillRect(QRect(QPoint(), size()), Qt::gray);
    ++log_->painted;
  }

 private:
  std::shared_ptr<FrameLog> log_;
};

QCoro::Task<void> resumeAfterFrame(std::shared_ptr<FrameLog> log) {
  co_await awaitNextFrame();
  log->paintedWhenResumed = log->painted;
  log->resumed = true;
}

// Runs the event loop for a while, or until `done` holds.
void waitFor(
    int ms, const std::function<bool()> &done = [] { return false; }) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms && !done()) {
    QEventLoop loop;
    QTimer::singleShot(2, &loop, &QEventLoop::quit);
    loop.exec();
  }
}
}  // namespace

// With a window on screen the wait ends with the next drawn frame, however
// long that takes, and asks for no frame itself.
TEST(ActionQueue, AwaitNextFrameWaitsForTheNextDrawnFrame) {
  auto log = std::make_shared<FrameLog>();
  CountingWindow window(log);
  window.resize(120, 80);
  window.show();
  waitFor(2000, [&] { return window.isExposed() && log->painted > 0; });
  ASSERT_TRUE(window.isExposed());
  ASSERT_GT(log->painted, 0);

  auto task = resumeAfterFrame(log);
  const int before = log->painted;
  waitFor(100);  // several frame periods without a frame
  EXPECT_FALSE(log->resumed);
  EXPECT_EQ(log->painted, before);

  window.requestUpdate();
  waitFor(2000, [&] { return log->resumed; });
  EXPECT_TRUE(log->resumed);
  EXPECT_EQ(log->paintedWhenResumed, before + 1);

  // A wait that no frame can end (the window leaves the screen) ends too.
  auto hidden = std::make_shared<FrameLog>();
  auto task2 = resumeAfterFrame(hidden);
  window.hide();
  waitFor(2000, [&] { return hidden->resumed; });
  EXPECT_TRUE(hidden->resumed);
}

TEST(ActionQueue, AwaitNextFrameWithoutAScreenEndsAfterAFramePeriod) {
  auto log = std::make_shared<FrameLog>();
  auto task = resumeAfterFrame(log);
  waitFor(2000, [&] { return log->resumed; });
  EXPECT_TRUE(log->resumed);
}

namespace {
QCoro::Task<void> holdWhileWaiting(std::shared_ptr<int> held, int ms) {
  co_await delay(ms);
  (void)held;
}
}  // namespace

// What a detached task holds is let go when it ends, not at some later
// clean-up: a canvas image held by a finished write must not stay shared.
TEST(ActionQueue, ADetachedTaskReleasesWhatItHoldsWhenItEnds) {
  auto held = std::make_shared<int>(1);
  detach(holdWhileWaiting(held, 20));
  EXPECT_EQ(held.use_count(), 2);
  waitFor(2000, [&] { return held.use_count() == 1; });
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_EQ(detachedTasks(), 0);
}

// Whoever listens hears the end of every action, a failed one included,
// before the action's awaiter goes on; a listener that answers false is not
// called again.
TEST(ActionQueue, ListenersHearTheEndOfEveryActionBeforeItsAwaiter) {
  setActionErrorHandler([](const QString &) {});
  QStringList log;
  bool listening = true;
  onEveryActionFinished([&] {
    log << "finished";
    return listening;
  });
  auto awaitAndLog = [&](QCoro::Task<void> t, QString name) -> QCoro::Task<void> {
    try {
      co_await t;
    } catch (...) {
    }
    log << name + " awaited";
  };
  detach(awaitAndLog(doInOrder([&] { log << "1"; }), "1"));
  detach(awaitAndLog(doInOrder([&]() -> QCoro::Task<void> {
                       log << "2";
                       co_await delay(5);
                       throw std::runtime_error("boom");
                     }),
                     "2"));
  drain();
  for (int i = 0; i < 400 && !log.contains("2 awaited"); ++i)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  ASSERT_EQ(log.count("finished"), 2) << log.join(',').toStdString();
  const qsizetype second = log.indexOf("finished", log.indexOf("2"));
  EXPECT_LT(log.indexOf("1"), log.indexOf("finished"));
  EXPECT_LT(log.indexOf("finished"), log.indexOf("1 awaited"));
  EXPECT_GT(second, log.indexOf("2"));
  EXPECT_LT(second, log.indexOf("2 awaited"));
  log.clear();
  listening = false;
  doInOrder([&] { log << "3"; });
  doInOrder([&] { log << "4"; });
  drain();
  EXPECT_EQ(log, QStringList({"3", "finished", "4"}));
  setActionErrorHandler([](const QString &m) { qInfo().noquote() << "action failed:" << m; });
}

}  // namespace action_queue_test
