// The model side of operations whose screen side belongs to the timeline,
// the document screen, the canvas and playback. Their full versions replace
// these as those parts arrive; until then a document opens, edits its model
// and saves without a window.

#include <QPainter>

#include "document/Await.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "model/ProjectFormat.h"
#include "utils/Utils.h"

namespace zt {

// ---- timeline and layer editing -----------------------------------------------------

void Document::findCycles(qint64 layer) {
  (void)layer;
}

void Document::setLayer(qint64 index) {
  currentLayer = index;
}

QCoro::Task<void> Document::loadNewDrawing(qint64 length) {
  auto keep = weak_from_this().lock();
  if (!validLayer(currentLayer)) co_return;
  Layer &layer = layers[size_t(currentLayer)];
  if (currentLayer == 0) {
    // The Background: one drawing of length 0, written from the canvas when
    // its file does not exist yet.
    layer.drawings.insert(layer.drawings.begin(), Drawing(0, QString()));
    if (!fileExists(combinePath(getLayerDirWithoutCreating(0), format::drawingFileName(0))))
      ZT_AWAIT(saveCurrentDrawing());
    co_return;
  }
  const qint64 at = std::clamp<qint64>(currentDrawing, 0, qint64(layer.drawings.size()));
  layer.drawings.insert(layer.drawings.begin() + at, Drawing(length, QString()));
}

QCoro::Task<void> Document::newDrawing(qint64 layer, qint64 index, QString label) {
  auto keep = weak_from_this().lock();
  if (!validLayer(layer)) co_return;
  if (layer == 0) {
    const qint64 saved = currentLayer;
    currentLayer = 0;
    ZT_AWAIT(loadNewDrawing(0));
    currentLayer = saved;
    co_return;
  }
  const qint64 count = qint64(layers[size_t(layer)].drawings.size());
  index = std::clamp<qint64>(index, 0, count);
  for (qint64 d = count - 1; d >= index; --d) ZT_AWAIT(renameDrawingFile(layer, d, d + 1));
  if (!validLayer(layer)) co_return;
  Layer &l = layers[size_t(layer)];
  const qint64 length = index > 0 ? l.drawings[size_t(index - 1)].length : 1;
  l.drawings.insert(l.drawings.begin() + index, Drawing(length, label));
  saveLayerData(layer);
  canvasChanged = true;
  ZT_AWAIT(saveToFile(layer, index, loadBitmapFromView(), true));
  refreshMovieLength();
}

QCoro::Task<void> Document::newLayer(qint64 index) {
  auto keep = weak_from_this().lock();
  Layer layer(index);
  layer.name = index == 0 ? QStringLiteral("Background") : "Layer " + QString::number(index);
  layers.push_back(layer);
  ZT_AWAIT(loadLayerData(qint64(layers.size()) - 1));
  resizeTimeline();
}

QCoro::Task<void> Document::loadFrame(bool record) {
  auto keep = weak_from_this().lock();
  if (deferFrameLoad) {
    frameLoadPending = true;
  } else if (validDrawing(currentLayer, currentDrawing)) {
    auto load = loadFromFile(currentLayer, currentDrawing);
    const QImage image = co_await load;
    setMyImage(image);
  } else
    setMyImage(blank);
  canvasChanged = false;
  enableAndDisableButtons();
  if (record) loadFrameAct();
  lastLayer = currentLayer;
  lastDrawing = currentDrawing;
  lastFrame = playhead;
}

QCoro::Task<void> Document::setClippingMask(qint64 layer, bool clipped) {
  if (validLayer(layer)) layers[size_t(layer)].clippingMask = clipped;
  co_return;
}

QCoro::Task<void> Document::setLayerLocked(qint64 layer, bool locked) {
  if (validLayer(layer)) layers[size_t(layer)].locked = locked;
  co_return;
}

QCoro::Task<void> Document::deselectDrawings(bool record) {
  (void)record;
  selectedDrawings.clear();
  co_return;
}

// ---- timeline view ---------------------------------------------------------------

void Document::refreshFrames() {
  refreshMovieLength();
}

void Document::refreshMovieLength() {
  qint64 longest = 1;
  for (const Layer &l : layers) {
    if (l.isSoundLayer()) continue;
    qint64 total = 0;
    for (const Drawing &d : l.drawings) total += d.length;
    longest = std::max(longest, total);
  }
  movieLength = longest;
  if (playhead >= movieLength) playhead = movieLength - 1;
}

qint64 Document::drawingStartFrame(qint64 layer, qint64 drawing) const {
  if (!validLayer(layer)) return 0;
  qint64 frame = 0;
  const auto &ds = layers[size_t(layer)].drawings;
  for (qint64 i = 0; i < drawing && i < qint64(ds.size()); ++i) frame += ds[size_t(i)].length;
  return frame;
}

bool Document::setPlayhead(qint64 frame) {
  if (frame < 0 || frame > movieLength - 1 || frame == playhead) return false;
  playhead = frame;
  return true;
}

QCoro::Task<void> Document::performClick(qint64 layer, qint64 drawing) {
  auto keep = weak_from_this().lock();
  if (!validDrawing(layer, drawing)) co_return;
  ifPlayingThenStop();
  host_->freezeUI();
  ZT_AWAIT(deselectDrawings());
  if (canvasInLassoMode()) ZT_AWAIT(selectNonePressed());
  ZT_AWAIT(saveCurrentDrawing());
  setLayer(layer);
  if (layers[size_t(layer)].isSoundLayer() && layers[size_t(layer)].drawings.size() > 1) drawing = 1;
  currentDrawing = drawing;
  ZT_AWAIT(loadFrame(true));
  if (layer > 0) setPlayhead(drawingStartFrame(layer, drawing));
  refreshLayers();
  host_->unfreezeUI();
}

// ---- playback and sound --------------------------------------------------------------

QCoro::Task<void> Document::scrub() {
  auto keep = weak_from_this().lock();
  ifPlayingThenStop();
  if (canvasInLassoMode()) ZT_AWAIT(selectNonePressed());
  if (!validLayer(currentLayer) || layers[size_t(currentLayer)].drawings.empty()) co_return;
  const auto &ds = layers[size_t(currentLayer)].drawings;
  qint64 start = 0;
  qint64 found = qint64(ds.size()) - 1;  // past the layer's end: its last drawing
  for (qint64 i = 0; i < qint64(ds.size()); ++i) {
    if (playhead < start + ds[size_t(i)].length) {
      found = i;
      break;
    }
    start += ds[size_t(i)].length;
  }
  if (found != currentDrawing) ZT_AWAIT(saveCurrentDrawing());
  currentDrawing = found;
  ZT_AWAIT(loadFrame(true));
}

QCoro::Task<bool> Document::openMixedAudio(QString path) {
  (void)path;  // the player arrives with playback
  co_return false;
}

// ---- document screen and canvas ----------------------------------------------------------

void Document::setMyImage(const QImage &image) {
  if (image.width() == canvasWidth && image.height() == canvasHeight) {
    canvasImage = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return;
  }
  QImage canvas(int(canvasWidth), int(canvasHeight), QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::transparent);
  if (!canvas.isNull() && !image.isNull()) {
    QPainter p(&canvas);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(0, 0, canvas.width(), canvas.height()), image);
  }
  canvasImage = canvas;
}

QCoro::Task<void> Document::viewWillDisappear() {
  auto keep = weak_from_this().lock();
  audioSnippetArmed = false;
  if (validDrawing(currentLayer, currentDrawing)) ZT_AWAIT(performClick(currentLayer, currentDrawing));
  ZT_AWAIT(waitUntilNothingSaving());
  for (qint64 i = 0; i < qint64(layers.size()); ++i) saveLayerData(i);
  saveData();
  ZT_AWAIT(fixredundantfiles());
  imagesCache.clearCache();
}

}  // namespace zt
