// Export: every distinct frame is composed at full size through its camera
// on worker threads (several frames side by side) and taken in frame order.
// A PNG sequence writes each as a PNG file, held frames as copies of the
// first file; an MP4 or a GIF streams the frames as raw pixels into ffmpeg,
// which encodes while the next frames are rendered.
// An export that does not finish leaves nothing it made: an MP4 or a GIF
// never takes its name, and a sequence takes back the files it added.

#include <fcntl.h>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>
#include <unistd.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUnhandledException>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "document/Await.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "document/DocumentUndo.h"
#include "document/FrameDrawList.h"
#include "document/XoAudioPlayer.h"
#include "media/ExportLimits.h"
#include "media/FFmpeg.h"
#include "timeline/PlaybackRange.h"
#include "utils/BoundedRead.h"
#include "utils/ImageExtensions.h"
#include "utils/OnExit.h"
#include "utils/Png.h"
#include "utils/Utils.h"

namespace zt {

// The export under way. Its runs (the encoder and the read-back of what it
// wrote) share one control: Escape or a quit cancels it, and with it the
// export, whichever run is under way or none; a run out of time ends it too.
struct ExportRun {
  std::shared_ptr<FFmpegControl> encoder = std::make_shared<FFmpegControl>();
  bool stopped() const { return encoder->stopped(); }
};

namespace document_export {

// What a failure thrown anywhere in an export says: a frame worker's
// failure arrives wrapped, and a failed allocation names no cause.
QString exportFailureText(std::exception_ptr failure, QSize camera) {
  const QString prefix = QStringLiteral("Export failed: ");
  try {
    std::rethrow_exception(failure);
  } catch (const QUnhandledException &e) {
    if (e.exception()) return exportFailureText(e.exception(), camera);
  } catch (const std::bad_alloc &) {
    return prefix + QStringLiteral("there is not enough memory for frames of ") +
           QString::number(camera.width()) + " x " + QString::number(camera.height()) + ".";
  } catch (const std::exception &e) {
    return prefix + QString::fromUtf8(e.what());
  } catch (...) {
  }
  return prefix + QStringLiteral("an unknown error.");
}

// Drawings decoded for the export, shared by its workers: each file is
// decoded once, by the first frame that needs it, and kept while later
// frames still use it (a drawing held over many frames, or on the frames a
// camera move splits, is not decoded again). The writer lets a drawing go
// once the last frame that uses it has been taken, so what is held is
// bounded by the frames in flight. Let-go images are reused as decode
// buffers, so the workers seldom touch fresh memory.
class DecodedDrawings {
 public:
  explicit DecodedDrawings(QSize canvas) : canvas_(canvas) {}

  QImage get(const QString &path) {
    std::shared_ptr<Slot> slot;
    bool mine = false;
    QImage buffer;
    {
      std::lock_guard lock(mutex_);
      auto &s = slots_[path];
      if (!s) {
        s = std::make_shared<Slot>();
        mine = true;
        if (!spare_.empty()) {
          buffer = std::move(spare_.back());
          spare_.pop_back();
        }
      }
      slot = s;
    }
    if (mine) {
      // Whatever happens, the frames waiting for this drawing go on.
      QImage image;
      try {
        image = read(path, std::move(buffer));
      } catch (...) {
        image = QImage();
      }
      {
        std::lock_guard lock(slot->mutex);
        slot->image = image;
        slot->done = true;
      }
      slot->ready.notify_all();
      return image;
    }
    std::unique_lock lock(slot->mutex);
    slot->ready.wait(lock, [&] { return slot->done; });
    return slot->image;
  }

  void release(const QString &path) {
    std::lock_guard lock(mutex_);
    auto it = slots_.find(path);
    if (it == slots_.end()) return;
    std::shared_ptr<Slot> slot = std::move(it->second);
    slots_.erase(it);
    std::lock_guard slotLock(slot->mutex);
    if (slot->done && slot->image.isDetached() && slot->image.size() == canvas_ && spare_.size() < 8)
      spare_.push_back(std::move(slot->image));
  }

 private:
  struct Slot {
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
    QImage image;
  };

