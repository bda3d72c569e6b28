#include "app/ColourControls.h"

#include <QAction>
#include <QDockWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include "document/Await.h"
#include "document/Document.h"
#include "document/canvas/CanvasView.h"
#include "document/canvas/CanvasWidget.h"
#include "document/canvas/ToolSettings.h"
#include "document/screen/ColorColumn.h"
#include "document/screen/ColorPanel.h"
#include "document/screen/CropResizeDialog.h"
#include "document/screen/ToolPresets.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"

namespace zt {

ColourControls::ColourControls(QMainWindow &window) : QObject(&window), window_(window) {
  menu_ = window.menuBar()->addMenu(QStringLiteral("&Canvas"));
  panelEntry_ = menu_->addAction(QStringLiteral("Colour panel"));
  panelEntry_->setCheckable(true);
  connect(panelEntry_, &QAction::triggered, this, [this](bool on) {
    setPanelVisible(on);
    savePrefsNow({{QStringLiteral("colorpanelvisible"), PrefValue(on)}});
  });
  connect(menu_->addAction(QStringLiteral("Brush presets")), &QAction::triggered, this,
          [this] { openPresets(QStringLiteral("brush")); });
  connect(menu_->addAction(QStringLiteral("Eraser presets")), &QAction::triggered, this,
          [this] { openPresets(QStringLiteral("eraser")); });
  menu_->addSeparator();
  connect(menu_->addAction(QStringLiteral("&Resize or crop/expand")), &QAction::triggered, this,
          [this] { openResizeDialog(); });
}

QAction *ColourControls::entry(const QString &text) const {
  for (QAction *a : menu_->actions())
    if (QString(a->text()).remove(QLatin1Char('&')) == text) return a;
  return nullptr;
}

void ColourControls::attach(std::shared_ptr<Document> document, CanvasWidget *canvas) {
  document_ = std::move(document);
  canvas_ = canvas;
  delete dock_;
  dock_ = new QDockWidget(&window_);
  dock_->setObjectName(QStringLiteral("colorColumn"));
  dock_->setTitleBarWidget(new QWidget(dock_));
  dock_->setFeatures(QDockWidget::NoDockWidgetFeatures);
  dock_->setWidget(makeColorColumn(*document_, dock_));
  window_.addDockWidget(Qt::RightDockWidgetArea, dock_);
  const bool visible = getPrefs(QStringLiteral("colorpanelvisible"), false);
  panelEntry_->setChecked(visible);
  setPanelVisible(visible);
}

void ColourControls::setPanelVisible(bool on) {
  if (!dock_) return;
  // The restore freezes the window first, so the still picture is the one
  // from before the panel showed, never the list at a passing position.
  if (on && !dock_->isVisible() && document_ && document_->colorpanel)
    document_->colorpanel->restoreSavedColorsScrollPosition();
  dock_->setVisible(on);
  panelEntry_->setChecked(on);
}

void ColourControls::openPresets(const QString &kind) {
  if (!document_) return;
  std::weak_ptr<Document> weak = document_;
  QPointer<CanvasWidget> canvas = canvas_;
  QPointer<QMainWindow> window(&window_);
  const int tool = kind == QLatin1String("eraser") ? ToolId::eraser : ToolId::brush;
  detach(doInOrder([weak, canvas, window, kind, tool]() -> QCoro::Task<void> {
    auto d = weak.lock();
    if (!d || !window) co_return;
    if (canvas && d->currentTool != tool) ZT_AWAIT(canvas->tools().selectTool(tool));
    QWidget *anchor = canvas ? static_cast<QWidget *>(canvas) : window.data();
    QMenu *menu = showPresetMenu(*d, kind, anchor, getPrefs(QStringLiteral("lefthanded"), false));
    if (canvas) menu->move(canvas->mapToGlobal(QPoint(8, 8)));
  }));
}

void ColourControls::openResizeDialog() {
  if (!document_ || CropResizeDialog::openDialog()) return;
  std::weak_ptr<Document> weak = document_;
  QPointer<CanvasWidget> canvas = canvas_;
  QPointer<QMainWindow> window(&window_);
  detach(doInOrder([weak, canvas, window]() -> QCoro::Task<void> {
    auto d = weak.lock();
    if (!d || !window) co_return;
    ZT_AWAIT(d->cropResize([window, canvas](std::shared_ptr<Document> doc) -> QCoro::Task<void> {
      if (!window) co_return;
      // After the rewrite the canvas shows the new size, fitted again.
      CropResizeDialog::showCropResizeDialog(doc, window, [canvas, weak = std::weak_ptr<Document>(doc)] {
        if (auto d = weak.lock()) d->refreshFrames();
        if (!canvas) return;
        canvas->view().setZoom(0);
        canvas->viewChanged();
        canvas->zoomChanged();
        canvas->update();
      });
      co_return;
    }));
  }));
}

}  // namespace zt
