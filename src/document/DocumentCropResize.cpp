// Opening the resize or crop/expand dialog: the picture it previews.

#include "document/Await.h"
#include "document/Document.h"
#include "document/canvas/CanvasView.h"

namespace zt {

QCoro::Task<void> Document::cropResize(
    std::function<QCoro::Task<void>(std::shared_ptr<Document>)> showDialog) {
  auto keep = weak_from_this().lock();
  if (!keep) co_return;
  ZT_AWAIT(saveCurrentDrawing());
  if (canvasView) {
    auto flat = canvasView->getAllLayers(2, false);
    cropResizeImage = co_await flat;
  }
  if (showDialog) ZT_AWAIT(showDialog(keep));
}

}  // namespace zt
