#pragma once

// For tests that drive the real program from outside: with
// ZELTRA_PRINT_LAYOUT set, the program prints where its regions, controls
// and menu entries lie, one line "layout NAME X Y WIDTH HEIGHT" each, in the
// pixels of their window.

#include <QByteArray>
#include <QRect>
#include <QString>

class QWidget;

namespace zt {

bool printingLayout();
// The line of all of `w`, or of its rectangle `r` (in `w`'s own pixels).
QByteArray layoutLine(const QString &name, const QWidget *w);
QByteArray layoutLine(const QString &name, const QWidget *w, QRect r);
// Writes the lines to standard output at once.
void printLayoutLines(const QByteArray &lines);

}  // namespace zt
