// Block operations on the multi-selected drawings: duplicating the whole
// selection right after itself, and lifting each layer's selected drawings
// onto a new layer of their own. Both copy drawing files (a hard link where
// the file system allows) and never encode an image.

#include <QDebug>
#include <QFile>
#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include "document/Await.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "document/LongStep.h"
#include "document/canvas/CanvasView.h"
#include "timeline/Timing.h"
#include "utils/ActionQueue.h"
#include "utils/Utils.h"

namespace zt {

namespace document_duplicate {

// From this many drawings on, a duplicate shows its progress and can be
// given up: each copy renames the drawings after it, so many take a while.
constexpr qint64 kLongDuplicate = 20;

struct Block {
  qint64 layer = 0;
  qint64 first = 0, last = 0;  // selected drawing indices
  qint64 start = 0, end = 0;   // s(L) and t(L): first frame and the frame after
};

// The selected pairs as one block per layer, in list order.
std::vector<Block> blocksOf(const Document &d, const std::vector<std::pair<qint64, qint64>> &pairs) {
  std::vector<Block> out;
  for (const auto &[l, k] : pairs) {
    if (!d.validDrawing(l, k)) continue;
    if (out.empty() || out.back().layer != l) {
      Block b;
      b.layer = l;
      b.first = b.last = k;
      out.push_back(b);
    }
    out.back().last = k;
  }
  for (Block &b : out) {
    b.start = d.firstFrameOfDrawing(b.layer, b.first);
    b.end =
        d.firstFrameOfDrawing(b.layer, b.last) + d.layers[size_t(b.layer)].drawings[size_t(b.last)].length;
  }
  return out;
}

// The project as a long duplicate found it once the selection was put
// down: a duplicate given up goes straight back to it, however many copies
// it had made, where undoing them one by one would take as long again.
struct Before {
  std::vector<Layer> layers;
  std::map<qint64, Keyframe> keyframes;
  int linkSetting = 0;
  std::vector<qint64> ignoredLayers;
  qint64 layer = 0, drawing = 0, playhead = 0;
  qint64 lastLayer = 0, lastDrawing = 0, lastFrame = 0;
  qint64 durationField = 0;
  bool canvasChanged = false;
  // The last undo record then: the copies' records come after it.
  const Action *top = nullptr;
};

std::unique_ptr<LinkSettingAction> linkRecord(int from, int to) {
  auto r = std::make_unique<LinkSettingAction>();
  r->int3 = from;
  r->int6 = to;
  return r;
}

// Gives a drawing the file of another, replacing whole what is there.
bool shareFile(const QString &from, const QString &to) {
  deleteFileOrDirSync(to);
  if (!fileExists(from)) return true;  // never written: nothing to share
  return linkOrCopyFile(from, to) != FileShare::Failed;
}

}  // namespace document_duplicate
using namespace document_duplicate;

bool Document::undo_ignoreLayers(IgnoreLayersAction &action) {
  ignoredLayers = action.ignored;
  return true;
}

QCoro::Task<void> Document::redo_duplicateMultiple() {
  auto keep = weak_from_this().lock();
  // The rest of the group is recorded afresh by the duplication itself.
  UndoHistory::List rest = history.takeUndoneGroupRest();
  rest.clear();
  ZT_AWAIT(duplicateAfterMultipleSelected(false));
}

// A duplicate given up leaves the history as it found it, with what could
// be redone then, and the project as changed as it was.
void Document::leaveGivenUpDuplicate(UndoHistory::List keptRedo, bool changedBefore) {
  history.restoreUndone(std::move(keptRedo));
  history.setCanUndo(!history.actions().empty());
  changed = changedBefore;
  host()->projectPickerInvalidate();
}

QCoro::Task<void> Document::duplicateAfterMultipleSelected(bool user) {
  auto keep = weak_from_this().lock();
  DocumentHost::FreezeScope frozen(*host(), true, this);
  layersReady = false;
  // Redone, the duplication keeps the rest of the history that can be
  // redone; asked for, it keeps it aside until it is done (one given up
  // leaves it as it was).
  UndoHistory::List keptRedo = history.stashUndone();
  const bool changedBefore = changed;
  // Many drawings take a while: the overlay shows how far the copies have
  // come, and Escape or a quit gives the duplicate up.
  qint64 toCopy = 0;
  for (const auto &[layer, drawing] : selectedDrawings)
    if (layer != 0) ++toCopy;
  std::optional<LongStep> step;
  if (user && toCopy >= kLongDuplicate) step.emplace(*this, QStringLiteral("Applying changes..."));
  const std::function<bool()> stop = [&step] { return step && step->stopped(); };
  // The end of a given-up duplicate, once what is left of it is undone.
  const std::function<void()> leaveGivenUp = [&] {
    leaveGivenUpDuplicate(std::move(keptRedo), changedBefore);
    step->end();
    frozen.release();
    timingChanged();
  };
  qint64 copied = 0;
  if (user) {
    history.appendDirect(std::make_unique<BeginAction>());
    history.appendDirect(std::make_unique<DuplicateMultipleAction>());
  }
  auto bitmap = loadBitmapFromView();
  const QImage picture = co_await bitmap;
  std::vector<std::pair<qint64, qint64>> pairs = selectedDrawings;
  ZT_AWAIT(deselectifselected());
  // Putting the selection down may have shown its own progress.
  if (step) step->show();
  const qint64 frame = playhead;
  if (!pairs.empty() && pairs.front().first == 0) pairs.erase(pairs.begin());
  const std::vector<Block> blocks = blocksOf(*this, pairs);
  std::optional<Before> before;
  if (step)
    before =
        Before{layers,    keyframes,   linkSetting, ignoredLayers, currentLayer,  currentDrawing, playhead,
               lastLayer, lastDrawing, lastFrame,   durationField, canvasChanged, history.top()};
  // Which drawings of each layer are the duplicate's, in the layer's order
  // as it goes; `untracked` when an add could not be told apart (a given-up
  // duplicate is then undone record by record).
  std::map<qint64, std::vector<bool>> added;
  bool untracked = false;
  const std::function<void(qint64, size_t)> noteAdded = [&](qint64 layer, size_t countBefore) {
    const size_t now = layers[size_t(layer)].drawings.size();
    if (now == countBefore) return;
    auto it = added.try_emplace(layer, countBefore, false).first;
    if (now != countBefore + 1 || currentLayer != layer || it->second.size() != countBefore ||
        currentDrawing < 0 || size_t(currentDrawing) > countBefore) {
      untracked = true;
      return;
    }
    it->second.insert(it->second.begin() + currentDrawing, true);
  };
  beginDataBatch();
  std::vector<std::pair<qint64, qint64>> copies;
  qint64 span = 0;
  if (!blocks.empty()) {
    const Block *g = &blocks.front();
    const Block *c = &blocks.front();
    for (const Block &b : blocks) {
      if (b.start < g->start) g = &b;
      if (b.end > c->end) c = &b;
    }
    const qint64 B = g->start, E = c->end;
    span = E - B;
    const int setting = linkSetting;

    if (setting == timing::linkSync) {
      // The layers that are not selected open a gap of the span at the
      // selection's end; the selected ones are left to the copies.
      ignoredLayers.clear();
      auto empty = std::make_unique<IgnoreLayersAction>();
      addAction(std::move(empty));
      for (const Block &b : blocks)
        if (b.layer != c->layer && b.layer != 0) ignoredLayers.push_back(b.layer);
      ZT_AWAIT(performClick(c->layer, c->last));
      durationField = getCurrentDrawing().length + span;
      ZT_AWAIT(drawingDurationSliderChanged());
      auto filled = std::make_unique<IgnoreLayersAction>();
      filled->ignored = ignoredLayers;
      addAction(std::move(filled));
      ignoredLayers.clear();
    }
    addAction(linkRecord(setting, timing::linkIndependent));
    linkSetting = timing::linkIndependent;
    if (setting == timing::linkSync && validDrawing(c->layer, c->last)) {
      // Under Independent only this drawing shrinks back: the gap stays.
      durationField = getCurrentDrawing().length - span;
      ZT_AWAIT(drawingDurationSliderChanged());
    }
    canvasChanged = false;

    // "Write the current drawing": the canvas holds nothing new during the
    // copies (canvasChanged is off), so only the description is due, and it
    // waits for the end of the batch.
    const std::function<QCoro::Task<void>()> writeCurrent = [this]() -> QCoro::Task<void> {
      if (canvasChanged) ZT_AWAIT(saveCurrentDrawing());
      layerDataChanged(currentLayer);
    };
    const std::function<void(qint64, qint64)> goTo = [this](qint64 layer, qint64 drawing) {
      setLayer(layer);
      currentDrawing = drawing;
      // Into the drawing before the move is recorded, so that its redo lands
      // on a frame of the drawing it makes current.
      setTime();
      enableAndDisableButtons();
      loadFrameAct();
      lastLayer = currentLayer;
      lastDrawing = currentDrawing;
      lastFrame = playhead;
    };
    for (const Block &b : blocks) {
      if (stop()) break;
      ZT_AWAIT(writeCurrent());
      goTo(b.layer, b.last);
      const qint64 o = (b.layer == c->layer ? 0 : E - b.end) + (b.layer == g->layer ? 0 : b.start - B);
      if (o > 0) {
        ZT_AWAIT(writeCurrent());
        const size_t count = layers[size_t(b.layer)].drawings.size();
        ZT_AWAIT(addDrawing(0));
        noteAdded(b.layer, count);
        durationField = o;
        ZT_AWAIT(drawingDurationSliderChanged());
        ZT_AWAIT(writeCurrent());
      }
      for (qint64 k = b.first; k <= b.last && !stop(); ++k) {
        ZT_AWAIT(writeCurrent());
        const size_t count = layers[size_t(b.layer)].drawings.size();
        ZT_AWAIT(addDrawing(0));
        noteAdded(b.layer, count);
        const qint64 made = currentDrawing;
        const QString from = getFilePath(b.layer, k), to = getFilePath(b.layer, made);
        ZT_AWAIT(waitUntilNotSaving(from));
        ZT_AWAIT(waitUntilNotSaving(to));
        if (!shareFile(from, to)) qInfo().noquote() << "cannot copy" << from << "->" << to;
        imagesCache.removeImage(cacheKey(b.layer, made));
        imagesCache.removeImage(cacheKey(b.layer, made, true));
        const Drawing source = layers[size_t(b.layer)].drawings[size_t(k)];
        getCurrentDrawing().isBlank = source.isBlank;
        copies.emplace_back(b.layer, made);
        durationField = source.length;
        ZT_AWAIT(drawingDurationSliderChanged());
        ZT_AWAIT(writeCurrent());
        enableAndDisableButtons();
        loadFrameAct();
        lastLayer = currentLayer;
        lastDrawing = currentDrawing;
        lastFrame = playhead;
        auto label = std::make_unique<LabelChangeAction>(getCurrentDrawing().label, source.label);
        getCurrentDrawing().label = source.label;
        layerDataChanged(b.layer);
        addAction(std::move(label));
        if (step) step->progress(++copied, toCopy);
      }
    }
    addAction(linkRecord(timing::linkIndependent, setting));
    linkSetting = setting;
  }
  if (stop() && before && !untracked) {
    // Given up: the drawings added go with their files, the others take
    // their places back, and the timing, the keys and where the artist was
    // are as the selection was put down; the copies' records go unplayed.
    qInfo() << "duplicate given up after" << copied << "of" << toCopy << "drawings";
    for (auto &[layer, marks] : added) removeDrawingFiles(layer, std::move(marks));
    layers = before->layers;
    keyframes = before->keyframes;
    linkSetting = before->linkSetting;
    ignoredLayers = before->ignoredLayers;
    for (qint64 i = 0; i < qint64(layers.size()); ++i) layerDataChanged(i);
    cameraChanged();
    endDataBatch();
    refreshMovieLength();
    refreshFrames();
    // Exactly where it was, as it was: nothing is moved to fit.
    setLayer(before->layer);
    currentDrawing = before->drawing;
    setPlayhead(before->playhead);
    lastLayer = before->lastLayer;
    lastDrawing = before->lastDrawing;
    lastFrame = before->lastFrame;
    durationField = before->durationField;
    canvasChanged = before->canvasChanged;
    updateFrameCounter();
    while (history.top() && history.top() != before->top) history.removeTop();
    imagesCache.clearCache();
    layersReady = true;
    // What is left of the step, the selection put down, is undone as any
    // step is: the selection comes back as it was.
    history.appendDirect(std::make_unique<EndAction>());
    ZT_AWAIT(undoAction(false));
    leaveGivenUp();
    co_return;
  }
  endDataBatch();
  setPlayhead(frame + span);
  ZT_AWAIT(scrub());
  selectedDrawings = copies;
  tintSelectedDrawings();
  if (selectedDrawings.size() >= 2) {
    auto select = std::make_unique<SelectDrawingsAction>();
    select->selection = copies;
    addAction(std::move(select));
    if (canvasView) canvasView->showingCycle = false;
    setMyImage(picture);
    if (canvasView) {
      canvasView->unPremultiplyCanvasContents();
      canvasView->drawCanvas();
    }
  } else {
    selectedDrawings.clear();
  }
  enableAndDisableButtons();
  layersReady = true;
  detach(refreshLayers());
  imagesCache.clearCache();
  canvasChanged = true;
  history.appendDirect(std::make_unique<EndAction>());
  if (stop()) {
    // Given up where the drawings added could not all be told apart: the
    // copies made so far go as an undo takes them, and that step is
    // forgotten.
    qInfo() << "duplicate given up after" << copied << "of" << toCopy << "drawings";
    ZT_AWAIT(undoAction(false));
    leaveGivenUp();
    co_return;
  }
  history.restoreUndone(std::move(keptRedo));
  if (user) {
    history.clearUndoneActions();
    history.setCanRedo(false);
  }
  updateChanged();
  if (step) step->end();
  frozen.release();
  timingChanged();
}

QCoro::Task<void> Document::liftSelected() {
  auto keep = weak_from_this().lock();
  ZT_AWAIT(fixredundantfiles());
  layersReady = false;
  std::vector<std::pair<qint64, qint64>> pairs = selectedDrawings;
  history.appendDirect(std::make_unique<BeginAction>());
  DocumentHost::FreezeScope frozen(*host(), true, this);
  ZT_AWAIT(deselectifselected());
  if (!pairs.empty())
    host()->hudStart(QStringLiteral("Applying changes..."));
  else
    pairs = {{currentLayer, currentDrawing}};
  const int setting = linkSetting;
  addAction(linkRecord(setting, timing::linkMaintain));
  linkSetting = timing::linkMaintain;

  std::map<qint64, std::vector<qint64>> byLayer;
  for (const auto &[l, k] : pairs)
    if (l > 0 && validDrawing(l, k)) byLayer[l].push_back(k);
  const qint64 total = qint64(pairs.size());
  qint64 done = 0;
  for (auto it = byLayer.rbegin(); it != byLayer.rend(); ++it) {
    const qint64 i = it->first;
    const std::vector<qint64> &ks = it->second;
    const qint64 a1 = ks.front(), a2 = ks.size() > 1 ? ks[1] : a1, a3 = ks.back();
    ZT_AWAIT(performClick(i, a1));
    auto owned = std::make_unique<AddLayerAction>();
    AddLayerAction *record = owned.get();
    record->int1 = currentLayer;
    record->int2 = currentDrawing;
    record->int3 = playhead;
    addAction(std::move(owned));
    setCellColor(i, a1, 0xFF797979);
    ZT_AWAIT(saveCurrentDrawing(true));
    ZT_AWAIT(waitUntilNothingSaving());

    // The new layer, filled file by file: a blank lead, the copies, a blank
    // tail, so it is as long as layer i with the copies at the same frames.
    const qint64 n = qint64(layers.size());
    if (isDirectory(getLayerDirWithoutCreating(n))) ZT_AWAIT(deleteFileOrDir(getLayerDirWithoutCreating(n)));
    ZT_AWAIT(newLayer(n));
    setLayer(n);
    Layer &source = layers[size_t(i)];
    std::vector<Drawing> drawings;
    const std::function<void(qint64)> addBlank = [&](qint64 length) {
      shareFile(blankPngPath(), getFilePath(n, qint64(drawings.size())));
      Drawing d(length, QString());
      d.isBlank = true;
      drawings.push_back(d);
    };
    if (a1 > 0) addBlank(firstFrameOfDrawing(i, a1));
    for (qint64 k : ks) {
      if (!shareFile(getFilePath(i, k), getFilePath(n, qint64(drawings.size()))))
        qInfo().noquote() << "cannot copy" << getFilePath(i, k);
      Drawing d = source.drawings[size_t(k)];
      d.cycle.reset();
      d.cellColor = 0xFF797979;
      drawings.push_back(d);
    }
    qint64 after = 0;
    for (qint64 k = a3 + 1; k < qint64(source.drawings.size()); ++k)
      after += source.drawings[size_t(k)].length;
    if (after > 0) addBlank(after);
    Layer &added = layers[size_t(n)];
    added.drawings = std::move(drawings);
    added.name = source.name + " copy";
    saveLayerData(n);
    refreshFrames();
    resizeTimeline();
    for (qint64 j = n; j > i + 1; --j) {
      auto swap = swapLayers(j, j - 1);
      if (!co_await swap) break;
    }
    setLayer(i + 1);
    currentDrawing = a1 > 0 ? 1 : 0;
    imagesCache.clearCache();
    // The folder moves into this backup when the add is undone.
    record->backupId = uniqueId();
    record->layer = layers[size_t(i + 1)];
    record->int4 = i + 1;
    record->int5 = currentDrawing;
    record->int6 = playhead;
    ZT_AWAIT(loadFrame(false));

    // What was lifted leaves one empty drawing as long as the whole block.
    for (qint64 k : ks) {
      if (k == a1) {
        ZT_AWAIT(performClick(i, a1));
        ZT_AWAIT(selectAllPressed());
        ZT_AWAIT(deleteSelection());
        ZT_AWAIT(setLabel(QString()));
      } else {
        if (currentLayer != i || currentDrawing != a2) ZT_AWAIT(performClick(i, a2));
        ZT_AWAIT(deleteDrawingAct());
      }
      ++done;
      host()->hudSetProgress(std::min(done, total), total);
    }
    ZT_AWAIT(performClick(i + 1, a1 > 0 ? 1 : 0));
  }
  addAction(linkRecord(timing::linkMaintain, setting));
  linkSetting = setting;
  layersReady = true;
  detach(refreshLayers());
  host()->hudHide();
  frozen.release();
  history.appendDirect(std::make_unique<EndAction>());
  updateChanged();
  timingChanged();
}

}  // namespace zt
