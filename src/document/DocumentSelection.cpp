// Multi-selection of drawings across layers: the rubber band, the composite
// the canvas shows while drawings are selected, and the replay of what was
// drawn on that composite onto every selected drawing when the selection
// ends.

#include <qcoro/qcorofuture.h>
#include <sys/stat.h>

#include <QDebug>
#include <QFile>
#include <QPainter>
#include <QtConcurrent>
#include <algorithm>

#include "document/Await.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "document/EditGuard.h"
#include "document/SelectionBox.h"
#include "document/ShowOnCanvas.h"
#include "document/canvas/CanvasView.h"
#include "paint/Lasso.h"
#include "utils/ActionQueue.h"
#include "utils/CompressedImage.h"
#include "utils/ImagesCache.h"
#include "utils/RawImage.h"
#include "utils/Utils.h"
#include "utils/WorkerPools.h"

namespace zt {

namespace {

// Cream marks a selected or current cell and grey the rest; setCellColor puts 0 in place of either
// on a sound layer.
constexpr QRgb cream = 0xFFFFF5D5;
constexpr QRgb grey = 0xFF797979;

// A drawing's image at canvas size (a missing file loads as one pixel).
QImage atCanvasSize(const QImage &image, qint64 w, qint64 h) {
  // Replay and display both need exact canvas size: a matching image only changes format, any
  // other is stretched to fill the canvas without keeping its proportions.
  if (image.width() == w && image.height() == h)
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QImage out(int(w), int(h), QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  if (image.width() > 1 || image.height() > 1) {
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(0, 0, int(w), int(h)), image);
  }
  return out;
}

// A selection transform that leaves the pixels where they were.
bool changesNothing(const Stroke &s) {
  // Pasted and deleted strokes are ruled out even when unmoved, because they add or remove pixels.
  // Scales are percentages, so 100 is neutral.
  return s.isTransform && !s.pasted && s.liftedImage && !s.deleted && s.x == 0 && s.y == 0 &&
         s.rotation == 0 && s.scale == 100 && s.scaleX == 100 && s.scaleY == 100 && !s.flipX && !s.flipY;
}

}  // namespace

bool Document::copyIntoBackup(const QString &from, const QString &to) {
  // A shared file counts as a good backup as much as a real copy does; only Failed makes
  // deselectDrawings leave the drawing alone.
  return linkOrCopyFile(from, to) != FileShare::Failed;
}

void Document::setCellColor(qint64 layer, qint64 drawing, QRgb colour) {
  // Stale or out-of-range positions are ignored, so callers may pass the current layer and drawing
  // unchecked.
  if (!validDrawing(layer, drawing)) return;
  Drawing &d = layers[size_t(layer)].drawings[size_t(drawing)];
  d.cellColor = layers[size_t(layer)].isSoundLayer() ? 0 : colour;
  if (invalidateCell) invalidateCell(layer, drawing);
}

// Recolours every cell, not just the changed ones, so drawings that left the selection turn grey
// again. That includes the current drawing when it is not selected, which is why callers tint it
// cream afterwards.
void Document::tintSelectedDrawings() {
  for (qint64 l = 0; l < qint64(layers.size()); ++l)
    for (qint64 d = 0; d < qint64(layers[size_t(l)].drawings.size()); ++d) {
      const bool selected = std::find(selectedDrawings.begin(), selectedDrawings.end(),
                                      std::make_pair(l, d)) != selectedDrawings.end();
      setCellColor(l, d, selected ? cream : grey);
    }
}

// Both ranges are inclusive and expected low to high, as pointerMoved passes them. Layers beyond
// either end are cut off, and locked and sound layers are passed over.
void Document::selectDrawingsInRange(qint64 f1, qint64 l1, qint64 f2, qint64 l2) {
  std::vector<std::pair<qint64, qint64>> out;
  for (qint64 l = std::max<qint64>(l1, 0); l <= l2 && l < qint64(layers.size()); ++l) {
    const Layer &layer = layers[size_t(l)];
    if (layer.locked || layer.isSoundLayer()) continue;
    // Layer 0 takes part through its first drawing alone, whatever frames the band covers.
    if (l == 0) {
      if (!layer.drawings.empty()) out.emplace_back(0, 0);
      continue;
    }
    qint64 s = 0;
    for (qint64 d = 0; d < qint64(layer.drawings.size()); ++d) {
      const qint64 len = layer.drawings[size_t(d)].length;
      // Overlap test: a drawing of length 4 starting at s = 3 covers frames 3 to 6. A band over 6
      // to 8 takes it (3 <= 8 and 6 >= 6), one over 7 to 8 does not.
      if (s <= f2 && s + len - 1 >= f1) out.emplace_back(l, d);
      s += len;
    }
  }
  // The list is replaced, not added to, so shrinking the band lets drawings go.
  selectedDrawings = std::move(out);
  tintSelectedDrawings();
}

QCoro::Task<void> Document::editMultiplePressed() {
  auto keep = weak_from_this().lock();
  // The band starts on the current layer: a locked or sound layer gives no
  // drawing to start from.
  if (dragInProgress() || !mayEditCurrentLayer(*this, LayerEdit::pixels)) co_return;
  DocumentHost::FreezeScope frozen(*host(), true, this);
  ifPlayingThenStop();
  ZT_AWAIT(ifLassoThenCancel());
  // An earlier selection must be applied to its drawings first: setrange below overwrites
  // selectedDrawings, and its strokes would then have no targets.
  if (!selectedDrawings.empty()) ZT_AWAIT(deselectDrawings());
  // The band begins as the single cell under the playhead, which setrange also selects and tints.
  // From here pointerMoved stretches it and loadSelectedDrawings ends it.
  selectionBox->setrange(playhead, currentLayer, playhead, currentLayer);
  selectionBox->setIsVisible(true);
  selectionBox->active = true;
  rubberBandActive = true;
  // The pointer stretches the band over the rows: they hold still meanwhile.
  disableTimelineScroll();
  frozen.release();
  timingChanged();
}

// Ends the band and turns the selection into a composite on the canvas. Strokes made on it reach
// the drawings' files only when deselectDrawings replays them.
QCoro::Task<void> Document::loadSelectedDrawings(bool record) {
  auto keep = weak_from_this().lock();
  enableTimelineScroll();
  selectionBox->active = false;
  selectionBox->setIsVisible(false);
  rubberBandActive = false;
  // One drawing or none is no multi-selection: nothing is recorded, no composite is made and the
  // canvas stays as it is. ifSelectingThenCancel relies on this path.
  if (selectedDrawings.size() < 2) {
    selectedDrawings.clear();
    tintSelectedDrawings();
    setCellColor(currentLayer, currentDrawing, cream);
    enableAndDisableButtons();
    detach(refreshLayers());
    timingChanged();
    co_return;
  }
  {
    // The canvas still holds the current drawing itself: it is written as
    // that drawing before the composite takes its place.
    std::vector<std::pair<qint64, qint64>> pairs = std::exchange(selectedDrawings, {});
    // The selection is empty while this save runs and is put back afterwards, so the save sees an
    // ordinary single drawing.
    auto save = saveCurrentDrawing();
    co_await save;
    selectedDrawings = std::move(pairs);
  }
  // This action is also the marker deselectDrawings searches back to, so it has to enter the
  // history before any stroke made on the composite.
  if (record) {
    auto action = std::make_unique<SelectDrawingsAction>();
    action->selection = selectedDrawings;
    addAction(std::move(action));
  }
  // Our surface is a raster image already, so there is no recording to
  // flatten when memory runs short: each drawing is drawn in and let go.
  QImage composite(int(canvasWidth), int(canvasHeight), QImage::Format_ARGB32_Premultiplied);
  composite.fill(Qt::transparent);
  {
    QPainter p(&composite);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The loop suspends at each load, so it walks a copy that a change to selectedDrawings cannot
    // disturb; for the same reason each pair is checked again after its load.
    const std::vector<std::pair<qint64, qint64>> pairs = selectedDrawings;
    for (const auto &[l, d] : pairs) {
      if (!validDrawing(l, d) || layers[size_t(l)].drawings[size_t(d)].cycle) continue;
      auto load = loadFromFile(l, d);
      const QImage image = co_await load;
      if (!validDrawing(l, d)) continue;
      // Layer opacity is only for the look of the composite. The replay works on the drawings' own
      // files, so it is never baked into them.
      p.setOpacity(hundredTo255(layers[size_t(l)].opacity) / 255.0);
      if (image.width() > 1 || image.height() > 1)
        p.drawImage(QRect(0, 0, int(canvasWidth), int(canvasHeight)), image);
      // The drawings change while selected: their cached images would be stale.
      imagesCache.removeImage(cacheKey(l, d));
      // The preview-size entry has its own key and would go stale just the same.
      imagesCache.removeImage(cacheKey(l, d, true));
    }
  }
  if (canvasView) canvasView->showingCycle = false;
  showOnCanvas(*this, composite);
  canvasChanged = true;
  tintSelectedDrawings();
  enableAndDisableButtons();
  detach(refreshLayers());
  updateChanged();
  timingChanged();
}

// Puts a selection down: gathers the strokes made since it began, backs up the composite and each
// drawing, replays the strokes onto each file, then shows the current drawing again. Without
// `record` there are no backups and no history entry.
QCoro::Task<void> Document::deselectDrawings(bool record) {
  auto keep = weak_from_this().lock();
  if (!selectedDrawings.empty()) ZT_AWAIT(ifLassoThenCancel());
  deselectFailures.clear();
  if (!selectedDrawings.empty()) {
    const qint64 frame = playhead;
    const std::vector<std::pair<qint64, qint64>> pairs = selectedDrawings;
    // What was drawn on the composite since the selection began, oldest first.
    std::vector<Stroke *> strokes;
    bool anyFill = false;
    const auto &list = history.actions();
    // Walks from the newest action back to the selection marker. The pointers are borrowed from
    // the history, so those actions must stay alive through all the awaits of the replay.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      if ((*it)->is<SelectDrawingsAction>()) break;
      if ((*it)->is<StrokeAction>() && (*it)->stroke) strokes.push_back((*it)->stroke.get());
    }
    // Order matters: a later fill or transform acts on what earlier strokes left.
    std::reverse(strokes.begin(), strokes.end());
    bool anySamplingFill = false;
    for (const Stroke *s : strokes) {
      anyFill = anyFill || s->isFill;
      anySamplingFill = anySamplingFill || (s->isFill && s->sample != 0);
    }

    auto action = std::make_unique<DeselectDrawingsAction>();
    action->selection = pairs;
    QString folder;
    if (record) {
      action->backupId = uniqueId();
      // The folder holds the composite as "backup" and each drawing as layer.drawing, for example
      // "2.5" for layer 2, drawing index 5. close() finds it again through backupId.
      folder = combinePath(tempFolder(), *action->backupId);
      createDir(folder);
      auto bitmap = loadBitmapFromView();
      const QImage canvas = co_await bitmap;
      const QString path = combinePath(folder, "backup");
      QFuture<bool> write =
          QtConcurrent::run(&fileWorkPool(), [canvas, path] { return saveToRawFile(canvas, path); });
      // A lost composite backup is only logged; unlike a lost drawing copy, it does not hold back
      // the replay.
      if (!co_await write) qInfo().noquote() << "cannot write the backup" << path;
    }
    if (!strokes.empty()) host()->hudStart(QStringLiteral("Applying changes..."));
    const Action *top = history.top();
    // Any newer action counts as something done, even one that is not a stroke; the loop then
    // still makes the backups but has nothing to replay.
    const bool nothingDone = !top || top->is<SelectDrawingsAction>();
    // Whether undo has PNG copies to put back.
    action->flag = !nothingDone;
    if (!nothingDone) {
      if (!strokes.empty() && !strokeRenderer)
        deselectFailures << QStringLiteral("The changes could not be applied: nothing can draw them here.");
      const qint64 n = qint64(pairs.size());
      qint64 i = 0;
      // Fills that sample the layers see them at full size, as they did when
      // they were made on the composite.
      const int divisor = previewDivisor;
      const bool fullScale = anySamplingFill && strokeRenderer && divisor != 1 && layersReady;
      // Lowered for the whole loop and put back after it. An early exit added in between would
      // have to restore it too.
      if (fullScale) previewDivisor = 1;
      for (const auto &[l, d] : pairs) {
        ++i;
        if (!validDrawing(l, d)) continue;
        const QString file = getFilePath(l, d);
        if (record) {
          // A write still under way could leave the backup with contents older than the drawing
          // undo should bring back.
          ZT_AWAIT(waitUntilNotSaving(file));
          const QString copy = combinePath(folder, QStringLiteral("%1.%2").arg(l).arg(d));
          // Without its copy undo could not bring this drawing back, so it is
          // left as it was rather than changed for good.
          if (fileExists(file) && !copyIntoBackup(file, copy)) {
            qInfo().noquote() << "copy failed" << file << "->" << copy;
            // Only a regular file is copied (a FIFO in its place would hold
            // the window for good): say so when that is why.
            struct stat st {};
            // lstat does not follow links, so a symbolic link reads as not regular, and so does a
            // file that cannot be examined.
            const bool regular =
                ::lstat(QFile::encodeName(file).constData(), &st) == 0 && S_ISREG(st.st_mode);
            // Messages count drawings from 1, while d and the backup names count from 0.
            deselectFailures
                << (regular
                        ? QStringLiteral("Layer %1, drawing %2 was left unchanged: its backup copy "
                                         "could not be made.")
                              .arg(l)
                              .arg(d + 1)
                        : QStringLiteral("Layer %1, drawing %2 was left unchanged: its file %3 is not a "
                                         "regular file (another program put something else in its place).")
                              .arg(l)
                              .arg(d + 1)
                              .arg(file));
            action->unchanged.emplace_back(l, d);
            continue;
          }
        }
        if (strokes.empty() || !strokeRenderer) continue;
        if (anyFill) {
          // Fills sample the layers as they are at this drawing.
          playhead = firstFrameOfDrawing(l, d);
          ZT_AWAIT(refreshLayers());
        }
        auto load = loadFromFile(l, d);
        QImage image = atCanvasSize(co_await load, canvasWidth, canvasHeight);
        for (Stroke *s : strokes) {
          if (changesNothing(*s)) continue;
          if (s->isTransform && !s->pasted && s->liftedImage) {
            // This drawing's own pixels inside the lasso are what moves.
            std::unique_ptr<CompressedImage> own = std::move(s->liftedImage);
            // The stroke's lifted pixels came from the composite. They are set aside while
            // cutoutlasso lifts this drawing's own, and given back afterwards, so the next drawing
            // and the history find the stroke unchanged.
            image = cutoutlasso(image, *s, canvasView ? canvasView->antialias : true);
            strokeRenderer(*s, image);
            if (s->liftedImage) s->liftedImage->dispose();
            s->liftedImage = std::move(own);
          } else {
            strokeRenderer(*s, image);
          }
        }
        auto save = saveToFile(l, d, image, true);
        // A failed write is reported at the end and does not stop the other drawings.
        if (!co_await save) deselectFailures << QStringLiteral("%1 could not be written.").arg(file);
        layers[size_t(l)].drawings[size_t(d)].isBlank = false;
        ZT_AWAIT(updateIsBlank(image, l, d));
        host()->hudSetProgress(std::min(i, n), n);
      }
      if (fullScale) previewDivisor = divisor;
    }
    const bool cycle = validDrawing(currentLayer, currentDrawing) && getCurrentDrawing().cycle.has_value();
    if (canvasView) canvasView->showingCycle = cycle;
    if (validDrawing(currentLayer, currentDrawing)) {
      // The canvas still shows the composite, so the current drawing is read back from its file,
      // which now includes the replayed strokes.
      auto load = loadFromFile(currentLayer, currentDrawing);
      showOnCanvas(*this, atCanvasSize(co_await load, canvasWidth, canvasHeight));
    }
    // The canvas now matches the file, so there is nothing on it left to write.
    canvasChanged = false;
    if (anyFill) {
      playhead = frame;
      ZT_AWAIT(refreshLayers());
    }
    // Only the overlay shown here goes: a long step that puts its selection
    // down first (a duplicate of many drawings) keeps its own.
    if (!strokes.empty()) host()->hudHide();
    for (const auto &[l, d] : pairs) setCellColor(l, d, grey);
    selectedDrawings.clear();
    if (record) {
      // Images cached before the replay no longer match the files.
      imagesCache.clearCache();
      addAction(std::move(action));
      enableAndDisableButtons();
      detach(refreshLayers());
    }
    for (const QString &why : deselectFailures) qInfo().noquote() << why;
    // Shown last, once the selection is cleared and the action recorded, so the document is
    // consistent while the message waits.
    if (!deselectFailures.isEmpty()) ZT_AWAIT(host()->myalert(deselectFailures.join('\n')));
  } else {
    setCellColor(currentLayer, currentDrawing, grey);
  }
  selectionBox->setIsVisible(false);
  updateChanged();
  timingChanged();
}

