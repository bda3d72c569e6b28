#pragma once

// Where every error that nothing else caught ends: changed projects are
// copied (beside the project when its folder can be written, else into the
// "Recovered" folder of the settings), the user is told what happened and
// where the copies are, and the process ends with a non-zero code. Fatal
// signals only print and end: the working copies stay in the temporary
// folder and the next start keeps them.

#include <QString>
#include <functional>

namespace zt {

class DocumentHost;

// The whole handler; it does not return to its caller's work (tests give
// crashExitHook a recorder, and then it does).
void handleCrash(const QString &text);
// The calls that led here, one frame a line ("#0 function (module+offset)"),
// for the crash message after the error's text.
QString crashStackText();
// The host whose projects are copied (the application's by default).
extern DocumentHost *crashHost;
// How the dialog is shown and how the process ends; tests replace them.
extern std::function<void(const QString &title, const QString &text)> crashDialogHook;
extern std::function<void(int code)> crashExitHook;
constexpr int kCrashExitCode = 70;

// Installs the error hooks: std::terminate, failed detached tasks and the
// fatal signals. Exceptions out of event handlers come through
// ZeltraApplication::notify.
void installCrashHooks();
// Makes a write past the file-size limit fail instead of ending the
// process; first thing at start, before the toolkit writes its caches.
void ignoreFileSizeSignal();

}  // namespace zt
