#include "app/MainWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QCursor>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeySequence>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include "app/App.h"
#include "app/ColourControls.h"
#include "app/FilePanels.h"
#include "app/HiddenFeaturesMenu.h"
#include "app/LayerControls.h"
#include "app/PlaybackControls.h"
#include "app/SelectionControls.h"
#include "app/ShellEntryPoints.h"
#include "app/TimingControls.h"
#include "app/dialogs/ShowExportDialog.h"
#include "controls/Kit.h"
#include "controls/OutsideText.h"
#include "controls/Popup.h"
#include "controls/Shell.h"
#include "controls/XoProgressBar.h"
#include "document/Await.h"
#include "document/Document.h"
#include "document/SecretDovikFeatures.h"
#include "document/SelectionBox.h"
#include "document/canvas/CanvasView.h"
#include "document/canvas/CanvasWidget.h"
#include "document/keys/DocumentBindings.h"
#include "document/keys/KeyTracker.h"
#include "document/screen/DocumentScreen.h"
#include "document/screen/DocumentScreenState.h"
#include "document/screen/LayerRows.h"
#include "document/screen/MyDropRegion.h"
#include "document/timeline/TimelineView.h"
#include "media/FFmpeg.h"
#include "utils/ActionQueue.h"
#include "utils/DebugLog.h"
#include "utils/Prefs.h"

