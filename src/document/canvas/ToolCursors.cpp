/*
 * Draws the pictures of the canvas tool cursors and decides which cursor the pointer shows. The
 * ToolCursors constructor renders each picture once through cursorImage and wraps it with
 * fromImage, or takes a platform shape through system. chooseCursor keeps no state: it turns a
 * snapshot of tool, pointer mode and handle rectangles into an Id, and byId turns an Id into the
 * stored cursor. A new cursor therefore needs an Id, a member, a constructor line and an entry in
 * byId.
 */
#include "document/canvas/ToolCursors.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "document/canvas/ToolSettings.h"

namespace zt {

CanvasCursor CanvasCursor::fromImage(const QImage &image, std::optional<QPoint> hotSpot, int id) {
  CanvasCursor c;
  // The X cursor shows the picture at its own pixels and puts the hot spot
  // given here on the pointer, whatever ratio a pixmap claims: both stay in
  // the picture's pixels, so the tip the user sees is where the tool acts.
  const QPixmap pm = QPixmap::fromImage(image);
  // With no hot spot given, the centre is used: (18, 18) for a 36 x 36 picture. The hotSpot member
  // stays empty then.
  const QPoint hot = hotSpot.value_or(QPoint(image.width() / 2, image.height() / 2));
  c.cursor = QCursor(pm, hot.x(), hot.y());
  c.hotSpot = hotSpot;
  c.id = id;
  return c;
}

CanvasCursor CanvasCursor::system(Qt::CursorShape shape, int id) {
  CanvasCursor c;
  c.cursor = QCursor(shape);
  c.id = id;
  return c;
}

namespace {

// Sets brush and pen itself, since LassoFill leaves a translucent brush and no pen on the painter.
// White goes first: the narrower black stroke covers its middle and leaves 1.25 of white on either
// side.
void strokeTwice(QPainter &p, const QPainterPath &path) {
  // Black on a white halo, so every cursor shows on light and dark drawings.
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(path);
  p.setPen(QPen(Qt::black, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(path);
}

// d is the unit vector along the shaft and n the one across it, so each barb ends 6 back from its
// tip and 5 to the side. From (5, 18) to (31, 18), d is (1, 0) and the right head's barbs end at
// (25, 23) and (25, 13). The two points must differ, or the division is by zero.
QPainterPath arrow(QPointF from, QPointF to) {
  QPainterPath path;
  path.moveTo(from);
  path.lineTo(to);
  const QPointF d = (to - from) / std::hypot((to - from).x(), (to - from).y());
  const QPointF n(-d.y(), d.x());
  for (QPointF tip : {from, to}) {
    const QPointF back = tip == to ? -d : d;
    path.moveTo(tip + back * 6 + n * 5);
    path.lineTo(tip);
    path.lineTo(tip + back * 6 - n * 5);
  }
  return path;
}

}  // namespace

QImage ToolCursors::cursorImage(Id id) {
  QImage img(36, 36, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  switch (id) {
    case Rotate:
      // arcTo alone would draw a line from the path's current point to the start of the arc.
      path.arcMoveTo(QRectF(7, 7, 22, 22), 20);
      path.arcTo(QRectF(7, 7, 22, 22), 20, 280);
      path.moveTo(29, 9);
      path.lineTo(28.5, 16);
      path.lineTo(22, 14);
      break;
    case ZoomIn:
    case ZoomOut:
      path.addEllipse(QRectF(5, 5, 18, 18));
      path.moveTo(21, 21);
      path.lineTo(32, 32);
      path.moveTo(9, 14);
      path.lineTo(19, 14);
      if (id == ZoomIn) {
        path.moveTo(14, 9);
        path.lineTo(14, 19);
      }
      break;
    case Lasso:
    case LassoFill:
      path.addEllipse(QRectF(8, 4, 24, 14));
      path.moveTo(12, 16);
      path.cubicTo(8, 22, 14, 28, 8, 34);
      if (id == LassoFill) {
        // Filled before strokeTwice runs, so the outline lies on top of the shading.
        p.setBrush(QColor(0, 0, 0, 90));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(8, 4, 24, 14));
      }
      break;
    case Bucket:
      path.addRect(QRectF(12, 10, 16, 18));
      path.moveTo(12, 16);
      path.lineTo(4, 26);
      path.lineTo(2, 34);
      break;
    case Eyedropper:
      path.moveTo(2, 34);
      path.lineTo(6, 30);
      path.lineTo(24, 12);
      path.addEllipse(QRectF(22, 4, 10, 10));
      break;
    case Nesw:
      path = arrow(QPointF(8, 28), QPointF(28, 8));
      break;
    case Senw:
      path = arrow(QPointF(8, 8), QPointF(28, 28));
      break;
    case LeftRight:
      path = arrow(QPointF(5, 18), QPointF(31, 18));
      break;
    case UpDown:
      path = arrow(QPointF(18, 5), QPointF(18, 31));
      break;
    default:
      break;
  }
  strokeTwice(p, path);
  p.end();
  return img;
}

ToolCursors::ToolCursors() {
  // The outline cursors hide the system cursor: their visible outline is the
  // overlay's, drawn at full resolution.
  QImage clear(1, 1, QImage::Format_ARGB32_Premultiplied);
  clear.fill(Qt::transparent);
  brushCursor = CanvasCursor::system(Qt::BlankCursor, Brush);
  brushCursor.sourceImage = clear;
  eraserCursor = CanvasCursor::system(Qt::BlankCursor, Eraser);
  eraserCursor.sourceImage = clear;
  // These hot spots are points of the drawings in cursorImage and must move with them: (18, 18) is
  // the middle of the rotate arc and of the arrows, (14, 14) the centre of the zoom circle, (8,
  // 34) the end of the lasso's tail.
  rotateCursor = CanvasCursor::fromImage(cursorImage(Rotate), QPoint(18, 18), Rotate);
  zoomInCursor = CanvasCursor::fromImage(cursorImage(ZoomIn), QPoint(14, 14), ZoomIn);
  zoomOutCursor = CanvasCursor::fromImage(cursorImage(ZoomOut), QPoint(14, 14), ZoomOut);
  lassoCursor = CanvasCursor::fromImage(cursorImage(Lasso), QPoint(8, 34), Lasso);
  lassoFillCursor = CanvasCursor::fromImage(cursorImage(LassoFill), QPoint(8, 34), LassoFill);
  bucketCursor = CanvasCursor::fromImage(cursorImage(Bucket), QPoint(2, 34), Bucket);
  eyedropperCursor = CanvasCursor::fromImage(cursorImage(Eyedropper), QPoint(2, 34), Eyedropper);
  neswCursor = CanvasCursor::fromImage(cursorImage(Nesw), QPoint(18, 18), Nesw);
  senwCursor = CanvasCursor::fromImage(cursorImage(Senw), QPoint(18, 18), Senw);
  basicCursor = CanvasCursor::system(Qt::ArrowCursor, Basic);
  clickCursor = CanvasCursor::system(Qt::PointingHandCursor, Click);
  leftRightCursor = CanvasCursor::fromImage(cursorImage(LeftRight), QPoint(18, 18), LeftRight);
  upDownCursor = CanvasCursor::fromImage(cursorImage(UpDown), QPoint(18, 18), UpDown);
}

// The reference points into this object and lives no longer than it. An id that matches nothing,
// such as 0, gives the basic cursor.
const CanvasCursor &ToolCursors::byId(int id) const {
  const CanvasCursor *all[] = {&brushCursor,      &eraserCursor,    &rotateCursor,    &zoomInCursor,
                                &zoomOutCursor,    &lassoCursor,     &lassoFillCursor, &bucketCursor,
                                &eyedropperCursor, &neswCursor,      &senwCursor,      &basicCursor,
                                &clickCursor,      &leftRightCursor, &upDownCursor};
  for (const CanvasCursor *c : all)
    if (c->id == id) return *c;
  return basicCursor;
}

int chooseCursor(const CursorChoiceInputs &in) {
  using C = ToolCursors;
  const PointerMode m = in.mode;
  if (m == PointerMode::Eyedrop || m == PointerMode::Eyedropper) return C::Eyedropper;
  if (in.tool == ToolId::pan) return C::Click;
  if (in.tool == ToolId::rotate) return C::Rotate;
  if (in.tool == ToolId::zoom) return in.altHeld ? C::ZoomOut : C::ZoomIn;
  // Comes after the view tools, so pan, rotate and zoom show their own cursor even in these modes.
  if (m == PointerMode::Other || m == PointerMode::Clicking) return in.currentCursor;
  if (in.tool == ToolId::bucket) return in.lassoFill ? C::LassoFill : C::Bucket;
  const bool keyframeTool =
      in.tool == ToolId::camera || in.tool == ToolId::onionBack || in.tool == ToolId::onionForward;
  if (m != PointerMode::Lasso && !keyframeTool) {
    if (in.tool == ToolId::brush) return C::Brush;
    if (in.tool == ToolId::eraser) return C::Eraser;
    if (in.tool == ToolId::lasso) return C::Lasso;
    return C::Basic;
  }
  if (m == PointerMode::Lasso && in.lassoRunning) return C::Lasso;
  const double x = in.hover.x(), y = in.hover.y();
  // Left and top edges count, right and bottom do not, so an empty rectangle, such as a default
  // pivotRect, is never hit.
  auto hit = [&](const QRectF &r) {
    return r.left() <= x && x < r.right() && r.top() <= y && y < r.bottom();
  };
  const double r = in.strokeRotation;
  // True while the selection's x axis lies nearer to horizontal than to vertical, with r in
  // degrees from -180 to 180. At 10 or 170 an x handle shows LeftRight; at 90, or exactly 45, it
  // shows UpDown.
  const bool level = r < -135 || (r > -45 && r < 45) || r > 135;
  for (const QRectF &rect : in.cornerHandleRects)
    if (hit(rect)) {
      const double cx = in.strokeCentre.x(), cy = in.strokeCentre.y();
      return ((x < cx && y < cy) || (x >= cx && y >= cy)) ? C::Nesw : C::Senw;
    }
  for (const QRectF &rect : in.xHandleRects)
    if (hit(rect)) return level ? C::LeftRight : C::UpDown;
  for (const QRectF &rect : in.yHandleRects)
    if (hit(rect)) return level ? C::UpDown : C::LeftRight;
  for (const QRectF &rect : in.rotateHandleRects)
    if (hit(rect)) return C::Rotate;
  // Tested before the outline, because a pivot inside the selection would otherwise show Click.
  if (hit(in.pivotRect)) return C::Basic;
  if (in.selectionOutline.contains(in.hover)) return C::Click;
  return C::Basic;
}

}  // namespace zt
