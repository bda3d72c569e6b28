/*
 * Turns an outline into separate open dashes by flattening it to polylines and walking each one by
 * distance travelled. contoursOf measures the polylines first; getDashedPath then alternates
 * dashes and gaps along them, with appendPiece emitting each dash. Whether a dash or a gap comes
 * next is read from the progress record, not from a counter.
 */
#include "paint/DashedPath.h"

#include <algorithm>
#include <vector>

namespace zt::DashedPath {

namespace {

// One contour as a polyline with the distance travelled at each point, so that
// points and sub-paths at a given distance are found by a walk, not a search
// of the curve parameter.
struct Contour {
  std::vector<QPointF> points;
  std::vector<double> at;  // cumulative length at points[i]
  double length() const { return at.empty() ? 0 : at.back(); }

  QPointF pointAt(double d) const {
    // With one point there is no segment, and the clamp below would get a lower bound above its
    // upper one.
    if (points.size() == 1) return points[0];
    auto it = std::upper_bound(at.begin(), at.end(), d);
    // The index is the end of the segment holding d, kept valid even at or past the last point.
    // With at = {0, 4, 10}, d = 6 gives i = 2 and f = 1/3.
    size_t i = std::clamp<size_t>(size_t(it - at.begin()), 1, points.size() - 1);
    const double seg = at[i] - at[i - 1];
    const double f = seg > 0 ? std::clamp((d - at[i - 1]) / seg, 0.0, 1.0) : 0.0;
    return points[i - 1] + (points[i] - points[i - 1]) * f;
  }

  void appendPiece(QPainterPath &out, double from, double to) const {
    out.moveTo(pointAt(from));
    // Strict bounds keep a corner lying exactly on either end from being added twice.
    for (size_t i = 0; i < points.size(); ++i)
      if (at[i] > from && at[i] < to) out.lineTo(points[i]);
    out.lineTo(pointAt(to));
  }
};

std::vector<Contour> contoursOf(const QPainterPath &source) {
  std::vector<Contour> result;
  // Curves become fine polylines; straight outlines (the usual case) keep
  // their exact corners.
  for (const QPolygonF &poly : source.toSubpathPolygons()) {
    Contour c;
    double total = 0;
    for (int i = 0; i < poly.size(); ++i) {
      if (i > 0) {
        const QPointF d = poly[i] - poly[i - 1];
        total += std::hypot(d.x(), d.y());
      }
      c.points.push_back(poly[i]);
      c.at.push_back(total);
    }
    if (!c.points.empty()) result.push_back(std::move(c));
  }
  return result;
}

}  // namespace

QPainterPath getDashedPath(const QPainterPath &source, bool startWithGap, double dash, double gap) {
  // Written as negations so that NaN is caught too.
  if (!(dash > 0) || !(gap > 0)) return source;
  DashedPathProperties p;
  p.dashLength = p.remainingDash = dash;
  p.remainingGap = gap;
  bool first = true;
  for (const Contour &contour : contoursOf(source)) {
    const double C = contour.length();
    p.travelled = 0;
    while (p.travelled < C) {
      // A full remainder after a dash means that dash was completed, so a gap is due; a partial
      // one means it must resume.
      const bool addGap = (first && startWithGap) || (p.remainingDash == p.dashLength && p.lastWasDash);
      first = false;
      if (!addGap) {
        const double end = std::min(p.travelled + p.remainingDash, C);
        const double full = std::min(p.travelled + p.dashLength, C);
        contour.appendPiece(p.output, p.travelled, end);
        const double left = p.remainingDash - (end - p.travelled);
        // With dash 10, a dash starting at 15 on a contour of length 22 covers 7, so 3 carry over.
        p.remainingDash = (left > 0 && full == end) ? left : p.dashLength;
        p.travelled = end;
        p.lastWasDash = true;
      } else {
        const double end = std::min(p.travelled + p.remainingGap, C);
        const double full = std::min(p.travelled + gap, C);
        p.output.moveTo(contour.pointAt(end));
        const double covered = end - p.travelled;
        p.remainingGap = (covered > 0 && full == end) ? covered : gap;
        p.travelled = end;
        p.lastWasDash = false;
      }
    }
  }
  return p.output;
}

}  // namespace zt::DashedPath
