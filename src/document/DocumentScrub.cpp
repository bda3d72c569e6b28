// Scrubbing: after the playhead moved, the drawing under it becomes current,
// the timeline keeps it in view, a snippet of the mix plays and the move is
// recorded as navigation.

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <deque>
#include <map>
#include <set>

#include "document/Await.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "document/XoAudioPlayer.h"
#include "document/canvas/CanvasView.h"
#include "model/ProjectFormat.h"
#include "timeline/Timing.h"
#include "utils/ActionQueue.h"
#include "utils/Utils.h"

namespace zt {

using namespace std::chrono_literals;

QCoro::Task<void> Document::scrub() {
  auto keep = weak_from_this().lock();
  DocumentHost::FreezeScope frozen(*host(), true, this);
  ifPlayingThenStop();
  ZT_AWAIT(ifLassoThenCancel());
  if (currentLayer > 0 && validLayer(currentLayer) && !layers[size_t(currentLayer)].drawings.empty()) {
    const Layer &l = layers[size_t(currentLayer)];
    qint64 d = 0, start = 0, end = 0;
    for (qint64 i = 0; i < qint64(l.drawings.size()); ++i) {
      if (start <= playhead) d = i;
      start += l.drawings[size_t(i)].length;
    }
    end = l.isSoundLayer() ? movieLength : start;
    // Past the layer's last drawing the playhead comes back to its end.
    if (playhead >= end) {
      playhead = std::max<qint64>(0, end - 1);
      d = qint64(l.drawings.size()) - 1;
    }
    if (d == currentDrawing && !selectedDrawings.empty()) {
      ZT_AWAIT(deselectDrawings());
      if (invalidateCell) invalidateCell(currentLayer, currentDrawing);
    }
    if (d != currentDrawing) {
      if (!selectedDrawings.empty()) ZT_AWAIT(deselectDrawings());
      if (saveDrawingOnScrub) ZT_AWAIT(saveCurrentDrawing());
      saveDrawingOnScrub = false;
      currentDrawing = d;
      if (invalidateCell) invalidateCell(currentLayer, currentDrawing);
      // The new drawing shows together with the rebuilt layers.
      if (canvasView) canvasView->deferLayerPicture = true;
      ZT_AWAIT(loadFrame(true));
      enableAndDisableButtons();
    }
  }
  scrubScroll();
  detach(playAudioFrame(playhead, 1));
  ZT_AWAIT(refreshLayers());
  loadFrameAct();
  lastLayer = currentLayer;
  lastDrawing = currentDrawing;
  lastFrame = playhead;
  updateFrameCounter();
  timingChanged();
  frozen.release();
  prefetchAroundPlayhead();
}

// ---- decoding ahead of the playhead ---------------------------------------------------

namespace {

// Apart from the loads a scrub waits for (the global pool), so a prefetch
// never queues in front of them.
QThreadPool *g_prefetchPool = nullptr;

// Decodes still queued are dropped and running ones awaited while the
// application object still exists: a decode must not outlive what it uses.
void endPrefetchPool() {
  if (!g_prefetchPool) return;
  g_prefetchPool->clear();
  g_prefetchPool->waitForDone();
}

QThreadPool &prefetchPool() {
  if (!g_prefetchPool) {
    g_prefetchPool = new QThreadPool;
    g_prefetchPool->setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 2, 1, 3));
    qAddPostRoutine(endPrefetchPool);
  }
  return *g_prefetchPool;
}

}  // namespace

std::vector<Document::PrefetchItem> Document::prefetchPlan(qint64 p) {
  std::vector<PrefetchItem> plan;
  if (prefetchFrames <= 0 || layers.empty() || movieLength <= 0) return plan;
  std::set<std::tuple<qint64, qint64, bool>> seen;
  auto add = [&](qint64 l, qint64 d, bool full) {
    if (!validDrawing(l, d) || !seen.insert({l, d, full}).second) return;
    if (imagesCache.contains(cacheKey(l, d, !full && previewDivisor > 1))) return;
    plan.push_back({l, d, full});
  };
  const bool drawingLayer = currentLayer > 0 && validLayer(currentLayer) &&
                            !layers[size_t(currentLayer)].drawings.empty() &&
                            !layers[size_t(currentLayer)].isSoundLayer();
  // Nearest first: p, p + 1, p - 1, p + 2, ...
  for (qint64 k = 0; k <= 2 * prefetchFrames; ++k) {
    const qint64 f = p + (k % 2 ? (k + 1) / 2 : -(k / 2));
    if (f < 0 || f >= movieLength) continue;
    // What the layers show at f once a scrub has made f the playhead.
    LayerListInput in = layerListInput();
    in.playhead = f;
    in.selectedDrawings.clear();
    if (drawingLayer) {
      const Layer &l = layers[size_t(currentLayer)];
      in.currentDrawing = timing::drawingAtFrame(l, f).value_or(qint64(l.drawings.size()) - 1);
      // The drawing the artist edits is decoded at full size (the one on the
      // canvas is already there).
      if (in.currentDrawing != currentDrawing) add(currentLayer, in.currentDrawing, true);
    }
    for (const LayerDrawEntry &e : buildLayerDrawList(in)) {
      if (isLiveEntry(e) || e.noDrawing) continue;
      add(e.shownLayer, e.shownDrawing, previewDivisor <= 1);
    }
  }
  return plan;
}

