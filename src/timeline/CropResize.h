#pragma once

// The arithmetic of the resize or crop/expand dialog: how the four size
// fields follow each other, the anchor grid's arrows, the preview's
// rectangles and what Okay accepts. Pure, so the dialog only shows it.

#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <array>
#include <vector>

namespace zt::cropresize {

// Nearest integer, halves away from zero.
qint64 roundHalfAway(double v);

// The four fields of the dialog.
struct Fields {
  qint64 cameraWidth = 0, cameraHeight = 0, width = 0, height = 0;
  bool operator==(const Fields &) const = default;
};

// The project's sizes when the dialog opened, with the two aspects taken
// from them. A side of 0 counts as 1, so a damaged project cannot divide by
// zero.
struct Opening {
  QSize canvas, camera;
  double aspect() const;
  double cameraAspect() const;
  Fields fields() const { return {camera.width(), camera.height(), canvas.width(), canvas.height()}; }
};

enum class Side { width, height };

// A canvas field changed (by drag, stepper or typing).
Fields sizeChanged(Fields f, Side changed, bool linked, bool crop, const Opening &o);
// A camera field changed.
Fields cameraSizeChanged(Fields f, Side changed, bool cameraLinked, bool crop, const Opening &o);
// A link switched on: the height follows the width by the opening aspect.
Fields canvasLinkOn(Fields f, const Opening &o);
Fields cameraLinkOn(Fields f, const Opening &o);

// One anchor button's content for a chosen anchor: the dot on the anchor,
// an arrow pointing away from it on each neighbour (radians, clockwise on
// screen, 0 pointing right), nothing elsewhere.
struct AnchorCell {
  enum Kind { empty, dot, arrow } kind = empty;
  double angle = 0;
};
std::array<AnchorCell, 9> anchorCells(int anchor);

// The arrow's outline in a w x h button: a shaft 2 high from x = 7 to
// w - 13 and a head 8 high up to w - 7, pointing right.
std::vector<QPointF> arrowOutline(double w, double h);

// Resize mode's preview: the new canvas fitted into the area and the camera
// scaled like the canvas, centred in it.
struct ResizePreview {
  QRectF canvas, camera;
};
ResizePreview resizePreview(QSizeF area, QSize newCanvas, const Opening &o);

// Crop/expand mode's preview: the old and the new canvas placed by the
// anchor, the old camera centred on the old canvas and the new camera (the
// camera fields) likewise.
struct CropPreview {
  QRectF oldCanvas, newCanvas, oldCamera, newCamera;
};
CropPreview cropPreview(QSizeF area, const Fields &f, int anchor, const Opening &o);

// What Okay does with the fields.
struct OkayCheck {
  QString refusal;  // non-empty: shown, the dialog stays open
  QString warning;  // non-empty: shown first, then the resize goes on
  // The field the refusal is about: the keys go back to it.
  enum class Field { none, width, height, cameraWidth, cameraHeight } field = Field::none;
  bool accepted() const { return refusal.isEmpty(); }
};
// `bypass` is the long press on Okay. `enoughMemory` tells whether the new
// canvas can be held; it is only asked about sizes beyond the usual limit.
OkayCheck checkOkay(const Fields &f, bool crop, bool bypass, bool (*enoughMemory)(qint64 w, qint64 h));
// The largest side a canvas may have without the bypass.
constexpr qint64 maxSide = 4096;
// Beyond these QImage and QPainter give up: a side of 32767 pixels, and an
// image of more than 2^31 - 1 bytes at 4 bytes a pixel.
bool imageAllocatable(qint64 w, qint64 h);

}  // namespace zt::cropresize
