#pragma once

// The menu of a layer row's menu button: blend mode (with its submenu),
// mask to the layer below, lock, merge down and delete.

#include <QString>
#include <vector>

#include "document/Document.h"

namespace zt {

class XoButton;

struct LayerMenuEntry {
  enum class Kind { blendMode, clippingMask, lock, divider, mergeDown, remove };
  Kind kind;
  QString caption;
  bool enabled = true;
  bool operator==(const LayerMenuEntry &) const = default;
};

// The entries of layer `layer`'s menu, in order, as they are when it opens.
std::vector<LayerMenuEntry> layerMenuEntries(const Document &document, qint64 layer);

// Opens the layer menu of the row whose menu button this is (its tag is the
// layer). Nothing while a timeline drag runs. Every entry, the blend modes
// included, runs through the action queue.
void showLayerMenu(Document &document, XoButton &menuButton);

}  // namespace zt
