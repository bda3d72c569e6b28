/*
 * Turns a project's state into the text of data.txt, layerData.txt and camera.txt, and reads those
 * lines back. The writers build "key:value" lines; the readers split each line at its colons,
 * choose by the first part and pass over lines with too few parts. Numbers go through parseInt or
 * parseReal, which give 0 for bad text, and are then mostly clamped, so a damaged value becomes a
 * usable one instead of stopping the load. The functions share no changing state and work on
 * strings alone. Each writer and its reader must change together.
 */
#include "model/ProjectFormat.h"

#include <QLocale>
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "utils/Utils.h"

namespace zt::format {

namespace {

// A header line can have as many parts as a drawing line. Without this list a layer named "a:b:c"
// would give four parts, and redundantDrawingFiles would count it as a drawing.
const QStringList &headerKeys() {
  static const QStringList keys = {"layerName",         "layerOpacity", "layerBlendMode",
                                   "layerClippingMask", "layerLocked",  "audio"};
  return keys;
}

// The four parts are index, length, content flag and label. An empty label still counts, because
// the split keeps the empty text after the last colon.
bool isDrawingLine(const QStringList &parts) {
  return parts.size() >= 4 && !headerKeys().contains(parts[0]);
}

QString flagText(bool b) {
  return b ? QStringLiteral("true") : QStringLiteral("false");
}

// Camera values are stored as whole numbers cut toward zero.
QString cutToInt(double v) {
  // parseInt takes whole numbers only and would read "12.5" as 0, so the fraction has to go before
  // writing: -12.7 becomes "-12". NaN and infinity have no integer form and become 0.
  if (!std::isfinite(v)) return QStringLiteral("0");
  // Held inside what a 64-bit integer can take before the conversion.
  constexpr double limit = 9.2e18;
  return QString::number(static_cast<qint64>(std::clamp(std::trunc(v), -limit, limit)));
}

}  // namespace

QStringList splitLine(const QString &line) {
  return line.split(':');
}

// Undoes the split for values that may hold colons themselves: "layerName:a:b" gives back "a:b".
QString restOfLine(const QStringList &parts) {
  return parts.mid(1).join(':');
}

// Accepts an optional sign followed by ASCII digits. Anything else, such as a space, a lone sign
// or a number beyond 64 bits, gives 0, so callers cannot tell bad text from a written 0.
qint64 parseInt(const QString &text) {
  if (text.isEmpty()) return 0;
  int i = 0;
  if (text[0] == '-' || text[0] == '+') i = 1;
  if (i >= text.size()) return 0;
  for (int j = i; j < text.size(); ++j)
    if (text[j] < '0' || text[j] > '9') return 0;
  bool ok = false;
  const qint64 v = text.toLongLong(&ok, 10);
  return ok ? v : 0;
}

double parseReal(const QString &text) {
  bool ok = false;
  const double v = text.toDouble(&ok);
  if (!ok || !std::isfinite(v)) return 0;
  return v;
}

// Writes the fewest digits that read back as the same double, with at least one decimal: 24 gives
// "24.0" and 23.976 gives "23.976".
QString formatFramesPerSecond(double fps) {
  QString s = QString::number(fps, 'f', QLocale::FloatingPointShortest);
  if (!s.contains('.')) s += ".0";
  return s;
}

QString formatFrameRateShort(double fps) {
  return QString::number(fps, 'f', QLocale::FloatingPointShortest);
}

double roundFrameRate(double fps) {
  return QString::number(fps, 'f', 3).toDouble();
}

// "1.2.3" gives "1.2"; a version with fewer parts comes back whole.
QString versionFirstTwo(const QString &version) {
  return version.split('.').mid(0, 2).join('.');
}

bool isLayerFolderName(const QString &name) {
  if (name.size() != 4) return false;
  for (QChar c : name)
    if (c < '0' || c > '9') return false;
  return true;
}

QString drawingFileName(qint64 index) {
  return padNumber(index, 4) + ".png";
}

// Both kinds of slash are refused on every platform, so a name is judged the same wherever the
// project is opened.
bool isBareFileName(const QString &name) {
  if (name.isEmpty() || name == "." || name == "..") return false;
  for (QChar c : name)
    if (c == '/' || c == '\\' || c == QChar(0)) return false;
  return true;
}

std::optional<QString> soundFileIn(const QString &layerFolder, const QString &name) {
  if (!isBareFileName(name)) return std::nullopt;
  return combinePath(layerFolder, name);
}

bool isUsableCanvasSize(qint64 width, qint64 height) {
  constexpr qint64 maxPixels = qint64(16384) * 16384;
  if (width <= 0 || height <= 0) return false;
  // Checking each side first keeps the product from overflowing: both are at most 2^28 here, so it
  // is at most 2^56. Only the area is limited, so 32768 x 8192 just fits.
  if (width > maxPixels || height > maxPixels) return false;
  return width * height <= maxPixels;
}

// ---- data.txt ------------------------------------------------------------------

QString writeData(const ProjectData &d) {
  QString t;
  t += "appVersion:" + d.appVersion + "\n";
  t += "osVersion:" + d.osVersion + "\n";
  t += "canvasWidth:" + QString::number(d.canvasWidth) + "\n";
  t += "canvasHeight:" + QString::number(d.canvasHeight) + "\n";
  t += "framesPerSecond:" + formatFramesPerSecond(d.framesPerSecond) + "\n";
  // Written unsigned, so opaque white is 4294967295 and not -1. readData parses 64 bits and keeps
  // the low 32, which restores the same colour.
  t += "backgroundColor:" + QString::number(static_cast<quint32>(d.backgroundColor)) + "\n";
  t += "startFrame:" + QString::number(d.startFrame) + "\n";
  t += "endFrame:" + QString::number(d.endFrame) + "\n";
  t += "currentLayer:" + QString::number(d.currentLayer) + "\n";
  t += "currentDrawing:" + QString::number(d.currentDrawing) + "\n";
  t += "currentFrame:" + QString::number(d.currentFrame) + "\n";
  return t;
}

// When a key is repeated the last line wins, and a missing key leaves the field's default. The
// current layer, drawing and frame are passed on unclamped, as their bounds depend on layers that
// are not known here.
DataRead readData(const QStringList &lines) {
  DataRead r;
  r.hadLines = !lines.isEmpty();
  for (const QString &line : lines) {
    const QStringList p = splitLine(line);
    if (p.size() < 2) continue;
    const QString &key = p[0];
    const QString &v = p[1];
    if (key == "framesPerSecond")
      r.framesPerSecond = std::clamp(parseReal(v), kMinFrameRate, kMaxFrameRate);
    else if (key == "backgroundColor")
      r.backgroundColor = static_cast<QRgb>(static_cast<quint64>(parseInt(v)) & 0xFFFFFFFFu);
    else if (key == "startFrame")
      r.startFrame = std::clamp<qint64>(parseInt(v), 1, kMaxFrame);
    else if (key == "endFrame") {
      // -1 is the end of the movie; so is anything else below the first frame.
      const qint64 end = parseInt(v);
      r.endFrame = end < 1 ? -1 : std::min(end, kMaxFrame);
    } else if (key == "currentLayer")
      r.currentLayer = parseInt(v);
    else if (key == "currentDrawing")
      r.currentDrawing = parseInt(v);
    else if (key == "currentFrame")
      r.currentFrame = parseInt(v);
    else if (key == "canvasWidth") {
      r.canvasWidth = parseInt(v);
      // Counts size lines whatever their value, so that a written 0 can be told from a missing
      // line.
      ++r.canvasSizeLines;
    } else if (key == "canvasHeight") {
      r.canvasHeight = parseInt(v);
      ++r.canvasSizeLines;
    }
  }
  return r;
}

// ---- layerData.txt ---------------------------------------------------------------

namespace {

// Every value is one line of the file: a line break pasted into a label or a
// name would start a line of its own.
QString oneLine(QString text) {
  return text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
}

}  // namespace

// The flag is the reverse of isBlank: "1" means the drawing has content. The label comes last
// because it may hold colons; readLayerData joins everything from the fourth part on.
QString drawingLineText(qint64 index, const Drawing &d) {
  return padNumber(index, 4) + ":" + padNumber(d.length, 4) + ":" + (d.isBlank ? "0" : "1") + ":" +
         oneLine(d.label);
}

QString writeLayerData(const Layer &layer) {
  QString t;
  t += "layerName:" + oneLine(layer.name) + "\n";
  t += "layerOpacity:" + QString::number(layer.opacity) + "\n";
  if (layer.isSoundLayer()) {
    t += "audio:" + *layer.audioFile + "\n";
  } else {
    const XoBlendMode *mode = layer.blendMode ? layer.blendMode : &XoBlendMode::normal;
    t += "layerBlendMode:" + QString::fromUtf8(mode->name) + "\n";
    t += "layerClippingMask:" + flagText(layer.clippingMask) + "\n";
  }
  t += "layerLocked:" + flagText(layer.locked) + "\n";
  // The index written is the place in the list, so the lines number the drawings from 0 without
  // gaps, as redundantDrawingFiles requires.
  for (size_t i = 0; i < layer.drawings.size(); ++i)
    t += drawingLineText(qint64(i), layer.drawings[i]) + "\n";
  return t;
}

LayerDataRead readLayerData(const QStringList &lines) {
  LayerDataRead r;
  r.hadLines = !lines.isEmpty();
  for (const QString &line : lines) {
    const QStringList p = splitLine(line);
    if (p.size() < 2) continue;
    const QString &key = p[0];
    if (key == "layerName") {
      r.name = restOfLine(p);
    } else if (key == "layerOpacity") {
      // Clamped before narrowing to int; the other way round 4294967297 would wrap to 1.
      r.opacity = int(std::clamp<qint64>(parseInt(p[1]), 0, kMaxOpacity));
    } else if (key == "layerBlendMode") {
      // An unknown mode name leaves the blend mode as it was.
      if (const XoBlendMode *m = XoBlendMode::byName(p[1])) r.blendMode = m;
    } else if (key == "layerClippingMask") {
      r.clippingMask = p[1] == "true";
    } else if (key == "layerLocked") {
      r.locked = p[1] == "true";
    } else if (key == "audio") {
      // Kept whatever it says, so that the layer stays a sound layer and
      // its line is written back; only a bare name is ever opened.
      const QString name = restOfLine(p);
      // An empty name is not stored, because a present audioFile is what makes a layer a sound
      // layer.
      if (!name.isEmpty()) r.audioFile = name;
    } else if (isDrawingLine(p)) {
      DrawingLine d;
      d.index = parseInt(p[0]);
      if (d.index < 0 || d.index > kMaxDrawingIndex) continue;
      d.length = std::clamp<qint64>(parseInt(p[1]), 0, kMaxDrawingLength);
      d.isBlank = p[2] == "0";
      d.label = p.mid(3).join(':');
      r.drawings.push_back(d);
    }
  }
  // Only a sound layer's lead-in gap may last no frame; the header can come
  // after the drawing lines, so this waits for the whole file.
  if (!r.audioFile)
    for (DrawingLine &d : r.drawings) d.length = std::max<qint64>(d.length, 1);
  return r;
}

// The map sorts by index and lets the last line of a repeated index win. Gaps stay: indices 2, 0,
// 2 give 0 and the second 2.
std::vector<DrawingLine> drawingsInOrder(const std::vector<DrawingLine> &lines) {
  std::map<qint64, DrawingLine> byIndex;
  for (const DrawingLine &d : lines) byIndex[d.index] = d;
  std::vector<DrawingLine> out;
  out.reserve(byIndex.size());
  for (auto &[index, d] : byIndex) out.push_back(d);
  return out;
}

// Lists the PNG files numbered past the last drawing. With lines for 0, 1 and 2, "0003.png" is
// listed and "0002.png" is not.
QStringList redundantDrawingFiles(const QStringList &layerDataLines, const QStringList &fileNames) {
  std::set<qint64> named;
  qint64 lines = 0;
  for (const QString &line : layerDataLines) {
    const QStringList p = splitLine(line);
    if (!isDrawingLine(p)) continue;
    ++lines;
    named.insert(parseInt(p[0]));
  }
  QStringList out;
  // The lines must number the drawings 0..n-1, once each, in any order.
  const qint64 n = qint64(named.size());
  if (n == 0 || n != lines || *named.begin() != 0 || *named.rbegin() != n - 1) return out;
  for (const QString &name : fileNames) {
    if (!name.endsWith(".png")) continue;
    const QString stem = name.chopped(4);
    if (stem.size() < 4) continue;  // not a name the program writes
    bool digits = true;
    for (QChar c : stem) digits = digits && c >= '0' && c <= '9';
    if (!digits) continue;
    bool ok = false;
    const qint64 index = stem.toLongLong(&ok);
    if (ok && index >= n && index <= kMaxDrawingIndex && !named.count(index)) out.append(name);
  }
  return out;
}

// ---- camera.txt ------------------------------------------------------------------

QString writeCamera(qint64 cameraWidth, qint64 cameraHeight, const std::map<qint64, Keyframe> &keyframes,
                    const Keyframe &staticCamera) {
  QStringList lines;
  lines << "cameraWidth:" + QString::number(cameraWidth);
  lines << "cameraHeight:" + QString::number(cameraHeight);
  bool anyKey = false;
  for (const auto &[frame, k] : keyframes) {
    // A negative frame would be read back as the static camera, so such keys are left out.
    if (frame < 0) continue;
    anyKey = true;
    lines << QString::number(frame) + ":" + cutToInt(k.x) + "," + cutToInt(k.y) + "," + cutToInt(k.zoom) +
                 "," + cutToInt(k.rotation) + "," + (k.easeIn ? "ease" : "linear") + "," +
                 (k.easeOut ? "ease" : "linear");
  }
  // The static camera is written only when no key was, and without easing, so its line has four
  // values.
  if (!anyKey)
    lines << "-1:" + cutToInt(staticCamera.x) + "," + cutToInt(staticCamera.y) + "," +
                 cutToInt(staticCamera.zoom) + "," + cutToInt(staticCamera.rotation);
  return lines.join('\n');
}

CameraRead readCamera(const QStringList &lines) {
  CameraRead r;
  r.lineCount = lines.size();
  for (const QString &line : lines) {
    const QStringList p = splitLine(line);
    if (p.size() < 2) continue;
    const QString &key = p[0];
    if (key == "cameraWidth") {
      r.cameraWidth = std::clamp<qint64>(parseInt(p[1]), 1, kMaxCameraSide);
      continue;
    }
    if (key == "cameraHeight") {
      r.cameraHeight = std::clamp<qint64>(parseInt(p[1]), 1, kMaxCameraSide);
      continue;
    }
    const QStringList v = p[1].split(',');
    if (v.size() < 4) continue;
    Keyframe k;
    k.x = std::clamp(double(parseInt(v[0])), -kMaxKeyOffset, kMaxKeyOffset);
    k.y = std::clamp(double(parseInt(v[1])), -kMaxKeyOffset, kMaxKeyOffset);
    k.zoom = std::clamp(double(parseInt(v[2])), kMinKeyZoom, kMaxKeyZoom);
    k.rotation = std::clamp(double(parseInt(v[3])), -kMaxKeyRotation, kMaxKeyRotation);
    // With fewer than six values both easings keep Keyframe's default of true.
    // "12:5,6,100,0,ease,linear" is frame 12 with easeIn true and easeOut false.
    if (v.size() >= 6) {
      k.easeIn = v[4] == "ease";
      k.easeOut = v[5] == "ease";
    }
    // Any negative frame sets the static camera, not just -1. Keys beyond kMaxFrame are dropped,
    // and a repeated frame replaces the earlier key.
    const qint64 frame = parseInt(key);
    if (frame < 0)
      r.staticCamera = k;
    else if (frame <= kMaxFrame)
      r.keyframes[frame] = k;
  }
  return r;
}

// Gives for example "Film - 24fps - 1920x1080".
QString projectInfoText(const QString &projectName, double fps, qint64 canvasWidth, qint64 canvasHeight) {
  return projectName + " - " + formatFrameRateShort(fps) + "fps - " + QString::number(canvasWidth) + "x" +
         QString::number(canvasHeight);
}

}  // namespace zt::format
