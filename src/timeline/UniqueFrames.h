#pragma once

// Runs of identical output frames: playback and export render each run once
// and hold it for the run's length.

#include <QtGlobal>
#include <functional>
#include <vector>

#include "model/Model.h"
#include "timeline/Camera.h"

namespace zt {

struct UniqueFramesInput {
  const std::vector<Layer> *layers = nullptr;
  qint64 movieLength = 1;
  // Whether a layer starts or ends a clipping group; such a layer takes part
  // even at opacity 0, as it shapes the layers clipped to it.
  std::function<bool(qint64 layer)> startsGroup;
  std::function<bool(qint64 layer)> endsGroup;
  CameraKeys camera;
};

// Whether a layer's drawings take part in the output.
bool takesPart(const UniqueFramesInput &in, qint64 layer);

// The runs of frames first..last (1-based, inclusive; first 0 counts as 1,
// last -1 or past the movie means the movie's end). With cameraSplits a change
// of the camera also ends a run, so every frame of a camera move is a run of
// its own.
std::vector<UniqueFrame> getUniqueFrames(const UniqueFramesInput &in, qint64 first, qint64 last,
                                         bool cameraSplits);

}  // namespace zt