QCoro::Task<void> Document::ifSelectingThenCancel() {
  auto keep = weak_from_this().lock();
  if (!selectionBox->active) co_return;
  // Cutting the selection to one drawing sends loadSelectedDrawings down its short path, which
  // hides the band and clears the selection.
  selectedDrawings = {{currentLayer, currentDrawing}};
  tintSelectedDrawings();
  ZT_AWAIT(loadSelectedDrawings());
}

QCoro::Task<void> Document::deselectifselected() {
  auto keep = weak_from_this().lock();
  // A band still being stretched is cancelled and leaves no selection; a finished selection is
  // applied below.
  ZT_AWAIT(ifSelectingThenCancel());
  if (!selectedDrawings.empty()) {
    ZT_AWAIT(deselectDrawings(true));
    setCellColor(currentLayer, currentDrawing, cream);
  }
}

// ---- the rubber band ---------------------------------------------------------------------

void SelectionBox::setIsVisible(bool on) {
  visible_ = on;
  invalidate();
}

void SelectionBox::invalidate() {
  if (document_.timeline) document_.timeline->repaint();
}

double SelectionBox::frameStep() const {
  // Never zero or negative, since pointerMoved divides by it.
  return document_.frameWidth > 0 ? document_.frameWidth : 1;
}

double SelectionBox::left() const {
  return double(range[0]) * frameStep() - 10;
}

