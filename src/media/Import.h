#pragma once

// What importing outside files needs that touches no document: the order of
// an image sequence, the ffmpeg command lines of video and sound import, the
// description file of a sound layer, and the decoding of every accepted image
// format with its size measured before anything is allocated.
//
// Every imported file is treated as hostile: a declared size is checked
// before decoding, ffmpeg is told which demuxer to use and may open local
// files only, so a file cannot make it read anything but itself.

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace zt {
class FFmpegControl;
}

namespace zt::import {

// ---- sequences -------------------------------------------------------------
// Compares texts character by character; where they first differ inside runs
// of decimal digits the runs compare by value ("img2" before "img10"). Equal
// values with different zero padding fall back to the plain text order so the
// order is total.
bool naturalLess(const QString &a, const QString &b);
QStringList naturalSorted(QStringList paths);

// The paths whose extension, in lower case, is "." and one of `extensions`,
// in their given order.
QStringList filesMatch(const QStringList &paths, const QStringList &extensions);
// The dropped paths no import reads: neither an image, a video nor a sound
// by their extension, nor a project folder (a folder ending in ".zt").
QStringList notImportable(const QStringList &paths);
// The message naming them (names only, each on one line; a long list ends
// with how many more there are).
QString notImportedText(const QStringList &paths);

// ---- fitting -----------------------------------------------------------------
// Where an image of `image` size goes on a W x H canvas: reduced to fit
// keeping its aspect (never enlarged), centred.
QRectF fitRect(QSize image, qint64 canvasWidth, qint64 canvasHeight);
// The canvas-sized transparent image with `image` drawn into fitRect;
// smooth filtering when `smooth`.
QImage fitOntoCanvas(const QImage &image, qint64 canvasWidth, qint64 canvasHeight, bool smooth);

// ---- ffmpeg command lines (without the runner's fixed leading arguments) -----
// The scale and pad filter that fits every frame inside W x H keeping its
// aspect (enlarging or reducing), centred on transparency.
QString videoFilter(qint64 canvasWidth, qint64 canvasHeight);
// "<folder>/%04d.png" with every "%" of the folder doubled, so a folder name
// holding "%" is not read as part of the pattern.
QString framesPattern(const QString &layerFolder);
// The input arguments for a file: its demuxer named by its extension, local
// files only, then "-i" and the absolute path.
QStringList inputArguments(const QString &path);
QStringList countFramesArguments(const QString &video);
// The frames a video import takes at most: the first ones, numbered in four
// digits; the artist is told when a video has more.
inline constexpr qint64 kMaxVideoFrames = 10'000;
QString videoCutMessage(const QString &video, qint64 frames);
QStringList decodeFramesArguments(const QString &video, qint64 canvasWidth, qint64 canvasHeight,
                                  const QString &layerFolder);
// The sound track of a video (or any sound file) as a WAV file.
QStringList extractSoundArguments(const QString &source, const QString &wav);

// ---- sound layers --------------------------------------------------------------
// Frames of a clip: the whole part of seconds x fps, at least 1.
qint64 clipFrames(double seconds, double framesPerSecond);
// A name safe for one line of a description file: CR and LF become spaces.
QString oneLineName(QString name);
// The sound file's name inside the layer folder: the base name on one line,
// never "." or ".." and never holding "/"; "sound" and the extension when
// nothing is left.
QString soundFileName(const QString &sourcePath);
// The five lines of a new sound layer's layerData.txt.
QString soundLayerData(const QString &layerName, const QString &audioName, double seconds,
                       double framesPerSecond);

// ---- images ----------------------------------------------------------------------
// The largest image import accepts: every side at most 32767 pixels and at
// most 2^26 pixels in all.
inline constexpr qint64 kMaxImportSide = 32767;
inline constexpr qint64 kMaxImportPixels = qint64(1) << 26;
bool importSizeAllowed(QSize size);

struct DecodedImage {
  QImage image;   // premultiplied; null when refused
  QString error;  // set when the image was refused: too large, or damaged
};
// The size an image file declares, read from its header only; invalid when
// it cannot be told.
QSize declaredImageSize(const QString &path);
// Decodes the first frame of any accepted image format (Qt's readers, libheif
// for heif/heic, ffmpeg's decoder for psd). A file that cannot be decoded,
// or one declaring more than the import limit, is refused with a message
// and no image. A format read by ffmpeg (needsConversion) is decoded from
// `converted`, what convertForDecoding gave; without it, it is refused.
// Safe on any thread.
DecodedImage decodeImage(const QString &path, const std::optional<QByteArray> &converted = std::nullopt);
// Whether decodeImage needs the file converted by ffmpeg first (psd).
bool needsConversion(const QString &path);
// The ffmpeg arguments that write the first frame of `path` as PNG on the
// standard output.
QStringList conversionArguments(const QString &path);
// How a conversion ended, when it gave no picture.
enum class ConversionEnd { done, failed, stopped, timedOut };
struct Converted {
  std::optional<QByteArray> bytes;  // the PNG; none when the run gave none
  ConversionEnd end = ConversionEnd::done;
};
// Runs the conversion decodeImage needs for `path`, through the ffmpeg
// runner on this thread's event loop: bounded in time by the file's size,
// stopped by `control`. A file that is refused anyway (too large, not a
// regular file) is not converted. Throws nothing.
QCoro::Task<Converted> convertForDecoding(QString path, std::shared_ptr<FFmpegControl> control = {});
// The one-line reason a conversion that ran out of time gives.
QString timedOutMessage(const QString &path);
// The message shown for a refused image.
QString tooLargeMessage(const QString &path, QSize size);
// The message after a sequence in which the named images could not be read
// (they became blank drawings); names the first few.
QString unreadableImagesMessage(const QStringList &names);

}  // namespace zt::import
