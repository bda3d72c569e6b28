#pragma once

// The three description files of a project folder (data.txt, layerData.txt,
// camera.txt) as pure text functions: writers build the whole file, readers
// take its lines and answer what they found, leaving the document to decide
// what to do with missing values. Nothing here touches the disk.

#include <QRgb>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <vector>

#include "model/Model.h"

namespace zt::format {

// The oldest project version whose folder needs no upgrade; what we write
// when the host gives no version of its own.
inline constexpr const char *kCurrentFormatVersion = "2.12";

// ---- the ranges that read values are held in -----------------------------------
// Whatever a file says, numbers are read into these ranges, so that no sum,
// product or conversion the program forms on them can overflow: a layer
// holds at most 10^7 drawings of at most 10^6 frames each, so a layer's
// frames stay below 10^13 and even 10^4 layers' below 10^17 (64-bit sums
// hold 9.2 x 10^18).
inline constexpr qint64 kMaxDrawingIndex = 9'999'999;                            // drawing positions 0..this
inline constexpr qint64 kMaxDrawingLength = 1'000'000;                           // frames one drawing is held
inline constexpr qint64 kMaxFrame = (kMaxDrawingIndex + 1) * kMaxDrawingLength;  // any frame number
inline constexpr double kMinFrameRate = 1;  // what the frame-rate command accepts
inline constexpr double kMaxFrameRate = 30;
inline constexpr int kMaxOpacity = 100;
// The painter draws only within 32767 pixels of the origin, so a camera
// frame, which is rendered whole at export, has no longer side.
inline constexpr qint64 kMaxCameraSide = 32767;
// Camera keys: zoom and rotation as the camera tool sets them; positions
// far beyond any canvas, but well inside what a 32-bit integer holds.
inline constexpr double kMinKeyZoom = 20;
inline constexpr double kMaxKeyZoom = 300;
inline constexpr double kMaxKeyRotation = 720;
inline constexpr double kMaxKeyOffset = 1'000'000'000;

// ---- shared reading rules ------------------------------------------------------
// A line split at every ":"; the value of most keys is parts[1] only.
QStringList splitLine(const QString &line);
// Every part from the second on, joined with ":" again (names and labels).
QString restOfLine(const QStringList &parts);
// Decimal integer with optional sign; anything else (fractions, hex, blanks,
// overflow) reads as 0.
qint64 parseInt(const QString &text);
// Decimal real; anything that is not a finite number reads as 0.
double parseReal(const QString &text);

// "24.0", "12.5", "23.976": shortest exact decimal, always with a point.
QString formatFramesPerSecond(double fps);
// "24", "12.5", "23.976": the frame rate of the project info text.
QString formatFrameRateShort(double fps);
// The frame rate a preference asks for, rounded to three decimals.
double roundFrameRate(double fps);
// The first two numbers of a version such as "2.12.3" joined by "." ("2.12").
QString versionFirstTwo(const QString &version);

// A name of exactly four decimal digits.
bool isLayerFolderName(const QString &name);
// "0007.png"; positions of five or more digits are written in full.
QString drawingFileName(qint64 index);
// A sound file name that stays inside its layer folder: a single path
// component that is neither "." nor "..".
bool isBareFileName(const QString &name);
// The path of a sound layer's file inside its folder; none for a name that
// would lead out of it (such a layer stays a sound layer whose file is
// missing).
std::optional<QString> soundFileIn(const QString &layerFolder, const QString &name);
// A canvas size we can hold in memory: both sides positive and the image no
// larger than 16384 x 16384 pixels.
bool isUsableCanvasSize(qint64 width, qint64 height);

// ---- data.txt --------------------------------------------------------------------
struct ProjectData {
  QString appVersion;
  QString osVersion;
  qint64 canvasWidth = 0;
  qint64 canvasHeight = 0;
  double framesPerSecond = 24.0;
  QRgb backgroundColor = 0xFFFFFFFF;
  qint64 startFrame = 1;
  qint64 endFrame = -1;
  qint64 currentLayer = 0;
  qint64 currentDrawing = 0;
  qint64 currentFrame = 0;
};
QString writeData(const ProjectData &data);

struct DataRead {
  bool hadLines = false;
  std::optional<double> framesPerSecond;
  std::optional<QRgb> backgroundColor;
  std::optional<qint64> startFrame;
  std::optional<qint64> endFrame;
  std::optional<qint64> currentLayer;
  std::optional<qint64> currentDrawing;
  std::optional<qint64> currentFrame;
  std::optional<qint64> canvasWidth;
  std::optional<qint64> canvasHeight;
  int canvasSizeLines = 0;  // lines that gave a width or a height
};
DataRead readData(const QStringList &lines);

// ---- layerData.txt ---------------------------------------------------------------
// A drawing line as read: the index in 0..kMaxDrawingIndex (a line with an
// index outside is dropped), the length in 1..kMaxDrawingLength (0 allowed
// on a sound layer, whose lead-in gap may be empty).
struct DrawingLine {
  qint64 index = 0;
  qint64 length = 0;
  bool isBlank = false;
  QString label;
};
QString drawingLineText(qint64 index, const Drawing &drawing);
QString writeLayerData(const Layer &layer);

struct LayerDataRead {
  bool hadLines = false;
  std::optional<QString> name;
  std::optional<int> opacity;
  // Set only for a name that is one of the blend modes; other names leave
  // the layer as it is.
  const XoBlendMode *blendMode = nullptr;
  std::optional<bool> clippingMask;
  std::optional<bool> locked;
  // Any name that is not empty, as written; soundFileIn decides whether it
  // names a file that may be opened.
  std::optional<QString> audioFile;
  std::vector<DrawingLine> drawings;  // in file order
};
LayerDataRead readLayerData(const QStringList &lines);

// The drawing lines as the drawings they describe: one per index (a later
// line with the same index wins), ascending. Gaps and disorder in the file
// never lose a drawing; the caller renames the files to match.
std::vector<DrawingLine> drawingsInOrder(const std::vector<DrawingLine> &lines);

// The PNG files of a layer folder that no drawing line accounts for, given
// the folder's layerData lines and file names. Only when the lines number
// their drawings exactly 0..n-1 are files of the form "<n or more>.png"
// redundant; lines out of order, with gaps or repeats mean the files are
// still to be renumbered, and a file that a line names is never redundant.
// A file with header lines only accounts for no drawing but also proves
// nothing: its folder keeps every image (the drawings may be about to be
// rebuilt from them).
QStringList redundantDrawingFiles(const QStringList &layerDataLines, const QStringList &fileNames);

// ---- camera.txt ------------------------------------------------------------------
QString writeCamera(qint64 cameraWidth, qint64 cameraHeight, const std::map<qint64, Keyframe> &keyframes,
                    const Keyframe &staticCamera);

struct CameraRead {
  int lineCount = 0;
  std::optional<qint64> cameraWidth;
  std::optional<qint64> cameraHeight;
  std::map<qint64, Keyframe> keyframes;
  std::optional<Keyframe> staticCamera;
};
CameraRead readCamera(const QStringList &lines);

// ---- project info ---------------------------------------------------------------
QString projectInfoText(const QString &projectName, double fps, qint64 canvasWidth, qint64 canvasHeight);

}  // namespace zt::format
