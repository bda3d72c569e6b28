/*
 * Implements a slider, a row or column container and a wrapper that dims or hides its child. The
 * slider and the container keep their values in a plain object, while the widget it creates paints
 * or lays out from them and registers itself as state when shown. Changes to the container's
 * fields or child list reach the screen through rebuild, which makes the whole layout anew.
 */
#include "controls/Containers.h"

#include <QBoxLayout>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "controls/RasterizedWidget.h"
#include "controls/TextRules.h"

namespace zt {

// ---- slider -------------------------------------------------------------------------------

XoSlider::XoSlider(double m) : max(m) {
  widget = new XoSliderWidget(this);
}
XoSlider::~XoSlider() {
  delete widget.data();
}

void XoSlider::setValue(double v) {
  // Out of range values are clamped, so 12 on a slider from 0 to 10 becomes 10. onChange is not
  // run here; setAndTrigger does that.
  value = std::min(max, std::max(min, v));
  invalidate();
}

// The way in for the mouse: a fraction of the track becomes a value, which is stored and then
// reported.
void XoSlider::slide(double fraction) {
  setAndTrigger(sliderValueFor(fraction, min, max, wholeNumbers));
}

void XoSlider::setAndTrigger(double v) {
  setValue(v);
  if (onChange) onChange();
}

XoSliderWidget::XoSliderWidget(XoSlider *s) : control(s) {}

void XoSliderWidget::showEvent(QShowEvent *e) {
  control->state = this;
  XoView::showEvent(e);
}

void XoSliderWidget::paintEvent(QPaintEvent *) {
  const XoSlider &s = *control;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Flips the drawing about the vertical middle; pressX flips the pointer to match, and the two
  // must stay in step.
  if (s.mirrored) {
    p.translate(width(), 0);
    p.scale(-1, 1);
  }
  p.scale(kit::interfaceScale(), kit::interfaceScale());
  const double W = kit::unscaled(width()), H = kit::unscaled(height());
  const double f = sliderFraction(s.value, s.min, s.max);
  const double th = 4 * s.sizeFactor;
  const double y = (H - th) / 2;
  QPainterPath left, right;
  // Both bars reach 4 units past the split and are then cut at it, so the corners are round only
  // at the outer ends. With W = 100 and f = 0.3 the left bar runs 0 to 34 and is cut at 30, the
  // right one runs 26 to 100 and is cut from 30.
  left.addRoundedRect(QRectF(0, y, f * W + 4, th), 4, 4);
  right.addRoundedRect(QRectF(f * W - 4, y, (1 - f) * W + 4, th), 4, 4);
  p.fillPath(left.intersected([&] {
    QPainterPath c;
    c.addRect(QRectF(0, 0, f * W, H));
    return c;
  }()),
             QColor::fromRgba(s.activeColor));
  p.fillPath(right.intersected([&] {
    QPainterPath c;
    c.addRect(QRectF(f * W, 0, W - f * W, H));
    return c;
  }()),
             QColor::fromRgba(s.trackColor));
  const double d = H * s.sizeFactor;
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(s.thumbColor));
  // The thumb travels W - d, not W, so it stays inside at both ends: with W = 100 and d = 20 its
  // left edge goes from 0 to 80.
  p.drawEllipse(QRectF((W - d) * f, (H - d) / 2, d, d));
}

double XoSliderWidget::pressX(double x) const {
  // On a mirrored slider 100 px wide, a press at x = 30 counts as 70.
  return control->mirrored ? width() - x : x;
}

void XoSliderWidget::mousePressEvent(QMouseEvent *e) {
  e->accept();
  // The value jumps to the pressed place at once, with no need to hit the thumb first.
  control->slide(sliderPressFraction(pressX(e->position().x()), width(), height()));
}

void XoSliderWidget::mouseMoveEvent(QMouseEvent *e) {
  // The slider keeps the whole drag, vertical moves included, so no
  // scrolling list around it takes it over.
  e->accept();
  if (e->buttons() == Qt::NoButton) return;
  control->slide(sliderPressFraction(pressX(e->position().x()), width(), height()));
}

// ---- row and column -----------------------------------------------------------------------

namespace {
// Covers a container's children with the half-clear panel colour. It lies on top of them, so it
// must let the mouse through or they could not be pressed.
class Veil : public QWidget {
 public:
  Veil(LinearLayout *l, QWidget *parent) : QWidget(parent), control(l) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  LinearLayout *control;

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    LinearLayout::paintVeil(p, rect(), control->opacity);
  }
};
}  // namespace

LinearLayout::LinearLayout() {
  widget = new LinearLayoutWidget(this);
}
LinearLayout::~LinearLayout() {
  delete widget.data();
}

int LinearLayout::veilAlpha(double opacity) {
  // Opacity 0.4 gives 0.6 x 255 = 153. The clamp keeps an opacity outside 0 to 1 within the range
  // of an alpha.
  return std::clamp(int(std::lround((1 - opacity) * 255)), 0, 255);
}

void LinearLayout::paintVeil(QPainter &p, const QRectF &box, double opacity) {
  if (opacity == 1) return;
  QColor c = QColor::fromRgba(kit::panelColor);
  c.setAlpha(veilAlpha(opacity));
  p.fillRect(box, c);
}

// An index that is negative or past the end appends the child instead of failing.
void LinearLayout::addView(QWidget *child, std::optional<int> index) {
  if (index && *index >= 0 && *index <= int(children.size()))
    children.insert(children.begin() + *index, child);
  else
    children.push_back(child);
  invalidate();
}

