#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>

class QAction;
class QMainWindow;
class QMenu;
class QMimeData;

namespace zt {

class Document;

// Import in the temporary window: the File menu's "Import image(s)",
// "Import video", "Import audio" and "Import project" (files dropped on the
// document's content go through its drop region). Every import runs through the action queue,
// so no other command changes the layers while files are copied into the
// next layer's folder.
class ImportControls : public QObject {
  Q_OBJECT
 public:
  explicit ImportControls(QMainWindow &window);
  void attach(std::shared_ptr<Document> document);

  QMenu *menu() const { return menu_; }
  QAction *entry(const QString &text) const;
 private:
  void queueImport(std::function<QCoro::Task<void>(Document &)> command);

  QMainWindow &window_;
  std::shared_ptr<Document> document_;
  QMenu *menu_ = nullptr;
};

}  // namespace zt
