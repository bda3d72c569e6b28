#pragma once

// The picture of one run of a merge down: the source layers' drawings
// composed bottom to top as the canvas shows them, with their alpha, blend
// mode, cycle transforms and clipping groups.

#include <QImage>
#include <QSize>
#include <functional>
#include <optional>
#include <vector>

#include "model/Model.h"
#include "paint/Compositor.h"

namespace zt {

struct MergeLayerPaint {
  QImage image;  // canvas-sized; null: the layer gives nothing to this run
  BlendMode mode = BlendMode::SourceOver;
  int alpha = 255;
  bool startsGroup = false;  // the base of a clipping group
  bool endsGroup = false;    // the last clipped layer of a group
  // The loop transform of a cycle's frame; none: drawn as it is.
  std::optional<Cycle> transform = std::nullopt;
};

// The layers are drawn by the same code as the canvas and export draw a
// frame. A group opens at its base with the base's alpha and mode, holding
// the base's alpha-solid copy; the clipped layers draw into it; at the
// group's end (or after the last layer) it keeps only what lies where the
// base has pixels, weighted by the base's alpha, and is composed down. A base
// that gives nothing to the run keeps nothing of the layers clipped to it.
QImage composeMergeRun(QSize size, const std::vector<MergeLayerPaint> &layers);
// The same, handing the picture to `use` while it still lies in this
// thread's reused canvas buffers: a worker that encodes it at once needs no
// canvas-sized copy of it.
void composeMergeRun(QSize size, const std::vector<MergeLayerPaint> &layers,
                     const std::function<void(const QImage &)> &use);

}  // namespace zt
