/*
 * Carries a button from press to release and draws its face. The view turns mouse events into
 * pointerDown, pointerMove and pointerUp on its XoButton, or into raw callbacks in raw mode, while
 * the setters change state and call invalidate. One latch is shared by all buttons: a press takes
 * it under its own number, and while it is held other presses do nothing, so each way out of a
 * press has to give it back. Painting has a part in this: it records that the pressed look was
 * drawn, and tapUp uses that to choose between releasing at once and after a delay.
 */
#include "controls/XoButton.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QTimer>

#include "controls/Shell.h"
#include "utils/DebugLog.h"

namespace zt {

// The latch says that a press is active, latchPress_ says which one. Numbers are handed out from 1
// upwards, so 0 belongs to no press.
bool XoButton::buttonPressLatch = false;
quint64 XoButton::latchPress_ = 0;
quint64 XoButton::nextPress_ = 0;

// Pressed wins over tinted. Both put the button's colour on the foreground, over different creams,
// and the hover wash is laid over whichever background results.
ButtonLook buttonLook(QRgb color, bool tinted, bool pressed, bool hovered) {
  QRgb b = color, f = kit::cream;
  if (pressed) {
    b = kit::pressedCream;
    f = color;
  } else if (tinted) {
    b = kit::cream;
    f = color;
  }
  ButtonLook look{QColor::fromRgba(b), QColor::fromRgba(f)};
  if (hovered) look.background = kit::compositeOver(b, kit::hoverWash);
  return look;
}

static QPainterPath roundedBox(const QRectF &r, const CornerRadii &c) {
  QPainterPath p;
  // No radius may exceed half the shorter side, or neighbouring corners would overlap: in a box of
  // 100 by 40, a radius of 50 becomes 20.
  const double m = std::min(r.width(), r.height()) / 2;
  const double tl = std::min(c.topLeft, m), tr = std::min(c.topRight, m), br = std::min(c.bottomRight, m),
               bl = std::min(c.bottomLeft, m);
  p.moveTo(r.left() + tl, r.top());
  p.lineTo(r.right() - tr, r.top());
  // Qt counts angles anticlockwise from three o'clock, so the clockwise outline needs negative
  // sweeps: this corner runs from the top at 90 down to the right at 0.
  p.arcTo(QRectF(r.right() - 2 * tr, r.top(), 2 * tr, 2 * tr), 90, -90);
  p.lineTo(r.right(), r.bottom() - br);
  p.arcTo(QRectF(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
  p.lineTo(r.left() + bl, r.bottom());
  p.arcTo(QRectF(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
  p.lineTo(r.left(), r.top() + tl);
  p.arcTo(QRectF(r.left(), r.top(), 2 * tl, 2 * tl), 180, -90);
  p.closeSubpath();
  return p;
}

// The window pixels of a size in interface units, rounded as QSizeF::toSize.
static QSize pixelsOf(QSizeF units) {
  return (units * kit::interfaceScale()).toSize();
}

static QImage assetImage(const QString &path, QSize size) {
  if (path.endsWith(".svg", Qt::CaseInsensitive)) {
    // Vector pictures are drawn anew at the wanted pixel size on each call, so they stay sharp at
    // any scale. An unreadable one gives a transparent image.
    QSvgRenderer svg(path);
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    if (svg.isValid()) {
      QPainter p(&img);
      svg.render(&p, QRectF(QPointF(0, 0), svg.defaultSize().scaled(size, Qt::KeepAspectRatio)));
    }
    return img;
  }
  static QHash<QString, QImage> cache;
  auto it = cache.find(path);
  // Other pictures are read once for each path and returned in their own size. A failed read is
  // kept too, as a null image, so the file is not tried again.
  if (it == cache.end()) it = cache.insert(path, QImage(path));
  return *it;
}

// ---- controller ------------------------------------------------------------------------

XoButton::XoButton() : XoButton(Options{}) {}
static XoButton::Options withText(const QString &t) {
  XoButton::Options o;
  o.text = t;
  return o;
}
XoButton::XoButton(const QString &t) : XoButton(withText(t)) {}

XoButton::XoButton(Options o)
    : image(o.image),
      text(o.text),
      borderRadius(o.borderRadius),
      dropdown(o.dropdown),
      leftPadding(o.leftPadding),
      arrowWidth(o.arrowWidth) {
  // The detector below is given the view, so the view has to exist first.
  widget = new XoButtonWidget(this);
  longDetector_ = new ExtraLongDetector(widget, longPressMs, [this] { longPressed(); });
}

XoButton::~XoButton() {
  // A button destroyed while pressed would otherwise leave the latch taken and every other button
  // dead.
  if (isPressed) freeLatchOf(press_);
  delete widget.data();
}

// Gives the view only while an ordinary press could be followed on it: shown, enabled and not in
// raw mode. Moves are dropped when it is null.
QWidget *XoButton::boxKey() const {
  return (state && state->isVisible() && isEnabled && !rawPointerMode) ? state.data() : nullptr;
}

void XoButton::invalidate() {
  rebuildIfShown(state);
}

void XoButton::setEnabled(bool v) {
  // Compared before the assignment, so the menu bar is rebuilt only on a real change.
  const bool changed = v != isEnabled;
  isEnabled = v;
  invalidate();
  if (inMenuBar && changed) rebuildRoot();
}

void XoButton::setVisible(bool v) {
  isVisible = v;
  // An invisible button takes no place, so its view leaves the layout.
  if (widget && widget->parentWidget() && widget->isHidden() == v) widget->setVisible(v);
  invalidate();
}

void XoButton::setTinted(bool v) {
  isTinted = v;
  invalidate();
}

void XoButton::setHovered(bool v) {
  isHovered = v;
  invalidate();
}

void XoButton::setText(const QString &t) {
  if (t == text) return;
  text = t;
  invalidate();
  if (inMenuBar) rebuildRoot();
}

void XoButton::resetLatchForTests() {
  buttonPressLatch = false;
  latchPress_ = 0;
}

void XoButton::freeLatchOf(quint64 press) {
  // The number is compared so that the late end of an old press cannot release the latch of a
  // newer one.
  if (buttonPressLatch && latchPress_ == press) buttonPressLatch = false;
}

// A refused press leaves isPressed as it was, so on a button at rest the matching release finds
// nothing to run.
void XoButton::tapDown() {
  if (buttonPressLatch) {
    // Another press is active: this one shows and runs nothing.
    if (debugLogOn())
      debugLog(QStringLiteral("a press on button \"") + text +
               QStringLiteral("\" ran nothing: the press of another button is still down"));
    return;
  }
  buttonPressLatch = true;
  // The same number goes to the latch and to this button, which ties the two together until the
  // release.
  latchPress_ = press_ = ++nextPress_;
  isPressed = true;
  // Cleared for each press; paintEvent sets it once the pressed look has been drawn.
  pressedShown = false;
  invalidate();
}

void XoButton::tapUp() {
  // Freed before any delay, so another button can be pressed while this one still shows its
  // pressed look.
  if (isPressed) freeLatchOf(press_);
  if (pressedShown) {
    isPressed = false;
    invalidate();
    return;
  }
  invalidate();
  // The pressed look stays for a moment, so a tap shorter than a frame still
  // shows it. The step belongs to this press only: a newer press (of this or
  // another button) keeps its look and its latch.
  const quint64 press = press_;
  QTimer::singleShot(unpressDelayMs, widget, [this, press] {
    // If press 7 ends unpainted and press 8 starts on the same button within the delay, the step
    // for 7 sees 8 here and leaves it alone.
    if (!isPressed || press_ != press) return;
    freeLatchOf(press);
    isPressed = false;
    invalidate();
  });
}

void XoButton::pointerDown() {
  // Cleared first, or a long press would suppress the action of the next tap.
  wasLongPressed = false;
  tapDown();
}

// Leaving the box ends the press for good: coming back does not press the button again, and the
// release then runs no action. The edges count as inside.
void XoButton::pointerMove(QPointF pos, QSizeF box) {
  const bool inside = pos.x() >= 0 && pos.y() >= 0 && pos.x() <= box.width() && pos.y() <= box.height();
  if (inside) return;
  if (isPressed) freeLatchOf(press_);
  isPressed = false;
  invalidate();
}

void XoButton::pointerUp() {
  if (isPressed && !wasLongPressed) {
    // Stays in scope until pressAction has returned, so it covers the whole action.
    const InputOrigin origin(debugLogOn() ? QStringLiteral("button \"") + text + QLatin1Char('"')
                                          : QString());
    // Runs before tapUp, while the latch is still held, so a press that arrives during the action
    // is refused.
    pressAction();
  }
  tapUp();
}

void XoButton::pointerCancel() {
  tapUp();
}

void XoButton::longPressed() {
  if (!longOkay || !isPressed || rawPointerMode) return;
  // Set before the handler runs, so the release that follows skips pressAction. A button without a
  // long-press handler never gets here, and a long hold acts as a tap.
  wasLongPressed = true;
  longOkay();
}

void XoButton::hoverEnter(bool buttonsDown) {
  // A pointer dragged in with a button down does not light up the buttons it crosses.
  if (buttonsDown) return;
  setHovered(true);
  onHoverEnter();
}

void XoButton::hoverExit() {
  setHovered(false);
  onHoverExit();
}

// Pictures are always painted over in the foreground colour, children only when that colour is not
// cream. Plain text needs neither, as it is drawn with the foreground pen.
bool XoButton::recolorsContent(const QColor &foreground) const {
  const bool picture = !bitmap.isNull() || (image && !image->isEmpty());
  const bool child = leftChild || fillChild;
  return picture || (child && foreground.rgba() != kit::cream);
}

// ---- view --------------------------------------------------------------------------------

XoButtonWidget::XoButtonWidget(XoButton *b) : button(b) {
  setAttribute(Qt::WA_Hover);
  setMouseTracking(true);
  region_ = new XoMouseRegion(this, XoMouseCursor::defer());
}

void XoButtonWidget::rebuild() {
  // Raw mode shows its own cursor; otherwise what lies behind shows through.
  const XoButton &b = *button;
  if (b.rawPointerMode && b.cursor && b.isEnabled) {
    XoMouseCursor own;
    own.kind = XoMouseCursor::Image;
    own.image = *b.cursor;
    region_->setCursor(own);
  } else
    region_->setCursor(XoMouseCursor::defer());
  XoView::rebuild();
}

void XoButtonWidget::showEvent(QShowEvent *event) {
  button->state = this;
  rebuild();
  XoView::showEvent(event);
}

QRectF XoButtonWidget::boxRect() const {
  const QMarginsF &m = button->padding;
  return kit::unitRect(this).marginsRemoved(m);
}

// The first content present decides, in the order fill child, left child, bitmap, text; a picture
// given by path is measured like text. A text 40 wide asks for 64. A set width or height replaces
// the measured one, and the least height of 32 applies only when no height is set.
QSize XoButtonWidget::sizeHint() const {
  const XoButton &b = *button;
  if (!b.isVisible) return QSize(0, 0);
  double w = 0, h = 0;
  QFontMetricsF fm(b.font);
  if (b.fillChild)
    w = kit::unscaled(b.fillChild->sizeHint().width()), h = kit::unscaled(b.fillChild->sizeHint().height());
  else if (b.leftChild)
    w = kit::unscaled(b.leftChild->sizeHint().width()) + 18,
    h = kit::unscaled(b.leftChild->sizeHint().height());
  else if (!b.bitmap.isNull())
    w = b.bitmap.width() + 2 * b.imagePadding, h = b.bitmap.height() + 2 * b.imagePadding;
  else
    w = fm.horizontalAdvance(b.text) + 24, h = fm.height() + 12;
  if (b.dropdown) w += b.leftPadding + b.arrowWidth;
  w = b.width.value_or(w);
  h = b.height.value_or(std::max(h, 32.0));
  return kit::scaledSize(
      QSizeF(w + b.padding.left() + b.padding.right(), h + b.padding.top() + b.padding.bottom()));
}

QSize XoButtonWidget::minimumSizeHint() const {
  const XoButton &b = *button;
  // A fixed size in either direction makes the full hint the minimum; otherwise a layout may
  // squeeze the button to nothing.
  if (b.width || b.height) return sizeHint();
  return QSize(0, 0);
}

// Draws the content on a transparent image of its own, so that mirroring and recolouring touch the
// content and not the button's background. The order matters: content, mirroring, arrow,
// recolouring.
QImage XoButtonWidget::contentImage(const QColor &fg, QSizeF units, QPointF &at) const {
  const XoButton &b = *button;
  at = QPointF(0, 0);
  // Drawn in interface units onto the window's pixels.
  QImage img(pixelsOf(units), QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  if (img.isNull() || units.isEmpty()) return img;
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.scale(kit::interfaceScale(), kit::interfaceScale());
  const QRectF all(QPointF(0, 0), units);
  const bool leftPlaced = b.dropdown || ((b.textAlign & Qt::AlignLeft) && !b.leftChild && !b.fillChild);
  QRectF area = all;
  // Keeps the text or picture clear of the arrow at the right end.
  if (b.dropdown) area.setRight(area.right() - b.arrowWidth);
  if (leftPlaced && !b.fillChild && !b.leftChild) area.setLeft(b.leftPadding);

  auto renderChild = [&](QWidget *c, const QRectF &r) {
    // Children are views of the kit and draw themselves at the window's pixels.
    const QSize pixels = pixelsOf(r.size());
    c->resize(pixels);
    QImage ci(pixels, QImage::Format_ARGB32_Premultiplied);
    ci.fill(Qt::transparent);
    // Only what the child draws itself: a child made without a parent is a
    // window of its own, whose window ground (the toolkit's light grey)
    // would hide the button's face behind the child's text.
    c->render(&ci, QPoint(), QRegion(), QWidget::DrawChildren);
    p.drawImage(QRectF(r.topLeft(), QSizeF(ci.size()) / kit::interfaceScale()), ci);
  };
  if (b.fillChild) {
    renderChild(b.fillChild, all);
  } else if (b.leftChild) {
    const double h = std::min<double>(kit::unscaled(b.leftChild->sizeHint().height()), all.height());
    // The 9 units on each side are the 18 that sizeHint adds for a left child.
    const double left = b.dropdown ? b.leftPadding : 9;
    const double right = b.dropdown ? b.arrowWidth : 9;
    renderChild(b.leftChild,
                QRectF(left, (all.height() - h) / 2, std::max(0.0, all.width() - left - right), h));
  } else if (!b.bitmap.isNull() || (b.image && !b.image->isEmpty())) {
    const QRectF r = area.adjusted(b.imagePadding, b.imagePadding, -b.imagePadding, -b.imagePadding);
    // A bitmap set directly wins over a picture path.
    const QImage pic = !b.bitmap.isNull() ? b.bitmap : assetImage(*b.image, pixelsOf(r.size()));
    if (!pic.isNull() && !r.isEmpty()) {
      // Fits the picture inside the area without distorting it: 32 by 16 in a space of 20 by 20
      // becomes 20 by 10.
      QSizeF s = QSizeF(pic.size()).scaled(r.size(), Qt::KeepAspectRatio);
      QRectF target(QPointF(0, 0), s);
      if (leftPlaced)
        target.moveTopLeft(QPointF(r.left(), r.center().y() - s.height() / 2));
      else
        target.moveCenter(r.center());
      p.drawImage(target, pic);
    }
  } else {
    p.setFont(b.font);
    p.setPen(fg);
    const Qt::Alignment h = leftPlaced ? Qt::AlignLeft : (b.textAlign & Qt::AlignHorizontal_Mask);
    p.drawText(area, h | Qt::AlignVCenter, b.text);
  }
  if (b.mirrored) {
    // The painter must let go of the image before it is replaced. A painter begun again has
    // default settings, so the hint and the scale are set once more.
    p.end();
    img = img.mirrored(true, false);
    p.begin(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(kit::interfaceScale(), kit::interfaceScale());
  }
  // Drawn after the mirroring, so the arrow stays at the right end.
  if (b.dropdown) {
    p.setFont(kit::font(10.5, 400));
    p.setPen(fg);
    p.drawText(QRectF(all.right() - b.arrowWidth, 0, b.arrowWidth, all.height()), Qt::AlignCenter,
               QString::fromUtf8("\u25BC"));
  }
  if (b.recolorsContent(fg)) {
    // SourceIn keeps each pixel's opacity and replaces its colour, which is why the image must
    // start out transparent. The arrow is covered as well.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(all, fg);
  }
  return img;
}

void XoButtonWidget::paintEvent(QPaintEvent *) {
  XoButton &b = *button;
  if (!b.isVisible) return;
  // Tells tapUp that the pressed look was seen, so the release need not hold it any longer.
  if (b.isPressed) b.pressedShown = true;
  const ButtonLook look = buttonLook(b.color, b.isTinted, b.isPressed, b.isHovered && b.isEnabled);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  if (!b.isEnabled) p.setOpacity(b.disabledOpacity);
  p.scale(kit::interfaceScale(), kit::interfaceScale());
  const QRectF box = boxRect();
  const QPainterPath shape = roundedBox(box, b.borderRadius);
  p.fillPath(shape, look.background);
  QPointF at;
  const QImage content = contentImage(look.foreground, box.size(), at);
  // Set after the background is filled, so pictures and children do not stick out past the rounded
  // corners.
  p.setClipPath(shape);
  // One image pixel on one window pixel.
  p.drawImage(QRectF(box.topLeft(), QSizeF(content.size()) / kit::interfaceScale()), content);
}

namespace {
// The raw-mode view whose press was taken: it follows that press to its
// release even when its button is disabled, hidden or handed to another
// row meanwhile (a layer dragged past a locked one), so that every raw
// gesture that started also ends. One pointer, one such press.
QPointer<XoButtonWidget> g_rawPressed;
}  // namespace

namespace {
// A menu entry's view sits in a box that names its button.
bool inMenu(const QWidget *w) {
  // The property is only looked for, not read: its presence on the parent marks a menu entry.
  return w->parentWidget() && w->parentWidget()->property("xoPopupItemButton").isValid();
}

QString menuEntryState(const XoButton &b) {
  QString caption = b.text;
  // An entry without text of its own is named after its child's labels; with several, the last one
  // that is not blank is used.
  if (caption.isEmpty() && b.leftChild)
    for (const QLabel *l : b.leftChild->findChildren<QLabel *>())
      if (!l->text().trimmed().isEmpty()) caption = l->text().trimmed();
  return QStringLiteral("menu entry \"%1\" (shown %2, enabled %3, pressed %4, another press down %5)")
      .arg(caption)
      .arg(b.isVisible)
      .arg(b.isEnabled)
      .arg(b.isPressed)
      .arg(XoButton::buttonPressLatch && !b.isPressed);
}
}  // namespace

void XoButtonWidget::mousePressEvent(QMouseEvent *event) {
  XoButton &b = *button;
  // Accepted even when nothing follows, so a press on a disabled button does not go on to the
  // widget behind it.
  event->accept();
  if (debugLogOn() && inMenu(this)) debugLog(QStringLiteral("press on ") + menuEntryState(b));
  if (!b.isVisible) return;
  // Comes before the enabled test because some raw buttons take presses while disabled.
  if (b.rawPointerMode) {
    if (b.isEnabled || b.keepsRawWhenDisabled()) {
      g_rawPressed = this;
      // Window coordinates stay comparable during a drag even if the button itself moves.
      b.onRawDown(mapTo(window(), event->position()));
    }
    return;
  }
  if (!b.isEnabled) return;
  b.pointerDown();
}

void XoButtonWidget::mouseMoveEvent(QMouseEvent *event) {
  XoButton &b = *button;
  if (event->buttons() == Qt::NoButton) return;
  if (b.rawPointerMode) {
    // The view that took the press goes on reporting whatever its button's state; another view
    // needs a visible button that may take raw input.
    if (g_rawPressed == this || (b.isVisible && (b.isEnabled || b.keepsRawWhenDisabled())))
      b.onRawMove(mapTo(window(), event->position()));
    return;
  }
  if (!b.isVisible || !b.isEnabled || !b.boxKey()) return;
  b.pointerMove(event->position(), QSizeF(size()));
}

void XoButtonWidget::mouseReleaseEvent(QMouseEvent *event) {
  XoButton &b = *button;
  event->accept();
  if (debugLogOn() && inMenu(this)) debugLog(QStringLiteral("release on ") + menuEntryState(b));
  if (b.rawPointerMode) {
    const bool ownPress = g_rawPressed == this;
    // Cleared before the callback, so nothing done there still finds this press active.
    if (ownPress) g_rawPressed = nullptr;
    if (ownPress || (b.isVisible && (b.isEnabled || b.keepsRawWhenDisabled()))) b.onRawUp();
    return;
  }
  if (!b.isVisible) return;
  // Disabled while pressed: the press ends without its action.
  if (!b.isEnabled) {
    // Gives the latch back and drops the pressed look through tapUp, but skips pressAction.
    if (b.isPressed) b.pointerCancel();
    return;
  }
  b.pointerUp();
}

bool XoButtonWidget::event(QEvent *event) {
  XoButton &b = *button;
  // Hover changes are handled on the side; each event still goes to the base class.
  if (event->type() == QEvent::Enter && b.isEnabled && b.isVisible)
    b.hoverEnter(QGuiApplication::mouseButtons() != Qt::NoButton);
  else if (event->type() == QEvent::Leave && b.isEnabled && b.isVisible)
    b.hoverExit();
  return XoView::event(event);
}

}  // namespace zt
