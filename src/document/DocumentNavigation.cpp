// The current drawing, the playhead kept inside it, loading a drawing onto the
// canvas, and the click, forward and back commands.

#include "document/Await.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "document/EditGuard.h"
#include "document/canvas/CanvasView.h"
#include "model/ProjectFormat.h"
#include "timeline/Timing.h"
#include "utils/ActionQueue.h"
#include "utils/OnExit.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace zt {

Drawing &Document::getCurrentDrawing() {
  return layers[size_t(currentLayer)].drawings[size_t(currentDrawing)];
}

qint64 Document::firstFrameOfDrawing(qint64 layer, qint64 drawing) const {
  if (!validLayer(layer)) return 0;
  return timing::firstFrameOf(layers[size_t(layer)], drawing);
}

void Document::setTime() {
  if (validDrawing(currentLayer, currentDrawing) && currentLayer > 0) {
    const qint64 first = firstFrameOfDrawing(currentLayer, currentDrawing);
    const qint64 length = getCurrentDrawing().length;
    if (playhead < first || playhead >= first + length) setPlayhead(first);
  }
  updateFrameCounter();
}

void Document::updateFrameCounter() {
  frameCounter =
      QStringLiteral("Frame: ") + QString::number(playhead + 1) + "/" + QString::number(movieLength);
  timingChanged();
}

void Document::timingChanged() {
  if (validDrawing(currentLayer, currentDrawing) && currentLayer > 0 &&
      !layers[size_t(currentLayer)].isSoundLayer())
    durationField = getCurrentDrawing().length;
  if (timingShown) timingShown();
  if (timeline) timeline->repaint();
}

QCoro::Task<void> Document::loadFrame(bool record) {
  auto keep = weak_from_this().lock();
  const bool cycle = validDrawing(currentLayer, currentDrawing) && getCurrentDrawing().cycle.has_value();
  if (canvasView) canvasView->showingCycle = cycle;
  // While a project opens, only the position it ends on is loaded.
  if (deferFrameLoad) {
    frameLoadPending = true;
  } else if (validDrawing(currentLayer, currentDrawing)) {
    auto load = loadFromFile(currentLayer, currentDrawing);
    const QImage image = co_await load;
    setMyImage(image);
  } else {
    setMyImage(blank);
  }
  if (canvasView && !deferFrameLoad) {
    canvasView->unPremultiplyCanvasContents();
    canvasView->drawCanvas();
  }
  canvasChanged = false;
  enableAndDisableButtons();
  if (record) loadFrameAct();
  lastLayer = currentLayer;
  lastDrawing = currentDrawing;
  lastFrame = playhead;
  positionChanged();
  timingChanged();
}

QCoro::Task<void> Document::loadNewDrawing(qint64 length) {
  auto keep = weak_from_this().lock();
  if (!validLayer(currentLayer)) co_return;
  if (currentLayer == 0) {
    ZT_AWAIT(newBackground());
    co_return;
  }
  Layer &layer = layers[size_t(currentLayer)];
  const qint64 at = std::clamp<qint64>(currentDrawing, 0, qint64(layer.drawings.size()));
  layer.drawings.insert(layer.drawings.begin() + at, Drawing(length, QString()));
}

QCoro::Task<void> Document::newBackground() {
  auto keep = weak_from_this().lock();
  if (!validLayer(currentLayer)) co_return;
  Layer &layer = layers[size_t(currentLayer)];
  layer.drawings.insert(layer.drawings.begin(), Drawing(0, QString()));
  if (!fileExists(getFilePath(0, 0))) ZT_AWAIT(saveCurrentDrawing());
}

QCoro::Task<void> Document::drawingButtonPressed(qint64 layer, qint64 drawing) {
  auto keep = weak_from_this().lock();
  if (dragInProgress() || !validDrawing(layer, drawing)) co_return;
  ifPlayingThenStop();
  DocumentHost::FreezeScope frozen(*host(), true, this);
  if (!selectedDrawings.empty()) ZT_AWAIT(deselectDrawings());
  ZT_AWAIT(ifLassoThenCancel());
  ZT_AWAIT(saveCurrentDrawing());
  setLayer(layer);
  // On a sound layer the clip is always the current drawing.
  if (layers[size_t(layer)].isSoundLayer() && layers[size_t(layer)].drawings.size() > 1) drawing = 1;
  currentDrawing = drawing;
  // The playhead goes into the drawing before the move is recorded: redoing
  // the move (alone or inside a command) must land on a frame of the drawing
  // it makes current, or the next stroke goes where the ruler does not show.
  // The steps forward and back do the same.
  if (layer > 0) setTime();
  ZT_AWAIT(loadFrame(true));
  lastFrame = playhead;
  detach(refreshLayers());
  frozen.release();
  timingChanged();
}

