/*
 * Computes the numbers behind the resize and crop/expand dialog without keeping any state of its
 * own. An edited field goes through a function that returns a new set of four fields with the
 * dependent ones adjusted, measured against the sizes held in Opening. The previews turn those
 * sizes into rectangles by finding one scale for the area and then placing each box with it. The
 * acceptance check takes the fields as they stand and answers with a refusal, a warning or
 * neither.
 */
#include "timeline/CropResize.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "model/ProjectFormat.h"

namespace zt::cropresize {

qint64 roundHalfAway(double v) {
  // NaN and infinity have no nearest integer; the 0 they give is a side that checkOkay refuses.
  if (!std::isfinite(v)) return 0;
  return qint64(std::llround(v));  // llround rounds halves away from zero
}

double Opening::aspect() const {
  return double(std::max(canvas.width(), 1)) / double(std::max(canvas.height(), 1));
}

double Opening::cameraAspect() const {
  return double(std::max(camera.width(), 1)) / double(std::max(camera.height(), 1));
}

Fields sizeChanged(Fields f, Side changed, bool linked, bool crop, const Opening &o) {
  if (linked) {
    if (changed == Side::width)
      f.height = roundHalfAway(double(f.width) / o.aspect());
    else
      f.width = roundHalfAway(double(f.height) * o.aspect());
  }
  // Runs after the link, so the camera is capped by the height or width just derived. With an
  // opening canvas of 1920 x 1080, a linked width of 1280 gives height 720, and a 1920 x 1080
  // camera shrinks to 1280 x 720.
  if (crop) {
    f.cameraWidth = std::min(f.cameraWidth, f.width);
    f.cameraHeight = std::min(f.cameraHeight, f.height);
  }
  return f;
}

Fields cameraSizeChanged(Fields f, Side changed, bool cameraLinked, bool crop, const Opening &o) {
  if (cameraLinked) {
    if (changed == Side::width)
      f.cameraHeight = roundHalfAway(double(f.cameraWidth) / o.cameraAspect());
    else
      f.cameraWidth = roundHalfAway(double(f.cameraHeight) * o.cameraAspect());
  }
  // Here the camera leads: the canvas grows to hold it and never shrinks.
  if (crop) {
    f.width = std::max(f.width, f.cameraWidth);
    f.height = std::max(f.height, f.cameraHeight);
  } else {
    // Both canvas sides are worked out afresh from the opening ratio, so rounding does not build
    // up over repeated edits. Canvas 2000 x 1000 with camera 1000 x 500: a camera width of 500
    // gives a canvas width of 1000.
    const double cw = std::max(o.camera.width(), 1), ch = std::max(o.camera.height(), 1);
    f.width = roundHalfAway(double(o.canvas.width()) * double(f.cameraWidth) / cw);
    f.height = roundHalfAway(double(f.cameraHeight) / ch * double(o.canvas.height()));
  }
  return f;
}

Fields canvasLinkOn(Fields f, const Opening &o) {
  f.height = roundHalfAway(double(f.width) / o.aspect());
  return f;
}

Fields cameraLinkOn(Fields f, const Opening &o) {
  f.cameraHeight = roundHalfAway(double(f.cameraWidth) / o.cameraAspect());
  return f;
}

std::array<AnchorCell, 9> anchorCells(int anchor) {
  anchor = std::clamp(anchor, 0, 8);
  // Cells are numbered row by row from the top left. For anchor 0, cells 1, 3 and 4 get arrows at
  // 0, pi/2 and pi/4, and the other five stay empty.
  const int c = anchor % 3, r = anchor / 3;
  std::array<AnchorCell, 9> cells{};
  for (int t = 0; t < 9; ++t) {
    const int dx = t % 3 - c, dy = t / 3 - r;
    AnchorCell &cell = cells[size_t(t)];
    if (dx == 0 && dy == 0) {
      cell.kind = AnchorCell::dot;
    } else if (std::abs(dx) <= 1 && std::abs(dy) <= 1) {
      cell.kind = AnchorCell::arrow;
      // y grows downwards, so atan2 turns clockwise on screen.
      cell.angle = std::atan2(double(dy), double(dx));
    }
  }
  return cells;
}

std::vector<QPointF> arrowOutline(double w, double h) {
  // The shaft has length only when w is above 20.
  const double cy = h / 2;
  return {{7, cy - 1},      {w - 13, cy - 1}, {w - 13, cy - 4}, {w - 7, cy},
          {w - 13, cy + 4}, {w - 13, cy + 1}, {7, cy + 1}};
}

namespace {
// The scale that fits a w x h box into the area.
double fitScale(QSizeF area, double w, double h) {
  w = std::max(w, 1.0);
  h = std::max(h, 1.0);
  if (area.height() <= 0) return 0;
  // The side that runs out first sets the scale. In a 200 x 100 area, a 400 x 100 box is bound by
  // width (0.5) and a 100 x 100 box by height (1).
  return area.width() / area.height() <= w / h ? area.width() / w : area.height() / h;
}
QRectF centredIn(const QRectF &outer, double w, double h) {
  return {outer.center().x() - w / 2, outer.center().y() - h / 2, w, h};
}
}  // namespace

ResizePreview resizePreview(QSizeF area, QSize newCanvas, const Opening &o) {
  const double w = newCanvas.width(), h = newCanvas.height();
  const double k = fitScale(area, w, h);
  ResizePreview p;
  p.canvas = centredIn(QRectF(QPointF(0, 0), area), w * k, h * k);
  const double oldW = std::max(o.canvas.width(), 1), oldH = std::max(o.canvas.height(), 1);
  // Each axis is stretched by its own new/old ratio, so the camera distorts with the canvas when
  // the aspect changes.
  p.camera = centredIn(p.canvas, o.camera.width() * k * (w / oldW), o.camera.height() * k * (h / oldH));
  return p;
}

CropPreview cropPreview(QSizeF area, const Fields &f, int anchor, const Opening &o) {
  anchor = std::clamp(anchor, 0, 8);
  const double oldW = o.canvas.width(), oldH = o.canvas.height();
  const double newW = double(f.width), newH = double(f.height);
  // One scale from the larger side on each axis lets both canvases fit and stay comparable in
  // size.
  const double k = fitScale(area, std::max(oldW, newW), std::max(oldH, newH));
  const double W = area.width(), H = area.height();
  // The smaller margin belongs to the larger canvas, so the span below is that canvas's drawn
  // size. Area 200 x 100, old 100 x 100, new 200 x 100: the scale is 1, x0 is 0 and the span 200,
  // so a right-hand anchor puts the old canvas at x = 100.
  const double x0 = std::min((W - oldW * k) / 2, (W - newW * k) / 2);
  const double y0 = std::min((H - oldH * k) / 2, (H - newH * k) / 2);
  // Each side placed on the anchor's edge of the larger box (or centred).
  auto place = [](int slot, double start, double span, double size) {
    if (slot == 0) return start;
    if (slot == 2) return start + span - size;
    return start + (span - size) / 2;
  };
  const int col = anchor % 3, row = anchor / 3;
  const double spanW = W - 2 * x0, spanH = H - 2 * y0;
  CropPreview p;
  p.oldCanvas = {place(col, x0, spanW, oldW * k), place(row, y0, spanH, oldH * k), oldW * k, oldH * k};
  p.newCanvas = {place(col, x0, spanW, newW * k), place(row, y0, spanH, newH * k), newW * k, newH * k};
  p.oldCamera = centredIn(p.oldCanvas, o.camera.width() * k, o.camera.height() * k);
  p.newCamera = centredIn(p.oldCanvas, double(f.cameraWidth) * k, double(f.cameraHeight) * k);
  return p;
}

bool imageAllocatable(qint64 w, qint64 h) {
  if (w < 1 || h < 1 || w > 32767 || h > 32767) return false;
  // The side limits above keep this product well inside 64 bits. A square of 23170 passes with
  // 2147395600 bytes; 23171 does not.
  return w * h * 4 <= qint64(std::numeric_limits<int>::max());
}

// The first failing rule decides the message and the field, so the order of the checks matters.
OkayCheck checkOkay(const Fields &f, bool crop, bool bypass, bool (*enoughMemory)(qint64, qint64)) {
  OkayCheck c;
  const QString range = QStringLiteral(" must be between 1 and 4096");
  if (!bypass) {
    if (f.width < 1 || f.width > maxSide)
      return {QStringLiteral("Width") + range, {}, OkayCheck::Field::width};
    if (f.height < 1 || f.height > maxSide)
      return {QStringLiteral("Height") + range, {}, OkayCheck::Field::height};
  } else {
    if (f.width < 1) return {QStringLiteral("Width must be above 0"), {}, OkayCheck::Field::width};
    if (f.height < 1) return {QStringLiteral("Height must be above 0"), {}, OkayCheck::Field::height};
  }
  // A camera of 0 pixels would divide by zero in every later view of the
  // project; in crop/expand mode the camera must also fit on the canvas.
  if (f.cameraWidth < 1)
    return {QStringLiteral("Camera width must be above 0"), {}, OkayCheck::Field::cameraWidth};
  if (f.cameraHeight < 1)
    return {QStringLiteral("Camera height must be above 0"), {}, OkayCheck::Field::cameraHeight};
  // The camera limits hold with the bypass too; it lifts only the canvas limit.
  if (f.cameraWidth > format::kMaxCameraSide)
    return {QStringLiteral("Camera width must be at most %1").arg(format::kMaxCameraSide),
            {},
            OkayCheck::Field::cameraWidth};
  if (f.cameraHeight > format::kMaxCameraSide)
    return {QStringLiteral("Camera height must be at most %1").arg(format::kMaxCameraSide),
            {},
            OkayCheck::Field::cameraHeight};
  if (crop && f.cameraWidth > f.width)
    return {QStringLiteral("Camera width must not be larger than the canvas width"),
            {},
            OkayCheck::Field::cameraWidth};
  if (crop && f.cameraHeight > f.height)
    return {QStringLiteral("Camera height must not be larger than the canvas height"),
            {},
            OkayCheck::Field::cameraHeight};
  // Reached only with the bypass, as the range check above has already returned otherwise. A null
  // enoughMemory skips the memory question.
  if (f.width > maxSide || f.height > maxSide) {
    // Checked before anything is rewritten, so a size that cannot be held
    // never leaves the project half resized.
    if (!imageAllocatable(f.width, f.height) || (enoughMemory && !enoughMemory(f.width, f.height)))
      return {QStringLiteral("Not enough memory for a canvas of %1 x %2").arg(f.width).arg(f.height),
              {},
              OkayCheck::Field::width};
    c.warning = QStringLiteral(
        "Bypassing restriction on project resolution - may cause lag/crashes, continue at your own risk");
  }
  return c;
}

}  // namespace zt::cropresize
