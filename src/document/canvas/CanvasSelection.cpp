// The canvas view's lasso: outlines, floating selections, their handles and
// drags, the keyframe handles of the camera and onion tools, and the
// document commands that make, commit and delete selections.

#include <QDebug>
#include <cmath>

#include "document/Await.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "document/DocumentUndo.h"
#include "document/EditGuard.h"
#include "document/canvas/CanvasView.h"
#include "paint/Lasso.h"
#include "paint/Onion.h"
#include "paint/SelectionRecords.h"
#include "utils/Prefs.h"
#include "utils/RawImage.h"
#include "utils/Utils.h"

namespace zt {

namespace {

// Pan, zoom and rotate act on the view even while a selection floats.
bool viewTool(int tool) {
  // lassoPointerDown passes presses of these tools on as not handled, and in Mode::lasso the move
  // and release handlers do the same, so panning or zooming neither drags nor commits a floating
  // selection.
  return tool == int(Tool::pan) || tool == int(Tool::zoom) || tool == int(Tool::rotate);
}


// The drawing as it was before the outline began; none when the backup is
// missing or not of canvas size (never a stand-in image).
std::optional<QImage> readSelectionBackup(const Document &d, const Action &a) {
  if (!a.backupId) return std::nullopt;
  return readRawBackup(combinePath(tempFolder(), *a.backupId), d.canvasWidth, d.canvasHeight);
}

// Drops the fraction towards zero for the whole-number panel fields: 12.9 gives 12 and -12.9 gives
// -12. Converting a double outside int's range is undefined in C++, so infinities and NaN become 0
// and huge values stop at 2e9, which still fits an int.
int truncToInt(double v) {
  if (!std::isfinite(v)) return 0;
  return int(std::clamp(std::trunc(v), -2e9, 2e9));
}

}  // namespace

// ---- state --------------------------------------------------------------------------------

bool CanvasView::isLassoing() const {
  // Scaling, rotating and transform are also the modes of a camera or onion drag (see
  // transformBegan), so a true result does not by itself prove that a selection exists.
  // floatingSelection answers that question.
  switch (mode_) {
    case Mode::lasso:
    case Mode::lassozoom:
    case Mode::scaling:
    case Mode::rotating:
    case Mode::movePivot:
    case Mode::clicking:
    case Mode::transform:
      return true;
    default:
      return false;
  }
}

// Null while the outline is still being drawn, since nothing has been lifted by then. Otherwise
// the floating stroke is the one of a SelectAction on top of the history, or a stroke recorded but
// still awaiting placement. The history's record owns it, so the pointer must not be kept once
// that record may have gone.
Stroke *CanvasView::floatingSelection() const {
  if (!isLassoing() || lassoRunning) return nullptr;
  Action *top = document.history.top();
  if (top && top->is<SelectAction>()) return top->stroke.get();
  return strokeAwaitingPlacement(document.history);
}

QString CanvasView::selectButtonLabel() const {
  return isLassoing() ? QStringLiteral("Select none") : QStringLiteral("Select all");
}

// A document may have no canvas view (batch work), which counts as not lassoing.
bool Document::canvasInLassoMode() const {
  return canvasView && canvasView->isLassoing();
}

// The value becomes the blur of the next selection outline (startLassoStroke), and is written to
// the preferences at once.
void CanvasView::setFeather(int radius) {
  feather = radius;
  savePrefsNow({{QStringLiteral("feather"), PrefValue(qint64(radius))}});
}

// Puts the panel at neutral values, meaning no offset, no rotation and 100 percent scale. It
// leaves pasteEnabled and the feather number alone, so a caller that has blocked pasting must
// allow it again itself, as cancelLassoStroke does.
void CanvasView::resetLassoPanel() {
  lassoPanel.selectEnabled = true;
  lassoPanel.x = lassoPanel.y = lassoPanel.rotate = 0;
  lassoPanel.scale = 100;
  lassoPanel.transformEnabled = lassoPanel.copyEnabled = lassoPanel.deleteEnabled = false;
  lassoPanel.featherEnabled = false;
}

void CanvasView::showSelectionInPanel(const Stroke &s) {
  // The sliders clamp what they show; the stroke keeps its own values.
  lassoPanel.selectEnabled = true;
  // Truncated first, then limited: an x of 7200.6 shows as 5000 and a rotation of -400.5 as -360,
  // while the stroke goes on using 7200.6 and -400.5.
  lassoPanel.x = std::clamp(truncToInt(s.x), -5000, 5000);
  lassoPanel.y = std::clamp(truncToInt(s.y), -5000, 5000);
  lassoPanel.rotate = std::clamp(truncToInt(s.rotation), -360, 360);
  lassoPanel.scale = std::clamp(truncToInt(s.scale), 0, 1000);
  lassoPanel.transformEnabled = lassoPanel.copyEnabled = lassoPanel.deleteEnabled = true;
  lassoPanel.feather = std::clamp(s.blur, 0, 20);
  // featherChanged returns early for a pasted stroke, so the control is switched off for it.
  lassoPanel.featherEnabled = !s.pasted;
}

void Document::resetTransformSettings() {
  if (canvasView) canvasView->resetLassoPanel();
}

// ---- the outline ------------------------------------------------------------------------------

QCoro::Task<void> CanvasView::startLassoStroke(double x, double y, bool forceSelection) {
  // Points predicted for an earlier gesture would otherwise be joined to the new outline by the
  // first moveLassoStroke.
  engine.predictedPoints.reset();
  // Select All passes forceSelection so that it yields a selection even while the bucket tool is
  // set to fill outlines.
  const bool fill = !forceSelection && document.currentTool == int(Tool::bucket) && lassoFill;
  std::unique_ptr<Action> action;
  // The type of the record decides what happens at the end: a fill is an ordinary StrokeAction,
  // painted when the outline closes, while a SelectAction goes on floating until commitSelection
  // or deleteSelection deals with it.
  if (fill)
    action = std::make_unique<StrokeAction>();
  else
    action = std::make_unique<SelectAction>();
  // Remembers whether the cell was blank before the gesture, since finishLassoStroke may change
  // isBlank.
  if (Drawing *cell = document.currentCell()) action->flag = cell->isBlank;
  ensureCanvas();
  // Taken before any pixel changes and after ensureCanvas has given the image its canvas size,
  // because readSelectionBackup asks for exactly that size. featherChanged and commitSelection
  // read this backup later.
  action->backupId = saveToBackup();
  Paint paint = strokePaint;
  if (fill) {
    paint.color = document.brushColor();
    paint.blendMode = strokeBlendMode(0, document.frontBehindInsideFill);
  } else {
    // A selection has no colour of its own, so it gets opaque black and plain source-over instead
    // of the brush's colour and blend mode.
    paint.color = 0xFF000000;
    paint.blendMode = QPainter::CompositionMode_SourceOver;
  }
  // The point list stays empty because the shape lives in the stroke's lassoPath. The feather goes
  // in as blur, and the fill branch below replaces it with fillBlur.
  auto stroke = std::make_unique<Stroke>(std::vector<StrokePoint>{}, paint, brushSize, opacity, flow,
                                         brushType, false, feather, 0, 0, 0);
  stroke->isTransform = true;
  lassoPath = QPainterPath();
  lassoPath.setFillRule(lassoFillRule);
  lassoPath.moveTo(x, y);
  // The stroke gets the path from the start, so drawing code finds a valid outline of one point
  // even before the first move.
  stroke->lassoPath = lassoPath;
  if (fill) {
    stroke->lassoFill = true;
    stroke->blur = fillBlur;
  } else {
    // Selecting and pasting are blocked while the outline is open. finishLassoStroke and
    // cancelLassoStroke allow them again.
    lassoPanel.selectEnabled = false;
    lassoPanel.pasteEnabled = false;
  }
  // Must follow the fill branch above, so that oldBlur holds the blur the stroke really starts
  // with.
  stroke->oldBlur = stroke->blur;
  action->stroke = std::move(stroke);
  // Directly on the list: the redo list stays until the outline is finished.
  document.history.appendDirect(std::move(action));
  // The view and the document each keep a flag for an open outline. They are set together here and
  // cleared together in finishLassoStroke and cancelLassoStroke; floatingSelection relies on the
  // view's one.
  lassoRunning = true;
  document.lassoOutlineRunning = true;
  co_return;
}

// lassoPath collects just the real pen points. The stroke shows a copy of it with the predicted
// points added, so a wrong prediction disappears with the next move.
void CanvasView::moveLassoStroke(double x, double y) {
  Stroke *s = floatingStroke(document.history);
  if (!s) return;
  lassoPath.lineTo(x, y);
  QPainterPath shown = lassoPath;
  // Predicted points show ahead of the pen but are replaced at the next move.
  if (engine.predictedPoints)
    for (const StrokePoint &p : *engine.predictedPoints) shown.lineTo(p.x, p.y);
  s->lassoPath = shown;
  drawCanvas();
}

// Closes the outline, then either paints the fill into the drawing or cuts the selected pixels out
// of it, and lastly completes the history record that startLassoStroke appended. The caller sets
// the mode afterwards: Mode::lasso to let a selection float, Mode::none after a fill.
QCoro::Task<void> CanvasView::finishLassoStroke() {
  auto keep = document.weak_from_this().lock();
  engine.predictedPoints.reset();
  Stroke *s = floatingStroke(document.history);
  if (!s) co_return;
  // Built from lassoPath and not from the stroke's path, which may still end in predicted points
  // the pen never reached.
  QPainterPath closed = lassoPath;
  closed.closeSubpath();
  s->lassoPath = closed;
  ensureCanvas();
  QImage result;
  if (s->lassoFill) {
    // A deep copy, so the fill is painted into fresh pixels and not into those a recorded picture
    // may still share.
    result = canvasContents().copy();
    drawLassoFill(result, *s, antialias);
  } else {
    // The canvas becomes what is left after the cut. The lifted pixels float above it and are
    // drawn separately by paintFloatingSelection.
    result = cutoutlasso(canvasContents(), *s);
  }
  canvasContentsEquals(result);
  unPremultiplyCanvasContents();
  // Completes the record appended in startLassoStroke. Until this call the redo list was left
  // alone, so an outline given up halfway costs no redo steps.
  document.history.finishDirect(document.cancellingGesture);
  lassoRunning = false;
  document.lassoOutlineRunning = false;
  if (s->lassoFill) {
    // With several drawings selected the flag is left as it is; otherwise it has to follow the new
    // pixels, since a fill can turn a blank cell into a drawn one.
    if (Drawing *cell = document.currentCell(); cell && document.selectedDrawings.empty())
      cell->isBlank = isFullyTransparent(canvasContents());
  } else {
    // The sliders become usable now that there is a lifted selection for them to act on.
    showSelectionInPanel(*s);
    lassoPanel.pasteEnabled = true;
  }
  document.canvasChanged = true;
  drawCanvas();
}

// Drops an open outline. The pixels need no restoring, because the drawing is not changed before
// finishLassoStroke. A selection whose outline is already finished keeps its record in the
// history.
QCoro::Task<void> CanvasView::cancelLassoStroke() {
  if (lassoRunning && floatingStroke(document.history)) document.history.removeTop();
  engine.predictedPoints.reset();
  lassoRunning = false;
  document.lassoOutlineRunning = false;
  // A press still waiting for its first move would otherwise start a stroke, an outline or a drag
  // after the cancel.
  downPending = false;
  selectionMovePending = false;
  lassoDownPending = false;
  setMode(Mode::none);
  drawCanvas();
  resetLassoPanel();
  lassoPanel.pasteEnabled = true;
  document.canvasChanged = true;
  co_return;
}

QImage CanvasView::featherPath(const Stroke &stroke) const {
  return zt::featherPath(stroke, int(document.canvasWidth), int(document.canvasHeight), antialias);
}

QImage CanvasView::cutoutlasso(const QImage &image, Stroke &stroke) const {
  return zt::cutoutlasso(image, stroke, antialias);
}

// Cuts the selection again with another blur. The source has to be the backup from before the
// outline: the canvas already has the hole, so a second cut from it would find the selected pixels
// missing.
QCoro::Task<void> CanvasView::featherChanged(int value) {
  // A strong reference, so that the document cannot be destroyed while this coroutine is suspended
  // in the wait below.
  auto keep = document.weak_from_this().lock();
  newSelectAction();
  Action *top = document.history.top();
  Stroke *s = floatingStroke(document.history);
  // A pasted selection has no drawing to be cut from again.
  if (!s || s->pasted) co_return;
  // The backup is read from a file, so writes still under way are waited for first.
  ZT_AWAIT(document.waitForBackups());
  // Other work can run during the wait and change the history, so the record and its stroke are
  // looked up again instead of using pointers that may dangle.
  top = document.history.top();
  s = floatingStroke(document.history);
  if (!s) co_return;
  const std::optional<QImage> backup = readSelectionBackup(document, *top);
  if (!backup) {
    // Without the drawing as it was before the outline there is nothing to
    // cut afresh; the selection stays as it is rather than lose pixels.
    qInfo().noquote() << "cannot read the selection's backup; the feather is unchanged";
    co_return;
  }
  // Stored after the backup has been read, so the preference, the stroke's blur and the panel
  // change together with the pixels or not at all.
  setFeather(value);
  s->blur = value;
  lassoPanel.feather = std::clamp(value, 0, 20);
  canvasContentsEquals(cutoutlasso(*backup, *s));
  unPremultiplyCanvasContents();
  drawCanvas();
}

void CanvasView::newSelectAction() {
  zt::newSelectAction(document.history);
}

// The pixels were already taken out of the drawing when the outline was finished, so deleting
// means not putting them back: the record becomes a StrokeAction and its stroke is marked deleted.
// The canvas image itself is not touched here.
QCoro::Task<void> CanvasView::deleteSelection() {
  selectActionToStrokeAction(document.history, document.cancellingGesture);
  // A picture deleted before it was placed is never drawn in.
  if (auto *waiting = document.history.top() ? document.history.top()->as<StrokeAction>() : nullptr)
    waiting->awaitingPlacement = false;
  if (Stroke *s = floatingStroke(document.history)) {
    // The lifted pixels are compressed and not dropped, so the record still holds them.
    if (s->liftedImage) s->liftedImage->compress();
    // drawingWithFloatingSelection and recordFloatingSelection skip a stroke with this mark.
    s->deleted = true;
  }
  setMode(Mode::none);
  drawCanvas();
  co_return;
}

// Draws the floating selection into the canvas. A lasso selection is first turned into a
// StrokeAction, while a pasted or pushed picture already is one and just loses its waiting mark.
// With neither on top of the history nothing is changed. The mode is left to the caller.
QCoro::Task<void> CanvasView::commitSelection() {
  auto keep = document.weak_from_this().lock();
  Action *top = document.history.top();
  if (!top) co_return;
  if (top->is<SelectAction>()) {
    selectActionToStrokeAction(document.history, document.cancellingGesture);
  } else if (strokeAwaitingPlacement(document.history)) {
    // The record is already on the list; it is drawn in now, once.
    top->as<StrokeAction>()->awaitingPlacement = false;
    document.history.finishDirect(document.cancellingGesture);
  } else {
    co_return;
  }
  Action *record = document.history.top();
  Stroke &s = *record->stroke;
  // An untransformed selection waits for the backup files, because the loader handed to
  // committedDrawing below may read one. Other selections go on without the wait.
  if (isUntransformedSelection(s)) ZT_AWAIT(document.waitForBackups());
  // Fetched again because the history may have changed during the wait.
  record = document.history.top();
  ensureCanvas();
  const Document *d = &document;
  // The backup is passed as a function, so the file is read if committedDrawing asks for it and
  // not before. A missing or unreadable backup reaches it as a null image.
  const QImage result = committedDrawing(
      canvasContents(), *record->stroke,
      [d, record] { return readSelectionBackup(*d, *record).value_or(QImage()); }, antialias);
  canvasContentsEquals(result);
  unPremultiplyCanvasContents();
  document.canvasChanged = true;
  drawCanvas();
}

// The drawing as the artist sees it, without committing anything. If nothing floats, the canvas
// image is returned and its pixels stay shared; otherwise the selection is painted into a deep
// copy, so the canvas keeps its hole.
QImage CanvasView::drawingWithFloatingSelection() const {
  const QImage &drawing = canvasContents();
  const Stroke *floating = floatingSelection();
  if (!floating) return drawing;
  const Stroke &s = *floating;
  if (s.deleted || !s.liftedImage) return drawing;
  QImage with = drawing.copy();
  drawSelection(with, s, antialias);
  return with;
}

bool CanvasView::drawTransformStroke(const Stroke &stroke, QImage &canvas) const {
  // A lasso fill took nothing out of the drawing, so replaying it means painting the shape again.
  if (stroke.lassoFill) {
    drawLassoFill(canvas, stroke, antialias);
    return true;
  }
  // Replayed onto the drawing as it was before the lift: the hole is cut
  // again first, unless the pixels never came out of the drawing.
  if (!stroke.pasted) canvas = cutOut(canvas, featherPath(stroke)).kept;
  drawSelection(canvas, stroke, antialias);
  return true;
}

// ---- document commands ----------------------------------------------------------------------------

QCoro::Task<void> Document::selectAllPressed() {
  auto keep = weak_from_this().lock();
  // Refused when there is no view, when the layer's pixels may not be edited, and while a cycle is
  // shown, which has no pixels of its own to lift.
  if (!canvasView || !mayEditLayer(*this, currentLayer, LayerEdit::pixels) || canvasView->showingCycle)
    co_return;
  DocumentHost::FreezeScope frozen(*host(), true, this);
  ifPlayingThenStop();
  // A selection or stroke still in progress is drawn in first, so that it becomes part of what is
  // selected now.
  ZT_AWAIT(ifLassoThenCancel());
  std::shared_ptr<CanvasView> v = canvasView;
  const double w = double(canvasWidth), h = double(canvasHeight);
  // Goes through the same steps as a hand-drawn lasso: the corners (0,0), (w,0), (w,h) and (0,h),
  // with the last edge added by closeSubpath in finishLassoStroke.
  ZT_AWAIT(v->startLassoStroke(0, 0, /*forceSelection=*/true));
  v->moveLassoStroke(w, 0);
  v->moveLassoStroke(w, h);
  v->moveLassoStroke(0, h);
  ZT_AWAIT(v->finishLassoStroke());
  // No pointer release sets the mode here. Without Mode::lasso, isLassoing would be false and
  // floatingSelection would find nothing to show.
  v->setMode(Mode::lasso);
  v->drawCanvas();
  updateChanged();
  frozen.release();
}

QCoro::Task<void> Document::selectNonePressed() {
  auto keep = weak_from_this().lock();
  ifPlayingThenStop();
  if (!canvasView) {
    // Without a canvas (batch work on a document) a picture waiting to be
    // placed is still drawn in; nothing else can float.
    if (Stroke *s = strokeAwaitingPlacement(history)) {
      // Clearing the mark comes first, as in commitSelection. The stroke s stays valid because its
      // record remains in the history.
      history.top()->as<StrokeAction>()->awaitingPlacement = false;
      history.finishDirect(cancellingGesture);
      QImage drawn = canvasImage.copy();
      drawSelection(drawn, *s, true);
      canvasImage = std::move(drawn);
      canvasChanged = true;
      if (selectedDrawings.empty())
        if (Drawing *cell = currentCell()) cell->isBlank = isFullyTransparent(canvasImage);
      updateChanged();
    }
    co_return;
  }
  std::shared_ptr<CanvasView> v = canvasView;
  // A press that has not become a stroke yet is forgotten, so the next move does not start one at
  // the old point.
  v->downPending = false;
  ZT_AWAIT(v->commitSelection());
  // Leaves lasso mode after the commit, so the redraw that follows shows the pixels as part of the
  // drawing, without handles.
  v->setMode(Mode::none);
  v->drawCanvas();
  // Committing can fill a cell that was blank, or leave one empty if the selection was moved off
  // the canvas, so the flag is worked out from the pixels.
  if (selectedDrawings.empty())
    if (Drawing *cell = currentCell()) cell->isBlank = isFullyTransparent(v->canvasContents());
  resetTransformSettings();
  updateChanged();
}

QCoro::Task<void> Document::deleteSelection() {
  auto keep = weak_from_this().lock();
  ifPlayingThenStop();
  if (!canvasView) co_return;
  std::shared_ptr<CanvasView> v = canvasView;
  ZT_AWAIT(v->deleteSelection());
  // Once the lifted pixels are gone the cell may be empty, for example after Select All and
  // delete.
  if (selectedDrawings.empty())
    if (Drawing *cell = currentCell()) cell->isBlank = isFullyTransparent(v->canvasContents());
  resetTransformSettings();
  updateChanged();
}

// Despite the name nothing is thrown away: an open outline is closed, a floating selection is
// drawn in, and a stroke in progress is finished. An eyedropper is just put down. Commands that
// need a settled drawing, such as selectAllPressed, await this first.
QCoro::Task<void> Document::ifLassoThenCancel() {
  auto keep = weak_from_this().lock();
  if (canvasView) {
    std::shared_ptr<CanvasView> v = canvasView;
    // Scaling, rotating, moving and clicking are brought back to Mode::lasso, so the branch below
    // covers a selection caught in the middle of a drag.
    if (v->isLassoing()) v->setMode(Mode::lasso);
    if (v->mode() == Mode::lasso || v->mode() == Mode::draw) {
      if (v->mode() == Mode::lasso) {
        // An open outline has lifted nothing yet, so it must be finished before there is something
        // to commit.
        if (v->lassoRunning) ZT_AWAIT(v->finishLassoStroke());
        ZT_AWAIT(v->commitSelection());
      } else {
        ZT_AWAIT(v->finishStroke());
      }
      v->setMode(Mode::none);
      v->drawCanvas();
      resetTransformSettings();
    } else if (v->mode() == Mode::eyedrop || v->mode() == Mode::eyedropper) {
      v->dropEyedropperSample();
      v->setMode(Mode::none);
      v->eyedropperActive = false;
    }
  }
  ZT_AWAIT(ifSelectingThenCancel());
}

// Ends the gesture in progress without committing a selection, then starts a new press at the same
// place. A selection finished here goes on floating.
QCoro::Task<void> Document::ifLassoOrDrawingThenFinish() {
  auto keep = weak_from_this().lock();
  if (!canvasView) co_return;
  std::shared_ptr<CanvasView> v = canvasView;
  if (v->mode() == Mode::lasso && v->lassoRunning) {
    ZT_AWAIT(v->finishLassoStroke());
  } else if (v->mode() == Mode::draw) {
    ZT_AWAIT(v->finishStroke());
    v->setMode(Mode::none);
  }
  v->drawCanvas();
  // Uses the last pointer position that a press, move or release recorded, with full pressure 1,
  // since no real event supplies one.
  ZT_AWAIT(v->mousedown(v->pointerX, v->pointerY, 1));
}

// ---- handles ----------------------------------------------------------------------------------------

std::unique_ptr<Stroke> CanvasView::getTransformStroke(int tool) const {
  // Gives a camera or onion keyframe the form of a stroke, so the same handle layout serves
  // selections and keyframes. The camera passes its own frame size; the onion tools pass none.
  const int w = int(document.canvasWidth), h = int(document.canvasHeight);
  if (tool == int(Tool::camera))
    return keyframeStroke(cameraKey(), w, h, strokePaint,
                          QSizeF(double(document.cameraWidth), double(document.cameraHeight)));
  const Keyframe &k =
      tool == int(Tool::onionBack) ? document.onionBackTransform : document.onionForwardTransform;
  return keyframeStroke(k, w, h, strokePaint, std::nullopt);
}

void CanvasView::layOutHandles() {
  const double s = viewScaleOf(view.viewMatrix);
  const int tool = document.currentTool;
  if (keyframeTool(tool)) {
    handles = layoutHandles(*getTransformStroke(tool), s, true);
    return;
  }
  // While the outline is open floatingSelection returns null, so the stroke is taken straight from
  // the history. Without a stroke the layout is reset, which leaves no old handles to be hit.
  const Stroke *stroke = !isLassoing()  ? nullptr
                         : lassoRunning ? floatingStroke(document.history)
                                        : floatingSelection();
  handles = stroke ? layoutHandles(*stroke, s, false) : HandleLayout();
}

void CanvasView::drawhandles(QPainter &painter) {
  const QTransform &vm = view.viewMatrix;
  const int w = int(document.canvasWidth), h = int(document.canvasHeight);
  const int tool = document.currentTool;
  if (document.onionEnabled) {
    // The onion side being edited is left out, because it gets full handles below. The other side
    // shows a tinted frame, provided it has been moved.
    if (tool != int(Tool::onionBack) && isMovedOnionTransform(document.onionBackTransform))
      drawOnionFrame(painter, document.onionBackTransform, w, h, vm, onionFrameColour(document.tintBefore));
    if (tool != int(Tool::onionForward) && isMovedOnionTransform(document.onionForwardTransform))
      drawOnionFrame(painter, document.onionForwardTransform, w, h, vm, onionFrameColour(document.tintAfter));
  }
  // Laid out again with each paint, so the handles follow the current zoom and the latest state of
  // the stroke.
  layOutHandles();
  if (keyframeTool(tool)) {
    const QRgb colour = tool == int(Tool::camera)      ? 0xFF000000
                        : tool == int(Tool::onionBack) ? onionHandleColour(document.tintBefore)
                                                       : onionHandleColour(document.tintAfter);
    drawHandles(painter, handles, vm, colour, 0, false);
    return;
  }
  if (!handles.valid) return;
  // For a lasso fill the brush colour is shown at about half strength: its alpha byte is replaced
  // by 0x80, so 0xFF3366CC becomes 0x803366CC. A selection gets a fixed tint with alpha 0x4D,
  // about 30 percent.
  const QRgb fill = document.currentTool == int(Tool::bucket) && lassoFill
                        ? ((strokePaint.color & 0x00FFFFFFu) | 0x80000000u)
                        : QRgb(0x4D2E2E61);
  drawHandles(painter, handles, vm, 0xFF000000, fill, lassoRunning);
}

// ---- selection edits ----------------------------------------------------------------------------------

void CanvasView::startTransformStroke(double x, double y) {
  newSelectAction();
  selectionDrag.beginMove(QPointF(x, y));
}

// The panel follows when moveTo reports true. The stroke keeps fractions and positions beyond the
// panel's 5000 limit.
void CanvasView::moveTransformStroke(double x, double y) {
  Stroke *s = floatingStroke(document.history);
  if (!s) return;
  document.drawingEdited();
  if (selectionDrag.moveTo(*s, QPointF(x, y))) {
    lassoPanel.x = std::clamp(truncToInt(s->x), -5000, 5000);
    lassoPanel.y = std::clamp(truncToInt(s->y), -5000, 5000);
  }
  drawCanvas();
}

// Called with a value for x, so unlike a drag it does not write the panel back. The same holds for
// yTranslateSelection.
void CanvasView::xTranslateSelection(double value) {
  newSelectAction();
  document.drawingEdited();
  if (Stroke *s = floatingStroke(document.history)) zt::xTranslateSelection(*s, value);
  drawCanvas();
}

void CanvasView::yTranslateSelection(double value) {
  newSelectAction();
  document.drawingEdited();
  if (Stroke *s = floatingStroke(document.history)) zt::yTranslateSelection(*s, value);
  drawCanvas();
}

void CanvasView::rotateSelection(double value) {
  newSelectAction();
  document.drawingEdited();
  if (Stroke *s = floatingStroke(document.history)) {
    zt::rotateSelection(*s, value);
    lassoPanel.rotate = truncToInt(s->rotation);
  }
  drawCanvas();
}

void CanvasView::scaleSelection(double value) {
  newSelectAction();
  document.drawingEdited();
  if (Stroke *s = floatingStroke(document.history)) {
    zt::scaleSelection(*s, value);
    lassoPanel.scale = std::clamp(truncToInt(s->scale), 0, 1000);
  }
  drawCanvas();
}

void CanvasView::flipHorizontal() {
  newSelectAction();
  document.drawingEdited();
  if (Stroke *s = floatingStroke(document.history)) {
    zt::flipHorizontal(*s);
    // The rotation is read back from the stroke, since a flip may change it.
    lassoPanel.rotate = truncToInt(s->rotation);
  }
  drawCanvas();
}

void CanvasView::flipVertical() {
  newSelectAction();
  document.drawingEdited();
  if (Stroke *s = floatingStroke(document.history)) {
    zt::flipVertical(*s);
    lassoPanel.rotate = truncToInt(s->rotation);
  }
  drawCanvas();
}

// ---- pointer dispatch of the lasso ------------------------------------------------------------------

QCoro::Task<bool> CanvasView::lassoPointerDown(double x, double y) {
  const int tool = document.currentTool;
  if (keyframeTool(tool)) {
    // Keyframe drags get the point in view and in canvas coordinates, because keyframeDrag.began
    // takes both.
    transformBegan(tool, view.viewMatrix.map(QPointF(x, y)), QPointF(x, y));
    co_return true;
  }
  if (viewTool(tool)) co_return false;
  if (mode_ == Mode::lasso && !lassoRunning) {
    // A pointer that may not draw is swallowed here, so it neither drags the selection nor reaches
    // the brush.
    if (!pointerDraws) co_return true;
    Stroke *s = floatingSelection();
    if (!s) co_return false;
    const QPointF p(x, y);
    // The hit test needs handles that match the present zoom and stroke, not those of the last
    // paint.
    layOutHandles();
    const HitResult hit = hitTestSelection(handles, p);
    switch (hit.kind) {
      case HandleHit::scale:
        setMode(Mode::scaling);
        newSelectAction();
        // Looked up again after newSelectAction, which works on the history and may leave another
        // record on top. The drag must start from the stroke it is going to change.
        s = floatingStroke(document.history);
        selectionDrag.beginScale(*s, hit.scaleMode, p);
        break;
      case HandleHit::rotate:
        setMode(Mode::rotating);
        newSelectAction();
        s = floatingStroke(document.history);
        selectionDrag.beginRotate(*s, p);
        break;
      case HandleHit::pivot:
        setMode(Mode::movePivot);
        selectionDrag.beginPivot(p);
        newSelectAction();
        break;
      case HandleHit::outside:
      case HandleHit::none:
        // A press outside commits nothing yet. The release does, through selectNonePressed in
        // lassoPointerUp.
        setMode(Mode::clicking);
        break;
      case HandleHit::inside:
        // The drag waits for the first move, so a plain tap inside the selection changes neither
        // the history nor the stroke.
        selectionMovePending = true;
        selectionMovePress = p;
        break;
    }
    co_return true;
  }
  const bool lassoTool = tool == int(Tool::lasso) || (tool == int(Tool::bucket) && lassoFill);
  if (lassoTool && mode_ == Mode::none) {
    // The outline, too, waits for a first move, so a tap makes no record and no backup. A pointer
    // that may not draw leaves the flag false, yet the press still counts as handled.
    lassoDownPending = pointerDraws;
    co_return true;
  }
  co_return false;
}

QCoro::Task<bool> CanvasView::lassoPointerMove(double x, double y) {
  auto keep = document.weak_from_this().lock();
  const int tool = document.currentTool;
  if (keyframeTool(tool)) {
    transformMoved(tool, view.viewMatrix.map(QPointF(x, y)), QPointF(x, y));
    co_return true;
  }
  if (lassoDownPending) {
    // The outline starts where the first move is, not where the press was.
    lassoDownPending = false;
    ZT_AWAIT(startLassoStroke(x, y));
    // Set after startLassoStroke, when lassoRunning is already true. setMode then does not take a
    // stroke awaiting placement for a selection that is starting to float.
    setMode(Mode::lasso);
    drawCanvas();
    co_return true;
  }
  if (lassoRunning) {
    moveLassoStroke(x, y);
    co_return true;
  }
  Stroke *s = floatingStroke(document.history);
  if (selectionMovePending) {
    selectionMovePending = false;
    // Anchored at the press: the first move already carries the selection.
    startTransformStroke(selectionMovePress.x(), selectionMovePress.y());
    setMode(Mode::transform);
    moveTransformStroke(x, y);
    co_return true;
  }
  const QPointF p(x, y);
  // A floating selection that moves is an edit of the drawing.
  if (mode_ == Mode::scaling || mode_ == Mode::rotating || mode_ == Mode::movePivot) document.drawingEdited();
  switch (mode_) {
    case Mode::transform:
      moveTransformStroke(x, y);
      co_return true;
    case Mode::scaling:
      // The panel has one scale field, so it follows when both directions are scaled together and
      // not when a single side is stretched.
      if (s && selectionDrag.scaleTo(*s, p) && selectionDrag.scaleMode == ScaleMode::both)
        lassoPanel.scale = std::clamp(truncToInt(s->scale), 0, 1000);
      drawCanvas();
      co_return true;
    case Mode::rotating:
      if (s && selectionDrag.rotateTo(*s, p)) lassoPanel.rotate = truncToInt(s->rotation);
      drawCanvas();
      co_return true;
    case Mode::movePivot:
      // Moving the pivot may also change the stroke's x and y, so both fields are read back.
      if (s && selectionDrag.movePivotTo(*s, p)) {
        lassoPanel.x = std::clamp(truncToInt(s->x), -5000, 5000);
        lassoPanel.y = std::clamp(truncToInt(s->y), -5000, 5000);
      }
      drawCanvas();
      co_return true;
    case Mode::clicking:
      // Moves between press and release do not turn a click outside into a drag.
      co_return true;
    case Mode::lasso:
      co_return !viewTool(tool);
    default:
      co_return false;
  }
}

QCoro::Task<bool> CanvasView::lassoPointerUp(double x, double y) {
  auto keep = document.weak_from_this().lock();
  (void)x;
  (void)y;
  const int tool = document.currentTool;
  if (keyframeTool(tool)) {
    // A camera drag ends by storing its key with truncated values. The onion transforms were
    // already written during the drag, so leaving the mode is enough.
    if (tool == int(Tool::camera) && mode_ != Mode::none)
      cameraEnded();
    else
      setMode(Mode::none);
    co_return true;
  }
  if (lassoDownPending) {
    lassoDownPending = false;
    co_return true;
  }
  if (lassoRunning) {
    // Read before finishing, to choose the mode: a fill is complete at this point, while a
    // selection needs Mode::lasso in order to float.
    const bool fill = floatingStroke(document.history) && floatingStroke(document.history)->lassoFill;
    ZT_AWAIT(finishLassoStroke());
    setMode(fill ? Mode::none : Mode::lasso);
    drawCanvas();
    co_return true;
  }
  if (selectionMovePending) {
    selectionMovePending = false;
    co_return true;
  }
  switch (mode_) {
    case Mode::transform:
    case Mode::scaling:
    case Mode::rotating:
    case Mode::movePivot:
      // Back to Mode::lasso and not to none, so the selection keeps floating and can be dragged
      // again.
      setMode(Mode::lasso);
      drawCanvas();
      co_return true;
    case Mode::clicking:
      ZT_AWAIT(document.selectNonePressed());
      co_return true;
    case Mode::lasso:
      co_return !viewTool(tool);
    default:
      co_return false;
  }
}

// ---- keyframe handles ------------------------------------------------------------------------------

Keyframe CanvasView::cameraKey() const {
  // The cameraKeyAtPlayhead callback takes precedence when it is set; otherwise the document works
  // out the key at the playhead.
  if (cameraKeyAtPlayhead) return cameraKeyAtPlayhead();
  return document.keyAtFrame(document.playhead);
}

void CanvasView::storeCameraKey(const Keyframe &key) {
  const Keyframe k = clampedKeyframe(key, document.canvasWidth, document.canvasHeight);
  // While this drag's record is still on top of the history, its new key is overwritten, so a drag
  // of many moves remains one undo step. cameraRecord_ is compared as an address and not followed.
  if (Action *top = document.history.top(); top && top == cameraRecord_) {
    if (auto *c = top->as<CameraMoveAction>()) c->newKey = k;
  }
  if (setKeyframeTo) {
    setKeyframeTo(k);
    return;
  }
  document.setKeyframeTo(k, false);
}

void CanvasView::transformBegan(int tool, QPointF viewPoint, QPointF canvasPoint) {
  const Keyframe key = tool == int(Tool::camera)      ? cameraKey()
                       : tool == int(Tool::onionBack) ? document.onionBackTransform
                                                      : document.onionForwardTransform;
  // transformCancel writes this key back for the onion tools.
  keyframeDrag.transformKeyframe = key;
  if (mode_ != Mode::none) return;
  layOutHandles();
  const KeyDrag d = keyframeDrag.began(key, handles, view.viewMatrix, int(document.canvasWidth),
                                       int(document.canvasHeight), viewPoint, canvasPoint);
  if (d == KeyDrag::none) return;
  setMode(d == KeyDrag::scaling ? Mode::scaling : d == KeyDrag::rotating ? Mode::rotating : Mode::transform);
  if (tool == int(Tool::camera)) {
    // One camera record per drag; the drag's changes fold into it. Its old
    // key is the frame's key as it was, none when the frame had none (the
    // camera there was only the keys' interpolation): undo then empties the
    // frame again rather than leave a key nobody set.
    auto record = std::make_unique<CameraMoveAction>();
    // Three cases: with no keys in the document the flag is set and oldKey is the camera as shown;
    // with a key at the playhead oldKey is that key; with keys on other frames alone oldKey stays
    // empty.
    const bool keyed = document.keyframesExist();
    record->flag = !keyed;
    if (!keyed)
      record->oldKey = key;
    else if (auto it = document.keyframes.find(document.playhead); it != document.keyframes.end())
      record->oldKey = it->second;
    record->newKey = key;
    // The address is kept before addAction takes ownership of the record. storeCameraKey and
    // cameraCancel use it to recognise the drag's own record.
    cameraRecord_ = record.get();
    document.addAction(std::move(record));
  }
}

void CanvasView::transformMoved(int tool, QPointF viewPoint, QPointF canvasPoint) {
  if (mode_ != Mode::scaling && mode_ != Mode::rotating && mode_ != Mode::transform) return;
  const Keyframe key = tool == int(Tool::camera)      ? cameraKey()
                       : tool == int(Tool::onionBack) ? document.onionBackTransform
                                                      : document.onionForwardTransform;
  const std::optional<Keyframe> k = keyframeDrag.moved(tool, key, viewPoint, canvasPoint);
  if (!k) return;
  if (tool == int(Tool::onionBack))
    document.onionBackTransform = *k;
  else if (tool == int(Tool::onionForward))
    document.onionForwardTransform = *k;
  else
    storeCameraKey(*k);
  invalidate();
}

// Puts an onion transform back to what it was at the press. For the camera this method just leaves
// the mode and refreshes the layers; cameraCancel takes back a camera drag.
QCoro::Task<void> CanvasView::transformCancel() {
  auto keep = document.weak_from_this().lock();
  if (document.currentTool == int(Tool::onionBack))
    document.onionBackTransform = keyframeDrag.transformKeyframe;
  else if (document.currentTool == int(Tool::onionForward))
    document.onionForwardTransform = keyframeDrag.transformKeyframe;
  setMode(Mode::none);
  ZT_AWAIT(document.refreshLayers());
}

void CanvasView::cameraEnded() {
  storeCameraKey(truncatedKeyframe(cameraKey()));
  setMode(Mode::none);
}

QCoro::Task<void> CanvasView::cameraCancel() {
  // Ends the drag as usual first, so the record holds the final key before it is undone.
  cameraEnded();
  // Takes back this drag's camera record: the key as it was before the drag.
  Action *top = document.history.top();
  if (top && top == cameraRecord_) {
    // Undone before removeTop, because the history owns the record that c points to.
    if (auto *c = top->as<CameraMoveAction>()) document.undo_cameraMove(*c);
    document.history.removeTop();
  }
  // The record may be gone, and a later one could be given the same address.
  cameraRecord_ = nullptr;
  co_return;
}

}  // namespace zt

