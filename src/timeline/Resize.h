#pragma once

#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>

#include "model/Model.h"

namespace zt {

// The arithmetic of a change of canvas size. A crop keeps the pixels' size
// and places the old picture by an anchor; a scale stretches it over the new
// canvas. The anchor names the point of the old canvas that keeps its place,
// reading a 3 x 3 grid row by row: 0 top left, 1 top centre, ... 8 bottom
// right. Anything else counts as the centre.

// Where the old picture's top-left corner lands in the new canvas after a
// crop. Real numbers: an odd difference gives a half-pixel offset, and a
// negative offset cuts the picture.
QPointF resizeAnchorOffset(QSize oldSize, QSize newSize, int anchor);

// The rectangle of the new canvas that the whole old picture is drawn into.
QRectF resizeDestination(QSize oldSize, QSize newSize, bool crop, int anchor);

// How far the cycle offsets and camera keys move with a crop, in whole pixels.
// Camera and cycle coordinates are measured from the canvas centre, so the
// shift is half the change of size on the side that is cut or added, and
// nothing for a centred anchor. Halves are cut toward zero.
QPoint resizeCropShift(QSize oldSize, QSize newSize, int anchor);

// A label in the cycle format: "CYCLE", the drawing count, dx, dy, scale in
// percent and the direction, separated by single spaces.
bool isCycleLabel(const QString &label);

// The label after a crop that moved the centre by `shift`. Loops are scaled
// about the canvas centre, so a cycle at scale p must move its offsets by
// shift x (p - 100) / 100 to keep every loop where it was. Labels of fewer
// than five fields, and labels that are not cycles, come back unchanged.
QString cropCycleLabel(const QString &label, QPoint shift);

// The label after scaling the canvas by fx and fy: dx and dy scaled and cut
// to integers. Labels of fewer than four fields, and labels that are not
// cycles, come back unchanged.
QString resizeCycleLabel(const QString &label, double fx, double fy);

// A camera key after a crop: moved by the shift, zoom, rotation and easing
// kept.
Keyframe cropKeyframe(const Keyframe &key, QPoint shift);
// A camera key after scaling: x and y scaled, the rest kept.
Keyframe resizeKeyframe(const Keyframe &key, double fx, double fy);
// The camera size after scaling, each side cut to a whole number.
QSize resizeCameraSize(QSize camera, double fx, double fy);

// The memory that one drawing of the run needs while it is decoded and
// redrawn, as the image cache counts it (old and new image, 4 bytes a pixel,
// 4/3 for overhead), doubled for headroom. Several drawings are processed at
// once only when the cache's remaining budget covers this.
qint64 resizeMemoryNeeded(QSize oldSize, QSize newSize);

// How many drawing tasks may run beyond the finished ones: 4 (so up to five
// at once) when memory allows, else 0 (one at a time).
int resizeAllowance(bool enoughMemory);

// The state one change of canvas size shares between its drawing tasks.
struct ResizeRun {
  QStringList files;   // full paths of the drawing PNGs, in processing order
  QRectF destination;  // where the whole old picture goes in the new canvas
  QSize newSize;
  bool smooth = true;  // filter scaled pixels (the "antialias" preference)
  int allowance = 0;   // tasks that may run beyond the finished ones
  qsizetype finished = 0;
  // Drawings that could not be decoded. They are left exactly as they were:
  // redrawing them would replace the artist's file with an empty picture.
  QStringList unreadable;
  // Told after every finished drawing: finished count, file count.
  std::function<void(qsizetype, qsizetype)> progress;
  // Whether the resize was given up: the drawings not begun yet are skipped
  // (each still counts itself finished).
  std::function<bool()> stopped;
  // The drawings whose new pixels wait beside them (resizePendingPath),
  // to be put in their place once every drawing is done.
  QStringList written;
};

// Where the new pixels of the drawing at `path` wait until the whole resize
// is done: beside it, under a name that is no drawing's. A resize given up
// removes them, and the drawings are as they were.
QString resizePendingPath(const QString &path);

// Every drawing PNG of a working copy: the ".png" files (any case) of each
// layer folder (four-digit name), folders and files in name order.
QStringList drawingFilesOf(const QString &workingCopy);

// Decodes the drawing at `path` and draws it into `destination` of a new
// transparent image of `newSize`. Null when the file cannot be read or
// decoded. Safe to run on a worker thread: it touches nothing shared.
QImage redrawForResize(const QString &path, QSize newSize, QRectF destination, bool smooth);

enum class ResizeOutcome { Written, Unreadable, NotWritten };

// Redraws the drawing file at `path` for the new size and writes it back
// over the same path. An unreadable file is left exactly as it was, and a
// failed write never leaves a partial file.
ResizeOutcome redrawFileForResize(const QString &path, QSize newSize, QRectF destination, bool smooth);
// The same, writing the new pixels to `out` instead.
ResizeOutcome redrawFileForResize(const QString &path, const QString &out, QSize newSize, QRectF destination,
                                  bool smooth);

}  // namespace zt
