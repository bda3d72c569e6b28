/*
 * Turns Qt key events into the logical key ids that the tracker and the hotkeys compare, and ids
 * into labels. An event enters at fromEvent and goes on to fromQt, which settles modifier sides
 * first, then keypad keys, then the named-key table, and last printable characters. That order
 * matters, because a later stage would give a keypad digit the id of the main-row digit. Printable
 * keys are reduced to their unshifted character, by the installed layout lookup if it answers,
 * otherwise by a US table. That lookup is the one piece of changeable state here.
 */
#include "document/keys/LogicalKeys.h"

#include <QKeyEvent>
#include <array>

namespace zt::keys {

namespace {

// Ties a stored id to its label and, where one Qt code is enough to recognise the key, to that
// code. Entries with qtKey 0 still serve keyLabel and isKnownKey.
struct NamedKey {
  LogicalKey id;
  const char *name;
  int qtKey;  // 0: reached only another way (keypad, left/right)
};

// Every named, keypad and modifier key the application knows, with its
// label. The identifiers are stored in files: never renumber an entry.
const std::array namedKeys = {
    NamedKey{backspace, "Backspace", Qt::Key_Backspace},
    NamedKey{tab, "Tab", Qt::Key_Tab},
    NamedKey{enter, "Enter", Qt::Key_Return},
    NamedKey{escape, "Escape", Qt::Key_Escape},
    NamedKey{deleteKey, "Delete", Qt::Key_Delete},
    NamedKey{capsLock, "Caps Lock", Qt::Key_CapsLock},
    NamedKey{numLock, "Num Lock", Qt::Key_NumLock},
    NamedKey{scrollLock, "Scroll Lock", Qt::Key_ScrollLock},
    NamedKey{arrowDown, "Arrow Down", Qt::Key_Down},
    NamedKey{arrowLeft, "Arrow Left", Qt::Key_Left},
    NamedKey{arrowRight, "Arrow Right", Qt::Key_Right},
    NamedKey{arrowUp, "Arrow Up", Qt::Key_Up},
    NamedKey{end, "End", Qt::Key_End},
    NamedKey{home, "Home", Qt::Key_Home},
    NamedKey{pageDown, "Page Down", Qt::Key_PageDown},
    NamedKey{pageUp, "Page Up", Qt::Key_PageUp},
    NamedKey{insert, "Insert", Qt::Key_Insert},
    NamedKey{contextMenu, "Context Menu", Qt::Key_Menu},
    NamedKey{pause, "Pause", Qt::Key_Pause},
    NamedKey{printScreen, "Print Screen", Qt::Key_Print},
    NamedKey{f(1), "F1", Qt::Key_F1},
    NamedKey{f(2), "F2", Qt::Key_F2},
    NamedKey{f(3), "F3", Qt::Key_F3},
    NamedKey{f(4), "F4", Qt::Key_F4},
    NamedKey{f(5), "F5", Qt::Key_F5},
    NamedKey{f(6), "F6", Qt::Key_F6},
    NamedKey{f(7), "F7", Qt::Key_F7},
    NamedKey{f(8), "F8", Qt::Key_F8},
    NamedKey{f(9), "F9", Qt::Key_F9},
    NamedKey{f(10), "F10", Qt::Key_F10},
    NamedKey{f(11), "F11", Qt::Key_F11},
    NamedKey{f(12), "F12", Qt::Key_F12},
    NamedKey{f(13), "F13", Qt::Key_F13},
    NamedKey{f(14), "F14", Qt::Key_F14},
    NamedKey{f(15), "F15", Qt::Key_F15},
    NamedKey{f(16), "F16", Qt::Key_F16},
    NamedKey{f(17), "F17", Qt::Key_F17},
    NamedKey{f(18), "F18", Qt::Key_F18},
    NamedKey{f(19), "F19", Qt::Key_F19},
    NamedKey{f(20), "F20", Qt::Key_F20},
    NamedKey{f(21), "F21", Qt::Key_F21},
    NamedKey{f(22), "F22", Qt::Key_F22},
    NamedKey{f(23), "F23", Qt::Key_F23},
    NamedKey{f(24), "F24", Qt::Key_F24},
    NamedKey{controlLeft, "Control Left", 0},
    NamedKey{controlRight, "Control Right", 0},
    NamedKey{shiftLeft, "Shift Left", 0},
    NamedKey{shiftRight, "Shift Right", 0},
    NamedKey{altLeft, "Alt Left", 0},
    NamedKey{altRight, "Alt Right", 0},
    NamedKey{metaLeft, "Meta Left", 0},
    NamedKey{metaRight, "Meta Right", 0},
    NamedKey{numpadEnter, "Numpad Enter", 0},
    NamedKey{numpadAdd, "Numpad Add", 0},
    NamedKey{numpadSubtract, "Numpad Subtract", 0},
    NamedKey{numpad('*'), "Numpad Multiply", 0},
    NamedKey{numpad('/'), "Numpad Divide", 0},
    NamedKey{numpad('.'), "Numpad Decimal", 0},
    NamedKey{numpad(','), "Numpad Comma", 0},
    NamedKey{numpad('='), "Numpad Equal", 0},
    NamedKey{numpad('0'), "Numpad 0", 0},
    NamedKey{numpad('1'), "Numpad 1", 0},
    NamedKey{numpad('2'), "Numpad 2", 0},
    NamedKey{numpad('3'), "Numpad 3", 0},
    NamedKey{numpad('4'), "Numpad 4", 0},
    NamedKey{numpad('5'), "Numpad 5", 0},
    NamedKey{numpad('6'), "Numpad 6", 0},
    NamedKey{numpad('7'), "Numpad 7", 0},
    NamedKey{numpad('8'), "Numpad 8", 0},
    NamedKey{numpad('9'), "Numpad 9", 0},
};

// Linear scan; the result points into the constant table, so it stays valid for the whole run.
// Null means the id has no entry, which both callers handle.
const NamedKey *findNamed(LogicalKey id) {
  for (const NamedKey &k : namedKeys)
    if (k.id == id) return &k;
  return nullptr;
}

// Empty until setUnshiftedLookup fills it, so fromQt tests it before calling: an empty
// std::function throws when called.
std::function<std::optional<char32_t>(quint32)> &lookupSlot() {
  static std::function<std::optional<char32_t>(quint32)> lookup;
  return lookup;
}

// X11 key symbols of the right-hand modifier keys.
constexpr quint32 xkControlR = 0xffe4, xkShiftR = 0xffe2, xkAltR = 0xffea, xkMetaR = 0xffe8,
                  xkSuperR = 0xffec, xkHyperR = 0xffee, xkAltGr = 0xfe03;

}  // namespace

// KeyTracker::pressed passes this and the three tests below as plain function pointers, so their
// signatures have to stay alike.
bool isControl(LogicalKey key) {
  return key == controlLeft || key == controlRight;
}
bool isShift(LogicalKey key) {
  return key == shiftLeft || key == shiftRight;
}
bool isAlt(LogicalKey key) {
  return key == altLeft || key == altRight;
}
bool isMeta(LogicalKey key) {
  return key == metaLeft || key == metaRight;
}
bool isModifierKey(LogicalKey key) {
  return isControl(key) || isShift(key) || isAlt(key) || isMeta(key);
}

// Capital letters are refused because fromQt produces letters in lower case: a stored 'A' could
// never match a key press, while 'a' does. Outside printable ASCII the table decides.
bool isKnownKey(LogicalKey key) {
  if (key >= 0x20 && key <= 0x7E) return !(key >= 'A' && key <= 'Z');
  return findNamed(key) != nullptr;
}

// The arrows and the space are answered before the general rules, so the table's "Arrow Left" is
// not what is shown, and the space does not become an invisible label.
QString keyLabel(LogicalKey key) {
  switch (key) {
    case arrowLeft:
      return QStringLiteral("←");
    case arrowRight:
      return QStringLiteral("→");
    case arrowUp:
      return QStringLiteral("↑");
    case arrowDown:
      return QStringLiteral("↓");
    case ' ':
      return QStringLiteral("Spacebar");
    default:
      break;
  }
  // Ids below namedPlane are Unicode code points themselves: 'a' (0x61) gives "A". Zero, the id
  // for no key, and values past the last code point give an empty label.
  if (key < namedPlane) {
    if (key == 0 || key > 0x10FFFF) return {};
    const char32_t c = char32_t(key);
    return QString::fromUcs4(&c, 1).toUpper();
  }
  if (const NamedKey *k = findNamed(key)) return QString::fromLatin1(k->name);
  return {};
}

// Shift may go up before the key it modified, so the release can carry another character than the
// press. Mapping both to one id, '!' and '1' to '1', lets the tracker match them.
char32_t unshifted(char32_t c) {
  // The shifted characters of the common (US) layout, by their unshifted key.
  static const char shifted[] = "!1@2#3$4%5^6&7*8(9)0_-+={[}]|\\:;\"'<,>.?/~`";
  if (c >= 'A' && c <= 'Z') return c - 'A' + 'a';
  // The string holds pairs, shifted character first, hence the step of two. A character that is
  // already unshifted, such as '1', matches no first half and is returned unchanged.
  for (const char *p = shifted; *p; p += 2)
    if (char32_t(uchar(p[0])) == c) return char32_t(uchar(p[1]));
  if (c > 0x7F) return QChar::toLower(c);
  return c;
}

// Replaces the lookup for later key events; an empty function brings back the US table.
void setUnshiftedLookup(std::function<std::optional<char32_t>(quint32)> lookup) {
  lookupSlot() = std::move(lookup);
}

LogicalKey fromQt(int qtKey, bool keypad, quint32 nativeKeysym, quint32 nativeKeycode) {
  switch (qtKey) {
    case Qt::Key_Control:
      // Any other symbol, zero included, counts as the left key; the same goes for Shift, Alt and
      // Meta.
      return nativeKeysym == xkControlR ? controlRight : controlLeft;
    case Qt::Key_Shift:
      return nativeKeysym == xkShiftR ? shiftRight : shiftLeft;
    case Qt::Key_Alt:
      return nativeKeysym == xkAltR ? altRight : altLeft;
    case Qt::Key_AltGr:
      return altRight;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
      return nativeKeysym == xkMetaR || nativeKeysym == xkSuperR || nativeKeysym == xkHyperR ||
                     qtKey == Qt::Key_Super_R || qtKey == Qt::Key_Hyper_R
                 ? metaRight
                 : metaLeft;
    case Qt::Key_Enter:
      // Qt's Enter is the keypad's; the main key is Return.
      return numpadEnter;
    // Qt reports Shift+Tab as Backtab; it is the same physical key, and Shift is tracked
    // separately.
    case Qt::Key_Backtab:
      return tab;
    default:
      break;
  }
  // Catches an AltGr press that Qt reports under a key code not handled above.
  if (nativeKeysym == xkAltGr) return altRight;
  if (keypad) {
    // With Num Lock on, the 7 key arrives as '7'; with it off, as Home. Both end as numpad('7').
    if (qtKey >= 0x20 && qtKey <= 0x7E) return numpad(char(qtKey));
    switch (qtKey) {
      // Keypad keys with Num Lock off report their navigation meaning.
      case Qt::Key_Insert:
        return numpad('0');
      case Qt::Key_End:
        return numpad('1');
      case Qt::Key_Down:
        return numpad('2');
      case Qt::Key_PageDown:
        return numpad('3');
      case Qt::Key_Left:
        return numpad('4');
      case Qt::Key_Clear:
        return numpad('5');
      case Qt::Key_Right:
        return numpad('6');
      case Qt::Key_Home:
        return numpad('7');
      case Qt::Key_Up:
        return numpad('8');
      case Qt::Key_PageUp:
        return numpad('9');
      case Qt::Key_Delete:
        return numpad('.');
      default:
        break;
    }
  }
  // The zero test is needed: without it an event with key code 0 would match the first entry that
  // has no Qt code and pass for the left Control key.
  for (const NamedKey &k : namedKeys)
    if (k.qtKey != 0 && k.qtKey == qtKey) return k.id;
  // Printable keys: Qt's codes are the (upper-case) character.
  if (qtKey >= 0x20 && qtKey < 0x01000000 && qtKey <= 0x10FFFF) {
    if (nativeKeycode != 0 && lookupSlot()) {
      // The answer is only lowered in case, not sent through unshifted: a layout with a key of its
      // own for '!' keeps '!', where the US table would make it '1'. No answer, or a control
      // character, falls through to that table.
      if (std::optional<char32_t> c = lookupSlot()(nativeKeycode); c && *c >= 0x20)
        return LogicalKey(QChar::toLower(*c));
    }
    return LogicalKey(unshifted(char32_t(qtKey)));
  }
  // Zero means no known key; KeyTracker::pressed then still updates the modifiers but records no
  // press.
  return 0;
}

LogicalKey fromEvent(const QKeyEvent &event) {
  return fromQt(event.key(), event.modifiers().testFlag(Qt::KeypadModifier), event.nativeVirtualKey(),
                event.nativeScanCode());
}

}  // namespace zt::keys
