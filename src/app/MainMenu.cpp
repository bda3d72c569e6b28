/*
 * Builds the whole menu tree for the program's state at one moment, keeps its key combinations
 * live on the window, and paints the titles and opens the panels. MainMenu::build makes entries
 * whose actions are plain functions, collects the combinations of those that have one, and hands
 * them to ShortcutRegistry in place of the previous menu's. MenuBarView only points at the menu it
 * is given, so the owner must call setMenu with the new one before destroying the old. A key and a
 * click end in copies of the same function, and the document actions look up the current document
 * again when they run.
 */
#include "app/MainMenu.h"

#include <QFileInfo>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>
#include <QUrlQuery>

#include "app/App.h"
#include "app/ColourControls.h"
#include "app/MainWindow.h"
#include "app/ShellEntryPoints.h"
#include "app/SiteSettings.h"
#include "app/TimingControls.h"
#include "app/dialogs/ShowExportDialog.h"
#include "controls/LayoutLines.h"
#include "controls/Shell.h"
#include "document/Await.h"
#include "document/Document.h"
#include "document/SecretDovikFeatures.h"
#include "document/keys/Hotkeys.h"
#include "document/keys/LogicalKeys.h"
#include "document/screen/DocumentScreen.h"
#include "utils/ActionQueue.h"
#include "utils/DebugLog.h"
#include "utils/Utils.h"

