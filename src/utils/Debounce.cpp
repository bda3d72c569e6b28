/*
 * Keeps one deadline that each poke replaces; the timer or advance() leads to timeout(), which
 * fires once if the deadline is reached and otherwise keeps waiting.
 */
#include "utils/Debounce.h"

#include <algorithm>

namespace zt {

Debounce::Debounce(std::function<void()> fire, qint64 delayMs) : fire_(std::move(fire)), delay_(delayMs) {
  clock_.start();
  timer_.setSingleShot(true);
  QObject::connect(&timer_, &QTimer::timeout, [this] { timeout(); });
}

qint64 Debounce::now() const {
  return stepped_ ? steppedNow_ : clock_.elapsed();
}

void Debounce::pokeIn(qint64 ms) {
  ms = std::max<qint64>(0, ms);
  deadline_ = now() + ms;
  // The timer takes an int, so a longer wait is cut to 2^30 ms and timeout() starts it again for
  // the rest.
  if (!stepped_) timer_.start(int(std::min<qint64>(ms, 1 << 30)));
}

void Debounce::cancel() {
  deadline_.reset();
  timer_.stop();
}

void Debounce::useSteppedClock() {
  stepped_ = true;
  timer_.stop();
  steppedNow_ = 0;
  // Time restarts at 0, so a pending wait gets the full delay_, whatever pokeIn() had asked for.
  if (deadline_) deadline_ = delay_;
}

void Debounce::advance(qint64 ms) {
  if (!stepped_) return;
  steppedNow_ += ms;
  timeout();
}

void Debounce::timeout() {
  if (!deadline_) return;
  const qint64 left = *deadline_ - now();
  if (left > 0) {
    if (!stepped_) timer_.start(int(std::min<qint64>(left, 1 << 30)));
    return;
  }
  deadline_.reset();
  // The callback may poke again; it sees a wait that has ended.
  if (fire_) fire_();
}

}  // namespace zt
