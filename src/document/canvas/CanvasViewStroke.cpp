// The stroke controller of the canvas view: tool settings, the stroke record
// and its undo backup, and the brush shapes.

#include <QDebug>
#include <QtConcurrent/QtConcurrentRun>

#include "document/Await.h"
#include "document/canvas/CanvasView.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "document/DocumentUndo.h"
#include "paint/CursorOutline.h"
#include "paint/FloodFill.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"

namespace zt {

// ---- tool settings ----------------------------------------------------------------------

QCoro::Task<void> CanvasView::setbrush() {
  // The strong reference keeps the document alive while this coroutine is suspended; the view
  // reads it again after the wait.
  auto keep = document.weak_from_this().lock();
  // Awaited before any setting is read, so the values taken below are the ones in force once the
  // undo has run.
  if (mode_ == Mode::lasso) {
    auto undo = document.undoAction(false);
    co_await undo;
  }
  const Document &d = document;
  // Brush and bucket paint in front, behind or inside by the same numbers.
  const std::function<QPainter::CompositionMode(int)> byOrder = [](int order) {
    return strokeBlendMode(int(Tool::brush), order);
  };
  switch (d.currentTool) {
    case int(Tool::brush):
      // Alpha is forced to 255, so 0x00336699 becomes 0xFF336699. How strongly the stroke covers
      // is carried apart from the colour, in opacity and flow.
      strokePaint.color = d.brushColor() | 0xFF000000u;
      brushSize = d.brushSize;
      opacity = d.brushOpacity;
      flow = d.brushFlow;
      spacing = d.brushSpacing;
      brushType = d.brushType;
      // Dabs and the finished stroke blend separately: the dab paint takes the colour, then gets
      // its own mode, plain over except for order 1, while the stroke paint follows the chosen
      // order.
      dabPaint = strokePaint;
      dabPaint.blendMode = QPainter::CompositionMode_SourceOver;
      strokePaint.blendMode = byOrder(d.frontBehindInside);
      if (d.frontBehindInside == 1) dabPaint.blendMode = QPainter::CompositionMode_DestinationOver;
      smoothingWindow = 2 * brushSmoothing;
      // Clamped before the cast, so a stored 9 becomes 5 and a -1 becomes 0.
      shape = Shape(std::clamp(d.currentShape, 0, 5));
      break;
    case int(Tool::eraser):
      dabPaint = strokePaint;
      dabPaint.color = 0;
      dabPaint.blendMode = QPainter::CompositionMode_SourceOver;
      // DestinationOut looks only at the source's alpha, so opaque black removes as much as
      // opacity and flow allow. finishStroke recognises an erasing stroke by this blend mode, so
      // the two must stay in step.
      strokePaint.color = 0xFF000000u;
      opacity = eraseOpacity;
      flow = eraseFlow;
      spacing = eraseSpacing;
      brushSize = eraserSize;
      brushType = d.eraseType;
      strokePaint.blendMode = QPainter::CompositionMode_DestinationOut;
      smoothingWindow = 2 * eraseSmoothing;
      shape = Shape::freehand;
      break;
    case int(Tool::bucket):
      strokePaint.color = d.brushColor() | 0xFF000000u;
      fillExpand = d.fillExpand;
      fillBlur = d.fillBlur;
      fillTolerance = d.fillTolerance;
      fillGap = d.fillGap;
      opacity = d.brushOpacity;
      flow = d.brushFlow;
      spacing = d.brushSpacing;
      brushType = d.brushType;
      strokePaint.blendMode = byOrder(d.frontBehindInsideFill);
      // Copied after the blend mode is set, unlike in the brush case, so both paints are equal
      // here. Brush size, smoothing and shape keep the values of the tool used before.
      dabPaint = strokePaint;
      break;
    case int(Tool::lasso):
      strokePaint = Paint{};
      dabPaint = strokePaint;
      break;
    default:
      break;
  }
  syncEngineSettings();
}

// The engine works from its own copies of these fields. A setting changed on the view has no
// effect there until this runs again; the stroke paint is not among them and is handed over in
// makeStroke.
void CanvasView::syncEngineSettings() {
  engine.brushSize = brushSize;
  engine.spacing = spacing;
  engine.opacity = opacity;
  engine.flow = flow;
  engine.brushType = brushType;
  engine.randomizeRotation = randomizeRotation;
  engine.pressureSensitive = pressureSensitive;
  engine.shape = shape;
  engine.smoothingWindow = smoothingWindow;
  engine.minSizePref = minSizePref;
  engine.minFlowPref = minFlowPref;
  engine.antialias = antialias;
}

// ---- the stroke -------------------------------------------------------------------------

QCoro::Task<void> CanvasView::startStroke(double x, double y, double pressure) {
  auto keep = document.weak_from_this().lock();
  drawNanos_ = 0;
  auto brush = setbrush();
  co_await brush;
  ensureCanvas();
  auto action = std::make_unique<StrokeAction>();
  // The blank flag is recorded now because noteDrawingChanged overwrites it when the stroke ends.
  if (Drawing *cell = document.currentCell()) action->flag = cell->isBlank;
  // The drawing as it was before the stroke, for undo.
  action->backupId = saveToBackup();
  copyContentsAside();
  // Needs setbrush to have finished, since the stroke is made from the settings it copied into the
  // engine.
  action->stroke = engine.makeStroke(strokePaint);
  // Fetched before the action is moved away. The move hands over ownership without relocating the
  // stroke, so the pointer stays valid for as long as the history holds the record.
  Stroke *stroke = action->stroke.get();
  // Directly on the list: the redo list is cleared when the stroke ends.
  document.history.appendDirect(std::move(action));
  engine.startStroke(stroke, x, y, pressure);
  lastX = x;
  lastY = y;
  lastPressure = pressure;
}

namespace {
// Compares addresses, not contents: the top of the history must hold the very stroke the engine is
// working on. An empty history, another kind of action or an idle engine gives false.
bool isRunningRecord(const Document &d, const StrokeEngine &engine) {
  const Action *top = d.history.top();
  return top && top->is<StrokeAction>() && engine.currentStroke() &&
         top->stroke.get() == engine.currentStroke();
}
}  // namespace

QCoro::Task<void> CanvasView::moveStroke(double x, double y, double pressure) {
  // A stroke whose record was taken away (a second pointer) takes no points.
  if (!isRunningRecord(document, engine)) co_return;
  engine.moveStroke(x, y, pressure);
  lastX = x;
  lastY = y;
  lastPressure = pressure;
  // A point that put down no new dab changes nothing on screen, so the repaint is skipped; the
  // last position is updated all the same.
  if (engine.hasNewDabs) drawCanvas();
}

void CanvasView::commitStroke() {
  engine.commitStroke();
  drawCanvas();
}

QCoro::Task<void> CanvasView::finishStroke() {
  auto keep = document.weak_from_this().lock();
  engine.predictedPoints.reset();
  stopTimers();
  if (!isRunningRecord(document, engine)) {
    // Nothing to render; the engine must not keep a stroke it does not own.
    if (engine.currentStroke()) engine.cancelStroke();
    // Dropping the copy does not wait for it. The worker's lambda holds its own references to both
    // images, so it can finish after this.
    contentsCopy_.reset();
    co_return;
  }
  const bool erasing = strokePaint.blendMode == QPainter::CompositionMode_DestinationOut;
  // Comes before takeContentsCopy, which tests whether the pixels are still shared, and before the
  // engine writes to them.
  releaseContentsHandles();
  ensureCanvas();
  takeContentsCopy();
  // Drains the smoothing window, lays out shapes and renders the whole
  // stroke into the drawing.
  engine.finishStroke(canvasContents());
  unPremultiplyCanvasContents();
  document.history.finishDirect(document.cancellingGesture);
  // Must follow the render: for an eraser stroke it scans the final pixels to decide whether the
  // drawing is now blank.
  noteDrawingChanged(erasing);
  drawCanvas();
}

// Writing to a shared QImage first makes a deep copy on the writing thread; at 4000 by 3000 pixels
// and 4 bytes each that is 48 MB. Here a worker makes that copy while the stroke runs, and
// takeContentsCopy puts it in place before the final render. A null or unshared image needs none.
void CanvasView::copyContentsAside() {
  contentsCopy_.reset();
  const QImage &contents = canvasContents();
  if (contents.isNull() || contents.isDetached()) return;
  auto image = std::make_shared<QImage>();
  // The cache key identifies the pixels being copied, so a later change or replacement of the
  // contents can be noticed.
  contentsCopy_ = ContentsCopy{contents.cacheKey(), image,
                               QtConcurrent::run([shared = contents, image] { *image = shared.copy(); })};
}

void CanvasView::takeContentsCopy() {
  if (!contentsCopy_) return;
  // Moved out and cleared first, so a copy is used at most once whichever way this returns.
  ContentsCopy copy = std::move(*contentsCopy_);
  contentsCopy_.reset();
  QImage &contents = canvasContents();
  // Already its own, or replaced while the stroke ran: the copy is of no use.
  if (contents.isDetached() || contents.cacheKey() != copy.key) return;
  // The worker may still be writing the image; reading it before the wait ends would be a data
  // race.
  copy.done.waitForFinished();
  // A copy that failed is a null image of another size and is passed over. The contents then stay
  // shared, and QImage detaches them at the first write.
  if (copy.image->size() == contents.size() && copy.image->format() == contents.format())
    contents = std::move(*copy.image);
}

void CanvasView::noteDrawingChanged(bool erased) {
  document.canvasChanged = true;
  // With drawings selected, no blank flag is touched. Otherwise painting simply clears it, and
  // only erasing pays for the scan of all pixels.
  Drawing *cell = document.selectedDrawings.empty() ? document.currentCell() : nullptr;
  if (cell) cell->isBlank = erased ? isFullyTransparent(canvasContents()) : false;
  document.updateChanged();
}

QString CanvasView::saveToBackup(bool png) {
  return document.saveToBackup(png);
}

bool CanvasView::rasterizeStrokeSoFar() {
  const bool more = engine.rasterizeStrokeSoFar();
  if (engine.hasNewDabs) drawCanvas();
  return more;
}

void CanvasView::stampBrush(QImage &dst, QPoint origin, QRect clip, int index, int alpha, double x, double y,
                            double rotation, double size) const {
  engine.stampBrush(dst, origin, clip, index, alpha, x, y, rotation, size);
}

QRectF CanvasView::stampBrushes(QImage &dst, QPoint origin, const std::vector<StrokePoint> &points, int start,
                                int end, std::optional<QRectF> clipRect) const {
  return engine.stampBrushes(dst, origin, points, start, end, clipRect);
}

// Replays a recorded stroke onto the given image. The transform test comes first, so it wins over
// the fill flag. A fill that yields no image returns false before the canvas is assigned.
bool CanvasView::drawstroke(const Stroke &stroke, QImage &canvas) {
  // The handles matter only when the target is the view's own image, which is told by its address.
  if (&canvas == &canvasContents()) releaseContentsHandles();
  if (stroke.isTransform) return drawTransformStroke(stroke, canvas);
  if (stroke.isFill) {
    // Sampled as the layers are now, from the installed list.
    const QImage sample = stroke.sample == 0 ? canvas : sampleNow(stroke.sample);
    std::optional<QImage> filled = renderFillStroke(canvas, sample, stroke);
    if (!filled) return false;
    canvas = std::move(*filled);
    return true;
  }
  engine.drawstroke(stroke, canvas);
  return true;
}

void CanvasView::redrawLines(Stroke &stroke) {
  engine.redrawLines(stroke);
}
void CanvasView::redrawEllipse(Stroke &stroke) {
  engine.redrawEllipse(stroke);
}

// ---- brush shapes -----------------------------------------------------------------------

void CanvasView::setupAliasedCircles() {
  shapes.setupAliasedCircles();
}

void CanvasView::loadbrushes() {
  shapes.loadbrushes(brushFolder);
  // The outlines are cached by shape index, and a deleted or added shape
  // gives an index another shape.
  cursorCache().clear();
}

namespace {

// Every open document's canvas view, this one included.
std::vector<std::shared_ptr<Document>> openDocuments(Document &self) {
  // A copy of the list with strong references, so the callers' loops hold even if the host's own
  // list changes meanwhile.
  std::vector<std::shared_ptr<Document>> docs;
  if (DocumentHost *host = self.host()) docs = host->openProjects;
  bool found = false;
  for (auto &d : docs) found = found || d.get() == &self;
  // Without a host, or when the host does not list this document, it is appended, so it is
  // included without appearing twice.
  if (!found) {
    if (auto me = self.weak_from_this().lock()) docs.push_back(me);
  }
  return docs;
}

}  // namespace

int CanvasView::addBrush(const QImage &picked) {
  const QString id = BrushShapes::addBrush(brushFolder, BrushShapes::fitShape(picked));
  if (id.isEmpty()) return -1;
  // This view is left out here and reloaded just below, so it does not load the shapes twice.
  for (auto &d : openDocuments(document))
    if (d->canvasView && d->canvasView.get() != this) d->canvasView->loadbrushes();
  loadbrushes();
  // Relies on the reload above and takes the last shape as the new one: if eight shapes became
  // nine, the index is 8.
  const int index = shapes.count() - 1;
  // The new shape becomes the current tool's.
  if (document.currentTool == int(Tool::eraser))
    document.eraseType = index;
  else
    document.brushType = index;
  brushType = index;
  savePrefsNow({{QStringLiteral("brushtype"), PrefValue(document.brushType)},
                {QStringLiteral("erasetype"), PrefValue(document.eraseType)}});
  return index;
}

QCoro::Task<bool> CanvasView::deleteBrush(int index) {
  auto keep = document.weak_from_this().lock();
  DocumentHost *host = document.host();
  auto ask = host->askQuestion(QStringLiteral("Delete brush"),
                               QStringLiteral("Are you sure you want to delete this brush shape?"),
                               {QStringLiteral("Delete"), QStringLiteral("Cancel")});
  const QString answer = co_await ask;
  // Any other answer, an empty one included, leaves the shapes and indices as they are.
  if (answer != QStringLiteral("Delete")) co_return false;
  // Read after the question is answered, so they are current, and worked on as locals so that a
  // failed delete leaves the document's own indices alone.
  int bt = document.brushType, et = document.eraseType;
  if (!BrushShapes::deleteBrush(brushFolder, index, bt, et)) co_return false;
  // Every open document shares the shape list and the tool indices, and any
  // of them may hold strokes that name the shapes by index.
  for (auto &d : openDocuments(document)) {
    d->brushType = bt;
    d->eraseType = et;
    if (d->canvasView) {
      d->canvasView->loadbrushes();
      d->canvasView->brushType = d->currentTool != int(Tool::brush) ? et : bt;
    }
    d->clearUndoLists();
  }
  // Saved once after the loop, since all the documents now have the same two indices.
  savePrefsNow({{QStringLiteral("brushtype"), PrefValue(bt)}, {QStringLiteral("erasetype"), PrefValue(et)}});
  co_return true;
}

}  // namespace zt
