#pragma once

// Texts that come from outside the program (an update feed, file and layer
// names, ffmpeg's log, error texts) are shown exactly as they stand. Qt
// guesses rich text from a text's look: a name such as
// <a href="file:///etc/passwd">x</a> would become a live link. Every message
// box and label that may show such a text goes through here.

#include <QMessageBox>
#include <QString>

class QDropEvent;
class QLabel;

namespace zt {

// The label shows its text as plain text, whatever it looks like.
QLabel *plainLabel(QLabel *label);
// A message box whose texts are plain text; it is deleted when closed.
QMessageBox *plainMessageBox(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                             const QString &text,
                             QMessageBox::StandardButtons buttons = QMessageBox::NoButton);
// Shows such a box and waits until it is closed.
void showPlainMessage(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text);

// Drops are taken only as copies: a source offering only a move (which it
// may carry out by deleting the original) or a link is refused. True when
// the event was accepted as a copy.
bool acceptCopyOnly(QDropEvent *event);

}  // namespace zt
