#include "timeline/Merge.h"

#include <algorithm>

#include "timeline/Timing.h"

namespace zt::timing {

namespace {

// The source's part of the run starting at `start`, and whether its drawing
// begins there.
MergeRunSource sourceAt(const Layer &layer, qint64 start, bool &begins) {
  MergeRunSource s;
  begins = false;
  const std::optional<qint64> d = drawingAtFrame(layer, start);
  if (!d) return s;
  s.drawing = d;
  begins = firstFrameOf(layer, *d) == start;
  s.draws = layer.opacity > 0 && !layer.drawings[size_t(*d)].cycle.has_value();
  return s;
}

}  // namespace

MergePlan planMerge(const Layer &lower, const Layer &upper, qint64 playhead) {
  MergePlan plan;
  plan.length = std::max(layerLength(lower), layerLength(upper));
  if (plan.length <= 0) return plan;

  std::vector<qint64> ends{plan.length};
  for (const Layer *l : {&lower, &upper}) {
    if (l->opacity <= 0) continue;
    qint64 end = 0;
    for (const Drawing &d : l->drawings) {
      end += d.length;
      if (end > 0 && end < plan.length) ends.push_back(end);
    }
  }
  std::sort(ends.begin(), ends.end());
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());

  qint64 start = 0;
  for (qint64 end : ends) {
    if (end <= start) continue;
    MergeRun run;
    run.firstFrame = start;
    run.length = end - start;
    bool lowerBegins = false, upperBegins = false;
    run.lower = sourceAt(lower, start, lowerBegins);
    run.upper = sourceAt(upper, start, upperBegins);
    if (lowerBegins && lower.opacity > 0) run.label = lower.drawings[size_t(*run.lower.drawing)].label;
    if (run.label.isEmpty() && upperBegins && upper.opacity > 0)
      run.label = upper.drawings[size_t(*run.upper.drawing)].label;
    if (playhead >= start && playhead < end) plan.currentRun = qint64(plan.runs.size());
    plan.runs.push_back(std::move(run));
    start = end;
  }
  return plan;
}

}  // namespace zt::timing
