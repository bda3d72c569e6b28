#pragma once

#include <QMainWindow>
#include <QMenu>
#include <functional>
#include <memory>
#include <optional>

#include "document/DocumentHost.h"

namespace zt {

class CanvasWidget;
class Document;

// The application's document host with real dialogs; every document it makes
// has a canvas view.
class AppHost : public DocumentHost {
 public:
  std::shared_ptr<Document> makeDocument() override;
  QCoro::Task<void> myalert(QString text, QString title = QString()) override;
  QCoro::Task<QString> askQuestion(QString title, QString text, QStringList buttons) override;
  QCoro::Task<std::optional<QString>> savePanel(QStringList extensions, QString title, QString folder,
                                                QString fileName) override;
  // Long operations show their caption and progress here (the window's
  // status bar); none: nowhere.
  std::function<void(const QString &)> showProgress;
  void hudStart(const QString &caption) override;
  void hudSetProgress(qint64 done, qint64 total) override;
  void hudHide() override;

 private:
  QString hudCaption_;
};

// The window that hosts one document's canvas until the document screen and
// the shell exist: keys choose the tools, Ctrl+Z / Ctrl+Shift+Z undo and
// redo, Ctrl+S saves.
class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(AppHost &host, QWidget *parent = nullptr);

  // Opens a project folder (none: a new untitled project) and shows its
  // canvas. A folder that cannot be opened falls back to a new project.
  QCoro::Task<std::shared_ptr<Document>> openProject(std::optional<QString> path);
  // Queued save of the shown project.
  QCoro::Task<void> save();

  CanvasWidget *canvas() const { return canvas_; }
  // The Timeline menu: cycles of the current drawing and the camera keys of
  // the frame under the playhead.
  QMenu *timelineMenu() const { return timelineMenu_; }
  std::shared_ptr<Document> document() const { return document_; }

 private:
  void showDocument(std::shared_ptr<Document> document);
  void selectTool(int tool);
  void changeBrushSize(int delta);
  void updateTitle();
  void buildTimelineMenu();
  // Runs a document command through the action queue.
  void queue(std::function<QCoro::Task<void>(Document &)> command);
  void updateTimelineMenu();
  void showCycleSettings();

  AppHost &host_;
  std::shared_ptr<Document> document_;
  CanvasWidget *canvas_ = nullptr;
  QMenu *timelineMenu_ = nullptr;
  QAction *easeIn_ = nullptr;
  QAction *easeOut_ = nullptr;
};

}  // namespace zt
