// The working copy: paths, the three description files and the drawing PNGs.

#include <dirent.h>
#include <qcoro/qcorofuture.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include "document/Await.h"
#include "document/Document.h"
#include "document/DocumentDataText.h"
#include "document/DocumentHost.h"
#include "document/DrawingWrites.h"
#include "model/ProjectFormat.h"
#include "utils/CopyJournal.h"
#include "utils/ActionQueue.h"
#include "utils/DebugLog.h"
#include "utils/DrawingContext.h"
#include "utils/FFIBridge.h"
#include "utils/ImageExtensions.h"
#include "utils/Png.h"
#include "utils/Prefs.h"
#include "utils/TextFileWrites.h"
#include "utils/Utils.h"
#include "utils/WorkerPools.h"

namespace zt {

namespace {

QImage scaledInto(const QImage &source, int width, int height) {
  if (width <= 0 || height <= 0) return transparentPixel();
  DrawingContext surface(width, height);
  QPainter &p = surface.canvas();
  if (getPrefs("antialias", true)) p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(QRect(0, 0, width, height), source);
  QImage out = surface.getImageFinal();
  return out.isNull() ? transparentPixel() : out;
}

// Encodes and writes a drawing's PNG on a pool thread, then takes the path off
// `saving` and tells the document how the write ended. Its only locals are
// the future and plain values: under GCC 12 a brace-initialised local with a
// destructor in a coroutine is destroyed twice.
QCoro::Task<bool> writeDrawingPng(QImage image, QString path, std::weak_ptr<Document> owner,
                                  std::shared_ptr<DrawingWrite> write, QString linkFrom) {
  QFuture<bool> future = QtConcurrent::run(&fileWorkPool(), [image, path, linkFrom]() {
    if (!linkFrom.isEmpty()) {
      const QByteArray from = QFile::encodeName(linkFrom), to = QFile::encodeName(path);
      copy_journal::beforeChange(path);
      if (::link(from.constData(), to.constData()) == 0) return true;
      // The shared file is made by the first write that needs it; it
      // appears whole (written beside and renamed), so a link never
      // catches it half written.
      if (errno == ENOENT && !QFileInfo::exists(linkFrom) && writePngFile(linkFrom, image) &&
          ::link(from.constData(), to.constData()) == 0)
        return true;
    }
    return FFIBridge::pngEncodeImage(path, image);
  });
  noteDrawingWrite(future);
  // A worker that threw (short of memory) wrote nothing; the path leaves
  // `saving` however the write ended, or every wait on it would last for ever.
  bool written = false;
  try {
    co_await future;
    written = future.resultCount() > 0 && future.result();
  } catch (...) {
    qInfo().noquote() << "the write of" << path << "failed";
  }
  savingRemove(path);
  if (!written) qInfo().noquote() << "cannot write" << path;
  if (auto document = owner.lock()) document->drawingWriteEnded(write, written, path);
  co_return written;
}

}  // namespace

// ---- paths -----------------------------------------------------------------------

QString Document::getWorkingPathOfThisProject() const {
  return getWorkingPathOfProject(workingId);
}

// Whoever asks for a layer's folder works on its files as a whole (lists,
// renames, moves or removes them): the drawings the open left for later are
// linked first. The description file and single drawings go through
// layerFolderPath and getFilePath, which link no more than they need.
QString Document::getLayerDirWithoutCreating(qint64 layer) const {
  claimLayerFiles(layer);
  return layerFolderPath(layer);
}

QString Document::getLayerDir(qint64 layer) const {
  claimLayerFiles(layer);
  return madeLayerFolder(layer);
}

QString Document::layerFolderPath(qint64 layer) const {
  return combinePath(combinePath(tempFolder(), workingId), padNumber(layer, 4));
}

QString Document::madeLayerFolder(qint64 layer) const {
  const QString dir = layerFolderPath(layer);
  createDir(dir);
  return dir;
}

QString Document::getFilePath(qint64 layer, qint64 drawing) const {
  const QString name = format::drawingFileName(drawing);
  if (deferredLinks) deferredLinks->claim(padNumber(layer, 4), name);
  return combinePath(madeLayerFolder(layer), name);
}

void Document::claimLayerFiles(qint64 layer) const {
  if (deferredLinks) deferredLinks->claimFolder(padNumber(layer, 4));
}

void Document::claimAllFiles() const {
  if (deferredLinks) deferredLinks->claimAll();
}

QCoro::Task<void> Document::waitForDeferredLinks() {
  const std::shared_ptr<DeferredLinks> links = deferredLinks;
  if (!links || links->finished()) co_return;
  auto keep = weak_from_this().lock();
  links->start();
  co_await links->allDone();
}

void Document::startDeferredLinks() {
  const std::shared_ptr<DeferredLinks> links = deferredLinks;
  if (!links || links->finished()) return;
  links->start();
  if (debugLogOn()) {
    QElapsedTimer rest;
    rest.start();
    detach([](std::shared_ptr<DeferredLinks> links, QElapsedTimer rest, QString shown) -> QCoro::Task<void> {
      co_await links->allDone();
      debugLog(QString("drawings of %1 linked %2 ms after the first frame").arg(shown).arg(rest.elapsed()));
    }(links, rest, savedPath));
  }
}

QString Document::cacheKey(qint64 layer, qint64 drawing, bool halfSize) const {
  if (!validLayer(layer)) return QString();
  return ImagesCache::key(layers[size_t(layer)].uid, drawing, halfSize);
}

// ---- description files ------------------------------------------------------------

QString dataFileText(const Document &doc) {
  format::ProjectData d;
  d.appVersion = doc.host()->appVersionString();
  d.osVersion = doc.host()->osName();
  d.canvasWidth = doc.canvasWidth;
  d.canvasHeight = doc.canvasHeight;
  d.framesPerSecond = doc.framesPerSecond;
  d.backgroundColor = doc.backgroundColor;
  d.startFrame = doc.startFrame;
  d.endFrame = doc.endFrame;
  d.currentLayer = doc.currentLayer;
  d.currentDrawing = doc.currentDrawing;
  d.currentFrame = doc.playhead;
  return format::writeData(d);
}

bool Document::saveData() {
  return writeTextFileAtomic(combinePath(getWorkingPathOfThisProject(), "data.txt"), dataFileText(*this));
}

bool Document::saveLayerData(qint64 layer) {
  if (!validLayer(layer)) return false;
  const QString dir = madeLayerFolder(layer);
  const bool ok = writeTextFileIfChanged(combinePath(dir, "layerData.txt"),
                                         format::writeLayerData(layers[size_t(layer)]));
  findCycles(layer);
  return ok;
}

void Document::saveLayerDataInBackground(qint64 layer) {
  if (!validLayer(layer)) return;
  const QString dir = madeLayerFolder(layer);
  const QString path = combinePath(dir, "layerData.txt");
  // The text of a layer of thousands of drawings is made on the worker,
  // from a copy of what it describes (the drawings share their labels).
  const Layer &from = layers[size_t(layer)];
  Layer described(from.index);
  described.name = from.name;
  described.opacity = from.opacity;
  described.audioFile = from.audioFile;
  described.blendMode = from.blendMode;
  described.clippingMask = from.clippingMask;
  described.locked = from.locked;
  described.drawings = from.drawings;
  findCycles(layer);
  const quint64 ticket = textFileWriteTicket(path);
  // On the document's file work, behind the renames of the command that
  // changed it: the description never names files that are not there yet.
  // A write that fails is said, and is no fault of the chain.
  std::vector<QString> paths{path};
  fileWork.post(std::move(paths), [path, described = std::move(described), ticket] {
    if (!writeTextFileIfChangedAndCurrent(path, format::writeLayerData(described), ticket))
      qInfo().noquote() << "cannot write" << path << "in the background";
    return QString();
  });
}

bool Document::saveCameraKeyframes() {
  const bool ok =
      writeTextFileAtomic(combinePath(getWorkingPathOfThisProject(), "camera.txt"),
                          format::writeCamera(cameraWidth, cameraHeight, keyframes, staticCamera));
  enableAndDisableCameraButtons();
  invalidateRuler();
  transformForCamera();
  return ok;
}

QCoro::Task<void> Document::loadData() {
  auto keep = weak_from_this().lock();
  const QStringList lines = readTextFile(combinePath(getWorkingPathOfThisProject(), "data.txt"));
  if (lines.isEmpty()) {
    saveData();
    co_return;
  }
  const format::DataRead r = format::readData(lines);
  if (r.framesPerSecond) framesPerSecond = *r.framesPerSecond;
  if (r.backgroundColor) backgroundColor = *r.backgroundColor;
  if (startFrame != -2 && endFrame != -2) loadPlaybackRange();

  const qint64 layer = r.currentLayer.value_or(-1);
  const qint64 drawing = r.currentDrawing.value_or(-1);
  const qint64 frame = r.currentFrame.value_or(-1);
  if (validDrawing(layer, drawing) && frame >= 0 && frame < movieLength) {
    ZT_AWAIT(performClick(layer, drawing));
    setPlayhead(frame);
    ZT_AWAIT(scrub());
  }
}

void Document::loadPlaybackRange() {
  const format::DataRead r =
      format::readData(readTextFile(combinePath(getWorkingPathOfThisProject(), "data.txt")));
  if (r.startFrame) startFrame = *r.startFrame;
  if (r.endFrame) endFrame = *r.endFrame;
  // The range fields show the range read.
  playbackStartField = startFrame;
  playbackEndField = endFrame == -1 ? movieLength : endFrame;
  invalidateRuler();
  refreshScreen();
}

QCoro::Task<void> Document::loadLayerData(qint64 layer, bool create) {
  auto keep = weak_from_this().lock();
  if (!validLayer(layer)) co_return;
  // Its drawings are linked as they are read (renumbering takes them all).
  const QString dir = madeLayerFolder(layer);
  const QStringList lines = readTextFile(combinePath(dir, "layerData.txt"));
  if (lines.isEmpty()) {
    // Nothing to read: the file is written from the layer as it stands,
    // which is also what reading it back would give. A write that fails
    // (the layer folder's name is taken by a file, the folder is read-only)
    // has been reported, and the layer stays as it is.
    saveLayerData(layer);
    if (layer > 0) findCycles(layer);
    co_return;
  }
  const format::LayerDataRead r = format::readLayerData(lines);
  Layer &l = layers[size_t(layer)];
  if (r.name && layer > 0) l.name = *r.name;
  if (r.opacity) l.opacity = *r.opacity;
  if (r.blendMode) {
    l.blendMode = r.blendMode;
    setLayerBlendModeButtonText(layer);
  }
  if (r.clippingMask) ZT_AWAIT(setClippingMask(layer, *r.clippingMask));
  if (r.locked) {
    ZT_AWAIT(setLayerLocked(layer, *r.locked));
    setLayerBlendModeButtonText(layer);
  }
  if (r.audioFile && layers[size_t(layer)].audioFile != r.audioFile) {
    layers[size_t(layer)].audioFile = r.audioFile;
    ZT_AWAIT(getWaveform(layer));
  }

  if (create) {
    // Drawings are made in index order whatever the order and numbering of
    // the lines; files are renamed to the positions so no image is lost.
    std::vector<format::DrawingLine> ordered = format::drawingsInOrder(r.drawings);
    if (layer == 0 && ordered.size() > 1) ordered.resize(1);  // the Background has one drawing
    bool renumbered = ordered.size() != r.drawings.size();
    std::vector<QString> sources, targets;
    for (size_t i = 0; i < ordered.size(); ++i) {
      if (ordered[i].index == qint64(i)) continue;
      renumbered = true;
      if (ordered[i].index < 0) continue;
      sources.push_back(format::drawingFileName(ordered[i].index));
      targets.push_back(format::drawingFileName(qint64(i)));
    }
    if (!sources.empty()) ZT_AWAIT(renumberFiles(dir, sources, targets));
    for (size_t i = 0; i < ordered.size(); ++i) {
      if (!validLayer(layer)) co_return;
      currentDrawing = qint64(layers[size_t(layer)].drawings.size());
      ZT_AWAIT(loadNewDrawing(ordered[i].length));
    }
    if (!validLayer(layer)) co_return;
    Layer &lc = layers[size_t(layer)];
    for (size_t i = 0; i < ordered.size() && i < lc.drawings.size(); ++i) {
      lc.drawings[i].isBlank = ordered[i].isBlank;
      if (layer > 0) {
        lc.drawings[i].length = ordered[i].length;
        lc.drawings[i].label = ordered[i].label;
      }
    }
    if (renumbered) saveLayerData(layer);
  } else {
    Layer &lc = layers[size_t(layer)];
    for (const format::DrawingLine &d : r.drawings) {
      if (d.index < 0 || d.index >= qint64(lc.drawings.size())) continue;
      Drawing &dr = lc.drawings[size_t(d.index)];
      dr.isBlank = d.isBlank;
      if (layer > 0) {
        dr.length = d.length;
        dr.label = d.label;
      }
    }
  }
  if (layer > 0) findCycles(layer);
}

void Document::loadCameraKeyframes() {
  cameraWidth = canvasWidth;
  cameraHeight = canvasHeight;
  extendKeyframeArray();
  const format::CameraRead r =
      format::readCamera(readTextFile(combinePath(getWorkingPathOfThisProject(), "camera.txt")));
  if (r.cameraWidth) cameraWidth = *r.cameraWidth;
  if (r.cameraHeight) cameraHeight = *r.cameraHeight;
  for (const auto &[frame, key] : r.keyframes) keyframes[frame] = key;
  if (r.staticCamera) staticCamera = *r.staticCamera;
  extendKeyframeArray();
  if (r.lineCount < 2) saveCameraKeyframes();
}

// ---- drawing images ------------------------------------------------------------------

namespace {

// A drawing loaded at the canvas size takes the fast full-size PNG path when
// the file has that size; anything else is decoded at the size asked for.
// The image shrunk by a whole factor `d` in each direction, each pixel the
// mean of the d x d premultiplied pixels it covers (what a smooth scale
// gives for a whole factor).
QImage shrunkBy(const QImage &source, int d) {
  const QImage src = source.format() == QImage::Format_ARGB32_Premultiplied
                         ? source
                         : source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const int w = src.width() / d, h = src.height() / d;
  QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
  if (out.isNull()) return {};
  const int n = d * d, half = n / 2;
  std::vector<quint32> sums(size_t(w) * 4);
  for (int y = 0; y < h; ++y) {
    std::fill(sums.begin(), sums.end(), 0u);
    for (int dy = 0; dy < d; ++dy) {
      const auto *row = reinterpret_cast<const QRgb *>(src.constScanLine(y * d + dy));
      for (int x = 0; x < w; ++x) {
        quint32 *s = &sums[size_t(x) * 4];
        for (int dx = 0; dx < d; ++dx) {
          const QRgb p = row[x * d + dx];
          s[0] += qAlpha(p);
          s[1] += qRed(p);
          s[2] += qGreen(p);
          s[3] += qBlue(p);
        }
      }
    }
    auto *o = reinterpret_cast<QRgb *>(out.scanLine(y));
    for (int x = 0; x < w; ++x) {
      const quint32 *s = &sums[size_t(x) * 4];
      o[x] = qRgba(int((s[1] + half) / n), int((s[2] + half) / n), int((s[3] + half) / n),
                   int((s[0] + half) / n));
    }
  }
  return out;
}

QImage decodeDrawing(const QString &path, int w, int h, bool fullSize) {
  if (fullSize) {
    QImage image = imageFromFile(path, 0, 0);
    if (image.width() == w && image.height() == h) return image;
  } else if (w > 0 && h > 0) {
    // A preview of a file a whole number of times its size: decoded
    // straight to the preview's size, or the full decode and then the
    // shrink, instead of the general reader's scaled read.
    QImage shrunk = imageFromFileShrunk(path, w, h);
    if (!shrunk.isNull()) return shrunk;
    QImage image = imageFromFile(path, 0, 0);
    const int d = image.width() / w;
    if (d >= 1 && d <= 8 && image.width() == w * d && image.height() == h * d)
      return d == 1 ? image : shrunkBy(image, d);
  }
  return imageFromFile(path, w, h);
}

// Device, inode, size and change time: a replaced file never matches the
// file it replaced.
QByteArray fileIdentity(const QString &path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {};
  return QByteArray::number(quint64(st.st_dev)) + ":" + QByteArray::number(quint64(st.st_ino)) + ":" +
         QByteArray::number(qint64(st.st_size)) + ":" + QByteArray::number(qint64(st.st_ctim.tv_sec)) + "." +
         QByteArray::number(qint64(st.st_ctim.tv_nsec)) + ":" + path.toUtf8();
}

}  // namespace

std::pair<QByteArray, QImage> Document::decodeForCache(const QString &path, int width, int height,
                                                       bool fullSize) {
  QByteArray identity = fileIdentity(path);
  if (identity.isEmpty()) return {};
  return {std::move(identity), decodeDrawing(path, width, height, fullSize)};
}

QByteArray Document::drawingFileIdentity(const QString &path) {
  return fileIdentity(path);
}

qint64 Document::layerWithUid(quint64 uid) const {
  for (size_t i = 0; i < layers.size(); ++i)
    if (layers[i].uid == uid) return qint64(i);
  return -1;
}

QCoro::Task<QImage> Document::loadFromFile(qint64 layer, qint64 drawing, int width, int height,
                                           bool useCache) {
  auto keep = weak_from_this().lock();
  if (!validLayer(layer)) {
    auto once = loadFromFileOnce(layer, drawing, width, height, useCache);
    co_return co_await once;
  }
  const quint64 uid = layers[size_t(layer)].uid;
  for (;;) {
    const quint64 moved = drawingFilesMoved;
    auto once = loadFromFileOnce(layer, drawing, width, height, useCache);
    QImage image = co_await once;
    if (drawingFilesMoved == moved) co_return image;
    layer = layerWithUid(uid);
    if (layer < 0) co_return transparentPixel();
  }
}

QCoro::Task<QImage> Document::loadFromFileOnce(qint64 layer, qint64 drawing, int width, int height,
                                               bool useCache) {
  auto keep = weak_from_this().lock();
  // A drawing whose file could not be written is what it holds, not what
  // the file still has.
  if (validDrawing(layer, drawing)) {
    const std::shared_ptr<DrawingWrite> &write = layers[size_t(layer)].drawings[size_t(drawing)].write;
    if (write && write->failed && !write->image.isNull()) {
      if (width > 0 && height > 0) co_return scaledInto(write->image, width, height);
      QImage kept = write->image;
      co_return kept;
    }
  }
  if (useCache) {
    const QImage hit = imagesCache.getImage(cacheKey(layer, drawing));
    if (!hit.isNull()) {
      if (width > 0 && height > 0) co_return scaledInto(hit, width, height);
      co_return hit;
    }
  }
  const QString path = getFilePath(layer, drawing);
  ZT_AWAIT(waitUntilNotSaving(path));
  if (!fileExists(path)) co_return transparentPixel();
  const int w = width > 0 ? width : int(canvasWidth);
  const int h = height > 0 ? height : int(canvasHeight);
  // Files are replaced, never rewritten, so a file's identity stands for its
  // pixels: the drawing that opening loads several times on its way to the
  // saved position, or that the artist comes back to, is decoded once.
  const bool fullSize = w == canvasWidth && h == canvasHeight;
  const QByteArray identity =
      fullSize ? fileIdentity(path) + ":" + QByteArray::number(w) + "x" + QByteArray::number(h)
               : QByteArray();
  if (!identity.isEmpty() && identity == lastDecodedIdentity) {
    QImage again = lastDecoded;  // co_return of a member would move it out
    co_return again;
  }
  // On a worker, so that the drawings of one frame decode side by side.
  auto decode = QtConcurrent::run(&decodePool(),
                                  [path, w, h, fullSize] { return decodeDrawing(path, w, h, fullSize); });
  QImage image = co_await decode;
  if (decodeArrival) {
    auto arrival = decodeArrival();
    co_await arrival;
  }
  if (!identity.isEmpty()) {
    lastDecodedIdentity = identity;
    lastDecoded = image;
  }
  co_return image;
}

QCoro::Task<QImage> Document::loadFromFileHalfSize(qint64 layer, qint64 drawing) {
  auto keep = weak_from_this().lock();
  // The key names the layer, not its place, and is taken before the read:
  // a picture read while files moved is not kept (see drawingFilesMoved).
  const quint64 moved = drawingFilesMoved;
  if (previewDivisor <= 1) {
    const QString key = cacheKey(layer, drawing);
    auto load = loadFromFile(layer, drawing);
    const QImage image = co_await load;
    if (drawingFilesMoved == moved) imagesCache.addImage(key, image);
    co_return image;
  }
  const QString key = cacheKey(layer, drawing, true);
  const QImage hit = imagesCache.getImage(key);
  if (!hit.isNull()) co_return hit;
  auto load =
      loadFromFile(layer, drawing, int(canvasWidth / previewDivisor), int(canvasHeight / previewDivisor));
  const QImage image = co_await load;
  if (drawingFilesMoved == moved) imagesCache.addImage(key, image);
  co_return image;
}

QCoro::Task<bool> Document::saveToFile(qint64 layer, qint64 drawing, QImage image, bool wait,
                                       QString linkFrom) {
  auto keep = weak_from_this().lock();
  const QString path = getFilePath(layer, drawing);
  if (fileWork.touches(path)) {
    // The file is still being renumbered or made by the file work: the
    // write takes its turn there instead of holding the caller.
    imagesCache.addImage(cacheKey(layer, drawing), image);
    imagesCache.removeImage(cacheKey(layer, drawing, true));
    auto ended = std::make_shared<std::optional<bool>>();
    postDrawingFile(
        layer, drawing, image, std::vector<QString>(),
        [image, path, linkFrom] {
          copy_journal::beforeChange(path);
          if (!linkFrom.isEmpty() &&
              ::link(QFile::encodeName(linkFrom).constData(), QFile::encodeName(path).constData()) == 0)
            return true;
          return FFIBridge::pngEncodeImage(path, image);
        },
        [ended](bool written) { *ended = written; });
    if (!wait) co_return true;
    while (!ended->has_value()) ZT_AWAIT(delay(5));
    co_return ended->value();
  }
  ZT_AWAIT(waitUntilNotSaving(path));
  savingAdd(path);
  imagesCache.addImage(cacheKey(layer, drawing), image);
  imagesCache.removeImage(cacheKey(layer, drawing, true));
  // The drawing holds its pixels until the file does: should the write
  // fail, they are still there to show and to write again.
  auto pending = std::make_shared<DrawingWrite>();
  pending->image = image;
  if (validDrawing(layer, drawing)) layers[size_t(layer)].drawings[size_t(drawing)].write = pending;
  QCoro::Task<bool> write = writeDrawingPng(image, path, weak_from_this(), pending, linkFrom);
  if (!wait) {
    // The write runs on by itself and clears `saving` when it ends.
    detach(std::move(write));
    co_return true;
  }
  const bool written = co_await write;
  co_return written;
}

QCoro::Task<bool> Document::saveCurrentDrawing(bool wait, bool layerData) {
  auto keep = weak_from_this().lock();
  bool ok = true;
  // While drawings are multi-selected the canvas holds their composite,
  // which is no drawing's picture.
  if (canvasChanged && selectedDrawings.empty() && validDrawing(currentLayer, currentDrawing) &&
      !layers[size_t(currentLayer)].isSoundLayer()) {
    auto bitmap = loadBitmapFromView();
    const QImage drawing = co_await bitmap;
    // The file is about to hold every edit so far: no background write of
    // them is due any more.
    drawingEditsStored_ = drawingEdits_;
    auto save = saveToFile(currentLayer, currentDrawing, drawing, wait);
    ok = co_await save;
  }
  if (layerData && validLayer(currentLayer)) {
    // Behind a background write of the same file, this one goes to the
    // background too: written here, it would wait for that one's disk.
    if (!wait && savingContains(combinePath(layerFolderPath(currentLayer), "layerData.txt")))
      saveLayerDataInBackground(currentLayer);
    else
      ok = saveLayerData(currentLayer) && ok;
  }
  co_return ok;
}

void Document::drawingWriteEnded(const std::shared_ptr<DrawingWrite> &write, bool written,
                                 const QString &path) {
  qint64 foundLayer = -1, foundDrawing = -1;
  for (size_t l = 0; l < layers.size(); ++l)
    for (size_t d = 0; d < layers[l].drawings.size(); ++d) {
      Drawing &drawing = layers[l].drawings[d];
      if (drawing.write != write) continue;
      if (written) {
        drawing.write.reset();
        drawing.fileMissing = false;
      } else if (foundLayer < 0) {
        foundLayer = qint64(l);
        foundDrawing = qint64(d);
      }
    }
  if (written) return;
  write->failed = true;
  // A drawing deleted meanwhile needs its pixels no more; a save that is
  // running says why it failed itself.
  if (foundLayer < 0 || saveRunning_ || hostGone_ || unwrittenNoticeUp_) return;
  unwrittenNoticeUp_ = true;
  const Layer &layer = layers[size_t(foundLayer)];
  const QString name = layer.name.isEmpty() ? QStringLiteral("layer %1").arg(foundLayer)
                                            : QStringLiteral("\"%1\"").arg(layer.name);
  QString cause = notOwnFolderCause(path);
  if (cause.isEmpty()) cause = QStringLiteral("the disk may be full, or the file too large");
  const QString text = QStringLiteral(
                           "Drawing %1 of %2 could not be written: %3.\n\n"
                           "Its picture is kept and written again when you save; the project cannot be saved "
                           "until it is.\n\n%4")
                           .arg(foundDrawing + 1)
                           .arg(name, cause, path);
  detach([](std::weak_ptr<Document> owner, DocumentHost *host, QString text) -> QCoro::Task<void> {
    ZT_AWAIT(host->myalert(text));
    if (auto document = owner.lock()) document->unwrittenNoticeUp_ = false;
  }(weak_from_this(), host_, text));
}

std::vector<std::pair<qint64, qint64>> Document::unwrittenDrawings() const {
  std::vector<std::pair<qint64, qint64>> found;
  for (size_t l = 0; l < layers.size(); ++l)
    for (size_t d = 0; d < layers[l].drawings.size(); ++d) {
      const std::shared_ptr<DrawingWrite> &write = layers[l].drawings[d].write;
      if (write && write->failed) found.emplace_back(qint64(l), qint64(d));
    }
  return found;
}

namespace {
// The names of the folder's entries that are files, or links to files, read
// from one listing of the folder rather than a look-up a name: a layer of
// thousands of drawings is checked at the cost of reading its folder once.
// nullopt when the folder cannot be listed.
std::optional<QSet<QString>> filesIn(const QString &folder) {
  const QByteArray path = QFile::encodeName(folder);
  DIR *dir = ::opendir(path.constData());
  if (!dir) return std::nullopt;
  QSet<QString> files;
  while (const dirent *e = ::readdir(dir)) {
    const QString name = QFile::decodeName(e->d_name);
    if (e->d_type == DT_REG ||
        ((e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) && QFileInfo(combinePath(folder, name)).isFile()))
      files.insert(name);
  }
  ::closedir(dir);
  return files;
}
}  // namespace

void Document::noteFilesMissingAtOpen() {
  for (qint64 l = 0; l < qint64(layers.size()); ++l) {
    Layer &layer = layers[size_t(l)];
    // The drawings still to be linked are there all the same. They are
    // asked for before the folder is read: one linked in between is then in
    // the one or the other, never in neither.
    const QStringList pending = deferredLinks ? deferredLinks->pendingIn(padNumber(l, 4)) : QStringList();
    std::optional<QSet<QString>> files = layer.isSoundLayer() ? std::nullopt : filesIn(layerFolderPath(l));
    if (files)
      for (const QString &name : pending) files->insert(name);
    if (!files) {
      noteFilesMissing(l);
      continue;
    }
    for (size_t d = 0; d < layer.drawings.size(); ++d) {
      Drawing &drawing = layer.drawings[d];
      drawing.fileMissing = !drawing.isBlank && !files->contains(format::drawingFileName(qint64(d)));
    }
  }
}

void Document::noteFilesMissing(qint64 index) {
  if (!validLayer(index)) return;
  Layer &layer = layers[size_t(index)];
  const QString dir = layerFolderPath(index);
  if (layer.isSoundLayer()) {
    const std::optional<QString> file = format::soundFileIn(dir, *layer.audioFile);
    layer.soundFileMissing = !file || !QFileInfo(*file).isFile();
    return;
  }
  // The drawings still to be linked are there all the same.
  QSet<QString> pending;
  if (deferredLinks)
    for (const QString &name : deferredLinks->pendingIn(padNumber(index, 4))) pending.insert(name);
  for (size_t d = 0; d < layer.drawings.size(); ++d) {
    Drawing &drawing = layer.drawings[d];
    const QString name = format::drawingFileName(qint64(d));
    drawing.fileMissing =
        !drawing.isBlank && !pending.contains(name) && !QFileInfo(combinePath(dir, name)).isFile();
  }
}

namespace {
// By lstat, as the save's copy takes them: a link is left out of the copy
// whatever it points to, so it counts as missing here too.
bool isOwnEntry(const QString &path, bool folder) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
  return folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}
}  // namespace

