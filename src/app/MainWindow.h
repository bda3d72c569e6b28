#pragma once

#include <QFileDialog>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "document/DocumentHost.h"

namespace zt {

class CanvasWidget;
class ColourControls;
class Document;
class HiddenFeaturesMenu;
class LayerControls;
class PlaybackControls;
class SelectionControls;
class TimingControls;
class TimelineView;
class DocumentScreenState;
namespace keys {
class DocumentBindings;
}

// The application's document host with real dialogs; every document it makes
// has a canvas view.
class AppHost : public DocumentHost {
 public:
  // Called when closing ended with no project left open.
  std::function<void(int)> onExit;
  void exitProcess(int code) override;
  std::shared_ptr<Document> makeDocument() override;
  QCoro::Task<void> myalert(QString text, QString title = QString()) override;
  QCoro::Task<void> refusalMessage(QString text) override;
  QCoro::Task<void> showError(QString reason, QString details) override;
  QCoro::Task<QString> askQuestion(QString title, QString text, QStringList buttons,
                                   QString defaultButton = QString()) override;
  QCoro::Task<std::optional<QString>> savePanel(QStringList extensions, QString title, QString folder,
                                                QString fileName) override;
  // The window's counted freeze (see Shell).
  void freezeUI(bool recordCanvas = true) override;
  void unfreezeUI() override;
  // Long operations show their caption and progress here (the window's
  // status bar); none: nowhere.
  std::function<void(const QString &)> showProgress;
  void hudStart(const QString &caption) override;
  // The overlay with a spinner instead of a bar (work of no known length,
  // such as opening a project).
  void hudStart(const QString &caption, bool spinner);
  void hudSetProgress(qint64 done, qint64 total) override;
  void hudHide() override;
  // The open panels of import and the layer chooser (ImportControls.cpp).
  QCoro::Task<std::optional<QString>> openPanel(QString title, QStringList extensions) override;
  QCoro::Task<std::optional<QStringList>> openPanelMultiple(QString title, QStringList extensions) override;
  QCoro::Task<void> showImportProjectDialog2(std::shared_ptr<Document> document, QString folder) override;
  QCoro::Task<std::optional<QString>> chooseProjectToImport(std::shared_ptr<Document> document) override;
  // Escape on the frozen window stops the long operation that set it.
  void setEscapeHandler(std::function<void()> handler) override;
  // W or F4 of the close keys still down (the key tracker forgets keys when
  // the window loses the focus, so this never waits for ever).
  bool closeKeysHeld() const override;

 private:
  QString hudCaption_;
};

// The project save panel. A folder whose name ends in ".zt" is a project,
// not a place: choosing or typing one answers that project (the caller then
// asks whether to replace it) instead of opening the folder. It starts in the
// last folder a project was saved in, else the user's documents folder.
class ProjectSaveDialog : public QFileDialog {
  Q_OBJECT
 public:
  ProjectSaveDialog(QWidget *parent, const QString &title, const QString &folder, const QString &fileName);
  // The chosen path once the dialog was accepted.
  QString chosenPath() const { return chosen_; }
  // The folder the panel starts in when the caller proposes none.
  static QString startFolder();
  static void rememberFolder(const QString &projectPath);

 public slots:
  void accept() override;

 private:
  void choose(const QString &path);
  QString chosen_;
  bool choosing_ = false;
};

// The window that hosts one document's canvas until the document screen and
// the shell exist: keys choose the tools, Ctrl+Z / Ctrl+Shift+Z undo and
// redo, Ctrl+S saves; the timing keys, the "Timeline" menu and the status
// line are TimingControls.
class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(AppHost &host, QWidget *parent = nullptr);

  // Opens a project folder (none: a new untitled project) and shows its
  // canvas. A folder that cannot be opened falls back to a new project.
  QCoro::Task<std::shared_ptr<Document>> openProject(std::optional<QString> path);
  // Shows a document that is open already (the shell's document view).
  QCoro::Task<void> showOpened(std::shared_ptr<Document> document);
  // Queued save of the shown project.
  QCoro::Task<void> save();

  CanvasWidget *canvas() const { return canvas_; }
  TimingControls *timing() const { return timing_; }
  LayerControls *layerControls() const { return layers_; }
  PlaybackControls *playbackControls() const { return playback_; }
  // The timeline panel under the canvas.
  TimelineView *timeline() const { return timeline_; }
  SelectionControls *selectionControls() const { return selection_; }
  // The document screen that fills the window.
  DocumentScreenState *documentScreen() const { return screen_; }
  // The colour panel, presets and canvas size dialog.
  ColourControls *colourControls() const { return colour_; }
  std::shared_ptr<Document> document() const { return document_; }

 protected:
  // Closing asks about unsaved changes first (the document's close question);
  // the window goes only once the project is closed.
  void closeEvent(QCloseEvent *event) override;

 private:
  void showDocument(std::shared_ptr<Document> document);
  void selectTool(int tool);
  void changeBrushSize(int tool, int delta);
  // The document screen's keys on this window (see DocumentBindings).
  void installKeys(std::shared_ptr<Document> document);
  void updateTitle();
  // The canvas above the timeline panel.
  void showTimeline(std::shared_ptr<Document> document);

  AppHost &host_;
  std::shared_ptr<Document> document_;
  CanvasWidget *canvas_ = nullptr;
  TimingControls *timing_ = nullptr;
  bool closeAllowed_ = false;
  bool closeAsked_ = false;
  LayerControls *layers_ = nullptr;
  PlaybackControls *playback_ = nullptr;
  TimelineView *timeline_ = nullptr;
  SelectionControls *selection_ = nullptr;
  HiddenFeaturesMenu *hidden_ = nullptr;
  DocumentScreenState *screen_ = nullptr;
  ColourControls *colour_ = nullptr;
  QPointer<keys::DocumentBindings> bindings_;
};

}  // namespace zt