  // A drawing file at canvas size; a missing or unreadable one draws nothing.
  QImage read(const QString &path, QImage buffer) const {
    QFile file;
    if (openRegularFile(file, path) != ReadFailure::None || file.size() > readLimit::picture) return QImage();
    const QByteArray bytes = file.readAll();
    // 8-bit PNG files take the fast decoder; anything else goes the way the
    // canvas reads it.
    const bool png8 =
        bytes.size() > 26 && bytes.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8)) && uchar(bytes[24]) <= 8;
    if (png8 && decodePngInto(bytes, buffer) && buffer.size() == canvas_) return buffer;
    QImage image = imageFromFile(path);
    if (image.size() != canvas_ && image.width() > 1)
      image = imageFromFile(path, canvas_.width(), canvas_.height());
    return image.width() <= 1 && image.height() <= 1 ? QImage() : image;
  }

  QSize canvas_;
  std::mutex mutex_;
  std::map<QString, std::shared_ptr<Slot>> slots_;
  std::vector<QImage> spare_;
};

// One distinct frame as a worker composes it: the draw list without the
// layers' images (taken from the decoded drawings on the worker), the files
// they come from and the layers' paints.
struct FrameJob {
  QSize output;
  QSize canvas;
  QRgb fill = 0;
  QTransform transform;
  std::vector<LayerDrawEntry> list;
  std::vector<std::pair<size_t, QString>> files;  // entry -> drawing file
  std::map<qint64, LayerLook> looks;
  std::shared_ptr<DecodedDrawings> drawings;
};

QImage composeJob(FrameJob job, QImage into = QImage()) {
  for (const auto &[index, path] : job.files) setEntryImage(job.list[index], job.drawings->get(path));
  const auto looks = job.looks;
  return composeFrame(
      job.output, job.fill, job.transform, job.canvas, job.list,
      [looks](qint64 layer) {
        auto it = looks.find(layer);
        return it == looks.end() ? LayerLook{} : it->second;
      },
      std::move(into));
}

// Buffers for raw frames, shared by the workers. A buffer handed to the
// encoder comes back here and is taken again once the encoder has let it go,
// so the frames are composed in memory that is already in use rather than
// fresh pages.
class RawBuffers {
 public:
  QByteArray take(qsizetype bytes) {
    {
      std::lock_guard lock(mutex_);
      for (auto it = held_.begin(); it != held_.end(); ++it)
        if (it->size() == bytes && it->isDetached()) {
          QByteArray buffer = std::move(*it);
          held_.erase(it);
          return buffer;
        }
    }
    return QByteArray(bytes, Qt::Uninitialized);
  }
  void giveBack(const QByteArray &buffer) {
    std::lock_guard lock(mutex_);
    if (held_.size() < kMax) held_.push_back(buffer);
  }

 private:
  static constexpr size_t kMax = 16;
  std::mutex mutex_;
  std::deque<QByteArray> held_;
};

// The frame as raw 32-bit straight-alpha ARGB words in the machine's byte
// order, for the encoder's standard input, composed straight into the bytes
// handed over. Frames over a background are opaque, where premultiplied and
// straight pixels are the same.
QByteArray rawJob(FrameJob job, RawBuffers &buffers) {
  const int w = job.output.width(), h = job.output.height();
  QByteArray raw = buffers.take(qsizetype(w) * h * 4);
  QImage frame = composeJob(std::move(job), QImage(reinterpret_cast<uchar *>(raw.data()), w, h, w * 4,
                                                   QImage::Format_ARGB32_Premultiplied));
  if (frame.constBits() != reinterpret_cast<const uchar *>(raw.constData())) {
    // Composed elsewhere after all: copied over.
    if (frame.format() != QImage::Format_ARGB32_Premultiplied)
      frame = frame.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
      std::memcpy(raw.data() + qsizetype(y) * w * 4, frame.constScanLine(y), size_t(w) * 4);
  }
  frame = QImage();
  auto *pixels = reinterpret_cast<QRgb *>(raw.data());
  const qsizetype count = qsizetype(w) * h;
  QRgb alphaOfAll = 0xff000000u;
  for (qsizetype i = 0; i < count; ++i) alphaOfAll &= pixels[i];
  if (alphaOfAll != 0xff000000u)
    for (qsizetype i = 0; i < count; ++i)
      if (qAlpha(pixels[i]) != 255) pixels[i] = qUnpremultiply(pixels[i]);
  return raw;
}

