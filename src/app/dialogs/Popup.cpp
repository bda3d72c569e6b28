#include "app/dialogs/Popup.h"

#include <qcoro/qcorosignal.h>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "controls/Kit.h"

namespace zt {

PopupFrame::PopupFrame(QWidget *window, double width, double height, QWidget *content, Options options)
    : QWidget(window), options_(std::move(options)), size_(int(width), int(height)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setFocusPolicy(Qt::StrongFocus);
  panel_ = new QWidget(this);
  panel_->setObjectName(QStringLiteral("popupPanel"));
  panel_->setAutoFillBackground(true);
  QPalette pal = panel_->palette();
  pal.setColor(QPalette::Window, QColor::fromRgba(kit::panelColor));
  panel_->setPalette(pal);
  auto *column = new QVBoxLayout(panel_);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(0);
  content->setParent(panel_);
  column->addWidget(content, 1);
  if (options_.okay) {
    auto *row = new QHBoxLayout();
    row->setSpacing(10);
    cancel_ = std::make_unique<XoButton>(QStringLiteral("Cancel"));
    okay_ = std::make_unique<XoButton>(QStringLiteral("Okay"));
    for (XoButton *b : {cancel_.get(), okay_.get()}) {
      b->height = 40;
      b->width = 120;
      b->widget->setParent(panel_);
    }
    cancel_->pressAction = [this] { closePopup(); };
    okay_->pressAction = [this] {
      if (options_.okay) options_.okay();
    };
    row->addStretch(1);
    row->addWidget(cancel_->widget);
    row->addWidget(okay_->widget);
    column->addLayout(row);
  }
  window->installEventFilter(this);
  place();
  show();
  raise();
  setFocus();
}

PopupFrame::~PopupFrame() {
  if (!closed_) {
    closed_ = true;
    if (onClosed) onClosed();
  }
}

void PopupFrame::place() {
  if (!parentWidget()) return;
  setGeometry(parentWidget()->rect());
  panel_->setGeometry(QRect(QPoint((width() - size_.width()) / 2, (height() - size_.height()) / 2), size_));
}

bool PopupFrame::eventFilter(QObject *watched, QEvent *event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) place();
  return false;
}

void PopupFrame::closePopup() {
  if (closed_) return;
  closed_ = true;
  hide();
  if (onClosed) onClosed();
  // Later: the close may come from inside one of the panel's own buttons.
  QTimer::singleShot(0, this, [this] { delete this; });
}

bool PopupFrame::event(QEvent *event) {
  // The window's shortcuts do not fire while the popup has the keys.
  if (event->type() == QEvent::ShortcutOverride) {
    event->accept();
    return true;
  }
  return QWidget::event(event);
}

void PopupFrame::keyPressEvent(QKeyEvent *event) {
  if (event->key() == Qt::Key_Escape) {
    closePopup();
    return;
  }
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && options_.allowEnterKey &&
      options_.okay) {
    options_.okay();
    return;
  }
  event->accept();
}

void PopupFrame::mousePressEvent(QMouseEvent *event) {
  event->accept();
  if (options_.dismissable && !panel_->geometry().contains(event->position().toPoint())) closePopup();
}

void PopupFrame::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.fillRect(rect(), QColor(0, 0, 0, 0x80));
}

QCoro::Task<void> showPopup(QWidget *window, double width, double height, QWidget *content,
                            PopupFrame::Options options) {
  auto done = std::make_shared<bool>(false);
  QPointer<PopupFrame> frame = new PopupFrame(window, width, height, content, std::move(options));
  frame->onClosed = [done] { *done = true; };
  while (!*done) {
    QTimer tick;
    tick.setSingleShot(true);
    tick.start(10);
    co_await qCoro(&tick, &QTimer::timeout);
  }
}

}  // namespace zt
