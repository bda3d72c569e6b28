/*
 * Sizes and fonts are kept in interface units and turned into window pixels through one shared
 * scale, which the geometry and font helpers read at each call. Much of the rest works through Qt
 * event filters parented to the widget they watch; they observe and let events pass, except the
 * Tab router, which can swallow a key. Hover regions record the last cursor in a static that the
 * window's release filter reads back. Text fields, dialogs and screens find one another by walking
 * up the parents and reading dynamic properties, so focus handling depends on those properties
 * being set on the right widgets.
 */
#include "controls/Kit.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QStyleHints>
#include <QWindow>

#include "controls/RasterizedWidget.h"

namespace zt {

// Holds a real callable, so a test such as `if (callback)` is true for it, unlike for a
// default-constructed Callback.
const Callback emptyCallback = [] {};

namespace kit {

QFont font(double pixelSize, int weight, double letterSpacing) {
  QFont f(QStringLiteral("Roboto"));
  f.setPixelSize(std::max(1, int(std::lround(pixelSize))));
  f.setWeight(QFont::Weight(weight));
  if (letterSpacing != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
  return f;
}

QFont defaultFont() {
  return font(12.5, 600);
}

// Mixes each channel by the alpha of `over` and keeps the alpha of `under`. With 0x10FFFFFF over
// 0xFF35383C, a is 16/255, so red is 16 + 53 * 0.937 = 65.7, which rounds to 66.
QColor compositeOver(QRgb under, QRgb over) {
  const double a = qAlpha(over) / 255.0;
  auto mix = [a](int u, int o) { return int(std::lround(o * a + u * (1 - a))); };
  return QColor(mix(qRed(under), qRed(over)), mix(qGreen(under), qGreen(over)),
                mix(qBlue(under), qBlue(over)), qAlpha(under));
}

namespace {
double currentInterfaceScale = 1.0;
}

double interfaceScale() {
  return currentInterfaceScale;
}

void setInterfaceScale(double scale) {
  // Zero, negative and NaN scales are dropped and the old one stays, because unitRect and unscaled
  // divide by this value.
  if (scale > 0) currentInterfaceScale = scale;
}

// Rounds up so the content is not cut off. The small subtraction absorbs floating-point noise: a
// product a hair above 77 gives 77, not 78.
QSize scaledSize(QSizeF units) {
  return QSize(int(std::ceil(units.width() * currentInterfaceScale - 1e-9)),
               int(std::ceil(units.height() * currentInterfaceScale - 1e-9)));
}

QFont scaledFont(QFont f) {
  // A QFont carries either a pixel or a point size and reports -1 for the other, so just the one
  // in use is scaled.
  if (f.pixelSize() > 0)
    f.setPixelSize(std::max(1, int(std::lround(f.pixelSize() * currentInterfaceScale))));
  else if (f.pointSizeF() > 0)
    f.setPointSizeF(f.pointSizeF() * currentInterfaceScale);
  // Absolute spacing is a length and must be scaled along with the face; percentage spacing
  // follows the font size by itself.
  if (f.letterSpacingType() == QFont::AbsoluteSpacing && f.letterSpacing() != 0)
    f.setLetterSpacing(QFont::AbsoluteSpacing, f.letterSpacing() * currentInterfaceScale);
  return f;
}

// The property holds the unscaled face. rescaleUnitFonts starts from it each time, so repeated
// scale changes neither multiply up nor pile up rounding.
void setUnitFont(QWidget *widget, const QFont &font) {
  widget->setProperty("xoUnitFont", font);
  widget->setFont(scaledFont(font));
}

void rescaleUnitFonts(QWidget *root) {
  auto apply = [](QWidget *w) {
    const QVariant unit = w->property("xoUnitFont");
    if (unit.isValid()) w->setFont(scaledFont(unit.value<QFont>()));
  };
  apply(root);
  for (QWidget *w : root->findChildren<QWidget *>()) apply(w);
}

QRectF unitRect(const QWidget *view) {
  return QRectF(0, 0, view->width() / currentInterfaceScale, view->height() / currentInterfaceScale);
}

// The width comes from the two rounded edges, not from rounding the width itself. At scale 0.77, x
// 1 and width 2 give edges 0.77 and 2.31, so pixels 1 to 2 and a width of 1; a neighbour starting
// at unit 3 also starts at pixel 2, with no gap or overlap.
QRect pixelRect(const QRectF &r) {
  const double k = currentInterfaceScale;
  const int x0 = int(std::lround(r.left() * k)), y0 = int(std::lround(r.top() * k));
  return QRect(x0, y0, std::max(0, int(std::lround(r.right() * k)) - x0),
               std::max(0, int(std::lround(r.bottom() * k)) - y0));
}

void place(QWidget *w, double x, double y, double width, double height) {
  w->setGeometry(pixelRect(QRectF(x, y, width, height)));
}

}  // namespace kit

void XoView::rebuild() {
  updateGeometry();
  update();
  RasterizedWidget::invalidateAbove(this);
}

// ---- mouse region ------------------------------------------------------------------------

std::optional<XoMouseCursor> XoMouseRegion::latestCursor = XoMouseCursor::system(Qt::ArrowCursor);

// Mouse tracking makes moves arrive with no button held, which onHover needs. The "xoRegion"
// property tells CursorResetter that this widget's cursor was set by a region and may be
// re-applied. As a child of the target, the region is deleted with it.
XoMouseRegion::XoMouseRegion(QWidget *target, XoMouseCursor cursor)
    : QObject(target), target_(target), cursor_(cursor) {
  target_->setMouseTracking(true);
  target_->setProperty("xoRegion", true);
  target_->installEventFilter(this);
  setCursor(cursor);
}

// Changes the widget's cursor at once but leaves latestCursor alone; that takes the new value at
// the next Enter.
void XoMouseRegion::setCursor(XoMouseCursor cursor) {
  cursor_ = cursor;
  if (cursor_.kind == XoMouseCursor::Defer)
    target_->unsetCursor();
  else
    target_->setCursor(cursor_.toCursor());
}

bool XoMouseRegion::eventFilter(QObject *, QEvent *event) {
  switch (event->type()) {
    case QEvent::Enter:
      latestCursor = cursor_;
      if (onEnter) onEnter(event);
      break;
    case QEvent::Leave:
      latestCursor = XoMouseCursor::system(Qt::ArrowCursor);
      if (onExit) onExit(event);
      break;
    case QEvent::MouseMove:
      if (onHover) onHover(event);
      break;
    default:
      break;
  }
  return false;
}

CursorResetter::CursorResetter(QWidget *window) : QObject(window), window_(window) {
  // Installed on the application, since a release is delivered to whichever widget holds the
  // mouse; eventFilter then narrows it to this window.
  qApp->installEventFilter(this);
}

bool CursorResetter::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() != QEvent::MouseButtonRelease || !watched->isWidgetType()) return false;
  auto *w = static_cast<QWidget *>(watched);
  if (w->window() != window_ || !XoMouseRegion::latestCursor) return false;
  QWidget *under = QApplication::widgetAt(QCursor::pos());
  // A widget with a cursor of its own (the canvas) keeps it.
  if (under && under->testAttribute(Qt::WA_SetCursor) && !under->property("xoRegion").toBool()) return false;
  if (QWindow *handle = window_->windowHandle()) {
    // The blank cursor in between makes the next call a change of cursor even if the window
    // already had that one set.
    handle->setCursor(QCursor(Qt::BlankCursor));
    handle->setCursor(XoMouseRegion::latestCursor->toCursor());
  }
  ++resets;
  return false;
}

