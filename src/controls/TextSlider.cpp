/*
 * Steps, drags, types and paints a whole number. The box takes the mouse events, finds which area
 * was pressed and hands local positions to the pointer methods of TextSlider, which end in
 * setValue: it clamps, writes the editor's text and asks for a rebuild. Typing goes another way:
 * focus-in keeps the text as it stood, and focus-out hides the editor and lets focusLost parse and
 * apply the text. setValue never runs the change handler; its callers decide that. The view owns
 * the editor, so code that may outlive the view tests the pointers first.
 */
#include "controls/TextSlider.h"

#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "controls/RasterizedWidget.h"
#include "controls/TextRules.h"

namespace zt {

// One hook shared by the fields. Its functions start out empty, and calling an empty std::function
// throws, so each is tested before use.
TimelineScrollHook timelineScrollHook;

namespace {
// The box: bar, prefix, number and unit, the drag area and the steppers.
class SliderBox : public QWidget {
 public:
  explicit SliderBox(TextSlider *s) : control(s) {
    // Without tracking, moves with no button down would not arrive and the cursor could not change
    // over the steppers.
    setMouseTracking(true);
    setCursor(dragCursor());
  }
  // The application's left-right cursor once made, the system's until then.
  static QCursor dragCursor() {
    return kit::leftRightCursor ? kit::leftRightCursor->toCursor() : QCursor(Qt::SizeHorCursor);
  }
  TextSlider *control;
  enum Area { Drag, Down, Up } pressed = Drag;

  // The box's width in interface units; the steppers are measured in them.
  double unitWidth() const { return kit::unscaled(width()); }
  // Positions are in pixels, so the stepper width is scaled to match. In units it is a fifth of
  // the box up to 60: a box of 200 has steppers of 40, a box of 400 has steppers of 60.
  Area areaAt(double x) const {
    const double a = kit::scaled(control->stepperWidth(unitWidth()));
    if (x < a) return Down;
    if (x > width() - a) return Up;
    return Drag;
  }
  double localX(double x) const {
    // Steppers and the drag area report positions local to themselves.
    const double a = kit::scaled(control->stepperWidth(unitWidth()));
    // Only the right stepper starts away from x = 0, so only its positions need shifting.
    return pressed == Up ? x - (width() - a) : (pressed == Drag ? x : x);
  }
  QRectF pressedArea() const {
    const double a = kit::scaled(control->stepperWidth(unitWidth()));
    if (pressed == Down) return QRectF(0, 0, a, height());
    if (pressed == Up) return QRectF(width() - a, 0, a, height());
    return QRectF(rect());
  }
  // Fits the editor between prefix and unit. The advances are measured in interface units and
  // multiplied by the scale, because widget geometry is in pixels.
  void layoutText() {
    const TextSlider &s = *control;
    QFontMetricsF fm(s.style);
    const double pre = s.prefix ? fm.horizontalAdvance(*s.prefix + "  ") : 0;
    const QString unit = s.getSuffix();
    const double post = unit.isEmpty() ? 0 : fm.horizontalAdvance(unit) - 3;
    const double k = kit::interfaceScale();
    s.textController->setGeometry(QRectF(pre * k, 0, width() - (pre + post) * k, height()).toRect());
  }

