// The bucket fill and the eyedropper of the canvas view.

#include <qcoro/qcorofuture.h>

#include <QDebug>

#include "document/Await.h"
#include "document/canvas/CanvasView.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "paint/FloodFill.h"

namespace zt {

QImage CanvasView::sampleNow(int source) {
  ensureCanvas();
  syncPictures();
  auto entries = document.layerDrawList.entries();
  return composeSample(source, canvasContents(), *entries, drawEnv(), document.backgroundColor);
}

QCoro::Task<QImage> CanvasView::getAllLayers(int source, bool rebuild) {
  auto keep = document.weak_from_this().lock();
  ensureCanvas();
  if (source == 0) co_return canvasContents().copy();
  const int divisor = document.previewDivisor;
  // The sample is taken at full size: preview images would blur the edges
  // the fill stops at.
  const bool full = rebuild && divisor != 1 && document.layersReady;
  std::unique_ptr<DocumentHost::FreezeScope> frozen;
  if (full) {
    frozen = std::make_unique<DocumentHost::FreezeScope>(*document.host(), true, &document);
    document.previewDivisor = 1;
    ZT_AWAIT(document.refreshLayers());
  }
  QImage sample = sampleNow(source);
  if (full) {
    document.previewDivisor = divisor;
    ZT_AWAIT(document.refreshLayers());
    frozen.reset();
  }
  co_return sample;
}

QCoro::Task<bool> CanvasView::bucketFill(double x, double y) {
  auto keep = document.weak_from_this().lock();
  auto brush = setbrush();
  co_await brush;
  ensureCanvas();
  auto action = std::make_unique<StrokeAction>();
  if (Drawing *cell = document.currentCell()) action->flag = cell->isBlank;
  std::unique_ptr<Stroke> stroke = makeFillStroke(x, y, strokePaint, fillExpand, opacity, flow, brushType,
                                                  fillBlur, fillTolerance, fillGap, document.sample);
  auto sampling = getAllLayers(stroke->sample, true);
  const QImage sample = co_await sampling;
  // The fill itself runs on a worker with its own copy of the pixels.
  QFuture<QImage> filling = FloodFiller::floodFillAsync(
      FloodFiller(stroke->tolerance, stroke->size, stroke->blur, stroke->gap), sample, int(x), int(y));
  const QImage mask = co_await filling;
  if (mask.isNull()) {
    // Neither the drawing nor the undo list has changed.
    qInfo() << "the fill failed at" << x << y;
    co_return false;
  }
  action->backupId = saveToBackup();
  releaseContentsHandles();
  paintFillMask(canvasContents(), mask, stroke->paint);
  unPremultiplyCanvasContents();
  action->stroke = std::move(stroke);
  document.addAction(std::move(action));
  noteDrawingChanged(false);
  drawCanvas();
  co_return true;
}

void CanvasView::takeEyedropperSample() {
  // Sampled from the layers as shown, scaled up to the canvas; read back once
  // per press.
  const QImage sample = sampleNow(2).convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  QByteArray bytes;
  bytes.reserve(qsizetype(sample.width()) * sample.height() * 4);
  for (int y = 0; y < sample.height(); ++y)
    bytes.append(reinterpret_cast<const char *>(sample.constScanLine(y)), sample.width() * 4);
  eyedropperPixels = std::move(bytes);
}

std::optional<QRgb> CanvasView::getcolor(int x, int y) {
  if (!eyedropperPixels) return std::nullopt;
  const QRgb c = pickColor(*eyedropperPixels, int(document.canvasWidth), int(document.canvasHeight), x, y);
  // Always the brush colour, never the background, and always opaque.
  const QRgb rgb = qRgb(qRed(c), qGreen(c), qBlue(c));
  document.setBrushRgb(rgb);
  if (document.currentTool == int(Tool::brush) || document.currentTool == int(Tool::bucket))
    strokePaint.color = rgb;
  return rgb;
}

}  // namespace zt
