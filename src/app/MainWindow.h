#pragma once

#include <QMainWindow>
#include <memory>
#include <optional>

#include "document/DocumentHost.h"

namespace zt {

class CanvasWidget;
class Document;
class LayerControls;
class TimingControls;

// The application's document host with real dialogs; every document it makes
// has a canvas view.
class AppHost : public DocumentHost {
 public:
  std::shared_ptr<Document> makeDocument() override;
  QCoro::Task<void> myalert(QString text, QString title = QString()) override;
  QCoro::Task<QString> askQuestion(QString title, QString text, QStringList buttons) override;
  QCoro::Task<std::optional<QString>> savePanel(QStringList extensions, QString title, QString folder,
                                                QString fileName) override;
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
  TimingControls *timing() const { return timing_; }
  LayerControls *layerControls() const { return layers_; }
  std::shared_ptr<Document> document() const { return document_; }

 private:
  void showDocument(std::shared_ptr<Document> document);
  void selectTool(int tool);
  void changeBrushSize(int delta);
  void updateTitle();

  AppHost &host_;
  std::shared_ptr<Document> document_;
  CanvasWidget *canvas_ = nullptr;
  TimingControls *timing_ = nullptr;
  LayerControls *layers_ = nullptr;
};

}  // namespace zt
