#pragma once

#include <QString>
#include <optional>

namespace zt::keys {

// Under X11, keys are named by the character their key types without Shift
// in the keyboard layout the user has active (so Shift+7 on a German layout
// is still "7"), read from the X server's keymap. Elsewhere, and where the
// server lacks the keyboard extension, nothing is installed and the fixed
// table of the common layout stands in. True when installed.
bool installX11UnshiftedLookup();

// Under X11, lets the key tracker ask the server whether a key is down
// (a release on its way counts). True when installed.
bool installX11KeyState();

// The unshifted character of an X key code in the active layout (tests).
std::optional<char32_t> x11UnshiftedCharacter(quint32 keycode);

}  // namespace zt::keys
