// Importing images, image sequences, video and sound files into the current
// document. Every import prepares the folder of the next layer index in the
// working copy and then adds it as a layer the way any added layer is (one
// AddLayerAction), so undo and the folder renumbering are shared with the
// layer commands. Nothing is recorded until the folder is complete, so a
// failed import, or a video or image sequence given up with Escape while it
// is read, leaves the document as it was.

#include <qcoro/qcorofuture.h>

#include <QDebug>
#include <QFileInfo>
#include <QPainterPath>
#include <QPromise>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <deque>

#include "document/Await.h"
#include "document/ConversionOnScreen.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "document/EditGuard.h"
#include "document/XoAudioPlayer.h"
#include "document/canvas/CanvasView.h"
#include "media/FFmpeg.h"
#include "media/Import.h"
#include "model/ProjectFormat.h"
#include "paint/Lasso.h"
#include "timeline/Timing.h"
#include "utils/ActionQueue.h"
#include "utils/BoundedRead.h"
#include "utils/CompressedImage.h"
#include "utils/ImageExtensions.h"
#include "utils/ImagesCache.h"
#include "utils/Png.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace zt {

QStringList Document::filesMatch(const QStringList &paths, const QStringList &extensions) {
  return import::filesMatch(paths, extensions);
}

namespace document_import {

// Decodes one chosen image and tells the artist when it was refused. A
// picture ffmpeg has to read first is read on screen, and Escape gives it
// up without a word.
QCoro::Task<std::optional<QImage>> decodeOne(Document &doc, QString path) {
  auto keep = doc.weak_from_this().lock();
  DocumentHost *host = doc.host();
  import::Converted converted;
  if (import::needsConversion(path)) {
    auto runs = std::make_shared<FFmpegControl>();
    ConversionOnScreen shown(doc, runs);
    auto convert = import::convertForDecoding(path, runs);
    converted = co_await convert;
    shown.end();
    if (converted.end == import::ConversionEnd::stopped) co_return std::nullopt;
    if (converted.end == import::ConversionEnd::timedOut) {
      ZT_AWAIT(host->myalert(import::timedOutMessage(path)));
      co_return std::nullopt;
    }
  }
  const std::optional<QByteArray> bytes = converted.bytes;
  QFuture<import::DecodedImage> decoding =
      QtConcurrent::run([path, bytes] { return import::decodeImage(path, bytes); });
  import::DecodedImage d = co_await decoding;
  if (!d.error.isEmpty()) {
    ZT_AWAIT(host->myalert(d.error));
    co_return std::nullopt;
  }
  co_return d.image;
}

// One image of a sequence, fitted onto the canvas and encoded.
struct SequenceFrame {
  QImage fitted;  // kept only when neighbours are compared
  QByteArray png;
  bool blank = false;
  QString error;  // the image could not be read
};

bool allTransparent(const QImage &image) {
  for (int y = 0; y < image.height(); ++y) {
    const QRgb *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(row[x]) != 0) return false;
  }
  return true;
}

SequenceFrame makeSequenceFrame(const QString &path, qint64 W, qint64 H, bool smooth, bool keep,
                                const std::optional<QByteArray> &converted = std::nullopt) {
  SequenceFrame f;
  const import::DecodedImage d = import::decodeImage(path, converted);
  // An image that cannot be read keeps its place in the timing as a blank
  // drawing; the artist is told which ones they were.
  f.error = d.error;
  QImage fitted(int(W), int(H), QImage::Format_ARGB32_Premultiplied);
  fitted.fill(Qt::transparent);
  if (d.error.isEmpty()) fitted = import::fitOntoCanvas(d.image, W, H, smooth);
  f.blank = allTransparent(fitted);
  f.png = encodePng(fitted);
  if (keep) f.fitted = fitted;
  return f;
}

// The duration in seconds a fresh player reads from a sound file; 0 when it
// cannot open it or tell.
QCoro::Task<double> playerDuration(QString path) {
  XoAudioPlayer player;
  auto open = player.setSourceDeviceFile(path);
  const bool opened = co_await open;
  const double seconds =
      opened ? double(player.getDuration().value_or(std::chrono::microseconds(0)).count()) / 1e6 : 0.0;
  auto release = player.release();
  co_await release;
  co_return seconds;
}

