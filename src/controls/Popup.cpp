#include "controls/Popup.h"

#include <qcoro/qcorotimer.h>

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "controls/Kit.h"
#include "controls/PrintLayout.h"
#include "controls/Shell.h"
#include "utils/ActionQueue.h"

namespace zt {

namespace {
QSet<QString> &mountedKeys() {
  static QSet<QString> keys;
  return keys;
}

// The panel: its colour with rounded corners.
class PopupPanel : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(0xFF35383C));
    p.drawRoundedRect(QRectF(rect()), 10, 10);
  }
};
}  // namespace

namespace {
// The frames up now, the newest last: only it takes the keys.
std::vector<PopupFrame *> &openFrames() {
  static std::vector<PopupFrame *> frames;
  return frames;
}
}  // namespace

bool PopupFrame::isUp(const QString &key) {
  return !key.isEmpty() && mountedKeys().contains(key);
}

bool PopupFrame::anyUp() {
  return !openFrames().empty();
}

PopupFrame::PopupFrame(QWidget *window, double width, double height, QWidget *content, Options options)
    // Over the whole window, whichever of its views asked: a frame inside a
    // screen would leave the title bar and its menus bright and live, sit off
    // the window's centre, and lie under the still picture of a freeze (only
    // the window's own children are raised above it).
    : QWidget(window ? window->window() : nullptr),
      options_(std::move(options)),
      size_(kit::scaledPx(width), kit::scaledPx(height)),
      focusBefore_(QApplication::focusWidget()) {
  setAttribute(Qt::WA_DeleteOnClose);
  setFocusPolicy(Qt::StrongFocus);
  // Above the frozen picture and taking input while the rest is frozen.
  setProperty("aboveFreeze", true);
  // Enter and Escape in its text fields are its Okay and Cancel.
  setProperty("takesDialogKeys", true);
  if (!options_.key.isEmpty()) mountedKeys().insert(options_.key);
  panel_ = new PopupPanel(this);
  panel_->setObjectName(QStringLiteral("popupPanel"));
  if (options_.shadow) {
    auto *shadow = new QGraphicsDropShadowEffect(panel_);
    shadow->setColor(Qt::black);
    shadow->setOffset(0, 10);
    shadow->setBlurRadius(20);
    panel_->setGraphicsEffect(shadow);
  }
  auto *column = new QVBoxLayout(panel_);
  column->setContentsMargins(options_.padding * kit::interfaceScale());
  column->setSpacing(0);
  content->setParent(panel_);
  column->addWidget(content, 1);
  if (options_.okay && options_.buttonRow) {
    auto *row = new QHBoxLayout();
    row->setSpacing(kit::scaledPx(8));
    cancel_ = std::make_unique<XoButton>(QStringLiteral("Cancel"));
    okay_ = std::make_unique<XoButton>(QStringLiteral("Okay"));
    for (XoButton *b : {cancel_.get(), okay_.get()}) {
      b->height = 50;
      QFont f = b->font;
      f.setWeight(QFont::Normal);
      f.setPixelSize(18);
      b->font = f;
      b->widget->setParent(panel_);
      // Equal widths: each takes half the row.
      b->widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
      row->addWidget(b->widget, 1);
    }
    cancel_->pressAction = [this] { closePopup(); };
    okay_->pressAction = [this] { runOkay(); };
    if (options_.longOkay)
      okay_->longOkay = [this] {
        QPointer<PopupFrame> self(this);
        applyTyping();
        if (self && !closed_ && options_.longOkay) options_.longOkay();
      };
    column->addLayout(row);
  }
  // A message over a frame is the answer to its Okay: the keys typed since
  // go to it.
  if (options_.message)
    for (PopupFrame *below : openFrames()) below->okayKeys_.reset();
  if (parentWidget()) parentWidget()->installEventFilter(this);
  // Keys that go to a view of the window behind the frame (the focus can be
  // left there, by a menu the panel opened or a rebuild of the interface)
  // come to the frame instead, so Escape still closes it and no command of
  // the screen behind runs.
  openFrames().push_back(this);
  qApp->installEventFilter(this);
  place();
  show();
  raise();
  setFocus();
  // The first field takes the keys at once: a user types without a click.
  if (panel_->layout()) panel_->layout()->activate();
  if (const std::vector<QWidget *> first = fields(); !first.empty()) editField(first.front());
  // Tests that drive the program from outside learn that the panel is up
  // and where it lies (once its content is laid out).
  QTimer::singleShot(0, this, [this] {
    if (!closed_)
      printDialogLayout({{"popup", panel_},
                         {"popup.okay", okay_ ? okay_->widget : nullptr},
                         {"message", options_.message ? panel_ : nullptr}});
  });
}

