#include "app/MainApp.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "app/App.h"
#include "controls/Shell.h"
#include "controls/XoProgressBar.h"
#include "utils/ActionQueue.h"

namespace zt {

MainApp::MainApp(App &app) : QWidget(nullptr), app_(app) {
  setObjectName(QStringLiteral("mainApp"));
  setWindowTitle(QStringLiteral("Zeltra"));
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor::fromRgba(0xFF222222));
  setPalette(pal);
  setAutoFillBackground(true);
  resize(1280, 800);
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The menu bar's place; the temporary menus still live in each document's
  // view, so the bar takes no room until it holds something.
  bar_ = new QWidget(this);
  bar_->setObjectName(QStringLiteral("bar"));
  bar_->setFixedHeight(0);
  column->addWidget(bar_);
  body_ = new QStackedWidget(this);
  body_->setObjectName(QStringLiteral("body"));
  column->addWidget(body_, 1);
  // The frozen picture, the progress overlay and the cursor resetter.
  Shell::install(this);
  qApp->installEventFilter(this);
}

void MainApp::setDragOverlayControl(QWidget *control) {
  if (dragOverlay_ && dragOverlay_ != control) dragOverlay_->hide();
  dragOverlay_ = control;
  if (!control) return;
  control->setParent(this);
  control->show();
  control->raise();
  // The progress overlay stays on top of it.
  hud().raise();
}

void MainApp::closeEvent(QCloseEvent *event) {
  // The window goes only when the quit has closed every project (the
  // process then ends); a cancelled question keeps it.
  event->ignore();
  detach(app_.quitAction());
}

void MainApp::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  if (dragOverlay_) dragOverlay_->raise();
}

bool MainApp::eventFilter(QObject *watched, QEvent *event) {
  // Which keys are down, for the waits before a close (W, F4).
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
    auto *key = static_cast<QKeyEvent *>(event);
    if (watched->isWidgetType() && static_cast<QWidget *>(watched)->window() == this &&
        !key->isAutoRepeat()) {
      if (event->type() == QEvent::KeyPress)
        held_.insert(key->key());
      else
        held_.remove(key->key());
    }
  } else if (event->type() == QEvent::ApplicationDeactivate) {
    held_.clear();  // a release outside the window never arrives
  }
  return false;
}

}  // namespace zt
