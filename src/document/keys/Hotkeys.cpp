/*
 * Keeps the table that ties each command id to a key combination and an action, and carries the
 * user's changes to and from a text file. The live table starts as a copy of the defaults; loading
 * rebuilds it from the defaults plus the file's lines, then sends back to its default any command
 * whose combination is taken. Saving writes only the entries that differ from the defaults and
 * then tells the listeners. Load and save share a flag for a file that was present but could not
 * be read, so that saving first sets that file aside.
 */
#include "document/keys/Hotkeys.h"

#include <QDebug>
#include <QFile>
#include <QMessageBox>
#include <QPointer>

#include "controls/OutsideText.h"
#include "document/Await.h"
#include "document/ControlStates.h"
#include "document/Document.h"
#include "document/canvas/ToolSettings.h"
#include "document/keys/DocumentShortcuts.h"
#include "utils/ActionQueue.h"
#include "utils/BoundedRead.h"
#include "utils/RenameAside.h"
#include "utils/Utils.h"

namespace zt::keys {

// The modifiers have a fixed order, so one combination reads the same everywhere: control and
// shift give "Ctrl+Shift+" followed by the key's label.
QString XoHotkey::getString() const {
  QString s;
  if (command) s += QStringLiteral("Cmd+");
  if (control) s += QStringLiteral("Ctrl+");
  if (alt) s += QStringLiteral("Alt+");
  if (shift) s += QStringLiteral("Shift+");
  return s + keyLabel(key);
}

// Answers the first entry with this id, or null. The pointer leads into the table itself, so it
// must not be kept once entries are added or removed.
const XoHotkey *find(const HotkeyTable &table, const QString &id) {
  for (const HotkeyEntry &e : table)
    if (e.id == id) return &e.hotkey;
  return nullptr;
}

XoHotkey *find(HotkeyTable &table, const QString &id) {
  for (HotkeyEntry &e : table)
    if (e.id == id) return &e.hotkey;
  return nullptr;
}

namespace {

using Ctl = ControlState ControlStates::*;

// Runs `then` only while the control's rule enables it.
HotkeyAction whenEnabled(Ctl control, std::function<QCoro::Task<void>(CommandTarget)> then) {
  // The rule is evaluated on each key press against a fresh snapshot, not when the table is built,
  // so the key follows the same enabled state as the control.
  return [control, then](CommandTarget t) -> QCoro::Task<void> {
    auto d = t.document.lock();
    if (!d) co_return;
    const ControlStates states = rules::all(controlSnapshot(*d));
    if (!(states.*control).enabled) co_return;
    ZT_AWAIT(then(t));
  };
}

HotkeyAction tool(int number) {
  return [number](CommandTarget t) { return DocumentShortcuts::selectTool(t, number); };
}

HotkeyAction onDocument(std::function<QCoro::Task<void>(Document &)> f) {
  return [f](CommandTarget t) -> QCoro::Task<void> {
    // The lock is held until f has finished, so the reference handed to f stays valid while f is
    // suspended.
    auto d = t.document.lock();
    if (!d) co_return;
    ZT_AWAIT(f(*d));
  };
}

HotkeyAction play() {
  return [](CommandTarget t) -> QCoro::Task<void> {
    auto d = t.document.lock();
    // The key is ignored during a drag, so playback cannot start or stop in the middle of one.
    if (d && !d->dragInProgress()) d->playPressed();
    co_return;
  };
}

// The table below uses types 0 to 2 for the add commands and 3 to 5 for the duplicate commands.
HotkeyAction addDrawing(int type) {
  return onDocument([type](Document &d) { return d.addDrawing(type); });
}

// One line of the default table. The four flags are positional: true, false, true, false on "undo"
// means control, no shift, repeating, not desktop only. There is no column for command or alt, so
// a default cannot ask for them here.
struct Row {
  const char *id;
  const char *title;
  LogicalKey key;
  bool control, shift, repeats, desktopOnly;
  HotkeyAction action;
};

// Builds the defaults in the order that also decides conflicts between changed commands and the
// order of lines in the saved file. A second key for a command is a row of its own with an empty
// title, so each key can be changed separately. An id that is renamed here no longer matches the
// lines users have saved.
HotkeyTable buildDefaults() {
  namespace S = DocumentShortcuts;
  // The ids are stored in customHotkeys.txt, parentheses included.
  const std::vector<Row> rows = {
      {"brush", "Brush tool", 'b', false, false, false, false,
       whenEnabled(&ControlStates::brush, tool(ToolId::brush))},
      {"erase", "Eraser tool", 'e', false, false, false, false,
       whenEnabled(&ControlStates::eraser, tool(ToolId::eraser))},
      {"fill", "Fill tool", 'f', false, false, false, false,
       whenEnabled(&ControlStates::bucket, tool(ToolId::bucket))},
      {"lasso", "Lasso tool", 'l', false, false, false, false,
       whenEnabled(&ControlStates::lasso, tool(ToolId::lasso))},
      {"undo", "Undo", 'z', true, false, true, false,
       onDocument([](Document &d) { return d.undoPressed(false); })},
      {"redo", "Redo", 'z', true, true, true, false,
       onDocument([](Document &d) { return d.redoPressed(false); })},
      {"(play", "Play/Stop", enter, false, false, false, false, play()},
      {"play_2)", "", numpadEnter, false, false, false, false, play()},
      {"onion", "Toggle onion skin", 'o', false, false, false, false,
       onDocument([](Document &d) { return d.onionToggle(); })},
      {"eyedropper", "Color eyedropper", 'i', false, false, false, false,
       [](CommandTarget t) -> QCoro::Task<void> {
         // The eyedropper's own press is queued: it runs after this command.
         auto d = t.document.lock();
         if (!d || !d->toolSettings) co_return;
         QPointer<ToolSettings> tools = d->toolSettings;
         detach(doInOrder([tools]() -> QCoro::Task<void> {
           // The panel may be destroyed between queueing and running, so the pointer is tested
           // again here.
           if (tools) ZT_AWAIT(tools->eyedropperPressed());
         }));
       }},
      {"fullscreen", "Toggle fullscreen canvas", 'q', false, false, false, false,
       [](CommandTarget t) -> QCoro::Task<void> {
         if (t.screen && t.screen->fullscreen) ZT_AWAIT(t.screen->fullscreen());
       }},
      {"previousFrame", "Previous frame", ',', false, false, true, false, S::toPreviousFrame},
      {"nextFrame", "Next frame", '.', false, false, true, false, S::toNextFrame},
      {"previousDrawing", "Previous drawing", arrowLeft, false, false, true, false, S::previousDrawing},
      {"nextDrawing", "Next drawing", arrowRight, false, false, true, false, S::nextDrawing},
      {"moveDrawingBack", "Move drawing back", arrowLeft, true, false, true, false,
       whenEnabled(&ControlStates::moveBack, onDocument([](Document &d) { return d.moveBack(); }))},
      {"moveDrawingForward", "Move drawing forward", arrowRight, true, false, true, false,
       whenEnabled(&ControlStates::moveForward, onDocument([](Document &d) { return d.moveForward(); }))},
      {"(increaseDuration", "Increase drawing duration", f(5), false, false, true, false,
       S::increaseDuration},
      {"increaseDuration_2", "", '=', false, false, true, false, S::increaseDuration},
      {"increaseDuration_3)", "", numpadAdd, false, false, true, false, S::increaseDuration},
      {"(decreaseDuration", "Decrease drawing duration", f(5), false, true, true, false, S::decreaseDuration},
      {"decreaseDuration_2", "", '-', false, false, true, false, S::decreaseDuration},
      {"decreaseDuration_3)", "", numpadSubtract, false, false, true, false, S::decreaseDuration},
      {"dupPlayhead", "Duplicate drawing at playhead", f(6), false, false, false, false, addDrawing(5)},
      {"dupAfter", "Duplicate drawing after", f(6), false, true, false, false, addDrawing(3)},
      {"dupHalfway", "Duplicate drawing halfway", f(6), true, false, false, false, addDrawing(4)},
      {"addPlayhead", "Add drawing at playhead", f(7), false, false, false, false, addDrawing(2)},
      {"addAfter", "Add drawing after", f(7), false, true, false, false, addDrawing(0)},
      {"addHalfway", "Add drawing halfway", f(7), true, false, false, false, addDrawing(1)},
      {"(deleteDrawing", "Delete drawing", deleteKey, false, true, false, false,
       whenEnabled(&ControlStates::deleteDrawing, onDocument([](Document &d) { return d.deleteDrawing(); }))},
      {"deleteDrawing_2)", "", backspace, false, true, false, false,
       whenEnabled(&ControlStates::deleteDrawing, onDocument([](Document &d) { return d.deleteDrawing(); }))},
      {"decreaseBrushSize", "Decrease brush size", '[', false, false, true, false, S::decreaseBrushSize},
      {"increaseBrushSize", "Increase brush size", ']', false, false, true, false, S::increaseBrushSize},
      {"copy", "Copy selection", 'c', true, false, false, false, S::commandckey},
      {"paste", "Paste selection", 'v', true, false, false, false, S::commandvkey},
      {"cut", "Cut selection", 'x', true, false, false, false, S::commandxkey},
      {"(deleteSelection", "Delete selection", deleteKey, false, false, false, false, S::deletekey},
      {"deleteSelection_2)", "", backspace, false, false, false, false, S::deletekey},
      {"selectAll", "Select all", 'a', true, false, false, false, S::commandakey},
      {"selectNone", "Select none", 'a', true, true, false, false, S::commandshiftakey},
      {"exportVideo", "Export video", 'e', true, false, false, false,
       [](CommandTarget t) -> QCoro::Task<void> {
         if (t.screen && t.screen->exportVideo) ZT_AWAIT(t.screen->exportVideo());
       }},
      {"zoom", "Zoom tool", 'z', false, false, false, true, tool(ToolId::zoom)},
      {"(zoomIn", "Zoom in", '=', true, false, true, true, S::zoomIn},
      {"zoomIn_2)", "", numpadAdd, true, false, true, true, S::zoomIn},
      {"(zoomOut", "Zoom out", '-', true, false, true, true, S::zoomOut},
      {"zoomOut_2)", "", numpadSubtract, true, false, true, true, S::zoomOut},
      {"rotate", "Rotate tool", 'r', false, false, false, true, tool(ToolId::rotate)},
      {"pan", "Pan tool", 'h', false, false, false, true, tool(ToolId::pan)},
      // Holding it pans (the bindings' focus layer); the binding does nothing.
      {"panTemp", "Pan tool (while held down)", ' ', false, false, false, true,
       [](CommandTarget) -> QCoro::Task<void> { co_return; }},
  };
  HotkeyTable table;
  for (const Row &r : rows) {
    XoHotkey h;
    h.key = r.key;
    h.control = r.control;
    h.shift = r.shift;
    h.repeats = r.repeats;
    h.desktopOnly = r.desktopOnly;
    h.title = QString::fromUtf8(r.title);
    h.action = r.action;
    table.push_back({QString::fromLatin1(r.id), h});
  }
  return table;
}

// The QPointer becomes null when the owner is destroyed, which is how a listener is dropped
// without an unregister call.
struct Listener {
  QPointer<QObject> owner;
  std::function<void()> listener;
};
std::vector<Listener> &listeners() {
  static std::vector<Listener> l;
  return l;
}

// Holds the function that shows a message to the user, a warning box unless setHotkeyMessageSink
// has replaced it. It may be empty, so callers test it first.
std::function<void(const QString &)> &messageSink() {
  static std::function<void(const QString &)> sink = [](const QString &text) {
    showPlainMessage(nullptr, QMessageBox::Warning, QStringLiteral("Keyboard shortcuts"), text);
  };
  return sink;
}

}  // namespace

const HotkeyTable &defaultHotkeys() {
  static const HotkeyTable table = buildDefaults();
  return table;
}

// The live table, handed out for changing in place. Code that changes it has to call
// notifyHotkeysChanged, directly or through saveCustomHotkeys, or the listeners go on with the old
// combinations.
HotkeyTable &hotkeys() {
  static HotkeyTable table = defaultHotkeys();
  return table;
}

// The application's own combinations: Alt+F4, Ctrl+N, Ctrl+O, Ctrl+W, Ctrl+S and Ctrl+Shift+S.
// Only the key and modifiers are filled in, since these entries serve for comparison and carry no
// action.
const std::vector<XoHotkey> &reservedHotkeys() {
  static const std::vector<XoHotkey> reserved = [] {
    auto k = [](LogicalKey key, bool control, bool alt, bool shift) {
      XoHotkey h;
      h.key = key;
      h.control = control;
      h.alt = alt;
      h.shift = shift;
      return h;
    };
    return std::vector<XoHotkey>{k(f(4), false, true, false), k('n', true, false, false),
                                 k('o', true, false, false),  k('w', true, false, false),
                                 k('s', true, false, false),  k('s', true, false, true)};
  }();
  return reserved;
}

// Reads lines of the form id, decimal key value, modifier words. "undo 121 control" puts undo on
// Ctrl+Y, as 121 is the code of 'y'. The modifiers are replaced as a whole, so "undo 121" would
// leave plain Y. Title, action and repeating stay as in the defaults, and of several lines for one
// id the last usable one counts.
HotkeyTable applyCustomLines(const HotkeyTable &defaults, const QStringList &lines) {
  HotkeyTable table = defaults;
  for (const QString &line : lines) {
    // Single blanks separate; two in a row leave an empty part.
    const QStringList parts = line.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    // A blank line yields one empty part and ends here. With two blanks after the id the key part
    // is empty, so the number check below skips that line.
    if (parts.size() < 2) continue;
    bool ok = false;
    const LogicalKey key = parts[1].toULongLong(&ok, 10);
    if (!ok || !isKnownKey(key)) continue;
    XoHotkey *entry = find(table, parts[0]);
    if (!entry) continue;
    entry->key = key;
    entry->command = parts.contains(QStringLiteral("command"));
    entry->control = parts.contains(QStringLiteral("control"));
    entry->alt = parts.contains(QStringLiteral("alt"));
    entry->shift = parts.contains(QStringLiteral("shift"));
  }
  // Conflicts are judged only after all lines are in. Two commands may therefore swap keys, which
  // a check line by line would refuse because the first would meet the second still on its
  // default.
  refuseTakenCombinations(table, defaults);
  return table;
}

void refuseTakenCombinations(HotkeyTable &table, const HotkeyTable &defaults) {
  // The editor never lets a command take an application key or a
  // combination another command holds; a file gets the same refusals. A
  // command on its default keeps it, and of two changed commands on one
  // combination the first in table order keeps it. Each refusal may free or
  // take a combination, so this runs until nothing changes (every command
  // goes back at most once).
  auto isChanged = [&](const HotkeyEntry &e) {
    // An entry without a default does not count as changed, so the loop below leaves it alone and
    // the lookup that restores a default cannot come back null.
    const XoHotkey *d = find(defaults, e.id);
    return d && !(*d == e.hotkey);
  };
  // One refusal can cause another. With brush moved to E and erase to F, the first pass lets brush
  // through, then sends erase back to E because fill holds F. The second pass finds brush on the
  // default key of erase and sends it back to B; the third changes nothing and ends the loop.
  for (bool again = true; again;) {
    again = false;
    for (size_t i = 0; i < table.size(); ++i) {
      if (!isChanged(table[i])) continue;
      bool refused = false;
      for (const XoHotkey &r : reservedHotkeys())
        if (r == table[i].hotkey) refused = true;
      // An earlier entry on the same combination wins whether changed or not; a later one wins
      // only if it sits on its default.
      for (size_t j = 0; j < table.size() && !refused; ++j)
        if (j != i && table[j].hotkey == table[i].hotkey && (j < i || !isChanged(table[j]))) refused = true;
      if (!refused) continue;
      qInfo().noquote() << "custom shortcut of" << table[i].id << "refused: the combination is taken";
      table[i].hotkey = *find(defaults, table[i].id);
      again = true;
    }
  }
}

// Writes what applyCustomLines reads: undo on Ctrl+Y becomes "undo 121 control" with a blank at
// the end, which reads back as an empty part and is ignored. With nothing changed the text is
// empty, and an empty file loads as the defaults.
QString customHotkeysText(const HotkeyTable &table, const HotkeyTable &defaults) {
  QString text;
  for (const HotkeyEntry &e : table) {
    const XoHotkey *d = find(defaults, e.id);
    if (d && *d == e.hotkey) continue;
    text += e.id + QLatin1Char(' ') + QString::number(e.hotkey.key) + QLatin1Char(' ');
    if (e.hotkey.command) text += QStringLiteral("command ");
    if (e.hotkey.control) text += QStringLiteral("control ");
    if (e.hotkey.alt) text += QStringLiteral("alt ");
    if (e.hotkey.shift) text += QStringLiteral("shift ");
    text += QLatin1Char('\n');
  }
  return text;
}

QString customHotkeysPath() {
  return combinePath(libraryFolder(), QStringLiteral("customHotkeys.txt"));
}

namespace {
// The file was there but not read (too large, not a regular file, not
// readable): its bindings were not applied, so the next save must not
// silently put the current ones in its place.
bool &customFileUnread() {
  // Set by each load and cleared once a save has dealt with the old file.
  static bool unread = false;
  return unread;
}
}  // namespace

QString unreadHotkeysPath() {
  return customHotkeysPath() + QStringLiteral(".bad");
}

// Starts from the defaults, not from the present table, so unsaved changes are lost and a missing
// or unread file gives plain defaults. Listeners are not told here; a caller that already has
// bindings set up must notify them itself.
void loadCustomHotkeys() {
  const QString path = customHotkeysPath();
  const BoundedRead read = readRegularFile(path, readLimit::settingsFile);
  // A missing file does not count as unread, since there is no content that a save could destroy.
  customFileUnread() = !read.ok() && read.failure != ReadFailure::Missing;
  if (customFileUnread())
    qInfo().noquote() << "not read:" << path << "(" + readFailureText(read.failure) + ")";
  // A line that is not UTF-8 is skipped like any other line that names
  // nothing; the others still apply.
  hotkeys() = applyCustomLines(defaultHotkeys(), read.ok() ? textLines(read.bytes, true) : QStringList());
}

// Saves the live table and answers whether the file was written. The changes stay in force in
// memory either way.
bool saveCustomHotkeys() {
  const QString path = customHotkeysPath();
  bool written = false;
  // The file that was not read is set aside first, renamed rather than
  // copied (a rename keeps any content whole and never reads a FIFO or an
  // endless file); if that fails it stays as it is and nothing is written.
  bool aside = !customFileUnread();
  if (!aside) {
    // Beside any copy set aside by an earlier run, which stays.
    const bool there = fileExists(path);
    const QString bad = there ? renameAside(path, unreadHotkeysPath()) : QString();
    // If the file has vanished since the load there is nothing to preserve, and the save goes
    // ahead. An empty name from the rename means it failed, and the flag stays set so that the
    // next save tries again.
    aside = !there || !bad.isEmpty();
    if (aside) {
      if (there) qInfo().noquote() << "unread keyboard shortcuts kept as" << bad;
      customFileUnread() = false;
    } else {
      qInfo().noquote() << "cannot set aside the unread keyboard shortcuts" << path << "- not replaced";
    }
  }
  if (aside) written = writeTextFileAtomic(path, customHotkeysText(hotkeys(), defaultHotkeys()));
  // Listeners are told even when writing failed, because the live table already holds the new
  // combinations.
  notifyHotkeysChanged();
  if (!written && messageSink())
    messageSink()(
        QStringLiteral("The keyboard shortcuts could not be saved to \"%1\". They apply until Zeltra "
                       "is closed; the next start uses the shortcuts saved before.")
            .arg(customHotkeysPath()));
  return written;
}

// The owner decides how long the listener lives. Without an owner it would be removed at the next
// notification and never run.
void addHotkeysChangedListener(QObject *owner, std::function<void()> listener) {
  listeners().push_back({QPointer<QObject>(owner), std::move(listener)});
}

void notifyHotkeysChanged() {
  auto &all = listeners();
  std::erase_if(all, [](const Listener &l) { return !l.owner; });
  // The calls go over a copy, so a listener may register another one without upsetting the loop;
  // the new one first runs at the next notification. The owner is tested again before each call
  // because an earlier listener may have destroyed it.
  const auto copy = all;
  for (const Listener &l : copy)
    if (l.owner && l.listener) l.listener();
}

// Replaces the warning box for failed saves; an empty function turns the message off.
void setHotkeyMessageSink(std::function<void(const QString &)> sink) {
  messageSink() = std::move(sink);
}

}  // namespace zt::keys
