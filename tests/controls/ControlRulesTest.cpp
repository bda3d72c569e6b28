// Rules of the controls that need no window: filters and parsing, drag
// steps, slider fractions, scroll-bar geometry, progress text and popup
// placement.

#include <gtest/gtest.h>

#include <limits>

#include "controls/PopupMenu.h"
#include "controls/TextRules.h"
#include "controls/XoProgressBar.h"
#include "controls/XoScrollBar.h"

namespace control_rules_test {

using namespace zt;

// Feeds fixed inputs straight to the controls' calculation functions and compares the results with
// numbers worked out by hand, mostly as tables looped over inside one test. The loops use EXPECT
// checks, so one wrong row does not hide the rows after it. The slider and popup tests chain two
// functions, press to fraction to value and anchor to point to rectangle, so a failure there can
// come from either step. The tests share only the two 64-bit limits, and no test depends on
// another having run.
constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

TEST(TextRules, DecimalFilterAcceptsRealsAndRefusesSecondPointAndLoneMinus) {
  // Half-typed numbers such as "1." and the empty text must pass, or the user could not type on to
  // a full number.
  const std::vector<std::pair<QString, bool>> cases = {
      {"", true},      {"1.5", true}, {"-2", true},     {"1.", true}, {".5", true},   {"1e3", true},
      {"1.5.", false}, {"-", false},  {"1.2.3", false}, {"a", false}, {"1,5", false}, {"--1", false},
  };
  for (const auto &[text, ok] : cases) EXPECT_EQ(acceptsDecimal(text), ok) << text.toStdString();
}

TEST(TextRules, DigitsOnlyDropsEverythingElse) {
  EXPECT_EQ(digitsOnlyFilter("a1b2-3.4"), "1234");
  EXPECT_EQ(digitsOnlyFilter("x"), "");
}

TEST(TextRules, TypedNumbersReadAs64BitIntegers) {
  // One past either limit must give no value rather than wrap round; a sign may also stand before
  // a hexadecimal number, so "-0x10" is -16.
  const std::vector<std::pair<QString, std::optional<qint64>>> cases = {
      {"500", 500},
      {"  -12 ", -12},
      {"+7", 7},
      {"0x1F", 31},
      {"-0x10", -16},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"9223372036854775808", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"1.5", std::nullopt},
      {"0x", std::nullopt},
  };
  for (const auto &[text, value] : cases) EXPECT_EQ(parseInt64(text), value) << text.toStdString();
}

TEST(TextRules, DeadZoneOfNinePixelsThenStepsTruncatedTowardZero) {
  // The nine pixels come off the distance before the division by 5: 13.9 leaves 4.9 and no step,
  // 14 leaves 5 and one, 19 leaves 10 and two.
  const std::vector<std::pair<double, qint64>> cases = {
      {0, 0}, {9, 0}, {-9, 0}, {13.9, 0}, {14, 1}, {-14, -1}, {18.9, 1}, {19, 2}, {-13.9, 0},
  };
  for (const auto &[d, steps] : cases) EXPECT_EQ(dragSteps(d, 5), steps) << d;
}

TEST(TextRules, StepWidthFollowsTheBoxAcrossTheRange) {
  // 100 pixels over 255 values would be less than one pixel a step, so the width stops at 1; 510
  // over 255 gives 2.
  EXPECT_DOUBLE_EQ(pixelsPerStepFor(100, 0, 255), 1);
  EXPECT_DOUBLE_EQ(pixelsPerStepFor(510, 0, 255), 2);
  // The widest ranges neither overflow nor divide by zero.
  EXPECT_DOUBLE_EQ(pixelsPerStepFor(100, -5, kMax), 1);
  // The span from kMin to kMax does not fit in a qint64, so a plain subtraction would overflow
  // here.
  EXPECT_DOUBLE_EQ(pixelsPerStepFor(100, kMin, kMax), 1);
  EXPECT_DOUBLE_EQ(pixelsPerStepFor(100, 3, 3), 100);
}

TEST(TextRules, BarFractionIsEmptyForNegativeValuesAndEmptyRanges) {
  EXPECT_DOUBLE_EQ(barFraction(25, 100), 0.25);
  EXPECT_DOUBLE_EQ(barFraction(-5, 100), 0);
  EXPECT_DOUBLE_EQ(barFraction(5, 0), 0);
  EXPECT_DOUBLE_EQ(barFraction(kMax, kMax), 1);
}

TEST(TextRules, SingularAndPluralSuffix) {
  const std::optional<QString> one = QString(" frame"), many = QString(" frames");
  const std::vector<std::pair<QString, QString>> cases = {
      {"1", " frame"}, {"2", " frames"}, {"0", " frames"}, {"-1", " frames"}};
  // Only the text "1" takes the singular; "-1" and "0" take the plural.
  for (const auto &[text, unit] : cases) EXPECT_EQ(suffixFor(text, std::nullopt, one, many), unit);
  EXPECT_EQ(suffixFor("1", QString("%"), std::nullopt, std::nullopt), "%");
  EXPECT_EQ(suffixFor("1", std::nullopt, std::nullopt, std::nullopt), "");
}

TEST(TextRules, ClampKeepsMaxWhenBelowMin) {
  EXPECT_EQ(clampValue(500, 0, 255), 255);
  EXPECT_EQ(clampValue(-3, 0, 255), 0);
  // The limits are crossed here, a case for which std::clamp is undefined; the upper limit wins.
  EXPECT_EQ(clampValue(5, 10, 2), 2);
}

