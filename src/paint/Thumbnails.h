#pragma once

// The small picture of a project's first frame that the project browser
// shows beside each project: the background colour, then every drawing
// layer's first drawing with the layer's opacity, blend mode and clipping
// group, fitted into the picture with the canvas's aspect ratio.
//
// The project folder is only ever read. A folder written by a version before
// 2.0 is first copied into the temporary folder and the copy is upgraded and
// read instead, then deleted.

#include <qcoro/qcorotask.h>

#include <QImage>
#include <QRectF>
#include <QSize>
#include <QString>

namespace zt::Thumbnails {

// Where the canvas goes inside a width x height picture: the longer side
// fills it, the other is truncated to whole pixels, and the rectangle is
// centred (its corners may end in .5). Empty for an unusable canvas.
QRectF pictureRect(double canvasWidth, double canvasHeight, int width, int height);

// A drawing file decoded at exactly width x height (a transparent pixel
// when it cannot be read), filtered when `smooth`.
QImage decodeAtSize(const QString &path, int width, int height, bool smooth = true);

// Composes the picture of a project folder of the current format, at once.
// Any failure (an unusable canvas size, an unknown blend-mode name) is
// printed and gives a fully transparent picture. `smooth` chooses filtered
// sampling, as the "antialias" setting does for every drawing.
QImage compose(const QString &projectFolder, int width = 50, int height = 50, bool smooth = true);

// The picture of any project folder: the composition runs on a worker
// thread; a folder of an earlier format is composed from an upgraded scratch
// copy.
QCoro::Task<QImage> getThumbnail(QString projectFolder, int width = 50, int height = 50, bool smooth = true);

}  // namespace zt::Thumbnails
