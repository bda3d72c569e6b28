#include "app/HomeScreen.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>

#include "app/App.h"
#include "app/HostChannel.h"
#include "utils/ActionQueue.h"

namespace zt {

HomeScreenView::HomeScreenView(QWidget *parent, XoButton &open, XoButton &create)
    : QWidget(parent), open_(open), create_(create) {
  setObjectName(QStringLiteral("homeScreen"));
  for (XoButton *b : {&open_, &create_}) {
    b->width = HomeScreenDesktop::buttonWidth;
    b->height = HomeScreenDesktop::buttonHeight;
    QFont f = b->font;
    f.setWeight(QFont::Normal);
    f.setPointSizeF(13.5);  // 18 logical pixels
    b->font = f;
    b->widget->setParent(this);
    b->widget->show();
  }
  place();
  setAcceptDrops(true);
}

// ---- drop target: dropped project folders open (see the host channel) ----
namespace {
QStringList localPaths(const QMimeData *data) {
  QStringList paths;
  if (data)
    for (const QUrl &url : data->urls())
      if (url.isLocalFile()) paths << url.toLocalFile();
  return paths;
}
}  // namespace

void HomeScreenView::dragEnterEvent(QDragEnterEvent *event) {
  if (!localPaths(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void HomeScreenView::dropEvent(QDropEvent *event) {
  const QStringList paths = localPaths(event->mimeData());
  if (paths.isEmpty() || !HostChannel::instance()) return;
  event->acceptProposedAction();
  HostChannel::instance()->post(QStringLiteral("dropFiles"), QVariant(paths));
}
// ---- end of the drop target ----

void HomeScreenView::place() {
  const int w = HomeScreenDesktop::buttonWidth, h = HomeScreenDesktop::buttonHeight;
  const int column = 2 * h + HomeScreenDesktop::gap;
  // The column's middle is the screen's middle.
  const int left = (width() - w) / 2, top = (height() - column) / 2;
  open_.widget->setGeometry(left, top, w, h);
  create_.widget->setGeometry(left, top + h + HomeScreenDesktop::gap, w, h);
}

void HomeScreenView::resizeEvent(QResizeEvent *) {
  place();
}

void HomeScreenView::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.fillRect(rect(), QColor::fromRgba(0xFF222222));
}

HomeScreenDesktop::HomeScreenDesktop(App &app) {
  App *a = &app;
  openProjectButton.pressAction = [a] { detach(a->openAction()); };
  newProjectButton.pressAction = [a] { detach(a->newProjectAction()); };
  view = new HomeScreenView(nullptr, openProjectButton, newProjectButton);
}

HomeScreenDesktop::~HomeScreenDesktop() {
  delete view.data();
}

void HomeScreenDesktop::invalidate() {
  if (view && view->isVisible()) view->update();
}

}  // namespace zt
