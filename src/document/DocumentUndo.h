#pragma once

// Backup checks of the undo steps, shared by the handlers, tests and benches.
// The undo commands and handlers themselves are members of Document.

#include <QImage>
#include <QString>
#include <optional>

namespace zt {

// Cheap checks made before a step changes anything: the file is there and
// its header promises an image of the canvas size (raw), or it is a PNG, or
// the folder holds a layer description.
bool rawBackupLooksRight(const QString &path, qint64 width, qint64 height);
bool pngBackupLooksRight(const QString &path);
bool layerFolderBackupLooksRight(const QString &path);
// The image of a raw backup of exactly width x height; none when the file is
// missing, unreadable or of another size (never a stand-in image).
std::optional<QImage> readRawBackup(const QString &path, qint64 width, qint64 height);
// A canvas-sized image to read a backup into (premultiplied RGBA), reusing
// the pixels last handed over with keepSpareCanvas when they fit.
QImage takeSpareCanvas(int width, int height);
void keepSpareCanvas(QImage image);
// True when no pixel has any coverage.
bool isFullyTransparent(const QImage &image);

}  // namespace zt
