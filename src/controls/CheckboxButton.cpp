/*
 * Draws and runs two small tappable controls, a labelled check box and a colour swatch. Each
 * control is a plain object that holds the values and creates a widget pointing back at it;
 * painting reads the values through that pointer, and a mouse release goes back to the control the
 * same way. When shown, the widget registers itself as the control's state, which invalidate uses
 * to refresh it.
 */
#include "controls/CheckboxButton.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace zt {

CheckboxButton::CheckboxButton(const QString &t, Qt::Alignment a) : text(t), alignment(a) {
  widget = new CheckboxButtonWidget(this);
}
CheckboxButton::~CheckboxButton() {
  // The QPointer turns null if a parent widget has already deleted the widget, so nothing is
  // deleted twice.
  delete widget.data();
}

// Does not run onChange, so code can set the mark without setting off its own handler; only tap
// reports a change.
void CheckboxButton::setChecked(bool v) {
  isChecked = v;
  invalidate();
}

void CheckboxButton::tap() {
  // The mark changes before onChange runs, so a handler that reads isChecked sees the new state.
  setChecked(!isChecked);
  onChange();
}

CheckboxButtonWidget::CheckboxButtonWidget(CheckboxButton *c) : control(c) {}

void CheckboxButtonWidget::showEvent(QShowEvent *e) {
  control->state = this;
  XoView::showEvent(e);
}

QSize CheckboxButtonWidget::sizeHint() const {
  QFontMetricsF fm(kit::font(control->fontSize, 600));
  // Box 21, gap 4, then the text: a label 60 units wide asks for 85 x 25.
  return kit::scaledSize(QSizeF(21 + 4 + fm.horizontalAdvance(control->text), 25));
}

void CheckboxButtonWidget::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(kit::interfaceScale(), kit::interfaceScale());
  const QFont f = kit::font(control->fontSize, 600);
  const double rowW = 21 + 4 + QFontMetricsF(f).horizontalAdvance(control->text);
  // Two units off the top and bottom of a 25 high row leave 21, exactly the height of the box.
  const QRectF inner = kit::unitRect(this).adjusted(0, 2, 0, -2);
  double x = inner.left();
  if (control->alignment & Qt::AlignHCenter) x = inner.center().x() - rowW / 2;
  if (control->alignment & Qt::AlignRight) x = inner.right() - rowW;
  // Centring is the vertical default: with inner running from 2 to 23 the centre is 12.5, which
  // puts the box at 2.
  double y = inner.center().y() - 10.5;
  if (control->alignment & Qt::AlignTop) y = inner.top();
  if (control->alignment & Qt::AlignBottom) y = inner.bottom() - 21;
  const QRectF box(x, y, 21, 21);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(kit::fieldColor));
  p.drawRoundedRect(box, 6, 6);
  p.setPen(QPen(QColor::fromRgba(kit::outlineGrey), 1));
  p.setBrush(Qt::NoBrush);
  // Half a unit inwards, so the 1 wide outline lies wholly within the filled box.
  p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  if (control->isChecked) {
    // A check mark within 16 px, centred.
    const QRectF m(box.center().x() - 8, box.center().y() - 8, 16, 16);
    QPainterPath tick;
    tick.moveTo(m.left() + 2.5, m.top() + 8.5);
    tick.lineTo(m.left() + 6.5, m.top() + 12.5);
    tick.lineTo(m.left() + 13.5, m.top() + 4);
    QPen pen(QColor::fromRgba(kit::cream), 2.4);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.drawPath(tick);
  }
  p.setFont(f);
  p.setPen(QColor::fromRgba(kit::cream));
  p.drawText(QRectF(x + 25, inner.top(), inner.width(), inner.height()), Qt::AlignLeft | Qt::AlignVCenter,
             control->text);
}

void CheckboxButtonWidget::mousePressEvent(QMouseEvent *e) {
  // Accepting the press keeps it from passing on to the parent widget.
  e->accept();
}
void CheckboxButtonWidget::mouseReleaseEvent(QMouseEvent *e) {
  e->accept();
  // Letting go outside the widget cancels the tap.
  if (rect().contains(e->position().toPoint())) control->tap();
}

ColorButton::ColorButton() {
  widget = new ColorButtonWidget(this);
}
ColorButton::~ColorButton() {
  delete widget.data();
}

ColorButtonWidget::ColorButtonWidget(ColorButton *c) : control(c) {}

void ColorButtonWidget::showEvent(QShowEvent *e) {
  control->state = this;
  XoView::showEvent(e);
}

void ColorButtonWidget::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(kit::interfaceScale(), kit::interfaceScale());
  const QRectF r = kit::unitRect(this).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setBrush(QColor::fromRgba(control->color));
  p.setPen(QPen(QColor::fromRgba(kit::outlineGrey), 1));
  p.drawRoundedRect(r, 6, 6);
}

void ColorButtonWidget::mousePressEvent(QMouseEvent *e) {
  e->accept();
}
void ColorButtonWidget::mouseReleaseEvent(QMouseEvent *e) {
  e->accept();
  if (rect().contains(e->position().toPoint())) control->onTap();
}

}  // namespace zt