// A picture is placed on a drawing: with a sound layer current (as right
// after a sound import) it goes onto the nearest drawing layer that takes
// it, at the playhead, the one below first. False, after telling why, when
// no layer takes it.
QCoro::Task<bool> ontoDrawingLayer(Document &d) {
  auto keep = d.weak_from_this().lock();
  if (!d.validLayer(d.currentLayer)) co_return true;
  const Layer &current = d.layers[size_t(d.currentLayer)];
  if (!current.isSoundLayer()) {
    // Nothing is drawn onto a locked layer or a cycle; the artist learns why
    // the chosen picture does not appear.
    if (current.locked) {
      ZT_AWAIT(d.host()->myalert(
          QStringLiteral(
              "The image was not imported: the layer \"%1\" is locked. Unlock it to place an image on it.")
              .arg(import::oneLineName(current.name))));
      co_return false;
    }
    if (d.canvasView ? d.canvasView->showingCycle : d.isValidCycle(d.currentLayer, d.currentDrawing)) {
      ZT_AWAIT(d.host()->myalert(QStringLiteral(
          "The image was not imported: the current drawing is a cycle, which repeats other drawings. Choose "
          "a drawing of its own to place an image on it.")));
      co_return false;
    }
    co_return true;
  }
  const qint64 n = qint64(d.layers.size());
  for (qint64 distance = 1; distance < n; ++distance) {
    for (const qint64 i : {d.currentLayer - distance, d.currentLayer + distance}) {
      if (i < 0 || i >= n) continue;
      const Layer &layer = d.layers[size_t(i)];
      if (layer.isSoundLayer() || layer.locked || layer.drawings.empty()) continue;
      const qint64 drawing =
          timing::drawingAtFrame(layer, d.playhead).value_or(qint64(layer.drawings.size()) - 1);
      ZT_AWAIT(d.drawingButtonPressed(i, drawing));
      co_return d.currentLayer == i;
    }
  }
  ZT_AWAIT(d.host()->myalert(QStringLiteral(
      "Images go on a drawing layer, not on a sound layer, and no drawing layer is unlocked.")));
  co_return false;
}

}  // namespace document_import
using namespace document_import;

// ---- choosing ---------------------------------------------------------------------------

namespace {

// The kinds in their order of preference: a sound, else a video, else one
// image or a sequence, else a project's layers.
QCoro::Task<void> importKnownKinds(Document &d, QStringList paths) {
  auto keep = d.weak_from_this().lock();
  DocumentHost *host = d.host();
  const QStringList sounds = Document::filesMatch(paths, audioFormats());
  if (!sounds.isEmpty()) {
    ZT_AWAIT(d.importAudio2(sounds.first()));
    co_return;
  }
  const QStringList videos = Document::filesMatch(paths, videoFormats());
  if (!videos.isEmpty()) {
    ZT_AWAIT(d.importVideo2({videos.first()}));
    // Several videos would be read as a sequence of images that are not
    // images; the first is imported and the artist is told.
    if (videos.size() > 1)
      ZT_AWAIT(host->myalert(QStringLiteral("Only one video is imported at a time: \"%1\" was imported.")
                                 .arg(import::oneLineName(lastPathComponent(videos.first())))));
    co_return;
  }
  const QStringList images = Document::filesMatch(paths, imageFormats());
  if (images.size() == 1) {
    auto decode = decodeOne(d, images.first());
    const std::optional<QImage> image = co_await decode;
    if (!image) co_return;
    auto target = ontoDrawingLayer(d);
    const bool placed = co_await target;
    if (placed) ZT_AWAIT(d.importImage2(*image));
    co_return;
  }
  if (images.size() > 1) {
    ZT_AWAIT(d.importVideo2(images));
    co_return;
  }
  for (const QString &p : paths) {
    if (pathExtension(p).toLower() == ".zt" && isDirectory(p)) {
      ZT_AWAIT(host->showImportProjectDialog2(d.shared_from_this(), p));
      co_return;
    }
  }
}

}  // namespace