namespace zt {

// ---- the shortcut registry --------------------------------------------------------------

ShortcutRegistry &ShortcutRegistry::instance() {
  // One registry for the whole process, made at the first call, so the handle kept by an old menu
  // is still known when its successor withdraws it.
  static ShortcutRegistry registry;
  return registry;
}

void ShortcutRegistry::setWindow(QWidget *window) {
  if (window_ == window) return;
  window_ = window;
  // The shortcuts of the old window go with it; those registered now move.
  for (auto &[text, slot] : slots_) {
    delete slot.shortcut;
    slot.shortcut = nullptr;
    if (slot.owner && window_) slotFor(QKeySequence(text, QKeySequence::PortableText));
  }
}

// Finds or makes the slot for one combination. Without a window the slot gets no shortcut yet but
// can already take an owner and an action.
ShortcutRegistry::Slot &ShortcutRegistry::slotFor(const QKeySequence &keys) {
  // The portable text is the slot's key, so two sequences that spell the same share one slot, and
  // one QShortcut. Two enabled QShortcuts on the same keys would be ambiguous to Qt and neither
  // would fire activated.
  const QString text = keys.toString(QKeySequence::PortableText);
  Slot &slot = slots_[text];
  if (!slot.shortcut && window_) {
    auto *s = new QShortcut(keys, window_);
    s->setContext(Qt::WindowShortcut);
    // Holding a key down runs its item once.
    s->setAutoRepeat(false);
    // A new slot has no owner, and an enabled shortcut would swallow its keys for nothing; add
    // enables it once an action is set.
    s->setEnabled(false);
    // The handler captures the text and looks the slot up afresh, so it runs whatever action is
    // registered at the key press, not the one present when the shortcut was made. The shortcut is
    // also the connection's context, so the handler goes with it.
    QObject::connect(s, &QShortcut::activated, s, [this, text] {
      auto it = slots_.find(text);
      if (it == slots_.end() || !it->second.owner || !it->second.action) return;
      // A copy: the action may rebuild the bar, which replaces this slot's.
      const std::function<void()> action = it->second.action;
      const InputOrigin origin(
          debugLogOn() ? QStringLiteral("key ") + text + QStringLiteral(" (menu shortcut)") : QString());
      // The former value is put back rather than false, so an action that sets off another
      // shortcut's action still counts as run from a key afterwards. The flag covers only what
      // runs before action() returns; work left on a queue no longer sees it.
      const bool outer = fromKey_;
      fromKey_ = true;
      action();
      fromKey_ = outer;
    });
    slot.shortcut = s;
  }
  return slot;
}

// Takes over the slots of the given combinations under a new handle. A slot already held passes to
// the newcomer, and when a combination occurs twice in one map the last action wins.
ShortcutRegistry::Handle ShortcutRegistry::add(const Map &shortcuts) {
  const Handle handle = next_++;
  std::vector<QString> &keys = handles_[handle];
  for (const auto &[sequence, action] : shortcuts) {
    // An empty sequence is what keySequenceFor gives for a key Qt cannot name; it must not become
    // a slot.
    if (sequence.isEmpty() || !action) continue;
    Slot &slot = slotFor(sequence);
    slot.action = action;
    slot.owner = handle;
    if (slot.shortcut) slot.shortcut->setEnabled(true);
    keys.push_back(sequence.toString(QKeySequence::PortableText));
  }
  return handle;
}

// Frees the slots of one registration; an unknown or already withdrawn handle does nothing.
void ShortcutRegistry::withdraw(Handle handle) {
  auto it = handles_.find(handle);
  if (it == handles_.end()) return;
  for (const QString &text : it->second) {
    auto s = slots_.find(text);
    // A slot taken over by a later registration stays with it. If handle 1 registered Ctrl+S and
    // handle 2 did so afterwards, withdrawing 1 leaves Ctrl+S working for 2.
    if (s == slots_.end() || s->second.owner != handle) continue;
    // Owner 0 means that nobody holds the slot. The shortcut is kept, disabled, so the next menu
    // build can enable it again instead of making a new one.
    s->second.owner = 0;
    s->second.action = nullptr;
    if (s->second.shortcut) s->second.shortcut->setEnabled(false);
  }
  handles_.erase(it);
}

std::vector<QKeySequence> ShortcutRegistry::active() const {
  std::vector<QKeySequence> out;
  for (const auto &[text, slot] : slots_)
    if (slot.owner) out.emplace_back(text, QKeySequence::PortableText);
  return out;
}

// ---- hotkeys as key combinations ---------------------------------------------------------

QKeySequence keySequenceFor(const keys::XoHotkey &h) {
  using namespace keys;
  // Stays 0 until a branch finds a Qt key; a key that none of them knows gives an empty sequence,
  // which is neither shown nor registered.
  int key = 0;
  Qt::KeyboardModifiers mods;
  const LogicalKey k = h.key;
  if (k < namedPlane) {
    // Printable keys are stored unshifted and lower case; Qt names letters
    // by their capitals.
    const char32_t c = char32_t(k);
    // For example 'z' is 0x7A, and minus 'a' plus 'A' gives 0x5A, which is Qt::Key_Z. Other
    // characters keep their code, since Qt's key values for printable ASCII signs and digits are
    // the character codes.
    key = (c >= 'a' && c <= 'z') ? int(c - 'a' + 'A') : int(c);
  } else if (k >= f(1) && k <= f(24)) {
    // Counts from F1: f(3) lies two after f(1), so it gives Qt::Key_F1 + 2, which is Qt::Key_F3.
    key = Qt::Key_F1 + int(k - f(1));
  } else if (k >= specialPlane) {
    // The keypad: its digits and signs with the keypad flag.
    const LogicalKey code = k - specialPlane;
    // The keypad's Enter is asked for first because it has its own Qt key. The rest lie at 0x200
    // plus their ASCII code: 0x235 gives 0x35, the digit 5.
    if (k == numpadEnter)
      key = Qt::Key_Enter;
    else if (code >= 0x200 && code < 0x280)
      key = int(code - 0x200);
    else
      return {};
    // Without this flag a keypad digit would be the same combination as the digit of the main row.
    mods |= Qt::KeypadModifier;
  } else {
    static const std::pair<LogicalKey, int> named[] = {
        {backspace, Qt::Key_Backspace}, {tab, Qt::Key_Tab},
        {enter, Qt::Key_Return},        {escape, Qt::Key_Escape},
        {deleteKey, Qt::Key_Delete},    {arrowDown, Qt::Key_Down},
        {arrowLeft, Qt::Key_Left},      {arrowRight, Qt::Key_Right},
        {arrowUp, Qt::Key_Up},          {end, Qt::Key_End},
        {home, Qt::Key_Home},           {pageDown, Qt::Key_PageDown},
        {pageUp, Qt::Key_PageUp},       {insert, Qt::Key_Insert},
        {pause, Qt::Key_Pause},         {printScreen, Qt::Key_Print},
        {contextMenu, Qt::Key_Menu}};
    // The table is short and read only while menus are built, so a plain walk through it is
    // enough.
    for (const auto &[logical, qt] : named)
      if (logical == k) key = qt;
    if (!key) return {};
  }
  if (h.control) mods |= Qt::ControlModifier;
  if (h.shift) mods |= Qt::ShiftModifier;
  if (h.alt) mods |= Qt::AltModifier;
  if (h.command) mods |= Qt::MetaModifier;
  return QKeySequence(QKeyCombination(mods, Qt::Key(key)));
}

// ---- building the menus ------------------------------------------------------------------

std::optional<QUrl> helpPageUrl(const QUrl &site, const QString &path, const QString &query) {
  // Only a web address with a host is taken; anything else gives no URL, and the help entries then
  // get no action.
  const QString scheme = site.scheme().toLower();
  if (!site.isValid() || site.host().isEmpty() || (scheme != "http" && scheme != "https"))
    return std::nullopt;
  // The pages lie at the root of the site, as the news page does, whatever
  // page the address names.
  QUrl url = site;
  // Scheme, host and port stay and the rest is replaced: a site address ending in /news/?a=1#top,
  // asked for /faq/ with an empty query, ends in /faq/ alone.
  url.setPath(path);
  // A null string removes the query altogether, while an empty one that is not null would leave a
  // bare question mark at the end.
  url.setQuery(query.isEmpty() ? QString() : query);
  url.setFragment(QString());
  return url;
}

// Builds the menus from the state at the time of the call. What is enabled and which combinations
// are shown do not follow later changes; they need another build, which takes the menu it replaces
// as previous.
std::unique_ptr<MainMenu> MainMenu::build(App &app, const MainMenu *previous) {
  std::unique_ptr<MainMenu> m(new MainMenu);
  App *a = &app;
  // Used here to decide what is enabled. Most document actions do not keep it but ask the app for
  // the current document when they run, so an old menu does not hold a closed project in memory.
  const std::shared_ptr<Document> doc = app.currentDocument;
  DocumentScreen *screen = doc ? DocumentScreen::of(*doc) : nullptr;

  // Makes a plain entry. A combination given without an action is still shown beside the text but
  // is not collected, so the key of an entry without an action is not registered.
  auto item = [&m](const QString &text, std::function<void()> action,
                   const QKeySequence &keys = QKeySequence()) {
    MenuEntry e;
    e.text = text;
    e.action = std::move(action);
    e.shortcut = keys;
    if (e.action && !keys.isEmpty()) m->shortcuts.emplace_back(keys, e.action);
    return e;
  };
  auto divider = [] {
    MenuEntry e;
    e.kind = MenuEntry::divider;
    return e;
  };
  // A document operation runs after the action under way, on the document
  // current when it runs (none: nothing happens).
  using Op = std::function<QCoro::Task<void>(std::shared_ptr<Document>)>;
  auto queued = [a](Op op) -> std::function<void()> {
    return [a, op] {
      detach(doInOrder([a, op]() -> QCoro::Task<void> {
        // The local shared pointer keeps this document alive until the operation has finished,
        // even if the app switches to another one meanwhile.
        auto d = a->currentDocument;
        if (!d) co_return;
        auto run = op(d);
        co_await run;
      }));
    };
  };
  // Gives an empty function when there is no document or the condition fails, which leaves the
  // entry without an action and its shortcut unregistered.
  auto onDocument = [&](bool enabled, Op op) -> std::function<void()> {
    if (!doc || !enabled) return {};
    return queued(std::move(op));
  };
  // A command of the hotkey table, with its current combination.
  auto hotkey = [&](const QString &text, const QString &id, bool enabled) {
    // An id missing from the table gives an entry with neither action nor combination, so a wrong
    // id shows up as a dead entry rather than a crash.
    const keys::XoHotkey *h = keys::find(keys::hotkeys(), id);
    if (!h || !doc || !enabled) return item(text, {}, h ? keySequenceFor(*h) : QKeySequence());
    // The function is copied out of the table, so the entry does not hold a pointer into it when
    // it runs later.
    keys::HotkeyAction action = h->action;
    return item(text, queued([action](std::shared_ptr<Document> d) -> QCoro::Task<void> {
                  if (!action) co_return;
                  auto run = action(keys::CommandTarget{d, nullptr});
                  co_await run;
                }),
                keySequenceFor(*h));
  };
  // Asked when the entry is chosen, not at build time, since the current document may have
  // changed. The result is null without a document or when its view is not a MainWindow, so
  // callers test it.
  auto view = [a]() -> MainWindow * {
    auto d = a->currentDocument;
    return d ? qobject_cast<MainWindow *>(a->viewOf(d.get())) : nullptr;
  };

  // Zeltra
  m->menus.push_back(
      {QStringLiteral("Zeltra"),
       {item(QStringLiteral("About Zeltra"), [a] { showAboutDialog(*a); }), divider(),
        item(
            QStringLiteral("Quit"), [a] { detach(a->quitAction()); }, QKeySequence(Qt::ALT | Qt::Key_F4))}});

  // File
  MenuEntry recent;
  recent.kind = MenuEntry::submenu;
  recent.text = QStringLiteral("Open recent");
  // Only the file name is shown, so two files of the same name in different folders look alike,
  // but each entry carries its own full path.
  for (const QString &path : app.recentFiles)
    recent.children.push_back(item(QFileInfo(path).fileName(), [a, path] {
      // What is typed straight after the choice is for the project's screen.
      std::shared_ptr<void> keys = Shell::instance() ? Shell::instance()->holdKeys() : nullptr;
      // The handle from holdKeys travels in the closure of the queued action, so it is not let go
      // when this function returns. Without a shell it is null and the file is opened all the
      // same.
      detach(doInOrder([a, path, keys]() -> QCoro::Task<void> {
        auto open = a->openFromUrl(path);
        co_await open;
      }));
    }));
  const bool d = doc != nullptr;
  // Open asks runningFromKey inside its action, while the registry's flag still stands. Revert
  // tests d before it reads doc->untitled, since doc is null when no project is open; an untitled
  // project has nothing saved to go back to.
  std::vector<MenuEntry> file{
      item(
          QStringLiteral("New"), [a] { detach(a->newProjectAction()); }, QKeySequence(Qt::CTRL | Qt::Key_N)),
      item(
          QStringLiteral("Open"), [a] { detach(a->openAction(ShortcutRegistry::runningFromKey())); },
          QKeySequence(Qt::CTRL | Qt::Key_O)),
      recent,
      divider(),
      item(QStringLiteral("Close"), onDocument(d, [](auto doc) { return doc->tryToClose(); }),
           QKeySequence(Qt::CTRL | Qt::Key_W)),
      item(QStringLiteral("Save"), onDocument(d, [](auto doc) { return doc->save(); }),
           QKeySequence(Qt::CTRL | Qt::Key_S)),
      item(QStringLiteral("Save as..."), onDocument(d, [](auto doc) { return doc->saveAs(); }),
           QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)),
      item(QStringLiteral("Revert to saved"),
           onDocument(d && !doc->untitled, [](auto doc) { return doc->revertToSaved(); })),
      divider()};
  {
    // Only the combination comes from the hotkey table here; the action is the dialog below, so
    // the entry works even if the table has no such id.
    const keys::XoHotkey *h = keys::find(keys::hotkeys(), QStringLiteral("exportVideo"));
    std::function<void()> exportAction;
    if (d)
      exportAction = queued([a](std::shared_ptr<Document> doc) -> QCoro::Task<void> {
        // The view is looked up when the action runs. The dialog accepts having no view by getting
        // a null parent, and it receives the document as a weak pointer, so this argument does not
        // prolong the document's life.
        QWidget *parent = a->viewOf(doc.get());
        ZT_AWAIT(showExportDialog(parent ? parent->window() : nullptr, doc->weak_from_this()));
      });
    file.push_back(
        item(QStringLiteral("Export video"), exportAction, h ? keySequenceFor(*h) : QKeySequence()));
  }
  file.push_back(divider());
  file.push_back(
      item(QStringLiteral("Import audio"), onDocument(d, [](auto doc) { return doc->importAudioAction(); })));
  file.push_back(item(QStringLiteral("Import image(s)"),
                      onDocument(d, [](auto doc) { return doc->importImagesAction(); })));
  file.push_back(
      item(QStringLiteral("Import video"), onDocument(d, [](auto doc) { return doc->importVideoAction(); })));
  file.push_back(
      item(QStringLiteral("Import project"), onDocument(d, [](auto doc) { return doc->importProject(); })));
  file.push_back(divider());
  // These two open their own popups, which queue the change they make.
  file.push_back(item(
      QStringLiteral("Change framerate"), !d ? std::function<void()>() : [view] {
        if (MainWindow *w = view()) w->timing()->changeFrameratePressed();
      }));
  file.push_back(item(
      QStringLiteral("Resize or crop/expand"), !d ? std::function<void()>() : [view] {
        if (MainWindow *w = view()) w->colourControls()->openResizeDialog();
      }));
  m->menus.push_back({QStringLiteral("File"), std::move(file)});