namespace zt {

// ---- host ------------------------------------------------------------------------------

std::shared_ptr<Document> AppHost::makeDocument() {
  auto document = std::make_shared<Document>(this);
  document->prefetchAfterFirstFrame = true;
  CanvasView::attach(*document);
  // The screen's controls come last, once the canvas view exists.
  DocumentScreen::attach(document);
  return document;
}

QCoro::Task<void> AppHost::myalert(QString text, QString title) {
  // On the console too, where a user who reports a problem finds it.
  qInfo().noquote() << (title.isEmpty() ? text : title + ": " + text);
  // Messages quote file names, error texts and ffmpeg's log.
  showPlainMessage(nullptr, QMessageBox::Information, title, text);
  co_return;
}

QCoro::Task<void> AppHost::refusalMessage(QString text) {
  // A panel over the dialog, in the same window: a box of its own would
  // take the keys only once the window manager gave it the focus, and hand
  // them back the same way, so the keys typed straight after the answer
  // could land before the field was ready for them.
  PopupFrame *dialog = PopupFrame::top();
  if (!dialog || !dialog->parentWidget()) {
    co_await myalert(std::move(text));
    co_return;
  }
  qInfo().noquote() << text;
  co_await showMessagePopup(dialog->parentWidget(), std::move(text));
}

QCoro::Task<void> AppHost::showError(QString reason, QString details) {
  QMessageBox box(QMessageBox::Critical, QString(), QString(), QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.setText(reason);
  // Shown as typed: a log is never read as markup.
  if (!details.isEmpty()) box.setDetailedText(details);
  box.exec();
  co_return;
}

namespace question_focus {
// Puts the keyboard focus of a question on the button Enter presses as the
// question shows and its window is first activated (the activation would
// otherwise put it on the first button). From then on the focus is the
// user's: Tab takes Enter along to the button it frames.
class FocusOnDefault : public QObject {
 public:
  explicit FocusOnDefault(QMessageBox &box) : box_(&box), enter_(box.defaultButton()) {
    box.installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (watched != box_ || !enter_ || activated_) return false;
    if (event->type() != QEvent::Show && event->type() != QEvent::WindowActivate) return false;
    if (event->type() == QEvent::WindowActivate) activated_ = true;
    QPointer<QPushButton> enter = enter_;
    auto frame = [enter] {
      if (enter && enter->isVisible() && !enter->hasFocus()) enter->setFocus(Qt::OtherFocusReason);
    };
    frame();
    QTimer::singleShot(0, enter_, frame);
    return false;
  }

 private:
  QPointer<QMessageBox> box_;
  QPointer<QPushButton> enter_;
  bool activated_ = false;
};
}  // namespace question_focus

QCoro::Task<QString> AppHost::askQuestion(QString title, QString text, QStringList buttons,
                                          QString defaultButton) {
  QMessageBox box;
  box.setWindowTitle(title);
  // Texts name projects and files, which may hold anything.
  box.setTextFormat(Qt::PlainText);
  box.setText(text);
  std::vector<QAbstractButton *> made;
  for (const QString &b : buttons) {
    // "Cancel" is what Escape and the window's close answer, so a box put
    // away without a choice never takes a choice's way.
    const bool cancel = b == QLatin1String("Cancel");
    QPushButton *button = box.addButton(b, cancel ? QMessageBox::RejectRole : QMessageBox::ActionRole);
    // Enter presses the framed button.
    button->setAutoDefault(true);
    made.push_back(button);
    if (cancel) box.setEscapeButton(button);
    if (b == defaultButton) box.setDefaultButton(button);
  }
  // Without a default of its own, Enter would choose whichever button has
  // the focus (the first): it keeps things as they are instead.
  if (!box.defaultButton() && box.escapeButton())
    if (auto *cancel = qobject_cast<QPushButton *>(box.escapeButton())) box.setDefaultButton(cancel);
  // The focus frame is on the button Enter presses (Space presses the
  // framed one): the window's activation would otherwise put the focus on
  // the first button, whatever the default.
  question_focus::FocusOnDefault focusOnDefault(box);
  box.exec();
  for (size_t i = 0; i < made.size(); ++i)
    if (box.clickedButton() == made[i]) co_return buttons[int(i)];
  co_return QString();
}

QCoro::Task<std::optional<QString>> AppHost::savePanel(QStringList extensions, QString title, QString folder,
                                                       QString fileName) {
  if (!extensions.isEmpty() && extensions != QStringList{QStringLiteral("zt")}) {
    // Files other than projects: a plain save dialog with the one type.
    QFileDialog dialog(nullptr, title);
    dialog.setObjectName(QStringLiteral("fileSavePanel"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    QStringList patterns;
    for (const QString &e : extensions) patterns << QStringLiteral("*.") + e;
    dialog.setNameFilter(extensions.join(QStringLiteral(", ")).toUpper() + QStringLiteral(" (") +
                         patterns.join(QLatin1Char(' ')) + QStringLiteral(")"));
    dialog.setDirectory(folder.isEmpty() || !QFileInfo(folder).isDir() ? ProjectSaveDialog::startFolder()
                                                                       : folder);
    dialog.selectFile(fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) co_return std::nullopt;
    co_return dialog.selectedFiles().first();
  }
  ProjectSaveDialog dialog(nullptr, title, folder, fileName);
  if (dialog.exec() != QDialog::Accepted || dialog.chosenPath().isEmpty()) co_return std::nullopt;
  ProjectSaveDialog::rememberFolder(dialog.chosenPath());
  co_return dialog.chosenPath();
}

void AppHost::exitProcess(int code) {
  DocumentHost::exitProcess(code);
  if (onExit) onExit(code);
}

// ---- save panel -------------------------------------------------------------------------

namespace {
bool isProjectFolder(const QString &path) {
  return path.endsWith(QStringLiteral(".zt"), Qt::CaseInsensitive) && QFileInfo(path).isDir();
}
}  // namespace

ProjectSaveDialog::ProjectSaveDialog(QWidget *parent, const QString &title, const QString &folder,
                                     const QString &fileName)
    : QFileDialog(parent, title.isEmpty() ? QStringLiteral("Save") : title) {
  // The platform's own panel would open a ".zt" folder like any other.
  setOption(QFileDialog::DontUseNativeDialog, true);
  // Replacing a project is asked by the caller, about the project folder.
  setOption(QFileDialog::DontConfirmOverwrite, true);
  setAcceptMode(QFileDialog::AcceptSave);
  setFileMode(QFileDialog::AnyFile);
  setNameFilter(QStringLiteral("Projects (*.zt)"));
  setDirectory(folder.isEmpty() || !QFileInfo(folder).isDir() ? startFolder() : folder);
  selectFile(fileName);
  // A project folder double-clicked in the list is chosen, not entered.
  connect(this, &QFileDialog::directoryEntered, this, [this](const QString &dir) {
    if (isProjectFolder(dir)) choose(dir);
  });
}

QString ProjectSaveDialog::startFolder() {
  return projectPanelStartFolder();
}

void ProjectSaveDialog::rememberFolder(const QString &projectPath) {
  rememberProjectFolder(projectPath);
}

void ProjectSaveDialog::choose(const QString &path) {
  if (choosing_) return;
  choosing_ = true;
  chosen_ = QDir::cleanPath(path);
  QDialog::accept();
}

void ProjectSaveDialog::accept() {
  // What the name field shows is what the user chose. The list's selection
  // can say otherwise: the panel selects its suggestion (the project's own
  // name) once it has read the folder, which on a busy machine comes after
  // a quick user has typed a new name.
  QString typed;
  if (auto *field = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))) {
    const QString text = field->text();
    if (!text.isEmpty() && !text.startsWith(QLatin1Char('~')))
      typed = QDir::cleanPath(QDir::isAbsolutePath(text) ? text : directory().absoluteFilePath(text));
  }
  if (typed.isEmpty()) typed = selectedFiles().value(0);
  if (typed.isEmpty()) return;
  // "Walk" or "Walk.zt" naming an existing project is that project.
  const QString asProject =
      typed.endsWith(QStringLiteral(".zt"), Qt::CaseInsensitive) ? typed : typed + ".zt";
  if (isProjectFolder(asProject)) {
    choose(asProject);
    return;
  }
  // Any other folder is a place to go into; anything else a new project.
  if (QFileInfo(typed).isDir()) {
    QFileDialog::accept();
    return;
  }
  choose(typed);
}

// Long operations show on the window's progress overlay, and their caption
// and percentage in the status bar.
void AppHost::hudStart(const QString &caption) {
  hudStart(caption, false);
}

void AppHost::hudStart(const QString &caption, bool spinner) {
  hudCaption_ = caption;
  hud().start(caption, spinner);
  if (showProgress) showProgress(caption);
}

void AppHost::hudSetProgress(qint64 done, qint64 total) {
  hud().setProgress(done, total);
  if (showProgress && total > 0 && !hud().spinner)
    showProgress(hudCaption_ + QStringLiteral(" %1%").arg(qint64(100.0 * double(done) / double(total))));
}

void AppHost::hudHide() {
  hudCaption_.clear();
  hud().hide();
  if (showProgress) showProgress(QString());
}

void AppHost::setEscapeHandler(std::function<void()> handler) {
  DocumentHost::setEscapeHandler(handler);
  if (Shell *shell = Shell::instance()) shell->escapeWhileFrozen = std::move(handler);
}

bool AppHost::closeKeysHeld() const {
  const keys::KeyTracker &t = keys::KeyTracker::instance();
  return t.held('w') || t.held(keys::f(4));
}

// The menus are built anew at each freeze and unfreeze, as at every root
// rebuild.
void AppHost::freezeUI(bool recordCanvas) {
  if (Shell *shell = Shell::instance()) {
    if (freezePlace)
      shell->freezeUI(recordCanvas, *freezePlace);
    else
      shell->freezeUI(recordCanvas);
  }
  rebuildRoot();
}

void AppHost::unfreezeUI() {
  if (Shell *shell = Shell::instance()) shell->unfreezeUI();
  rebuildRoot();
}

// ---- window ----------------------------------------------------------------------------

MainWindow::MainWindow(AppHost &host, QWidget *parent) : QMainWindow(parent), host_(host) {
  setWindowTitle("Zeltra");
  QPointer<MainWindow> self(this);
  host_.onExit = [self](int) {
    if (!self) return;
    // Closed from inside a queued action: the window goes once it is done.
    self->closeAllowed_ = true;
    QTimer::singleShot(0, self, [self] {
      if (self) self->close();
    });
  };
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor::fromRgba(0xFF222222));
  setPalette(pal);
  setAutoFillBackground(true);
  resize(1280, 800);
  // The document's focus scope: it holds the keyboard whenever no field is
  // being edited. A press on anything of the screen that takes no focus of
  // its own (a cell, the ruler, a handle, the canvas, empty space) gives the
  // keys to it, and so ends the editing of a field.
  setFocusPolicy(Qt::ClickFocus);
  kit::markFocusScope(this);
  // The progress overlay and the freeze cover over the whole window; after a
  // popup the canvas shows its own cursor again.
  Shell::install(this, [this] {
    if (canvas_) canvas_->setCursor(canvas_->cursor());
  });

  auto add = [this](const QKeySequence &keys, auto slot) {
    auto *a = new QAction(this);
    a->setShortcut(keys);
    a->setShortcutContext(Qt::WindowShortcut);
    connect(a, &QAction::triggered, this, slot);
    addAction(a);
  };
  add(QKeySequence(Qt::Key_X), [this] {
    if (!canvas_) return;
    QPointer<CanvasWidget> c = canvas_;
    detach(doInOrder([c]() -> QCoro::Task<void> {
      if (!c) co_return;
      ZT_AWAIT(c->tools().switchPrevious());
    }));
  });
  add(QKeySequence(Qt::Key_C), [this] { selectTool(10); });
  // Comma and period step frames; with Alt they pick the onion-skin tools.
  add(QKeySequence(Qt::ALT | Qt::Key_Comma), [this] { selectTool(11); });
  add(QKeySequence(Qt::ALT | Qt::Key_Period), [this] { selectTool(12); });
  add(QKeySequence(Qt::Key_0), [this] {
    if (!canvas_) return;
    canvas_->view().setZoom(0);
    canvas_->viewChanged();
    canvas_->zoomChanged();
  });
  timing_ = new TimingControls(*this);
  layers_ = new LayerControls(*this);
  playback_ = new PlaybackControls(*this);
  selection_ = new SelectionControls(*this);
  hidden_ = new HiddenFeaturesMenu(*this, host_);
  colour_ = new ColourControls(*this);
  // The document screen's keys (B, E, F, L, the timing keys, Enter, Ctrl+Z,
  // Ctrl+S, ...) come from the bindings, installed with each shown document;
  // their editor opens from the settings. The window has no menu row of its
  // own: the application's commands are the title bar's menus, the
  // document's are the screen's buttons, rows and menus.
  QPointer<QStatusBar> status = statusBar();
  // Every window of the host hears the caption and its end: a project opened
  // from another one's window clears what that window was told too.
  auto earlier = std::move(host_.showProgress);
  host_.showProgress = [status, earlier](const QString &text) {
    if (earlier) earlier(text);
    if (!status) return;
    if (text.isEmpty())
      status->clearMessage();
    else
      status->showMessage(text);
  };
}

QCoro::Task<std::shared_ptr<Document>> MainWindow::openProject(std::optional<QString> path) {
  auto open = host_.openFromUrl(path);
  std::shared_ptr<Document> document = co_await open;
  if (!document && path) {
    auto fresh = host_.openFromUrl(std::nullopt);
    document = co_await fresh;
  }
  if (!document) co_return std::shared_ptr<Document>();
  ZT_AWAIT(showOpened(document));
  co_return document;
}

// ---- shell: the window as the view of one document inside the root ------------------------
QCoro::Task<void> MainWindow::showOpened(std::shared_ptr<Document> document) {
  auto view = document->canvasView;
  ZT_AWAIT(view->setup());
  ZT_AWAIT(document->refreshLayers());
  showDocument(document);
}

void MainWindow::showDocument(std::shared_ptr<Document> document) {
  document_ = document;
  showTimeline(document);
  setFocus(Qt::OtherFocusReason);
  ToolSettings &tools = canvas_->tools();
  // Tool settings come back from the preferences without being written again.
  {
    PrefsWriteBlock restoring;
    tools.restoreFromPrefs(document->canvasView->shapes.count());
  }
  // Every setting as last stored, through the screen's own handlers, after
  // what is queued already.
  std::weak_ptr<Document> shown = document;
  detach(doInOrder([shown]() -> QCoro::Task<void> {
    if (auto d = shown.lock()) ZT_AWAIT(d->viewWillAppear());
  }));
  timing_->attach(document);
  layers_->attach(document);
  playback_->attach(document);
  selection_->attach(document);
  hidden_->attach(document);
  colour_->attach(document, canvas_);
  connect(canvas_, &CanvasWidget::toolSelected, this, [this] {
    updateTitle();
    if (document_) document_->refreshScreen();
  });
  // What the timing and playback commands change shows on the screen too.
  {
    std::weak_ptr<Document> weak = document;
    auto timing = document->timingShown, playback = document->playbackShown;
    document->timingShown = [weak, timing] {
      if (timing) timing();
      if (auto d = weak.lock()) d->refreshScreen();
    };
    document->playbackShown = [weak, playback] {
      if (playback) playback();
      if (auto d = weak.lock()) d->refreshScreen();
    };
  }
  document->refreshScreen();
  installKeys(document);
  updateTitle();
}

// ---- keys ------------------------------------------------------------------------------

void MainWindow::installKeys(std::shared_ptr<Document> document) {
  delete bindings_;
  QPointer<MainWindow> self(this);
  QPointer<CanvasWidget> c = canvas_;
  keys::ScreenCommands commands;
  commands.zoomPercent = [c] { return c ? c->view().zoomPercent : 0; };
  commands.viewScale = [c] { return c ? c->view().viewScale : 1.0; };
  commands.devicePixelRatio = [c] { return c ? c->view().devicePixelRatio : 1.0; };
  commands.maxZoom = [c] { return c ? c->view().maxZoom() : 1000; };
  commands.setZoom = [c](int percent) {
    if (!c) return;
    c->view().setZoom(percent);
    c->viewChanged();
    c->zoomChanged();
  };
  commands.stepToolSize = [self](int tool, int delta) {
    if (self) self->changeBrushSize(tool, delta);
  };
  commands.exportVideo = [self]() -> QCoro::Task<void> {
    if (!self || !self->document_) co_return;
    auto weak = self->document_->weak_from_this();
    ZT_AWAIT(showExportDialog(self, weak));
  };
  commands.newProject = []() -> QCoro::Task<void> {
    if (App *app = App::instance()) ZT_AWAIT(app->newProjectAction());
  };
  // The panel waits for the user: it runs beside the queue, as from the
  // menu, so the actions behind it are not held up.
  commands.open = []() -> QCoro::Task<void> {
    if (App *app = App::instance()) detach(app->openAction(true));
    co_return;
  };
  commands.hiddenImport = []() -> QCoro::Task<void> {
    if (App *app = App::instance()) ZT_AWAIT(SecretDovikFeatures::importPimbleRef(*app));
  };
  {
    std::weak_ptr<Document> shown = document;
    commands.fullscreen = [shown]() -> QCoro::Task<void> {
      if (auto d = shown.lock()) d->fullscreen();
      co_return;
    };
  }
  commands.altChanged = [c, self](bool held) {
    if (c) c->setAltHeld(held);
    // In desktop mode the zoom button tells which way the zoom tool goes
    // while Alt is held; letting go always shows zooming in again.
    const App *app = App::instance();
    if (!self || !self->document_ || !app || !app->prefs.desktopModePref) return;
    if (DocumentScreen *screen = DocumentScreen::of(*self->document_)) {
      if (!held)
        screen->showZoomDirection(false);
      else if (self->document_->currentTool == ToolId::zoom)
        screen->showZoomDirection(true);
    }
  };
  commands.save = [self]() -> QCoro::Task<void> {
    if (!self || !self->document_) co_return;
    auto d = self->document_;
    ZT_AWAIT(d->save());
    if (self) self->updateTitle();
  };
  commands.saveAs = [self]() -> QCoro::Task<void> {
    if (!self || !self->document_) co_return;
    auto d = self->document_;
    ZT_AWAIT(d->saveAs());
    if (self) self->updateTitle();
  };
  // Inside the root, closing takes only this project away; a window of its
  // own holds one project, so there closing it and quitting are the same.
  // Everything the close needs is a parameter, kept in the coroutine's own
  // frame: the close can take these bindings away while it waits.
  auto closeWindow = [](QPointer<MainWindow> self, AppHost *host, bool quit) -> QCoro::Task<void> {
    if (!self || !self->document_) co_return;
    auto d = self->document_;
    const bool quitting = quit || !self->parentWidget();
    if (quitting) host->isQuitting = true;
    ZT_AWAIT(d->tryToClose());
    if (quitting) host->isQuitting = false;
  };
  commands.close = [self, host = &host_, closeWindow]() { return closeWindow(self, host, false); };
  commands.quit = [self, host = &host_, closeWindow]() { return closeWindow(self, host, true); };
  // The selection band takes Enter, Escape and Shift with arrows while it runs.
  std::weak_ptr<Document> weak = document;
  commands.claimed = [weak](keys::LogicalKey key, bool shift) {
    auto d = weak.lock();
    if (!d || !d->selectionBox || !d->selectionBox->active) return false;
    using namespace keys;
    return key == enter || key == numpadEnter || key == escape ||
           (shift && (key == arrowLeft || key == arrowRight || key == arrowUp || key == arrowDown));
  };
  bindings_ = keys::installDocumentBindings(*this, document, std::move(commands));
}

void MainWindow::showTimeline(std::shared_ptr<Document> document) {
  // The document screen fills the window; it holds the canvas and the
  // timeline.
  // Files dropped anywhere on it are imported into this document.
  screen_ = new DocumentScreenState(document, nullptr);
  setCentralWidget(new MyDropRegion(document, screen_, this));
  canvas_ = screen_->canvas();
  timeline_ = screen_->timeline();
  DocumentScreen &controls = screen_->controls();
  QPointer<MainWindow> self(this);
  controls.labelDrawing = [self] {
    if (self && self->timing_) self->timing_->labelDrawingPressed();
  };
  // The gear opens the settings.
  controls.showSettings = [] {
    if (App *app = App::instance()) showSettingsDialog(*app);
  };
  // The duration caption opens the hidden features' tools menu.
  controls.showHiddenMenu = [self] {
    if (self && self->hidden_ && self->hidden_->toolsMenu() && self->screen_)
      self->hidden_->toolsMenu()->popup(QCursor::pos());
  };
  if (controls.projectInfoLabel.widget) {
    controls.projectInfoLabel.widget->setMinimumWidth(260);
    statusBar()->addPermanentWidget(controls.projectInfoLabel.widget);
  }
  // The layer rows (menu button, opacity, name) in the timeline's name area;
  // the zoom and rotation dropdowns write their captions on the screen's
  // buttons.
  LayerRows *rows = installLayerRows(*timeline_, document);
  // The status line names the layer's settings as the rows show them.
  rows->synced = [self] {
    if (self && self->layers_) self->layers_->refresh();
  };
  document->zoomMenuButton = &controls.zoomMenuButton;
  document->rotationMenuButton = &controls.rotationMenuButton;
  // The brush tips are listed once the canvas has loaded them.
  std::weak_ptr<Document> weak = document;
  detach(doInOrder([weak]() -> QCoro::Task<void> {
    if (auto d = weak.lock()) ZT_AWAIT(d->setupbrushesmenu());
  }));
  document->refreshFrames(false);
}

void MainWindow::selectTool(int tool) {
  if (!canvas_) return;
  QPointer<CanvasWidget> c = canvas_;
  detach(doInOrder([c, tool]() -> QCoro::Task<void> {
    if (!c) co_return;
    ZT_AWAIT(c->tools().selectTool(tool));
  }));
}

void MainWindow::changeBrushSize(int tool, int delta) {
  if (!document_ || !canvas_) return;
  Document &d = canvas_->document();
  CanvasView &v = canvas_->canvasView();
  if (tool == 1) {
    v.eraserSize = std::clamp(v.eraserSize + delta, 1, 300);
    v.brushSize = v.eraserSize;
    canvas_->refreshEraseCursor();
    savePrefsNow({{QStringLiteral("erasersize"), PrefValue(qint64(v.eraserSize))}});
  } else {
    d.brushSize = std::clamp(d.brushSize + delta, 1, 300);
    canvas_->tools().setBrushColor(false);
    canvas_->refreshBrushCursor();
    // Kept to the next start, as the size field keeps it.
    savePrefsNow({{QStringLiteral("brushsize"), PrefValue(qint64(d.brushSize))}});
  }
}

QCoro::Task<void> MainWindow::save() {
  auto document = document_;
  if (!document) co_return;
  const std::function<QCoro::Task<void>()> action = [document]() -> QCoro::Task<void> {
    ZT_AWAIT(document->save());
  };
  ZT_AWAIT(doInOrder(action));
  updateTitle();
}

void MainWindow::closeEvent(QCloseEvent *event) {
  if (closeAllowed_ || !document_) {
    event->accept();
    return;
  }
  event->ignore();
  if (closeAsked_) return;  // the question is already up or queued
  closeAsked_ = true;
  const InputOrigin origin(debugLogOn() ? (event->spontaneous()
                                               ? QStringLiteral("window close request from the window system")
                                               : QStringLiteral("window close request from the program"))
                                        : QString());
  // A window of its own closes as a quit: an ffmpeg under way (one that
  // never ends, too) would hold it back, so every run stops first, as at a
  // quit.
  if (!parentWidget()) FFmpeg::stopAll();
  std::weak_ptr<Document> weak = document_;
  QPointer<MainWindow> self(this);
  AppHost *host = &host_;
  detach(doInOrder([weak, self, host]() -> QCoro::Task<void> {
    auto d = weak.lock();
    if (d && self && self->parentWidget()) {
      // Inside the root (Ctrl+W): only this project closes.
      ZT_AWAIT(d->tryToClose());
    } else if (d) {
      // A closing window ends the program: the close runs as a quit, which
      // exits once no project is left.
      host->isQuitting = true;
      ZT_AWAIT(d->tryToClose());
      host->isQuitting = false;
    }
    if (self) self->closeAsked_ = false;
  }));
}

void MainWindow::updateTitle() {
  setWindowTitle("Zeltra");
  if (document_) setWindowFilePath(document_->savedPath);
}

}  // namespace zt
