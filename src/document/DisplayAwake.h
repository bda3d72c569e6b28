#pragma once

// Keeps the display from blanking while long work runs unattended (export,
// playback). Counted: the display may sleep again once every holder has
// released. Asks the session's screen saver over D-Bus; without a session
// bus it does nothing.

namespace zt {

void displayAwakeAcquire();
void displayAwakeRelease();
// How many holders there are now.
int displayAwakeHolders();

// Holds the display awake for its lifetime.
class DisplayAwakeLock {
 public:
  DisplayAwakeLock() { displayAwakeAcquire(); }
  ~DisplayAwakeLock() { displayAwakeRelease(); }
  DisplayAwakeLock(const DisplayAwakeLock &) = delete;
  DisplayAwakeLock &operator=(const DisplayAwakeLock &) = delete;
};

}  // namespace zt
