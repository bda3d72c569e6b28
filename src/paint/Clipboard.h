#pragma once

#include <QByteArray>
#include <QImage>
#include <QMimeData>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace zt {

// The names the selection's PNG bytes are offered under on the clipboard:
// the Windows format name, the Apple type identifier and the MIME type, so
// every kind of application finds it.
QStringList clipboardPngFormats();

// Clipboard contents holding the PNG bytes under every name above.
std::unique_ptr<QMimeData> pngMimeData(const QByteArray &png);
// The PNG bytes of clipboard contents (the first name that has them), or
// nothing when no name offers a PNG.
std::optional<QByteArray> pngFromMimeData(const QMimeData *data);

// The largest image a paste accepts: every side at most 32767 pixels (what
// the painter can address) and at most 2^26 pixels in all (256 MiB once
// decoded as 32-bit pixels).
inline constexpr int maxPasteSide = 32767;
inline constexpr qint64 maxPastePixels = qint64(1) << 26;

// The first frame of image bytes as a premultiplied image. The size in the
// file's header is checked before anything is decoded: an image too large
// to hold is refused with `error` set to a message for the artist; bytes
// that are not an image give a null image and an empty error.
struct PastedImage {
  QImage image;
  QString error;
};
PastedImage decodeClipboardImage(const QByteArray &bytes);

// Writes the PNG bytes to the system clipboard (QGuiApplication's).
void writePngToClipboard(const QByteArray &png);
// The PNG bytes on the system clipboard, or nothing.
std::optional<QByteArray> readPngFromClipboard();

// Where a pasted own copy goes when it was copied from a canvas of another
// size: shifted by half the difference, so the selection keeps its place
// relative to the canvas centre (no shift for equal sizes).
QPointF pasteShift(QSize canvas, QSize lifted);

}  // namespace zt
