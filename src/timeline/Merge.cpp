#include "timeline/Merge.h"

#include <algorithm>
#include <tuple>

#include "timeline/Timing.h"

namespace zt::timing {

namespace {

// A stretch of frames over which a layer shows one thing: one drawing, or
// one or more visits of a cycle that show the same drawing the same way.
struct Piece {
  qint64 start = 0, end = 0;  // frames [start, end)
  qint64 drawing = 0;
  qint64 drawingStart = 0;  // the drawing's first frame
  qint64 shown = 0;
  std::optional<LoopTransform> transform;
};

// A loop that neither moves nor scales draws the image as it is, to the
// pixel, as the canvas does.
std::optional<LoopTransform> movedOnly(const LoopTransform &t) {
  if (t == LoopTransform{}) return std::nullopt;
  return t;
}

// The layer's frames from 0 to its end, cut at every drawing and, inside a
// usable cycle, wherever the next visit shows another drawing or draws it
// another way. Cycles are resolved exactly as the canvas resolves them.
std::vector<Piece> piecesOf(const Layer &layer) {
  std::vector<Piece> out;
  const std::vector<Drawing> &drawings = layer.drawings;
  qint64 start = 0;
  for (qint64 i = 0; i < qint64(drawings.size()); ++i) {
    const qint64 length = drawings[size_t(i)].length;
    if (length <= 0) continue;
    if (!isValidCycle(drawings, i)) {
      out.push_back({start, start + length, i, start, i, std::nullopt});
      start += length;
      continue;
    }
    CycleWalk walk(drawings, i);
    for (qint64 offset = 1; offset <= length;) {
      const auto [shown, loop] = walk.shownAt(offset);
      const qint64 last = std::min(walk.visitEnd(), length);
      Piece p{start + offset - 1,
              start + last,
              i,
              start,
              shown,
              movedOnly(transformDrawingsForCycle(drawings, CycleTarget{0, shown, i, loop}))};
      Piece *previous = out.empty() ? nullptr : &out.back();
      if (previous && previous->drawing == i && previous->shown == shown &&
          previous->transform == p.transform)
        previous->end = p.end;
      else
        out.push_back(p);
      offset = last + 1;
    }
    start += length;
  }
  return out;
}

// What a run draws of one layer; none when it draws nothing of it.
struct Look {
  qint64 shown = 0;
  std::optional<LoopTransform> transform;
  bool operator==(const Look &) const = default;
};

struct Shows {
  std::optional<Look> lower, upper;
  bool operator==(const Shows &) const = default;
};

std::optional<Look> lookOf(const MergeRunSource &s) {
  if (!s.draws) return std::nullopt;
  return Look{s.shown, s.transform};
}

Shows showsOf(const MergeRun &r) {
  return {lookOf(r.lower), lookOf(r.upper)};
}

// The run starting at `frame`, or runs.size() when no run starts there.
size_t runStartingAt(const std::vector<MergeRun> &runs, qint64 frame) {
  auto it = std::lower_bound(runs.begin(), runs.end(), frame,
                             [](const MergeRun &r, qint64 f) { return r.firstFrame < f; });
  return it != runs.end() && it->firstFrame == frame ? size_t(it - runs.begin()) : runs.size();
}

// Whether every frame of [from, to) showed `want`, by the runs cut at every
// change of what the layers showed.
bool showedThroughout(const std::vector<MergeRun> &shown, qint64 from, qint64 to, const Shows &want) {
  auto it = std::upper_bound(shown.begin(), shown.end(), from,
                             [](qint64 f, const MergeRun &r) { return f < r.firstFrame; });
  if (it == shown.begin()) return false;
  for (--it; it != shown.end() && it->firstFrame < to; ++it)
    if (showsOf(*it) != want) return false;
  return true;
}

// Whether the merged layer the runs make shows every frame as `shown` says
// the two layers did. Plain runs are cut from `shown` and show it by
// construction; each kept cycle is walked as the canvas would walk it on the
// merged layer.
bool showsEveryFrame(const std::vector<MergeRun> &runs, const std::vector<MergeRun> &shown) {
  std::vector<Drawing> merged;
  merged.reserve(runs.size());
  for (const MergeRun &r : runs) {
    Drawing d(r.length, r.label);
    d.cycle = parseCycleLabel(r.label);
    merged.push_back(std::move(d));
  }
  for (qint64 k = 0; k < qint64(runs.size()); ++k) {
    const MergeRun &run = runs[size_t(k)];
    if (!run.keptCycle) {
      if (merged[size_t(k)].cycle) return false;
      continue;
    }
    if (!isValidCycle(merged, k)) return false;
    CycleWalk walk(merged, k);
    for (qint64 offset = 1; offset <= run.length;) {
      const auto [m, loop] = walk.shownAt(offset);
      const qint64 last = std::min(walk.visitEnd(), run.length);
      if (movedOnly(transformDrawingsForCycle(merged, CycleTarget{0, m, k, loop}))) return false;
      if (runs[size_t(m)].keptCycle) return false;
      if (!showedThroughout(shown, run.firstFrame + offset - 1, run.firstFrame + last,
                            showsOf(runs[size_t(m)])))
        return false;
      offset = last + 1;
    }
  }
  return true;
}

// The label with its number of drawings set to `n`, every other field as it
// was.
QString withCount(const QString &label, qint64 n) {
  QStringList fields = label.split(' ');
  if (fields.size() < 2 || labelInteger(fields[1]) == n) return label;
  fields[1] = QString::number(n);
  return fields.join(' ');
}

// Makes the runs of cycle drawing i of `layer` (starting at frame `start`)
// one merged cycle drawing over the merged drawings that cover the frames of
// the cycle's range. False when the runs do not line up with it.
bool collapseIntoCycle(std::vector<MergeRun> &runs, const Layer &layer, qint64 i, qint64 start) {
  const Drawing &cycleDrawing = layer.drawings[size_t(i)];
  const qint64 end = start + cycleDrawing.length;
  const size_t a = runStartingAt(runs, start);
  if (a == runs.size()) return false;
  size_t b = a;
  while (b < runs.size() && runs[b].firstFrame < end) {
    if (runs[b].keptCycle) return false;
    ++b;
  }
  if (b == a || runs[b - 1].firstFrame + runs[b - 1].length != end) return false;
  MergeRun kept = runs[a];
  kept.length = end - start;
  kept.keptCycle = true;
  runs.erase(runs.begin() + qsizetype(a) + 1, runs.begin() + qsizetype(b));

  const auto [first, last] = getCycleRange(layer.drawings, i);
  const qint64 rangeStart = firstFrameOf(layer, first), rangeEnd = firstFrameOf(layer, last + 1);
  const size_t ra = runStartingAt(runs, rangeStart);
  const size_t rb = rangeEnd == start ? a : runStartingAt(runs, rangeEnd);
  if (ra == runs.size() || rb == runs.size() || rb <= ra) return false;
  const qint64 m = qint64(rb - ra);
  // A cycle over the drawings before it is labelled with a positive number.
  kept.label = withCount(cycleDrawing.label, cycleDrawing.cycle->count < 0 ? m : -m);
  runs[a] = std::move(kept);
  return true;
}

// Keeps, one by one in the order they begin (the lower layer's first), the
// source cycles that the merged layer can hold as cycles and still show
// every frame as before.
void keepCycles(std::vector<MergeRun> &runs, const Layer &lower, const Layer &upper) {
  std::vector<std::tuple<qint64, int, qint64>> candidates;  // first frame, layer, drawing
  const Layer *layers[2] = {&lower, &upper};
  for (int k = 0; k < 2; ++k) {
    const Layer &l = *layers[k];
    if (l.opacity <= 0) continue;
    qint64 start = 0;
    for (qint64 i = 0; i < qint64(l.drawings.size()); ++i) {
      if (isValidCycle(l.drawings, i)) candidates.emplace_back(start, k, i);
      start += l.drawings[size_t(i)].length;
    }
  }
  if (candidates.empty()) return;
  std::sort(candidates.begin(), candidates.end());
  const std::vector<MergeRun> shown = runs;
  for (const auto &[start, k, i] : candidates) {
    std::vector<MergeRun> tried = runs;
    if (collapseIntoCycle(tried, *layers[k], i, start) && showsEveryFrame(tried, shown))
      runs = std::move(tried);
  }
}

}  // namespace

MergePlan planMerge(const Layer &lower, const Layer &upper, qint64 playhead) {
  MergePlan plan;
  plan.length = std::max(layerLength(lower), layerLength(upper));
  if (plan.length <= 0) return plan;

  const Layer *layers[2] = {&lower, &upper};
  const std::vector<Piece> pieces[2] = {piecesOf(lower), piecesOf(upper)};
  std::vector<qint64> ends{plan.length};
  for (int k = 0; k < 2; ++k) {
    if (layers[k]->opacity <= 0) continue;
    for (const Piece &p : pieces[k])
      if (p.end > 0 && p.end < plan.length) ends.push_back(p.end);
  }
  std::sort(ends.begin(), ends.end());
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());

