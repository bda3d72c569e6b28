#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "controls/XoButton.h"

namespace zt {

enum class PopupDirection { down, up, right, left };

// Where a menu opens: the point and whether the menu's top-right corner (not
// its top-left) sits there.
struct PopupAnchorPoint {
  QPointF point;
  bool rightAligned = false;
};
// The anchor box (L after the tinted button's left padding, its top, right
// and bottom), the menu's height H and width M, in window coordinates.
PopupAnchorPoint popupAnchorPoint(PopupDirection direction, QRectF anchor, double menuHeight,
                                  double menuWidth, double windowWidth);
// The menu's rectangle for a point, kept inside the window.
QRectF placePopup(const PopupAnchorPoint &at, QSizeF menu, QSizeF window);

// One entry of a popup menu: an XoButton with the entry's content.
class XoPopupMenuItem {
 public:
  struct Options {
    QWidget *child2 = nullptr;
    // The second child takes the pointer itself (a button of its own).
    bool child2TakesPointer = false;
    bool dismiss = true;
    bool enabled = true;
    bool withKey = false;
  };
  XoPopupMenuItem(QWidget *child, Callback action, Options options);
  XoPopupMenuItem(QWidget *child, Callback action) : XoPopupMenuItem(child, std::move(action), Options{}) {}

  QPointer<QWidget> child;
  Callback action;
  bool enabled = true;
  QPointer<QWidget> key;  // the entry's view on screen, for submenus
  bool dismiss = true;
  std::unique_ptr<XoButton> button;
  QPointer<QWidget> child2;
  bool child2TakesPointer = false;

  static constexpr double height = 50;
  // Shows the entry: the rules of its look, applied at every showing.
  QWidget *makeView(std::function<void()> closeMenu);
};

struct PopupDivider {
  double height = 10;
};
using PopupEntry = std::variant<std::shared_ptr<XoPopupMenuItem>, PopupDivider>;

namespace PopupMenu {

struct Options {
  XoButton *button = nullptr;
  PopupDirection direction = PopupDirection::down;
  bool expand = false;
  std::optional<double> width;
};

// Opens a menu by the anchor (a button, or any shown view) and completes when
// it has closed; the tinted button gets its tint back.
QCoro::Task<void> showPopupMenu(XoButton *anchor, std::vector<PopupEntry> items, Options options = {});
QCoro::Task<void> showPopupMenu(QWidget *anchor, std::vector<PopupEntry> items, Options options = {});

struct ItemOptions {
  std::optional<PopupDirection> direction;
  bool enabled = true;
  QWidget *image = nullptr;
  std::vector<PopupEntry> subMenuItems;
};
std::shared_ptr<XoPopupMenuItem> menuItem(const QString &text, Callback action, ItemOptions options = {});

// Closes every open menu, the top-most first (an entry of a submenu that
// ends its whole menu).
void closeAll();

// The menus open now, bottom first (tests and the window read it).
std::vector<QWidget *> openMenus();

}  // namespace PopupMenu

}  // namespace zt
