#include "controls/OutsideText.h"

#include <QDropEvent>
#include <QLabel>

namespace zt {

QLabel *plainLabel(QLabel *label) {
  if (label) {
    label->setTextFormat(Qt::PlainText);
    label->setOpenExternalLinks(false);
  }
  return label;
}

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
  return box;
}

void showPlainMessage(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text) {
  QMessageBox *box = plainMessageBox(parent, icon, title, text, QMessageBox::Ok);
  box->setAttribute(Qt::WA_DeleteOnClose, false);
  box->exec();
  delete box;
}

bool acceptCopyOnly(QDropEvent *event) {
  if (!(event->possibleActions() & Qt::CopyAction)) {
    event->ignore();
    return false;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
  return true;
}

}  // namespace zt
