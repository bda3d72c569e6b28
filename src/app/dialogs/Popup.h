#pragma once

// The one modal dialog frame: a dark rounded panel of a given size in the
// middle of the window over a dimmed interface, the content on top and, with
// an okay action, a row of "Cancel" (closes) and "Okay" (runs the action,
// which closes the panel itself when it accepts; held for a second it runs
// longOkay instead). Escape closes it and Enter runs the okay action; every
// other key stays with it. A tap outside closes it only when it is
// dismissable. It stays usable while the interface is frozen.

#include <qcoro/qcorotask.h>

#include <QMargins>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "controls/XoButton.h"

namespace zt {

class PopupFrame : public QWidget {
 public:
  struct Options {
    bool dismissable = true;
    std::function<void()> okay;  // none: no button row
    bool allowEnterKey = true;
    std::function<void()> longOkay;  // none: holding Okay is a plain press
    QMargins padding{16, 12, 16, 16};
    bool shadow = true;
    // While a popup with this key is up, another one with it is not shown.
    QString key;
  };
  PopupFrame(QWidget *window, double width, double height, QWidget *content, Options options);
  ~PopupFrame() override;

  // Takes the panel away; whoever awaits it resumes with `result`.
  void closePopup(std::optional<QVariant> result = std::nullopt);
  QWidget *panel() const { return panel_; }
  XoButton *okayButton() const { return okay_.get(); }
  XoButton *cancelButton() const { return cancel_.get(); }
  bool isClosed() const { return closed_; }
  std::optional<QVariant> result() const { return result_; }
  std::function<void()> onClosed;
  // Whether a popup with this key is up.
  static bool isUp(const QString &key);

 protected:
  bool event(QEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void place();
  void finish();
  QWidget *panel_ = nullptr;
  std::unique_ptr<XoButton> cancel_, okay_;
  Options options_;
  QSize size_;
  bool closed_ = false;
  // What had the keys when the frame opened; they go back to it.
  QPointer<QWidget> focusBefore_;
  void giveFocusBack();
  std::optional<QVariant> result_;
};

// Shows the content in a popup over the window; completes when it closes,
// with the value it was closed with (none: Escape, Cancel, a tap outside, or
// a popup with the same key was up already and nothing was shown).
QCoro::Task<std::optional<QVariant>> showPopup(QWidget *window, double width, double height, QWidget *content,
                                               PopupFrame::Options options = {});

}  // namespace zt
