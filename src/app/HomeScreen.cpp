#include "app/HomeScreen.h"

#include <QPainter>

#include "app/App.h"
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
}

void HomeScreenView::place() {
  // The buttons and their gap follow the interface scale.
  const int w = kit::scaledPx(HomeScreenDesktop::buttonWidth),
            h = kit::scaledPx(HomeScreenDesktop::buttonHeight);
  const int gap = kit::scaledPx(HomeScreenDesktop::gap);
  const int column = 2 * h + gap;
  // The column's middle is the screen's middle.
  const int left = (width() - w) / 2, top = (height() - column) / 2;
  open_.widget->setGeometry(left, top, w, h);
  create_.widget->setGeometry(left, top + h + gap, w, h);
}

void HomeScreenView::relayout() {
  place();
  open_.invalidate();
  create_.invalidate();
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
  if (view && view->isVisible()) view->relayout();
}

}  // namespace zt
