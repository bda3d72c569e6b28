#include "paint/PaintEngine.h"

#include "paint/FloodFill.h"
#include "utils/DrawingContext.h"
#include "utils/FFIBridge.h"
#include "utils/Prefs.h"

namespace zt {
void installPaintEngine() {
  FFIBridge::setFloodFillFunction(&floodFillPixels);
  // Read once, as the other start-up preferences are; surfaces may be drawn
  // on worker threads, which must not read the store.
  const bool antialias = getPrefs("antialias", true);
  DrawingContext::setAntialiasProvider([antialias] { return antialias; });
}
}  // namespace zt
