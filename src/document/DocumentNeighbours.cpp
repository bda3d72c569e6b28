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

// Stand-in until cycle editing arrives: parses cycle labels into cycles
// ("CYCLE", the count n, dx, dy, scale percent, direction) so that the
// counts that adding and deleting keep right are visible.
void Document::findCycles(qint64 layer) {
  if (!validLayer(layer)) return;
  for (Drawing &d : layers[size_t(layer)].drawings) {
    d.cycle.reset();
    const QStringList f = d.label.split(QLatin1Char(' '));
    if (f.size() < 2 || f[0] != QLatin1String("CYCLE")) continue;
    Cycle c;
    c.count = -int(f[1].toLongLong());
    if (f.size() >= 5) {
      c.dx = double(f[2].toLongLong());
      c.dy = double(f[3].toLongLong());
      c.scale = double(f[4].toLongLong()) / 100.0;
    }
    if (f.size() >= 6 && f[5] == QLatin1String("PINGPONG")) {
      if (std::abs(c.count) > 2)
        c.pingpong = true;
      else
        c.dx = c.dy = 0, c.scale = 1;
    }
    d.cycle = c;
  }
}

// Stand-in until cycle editing arrives.
std::vector<qint64> Document::adjustCycles(qint64 delta, std::optional<std::vector<qint64>> list) {
  std::vector<qint64> taken;
  if (!validLayer(currentLayer)) return taken;
  findCycles(currentLayer);
  auto &ds = layers[size_t(currentLayer)].drawings;
  if (list) {
    taken = *list;
  } else {
    for (qint64 i = 0; i < qint64(ds.size()); ++i) {
      if (!ds[size_t(i)].cycle) continue;
      const qint64 c = ds[size_t(i)].cycle->count;
      const qint64 first = c < 0 ? i + c : c > 0 ? i + 1 : i;
      const qint64 last = c < 0 ? i - 1 : c > 0 ? i + c : i;
      if (currentDrawing >= first && currentDrawing <= last) taken.push_back(i);
    }
  }
  for (qint64 i : taken) {
    if (i < 0 || i >= qint64(ds.size()) || !ds[size_t(i)].cycle) continue;
    const qint64 count = ds[size_t(i)].cycle->count - delta;
    QStringList f = ds[size_t(i)].label.split(QLatin1Char(' '));
    if (f.size() >= 2) {
      f[1] = QString::number(-count);
      ds[size_t(i)].label = f.join(QLatin1Char(' '));
    }
  }
  if (!taken.empty()) layerDataChanged(currentLayer);
  return taken;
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
