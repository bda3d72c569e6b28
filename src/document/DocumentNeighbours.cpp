// The model side of operations whose screen side belongs to the timeline,
// the document screen, the canvas and playback. Their full versions replace
// these as those parts arrive; until then a document opens, edits its model
// and saves without a window.

#include <QPainter>

#include "document/Await.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "model/ProjectFormat.h"
#include "utils/ActionQueue.h"
#include "utils/DrawingContext.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace zt {

// ---- timeline view ---------------------------------------------------------------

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
  positionChanged();
  return true;
}

QCoro::Task<void> Document::performClick(qint64 layer, qint64 drawing) {
  auto keep = weak_from_this().lock();
  ZT_AWAIT(drawingButtonPressed(layer, drawing));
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
  // What a click on the drawing's cell would put down is put down (a
  // selection across drawings, a lasso) and the drawing is written; but the
  // position stays. Should the playhead lie past the end of a short current
  // layer, a click would bring it into the drawing and record that as a
  // step: a project left for another one, or asked about by a quit after
  // another was closed, comes back where it was left, with its undo list as
  // it was.
  if (validDrawing(currentLayer, currentDrawing) && !dragInProgress()) {
    if (!selectedDrawings.empty()) ZT_AWAIT(deselectDrawings());
    ZT_AWAIT(ifLassoThenCancel());
    ZT_AWAIT(saveCurrentDrawing());
  }
  ZT_AWAIT(waitUntilNothingSaving());
  for (qint64 i = 0; i < qint64(layers.size()); ++i) saveLayerData(i);
  saveData();
  ZT_AWAIT(fixredundantfiles());
  savePrefsNow({{QStringLiteral("isFullscreen"), PrefValue(!panelsVisible)}});
  imagesCache.clearCache();
}

}  // namespace zt
