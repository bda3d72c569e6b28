#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#include <optional>

namespace zt {

// Calls `fire` once a quiet time has passed since the latest poke(): a burst
// of pokes ends in one call. The clock is the monotonic one, or a stepped
// clock that only advance() moves (tests), so a wait needs no sleeping.
class Debounce {
 public:
  explicit Debounce(std::function<void()> fire, qint64 delayMs = 0);
  Debounce(const Debounce &) = delete;
  Debounce &operator=(const Debounce &) = delete;

  void setDelay(qint64 ms) { delay_ = ms; }
  qint64 delay() const { return delay_; }
  // Starts the wait again from now.
  void poke() { pokeIn(delay_); }
  // Fires `ms` from now unless poked again before.
  void pokeIn(qint64 ms);
  void cancel();
  bool pending() const { return deadline_.has_value(); }

  // From here on time moves only by advance(), which fires when the wait
  // has run out.
  void useSteppedClock();
  void advance(qint64 ms);

 private:
  qint64 now() const;
  void timeout();

  std::function<void()> fire_;
  qint64 delay_ = 0;
  std::optional<qint64> deadline_;
  bool stepped_ = false;
  qint64 steppedNow_ = 0;
  QElapsedTimer clock_;
  QTimer timer_;
};

}  // namespace zt
