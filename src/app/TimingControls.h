#pragma once

#include <qcoro/qcorotask.h>

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

class QLabel;
class QMainWindow;
class QMenu;
class QDialog;
class QLineEdit;

namespace zt {

class Document;

// The timing commands of the temporary window until the timeline screen
// exists: the default keys for stepping, retiming, adding, moving and
// deleting drawings, a "Timeline" menu (label, link setting, playback range,
// frame rate) and a status line with the frame counter and the current
// drawing's length.
class TimingControls : public QObject {
  Q_OBJECT
 public:
  explicit TimingControls(QMainWindow &window);
  void attach(std::shared_ptr<Document> document);

  QLabel *statusLine() const { return status_; }
  QMenu *menu() const { return menu_; }
  // The open label or frame-rate popup (tests).
  QDialog *popup() const { return popup_; }

  // The menu entries.
  void labelDrawingPressed();
  void changeFrameratePressed();
  void playbackStartPressed();
  void playbackEndPressed();
  void setLinkSetting(int value);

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
  QMenu *menu_ = nullptr;
  QMenu *linkMenu_ = nullptr;
  QPointer<QDialog> popup_;
};

}  // namespace zt
