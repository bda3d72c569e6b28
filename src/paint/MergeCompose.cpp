#include "paint/MergeCompose.h"

#include <cstring>

#include "paint/LayerCompose.h"

namespace zt {

namespace {

// The alpha-solid copy of a group's base, as opaqueCopy makes it (through
// the same conversions, so the pixels are the same to the bit), in a buffer
// this thread keeps: a merge makes one per run, and fresh canvas-sized pages
// cost more than the copy itself.
const QImage &reusedOpaqueCopy(const QImage &image) {
  thread_local QImage buffer;
  if (image.format() != QImage::Format_ARGB32_Premultiplied) {
    buffer = opaqueCopy(image);
    return buffer;
  }
  if (buffer.size() != image.size() || buffer.depth() != 32 || !buffer.isDetached())
    buffer = QImage(image.size(), QImage::Format_ARGB32_Premultiplied);
  else
    buffer.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
  const int w = image.width(), h = image.height();
  for (int y = 0; y < h; ++y)
    std::memcpy(buffer.scanLine(y), image.constScanLine(y), size_t(w) * 4);
  buffer.convertTo(QImage::Format_ARGB32);  // in place: the same depth
  for (int y = 0; y < h; ++y) {
    auto *row = reinterpret_cast<QRgb *>(buffer.scanLine(y));
    for (int x = 0; x < w; ++x) row[x] = row[x] >> 24 ? row[x] | 0xFF000000u : 0u;
  }
  // Every pixel is now opaque or empty, the same premultiplied or not.
  buffer.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
  return buffer;
}

}  // namespace

void composeMergeRun(QSize size, const std::vector<MergeLayerPaint> &layers,
                     const std::function<void(const QImage &)> &use) {
  QImage out;
  {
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
        canvas.drawImage(reusedOpaqueCopy(l.image), QTransform(), BlendMode::SourceOver, 255, false);
        groupBase = l.image.format() == QImage::Format_ARGB32_Premultiplied
                        ? l.image
                        : l.image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
      } else {
        canvas.drawImage(l.image, QTransform(), l.mode, l.alpha, false);
      }
      if (l.endsGroup) closeGroup();
    }
    closeGroup();
    out = canvas.finish();
  }
  use(out);
  // The canvas's buffer goes back to this thread's pool for the next run.
  LayerCanvas::recycle(std::move(out));
}

QImage composeMergeRun(QSize size, const std::vector<MergeLayerPaint> &layers) {
  QImage kept;
  composeMergeRun(size, layers, [&](const QImage &merged) { kept = merged.copy(); });
  return kept;
}

}  // namespace zt
