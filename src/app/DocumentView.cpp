#include "app/DocumentView.h"

#include "app/MainWindow.h"
#include "document/Await.h"
#include "document/canvas/CanvasWidget.h"

namespace zt {

QCoro::Task<QWidget *> makeDocumentView(AppHost &host, std::shared_ptr<Document> document, QWidget *parent) {
  // For now the view is the window that held one document: canvas, timeline
  // panel and its menus, placed inside the root as a plain child.
  auto *view = new MainWindow(host, parent);
  view->setWindowFlags(Qt::Widget);
  QPointer<MainWindow> guard(view);
  ZT_AWAIT(view->showOpened(document));
  co_return guard.data();
}

QRect documentViewCanvasRect(QWidget *view) {
  auto *window = qobject_cast<MainWindow *>(view);
  if (!window || !window->canvas() || !window->canvas()->isVisible()) return {};
  return QRect(window->canvas()->mapTo(view, QPoint(0, 0)), window->canvas()->size());
}

}  // namespace zt