PopupFrame::~PopupFrame() {
  finish();
}

void PopupFrame::giveFocusBack() {
  // Before the frame hides or goes: a focused frame that hides passes the
  // keys on to the first field in the tab order.
  if (QWidget *f = QApplication::focusWidget(); f && (f == this || isAncestorOf(f)))
    kit::returnFocus(window(), focusBefore_);
}

void PopupFrame::finish() {
  if (closed_) return;
  giveFocusBack();
  okayKeys_.reset();
  closed_ = true;
  qApp->removeEventFilter(this);
  QPointer<PopupFrame> below;
  if (options_.message)
    if (auto at = std::find(openFrames().begin(), openFrames().end(), this);
        at != openFrames().begin() && at != openFrames().end())
      below = *(at - 1);
  std::erase(openFrames(), this);
  if (below && !below->closed_ && openFrames().back() == below) below->takeKeysBack();
  if (!options_.key.isEmpty()) mountedKeys().remove(options_.key);
  if (onClosed) onClosed();
  // The canvas shows the cursor of its tool again once the frame is drawn.
  detach([]() -> QCoro::Task<void> {
    co_await awaitNextFrame();
    restoreCanvasCursor();
  }());
}

void PopupFrame::place() {
  if (!parentWidget()) return;
  setGeometry(parentWidget()->rect());
  if (options_.placed) {
    panel_->setGeometry(*options_.placed);
    return;
  }
  panel_->setGeometry(QRect(QPoint((width() - size_.width()) / 2, (height() - size_.height()) / 2), size_));
}

PopupFrame *PopupFrame::enclosing(const QWidget *w) {
  for (QWidget *p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget())
    if (auto *frame = dynamic_cast<PopupFrame *>(p)) return frame;
  return nullptr;
}

QWidget *PopupFrame::editorIn(QWidget *field) {
  if (!field) return nullptr;
  if (qobject_cast<QLineEdit *>(field)) return field;
  return field->findChild<QLineEdit *>();
}

std::vector<QWidget *> PopupFrame::fields() const {
  struct Place {
    QWidget *editor;
    QRect at;
  };
  std::vector<Place> found;
  for (QLineEdit *e : panel_->findChildren<QLineEdit *>()) {
    // The editor of a number field shows only while it is edited: its box
    // is what must be shown.
    QWidget *holder = e->parentWidget();
    if (!e->isEnabled() || e->isReadOnly() || !holder || !holder->isVisible()) continue;
    found.push_back({e, QRect(holder->mapTo(panel_, QPoint(0, 0)), holder->size())});
  }
  // Reading order: rows from the top, each from the left. A field belongs
  // to a row when its top lies within the height of the row's first field.
  std::sort(found.begin(), found.end(), [](const Place &a, const Place &b) { return a.at.top() < b.at.top(); });
  std::vector<QWidget *> ordered;
  for (size_t i = 0; i < found.size();) {
    size_t end = i + 1;
    while (end < found.size() && found[end].at.top() < found[i].at.top() + found[i].at.height() / 2) ++end;
    std::sort(found.begin() + qsizetype(i), found.begin() + qsizetype(end),
              [](const Place &a, const Place &b) { return a.at.left() < b.at.left(); });
    for (size_t k = i; k < end; ++k) ordered.push_back(found[k].editor);
    i = end;
  }
  return ordered;
}

