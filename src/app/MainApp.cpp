#include "app/MainApp.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "app/App.h"
#include "app/MainMenu.h"
#include "app/TitleBar.h"
#include "controls/Shell.h"
#include "controls/XoProgressBar.h"
#include "utils/ActionQueue.h"
#include "utils/DebugLog.h"

namespace zt {

MainApp::MainApp(App &app) : QWidget(nullptr), app_(app) {
  setObjectName(QStringLiteral("mainApp"));
  setWindowTitle(QStringLiteral("Zeltra"));
  // The title bar is our own.
  setWindowFlag(Qt::FramelessWindowHint, true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor::fromRgba(0xFF222222));
  setPalette(pal);
  setAutoFillBackground(true);
  // The first size, until a window manager maximises the window; without
  // one it stays, so it fits the screen, caption buttons and all.
  const QScreen *screen = QGuiApplication::primaryScreen();
  resize(screen ? fitWindowInto(QRect(pos(), QSize(1280, 800)), screen->availableGeometry()).size()
                : QSize(1280, 800));
  auto *column = new QVBoxLayout(this);
  // The white border of one pixel around everything.
  column->setContentsMargins(1, 1, 1, 1);
  column->setSpacing(0);
  bar_ = new TitleBar(app, this, this);
  column->addWidget(bar_);
  auto *line = new QWidget(this);
  line->setObjectName(QStringLiteral("barLine"));
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette black = line->palette();
  black.setColor(QPalette::Window, Qt::black);
  line->setPalette(black);
  column->addWidget(line);
  body_ = new QStackedWidget(this);
  body_->setObjectName(QStringLiteral("body"));
  column->addWidget(body_, 1);
  ShortcutRegistry::instance().setWindow(this);
  rebuildMenu();
  // The frozen picture, the progress overlay and the cursor resetter.
  Shell::install(this);
  qApp->installEventFilter(this);
}

MainApp::~MainApp() {
  if (menu_ && menu_->shortcutRegistration)
    ShortcutRegistry::instance().withdraw(*menu_->shortcutRegistration);
}

QWidget *MainApp::bar() const {
  return bar_;
}

void MainApp::rebuildMenu() {
  // The new bar withdraws the old one's shortcuts before it registers its own.
  std::unique_ptr<MainMenu> next = MainMenu::build(app_, menu_.get());
  bar_->menuBar()->setMenu(next.get());
  menu_ = std::move(next);
  ++menuBuilds;
}

void MainApp::paintEvent(QPaintEvent *event) {
  QWidget::paintEvent(event);
  QPainter p(this);
  p.setPen(Qt::white);
  p.drawRect(rect().adjusted(0, 0, -1, -1));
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
  const InputOrigin origin(debugLogOn() ? (event->spontaneous()
                                               ? QStringLiteral("window close request from the window system")
                                               : QStringLiteral("window close request from the program"))
                                        : QString());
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
    if (watched->isWidgetType() && !key->isAutoRepeat()) {
      // A key let go over another of the program's windows (a message box,
      // a menu) is up all the same.
      if (event->type() == QEvent::KeyPress && static_cast<QWidget *>(watched)->window() == this)
        held_.insert(key->key());
      else if (event->type() == QEvent::KeyRelease)
        held_.remove(key->key());
    }
  } else if (event->type() == QEvent::ApplicationDeactivate) {
    held_.clear();  // a release outside the window never arrives
  } else if (event->type() == QEvent::Hide && watched != this && watched->isWidgetType()) {
    auto *w = static_cast<QWidget *>(watched);
    const Qt::WindowType kind = w->windowType();
    if (w->isWindow() && kind != Qt::Popup && kind != Qt::ToolTip && kind != Qt::SplashScreen) {
      // One of the program's own windows (a dialog, a file panel, a message
      // box) went away: the keys come back to the window it stood over. A
      // window manager would see to that; without one nothing does, and the
      // keys would stay with nobody until a click.
      QPointer<MainApp> self(this);
      QTimer::singleShot(0, this, [self] {
        if (self) self->takeKeysBack();
      });
    }
  }
  return false;
}

void MainApp::takeKeysBack() {
  if (!isVisible() || isActiveWindow()) return;
  // A dialog still up under the one that went (a message box over a panel)
  // takes them instead.
  if (QWidget *modal = QApplication::activeModalWidget(); modal && modal->isVisible()) {
    if (!modal->isActiveWindow()) modal->activateWindow();
    return;
  }
  for (QWidget *top : QApplication::topLevelWidgets())
    if (top != this && top->isVisible() && top->windowType() != Qt::Popup && top->windowType() != Qt::ToolTip &&
        top->isActiveWindow())
      return;
  activateWindow();
}

void MainApp::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  // The keys come here from the start (Ctrl+N, Alt+F4 before any click),
  // with or without a window manager.
  activateWindow();
}

}  // namespace zt
