/*
 * Works out what an export needs before and after encoding: frame size, canvas placement, file
 * names, ffmpeg's arguments and the meaning of its log. exportOutputSize settles the size,
 * exportGeometry derives scales and the canvas rectangle from it, and exportFrameTransform joins
 * those with a keyframe. encoderArguments turns an EncodeRequest into the encoding command. For
 * the check afterwards, readBackArguments builds a second command, whose log passes through
 * readBackFromLog to readBackIsWhole. Results depend on the arguments, except that
 * exportFrameProblem also tries the memory at hand.
 */
#include "media/ExportPlan.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <charconv>
#include <cmath>

#include "media/ExportLimits.h"
#include "media/FFmpeg.h"
#include "timeline/Camera.h"
#include "utils/ImagesCache.h"

namespace zt {

QString exportExtension(ExportType kind) {
  switch (kind) {
    case ExportType::quicktime:
      return QStringLiteral("mp4");
    case ExportType::gif:
      return QStringLiteral("gif");
    case ExportType::png:
      break;
  }
  return QStringLiteral("png");
}

QSize exportOutputSize(ExportType kind, qint64 cameraWidth, qint64 cameraHeight, double gifScale) {
  const qint64 w = std::max<qint64>(1, cameraWidth), h = std::max<qint64>(1, cameraHeight);
  switch (kind) {
    case ExportType::quicktime: {
      // A width that already fits keeps the camera's height, plus one if odd: 1920 x 1081 becomes
      // 1920 x 1082.
      if (w % 16 == 0) return QSize(int(w), int(h + (h % 2)));
      // 1000 x 563 gives 63 * 16 = 1008 wide; the height 567.5 is cut to 567, then made even as
      // 568.
      const qint64 width = (w / 16 + 1) * 16;
      qint64 height = qint64(double(width) / double(w) * double(h));
      // libx264 refuses an odd height with 4:2:0 colour.
      if (height % 2) ++height;
      return QSize(int(width), int(std::max<qint64>(2, height)));
    }
    case ExportType::gif: {
      // The clamp keeps a GIF from outgrowing the camera; a scale of 0 still yields 1 x 1.
      const double s = std::clamp(gifScale, 0.0, 1.0);
      return QSize(std::max(1, int(std::round(double(w) * s))), std::max(1, int(std::round(double(h) * s))));
    }
    case ExportType::png:
      break;
  }
  return QSize(int(w), int(h));
}

QString exportFrameProblem(QSize output) {
  const QString size = QString::number(output.width()) + " x " + QString::number(output.height());
  // The painter reaches 32767 pixels from the origin; the frames are
  // composed and encoded whole.
  constexpr int maxSide = 32767;
  if (output.width() < 1 || output.height() < 1 || output.width() > maxSide || output.height() > maxSide ||
      qint64(output.width()) * output.height() > kMaxImagePixels)
    return "A frame of " + size + " is larger than an image can be.";
  // A trial allocation: QImage is null when its memory cannot be had. The image is freed at once,
  // so success reserves nothing for the export.
  if (QImage(output, QImage::Format_ARGB32_Premultiplied).isNull())
    return "There is not enough memory for a frame of " + size + ".";
  return {};
}

ExportGeometry exportGeometry(ExportType kind, qint64 cameraWidth, qint64 cameraHeight, qint64 canvasWidth,
                              qint64 canvasHeight, double gifScale) {
  ExportGeometry g;
  g.output = exportOutputSize(kind, cameraWidth, cameraHeight, gifScale);
  const double cw = double(std::max<qint64>(1, cameraWidth)), ch = double(std::max<qint64>(1, cameraHeight));
  // The two scales can differ, since MP4 rounding treats each side apart: 1000 x 563 made 1008 x
  // 568 gives 1.008 and about 1.0089.
  g.sx = g.output.width() / cw;
  g.sy = g.output.height() / ch;
  // Negative when the canvas is larger than the camera. For a 1200 wide canvas, a 1000 wide camera
  // and 1008 output pixels, left is -100.8 and the width 1209.6, so both sides overhang equally.
  const double left = (cw - double(canvasWidth)) / 2 * g.sx;
  const double top = (ch - double(canvasHeight)) / 2 * g.sy;
  g.canvasRect = QRectF(left, top, g.output.width() * double(canvasWidth) / cw,
                        g.output.height() * double(canvasHeight) / ch);
  return g;
}

QTransform exportFrameTransform(const Keyframe &key, const ExportGeometry &g) {
  const double w = g.output.width(), h = g.output.height();
  // In a QTransform product the left factor acts first. The rectangle's corner is already in
  // output pixels, so it must be added after scaling.
  const QTransform place =
      QTransform::fromScale(g.sx, g.sy) * QTransform::fromTranslate(g.canvasRect.left(), g.canvasRect.top());
  // Each call here acts on points before the ones above it, so read upwards: offset, centre to the
  // origin, zoom, turn, centre back. Offset and rotation are negated because the picture moves
  // against the camera.
  QTransform camera;
  camera.translate(w / 2, h / 2);
  camera.rotate(-key.rotation);
  const double z = divisibleZoom(key.zoom) / 100;
  camera.scale(z, z);
  camera.translate(-w / 2, -h / 2);
  camera.translate(-key.x * g.sx, -key.y * g.sy);
  return place * camera;
}

int mp4BitRate(int quality) {
  switch (quality) {
    case 2:
      return 6000;
    case 3:
      return 2000;
    // Takes 0, 1 and values out of range; encoderArguments sets 0 apart from 1 by its keyframe
    // interval.
    default:
      return 10000;
  }
}

QString proposedSequenceName(const QString &name) {
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  // A dot in first place starts a name, not an extension: ".walk" stays whole, while "Walk.v2.x"
  // becomes "Walk.v2".
  const QString stem = dot > 0 ? name.left(dot) : name;
  return stem + QStringLiteral("_####.png");
}

QString withExportExtension(const QString &path, ExportType kind) {
  const QString ext = QStringLiteral(".") + exportExtension(kind);
  if (path.toLower().endsWith(ext)) return path;
  return path + ext;
}

QString SequencePattern::fileName(qint64 frame) const {
  QString number = QString::number(frame);
  // The width is a minimum: with 4 digits, 7 becomes "0007" and 12345 keeps its five, so large
  // frame numbers stay distinct.
  if (number.size() < digits) number = QString(digits - number.size(), QLatin1Char('0')) + number;
  return prefix + number + suffix;
}

SequencePattern sequencePattern(const QString &fileName) {
  SequencePattern p;
  const int last = fileName.lastIndexOf(QLatin1Char('#'));
  if (last < 0) {
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    p.prefix = dot > 0 ? fileName.left(dot) : fileName;
    p.digits = 4;
    p.suffix = QStringLiteral(".png");
    return p;
  }
  // Walks back to the start of the last run: "a#_##.png" gives prefix "a#_", 2 digits and suffix
  // ".png".
  int first = last;
  while (first > 0 && fileName[first - 1] == QLatin1Char('#')) --first;
  p.prefix = fileName.left(first);
  p.digits = last - first + 1;
  p.suffix = fileName.mid(last + 1);
  return p;
}

QString ffmpegReal(double value) {
  if (!std::isfinite(value)) return QStringLiteral("0.0");
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  QString text = QString::fromLatin1(buffer, int(r.ptr - buffer));
  // 24 comes out as "24" and gains ".0"; an exponent form is left alone, as a suffix after the
  // exponent would spoil the number.
  if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) text += QStringLiteral(".0");
  return text;
}

