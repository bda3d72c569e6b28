/*
 * Checks where DashedPath::getDashedPath puts its dashes, how long they are, how the pattern
 * crosses from one contour to the next, and what degenerate input gives. Most tests reduce the
 * result to start and length pairs with piecesOf, so they do not depend on how many line elements
 * make up a dash. The test of zero or negative lengths compares whole paths instead.
 */
#include <gtest/gtest.h>

#include <vector>

#include "paint/DashedPath.h"

namespace dashed_path_test {

using namespace zt;

namespace {

struct Piece {
  QPointF start;
  double length;
};

// The drawn pieces of a dashed path: each starts at a move and runs through
// the lines after it; bare moves (the gaps) draw nothing.
std::vector<Piece> piecesOf(const QPainterPath &path) {
  std::vector<Piece> pieces;
  QPointF last;
  for (int i = 0; i < path.elementCount(); ++i) {
    const QPainterPath::Element e = path.elementAt(i);
    const QPointF p(e.x, e.y);
    if (e.isMoveTo()) {
      pieces.push_back({p, 0});
    } else {
      // A non-empty QPainterPath begins with a move, so there is a piece to extend. Each element
      // adds its straight distance from the one before, so a dash that bends round a corner counts
      // both legs.
      pieces.back().length += std::hypot(p.x() - last.x(), p.y() - last.y());
    }
    last = p;
  }
  std::erase_if(pieces, [](const Piece &pc) { return pc.length < 1e-9; });
  return pieces;
}

QPainterPath twoLines(double length) {
  QPainterPath p;
  p.moveTo(0, 0);
  p.lineTo(length, 0);
  p.moveTo(0, 100);
  p.lineTo(length, 100);
  return p;
}

}  // namespace

TEST(DashedPath, SquareOfPerimeter100GivesFiveDashesFromTheFirstCornerOrBetweenThem) {
  QPainterPath square;
  square.addRect(0, 0, 25, 25);
  // The second dash covers 20 to 30 along the perimeter: 5 up to the corner at (25, 0), then 5
  // down the next side. With true the gap comes first, so dashes start at 10, 30 and so on, and 30
  // is (25, 5).
  const auto dashes = piecesOf(DashedPath::getDashedPath(square, false, 10, 10));
  ASSERT_EQ(dashes.size(), 5u);
  EXPECT_EQ(dashes[0].start, QPointF(0, 0));
  EXPECT_EQ(dashes[1].start, QPointF(20, 0));
  for (const auto &d : dashes) EXPECT_NEAR(d.length, 10, 1e-9);

  const auto between = piecesOf(DashedPath::getDashedPath(square, true, 10, 10));
  ASSERT_EQ(between.size(), 5u);
  EXPECT_EQ(between[0].start, QPointF(10, 0));
  EXPECT_EQ(between[1].start, QPointF(25, 5));
  for (const auto &d : between) EXPECT_NEAR(d.length, 10, 1e-9);
  // The source is left as it was.
  EXPECT_EQ(square.elementCount(), 5);
}

TEST(DashedPath, CutDashAndCutGapCarryIntoTheNextContour) {
  struct Case {
    double length;
    std::vector<std::pair<QPointF, double>> expected;
  };
  const std::vector<Case> cases = {
      // 30: dash, gap, dash, gap, 2 of a dash; then the other 8, gap 4, ...
      {30, {{{0, 0}, 10}, {{14, 0}, 10}, {{28, 0}, 2}, {{0, 100}, 8}, {{12, 100}, 10}, {{26, 100}, 4}}},
      // 25: dash, gap, dash, 1 of a gap; then a whole dash, a gap of 1, gaps of 4.
      {25, {{{0, 0}, 10}, {{14, 0}, 10}, {{0, 100}, 10}, {{11, 100}, 10}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.length);
    const auto pieces = piecesOf(DashedPath::getDashedPath(twoLines(c.length), false, 10, 4));
    // Must stop the test on a mismatch, because the loop indexes expected with the same i.
    ASSERT_EQ(pieces.size(), c.expected.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_NEAR(pieces[i].start.x(), c.expected[i].first.x(), 1e-9) << i;
      EXPECT_NEAR(pieces[i].start.y(), c.expected[i].first.y(), 1e-9) << i;
      EXPECT_NEAR(pieces[i].length, c.expected[i].second, 1e-9) << i;
    }
  }
}

TEST(DashedPath, DashOrGapOfZeroOrLessReturnsTheOutlineUndashed) {
  QPainterPath square;
  square.addRect(0, 0, 25, 25);
  for (auto [dash, gap] : {std::pair{0.0, 10.0}, {10.0, 0.0}, {-1.0, 4.0}, {10.0, -3.0}}) {
    const QPainterPath out = DashedPath::getDashedPath(square, false, dash, gap);
    EXPECT_EQ(out, square) << dash << " " << gap;
  }
}

TEST(DashedPath, EmptyOrZeroLengthSourceGivesAnEmptyPath) {
  QPainterPath point;
  point.moveTo(5, 5);
  point.lineTo(5, 5);
  // piecesOf drops pieces without length, so this proves that nothing is drawn, not that the
  // returned path has no elements.
  EXPECT_TRUE(piecesOf(DashedPath::getDashedPath(QPainterPath(), false, 6, 6)).empty());
  EXPECT_TRUE(piecesOf(DashedPath::getDashedPath(point, false, 6, 6)).empty());
}

}  // namespace dashed_path_test