QByteArray renderJob(FrameJob job) {
  const QImage frame = composeJob(std::move(job));
  QByteArray png = encodePng(frame);
  if (png.isEmpty()) throw std::runtime_error("A frame could not be encoded as PNG.");
  return png;
}

// A frame file takes its name only once every byte of it is written, so a
// full disk never leaves a broken picture under a frame's name; the
// system's reason when it fails. Held frames are written again, each a file
// of its own, never a link to another.
FileStamp writeWhole(const QString &path, const QByteArray &bytes) {
  QString why;
  FileStamp stamp;
  const bool ok = replaceFile(
      path,
      [&](QIODevice &out) {
        auto *file = qobject_cast<QFileDevice *>(&out);
        errno = 0;
        const bool written = out.write(bytes) == bytes.size() && (!file || file->flush());
        // The device's text for a file it was handed is no more than "Unknown
        // error"; the system's own words are in errno.
        if (!written) why = errno ? QString::fromLocal8Bit(std::strerror(errno)) : out.errorString();
        return written;
      },
      &stamp);
  if (!ok)
    throw std::runtime_error(
        ("Could not write " + path + (why.isEmpty() ? QString() : ": " + why)).toStdString());
  return stamp;
}

// The mix to put under an MP4: its file, its length with the lead-in its
// player adds (milliseconds), and that lead-in.
struct ExportMix {
  QString path;
  qint64 durationMs = 0;
  qint64 leadMs = 0;
  // The player owns a mix kept in the temporary folder: held, the file
  // stays while the encoder reads it.
  std::shared_ptr<XoAudioPlayer> player;
};

// A mix under way is waited for, and one is started when there is none.
// None when the document has no sound.
QCoro::Task<std::optional<ExportMix>> exportMix(std::shared_ptr<Document> d) {
  using namespace std::chrono_literals;
  while (d->mixingAudio) ZT_AWAIT(QCoro::sleepFor(10ms));
  if (!d->audioPlayer) {
    d->mixAudio();
    while (d->mixingAudio) ZT_AWAIT(QCoro::sleepFor(10ms));
  }
  std::shared_ptr<XoAudioPlayer> player = d->audioPlayer;
  if (!player || !d->audioDuration || player->sourcePath.isEmpty() || !fileExists(player->sourcePath))
    co_return std::nullopt;
  co_return ExportMix{player->sourcePath, qint64(d->audioDuration->count() / 1000), player->leadUs() / 1000,
                      player};
}

// How an encoder that left no video ended, in the artist's words: one that
// ended with success without writing is not a success.
QString encoderEndText(int code) {
  if (code == 0) return QStringLiteral("ffmpeg ended without writing the video");
  if (code < 0) return QStringLiteral("ffmpeg ended abnormally (it crashed or was killed)");
  return QStringLiteral("ffmpeg ended with code ") + QString::number(code);
}

// The files of a sequence this export has written so far: the ones it added
// to the folder, and the ones that were there before and that it replaced
// (the artist agreed to that, and they cannot come back).
// An added file is known by what it was when it was written, so that
// taking it back never takes what another program put at its name since.
struct SequenceWritten {
  std::vector<std::pair<QString, FileStamp>> added;
  QStringList replaced;
};

struct SequenceRemoval {
  qsizetype removed = 0;
  QStringList notRemoved;  // still the export's, but the removal failed
  QStringList changed;     // another program's now: kept
};

// Takes the files an export added back off the disk: each only while it is
// still the very file written (a regular file, same inode, size and time of
// last write). A file replaced, rewritten or turned into a link by another
// program since is that program's and stays. Runs on a worker: a long
// sequence has many files.
SequenceRemoval removeFiles(const QString &folder, const std::vector<std::pair<QString, FileStamp>> &files) {
  SequenceRemoval out;
  const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (const auto &[file, stamp] : files) {
    if (dir < 0) {
      out.notRemoved << file;
      continue;
    }
    switch (removeIfStamped(dir, lastPathComponent(file), stamp)) {
      case StampedRemoval::Removed:
        ++out.removed;
        break;
      case StampedRemoval::Gone:
        break;
      case StampedRemoval::Changed:
        out.changed << file;
        break;
      case StampedRemoval::Failed:
        out.notRemoved << file;
        break;
    }
  }
  if (dir >= 0) ::close(dir);
  return out;
}

