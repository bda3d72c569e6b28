#pragma once

namespace zt {
// Starts the program: the application object, the main window, the event loop.
int runApplication(int argc, char **argv);
}  // namespace zt
