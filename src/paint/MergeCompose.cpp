#include "paint/MergeCompose.h"

#include "paint/LayerCompose.h"

namespace zt {

QImage composeMergeRun(QSize size, const std::vector<MergeLayerPaint> &layers) {
  LayerCanvas canvas(size);
  QImage groupBase;  // the open group's base image; null when none is open
  auto closeGroup = [&] {
    if (groupBase.isNull()) return;
    canvas.keepOnlyWhere(groupBase, QTransform(), false);
    canvas.popLayer();
    groupBase = QImage();
  };
  for (const MergeLayerPaint &l : layers) {
    if (l.image.isNull()) continue;
    if (l.startsGroup) {
      closeGroup();
      canvas.pushLayer(l.mode, l.alpha);
      canvas.drawImage(opaqueCopy(l.image), QTransform(), BlendMode::SourceOver, 255, false);
      groupBase = l.image.format() == QImage::Format_ARGB32_Premultiplied
                      ? l.image
                      : l.image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    } else {
      canvas.drawImage(l.image, QTransform(), l.mode, l.alpha, false);
    }
    if (l.endsGroup) closeGroup();
  }
  closeGroup();
  QImage out = canvas.finish();
  // The canvas's buffers are recycled per thread; the caller keeps this one.
  out.detach();
  return out;
}

}  // namespace zt
