/*
 * Holds the arithmetic and text checks behind the number fields and sliders. The functions keep no
 * state and answer from their arguments alone, so they may be called in any order. Unusable input
 * gets a neutral answer instead of an error: no value for text that is no integer, zero for a bar
 * or slider without a range.
 */
#include "controls/TextRules.h"

#include <QRegularExpression>
#include <cmath>
#include <limits>

namespace zt {

QString digitsOnlyFilter(const QString &text) {
  QString out;
  for (QChar c : text)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

bool acceptsDecimal(const QString &text) {
  if (text.isEmpty()) return true;
  static const QRegularExpression re(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"));
  return re.match(text).hasMatch();
}

std::optional<qint64> parseInt64(const QString &raw) {
  QString t = raw.trimmed();
  if (t.isEmpty()) return std::nullopt;
  bool negative = false;
  if (t[0] == '+' || t[0] == '-') {
    negative = t[0] == '-';
    t = t.mid(1);
  }
  int base = 10;
  if (t.startsWith("0x", Qt::CaseInsensitive)) {
    base = 16;
    t = t.mid(2);
  }
  if (t.isEmpty()) return std::nullopt;
  // Checked before the conversion because toULongLong itself skips white space and takes a plus
  // sign, which would let "+ 5" or "-+5" through.
  for (QChar c : t) {
    const bool ok = base == 10 ? (c >= '0' && c <= '9') : std::isxdigit(c.toLatin1()) != 0;
    if (!ok || c.unicode() > 127) return std::nullopt;
  }
  bool ok = false;
  const quint64 magnitude = t.toULongLong(&ok, base);
  if (!ok) return std::nullopt;
  // The negative side reaches one further: 9223372036854775808 is accepted with a minus sign and
  // rejected without one.
  const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                 : quint64(std::numeric_limits<qint64>::max());
  if (magnitude > limit) return std::nullopt;
  // The lowest value is returned as a constant, since its magnitude has no positive qint64 to
  // negate.
  if (negative) return magnitude == limit ? std::numeric_limits<qint64>::min() : -qint64(magnitude);
  return qint64(magnitude);
}

double pixelsPerStepFor(double boxWidth, qint64 min, qint64 max) {
  const double range = double(max) - double(min);
  return std::max(1.0, boxWidth / (range > 0 ? range : 1.0));
}

// With 5 pixels a step, a drag of 24 leaves 15 after the dead zone and gives 3 steps; -24 gives
// -3.
qint64 dragSteps(double d, double pixelsPerStep) {
  if (d >= -kDragDeadZone && d <= kDragDeadZone)
    d = 0;
  else
    d = d > 0 ? d - kDragDeadZone : d + kDragDeadZone;
  if (!(pixelsPerStep > 0)) return 0;
  const double steps = std::trunc(d / pixelsPerStep);
  // Converting a double outside the 64-bit range is undefined, so the cut comes just below 2^63,
  // about 9.223e18.
  if (steps >= 9.2e18) return std::numeric_limits<qint64>::max();
  if (steps <= -9.2e18) return std::numeric_limits<qint64>::min();
  return qint64(steps);
}

double barFraction(qint64 value, qint64 max) {
  if (max <= 0) return 0;
  return std::clamp(double(value) / double(max), 0.0, 1.0);
}

QString suffixFor(const QString &text, const std::optional<QString> &suffix,
                  const std::optional<QString> &singular, const std::optional<QString> &plural) {
  // Without a singular the plain suffix is used for every number. The comparison is on the text,
  // so "01" takes the plural.
  if (!singular) return suffix.value_or(QString());
  return text == "1" ? *singular : plural.value_or(QString());
}

qint64 clampValue(qint64 v, qint64 min, qint64 max) {
  return std::min(max, std::max(min, v));
}

double sliderValueFor(double fraction, double min, double max, bool wholeNumbers) {
  double v = min + (max - min) * fraction;
  if (wholeNumbers) v = std::round(v);  // halves away from zero
  return v;
}

double sliderFraction(double value, double min, double max) {
  if (!(max > min)) return 0;
  return std::clamp((value - min) / (max - min), 0.0, 1.0);
}

// Runs from 0 at H / 2 to 1 at W - H / 2 and is not clamped: with W 100 and H 20, x = 60 gives 50
// / 80 = 0.625, and x = 0 gives -0.125.
double sliderPressFraction(double x, double W, double H) {
  if (!(W > H)) return 0;
  return (x - H / 2) / (W - H);
}

}  // namespace zt
