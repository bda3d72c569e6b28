/*
 * Hands out layer ids and defines the one shared instance of each blend mode, reached through a
 * fixed list or by name. A layer holds a pointer to such an instance, and the mode's name is the
 * text that goes into layerData.txt, so changing a name here makes files that hold the old one
 * unmatched.
 */
#include "model/Model.h"

#include <atomic>

namespace zt {

// Starts at 1. Relaxed order is enough, because the counter only has to give distinct numbers and
// publishes no other data.
quint64 Layer::newUid() {
  static std::atomic<quint64> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

const XoBlendMode XoBlendMode::normal{Mode::SourceOver, "Normal"};
const XoBlendMode XoBlendMode::darken{Mode::Darken, "Darken"};
const XoBlendMode XoBlendMode::multiply{Mode::Multiply, "Multiply"};
const XoBlendMode XoBlendMode::colorBurn{Mode::ColorBurn, "Color burn"};
const XoBlendMode XoBlendMode::add{Mode::Plus, "Add"};
const XoBlendMode XoBlendMode::lighten{Mode::Lighten, "Lighten"};
const XoBlendMode XoBlendMode::screen{Mode::Screen, "Screen"};
const XoBlendMode XoBlendMode::colorDodge{Mode::ColorDodge, "Color dodge"};
const XoBlendMode XoBlendMode::overlay{Mode::Overlay, "Overlay"};
const XoBlendMode XoBlendMode::softLight{Mode::SoftLight, "Soft light"};
const XoBlendMode XoBlendMode::hardLight{Mode::HardLight, "Hard light"};
const XoBlendMode XoBlendMode::difference{Mode::Difference, "Difference"};
const XoBlendMode XoBlendMode::exclusion{Mode::Exclusion, "Exclusion"};
const XoBlendMode XoBlendMode::hue{Mode::Hue, "Hue"};
const XoBlendMode XoBlendMode::saturation{Mode::Saturation, "Saturation"};
const XoBlendMode XoBlendMode::color{Mode::Color, "Color"};
const XoBlendMode XoBlendMode::luminosity{Mode::Luminosity, "Luminosity"};

// The order must match the Mode enum, since position() returns the enum value as the index here:
// Plus is 4, and &add is element 4.
const std::array<const XoBlendMode *, 17> &XoBlendMode::blendModes() {
  static const std::array<const XoBlendMode *, 17> modes = {
      &normal,   &darken,    &multiply,  &colorBurn,  &add,       &lighten,    &screen, &colorDodge, &overlay,
      &softLight, &hardLight, &difference, &exclusion, &hue, &saturation, &color,  &luminosity};
  return modes;
}

const XoBlendMode *XoBlendMode::byName(const QString &name) {
  for (const XoBlendMode *m : blendModes())
    if (name == QLatin1String(m->name)) return m;
  return nullptr;
}

}  // namespace zt