  // Edit
  const bool undoOn = screen && screen->undoButton.isEnabled;
  // These follow the screen's own buttons, so menu and buttons agree at the time of the build;
  // without a screen they are all off.
  const bool redoOn = screen && screen->redoButton.isEnabled;
  const bool copyOn = screen && screen->copyButton.isEnabled;
  const bool deleteOn = screen && screen->deleteSelectionButton.isEnabled;
  const bool selectAllOn = screen && screen->selectAllButton.isEnabled;
  // Select all and Select none share one button state, and the lasso mode picks between them: with
  // the button enabled, lassoing turns Select none on and Select all off, and the other way round
  // otherwise. They are never both on.
  const bool lassoing = doc && doc->canvasInLassoMode();
  m->menus.push_back(
      {QStringLiteral("Edit"),
       {hotkey(QStringLiteral("Undo"), QStringLiteral("undo"), undoOn),
        hotkey(QStringLiteral("Redo"), QStringLiteral("redo"), redoOn), divider(),
        hotkey(QStringLiteral("Cut"), QStringLiteral("cut"), copyOn),
        hotkey(QStringLiteral("Copy"), QStringLiteral("copy"), copyOn),
        hotkey(QStringLiteral("Paste"), QStringLiteral("paste"), d),
        hotkey(QStringLiteral("Delete"), QStringLiteral("(deleteSelection"), deleteOn),
        hotkey(QStringLiteral("Select all"), QStringLiteral("selectAll"), selectAllOn && !lassoing),
        hotkey(QStringLiteral("Select none"), QStringLiteral("selectNone"), selectAllOn && lassoing)}});

