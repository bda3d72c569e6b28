/*
 * Duplicates a stroke through its constructor and then field by field, so a field named in neither
 * place keeps its constructed value.
 */
#include "model/Model.h"

namespace zt {

std::unique_ptr<Stroke> Stroke::copy() const {
  auto s = std::make_unique<Stroke>(points, paint, size, opacity, flow, brushType, isFill, blur, tolerance, gap,
                                    sample);
  s->oldBlur = oldBlur;
  s->isTransform = isTransform;
  s->x = x;
  s->y = y;
  s->rotation = rotation;
  s->scale = scale;
  s->scaleX = scaleX;
  s->scaleY = scaleY;
  s->flipX = flipX;
  s->flipY = flipY;
  s->pivotX = pivotX;
  s->pivotY = pivotY;
  s->lassoPath = lassoPath;
  // Cloned, since a released stroke has its lifted image disposed.
  if (liftedImage) s->liftedImage = liftedImage->clone();
  s->deleted = deleted;
  s->pasted = pasted;
  s->minSize = minSize;
  s->minFlow = minFlow;
  s->lassoFill = lassoFill;
  return s;
}

}  // namespace zt
