#include "model/StoredValues.h"

#include <algorithm>
#include <cmath>

#include "model/ProjectFormat.h"

namespace zt::stored {

double interfaceScale(double stored) {
  if (!std::isfinite(stored)) return 1.0;
  return std::clamp(stored, minInterfaceScale, maxInterfaceScale);
}

int previewScale(qint64 stored) {
  if (stored <= 0) return 2;
  if (stored == 1) return 1;
  if (stored <= 3) return 2;  // 3 lies as near to 2 as to 4
  return 4;
}

NewProjectDefaults newProjectDefaults(double framesPerSecond, qint64 cameraWidth, qint64 cameraHeight,
                                      qint64 marginX, qint64 marginY) {
  NewProjectDefaults d;
  d.framesPerSecond = std::isfinite(framesPerSecond) && framesPerSecond >= 1 && framesPerSecond <= 30
                          ? format::roundFrameRate(framesPerSecond)
                          : 24.0;
  // Each side is held below what any usable canvas has, so the sums below
  // stay far from overflowing; the size check then refuses what is too big.
  constexpr qint64 side = qint64(16384) * 16384 + 1;
  const qint64 mx = std::clamp<qint64>(marginX, 0, side), my = std::clamp<qint64>(marginY, 0, side);
  const qint64 cw = std::clamp<qint64>(cameraWidth, 0, side), ch = std::clamp<qint64>(cameraHeight, 0, side);
  const qint64 w = cw + 2 * mx, h = ch + 2 * my;
  if (!format::isUsableCanvasSize(cw, ch) || !format::isUsableCanvasSize(w, h)) return d;
  d.cameraWidth = cw;
  d.cameraHeight = ch;
  d.canvasWidth = w;
  d.canvasHeight = h;
  return d;
}

}  // namespace zt::stored