void PopupFrame::editField(QWidget *field) {
  QWidget *editor = editorIn(field);
  if (!editor || closed_) return;
  lastField_ = editor;
  // A number field's editor is shown while it holds the keys.
  if (!editor->isVisible()) editor->show();
  editor->setFocus(Qt::TabFocusReason);
  if (auto *line = qobject_cast<QLineEdit *>(editor)) line->selectAll();
}

PopupFrame *PopupFrame::top() {
  return openFrames().empty() ? nullptr : openFrames().back();
}

void PopupFrame::takeKeysBack() {
  if (lastField_ && lastField_->isEnabled() && lastField_->parentWidget() &&
      lastField_->parentWidget()->isVisible())
    editField(lastField_);
  else if (QWidget *f = QApplication::focusWidget(); !f || !(f == this || isAncestorOf(f)))
    setFocus(Qt::OtherFocusReason);
}

void PopupFrame::showRefused(QWidget *field) {
  if (PopupFrame *frame = enclosing(field); frame && !frame->closed_) {
    frame->editField(field);
    frame->refused_ = frame->lastField_;
  }
}

void PopupFrame::moveAmongFields(bool forward) {
  const std::vector<QWidget *> all = fields();
  if (all.empty()) return;
  QWidget *now = QApplication::focusWidget();
  auto at = std::find(all.begin(), all.end(), now);
  if (at == all.end()) at = std::find(all.begin(), all.end(), lastField_.data());
  qsizetype i = at == all.end() ? (forward ? -1 : 0) : at - all.begin();
  const qsizetype n = qsizetype(all.size());
  i = ((forward ? i + 1 : i - 1) % n + n) % n;
  // The one field of a dialog keeps its text and caret: selected again,
  // the next key would replace what was typed.
  if (all[size_t(i)] == now) return;
  editField(all[size_t(i)]);
}

bool PopupFrame::focusNextPrevChild(bool next) {
  // Every Tab inside the frame ends here (its widgets ask their parents):
  // the window's own chain would hand the keys to a view behind the frame,
  // a layer's name box, which keeps them once the frame has gone.
  if (!fields().empty()) {
    moveAmongFields(next);
  } else if (QWidget *f = QApplication::focusWidget(); !f || !(f == this || isAncestorOf(f))) {
    setFocus(Qt::TabFocusReason);
  }
  return true;
}

void PopupFrame::applyTyping() {
  QPointer<QWidget> field = lastField_;
  // Leaving the field applies what is typed, as a click elsewhere does.
  if (QWidget *typing = QApplication::focusWidget(); typing && isAncestorOf(typing)) setFocus(Qt::OtherFocusReason);
  // The keys go back into it: should the dialog refuse the value, they are
  // there when its message has been answered.
  if (!closed_ && field && field->isEnabled() && field->parentWidget() && field->parentWidget()->isVisible())
    editField(field);
}

void PopupFrame::runOkay() {
  if (closed_ || !options_.okay) return;
  QPointer<PopupFrame> self(this);
  applyTyping();
  if (!self || closed_ || !options_.okay) return;
  holdKeysForTheAnswer();
  options_.okay();
  // Nothing on its way: the answer is what shows now.
  if (self && pendingActions() == 0) okayKeys_.reset();
}

void PopupFrame::holdKeysForTheAnswer() {
  // A message's own Okay only closes it.
  if (options_.message || !Shell::instance()) return;
  okayKeys_ = Shell::instance()->holdKeys(true);
  QPointer<PopupFrame> self(this);
  std::weak_ptr<void> token = okayKeys_;
  onEveryActionFinished([self, token] {
    if (!self || token.expired() || self->okayKeys_ != token.lock()) return false;
    // Once the queue is through (what finished may have queued more).
    QTimer::singleShot(0, self, [self, token] {
      if (self && pendingActions() == 0 && self->okayKeys_ == token.lock()) self->okayKeys_.reset();
    });
    return true;
  });
}