// One request's decodes. Results come back through watchers owned by the
// document's receiver, so they are always taken from the event loop, never
// inside the call that asked for them (a decode that ended at once would
// otherwise be checked against its file before the caller's next step could
// replace it), and nothing waits on for them once the document is gone.
struct Document::PrefetchRun {
  struct Job {
    PrefetchItem item;
    QString path, key;
  };
  std::vector<Job> jobs;
  size_t next = 0;     // the first job not handed to a worker yet
  size_t running = 0;  // handed over and not yet back
  quint64 generation = 0;
  quint64 filesMoved = 0;  // Document::drawingFilesMoved when planned
  int w = 0, h = 0, pw = 0, ph = 0;
};

void Document::prefetchAroundPlayhead() {
  const quint64 generation = ++*prefetchGeneration;
  if (playbackRunning || exportRun || deferFrameLoad || prefetchFrames <= 0) return;
  std::vector<PrefetchItem> plan = prefetchPlan(playhead);
  if (plan.empty()) return;
  // The prefetch takes at most an eighth of the cache's room, so it never
  // pushes out much of what is there.
  auto run = std::make_shared<PrefetchRun>();
  run->generation = generation;
  run->filesMoved = drawingFilesMoved;
  run->w = int(canvasWidth);
  run->h = int(canvasHeight);
  run->pw = int(canvasWidth / std::max(1, previewDivisor));
  run->ph = int(canvasHeight / std::max(1, previewDivisor));
  qint64 room = (imagesCache.budget() - imagesCache.totalSize() - previewQueueBytes) / 8;
  // A prefetch creates no folder (a missing one has no file to read), and
  // each layer's is looked up once: this runs at every step of a held key.
  std::map<qint64, QString> layerDirs;
  for (const PrefetchItem &i : plan) {
    room -= i.fullSize ? ImagesCache::entrySize(run->w, run->h) : ImagesCache::entrySize(run->pw, run->ph);
    if (room < 0) break;
    auto dir = layerDirs.find(i.layer);
    if (dir == layerDirs.end()) dir = layerDirs.emplace(i.layer, layerFolderPath(i.layer)).first;
    run->jobs.push_back({i, combinePath(dir->second, format::drawingFileName(i.drawing)),
                         cacheKey(i.layer, i.drawing, !i.fullSize && previewDivisor > 1)});
  }
  prefetchPending += int(run->jobs.size());
  submitPrefetch(run);
}

void Document::submitPrefetch(const std::shared_ptr<PrefetchRun> &run) {
  using Result = std::pair<QByteArray, QImage>;
  const size_t window = size_t(prefetchPool().maxThreadCount()) * 2;
  auto gen = prefetchGeneration;
  std::weak_ptr<Document> weak = weak_from_this();
  while (run->next < run->jobs.size() && run->running < window) {
    const size_t index = run->next++;
    const PrefetchRun::Job &j = run->jobs[index];
    // A file being written is read once its write has ended, by whoever
    // needs it then.
    if (savingContains(j.path)) {
      --prefetchPending;
      continue;
    }
    const bool full = j.item.fullSize;
    const int tw = full ? run->w : run->pw, th = full ? run->h : run->ph;
    auto *watcher = new QFutureWatcher<Result>(prefetchReceiver.get());
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [weak, run, index, watcher] {
      watcher->deleteLater();
      const QFuture<Result> future = watcher->future();
      Result r = future.resultCount() > 0 ? future.result() : Result();
      if (auto doc = weak.lock()) doc->takePrefetched(run, index, std::move(r));
    });
    ++run->running;
    watcher->setFuture(QtConcurrent::run(
        &prefetchPool(),
        [path = j.path, tw, th, full, gen, generation = run->generation, links = deferredLinks,
         folder = padNumber(j.item.layer, 4), name = format::drawingFileName(j.item.drawing)]() -> Result {
          if (gen->load() != generation) return {};
          // A drawing the open has not linked yet is linked here, off the
          // interface thread.
          if (links) links->claim(folder, name);
          return decodeForCache(path, tw, th, full);
        }));
  }
}

