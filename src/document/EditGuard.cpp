/*
 * Decides whether a command may change a layer: the layer must exist and be unlocked, and then the
 * kind of edit is matched against the kind of layer.
 */
#include "document/EditGuard.h"

#include "document/Document.h"

namespace zt {

bool mayEditLayer(const Document &d, qint64 layer, LayerEdit what) {
  if (!d.validLayer(layer)) return false;
  const Layer &l = d.layers[size_t(layer)];
  if (l.locked) return false;
  switch (what) {
    case LayerEdit::properties:
      return true;
    case LayerEdit::pixels:
      return !l.isSoundLayer();
    case LayerEdit::timing:
      return layer > 0 && !l.isSoundLayer();
  }
  return false;
}

bool mayEditCurrentLayer(const Document &d, LayerEdit what) {
  if (!mayEditLayer(d, d.currentLayer, what)) return false;
  // Properties belong to the layer itself, so an empty spot on it does not block them.
  return what == LayerEdit::properties || d.validDrawing(d.currentLayer, d.currentDrawing);
}

}  // namespace zt
