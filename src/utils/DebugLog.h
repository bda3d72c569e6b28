#pragma once

// The watchdog's log, which the artist never sees: off unless the
// environment variable ZELTRA_DEBUG_LOG is set ("1" or "stderr" writes to the
// standard error, anything else names a file that lines are added to). It
// says what held the window or the action queue for long, and where every
// command that saves, closes or reverts a project came from. Off, it costs a
// test of one flag.

#include <QString>
#include <source_location>

namespace zt {

namespace detail {
extern bool g_debugLogOn;
}

inline bool debugLogOn() {
  return detail::g_debugLogOn;
}
// One line, stamped with the time; nothing when the log is off.
void debugLog(const QString &line);
// Reads ZELTRA_DEBUG_LOG again (tests, which set it after the start).
void reloadDebugLog();

// Where a piece of code stands, as "File.cpp:123".
QString codePlace(const std::source_location &where);

// Names the input being dispatched ("key Ctrl+S", "menu Save", "host quit",
// "window close request") for as long as it lives; an action queued
// meanwhile carries the name as its origin. Nested names stand for the
// innermost. Nothing is kept while the log is off.
class InputOrigin {
 public:
  explicit InputOrigin(const QString &name);
  ~InputOrigin();
  InputOrigin(const InputOrigin &) = delete;
  InputOrigin &operator=(const InputOrigin &) = delete;

  // The name of the input being dispatched now ("" when none).
  static QString current();

 private:
  QString previous_;
  bool set_ = false;
};

}  // namespace zt