 protected:
  // A new width changes both the pixels per step and the room for the editor.
  void resizeEvent(QResizeEvent *) override {
    control->layoutFor(width());
    layoutText();
  }
  void paintEvent(QPaintEvent *) override {
    const TextSlider &s = *control;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(kit::interfaceScale(), kit::interfaceScale());
    const QRectF box = kit::unitRect(this);
    const double width = box.width(), height = box.height();
    QPainterPath shape;
    shape.addRoundedRect(box, 6, 6);
    p.fillPath(shape, QColor::fromRgba(s.boxColor));
    // The clip gives the square-cornered bar the rounded ends of the box; it is lifted again
    // before the outline is drawn.
    p.setClipPath(shape);
    const QString text = s.textController->text();
    // An emptied field shows neither a number nor its bar.
    if (s.showOverlay && !text.isEmpty())
      p.fillRect(QRectF(0, 0, barFraction(s.value, s.max) * width, height), QColor::fromRgba(s.overlayColor));
    p.setFont(s.style);
    p.setPen(QColor::fromRgba(kit::cream));
    QFontMetricsF fm(s.style);
    // The unit goes together with the number: a cleared field shows its prefix alone.
    const QString unit = text.isEmpty() ? QString() : s.getSuffix();
    const QString pre = s.prefix ? *s.prefix + "  " : QString();
    const bool editing = s.textController->hasFocus();
    const QString shown = pre + (editing ? QString(text.size(), ' ') : text) + unit;
    // Prefix, number and unit on one centred line; while editing, the
    // editor draws the number itself.
    const double total =
        fm.horizontalAdvance(pre) + fm.horizontalAdvance(editing ? text : text) + fm.horizontalAdvance(unit);
    // The number's width counts even while the editor draws it, so prefix and unit keep their
    // places when editing starts.
    double x = (width - total) / 2;
    const double y = (height - fm.height()) / 2 + fm.ascent();
    p.drawText(QPointF(x, y), pre);
    x += fm.horizontalAdvance(pre);
    if (!editing) p.drawText(QPointF(x, y), text);
    x += fm.horizontalAdvance(text) + (unit.isEmpty() ? 0 : 1);
    p.drawText(QPointF(x, y), unit);
    (void)shown;
    if (!editing) {
      const double a = s.stepperWidth(width);
      p.drawText(QRectF(0, 0, a - 0.08 * a, height), Qt::AlignCenter, "<");
      p.drawText(QRectF(width - a + 0.08 * a, 0, a - 0.08 * a, height), Qt::AlignCenter, ">");
    }
    p.setClipping(false);
    p.setPen(QPen(QColor::fromRgba(kit::outlineGrey), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  }
  void mousePressEvent(QMouseEvent *e) override {
    e->accept();
    // While the editor has the focus the box takes no presses, so a click beside the number
    // neither steps nor drags.
    if (!control->isEnabled || control->textController->hasFocus()) return;
    // Must be set before localX runs, which reads it to choose the area's left edge.
    pressed = areaAt(e->position().x());
    control->onPointerDown(localX(e->position().x()));
  }
  void mouseMoveEvent(QMouseEvent *e) override {
    if (control->textController->hasFocus()) return;
    // With no button down a move only picks the cursor: the drag cursor in the middle, an arrow
    // over the steppers.
    if (e->buttons() == Qt::NoButton) {
      setCursor(areaAt(e->position().x()) == Drag ? dragCursor() : QCursor(Qt::ArrowCursor));
      return;
    }
    if (!control->isEnabled) return;
    control->onPointerMove(localX(e->position().x()));
  }
  void mouseReleaseEvent(QMouseEvent *e) override {
    e->accept();
    if (!control->isEnabled || control->textController->hasFocus()) return;
    const QRectF area = pressedArea();
    TextSlider *s = control;
    std::function<void()> action;
    // The ends of the 64-bit range are tested here because the subtraction would overflow before
    // setValue could clamp the result. The addition below has the same guard.
    if (pressed == Down)
      action = [s] { s->setValue(s->value == std::numeric_limits<qint64>::min() ? s->value : s->value - 1); };
    if (pressed == Up)
      action = [s] { s->setValue(s->value == std::numeric_limits<qint64>::max() ? s->value : s->value + 1); };
    control->onPointerUp(e->position() - area.topLeft(), QSizeF(size()), action);
  }
};

}  // namespace

TextSlider::TextSlider(Options o) : min(o.min), prefix(o.prefix), suffix(o.suffix) {
  if (o.max) max = *o.max;
  // The view's constructor creates the editor, so it has to run before the lines below that use
  // textController.
  widget = new TextSliderWidget(this);
  setShowOverlay(o.showOverlay);
  textController->setText("0");
  caretTicker.setInterval(16);
  // Having the view as context ends the connection when the view is deleted.
  QObject::connect(&caretTicker, &QTimer::timeout, widget, [this] { invalidate(); });
}

TextSlider::~TextSlider() {
  // The editor lives inside the view; a parent may have taken both already.
  if (!widget) return;
  // The handlers go first: dropping the focus would otherwise run focusLost, and with it the
  // change handler, on an object being destroyed.
  textController->onFocusIn = textController->onFocusOut = nullptr;
  caretTicker.stop();
  if (textController->hasFocus()) textController->clearFocus();
  delete widget.data();
}

void TextSlider::invalidate() {
  rebuildIfShown(state);
}

// Stores the clamped value even when the editor is gone. With a range of 0 to 100, 130 becomes 100
// in both value and text.
void TextSlider::setValue(qint64 v) {
  value = clampValue(v, min, max);
  if (!textController) return;
  // Blocks the editor's signals during the write, so its connected handlers do not run; the one
  // invalidate below covers the change.
  const QSignalBlocker block(textController);
  textController->setText(QString::number(value));
  invalidate();
}

// Only the text goes: value keeps its number, and focusLost falls back on it if something
// unreadable is typed.
void TextSlider::clearText() {
  if (!textController || textController->text().isEmpty()) return;
  const QSignalBlocker block(textController);
  textController->setText(QString());
  invalidate();
}

bool TextSlider::textCleared() const {
  return textController && textController->text().isEmpty();
}

// Runs the handler even when the clamped value equals the old one.
void TextSlider::setAndTrigger(qint64 v) {
  setValue(v);
  if (onChange) onChange();
}

void TextSlider::setEnabled(bool v) {
  isEnabled = v;
  invalidate();
}

void TextSlider::setShowOverlay(bool v) {
  showOverlay = v;
  invalidate();
}

// Follows the text on show, so the unit changes between singular and plural while the user types.
QString TextSlider::getSuffix() const {
  return suffixFor(textController ? textController->text() : QString::number(value), suffix, singularSuffix,
                   pluralSuffix);
}

void TextSlider::layoutFor(double boxWidth) {
  // A field without a bar keeps the pixelsPerStep it was given. With a bar, a box 200 wide over 0
  // to 100 gives 2 pixels a step.
  if (showOverlay) pixelsPerStep = pixelsPerStepFor(boxWidth, min, max);
}

void TextSlider::onPointerDown(double x) {
  if (freezeTimelineScroll && timelineScrollHook.hasCurrentDocument &&
      timelineScrollHook.hasCurrentDocument() && timelineScrollHook.disable)
    timelineScrollHook.disable();
  dragged = false;
  dragStartX = x;
  // The value at the press is the base for the whole drag. Starting lastDragValue there too means
  // a move inside the dead zone does not count as a drag, so the release is still a click.
  dragStartValue = lastDragValue = value;
}

void TextSlider::onPointerMove(double x) {
  // Measured from the press and not from the previous move, so rounding does not add up and going
  // back to the start restores the first value. From 50 at 5 pixels a step, 24 pixels to the right
  // gives 53.
  const qint64 steps = dragSteps(x - dragStartX, pixelsPerStep);
  // Saturating add: a drag never wraps around the 64-bit range.
  qint64 v;
  if (__builtin_add_overflow(dragStartValue, steps, &v))
    v = steps > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
  if (v == lastDragValue) return;
  dragged = true;
  // Keeps the number before clamping, which is what the next move is compared with.
  lastDragValue = v;
  setValue(v);
  dragging = true;
  if (onChange && liveOnChange) onChange();
}

// A drag ends with one more run of the handler, whether or not it ran live. A press that never
// became a drag counts only if released within the box, edges included: it opens the editor, or
// runs the stepper's action and then the handler. The timeline is given back its scrolling in each
// case.
void TextSlider::onPointerUp(QPointF position, QSizeF box, std::function<void()> action) {
  dragging = false;
  if (dragged) {
    if (onChange) onChange();
  } else if (position.x() >= 0 && position.y() >= 0 && position.x() <= box.width() &&
             position.y() <= box.height()) {
    if (!action) {
      startEditing();
    } else {
      action();
      if (onChange) onChange();
    }
    invalidate();
  }
  dragged = false;
  if (freezeTimelineScroll && timelineScrollHook.hasCurrentDocument &&
      timelineScrollHook.hasCurrentDocument() && timelineScrollHook.enable)
    timelineScrollHook.enable();
}

void TextSlider::startEditing() {
  if (!textController) return;
  // Shown first, because a hidden widget does not receive the focus at once. The focus-in handler
  // then records the text and starts the ticker.
  textController->show();
  textController->setFocus(Qt::TabFocusReason);
  textController->selectAll();
  invalidate();
}

bool TextSlider::canEdit() const {
  return isEnabled && widget && widget->isVisible() && widget->box && widget->box->isVisible() &&
         textController;
}

void TextSlider::chain(std::initializer_list<TextSlider *> fields) {
  const std::vector<TextSlider *> list(fields);
  for (size_t i = 0; i < list.size(); ++i) {
    // The modulo closes the ring: of three fields, the last has the first as next, and the first
    // has (0 + 3 - 1) % 3 = 2 as previous. Adding the size before subtracting keeps the unsigned
    // index from going below zero. A single field is linked to itself.
    list[i]->nextField = list[(i + 1) % list.size()];
    list[i]->previousField = list[(i + list.size() - 1) % list.size()];
  }
}

bool TextSlider::tabToNeighbour(bool forward) {
  if (tabAction) return tabAction(forward);
  if (!nextField && !previousField) return false;
  // Round the chain once; with no other field to go to the editor stays.
  TextSlider *f = this;
  // The limit ends the walk when the links form a loop that does not lead back to this field.
  for (size_t guard = 0; guard < 256; ++guard) {
    f = forward ? f->nextField : f->previousField;
    if (!f || f == this) break;
    if (f->canEdit()) {
      // Moving the focus takes it from this field's editor, whose focus-out handler applies the
      // text typed here.
      f->startEditing();
      break;
    }
  }
  // Taken even when no other field can edit, so Tab does not leave the panel.
  return true;
}

void TextSlider::focusLost() {
  // The text left as it was shown (nothing typed, or Escape) and text that
  // is no number both leave the field as it was: an emptied field stays
  // empty and no handler runs, so a visit records, keys and marks nothing.
  const QString text = textController->text();
  const bool wasEmpty = textAtFocus.isEmpty();
  // Unchanged text is treated like text that is no number, which sends both down the restoring
  // path.
  const std::optional<qint64> parsed = text == textAtFocus ? std::nullopt : parseInt64(text);
  bool changed = false;
  if (!parsed) {
    if (wasEmpty)
      clearText();
    else
      setValue(value);
  } else {
    const qint64 before = value;
    // Also tidies the text: "007" typed over "5" becomes 7 and shows "7". "05" typed over "5" is
    // rewritten as "5" and counts as no change.
    setValue(*parsed);
    // A number typed into an emptied field is applied even when it equals
    // the value kept behind the empty text.
    changed = value != before || wasEmpty;
  }
  if (changed && onChange) onChange();
  // The focus may have come back within these 16 milliseconds, so it is asked again before the
  // ticker stops.
  QTimer::singleShot(16, widget, [this] {
    if (!textController->hasFocus()) caretTicker.stop();
  });
}

void TextSlider::commitTyping() {
  if (!textController || !textController->isVisible()) return;
  // Losing the focus applies the text (the editor's focus-out handler).
  if (textController->hasFocus()) {
    textController->clearFocus();
    // The focus-out handler hides the editor and applies the text, so a hidden editor here means
    // the work is done; going on would apply it twice.
    if (!textController->isVisible()) return;
  }
  // Reached when the editor is on show but its focus-out handler has not done the work: the same
  // steps are taken by hand.
  textController->hide();
  if (widget && widget->box) widget->box->setFocusProxy(nullptr);
  focusLost();
}

// ---- view --------------------------------------------------------------------------------

TextSliderWidget::TextSliderWidget(TextSlider *s) : control(s) {
  // The box comes first: the editor is its child and the picture is made from it.
  auto *b = new SliderBox(s);
  box = b;
  s->textController = new KeyBarrierLineEdit(b);
  s->textController->setAlignment(Qt::AlignCenter);
  s->textController->hide();
  s->textController->onFocusIn = [s] {
    s->textAtFocus = s->textController->textAtFocus;
    s->caretTicker.start();
    s->invalidate();
  };
  // Tab and Shift+Tab go to the neighbouring fields of the panel before the
  // editor's own traversal sees them.
  kit::routeTab(s->textController, [s](bool forward) { return s->tabToNeighbour(forward); });
  // The editor is hidden before focusLost runs, and commitTyping relies on that to see that the
  // text has been applied.
  s->textController->onFocusOut = [s, b] {
    s->textController->hide();
    b->setFocusProxy(nullptr);
    s->focusLost();
  };
  // textEdited reports only the user's edits, not setText. The editor is laid out again because
  // the unit's width may have changed with the number.
  QObject::connect(s->textController, &QLineEdit::textEdited, this, [s, b] {
    b->layoutText();
    s->invalidate();
  });
  picture = new RasterizedWidget(b, this);
  auto *l = new QHBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->addWidget(picture);
  QObject::connect(s->textController, &QLineEdit::selectionChanged, this, [s] { s->invalidate(); });
}

void TextSliderWidget::showEvent(QShowEvent *e) {
  // Until the first show, state is null and invalidate has no view to pass on; the rebuild here
  // catches up with what was set before.
  control->state = this;
  rebuild();
  XoView::showEvent(e);
}

QSize TextSliderWidget::sizeHint() const {
  const TextSlider &s = *control;
  return kit::scaledSize(QSizeF(s.width.value_or(120) + s.padding.left() + s.padding.right(),
                                s.height + s.padding.top() + s.padding.bottom()));
}

// Brings the view in line with the fields of the control, which callers may set directly; such a
// change needs an invalidate to appear.
void TextSliderWidget::rebuild() {
  TextSlider &s = *control;
  const double k = kit::interfaceScale();
  layout()->setContentsMargins((s.padding * k).toMargins());
  if (s.width) setFixedWidth(kit::scaledPx(*s.width + s.padding.left() + s.padding.right()));
  setFixedHeight(kit::scaledPx(s.height + s.padding.top() + s.padding.bottom()));
  // Done again here because min, max or showOverlay may have changed without a resize.
  s.layoutFor(box->width());
  s.textController->setFont(kit::scaledFont(s.style));
  // Focus shows the editor in place of the painted number.
  if (s.textController->hasFocus() != s.textController->isVisible())
    s.textController->setVisible(s.textController->hasFocus());
  static_cast<SliderBox *>(box)->layoutText();
  if (!s.isEnabled) {
    // An existing effect is reused, so repeated rebuilds of a disabled field do not replace it.
    // Setting none below deletes it.
    auto *effect = dynamic_cast<QGraphicsOpacityEffect *>(graphicsEffect());
    if (!effect) setGraphicsEffect(effect = new QGraphicsOpacityEffect(this));
    effect->setOpacity(s.disabledOpacity);
  } else {
    setGraphicsEffect(nullptr);
  }
  s.textController->setEnabled(s.isEnabled);
  // Lets the mouse events of a disabled field go to the widget beneath.
  setAttribute(Qt::WA_TransparentForMouseEvents, !s.isEnabled);
  box->update();
  XoView::rebuild();
  picture->invalidate();
}

}  // namespace zt