  // Help (the trailing blank is part of its title). The pages need the
  // site's address: without one (a build that names no site) they are off.
  auto page = [](const QString &path, const QString &query) -> std::function<void()> {
    // The address is worked out at build time and copied into the action, so a later change of the
    // site shows only after the next build.
    const std::optional<QUrl> url = helpPageUrl(siteAddress(), path, query);
    if (!url) return {};
    return [u = *url] { openInBrowser(u); };
  };
  m->menus.push_back(
      {QStringLiteral("Help "),
       {item(QStringLiteral("User guide"), page(QStringLiteral("/userguide/"), QStringLiteral("windows"))),
        item(QStringLiteral("FAQ"), page(QStringLiteral("/faq/"), QString())), divider(),
        item(QStringLiteral("Check for updates..."), [a] { checkForUpdates(*a, true); })}});

  if (hiddenFeaturesEnabled) {
    m->menus.push_back({QStringLiteral("Xo"),
                        {item(
                             QStringLiteral("Marvella Pimble shot prep"),
                             [a] {
                               // Queued directly rather than through onDocument, because this
                               // entry also works with no project open.
                               detach(doInOrder([a]() -> QCoro::Task<void> {
                                 ZT_AWAIT(SecretDovikFeatures::importPimbleRef(*a));
                               }));
                             },
                             QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O)),
                         item(QStringLiteral("Marvella Pimble layout export"),
                              onDocument(d, [](std::shared_ptr<Document> doc) -> QCoro::Task<void> {
                                auto run = SecretDovikFeatures::exportLayout(*doc);
                                co_await run;
                              }))}});
  }

  // The registration of the bar this one replaces goes first, so the live
  // shortcuts are exactly this build's.
  ShortcutRegistry &registry = ShortcutRegistry::instance();
  // Only the registration of the old menu ends here. The object itself still belongs to the
  // caller, who destroys it once the bar points at the new one.
  if (previous && previous->shortcutRegistration) registry.withdraw(*previous->shortcutRegistration);
  m->shortcutRegistration = registry.add(m->shortcuts);
  return m;
}

