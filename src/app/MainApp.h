#pragma once

// The root window, without a system frame: the title bar (logo, menus,
// project switcher, caption buttons), a black line and the body, which shows
// the current root screen, all inside a white border of one pixel; above
// them the frozen picture, the floating control of a timeline drag, the
// progress overlay and the cursor resetter (both kept by the shell).
// Closing the window is a quit.

#include <QPointer>
#include <QSet>
#include <QStackedWidget>
#include <QWidget>
#include <memory>

namespace zt {

class App;
class MainMenu;
class TitleBar;

class MainApp : public QWidget {
 public:
  explicit MainApp(App &app);
  ~MainApp() override;

  QWidget *bar() const;
  TitleBar *titleBar() const { return bar_; }
  // Builds the menus anew for the state of this moment (every root rebuild).
  void rebuildMenu();
  const MainMenu *mainMenu() const { return menu_.get(); }
  int menuBuilds = 0;
  QStackedWidget *body() const { return body_; }
  // Floats above everything during a timeline drag; none when unset.
  void setDragOverlayControl(QWidget *control);
  QWidget *dragOverlayControl() const { return dragOverlay_; }
  // Whether a key is held down now (for the waits of the close keys).
  bool keyHeld(int key) const { return held_.contains(key); }

 protected:
  void closeEvent(QCloseEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;
  void showEvent(QShowEvent *event) override;

 private:
  // After one of the program's own windows closed: the keys come back here
  // unless another of them holds them.
  void takeKeysBack();
  App &app_;
  TitleBar *bar_ = nullptr;
  std::unique_ptr<MainMenu> menu_;
  QStackedWidget *body_ = nullptr;
  QPointer<QWidget> dragOverlay_;
  QSet<int> held_;
};

}  // namespace zt
