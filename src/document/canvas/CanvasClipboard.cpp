// Copy and paste of floating selections through the system clipboard.

#include <QDebug>

#include "document/Await.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "document/EditGuard.h"
#include "document/canvas/CanvasView.h"
#include "paint/Clipboard.h"
#include "paint/Lasso.h"
#include "paint/SelectionRecords.h"
#include "utils/ImageExtensions.h"
#include "utils/Prefs.h"

namespace zt {

namespace canvas_clipboard {

// The last Copy, shared by every open document: the selection's Stroke (no
// pixels, marked pasted) and its pixels as decoded back from the clipboard's
// PNG bytes, so a later paste of those bytes compares equal.
struct CopyBuffer {
  // Null until the first copy, so readers test it before use.
  std::unique_ptr<Stroke> stroke;
  QImage image;
};
// The function-local static is built on the first call and lives until the program ends. Callers
// get a reference to that one buffer, so what copyPressed() stores is what copytoclipboard() and
// pasteImage() read later.
CopyBuffer &copyBuffer() {
  static CopyBuffer b;
  return b;
}

}  // namespace canvas_clipboard
using namespace canvas_clipboard;

// Fills the shared buffer first, then has the view encode it for the system clipboard. Without a
// floating selection it returns early and the previous copy stays in the buffer.
QCoro::Task<void> Document::copyPressed() {
  // Holds the document alive while the coroutine is suspended.
  auto keep = weak_from_this().lock();
  ifPlayingThenStop();
  Stroke *s = canvasView && canvasView->isLassoing() ? floatingStroke(history) : nullptr;
  if (!s) co_return;
  CopyBuffer &b = copyBuffer();
  b.stroke = s->copy();
  // A compressed lift is decoded rather than leaving the clipboard untouched.
  b.image = b.stroke->liftedImage ? b.stroke->liftedImage->getImage().copy() : QImage();
  if (b.stroke->liftedImage) b.stroke->liftedImage->dispose();
  // The pixels now live in b.image alone; pasteImage() compresses them afresh for each paste.
  b.stroke->liftedImage.reset();
  b.stroke->pasted = true;
  std::shared_ptr<CanvasView> v = canvasView;
  ZT_AWAIT(v->copytoclipboard());
}

// Works from the shared buffer, not from the view's own selection, so copyPressed() must have
// filled it. When encoding fails the buffer keeps its stroke and image, but nothing is written to
// the clipboard.
QCoro::Task<void> CanvasView::copytoclipboard() {
  CopyBuffer &b = copyBuffer();
  if (!b.stroke || b.image.isNull()) co_return;
  auto encode = getPngEncoded(b.image);
  const QByteArray png = co_await encode;
  if (png.isEmpty()) {
    qInfo().noquote() << "cannot encode the selection for the clipboard";
    co_return;
  }
  writePngToClipboard(png);
  const PastedImage decoded = decodeClipboardImage(png);
  if (!decoded.image.isNull()) b.image = decoded.image;
}

// Only fetches and decodes the clipboard; pasteImage() places the result. No PNG, or a null image
// without an error text, ends the paste silently.
QCoro::Task<void> Document::pastePressed() {
  auto keep = weak_from_this().lock();
  if (!mayEditLayer(*this, currentLayer, LayerEdit::pixels)) co_return;
  const std::optional<QByteArray> png = readPngFromClipboard();
  if (!png) co_return;
  const PastedImage pasted = decodeClipboardImage(*png);
  if (!pasted.error.isEmpty()) {
    // Too large to hold: said, not silently dropped.
    if (canvasView && canvasView->showMessage) canvasView->showMessage(pasted.error);
    ZT_AWAIT(host()->myalert(pasted.error));
    co_return;
  }
  if (pasted.image.isNull()) co_return;
  ZT_AWAIT(pasteImage(pasted.image));
}

QCoro::Task<void> Document::pasteImage(QImage image) {
  auto keep = weak_from_this().lock();
  if (!canvasView || !mayEditLayer(*this, currentLayer, LayerEdit::pixels) || image.isNull()) co_return;
  if (canvasView->showingCycle) co_return;
  std::shared_ptr<CanvasView> v = canvasView;
  switchToLasso();
  ifPlayingThenStop();
  ZT_AWAIT(ifLassoThenCancel());

  const int W = int(canvasWidth), H = int(canvasHeight);
  CopyBuffer &b = copyBuffer();
  // The sizes are compared before the pixels: a 200x100 image against a buffered 300x100 one is
  // foreign without sameAs() running.
  const bool own = b.stroke && !b.image.isNull() && image.size() == b.image.size() && sameAs(image, b.image);

  auto action = std::make_unique<SelectAction>();
  // The backup is taken before the cell below loses its blank mark.
  action->backupId = v->saveToBackup();
  if (Drawing *cell = currentCell()) {
    // Keeps the old blank state in the action; the next line overwrites it.
    action->flag = cell->isBlank;
    cell->isBlank = false;
    saveLayerData(currentLayer);
  }
  std::unique_ptr<Stroke> stroke;
  if (own) {
    stroke = b.stroke->copy();
    stroke->pasted = true;
    stroke->liftedImage = std::make_unique<CompressedImage>(b.image.copy());
    // Only the new copy is shifted. The buffered stroke keeps its x and y, so a second paste
    // starts from the same place.
    const QPointF shift = pasteShift(QSize(W, H), b.image.size());
    stroke->x += shift.x();
    stroke->y += shift.y();
  } else {
    // Another application's image: shrunk to fit, centred, with a
    // rectangular outline.
    stroke = std::make_unique<Stroke>(std::vector<StrokePoint>{}, Paint{}, v->brushSize, v->opacity, v->flow,
                                      v->brushType, false, 0, 0, 0, 0);
    stroke->isTransform = true;
    stroke->pasted = true;
    QPainterPath outline;
    outline.setFillRule(lassoFillRule);
    outline.addRect(fitInsideRect(image.size(), W, H));
    stroke->lassoPath = outline;
    // Takes the same W and H as the outline above, so pixels and outline are fitted to the same
    // canvas.
    stroke->liftedImage = std::make_unique<CompressedImage>(fitInside(image, W, H));
  }
  action->stroke = std::move(stroke);
  // Taken before the action is moved away, since `action` is empty after addAction().
  const Stroke &placed = *action->stroke;
  addAction(std::move(action));
  updateChanged();
  v->showSelectionInPanel(placed);
  v->lassoPanel.pasteEnabled = true;
  v->setMode(Mode::lasso);
  v->drawCanvas();
  canvasChanged = true;
}

}  // namespace zt
