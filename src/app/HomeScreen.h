#pragma once

// The home screen shown while no project is open: "Open project" and
// "New project", each 250 x 50, 28 apart, centred on the dark background.

#include <QPointer>
#include <QWidget>
#include <memory>

#include "controls/XoButton.h"

namespace zt {

class App;

class HomeScreenView : public QWidget {
 public:
  HomeScreenView(QWidget *parent, XoButton &open, XoButton &create);

 protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  // Files dropped here go to the host channel's "dropFiles".
  void dragEnterEvent(QDragEnterEvent *event) override;
  void dropEvent(QDropEvent *event) override;

 private:
  void place();
  XoButton &open_, &create_;
};

class HomeScreenDesktop {
 public:
  explicit HomeScreenDesktop(App &app);
  ~HomeScreenDesktop();
  QPointer<HomeScreenView> view;
  XoButton openProjectButton{QStringLiteral("Open project")};
  XoButton newProjectButton{QStringLiteral("New project")};
  // Rebuilds the view; nothing while it is not shown.
  void invalidate();
  static constexpr int buttonWidth = 250, buttonHeight = 50, gap = 28;
};

}  // namespace zt
