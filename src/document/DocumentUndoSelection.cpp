// Undo and redo of floating selections: putting the canvas back to idle when
// a selection record is undone, and floating a selection again.

#include <QDebug>

#include "document/Await.h"
#include "document/canvas/CanvasView.h"
#include "document/Document.h"
#include "document/DocumentUndo.h"
#include "paint/Lasso.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace zt {

void Document::undo_selectionState(Action &action) {
  if (!canvasView) return;
  canvasView->setMode(Mode::none);
  canvasView->lassoRunning = false;
  if (action.stroke && action.stroke->isTransform) {
    // A selection's record remembers the feather it was made with; a lasso
    // fill's blur is the fill panel's and no feather at all.
    if (!action.stroke->pasted && !action.stroke->lassoFill) canvasView->feather = action.stroke->oldBlur;
    resetTransformSettings();
  }
}

QImage Document::drawingForBackup() const {
  // A floating selection's pixels belong to the drawing: they go into the
  // backup too, never the hole they left.
  if (canvasView) return canvasView->drawingWithFloatingSelection();
  return canvasImage;
}

QCoro::Task<QImage> Document::loadBitmapFromView() {
  auto keep = weak_from_this().lock();
  if (canvasView && canvasView->mode() == Mode::lasso && !canvasView->lassoRunning) {
    std::shared_ptr<CanvasView> v = canvasView;
    ZT_AWAIT(v->commitSelection());
    v->setMode(Mode::none);
    v->drawCanvas();
    resetTransformSettings();
  }
  // Shared, not copied: an edit of the drawing detaches it first. Named
  // first: co_return of the member itself would move the drawing out.
  QImage drawing = canvasImage;
  co_return drawing;
}

void Document::showUndoStepOnCanvas() {
  if (!canvasView) return;
  canvasView->unPremultiplyCanvasContents();
  canvasView->drawCanvas();
}

void Document::switchToLasso() {
  if (currentTool == int(Tool::lasso)) return;
  previousTool = currentTool;
  currentTool = int(Tool::lasso);
  savePrefsNow({{QStringLiteral("currentTool"), PrefValue(qint64(currentTool))},
                {QStringLiteral("previousTool"), PrefValue(qint64(previousTool))}});
}

QCoro::Task<bool> Document::redo_select(Action &action) {
  auto keep = weak_from_this().lock();
  if (!canvasView || !action.stroke) co_return false;
  std::shared_ptr<CanvasView> v = canvasView;
  switchToLasso();
  ZT_AWAIT(waitForBackups());
  const std::optional<QImage> backup =
      action.backupId ? readRawBackup(combinePath(tempFolder(), *action.backupId), canvasWidth, canvasHeight)
                      : std::nullopt;
  if (!backup) {
    // Without the drawing before the lift the selection cannot float again;
    // the drawing stays as the undo left it.
    undoFailures << QStringLiteral("Cannot float the selection again: its backup is missing or damaged.");
    co_return false;
  }
  Stroke &s = *action.stroke;
  if (s.pasted) {
    v->canvasContentsEquals(*backup);
    v->unPremultiplyCanvasContents();
    if (s.liftedImage) {
      // The selection owns pixels of its own, not a view shared with a clone.
      const QImage img = s.liftedImage->getImage();
      if (!img.isNull()) s.liftedImage->setImage(img.copy());
    }
  } else {
    v->canvasContentsEquals(v->cutoutlasso(*backup, s));
    v->unPremultiplyCanvasContents();
    v->feather = s.blur;
  }
  canvasChanged = true;
  history.limitUndoStack();
  history.setCanUndo(true);
  v->showSelectionInPanel(s);
  v->lassoPanel.pasteEnabled = true;
  v->setMode(Mode::lasso);
  v->drawCanvas();
  co_return true;
}

}  // namespace zt