QCoro::Task<void> Document::importFiles(QStringList paths) {
  auto keep = weak_from_this().lock();
  qInfo().noquote() << "importing" << paths.join(", ");
  // Files of a kind no import reads are named once the others are in, so
  // that a drop never loses some of its files without a word.
  const QStringList refused = import::notImportable(paths);
  auto taken = importKnownKinds(*this, paths);
  co_await taken;
  if (!refused.isEmpty()) ZT_AWAIT(host()->myalert(import::notImportedText(refused)));
}

QCoro::Task<void> Document::importImagesAction() {
  auto keep = weak_from_this().lock();
  auto panel = host()->openPanelMultiple(QStringLiteral("Import image(s)"), imageFormats());
  const std::optional<QStringList> chosen = co_await panel;
  if (!chosen || chosen->isEmpty()) co_return;
  if (chosen->size() == 1) {
    auto decode = decodeOne(*this, chosen->first());
    const std::optional<QImage> image = co_await decode;
    if (!image) co_return;
    auto target = ontoDrawingLayer(*this);
    const bool placed = co_await target;
    if (placed) ZT_AWAIT(importImage2(*image));
    co_return;
  }
  ZT_AWAIT(importVideo2(*chosen));
}

QCoro::Task<void> Document::importVideoAction() {
  auto keep = weak_from_this().lock();
  auto panel = host()->openPanel(QStringLiteral("Import video"), videoFormats());
  const std::optional<QString> chosen = co_await panel;
  if (chosen) ZT_AWAIT(importVideo2({*chosen}));
}

QCoro::Task<void> Document::importAudioAction() {
  auto keep = weak_from_this().lock();
  auto panel = host()->openPanel(QStringLiteral("Import audio"), audioFormats());
  const std::optional<QString> chosen = co_await panel;
  if (chosen) ZT_AWAIT(importAudio2(*chosen));
}

// ---- one image ------------------------------------------------------------------------------

QCoro::Task<void> Document::importImage2(QImage image) {
  auto keep = weak_from_this().lock();
  if (!mayEditLayer(*this, currentLayer, LayerEdit::pixels) || image.isNull()) co_return;
  if (canvasView && canvasView->showingCycle) co_return;
  if (!canvasView && isValidCycle(currentLayer, currentDrawing)) co_return;
  ifPlayingThenStop();
  ZT_AWAIT(ifLassoThenCancel());
  switchToLasso();

  const qint64 W = canvasWidth, H = canvasHeight;
  const bool smooth = getPrefs(QStringLiteral("antialias"), true);
  auto stroke = std::make_unique<Stroke>(std::vector<StrokePoint>{StrokePoint{0, 0, 1, 0}}, Paint{}, 0, 255,
                                         255, 1, false, 0, 0, 0, 0);
  stroke->isTransform = true;
  stroke->pasted = true;
  QPainterPath outline;
  outline.setFillRule(lassoFillRule);
  outline.addRect(import::fitRect(image.size(), W, H));
  stroke->lassoPath = outline;
  stroke->liftedImage = std::make_unique<CompressedImage>(import::fitOntoCanvas(image, W, H, smooth));

  auto action = std::make_unique<SelectAction>();
  action->backupId = canvasView ? canvasView->saveToBackup() : saveToBackup();
  if (Drawing *cell = currentCell()) {
    action->flag = cell->isBlank;
    cell->isBlank = false;
    saveLayerData(currentLayer);
  }
  action->stroke = std::move(stroke);
  const Stroke &placed = *action->stroke;
  addAction(std::move(action));
  updateChanged();
  if (canvasView) {
    std::shared_ptr<CanvasView> v = canvasView;
    v->showSelectionInPanel(placed);
    v->lassoPanel.pasteEnabled = true;
    v->setMode(Mode::lasso);
    v->drawCanvas();
  }
  canvasChanged = true;
  timingChanged();
}

// ---- video and sequences ------------------------------------------------------------------------

