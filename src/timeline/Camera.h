#pragma once

// The camera at any frame: keys on single frames, eased or linear
// interpolation between them, the nearest key before the first and after the
// last, and one static camera while there is no key at all.

#include <QSize>
#include <QTransform>
#include <QtGlobal>
#include <map>
#include <optional>

#include "model/Model.h"

namespace zt {

// The limits a key set from the camera tool is held within.
constexpr double minCameraZoom = 20;
constexpr double maxCameraZoom = 300;
constexpr double maxCameraRotation = 720;

// A zoom to divide by. A key read from a damaged file can hold a zoom of 0 or
// less; it counts as the smallest zoom wherever it is divided by, so the
// camera stays finite. The key itself keeps what it holds.
inline double divisibleZoom(double zoom) {
  return zoom < minCameraZoom || !(zoom == zoom) ? minCameraZoom : zoom;
}

// The ease-out curve: g(0) = 0, g(1) = 1, slope 0.0834 at the start.
double easeOutCurve(double t);

// One camera value at frame f between the keys at frames p (value a) and n
// (value b), with the ease-out flag of the key at p and the ease-in flag of the
// key at n.
double valueAtFrame(double f, double p, double n, bool easeOut, bool easeIn, double a, double b);

// Everything the camera at a frame depends on.
struct CameraKeys {
  const std::map<qint64, Keyframe> *keyframes = nullptr;
  // The number of key slots: a frame at or past it reads the static camera.
  qint64 slotCount = 0;
  qint64 movieLength = 1;
  Keyframe staticCamera;
  // A key being dragged along the ruler is the camera of every frame.
  std::optional<Keyframe> dragged;
};

// Whether any slot holds a key.
bool keyframesExist(const CameraKeys &keys);
// The camera at a frame (a new key). `exist` is keyframesExist when the
// caller knows it already.
Keyframe keyAtFrame(const CameraKeys &keys, qint64 frame, std::optional<bool> exist = std::nullopt);

// Where the camera is on the canvas: moved by (x, y), rotated and zoomed
// about the canvas centre. The identity for x = y = 0, zoom 100, rotation 0.
QTransform cameraMatrixFor(const Keyframe &key, QSize canvasSize);

// A key held within the camera tool's limits for a canvas of this size.
Keyframe clampedKeyframe(const Keyframe &key, qint64 canvasWidth, qint64 canvasHeight);

// x, y, zoom and rotation equal (the easing flags do not count).
inline bool sameCamera(const Keyframe &a, const Keyframe &b) {
  return a.x == b.x && a.y == b.y && a.zoom == b.zoom && a.rotation == b.rotation;
}

}  // namespace zt
