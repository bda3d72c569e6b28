#include "timeline/Camera.h"

#include <algorithm>
#include <cmath>

namespace zt {

double easeOutCurve(double t) {
  return 0.0834 * t + 1.6666 * t * t - 0.75 * t * t * t;
}

double valueAtFrame(double f, double p, double n, bool easeOut, bool easeIn, double a, double b) {
  if (f <= p) return a;
  if (f >= n) return b;
  const double t = (f - p) / (n - p);
  double eased = t;
  if (easeOut && easeIn)
    eased = t * t * (3 - 2 * t);
  else if (easeOut)
    eased = easeOutCurve(t);
  else if (easeIn)
    eased = 1 - easeOutCurve(1 - t);
  return a + (b - a) * eased;
}

bool keyframesExist(const CameraKeys &keys) {
  if (!keys.keyframes) return false;
  // Keys beyond the slots are not slots of the movie.
  for (const auto &[frame, key] : *keys.keyframes) {
    (void)key;
    if (frame >= 0 && frame < keys.slotCount) return true;
  }
  return false;
}

Keyframe keyAtFrame(const CameraKeys &keys, qint64 frame, std::optional<bool> exist) {
  if (keys.dragged) return *keys.dragged;
  const bool any = exist ? *exist : keyframesExist(keys);
  if (frame >= keys.slotCount || !any || !keys.keyframes) return keys.staticCamera;
  const auto &map = *keys.keyframes;
  if (auto it = map.find(frame); it != map.end()) return it->second;

  // The nearest key before the frame, down to frame 0.
  std::optional<std::pair<qint64, Keyframe>> previous;
  auto after = map.upper_bound(frame);
  for (auto it = after; it != map.begin();) {
    --it;
    if (it->first < 0) break;
    if (it->first < frame) {
      previous = *it;
      break;
    }
  }
  // The nearest key at or after the frame, up to the movie's last frame: keys
  // in the extra slots beyond the movie are not found.
  std::optional<std::pair<qint64, Keyframe>> next;
  for (auto it = map.lower_bound(std::max<qint64>(frame, 0)); it != map.end(); ++it) {
    if (it->first > keys.movieLength - 1 || it->first >= keys.slotCount) break;
    next = *it;
    break;
  }

  if (!previous && !next) return Keyframe{};
  if (!previous) {
    Keyframe k = next->second;
    k.easeOut = k.easeIn;
    return k;
  }
  if (!next) {
    Keyframe k = previous->second;
    k.easeIn = k.easeOut;
    return k;
  }
  const Keyframe &P = previous->second, &N = next->second;
  const double p = double(previous->first), n = double(next->first), f = double(frame);
  Keyframe k;
  k.x = valueAtFrame(f, p, n, P.easeOut, N.easeIn, P.x, N.x);
  k.y = valueAtFrame(f, p, n, P.easeOut, N.easeIn, P.y, N.y);
  k.rotation = valueAtFrame(f, p, n, P.easeOut, N.easeIn, P.rotation, N.rotation);
  // The zoom moves evenly in its reciprocal, so the apparent size changes at
  // an even pace.
  const double v = valueAtFrame(f, p, n, P.easeOut, N.easeIn, 10000 / divisibleZoom(P.zoom),
                                10000 / divisibleZoom(N.zoom));
  k.zoom = 10000 / v;
  k.easeIn = P.easeOut;
  k.easeOut = P.easeOut;
  return k;
}

QTransform cameraMatrixFor(const Keyframe &key, QSize canvasSize) {
  const double scale = divisibleZoom(key.zoom) / 100;
  QTransform m;
  m.translate(key.x, key.y);
  m.translate(canvasSize.width() / 2.0, canvasSize.height() / 2.0);
  m.rotate(key.rotation);
  m.scale(1 / scale, 1 / scale);
  m.translate(-canvasSize.width() / 2.0, -canvasSize.height() / 2.0);
  return m;
}

Keyframe clampedKeyframe(const Keyframe &key, qint64 canvasWidth, qint64 canvasHeight) {
  Keyframe k = key;
  const double w = double(canvasWidth), h = double(canvasHeight);
  // A value that is no number at all lands on the low limit instead of
  // passing through the clamp.
  auto clamp = [](double v, double lo, double hi) { return std::isnan(v) ? lo : std::clamp(v, lo, hi); };
  k.x = clamp(k.x, -2 * w, 2 * w);
  k.y = clamp(k.y, -2 * h, 2 * h);
  k.zoom = clamp(k.zoom, minCameraZoom, maxCameraZoom);
  k.rotation = clamp(k.rotation, -maxCameraRotation, maxCameraRotation);
  return k;
}

}  // namespace zt