QCoro::Task<bool> Document::importVideo2(QStringList paths, bool consolidate) {
  auto keep = weak_from_this().lock();
  if (paths.isEmpty() || !validLayer(currentLayer)) co_return false;
  const bool video = paths.size() == 1;
  // ffmpeg would wait on a FIFO for good and read a device without end; a
  // video is a regular file.
  if (video && !isRegularFile(paths.first())) {
    ZT_AWAIT(host()->myalert(QStringLiteral("\"%1\" is not a regular file and cannot be imported.")
                                 .arg(import::oneLineName(lastPathComponent(paths.first())))));
    co_return false;
  }
  // Images too large to hold are refused before anything changes.
  if (!video) {
    for (const QString &p : paths) {
      const QSize size = import::declaredImageSize(p);
      if (!import::importSizeAllowed(size)) {
        ZT_AWAIT(host()->myalert(import::tooLargeMessage(p, size)));
        co_return false;
      }
    }
  }
  ifPlayingThenStop();
  ZT_AWAIT(ifLassoThenCancel());
  if (!selectedDrawings.empty()) ZT_AWAIT(deselectDrawings());
  DocumentHost::FreezeScope frozen(*host(), false, this);
  host()->hudStart(QStringLiteral("Importing..."));
  // Escape on the progress overlay gives the import up until the layer is
  // added: ffmpeg is stopped, the images under way are let go and the
  // prepared folder is deleted, so the project stays as it was. A quit or a
  // closed window stops the same control, and a run out of time ends the
  // same way: what a stopped ffmpeg left is never taken for the video.
  auto runs = std::make_shared<FFmpegControl>();
  host()->setEscapeHandler([runs] {
    if (runs->cancelled()) return;
    qInfo() << "import cancelled";
    runs->cancel();
  });
  ZT_AWAIT(saveCurrentDrawing(true));

  const qint64 n = qint64(layers.size());
  const QString folder = getLayerDirWithoutCreating(n);
  // A folder left over past the last layer belongs to nothing.
  if (fileExists(folder)) ZT_AWAIT(deleteFileOrDir(folder));
  createDir(folder);
  const qint64 W = canvasWidth, H = canvasHeight;
  std::vector<Drawing> drawings;
  bool failed = false;
  QString afterwards;  // said once the layer is in place
  QStringList unreadable;
  QString firstName;

  if (video) {
    const QString source = paths.first();
    firstName = lastPathComponent(source);
    qint64 total = 1;
    const FFmpeg runner;
    try {
      auto count = runner.execute(
          import::countFramesArguments(source), [&total](int frame) { total = frame; }, runs);
      co_await count;
      auto decode = runner.execute(
          import::decodeFramesArguments(source, W, H, folder),
          [this, &total](int frame) { host()->hudSetProgress(frame, std::max<qint64>(total, frame)); }, runs);
      co_await decode;
    } catch (const FFmpegError &e) {
      qInfo().noquote() << e.what();
    }
    QStringList frames;
    for (const QString &name : contentsOfDir(folder))
      if (name.endsWith(QLatin1String(".png")) && format::isLayerFolderName(name.left(4)) && name.size() == 8)
        frames << name;
    // ffmpeg numbers from 0 without gaps; anything else is not ours.
    for (qsizetype i = 0; i < frames.size(); ++i) {
      if (frames[i] != format::drawingFileName(i)) break;
      Drawing d(1, QString());
      d.isBlank = false;
      drawings.push_back(d);
    }
    failed = drawings.empty();
    if (!failed && total > import::kMaxVideoFrames) afterwards = import::videoCutMessage(source, total);
  } else {
    paths = import::naturalSorted(paths);
    firstName = lastPathComponent(paths.first());
    const bool smooth = getPrefs(QStringLiteral("antialias"), true);
    // As many images in flight as there are cores, each holding a decoded
    // image and a canvas-sized one, while memory allows.
    int workers = importWorkers > 0 ? importWorkers : std::max(1, QThread::idealThreadCount());
    while (workers > 1 && !isThereEnoughMemoryFor(int(W) * workers * 2, int(H), 2)) workers /= 2;
    lastImportWorkers = workers;
    std::deque<QFuture<SequenceFrame>> inFlight;
    qsizetype next = 0;
    const std::function<void()> launch = [&] {
      while (next < paths.size() && qsizetype(inFlight.size()) < workers) {
        const QString p = paths[next++];
        if (!import::needsConversion(p)) {
          inFlight.push_back(QtConcurrent::run(
              [p, W, H, smooth, consolidate] { return makeSequenceFrame(p, W, H, smooth, consolidate); }));
          continue;
        }
        // ffmpeg reads this one first, run from here (where Escape stops
        // it), then a worker decodes what it wrote.
        auto promise = std::make_shared<QPromise<SequenceFrame>>();
        promise->start();
        inFlight.push_back(promise->future());
        detach([](QString p, qint64 W, qint64 H, bool smooth, bool keep, std::shared_ptr<FFmpegControl> runs,
                  std::shared_ptr<QPromise<SequenceFrame>> promise) -> QCoro::Task<void> {
          auto convert = import::convertForDecoding(p, runs);
          const import::Converted converted = co_await convert;
          const std::optional<QByteArray> bytes = converted.bytes;
          QFuture<SequenceFrame> frame = QtConcurrent::run(
              [p, W, H, smooth, keep, bytes] { return makeSequenceFrame(p, W, H, smooth, keep, bytes); });
          const SequenceFrame made = co_await frame;
          promise->addResult(made);
          promise->finish();
        }(p, W, H, smooth, consolidate, runs, promise));
      }
    };
    launch();
    QImage previous;
    for (qsizetype j = 0; j < paths.size(); ++j) {
      QFuture<SequenceFrame> oldest = inFlight.front();
      inFlight.pop_front();
      SequenceFrame frame = co_await oldest;
      if (runs->stopped()) break;
      launch();
      host()->hudSetProgress(j + 1, paths.size());
      if (!frame.error.isEmpty()) unreadable << import::oneLineName(lastPathComponent(paths[j]));
      if (consolidate && j > 0 && !previous.isNull() && sameAs(frame.fitted, previous)) {
        ++drawings.back().length;
        continue;
      }
      const QString file = combinePath(folder, format::drawingFileName(qint64(drawings.size())));
      if (frame.png.isEmpty() || !replaceFile(file, frame.png)) {
        failed = true;
        break;
      }
      Drawing d(1, QString());
      d.isBlank = frame.blank;
      drawings.push_back(d);
      previous = frame.fitted;
    }
    // Nothing may still write once the folder is given up. Awaited, not
    // waited for: a conversion under way finishes on this thread.
    for (auto &f : inFlight) co_await f;
    if (!unreadable.isEmpty()) afterwards = import::unreadableImagesMessage(unreadable);
  }

  // The video's sound is taken out while the import can still be given up.
  const QString wav = combinePath(tempFolder(), QStringLiteral("audio.wav"));
  if (video && !failed && !runs->stopped()) {
    ZT_AWAIT(deleteFileOrDir(wav));
    const FFmpeg runner;
    try {
      auto extract = runner.execute(import::extractSoundArguments(paths.first(), wav), {}, runs);
      co_await extract;
    } catch (const FFmpegError &e) {
      qInfo().noquote() << e.what();
    }
  }
  // From here on the import runs to its end.
  host()->setEscapeHandler({});

  if (runs->stopped()) {
    if (video) ZT_AWAIT(deleteFileOrDir(wav));
    ZT_AWAIT(deleteFileOrDir(folder));
    host()->hudHide();
    frozen.release();
    // Stopped by the artist or a quit: nothing to say. A run out of time is
    // news, or the import would seem to have ended well.
    if (!runs->cancelled())
      ZT_AWAIT(host()->myalert(
          video ? QStringLiteral("Unable to import video: ffmpeg did not finish in time and was stopped.")
                : QStringLiteral("The images were not imported: ffmpeg did not finish reading one of them in "
                                 "time and was stopped.")));
    co_return false;
  }

  if (failed) {
    ZT_AWAIT(deleteFileOrDir(folder));
    host()->hudHide();
    frozen.release();
    // As if the import had been undone: no record, nothing to redo.
    clearUndoneActions();
    ZT_AWAIT(host()->myalert(video ? QStringLiteral("Unable to import video")
                                   : QStringLiteral("The images could not be written into the project.")));
    co_return false;
  }

  Layer made(n);
  made.name = import::oneLineName(firstName);
  made.drawings = drawings;
  writeTextFileAtomic(combinePath(folder, QStringLiteral("layerData.txt")), format::writeLayerData(made));

  history.appendDirect(std::make_unique<BeginAction>());
  ZT_AWAIT(addLayerPressed(7));
  saveData();

  if (video) {
    if (QFileInfo(wav).isFile() && QFileInfo(wav).size() > 0) {
      auto sound = importAudio2(wav);
      if (co_await sound) ZT_AWAIT(layerNameChanged(currentLayer, import::oneLineName(firstName)));
    }
    ZT_AWAIT(deleteFileOrDir(wav));
  }
  history.appendDirect(std::make_unique<EndAction>());
  updateChanged();
  host()->hudHide();
  frozen.release();
  timingChanged();
  if (!afterwards.isEmpty()) ZT_AWAIT(host()->myalert(afterwards));
  co_return true;
}