QStringList Document::missingFromWorkingCopy() const {
  const QString root = combinePath(tempFolder(), workingId);
  if (!isOwnEntry(root, true)) return {root};
  QStringList missing;
  for (const QString &name : {QStringLiteral("data.txt"), QStringLiteral("camera.txt")})
    if (!isOwnEntry(combinePath(root, name), false)) missing << name;
  for (size_t l = 0; l < layers.size(); ++l) {
    const QString folder = padNumber(qint64(l), 4);
    const QString dir = combinePath(root, folder);
    if (!isOwnEntry(dir, true)) {
      missing << folder;
      continue;
    }
    if (!isOwnEntry(combinePath(dir, QStringLiteral("layerData.txt")), false))
      missing << folder + QStringLiteral("/layerData.txt");
    // A sound layer holds its sound, which the save's copy takes by the
    // same rule as a drawing: without it the saved project would lose it.
    if (const Layer &layer = layers[l]; layer.isSoundLayer()) {
      const std::optional<QString> file = format::soundFileIn(dir, *layer.audioFile);
      if (file && !layer.soundFileMissing && !isOwnEntry(*file, false))
        missing << folder + "/" + *layer.audioFile;
      continue;
    }
    for (size_t d = 0; d < layers[l].drawings.size(); ++d) {
      const Drawing &drawing = layers[l].drawings[d];
      const QString file = format::drawingFileName(qint64(d));
      if (!drawing.isBlank && !drawing.fileMissing && !isOwnEntry(combinePath(dir, file), false))
        missing << folder + "/" + file;
    }
  }
  return missing;
}

