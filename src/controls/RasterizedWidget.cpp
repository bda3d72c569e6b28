/*
 * Draws a child's widget tree as one image. An event filter on that tree swallows its Paint
 * events, while paintEvent renders the child afresh and draws the result. Pointer events and
 * invalidateAbove lead to invalidate, which schedules an update. Inside another such view the
 * filter lets paints through and paintEvent draws nothing.
 */
#include "controls/RasterizedWidget.h"

#include <QChildEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace zt {

RasterizedWidget::RasterizedWidget(QWidget *child, QWidget *parent) : QWidget(parent), child_(child) {
  auto *l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  l->addWidget(child_);
  setMouseTracking(true);
  watch(child_);
}

// A filter sees the events of the very object it is installed on, so each widget below needs it
// too; ChildAdded brings later ones here.
void RasterizedWidget::watch(QObject *o) {
  o->installEventFilter(this);
  for (QObject *c : o->children())
    if (c->isWidgetType()) watch(c);
}

void RasterizedWidget::childEvent(QChildEvent *event) {
  QWidget::childEvent(event);
}

bool RasterizedWidget::isNested() const {
  for (QWidget *p = parentWidget(); p; p = p->parentWidget())
    if (dynamic_cast<RasterizedWidget *>(p)) return true;
  return false;
}

RasterizedWidget *RasterizedWidget::outermostAbove(const QWidget *w) {
  RasterizedWidget *found = nullptr;
  for (QWidget *p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget())
    if (auto *r = dynamic_cast<RasterizedWidget *>(p)) found = r;
  return found;
}

void RasterizedWidget::invalidateAbove(const QWidget *w) {
  if (auto *r = outermostAbove(w)) r->invalidate();
}

void RasterizedWidget::invalidate() {
  if (pending_) return;
  pending_ = true;
  QPointer<RasterizedWidget> self = this;
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    // Cleared before the update, so a request from here on schedules another.
    self->pending_ = false;
    if (self->isVisible()) self->update();
  });
}

QImage RasterizedWidget::takePicture(qreal dpr) {
  const QSize size = child_->size();
  if (size.width() <= 0 || size.height() <= 0) return QImage();
  // Sized in device pixels: a 100x40 child at ratio 1.5 gives a 150x60 image, which the ratio set
  // below draws at 100x40 again.
  QImage image(size * dpr, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(dpr);
  image.fill(Qt::transparent);
  // render() sends Paint events through the same filter; without this flag they would be swallowed
  // and the picture stay transparent.
  rendering_ = true;
  child_->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  rendering_ = false;
  ++pictures;
  lastPictureSize = image.size();
  return image;
}

void RasterizedWidget::paintEvent(QPaintEvent *) {
  if (isNested()) return;
  const QImage picture = takePicture(devicePixelRatioF());
  if (picture.isNull()) return;
  QPainter p(this);
  p.drawImage(child_->pos(), picture);
}

bool RasterizedWidget::eventFilter(QObject *watched, QEvent *event) {
  switch (event->type()) {
    case QEvent::ChildAdded: {
      auto *c = static_cast<QChildEvent *>(event)->child();
      if (c->isWidgetType()) watch(c);
      break;
    }
    case QEvent::Paint:
      // The child's own paints are held back while the picture shows it.
      if (!rendering_ && !isNested()) return true;
      break;
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::MouseMove:
    case QEvent::HoverMove:
    case QEvent::HoverEnter:
    case QEvent::HoverLeave:
      if (!isNested()) invalidate();
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace zt
