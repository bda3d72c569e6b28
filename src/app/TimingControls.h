#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

#include "controls/Popup.h"

class QLabel;
class QMainWindow;

namespace zt {

class Document;
class XoTextbox;

// The window's timing helpers: the label box over the current cell, the
// frame-rate popup, and a status line with the frame counter and the
// current drawing's length.
class TimingControls : public QObject {
  Q_OBJECT
 public:
  explicit TimingControls(QMainWindow &window);
  void attach(std::shared_ptr<Document> document);

  QLabel *statusLine() const { return status_; }
  // The panel of the open label or frame-rate popup (tests).
  QWidget *popup() const { return popup_; }

  // The label box of the screen's "Label drawing" button, and the frame-rate
  // popup of the title bar's "Change framerate".
  void labelDrawingPressed();
  void changeFrameratePressed();

 private:
  // Queues a command on the shown document, then shows the result.
  void queue(std::function<QCoro::Task<void>(Document &)> command);
  void refresh();
  // The common popup holding a caption and one text field; okay gets the
  // field's text.
  PopupFrame *makePopup(const QString &caption, const QString &text, std::function<void(QString)> okay,
                        PopupFrame::Options options, const std::function<void(XoTextbox &)> &shape);

  QMainWindow &window_;
  std::shared_ptr<Document> document_;
  QLabel *status_ = nullptr;
  QPointer<QWidget> popup_;
  QPointer<PopupFrame> frame_;
  std::weak_ptr<XoTextbox> field_;
};

}  // namespace zt
