// The model side of operations whose screen side belongs to the timeline,
// the document screen, the canvas and playback. Their full versions replace
// these as those parts arrive; until then a document opens, edits its model
// and saves without a window.

#include <QDebug>
#include <QPainter>

#include "document/Await.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "model/ProjectFormat.h"
#include "utils/ActionQueue.h"
#include "utils/DrawingContext.h"
#include "utils/Utils.h"

namespace zt {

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
  extendKeyframeArray();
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
  ZT_AWAIT(drawingButtonPressed(layer, drawing));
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

QCoro::Task<void> Document::importVideo2(QString path, bool consolidate) {
  (void)consolidate;
  qInfo().noquote() << "importing video is not available yet:" << path;
  co_return;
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
  DrawingContext surface{int(canvasWidth), int(canvasHeight)};
  if (!image.isNull()) {
    QPainter &p = surface.canvas();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(0, 0, surface.width(), surface.height()), image);
  }
  canvasImage = surface.getImageFinal();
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
