#pragma once

// For tests that drive the real program from outside: with
// ZELTRA_PRINT_LAYOUT set, where a dialog's controls lie in its window, one
// line "layout NAME X Y WIDTH HEIGHT" each, as the document screen prints
// its own.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <utility>
#include <vector>

namespace zt {

void printDialogLayout(const std::vector<std::pair<QString, QWidget *>> &regions);
// The entries of the popup menu open now, "NAME0", "NAME1", ... in order,
// once the menu is on screen.
void printMenuLayoutLater(const QString &name);

}  // namespace zt