namespace zt {

// ---- showing the floating selection -------------------------------------------------------------

void CanvasView::recordFloatingSelection(CanvasPicture &pic) const {
  // Cleared first, so that each early return below leaves a picture without a floating part.
  pic.floating = QImage();
  const int tool = document.currentTool;
  if (keyframeTool(tool) || showingCycle) return;
  const Stroke *s = floatingSelection();
  if (!s || s->deleted || !s->liftedImage) return;
  pic.floating = s->liftedImage->getImage();
  // A stroke whose numbers are not finite is shown unmoved, with the identity matrix, since no
  // usable matrix can be built from them.
  pic.floatingMatrix = hasFiniteTransform(*s) ? selectionMatrix(*s) : QTransform();
}

void CanvasView::paintFloatingSelection(QPainter &p, const CanvasPicture &pic) const {
  if (pic.floating.isNull()) return;
  p.save();
  // Combined with the painter's own transform and not put in its place, so the selection follows
  // the zoom and rotation of the view. A null image means there was nothing floating when the
  // picture was recorded.
  p.setTransform(pic.floatingMatrix, true);
  p.setRenderHint(QPainter::SmoothPixmapTransform, antialias);
  p.drawImage(QPointF(0, 0), pic.floating);
  p.restore();
}

}  // namespace zt
