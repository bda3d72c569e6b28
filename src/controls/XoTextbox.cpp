/*
 * Implements a text field that is either an editable box or, when not editable, a label painted by
 * the view itself. XoTextbox holds the settings and the last accepted text and creates its view,
 * whose constructor in turn creates the line edit and stores it in textController. Typing goes
 * from the line edit to edited(), which filters it, and loss of focus goes to focusLost(). Setters
 * store a value and call invalidate(); rebuild() carries the settings over to the child widgets,
 * and showEvent() runs it as well, so changes made while hidden are taken up at the next show.
 */
#include "controls/XoTextbox.h"

#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "controls/RasterizedWidget.h"
#include "controls/TextRules.h"

namespace zt {

namespace {
// The editable box: fill, border and the line of text inside.
class TextBoxFrame : public QWidget {
 public:
  TextBoxFrame(XoTextbox *t) : control(t) {}
  XoTextbox *control;
  QWidget *border = nullptr;

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(control->boxColor));
    p.scale(kit::interfaceScale(), kit::interfaceScale());
    p.drawRoundedRect(kit::unitRect(this), 6, 6);
  }
  void resizeEvent(QResizeEvent *) override { layoutText(); }
  void showEvent(QShowEvent *) override { layoutText(); }

 public:
  // Left-aligned text gets 8 units on the left, other text 3; right-aligned text gets 5 on the
  // right. At scale 1 a left-aligned box 100 wide leaves the editor x = 8 to 100. The editor must
  // exist before the frame is first resized or shown.
  void layoutText() {
    const double left = kit::scaled((control->textAlign & Qt::AlignLeft) ? 8 : 3);
    const double right = kit::scaled((control->textAlign & Qt::AlignRight) ? 5 : 0);
    control->textController->setGeometry(QRectF(left, 0, width() - left - right, height()).toRect());
    // The outline runs round the whole box, whatever its size.
    if (border) border->setGeometry(rect());
  }
};

class TextBoxBorder : public QWidget {
 public:
  TextBoxBorder(XoTextbox *t, QWidget *parent) : QWidget(parent), control(t) {
    // The border lies over the editor, so clicks have to pass through it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  XoTextbox *control;

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A field that holds the keys says so: its outline turns cream and
    // thicker, so typing never goes to a box the user does not see taking it.
    const bool editing = control->textController && control->textController->hasFocus();
    const double w = editing ? 2 : 1;
    p.setPen(QPen(QColor::fromRgba(editing ? kit::cream : control->borderColor), w));
    p.setBrush(Qt::NoBrush);
    p.scale(kit::interfaceScale(), kit::interfaceScale());
    // A stroke is centred on its path, so the path moves in by half the pen width to keep the
    // whole outline inside the widget: 1 unit while editing, 0.5 otherwise.
    p.drawRoundedRect(kit::unitRect(this).adjusted(w / 2, w / 2, -w / 2, -w / 2), 6, 6);
  }
};
}  // namespace

XoTextbox::XoTextbox() {
  // The view's constructor sets textController on this object, so the editor is ready as soon as
  // this line is done.
  widget = new XoTextboxWidget(this);
  caretTicker.setInterval(16);
  QObject::connect(&caretTicker, &QTimer::timeout, widget, [this] { invalidate(); });
}

XoTextbox::~XoTextbox() {
  // The editor lives inside the view; a parent may have taken both already.
  if (!widget) return;
  // Going away is no end of editing: no callback runs from here on.
  textController->onFocusIn = textController->onFocusOut = nullptr;
  caretTicker.stop();
  if (widget) widget->setFocusProxy(nullptr);
  // onFocusOut is empty by now, so giving up the focus does not lead into focusLost(), which could
  // still change the text and call onBlur.
  if (textController->hasFocus()) textController->clearFocus();
  delete widget.data();
}

QString XoTextbox::getText() const {
  return textController ? textController->text() : lastAccepted_;
}

// Takes the text as it is, without the digit or decimal rules, and does not run onChange. The text
// also becomes the one that a refused edit falls back to.
void XoTextbox::setText(const QString &text) {
  lastAccepted_ = text;
  if (!textController) return;
  // With its signals blocked the editor does not report textChanged, so invalidate() is called by
  // hand below.
  const QSignalBlocker block(textController);
  textController->setText(text);
  invalidate();
}

