#pragma once

#include <QObject>
#include <memory>

class QMainWindow;
class QMenu;
class QAction;

namespace zt {

class AppHost;
class Document;

// With the hidden feature set switched on, the temporary window gets the
// menu "Xo" (the shot preparation, Ctrl+Shift+O, and the layout export) and
// a "Hidden features" menu with the cycle and canvas tools. Every entry runs
// through the action queue, so none interleaves with a queued edit.
class HiddenFeaturesMenu : public QObject {
  Q_OBJECT
 public:
  HiddenFeaturesMenu(QMainWindow &window, AppHost &host);
  void attach(std::shared_ptr<Document> document);

  QMenu *xoMenu() const { return xo_; }
  QMenu *toolsMenu() const { return tools_; }

 private:
  AppHost &host_;
  std::shared_ptr<Document> document_;
  QMenu *xo_ = nullptr;
  QMenu *tools_ = nullptr;
  QAction *layoutExport_ = nullptr;
};

}  // namespace zt