// ---- long press ---------------------------------------------------------------------------

std::function<qint64()> ExtraLongDetector::clock;

// The timer is static and started once, so all detectors measure from the same zero point and
// later calls do not restart it.
void ExtraLongDetector::useSteadyClock() {
  static QElapsedTimer steady;
  if (!steady.isValid()) steady.start();
  clock = [] { return steady.elapsed(); };
}

ExtraLongDetector::ExtraLongDetector(QWidget *child, int holdMs, Callback callback)
    : QObject(child), child_(child), holdMs_(holdMs), callback_(std::move(callback)) {
  if (!clock) useSteadyClock();
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, [this] { check(); });
  child_->installEventFilter(this);
}

// Switching off in the middle of a press drops that press; after switching on again, a new press
// is needed.
void ExtraLongDetector::setEnabled(bool on) {
  enabled_ = on;
  if (!on) {
    timer_.stop();
    down_ = false;
  }
}

// Reached from the timer and from a release. Clearing `down_` before the callback keeps one press
// from firing twice. If the timer fires while the clock still lags, it is started again for the
// remainder: with a hold of 500 and 480 elapsed, another 20 ms.
void ExtraLongDetector::check() {
  if (!down_ || !enabled_) return;
  const qint64 held = clock() - downTime_;
  if (held >= holdMs_) {
    down_ = false;
    timer_.stop();
    if (callback_) callback_();
    return;
  }
  timer_.start(int(std::max<qint64>(1, holdMs_ - held)));
}

