/*
 * Works out the opacity, tint and placement of onion-skin drawings.
 */
#include "paint/Onion.h"

namespace zt {

int onionAlpha(double onionOpacity, int layerAlpha, int i, int count) {
  if (count <= 0) return 0;
  // Falls linearly with i: for count 3, i = 1 keeps the full product and i = 3 keeps 0.4 of it.
  return static_cast<int>(onionOpacity * layerAlpha * (1.0 - (i - 1) * 0.9 / count));
}

std::optional<QRgb> onionTint(const QString &pref) {
  if (pref == QLatin1String("Red")) return 0xDDFF0000u;
  if (pref == QLatin1String("Green")) return 0xDD009900u;
  if (pref == QLatin1String("Blue")) return 0xDD0000FFu;
  return std::nullopt;
}

Keyframe identityOnionTransform() {
  return Keyframe{};
}

bool isMovedOnionTransform(const Keyframe &k) {
  return k.x != 0 || k.y != 0 || k.zoom != 100 || k.rotation != 0;
}

QTransform onionTransform(const Keyframe &k, double b, double w, double h) {
  // Each call below acts before the ones already made, as canvas calls do.
  QTransform t;
  t.translate(k.x / b, k.y / b);
  t.translate(w / (2 * b), h / (2 * b));
  t.rotate(k.rotation);
  // Zoom divides, so 200 draws at half size; 0 skips the division.
  if (k.zoom != 0) t.scale(100.0 / k.zoom, 100.0 / k.zoom);
  // Acts on points first, so rotation and scaling pivot on the canvas centre.
  t.translate(-w / (2 * b), -h / (2 * b));
  return t;
}

}  // namespace zt
