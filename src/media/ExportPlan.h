#pragma once

// The arithmetic of an export: output sizes, where the canvas lands in the
// output, the camera of a frame, the names of the written files and the
// encoder's command line. Pure functions, so every rule is checked by table.

#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTransform>
#include <QtGlobal>
#include <optional>

#include "model/Model.h"

namespace zt {

// What an export writes.
enum class ExportType { quicktime, gif, png };

// "mp4", "gif" or "png".
QString exportExtension(ExportType kind);

// The frame size of an export of a camera of cameraWidth x cameraHeight.
// MP4: the width rounded up to a multiple of 16 and the height scaled with
// it; the encoder needs an even height, so an odd one becomes the next even
// number. GIF: the camera size times gifScale, rounded. PNG: the camera size.
QSize exportOutputSize(ExportType kind, qint64 cameraWidth, qint64 cameraHeight, double gifScale);

// Where the frames are drawn: the output size, its ratio to the camera and
// the canvas rectangle in output pixels (the canvas centred on the camera).
struct ExportGeometry {
  QSize output;
  double sx = 1;
  double sy = 1;
  QRectF canvasRect;
};
ExportGeometry exportGeometry(ExportType kind, qint64 cameraWidth, qint64 cameraHeight, qint64 canvasWidth,
                              qint64 canvasHeight, double gifScale);

// Canvas pixels to output pixels for a frame filmed by `key`: the canvas is
// placed in its rectangle, shifted against the camera's offset, then zoomed
// and turned about the frame's centre.
QTransform exportFrameTransform(const Keyframe &key, const ExportGeometry &g);

// The MP4 bit rate in kilobits per second for a quality (0 best ... 3 low).
int mp4BitRate(int quality);

// The name the save panel proposes for a PNG sequence: the name without its
// extension followed by "_####.png".
QString proposedSequenceName(const QString &name);

// The chosen path with "." and the extension appended unless it already ends
// in it (compared without case).
QString withExportExtension(const QString &path, ExportType kind);

// The numbered file names of a PNG sequence. The last run of "#" in the name
// is replaced by the frame number, zero-padded to the run's length; a name
// without "#" gets "####" before its extension.
struct SequencePattern {
  QString prefix;
  int digits = 4;
  QString suffix;
  QString fileName(qint64 frame) const;
};
SequencePattern sequencePattern(const QString &fileName);

// A real number as ffmpeg is given it: the shortest decimal form that reads
// back as the same value, always with a decimal point ("24.0", "1.5").
QString ffmpegReal(double value);

// The image-sequence pattern of the numbered frames in a folder; a "%" in
// the folder is doubled so ffmpeg reads it as itself.
QString framePattern(const QString &folder);

// Everything the encoder's command line depends on.
struct EncodeRequest {
  ExportType kind = ExportType::quicktime;
  double framesPerSecond = 24;
  QString framesFolder;
  QString output;
  int quality = 1;
  // The mix, when there is one: the file, where the export starts in the
  // movie (seconds) and the mix's whole length (milliseconds). A mix that
  // leaves out part of a long lead-in starts audioLeadMs into the movie;
  // its length counts that lead-in.
  QString audioPath;
  double audioStart = 0;
  qint64 audioDurationMs = 0;
  qint64 audioLeadMs = 0;
  qint64 totalFrames = 0;
  // When valid, the frames come on standard input as raw pixels of this
  // size (rawFramePixelFormat) instead of numbered PNG files in framesFolder.
  QSize rawFrames;
};
// ffmpeg's name for straight-alpha ARGB32 words as this machine stores them.
QString rawFramePixelFormat();
// Seconds into the mix at which an export starts: the playback range's
// first frame (counted from 1) with the range flag, else 0.
double audioStartFor(bool rangeOnly, qint64 startFrame, double framesPerSecond);
// The encoder's arguments after the runner's fixed ones.
QStringList encoderArguments(const EncodeRequest &r);

// ffmpeg can end with success when the disk fills at its last write (the
// end of an MP4 that makes it playable), so an encoded file is read back
// before it takes its name: ffmpeg copies every stream to nowhere, and its
// log tells how many frames it found and how long the file lasts.
QStringList readBackArguments(const QString &file);
struct ReadBack {
  std::optional<qint64> frames;   // the last frame counter of the log
  std::optional<double> seconds;  // the input's "Duration:"
};
ReadBack readBackFromLog(const QString &log);
// Whether a file read back holds every frame of the export and, for an
// MP4, lasts their time within a frame (a GIF keeps its delays in
// hundredths of a second).
bool readBackIsWhole(const ReadBack &r, ExportType kind, qint64 totalFrames, double framesPerSecond);
// The system's reason in an ffmpeg log for a file it could not write ("No
// space left on device"), or empty when it names none.
QString writeErrorInLog(const QString &log);

}  // namespace zt