bool ExtraLongDetector::eventFilter(QObject *, QEvent *event) {
  if (!enabled_) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      downAt_ = static_cast<QMouseEvent *>(event)->position();
      downTime_ = clock();
      down_ = true;
      timer_.start(holdMs_);
      break;
    case QEvent::MouseMove:
      if (down_) {
        const QPointF d = static_cast<QMouseEvent *>(event)->position() - downAt_;
        const double slop = QGuiApplication::styleHints()->startDragDistance();
        // Measured from the press point, not from the last move. With a drag distance of 10, an
        // offset of (6, 8) is exactly 10 and still counts as holding; (8, 8) is about 11.3 and
        // ends the hold until the next press.
        if (std::hypot(d.x(), d.y()) > slop) {
          down_ = false;
          timer_.stop();
        }
      }
      break;
    case QEvent::MouseButtonRelease:
      // Held long enough by the clock: the long press wins over the tap.
      check();
      down_ = false;
      timer_.stop();
      break;
    // A hidden widget may not get the release, so the hold ends here instead.
    case QEvent::Hide:
    case QEvent::TouchCancel:
      down_ = false;
      timer_.stop();
      break;
    default:
      break;
  }
  return false;
}

// ---- key barrier ------------------------------------------------------------------------

KeyBarrierLineEdit::KeyBarrierLineEdit(QWidget *parent) : QLineEdit(parent) {
  setFrame(false);
  setAttribute(Qt::WA_MacShowFocusRect, false);
  QPalette pal = palette();
  pal.setColor(QPalette::Base, Qt::transparent);
  pal.setColor(QPalette::Text, QColor::fromRgba(kit::cream));
  setPalette(pal);
  setAutoFillBackground(false);
}

// Handles Tab before QLineEdit sees it. Event filters run earlier still, so a router installed by
// routeTab gets the first say.
bool KeyBarrierLineEdit::event(QEvent *event) {
  if (event->type() == QEvent::ShortcutOverride) {
    auto *k = static_cast<QKeyEvent *>(event);
    if (k->key() != Qt::Key_Tab && k->key() != Qt::Key_Backtab) {
      // Claimed, so the key comes here as a key press and no shortcut runs.
      event->accept();
      return true;
    }
  }
  if (event->type() == QEvent::KeyPress) {
    auto *k = static_cast<QKeyEvent *>(event);
    if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
      focusNextPrevChild(k->key() == Qt::Key_Tab);
      return true;
    }
  }
  return QLineEdit::event(event);
}

namespace {
// The dialog a field sits in: a popup frame (it says so) or a dialog window.
QWidget *enclosingDialog(const QWidget *field) {
  for (QWidget *w = field->parentWidget(); w; w = w->parentWidget())
    if (w->property("takesDialogKeys").toBool() || qobject_cast<QDialog *>(w)) return w;
  return nullptr;
}
}  // namespace

namespace {
// A true answer from `take_` stops the key at the filter; false lets it go on to the editor's own
// handling.
class TabRouter : public QObject {
 public:
  TabRouter(std::function<bool(bool)> take, QObject *parent) : QObject(parent), take_(std::move(take)) {}

 protected:
  bool eventFilter(QObject *, QEvent *e) override {
    if (e->type() != QEvent::KeyPress) return false;
    auto *k = static_cast<QKeyEvent *>(e);
    if (k->key() != Qt::Key_Tab && k->key() != Qt::Key_Backtab) return false;
    // Shift+Tab can arrive as Backtab or as Tab with the Shift modifier; both mean backwards.
    const bool back = k->key() == Qt::Key_Backtab || (k->modifiers() & Qt::ShiftModifier);
    return take_(!back);
  }

 private:
  std::function<bool(bool)> take_;
};
}  // namespace

