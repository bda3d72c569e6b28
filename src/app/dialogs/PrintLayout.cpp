/*
 * Prints where widgets lie in their window, one line of text per visible region, and does so only
 * when ZELTRA_PRINT_LAYOUT is set. Menus are found and ordered after a short delay, then printed
 * the same way.
 */
#include "app/dialogs/PrintLayout.h"

#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "controls/PopupMenu.h"

namespace zt {

void printDialogLayout(const std::vector<std::pair<QString, QWidget *>> &regions) {
  if (!qEnvironmentVariableIsSet("ZELTRA_PRINT_LAYOUT")) return;
  QByteArray out;
  for (const auto &[name, w] : regions) {
    if (!w || !w->isVisible()) continue;
    // Positions count from the window's top left corner, so a region at 10, 20 sized 300 by 40
    // ends its line with "10 20 300 40".
    const QPoint at = w->mapTo(w->window(), QPoint(0, 0));
    out += QStringLiteral("layout %1 %2 %3 %4 %5\n")
               .arg(name)
               .arg(at.x())
               .arg(at.y())
               .arg(w->width())
               .arg(w->height())
               .toUtf8();
  }
  std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
  std::fflush(stdout);
}

void printMenuLayoutLater(const QString &name) {
  if (!qEnvironmentVariableIsSet("ZELTRA_PRINT_LAYOUT")) return;
  QTimer::singleShot(50, [name] {
    const std::vector<QWidget *> menus = PopupMenu::openMenus();
    if (menus.empty()) return;
    std::vector<QWidget *> entries;
    for (QWidget *box : menus.back()->findChildren<QWidget *>())
      if (box->property("xoPopupItemButton").isValid() && box->isVisible()) entries.push_back(box);
    const QWidget *window = menus.back()->window();
    // Children are found in object order, so sorting by height on screen makes number 0 the
    // topmost entry.
    std::sort(entries.begin(), entries.end(), [window](QWidget *a, QWidget *b) {
      return a->mapTo(window, QPoint(0, 0)).y() < b->mapTo(window, QPoint(0, 0)).y();
    });
    std::vector<std::pair<QString, QWidget *>> regions;
    for (size_t i = 0; i < entries.size(); ++i) regions.emplace_back(name + QString::number(i), entries[i]);
    printDialogLayout(regions);
  });
}

}  // namespace zt
