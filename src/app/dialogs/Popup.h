#pragma once

// The one modal dialog frame: a dark panel of a given size in the middle of
// the window over a dimmed interface, the content on top and, with an okay
// action, a row of "Cancel" (closes) and "Okay" (runs the action, which
// closes the panel itself when it accepts). Escape closes it and Enter runs
// the okay action; a tap outside closes it only when it is dismissable.

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "controls/XoButton.h"

namespace zt {

class PopupFrame : public QWidget {
 public:
  struct Options {
    bool dismissable = true;
    std::function<void()> okay;  // none: no button row
    bool allowEnterKey = true;
  };
  PopupFrame(QWidget *window, double width, double height, QWidget *content, Options options);
  ~PopupFrame() override;

  // Takes the panel away; whoever awaits it resumes.
  void closePopup();
  QWidget *panel() const { return panel_; }
  XoButton *okayButton() const { return okay_.get(); }
  XoButton *cancelButton() const { return cancel_.get(); }
  bool isClosed() const { return closed_; }
  std::function<void()> onClosed;

 protected:
  bool event(QEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void place();
  QWidget *panel_ = nullptr;
  std::unique_ptr<XoButton> cancel_, okay_;
  Options options_;
  QSize size_;
  bool closed_ = false;
};

// Shows the content in a popup over the window; completes when it closes.
QCoro::Task<void> showPopup(QWidget *window, double width, double height, QWidget *content,
                            PopupFrame::Options options = {});

}  // namespace zt
