#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

class QAction;
class QDialog;
class QLabel;
class QMainWindow;
class QMenu;

namespace zt {

class Document;

// The layer commands of the temporary window until the layer rows exist: a
// "Layer" menu with the add-layer entries, the current layer's layer-menu
// entries (blend mode, mask, lock, merge, delete), moving it up and down,
// choosing the layer above or below, and one-field popups for its opacity
// and name and for the background colour; a status line names the current
// layer. Every command runs through the action queue.
class LayerControls : public QObject {
  Q_OBJECT
 public:
  explicit LayerControls(QMainWindow &window);
  void attach(std::shared_ptr<Document> document);

  QMenu *menu() const { return menu_; }
  QLabel *statusLine() const { return status_; }
  QDialog *popup() const { return popup_; }
  // The entry with this text (without a check-mark prefix), or none.
  QAction *entry(const QString &text) const;

  void opacityPressed();
  void namePressed();
  void backgroundPressed();

 private:
  void queue(std::function<QCoro::Task<void>(Document &)> command);
  void updateMenu();
  void refresh();
  QDialog *makePopup(const QString &caption, const QString &text, std::function<void(QString)> okay,
                     bool closeOnFocusLoss);

  QMainWindow &window_;
  std::shared_ptr<Document> document_;
  QMenu *menu_ = nullptr;
  QMenu *blendMenu_ = nullptr;
  QLabel *status_ = nullptr;
  QPointer<QDialog> popup_;
};

}  // namespace zt
