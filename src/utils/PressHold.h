#pragma once

// One press of a pointer or a key, as far as it is known: when it went down
// and, once the release has come in, when it came up. Whether a hold counts
// as long (a long press, a repeat) is decided by those two moments, never by
// when a queued step that asks happens to run: on a busy machine the steps
// of a quick tap may run long after its release, and the tap must stay a tap.
//
// The moments are the windowing system's own event times where it gives
// them (X11 stamps every input event when it happens); elsewhere they are
// the times the events reached the program.

#include <QElapsedTimer>
#include <QtGlobal>
#include <functional>
#include <optional>

namespace zt {

class PressHold {
 public:
  // `stamp` is the press event's time stamp (QInputEvent::timestamp()).
  explicit PressHold(quint64 stamp = 0);

  // The release came in; only the first counts.
  void release(quint64 stamp = 0);
  bool released() const { return released_; }

  // How long the press was held, or, while it still is, has been so far
  // (milliseconds).
  qint64 heldMs() const;
  bool heldFor(qint64 ms) const { return heldMs() >= ms; }
  // Time left until a hold of `ms` counts; 0 once it does.
  qint64 remainingMs(qint64 ms) const { return ms > heldMs() ? ms - heldMs() : 0; }
  // Released before `ms` were up: a tap, whatever a timer said meanwhile.
  bool tapBefore(qint64 ms) const { return released_ && !heldFor(ms); }

  // Not released yet as far as the program knows, but the window system
  // says the button is up: the release has happened and is on its way. A
  // hold is decided only once it has come in.
  bool releaseOnItsWay() const;
  // Asks the window system whether the main pointer button is down now;
  // none when it cannot tell. The application installs it.
  static std::function<std::optional<bool>()> systemButtonDown;
  // How long a release that is on its way is waited for.
  static constexpr int releaseWaitMs = 1000;

  // Whether the event time stamps of this platform tell when input happened
  // (true under X11); else the moments the events arrived are used.
  static bool stampsAreEventTimes();
  // Tests: make the stamps count (or not) whatever the platform.
  static void useStamps(bool yes);

 private:
  quint64 pressStamp_ = 0, releaseStamp_ = 0;
  bool released_ = false;
  qint64 heldLocalMs_ = 0;
  QElapsedTimer received_;
};

}  // namespace zt