// Destroying a menu does not withdraw its shortcuts: build does it for the menu being replaced,
// and the window's destructor for the last one.
MainMenu::~MainMenu() = default;

// Titles and texts must match exactly, the trailing blank of "Help " included. Entries inside a
// submenu are not searched, and the pointer is good only as long as this menu.
const MenuEntry *MainMenu::find(const QString &menu, const QString &text) const {
  for (const MenuSpec &s : menus) {
    if (s.title != menu) continue;
    for (const MenuEntry &e : s.entries)
      if (e.text == text) return &e;
  }
  return nullptr;
}

QFont MainMenu::textStyle() const {
  QFont f(QStringLiteral("Roboto"));
  f.setPixelSize(textSize);
  return f;
}

// In a style sheet the minimum sizes are those of the content, and the padding comes on top. Twice
// the margin is therefore taken off, so that a whole item is at least itemMinWidth wide and
// barHeight high.
QString menuPanelStyle() {
  return QStringLiteral(
             "QMenu { background: #545454; color: #FFF5D5; border: none; padding: 0px; font-family: Roboto; "
             "font-size: %1px; }"
             "QMenu::item { padding: %2px %2px %2px %2px; min-width: %3px; min-height: %4px; background: "
             "transparent; }"
             "QMenu::item:selected { background: rgba(255, 245, 213, 64); }"
             "QMenu::item:disabled { color: rgba(255, 245, 213, 64); }"
             "QMenu::separator { height: 1px; background: #333333; margin: 0px; }"
             "QMenu::right-arrow { width: 8px; height: 8px; }")
      .arg(MainMenu::textSize)
      .arg(MainMenu::itemMargin)
      .arg(MainMenu::itemMinWidth - 2 * MainMenu::itemMargin)
      .arg(MainMenu::barHeight - 2 * MainMenu::itemMargin);
}

