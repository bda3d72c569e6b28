#pragma once

#include <QPainterPath>

namespace zt {

// Working record of one getDashedPath call; it is shared by every contour of
// the source, so a dash or gap cut at a contour's end carries on into the next.
struct DashedPathProperties {
  double travelled = 0;
  QPainterPath output;
  double dashLength = 0;
  double remainingDash = 0;
  double remainingGap = 0;
  bool lastWasDash = false;
};

namespace DashedPath {
// The outline of `source` cut into dashes of `dash` with gaps of `gap` (in the
// path's units), each dash a separate open piece. With startWithGap the first
// piece is a gap, which gives the complementary dashes of the same outline.
// A dash or gap of 0 or less could never advance along the outline, so such a
// call returns the source undashed.
QPainterPath getDashedPath(const QPainterPath &source, bool startWithGap, double dash, double gap);
}  // namespace DashedPath

}  // namespace zt