double SelectionBox::top() const {
  const qint64 n = qint64(document_.layers.size());
  // Layer 0 is the bottom row. With 5 layers and a highest selected layer of 3, the box starts at
  // row 5 - 3 - 1 = 1, less a margin of 10.
  return double(n - range[3] - 1) * rowHeight - 10;
}

double SelectionBox::width() const {
  // At least 6 wide before the margins: one frame at step 1 gives 3, raised to 6, so 26 in all; at
  // step 10 it gives 12 + 20 = 32.
  return std::max(double(range[2] - range[0] + 1) * frameStep() + 2, 6.0) + 20;
}

double SelectionBox::height() const {
  return double(range[3] - range[1] + 1) * rowHeight + 21;
}

void SelectionBox::setrange(qint64 f1, qint64 l1, qint64 f2, qint64 l2) {
  range = {f1, l1, f2, l2};
  document_.selectDrawingsInRange(f1, l1, f2, l2);
  invalidate();
  document_.setDurationDraggerFrame();
  document_.timingChanged();
}

void SelectionBox::onPointerDown(QPointF position) {
  if (!active) return;
  downPoint = position;
  // The low corner serves as the anchor, which is the starting cell as long as the band still
  // covers one cell.
  anchorFrame = range[0];
  anchorLayer = range[1];
}