bool PopupFrame::eventFilter(QObject *watched, QEvent *event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) place();
  const QEvent::Type type = event->type();
  const bool onTop = !closed_ && isVisible() && !openFrames().empty() && openFrames().back() == this;
  if (type == QEvent::FocusIn && onTop && qobject_cast<QLineEdit *>(watched) &&
      isAncestorOf(static_cast<QWidget *>(watched)))
    lastField_ = static_cast<QWidget *>(watched);
  if (type == QEvent::WindowActivate && watched == window() && onTop) {
    // Back from a message box or another program (or shown at last
    // without a window manager): the keys go to the field that had them.
    QPointer<PopupFrame> self(this);
    QTimer::singleShot(0, this, [self] {
      if (!self || self->closed_ || !self->isVisible() || openFrames().back() != self) return;
      if (self->lastField_ && self->lastField_->isEnabled() && self->lastField_->parentWidget() &&
          self->lastField_->parentWidget()->isVisible()) {
        if (QApplication::focusWidget() != self->lastField_ || self->refused_ == self->lastField_)
          self->editField(self->lastField_);
      } else if (QWidget *f = QApplication::focusWidget(); !f || !(f == self || self->isAncestorOf(f))) {
        self->setFocus(Qt::OtherFocusReason);
      }
    });
  }
  if (refused_ && onTop) {
    // The first key typed after a refusal replaces the refused value, even
    // when it came before the window was back; a click in the frame means
    // the user places the caret.
    if (type == QEvent::KeyPress && watched == refused_) {
      if (auto *line = qobject_cast<QLineEdit *>(refused_.data()); line && !line->hasSelectedText())
        line->selectAll();
      refused_.clear();
    } else if (type == QEvent::MouseButtonPress && (watched == this || isAncestorOf(qobject_cast<QWidget *>(watched)))) {
      refused_.clear();
    }
  }
  if ((type == QEvent::KeyPress || type == QEvent::ShortcutOverride) && onTop) {
    auto *target = qobject_cast<QWidget *>(watched);
    if (target && (target == this || isAncestorOf(target))) {
      const int key = static_cast<QKeyEvent *>(event)->key();
      const bool tab = key == Qt::Key_Tab || key == Qt::Key_Backtab;
      // No shortcut of the window runs from a key typed in the dialog.
      if (type == QEvent::ShortcutOverride) {
        event->accept();
        return tab && (qobject_cast<QLineEdit *>(target) || target == this) && !fields().empty();
      }
      // Tab is a field's: a control that records keys (a shortcut editor)
      // takes it as any other key.
      if (tab && (qobject_cast<QLineEdit *>(target) || target == this) && !fields().empty()) {
        const Qt::KeyboardModifiers mods = static_cast<QKeyEvent *>(event)->modifiers();
        moveAmongFields(key == Qt::Key_Tab && !(mods & Qt::ShiftModifier));
        event->accept();
        return true;
      }
    }
  }
  if ((type == QEvent::KeyPress || type == QEvent::ShortcutOverride) && !closed_ && isVisible() &&
      openFrames().back() == this) {
    auto *target = qobject_cast<QWidget *>(watched);
    if (target && target != this && target->window() == window() && !isAncestorOf(target)) {
      if (type == QEvent::KeyPress) keyPressEvent(static_cast<QKeyEvent *>(event));
      event->accept();
      return true;
    }
  }
  return false;
}

void PopupFrame::closePopup(std::optional<QVariant> result) {
  if (closed_) return;
  result_ = std::move(result);
  giveFocusBack();
  hide();
  finish();
  // Later: the close may come from inside one of the panel's own buttons.
  QTimer::singleShot(0, this, [this] { delete this; });
}

