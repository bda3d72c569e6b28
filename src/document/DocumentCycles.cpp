// Cycles of an open document: their parse and targets on the document's
// layers, the runs of identical frames, and the commands that make, change,
// remove and convert cycles.

#include <QPainterPath>
#include <QStringList>

#include "document/Await.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "document/DocumentUndo.h"
#include "document/EditGuard.h"
#include "document/canvas/CanvasView.h"
#include "paint/Selection.h"
#include "timeline/UniqueFrames.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace zt {

namespace {

const std::vector<Drawing> &drawingsOf(const Document &d, qint64 layer) {
  static const std::vector<Drawing> none;
  return d.validLayer(layer) ? d.layers[size_t(layer)].drawings : none;
}

// A cycle is made from a single drawing, never from a multi-selection, and
// never over a cycle, whose settings a new one would reset.
bool mayMakeCycle(const Document &d) {
  return mayEditCurrentLayer(d, LayerEdit::timing) && d.selectedDrawings.empty() &&
         !d.layers[size_t(d.currentLayer)].drawings[size_t(d.currentDrawing)].cycle;
}

// A cycle's label and panel belong to the drawing shown alone.
bool mayChangeCycle(const Document &d) {
  return mayEditCurrentLayer(d, LayerEdit::timing) && d.selectedDrawings.empty() &&
         d.layers[size_t(d.currentLayer)].drawings[size_t(d.currentDrawing)].cycle;
}

QString newCycleLabel(qint64 count) {
  return QStringLiteral("CYCLE ") + QString::number(count) + QStringLiteral(" 0 0 100 FORWARD");
}

}  // namespace

// ---- the parse and the targets -----------------------------------------------------------

void Document::findCycles(qint64 layer) {
  if (!validLayer(layer)) return;
  std::vector<Drawing> &ds = layers[size_t(layer)].drawings;
  for (qint64 i = 0; i < qint64(ds.size()); ++i) {
    Drawing &d = ds[size_t(i)];
    const std::optional<Cycle> before = d.cycle;
    d.cycle = parseCycleLabel(d.label);
    if (!sameCycle(before, d.cycle) && invalidateCell) invalidateCell(layer, i);
  }
  // Part-of-cycle flags: the first usable cycle whose range holds a drawing
  // claims it. One pass over the cycles instead of one per cell.
  std::vector<char> part(ds.size(), 0);
  for (qint64 c = 0; c < qint64(ds.size()); ++c) {
    if (!ds[size_t(c)].cycle || !zt::isValidCycle(ds, c)) continue;
    const auto [first, last] = zt::getCycleRange(ds, c);
    for (qint64 j = first; j <= last; ++j) part[size_t(j)] = 1;
  }
  for (qint64 i = 0; i < qint64(ds.size()); ++i) {
    const bool was = ds[size_t(i)].partOfCycle;
    ds[size_t(i)].partOfCycle = part[size_t(i)];
    if ((part[size_t(i)] || was != bool(part[size_t(i)])) && invalidateCell) invalidateCell(layer, i);
  }
  if (layer == currentLayer) enableAndDisableCycle();
}

std::pair<qint64, qint64> Document::getCycleRange(qint64 layer, qint64 drawing) const {
  return zt::getCycleRange(drawingsOf(*this, layer), drawing);
}

bool Document::isValidCycle(qint64 layer, qint64 drawing) const {
  return zt::isValidCycle(drawingsOf(*this, layer), drawing);
}

CycleTarget Document::getCycleTarget(qint64 layer, qint64 drawing, qint64 offset) const {
  return zt::getCycleTarget(layer, drawingsOf(*this, layer), drawing, offset);
}

LoopTransform Document::transformForCycle(const LoopTransform &t, qint64 layer, qint64 drawing,
                                          qint64 loop) const {
  return zt::transformForCycle(t, drawingsOf(*this, layer), drawing, loop);
}

LoopTransform Document::transformDrawingsForCycle(const CycleTarget &target) const {
  if (target.empty()) return {};
  return zt::transformDrawingsForCycle(drawingsOf(*this, target[0]), target);
}

QRectF Document::transformDrawingsForCycleAndResize(const CycleTarget &target, const QRectF &rect) const {
  return zt::transformDrawingsForCycleAndResize(transformDrawingsForCycle(target), rect, double(canvasWidth));
}

std::vector<std::pair<qint64, qint64>> Document::getConsolidatedCycleTargets(qint64 layer,
                                                                             qint64 drawing) const {
  return zt::getConsolidatedCycleTargets(drawingsOf(*this, layer), drawing);
}

