/*
 * Writes where widgets lie in their window as layout lines, and does nothing unless
 * printingLayout() holds. The menu printer collects the visible entry boxes of the top-most menu
 * and hands them, named by position, to the dialog printer.
 */
#include "controls/PrintLayout.h"

#include <QTimer>
#include <algorithm>

#include "controls/LayoutLines.h"
#include "controls/PopupMenu.h"

namespace zt {

void printDialogLayout(const std::vector<std::pair<QString, QWidget *>> &regions) {
  if (!printingLayout()) return;
  QByteArray out;
  for (const auto &[name, w] : regions)
    if (w && w->isVisible()) out += layoutLine(name, w);
  printLayoutLines(out);
}

void printMenuLayoutLater(const QString &name) {
  if (!printingLayout()) return;
  QTimer::singleShot(50, [name] {
    const std::vector<QWidget *> menus = PopupMenu::openMenus();
    if (menus.empty()) return;
    std::vector<QWidget *> entries;
    for (QWidget *box : menus.back()->findChildren<QWidget *>())
      if (box->property("xoPopupItemButton").isValid() && box->isVisible()) entries.push_back(box);
    const QWidget *window = menus.back()->window();
    // Sorted by height in the window, so the numbers run top to bottom: with name "m", boxes at y
    // 90 and 40 come out as m1 and m0.
    std::sort(entries.begin(), entries.end(), [window](QWidget *a, QWidget *b) {
      return a->mapTo(window, QPoint(0, 0)).y() < b->mapTo(window, QPoint(0, 0)).y();
    });
    std::vector<std::pair<QString, QWidget *>> regions;
    for (size_t i = 0; i < entries.size(); ++i) regions.emplace_back(name + QString::number(i), entries[i]);
    printDialogLayout(regions);
  });
}

}  // namespace zt
