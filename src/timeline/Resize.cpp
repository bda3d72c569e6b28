/*
 * Works out where pixels, cycle offsets and camera keys go when the canvas size changes, and
 * redraws drawing files to match. A crop turns the anchor into a destination rectangle for the
 * pixels and a whole-pixel centre shift for labels and keys; a scale uses the two factors fx and
 * fy instead. The redraw functions take the finished rectangle, so they need not know which kind
 * of change is running. Sizes and rectangles come in as parameters, and no state is kept between
 * calls.
 */
#include "timeline/Resize.h"

#include <QFile>
#include <QPainter>
#include <QRegularExpression>
#include <QStringList>

#include "timeline/Cycles.h"
#include "utils/BoundedRead.h"
#include "utils/DrawingContext.h"
#include "utils/FFIBridge.h"
#include "utils/Png.h"
#include "utils/Utils.h"

namespace zt {

namespace {

// Column and row are each 0, 1 or 2, from near to far side. Anchor 5 gives column 2 and row 1, the
// middle of the right edge; an anchor outside 0 to 8 gives 1 for both.
int anchorColumn(int anchor) {
  return anchor >= 0 && anchor <= 8 ? anchor % 3 : 1;
}
int anchorRow(int anchor) {
  return anchor >= 0 && anchor <= 8 ? anchor / 3 : 1;
}

// 0 for the near side, half the difference for the middle, all of it for the
// far side.
double placement(int part, int oldLength, int newLength) {
  const double diff = newLength - oldLength;
  return part == 0 ? 0 : part == 1 ? diff / 2 : diff;
}

// The centre moves by half the change, toward the side that stays put.
int shift(int part, int oldLength, int newLength) {
  // Integer division drops the half toward zero. Widening from 100 to 200 with the left side fixed
  // gives -50, since the old picture now lies further left of the new centre.
  if (part == 0) return (oldLength - newLength) / 2;
  if (part == 2) return (newLength - oldLength) / 2;
  return 0;
}

qint64 truncated(double v) {
  return static_cast<qint64>(v);
}

}  // namespace

QPointF resizeAnchorOffset(QSize oldSize, QSize newSize, int anchor) {
  return {placement(anchorColumn(anchor), oldSize.width(), newSize.width()),
          placement(anchorRow(anchor), oldSize.height(), newSize.height())};
}

QRectF resizeDestination(QSize oldSize, QSize newSize, bool crop, int anchor) {
  if (!crop) return QRectF(0, 0, newSize.width(), newSize.height());
  return QRectF(resizeAnchorOffset(oldSize, newSize, anchor), QSizeF(oldSize));
}

QPoint resizeCropShift(QSize oldSize, QSize newSize, int anchor) {
  return {shift(anchorColumn(anchor), oldSize.width(), newSize.width()),
          shift(anchorRow(anchor), oldSize.height(), newSize.height())};
}

bool isCycleLabel(const QString &label) {
  // An empty field counts, so a doubled space moves the later fields along. Only the first word
  // and a minimum of two fields are checked, which is why the label functions below test the
  // length again before indexing.
  const QStringList fields = label.split(' ');
  return fields.size() >= 2 && fields[0] == QLatin1String("CYCLE");
}

QString cropCycleLabel(const QString &label, QPoint s) {
  if (!isCycleLabel(label)) return label;
  QStringList fields = label.split(' ');
  if (fields.size() < 5) return label;
  // Read as the cycle itself reads them, so "12.5" is 12.5 %.
  const double p = labelDecimal(fields[4]);
  const double dx = labelDecimal(fields[2]);
  const double dy = labelDecimal(fields[3]);
  // With a shift of -50, a scale of 110 and a dx of 10, the new dx is 10 + 50 x 10 / 100 = 15. At
  // 100 % the shift drops out, though a fractional offset is still cut to an integer.
  fields[2] = QString::number(truncated(dx - s.x() * (p - 100) / 100));
  fields[3] = QString::number(truncated(dy - s.y() * (p - 100) / 100));
  return fields.join(' ');
}

QString resizeCycleLabel(const QString &label, double fx, double fy) {
  if (!isCycleLabel(label)) return label;
  QStringList fields = label.split(' ');
  if (fields.size() < 4) return label;
  fields[2] = QString::number(truncated(labelDecimal(fields[2]) * fx));
  fields[3] = QString::number(truncated(labelDecimal(fields[3]) * fy));
  return fields.join(' ');
}

Keyframe cropKeyframe(const Keyframe &key, QPoint s) {
  Keyframe k = key;
  k.x += s.x();
  k.y += s.y();
  return k;
}

Keyframe resizeKeyframe(const Keyframe &key, double fx, double fy) {
  Keyframe k = key;
  k.x *= fx;
  k.y *= fy;
  return k;
}

QSize resizeCameraSize(QSize camera, double fx, double fy) {
  return {static_cast<int>(truncated(camera.width() * fx)),
          static_cast<int>(truncated(camera.height() * fy))};
}

qint64 resizeMemoryNeeded(QSize oldSize, QSize newSize) {
  // Widths and heights are widened to 64 bits before adding and multiplied as doubles, so large
  // canvases do not overflow int.
  const double w = (qint64(oldSize.width()) + newSize.width()) * 4.0;
  const double h = qint64(oldSize.height()) + newSize.height();
  return static_cast<qint64>(2 * (w * h * 4 * 4 / 3));
}

int resizeAllowance(bool enoughMemory) {
  return enoughMemory ? 4 : 0;
}

QStringList drawingFilesOf(const QString &workingCopy) {
  static const QRegularExpression layerFolder(QStringLiteral("^\\d\\d\\d\\d$"));
  QStringList files;
  for (const QString &folder : contentsOfDir(workingCopy)) {
    const QString dir = combinePath(workingCopy, folder);
    if (!layerFolder.match(folder).hasMatch() || !isDirectory(dir)) continue;
    for (const QString &name : contentsOfDir(dir)) {
      const QString path = combinePath(dir, name);
      // The extension includes its dot. A directory whose name ends in .png is passed over.
      if (pathExtension(name).toLower() == QLatin1String(".png") && !isDirectory(path)) files << path;
    }
  }
  return files;
}

QImage redrawForResize(const QString &path, QSize newSize, QRectF destination, bool smooth) {
  QFile file;
  // The size is tested before readAll, so an oversized file is refused without being loaded into
  // memory.
  if (openRegularFile(file, path) != ReadFailure::None || file.size() > readLimit::picture) return QImage();
  const QByteArray bytes = file.readAll();
  QImage old = decodePng(bytes);
  // Our own writer makes every drawing, but a file put there by hand in
  // another format Qt reads is still a picture worth keeping.
  if (old.isNull()) old = QImage::fromData(bytes);
  if (old.isNull()) return QImage();
  // Only a smooth redraw that fills the whole canvas and really changes the size goes this way.
  // Crops with an offset, unsmoothed scales and pictures already at the new size are painted
  // below.
  if (smooth && destination == QRectF(QPointF(0, 0), QSizeF(newSize)) && old.size() != newSize) {
    // A plain scale: Qt's smooth scaling averages every source pixel when
    // shrinking, where a filtered draw would sample and alias fine lines.
    return old.scaled(newSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
  }
  DrawingContext surface(newSize.width(), newSize.height());
  QPainter &painter = surface.canvas();
  painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
  painter.drawImage(destination, old);
  return surface.getImageFinal();
}

ResizeOutcome redrawFileForResize(const QString &path, QSize newSize, QRectF destination, bool smooth) {
  return redrawFileForResize(path, path, newSize, destination, smooth);
}

ResizeOutcome redrawFileForResize(const QString &path, const QString &out, QSize newSize, QRectF destination,
                                  bool smooth) {
  // The source file is opened and closed inside this call, so it is no longer held when the
  // encoder writes, even if out is the same path. A null image returns before anything is written.
  const QImage image = redrawForResize(path, newSize, destination, smooth);
  if (image.isNull()) return ResizeOutcome::Unreadable;
  return FFIBridge::pngEncodeImage(out, image) ? ResizeOutcome::Written : ResizeOutcome::NotWritten;
}

QString resizePendingPath(const QString &path) {
  return path + QStringLiteral(".resized");
}

}  // namespace zt