// Takes out the first entry for the child. The rebuild only drops layout items, so the child must
// be hidden here or it would stay on screen; one that is still listed, or has since moved to
// another parent, is left alone.
void LinearLayout::removeView(QWidget *child) {
  auto it = std::find(children.begin(), children.end(), child);
  if (it == children.end()) return;
  children.erase(it);
  if (std::find(children.begin(), children.end(), child) == children.end() && widget &&
      child->parentWidget() == widget)
    child->hide();
  invalidate();
}

void LinearLayout::swapViews(QWidget *a, QWidget *b) {
  auto ia = std::find(children.begin(), children.end(), a);
  auto ib = std::find(children.begin(), children.end(), b);
  if (ia == children.end() || ib == children.end()) return;
  std::iter_swap(ia, ib);
  invalidate();
}

void LinearLayout::setVisible(bool v) {
  isVisible = v;
  // Invisible keeps its place in the layout around it.
  if (widget && widget->parentWidget() && widget->isHidden() == v) widget->setVisible(v);
  invalidate();
}

void LinearLayout::invalidate() {
  rebuildIfShown(state);
}

QPixmap LinearLayout::detachedCopy() const {
  return widget ? widget->grab() : QPixmap();
}

LinearLayoutWidget::LinearLayoutWidget(LinearLayout *l) : control(l) {
  auto *box = new QBoxLayout(QBoxLayout::LeftToRight, this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  veil = new Veil(l, this);
  veil->hide();
  QSizePolicy sp = sizePolicy();
  // Makes the surrounding layout keep the room while the widget is hidden, which setVisible relies
  // on.
  sp.setRetainSizeWhenHidden(true);
  setSizePolicy(sp);
}

void LinearLayoutWidget::showEvent(QShowEvent *e) {
  control->state = this;
  // Catches up with changes made before the first show, while state was still null.
  rebuild();
  XoView::showEvent(e);
}

// Lays everything out from the control's current fields, so it can be run again after any change
// to them.
void LinearLayoutWidget::rebuild() {
  LinearLayout &l = *control;
  auto *box = static_cast<QBoxLayout *>(layout());
  box->setDirection(l.horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  box->setContentsMargins((l.padding * kit::interfaceScale()).toMargins());
  // Take every item out, then put the children back in their order.
  while (QLayoutItem *item = box->takeAt(0)) delete item;
  const Qt::Alignment cross = l.horizontal ? Qt::AlignTop : Qt::AlignLeft;
  for (const auto &c : l.children) {
    // The entry is null when the child was deleted elsewhere.
    if (!c) continue;
    box->addWidget(c, 0, cross);
    // Shows children that were never explicitly shown or hidden; one hidden on purpose stays
    // hidden.
    if (!c->isHidden() || !c->testAttribute(Qt::WA_WState_ExplicitShowHide)) c->show();
  }
  // Takes the leftover length, so the children pack together at the start.
  box->addStretch(1);
  // The fixed size excludes the padding: a width of 100 with 8 on either side makes 116 units.
  if (l.width) setFixedWidth(kit::scaledPx(*l.width + l.padding.left() + l.padding.right()));
  if (l.height) setFixedHeight(kit::scaledPx(*l.height + l.padding.top() + l.padding.bottom()));
  veil->setVisible(l.opacity != 1);
  veil->setGeometry(rect());
  // Children newly added to this widget land above the veil, so it is raised each time.
  veil->raise();
  box->invalidate();
  // Applies the new positions now rather than at a later event.
  box->activate();
  // The container draws nothing of its own: children that moved repaint
  // where they were and where they are, the rest of the column stays.
  updateGeometry();
  if (veil->isVisible()) veil->update();
  RasterizedWidget::invalidateAbove(this);
}

void LinearLayoutWidget::resizeEvent(QResizeEvent *) {
  veil->setGeometry(rect());
  if (control->radius > 0) {
    QPainterPath path;
    const double k = kit::interfaceScale();
    // The clip follows the box inside the padding, with both scaled to widget pixels. It depends
    // on the size, so it is made again at each resize.
    path.addRoundedRect(QRectF(rect()).marginsRemoved(control->padding * k), control->radius * k,
                        control->radius * k);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
  }
}

void LinearLayoutWidget::paintEvent(QPaintEvent *) {}

// ---- enable wrapper -----------------------------------------------------------------------

DisableableWidget::DisableableWidget(QWidget *c, QWidget *parent) : QWidget(parent), child(c) {
  auto *l = new QBoxLayout(QBoxLayout::LeftToRight, this);
  // No margins, so the wrapper takes just the child's space.
  l->setContentsMargins(0, 0, 0, 0);
  l->addWidget(child);
}

void DisableableWidget::showEvent(QShowEvent *e) {
  state = this;
  QWidget::showEvent(e);
}

void DisableableWidget::setEnabled_(bool v) {
  isEnabled = v;
  invalidate();
}

void DisableableWidget::setVisible_(bool v) {
  isVisible = v;
  // Invisible takes no space, so the view leaves its layout.
  if (parentWidget() && isHidden() == v) setVisible(v);
  invalidate();
}

void DisableableWidget::invalidate() {
  // Qualified, because the isVisible field hides the QWidget method of that name.
  if (!state || !QWidget::isVisible()) return;
  if (isEnabled) {
    // Removing the effect also deletes it, so the next dimming makes a new one.
    setGraphicsEffect(nullptr);
  } else {
    auto *effect = dynamic_cast<QGraphicsOpacityEffect *>(graphicsEffect());
    // An effect already in place is reused, so repeated calls do not replace it.
    if (!effect) setGraphicsEffect(effect = new QGraphicsOpacityEffect(this));
    effect->setOpacity(0.1);
  }
  update();
}

}  // namespace zt
