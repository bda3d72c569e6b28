#pragma once

#include <QObject>
#include <memory>

class QMainWindow;
class QMenu;
class QAction;

namespace zt {

class AppHost;
class Document;

// With the hidden feature set switched on, the window keeps a "Hidden
// features" menu with the cycle and canvas tools, which the timeline
// controls' duration caption opens. Every entry runs through the action
// queue, so none interleaves with a queued edit.
class HiddenFeaturesMenu : public QObject {
  Q_OBJECT
 public:
  HiddenFeaturesMenu(QMainWindow &window, AppHost &host);
  void attach(std::shared_ptr<Document> document);

  QMenu *toolsMenu() const { return tools_; }

 private:
  AppHost &host_;
  std::shared_ptr<Document> document_;
  QMenu *tools_ = nullptr;
};

}  // namespace zt
