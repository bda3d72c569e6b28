#pragma once

// The application's menu bar: the menus "Zeltra", "File", "Edit", "Help "
// (and "Xo" with the hidden feature set), rebuilt with the root. Each build
// evaluates every item's enabled rule against the current document of that
// moment and replaces the shortcut registration of the build before, so the
// live shortcuts are always those of the items enabled at the last build.

#include <QImage>
#include <QKeySequence>
#include <QPointer>
#include <QShortcut>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QMenu;

namespace zt {

class App;
namespace keys {
struct XoHotkey;
}

// One entry of a menu: an item, a divider, or the "Open recent" submenu.
struct MenuEntry {
  enum Kind { item, divider, submenu };
  Kind kind = item;
  QString text;
  // None: the item is disabled.
  std::function<void()> action;
  // Empty: no shortcut.
  QKeySequence shortcut;
  std::vector<MenuEntry> children;
  bool enabled() const { return kind == submenu || bool(action); }
};

struct MenuSpec {
  QString title;
  std::vector<MenuEntry> entries;
};

// The application-wide shortcut registry: a registration is a map from key
// combinations to actions on one window, withdrawn as a whole. A shortcut
// fires once per key press (never on key repeat), and only when no control
// of the window claimed the key first (the document screen claims its own
// keys, so a key it binds runs once).
class ShortcutRegistry {
 public:
  using Map = std::vector<std::pair<QKeySequence, std::function<void()>>>;
  using Handle = int;
  static ShortcutRegistry &instance();
  // The window the shortcuts work in; registrations made before are kept.
  void setWindow(QWidget *window);
  Handle add(const Map &shortcuts);
  void withdraw(Handle handle);
  // The combinations registered now (tests).
  std::vector<QKeySequence> active() const;
  int registrations() const { return int(handles_.size()); }
  // Whether the item running now was started by its key (rather than a
  // click on its entry).
  static bool runningFromKey() { return fromKey_; }

 private:
  struct Slot {
    QPointer<QShortcut> shortcut;
    std::function<void()> action;
    Handle owner = 0;
  };
  Slot &slotFor(const QKeySequence &keys);
  QPointer<QWidget> window_;
  // One lasting QShortcut per combination ever registered: a registration
  // turns its slots on, a withdrawal turns them off again, so Qt never sees
  // two shortcuts on one combination.
  std::map<QString, Slot> slots_;
  std::map<Handle, std::vector<QString>> handles_;
  static inline bool fromKey_ = false;
  Handle next_ = 1;
};

// A hotkey as a key combination (no key repeat): the menu's form of a
// command's current binding.
QKeySequence keySequenceFor(const keys::XoHotkey &hotkey);

class MenuBarView;

// One build of the bar: its menus and the shortcuts of their enabled items.
class MainMenu {
 public:
  // Sizes in physical pixels, whatever the interface scale.
  static constexpr int barHeight = 32;
  static constexpr int textSize = 12;
  static constexpr int itemMargin = 14;
  static constexpr int itemMinWidth = 180;
  static constexpr int titleMinWidth = 55;
  static constexpr QRgb panelColor = 0xFF545454;
  static constexpr QRgb dividerColor = 0xFF333333;
  static constexpr QRgb textColor = 0xFFFFF5D5;
  static constexpr QRgb disabledTextColor = 0x40FFF5D5;
  static constexpr QRgb hoverColor = 0x40FFF5D5;

  // Makes the menus of this moment; `previous` is the bar this one
  // replaces (its registration is withdrawn before this one's is made).
  static std::unique_ptr<MainMenu> build(App &app, const MainMenu *previous);
  ~MainMenu();

  std::vector<MenuSpec> menus;
  ShortcutRegistry::Map shortcuts;
  std::optional<ShortcutRegistry::Handle> shortcutRegistration;

  // The entry with this text in the menu with this title (tests, the bench).
  const MenuEntry *find(const QString &menu, const QString &text) const;
  QFont textStyle() const;

 private:
  MainMenu() = default;
};

// The menu titles in one row, drawn from a picture that is made again only
// when the titles, their hover or the size change; a press opens that menu
// as a panel under it, built from the bar's last build.
class MenuBarView : public QWidget {
 public:
  explicit MenuBarView(QWidget *parent = nullptr);
  // Shows the menus of `menu` (which stays owned by the caller).
  void setMenu(const MainMenu *menu);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  // Where the title of a menu lies (tests; empty when absent).
  QRect titleRect(const QString &title) const;
  QStringList titles() const { return titles_; }
  // The panel open now, if any.
  QMenu *openPanel() const { return panel_; }
  // Pictures made so far (tests and the bench).
  int pictures = 0;
  // Opens the menu of a title as a press on it would.
  void openMenu(int index);

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void leaveEvent(QEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  void layoutTitles();
  int titleAt(const QPoint &p) const;
  QMenu *makePanel(const std::vector<MenuEntry> &entries, QWidget *parent, bool submenu);
  const MainMenu *menu_ = nullptr;
  QStringList titles_;
  std::vector<QRect> rects_;
  int hovered_ = -1;
  int openIndex_ = -1;
  QImage picture_;
  bool pictureValid_ = false;
  QPointer<QMenu> panel_;
};

// A page of the product's web site (`site`, the "siteAddress" setting);
// none unless the site is an http or https address, so nothing else reaches
// the browser.
std::optional<QUrl> helpPageUrl(const QUrl &site, const QString &path, const QString &query);

// The style sheet of the menu panels (colours of the bar's items).
QString menuPanelStyle();

}  // namespace zt
