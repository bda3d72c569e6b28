#include "app/dialogs/Popup.h"

#include <qcoro/qcorotimer.h>

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>

#include "app/dialogs/PrintLayout.h"
#include "controls/Kit.h"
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

PopupFrame::PopupFrame(QWidget *window, double width, double height, QWidget *content, Options options)
    : QWidget(window),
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
  if (options_.okay) {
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
    okay_->pressAction = [this] {
      if (options_.okay) options_.okay();
    };
    if (options_.longOkay) okay_->longOkay = options_.longOkay;
    column->addLayout(row);
  }
  window->installEventFilter(this);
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
  // Tests that drive the program from outside learn that the panel is up
  // and where it lies (once its content is laid out).
  QTimer::singleShot(0, this, [this] {
    if (!closed_) printDialogLayout({{"popup", panel_}, {"popup.okay", okay_ ? okay_->widget : nullptr}});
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
  closed_ = true;
  qApp->removeEventFilter(this);
  std::erase(openFrames(), this);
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
  panel_->setGeometry(QRect(QPoint((width() - size_.width()) / 2, (height() - size_.height()) / 2), size_));
}

bool PopupFrame::eventFilter(QObject *watched, QEvent *event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) place();
  const QEvent::Type type = event->type();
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
    options_.okay();
}

void PopupFrame::mousePressEvent(QMouseEvent *event) {
  event->accept();
  if (options_.dismissable && !panel_->geometry().contains(event->position().toPoint())) closePopup();
}

void PopupFrame::paintEvent(QPaintEvent *) {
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

}  // namespace zt