// ---- the bar's view ---------------------------------------------------------------------

MenuBarView::MenuBarView(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("menuBar"));
  // Without tracking, move events come only while a button is down, and the titles would not light
  // under the pointer.
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  setFixedHeight(MainMenu::barHeight);
}

void MenuBarView::setMenu(const MainMenu *menu) {
  // Set before the titles are compared: even with equal titles the old menu is about to be
  // destroyed, and openMenu must read the new one.
  menu_ = menu;
  QStringList titles;
  if (menu)
    for (const MenuSpec &s : menu->menus) titles << s.title;
  if (titles == titles_) return;
  // Only a change of the titles (the hidden set) lays the bar out anew.
  titles_ = titles;
  layoutTitles();
  updateGeometry();
  pictureValid_ = false;
  update();
}

// Places the titles edge to edge from the left. The rectangles keep the order of the titles and so
// of the menus, and one index serves all three lists. The font must be the one paintEvent draws
// with, or the measured widths would not fit.
void MenuBarView::layoutTitles() {
  QFont f(QStringLiteral("Roboto"));
  f.setPixelSize(MainMenu::textSize);
  const QFontMetrics fm(f);
  rects_.clear();
  int x = 0;
  for (const QString &t : titles_) {
    const int w = std::max(MainMenu::titleMinWidth, fm.horizontalAdvance(t) + 2 * MainMenu::itemMargin);
    rects_.emplace_back(x, 0, w, MainMenu::barHeight);
    x += w;
  }
}

