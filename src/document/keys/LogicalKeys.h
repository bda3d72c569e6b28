#pragma once

// Logical key identifiers: a key named by its meaning, independent of the
// keyboard layout and of Qt's key codes. Three planes:
//   printable keys: the code point of the unshifted character (letters in
//                   lower case);
//   named keys:     0x100000000 plus a code;
//   keypad keys and the left or right modifier keys: 0x200000000 plus a code.
// The numbers are stored in customHotkeys.txt, so none of them may ever
// change once released.

#include <QString>
#include <QtGlobal>
#include <functional>
#include <optional>

class QKeyEvent;

namespace zt::keys {

using LogicalKey = quint64;

constexpr LogicalKey namedPlane = 0x100000000ULL;
constexpr LogicalKey specialPlane = 0x200000000ULL;

// Named keys.
constexpr LogicalKey backspace = namedPlane + 0x08;
constexpr LogicalKey tab = namedPlane + 0x09;
constexpr LogicalKey enter = namedPlane + 0x0D;
constexpr LogicalKey escape = namedPlane + 0x1B;
constexpr LogicalKey deleteKey = namedPlane + 0x7F;
constexpr LogicalKey capsLock = namedPlane + 0x104;
constexpr LogicalKey numLock = namedPlane + 0x10A;
constexpr LogicalKey scrollLock = namedPlane + 0x10C;
constexpr LogicalKey arrowDown = namedPlane + 0x301;
constexpr LogicalKey arrowLeft = namedPlane + 0x302;
constexpr LogicalKey arrowRight = namedPlane + 0x303;
constexpr LogicalKey arrowUp = namedPlane + 0x304;
constexpr LogicalKey end = namedPlane + 0x305;
constexpr LogicalKey home = namedPlane + 0x306;
constexpr LogicalKey pageDown = namedPlane + 0x307;
constexpr LogicalKey pageUp = namedPlane + 0x308;
constexpr LogicalKey insert = namedPlane + 0x407;
constexpr LogicalKey contextMenu = namedPlane + 0x505;
constexpr LogicalKey pause = namedPlane + 0x509;
constexpr LogicalKey printScreen = namedPlane + 0x608;
constexpr LogicalKey f1 = namedPlane + 0x801;  // F1 ... F24 follow in order
constexpr LogicalKey f(int n) {
  return f1 + LogicalKey(n - 1);
}

// Modifier keys, left and right.
constexpr LogicalKey controlLeft = specialPlane + 0x100;
constexpr LogicalKey controlRight = specialPlane + 0x101;
constexpr LogicalKey shiftLeft = specialPlane + 0x102;
constexpr LogicalKey shiftRight = specialPlane + 0x103;
constexpr LogicalKey altLeft = specialPlane + 0x104;
constexpr LogicalKey altRight = specialPlane + 0x105;
constexpr LogicalKey metaLeft = specialPlane + 0x106;
constexpr LogicalKey metaRight = specialPlane + 0x107;

// Keypad keys: 0x200000200 plus the ASCII code of the key's character.
constexpr LogicalKey numpad(char c) {
  return specialPlane + 0x200 + LogicalKey(uchar(c));
}
constexpr LogicalKey numpadEnter = specialPlane + 0x20D;
constexpr LogicalKey numpadAdd = specialPlane + 0x22B;
constexpr LogicalKey numpadSubtract = specialPlane + 0x22D;

bool isModifierKey(LogicalKey key);
bool isControl(LogicalKey key);
bool isShift(LogicalKey key);
bool isAlt(LogicalKey key);
bool isMeta(LogicalKey key);

// Whether the application knows a key by this identifier: the printable
// ASCII keys (letters in lower case) and every named, keypad and modifier key
// of the table. 0 never names a key.
bool isKnownKey(LogicalKey key);

// The key's label as combinations show it: arrows as arrows, Space as
// "Spacebar", other printable keys as their upper-case character, named keys
// by name ("Numpad Enter", "Page Up"). Empty for a key the table lacks.
QString keyLabel(LogicalKey key);

// The logical key of a Qt key code. `keypad`: the event came from the
// numeric keypad. `nativeKeysym`: the X11 key symbol when the event has one
// (0 otherwise), which tells left from right modifier keys; without it a
// modifier counts as the left one. `nativeKeycode`: the X11 key code, used to
// find the unshifted character when a keymap lookup is installed. 0 when the
// key has no identifier.
LogicalKey fromQt(int qtKey, bool keypad, quint32 nativeKeysym = 0, quint32 nativeKeycode = 0);
LogicalKey fromEvent(const QKeyEvent &event);

// The character a key code types at shift level 0 of the active keymap; the
// application installs it where the platform has a keymap. Without it (or
// when it answers nothing) shifted characters are mapped back by a fixed
// table of the common layout.
void setUnshiftedLookup(std::function<std::optional<char32_t>(quint32 nativeKeycode)> lookup);

// The unshifted character of a shifted one ('!' gives '1', 'B' gives 'b');
// any other character is answered as it is.
char32_t unshifted(char32_t c);

}  // namespace zt::keys