  size_t at[2] = {0, 0};
  qint64 start = 0;
  for (qint64 end : ends) {
    if (end <= start) continue;
    MergeRun run;
    run.firstFrame = start;
    run.length = end - start;
    MergeRunSource *sources[2] = {&run.lower, &run.upper};
    for (int k = 0; k < 2; ++k) {
      const std::vector<Piece> &ps = pieces[k];
      while (at[k] < ps.size() && ps[at[k]].end <= start) ++at[k];
      if (at[k] == ps.size() || ps[at[k]].start > start) continue;
      const Piece &p = ps[at[k]];
      MergeRunSource &s = *sources[k];
      s.drawing = p.drawing;
      s.shown = p.shown;
      s.transform = p.transform;
      s.draws = layers[k]->opacity > 0;
      const QString &label = layers[k]->drawings[size_t(p.drawing)].label;
      if (run.label.isEmpty() && s.draws && p.drawingStart == start && !parseCycleLabel(label))
        run.label = label;
    }
    plan.runs.push_back(std::move(run));
    start = end;
  }

  keepCycles(plan.runs, lower, upper);
  for (size_t k = 0; k < plan.runs.size(); ++k) {
    const MergeRun &r = plan.runs[k];
    if (playhead >= r.firstFrame && playhead < r.firstFrame + r.length) plan.currentRun = qint64(k);
  }
  return plan;
}

}  // namespace zt::timing