QSize MenuBarView::sizeHint() const {
  // QRect::right() is the last pixel inside, hence the 1: titles 60, 40 and 50 wide start at 0, 60
  // and 100, the last one's right() is 149, and the width is 150.
  return QSize(rects_.empty() ? 0 : rects_.back().right() + 1, MainMenu::barHeight);
}

// Gives a null rectangle for a title that is not in the bar.
QRect MenuBarView::titleRect(const QString &title) const {
  const int i = int(titles_.indexOf(title));
  return i < 0 || i >= int(rects_.size()) ? QRect() : rects_[size_t(i)];
}

// Gives -1 for a point beside the titles, the same value that hovered_ and openIndex_ use for
// none.
int MenuBarView::titleAt(const QPoint &p) const {
  for (size_t i = 0; i < rects_.size(); ++i)
    if (rects_[i].contains(p)) return int(i);
  return -1;
}

void MenuBarView::paintEvent(QPaintEvent *) {
  // The titles are drawn once into a picture and shown from it at every
  // other paint; a rebuild of the root that changes no title draws nothing.
  const qreal dpr = devicePixelRatioF();
  // The picture is held in device pixels: a bar of 400 by 30 at a ratio of 1.5 needs 600 by 45.
  // Comparing sizes also catches a move to a screen with another ratio, which need not bring a
  // resize.
  if (!pictureValid_ || picture_.size() != size() * dpr) {
    picture_ = QImage(size() * dpr, QImage::Format_ARGB32_Premultiplied);
    // With the ratio set, the painter below works in the bar's own coordinates, so rects_ can be
    // used unscaled.
    picture_.setDevicePixelRatio(dpr);
    picture_.fill(Qt::transparent);
    QPainter p(&picture_);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont f(QStringLiteral("Roboto"));
    f.setPixelSize(MainMenu::textSize);
    p.setFont(f);
    for (size_t i = 0; i < rects_.size(); ++i) {
      if (int(i) == hovered_ || int(i) == openIndex_)
        p.fillRect(rects_[i], QColor::fromRgba(MainMenu::hoverColor));
      p.setPen(QColor::fromRgba(MainMenu::textColor));
      p.drawText(rects_[i], Qt::AlignCenter, titles_[int(i)]);
    }
    ++pictures;
    pictureValid_ = true;
  }
  QPainter p(this);
  p.drawImage(0, 0, picture_);
}

void MenuBarView::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  pictureValid_ = false;
}

void MenuBarView::mouseMoveEvent(QMouseEvent *event) {
  const int at = titleAt(event->position().toPoint());
  // Moves within one title must not throw the picture away; only a change of title redraws it.
  if (at == hovered_) return;
  hovered_ = at;
  pictureValid_ = false;
  update();
}

void MenuBarView::leaveEvent(QEvent *) {
  if (hovered_ < 0) return;
  hovered_ = -1;
  pictureValid_ = false;
  update();
}

void MenuBarView::mousePressEvent(QMouseEvent *event) {
  const int at = titleAt(event->position().toPoint());
  if (at < 0 || event->button() != Qt::LeftButton) return;
  openMenu(at);
}