TargetRuns Document::getConsolidatedCycleTargets(qint64 layer, qint64 drawing, qint64 from, qint64 to) const {
  return zt::getConsolidatedCycleTargets(drawingsOf(*this, layer), drawing, from, to);
}

qint64 Document::findPartofcycle(qint64 layer, qint64 drawing) {
  if (!validDrawing(layer, drawing)) return -1;
  const qint64 c = zt::findPartofcycle(layers[size_t(layer)].drawings, drawing);
  layers[size_t(layer)].drawings[size_t(drawing)].partOfCycle = c >= 0;
  return c;
}

std::vector<UniqueFrame> Document::getUniqueFrames(qint64 first, qint64 last, bool cameraSplits) const {
  UniqueFramesInput in;
  in.layers = &layers;
  in.movieLength = movieLength;
  in.startsGroup = [this](qint64 l) { return isStartOfClippingGroup(l); };
  in.endsGroup = [this](qint64 l) { return isEndOfClippingGroup(l); };
  in.camera = cameraKeys();
  return zt::getUniqueFrames(in, first, last, cameraSplits);
}

// ---- the controls --------------------------------------------------------------------------

void Document::enableAndDisableCycle() {
  const Drawing *cell = currentCell();
  const bool cycle = cell && cell->cycle && selectedDrawings.empty() && currentLayer > 0;
  cycleControls.shown = cycle;
  cycleControls.makeRemoveTitle = cycle ? QStringLiteral("Remove\ncycle") : QStringLiteral("Make\ncycle");
  if (cycle) {
    const QStringList f = cell->label.split(QLatin1Char(' '));
    cycleControls.repeats = f.value(1);
    cycleControls.x = f.size() >= 5 ? f.value(2) : QStringLiteral("0");
    cycleControls.y = f.size() >= 5 ? f.value(3) : QStringLiteral("0");
    cycleControls.scale = f.size() >= 5 ? f.value(4) : QStringLiteral("100");
  }
  setCycleForwardButtonText();
  // The canvas shows the drawings the cycle repeats, not pixels of its own:
  // nothing may be drawn on it meanwhile.
  if (canvasView && canvasView->showingCycle != cycle) {
    canvasView->showingCycle = cycle;
    canvasView->drawCanvas();
  }
}

void Document::setCycleForwardButtonText() {
  const Drawing *cell = currentCell();
  cycleControls.forwardTitle = cell && cell->label.contains(QLatin1String("PINGPONG"))
                                   ? QStringLiteral("Back/forward")
                                   : QStringLiteral("Forward");
}

// ---- making, changing and removing -------------------------------------------------------------

QCoro::Task<void> Document::makeCyclePressed() {
  auto keep = weak_from_this().lock();
  if (dragInProgress() || !mayMakeCycle(*this)) co_return;
  DocumentHost::FreezeScope frozen(*host(), true, this);
  ifPlayingThenStop();
  ZT_AWAIT(ifLassoThenCancel());
  ZT_AWAIT(makeCycle(getPrefs("cyclenumdrawings", qint64(3))));
  // The cycle's panel is in the tool options: open them, as their button
  // does, so that it is in view.
  if (!toolOptionsVisible) {
    toolOptionsVisible = true;
    invalidate();
    detach(savePrefs({{QStringLiteral("brushsettingsvisible"), PrefValue(true)}}));
  }
  frozen.release();
}

QCoro::Task<void> Document::makeCycle(qint64 n) {
  auto keep = weak_from_this().lock();
  if (!mayMakeCycle(*this)) co_return;
  Drawing *cell = currentCell();
  const qint64 i = currentDrawing;
  const qint64 count = std::max<qint64>(1, n < i ? n : i);
  auto record = std::make_unique<LabelChangeAction>();
  record->backupId = saveToBackup();
  record->oldValue = cell->label;
  cell->label = newCycleLabel(count);
  saveLayerData(currentLayer);
  cell = currentCell();
  record->newValue = cell->label;
  // The cycle drawing's own image goes: it shows the drawings it repeats.
  if (canvasView)
    canvasView->clearDrawing();
  else
    setMyImage(blank);
  canvasChanged = true;
  record->flag = cell->isBlank;
  cell->isBlank = true;
  addAction(std::move(record));
  ZT_AWAIT(saveCurrentDrawing());
  enableAndDisableCycle();
  detach(refreshLayers());
  savePrefsNow({{QStringLiteral("cyclenumdrawings"), PrefValue(count)}});
  updateChanged();
}