void XoTextbox::invalidate() {
  rebuildIfShown(state);
}

void XoTextbox::setEditable(bool v) {
  isEditable = v;
  invalidate();
}
void XoTextbox::setEnabled(bool v) {
  isEnabled = v;
  invalidate();
}
void XoTextbox::setVisible(bool v) {
  isVisible = v;
  invalidate();
}

void XoTextbox::edited(const QString &text) {
  // Refused edits leave the text as it was before them.
  QString accepted = text;
  if (digitsOnly) accepted = digitsOnlyFilter(text);
  if (decimalOnly && !acceptsDecimal(accepted)) accepted = lastAccepted_;
  if (accepted != text) {
    // Moves the cursor back by the number of characters dropped: if "12a" with the cursor at 3
    // becomes "12", the cursor goes to 2. Where the restored text is longer than the refused one,
    // it moves forward instead.
    const int cursor = textController->cursorPosition() - int(text.size() - accepted.size());
    const QSignalBlocker block(textController);
    textController->setText(accepted);
    textController->setCursorPosition(std::max(0, cursor));
    // Nothing has changed compared with the text before the edit, so onChange stays quiet.
    if (accepted == lastAccepted_) return;
  }
  // Stored before onChange runs, so that a handler which calls setText() has the last word.
  lastAccepted_ = accepted;
  if (onChange) onChange();
  invalidate();
}

void XoTextbox::focusLost() {
  // Done before onBlur, so its handler reads "0" and not an empty number.
  if (getText().isEmpty() && (digitsOnly || decimalOnly)) setText("0");
  if (onBlur) onBlur();
  // The ticker stops a moment later, and only if the focus has not come back meanwhile. With
  // widget as context, a pending call is dropped when the view is deleted.
  QTimer::singleShot(16, widget, [this] {
    if (!textController->hasFocus()) caretTicker.stop();
  });
  invalidate();
}

// The label is built without a parent, so the caller has to give it one or delete it. It is a
// snapshot: later changes of the field do not reach it.
QWidget *XoTextbox::detachedCopy() const {
  auto *copy = new QLabel(getText());
  copy->setFont(kit::scaledFont(style));
  QPalette pal = copy->palette();
  pal.setColor(QPalette::WindowText, styleColor);
  copy->setPalette(pal);
  copy->setAlignment(textAlign | Qt::AlignVCenter);
  copy->setAutoFillBackground(isEditable);
  if (isEditable) {
    pal.setColor(QPalette::Window, QColor::fromRgba(boxColor));
    copy->setPalette(pal);
  }
  copy->resize(width ? kit::scaledPx(*width) : copy->sizeHint().width(),
               height ? kit::scaledPx(*height) : copy->sizeHint().height());
  return copy;
}

// ---- view --------------------------------------------------------------------------------

XoTextboxWidget::XoTextboxWidget(XoTextbox *t) : control(t) {
  auto *frame = new TextBoxFrame(t);
  box = frame;
  t->textController = new KeyBarrierLineEdit(frame);
  // Created after the editor, so it is stacked above it and the outline is drawn over the text.
  frame->border = new TextBoxBorder(t, frame);
  t->textController->onFocusIn = [t] {
    t->textAtFocus = t->textController->textAtFocus;
    t->caretTicker.start();
  };
  t->textController->onFocusOut = [t] { t->focusLost(); };
  kit::routeTab(t->textController, [t](bool forward) { return t->tabAction && t->tabAction(forward); });
  // textEdited reports the user's changes alone, so the filter and onChange do not run for text
  // set by code; textChanged reports both and just refreshes the view.
  QObject::connect(t->textController, &QLineEdit::textEdited, this, [t](const QString &s) { t->edited(s); });
  QObject::connect(t->textController, &QLineEdit::textChanged, this, [t] { t->invalidate(); });
  picture = new RasterizedWidget(frame, this);
  auto *l = new QHBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  l->addWidget(picture);
  // Focus given to the view lands in the editor.
  setFocusProxy(t->textController);
}

void XoTextboxWidget::showEvent(QShowEvent *e) {
  control->state = this;
  // Must come before the autofocus: rebuild() enables the editor, and a disabled widget does not
  // take the focus.
  rebuild();
  if (control->autofocus && control->isEditable && control->isEnabled) control->textController->setFocus();
  XoView::showEvent(e);
}

