// Merging a layer down: the new current layer gets one drawing per run of
// frames in which neither source layer changes what it shows (a cycle
// changes at every drawing and loop it shows differently), and keeps a
// source's cycle only where it replays the merged drawings frame for frame.
// The runs are found first; then every run is decoded, composed and encoded
// on worker threads (as many at once as the processor and the memory budget
// allow), and the drawings are made in order.

#include <qcoro/qcorofuture.h>

#include <QDebug>
#include <QFile>
#include <QPainter>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <memory>

#include "document/Await.h"
#include "document/Document.h"
#include "document/DocumentUndo.h"
#include "model/ProjectFormat.h"
#include "paint/MergeCompose.h"
#include "timeline/Merge.h"
#include "utils/BoundedRead.h"
#include "utils/ImagesCache.h"
#include "utils/Png.h"
#include "utils/Utils.h"

namespace zt {

namespace document_merge {

struct RunJob {
  QSize size;
  QString out;
  struct Source {
    QString path;  // empty: nothing drawn
    MergeLayerPaint paint;
  };
  Source lower, upper;
};

struct RunResult {
  bool written = false;
  bool blank = true;
};

// A drawing file at canvas size, decoded into `image` (whose buffer is
// reused from run to run); a missing or unreadable file draws nothing.
void readDrawing(const QString &path, QSize size, QByteArray &bytes, QImage &image) {
  QFile f;
  const qint64 length = openRegularFile(f, path) == ReadFailure::None ? f.size() : -1;
  if (length <= 0 || length > readLimit::picture) {
    image = QImage();
    return;
  }
  bytes.resize(qsizetype(length));
  if (f.read(bytes.data(), length) != length || !decodePngInto(bytes, image)) {
    image = QImage();
    return;
  }
  if (image.size() == size) return;
  QImage fitted(size, QImage::Format_ARGB32_Premultiplied);
  fitted.fill(0);
  QPainter p(&fitted);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(QRect(QPoint(0, 0), size), image);
  p.end();
  image = fitted;
}

RunResult runJob(const RunJob &job) {
  // Every run of a merge needs the same canvas-sized buffers; each worker
  // keeps its own, since fresh pages (and the address-space lock every
  // thread takes to map them) are what kept the workers from scaling.
  thread_local QByteArray bytes;
  thread_local QImage decoded[2];
  std::vector<MergeLayerPaint> layers;
  int which = 0;
  for (const RunJob::Source *s : {&job.lower, &job.upper}) {
    MergeLayerPaint p = s->paint;
    if (!s->path.isEmpty()) {
      readDrawing(s->path, job.size, bytes, decoded[which]);
      p.image = decoded[which];
    }
    layers.push_back(std::move(p));
    ++which;
  }
  RunResult r;
  QByteArray png;
  composeMergeRun(job.size, layers, [&](const QImage &merged) {
    r.blank = isFullyTransparent(merged);
    png = encodePng(merged);
  });
  layers.clear();  // the decoded buffers are this thread's alone again
  // A new file in the new layer's folder: nothing is replaced, so no safe
  // replace (and no flush to disk per file, which would make the workers
  // queue at the file system). A failed write fails the whole merge.
  QFile f(job.out);
  r.written =
      !png.isEmpty() && f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(png) == png.size();
  f.close();
  r.written = r.written && f.error() == QFileDevice::NoError;
  return r;
}

// Two decoded sources, the surface, an open group, the base's solid copy and
// a spare in the canvas pool.
constexpr int canvasesPerWorker = 6;

int workersFor(const Document &d, int asked) {
  const int cores = std::max(1, QThread::idealThreadCount());
  if (asked > 0) return std::min(asked, cores);
  const qint64 per = ImagesCache::entrySize(int(d.canvasWidth), int(d.canvasHeight)) * canvasesPerWorker;
  const qint64 free = d.imagesCache.budget() - d.imagesCache.totalSize() - d.previewQueueBytes;
  const qint64 fit = per > 0 ? free / per : cores;
  return int(std::clamp<qint64>(fit, 1, cores));
}

}  // namespace document_merge
using namespace document_merge;

QCoro::Task<bool> Document::mergeLayerDown(qint64 upper, timing::MergePlan plan,
                                           std::function<bool()> stopped) {
  auto keep = weak_from_this().lock();
  const qint64 lower = upper - 1;
  if (!validLayer(upper) || lower < 1 || plan.tooManyRuns) co_return false;
  ZT_AWAIT(fixredundantfiles());
  ZT_AWAIT(waitUntilNothingSaving());
  currentDrawing = 0;

  const Layer &L = layers[size_t(lower)];
  const Layer &U = layers[size_t(upper)];

  // The group answers are taken with the new layer on top, as the canvas
  // would see the two sources with it.
  const bool starts[2] = {isStartOfClippingGroup(lower), isStartOfClippingGroup(upper)};
  const bool ends[2] = {isEndOfClippingGroup(lower), isEndOfClippingGroup(upper)};
  const QSize size{int(canvasWidth), int(canvasHeight)};
  const QString lowerDir = getLayerDir(lower), upperDir = getLayerDir(upper),
                outDir = getLayerDir(currentLayer);

  using SourceOf =
      std::function<RunJob::Source(const Layer &, const timing::MergeRunSource &, const QString &, int)>;
  const SourceOf sourceOf = [&](const Layer &l, const timing::MergeRunSource &s, const QString &dir,
                                int which) {
    RunJob::Source src;
    src.paint.mode = l.blendMode ? l.blendMode->mode : BlendMode::SourceOver;
    src.paint.alpha = percentToAlpha(l.opacity);
    src.paint.startsGroup = starts[which];
    src.paint.endsGroup = ends[which];
    // Inside a cycle the image is the drawing the cycle shows, drawn with
    // the loop's transform, as the canvas draws that frame.
    if (s.draws && s.drawing) src.path = combinePath(dir, format::drawingFileName(s.shown));
    if (s.draws && s.transform) src.paint.transform = asCycle(*s.transform);
    return src;
  };

  const int workers = workersFor(*this, mergeWorkers);
  lastMergeWorkers = workers;
  auto pool = std::make_shared<QThreadPool>();
  pool->setMaxThreadCount(workers);
  const size_t count = plan.runs.size();
  std::vector<QFuture<RunResult>> futures(count);
  size_t submitted = 0;
  // The runs go to the workers a few ahead of the one awaited: enough to
  // keep every worker busy, few enough that the interface thread hands each
  // over in no time and answers between two runs, and that a stop waits for
  // no more than these.
  const size_t ahead = size_t(std::max(1, workers)) * 2;
  const std::function<void(size_t)> submit = [&](size_t k) {
    const timing::MergeRun &run = plan.runs[k];
    RunJob job;
    job.size = size;
    job.out = combinePath(outDir, format::drawingFileName(qint64(k)));
    job.lower = sourceOf(L, run.lower, lowerDir, 0);
    job.upper = sourceOf(U, run.upper, upperDir, 1);
    futures[k] = QtConcurrent::run(pool.get(), [job] { return runJob(job); });
  };

  bool ok = true;
  bool given = false;  // stopped: the caller takes the layer away
  std::vector<RunResult> results;
  results.reserve(count);
  for (size_t k = 0; k < count; ++k) {
    given = given || (stopped && stopped());
    while (ok && !given && submitted < count && submitted < k + ahead) submit(submitted++);
    if (k >= submitted) break;
    QFuture<RunResult> f = futures[k];
    const RunResult r = co_await f;
    ok = ok && r.written;
    results.push_back(r);
    if (!progressText.isEmpty()) {
      const qint64 done = plan.runs[k].firstFrame + plan.runs[k].length;
      progressText = QStringLiteral("Merging... ") +
                     QString::number(plan.length > 0 ? done * 100 / plan.length : 100) + "%";
      timingChanged();
      host()->hudSetProgress(std::min(done, plan.length), std::max<qint64>(1, plan.length));
    }
  }
  // Nothing may write into the new layer's folder once the caller takes it
  // away: the runs under way end first.
  for (size_t k = results.size(); k < submitted; ++k) {
    QFuture<RunResult> f = futures[k];
    co_await f;
  }
  pool->waitForDone();
  if (!ok || given || results.size() < count) {
    if (given) qInfo() << "merge stopped after" << results.size() << "of" << count << "runs";
    co_return false;
  }

  for (size_t k = 0; k < plan.runs.size(); ++k) {
    currentDrawing = qint64(k);
    ZT_AWAIT(loadNewDrawing(plan.runs[k].length));
    Drawing &dr = layers[size_t(currentLayer)].drawings[k];
    dr.label = plan.runs[k].label;
    dr.isBlank = results[k].blank;
  }

  Layer &N = layers[size_t(currentLayer)];
  const Layer &Lnow = layers[size_t(lower)];
  N.blendMode = Lnow.blendMode;
  setLayerBlendModeButtonText(currentLayer);
  N.name = Lnow.name;
  ZT_AWAIT(setClippingMask(currentLayer, Lnow.clippingMask));
  saveLayerData(currentLayer);
  refreshFrames();
  currentDrawing = std::clamp<qint64>(plan.currentRun, 0, std::max<qint64>(0, qint64(N.drawings.size()) - 1));
  ZT_AWAIT(loadFrame(false));
  co_return true;
}

}  // namespace zt
