/*
 * Shows outside text literally in labels and message boxes, and takes drops only as copies.
 * plainMessageBox() sets up the box, then keepOnScreen() measures the text and swaps the label for
 * a scrolling view when it is too large. showPlainMessage() runs such a box modally and deletes it
 * itself.
 */
#include "controls/OutsideText.h"

#include <QDropEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStyle>
#include <algorithm>
#include <climits>

namespace zt {

QLabel *plainLabel(QLabel *label) {
  if (label) {
    label->setTextFormat(Qt::PlainText);
    label->setOpenExternalLinks(false);
  }
  return label;
}

namespace {

// A text too large for the screen (a feed may send anything) would grow the
// box past the screen's edges and take its buttons with it: such a text is
// shown in a view of bounded size that scrolls, and the box stays whole on
// the screen.
void keepOnScreen(QMessageBox *box, const QString &text) {
  // This is the name Qt gives the box's own text label; if it is not found, the box stays as it
  // is.
  QLabel *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
  QScreen *screen = box->parentWidget() ? box->parentWidget()->screen() : QGuiApplication::primaryScreen();
  if (!label || !box->layout() || !screen) return;
  const QRect room = screen->availableGeometry();
  const int width = std::min(440, room.width() * 2 / 3);
  const int height = room.height() / 2;
  const QFontMetrics metrics(label->font());
  // Wrapping happens only between words here, so one long unbroken word can come out wider than
  // `width` and also leads to the scrolling view.
  const QRect wrapped = metrics.boundingRect(QRect(0, 0, width, INT_MAX / 2), Qt::TextWordWrap, text);
  if (wrapped.width() <= width && wrapped.height() <= height) return;
  auto *view = new QPlainTextEdit(box);
  view->setObjectName(QStringLiteral("messageText"));
  view->setReadOnly(true);
  view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  view->setFrameShape(QFrame::NoFrame);
  view->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  view->setPalette(box->palette());
  view->setBackgroundRole(QPalette::Window);
  view->viewport()->setBackgroundRole(QPalette::Window);
  view->setFont(label->font());
  view->setPlainText(text);
  // Measured again with breaks inside words, as the view wraps: a single long word may need just a
  // few lines, and the view then stays lower than half the screen.
  const QRect anywhere = metrics.boundingRect(QRect(0, 0, width, INT_MAX / 2), Qt::TextWrapAnywhere, text);
  const int margins = 2 * int(view->document()->documentMargin()) + 2 * view->frameWidth();
  const int scrollBar = view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
  view->setFixedSize(width + margins + scrollBar, std::min(height, anywhere.height() + margins));
  // replaceWidget() hands over the old layout item, which must be deleted here; the label itself
  // still belongs to the box and is only hidden.
  if (QLayoutItem *old = box->layout()->replaceWidget(label, view)) delete old;
  label->hide();
}

}  // namespace

QMessageBox *plainMessageBox(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                             const QString &text, QMessageBox::StandardButtons buttons) {
  auto *box = new QMessageBox(parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setIcon(icon);
  box->setWindowTitle(title);
  box->setTextFormat(Qt::PlainText);
  box->setText(text);
  box->setTextInteractionFlags(Qt::TextSelectableByMouse);
  if (buttons != QMessageBox::NoButton) box->setStandardButtons(buttons);
  keepOnScreen(box, text);
  return box;
}

void showPlainMessage(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text) {
  QMessageBox *box = plainMessageBox(parent, icon, title, text, QMessageBox::Ok);
  // With this attribute set, exec() would delete the box before returning, and the delete below
  // would free it twice.
  box->setAttribute(Qt::WA_DeleteOnClose, false);
  box->exec();
  delete box;
}

bool acceptCopyOnly(QDropEvent *event) {
  if (!(event->possibleActions() & Qt::CopyAction)) {
    event->ignore();
    return false;
  }
  // A source offering both copy and move may propose the move, so the action is set to copy before
  // accepting.
  event->setDropAction(Qt::CopyAction);
  event->accept();
  return true;
}

}  // namespace zt
