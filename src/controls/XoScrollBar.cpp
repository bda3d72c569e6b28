/*
 * Paints a scroll thumb for an existing QScrollBar and turns presses and drags into new values for
 * it. The position is not kept here: geometryNow() works it out afresh from the scroll bar's range
 * and value and the document's length and zoom, for painting and pointer handling alike. Input
 * goes to the scroll bar through setValue(), and its valueChanged signal asks for the repaint, so
 * scrolling from elsewhere moves the thumb too.
 */
#include "controls/XoScrollBar.h"

#include <QEasingCurve>
#include <QMouseEvent>
#include <QPainter>

namespace zt {

// Compares the press with the thumb as fractions of the strip. With start 0.2 and length 0.25 on a
// strip of 500, x = 80 is 0.16 and gives -1, x = 240 is 0.48 and gives 1; both edges of the thumb
// count as on it.
int ScrollBarGeometry::pagingDirection(double x) const {
  if (empty || stripWidth <= 0) return 0;
  const double a = x / stripWidth;
  if (a < start) return -1;
  if (a > start + length) return 1;
  return 0;
}

double ScrollBarGeometry::dragOffset(double startOffset, double dx) const {
  if (length <= 0) return startOffset;
  // The strip shows the content shrunk by length, so a drag is enlarged by it: at length 0.25,
  // moving 10 units scrolls by 40.
  return startOffset + dx / length;
}

ScrollBarGeometry scrollBarGeometry(double minimum, double maximum, double offset, qint64 movieLength,
                                    double frameWidth, double stripWidth) {
  ScrollBarGeometry g;
  // Negated this way, the test also treats a NaN bound as nothing to scroll.
  if (!(maximum > minimum)) return g;
  g.empty = false;
  g.offset = std::clamp(offset, minimum, maximum);
  g.content = double(movieLength) * frameWidth + 16;
  g.stripWidth = stripWidth;
  // With a content of 2000, a strip of 500 and an offset of 400, start is 0.2 and length 0.25, so
  // the thumb begins at 100 and is 125 wide.
  g.start = g.content > 0 ? g.offset / g.content : 0;
  g.length = g.content > 0 ? stripWidth / g.content : 1;
  return g;
}

XoScrollBar::XoScrollBar(ScrollBarDocument d, QScrollBar *s, QWidget *parent)
    : XoView(parent), document(std::move(d)), scrollController(s) {
  setFixedHeight(kit::scaledPx(10));
  paging_.setDuration(pageMs);
  // The "ease" curve: cubic (0.25, 0.1) (0.25, 1).
  QEasingCurve ease(QEasingCurve::BezierSpline);
  ease.addCubicBezierSegment(QPointF(0.25, 0.1), QPointF(0.25, 1.0), QPointF(1, 1));
  paging_.setEasingCurve(ease);
  connect(&paging_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
    // The scroll bar can be deleted while a page is still running, so the guarded pointer is
    // tested on each step.
    if (scrollController) scrollController->setValue(int(std::lround(v.toDouble())));
  });
  if (scrollController) {
    connect(scrollController, &QScrollBar::valueChanged, this, [this] { invalidate(); });
    connect(scrollController, &QScrollBar::rangeChanged, this, [this] { invalidate(); });
  }
}

void XoScrollBar::showEvent(QShowEvent *e) {
  state = this;
  QWidget::showEvent(e);
}

void XoScrollBar::invalidate() {
  if (state && isVisible()) update();
}

void XoScrollBar::rebuild() {
  setFixedHeight(kit::scaledPx(10));
  XoView::rebuild();
}

QRectF XoScrollBar::stripRect() const {
  const QRectF units = kit::unitRect(this);
  return QRectF(2, units.height() - 10, std::max(0.0, units.width() - 4), 10);
}

ScrollBarGeometry XoScrollBar::geometryNow() const {
  if (!scrollController) return {};
  return scrollBarGeometry(scrollController->minimum(), scrollController->maximum(),
                           scrollController->value(), document.movieLength ? document.movieLength() : 1,
                           document.frameWidth ? document.frameWidth() : 1, stripRect().width());
}

void XoScrollBar::paintEvent(QPaintEvent *) {
  const ScrollBarGeometry g = geometryNow();
  if (g.empty) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(kit::interfaceScale(), kit::interfaceScale());
  const QRectF strip = stripRect();
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(0x66BCBCBC));
  p.drawRoundedRect(QRectF(strip.left() + g.thumbX(), strip.top(), g.thumbWidth(), strip.height() - 1), 8, 8);
}

void XoScrollBar::mousePressEvent(QMouseEvent *e) {
  e->accept();
  const ScrollBarGeometry g = geometryNow();
  onThumb_ = false;
  // This covers a deleted scroll bar too, for which geometryNow() returns an empty geometry; the
  // uses of scrollController below rely on it.
  if (g.empty) return;
  const double x = kit::unscaled(e->position().x()) - stripRect().left();
  const int direction = g.pagingDirection(x);
  if (direction == 0) {
    onThumb_ = true;
    dragStartOffset = scrollController->value();
    // Moves are measured from this point and from the value at the press, so rounding to whole
    // values does not add up during a drag.
    dragStartX = kit::unscaled(mapTo(window(), e->position()).x());
    return;
  }
  paging_.stop();
  // On a strip of 500 at offset 400, paging forward aims at 850; paging back would reach -50 and
  // stops at the minimum.
  const double target = std::clamp(g.offset + direction * 0.9 * g.stripWidth,
                                   double(scrollController->minimum()), double(scrollController->maximum()));
  paging_.setStartValue(g.offset);
  paging_.setEndValue(target);
  paging_.start();
}

void XoScrollBar::mouseMoveEvent(QMouseEvent *e) {
  if (!onThumb_ || !scrollController) return;
  // Read anew, so a change of length or zoom counts during the drag. If the range has collapsed,
  // length is 0 and dragOffset() returns the starting offset, which the clamp then brings into
  // range.
  const ScrollBarGeometry g = geometryNow();
  const double to =
      g.dragOffset(dragStartOffset, kit::unscaled(mapTo(window(), e->position()).x()) - dragStartX);
  scrollController->setValue(int(
      std::lround(std::clamp(to, double(scrollController->minimum()), double(scrollController->maximum())))));
}

void XoScrollBar::mouseReleaseEvent(QMouseEvent *e) {
  e->accept();
  onThumb_ = false;
}

}  // namespace zt