QCoro::Task<void> Document::removeCyclePressed() {
  auto keep = weak_from_this().lock();
  if (!mayChangeCycle(*this)) co_return;
  DocumentHost::FreezeScope frozen(*host(), true, this);
  ifPlayingThenStop();
  ZT_AWAIT(ifLassoThenCancel());
  Drawing *cell = currentCell();
  if (cell) {
    auto record = std::make_unique<LabelChangeAction>();
    record->backupId = saveToBackup();
    record->oldValue = cell->label;
    cell->label = QString();
    saveLayerData(currentLayer);
    record->newValue = QString();
    addAction(std::move(record));
    if (canvasView) canvasView->drawCanvas();
    enableAndDisableCycle();
    detach(refreshLayers());
    updateChanged();
  }
  frozen.release();
}

QCoro::Task<void> Document::cycleChange(int field, QString text) {
  auto keep = weak_from_this().lock();
  if (!mayChangeCycle(*this) || field < 1 || field > 5) {
    // The panel's field goes back to what the label holds.
    enableAndDisableCycle();
    co_return;
  }
  Drawing *cell = currentCell();
  QStringList f = cell->label.split(QLatin1Char(' '));
  if (f.size() <= 5) {
    // A short label gets every field, the count kept and the rest at their
    // defaults; a full one is used as it stands, extra fields included.
    const QString count = f.value(1);
    f = newCycleLabel(0).split(QLatin1Char(' '));
    f[1] = count;
  }
  f[field] = text;
  const QString label = f.join(QLatin1Char(' '));
  if (label == cell->label) {
    // A field stepped against its limit leaves the label as it was: nothing
    // to save or undo, and the field shows the label's value again.
    enableAndDisableCycle();
    co_return;
  }
  ifPlayingThenStop();
  auto record = std::make_unique<LabelChangeAction>();
  record->oldValue = cell->label;
  // A run of field changes undoes as one step, back to the label before the
  // first of them; a run that came back to that label leaves none.
  history.fold(*record, true);
  cell->label = label;
  record->newValue = cell->label;
  saveLayerData(currentLayer);
  if (invalidateCell) invalidateCell(currentLayer, currentDrawing);
  if (record->oldValue != record->newValue) addAction(std::move(record));
  enableAndDisableCycle();
  detach(refreshLayers());
  updateChanged();
}

QCoro::Task<void> Document::cycleForwardChanged(int pingpong) {
  auto keep = weak_from_this().lock();
  ZT_AWAIT(cycleChange(5, pingpong == 1 ? QStringLiteral("PINGPONG") : QStringLiteral("FORWARD")));
  setCycleForwardButtonText();
}

std::vector<qint64> Document::adjustCycles(qint64 delta, std::optional<std::vector<qint64>> drawings) {
  std::vector<qint64> taken;
  if (!validLayer(currentLayer)) return taken;
  std::vector<Drawing> &ds = layers[size_t(currentLayer)].drawings;
  if (drawings) {
    taken = *drawings;
  } else {
    for (qint64 c = 0; c < qint64(ds.size()); ++c) {
      if (!ds[size_t(c)].cycle) continue;
      const auto [first, last] = zt::getCycleRange(ds, c);
      if (first <= currentDrawing && currentDrawing <= last) taken.push_back(c);
    }
  }
  bool changedAny = false;
  for (qint64 c : taken) {
    if (c < 0 || c >= qint64(ds.size()) || !ds[size_t(c)].cycle) continue;
    Drawing &d = ds[size_t(c)];
    d.cycle->count -= int(delta);
    QStringList f = d.label.split(QLatin1Char(' '));
    if (f.size() >= 2) {
      f[1] = QString::number(-qint64(d.cycle->count));
      d.label = f.join(QLatin1Char(' '));
    }
    if (invalidateCell) invalidateCell(currentLayer, c);
    changedAny = true;
  }
  if (changedAny) saveLayerData(currentLayer);
  return taken;
}

// ---- converting a cycle into drawings --------------------------------------------------------

QCoro::Task<bool> Document::splitForCycleConversion() {
  auto keep = weak_from_this().lock();
  if (!validLayer(currentLayer)) co_return false;
  // The split at the playhead of the timing commands (add type 2), with its
  // own record and undo.
  const size_t before = layers[size_t(currentLayer)].drawings.size();
  ZT_AWAIT(addDrawing(2));
  co_return validLayer(currentLayer) && layers[size_t(currentLayer)].drawings.size() > before;
}

// Outside the function: the coroutine keeps a list of them in its frame, and
// GCC warns about a frame holding a local type when files are batched.
namespace document_cycles {
struct CycleRun {
  qint64 offset;
  qint64 shown;
  LoopTransform transform;
};
}  // namespace document_cycles
using document_cycles::CycleRun;