bool PopupFrame::event(QEvent *event) {
  switch (event->type()) {
    // The window's shortcuts do not fire while the popup has the keys, and
    // no key reaches the views behind it.
    case QEvent::ShortcutOverride:
    case QEvent::KeyRelease:
      event->accept();
      return true;
    default:
      return QWidget::event(event);
  }
}

void PopupFrame::keyPressEvent(QKeyEvent *event) {
  event->accept();
  if (event->key() == Qt::Key_Escape) {
    closePopup();
    return;
  }
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && options_.allowEnterKey &&
      options_.okay)
    runOkay();
}

void PopupFrame::mousePressEvent(QMouseEvent *event) {
  event->accept();
  if (panel_->geometry().contains(event->position().toPoint())) return;
  if (options_.tapOutsideIsOkay && options_.okay)
    runOkay();
  else if (options_.dismissable)
    closePopup();
}

void PopupFrame::paintEvent(QPaintEvent *) {
  if (options_.placed) return;
  QPainter p(this);
  p.fillRect(rect(), QColor(0, 0, 0, 0x80));
}

QCoro::Task<std::optional<QVariant>> showPopup(QWidget *window, double width, double height, QWidget *content,
                                               PopupFrame::Options options) {
  if (PopupFrame::isUp(options.key)) {
    delete content;
    co_return std::nullopt;
  }
  auto done = std::make_shared<bool>(false);
  auto result = std::make_shared<std::optional<QVariant>>();
  QPointer<PopupFrame> frame = new PopupFrame(window, width, height, content, std::move(options));
  PopupFrame *raw = frame.data();
  frame->onClosed = [done, result, raw] {
    *result = raw->result();
    *done = true;
  };
  // A sleep, not the timer's own timeout signal: awaiting a private signal
  // hands the coroutine a reference made from a null pointer.
  using namespace std::chrono_literals;
  while (!*done) {
    auto tick = QCoro::sleepFor(10ms);
    co_await tick;
  }
  co_return *result;
}

namespace popup_message {
// The message's text and its button, which lives as long as the content.
class MessageContent : public QWidget {
 public:
  MessageContent(const QString &text, double width) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kit::scaledPx(12));
    label = new QLabel(this);
    // Messages quote file names and typed values: never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    kit::setUnitFont(label, kit::font(16, 500));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, QColor::fromRgba(kit::cream));
    label->setPalette(pal);
    label->setObjectName(QStringLiteral("messageText"));
    column->addWidget(label, 1);
    button = std::make_unique<XoButton>(QStringLiteral("OK"));
    button->height = 44;
    button->widget->setParent(this);
    button->widget->setObjectName(QStringLiteral("messageButton"));
    column->addWidget(button->widget);
    textHeight = kit::unscaled(label->heightForWidth(kit::scaledPx(width)));
  }
  QLabel *label = nullptr;
  std::unique_ptr<XoButton> button;
  double textHeight = 0;
};
}  // namespace popup_message

QCoro::Task<void> showMessagePopup(QWidget *window, QString text) {
  constexpr double width = 380;
  const QMargins padding(20, 20, 20, 16);
  auto *content = new popup_message::MessageContent(text, width - padding.left() - padding.right());
  content->setProperty("messageText", text);
  QPointer<QWidget> held(content);
  const std::function<void()> answer = [held] {
    if (PopupFrame *frame = held ? PopupFrame::enclosing(held) : nullptr) frame->closePopup(QVariant(true));
  };
  content->button->pressAction = answer;
  PopupFrame::Options options;
  options.okay = answer;
  options.buttonRow = false;
  options.dismissable = false;
  options.padding = padding;
  options.message = true;
  const double height = padding.top() + padding.bottom() + std::max(24.0, content->textHeight) + 12 + 44;
  co_await showPopup(window, width, height, content, options);
}

}  // namespace zt
