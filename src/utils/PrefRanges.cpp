#include "utils/PrefRanges.h"

namespace zt {

const std::vector<PrefRange> &prefRanges() {
  static const std::vector<PrefRange> ranges{
      // The settings dialog.
      // Full, half or quarter size; anything else reads as the default.
      {"previewscale", 1, 4, {1, 2, 4}},
      {"interfaceScale", 0.5, 2.0, {}},
      {"onionopacity", 0, 100, {}},
      {"minsize", 0, 100, {}},
      {"minFlow", 0, 100, {}},
      // The onion-skin counts beside the canvas.
      {"onionback", 0, 4, {}},
      {"onionforward", 0, 4, {}},
      // The tool options.
      {"brushsize", 1, 300, {}},
      {"erasersize", 1, 300, {}},
      {"brushOpacity2", 0, 100, {}},
      {"brushFlow", 0, 100, {}},
      {"brushspacing", 1, 100, {}},
      {"brushsmoothing", 0, 100, {}},
      {"eraseOpacity", 0, 100, {}},
      {"eraseFlow", 0, 100, {}},
      {"erasespacing", 1, 100, {}},
      {"erasesmoothing", 0, 100, {}},
      {"fillexpand", 0, 20, {}},
      {"fillblur", 0, 20, {}},
      {"filltolerance", 0, 255, {}},
      {"fillgap", 0, 20, {}},
      {"feather", 0, 20, {}},
      {"brushred", 0, 255, {}},
      {"brushgreen", 0, 255, {}},
      {"brushblue", 0, 255, {}},
      // The paint-order, sample and shape menus.
      {"frontbehind", 0, 2, {}},
      {"frontbehindfill", 0, 2, {}},
      {"sample", 0, 2, {}},
      {"currentShape", 0, 5, {}},
      {"currentTool", 0, 12, {0, 1, 2, 3, 4, 5, 6, 10, 11, 12}},
      {"previousTool", 0, 12, {0, 1, 2, 3, 4, 5, 6, 10, 11, 12}},
      // The timeline: its link menu, the cycle's drawing count, the rows the
      // panel's height handle shows.
      {"linksetting2", 0, 3, {}},
      {"cyclenumdrawings", 1, 9999, {}},
      {"timelineheight2", 1, 1000, {}},
      // The export dialog.
      {"exportFormat", 0, 2, {}},
      {"exportQuality2", 0, 3, {}},
      {"gifSize", 1, 20, {}},
  };
  return ranges;
}

const PrefRange *prefRange(const QString &key) {
  for (const PrefRange &r : prefRanges())
    if (key == QLatin1String(r.key)) return &r;
  return nullptr;
}

}  // namespace zt
