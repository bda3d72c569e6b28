#pragma once

// The home screen shown while no project is open: "Open project" and
// "New project", each 250 x 50, 28 apart (interface units), centred on the
// dark background.

#include <QPointer>
#include <QTextBrowser>
#include <QWidget>
#include <memory>

#include "controls/XoButton.h"

namespace zt {

class App;

// The news message: rendered from the fetched fragment alone. Nothing the
// fragment names (images, style sheets, local files) is loaded, and a link
// is handed to the browser, never followed here.
class MessageView : public QTextBrowser {
 public:
  explicit MessageView(QWidget *parent);

 protected:
  QVariant loadResource(int type, const QUrl &name) override;
};

class HomeScreenView : public QWidget {
 public:
  HomeScreenView(QWidget *parent, XoButton &open, XoButton &create);
  // Reads the news message anew.
  void rebuild();
  MessageView *messageView() const { return message_; }
  // Places the buttons again (after a change of the interface scale) and
  // reads the news message anew.
  void relayout();

 protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void showEvent(QShowEvent *event) override;
  // Files dropped here go to the host channel's "dropFiles".
  void dragEnterEvent(QDragEnterEvent *event) override;
  void dragMoveEvent(QDragMoveEvent *event) override;
  void dropEvent(QDropEvent *event) override;

 private:
  void place();
  XoButton &open_, &create_;
  MessageView *message_ = nullptr;
  QString shownHtml_;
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
  // The news message's box: its width, and the space left above the
  // buttons and inside the box.
  static constexpr int messageWidth = 600, messageBottomAboveMiddle = 64, messageMargin = 10;
};

}  // namespace zt
