#pragma once

// The runs of a merge down: the lower and the upper layer composited frame
// run by frame run into one new layer. A run ends wherever what either layer
// shows changes, so every frame of the merged layer shows what the two
// showed together.

#include <QString>
#include <QtGlobal>
#include <optional>
#include <vector>

#include "model/Model.h"
#include "timeline/Cycles.h"

namespace zt::timing {

// What one source layer gives a run.
struct MergeRunSource {
  // The layer's drawing during the run (the cycle drawing while a cycle
  // plays); none once the layer has ended.
  std::optional<qint64> drawing;
  // The drawing whose image is shown: the drawing itself, or the one its
  // cycle shows during the run.
  qint64 shown = 0;
  // The cycle's loop transform of that image; none when it is drawn as it
  // is (outside cycles, and in loops that neither move nor scale it).
  std::optional<LoopTransform> transform;
  // Whether its image is drawn: a drawing is shown and the layer is visible
  // (opacity above 0).
  bool draws = false;
};

struct MergeRun {
  qint64 firstFrame = 0;
  qint64 length = 0;
  QString label;
  // What each layer shows at the run's first frame.
  MergeRunSource lower, upper;
  // The run is a cycle drawing of the merged layer, kept from a source
  // layer's cycle because it replays the merged layer's own earlier
  // drawings frame for frame; its label is that cycle's.
  bool keptCycle = false;
};

// The most runs a merge makes: far more drawings than a scene holds (over
// an hour of film at 24 frames a second, each frame a new picture), and
// where planning stops, so a layer whose cycle moves its drawing at every
// one of a million loops is refused at once rather than cut into a million
// runs first.
inline constexpr qint64 kMaxMergeRuns = 100'000;

struct MergePlan {
  // The two layers change what they show more than the limit allows: no
  // runs are given and nothing may be merged.
  bool tooManyRuns = false;
  std::vector<MergeRun> runs;
  // The run holding the playhead; 0 when the playhead lies beyond the runs.
  qint64 currentRun = 0;
  // The merged length: the longer of the two layers.
  qint64 length = 0;
};

// Runs cut wherever a visible layer's drawing ends, wherever a cycle of it
// shows another drawing or moves or scales its drawing for the next loop,
// and at the end of the longer layer. A layer at opacity 0 shows nothing, so
// it neither cuts runs nor gives labels.
//
// A cycle is resolved: its frames are drawn from the drawings it shows, with
// their loop transforms, as the canvas draws them. Only where the merged
// layer can hold the same cycle over its own drawings and show every frame
// as the two layers did (the other layer replays in step with it, and no
// loop moves or scales) does the merged layer keep it as a cycle.
//
// A run's label is the lower layer's label when its drawing begins in the
// run and the label is not empty, else the upper layer's when that begins
// there, else empty. A cycle label that is not kept is never taken: on the
// merged layer it would replay other drawings.
//
// Planning stops as soon as either layer alone, or the two together, would
// cut more than `maxRuns` runs (before cycles are kept): the plan then holds
// no runs and says tooManyRuns.
MergePlan planMerge(const Layer &lower, const Layer &upper, qint64 playhead, qint64 maxRuns = kMaxMergeRuns);

}  // namespace zt::timing
