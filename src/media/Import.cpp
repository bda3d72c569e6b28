/*
 * Prepares images, videos and sounds from outside for use as layers: it orders and sorts out
 * paths, builds ffmpeg argument lists, writes the text of a sound layer and decodes pictures to
 * premultiplied ARGB. Only convertForDecoding starts ffmpeg here; the video and sound helpers
 * return arguments for a caller to run. A picture takes two steps: convertForDecoding awaits a PNG
 * made from a PSD, then decodeImage takes those bytes, or reads the other formats itself. Both
 * first hold the size from declaredImageSize to importSizeAllowed, so a picture that declares too
 * large a size is refused before its pixels are unpacked. No state is kept here between calls.
 */
#include "media/Import.h"

#include <libheif/heif.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QtEndian>
#include <algorithm>
#include <cmath>

#include "media/FFmpeg.h"
#include "utils/BoundedRead.h"
#include "utils/Png.h"
#include "utils/Utils.h"

namespace zt::import {

// ---- sequences -------------------------------------------------------------------

bool naturalLess(const QString &a, const QString &b) {
  // Walks both strings together, comparing digit runs as numbers and everything else character by
  // character, so "frame2" comes before "frame10".
  const qsizetype na = a.size(), nb = b.size();
  qsizetype i = 0, j = 0;
  while (i < na && j < nb) {
    const QChar ca = a[i], cb = b[j];
    // isDigit() also accepts digits of other scripts, while the scans below take only '0' to '9'.
    // Without the ASCII test two such digits would give empty runs, and the loop would never
    // advance.
    if (ca.isDigit() && cb.isDigit() && ca.unicode() < 128 && cb.unicode() < 128) {
      qsizetype ei = i, ej = j;
      while (ei < na && a[ei].unicode() >= '0' && a[ei].unicode() <= '9') ++ei;
      while (ej < nb && b[ej].unicode() >= '0' && b[ej].unicode() <= '9') ++ej;
      // Compare the runs by value without converting: strip leading zeros,
      // then the longer run is larger, else the first differing digit decides.
      qsizetype si = i, sj = j;
      while (si < ei - 1 && a[si] == u'0') ++si;
      while (sj < ej - 1 && b[sj] == u'0') ++sj;
      // The stripping stops one short of the end, so "000" keeps a single "0". For "007" against
      // "10" the lengths left are 1 and 2, so 7 sorts first. Working on lengths means a run of any
      // length cannot overflow.
      const qsizetype la = ei - si, lb = ej - sj;
      if (la != lb) return la < lb;
      for (qsizetype k = 0; k < la; ++k)
        if (a[si + k] != b[sj + k]) return a[si + k] < b[sj + k];
      // Equal in value: both indexes jump past their whole runs, which may differ in length, as
      // with "01" and "1".
      i = ei;
      j = ej;
      continue;
    }
    if (ca != cb) return ca < cb;
    ++i;
    ++j;
  }
  // At least one string is used up here, so the one with characters left sorts later: "a" before
  // "a1".
  if ((na - i) != (nb - j)) return (na - i) < (nb - j);
  // Names that differ only in leading zeros, such as "a01" and "a1", are settled by plain
  // comparison, so only identical strings count as equal.
  return a < b;
}

QStringList naturalSorted(QStringList paths) {
  std::stable_sort(paths.begin(), paths.end(), naturalLess);
  return paths;
}

// Extensions are listed without the dot and must be lower case, since only the path's side is
// lowered. The order of the paths is kept.
QStringList filesMatch(const QStringList &paths, const QStringList &extensions) {
  QStringList out;
  for (const QString &p : paths) {
    const QString ext = pathExtension(p).toLower();
    for (const QString &e : extensions)
      if (ext == "." + e) {
        // Stopping at the first match keeps a path from being listed twice when an extension
        // occurs twice.
        out << p;
        break;
      }
  }
  return out;
}

// A project counts only when it is a folder; a plain file ending in .zt is reported as not
// importable unless one of the format lists names that extension.
QStringList notImportable(const QStringList &paths) {
  QStringList out;
  for (const QString &p : paths) {
    const bool project = pathExtension(p).toLower() == QLatin1String(".zt") && isDirectory(p);
    if (project || !filesMatch({p}, imageFormats()).isEmpty() || !filesMatch({p}, videoFormats()).isEmpty() ||
        !filesMatch({p}, audioFormats()).isEmpty())
      continue;
    out << p;
  }
  return out;
}

QString notImportedText(const QStringList &paths) {
  // A drop of a whole folder's files must still fit on the screen.
  constexpr qsizetype shown = 10;
  QStringList names;
  for (qsizetype i = 0; i < paths.size() && i < shown; ++i) {
    const QString name = lastPathComponent(paths[i]);
    names << oneLineName(name.isEmpty() ? paths[i] : name);
  }
  // With 12 paths, ten names are listed, followed by "and 2 more".
  if (paths.size() > shown) names << QStringLiteral("and %1 more").arg(paths.size() - shown);
  return QStringLiteral("Not imported: only images, videos, sounds and projects can be imported.\n\n") +
         names.join(QLatin1Char('\n'));
}

// ---- fitting -----------------------------------------------------------------------

QRectF fitRect(QSize image, qint64 W, qint64 H) {
  // Only ever shrinks: an image that fits keeps its size and is centred. The side that is tighter
  // sets the scale. For 4000 x 1000 on a 2000 x 1000 canvas, 2 > 4 is false, so the width becomes
  // 2000 and the height 2000 * 1000 / 4000 = 500, placed at y = 250.
  double w = image.width(), h = image.height();
  if (w > W || h > H) {
    if (double(W) / double(H) > w / h) {
      w = double(H) * image.width() / image.height();
      h = double(H);
    } else {
      h = double(W) * image.height() / image.width();
      w = double(W);
    }
  }
  return QRectF(double(W) / 2 - w / 2, double(H) / 2 - h / 2, w, h);
}

QImage fitOntoCanvas(const QImage &image, qint64 W, qint64 H, bool smooth) {
  QImage out(int(W), int(H), QImage::Format_ARGB32_Premultiplied);
  // A canvas that could not be allocated comes back null, so callers must check for it.
  if (out.isNull()) return out;
  out.fill(Qt::transparent);
  // An empty image gives a fully transparent canvas. Leaving here also keeps a zero height out of
  // the divisions in fitRect.
  if (image.isNull() || image.width() <= 0 || image.height() <= 0) return out;
  QPainter p(&out);
  p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
  p.drawImage(fitRect(image.size(), W, H), image);
  return out;
}

// ---- command lines ---------------------------------------------------------------------

QString videoFilter(qint64 W, qint64 H) {
  // Unlike fitRect this also enlarges. For a 1920 x 1080 canvas, a 1000 x 1000 video scales to
  // min(1080, 1920) by min(1080, 1920), so 1080 x 1080, and pad then adds (1920 - 1080) / 2 = 420
  // on the left. The commas inside min() are escaped because a bare comma would end the filter.
  // The rgba format comes before pad so that the transparent border has an alpha channel to go
  // into.
  const QString w = QString::number(W), h = QString::number(H);
  return "scale=min(iw*" + h + "/ih\\," + w + "):min(" + h + "\\,ih*" + w + "/iw),format=rgba,pad=" + w +
         ":" + h + ":(" + w + "-iw)/2:(" + h + "-ih)/2:color=#00000000";
}

QString framesPattern(const QString &layerFolder) {
  // ffmpeg reads the whole path as a number pattern, so a percent sign in the folder must be
  // doubled: "/a/50%" becomes "/a/50%%/%04d.png". The doubling has to happen before the real %04d
  // is appended.
  QString folder = FFmpeg::fileArgument(layerFolder);
  folder.replace(QLatin1Char('%'), QStringLiteral("%%"));
  return folder + "/%04d.png";
}

namespace {
// The demuxer for each accepted extension. Naming it keeps ffmpeg from
// probing the content: a file called .mp4 holding a playlist or a concat
// script would otherwise be followed to other files.
QString demuxerFor(const QString &path) {
  const QString ext = pathExtension(path).toLower();
  if (ext == ".mov" || ext == ".mp4" || ext == ".m4v" || ext == ".m4a") return QStringLiteral("mov");
  if (ext == ".wav") return QStringLiteral("wav");
  if (ext == ".mp3") return QStringLiteral("mp3");
  if (ext == ".aif" || ext == ".aiff") return QStringLiteral("aiff");
  if (ext == ".psd") return QStringLiteral("psd_pipe");
  // Without a name here inputArguments leaves out -f, and ffmpeg picks the demuxer itself.
  return QString();
}
}  // namespace

// ffmpeg applies options to the next file named, so the whitelist and the demuxer must stand
// before -i. The whitelist limits what the input may open to the file protocol.
QStringList inputArguments(const QString &path) {
  QStringList args{QStringLiteral("-protocol_whitelist"), QStringLiteral("file")};
  const QString demuxer = demuxerFor(path);
  if (!demuxer.isEmpty()) args << QStringLiteral("-f") << demuxer;
  args << QStringLiteral("-i") << FFmpeg::fileArgument(path);
  return args;
}

QStringList countFramesArguments(const QString &video) {
  // Copies the packets of the first video stream to the null muxer, so the frames are counted
  // without decoding or writing anything.
  return inputArguments(video) + QStringList{"-map", "0:v:0", "-c", "copy", "-f", "null", "-"};
}

// Numbering starts at 0, so the first picture is 0000.png, and at most kMaxVideoFrames pictures
// are written however long the video is.
QStringList decodeFramesArguments(const QString &video, qint64 W, qint64 H, const QString &layerFolder) {
  return QStringList{"-v", "debug"} + inputArguments(video) +
         QStringList{"-pix_fmt",
                     "rgba",
                     "-vf",
                     videoFilter(W, H),
                     "-start_number",
                     "0",
                     "-frames:v",
                     QString::number(kMaxVideoFrames),
                     framesPattern(layerFolder)};
}

QString videoCutMessage(const QString &video, qint64 frames) {
  return QStringLiteral("\"%1\" has %2 frames; only the first %3 were imported.")
      .arg(oneLineName(lastPathComponent(video)))
      .arg(frames)
      .arg(kMaxVideoFrames);
}

// ffmpeg chooses the output format from the extension of the target name.
QStringList extractSoundArguments(const QString &source, const QString &wav) {
  return inputArguments(source) + QStringList{FFmpeg::fileArgument(wav)};
}

// ---- sound layers ------------------------------------------------------------------------

qint64 clipFrames(double seconds, double fps) {
  // A missing or nonsensical duration or rate still gives a clip of one frame.
  if (!std::isfinite(seconds) || !std::isfinite(fps) || seconds <= 0 || fps <= 0) return 1;
  // A little tolerance: 2.5 s x 24 fps is 60 frames even when the duration
  // arrives as 2.4999999.
  const double frames = std::floor(seconds * fps + 1e-6);
  // The cap is applied while the value is still a double, because converting one too large for
  // qint64 is undefined. A very short sound, say 0.01 s at 24 fps, floors to 0 and is raised to 1.
  return std::clamp<qint64>(qint64(std::min(frames, 1e6)), 1, 1'000'000);
}

QString oneLineName(QString name) {
  return name.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
}

// Names that would be blank, mean a folder or equal layerData.txt are replaced by "sound" plus the
// source's extension, so "layerData.txt" becomes "sound.txt".
QString soundFileName(const QString &sourcePath) {
  QString name = oneLineName(lastPathComponent(sourcePath));
  name.replace(QLatin1Char('/'), QLatin1Char('_'));
  if (name.trimmed().isEmpty() || name == "." || name == ".." || name == "layerData.txt")
    name = "sound" + pathExtension(sourcePath).toLower();
  return name;
}

// The format is one entry per line, so both names are flattened first; a line break in one would
// otherwise start an entry of its own. A sound of 2.5 s at 24 fps gets a length of 60 frames.
QString soundLayerData(const QString &layerName, const QString &audioName, double seconds, double fps) {
  return "layerName:" + oneLineName(layerName) + "\nlayerOpacity:100\naudio:" + oneLineName(audioName) +
         "\n0000:0000:0:\n0001:" + padNumber(clipFrames(seconds, fps), 4) + ":0:0\n";
}

// ---- images ----------------------------------------------------------------------------------

bool importSizeAllowed(QSize size) {
  if (size.width() <= 0 || size.height() <= 0) return true;  // nothing declared: decoded as damaged or small
  // The product is taken in 64 bits, since two large sides could overflow an int.
  return size.width() <= kMaxImportSide && size.height() <= kMaxImportSide &&
         qint64(size.width()) * size.height() <= kMaxImportPixels;
}

QString tooLargeMessage(const QString &path, QSize size) {
  return QStringLiteral("The image \"%1\" is too large to import (%2 x %3 pixels).")
      .arg(oneLineName(lastPathComponent(path)))
      .arg(size.width())
      .arg(size.height());
}

QString unreadableImagesMessage(const QStringList &names) {
  // Seven names read as "7 images", with five of them listed and then "and 2 more".
  constexpr qsizetype shown = 5;
  QString list = QStringList(names.mid(0, shown)).join(QStringLiteral(", "));
  if (names.size() > shown) list += QStringLiteral(" and %1 more").arg(names.size() - shown);
  return QStringLiteral("%1 could not be read and became blank drawings: %2.")
      .arg(names.size() == 1 ? QStringLiteral("One image") : QStringLiteral("%1 images").arg(names.size()))
      .arg(list);
}

namespace {

bool isHeif(const QString &path) {
  const QString ext = pathExtension(path).toLower();
  return ext == ".heif" || ext == ".heic";
}

bool isPsd(const QString &path) {
  return pathExtension(path).toLower() == ".psd";
}

QSize psdSize(const QString &path) {
  QFile f;
  if (openRegularFile(f, path) != ReadFailure::None) return {};
  // The fixed PSD header is 26 bytes, big-endian, with the height at 14 before the width at 18. A
  // shorter file or another signature gives an invalid size, which callers treat as unreadable.
  const QByteArray h = f.read(26);
  if (h.size() < 26 || !h.startsWith("8BPS")) return {};
  const quint32 height = qFromBigEndian<quint32>(h.constData() + 14);
  const quint32 width = qFromBigEndian<quint32>(h.constData() + 18);
  // Sides beyond what an int holds are reported as the largest int, which
  // the limit refuses.
  return QSize(int(std::min<quint32>(width, 0x7FFFFFFF)), int(std::min<quint32>(height, 0x7FFFFFFF)));
}

// One heif context per call: the library keeps no state between files.
struct HeifContext {
  // Owns both libheif objects, so each early return in the functions below frees them. The handle
  // stays null until open() succeeds, and nothing may use it before that.
  heif_context *ctx = heif_context_alloc();
  heif_image_handle *handle = nullptr;
  ~HeifContext() {
    if (handle) heif_image_handle_release(handle);
    if (ctx) heif_context_free(ctx);
  }
  bool open(const QString &path) {
    if (!ctx) return false;
    const QByteArray name = QFile::encodeName(path);
    if (heif_context_read_from_file(ctx, name.constData(), nullptr).code != heif_error_Ok) return false;
    return heif_context_get_primary_image_handle(ctx, &handle).code == heif_error_Ok;
  }
};

QSize heifSize(const QString &path) {
  HeifContext h;
  if (!h.open(path)) return {};
  // These come from the image handle, so no pixels are decoded to learn the size.
  return QSize(heif_image_handle_get_width(h.handle), heif_image_handle_get_height(h.handle));
}

QImage decodeHeif(const QString &path) {
  HeifContext h;
  if (!h.open(path)) return QImage();
  // Checked before heif_decode_image, which would otherwise allocate the full picture first.
  if (!importSizeAllowed(
          QSize(heif_image_handle_get_width(h.handle), heif_image_handle_get_height(h.handle))))
    return QImage();
  heif_image *img = nullptr;
  if (heif_decode_image(h.handle, &img, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code !=
      heif_error_Ok)
    return QImage();
  int stride = 0;
  const uint8_t *data = heif_image_get_plane_readonly(img, heif_channel_interleaved, &stride);
  const int w = heif_image_get_width(img, heif_channel_interleaved);
  const int hgt = heif_image_get_height(img, heif_channel_interleaved);
  QImage out;
  // The QImage built on data only borrows libheif's memory, and stride is passed because rows may
  // be padded. Converting to another format makes a copy with its own pixels, which must happen
  // before img is released below.
  if (data && w > 0 && hgt > 0)
    out = QImage(data, w, hgt, stride, QImage::Format_RGBA8888)
              .convertToFormat(QImage::Format_ARGB32_Premultiplied);
  heif_image_release(img);
  return out.isNull() ? QImage() : out;
}

// The PNG that ffmpeg's PSD decoder wrote.
QImage decodePsd(const std::optional<QByteArray> &png) {
  if (!png || png->isEmpty()) return QImage();
  QImage img = decodePng(*png);
  return img.isNull() ? QImage() : img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The most a PNG of the largest image import takes could hold, and room for
// its chunks.
constexpr qsizetype kMaxConvertedBytes = qsizetype(kMaxImportPixels) * 4 + (qsizetype(1) << 20);

}  // namespace

bool needsConversion(const QString &path) {
  return isPsd(path);
}

QStringList conversionArguments(const QString &path) {
  // Writes a single picture as PNG to standard output, where convertForDecoding collects it.
  return QStringList{"-v", "error"} + inputArguments(path) +
         QStringList{"-frames:v", "1", "-pix_fmt", "rgba", "-f", "image2pipe", "-c:v", "png", "-"};
}

// The path and control are taken by value because the coroutine outlives the call that started it,
// and references could dangle across the co_await.
QCoro::Task<Converted> convertForDecoding(QString path, std::shared_ptr<FFmpegControl> control) {
  Converted out;
  if (!needsConversion(path)) co_return out;
  // Failure is the assumption from here on: every early return reports it, and only a complete run
  // changes it to done.
  out.end = ConversionEnd::failed;
  // Refused before anything runs: decodeImage says why.
  if (!fitsReadLimit(path, readLimit::picture)) co_return out;
  const QSize declared = declaredImageSize(path);
  // The validity test is needed as well, because importSizeAllowed lets an undeclared size
  // through.
  if (!declared.isValid() || !importSizeAllowed(declared)) co_return out;
  // A control is needed even when the caller passes none, since timedOut() is read from it after
  // the run.
  if (!control) control = std::make_shared<FFmpegControl>();
  auto png = std::make_shared<QByteArray>();
  FFmpeg runner;
  // Both settings apply to the next run only. Output beyond kMaxConvertedBytes stops the run,
  // which then counts as failed.
  runner.withTimeLimit(FFmpeg::timeLimitFor(QFileInfo(path).size())).keepingOutput(png, kMaxConvertedBytes);
  int code = -1;
  try {
    auto run = runner.execute(conversionArguments(path), {}, control);
    code = co_await run;
  } catch (const FFmpegError &e) {
    // When ffmpeg is missing or cannot start, code stays -1 and the result remains failed.
    qInfo().noquote() << e.what();
  }
  // The control is asked before the exit code, because a cancelled or timed-out run also ends as a
  // failed one and would be indistinguishable by code alone.
  if (control->cancelled())
    out.end = ConversionEnd::stopped;
  else if (control->timedOut())
    out.end = ConversionEnd::timedOut;
  else if (code == 0 && !png->isEmpty()) {
    out.end = ConversionEnd::done;
    out.bytes = *png;
  }
  co_return out;
}

QString timedOutMessage(const QString &path) {
  // Sets the same limit as convertForDecoding and reads it back through timeLimit(), so the
  // message names the time actually enforced, including the cut to longestTimeLimit. Fractions of
  // a second are dropped.
  return QStringLiteral("\"%1\" could not be read: ffmpeg did not finish within %2 seconds and was stopped.")
      .arg(oneLineName(lastPathComponent(path)))
      .arg(FFmpeg().withTimeLimit(FFmpeg::timeLimitFor(QFileInfo(path).size())).timeLimit().count() / 1000);
}

QSize declaredImageSize(const QString &path) {
  // Opening a FIFO would wait for a writer; a device never ends.
  if (!fitsReadLimit(path, readLimit::picture)) return {};
  if (isHeif(path)) return heifSize(path);
  if (isPsd(path)) return psdSize(path);
  // A PNG's size stands in its first chunk; Qt's reader wants more of the
  // file before it tells.
  {
    QFile f;
    // 24 bytes reach just to the end of the height: 8 of signature, 4 of chunk length, 4 of chunk
    // type, then 4 each of width and height.
    const QByteArray h = openRegularFile(f, path) == ReadFailure::None ? f.read(24) : QByteArray();
    if (h.size() == 24 && h.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8)) && h.mid(12, 4) == "IHDR") {
      const quint32 w = qFromBigEndian<quint32>(h.constData() + 16);
      const quint32 hh = qFromBigEndian<quint32>(h.constData() + 20);
      // Without the cap, a side of 0xFFFFFFFF would turn into -1, which importSizeAllowed takes
      // for "nothing declared" and lets pass.
      return QSize(int(std::min<quint32>(w, 0x7FFFFFFF)), int(std::min<quint32>(hh, 0x7FFFFFFF)));
    }
  }
  QImageReader reader(path);
  // Invalid when the format does not tell its size; decodeImage then checks the size again after
  // decoding.
  return reader.size();
}

QString unreadableMessage(const QString &path) {
  return QStringLiteral("The image \"%1\" could not be read: it is damaged or not an image.")
      .arg(oneLineName(lastPathComponent(path)));
}

// For a PSD, converted must hold the bytes from convertForDecoding; without them the picture is
// reported as unreadable. Other formats ignore it.
DecodedImage decodeImage(const QString &path, const std::optional<QByteArray> &converted) {
  DecodedImage out;
  if (!fitsReadLimit(path, readLimit::picture)) {
    out.error = unreadableMessage(path);
    return out;
  }
  const QSize declared = declaredImageSize(path);
  if (!importSizeAllowed(declared)) {
    out.error = tooLargeMessage(path, declared);
    return out;
  }
  if (isHeif(path)) {
    out.image = decodeHeif(path);
  } else if (isPsd(path)) {
    // A PSD whose header gives no size is refused even if converted bytes were passed.
    if (declared.isValid()) out.image = decodePsd(converted);
  } else {
    QImage img;
    // 8-bit PNG files (most sequences) go to the faster PNG decoder.
    if (pathExtension(path).toLower() == ".png") {
      const QByteArray bytes = readRegularFile(path, readLimit::picture).bytes;
      // Byte 24 of a PNG is its bit depth. Deeper files, and those decodePng cannot read, leave
      // img null and go on to Qt's reader below.
      if (bytes.size() > 26 && uchar(bytes[24]) <= 8) img = decodePng(bytes);
      if (!img.isNull()) img = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    if (!img.isNull()) {
      out.image = img;
      return out;
    }
    QImageReader reader(path);
    // A format whose header tells no size is still held to the limit while
    // decoding (in megabytes of 32-bit pixels).
    reader.setAllocationLimit(int(kMaxImportPixels * 4 / (1024 * 1024)));
    img = reader.read();
    if (!img.isNull()) out.image = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  }
  // An image that does not decode is refused rather than placed as nothing.
  if (out.image.isNull()) {
    out.error = unreadableMessage(path);
    return out;
  }
  // Catches pictures that declared no size and so passed the first check. The image is dropped, so
  // that the error does not come with a picture.
  if (!importSizeAllowed(out.image.size())) {
    out.error = tooLargeMessage(path, out.image.size());
    out.image = QImage();
  }
  return out;
}

}  // namespace zt::import