namespace kit {

void routeTab(QWidget *editor, std::function<bool(bool forward)> take) {
  editor->installEventFilter(new TabRouter(std::move(take), editor));
}

void markFocusScope(QWidget *scope) {
  scope->setProperty("zeltraFocusScope", true);
}

bool isFocusScope(const QWidget *w) {
  return w && w->property("zeltraFocusScope").toBool();
}

// Walks up from `w` inclusive and stops at the window. The nearest match wins, so a dialog inside
// a marked screen is returned before that screen.
QWidget *focusScopeOf(const QWidget *w) {
  if (!w) return nullptr;
  for (QWidget *p = const_cast<QWidget *>(w); p; p = p->parentWidget()) {
    if (isFocusScope(p)) return p;
    // `w` itself may be a marked scope, but it is not taken as its own dialog.
    if (p != w && (p->property("takesDialogKeys").toBool() || qobject_cast<QDialog *>(p))) return p;
    if (p->isWindow()) break;
  }
  // Outside every screen (a menu or panel over the window): the screen the
  // window shows now.
  QWidget *window = w->window();
  if (isFocusScope(window)) return window;
  for (QWidget *candidate : window->findChildren<QWidget *>())
    if (isFocusScope(candidate) && candidate->isVisible()) return candidate;
  return nullptr;
}

// `previous` may have been deleted while the popup was open, which the QPointer shows as null; the
// search for a scope then starts from `window`.
void returnFocus(QWidget *window, const QPointer<QWidget> &previous) {
  if (previous && previous->isVisible() && previous->isEnabled() &&
      previous->focusPolicy() != Qt::NoFocus && (!window || previous->window() == window)) {
    previous->setFocus(Qt::OtherFocusReason);
    return;
  }
  if (QWidget *scope = focusScopeOf(previous ? previous.data() : window); scope && scope->isVisible())
    scope->setFocus(Qt::OtherFocusReason);
}

// Tests `w` itself but not `until`; a null `w` gives false.
bool keepsItsKeys(const QWidget *w, const QWidget *until) {
  for (; w && w != until; w = w->parentWidget())
    if (w->property("keepsItsKeys").toBool() || w->property("takesDialogKeys").toBool()) return true;
  return false;
}

}  // namespace kit

// Moving the focus runs focusOutEvent and with it onFocusOut, which is where the text gets
// applied.
void KeyBarrierLineEdit::leave() {
  QWidget *scope = kit::focusScopeOf(this);
  if (scope && scope != this && scope->isVisible()) scope->setFocus(Qt::OtherFocusReason);
  // No scope (or it cannot take the keys now): the field still ends.
  if (hasFocus()) clearFocus();
}

void KeyBarrierLineEdit::keyPressEvent(QKeyEvent *event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (event->key() == Qt::Key_Escape || enter) {
    event->accept();
    // Looked up before leave(), whose callbacks may close or delete the dialog; the QPointer then
    // turns null and no key is sent.
    QPointer<QWidget> dialog = enclosingDialog(this);
    // Escape takes back what was typed; Enter keeps it. Either way the field
    // is left, which applies it as leaving it by the pointer does, and the
    // keys go back to the screen.
    if (!enter) setText(textAtFocus);
    leave();
    // In a dialog, Enter is its Okay and Escape its Cancel, as everywhere.
    if (dialog) {
      QKeyEvent copy(QEvent::KeyPress, event->key(), event->modifiers(), event->text());
      QCoreApplication::sendEvent(dialog, &copy);
    }
    return;
  }
  QLineEdit::keyPressEvent(event);
  event->accept();  // nothing goes on to the window
}

void KeyBarrierLineEdit::keyReleaseEvent(QKeyEvent *event) {
  QLineEdit::keyReleaseEvent(event);
  event->accept();
}

void KeyBarrierLineEdit::focusInEvent(QFocusEvent *event) {
  // The window came back and the toolkit, finding nothing focused, offers
  // the keys to the first field in the tab order: nobody is typing here.
  if (event->reason() == Qt::ActiveWindowFocusReason && !editingWhenWindowLeft_) {
    QWidget *scope = kit::focusScopeOf(this);
    if (scope && scope != this && scope->isVisible()) {
      // setFocus delivers the focus-out before it returns, so the flag must be up during the call
      // for focusOutEvent to skip onFocusOut.
      passingOn_ = true;
      scope->setFocus(Qt::OtherFocusReason);
      passingOn_ = false;
      // If the scope did not take the focus, the field carries on as normally focused.
      if (!hasFocus()) return;
    }
  }
  editingWhenWindowLeft_ = false;
  // Also runs when the window returns to a field that was being edited. Its text was already
  // passed to onFocusOut when the window left, so Escape now goes back to that text.
  textAtFocus = text();
  QLineEdit::focusInEvent(event);
  if (onFocusIn) onFocusIn();
}

