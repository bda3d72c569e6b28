#include <gtest/gtest.h>

#include "timeline/Cycles.h"

namespace cycles_test {

using namespace zt;

namespace {

// Drawings with these lengths and labels, their cycles parsed.
std::vector<Drawing> layerOf(std::vector<std::pair<qint64, QString>> spec) {
  std::vector<Drawing> ds;
  for (auto &[length, label] : spec) {
    ds.emplace_back(length, label);
    ds.back().cycle = parseCycleLabel(label);
  }
  return ds;
}

}  // namespace

TEST(Cycles, LabelParse) {
  struct Case {
    const char *label;
    bool cycle;
    int count;
    double dx, dy, scale;
    bool pingpong;
  } cases[] = {
      {"CYCLE", false, 0, 0, 0, 1, false},
      {"cycle 3 0 0 100 FORWARD", false, 0, 0, 0, 1, false},
      {" CYCLE 3 0 0 100 FORWARD", false, 0, 0, 0, 1, false},
      {"CYCLE  3", true, 0, 0, 0, 1, false},  // two spaces: field 1 is empty
      {"CYCLE 3", true, -3, 0, 0, 1, false},
      {"CYCLE 3 5", true, -3, 0, 0, 1, false},
      {"CYCLE 3 5 5", true, -3, 0, 0, 1, false},
      {"CYCLE 3 5 5 50", true, -3, 5, 5, 0.5, false},
      {"CYCLE 3 5 5 50 FORWARD", true, -3, 5, 5, 0.5, false},
      {"CYCLE 3 5 5 abc FORWARD", true, -3, 5, 5, 0, false},
      {"CYCLE 3 5 5 12.5 FORWARD", true, -3, 5, 5, 0.125, false},  // decimals are read as such
      {"CYCLE 3 -2.5 +4 100 FORWARD", true, -3, -2.5, 4, 1, false},
      {"CYCLE 3 nan inf 100 FORWARD", true, -3, 0, 0, 1, false},
      {"CYCLE 2 0 0 100 PINGPONG", true, -2, 0, 0, 1, false},
      {"CYCLE 2 9 9 50 PINGPONG", true, -2, 0, 0, 1, false},  // too few drawings: forward, untransformed
      {"CYCLE 3 40 0 50 PINGPONG", true, -3, 40, 0, 0.5, true},
      {"CYCLE 3 40 0 50 pingpong", true, -3, 40, 0, 0.5, false},
      {"CYCLE -2 0 0 100 FORWARD", true, 2, 0, 0, 1, false},
      {"CYCLE x 0 0 100 FORWARD", true, 0, 0, 0, 1, false},
      {"CYCLE 3.5 0 0 100 FORWARD", true, 0, 0, 0, 1, false},  // the count is a whole number
      {"CYCLE 99999999999999 0 0 100", true, 0, 0, 0, 1, false},
  };
  for (const Case &c : cases) {
    const std::optional<Cycle> cy = parseCycleLabel(c.label);
    ASSERT_EQ(cy.has_value(), c.cycle) << c.label;
    if (!cy) continue;
    EXPECT_EQ(cy->count, c.count) << c.label;
    EXPECT_DOUBLE_EQ(cy->dx, c.dx) << c.label;
    EXPECT_DOUBLE_EQ(cy->dy, c.dy) << c.label;
    EXPECT_DOUBLE_EQ(cy->scale, c.scale) << c.label;
    EXPECT_EQ(cy->pingpong, c.pingpong) << c.label;
  }
}

TEST(Cycles, RangesAndValidity) {
  struct Case {
    std::vector<std::pair<qint64, QString>> layer;
    qint64 drawing;
    std::pair<qint64, qint64> range;
    bool valid;
  } cases[] = {
      {{{1, ""}, {1, "CYCLE -2 0 0 100 FORWARD"}, {1, ""}, {1, ""}}, 1, {2, 3}, true},
      {{{1, ""}, {1, ""}, {1, "CYCLE 3"}}, 2, {-1, 1}, false},  // would start before the layer
      {{{1, ""}, {1, ""}, {1, ""}, {1, "CYCLE 3"}}, 3, {0, 2}, true},
      {{{1, ""}, {1, "CYCLE 0"}}, 1, {1, 1}, false},
      {{{1, ""}, {1, "CYCLE -3"}, {1, ""}}, 1, {2, 4}, false},                   // runs past the layer
      {{{1, ""}, {1, "CYCLE 7 0"}, {1, ""}, {1, "CYCLE 2"}}, 3, {1, 2}, false},  // holds an invalid cycle
      {{{1, "CYCLE 1"}}, 0, {-1, -1}, false},
      {{{1, ""}, {1, "walk"}}, 1, {1, 1}, false},
  };
  for (const Case &c : cases) {
    const auto ds = layerOf(c.layer);
    EXPECT_EQ(getCycleRange(ds, c.drawing), c.range) << c.drawing;
    EXPECT_EQ(isValidCycle(ds, c.drawing), c.valid) << c.drawing;
  }
}

TEST(Cycles, ForwardAndPingPongWalks) {
  // A 2 frames, B and C 1 frame each.
  const auto forward = layerOf({{2, "A"}, {1, "B"}, {1, "C"}, {9, "CYCLE 3 10 0 100 FORWARD"}});
  const std::vector<std::vector<qint64>> wantForward = {
      {7, 0, 3, 1}, {7, 0, 3, 1}, {7, 0, 3, 1}, {7, 1, 3, 1}, {7, 2, 3, 1},
      {7, 0, 3, 2}, {7, 0, 3, 2}, {7, 1, 3, 2}, {7, 2, 3, 2}, {7, 0, 3, 3}};
  for (qint64 a = 0; a <= 9; ++a) EXPECT_EQ(getCycleTarget(7, forward, 3, a), wantForward[size_t(a)]) << a;

  const auto pingpong = layerOf({{1, "A"}, {1, "B"}, {1, "C"}, {8, "CYCLE 3 0 0 100 PINGPONG"}});
  const qint64 shown[] = {1, 0, 1, 2, 1, 0, 1, 2};
  for (qint64 a = 1; a <= 8; ++a)
    EXPECT_EQ(getCycleTarget(1, pingpong, 3, a), (CycleTarget{1, shown[a - 1], 3, 1})) << a;

  // Not a usable cycle, or not a cycle: the drawing itself.
  EXPECT_EQ(getCycleTarget(1, pingpong, 2, 1), (CycleTarget{1, 2}));
  const auto invalid = layerOf({{1, ""}, {3, "CYCLE 5"}});
  EXPECT_EQ(getCycleTarget(1, invalid, 1, 2), (CycleTarget{1, 1}));
}

// Skipping whole rounds of a long cycle gives what stepping through it gives.
TEST(Cycles, LongWalksSkipWholeRounds) {
  const auto ds = layerOf({{2, "A"},
                           {3, "B"},
                           {1, "C"},
                           {1, "D"},
                           {1000000, "CYCLE 4 0 0 100 PINGPONG"},
                           {1, "E"},
                           {2, "F"},
                           {1000000, "CYCLE 2"}});
  for (qint64 cycle : {4, 7}) {
    CycleWalk fast(ds, cycle);
    std::vector<std::pair<qint64, qint64>> stepped;
    for (qint64 a = 1; a <= 5000; ++a) stepped.push_back(CycleWalk(ds, cycle).shownAt(a));
    for (qint64 a = 1; a <= 5000; a += 37) EXPECT_EQ(fast.shownAt(a), stepped[size_t(a - 1)]) << a;
    // Far out: the loop number keeps counting whole rounds.
    const auto far = CycleWalk(ds, cycle).shownAt(999999);
    EXPECT_GE(far.first, cycle == 4 ? 0 : 5);
  }
  EXPECT_EQ(CycleWalk(ds, 7).shownAt(999999), (std::pair<qint64, qint64>{6, 333333}));
}

// A damaged layer file can hold lengths of 0 or less; such drawings hold one
// frame and every walk still ends.
TEST(Cycles, LengthsBelowOneHoldOneFrame) {
  std::vector<Drawing> ds = layerOf({{0, "A"}, {-5, "B"}, {6, "CYCLE 2"}});
  EXPECT_EQ(getCycleTarget(1, ds, 2, 3), (CycleTarget{1, 0, 2, 2}));
  EXPECT_EQ(getConsolidatedCycleTargets(ds, 2),
            (std::vector<std::pair<qint64, qint64>>{{0, 1}, {1, 1}, {0, 1}, {1, 1}, {0, 1}, {1, 1}}));
  ds[2].length = 0;
  EXPECT_EQ(getConsolidatedCycleTargets(ds, 2), (std::vector<std::pair<qint64, qint64>>{{0, 1}}));
}

TEST(Cycles, LoopTransforms) {
  const auto ds = layerOf({{1, "A"},
                           {1, "B"},
                           {1, "C"},
                           {9, "CYCLE 3 10 0 50 FORWARD"},
                           {9, "CYCLE 3 40 0 50 PINGPONG"},
                           {1, "CYCLE 0"}});
  struct Case {
    qint64 loop;
    LoopTransform want;
  } cases[] = {{1, {10, 0, 0.5}}, {2, {15, 0, 0.25}}, {3, {17.5, 0, 0.125}}};
  for (const Case &c : cases) {
    EXPECT_EQ(transformForCycle({}, ds, 3, c.loop), c.want) << c.loop;
    EXPECT_EQ(transformDrawingsForCycle(ds, {1, 0, 3, c.loop}), c.want) << c.loop;
  }
  // The closed form for very many loops agrees with the step-by-step one.
  const LoopTransform far = transformForCycle({}, ds, 3, 200);
  EXPECT_NEAR(far.dx, 20, 1e-9);
  EXPECT_NEAR(far.scale, 0, 1e-12);
  // An accumulated transform is scaled by the loop's factor, then shifted.
  EXPECT_EQ(transformForCycle({4, 8, 2}, ds, 3, 1), (LoopTransform{12, 4, 1}));
  // Ping-pong cycles, invalid cycles and plain drawings never move.
  const LoopTransform t{3, 4, 2};
  EXPECT_EQ(transformForCycle(t, ds, 4, 5), t);  // its range holds a cycle: invalid anyway
  EXPECT_EQ(transformForCycle(t, ds, 5, 5), t);
  EXPECT_EQ(transformDrawingsForCycle(ds, {1, 2}), LoopTransform{});

  const auto pp = layerOf({{1, "A"}, {1, "B"}, {1, "C"}, {9, "CYCLE 3 40 0 50 PINGPONG"}});
  EXPECT_EQ(transformForCycle(t, pp, 3, 1), t);

  // Into an output rectangle of half the canvas width.
  const QRectF r = transformDrawingsForCycleAndResize({10, 20, 0.5}, QRectF(0, 0, 100, 50), 200);
  EXPECT_EQ(r, QRectF(5 + 25, 10 + 12.5, 50, 25));
}

TEST(Cycles, ConsolidatedRunsAndPartOfCycle) {
  using Runs = std::vector<std::pair<qint64, qint64>>;
  const auto one = layerOf({{2, "A"}, {6, "CYCLE 1"}});
  EXPECT_EQ(getConsolidatedCycleTargets(one, 1), (Runs{{0, 2}, {0, 2}, {0, 2}}));  // loops 1, 2, 3
  EXPECT_EQ(getCycleTarget(1, one, 1, 5)[3], 3);
  const auto pp = layerOf({{1, "A"}, {2, "B"}, {1, "C"}, {8, "CYCLE 3 0 0 100 PINGPONG"}});
  EXPECT_EQ(getConsolidatedCycleTargets(pp, 3), (Runs{{1, 2}, {0, 1}, {1, 2}, {2, 1}, {1, 2}}));
  EXPECT_EQ(getConsolidatedCycleTargets(pp, 0), (Runs{{0, 1}}));

  const auto ds = layerOf({{1, ""}, {1, ""}, {1, ""}, {3, "CYCLE 2"}, {1, ""}, {2, "CYCLE 9"}});
  const qint64 want[] = {-1, 3, 3, -1, -1, -1};
  for (qint64 i = 0; i < 6; ++i) EXPECT_EQ(findPartofcycle(ds, i), want[i]) << i;
}

// The runs of part of a cycle's frames are the runs of the whole that hold
// those frames, whatever the part, so a view of a cycle held a million
// frames visits the frames it shows only.
TEST(Cycles, ConsolidatedRunsOfPartOfTheFrames) {
  using Runs = std::vector<std::pair<qint64, qint64>>;
  const std::vector<Drawing> layers[] = {
      layerOf({{2, "A"}, {13, "CYCLE 1"}}),
      layerOf({{1, "A"}, {2, "B"}, {1, "C"}, {17, "CYCLE 3 0 0 100 PINGPONG"}}),
      layerOf({{3, "A"}, {1, "B"}, {11, "CYCLE 2 5 0 50 FORWARD"}}),
      layerOf({{1, "A"}, {-4, "B"}, {9, "CYCLE 2"}}),
  };
  for (const auto &ds : layers) {
    const qint64 c = qint64(ds.size()) - 1;
    const Runs all = getConsolidatedCycleTargets(ds, c);
    std::vector<qint64> starts;  // the first frame of each run of the whole
    qint64 f = 0;
    for (const auto &r : all) {
      starts.push_back(f);
      f += r.second;
    }
    ASSERT_EQ(f, ds[size_t(c)].length);
    for (qint64 from = 0; from < f; ++from)
      for (qint64 to = from; to < f; ++to) {
        const TargetRuns part = getConsolidatedCycleTargets(ds, c, from, to);
        // From the run holding `from` to the one holding `to`.
        size_t first = 0, last = 0;
        for (size_t k = 0; k < all.size(); ++k) {
          if (starts[k] <= from) first = k;
          if (starts[k] <= to) last = k;
        }
        EXPECT_EQ(part.start, starts[first]) << from << ".." << to;
        EXPECT_EQ(part.runs, Runs(all.begin() + qsizetype(first), all.begin() + qsizetype(last) + 1))
            << from << ".." << to;
      }
  }
  // Outside the drawing the part is held to its frames; a plain drawing is
  // one run.
  const auto one = layerOf({{2, "A"}, {6, "CYCLE 1"}});
  EXPECT_EQ(getConsolidatedCycleTargets(one, 1, -5, 100).runs, getConsolidatedCycleTargets(one, 1));
  EXPECT_EQ(getConsolidatedCycleTargets(one, 0, 1, 1).runs, (Runs{{0, 2}}));
  EXPECT_TRUE(getConsolidatedCycleTargets(one, 2, 0, 1).runs.empty());

  // A cycle of one drawing held a million frames, one loop a frame: a view
  // of 50 frames in the middle is 50 runs, not a million.
  const auto million = layerOf({{1, "A"}, {1'000'000, "CYCLE 1 1 0 100 FORWARD"}});
  const TargetRuns middle = getConsolidatedCycleTargets(million, 1, 600'000, 600'049);
  EXPECT_EQ(middle.start, 600'000);
  EXPECT_EQ(middle.runs, Runs(50, {0, 1}));
  EXPECT_EQ(getCycleTarget(1, million, 1, 600'001), (CycleTarget{1, 0, 1, 600'001}));
}

}  // namespace cycles_test
