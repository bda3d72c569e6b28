#include "app/MainWindow.h"

#include <QAction>
#include <QFileDialog>
#include <QKeySequence>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include "app/LayerControls.h"
#include "app/TimingControls.h"
#include "document/Await.h"
#include "document/canvas/CanvasView.h"
#include "document/canvas/CanvasWidget.h"
#include "document/Document.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"

namespace zt {

// ---- host ------------------------------------------------------------------------------

std::shared_ptr<Document> AppHost::makeDocument() {
  auto document = std::make_shared<Document>(this);
  CanvasView::attach(*document);
  return document;
}

QCoro::Task<void> AppHost::myalert(QString text, QString title) {
  QMessageBox::information(nullptr, title, text);
  co_return;
}

QCoro::Task<QString> AppHost::askQuestion(QString title, QString text, QStringList buttons) {
  QMessageBox box;
  box.setWindowTitle(title);
  box.setText(text);
  std::vector<QAbstractButton *> made;
  for (const QString &b : buttons) made.push_back(box.addButton(b, QMessageBox::ActionRole));
  box.exec();
  for (size_t i = 0; i < made.size(); ++i)
    if (box.clickedButton() == made[i]) co_return buttons[int(i)];
  co_return QString();
}

QCoro::Task<std::optional<QString>> AppHost::savePanel(QStringList extensions, QString title, QString folder,
                                                       QString fileName) {
  (void)extensions;
  const QString start = folder.isEmpty() ? fileName : folder + "/" + fileName;
  const QString chosen = QFileDialog::getSaveFileName(
      nullptr, title.isEmpty() ? QStringLiteral("Save") : title, start, QStringLiteral("Projects (*.zt)"));
  if (chosen.isEmpty()) co_return std::nullopt;
  co_return chosen;
}

// ---- window ----------------------------------------------------------------------------

MainWindow::MainWindow(AppHost &host, QWidget *parent) : QMainWindow(parent), host_(host) {
  setWindowTitle("Zeltra");
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor::fromRgba(0xFF222222));
  setPalette(pal);
  setAutoFillBackground(true);
  resize(1280, 800);

  auto add = [this](const QKeySequence &keys, auto slot) {
    auto *a = new QAction(this);
    a->setShortcut(keys);
    a->setShortcutContext(Qt::WindowShortcut);
    connect(a, &QAction::triggered, this, slot);
    addAction(a);
  };
  add(QKeySequence(Qt::Key_B), [this] { selectTool(0); });
  add(QKeySequence(Qt::Key_E), [this] { selectTool(1); });
  add(QKeySequence(Qt::Key_F), [this] { selectTool(2); });
  add(QKeySequence(Qt::Key_L), [this] { selectTool(3); });
  add(QKeySequence(Qt::Key_H), [this] { selectTool(4); });
  add(QKeySequence(Qt::Key_Z), [this] { selectTool(5); });
  add(QKeySequence(Qt::Key_R), [this] { selectTool(6); });
  add(QKeySequence(Qt::Key_I), [this] {
    if (!canvas_) return;
    QPointer<CanvasWidget> c = canvas_;
    doInOrder([c]() -> QCoro::Task<void> {
      if (!c) co_return;
      ZT_AWAIT(c->tools().eyedropperPressed());
    });
  });
  add(QKeySequence(Qt::Key_X), [this] {
    if (!canvas_) return;
    QPointer<CanvasWidget> c = canvas_;
    doInOrder([c]() -> QCoro::Task<void> {
      if (!c) co_return;
      ZT_AWAIT(c->tools().switchPrevious());
    });
  });
  add(QKeySequence(Qt::Key_BracketLeft), [this] { changeBrushSize(-5); });
  add(QKeySequence(Qt::Key_BracketRight), [this] { changeBrushSize(5); });
  add(QKeySequence(Qt::Key_0), [this] {
    if (!canvas_) return;
    canvas_->view().setZoom(0);
    canvas_->viewChanged();
    canvas_->zoomChanged();
  });
  add(QKeySequence::Undo, [this] {
    if (document_) document_->undoPressed(true);
  });
  add(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), [this] {
    if (document_) document_->redoPressed(true);
  });
  add(QKeySequence::Save, [this] { save(); });
  timing_ = new TimingControls(*this);
  layers_ = new LayerControls(*this);
}

QCoro::Task<std::shared_ptr<Document>> MainWindow::openProject(std::optional<QString> path) {
  auto open = host_.openFromUrl(path);
  std::shared_ptr<Document> document = co_await open;
  if (!document && path) {
    auto fresh = host_.openFromUrl(std::nullopt);
    document = co_await fresh;
  }
  if (!document) co_return std::shared_ptr<Document>();
  auto view = document->canvasView;
  ZT_AWAIT(view->setup());
  ZT_AWAIT(document->refreshLayers());
  showDocument(document);
  co_return document;
}

void MainWindow::showDocument(std::shared_ptr<Document> document) {
  document_ = document;
  canvas_ = new CanvasWidget(document, this);
  setCentralWidget(canvas_);
  canvas_->setFocus();
  ToolSettings &tools = canvas_->tools();
  // Tool settings come back from the preferences without being written again.
  {
    const bool writable = prefsWritable();
    setPrefsWritable(false);
    tools.restoreFromPrefs(document->canvasView->shapes.count());
    setPrefsWritable(writable);
  }
  QPointer<CanvasWidget> c = canvas_;
  const int tool = document->currentTool;
  doInOrder([c, tool]() -> QCoro::Task<void> {
    if (!c) co_return;
    const bool writable = prefsWritable();
    setPrefsWritable(false);
    // The stored tool is current already: select it afresh from elsewhere so
    // that its handler prepares the canvas, keeping the stored previous tool.
    const int previous = c->document().previousTool;
    c->document().currentTool = -1;
    ZT_AWAIT(c->tools().selectTool(tool == 10 || tool == 11 || tool == 12 ? previous : tool));
    c->document().previousTool = previous;
    c->tools().setBrushColor(false);
    setPrefsWritable(writable);
  });
  timing_->attach(document);
  layers_->attach(document);
  connect(canvas_, &CanvasWidget::toolSelected, this, [this] { updateTitle(); });
  updateTitle();
}

void MainWindow::selectTool(int tool) {
  if (!canvas_) return;
  QPointer<CanvasWidget> c = canvas_;
  doInOrder([c, tool]() -> QCoro::Task<void> {
    if (!c) co_return;
    ZT_AWAIT(c->tools().selectTool(tool));
  });
}

void MainWindow::changeBrushSize(int delta) {
  if (!document_ || !canvas_) return;
  QPointer<CanvasWidget> c = canvas_;
  doInOrder([c, delta] {
    if (!c) return;
    Document &d = c->document();
    CanvasView &v = c->canvasView();
    if (d.currentTool == 1) {
      v.eraserSize = std::clamp(v.eraserSize + delta, 1, 300);
      v.brushSize = v.eraserSize;
      c->refreshEraseCursor();
    } else {
      d.brushSize = std::clamp(d.brushSize + delta, 1, 300);
      c->tools().setBrushColor(false);
      c->refreshBrushCursor();
    }
  });
}

QCoro::Task<void> MainWindow::save() {
  auto document = document_;
  if (!document) co_return;
  auto action = [document]() -> QCoro::Task<void> { ZT_AWAIT(document->save()); };
  ZT_AWAIT(doInOrder(action));
  updateTitle();
}

void MainWindow::updateTitle() {
  setWindowTitle("Zeltra");
  if (document_) setWindowFilePath(document_->savedPath);
}

}  // namespace zt