// Makes a panel from the entries, calling itself for submenus. The panel copies what it needs, so
// an open one keeps working when a rebuild replaces the menu behind it.
QMenu *MenuBarView::makePanel(const std::vector<MenuEntry> &entries, QWidget *parent, bool submenu) {
  auto *panel = new QMenu(parent);
  panel->setStyleSheet(menuPanelStyle());
  // A panel is made for one opening and deletes itself when closed; its submenus are its children
  // and go with it.
  panel->setAttribute(Qt::WA_DeleteOnClose);
  for (const MenuEntry &e : entries) {
    if (e.kind == MenuEntry::divider) {
      panel->addSeparator();
      continue;
    }
    if (e.kind == MenuEntry::submenu) {
      QMenu *sub = makePanel(e.children, panel, true);
      sub->setTitle(e.text);
      // The recursive call switched this on. A submenu opens and closes many times while its panel
      // is up, so it must outlive its own closing.
      sub->setAttribute(Qt::WA_DeleteOnClose, false);
      // Named as the items are, so that tests driving the program from
      // outside find it.
      panel->addMenu(sub)->setObjectName(e.text);
      continue;
    }
    // The combination is shown beside the text but registered by the bar,
    // never by the panel's action.
    const QString label =
        e.shortcut.isEmpty() ? e.text : e.text + '\t' + e.shortcut.toString(QKeySequence::NativeText);
    // QMenu draws what follows the tab in the column for shortcuts. The object name is the text
    // alone, so it stays the same when the combination changes.
    QAction *act = panel->addAction(label);
    act->setObjectName(e.text);
    act->setEnabled(e.enabled());
    if (e.action) {
      // Copies, because the entries belong to a menu that may be destroyed before the item is
      // chosen.
      const std::function<void()> run = e.action;
      const QString text = e.text;
      connect(act, &QAction::triggered, panel, [run, text] {
        const InputOrigin origin(debugLogOn() ? QStringLiteral("menu ") + text : QString());
        run();
      });
    }
  }
  Q_UNUSED(submenu);
  return panel;
}

void MenuBarView::openMenu(int index) {
  if (!menu_ || index < 0 || index >= int(menu_->menus.size())) return;
  // The old panel closes before the new index is set: closing it runs the handler below, which
  // sets openIndex_ to -1 and would otherwise wipe out the new value.
  if (panel_) panel_->close();
  QMenu *panel = makePanel(menu_->menus[size_t(index)].entries, this, false);
  panel->setObjectName(QStringLiteral("menuPanel"));
  panel->setProperty("menuIndex", index);
  panel_ = panel;
  pictureValid_ = false;
  update();
  QPointer<MenuBarView> self(this);
  // update() only schedules a paint, so the paint that follows already sees this index and lights
  // the open title.
  openIndex_ = index;
  connect(panel, &QMenu::aboutToHide, this, [self] {
    if (!self) return;
    self->openIndex_ = -1;
    // The pointer left the title for the panel; an entry may open a dialog
    // over the bar, and no move or leave comes to say the title is left.
    // A pointer still over the bar lights its title again at its next move.
    self->hovered_ = -1;
    self->pictureValid_ = false;
    self->update();
  });
  // Two pixels lower than right under the title.
  const QRect r = rects_[size_t(index)];
  // bottom() is the last row inside, so a title 30 high has bottom 29 and the panel starts at 32.
  // popup returns at once, unlike exec, so the lines below run while the panel is up.
  panel->popup(mapToGlobal(QPoint(r.left(), r.bottom() + 1 + 2)));
  if (printingLayout()) {
    // Tests that drive the program from outside find the entries here, in
    // the pixels of the window under the panel.
    QWidget *top = window();
    QByteArray out;
    for (QAction *a : panel->actions()) {
      // Separators have no name and no entry to report; submenus are listed, since their actions
      // were named too.
      if (a->isSeparator() || a->objectName().isEmpty()) continue;
      const QRect g = panel->actionGeometry(a);
      // Blanks become underscores, so the name stays one word: "Save as..." is written as
      // menuEntry:Save_as... in the output.
      out += layoutLine("menuEntry:" + QString(a->objectName()).replace(QLatin1Char(' '), QLatin1Char('_')), top,
                        QRect(top->mapFromGlobal(panel->mapToGlobal(g.topLeft())), g.size()));
    }
    printLayoutLines(out);
  }
}

}  // namespace zt