void KeyBarrierLineEdit::focusOutEvent(QFocusEvent *event) {
  // Passed on at once: it never began, so nothing ends.
  if (passingOn_) return;
  // True only if the focus was lost because the window went inactive, meaning the user was typing
  // here; focusInEvent reads it when the window returns.
  editingWhenWindowLeft_ = event->reason() == Qt::ActiveWindowFocusReason;
  QLineEdit::focusOutEvent(event);
  if (onFocusOut) onFocusOut();
}

void KeyBarrierLineEdit::contextMenuEvent(QContextMenuEvent *event) {
  // The caller owns this menu, and popup() returns at once, so delete-on-close is what frees it.
  QMenu *menu = createStandardContextMenu();
  // Only editing entries: nothing that hands the text to another program.
  for (QAction *a : menu->actions()) {
    // The mnemonic mark can split a word: "S&hare" has to become "share" to match.
    const QString t = a->text().remove('&').toLower();
    if (t.contains("share") || t.contains("search") || t.contains("look up") || t.contains("live text"))
      menu->removeAction(a);
  }
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

// ---- cursors ------------------------------------------------------------------------------

namespace {

// A double-headed arrow, black on a white halo so it shows on any ground,
// across a 72 x 72 image (36 x 36 logical).
QImage doubleArrow(bool vertical) {
  QImage img(72, 72, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  // The shaft runs from 12 to 60 around the middle, 36, which is the hot spot 18 in logical
  // pixels. With the round caps of the wide pen it covers 7 to 65 and stays inside the image.
  const double a = 12, b = 60, m = 36, head = 12, half = 10;
  path.moveTo(a, m);
  path.lineTo(b, m);
  path.moveTo(a + head, m - half);
  path.lineTo(a, m);
  path.lineTo(a + head, m + half);
  path.moveTo(b - head, m - half);
  path.lineTo(b, m);
  path.lineTo(b - head, m + half);
  // Swaps x and y, so the left tip (12, 36) becomes the top tip (36, 12).
  if (vertical) p.setTransform(QTransform(0, 1, 1, 0, 0, 0));
  p.setBrush(Qt::NoBrush);
  // The white stroke goes first and is wider, leaving a rim of 2.5 image pixels on each side of
  // the black one.
  p.setPen(QPen(Qt::white, 10, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(path);
  p.setPen(QPen(Qt::black, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(path);
  return img;
}

}  // namespace

XoMouseCursor XoMouseCursor::fromAsset(const QString &path, int x, int y) {
  const QImage image = kit::assetImage(path);
  if (image.isNull()) return system(Qt::ArrowCursor);
  QPixmap picture = QPixmap::fromImage(image);
  // The ratio of 2 makes a 72-pixel image 36 logical pixels wide, the units in which the hot spot
  // is given.
  picture.setDevicePixelRatio(2.0);
  XoMouseCursor c;
  c.kind = Image;
  c.shape = Qt::BitmapCursor;
  c.image = QCursor(picture, x, y);
  c.name = path;
  c.sourceImage = image;
  c.hotSpot = QPoint(x, y);
  return c;
}

XoMouseCursor XoMouseCursor::fromImage(const QImage &image) {
  QPixmap picture = QPixmap::fromImage(image);
  picture.setDevicePixelRatio(2.0);
  XoMouseCursor c;
  c.kind = Image;
  c.shape = Qt::BitmapCursor;
  c.image = QCursor(picture, 0, 0);
  c.sourceImage = image;
  return c;
}

namespace kit {

// Unknown names give a null image, which fromAsset turns into the arrow.
QImage assetImage(const QString &path) {
  if (path == QLatin1String("images/leftrightcursor@2x.png")) return doubleArrow(false);
  if (path == QLatin1String("images/updowncursor@2x.png")) return doubleArrow(true);
  return {};
}

// Empty until makeStartupCursors runs. Building them needs QPixmap, which requires an existing
// QGuiApplication, so that call must come after the application object is made.
std::optional<XoMouseCursor> leftRightCursor, upDownCursor;

void makeStartupCursors() {
  leftRightCursor = XoMouseCursor::fromAsset(QStringLiteral("images/leftrightcursor@2x.png"), 18, 18);
  upDownCursor = XoMouseCursor::fromAsset(QStringLiteral("images/updowncursor@2x.png"), 18, 18);
}

}  // namespace kit

}  // namespace zt
