// The runs of a merge down: where they end, their labels, which drawings
// draw, and which run holds the playhead.

#include <gtest/gtest.h>

#include "timeline/Merge.h"

namespace merge_test {

using namespace zt;
using namespace zt::timing;

namespace {

// A layer from lengths and labels; a cycle label makes a cycle, as the
// document reads it.
Layer layerOf(std::vector<qint64> lengths, std::vector<QString> labels = {}, int opacity = 100) {
  Layer l(1);
  l.opacity = opacity;
  for (size_t i = 0; i < lengths.size(); ++i) {
    Drawing d(lengths[i], i < labels.size() ? labels[i] : QString());
    d.cycle = parseCycleLabel(d.label);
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

// What each run draws of one layer: the drawing shown and its loop's
// transform, or "-" when it draws nothing of it.
QStringList shownBy(const MergePlan &p, bool upper) {
  QStringList v;
  for (const MergeRun &r : p.runs) {
    const MergeRunSource &s = upper ? r.upper : r.lower;
    QString t = s.draws ? QString::number(s.shown) : QStringLiteral("-");
    if (s.draws && s.transform)
      t += QStringLiteral("@%1,%2x%3").arg(s.transform->dx).arg(s.transform->dy).arg(s.transform->scale);
    v << t;
  }
  return v;
}

// A cycle the merged layer cannot replay over its own drawings is drawn frame
// by frame from the drawings it shows: runs end wherever it shows another
// drawing or moves or scales it, and its label, which would replay the
// merged layer's own drawings, is not taken.
TEST(Merge, ACycleIsDrawnFromTheDrawingsItShows) {
  const QString fwd = "CYCLE 2 0 0 100 FORWARD";
  struct Case {
    const char *name;
    std::vector<qint64> lower, upper;
    std::vector<QString> lowerLabels, upperLabels;
    std::vector<qint64> runs;
    QStringList lowerShown, upperShown, labels;
  } cases[] = {
      {"the lower layer goes on under the upper one's cycle",
       {2, 2, 2, 2},
       {2, 2, 4},
       {"A", "B", "C", "D"},
       {"", "", fwd},
       {2, 2, 2, 2},
       {"0", "1", "2", "3"},
       {"0", "1", "0", "1"},
       {"A", "B", "C", "D"}},
      {"a cycle in the lower layer under a drawing that changes as it begins",
       {1, 1, 6},
       {2, 6},
       {"", "", "CYCLE 2"},
       {"U"},
       {1, 1, 1, 1, 1, 1, 1, 1},
       {"0", "1", "0", "1", "0", "1", "0", "1"},
       {"0", "0", "1", "1", "1", "1", "1", "1"},
       {"U", "", "", "", "", "", "", ""}},
      {"each loop moved and scaled",
       {6},
       {2, 4},
       {},
       {"", "CYCLE 1 10 -4 50 FORWARD"},
       {2, 2, 2},
       {"0", "0", "0"},
       {"0", "0@10,-4x0.5", "0@15,-6x0.25"},
       {"", "", ""}},
      {"ping-pong under a drawing that changes halfway",
       {1, 1, 1, 3},
       {4, 2},
       {"", "", "", "CYCLE 3 40 0 50 PINGPONG"},
       {},
       {1, 1, 1, 1, 1, 1},
       {"0", "1", "2", "1", "0", "1"},
       {"0", "0", "0", "0", "1", "1"},
       {"", "", "", "", "", ""}},
      {"a loop that neither moves nor scales shows the same picture",
       {4, 4},
       {2, 6},
       {},
       {"", "CYCLE 1"},
       {2, 2, 4},
       {"0", "0", "1"},
       {"0", "0", "0"},
       {"", "", ""}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const MergePlan p = planMerge(layerOf(c.lower, c.lowerLabels), layerOf(c.upper, c.upperLabels), 0);
    EXPECT_EQ(runLengths(p), c.runs);
    EXPECT_EQ(shownBy(p, false), c.lowerShown);
    EXPECT_EQ(shownBy(p, true), c.upperShown);
    EXPECT_EQ(runLabels(p), c.labels);
    for (const MergeRun &r : p.runs) EXPECT_FALSE(r.keptCycle);
  }
}

// Where the merged layer's own drawings replay in step with a cycle, it
// keeps the cycle (with the number of merged drawings it repeats), and has
// as few drawings as the sources.
TEST(Merge, ACycleIsKeptWhereTheMergedDrawingsReplayItExactly) {
  const QString fwd2 = "CYCLE 2 0 0 100 FORWARD", ping3 = "CYCLE 3 0 0 100 PINGPONG";
  struct Case {
    const char *name;
    std::vector<qint64> lower, upper;
    std::vector<QString> lowerLabels, upperLabels;
    std::vector<qint64> runs;
    QStringList labels;
    std::vector<bool> kept;
  } cases[] = {
      {"both layers hold the same cycle",
       {2, 2, 8},
       {2, 2, 8},
       {"", "", fwd2},
       {"", "", fwd2},
       {2, 2, 8},
       {"", "", fwd2},
       {false, false, true}},
      {"both ping-pong in step",
       {1, 2, 1, 6},
       {1, 2, 1, 6},
       {"a", "", "", ping3},
       {"", "", "", ping3},
       {1, 2, 1, 6},
       {"a", "", "", ping3},
       {false, false, false, true}},
      {"the lower layer ended before the cycle's drawings",
       {1},
       {1, 2, 2, 8},
       {},
       {"", "r", "g", fwd2},
       {1, 2, 2, 8},
       {"", "r", "g", fwd2},
       {false, false, false, true}},
      {"one lower drawing under the cycle and its drawings",
       {12},
       {2, 2, 8},
       {},
       {"", "", fwd2},
       {2, 2, 8},
       {"", "", fwd2},
       {false, false, true}},
      {"the upper layer cuts the cycle's drawings finer: it repeats three merged drawings",
       {2, 2, 8},
       {1, 1, 2, 8},
       {"", "", fwd2},
       {"", "", "", "CYCLE 3"},
       {1, 1, 2, 8},
       {"", "", "", "CYCLE 3 0 0 100 FORWARD"},
       {false, false, false, true}},
      {"both layers repeat the drawings after the cycle",
       {8, 2, 2},
       {8, 2, 2},
       {"CYCLE -2 0 0 100 FORWARD"},
       {"CYCLE -2 0 0 100 FORWARD"},
       {8, 2, 2},
       {"CYCLE -2 0 0 100 FORWARD", "", ""},
       {true, false, false}},
      {"a lower layer at opacity 0 shows nothing",
       {4, 1, 1, 1, 1},
       {2, 2, 4},
       {},
       {"", "", fwd2},
       {2, 2, 4},
       {"", "", fwd2},
       {false, false, true}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const bool hidden = std::string(c.name).find("opacity 0") != std::string::npos;
    const MergePlan p =
        planMerge(layerOf(c.lower, c.lowerLabels, hidden ? 0 : 100), layerOf(c.upper, c.upperLabels), 0);
    EXPECT_EQ(runLengths(p), c.runs);
    EXPECT_EQ(runLabels(p), c.labels);
    std::vector<bool> kept;
    for (const MergeRun &r : p.runs) kept.push_back(r.keptCycle);
    EXPECT_EQ(kept, c.kept);
  }
}

// A label that reads as a cycle but cannot be one there (its range leaves the
// layer) shows its drawing's own image; on the merged layer it could become
// a cycle, so it is not taken.
TEST(Merge, AnUnusableCycleLabelShowsItsImageAndIsNotTaken) {
  const MergePlan p = planMerge(layerOf({2, 2}), layerOf({2, 2}, {"x", "CYCLE 5"}), 0);
  ASSERT_EQ(p.runs.size(), 2u);
  EXPECT_EQ(shownBy(p, true), (QStringList{"0", "1"}));
  EXPECT_EQ(runLabels(p), (QStringList{"x", ""}));
  EXPECT_FALSE(p.runs[1].keptCycle);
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

// A merge has a bound: past it the plan holds no runs and says so, whatever
// makes the runs (drawings, the loops of a moving cycle, the visits of a
// still one, both layers together); a layer at opacity 0 cuts none and
// never counts. The bound's own number of runs is still planned.
TEST(Merge, PlanningStopsPastTheLimitOfRuns) {
  const QString moving = "CYCLE 1 1 0 100 FORWARD", still = "CYCLE 2 0 0 100 FORWARD";
  struct Case {
    const char *what;
    Layer lower, upper;
    qint64 limit;
    bool refused;
    size_t runs;  // when planned
  };
  const Case cases[] = {
      {"four drawings at a limit of 4", layerOf({1, 1, 1, 1}), layerOf({4}), 4, false, 4},
      {"five drawings at a limit of 4", layerOf({1, 1, 1, 1, 1}), layerOf({5}), 4, true, 0},
      {"two layers cutting apart", layerOf({2, 2, 2}), layerOf({3, 3}), 3, true, 0},
      {"two layers cutting alike", layerOf({2, 2, 2}), layerOf({2, 2, 2}), 3, false, 3},
      {"a moving cycle of four loops", layerOf({1, 4}, {"", moving}), layerOf({5}), 5, false, 5},
      {"a moving cycle of five loops", layerOf({1, 5}, {"", moving}), layerOf({6}), 5, true, 0},
      {"a million loops of a moving cycle", layerOf({1, 1'000'000}, {"", moving}), layerOf({1}),
       kMaxMergeRuns, true, 0},
      {"the visits of a still cycle count before it is kept", layerOf({1, 1, 8}, {"", "", still}),
       layerOf({10}), 6, true, 0},
      {"a still cycle within the limit is kept", layerOf({1, 1, 8}, {"", "", still}), layerOf({10}), 10,
       false, 3},
      {"an invisible layer's million loops cut nothing", layerOf({2}),
       [&] {
         Layer l = layerOf({1, 1'000'000}, {"", moving});
         l.opacity = 0;
         return l;
       }(),
       kMaxMergeRuns, false, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const MergePlan p = planMerge(c.lower, c.upper, 0, c.limit);
    EXPECT_EQ(p.tooManyRuns, c.refused);
    EXPECT_EQ(p.runs.size(), c.runs);
  }
}

}  // namespace merge_test
