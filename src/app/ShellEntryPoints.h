#pragma once

// What the menu bar, the home screen and start-up call on the dialogs that
// live in their own files: the About box, the settings, the update check.

namespace zt {

class App;

// The About box with its licences button.
void showAboutDialog(App &app);
// The settings dialog.
void showSettingsDialog(App &app);
// Looks for a newer version. `userAsked` is true for "Check for updates...",
// which reports every outcome; the start-up check stays silent unless a
// newer version is found.
void checkForUpdates(App &app, bool userAsked);

}  // namespace zt
