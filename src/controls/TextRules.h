#pragma once

// The rules of the text and number fields that need no window.

#include <QString>
#include <optional>

namespace zt {

// Keeps the characters 0 to 9.
QString digitsOnlyFilter(const QString &text);
// Empty, or a real number: optional sign, decimal point, exponent.
bool acceptsDecimal(const QString &text);
// A 64-bit integer: optional sign, decimal digits or hex digits after 0x,
// white space around ignored; none when not one or out of range.
std::optional<qint64> parseInt64(const QString &text);

// Pointer travel for one step of a numeric field whose bar spans the range:
// never below one pixel a step. Worked in double so that the widest ranges
// do not overflow; an empty or reversed range counts as one step.
double pixelsPerStepFor(double boxWidth, qint64 min, qint64 max);
// Steps for a drag of d pixels with a dead zone of 9 pixels each side.
qint64 dragSteps(double d, double pixelsPerStep);
constexpr double kDragDeadZone = 9;
// Filled part of the proportional bar, 0 to 1; empty for max of 0 or less.
double barFraction(qint64 value, qint64 max);
// The unit shown after the number.
QString suffixFor(const QString &text, const std::optional<QString> &suffix,
                  const std::optional<QString> &singular, const std::optional<QString> &plural);
// min(max, max(min, v)): a max below min gives max.
qint64 clampValue(qint64 v, qint64 min, qint64 max);

// The slider: value for a fraction of the track and the thumb's fraction.
double sliderValueFor(double fraction, double min, double max, bool wholeNumbers);
double sliderFraction(double value, double min, double max);
// The fraction of a press at x on a slider W wide and H high.
double sliderPressFraction(double x, double W, double H);

}  // namespace zt
