#pragma once

// The one precondition of every command that changes a layer. A control that
// is greyed out only shows the answer: a key, a menu entry, a field of the
// cycle panel or the canvas can still call a command, so each command asks
// here itself before it touches anything.

#include <QtGlobal>

namespace zt {

class Document;

enum class LayerEdit {
  // Name, opacity, mask, blend mode, order, merge, delete: any layer.
  properties,
  // The current drawing's pixels: any layer that holds pictures, the
  // Background included.
  pixels,
  // Drawings, their lengths, labels and cycles: a drawing layer above the
  // Background, whose timing is its own.
  timing,
};

// False when `layer` does not exist, is locked, or is of a kind that
// `what` does not apply to (a sound layer holds no pictures; the
// Background has one drawing and no timing).
bool mayEditLayer(const Document &d, qint64 layer, LayerEdit what);

// The same for the current layer, which must also have a current drawing
// when `what` is about drawings.
bool mayEditCurrentLayer(const Document &d, LayerEdit what);

}  // namespace zt
