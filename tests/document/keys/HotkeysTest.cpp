/*
 * Pins the keyboard command table, the key numbers behind it, the text file that holds a user's
 * changes, and the zoom steps. Qt's key codes become logical key numbers; applyCustomLines lays
 * lines of id, key number and modifier words over the defaults, and customHotkeysText writes back
 * only what differs from them. Many cases work on tables of their own. Those that load and save
 * use the live table behind hotkeys() and the file at customHotkeysPath(), so each of them puts
 * the defaults back in force before it ends.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>

#include "FuzzSupport.h"
#include "TestFiles.h"
#include "TestSupport.h"
#include "document/keys/DocumentShortcuts.h"
#include "document/keys/Hotkeys.h"
#include "document/keys/LogicalKeys.h"
#include "utils/BoundedRead.h"
#include "utils/Utils.h"

namespace hotkeys_test {

using namespace zt;
using namespace zt::keys;

namespace {

QStringList ids(const HotkeyTable &t) {
  QStringList out;
  for (const HotkeyEntry &e : t) out << e.id;
  return out;
}

// Gives a marker text when the file cannot be opened, so a missing file is not taken for an empty
// one, which is what a full reset leaves.
QString readAll(const QString &path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("<missing>");
  return QString::fromUtf8(f.readAll());
}

}  // namespace

// The 49 commands: ids in order (parentheses included), titles, default
// combinations as shown, and the repeat flags.
TEST(Hotkeys, TheDefaultTableInOrder) {
  struct Row {
    const char *id, *title, *text;
    bool repeats;
  };
  // An opening parenthesis starts a group and a closing one ends it, as from (play to play_2);
  // members after the first have an empty title. The position counts, since the loop below
  // compares by index.
  const Row rows[] = {
      {"brush", "Brush tool", "B", false},
      {"erase", "Eraser tool", "E", false},
      {"fill", "Fill tool", "F", false},
      {"lasso", "Lasso tool", "L", false},
      {"undo", "Undo", "Ctrl+Z", true},
      {"redo", "Redo", "Ctrl+Shift+Z", true},
      {"(play", "Play/Stop", "Enter", false},
      {"play_2)", "", "Numpad Enter", false},
      {"onion", "Toggle onion skin", "O", false},
      {"eyedropper", "Color eyedropper", "I", false},
      {"fullscreen", "Toggle fullscreen canvas", "Q", false},
      {"previousFrame", "Previous frame", ",", true},
      {"nextFrame", "Next frame", ".", true},
      {"previousDrawing", "Previous drawing", "←", true},
      {"nextDrawing", "Next drawing", "→", true},
      {"moveDrawingBack", "Move drawing back", "Ctrl+←", true},
      {"moveDrawingForward", "Move drawing forward", "Ctrl+→", true},
      {"(increaseDuration", "Increase drawing duration", "F5", true},
      {"increaseDuration_2", "", "=", true},
      {"increaseDuration_3)", "", "Numpad Add", true},
      {"(decreaseDuration", "Decrease drawing duration", "Shift+F5", true},
      {"decreaseDuration_2", "", "-", true},
      {"decreaseDuration_3)", "", "Numpad Subtract", true},
      {"dupPlayhead", "Duplicate drawing at playhead", "F6", false},
      {"dupAfter", "Duplicate drawing after", "Shift+F6", false},
      {"dupHalfway", "Duplicate drawing halfway", "Ctrl+F6", false},
      {"addPlayhead", "Add drawing at playhead", "F7", false},
      {"addAfter", "Add drawing after", "Shift+F7", false},
      {"addHalfway", "Add drawing halfway", "Ctrl+F7", false},
      {"(deleteDrawing", "Delete drawing", "Shift+Delete", false},
      {"deleteDrawing_2)", "", "Shift+Backspace", false},
      {"decreaseBrushSize", "Decrease brush size", "[", true},
      {"increaseBrushSize", "Increase brush size", "]", true},
      {"copy", "Copy selection", "Ctrl+C", false},
      {"paste", "Paste selection", "Ctrl+V", false},
      {"cut", "Cut selection", "Ctrl+X", false},
      {"(deleteSelection", "Delete selection", "Delete", false},
      {"deleteSelection_2)", "", "Backspace", false},
      {"selectAll", "Select all", "Ctrl+A", false},
      {"selectNone", "Select none", "Ctrl+Shift+A", false},
      {"exportVideo", "Export video", "Ctrl+E", false},
      {"zoom", "Zoom tool", "Z", false},
      {"(zoomIn", "Zoom in", "Ctrl+=", true},
      {"zoomIn_2)", "", "Ctrl+Numpad Add", true},
      {"(zoomOut", "Zoom out", "Ctrl+-", true},
      {"zoomOut_2)", "", "Ctrl+Numpad Subtract", true},
      {"rotate", "Rotate tool", "R", false},
      {"pan", "Pan tool", "H", false},
      {"panTemp", "Pan tool (while held down)", "Spacebar", false},
  };
  const HotkeyTable &t = defaultHotkeys();
  // The loop indexes both tables, so a different length must end the test here.
  ASSERT_EQ(t.size(), std::size(rows));
  for (size_t i = 0; i < t.size(); ++i) {
    SCOPED_TRACE(rows[i].id);
    EXPECT_EQ(t[i].id, QString::fromUtf8(rows[i].id));
    EXPECT_EQ(t[i].hotkey.title, QString::fromUtf8(rows[i].title));
    EXPECT_EQ(t[i].hotkey.getString(), QString::fromUtf8(rows[i].text));
    EXPECT_EQ(t[i].hotkey.repeats, rows[i].repeats);
    // Index 41 is zoom: the eight commands from there to panTemp are the desktop-only ones. A row
    // added above zoom moves this bound.
    EXPECT_EQ(t[i].hotkey.desktopOnly, i >= 41);
    EXPECT_TRUE(bool(t[i].hotkey.action));
  }
  EXPECT_EQ(ids(hotkeys()), ids(t));
}

TEST(Hotkeys, EqualityIsKeyAndModifiersOnlyAndTheTextOrdersModifiers) {
  XoHotkey a, b;
  a.key = b.key = 'b';
  b.title = "other";
  b.repeats = b.desktopOnly = true;
  b.action = [](CommandTarget) -> QCoro::Task<void> { co_return; };
  // Title, flags and action differ, yet the two are equal; conflict checks rely on this when they
  // compare one command with another or with a reserved combination.
  EXPECT_TRUE(a == b);
  b.alt = true;
  EXPECT_FALSE(a == b);
  XoHotkey all;
  all.key = arrowLeft;
  all.command = all.control = all.alt = all.shift = true;
  EXPECT_EQ(all.getString(), "Cmd+Ctrl+Alt+Shift+←");
  QStringList reserved;
  for (const XoHotkey &h : reservedHotkeys()) reserved << h.getString();
  EXPECT_EQ(reserved, (QStringList{"Alt+F4", "Ctrl+N", "Ctrl+O", "Ctrl+W", "Ctrl+S", "Ctrl+Shift+S"}));
}

// The identifiers are stored in files: this pins them, and the way Qt's
// key codes, the keypad and the X11 key symbols reach them.
TEST(LogicalKeys, TheTableIsPinned) {
  // With keysym 0 Qt's key code alone decides, and Control, Alt and Meta then count as the left
  // key.
  struct Row {
    int qtKey;
    bool keypad;
    quint32 keysym;
    LogicalKey id;
    const char *label;
  };
  // A printable key is its own unshifted character code: B is 98, the code of 'b'. Named keys lie
  // above 0x100000000, and modifiers with a side and keypad keys above 0x200000000, so they cannot
  // meet a character code and need more than 32 bits. The keypad flag separates the two plus keys:
  // 61 without it, 0x20000022B with it.
  const Row rows[] = {
      {Qt::Key_B, false, 0, 98, "B"},
      {Qt::Key_Space, false, 0, 32, "Spacebar"},
      {Qt::Key_Comma, false, 0, 44, ","},
      {Qt::Key_Minus, false, 0, 45, "-"},
      {Qt::Key_Period, false, 0, 46, "."},
      {Qt::Key_Equal, false, 0, 61, "="},
      {Qt::Key_BracketLeft, false, 0, 91, "["},
      {Qt::Key_BracketRight, false, 0, 93, "]"},
      // Shifted characters count as their unshifted key.
      {Qt::Key_Plus, false, 0, 61, "="},
      {Qt::Key_Exclam, false, 0, 49, "1"},
      {Qt::Key_BraceLeft, false, 0, 91, "["},
      {Qt::Key_Backspace, false, 0, 0x100000008, "Backspace"},
      {Qt::Key_Tab, false, 0, 0x100000009, "Tab"},
      {Qt::Key_Return, false, 0, 0x10000000D, "Enter"},
      {Qt::Key_Escape, false, 0, 0x10000001B, "Escape"},
      {Qt::Key_Delete, false, 0, 0x10000007F, "Delete"},
      {Qt::Key_Down, false, 0, 0x100000301, "↓"},
      {Qt::Key_Left, false, 0, 0x100000302, "←"},
      {Qt::Key_Right, false, 0, 0x100000303, "→"},
      {Qt::Key_Up, false, 0, 0x100000304, "↑"},
      {Qt::Key_PageUp, false, 0, 0x100000308, "Page Up"},
      {Qt::Key_F1, false, 0, 0x100000801, "F1"},
      {Qt::Key_F4, false, 0, 0x100000804, "F4"},
      {Qt::Key_F12, false, 0, 0x10000080C, "F12"},
      {Qt::Key_Control, false, 0, 0x200000100, "Control Left"},
      {Qt::Key_Control, false, 0xffe4, 0x200000101, "Control Right"},
      {Qt::Key_Shift, false, 0xffe1, 0x200000102, "Shift Left"},
      {Qt::Key_Shift, false, 0xffe2, 0x200000103, "Shift Right"},
      {Qt::Key_Alt, false, 0, 0x200000104, "Alt Left"},
      {Qt::Key_Alt, false, 0xffea, 0x200000105, "Alt Right"},
      {Qt::Key_Meta, false, 0, 0x200000106, "Meta Left"},
      {Qt::Key_Super_R, false, 0, 0x200000107, "Meta Right"},
      {Qt::Key_Enter, true, 0, 0x20000020D, "Numpad Enter"},
      {Qt::Key_Plus, true, 0, 0x20000022B, "Numpad Add"},
      {Qt::Key_Minus, true, 0, 0x20000022D, "Numpad Subtract"},
      {Qt::Key_5, true, 0, 0x200000235, "Numpad 5"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(fromQt(r.qtKey, r.keypad, r.keysym), r.id);
    EXPECT_EQ(keyLabel(r.id), QString::fromUtf8(r.label));
    EXPECT_TRUE(isKnownKey(r.id));
  }
  // 0 is no key, which is why a stored line with key 0 is skipped.
  EXPECT_FALSE(isKnownKey(0));
  EXPECT_FALSE(isKnownKey('B'));  // letters are stored in lower case
  EXPECT_FALSE(isKnownKey(0x100000999));
  // A real event: Ctrl+Shift+Z arrives as the Z key with modifiers.
  QKeyEvent z(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(fromEvent(z), LogicalKey('z'));
}

TEST(CustomHotkeys, ReaderTable) {
  struct Case {
    const char *name;
    QStringList lines;
    const char *id;
    const char *expected;  // getString of the entry afterwards
  };
  // The key is stored as a decimal number: 4294967309 is 0x10000000D, Enter, and 4294968068 is
  // 0x100000304, the up arrow. 66 is the code of 'B', which names no key because letters are
  // stored in lower case. A skipped line leaves the default standing, as with redo, whose double
  // blank puts an empty part where the key belongs.
  const Case cases[] = {
      {"written form", {"brush 98 control "}, "brush", "Ctrl+B"},
      {"without the trailing blank", {"brush 98 control"}, "brush", "Ctrl+B"},
      {"words in any order", {"brush 98 shift control "}, "brush", "Ctrl+Shift+B"},
      {"repeated words", {"brush 98 shift shift "}, "brush", "Shift+B"},
      {"case matters", {"brush 98 Control "}, "brush", "B"},
      {"key 0", {"brush 0 control "}, "brush", "B"},
      {"letters for a key", {"brush abc control "}, "brush", "B"},
      {"a number that names no key", {"brush 66 control "}, "brush", "B"},
      {"unknown id", {"brushes 98 control "}, "brush", "B"},
      {"no blank", {"brush"}, "brush", "B"},
      {"empty line", {""}, "brush", "B"},
      {"the last line wins", {"undo 121 control ", "undo 122 alt "}, "undo", "Alt+Z"},
      {"group ids keep their parentheses", {"play_2 8589935117 "}, "play_2)", "Numpad Enter"},
      {"a group member", {"(deleteSelection 4294967309 shift "}, "(deleteSelection", "Shift+Enter"},
      {"arrow with alt", {"onion 4294968068 alt "}, "onion", "Alt+↑"},
      {"two blanks leave an empty part", {"redo  121 control "}, "redo", "Ctrl+Shift+Z"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const HotkeyTable t = applyCustomLines(defaultHotkeys(), c.lines);
    // No line can add, remove or move a command.
    EXPECT_EQ(ids(t), ids(defaultHotkeys()));
    EXPECT_EQ(find(t, c.id)->getString(), QString::fromUtf8(c.expected));
    // The title, action and flags stay the command's.
    EXPECT_EQ(find(t, c.id)->title, find(defaultHotkeys(), c.id)->title);
    EXPECT_EQ(find(t, c.id)->repeats, find(defaultHotkeys(), c.id)->repeats);
  }
  // Other lines still apply beside skipped ones.
  const HotkeyTable t = applyCustomLines(defaultHotkeys(), {"nothing 98 ", "", "fill 103 "});
  EXPECT_EQ(find(t, "fill")->getString(), "G");
}

TEST(CustomHotkeys, WriterKeepsOnlyChangesInTableOrder) {
  HotkeyTable t = defaultHotkeys();
  EXPECT_EQ(customHotkeysText(t, defaultHotkeys()), "");
  // The edits are made out of table order, redo before brush, to show that the text follows the
  // table. find gives a pointer into t, so they change this copy and not the defaults.
  find(t, "redo")->key = 'y';
  find(t, "redo")->shift = false;
  find(t, "brush")->control = true;
  find(t, "onion")->key = arrowUp;
  find(t, "onion")->alt = true;
  find(t, "(deleteSelection")->key = enter;
  find(t, "(deleteSelection")->shift = true;
  find(t, "zoom")->command = true;
  // Every word is followed by a blank, the last one too, so a line ends in a blank before the
  // newline.
  EXPECT_EQ(customHotkeysText(t, defaultHotkeys()),
            "brush 98 control \nredo 121 control \nonion 4294968068 alt \n"
            "(deleteSelection 4294967309 shift \nzoom 122 command \n");
  // A command set to its own default combination is dropped.
  EXPECT_EQ(customHotkeysText(applyCustomLines(defaultHotkeys(), {"brush 98 "}), defaultHotkeys()), "");
  // Reading back what was written gives the same table.
  const HotkeyTable back = applyCustomLines(
      defaultHotkeys(), customHotkeysText(t, defaultHotkeys()).split('\n', Qt::SkipEmptyParts));
  for (size_t i = 0; i < t.size(); ++i) EXPECT_TRUE(back[i].hotkey == t[i].hotkey) << t[i].id.toStdString();
}

// The file is replaced in one step; when it cannot be written the user is
// told and the change still holds for this run.
TEST(CustomHotkeys, SaveWritesTheFileAndAFailedWriteKeepsTheLiveTable) {
  const QString path = customHotkeysPath();
  QDir().mkpath(libraryFolder());
  QFile::remove(path);
  // With no file, loading puts the defaults into the live table, so the test does not depend on
  // earlier ones.
  loadCustomHotkeys();
  EXPECT_TRUE(find(hotkeys(), "brush")->getString() == "B");
  QStringList told;
  // The sink holds a reference to the local told, so it has to be cleared before the test returns.
  setHotkeyMessageSink([&](const QString &text) { told << text; });
  int changes = 0;
  QObject owner;
  addHotkeysChangedListener(&owner, [&] { ++changes; });

  find(hotkeys(), "brush")->control = true;
  EXPECT_TRUE(saveCustomHotkeys());
  EXPECT_EQ(readAll(path), "brush 98 control \n");
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(told.isEmpty());
  // No scratch file is left beside it.
  EXPECT_EQ(QDir(libraryFolder()).entryList({"customHotkeys*"}, QDir::Files | QDir::Hidden).size(), 1);

  // A folder where the file should be: the write fails.
  QFile::remove(path);
  ASSERT_TRUE(QDir().mkpath(path));
  find(hotkeys(), "fill")->shift = true;
  EXPECT_FALSE(saveCustomHotkeys());
  ASSERT_EQ(told.size(), 1);
  EXPECT_TRUE(told[0].contains("could not be saved"));
  EXPECT_EQ(find(hotkeys(), "fill")->getString(), "Shift+F");
  EXPECT_EQ(find(hotkeys(), "brush")->getString(), "Ctrl+B");
  // Listeners hear of the failed save too, because the live table has changed all the same.
  EXPECT_EQ(changes, 2);
  // The folder has to go, or the next save would fail as well.
  QDir(path).removeRecursively();

  // Reset everything: the file exists and is empty.
  hotkeys() = defaultHotkeys();
  EXPECT_TRUE(saveCustomHotkeys());
  EXPECT_EQ(readAll(path), "");
  loadCustomHotkeys();
  EXPECT_EQ(find(hotkeys(), "brush")->getString(), "B");
  setHotkeyMessageSink({});
}

// A shortcuts file that could not be read is set aside before a change is
// written; one set aside by an earlier run stays, and the new one takes the
// next free name beside it.
TEST(CustomHotkeys, AnUnreadFileIsSetAsideBesideTheOneSetAsideBefore) {
  const QString path = customHotkeysPath();
  QDir().mkpath(libraryFolder());
  // System is needed in the filter: without it Qt lists neither named pipes nor dangling links,
  // and those left by an interrupted run would still hold the names.
  for (const QString &old :
       QDir(libraryFolder()).entryList({"customHotkeys.txt*"}, QDir::Files | QDir::System))
    QFile::remove(libraryFolder() + "/" + old);
  const QString aside = unreadHotkeysPath();
  test::put(aside, "kept from the last time");
  QFile::link("/nowhere", aside + ".2");  // a dangling link holds its name too
  // A named pipe exists but is no regular file. Opening one for reading in the ordinary way waits
  // for a writer, so the load must turn it down without doing that.
  ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
  loadCustomHotkeys();
  find(hotkeys(), "brush")->control = true;
  // The save moves the pipe away first. The plain name and .2 are taken, so it lands on .3.
  EXPECT_TRUE(saveCustomHotkeys());
  EXPECT_EQ(readAll(aside), "kept from the last time");
  EXPECT_EQ(QFileInfo(aside + ".2").symLinkTarget(), "/nowhere");
  const QFileInfo fifo(aside + ".3");
  // Neither a regular file nor a link: the pipe itself was moved, not a copy of what it held.
  EXPECT_TRUE(fifo.exists() && !fifo.isFile() && !fifo.isSymLink());
  EXPECT_EQ(readAll(path), "brush 98 control \n");
  for (const QString &name : {aside, aside + ".2", aside + ".3"}) QFile::remove(name);
  hotkeys() = defaultHotkeys();
  EXPECT_TRUE(saveCustomHotkeys());
}

TEST(CustomHotkeys, LoadReadsTheFileOverTheDefaults) {
  const QString path = customHotkeysPath();
  QDir().mkpath(libraryFolder());
  // One line ends in CR LF, one lacks the trailing blank and one names no command; the first two
  // still count. 121 is 'y'.
  test::put(path, "brush 98 control \r\nundo 121 control\nbogus line\n");
  loadCustomHotkeys();
  EXPECT_EQ(find(hotkeys(), "brush")->getString(), "Ctrl+B");
  EXPECT_EQ(find(hotkeys(), "undo")->getString(), "Ctrl+Y");
  EXPECT_TRUE(find(hotkeys(), "undo")->repeats);
  EXPECT_EQ(hotkeys().size(), 49u);
  // Removing the file alone would leave its changes in the live table; the reload brings back the
  // defaults.
  QFile::remove(path);
  loadCustomHotkeys();
  EXPECT_EQ(find(hotkeys(), "brush")->getString(), "B");
}

// A file gets the editor's refusals: no application key, no combination
// another command holds. The refused command keeps its default; the others
// still apply.
TEST(CustomHotkeys, TheEditorsRefusalsApplyToTheFile) {
  // Key numbers are written in decimal: F4 is 0x100000804, so 4294969348.
  const QString altF4 = QString::number(f(4));
  struct Case {
    const char *name;
    QStringList lines;
    const char *brush, *fill;  // getString afterwards
  };
  // 115 is 's', 110 'n', 103 'g', 122 'z' and 102 'f'. Conflicts are judged on the table that all
  // lines together would give, so brush and fill may trade keys. When two commands ask for one
  // key, table order decides and not line order: brush gets Alt+Z although fill's line comes
  // first. One refusal can cause another: brush may not have Ctrl+S and stays on B, so fill cannot
  // have B and stays on F.
  const Case cases[] = {
      {"Ctrl+S", {"brush 115 control "}, "B", "F"},
      {"Ctrl+Shift+S", {"brush 115 control shift "}, "B", "F"},
      {"Ctrl+N beside a good line", {"brush 110 control ", "fill 103 "}, "B", "G"},
      {"Alt+F4", {"fill " + altF4 + " alt "}, "B", "F"},
      {"another command's default", {"fill 98 "}, "B", "F"},
      {"one key twice: the first in the table keeps it", {"fill 122 alt ", "brush 122 alt "}, "Alt+Z", "F"},
      {"a swap is no conflict", {"brush 102 ", "fill 98 "}, "F", "B"},
      {"a key freed by a change", {"brush 103 ", "fill 98 "}, "G", "B"},
      {"a key freed by a refused change is not freed", {"brush 115 control ", "fill 98 "}, "B", "F"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const HotkeyTable t = applyCustomLines(defaultHotkeys(), c.lines);
    EXPECT_EQ(find(t, "brush")->getString(), QString::fromUtf8(c.brush));
    EXPECT_EQ(find(t, "fill")->getString(), QString::fromUtf8(c.fill));
  }
}

// One line that is not text costs that line only.
TEST(CustomHotkeys, ABadLineCostsOnlyItself) {
  const QString path = customHotkeysPath();
  QDir().mkpath(libraryFolder());
  // The bytes FF and FE never occur in UTF-8. The rest of the line would set fill to G, so F shows
  // that the whole line is dropped, not just the bad bytes.
  test::put(path, "brush 98 control \nfill 103 \xFF\xFE\nundo 121 control \n");
  loadCustomHotkeys();
  EXPECT_EQ(find(hotkeys(), "brush")->getString(), "Ctrl+B");
  EXPECT_EQ(find(hotkeys(), "fill")->getString(), "F");
  EXPECT_EQ(find(hotkeys(), "undo")->getString(), "Ctrl+Y");
  QFile::remove(path);
  loadCustomHotkeys();
}

// Whatever the file says, the table in force has all 49 commands, no two on
// one combination and none on an application key.
TEST(CustomHotkeys, FuzzedFilesLeaveAConsistentTable) {
  const QByteArray sample =
      "brush 98 control \nredo 121 control \nonion 4294968068 alt \n(deleteSelection 4294967309 shift \n"
      "zoom 122 command \nfill 103 \n";
  // The extra words are parts of the file format that can lead to conflicts: 115 with control is
  // the reserved Ctrl+S, and 98 is the brush's own key.
  test::fuzz(
      sample, 2000, 40006, {"98", "115", "control ", "shift ", "alt ", " ", "undo ", "brush ", "(play "},
      [](const QByteArray &in) {
        const HotkeyTable t = applyCustomLines(defaultHotkeys(), textLines(in, true));
        // ASSERT returns from this lambda, not from the test around it.
        ASSERT_EQ(ids(t), ids(defaultHotkeys()));
        for (size_t i = 0; i < t.size(); ++i) {
          for (const XoHotkey &r : reservedHotkeys()) ASSERT_FALSE(r == t[i].hotkey) << t[i].id.toStdString();
          // Starting at i + 1 looks at each pair once: 49 commands make 1176 pairs.
          for (size_t j = i + 1; j < t.size(); ++j)
            ASSERT_FALSE(t[i].hotkey == t[j].hotkey) << t[i].id.toStdString() << " " << t[j].id.toStdString();
        }
      });
}

TEST(Zoom, StepTable) {
  // z is the zoom in percent, or 0 while the canvas is fitted; the step then starts from the
  // percentage shown. Steps are 25 apart.
  struct Case {
    int z;
    double shown;
    bool in;
    int expected;
  };
  const Case cases[] = {
      {0, 47.3, true, 50},                               // from fit: snapped to 25, then in
      {0, 47.3, false, 25},                              // from fit: the snap is the step out
      {25, 25, false, 25},                               // never below 25
      {0, 150, false, 150},                              // exactly on a step: no visible change
      {150, 150, false, 125},                            // then the next step
      {990, 990, true, 1000}, {1000, 1000, true, 1000},  // never beyond the largest zoom
      {0, 12, true, 25},
  };
  for (const Case &c : cases)
    EXPECT_EQ(zoomStep(c.z, c.shown, 1000, c.in), c.expected) << c.z << " " << c.shown << " " << c.in;
  // The third argument is the largest zoom: with 1210 the step from 1000 goes on to 1025, where
  // the table's limit of 1000 held it.
  EXPECT_EQ(zoomStep(1000, 1000, 1210, true), 1025);
}

}  // namespace hotkeys_test
