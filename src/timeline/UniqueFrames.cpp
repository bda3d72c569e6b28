#include "timeline/UniqueFrames.h"

#include <memory>
#include <optional>

#include "timeline/Cycles.h"

namespace zt {

bool takesPart(const UniqueFramesInput &in, qint64 layer) {
  if (!in.layers || layer < 1 || layer >= qint64(in.layers->size())) return false;
  const Layer &l = (*in.layers)[size_t(layer)];
  if (l.isSoundLayer()) return false;
  if (l.opacity != 0) return true;
  return (in.startsGroup && in.startsGroup(layer)) || (in.endsGroup && in.endsGroup(layer));
}

namespace {

// One taking-part layer during the walk.
struct LayerWalk {
  qint64 index = 0;
  const std::vector<Drawing> *drawings = nullptr;
  std::vector<char> valid;  // isValidCycle of each drawing, asked once
  qint64 drawing = 0;
  qint64 framesLeft = 0;
  bool hasDrawing = false;
  // The walk through the cycle under the playhead, made when the drawing
  // is reached. Offsets only grow while the drawing lasts, so the walk
  // never starts again from the cycle's beginning.
  std::unique_ptr<CycleWalk> cycle;
  std::pair<qint64, qint64> shownNow{-1, -1};

  qint64 length() const { return heldFrames((*drawings)[size_t(drawing)]); }
  void enter(qint64 d, qint64 movieLength) {
    drawing = d;
    hasDrawing = d < qint64(drawings->size());
    cycle.reset();
    if (!hasDrawing) {
      // Past its last drawing a layer ends no more runs.
      framesLeft = movieLength;
      return;
    }
    framesLeft = length();
    if (valid[size_t(d)]) cycle = std::make_unique<CycleWalk>(*drawings, d);
  }
  bool isCycle() const { return hasDrawing && cycle; }
};

}  // namespace

std::vector<UniqueFrame> getUniqueFrames(const UniqueFramesInput &in, qint64 first, qint64 last,
                                         bool cameraSplits) {
  std::vector<UniqueFrame> runs;
  if (!in.layers) return runs;
  const qint64 movieLength = std::max<qint64>(1, in.movieLength);
  if (last == -1 || last > movieLength) last = movieLength;
  if (last < 1) return runs;

  std::vector<LayerWalk> walks;
  for (qint64 l = 1; l < qint64(in.layers->size()); ++l) {
    if (!takesPart(in, l)) continue;
    LayerWalk w;
    w.index = l;
    w.drawings = &(*in.layers)[size_t(l)].drawings;
    w.valid.resize(w.drawings->size());
    for (qint64 d = 0; d < qint64(w.drawings->size()); ++d) w.valid[size_t(d)] = isValidCycle(*w.drawings, d);
    w.enter(0, movieLength);
    walks.push_back(std::move(w));
  }

  // The camera of frames f - 1, f and f + 1, slid along with f.
  const bool exist = cameraSplits && keyframesExist(in.camera);
  const qint64 lastSlot = std::max<qint64>(0, in.camera.slotCount - 1);
  auto cameraAt = [&](qint64 f) { return keyAtFrame(in.camera, f, exist); };
  std::optional<Keyframe> before, now, after;

  // Most of the cost of a call is making the result; grow it once.
  runs.reserve(size_t(std::min<qint64>(last, 1 << 16)));
  qint64 runLength = 0;
  for (qint64 f = 0; f <= last - 1; ++f) {
    ++runLength;
    bool ends = false;
    for (LayerWalk &w : walks) {
      --w.framesLeft;
      if (w.framesLeft == 0) {
        ends = true;
      } else if (w.isCycle()) {
        const qint64 here = w.length() - w.framesLeft;
        w.shownNow = w.cycle->shownAt(here);
        if (w.cycle->shownAt(here + 1) != w.shownNow) ends = true;
      }
    }
    bool still = true;
    if (cameraSplits) {
      if (!now) {
        now = cameraAt(f);
        before = cameraAt(std::max<qint64>(f - 1, 0));
      } else {
        before = std::move(now);
        now = std::move(after);
      }
      after = cameraAt(std::min(f + 1, lastSlot));
      still = sameCamera(*now, *before) && sameCamera(*now, *after);
    }
    if (!(ends || f == last - 1 || (cameraSplits && !still))) continue;

    UniqueFrame run;
    run.length = runLength;
    run.firstFrame = f - runLength + 1;
    run.targets.reserve(walks.size());
    for (LayerWalk &w : walks) {
      if (!w.hasDrawing) continue;
      if (w.isCycle()) {
        if (w.framesLeft == 0) w.shownNow = w.cycle->shownAt(w.length());
        run.targets.push_back({w.index, w.shownNow.first, w.drawing, w.shownNow.second});
      } else {
        run.targets.push_back({w.index, w.drawing});
      }
    }
    runs.push_back(std::move(run));
    for (LayerWalk &w : walks)
      if (w.framesLeft == 0) w.enter(w.drawing + 1, movieLength);
    runLength = 0;
  }

  // Drop the frames before the range.
  qint64 d = first - 1;
  size_t head = 0;
  while (d > 0 && head < runs.size()) {
    UniqueFrame &r = runs[head];
    const qint64 had = r.length;
    if (had <= d) {
      ++head;
    } else {
      r.length -= d;
      r.firstFrame += d;
    }
    d -= had;
  }
  runs.erase(runs.begin(), runs.begin() + qsizetype(head));
  return runs;
}

}  // namespace zt