QString framePattern(const QString &folder) {
  QString escaped = FFmpeg::fileArgument(folder);
  // Must come before the pattern is appended, or its own "%04d" would be doubled too: "/a/50%"
  // gives "/a/50%%/%04d.png".
  escaped.replace(QLatin1Char('%'), QStringLiteral("%%"));
  return escaped + QStringLiteral("/%04d.png");
}

double audioStartFor(bool rangeOnly, qint64 startFrame, double framesPerSecond) {
  if (!rangeOnly || framesPerSecond <= 0) return 0;
  // Frame 25 at 24 frames per second starts at 24 / 24 = 1 second; a start below 1 counts as frame
  // 1.
  return double(std::max<qint64>(1, startFrame) - 1) / framesPerSecond;
}

QString rawFramePixelFormat() {
  // 32-bit ARGB words: bytes B, G, R, A on a little-endian machine.
  return Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? QStringLiteral("bgra") : QStringLiteral("argb");
}

// The order matters: ffmpeg applies options to the next file named, so each input's options stand
// before its "-i" and the encoding options between the last input and the output.
QStringList encoderArguments(const EncodeRequest &r) {
  QStringList a;
  // Raw pixels carry no header, so format, size and rate must all be spelled out.
  if (r.rawFrames.isValid())
    a << QStringLiteral("-f") << QStringLiteral("rawvideo") << QStringLiteral("-pix_fmt")
      << rawFramePixelFormat() << QStringLiteral("-s")
      << QString::number(r.rawFrames.width()) + QLatin1Char('x') + QString::number(r.rawFrames.height())
      << QStringLiteral("-framerate") << ffmpegReal(r.framesPerSecond) << QStringLiteral("-i")
      << QStringLiteral("-");
  else
    a << QStringLiteral("-framerate") << ffmpegReal(r.framesPerSecond) << QStringLiteral("-i")
      << framePattern(r.framesFolder);
  const QString out = FFmpeg::fileArgument(r.output);
  if (r.kind == ExportType::gif) {
    // The frames are split in two: one copy yields the palette, the other is drawn with it.
    // Quality and sound play no part here.
    a << QStringLiteral("-vf") << QStringLiteral("split[s0][s1];[s0]palettegen[p];[s1][p]paletteuse") << out;
    return a;
  }
  const bool audio = !r.audioPath.isEmpty();
  // The file begins audioLeadMs into the movie: a start before that delays
  // the sound by the rest of the lead-in (as silence at the front, so the
  // sound still starts with the movie), a later one seeks into it.
  const double lead = double(r.audioLeadMs) / 1000.0;
  // With a lead of 2 s, a start of 0.5 delays the sound by 1500 ms, and a start of 3 seeks 1 s
  // into the file.
  const bool delayed = audio && r.audioStart < lead;
  if (audio) {
    if (!delayed) a << QStringLiteral("-ss") << ffmpegReal(r.audioStart - lead);
    a << QStringLiteral("-i") << FFmpeg::fileArgument(r.audioPath);
  }
  a << QStringLiteral("-c:v") << QStringLiteral("h264");
  // A group of one picture makes each frame a keyframe.
  if (r.quality == 0) a << QStringLiteral("-g") << QStringLiteral("1");
  const QString b = QString::number(mp4BitRate(r.quality)) + QLatin1Char('k');
  a << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p") << QStringLiteral("-b:v") << b
    << QStringLiteral("-maxrate") << b << QStringLiteral("-bufsize") << b;
  if (audio) {
    // The sound is cut or padded with silence to the frames' own time, so
    // the movie lasts exactly its frames, whatever the mix holds. Plain
    // decimals: filter options take no exponent.
    QStringList filters;
    if (delayed)
      filters << QStringLiteral("adelay=delays=") + QString::number((lead - r.audioStart) * 1000.0, 'f', 3) +
                     QStringLiteral(":all=1");
    // apad alone adds silence without end, so it goes in only together with the atrim that stops
    // it. Both follow adelay, so the delay counts towards the duration: 48 frames at 24 give
    // 2.000000.
    if (r.framesPerSecond > 0 && r.totalFrames > 0)
      filters << QStringLiteral("apad")
              << QStringLiteral("atrim=duration=") +
                     QString::number(double(r.totalFrames) / r.framesPerSecond, 'f', 6);
    if (!filters.isEmpty()) a << QStringLiteral("-af") << filters.join(QLatin1Char(','));
    a << QStringLiteral("-c:a") << QStringLiteral("aac");
  }
  a << out;
  return a;
}