void Document::takePrefetched(const std::shared_ptr<PrefetchRun> &run, size_t index,
                              std::pair<QByteArray, QImage> r) {
  --run->running;
  --prefetchPending;
  const PrefetchRun::Job &job = run->jobs[index];
  const bool superseded = prefetchGeneration->load() != run->generation;
  // Playback and export manage the cache themselves.
  if (playbackRunning || exportRun || superseded) {
    // What has not started is dropped; what runs is still awaited.
    prefetchPending -= int(run->jobs.size() - run->next);
    run->next = run->jobs.size();
    return;
  }
  // Taken only while the key still names the file decoded and the file has
  // not been replaced since.
  if (!r.first.isEmpty() && !r.second.isNull() && !imagesCache.contains(job.key) &&
      validDrawing(job.item.layer, job.item.drawing) && drawingFilesMoved == run->filesMoved &&
      cacheKey(job.item.layer, job.item.drawing, !job.item.fullSize && previewDivisor > 1) == job.key &&
      // Never the creating form: the layer may have been taken away
      // meanwhile, and its folder must not come back.
      combinePath(layerFolderPath(job.item.layer), format::drawingFileName(job.item.drawing)) == job.path &&
      !savingContains(job.path) && drawingFileIdentity(job.path) == r.first)
    imagesCache.addImage(job.key, r.second);
  submitPrefetch(run);
}

std::optional<double> Document::scrubScrollTarget(qint64 p, double fw, double s, double V,
                                                  qint64 movieLength) {
  if (s >= double(p) * fw) return double(p) * fw;
  if (s + V > double(p + 1) * fw + 5) return std::nullopt;
  return std::max(0.0, std::min(double(p + 2) * fw - V, double(movieLength) * fw - V + 20));
}

void Document::scrubScroll() {
  // The zoom and the visible width are the timeline's own, read where they live.
  if (!timeline) return;
  const auto target =
      scrubScrollTarget(playhead, frameWidth, timeline->scrollX(), visibleTimelineWidth, movieLength);
  if (target) timeline->jumpToX(*target);
}

QCoro::Task<void> Document::playAudioFrame(std::optional<qint64> f, std::optional<qint64> n) {
  auto keep = weak_from_this().lock();
  qint64 first = 0, count = 1;
  if (!f) {
    if (!validDrawing(currentLayer, currentDrawing)) co_return;
    first = firstFrameOfDrawing(currentLayer, currentDrawing);
    count = std::min<qint64>(layers[size_t(currentLayer)].drawings[size_t(currentDrawing)].length,
                             qint64(framesPerSecond));
  } else {
    first = *f;
    count = n.value_or(1);
  }
  if (!audioSnippetArmed) {
    audioSnippetArmed = true;
    co_return;
  }
  if (!audioSnippetsEnabled) co_return;
  while (mixingAudio) ZT_AWAIT(QCoro::sleepFor(10ms));
  auto player = audioPlayer;
  if (!player) co_return;
  // While the press is held a snippet is heard to its end: the timer below
  // runs from the request, and the sound comes a server's queue later.
  if (scrubHeld && player->stillSounding()) co_return;
  if (audioSnippetTimer) audioSnippetTimer->stop();
  const qint64 startUs = qint64(double(first) * (1000000.0 / framesPerSecond));
  if (!audioDuration || startUs >= audioDuration->count()) co_return;
  lastSnippetUs = qint64(1000000.0 / framesPerSecond * double(count));
  // The player itself ends the sound on the snippet's last sample: the timer
  // only marks it over, since what is queued at the sound server when it
  // fires would otherwise play on.
  SoundStretch stretch;
  stretch.length = std::chrono::microseconds(lastSnippetUs);
  ZT_AWAIT(player->seekAndResume(std::chrono::microseconds(startUs), stretch));
  if (!audioSnippetTimer) {
    audioSnippetTimer = std::make_unique<QTimer>();
    audioSnippetTimer->setSingleShot(true);
    audioSnippetTimer->setTimerType(Qt::PreciseTimer);
    std::weak_ptr<Document> weak = weak_from_this();
    QObject::connect(audioSnippetTimer.get(), &QTimer::timeout, [weak] {
      auto d = weak.lock();
      if (d && d->audioPlayer) detach(d->audioPlayer->pause());
    });
  }
  // Qt's timers count whole milliseconds; the length is rounded to the
  // nearest one (1/24 s: 42 ms).
  audioSnippetTimer->start(int((lastSnippetUs + 500) / 1000));
}

}  // namespace zt
