/*
 * Wraps a document's widget in a drop target that fills the same room. A drop is filtered to local
 * paths and handed to the replaceable importer, whose default queues the import.
 */
#include "document/screen/MyDropRegion.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QVBoxLayout>

#include "controls/OutsideText.h"
#include "document/Await.h"
#include "document/Document.h"
#include "utils/ActionQueue.h"

namespace zt {

MyDropRegion::MyDropRegion(std::weak_ptr<Document> d, QWidget *c, QWidget *parent)
    : QWidget(parent), document(std::move(d)), child(c) {
  setObjectName(QStringLiteral("dropRegion"));
  setAcceptDrops(true);
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  if (child) column->addWidget(child);
  importer = [](std::shared_ptr<Document> doc, QStringList paths) {
    std::weak_ptr<Document> weak = doc;
    // The queued task holds the document weakly, so waiting in the queue does not keep it alive;
    // if it has closed by then, nothing is imported.
    detach(doInOrder([weak, paths]() -> QCoro::Task<void> {
      if (auto d = weak.lock()) ZT_AWAIT(d->importFiles(paths));
    }));
  };
}

QStringList MyDropRegion::droppedPaths(const QMimeData *data) {
  QStringList paths;
  if (!data) return paths;
  for (const QUrl &url : data->urls())
    if (url.isLocalFile()) paths << QDir::cleanPath(url.toLocalFile());
  return paths;
}

void MyDropRegion::dragEnterEvent(QDragEnterEvent *event) {
  acceptCopyOnly(event);
}

void MyDropRegion::dragMoveEvent(QDragMoveEvent *event) {
  acceptCopyOnly(event);
}

void MyDropRegion::dropEvent(QDropEvent *event) {
  if (!acceptCopyOnly(event)) return;
  auto doc = document.lock();
  // The document may be gone while the widget still stands, and an empty importer would throw when
  // called.
  if (!doc || !importer) return;
  importer(doc, droppedPaths(event->mimeData()));
}

}  // namespace zt