TEST(SliderRules, PressesOnAWholeNumberSliderOfFourSteps) {
  // 100 x 20, min 0, max 4.
  const std::vector<std::pair<double, double>> cases = {{10, 0}, {50, 2}, {60, 3}, {95, 4}};
  for (const auto &[x, value] : cases) {
    // The fraction is (x - 10) / 80, half the 20-pixel thumb off each end: 60 gives 0.625, so 2.5
    // of 4, which rounds up to 3. A press at 95 gives a fraction above 1.
    const double v = sliderValueFor(sliderPressFraction(x, 100, 20), 0, 4, true);
    EXPECT_EQ(std::clamp(v, 0.0, 4.0), value) << x;
  }
  EXPECT_DOUBLE_EQ(sliderValueFor(sliderPressFraction(60, 100, 20), 0, 4, false), 2.5);
  EXPECT_DOUBLE_EQ(sliderFraction(1, 2, 2), 0);         // empty range: empty track
  EXPECT_DOUBLE_EQ(sliderPressFraction(5, 20, 20), 0);  // no room to slide
}

TEST(ScrollBarRules, HundredFramesAtTenPixels) {
  const ScrollBarGeometry g = scrollBarGeometry(0, 600, 0, 100, 10, 504);
  ASSERT_FALSE(g.empty);
  EXPECT_DOUBLE_EQ(g.content, 1016);
  // 504 visible of 1016 is 0.496, and that share of the 504-pixel track makes the thumb 250 wide.
  // Dragging it 10 pixels scrolls by 10 * 1016 / 504, about 20.2.
  EXPECT_NEAR(g.length, 0.496, 0.001);
  EXPECT_NEAR(g.thumbWidth(), 250, 0.05);
  EXPECT_DOUBLE_EQ(g.thumbX(), 0);
  EXPECT_NEAR(g.dragOffset(0, 10), 20.2, 0.05);
  EXPECT_EQ(g.pagingDirection(100), 0);
  EXPECT_EQ(g.pagingDirection(300), 1);
  const ScrollBarGeometry later = scrollBarGeometry(0, 600, 400, 100, 10, 504);
  // Scrolled by 400, the thumb starts near 198, so a press at 10 lies before it and pages back.
  EXPECT_EQ(later.pagingDirection(10), -1);
  EXPECT_TRUE(scrollBarGeometry(0, 0, 0, 100, 10, 504).empty);
}

TEST(ProgressRules, WholePercentOfDoneOverTotal) {
  // Percentages are cut, not rounded (2 of 3 is 66%), work beyond the total stays at 100%, and a
  // total of 0 counts as nothing done.
  const std::vector<std::tuple<qint64, qint64, QString, double>> cases = {
      {1, 3, "33%", 1.0 / 3}, {2, 3, "66%", 2.0 / 3}, {5, 3, "100%", 1}, {0, 100, "0%", 0}, {1, 0, "0%", 0}};
  for (const auto &[done, total, text, fraction] : cases) {
    const ProgressText t = progressFor(done, total);
    EXPECT_EQ(t.percentText, text);
    EXPECT_DOUBLE_EQ(t.fraction, fraction);
  }
}

TEST(PopupPlacement, AnchorPointsByDirectionAndHalf) {
  const QRectF left(100, 50, 200, 40);   // L 100, Tp 50, R 300, Bt 90
  const QRectF right(600, 50, 200, 40);  // in the right half of 1000
  struct Case {
    PopupDirection d;
    QRectF anchor;
    QPointF point;
    bool rightAligned;
  };
  const double H = 3 * 50 + 10, M = 200;
  // The menu keeps a gap of 2 from its anchor. When right-aligned, the point is the menu's right
  // edge, so opening right from 800 gives 800 + 2 + 200 = 1002. Points may lie outside the window
  // at this stage.
  const std::vector<Case> cases = {
      {PopupDirection::down, left, {100, 92}, false},     {PopupDirection::down, right, {800, 92}, true},
      {PopupDirection::up, left, {100, 50 - 162}, false}, {PopupDirection::right, left, {302, 50}, false},
      {PopupDirection::right, right, {1002, 50}, true},   {PopupDirection::left, left, {-102, 50}, false},
      {PopupDirection::left, right, {598, 50}, true},
  };
  for (const Case &c : cases) {
    const PopupAnchorPoint at = popupAnchorPoint(c.d, c.anchor, H, M, 1000);
    EXPECT_EQ(at.point, c.point) << int(c.d);
    EXPECT_EQ(at.rightAligned, c.rightAligned) << int(c.d);
  }
  // Down from the right half: the menu's right edge at the anchor's; a menu
  // running past the window is pushed back inside.
  const QRectF placed =
      placePopup(popupAnchorPoint(PopupDirection::down, right, H, M, 1000), {M, H}, {1000, 800});
  EXPECT_EQ(placed, QRectF(600, 92, 200, 160));
  // At 950 and 700 the menu would end at 1150 and 860, so it moves back to 1000 - 200 and 800 -
  // 160.
  const QRectF kept = placePopup({{950, 700}, false}, {200, 160}, {1000, 800});
  EXPECT_EQ(kept, QRectF(800, 640, 200, 160));
}

}  // namespace control_rules_test