QStringList readBackArguments(const QString &file) {
  // "-map 0" takes in every stream instead of ffmpeg's default choice, and "copy" passes them on
  // without decoding.
  return {QStringLiteral("-i"), FFmpeg::fileArgument(file), QStringLiteral("-map"),
          QStringLiteral("0"),  QStringLiteral("-c"),       QStringLiteral("copy"),
          QStringLiteral("-f"), QStringLiteral("null"),     QStringLiteral("-")};
}

ReadBack readBackFromLog(const QString &log) {
  ReadBack r;
  static const QRegularExpression frame(QStringLiteral("frame=\\s*(\\d+)"));
  // The counter is repeated as ffmpeg works, so later matches overwrite earlier ones; with no
  // readable counter, frames stays unset.
  for (auto it = frame.globalMatch(log); it.hasNext();) {
    bool ok = false;
    const qint64 n = it.next().captured(1).toLongLong(&ok);
    if (ok) r.frames = n;
  }
  static const QRegularExpression duration(QStringLiteral("Duration: (\\d+):(\\d\\d):(\\d\\d(?:\\.\\d+)?)"));
  // "00:01:02.50" gives 62.5; a duration that is not in this form leaves seconds unset, which
  // fails the MP4 check.
  if (const QRegularExpressionMatch m = duration.match(log); m.hasMatch())
    r.seconds = m.captured(1).toDouble() * 3600 + m.captured(2).toDouble() * 60 + m.captured(3).toDouble();
  return r;
}

bool readBackIsWhole(const ReadBack &r, ExportType kind, qint64 totalFrames, double framesPerSecond) {
  if (!r.frames || *r.frames != totalFrames) return false;
  if (kind != ExportType::quicktime || framesPerSecond <= 0) return true;
  const double frame = 1.0 / framesPerSecond;
  // For 48 frames at 24 the file must last 2 s give or take 0.0417: 2.04 passes, 2.05 does not.
  return r.seconds && std::abs(*r.seconds - double(totalFrames) * frame) <= frame;
}

QString writeErrorInLog(const QString &log) {
  // "Error writing trailer of /x/Walk.mp4: No space left on device": the
  // reason follows the last ": ".
  const QStringList lines = log.split(QRegularExpression(QStringLiteral("[\\r\\n]+")), Qt::SkipEmptyParts);
  // Searched from the end, so the latest matching line gives the reason.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (!it->startsWith(QLatin1String("Error writing")) && !it->startsWith(QLatin1String("Error closing")) &&
        !it->contains(QLatin1String("No space left")) && !it->contains(QLatin1String("File too large")))
      continue;
    const qsizetype colon = it->lastIndexOf(QLatin1String(": "));
    // The last ": " is used because a path may hold one itself; a line without any is returned
    // whole.
    return colon < 0 ? it->trimmed() : it->mid(colon + 2).trimmed();
  }
  return {};
}

}  // namespace zt
