/*
 * Runs the crop and resize dialog for the attached document: the request goes through doInOrder,
 * the document's cropResize calls back to show the dialog, and the dialog's own callback refreshes
 * the frames and then the canvas.
 */
#include "app/ColourControls.h"

#include <QMainWindow>
#include <QTimer>

#include "document/Await.h"
#include "document/Document.h"
#include "document/canvas/CanvasView.h"
#include "document/canvas/CanvasWidget.h"
#include "document/screen/CropResizeDialog.h"
#include "utils/ActionQueue.h"

namespace zt {

ColourControls::ColourControls(QMainWindow &window) : QObject(&window), window_(window) {}

void ColourControls::attach(std::shared_ptr<Document> document, CanvasWidget *canvas) {
  document_ = std::move(document);
  canvas_ = canvas;
}

void ColourControls::openResizeDialog() {
  if (!document_ || CropResizeDialog::openDialog()) return;
  std::weak_ptr<Document> weak = document_;
  QPointer<CanvasWidget> canvas = canvas_;
  QPointer<QMainWindow> window(&window_);
  // The task captures only weak references, so a pending request does not keep the document alive;
  // it ends quietly if the document or the window has gone by then.
  detach(doInOrder([weak, canvas, window]() -> QCoro::Task<void> {
    auto d = weak.lock();
    if (!d || !window) co_return;
    ZT_AWAIT(d->cropResize([window, canvas](std::shared_ptr<Document> doc) -> QCoro::Task<void> {
      if (!window) co_return;
      // After the rewrite the canvas shows the new size, fitted again.
      CropResizeDialog::showCropResizeDialog(doc, window, [canvas, weak = std::weak_ptr<Document>(doc)] {
        if (auto d = weak.lock()) d->refreshFrames();
        // The frames are refreshed even when the canvas is gone; only the view steps below need
        // it.
        if (!canvas) return;
        canvas->view().setZoom(0);
        canvas->viewChanged();
        canvas->zoomChanged();
        canvas->update();
      });
      co_return;
    }));
  }));
}

}  // namespace zt
