#include <gtest/gtest.h>

#include <map>
#include <set>

#include "timeline/Timing.h"

namespace timing_test {

using namespace zt;
using namespace zt::timing;

namespace {

// Layers from lengths; layer 0 is the Background with its 0-frame drawing.
std::vector<Layer> makeLayers(const std::vector<std::vector<qint64>> &lengths) {
  std::vector<Layer> out;
  out.emplace_back(0);
  out.back().drawings.emplace_back(0);
  for (size_t i = 0; i < lengths.size(); ++i) {
    out.emplace_back(qint64(i + 1));
    for (qint64 l : lengths[i]) out.back().drawings.emplace_back(l);
  }
  return out;
}

std::vector<qint64> lengthsOf(const Layer &l) {
  std::vector<qint64> v;
  for (const Drawing &d : l.drawings) v.push_back(d.length);
  return v;
}

std::vector<qint64> keyFrames(const std::map<qint64, Keyframe> &keys) {
  std::vector<qint64> v;
  for (const auto &[f, k] : keys) v.push_back(f);
  return v;
}

}  // namespace

struct DurationCase {
  const char *name;
  std::vector<std::vector<qint64>> layers;
  std::vector<qint64> keys;
  qint64 layer, drawing, length;
  int link;
  bool hasSelection;
  qint64 applied;
  std::vector<std::vector<qint64>> after;
  std::vector<qint64> keysAfter;
};

TEST(Timing, DrawingDurationUnderEachLinkSetting) {
  const DurationCase cases[] = {
      {"independent moves only later drawings of its layer",
       {{2, 2, 2, 2}, {5, 5}},
       {6},
       1,
       2,
       5,
       linkIndependent,
       false,
       5,
       {{2, 2, 5, 2}, {5, 5}},
       {6}},
      {"sync capped by the covering start of another layer",
       {{10}, {7, 5}},
       {15},
       1,
       0,
       5,
       linkSync,
       false,
       8,
       {{8}, {7, 3}},
       {13}},
      {"sync lengthening grows covering drawings and later keys",
       {{4, 4}, {3, 6}},
       {2, 5},
       1,
       0,
       6,
       linkSync,
       false,
       6,
       {{6, 4}, {3, 8}},
       {2, 7}},
      {"sync never cuts a camera key", {{10}}, {8}, 1, 0, 5, linkSync, false, 9, {{9}}, {8}},
      {"sync: a layer ending before the end counts as a covering start",
       {{10}, {6}},
       {},
       1,
       0,
       3,
       linkSync,
       false,
       7,
       {{7}, {6}},
       {}},
      {"maintain: the next drawing absorbs, capped",
       {{4, 3}},
       {},
       1,
       0,
       9,
       linkMaintain,
       false,
       6,
       {{6, 1}},
       {}},
      {"maintain on the last drawing changes it alone",
       {{4, 3}},
       {},
       1,
       1,
       9,
       linkMaintain,
       false,
       9,
       {{4, 9}},
       {}},
      {"previous absorbs", {{4, 3}}, {}, 1, 1, 5, linkPrevious, false, 5, {{2, 5}}, {}},
      {"previous on the first drawing changes it alone",
       {{4, 3}},
       {},
       1,
       0,
       5,
       linkPrevious,
       false,
       5,
       {{5, 3}},
       {}},
      {"previous with a selection changes it alone",
       {{4, 3}},
       {},
       1,
       1,
       5,
       linkPrevious,
       true,
       5,
       {{4, 5}},
       {}},
      {"a typed huge length stops at the maximum",
       {{4}},
       {},
       1,
       0,
       1000000000000,
       linkIndependent,
       false,
       maxDrawingDuration,
       {{maxDrawingDuration}},
       {}},
  };
  for (const DurationCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Layer> layers = makeLayers(c.layers);
    std::map<qint64, Keyframe> keys;
    for (qint64 k : c.keys) keys[k] = Keyframe{double(k)};
    DurationRequest r;
    r.layer = c.layer;
    r.drawing = c.drawing;
    r.length = c.length;
    r.linkSetting = c.link;
    r.hasSelection = c.hasSelection;
    const DurationResult result = setDrawingDuration(layers, keys, r);
    EXPECT_EQ(result.applied, c.applied);
    for (size_t i = 0; i < c.after.size(); ++i)
      EXPECT_EQ(lengthsOf(layers[i + 1]), c.after[i]) << "layer " << i + 1;
    EXPECT_EQ(keyFrames(keys), c.keysAfter);
    // A key keeps its own values when it moves.
    for (const auto &[f, k] : keys) {
      (void)f;
      EXPECT_EQ(std::count(c.keys.begin(), c.keys.end(), qint64(k.x)), 1);
    }
  }
}

TEST(Timing, SyncLeavesLockedIgnoredAndClippedSoundLayersAlone) {
  // Layer 1 changes; 2 locked, 3 ignored, 4 a sound layer whose clip covers
  // the end, 5 a sound layer whose lead-in covers it.
  std::vector<Layer> layers = makeLayers({{6}, {3, 9}, {3, 9}, {2, 10}, {8, 4}});
  layers[2].locked = true;
  layers[4].audioFile = "a.wav";
  layers[5].audioFile = "b.wav";
  std::map<qint64, Keyframe> keys;
  DurationRequest r;
  r.layer = 1;
  r.length = 9;
  r.linkSetting = linkSync;
  r.ignoredLayers = {3};
  const DurationResult result = setDrawingDuration(layers, keys, r);
  EXPECT_EQ(result.applied, 9);
  EXPECT_EQ(lengthsOf(layers[2]), (std::vector<qint64>{3, 9}));
  EXPECT_EQ(lengthsOf(layers[3]), (std::vector<qint64>{3, 9}));
  EXPECT_EQ(lengthsOf(layers[4]), (std::vector<qint64>{2, 10}));
  EXPECT_EQ(lengthsOf(layers[5]), (std::vector<qint64>{11, 4}));
  EXPECT_EQ(result.changedLayers, (std::vector<qint64>{1, 5}));
  // affectCamera false: keys stay, camera.txt is not touched.
  keys[7] = Keyframe{};
  r.length = 12;
  r.affectCamera = false;
  const DurationResult second = setDrawingDuration(layers, keys, r);
  EXPECT_FALSE(second.cameraConsidered);
  EXPECT_EQ(keyFrames(keys), (std::vector<qint64>{7}));
}

TEST(Timing, CommonDeltaKeepsEverySelectedDrawingAFrame) {
  const std::vector<Layer> layers = makeLayers({{3, 1, 5}, {4, 4}});
  const std::map<qint64, Keyframe> keys{{2, Keyframe{}}};
  // Asking drawing 0 (3 frames) for 1 frame: drawing 1 (1 frame) limits the
  // common change to 0.
  EXPECT_EQ(commonDelta(layers, keys, {{1, 0}, {1, 1}}, {}, 1, 3, false), 0);
  EXPECT_EQ(commonDelta(layers, keys, {{1, 0}, {1, 2}}, {}, 1, 3, false), -2);
  // Under Sync the key at frame 2 under drawing 0 keeps it 3 frames long.
  EXPECT_EQ(commonDelta(layers, keys, {{1, 0}, {1, 2}}, {}, 1, 3, true), 0);
}

TEST(Timing, AddTypesOffered) {
  std::vector<Layer> layers = makeLayers({{1, 5}, {3}, {2, 2}});
  layers[2].locked = true;
  layers[3].audioFile = "s.wav";
  struct Case {
    qint64 layer, drawing, playhead;
    bool selection;
    std::vector<int> offered;
  } cases[] = {
      {1, 0, 0, false, {0, 3}},              // 1 frame: no halfway split, playhead at its start
      {1, 1, 3, false, {0, 1, 2, 3, 4, 5}},  // playhead 2 frames into a 5-frame drawing
      {1, 1, 1, false, {0, 1, 3, 4}},        // playhead on the first frame
      {1, 1, 3, true, {3}},                  // a multi-selection duplicates only
      {2, 0, 0, false, {}},                  // locked
      {3, 1, 3, false, {}},                  // sound
      {0, 0, 0, false, {}},                  // Background
      {2, 0, 0, true, {3}},                  // locked, but a selection is duplicated
      {0, 0, 0, true, {3}},                  // the Background with a selection
  };
  for (const Case &c : cases) {
    std::vector<int> got;
    for (int t = 0; t < 6; ++t)
      if (addTypeOffered(layers, c.layer, c.drawing, c.playhead, c.selection, t)) got.push_back(t);
    EXPECT_EQ(got, c.offered) << "layer " << c.layer << " drawing " << c.drawing;
  }
}

TEST(Timing, SplitSizes) {
  EXPECT_EQ(splitSizes(5, 0, false), (std::pair<qint64, qint64>{3, 2}));
  EXPECT_EQ(splitSizes(5, 2, true), (std::pair<qint64, qint64>{2, 3}));
  EXPECT_EQ(splitSizes(2, 0, false), (std::pair<qint64, qint64>{1, 1}));
}

// Applies renames to a set of names, failing the test when one would land on
// a name that still exists.
std::set<QString> applyRenames(std::set<QString> names, const Renames &renames) {
  for (const auto &[from, to] : renames) {
    EXPECT_TRUE(names.count(from)) << from.toStdString();
    EXPECT_FALSE(names.count(to)) << "overwrites " << to.toStdString();
    names.erase(from);
    names.insert(to);
  }
  return names;
}

TEST(Timing, RenamesNeverOverwriteAndEndAtPositions) {
  std::set<QString> five;
  for (int i = 0; i < 5; ++i) five.insert(drawingFile(i));
  // Insert at 2: 0000, 0001 stay, 0002..0004 move up; 0002 is free.
  std::set<QString> inserted = applyRenames(five, renamesForInsert(5, 2));
  EXPECT_FALSE(inserted.count("0002.png"));
  EXPECT_TRUE(inserted.count("0005.png"));
  // Delete 1 (its file gone first).
  std::set<QString> afterDelete = five;
  afterDelete.erase("0001.png");
  afterDelete = applyRenames(afterDelete, renamesForDelete(5, 1));
  EXPECT_EQ(afterDelete, (std::set<QString>{"0000.png", "0001.png", "0002.png", "0003.png"}));
  // 1, 3 and 4 of six removed at once (their files gone first): 0002 and
  // 0005 come down to 0001 and 0002; with none removed, nothing moves.
  std::set<QString> afterRemoval = five;
  afterRemoval.insert("0005.png");
  for (const char *gone : {"0001.png", "0003.png", "0004.png"}) afterRemoval.erase(gone);
  const Renames removal = renamesForRemoval({false, true, false, true, true, false});
  EXPECT_EQ(removal, (Renames{{"0002.png", "0001.png"}, {"0005.png", "0002.png"}}));
  EXPECT_EQ(applyRenames(afterRemoval, removal), (std::set<QString>{"0000.png", "0001.png", "0002.png"}));
  EXPECT_TRUE(renamesForRemoval({false, false, false}).empty());
  EXPECT_TRUE(renamesForRemoval({false, false, true, true}).empty());
  // Move 2 forward: exactly 0002 and 0003 swap.
  const Renames move = renamesForMove(2, 3);
  EXPECT_EQ(move, (Renames{{"0002.png", "temp.png"}, {"0003.png", "0002.png"}, {"temp.png", "0003.png"}}));
  EXPECT_EQ(applyRenames(five, renamesForMove(4, 0)), five);
  EXPECT_TRUE(renamesForMove(1, 1).empty());
}

// A renumbering told in numbers gives the same renames as the lists above,
// touches only the files of its run (and "temp.png"), and says where each
// file of the run ends.
TEST(Timing, RenumberingTellsItsRunAndWhereEachFileGoes) {
  struct Case {
    Renumbering r;
    Renames expected;
    qint64 count;  // drawings before
    qint64 gone;   // a file parked away first, or -1
    qint64 first, last;
  };
  const std::vector<Case> cases = {
      {Renumbering::forInsert(6, 2), renamesForInsert(6, 2), 6, -1, 2, 6},
      {Renumbering::forInsert(6, 0), renamesForInsert(6, 0), 6, -1, 0, 6},
      {Renumbering::forInsert(6, 6), renamesForInsert(6, 6), 6, -1, 0, -1},
      {Renumbering::forDelete(6, 1), renamesForDelete(6, 1), 6, 1, 1, 5},
      {Renumbering::forDelete(6, 0), renamesForDelete(6, 0), 6, 0, 0, 5},
      {Renumbering::forDelete(6, 5), renamesForDelete(6, 5), 6, 5, 0, -1},
      {Renumbering::forMove(1, 4), renamesForMove(1, 4), 6, -1, 1, 4},
      {Renumbering::forMove(5, 0), renamesForMove(5, 0), 6, -1, 0, 5},
      {Renumbering::forMove(2, 2), renamesForMove(2, 2), 6, -1, 0, -1},
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    const Case &k = cases[c];
    SCOPED_TRACE(c);
    EXPECT_EQ(k.r.renames(), k.expected);
    EXPECT_EQ(k.r.first, k.first);
    EXPECT_EQ(k.r.last, k.last);
    EXPECT_EQ(k.r.empty(), k.expected.empty());
    // Follow each file by name through the renames.
    std::map<QString, qint64> holder;
    for (qint64 n = 0; n < k.count; ++n)
      if (n != k.gone) holder[drawingFile(n)] = n;
    for (const auto &[from, to] : k.expected) {
      if (from != "temp.png") {
        const qint64 n = from.left(4).toLongLong();
        EXPECT_TRUE(n >= k.first && n <= k.last) << from.toStdString();
      }
      if (to != "temp.png") {
        const qint64 n = to.left(4).toLongLong();
        EXPECT_TRUE(n >= k.first && n <= k.last) << to.toStdString();
      }
      ASSERT_TRUE(holder.count(from));
      ASSERT_FALSE(holder.count(to));
      holder[to] = holder[from];
      holder.erase(from);
    }
    for (const auto &[name, n] : holder) {
      EXPECT_EQ(drawingFile(k.r.after(n)), name) << n;
    }
    // Every number of the run has one place at most: `after` is one to one.
    std::set<qint64> places;
    for (qint64 n = k.r.first; n <= k.r.last; ++n) {
      const qint64 to = k.r.after(n);
      if (to < 0) continue;
      EXPECT_TRUE(to >= k.r.first && to <= k.r.last) << n;
      EXPECT_TRUE(places.insert(to).second) << n;
    }
    if (k.gone >= 0 && !k.r.empty()) {
      EXPECT_EQ(k.r.after(k.gone), -1);
    }
  }
}

TEST(Timing, CanMoveMultiple) {
  // Blocks of 4 frames on layers 1 and 2; before them 3 + 3 and 4 + 2.
  const std::vector<Layer> layers = makeLayers({{1, 3, 3, 4}, {1, 4, 2, 4}});
  const auto back = canMoveMultiple(layers, {{1, 3}, {2, 3}}, true);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (std::vector<qint64>{0, 2, 2}));
  // The blocks end at the layers' last drawings: no forward move.
  EXPECT_FALSE(canMoveMultiple(layers, {{1, 3}, {2, 3}}, false));
  // Different block lengths.
  EXPECT_FALSE(canMoveMultiple(layers, {{1, 2}, {2, 3}}, true));
  // A layer runs out of drawings before the common distance.
  const std::vector<Layer> short_ = makeLayers({{5, 2}, {1, 1, 2}});
  EXPECT_FALSE(canMoveMultiple(short_, {{1, 1}, {2, 2}}, true));
  // One layer, one block: jumps its neighbour.
  const auto one = canMoveMultiple(layers, {{1, 1}, {1, 2}}, false);
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, (std::vector<qint64>{0, 1, 0}));
  // The Background's drawing can never move.
  EXPECT_FALSE(canMoveMultiple(layers, {{0, 0}, {1, 1}}, false));
}

TEST(Timing, FrameRateRescalesSoundRoundingHalvesAway) {
  EXPECT_EQ(rescaleSound({5, 9, "7"}, 0.5), (SoundTiming{3, 5, "4"}));
  EXPECT_EQ(rescaleSound({3, 5, "x"}, 2.0), (SoundTiming{6, 10, "0"}));
  EXPECT_EQ(roundHalfAway(-2.5), -3);
}

TEST(Timing, KeysShiftWithTheEnd) {
  std::map<qint64, Keyframe> keys{{1, {}}, {5, {}}, {6, {}}, {9, {}}};
  shiftKeys(keys, 7, -2);  // frames 5 and 6 removed, 9 -> 7
  EXPECT_EQ(keyFrames(keys), (std::vector<qint64>{1, 7}));
  shiftKeys(keys, 2, 3);
  EXPECT_EQ(keyFrames(keys), (std::vector<qint64>{1, 10}));
}

}  // namespace timing_test
