#pragma once

#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QTransform>

#include "model/Model.h"

namespace zt {

// The view of a document's canvas: the view state that zoom, pan and rotation
// change, the facts it depends on (control size, device pixel ratio, canvas
// size, camera at the playhead) and the matrix built from them. The canvas
// control owns the widgets and the redraws; everything here is arithmetic, so
// every operation leaves viewMatrix consistent with the fields.
//
// A canvas point p is shown at
//   T(centring) · T(viewPan) · S(viewScale) · R(viewRotation) · cameraMatrix⁻¹ · p
// so the artist always sees the drawing as the camera at the playhead frames it.
struct ViewTransform {
  // Zoom in percent of physical pixels (100 puts one canvas pixel on one
  // device pixel); 0 means "fit to the control", which stays in force across
  // resizes until another zoom is chosen.
  int zoomPercent = 0;
  double viewScale = 1.0;     // logical pixels per canvas pixel
  QPointF viewPan;            // shift from the centred place, logical pixels
  double viewRotation = 0.0;  // degrees after snapping, within -180..180
  // The rotation last asked for, before snapping; rotation gestures continue from it.
  double requestedRotation = 0.0;

  QSizeF size;  // the canvas control, logical pixels; empty until laid out
  double devicePixelRatio = 1.0;
  QSize canvasSize{1, 1};
  QTransform cameraMatrix;  // camera transform at the playhead
  QTransform viewMatrix;    // canvas pixels to control pixels

  // Recomputes viewMatrix for a control of newSize. When the size changed,
  // first adapts the view: a fixed zoom keeps its size relative to the fit
  // scale (and zoomPercent follows the new scale); "fit" fits again, with pan
  // and rotation reset. Returns whether the size changed, so that the caller
  // can refresh the zoom and rotation titles and the size-dependent cursors.
  bool updateMatrix(QSizeF newSize);
  // Recomputes viewMatrix for the current size (camera or state changed).
  void updateMatrix() { updateMatrix(size); }

  // The scale at which the whole canvas fits the control.
  double zoomScaleThatFits() const;
  // Sets the zoom in percent; 0 fits the canvas and resets pan and rotation.
  // A fixed zoom keeps the picture point under the view centre in place.
  void setZoom(int percent);
  // The largest zoom percentage offered: 1000, or twice the fit zoom when larger.
  int maxZoom() const;
  // Turns the view about the control's centre to the snapped rotation for
  // degrees, keeping the canvas point under that centre in place.
  void setRotation(double degrees);

  // The snapped rotation for a requested one, in -180..180: requests near a
  // right angle land exactly on it, and between those zones the rotation
  // follows the request along a smooth ramp.
  static double newRotation(double degrees);

  // Titles of the zoom and rotation buttons.
  static QString zoomMenuTitleFor(int percent);
  QString rotationMenuTitle() const;

  // The camera transform of a key: translate by the key's position, then
  // rotate by its rotation and scale by 1 / (zoom / 100), both about the
  // canvas centre.
  static QTransform cameraMatrixFor(const Keyframe &key, QSize canvasSize);

 private:
  void rebuildMatrix();
};

// The whole pixels that r touches, grown by margin on every side, within
// bounds. Cut to bounds while still in floating point: a rectangle mapped
// through a camera far from the canvas, or zoomed far in, lies beyond the
// range of int, and what shows of it is still exact.
QRect wholePixelsWithin(const QRectF &r, const QRect &bounds, int margin = 0);

}  // namespace zt