void SelectionBox::onPointerMove(QPointF position) {
  if (!active) return;
  std::weak_ptr<Document> weak = document_.weak_from_this();
  Document *raw = &document_;
  // False for a document no shared_ptr holds, where a failed lock does not mean it is gone; then
  // the raw pointer is used.
  const bool owned = !weak.expired();
  detach(doInOrder([weak, raw, owned, position]() -> QCoro::Task<void> {
    auto keep = weak.lock();
    if (owned && !keep) co_return;
    raw->selectionBox->pointerMoved(position);
    co_return;
  }));
}

void SelectionBox::pointerMoved(QPointF position) {
  // Checked again, because the band may have ended while this move was queued.
  if (!active) return;
  const double fw = frameStep();
  // Counted from the press point and cut toward zero: with 20 per frame, 39 to the right is 1 step
  // and 39 to the left is -1.
  const qint64 frameSteps = qint64(std::trunc((position.x() - downPoint.x()) / fw));
  const qint64 layerSteps = qint64(std::trunc((position.y() - downPoint.y()) / rowHeight));
  const qint64 n = qint64(document_.layers.size());
  const qint64 frame =
      std::clamp<qint64>(anchorFrame + frameSteps, 0, std::max<qint64>(document_.movieLength - 1, 0));
  // Subtracted because y grows downward while layer numbers grow upward.
  const qint64 layer = std::clamp<qint64>(anchorLayer - layerSteps, 0, std::max<qint64>(n - 1, 0));
  setrange(std::min(anchorFrame, frame), std::min(anchorLayer, layer), std::max(anchorFrame, frame),
           std::max(anchorLayer, layer));
  jumpX.reset();
  jumpY.reset();
  TimelineObserver *t = document_.timeline;
  if (!t) return;
  // The pointer's cell stays in view.
  const double V = document_.visibleTimelineWidth;
  const double sx = t->scrollX();
  // The stretch to keep visible runs from 2 before the cell to three frames on. Frame 10 at 20 per
  // frame gives 198 to 258; with a view 100 wide at scroll 0, it jumps to 158, or less near the
  // movie's end.
  const double a = double(frame) * fw - 2;
  const double b = a + 3 * fw;
  if (sx >= a)
    jumpX = std::max(a, 0.0);
  else if (sx + V <= b)
    jumpX = std::min(double(document_.movieLength) * fw - V + 20, b - V);
  const double sy = t->scrollY();
  const double top = double(n - layer - 1) * rowHeight + 2;
  const double bottom = top + rowHeight;
  const double visible = t->visibleRowsHeight();
  if (sy >= top)
    jumpY = std::max(top, 0.0);
  else if (sy + visible <= bottom)
    jumpY = bottom - visible;
  if (jumpX) t->jumpToX(*jumpX);
  if (jumpY) t->jumpToY(*jumpY);
}

void SelectionBox::onPointerUp() {
  if (!active) return;
  std::weak_ptr<Document> weak = document_.weak_from_this();
  Document *raw = &document_;
  const bool owned = !weak.expired();
  detach(doInOrder([weak, raw, owned]() -> QCoro::Task<void> {
    auto keep = weak.lock();
    if (owned && !keep) co_return;
    ZT_AWAIT(raw->selectionBox->pointerReleased());
  }));
}

QCoro::Task<void> SelectionBox::pointerReleased() {
  // Something else may have cancelled the band before this queued release ran.
  if (!active) co_return;
  auto keep = document_.weak_from_this().lock();
  ZT_AWAIT(document_.loadSelectedDrawings());
}

QPointF SelectionBox::cellCentre(qint64 frame, qint64 layer) const {
  const qint64 n = qint64(document_.layers.size());
  // Frame 3 at step 10 has its centre at x = 35; the topmost layer's centre lies half a row down.
  return {(double(frame) + 0.5) * frameStep(), double(n - layer - 1) * rowHeight + rowHeight / 2.0};
}

}  // namespace zt
