/*
 * Checks how getUniqueFrames groups a movie's frames into runs that show the same drawings, and
 * with camera splitting the same camera position too. The helpers build layers from lengths and
 * labels, wrap them in a UniqueFramesInput, and reduce the result to plain values that compare
 * directly. The first tests state expected runs by hand for ranges, layer visibility, cycles and
 * camera moves. The last one compares getUniqueFrames with referenceWalk, a slower frame-by-frame
 * version, on random layers. Run positions count from 0, while the requested first and last frames
 * count from 1 with last included.
 */
#include <gtest/gtest.h>

#include <random>

#include "timeline/Cycles.h"
#include "timeline/UniqueFrames.h"

namespace unique_frames_test {

using namespace zt;

namespace {

// The label is parsed into `cycle` here because the drawing is built from its length and label
// alone, and both walks test the drawings for valid cycles.
Layer drawingLayer(qint64 index, std::vector<std::pair<qint64, QString>> spec, int opacity = 100) {
  Layer l(index);
  l.opacity = opacity;
  for (auto &[length, label] : spec) {
    l.drawings.emplace_back(length, label);
    l.drawings.back().cycle = parseCycleLabel(label);
  }
  return l;
}

// Layers are looked up by their position in the vector, so `above` must hold indices 1, 2, 3 and
// so on in that order; the 0-frame Background fills position 0.
std::vector<Layer> withBackground(std::vector<Layer> above) {
  std::vector<Layer> layers;
  layers.push_back(drawingLayer(0, {{0, ""}}));
  for (Layer &l : above) layers.push_back(std::move(l));
  return layers;
}

// Sums the lengths as written, not through heldFrames as the walk does, so zero and negative
// lengths count as they stand. The result is at least 1 even when every layer sums to less.
qint64 lengthOf(const std::vector<Layer> &layers) {
  qint64 longest = 1;
  for (const Layer &l : layers) {
    if (l.index == 0) continue;
    qint64 t = 0;
    for (const Drawing &d : l.drawings) t += d.length;
    longest = std::max(longest, t);
  }
  return longest;
}

// The input keeps pointers to `layers` and `keys`, so both must outlive it; a temporary passed
// here would leave it dangling. The camera gets one slot more than the movie has frames, so the
// frame after the last can still be asked for.
UniqueFramesInput inputFor(const std::vector<Layer> &layers,
                           const std::map<qint64, Keyframe> *keys = nullptr) {
  UniqueFramesInput in;
  in.layers = &layers;
  in.movieLength = lengthOf(layers);
  in.camera.keyframes = keys;
  in.camera.slotCount = in.movieLength + 1;
  in.camera.movieLength = in.movieLength;
  return in;
}

struct Span {
  qint64 first, length;
  std::vector<std::vector<qint64>> targets;
  bool operator==(const Span &) const = default;
};
std::vector<Span> runsOf(const std::vector<UniqueFrame> &frames) {
  std::vector<Span> out;
  for (const UniqueFrame &f : frames) out.push_back({f.firstFrame, f.length, f.targets});
  return out;
}
std::vector<std::pair<qint64, qint64>> spans(const std::vector<UniqueFrame> &frames) {
  std::vector<std::pair<qint64, qint64>> out;
  for (const UniqueFrame &f : frames) out.emplace_back(f.firstFrame, f.length);
  return out;
}

// The walk as written down first: every target asked afresh from the cycle's
// start, the camera asked three times a frame.
std::vector<UniqueFrame> referenceWalk(const UniqueFramesInput &in, qint64 first, qint64 last,
                                       bool cameraSplits) {
  // The walk starts at frame 0 whatever `first` is, because the counters and cycle positions
  // depend on all earlier frames. The part before `first` is cut off at the end.
  std::vector<UniqueFrame> out;
  const auto &layers = *in.layers;
  if (last == -1 || last > in.movieLength) last = in.movieLength;
  std::vector<qint64> drawing(layers.size(), 0), left(layers.size(), 0);
  // `left` counts the frames the current drawing still has. A layer without drawings gets the
  // whole movie length, so its counter cannot reach 0 before the last frame.
  for (size_t l = 1; l < layers.size(); ++l)
    left[l] = layers[l].drawings.empty() ? in.movieLength : heldFrames(layers[l].drawings[0]);
  const bool exist = keyframesExist(in.camera);
  qint64 runLength = 0;
  for (qint64 f = 0; f <= last - 1; ++f) {
    ++runLength;
    bool ends = false;
    for (qint64 l = 1; l < qint64(layers.size()); ++l) {
      if (!takesPart(in, l)) continue;
      const auto &ds = layers[size_t(l)].drawings;
      if (--left[size_t(l)] == 0) {
        ends = true;
      } else if (drawing[size_t(l)] < qint64(ds.size()) && isValidCycle(ds, drawing[size_t(l)])) {
        const qint64 len = heldFrames(ds[size_t(drawing[size_t(l)])]);
        // `left` is already lowered for this frame, so len - left is the frame's place in the
        // cycle counted from 1, and one more is the next frame. In the second frame of a 7-frame
        // cycle, left is 5 and places 3 and 2 are compared; differing targets end the run here.
        if (getCycleTarget(l, ds, drawing[size_t(l)], len - left[size_t(l)] + 1) !=
            getCycleTarget(l, ds, drawing[size_t(l)], len - left[size_t(l)]))
          ends = true;
      }
    }
    const Keyframe now = keyAtFrame(in.camera, f, exist);
    // With camera splitting, a frame extends a run only if its camera equals both neighbours. The
    // neighbour indices are clamped, so frame 0 is compared with itself instead of with frame -1.
    const bool still =
        sameCamera(now, keyAtFrame(in.camera, std::max<qint64>(f - 1, 0), exist)) &&
        sameCamera(now, keyAtFrame(in.camera, std::min(f + 1, in.camera.slotCount - 1), exist));
    if (!(ends || f == last - 1 || (cameraSplits && !still))) continue;
    UniqueFrame u;
    u.length = runLength;
    u.firstFrame = f - runLength + 1;
    for (qint64 l = 1; l < qint64(layers.size()); ++l) {
      if (!takesPart(in, l)) continue;
      const auto &ds = layers[size_t(l)].drawings;
      const qint64 d = drawing[size_t(l)];
      // A layer past its last drawing adds no target, though the other layers go on.
      if (d >= qint64(ds.size())) continue;
      u.targets.push_back(isValidCycle(ds, d)
                              ? getCycleTarget(l, ds, d, heldFrames(ds[size_t(d)]) - left[size_t(l)])
                              : std::vector<qint64>{l, d});
    }
    out.push_back(u);
    // Counters move on only after the targets are recorded, since those describe the drawing shown
    // in the run's last frame. A counter can reach 0 only on a frame that ends a run, so no change
    // of drawing is missed by doing this here. A finished layer gets the movie length, which keeps
    // it from ending another run.
    for (qint64 l = 1; l < qint64(layers.size()); ++l) {
      if (!takesPart(in, l) || left[size_t(l)] != 0) continue;
      const auto &ds = layers[size_t(l)].drawings;
      const qint64 d = ++drawing[size_t(l)];
      left[size_t(l)] = d < qint64(ds.size()) ? heldFrames(ds[size_t(d)]) : in.movieLength;
    }
    runLength = 0;
  }
  // `first` counts from 1, so first - 1 frames are dropped. For 5..8 of a 10-frame drawing the
  // walk gives one run of 8 from frame 0; dropping 4 leaves 4 frames from frame 4. Whole runs are
  // erased while they fit in the rest, and a `first` of 0 or 1 drops nothing.
  qint64 d = first - 1;
  while (d > 0 && !out.empty()) {
    const qint64 had = out.front().length;
    if (had <= d)
      out.erase(out.begin());
    else
      out.front().length -= d, out.front().firstFrame += d;
    d -= had;
  }
  return out;
}

}  // namespace

// Covers the edges of the range: 0 acts like 1 as the first frame, -1 or a last frame beyond the
// movie means its end, and an empty or reversed range gives no runs.
TEST(UniqueFrames, RangesOfOneDrawing) {
  const auto layers = withBackground({drawingLayer(1, {{10, ""}})});
  const auto in = inputFor(layers);
  struct Case {
    qint64 first, last;
    std::vector<Span> want;
  } cases[] = {
      {1, 10, {{0, 10, {{1, 0}}}}},
      {0, 10, {{0, 10, {{1, 0}}}}},
      {5, 8, {{4, 4, {{1, 0}}}}},
      {1, -1, {{0, 10, {{1, 0}}}}},
      {1, 99, {{0, 10, {{1, 0}}}}},
      {1, 0, {}},
      {9, 3, {}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(runsOf(getUniqueFrames(in, c.first, c.last, false)), c.want) << c.first << ".." << c.last;
}

// Layers 3 and 4 must be missing from the targets. The sound layer's drawings end after frame 4,
// so if it took part, the last run would be split in two.
TEST(UniqueFrames, LayersThatTakePart) {
  Layer sound = drawingLayer(4, {{2, ""}, {3, "0"}});
  sound.audioFile = QStringLiteral("a.wav");
  Layer base = drawingLayer(5, {{1, ""}, {5, ""}}, 0);  // opacity 0 but starts a group
  Layer clipped = drawingLayer(6, {{6, ""}});
  clipped.clippingMask = true;
  const auto layers = withBackground({drawingLayer(1, {{2, ""}, {4, ""}}),     // changes at 2
                                      drawingLayer(2, {{3, ""}, {3, ""}}),     // changes at 3
                                      drawingLayer(3, {{1, ""}, {5, ""}}, 0),  // hidden: ends nothing
                                      sound, base, clipped, drawingLayer(7, {{4, ""}})});
  UniqueFramesInput in = inputFor(layers);
  // These two callbacks place layers 5 and 6 in one group, which is what keeps layer 5 in the
  // result despite its opacity of 0.
  in.startsGroup = [](qint64 l) { return l == 5; };
  in.endsGroup = [](qint64 l) { return l == 6; };
  const std::vector<Span> want = {
      {0, 1, {{1, 0}, {2, 0}, {5, 0}, {6, 0}, {7, 0}}}, {1, 1, {{1, 0}, {2, 0}, {5, 1}, {6, 0}, {7, 0}}},
      {2, 1, {{1, 1}, {2, 0}, {5, 1}, {6, 0}, {7, 0}}}, {3, 1, {{1, 1}, {2, 1}, {5, 1}, {6, 0}, {7, 0}}},
      {4, 2, {{1, 1}, {2, 1}, {5, 1}, {6, 0}}},  // layer 7 ended after frame 3
  };
  EXPECT_EQ(runsOf(getUniqueFrames(in, 1, -1, false)), want);
}

TEST(UniqueFrames, CycleRunsFollowTheShownDrawing) {
  // A 2 frames, B 1 frame, then a forward cycle over both, 7 frames long.
  const auto layers = withBackground({drawingLayer(1, {{2, "A"}, {1, "B"}, {7, "CYCLE 2"}})});
  const auto frames = getUniqueFrames(inputFor(layers), 1, -1, false);
  EXPECT_EQ(spans(frames),
            (std::vector<std::pair<qint64, qint64>>{{0, 2}, {2, 1}, {3, 2}, {5, 1}, {6, 2}, {8, 1}, {9, 1}}));
  // The three targets checked all show drawing 0 through the cycle in drawing 2; only the last
  // number differs, going up with each pass. The third pass is cut to one frame by the end of the
  // cycle.
  EXPECT_EQ(frames[2].targets, (std::vector<std::vector<qint64>>{{1, 0, 2, 1}}));
  EXPECT_EQ(frames[4].targets, (std::vector<std::vector<qint64>>{{1, 0, 2, 2}}));
  EXPECT_EQ(frames[6].targets, (std::vector<std::vector<qint64>>{{1, 0, 2, 3}}));
}

// A camera that moves from frame 11 to 19: every frame of the move is a run.
TEST(UniqueFrames, CameraSplits) {
  const auto layers = withBackground({drawingLayer(1, {{30, ""}})});
  std::map<qint64, Keyframe> keys;
  keys[10] = Keyframe{0, 0, 100, 0, false, false};
  keys[20] = Keyframe{100, 0, 100, 0, false, false};
  const auto in = inputFor(layers, &keys);
  // Frame 10 still matches the frame before but not the one after.
  std::vector<std::pair<qint64, qint64>> want = {{0, 11}};
  // Frame 20 is still a run of its own because it differs from frame 19, although it equals frame
  // 21. The camera rests from 21 on, leaving 9 of the 30 frames.
  for (qint64 f = 11; f <= 20; ++f) want.emplace_back(f, 1);
  want.emplace_back(21, 9);
  EXPECT_EQ(spans(getUniqueFrames(in, 1, -1, true)), want);
  EXPECT_EQ(spans(getUniqueFrames(in, 1, -1, false)), (std::vector<std::pair<qint64, qint64>>{{0, 30}}));
  EXPECT_EQ(spans(getUniqueFrames(in, 0, -1, true)), want);
}

// The walk that keeps its place in every cycle gives what the plain walk,
// asking every target afresh, gives.
TEST(UniqueFrames, SameAsTheReferenceWalkOnRandomLayers) {
  // The fixed seed repeats the same rounds on each run with the same standard library, so a round
  // number from a failure message can be replayed.
  std::mt19937 rng(1234);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int round = 0; round < 60; ++round) {
    std::vector<Layer> above;
    const int layerCount = pick(1, 4);
    for (int l = 1; l <= layerCount; ++l) {
      std::vector<std::pair<qint64, QString>> spec;
      const int count = pick(1, 9);
      for (int d = 0; d < count; ++d) {
        QString label;
        // About a third of the drawings get a cycle label. Its first number may be zero, negative
        // or larger than the count of drawings before it, so cycles that cannot work are tried as
        // well.
        if (pick(0, 2) == 0) {
          label = QStringLiteral("CYCLE %1 %2 0 50 %3")
                      .arg(pick(-2, 4))
                      .arg(pick(0, 9))
                      .arg(pick(0, 1) ? "FORWARD" : "PINGPONG");
          if (pick(0, 3) == 0) label = QStringLiteral("CYCLE %1").arg(pick(1, 3));
        }
        // Lengths of -1 and 0 are included on purpose of range: both walks must treat them alike.
        spec.emplace_back(pick(-1, 12), label);
      }
      above.push_back(drawingLayer(l, spec, pick(0, 4) == 0 ? 0 : 100));
    }
    const auto layers = withBackground(std::move(above));
    std::map<qint64, Keyframe> keys;
    // Up to three keys are placed; two on the same frame leave one, and a key may lie beyond the
    // end of a short movie.
    for (int k = pick(0, 3); k > 0; --k)
      keys[pick(0, 40)] = Keyframe{double(pick(-50, 50)), 0, 100, 0, true, true};
    const auto in = inputFor(layers, &keys);
    // `first` may lie past the end of the movie or after `last`, in which case both walks must
    // return nothing.
    const qint64 first = pick(0, 20), last = pick(0, 1) ? -1 : pick(1, 60);
    for (bool split : {false, true})
      ASSERT_EQ(runsOf(getUniqueFrames(in, first, last, split)),
                runsOf(referenceWalk(in, first, last, split)))
          << "round " << round << " split " << split;
  }
}

}  // namespace unique_frames_test