// "s_0000.png", or "s_0000.png to s_0011.png" for several.
QString fileRange(const QStringList &files) {
  if (files.isEmpty()) return {};
  QStringList names;
  for (const QString &f : files) names << lastPathComponent(f);
  names.sort();
  return names.size() == 1 ? names.first() : names.first() + QStringLiteral(" to ") + names.last();
}

// Every name, in order: the files another program changed are rarely
// a run of numbers.
QString fileList(const QStringList &files) {
  QStringList names;
  for (const QString &f : files) names << lastPathComponent(f);
  names.sort();
  return names.join(QStringLiteral(", "));
}

// What an unfinished sequence leaves in its folder, in the artist's words;
// empty when it leaves nothing.
QString sequenceLeftText(const QString &folder, const QStringList &replaced, const QStringList &notRemoved,
                         const QStringList &changed) {
  QString text;
  if (!replaced.isEmpty())
    text += (replaced.size() == 1 ? QStringLiteral("1 file that was already in the folder was replaced and "
                                                   "holds a frame of this export: ")
                                  : QString::number(replaced.size()) +
                                        QStringLiteral(" files that were already in the folder were replaced "
                                                       "and hold frames of this export: ")) +
            fileRange(replaced) + QStringLiteral(" in ") + folder + QStringLiteral(".");
  if (!notRemoved.isEmpty())
    text += (text.isEmpty() ? QString() : QStringLiteral(" ")) +
            (notRemoved.size() == 1 ? QStringLiteral("1 frame it wrote could not be removed: ")
                                    : QString::number(notRemoved.size()) +
                                          QStringLiteral(" frames it wrote could not be removed: ")) +
            fileRange(notRemoved) + QStringLiteral(" in ") + folder + QStringLiteral(".");
  if (!changed.isEmpty())
    text +=
        (text.isEmpty() ? QString() : QStringLiteral(" ")) +
        (changed.size() == 1 ? QStringLiteral("1 file at the export's names was changed by another program "
                                              "and was kept: ")
                             : QString::number(changed.size()) +
                                   QStringLiteral(" files at the export's names were changed by another "
                                                  "program and were kept: ")) +
        fileList(changed) + QStringLiteral(" in ") + folder + QStringLiteral(".");
  return text;
}

}  // namespace document_export
using namespace document_export;

void Document::cancelExport() {
  if (!exportRun || exportRun->encoder->cancelled()) return;
  qInfo() << "export cancelled";
  exportRun->encoder->cancel();
}