// ---- sound -------------------------------------------------------------------------------------

QCoro::Task<bool> Document::importAudio2(QString path) {
  auto keep = weak_from_this().lock();
  if (!validLayer(currentLayer)) co_return false;
  const QFileInfo source(path);
  if (!source.isFile()) {
    ZT_AWAIT(host()->myalert(QStringLiteral("Unable to import audio")));
    co_return false;
  }
  const qint64 n = qint64(layers.size());
  const QString folder = getLayerDirWithoutCreating(n);
  if (fileExists(folder)) ZT_AWAIT(deleteFileOrDir(folder));
  createDir(folder);
  QString name = import::soundFileName(path);
  QString copy = combinePath(folder, name);
  // A plain copy of the bytes: a link would tie the project to a file
  // outside it.
  QFile in;
  bool copied = openRegularFile(in, path) == ReadFailure::None && replaceFile(copy, [&in](QIODevice &out) {
                  QByteArray chunk;
                  while (!(chunk = in.read(1 << 20)).isEmpty())
                    if (out.write(chunk) != chunk.size()) return false;
                  return in.error() == QFileDevice::NoError;
                });
  in.close();
  double duration = 0;
  if (copied) {
    auto measure = playerDuration(copy);
    duration = co_await measure;
  }
  if (duration <= 0) {
    // The player cannot read it: a WAV conversion it can. The screen says
    // an import runs, Escape gives it up, and a conversion that never ends
    // is stopped when its time is up.
    ZT_AWAIT(deleteFileOrDir(copy));
    name = deletingPathExtension(name) + ".wav";
    copy = combinePath(folder, name);
    auto runs = std::make_shared<FFmpegControl>();
    FFmpeg runner;
    runner.withTimeLimit(FFmpeg::timeLimitFor(source.size()));
    {
      ConversionOnScreen shown(*this, runs);
      try {
        auto convert = runner.execute(import::extractSoundArguments(path, copy), {}, runs);
        co_await convert;
      } catch (const FFmpegError &e) {
        qInfo().noquote() << e.what();
      }
    }
    if (runs->stopped()) {
      // Given up: nothing of it stays, and only a run out of time is news.
      ZT_AWAIT(deleteFileOrDir(folder));
      if (runs->timedOut())
        ZT_AWAIT(host()->myalert(
            QStringLiteral("Unable to import audio: ffmpeg did not finish converting \"%1\" within %2 "
                           "seconds and was stopped.")
                .arg(import::oneLineName(lastPathComponent(path)))
                .arg(runner.timeLimit().count() / 1000)));
      co_return false;
    }
    if (QFileInfo(copy).isFile()) {
      auto measure = playerDuration(copy);
      duration = co_await measure;
    }
  }
  if (duration <= 0) {
    ZT_AWAIT(deleteFileOrDir(folder));
    ZT_AWAIT(host()->myalert(QStringLiteral("Unable to import audio")));
    co_return false;
  }
  writeTextFileAtomic(combinePath(folder, QStringLiteral("layerData.txt")),
                      import::soundLayerData(lastPathComponent(path), name, duration, framesPerSecond));
  ZT_AWAIT(addLayerPressed(7));
  refreshMovieLength();
  co_return validLayer(n) && layers[size_t(currentLayer)].isSoundLayer();
}

}  // namespace zt
