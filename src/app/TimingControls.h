#pragma once

#include <qcoro/qcorotask.h>

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

class QLabel;
class QMainWindow;
class QDialog;
class QLineEdit;

namespace zt {

class Document;

// The window's timing helpers: the label box over the current cell, the
// frame-rate popup, and a status line with the frame counter and the
// current drawing's length.
class TimingControls : public QObject {
  Q_OBJECT
 public:
  explicit TimingControls(QMainWindow &window);
  void attach(std::shared_ptr<Document> document);

  QLabel *statusLine() const { return status_; }
  // The open label or frame-rate popup (tests).
  QDialog *popup() const { return popup_; }

  // The label box of the screen's "Label drawing" button, and the frame-rate
  // popup of the title bar's "Change framerate".
  void labelDrawingPressed();
  void changeFrameratePressed();

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  // Queues a command on the shown document, then shows the result.
  void queue(std::function<QCoro::Task<void>(Document &)> command);
  void refresh();
  QDialog *makePopup(const QString &caption, const QString &text, std::function<void(QString)> okay,
                     bool closeOnFocusLoss);

  QMainWindow &window_;
  std::shared_ptr<Document> document_;
  QLabel *status_ = nullptr;
  QPointer<QDialog> popup_;
};

}  // namespace zt