QCoro::Task<void> Document::render(ExportType kind, QString fileName, bool transparentBackground,
                                   bool rangeOnly, double gifScale, int quality) {
  auto keep = weak_from_this().lock();
  if (exportRun) co_return;  // one export at a time
  DocumentHost *h = host();
  const QString extension = exportExtension(kind);
  // A range without a frame is told before a file is asked for.
  if (rangeOnly && playbackRangeEmpty({startFrame, endFrame}, movieLength)) {
    ZT_AWAIT(h->myalert(emptyPlaybackRangeMessage()));
    co_return;
  }
  if (kind == ExportType::png) fileName = proposedSequenceName(fileName);
  // Beside the project, where its movie belongs; a project never saved
  // has no folder and leaves the choice to the panel.
  const QString projectFolder = untitled ? QString() : deletingLastPathComponent(savedPath);
  auto panel = h->savePanel({extension}, QStringLiteral("Export video"),
                            isDirectory(projectFolder) ? projectFolder : QString(), fileName);
  const std::optional<QString> chosen = co_await panel;
  if (!chosen || chosen->isEmpty()) co_return;
  const QString path = withExportExtension(*chosen, kind);
  const QString folder = deletingLastPathComponent(path);
  const bool encoded = kind != ExportType::png;

  auto run = std::make_shared<ExportRun>();
  exportRun = run;
  ++*prefetchGeneration;  // the workers need every core
  std::weak_ptr<Document> weak = weak_from_this();

  // Everything the artist sees is settled before the frames are taken.
  ifPlayingThenStop();
  ZT_AWAIT(ifLassoThenCancel());
  if (!selectedDrawings.empty()) ZT_AWAIT(deselectDrawings());
  ZT_AWAIT(saveCurrentDrawing(true));
  ZT_AWAIT(waitUntilNothingSaving());
  refreshMovieLength();

  const std::vector<UniqueFrame> unique =
      rangeOnly ? getUniqueFrames(startFrame, endFrame, true) : getUniqueFrames(0, movieLength, true);
  if (unique.empty()) {
    exportRun.reset();
    ZT_AWAIT(h->myalert(emptyPlaybackRangeMessage()));
    co_return;
  }
  qint64 totalFrames = 0;
  std::vector<qint64> firstOutput;  // the output frame number of each distinct frame
  for (const UniqueFrame &u : unique) {
    firstOutput.push_back(totalFrames);
    totalFrames += u.length;
  }

  // A sequence's numbered files replace files of the same names only when
  // the artist agrees.
  const SequencePattern pattern = sequencePattern(lastPathComponent(path));
  if (!encoded) {
    qint64 existing = 0;
    for (qint64 n = 0; n < totalFrames; ++n)
      if (fileExists(combinePath(folder, pattern.fileName(n)))) ++existing;
    if (existing > 0) {
      auto ask = h->askQuestion(
          QStringLiteral("Export video"),
          existing == 1
              ? QStringLiteral("1 file of this sequence already exists in the folder. Replace it?")
              : QString::number(existing) +
                    QStringLiteral(" files of this sequence already exist in the folder. Replace them?"),
          {QStringLiteral("Cancel"), QStringLiteral("Replace")});
      const QString answer = co_await ask;
      if (answer != QLatin1String("Replace")) {
        exportRun.reset();
        co_return;
      }
    }
  }

  const bool folderWasThere = isDirectory(folder);
  if (!encoded) createDir(folder);
  DocumentHost::FreezeScope frozen(*h, true, this);
  h->hudStart(QStringLiteral("Rendering..."));
  h->hudSetProgress(0, 1);
  h->setEscapeHandler([weak] {
    if (auto d = weak.lock()) d->cancelExport();
  });
  keepDisplayAwake(true);
  // The playback previews give way to the export's frames.
  playbackFrames.clear();
  previewQueue.clear();
  QString failure;
  QString failureLog;  // ffmpeg's account of a failed encoding
  QString encodedScratch;
  SequenceWritten sequenceWritten;
  bool sequenceDone = false;

  try {
    std::optional<ExportMix> mix;
    if (kind == ExportType::quicktime) {
      auto waitMix = exportMix(keep);
      mix = co_await waitMix;
    }

    const ExportGeometry g =
        exportGeometry(kind, cameraWidth, cameraHeight, canvasWidth, canvasHeight, gifScale);
    if (const QString problem = exportFrameProblem(g.output); !problem.isEmpty())
      throw std::runtime_error(problem.toStdString());
    const QSize canvas{int(canvasWidth), int(canvasHeight)};
    const QRgb fill = transparentBackground ? 0 : backgroundColor;
    std::map<qint64, LayerLook> looks;
    for (qint64 l = 0; l < qint64(layers.size()); ++l) looks[l] = layerLook(l);
    // The background goes through the image cache; every other drawing is
    // read by the worker that needs it.
    QImage background;
    if (!layers.empty() && !layers[0].drawings.empty()) {
      auto bg = loadFromFile(0, 0);
      background = co_await bg;
      // An empty background drawing adds nothing to any frame, not even as
      // the base of a clipping group (which then shows nothing either way).
      if ((background.width() <= 1 && background.height() <= 1) || isFullyTransparent(background))
        background = QImage();
    }

    // The opaque copy of a background that bases a clipping group is made
    // once for all frames.
    const QImage backgroundOpaque =
        background.isNull() || !isStartOfClippingGroup(0) ? QImage() : opaqueCopy(background);
    const std::function<FrameJob(const UniqueFrame &)> jobFor = [&](const UniqueFrame &u) {
      FrameJob job;
      job.output = g.output;
      job.canvas = canvas;
      job.fill = fill;
      const qint64 frame = std::max<qint64>(0, u.firstFrame);
      job.transform = exportFrameTransform(keyAtFrame(frame), g);
      job.looks = looks;
      job.list = frameDrawList(*this, frame);
      // An empty background adds nothing to the frame, and nothing clipped
      // to it shows: it is left out with its group.
      const bool noBackground = background.isNull();
      dropEmptyGroups(job.list,
                      [noBackground](const LayerDrawEntry &e) { return noBackground && e.layer == 0; });
      if (noBackground) std::erase_if(job.list, [](const LayerDrawEntry &e) { return e.layer == 0; });
      for (size_t i = 0; i < job.list.size(); ++i) {
        LayerDrawEntry &e = job.list[i];
        if (e.noDrawing) continue;
        if (e.layer == 0) {
          e.image = background;
          if (e.kind == LayerDrawKind::GroupStart) e.opaque = backgroundOpaque;
        } else {
          job.files.emplace_back(i, getFilePath(e.shownLayer, e.shownDrawing));
        }
      }
      return job;
    };

    // A sequence renders on every core. A video shares the cores with the
    // encoder, which sets the pace: half of them render, which keeps the
    // encoder fed while leaving it the rest (on all of them the renders
    // slowed the encoder down more than they sped the frames up).
    // As many frames in flight as there are workers, at least five, as far
    // as the memory allows. A sequence's finished frames are small files, so
    // it keeps twice as many in flight: frames are taken strictly in order,
    // and a worker done ahead of a slower frame goes on with the next one
    // instead of waiting. Raw frames for the encoder are whole images.
    const int cores = std::max(1, QThread::idealThreadCount());
    const int workers = exportWorkers > 0 ? exportWorkers : encoded ? std::max(2, cores / 2) : cores;
    lastExportWorkers = workers;
    const qint64 perFrame =
        qint64(g.output.width()) * g.output.height() * 4 * 3 + qint64(canvasWidth) * canvasHeight * 4 * 3;
    const qint64 room = imagesCache.budget() - imagesCache.totalSize() - previewQueueBytes;
    const qint64 fit = perFrame > 0 ? room / perFrame : workers;
    const int inFlight = int(std::clamp<qint64>(fit, 1, std::max(5, encoded ? workers : 2 * workers)));
    auto pool = std::make_shared<QThreadPool>();
    pool->setMaxThreadCount(std::min(workers, inFlight));
    OnExit stopPool([pool] {
      pool->clear();
      pool->waitForDone();
    });

    // Every frame's list up front, so each drawing's last use is known.
    auto drawings = std::make_shared<DecodedDrawings>(canvas);
    std::vector<FrameJob> jobs;
    jobs.reserve(unique.size());
    std::map<QString, size_t> lastUse;
    for (size_t i = 0; i < unique.size(); ++i) {
      jobs.push_back(jobFor(unique[i]));
      jobs.back().drawings = drawings;
      for (const auto &[entry, file] : jobs.back().files) lastUse[file] = i;
    }
    std::vector<std::vector<QString>> releaseAfter(unique.size());
    for (const auto &[file, i] : lastUse) releaseAfter[i].push_back(file);

    auto rawBuffers = std::make_shared<RawBuffers>();
    // Set once the frames still queued are no longer wanted: they end at
    // once instead of being composed for nothing.
    auto givenUp = std::make_shared<std::atomic<bool>>(false);
    std::deque<QFuture<QByteArray>> queued;
    size_t submitted = 0;
    const std::function<void()> submit = [&] {
      while (submitted < unique.size() && queued.size() < size_t(inFlight)) {
        FrameJob job = std::move(jobs[submitted++]);
        queued.push_back(QtConcurrent::run(pool.get(), [job, encoded, rawBuffers, givenUp]() mutable {
          if (givenUp->load()) return QByteArray();
          return encoded ? rawJob(std::move(job), *rawBuffers) : renderJob(std::move(job));
        }));
      }
    };
    // The frames under way after a stop are waited for with the event loop
    // running (the window answers meanwhile), not in the pool's blocking wait.
    const std::function<QCoro::Task<void>()> drain = [&]() -> QCoro::Task<void> {
      givenUp->store(true);
      while (!queued.empty()) {
        QFuture<QByteArray> next = queued.front();
        queued.pop_front();
        try {
          co_await next;
        } catch (...) {
          // A frame nobody takes any more: its failure changes nothing.
        }
      }
    };
    // Takes the distinct frames strictly in order, each once its worker is
    // done, and hands it to `take` with its index; false from `take` stops.
    using Take = std::function<QCoro::Task<bool>(size_t, QByteArray)>;
    const std::function<QCoro::Task<void>(Take)> frameLoop = [&](Take take) -> QCoro::Task<void> {
      submit();
      for (size_t i = 0; i < unique.size(); ++i) {
        QFuture<QByteArray> next = queued.front();
        QByteArray frame = co_await next;
        queued.pop_front();
        for (const QString &file : releaseAfter[i]) drawings->release(file);
        if (run->stopped()) break;
        submit();
        h->hudSetProgress(qint64(i), qint64(unique.size()));
        auto taken = take(i, std::move(frame));
        if (!co_await taken) break;
      }
      auto drained = drain();
      co_await drained;
    };

    if (!encoded) {
      // Every file is a step of its own on a writer thread: a drawing held
      // for many frames is many files, and a stop between two of them
      // ends the export there while the window goes on answering.
      auto writer = std::make_shared<QThreadPool>();
      writer->setMaxThreadCount(1);
      const Take writeFiles = [&](size_t i, QByteArray png) -> QCoro::Task<bool> {
        for (qint64 k = 0; k < unique[i].length; ++k) {
          if (run->stopped()) co_return false;
          const QString file = combinePath(folder, pattern.fileName(firstOutput[i] + k));
          auto write = QtConcurrent::run(writer.get(), [file, png] {
            const bool added = !fileExists(file);
            return std::make_pair(added, writeWhole(file, png));
          });
          const std::pair<bool, FileStamp> written = co_await write;
          if (written.first)
            sequenceWritten.added.emplace_back(file, written.second);
          else
            sequenceWritten.replaced << file;
        }
        co_return true;
      };
      auto loop = frameLoop(writeFiles);
      co_await loop;
      sequenceDone = qint64(sequenceWritten.added.size()) + sequenceWritten.replaced.size() == totalFrames;
    } else if (!run->stopped()) {
      // The frames go to the encoder as they are rendered, as raw pixels on
      // its standard input: encoding runs alongside rendering and nothing is
      // written to disk but the video.
      EncodeRequest r;
      r.kind = kind;
      r.framesPerSecond = framesPerSecond;
      r.rawFrames = g.output;
      r.quality = quality;
      r.totalFrames = totalFrames;
      if (mix) {
        r.audioPath = mix->path;
        r.audioDurationMs = mix->durationMs;
        r.audioLeadMs = mix->leadMs;
        r.audioStart = audioStartFor(rangeOnly, startFrame, framesPerSecond);
      }
      // ffmpeg writes beside the output and the file takes the output's
      // name only once it is complete, so a failed export keeps an earlier
      // file of that name.
      const QFileInfo info(path);
      encodedScratch =
          combinePath(folder, QStringLiteral(".") + info.completeBaseName() + QStringLiteral("-") +
                                  uniqueId().left(8) + QStringLiteral(".") + extension);
      r.output = encodedScratch;
      const qint64 total = std::max<qint64>(1, totalFrames);
      // The first frames render while the encoder starts.
      submit();
      auto fed = std::make_shared<bool>(false);
      const FFmpeg::Feeder feeder = [&, fed](FFmpegInput &input) -> QCoro::Task<void> {
        FFmpegInput *in = &input;
        auto toEncoder = [&unique, in, rawBuffers](size_t i, QByteArray raw) -> QCoro::Task<bool> {
          rawBuffers->giveBack(raw);
          for (qint64 k = 0; k < unique[i].length; ++k) {
            auto written = in->write(raw);
            if (!co_await written) co_return false;
          }
          co_return true;
        };
        auto loop = frameLoop(toEncoder);
        co_await loop;
        *fed = true;
        if (!run->stopped()) {
          h->hudStart(QStringLiteral("Encoding..."));
          h->hudSetProgress(0, total);
        }
      };
      auto encode = FFmpeg().execute(
          encoderArguments(r),
          [h, total, fed](int frame) {
            if (*fed) h->hudSetProgress(frame, total);
          },
          run->encoder, feeder);
      const int code = co_await encode;
      const QString encoderLog = run->encoder->logTail();
      const bool written = !run->stopped() && code == 0 && QFileInfo(encodedScratch).size() > 0;
      bool whole = false;
      FFmpeg reader;
      if (written) {
        // ffmpeg ends with success even when the disk filled at its last
        // write: the file is read back and takes its name only when whole.
        // The check is one of the export's runs: Escape or a quit stops it
        // (and the export with it), and a check that never ends is stopped
        // once its time is up.
        reader.withTimeLimit(FFmpeg::timeLimitFor(QFileInfo(encodedScratch).size()));
        auto readBack = reader.execute(readBackArguments(encodedScratch), {}, run->encoder);
        const int readCode = co_await readBack;
        whole = !run->stopped() && readCode == 0 &&
                readBackIsWhole(readBackFromLog(run->encoder->logTail()), kind, totalFrames, framesPerSecond);
      }
      if (run->encoder->timedOut()) {
        failure = QStringLiteral(
                      "The video was not saved: checking the written video took longer than %1 "
                      "seconds and was stopped. Nothing was saved as ")
                      .arg(reader.timeLimit().count() / 1000) +
                  path + QStringLiteral(".");
      } else if (!run->stopped()) {
        if (whole && publishFile(encodedScratch, path)) {
          encodedScratch.clear();
        } else if (whole) {
          failure = QStringLiteral("The finished video could not be put in its place: ") + path;
        } else if (written) {
          const QString why = writeErrorInLog(encoderLog);
          failure = QStringLiteral("The video could not be written whole") +
                    (why.isEmpty() ? QStringLiteral(" (is the disk full?)") : QStringLiteral(": ") + why) +
                    QStringLiteral(". Nothing was saved as ") + path + QStringLiteral(".");
          failureLog = encoderLog;
        } else {
          failure = QStringLiteral("The video could not be encoded: ") + encoderEndText(code) +
                    QStringLiteral(". Nothing was saved as ") + path + QStringLiteral(".");
          failureLog = encoderLog;
        }
      }
    }
  } catch (...) {
    failure = exportFailureText(std::current_exception(), QSize(int(cameraWidth), int(cameraHeight)));
  }

  if (!encodedScratch.isEmpty()) QFile::remove(encodedScratch);
  // A sequence stopped or failed halfway takes back what it added, as an
  // unfinished movie leaves nothing; the files it replaced stay replaced,
  // and the artist is told which.
  QString sequenceLeft;
  bool sequenceTakenBack = false;
  if (!encoded && !sequenceDone) {
    const auto added = sequenceWritten.added;
    auto removing = QtConcurrent::run([folder, added] { return removeFiles(folder, added); });
    const SequenceRemoval removal = co_await removing;
    sequenceTakenBack = removal.removed > 0;
    if (!folderWasThere) QDir().rmdir(folder);  // only when empty
    sequenceLeft = sequenceLeftText(folder, sequenceWritten.replaced, removal.notRemoved, removal.changed);
    qInfo().noquote() << "export of" << path << "not finished:" << added.size() << "frames added,"
                      << removal.removed << "frames removed," << sequenceWritten.replaced.size()
                      << "replaced files kept," << removal.changed.size()
                      << "files changed by another program kept";
  }
  h->setEscapeHandler({});
  keepDisplayAwake(false);
  h->hudHide();
  frozen.release();
  if (exportRun == run) exportRun.reset();
  if (!failure.isEmpty()) {
    if (sequenceTakenBack) failure += QStringLiteral(" The frames it had added were removed.");
    if (!sequenceLeft.isEmpty()) failure += QStringLiteral(" ") + sequenceLeft;
    qInfo().noquote() << failure;
    ZT_AWAIT(h->showError(failure, failureLog));
  } else if (!sequenceLeft.isEmpty()) {
    const QString stopped =
        QStringLiteral("The export was stopped") +
        (sequenceTakenBack ? QStringLiteral(", and the frames it had added were removed. ")
                           : QStringLiteral(". ")) +
        sequenceLeft;
    qInfo().noquote() << stopped;
    ZT_AWAIT(h->myalert(stopped, QStringLiteral("Export video")));
  }
}

}  // namespace zt
