#pragma once

#include <QObject>
#include <memory>

class QLabel;
class QMainWindow;

namespace zt {

class Document;

// The status line that names the current layer and its settings. The layer
// commands themselves are the screen's: the layer rows and their menus, the
// add-layer button and the colour panel's background colour.
class LayerControls : public QObject {
  Q_OBJECT

 public:
  explicit LayerControls(QMainWindow &window);

  void attach(std::shared_ptr<Document> document);
  QLabel *statusLine() const { return status_; }
  // Shows the current layer again.
  void refresh();

 private:

  std::shared_ptr<Document> document_;
  QLabel *status_ = nullptr;
};

}  // namespace zt
