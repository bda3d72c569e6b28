#include "utils/PressHold.h"

#include <QGuiApplication>
#include <optional>

namespace zt {

namespace {
std::optional<bool> g_useStamps;
}

PressHold::PressHold(quint64 stamp) : pressStamp_(stamp) {
  received_.start();
}

void PressHold::release(quint64 stamp) {
  if (released_) return;
  released_ = true;
  releaseStamp_ = stamp;
  heldLocalMs_ = received_.elapsed();
}

qint64 PressHold::heldMs() const {
  if (!released_) return received_.elapsed();
  // The server's clock wraps after 49 days; a stamp that went backwards (or
  // an event made up without one) falls back on the arrival times.
  if (stampsAreEventTimes() && pressStamp_ != 0 && releaseStamp_ >= pressStamp_)
    return qint64(releaseStamp_ - pressStamp_);
  return heldLocalMs_;
}

std::function<std::optional<bool>()> PressHold::systemButtonDown;

bool PressHold::releaseOnItsWay() const {
  if (released_ || !systemButtonDown) return false;
  const std::optional<bool> down = systemButtonDown();
  return down && !*down;
}

bool PressHold::stampsAreEventTimes() {
  if (g_useStamps) return *g_useStamps;
  // Synthesised events (the offscreen platform's test events) carry
  // counters, not times.
  static const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
  return x11;
}

void PressHold::useStamps(bool yes) {
  g_useStamps = yes;
}

}  // namespace zt