QByteArray Document::folderIdentity(const QString &path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return QByteArray::number(quint64(st.st_dev)) + ":" + QByteArray::number(quint64(st.st_ino));
}

QCoro::Task<void> Document::renameDrawingFile(qint64 layer, qint64 from, qint64 to) {
  auto keep = weak_from_this().lock();
  const QString source = getFilePath(layer, from);
  const QString target = getFilePath(layer, to);
  ZT_AWAIT(waitUntilNotSaving(source));
  ZT_AWAIT(moveFile(source, target));
}

QCoro::Task<void> Document::fixredundantfiles() {
  auto keep = weak_from_this().lock();
  // The files are compared with the lists once the work renumbering them
  // has ended: midway they match neither the old lists nor the new.
  ZT_AWAIT(waitUntilNothingSaving());
  const QString root = getWorkingPathOfThisProject();
  for (const QString &name : contentsOfDir(root)) {
    const QString dir = combinePath(root, name);
    // A link in a layer folder's place is not followed: what it points to
    // is not the working copy's to prune.
    if (!format::isLayerFolderName(name) || !isOwnEntry(dir, true)) continue;
    const QStringList lines = readTextFile(combinePath(dir, "layerData.txt"));
    if (lines.isEmpty()) continue;
    // A drawing the open left for later counts as there; a redundant one
    // is then never linked at all.
    // Asked for before the folder is read, so that a drawing linked in
    // between is in the one or the other.
    const QStringList pending = deferredLinks ? deferredLinks->pendingIn(name) : QStringList();
    QStringList names = contentsOfDir(dir);
    names << pending;
    for (const QString &file : format::redundantDrawingFiles(lines, names)) {
      if (deferredLinks && deferredLinks->drop(name, file)) continue;
      ZT_AWAIT(deleteFileOrDir(combinePath(dir, file)));
    }
  }
}

