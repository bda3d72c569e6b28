#include "timeline/Merge.h"

#include <algorithm>
#include <limits>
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
// Stops once it holds more than `maxPieces` pieces: the walk of a long
// cycle costs one step a visit, and the caller refuses such a layer. A layer
// that draws nothing (opacity 0) is cut at its drawings only: what its
// cycles show is never seen.
std::vector<Piece> piecesOf(const Layer &layer, qint64 maxPieces) {
  const bool draws = layer.opacity > 0;
  std::vector<Piece> out;
  const std::vector<Drawing> &drawings = layer.drawings;
  qint64 start = 0;
  for (qint64 i = 0; i < qint64(drawings.size()); ++i) {
    if (qint64(out.size()) > maxPieces) break;
    const qint64 length = drawings[size_t(i)].length;
    if (length <= 0) continue;
    if (!draws || !isValidCycle(drawings, i)) {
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
      if (qint64(out.size()) > maxPieces) break;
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

// The run starting at `frame` (runs.size() at the end of the last run); none
// when no run starts there.
std::optional<size_t> runAt(const std::vector<MergeRun> &runs, qint64 frame) {
  auto it = std::lower_bound(runs.begin(), runs.end(), frame,
                             [](const MergeRun &r, qint64 f) { return r.firstFrame < f; });
  if (it == runs.end()) {
    if (!runs.empty() && runs.back().firstFrame + runs.back().length == frame) return runs.size();
    return std::nullopt;
  }
  if (it->firstFrame != frame) return std::nullopt;
  return size_t(it - runs.begin());
}

// Whether every frame of [from, to) showed `want`, by the runs, which are cut
// at every change of what the layers show.
bool showedThroughout(const std::vector<MergeRun> &runs, qint64 from, qint64 to, const Shows &want) {
  auto it = std::upper_bound(runs.begin(), runs.end(), from,
                             [](qint64 f, const MergeRun &r) { return f < r.firstFrame; });
  if (it == runs.begin()) return false;
  for (--it; it != runs.end() && it->firstFrame < to; ++it)
    if (showsOf(*it) != want) return false;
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

// A source cycle kept on the merged layer: runs [a, b) become one cycle
// drawing with `label`, repeating the merged drawings of runs [ra, rb).
struct Kept {
  size_t a = 0, b = 0, ra = 0, rb = 0;
  QString label;
};

// Whether cycle drawing i of `layer` can be kept: its frames and those of its
// range are whole runs that no kept cycle holds or repeats, and the cycle,
// walked over those merged drawings as the canvas walks it, shows at every
// frame what the two layers showed, never moved or scaled.
std::optional<Kept> keepable(const std::vector<MergeRun> &runs, const std::vector<char> &taken,
                             const std::vector<char> &repeated, const Layer &layer,
                             const std::vector<qint64> &starts, qint64 i) {
  const Drawing &cycleDrawing = layer.drawings[size_t(i)];
  const qint64 start = starts[size_t(i)], length = cycleDrawing.length;
  const auto [first, last] = getCycleRange(layer.drawings, i);
  const auto a = runAt(runs, start), b = runAt(runs, start + length);
  const auto ra = runAt(runs, starts[size_t(first)]), rb = runAt(runs, starts[size_t(last) + 1]);
  if (!a || !b || !ra || !rb || *b <= *a || *rb <= *ra) return std::nullopt;
  for (size_t r = *a; r < *b; ++r)
    if (taken[r] || repeated[r]) return std::nullopt;
  for (size_t r = *ra; r < *rb; ++r)
    if (taken[r]) return std::nullopt;

  // The merged drawings the cycle walks: its range and itself, side by side
  // as on the merged layer.
  const bool before = cycleDrawing.cycle->count < 0;
  const qint64 m = qint64(*rb - *ra);
  Kept kept{*a, *b, *ra, *rb, withCount(cycleDrawing.label, before ? m : -m)};
  std::vector<Drawing> merged;
  if (!before) merged.emplace_back(length, kept.label);
  for (size_t r = *ra; r < *rb; ++r) merged.emplace_back(runs[r].length);
  if (before) merged.emplace_back(length, kept.label);
  const qint64 k = before ? m : 0;
  merged[size_t(k)].cycle = parseCycleLabel(kept.label);
  if (!isValidCycle(merged, k)) return std::nullopt;
  CycleWalk walk(merged, k);
  for (qint64 offset = 1; offset <= length;) {
    const auto [d, loop] = walk.shownAt(offset);
    const qint64 lastOffset = std::min(walk.visitEnd(), length);
    if (movedOnly(transformDrawingsForCycle(merged, CycleTarget{0, d, k, loop}))) return std::nullopt;
    const MergeRun &shown = runs[*ra + size_t(before ? d : d - 1)];
    if (!showedThroughout(runs, start + offset - 1, start + lastOffset, showsOf(shown))) return std::nullopt;
    offset = lastOffset + 1;
  }
  return kept;
}

// Keeps, in the order they begin (the lower layer's first), the source
// cycles that the merged layer can hold as cycles and still show every
// frame as before. A kept cycle's drawings are never collapsed later, so
// every kept cycle walks the same merged drawings to the end.
void keepCycles(std::vector<MergeRun> &runs, const Layer &lower, const Layer &upper) {
  std::vector<std::tuple<qint64, int, qint64>> candidates;  // first frame, layer, drawing
  const Layer *layers[2] = {&lower, &upper};
  std::vector<qint64> starts[2];  // each drawing's first frame, and the layer's end
  for (int k = 0; k < 2; ++k) {
    const Layer &l = *layers[k];
    qint64 start = 0;
    for (qint64 i = 0; i < qint64(l.drawings.size()); ++i) {
      starts[k].push_back(start);
      if (l.opacity > 0 && isValidCycle(l.drawings, i)) candidates.emplace_back(start, k, i);
      start += l.drawings[size_t(i)].length;
    }
    starts[k].push_back(start);
  }
  if (candidates.empty()) return;
  std::sort(candidates.begin(), candidates.end());
  std::vector<char> taken(runs.size()), repeated(runs.size());
  std::vector<Kept> kept;
  for (const auto &[start, k, i] : candidates) {
    std::optional<Kept> c = keepable(runs, taken, repeated, *layers[k], starts[k], i);
    if (!c) continue;
    std::fill(taken.begin() + qsizetype(c->a), taken.begin() + qsizetype(c->b), 1);
    std::fill(repeated.begin() + qsizetype(c->ra), repeated.begin() + qsizetype(c->rb), 1);
    kept.push_back(std::move(*c));
  }
  if (kept.empty()) return;
  std::sort(kept.begin(), kept.end(), [](const Kept &x, const Kept &y) { return x.a < y.a; });
  std::vector<MergeRun> out;
  out.reserve(runs.size());
  auto next = kept.begin();
  for (size_t r = 0; r < runs.size();) {
    if (next != kept.end() && next->a == r) {
      const MergeRun &lastRun = runs[next->b - 1];
      const qint64 end = lastRun.firstFrame + lastRun.length;
      MergeRun cycle = std::move(runs[r]);
      cycle.length = end - cycle.firstFrame;
      cycle.label = next->label;
      cycle.keptCycle = true;
      out.push_back(std::move(cycle));
      r = next->b;
      ++next;
    } else {
      out.push_back(std::move(runs[r++]));
    }
  }
  runs = std::move(out);
}

}  // namespace

MergePlan planMerge(const Layer &lower, const Layer &upper, qint64 playhead, qint64 maxRuns) {
  MergePlan plan;
  plan.length = std::max(layerLength(lower), layerLength(upper));
  if (plan.length <= 0) return plan;

  const Layer *layers[2] = {&lower, &upper};
  // A layer at opacity 0 cuts no runs, so its pieces are not counted.
  const qint64 unbounded = std::numeric_limits<qint64>::max() - 1;
  const std::vector<Piece> pieces[2] = {piecesOf(lower, lower.opacity > 0 ? maxRuns : unbounded),
                                        piecesOf(upper, upper.opacity > 0 ? maxRuns : unbounded)};
  std::vector<qint64> ends{plan.length};
  for (int k = 0; k < 2; ++k) {
    if (layers[k]->opacity <= 0) continue;
    if (qint64(pieces[k].size()) > maxRuns) {
      plan.tooManyRuns = true;
      return plan;
    }
    for (const Piece &p : pieces[k])
      if (p.end > 0 && p.end < plan.length) ends.push_back(p.end);
  }
  std::sort(ends.begin(), ends.end());
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
  if (qint64(ends.size()) > maxRuns) {
    plan.tooManyRuns = true;
    return plan;
  }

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
