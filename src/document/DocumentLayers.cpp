// The layer draw list of the frame at the playhead, clipping groups and the
// onion skin.

#include <QDebug>

#include "document/Await.h"
#include "document/Document.h"
#include "document/FrameDrawList.h"
#include "document/canvas/CanvasView.h"
#include "document/canvas/ToolSettings.h"
#include "paint/Onion.h"
#include "utils/Prefs.h"

namespace zt {

namespace {

// The next drawing layer above `layer` (sound layers skipped), or -1.
qint64 nextDrawingLayerAbove(const Document &d, qint64 layer) {
  for (qint64 a = layer + 1; a < qint64(d.layers.size()); ++a)
    if (!d.layers[size_t(a)].isSoundLayer()) return a;
  return -1;
}

}  // namespace

bool Document::isStartOfClippingGroup(qint64 layer) const {
  if (!validLayer(layer)) return false;
  const Layer &l = layers[size_t(layer)];
  if (l.isSoundLayer() || l.clippingMask) return false;
  const qint64 above = nextDrawingLayerAbove(*this, layer);
  return above >= 0 && layers[size_t(above)].clippingMask;
}

bool Document::isEndOfClippingGroup(qint64 layer) const {
  if (!validLayer(layer)) return false;
  const Layer &l = layers[size_t(layer)];
  if (l.isSoundLayer() || !l.clippingMask) return false;
  // The topmost drawing layer ends its group, also below sound layers.
  const qint64 above = nextDrawingLayerAbove(*this, layer);
  return above < 0 || !layers[size_t(above)].clippingMask;
}

LayerLook Document::layerLook(qint64 layer) const {
  if (!validLayer(layer)) return {};
  const Layer &l = layers[size_t(layer)];
  return {percentToAlpha(l.opacity), l.blendMode ? l.blendMode->mode : BlendMode::SourceOver};
}

void Document::drawDrawing(LayerCanvas &canvas, const QImage &image, LayerLook paint, int onionType,
                           const std::optional<Cycle> &transform, std::optional<QRgb> tint) const {
  const Keyframe *onion = onionType == 1   ? &onionBackTransform
                          : onionType == 2 ? &onionForwardTransform
                                           : nullptr;
  const bool smooth = canvasView ? canvasView->antialias : true;
  zt::drawDrawing(canvas, image, paint, std::max(1, previewDivisor),
                  QSize(int(canvasWidth), int(canvasHeight)), onion, transform ? &*transform : nullptr,
                  smooth, tint);
}

LayerListInput Document::layerListInput() {
  LayerListInput in;
  in.layers = &layers;
  in.currentLayer = currentLayer;
  in.currentDrawing = currentDrawing;
  in.playhead = playhead;
  in.selectedDrawings = selectedDrawings;
  in.onionEnabled = onionEnabled;
  in.onionBack = onionBack;
  in.onionForward = onionForward;
  in.onionOpacity = onionOpacity;
  in.tintBefore = tintBefore;
  in.tintAfter = tintAfter;
  in.startsGroup = [this](qint64 l) { return isStartOfClippingGroup(l); };
  in.endsGroup = [this](qint64 l) { return isEndOfClippingGroup(l); };
  in.isValidCycle = [this](qint64 l, qint64 d) { return isValidCycle(l, d); };
  in.cycleTarget = [this](qint64 l, qint64 d, qint64 frame) {
    const CycleTarget target = getCycleTarget(l, d, frame);
    ShownDrawing shown{l, target.size() > 1 ? target[1] : d, std::nullopt};
    if (target.size() > 2) shown.transform = asCycle(transformDrawingsForCycle(target));
    return shown;
  };
  return in;
}

std::vector<LayerDrawEntry> frameDrawList(Document &d, qint64 frame) {
  LayerListInput in = d.layerListInput();
  in.currentLayer = -1;
  in.playhead = frame;
  in.selectedDrawings.clear();
  in.onionEnabled = false;
  return buildLayerDrawList(in);
}

void dropEmptyGroups(std::vector<LayerDrawEntry> &list,
                     const std::function<bool(const LayerDrawEntry &)> &empty) {
  std::vector<LayerDrawEntry> kept;
  kept.reserve(list.size());
  std::optional<qint64> skipping;  // the base of the group left out
  for (LayerDrawEntry &e : list) {
    if (skipping) {
      if (e.kind == LayerDrawKind::GroupEnd && e.layer == *skipping) skipping.reset();
      continue;
    }
    if (e.kind == LayerDrawKind::GroupStart && (e.noDrawing || empty(e))) {
      skipping = e.layer;
      continue;
    }
    kept.push_back(std::move(e));
  }
  list = std::move(kept);
}

// The preview images of what the frame at the playhead shows besides the
// current drawing, loaded side by side into the cache.
QCoro::Task<void> Document::prefetchLayerImages() {
  auto keep = weak_from_this().lock();
  if (previewImageLoader) co_return;
  std::vector<QCoro::Task<QImage>> loads;
  for (const LayerDrawEntry &e : buildLayerDrawList(layerListInput())) {
    if (isLiveEntry(e) || e.noDrawing || !validDrawing(e.shownLayer, e.shownDrawing)) continue;
    loads.push_back(loadFromFileHalfSize(e.shownLayer, e.shownDrawing));
  }
  for (auto &load : loads) co_await load;
}

QCoro::Task<void> Document::refreshLayers() {
  auto keep = weak_from_this().lock();
  if (!layersReady) co_return;
  std::shared_ptr<CanvasView> view = canvasView;
  // The live group start draws the mask picture, which needs the opaque copy.
  if (view && isStartOfClippingGroup(currentLayer) && !view->opaqueContents) {
    view->unPremultiplyCanvasContents();
    view->drawCanvas();
  }
  // The ticket is taken before any wait: a rebuild that started earlier and
  // finishes later must not replace this one's list.
  const quint64 ticket = layerDrawList.beginRebuild();
  // The list names layers and drawings by their places: once files moved
  // while its pictures were read, it may show a layer that is gone or put
  // one layer's drawing in another's place, so it is built again.
  const quint64 moved = drawingFilesMoved;

  std::vector<LayerDrawEntry> list = buildLayerDrawList(layerListInput());

  // Images come from the cache at preview size; a wait here lets painting go
  // on with the installed list. Every load starts before the first is
  // awaited, so the layers decode side by side.
  std::vector<std::pair<size_t, QCoro::Task<QImage>>> loads;
  for (size_t i = 0; i < list.size(); ++i) {
    const LayerDrawEntry &e = list[i];
    if (isLiveEntry(e) || e.noDrawing || !validDrawing(e.shownLayer, e.shownDrawing)) continue;
    loads.emplace_back(i, previewImageLoader ? previewImageLoader(e.shownLayer, e.shownDrawing)
                                             : loadFromFileHalfSize(e.shownLayer, e.shownDrawing));
  }
  for (auto &[i, load] : loads) {
    QImage image = co_await load;
    setEntryImage(list[i], std::move(image));
  }
  if (drawingFilesMoved != moved) {
    ZT_AWAIT(refreshLayers());
    co_return;
  }
  if (!layerDrawList.install(ticket, std::move(list))) co_return;  // a newer rebuild won

  view = canvasView;
  if (view) {
    if (view->deferLayerPicture) {
      if (view->pendingLayerPicture) {
        view->layerPicture = std::exchange(view->pendingLayerPicture, std::nullopt);
        view->layerMaskPicture = std::exchange(view->pendingLayerMaskPicture, std::nullopt);
      }
      view->deferLayerPicture = false;
    }
    view->invalidate();
  }
  transformForCamera();
}

// ---- onion skin ----------------------------------------------------------------------

QCoro::Task<void> Document::onionToggle() {
  auto keep = weak_from_this().lock();
  ifPlayingThenStop();
  onionEnabled = !onionEnabled;
  if (!onionEnabled && (currentTool == int(Tool::onionBack) || currentTool == int(Tool::onionForward)))
    ZT_AWAIT(switchPrevious());
  if (!layers.empty()) ZT_AWAIT(refreshLayers());
  if (canvasView) canvasView->drawCanvas();
  savePrefsNow({{QStringLiteral("onion"), PrefValue(onionEnabled)}});
}

QCoro::Task<void> Document::switchPrevious() {
  auto keep = weak_from_this().lock();
  if (toolSettings) {
    ZT_AWAIT(toolSettings->switchPrevious());
    co_return;
  }
  currentTool = previousTool;
  savePrefsNow({{QStringLiteral("currentTool"), PrefValue(qint64(currentTool))}});
  if (canvasView) canvasView->setMode(Mode::none);
}

namespace {

QCoro::Task<void> onionTool(Document &d, Tool tool) {
  const int t = int(tool);
  const bool onionActive = d.currentTool == int(Tool::onionBack) || d.currentTool == int(Tool::onionForward);
  if (!onionActive) {
    d.previousTool = d.currentTool;
    savePrefsNow({{QStringLiteral("previousTool"), PrefValue(qint64(d.previousTool))}});
  }
  if (d.currentTool == t) {
    ZT_AWAIT(d.switchPrevious());
    co_return;
  }
  d.ifPlayingThenStop();
  // The handles about to show belong to the onion drawings: a floating
  // selection or a running stroke goes into the drawing first.
  ZT_AWAIT(d.ifLassoThenCancel());
  d.currentTool = t;
  savePrefsNow({{QStringLiteral("currentTool"), PrefValue(qint64(t))}});
  if (d.canvasView) {
    d.canvasView->setMode(Mode::none);
    d.canvasView->drawCanvas();
  }
  if (d.toolSettings) d.toolSettings->announceTool(t);
}

}  // namespace

QCoro::Task<void> Document::onionTransformBackPressed() {
  auto keep = weak_from_this().lock();
  ZT_AWAIT(onionTool(*this, Tool::onionBack));
}

QCoro::Task<void> Document::onionTransformForwardPressed() {
  auto keep = weak_from_this().lock();
  ZT_AWAIT(onionTool(*this, Tool::onionForward));
}

QCoro::Task<void> Document::onionTransformResetPressed() {
  auto keep = weak_from_this().lock();
  onionBackTransform = identityOnionTransform();
  onionForwardTransform = identityOnionTransform();
  if (canvasView) canvasView->drawCanvas();
  ZT_AWAIT(refreshLayers());
}

}  // namespace zt
