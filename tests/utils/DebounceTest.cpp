#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <vector>

#include "utils/Debounce.h"

namespace debounce_test {

using namespace zt;

// Each row: the pokes (time of each, in ms) and the times at which the
// stepped clock is read; what fired, and when.
TEST(Debounce, FiresOnceAQuietTimeAfterTheLatestPoke) {
  struct Row {
    const char *name;
    std::vector<qint64> pokes;
    qint64 until;
    std::vector<qint64> fired;
  };
  const std::vector<Row> rows = {
      {"one poke", {0}, 5000, {2000}},
      {"a burst ends in one call", {0, 500, 1000, 1500, 1900}, 10000, {3900}},
      {"two bursts apart give two calls", {0, 100, 3000, 3100}, 10000, {2100, 5100}},
      {"no poke, no call", {}, 10000, {}},
      {"the wait not over yet", {0, 1000}, 2999, {}},
  };
  for (const Row &row : rows) {
    std::vector<qint64> fired;
    qint64 now = 0;
    Debounce d([&] { fired.push_back(now); }, 2000);
    d.useSteppedClock();
    size_t next = 0;
    for (; now <= row.until; ++now) {
      if (now > 0) d.advance(1);
      while (next < row.pokes.size() && row.pokes[next] == now) {
        d.poke();
        ++next;
      }
    }
    EXPECT_EQ(fired, row.fired) << row.name;
  }
}

TEST(Debounce, ASoonerRetryAndACancel) {
  int calls = 0;
  Debounce d([&] { ++calls; }, 2000);
  d.useSteppedClock();
  d.poke();
  d.advance(500);
  d.pokeIn(100);  // a retry replaces the longer wait
  d.advance(99);
  EXPECT_EQ(calls, 0);
  d.advance(1);
  EXPECT_EQ(calls, 1);
  d.poke();
  d.cancel();
  d.advance(5000);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(d.pending());
}

// The real clock: a burst of pokes gives one call once the event loop runs.
TEST(Debounce, RealTimerFiresOnceAfterABurst) {
  int calls = 0;
  Debounce d([&] { ++calls; }, 30);
  QElapsedTimer clock;
  clock.start();
  for (int i = 0; i < 5; ++i) d.poke();
  while (d.pending() && clock.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  EXPECT_EQ(calls, 1);
}

}  // namespace debounce_test