QCoro::Task<void> Document::forwardPressed() {
  auto keep = weak_from_this().lock();
  if (dragInProgress() || !validDrawing(currentLayer, currentDrawing)) co_return;
  ifPlayingThenStop();
  DocumentHost::FreezeScope frozen(*host(), true, this);
  Layer *layer = &layers[size_t(currentLayer)];
  if (stepByFramePref) {
    const qint64 frame = playhead + 1;
    setPlayhead(frame);
    saveDrawingOnScrub = true;
    ZT_AWAIT(scrub());
    saveDrawingOnScrub = false;
    layer = &layers[size_t(currentLayer)];
    if (timing::layerLength(*layer) - 1 >= frame || !allowForwardPref || layer->isSoundLayer() ||
        layer->locked || currentLayer == 0) {
      updateFrameCounter();
      frozen.release();
      co_return;
    }
  }
  bool added = false;
  const bool last = currentDrawing == qint64(layer->drawings.size()) - 1;
  if (last && (!allowForwardPref || layer->isSoundLayer() || layer->locked)) {
    frozen.release();
    co_return;
  }
  if (currentLayer > 0) {
    if (!selectedDrawings.empty()) ZT_AWAIT(deselectDrawings());
    ZT_AWAIT(ifLassoThenCancel());
    ZT_AWAIT(saveCurrentDrawing());
    currentDrawing += 1;
    if (validDrawing(currentLayer, currentDrawing)) {
      setTime();
      ZT_AWAIT(loadFrame(true));
    } else {
      const qint64 frameBefore = playhead;
      const QImage before = canvasImage;
      setMyImage(blank);
      if (canvasView) {
        canvasView->showingCycle = false;
        canvasView->unPremultiplyCanvasContents();
        canvasView->drawCanvas();
      }
      bool inserted = false;
      {
        // Held keys step past the end one drawing a step: the layer's
        // description is written on a worker, so a busy disk never holds
        // the window.
        beginDataBatch();
        OnExit written([this] { endDataBatch(true); });
        auto insert = newDrawing(currentLayer, currentDrawing, QString(), NewImage::blank);
        inserted = co_await insert;
      }
      if (inserted) {
        auto record = std::make_unique<AddForwardAction>();
        record->int3 = frameBefore;
        addAction(std::move(record));
        refreshMovieLength();
        setTime();
        added = true;
      } else {
        currentDrawing -= 1;
        setMyImage(before);
      }
    }
    enableAndDisableButtons();
    detach(refreshLayers());
    lastDrawing = currentDrawing;
    lastFrame = playhead;
  }
  // Only a drawing added past the end changes the project; a step does not.
  if (added) updateChanged();
  frozen.release();
  timingChanged();
}

QCoro::Task<void> Document::backPressed() {
  auto keep = weak_from_this().lock();
  if (dragInProgress() || !validDrawing(currentLayer, currentDrawing)) co_return;
  ifPlayingThenStop();
  DocumentHost::FreezeScope frozen(*host(), true, this);
  if (stepByFramePref) {
    if (playhead > 0) {
      setPlayhead(playhead - 1);
      saveDrawingOnScrub = true;
      ZT_AWAIT(scrub());
      saveDrawingOnScrub = false;
    }
    updateFrameCounter();
    frozen.release();
    co_return;
  }
  if (currentLayer > 0 && currentDrawing > 0) {
    if (!selectedDrawings.empty()) ZT_AWAIT(deselectDrawings());
    ZT_AWAIT(ifLassoThenCancel());
    ZT_AWAIT(saveCurrentDrawing());
    currentDrawing -= 1;
    setTime();
    ZT_AWAIT(loadFrame(true));
    enableAndDisableButtons();
    detach(refreshLayers());
  }
  frozen.release();
  timingChanged();
}

namespace document_navigation {
// The drawing commands step whole drawings while the flip buttons step
// frames: "stepbyframe" is off for their run and comes back on every way
// out, so a failed step never leaves the flip buttons stepping wrongly.
class DrawingSteps {
 public:
  explicit DrawingSteps(Document &d) : d_(d), kept_(d.stepByFramePref) {
    d_.stepByFramePref = false;
    d_.enableAndDisableButtons_stepByFrame();
  }
  ~DrawingSteps() {
    d_.stepByFramePref = kept_;
    d_.enableAndDisableButtons_stepByFrame();
  }
  DrawingSteps(const DrawingSteps &) = delete;
  DrawingSteps &operator=(const DrawingSteps &) = delete;

