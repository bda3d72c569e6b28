#pragma once

#include <QRgb>
#include <QString>
#include <QTransform>
#include <optional>

#include "model/Model.h"

namespace zt {

// The alpha of the i-th onion drawing (1 = nearest) out of `count` on one
// side: onion opacity x the current layer's alpha, fading by 0.9 / count per
// step, truncated.
int onionAlpha(double onionOpacity, int layerAlpha, int i, int count);

// The colour filter (applied with source-atop) of a tint preference: "Red",
// "Green", "Blue"; nothing for any other value ("None").
std::optional<QRgb> onionTint(const QString &pref);

// The identity onion transform, as at construction and after a reset.
Keyframe identityOnionTransform();
// Whether the onion transform differs from the identity (offset, zoom and
// rotation; the ease flags do not move anything).
bool isMovedOnionTransform(const Keyframe &k);

// The onion transform in preview pixels, b = preview divisor, W x H the
// canvas: offset by (x, y) / b, then rotate and scale by 100 / zoom about
// the canvas centre.
QTransform onionTransform(const Keyframe &k, double b, double w, double h);

}  // namespace zt
