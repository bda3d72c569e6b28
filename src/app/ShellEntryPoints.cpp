#include "app/ShellEntryPoints.h"

// Placeholders until each dialog lands in its own file; each definition
// moves out of here when its dialog is built.

namespace zt {

void showAboutDialog(App &) {}

void checkForUpdates(App &, bool) {}

}  // namespace zt