 private:
  Document &d_;
  bool kept_;
};
}  // namespace document_navigation
using namespace document_navigation;

QCoro::Task<void> Document::nextDrawing() {
  auto keep = weak_from_this().lock();
  DrawingSteps steps(*this);
  if (nextEnabled()) ZT_AWAIT(forwardPressed());
}

QCoro::Task<void> Document::previousDrawing() {
  auto keep = weak_from_this().lock();
  DrawingSteps steps(*this);
  if (previousEnabled()) ZT_AWAIT(backPressed());
}

QCoro::Task<void> Document::toNextFrame() {
  auto keep = weak_from_this().lock();
  if (!selectedDrawings.empty()) co_return;  // the ruler is disabled then
  ifPlayingThenStop();
  // One freeze over the scrub and, past the layer's end, the new drawing's
  // step: a second freeze straight after the first, before the window has
  // painted again, would render every control anew for its still picture.
  DocumentHost::FreezeScope frozen(*host(), true, this);
  const qint64 frame = playhead + 1;
  setPlayhead(frame);
  saveDrawingOnScrub = true;
  ZT_AWAIT(scrub());
  saveDrawingOnScrub = false;
  updateFrameCounter();
  if (validLayer(currentLayer) && currentLayer > 0) {
    const Layer &l = layers[size_t(currentLayer)];
    if (frame >= timing::layerLength(l) && allowForwardPref && !l.isSoundLayer() && !l.locked)
      ZT_AWAIT(forwardPressed());
  }
}

QCoro::Task<void> Document::toPreviousFrame() {
  auto keep = weak_from_this().lock();
  if (!selectedDrawings.empty()) co_return;
  ifPlayingThenStop();
  setPlayhead(playhead - 1);
  saveDrawingOnScrub = true;
  ZT_AWAIT(scrub());
  saveDrawingOnScrub = false;
  updateFrameCounter();
}

// ---- enabled states -------------------------------------------------------------------

namespace {

bool onDrawingLayer(const Document &d) {
  return d.currentLayer > 0 && d.validDrawing(d.currentLayer, d.currentDrawing) &&
         !d.layers[size_t(d.currentLayer)].isSoundLayer();
}

}  // namespace

bool Document::durationFieldEnabled() const {
  return mayEditCurrentLayer(*this, LayerEdit::timing);
}

bool Document::previousEnabled() const {
  if (stepByFramePref) return playhead > 0;
  return onDrawingLayer(*this) && currentDrawing > 0;
}

bool Document::nextEnabled() const {
  if (!onDrawingLayer(*this)) return false;
  const Layer &l = layers[size_t(currentLayer)];
  if (stepByFramePref) {
    const qint64 end = timing::layerLength(l);
    return playhead < end - 1 || (allowForwardPref && !l.locked);
  }
  if (currentDrawing == qint64(l.drawings.size()) - 1) return allowForwardPref && !l.locked;
  return true;
}

bool Document::deleteEnabled() const {
  return mayEditCurrentLayer(*this, LayerEdit::timing);
}

bool Document::labelEnabled() const {
  // A cycle's label is set through its own panel.
  return mayEditCurrentLayer(*this, LayerEdit::timing) && selectedDrawings.empty() &&
         !layers[size_t(currentLayer)].drawings[size_t(currentDrawing)].cycle;
}

bool Document::moveBackEnabled() const {
  if (!mayEditCurrentLayer(*this, LayerEdit::timing)) return false;
  if (!selectedDrawings.empty()) return canMoveMultiple(true).has_value();
  return currentDrawing > 0;
}

bool Document::moveForwardEnabled() const {
  if (!mayEditCurrentLayer(*this, LayerEdit::timing)) return false;
  if (!selectedDrawings.empty()) return canMoveMultiple(false).has_value();
  return currentDrawing < qint64(layers[size_t(currentLayer)].drawings.size()) - 1;
}

bool Document::addTypeOffered(int type) const {
  return timing::addTypeOffered(layers, currentLayer, currentDrawing, playhead, !selectedDrawings.empty(),
                                type);
}

void Document::addDrawingMenuEnable() {
  for (int mode = 0; mode < 6; ++mode) addDrawingModeEnabled[size_t(mode)] = addTypeOffered(mode);
}

std::optional<std::vector<qint64>> Document::canMoveMultiple(bool back) const {
  return timing::canMoveMultiple(layers, selectedDrawings, back);
}

}  // namespace zt
