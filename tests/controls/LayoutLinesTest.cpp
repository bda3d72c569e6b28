// The layout lines printed for the tests that drive the program from
// outside: lines asked for at every step of a long edit are printed at once
// after a quiet spell, then at most once a gap, and whatever is owed before
// a marker's answer.

#include <gtest/gtest.h>

#include <QTest>

#include "controls/LayoutLines.h"

namespace layout_lines_test {

using namespace zt;

// The lines are made only when printed: an empty text prints nothing.
// `gapMs` long enough that no machine, however busy, lets it pass by
// itself while the test looks.
struct Counted {
  explicit Counted(int gapMs) : print([this] { return ++made, QByteArray(); }, gapMs) {}
  int made = 0;
  ThrottledLayoutPrint print;
};

constexpr int kLongGapMs = 600000;

TEST(ThrottledLayoutPrint, ManyRequestsInAGapMakeTheLinesOnceMoreAtItsEnd) {
  {
    Counted c(kLongGapMs);
    c.print.request();
    EXPECT_EQ(c.made, 1);
    for (int i = 0; i < 1000; ++i) c.print.request();
    // Owed, not made yet.
    EXPECT_EQ(c.made, 1);
  }
  // A short gap ends by itself: the lines owed are made once, and then
  // nothing more is owed.
  Counted c(50);
  c.print.request();
  for (int i = 0; i < 1000; ++i) c.print.request();
  ASSERT_TRUE(QTest::qWaitFor([&] { return c.made >= 2; }, 20000));
  const int made = c.made;
  QTest::qWait(200);
  EXPECT_EQ(c.made, made);
  EXPECT_EQ(c.print.prints(), made);
}

TEST(ThrottledLayoutPrint, AMarkersAnswerPrintsWhatIsOwedFirstAndNothingElse) {
  Counted owing(kLongGapMs), paid(kLongGapMs);
  owing.print.request();
  paid.print.request();
  owing.print.request();  // owed
  flushLayoutPrints();
  EXPECT_EQ(owing.made, 2);
  EXPECT_EQ(paid.made, 1);
  flushLayoutPrints();
  EXPECT_EQ(owing.made, 2);
  {
    // One that has gone is not reached.
    Counted gone(kLongGapMs);
    gone.print.request();
    gone.print.request();
  }
  flushLayoutPrints();
  EXPECT_EQ(owing.made, 2);
  EXPECT_EQ(paid.made, 1);
}

}  // namespace layout_lines_test
