#include "paint/MergeCompose.h"

#include <cstring>
#include <optional>
#include <utility>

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
  // The run is drawn as export draws a frame of the two layers: the same
  // entries (a group's start, its clipped layers, its end) through the same
  // drawing code, so that the merged pixels are those the frame showed.
  std::vector<LayerDrawEntry> list;
  list.reserve(layers.size() + 1);
  std::optional<LayerDrawEntry> pendingEnd;
  for (size_t k = 0; k < layers.size(); ++k) {
    const MergeLayerPaint &l = layers[k];
    LayerDrawEntry e;
    e.layer = e.shownLayer = qint64(k);
    e.image = l.image;
    e.cycle = l.transform;
    if (l.startsGroup) {
      if (pendingEnd) list.push_back(*std::exchange(pendingEnd, std::nullopt));
      LayerDrawEntry end = e;
      end.kind = LayerDrawKind::GroupEnd;
      e.kind = LayerDrawKind::GroupStart;
      if (!l.image.isNull()) e.opaque = reusedOpaqueCopy(l.image);
      list.push_back(std::move(e));
      pendingEnd = std::move(end);
    } else {
      list.push_back(std::move(e));
    }
    if (l.endsGroup && pendingEnd) list.push_back(*std::exchange(pendingEnd, std::nullopt));
  }
  if (pendingEnd) list.push_back(*pendingEnd);

  LayerDrawEnv env;
  env.previewDivisor = 1;
  env.canvasSize = size;
  env.currentLayer = -1;  // every entry is drawn from its image
  env.look = [&](qint64 k) {
    const MergeLayerPaint &l = layers[size_t(k)];
    return LayerLook{l.alpha, l.mode};
  };
  QImage out;
  {
    LayerCanvas canvas(size);
    drawEntries(canvas, list, env, {false, true});
    list.clear();  // the opaque copy's buffer is this thread's alone again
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