QCoro::Task<void> Document::updateIsBlank(QImage image, qint64 layer, qint64 drawing) {
  auto keep = weak_from_this().lock();
  if (!validDrawing(layer, drawing)) co_return;
  if (sameAs(image, blank)) layers[size_t(layer)].drawings[size_t(drawing)].isBlank = true;
  saveLayerData(layer);
}

// Renames files of one folder from the source names to the target names in
// two passes through unique temporary names, so no rename overwrites a file
// that is still to be moved.
QCoro::Task<void> Document::renumberFiles(QString dir, std::vector<QString> sources,
                                          std::vector<QString> targets) {
  // Renames take the whole folder first: a drawing the open left for later
  // would otherwise be linked at its old name after the renames.
  if (deferredLinks) deferredLinks->claimFolder(lastPathComponent(dir));
  std::vector<std::pair<QString, QString>> parked;
  const QString tag = uniqueId().left(8);
  for (size_t i = 0; i < sources.size(); ++i) {
    const QString from = combinePath(dir, sources[i]);
    if (!fileExists(from)) continue;
    const QString temp = combinePath(dir, "renumber-" + tag + "-" + QString::number(i));
    auto move = moveFile(from, temp);
    const bool moved = co_await move;
    if (moved) parked.emplace_back(temp, combinePath(dir, targets[i]));
  }
  for (const auto &[temp, to] : parked) ZT_AWAIT(moveFile(temp, to));
}

}  // namespace zt
