#pragma once

// The keyboard commands of the document screen: the key combination record,
// the fixed table of the 49 commands with their defaults, the live table in
// force, the reserved application combinations, and the custom hotkeys file
// that carries the user's own combinations from one run to the next.

#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "document/keys/LogicalKeys.h"

namespace zt {
class Document;
}

namespace zt::keys {

struct ScreenCommands;

// What a command acts on: the document that owns the bindings and the
// screen around it. Commands hold it by value across their waits.
struct CommandTarget {
  std::weak_ptr<Document> document;
  std::shared_ptr<ScreenCommands> screen;
};
using HotkeyAction = std::function<QCoro::Task<void>(CommandTarget)>;

// One key combination bound to one command. Equal when key and the four
// modifier flags are equal; title, action and flags take no part.
struct XoHotkey {
  bool command = false;  // the meta (Windows) key
  bool control = false;
  bool alt = false;
  bool shift = false;
  LogicalKey key = 0;
  HotkeyAction action;
  bool repeats = false;
  QString title;
  bool desktopOnly = false;

  bool operator==(const XoHotkey &o) const {
    return key == o.key && command == o.command && control == o.control && alt == o.alt && shift == o.shift;
  }
  // "Cmd+Ctrl+Alt+Shift+" as set, then the key's label.
  QString getString() const;
};

// An insertion-ordered table from command id to combination.
struct HotkeyEntry {
  QString id;
  XoHotkey hotkey;
};
using HotkeyTable = std::vector<HotkeyEntry>;

const XoHotkey *find(const HotkeyTable &table, const QString &id);
XoHotkey *find(HotkeyTable &table, const QString &id);

// The 49 commands in table order, built once.
const HotkeyTable &defaultHotkeys();
// The table in force: always the 49 ids of the defaults, in their order.
HotkeyTable &hotkeys();
// Alt+F4, Ctrl+N, Ctrl+O, Ctrl+W, Ctrl+S, Ctrl+Shift+S: no command may take them.
const std::vector<XoHotkey> &reservedHotkeys();

// ---- customHotkeys.txt -------------------------------------------------------------------

// The defaults with the file's lines applied, in place and in order (the
// last line for an id wins; unknown ids, unknown keys and short lines are
// skipped).
// A combination the editor would refuse (an application key, or one another
// command holds) is refused here too: that command keeps its default.
HotkeyTable applyCustomLines(const HotkeyTable &defaults, const QStringList &lines);
// Puts back the default of every changed command whose combination is an
// application key or is held by another command.
void refuseTakenCombinations(HotkeyTable &table, const HotkeyTable &defaults);
// One line per entry that differs from its default, in table order, each
// ending with a blank before its line feed.
QString customHotkeysText(const HotkeyTable &table, const HotkeyTable &defaults);

QString customHotkeysPath();
// Where a custom hotkeys file that could not be read is kept when the next
// change of a shortcut writes a new one.
QString unreadHotkeysPath();
// Replaces the live table with the defaults plus the file.
void loadCustomHotkeys();
// Writes the file from the live table (replacing it in one step) and tells
// every open document to rebuild its bindings. False when the file could not
// be written; the live table is kept either way, so the change still holds
// for this run, and the user is told.
bool saveCustomHotkeys();

// Called after the live table changed (the open documents drop their
// bindings and rebuild them; the menu bar shows the new combinations).
void addHotkeysChangedListener(QObject *owner, std::function<void()> listener);
void notifyHotkeysChanged();
// How a failed write is told to the user; tests replace it.
void setHotkeyMessageSink(std::function<void(const QString &)> sink);

}  // namespace zt::keys