QSize XoTextboxWidget::sizeHint() const {
  const XoTextbox &t = *control;
  QFontMetricsF fm(t.style);
  // A set width replaces the measured text and its 16 units of room, and padding is added to
  // either: width 120 with 4 on both sides and no leading widget gives 128 units.
  const double w = t.width.value_or(fm.horizontalAdvance(t.getText()) + 16) + t.padding.left() +
                   t.padding.right() + (t.leading ? kit::unscaled(t.leading->sizeHint().width()) : 0);
  const double h = t.height.value_or(fm.height()) + t.padding.top() + t.padding.bottom();
  return kit::scaledSize(QSizeF(w, h));
}

void XoTextboxWidget::rebuild() {
  XoTextbox &t = *control;
  auto *l = static_cast<QHBoxLayout *>(layout());
  l->setContentsMargins((t.padding * kit::interfaceScale()).toMargins());
  // insertWidget() makes the view the parent, so this test puts the leading widget in front once
  // and not again on later rebuilds.
  if (t.leading && t.leading->parentWidget() != this) l->insertWidget(0, t.leading);
  t.textController->setFont(kit::scaledFont(t.style));
  QPalette pal = t.textController->palette();
  pal.setColor(QPalette::Text, t.styleColor);
  t.textController->setPalette(pal);
  t.textController->setAlignment(t.textAlign | Qt::AlignVCenter);
  // A field that is not editable has its editor disabled and its picture hidden; paintEvent() then
  // draws the text.
  t.textController->setEnabled(t.isEnabled && t.isEditable);
  picture->setVisible(t.isEditable);
  if (t.width) setFixedWidth(kit::scaledPx(*t.width + t.padding.left() + t.padding.right()));
  if (t.height) setFixedHeight(kit::scaledPx(*t.height + t.padding.top() + t.padding.bottom()));
  // Alignment and scale change the insets without a resize of the frame, so the text is laid out
  // again here.
  if (auto *frame = dynamic_cast<TextBoxFrame *>(box)) frame->layoutText();
  // Invisible keeps its size and state, disabled dims and takes nothing.
  const double opacity = !t.isVisible ? 0.0 : (t.isEnabled ? 1.0 : t.disabledOpacity);
  if (opacity < 1) {
    // A widget has one graphics effect at a time, and setting another deletes the old one. The
    // cast finds an effect of the right kind to reuse, and dimming takes the place of the label
    // shadow.
    auto *effect = dynamic_cast<QGraphicsOpacityEffect *>(graphicsEffect());
    if (!effect) setGraphicsEffect(effect = new QGraphicsOpacityEffect(this));
    effect->setOpacity(opacity);
  } else if (t.labelShadow) {
    auto *shadow = dynamic_cast<QGraphicsDropShadowEffect *>(graphicsEffect());
    if (!shadow) setGraphicsEffect(shadow = new QGraphicsDropShadowEffect(this));
    shadow->setColor(Qt::black);
    shadow->setBlurRadius(1);
    shadow->setOffset(1, 1);
  } else {
    setGraphicsEffect(nullptr);
  }
  setAttribute(Qt::WA_TransparentForMouseEvents, !t.isVisible || !t.isEnabled);
  XoView::rebuild();
  picture->invalidate();
}

void XoTextboxWidget::paintEvent(QPaintEvent *) {
  const XoTextbox &t = *control;
  if (t.isEditable) return;
  QPainter p(this);
  p.scale(kit::interfaceScale(), kit::interfaceScale());
  p.setFont(t.style);
  p.setPen(t.styleColor);
  QRectF r = kit::unitRect(this).marginsRemoved(t.padding);
  // QRect::right() is the last pixel inside, so the text area starts one further on.
  if (t.leading) r.setLeft(kit::unscaled(t.leading->geometry().right() + 1));
  if (t.paddedLabel) {
    // These are the insets layoutText() gives the editor, so the two must be changed together.
    r.setLeft(r.left() + ((t.textAlign & Qt::AlignLeft) ? 8 : 3));
    r.setRight(r.right() - ((t.textAlign & Qt::AlignRight) ? 5 : 0));
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, t.getText());
  } else {
    p.drawText(r, (t.textAlign & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter, t.getText());
  }
}

}  // namespace zt