QCoro::Task<void> Document::convertCycleToDrawings() {
  auto keep = weak_from_this().lock();
  if (!mayChangeCycle(*this) || !isValidCycle(currentLayer, currentDrawing)) co_return;
  DocumentHost::FreezeScope frozen(*host(), true, this);
  host()->hudStart(QStringLiteral("Applying changes..."));
  ifPlayingThenStop();
  ZT_AWAIT(ifLassoThenCancel());
  layersReady = false;
  audioSnippetsEnabled = false;
  history.appendDirect(std::make_unique<BeginAction>());

  const qint64 layer = currentLayer, cycleDrawing = currentDrawing;
  const qint64 savedPlayhead = playhead;
  const qint64 s = drawingStartFrame(layer, cycleDrawing);
  const qint64 n = heldFrames(layers[size_t(layer)].drawings[size_t(cycleDrawing)]);
  // The target and transform of every frame, taken before the cycle goes.
  std::vector<CycleRun> runs;
  {
    const std::vector<Drawing> &ds = layers[size_t(layer)].drawings;
    CycleWalk walk(ds, cycleDrawing);
    std::pair<qint64, qint64> previous{-1, -1};
    for (qint64 a = 1; a <= n;) {
      const std::pair<qint64, qint64> shown = walk.shownAt(a);
      if (shown != previous) {
        const CycleTarget target{layer, shown.first, cycleDrawing, shown.second};
        runs.push_back({a, shown.first, zt::transformDrawingsForCycle(ds, target)});
      }
      previous = shown;
      a = std::min(walk.visitEnd(), n) + 1;
    }
  }

  ZT_AWAIT(removeCyclePressed());
  const QRectF whole(0, 0, double(canvasWidth), double(canvasHeight));
  for (const CycleRun &run : runs) {
    if (run.offset > 1) {
      setPlayhead(s + run.offset - 1);
      ZT_AWAIT(saveCurrentDrawing());
      ZT_AWAIT(scrub());
      auto split = splitForCycleConversion();
      if (!co_await split) break;
    }
    // The shown drawing goes in as a pasted selection, moved and scaled as
    // its loop is, and is committed at once.
    auto shownImage = loadFromFile(layer, run.shown);
    QImage image = co_await shownImage;
    setMyImage(image);  // brought to canvas size
    QImage lifted = std::exchange(canvasImage, QImage());
    if (canvasView)
      canvasView->clearDrawing();
    else
      setMyImage(blank);
    auto stroke = std::make_unique<Stroke>(std::vector<StrokePoint>{StrokePoint{0, 0, 0, 0}}, Paint{}, 0, 255,
                                           255, 1, false, 0, 0, 0, 0);
    QPainterPath path;
    path.addRect(whole);
    stroke->lassoPath = path;
    stroke->isTransform = true;
    stroke->pasted = true;
    stroke->x = run.transform.dx;
    stroke->y = run.transform.dy;
    stroke->scale = run.transform.scale * 100;
    stroke->liftedImage = std::make_unique<CompressedImage>(lifted);
    auto record = std::make_unique<StrokeAction>();
    Drawing *cell = currentCell();
    record->flag = cell ? cell->isBlank : true;
    record->backupId = saveToBackup();
    record->stroke = std::move(stroke);
    record->awaitingPlacement = true;
    addAction(std::move(record));
    // Placed as the artist places a paste: it floats in lasso mode and
    // Select none draws it in.
    if (canvasView) canvasView->setMode(Mode::lasso);
    ZT_AWAIT(selectNonePressed());
    if ((cell = currentCell())) cell->isBlank = isFullyTransparent(canvasImage);
    // The new drawing is named as the drawing it shows.
    if (cell && validDrawing(layer, run.shown)) {
      auto label = std::make_unique<LabelChangeAction>();
      label->oldValue = cell->label;
      cell->label = layers[size_t(layer)].drawings[size_t(run.shown)].label;
      label->newValue = cell->label;
      saveLayerData(layer);
      addAction(std::move(label));
    }
    ZT_AWAIT(saveCurrentDrawing());
    host()->hudSetProgress(std::min(run.offset, n), n);
  }

  layersReady = true;
  setPlayhead(savedPlayhead);
  ZT_AWAIT(saveCurrentDrawing());
  ZT_AWAIT(scrub());
  audioSnippetsEnabled = true;
  history.appendDirect(std::make_unique<EndAction>());
  history.finishDirect(cancellingGesture);
  updateChanged();
  enableAndDisableCycle();
  detach(refreshLayers());
  host()->hudHide();
  frozen.release();
}

}  // namespace zt
