// The runs of a merge down: where they end, their labels, which drawings
// draw, and which run holds the playhead.

#include <gtest/gtest.h>

#include "timeline/Merge.h"

namespace merge_test {

using namespace zt;
using namespace zt::timing;

namespace {

// A layer from lengths and labels; a label starting "CYCLE" makes a cycle.
Layer layerOf(std::vector<qint64> lengths, std::vector<QString> labels = {}, int opacity = 100) {
  Layer l(1);
  l.opacity = opacity;
  for (size_t i = 0; i < lengths.size(); ++i) {
    Drawing d(lengths[i], i < labels.size() ? labels[i] : QString());
    if (d.label.startsWith("CYCLE")) d.cycle = Cycle{};
    l.drawings.push_back(d);
  }
  return l;
}

std::vector<qint64> runLengths(const MergePlan &p) {
  std::vector<qint64> v;
  for (const MergeRun &r : p.runs) v.push_back(r.length);
  return v;
}

QStringList runLabels(const MergePlan &p) {
  QStringList v;
  for (const MergeRun &r : p.runs) v << r.label;
  return v;
}

}  // namespace

TEST(Merge, RunsEndWhereEitherLayerChanges) {
  struct Case {
    const char *name;
    std::vector<qint64> lower, upper;
    std::vector<qint64> runs;
  } cases[] = {
      {"2,2,2 under 3,3", {2, 2, 2}, {3, 3}, {2, 1, 1, 2}},
      {"equal timings", {2, 3, 1}, {2, 3, 1}, {2, 3, 1}},
      {"lower shorter", {4}, {7}, {4, 3}},
      {"upper shorter", {1, 6}, {2}, {1, 1, 5}},
      {"one frame each", {1, 1, 1}, {3}, {1, 1, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const MergePlan p = planMerge(layerOf(c.lower), layerOf(c.upper), 0);
    EXPECT_EQ(runLengths(p), c.runs);
    qint64 first = 0;
    for (const MergeRun &r : p.runs) {
      EXPECT_EQ(r.firstFrame, first);
      first += r.length;
    }
    EXPECT_EQ(first, p.length);
  }
}

TEST(Merge, PastTheShorterLayerOnlyTheLongerDraws) {
  const MergePlan p = planMerge(layerOf({4}), layerOf({7}), 0);
  ASSERT_EQ(p.runs.size(), 2u);
  EXPECT_EQ(p.runs[0].lower.drawing, 0);
  EXPECT_TRUE(p.runs[0].lower.draws);
  EXPECT_FALSE(p.runs[1].lower.drawing.has_value());
  EXPECT_FALSE(p.runs[1].lower.draws);
  EXPECT_TRUE(p.runs[1].upper.draws);
}

TEST(Merge, Labels) {
  struct Case {
    const char *name;
    std::vector<qint64> lower, upper;
    std::vector<QString> lowerLabels, upperLabels;
    QStringList labels;
  } cases[] = {
      {"lower wins when both begin", {2}, {2}, {"L"}, {"U"}, {"L"}},
      {"empty lower gives way", {2}, {2}, {""}, {"U"}, {"U"}},
      {"only the upper begins", {4}, {2, 2}, {"L"}, {"U0", "U1"}, {"L", "U1"}},
      {"only the lower begins", {2, 2}, {4}, {"L0", "L1"}, {"U"}, {"L0", "L1"}},
      {"neither begins", {1, 3}, {2, 2}, {"", ""}, {"", ""}, {"", "", ""}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const MergePlan p = planMerge(layerOf(c.lower, c.lowerLabels), layerOf(c.upper, c.upperLabels), 0);
    EXPECT_EQ(runLabels(p), c.labels);
  }
  // In the last case the middle run begins with neither layer's drawing.
  const MergePlan p = planMerge(layerOf({1, 3}, {"a", "b"}), layerOf({2, 2}, {"c", "d"}), 0);
  EXPECT_EQ(runLabels(p), (QStringList{"a", "b", "d"}));
}

TEST(Merge, ACycleDrawingGivesItsLabelButNoPixels) {
  const QString cycle = "CYCLE 2 0 0 100 FORWARD";
  const MergePlan p = planMerge(layerOf({2, 2, 4}), layerOf({2, 2, 4}, {"", "", cycle}), 0);
  ASSERT_EQ(p.runs.size(), 3u);
  EXPECT_EQ(p.runs[2].label, cycle);
  EXPECT_FALSE(p.runs[2].upper.draws);
  EXPECT_EQ(p.runs[2].upper.drawing, 2);
  EXPECT_TRUE(p.runs[2].lower.draws);
}

// An invisible layer shows nothing: it neither cuts runs nor gives labels,
// but the drawings after its first still pass (the visible layer is not held
// back by it).
TEST(Merge, ALayerAtOpacityZeroNeitherCutsNorLabels) {
  const MergePlan p = planMerge(layerOf({3, 3}, {"a", "b"}), layerOf({1, 1, 1, 1, 1, 1}, {"x", "y"}, 0), 0);
  EXPECT_EQ(runLengths(p), (std::vector<qint64>{3, 3}));
  EXPECT_EQ(runLabels(p), (QStringList{"a", "b"}));
  for (const MergeRun &r : p.runs) EXPECT_FALSE(r.upper.draws);
  EXPECT_EQ(p.runs[1].upper.drawing, 3);
  // Longer than the visible layer: the tail is one run.
  const MergePlan q = planMerge(layerOf({2}), layerOf({3, 3}, {}, 0), 0);
  EXPECT_EQ(runLengths(q), (std::vector<qint64>{2, 4}));
}

TEST(Merge, TheRunHoldingThePlayhead) {
  const Layer l = layerOf({2, 2, 2}), u = layerOf({3, 3});
  const std::pair<qint64, qint64> cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 3}, {6, 0}, {40, 0}};
  for (const auto &[playhead, run] : cases) {
    SCOPED_TRACE(playhead);
    EXPECT_EQ(planMerge(l, u, playhead).currentRun, run);
  }
}

}  // namespace merge_test
