/*
 * Opens popup menus over a real window and checks where their panels land, who receives the keys
 * meanwhile, and what is given back once they close. The fixture supplies the window, a button to
 * anchor menus to, and counters for a window shortcut and for cursor restores. A test starts the
 * menu coroutine detached and pumps events until the menu stands in the open list, outermost
 * first. It then clicks or sends keys to the focused widget, and pumps again before looking at
 * tints, panels and waiters.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QVBoxLayout>

#include "ControlsTestSupport.h"
#include "controls/PopupMenu.h"
#include "controls/Shell.h"
#include "utils/ActionQueue.h"

namespace popup_menu_test {

using namespace zt;
using namespace zt::test;

struct Menus : ::testing::Test {
  QWidget *host = nullptr;
  std::unique_ptr<XoButton> anchor;
  int shortcutRuns = 0;
  int cursorRestores = 0;
  void SetUp() override {
    XoButton::resetLatchForTests();
    host = makeHost(QSize(800, 600));
    auto *l = new QVBoxLayout(host);
    // The anchor ends up at (40, 200). The space above it is what the upward menu needs, since
    // that one starts 162 px higher.
    l->setContentsMargins(40, 200, 0, 0);
    anchor = std::make_unique<XoButton>("Menu");
    anchor->width = 200;
    anchor->height = 40;
    anchor->padding = QMarginsF(10, 0, 0, 0);
    l->addWidget(anchor->widget, 0, Qt::AlignLeft | Qt::AlignTop);
    l->addStretch();
    auto *shortcut = new QAction(host);
    shortcut->setShortcut(QKeySequence(Qt::Key_B));
    // The shortcut belongs to the window, so its counter tells whether a key got past an open
    // menu.
    shortcut->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QAction::triggered, [this] { ++shortcutRuns; });
    host->addAction(shortcut);
    // The hook is global and captures the fixture, so TearDown has to clear it before the fixture
    // goes.
    restoreCanvasCursorHook = [this] { ++cursorRestores; };
    showAndWait(host);
    // Window shortcuts and QApplication::focusWidget() depend on the host being the active window.
    host->activateWindow();
  }
  void TearDown() override {
    // A test that stops at a failed ASSERT can leave menus up; they go before the button and the
    // window they were opened over.
    for (QWidget *m : PopupMenu::openMenus()) delete m;
    restoreCanvasCursorHook = nullptr;
    anchor.reset();
    delete host;
  }
  // The panel is the menu's first direct child, so the menu must have one: first() needs a
  // non-empty list. Panel geometry is relative to the menu, and the tests compare it with host
  // coordinates, which holds because the menu starts at the host's top left corner.
  QWidget *panelOf(QWidget *menu) {
    return menu->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly).first();
  }
};

PopupMenu::ItemOptions withImage(QWidget *image) {
  PopupMenu::ItemOptions o;
  o.image = image;
  return o;
}

// With no direction given the option stays empty, and the handedness preference decides the side
// the submenu opens to.
PopupMenu::ItemOptions withSubmenu(std::vector<PopupEntry> sub,
                                   std::optional<PopupDirection> d = std::nullopt) {
  PopupMenu::ItemOptions o;
  o.subMenuItems = std::move(sub);
  o.direction = d;
  return o;
}

TEST_F(Menus, OpensTwoPixelsBelowTheAnchorAsWideAsItAndTintsItUntilClosed) {
  bool chosen = false, done = false;
  std::vector<PopupEntry> items = {PopupMenu::menuItem("One", [&] { chosen = true; }),
                                   PopupMenu::menuItem("Two", [] {})};
  // A coroutine lambda reaches its captures through the lambda object, so `run` has to outlive the
  // wait for the menu. A temporary called inside detach() would be gone while the coroutine is
  // still suspended.
  auto run = [&]() -> QCoro::Task<void> {
    co_await PopupMenu::showPopupMenu(anchor.get(), items);
    done = true;
  };
  detach(run());
  pump();
  ASSERT_EQ(PopupMenu::openMenus().size(), 1u);
  QWidget *panel = panelOf(PopupMenu::openMenus()[0]);
  const QPoint anchorTopLeft = anchor->widget->mapTo(host, QPoint(0, 0));
  // 40 is the anchor's height and 2 the gap, so with the anchor at y 200 the panel starts at 242.
  EXPECT_EQ(panel->geometry().top(), anchorTopLeft.y() + 40 + 2);
  EXPECT_EQ(panel->geometry().left(), anchorTopLeft.x() + 10);  // after the left padding
  EXPECT_EQ(panel->width(), 200);
  // Two entries of 50 px each.
  EXPECT_EQ(panel->height(), 100);
  EXPECT_TRUE(anchor->isTinted);
  EXPECT_TRUE(near(pixelAt(anchor->widget, {30, 5}), 0xFFFFF5D5));

  // Choosing an entry closes the menu, runs the action, gives the tint back.
  QWidget *entry = std::get<0>(items[0])->button->widget;
  // An entry is held by pointer, so the button reached through the test's own vector is the one
  // the open menu shows.
  QTest::mouseClick(entry, Qt::LeftButton, {}, QPoint(20, 20));
  pump(100);
  EXPECT_TRUE(chosen);
  EXPECT_TRUE(done);
  EXPECT_FALSE(anchor->isTinted);
  EXPECT_TRUE(PopupMenu::openMenus().empty());
  EXPECT_GE(cursorRestores, 1);
}

// The entry's action may queue a step that asks at once whether a menu
// still takes the keys (a switch of projects chosen from the switcher): the
// menu is no longer listed from its close on, not only once its opener goes on.
TEST_F(Menus, AMenuClosedByItsEntryIsNotListedFromItsCloseOn) {
  // Starts at a count no menu list here reaches, so the later check for 0 also proves that the
  // action ran.
  size_t listedInAction = 99;
  std::vector<PopupEntry> items = {
      PopupMenu::menuItem("One", [&] { listedInAction = PopupMenu::openMenus().size(); })};
  detach(PopupMenu::showPopupMenu(anchor.get(), items));
  pump();
  ASSERT_EQ(PopupMenu::openMenus().size(), 1u);
  QTest::mouseClick(std::get<0>(items[0])->button->widget, Qt::LeftButton, {}, QPoint(20, 20));
  // There is no pump before this check: the action has to run within the click itself, with the
  // list already empty.
  EXPECT_EQ(listedInAction, 0u);
  EXPECT_TRUE(PopupMenu::openMenus().empty());
  pump(100);
  EXPECT_TRUE(PopupMenu::openMenus().empty());
}

TEST_F(Menus, UpwardMenuOfThreeEntriesAndADividerStarts162Above) {
  std::vector<PopupEntry> items = {PopupMenu::menuItem("A", [] {}), PopupMenu::menuItem("B", [] {}),
                                   PopupDivider{10}, PopupMenu::menuItem("C", [] {})};
  PopupMenu::Options o;
  o.direction = PopupDirection::up;
  detach(PopupMenu::showPopupMenu(anchor.get(), items, o));
  pump();
  ASSERT_EQ(PopupMenu::openMenus().size(), 1u);
  QWidget *panel = panelOf(PopupMenu::openMenus()[0]);
  // Three entries of 50 px, the divider's 10 px and the 2 px gap make 162.
  EXPECT_EQ(panel->geometry().top(), anchor->widget->mapTo(host, QPoint(0, 0)).y() - 162);
  // Keys go to whatever holds the focus, as typed ones would; the open menu must have taken it for
  // Escape to arrive.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  pump();
  EXPECT_TRUE(PopupMenu::openMenus().empty());
}

TEST_F(Menus, ExpandLetsALongEntryWidenTheMenu) {
  const QString longText = "A very long entry that does not fit in two hundred pixels at all";
  for (bool expand : {false, true}) {
    std::vector<PopupEntry> items = {PopupMenu::menuItem(
        longText, [] {}, withImage(new QWidget))};
    PopupMenu::Options o;
    o.expand = expand;
    detach(PopupMenu::showPopupMenu(anchor.get(), items, o));
    pump();
    ASSERT_EQ(PopupMenu::openMenus().size(), 1u);
    QWidget *panel = panelOf(PopupMenu::openMenus()[0]);
    // The text needs more than 200 px either way. Without `expand` the panel keeps the anchor's
    // width; with it the panel grows to fit the entry.
    if (expand)
      EXPECT_GT(panel->width(), 200);
    else
      EXPECT_EQ(panel->width(), 200);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    pump();
  }
}

TEST_F(Menus, EscapeClosesOnlyTheTopMenuAndOtherKeysRunNoShortcut) {
  std::vector<PopupEntry> sub = {PopupMenu::menuItem("Inner", [] {})};
  auto opener = PopupMenu::menuItem(
      "More", [] {}, withSubmenu(sub));
  std::vector<PopupEntry> items = {opener, PopupMenu::menuItem("Other", [] {})};
  detach(PopupMenu::showPopupMenu(anchor.get(), items));
  pump();
  QTest::mouseClick(opener->button->widget, Qt::LeftButton, {}, QPoint(20, 20));
  pump(100);
  ASSERT_EQ(PopupMenu::openMenus().size(), 2u);
  // The submenu opens to the right of its entry, which stays tinted.
  QWidget *subPanel = panelOf(PopupMenu::openMenus()[1]);
  // QRect::right() is the last column inside the box, so one more is its outer edge. An entry 200
  // px wide at x 50 has right() 249, and its submenu starts at 249 + 1 + 2 = 252.
  const QRect entryBox(opener->key->mapTo(host, QPoint(0, 0)), opener->key->size());
  EXPECT_EQ(subPanel->geometry().left(), entryBox.right() + 1 + 2);
  EXPECT_EQ(subPanel->geometry().top(), entryBox.top());
  EXPECT_TRUE(opener->button->isTinted);

  // QTest offers a key press to the window's shortcuts as a real press would be, so the counter
  // staying at 0 shows the menu kept the key.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_B);
  pump();
  EXPECT_EQ(shortcutRuns, 0);
  EXPECT_EQ(PopupMenu::openMenus().size(), 2u);

  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  pump();
  ASSERT_EQ(PopupMenu::openMenus().size(), 1u);
  // Each level gives back only its own tint: the submenu's entry loses it here, while the anchor
  // keeps it until the first menu closes.
  EXPECT_FALSE(opener->button->isTinted);
  EXPECT_TRUE(anchor->isTinted);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  pump();
  EXPECT_TRUE(PopupMenu::openMenus().empty());
  EXPECT_FALSE(anchor->isTinted);
  // Keys reach the window again.
  QTest::keyClick(host, Qt::Key_B);
  EXPECT_EQ(shortcutRuns, 1);
}

TEST_F(Menus, LeftHandedSubmenusOpenLeftUnlessTheEntryHasADirection) {
  leftHandedPref = true;
  std::vector<PopupEntry> sub = {PopupMenu::menuItem("Inner", [] {})};
  auto opener = PopupMenu::menuItem(
      "More", [] {}, withSubmenu(sub));
  auto fixed = PopupMenu::menuItem(
      "Right", [] {}, withSubmenu(sub, PopupDirection::right));
  std::vector<PopupEntry> items = {opener, fixed};
  // `opener` has no direction and follows the left-handed preference; `fixed` asks for the right
  // and gets it despite the preference.
  for (auto &[entry, toLeft] : {std::pair{opener, true}, std::pair{fixed, false}}) {
    // Room on the side the submenu opens to.
    host->layout()->setContentsMargins(toLeft ? 300 : 40, 200, 0, 0);
    // Lets the layout move the anchor to its new margin before the menu is placed from it.
    pump();
    detach(PopupMenu::showPopupMenu(anchor.get(), items));
    pump();
    QTest::mouseClick(entry->button->widget, Qt::LeftButton, {}, QPoint(20, 20));
    pump(100);
    ASSERT_EQ(PopupMenu::openMenus().size(), 2u);
    QWidget *subPanel = panelOf(PopupMenu::openMenus()[1]);
    const QRect entryBox(entry->key->mapTo(host, QPoint(0, 0)), entry->key->size());
    if (toLeft)
      EXPECT_EQ(subPanel->geometry().right() + 1, entryBox.left() - 2);
    else
      EXPECT_EQ(subPanel->geometry().left(), entryBox.right() + 1 + 2);
    // One Escape for each of the two open menus, so the next round starts with none.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    pump();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    pump();
  }
  // The preference is global and outlives the fixture; left set, it would turn the submenus of
  // later tests to the left.
  leftHandedPref = false;
}

TEST_F(Menus, TintedAnchorStaysTintedAfterItsMenuCloses) {
  // The tint is there before the menu opens, so closing has to restore the earlier state and not
  // simply clear it.
  anchor->setTinted(true);
  std::vector<PopupEntry> items = {PopupMenu::menuItem("A", [] {})};
  detach(PopupMenu::showPopupMenu(anchor.get(), items));
  pump();
  // The menu widget covers the window around its panel. The panel spans about x 50 to 250 and y
  // 242 to 292, so this point hits only the surrounding area.
  QTest::mouseClick(PopupMenu::openMenus()[0], Qt::LeftButton, {}, QPoint(700, 500));  // outside
  pump();
  EXPECT_TRUE(PopupMenu::openMenus().empty());
  EXPECT_TRUE(anchor->isTinted);
}

// A menu outlived by nothing it needs: its window goes while it is up, or
// its tinted button goes with the screen that held it. Whoever waits for the
// menu goes on, and the next menu takes the keys and closes on Escape.
TEST_F(Menus, AMenuWhoseWindowOrButtonGoesWhileUpLetsItsWaiterGoOn) {
  auto *other = makeHost(QSize(400, 300));
  auto button = std::make_unique<XoButton>("Other");
  button->width = 120;
  button->height = 40;
  auto *l = new QVBoxLayout(other);
  l->addWidget(button->widget, 0, Qt::AlignLeft | Qt::AlignTop);
  showAndWait(other);
  bool windowMenuDone = false, buttonMenuDone = false;
  // The menu's task is taken by value, so the waiter's own frame keeps it alive. The flag is a
  // reference and has to outlive the wait.
  auto waitFor = [](QCoro::Task<void> menu, bool &done) -> QCoro::Task<void> {
    co_await menu;
    done = true;
  };
  std::vector<PopupEntry> items = {PopupMenu::menuItem("A", [] {})};
  detach(waitFor(PopupMenu::showPopupMenu(button.get(), items), windowMenuDone));
  pump();
  ASSERT_EQ(PopupMenu::openMenus().size(), 1u);
  ASSERT_TRUE(button->isTinted);
  // The window, and the menu over it, go without the menu being closed.
  button.reset();
  delete other;
  // The waiter may be resumed from the event loop some time after the deletion; the wait ends as
  // soon as the flag is set, so 5000 ms is only a ceiling.
  EXPECT_TRUE(QTest::qWaitFor([&] { return windowMenuDone; }, 5000));
  EXPECT_TRUE(PopupMenu::openMenus().empty());
  // The second window was shown last and may have taken the activation; the host needs it back for
  // its focus and its shortcut.
  host->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(host));

  // The host's own menu: its tinted button goes while it is up.
  auto doomed = std::make_unique<XoButton>("Doomed");
  doomed->width = 120;
  doomed->height = 40;
  host->layout()->addWidget(doomed->widget);
  pump();
  detach(waitFor(PopupMenu::showPopupMenu(doomed.get(), items), buttonMenuDone));
  pump();
  ASSERT_EQ(PopupMenu::openMenus().size(), 1u);
  // The menu stays up with its anchor gone, so closing it later must cope without a button to
  // untint.
  doomed.reset();
  pump();
  // The menu must still hold the focus after its button went, or Escape would have no receiver.
  ASSERT_TRUE(QApplication::focusWidget());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_TRUE(QTest::qWaitFor([&] { return buttonMenuDone; }, 5000));
  EXPECT_TRUE(PopupMenu::openMenus().empty());

  // The window goes on taking input: a new menu opens, Escape closes it,
  // and keys reach the window again.
  detach(PopupMenu::showPopupMenu(anchor.get(), items));
  pump();
  ASSERT_EQ(PopupMenu::openMenus().size(), 1u);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  pump();
  EXPECT_TRUE(PopupMenu::openMenus().empty());
  EXPECT_FALSE(anchor->isTinted);
  QTest::keyClick(host, Qt::Key_B);
  EXPECT_EQ(shortcutRuns, 1);
}

}  // namespace popup_menu_test
