#include "paint/PaintEngine.h"

#include "paint/FloodFill.h"
#include "utils/FFIBridge.h"

namespace zt {
void installPaintEngine() { FFIBridge::setFloodFillFunction(&floodFillPixels); }
}  // namespace zt
