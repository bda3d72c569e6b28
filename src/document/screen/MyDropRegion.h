#pragma once

// The drop target around a document's screen: files dragged from another
// program and dropped anywhere on it are imported into that document (not
// into whichever document is current), in the order of the dropped items,
// through the action queue.

#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

class QMimeData;

namespace zt {

class Document;

class MyDropRegion : public QWidget {
 public:
  MyDropRegion(std::weak_ptr<Document> document, QWidget *child, QWidget *parent = nullptr);
  std::weak_ptr<Document> document;
  QWidget *child = nullptr;

  // The local paths of the dropped items, in item order; items that are no
  // files give none.
  static QStringList droppedPaths(const QMimeData *data);
  // What a drop hands to the import; tests may record it. By default the
  // document's importFiles, queued.
  std::function<void(std::shared_ptr<Document>, QStringList)> importer;

 protected:
  void dragEnterEvent(QDragEnterEvent *event) override;
  void dragMoveEvent(QDragMoveEvent *event) override;
  void dropEvent(QDropEvent *event) override;
};

}  // namespace zt
