#pragma once

// The root window: the bar (the menu bar's place) over the body, which shows
// the current root screen; above them the frozen picture, the floating
// control of a timeline drag, the progress overlay and the cursor resetter
// (both kept by the shell). Closing the window is a quit.

#include <QPointer>
#include <QSet>
#include <QStackedWidget>
#include <QWidget>

namespace zt {

class App;

class MainApp : public QWidget {
 public:
  explicit MainApp(App &app);

  QWidget *bar() const { return bar_; }
  QStackedWidget *body() const { return body_; }
  // Floats above everything during a timeline drag; none when unset.
  void setDragOverlayControl(QWidget *control);
  QWidget *dragOverlayControl() const { return dragOverlay_; }
  // Whether a key is held down now (for the waits of the close keys).
  bool keyHeld(int key) const { return held_.contains(key); }

 protected:
  void closeEvent(QCloseEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  App &app_;
  QWidget *bar_ = nullptr;
  QStackedWidget *body_ = nullptr;
  QPointer<QWidget> dragOverlay_;
  QSet<int> held_;
};

}  // namespace zt
