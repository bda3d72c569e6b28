#pragma once

// The runs of a merge down: the lower and the upper layer composited frame
// run by frame run into one new layer. A run ends wherever either layer
// changes drawing, so every frame of the merged layer shows what the two
// showed together.

#include <QString>
#include <QtGlobal>
#include <optional>
#include <vector>

#include "model/Model.h"

namespace zt::timing {

// What one source layer gives a run.
struct MergeRunSource {
  // The drawing shown during the run; none once the layer has ended.
  std::optional<qint64> drawing;
  // Whether its image is drawn: a drawing is shown, the layer is visible
  // (opacity above 0) and the drawing is not a cycle (a cycle's picture is
  // made of other drawings; the merged layer gets the cycle label instead).
  bool draws = false;
};

struct MergeRun {
  qint64 firstFrame = 0;
  qint64 length = 0;
  QString label;
  MergeRunSource lower, upper;
};

struct MergePlan {
  std::vector<MergeRun> runs;
  // The run holding the playhead; 0 when the playhead lies beyond the runs.
  qint64 currentRun = 0;
  // The merged length: the longer of the two layers.
  qint64 length = 0;
};

// Runs cut wherever a visible layer's drawing ends (and at the end of the
// longer layer). A layer at opacity 0 shows nothing, so it neither cuts runs
// nor gives labels. A run's label is the lower layer's label when its drawing
// begins in the run and the label is not empty, else the upper layer's when
// that begins there, else empty.
MergePlan planMerge(const Layer &lower, const Layer &upper, qint64 playhead);

}  // namespace zt::timing
