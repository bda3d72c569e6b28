// Playback: previews of the runs of identical frames rendered ahead of the
// playhead on worker threads, a frame clock that only swaps finished previews
// onto the canvas, and the mixed sound kept in step.

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <QAudioDevice>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDebug>
#include <QElapsedTimer>
#include <QMediaDevices>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>

#include "document/Await.h"
#include "document/DisplayAwake.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "document/FrameDrawList.h"
#include "document/XoAudioPlayer.h"
#include "document/canvas/CanvasView.h"
#include "timeline/PlaybackRange.h"
#include "utils/ActionQueue.h"
#include "utils/ImagesCache.h"
#include "utils/Utils.h"

namespace zt {

using namespace std::chrono_literals;

namespace document_playback {

constexpr QRgb waitingColour = 0xFFFFFF46;
constexpr QRgb playingColour = 0xFFFFFFFF;

// What one preview is composed from: the frame's draw list with its images,
// and copies of the layers' paints, so a worker thread needs nothing of the
// document.
struct PreviewJob {
  QSize size;
  QSize canvas;
  int divisor = 2;
  QRgb background = 0xFFFFFFFF;
  bool smooth = true;
  std::vector<LayerDrawEntry> list;
  std::map<qint64, LayerLook> looks;
};

QImage composePreview(PreviewJob job, const std::function<void()> &beforeDrawing) {
  LayerCanvas c(job.size, job.background);
  // An error while drawing (a worker short of memory) keeps what was drawn
  // so far: the preview shows it and playback goes on.
  try {
    if (beforeDrawing) beforeDrawing();
    for (LayerDrawEntry &e : job.list)
      if (e.kind == LayerDrawKind::GroupStart) setEntryImage(e, e.image);
    LayerDrawEnv env;
    env.previewDivisor = job.divisor;
    env.canvasSize = job.canvas;
    env.antialias = job.smooth;
    env.currentLayer = -1;
    env.look = [&looks = job.looks](qint64 layer) {
      auto it = looks.find(layer);
      return it == looks.end() ? LayerLook{} : it->second;
    };
    drawEntries(c, job.list, env, {false, true});
  } catch (const std::exception &e) {
    qInfo().noquote() << "preview:" << e.what();
  }
  return c.finish();
}

QThreadPool &previewPool(int threads) {
  static QThreadPool pool;
  pool.setMaxThreadCount(std::max(1, threads));
  return pool;
}

qint64 previewBytes(const QImage &image) {
  return qint64(double(image.width()) * image.height() * 4 * 1.3333333333333333);
}

// Where frame `frame` starts, to the microsecond (the sound is cut to the
// sample from it, so no millisecond is rounded away).
std::chrono::microseconds frameStart(qint64 frame, double fps) {
  return std::chrono::microseconds(std::llround(double(frame) * 1000000.0 / fps));
}

// The range's frames, 0-based, the end excluded.
std::pair<qint64, qint64> rangeFrames(qint64 startFrame, qint64 endFrame, qint64 movieLength) {
  const qint64 e = (endFrame == -1 || endFrame > movieLength) ? movieLength : endFrame;
  return {startFrame - 1, e};
}

}  // namespace document_playback
using namespace document_playback;

struct Document::PlayState {
  bool cancelled = false;
  double frameDuration = 1.0 / 24;
  double rangeDuration = 0;
  std::vector<UniqueFrame> uniqueFrames;
  bool ready = false;
  qint64 renderedCount = 0;
  double renderedSeconds = 0;
  QElapsedTimer renderClock;
  bool repeatPass = false;
  bool lowMemorySeen = false;
  int parallel = 4;
};

std::vector<std::pair<qint64, qint64>> Document::renderedRuns() const {
  std::vector<std::pair<qint64, qint64>> runs;
  for (qint64 i = 0; i < qint64(playbackFrames.size()); ++i) {
    if (!playbackFrames[size_t(i)]) continue;
    if (!runs.empty() && runs.back().second == i - 1)
      runs.back().second = i;
    else
      runs.emplace_back(i, i);
  }
  return runs;
}

namespace {
// Without a sound server there is no sound device, and the sound toolkit
// says only that it could not reach the server: the first playback of
// sound layers says what that means, once a run.
void sayIfSoundIsNotHeard(const std::vector<Layer> &layers) {
  static bool said = false;
  if (said || std::none_of(layers.begin(), layers.end(), [](const Layer &l) { return l.isSoundLayer(); }))
    return;
  if (!QMediaDevices::defaultAudioOutput().isNull()) return;
  said = true;
  qInfo() << "no sound device: sound layers play silently (is a sound server such as PulseAudio or "
             "pipewire-pulse running?)";
}
}  // namespace

void Document::keepDisplayAwake(bool on) {
  // One hold per document however often playback or export asks, so a stop
  // that is reported twice never gives back another document's hold.
  static std::set<const Document *> holders;
  if (on && holders.insert(this).second) DisplayAwake::instance().hold(QStringLiteral("Playing"));
  if (!on && holders.erase(this) > 0) DisplayAwake::instance().release();
}

void Document::playPressed() {
  if (dragInProgress()) return;
  if (playbackRunning)
    stopPlayback();
  else
    detach(startPlayback());
}

void Document::ifPlayingThenStop() {
  if (playbackRunning) stopPlayback();
}

QCoro::Task<void> Document::startPlayback() {
  auto keep = weak_from_this().lock();
  // A range without a frame would wait for a preview that is never made:
  // play ends before it starts, and says why.
  if (playbackRangeEmpty({startFrame, endFrame}, movieLength)) {
    ZT_AWAIT(host()->myalert(emptyPlaybackRangeMessage()));
    co_return;
  }
  // 1, 2: snapshots, indicator, display, multi-selection.
  rulerSnapshot = !rulerDevicePixels || rulerDevicePixels() < 16000;
  rowsSnapshot = true;
  renderingIndicatorShown = true;
  ++*prefetchGeneration;  // the previews decode what they need themselves
  notifyPlayback();
  keepDisplayAwake(true);
  if (!selectedDrawings.empty()) ZT_AWAIT(deselectDrawings());
  // 3, 4.
  playbackRunning = true;
  const quint64 session = ++playbackSession;
  notifyPlayback();
  ZT_AWAIT(saveCurrentDrawing());
  // 5 to 7: the range and where the clock starts.
  playbackFrames.clear();
  refreshMovieLength();
  const qint64 e = rangeFrames(startFrame, endFrame, movieLength).second;
  qint64 d = playhead;
  if (d < startFrame || d >= e) d = startFrame - 1;
  d = std::clamp<qint64>(d, 0, movieLength - 1);
  playbackFrames.assign(size_t(movieLength), nullptr);
  playFrame = d;
  auto st = std::make_shared<PlayState>();
  st->frameDuration = 1.0 / framesPerSecond;
  st->rangeDuration = st->frameDuration * double(e - startFrame + 1);
  // 9.
  playbackStartedAt = playhead;
  playhead = d;
  updateFrameCounter();
  thumbColor = waitingColour;
  notifyPlayback();
  // 10: the runs in play order from d, wrapping at the range end.
  st->uniqueFrames = getUniqueFrames(startFrame, endFrame, false);
  if (st->uniqueFrames.size() >= 2) {
    for (size_t guard = 0; guard < st->uniqueFrames.size(); ++guard) {
      const UniqueFrame &first = st->uniqueFrames.front();
      if (!(d >= first.firstFrame + first.length)) break;
      std::rotate(st->uniqueFrames.begin(), st->uniqueFrames.begin() + 1, st->uniqueFrames.end());
    }
  }
  // 11, 12.
  for (Layer &l : layers)
    for (Drawing &dr : l.drawings) dr.playbackUses = 0;
  for (const UniqueFrame &u : st->uniqueFrames)
    for (const auto &t : u.targets)
      if (t.size() >= 2 && validDrawing(t[0], t[1]))
        ++layers[size_t(t[0])].drawings[size_t(t[1])].playbackUses;
  st->renderClock.start();
  previewQueue.clear();
  previewQueueBytes = 0;
  previewQueueCap = qint64(st->uniqueFrames.size());
  // 13.
  detach([](std::weak_ptr<Document> weak, std::shared_ptr<PlayState> st) -> QCoro::Task<void> {
    for (;;) {
      auto doc = weak.lock();
      if (!doc) co_return;
      auto pass = doc->renderPass(st);
      doc.reset();
      const bool again = co_await pass;
      if (!again) co_return;
    }
  }(weak_from_this(), st));
  // 14, 15.
  sayIfSoundIsNotHeard(layers);
  const std::function<bool()> stopped = [&] { return !playbackRunning || st->cancelled; };
  while (mixingAudio && !stopped()) ZT_AWAIT(QCoro::sleepFor(10ms));
  if (!audioPlayer && !stopped()) {
    mixAudio();
    while (mixingAudio && !stopped()) ZT_AWAIT(QCoro::sleepFor(10ms));
  }
  // Looked at every 5 ms: the key's answer, the first sound, waits for it.
  while (!st->ready && !stopped()) ZT_AWAIT(QCoro::sleepFor(5ms));
  while (!stopped() && !playbackFrames[size_t(playFrame)]) ZT_AWAIT(QCoro::sleepFor(5ms));
  // 16.
  if (stopped()) {
    keepDisplayAwake(false);
    co_return;
  }
  try {
    // 18 before 17: the sound first, and the first frame once the device
    // plays it, so that the picture starts with the sound rather than a
    // sound server's start-up before it.
    if (audioSnippetTimer) audioSnippetTimer->stop();
    if (auto p = audioPlayer) {
      ZT_AWAIT(p->pause());
      ZT_AWAIT(p->seekAndResume(frameStart(playFrame, framesPerSecond), playbackSoundLoop()));
      QElapsedTimer waited;
      waited.start();
      while (playbackRunning && session == playbackSession && p->hasSink() && p->isPlaying() &&
             !p->positionSettled() && waited.elapsed() < 500)
        ZT_AWAIT(QCoro::sleepFor(1ms));
    }
    // Stopped meanwhile (the stop gave the display back), or stopped and
    // started again: this start is over.
    if (!playbackRunning || session != playbackSession) co_return;
    // 17.
    playbackStalled = false;
    playbackImage = playbackFrames[size_t(playFrame)];
    if (canvasView) {
      canvasView->playbackImage = *playbackImage;
      canvasView->invalidate();
    }
    playhead = playFrame;
    transformForCamera();
    thumbColor = playingColour;
    notifyPlayback();
    if (frameShown) frameShown(playFrame);
    // 19.
    resyncAudioPending = false;
    if (playbackTicker) playbackTicker->stop();
    framesShown = 0;
    pictureClockShiftUs = 0;
    nextFrameBusy = false;
    playbackTicker = std::make_unique<QTimer>();
    playbackTicker->setTimerType(Qt::PreciseTimer);
    playbackTicker->setInterval(2);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    std::weak_ptr<Document> weak = weak_from_this();
    QObject::connect(playbackTicker.get(), &QTimer::timeout, [weak, clock] {
      auto doc = weak.lock();
      if (!doc) return;
      const qint64 t = doc->playbackClock ? doc->playbackClock() : clock->nsecsElapsed() / 1000;
      detach(doc->nextFrame(t));
    });
    playbackTicker->start();
  } catch (const std::exception &e) {
    qInfo() << "playback could not start:" << e.what();
    stopPlayback();
  }
}

QCoro::Task<bool> Document::renderPass(std::shared_ptr<PlayState> st) {
  auto keep = weak_from_this().lock();
  st->repeatPass = false;
  const qint64 count = qint64(st->uniqueFrames.size());
  std::vector<std::pair<qint64, QCoro::Task<std::shared_ptr<QImage>>>> batch;
  for (qint64 i = 0; i < count; ++i) {
    batch.emplace_back(i, renderPreview(st, i));
    if (qint64(batch.size()) >= st->parallel || i == count - 1) {
      std::vector<std::shared_ptr<QImage>> results;
      for (auto &entry : batch) {
        auto result = co_await entry.second;
        results.push_back(std::move(result));
      }
      batch.clear();
      if (st->cancelled) co_return false;
      for (auto &r : results)
        if (r) previewQueue.push_back(r);
      // Queue space: the clock releases what it has passed.
      while (qint64(previewQueue.size()) > previewQueueCap && playbackRunning && !st->cancelled &&
             !(validFrame(playFrame) && previewQueue.front() == playbackFrames[size_t(playFrame)])) {
        st->repeatPass = true;
        ZT_AWAIT(QCoro::sleepFor(10ms));
      }
      if (st->cancelled || !playbackRunning) co_return false;
    }
  }
  if (playbackRunning && count > 0) {
    const qint64 first = st->uniqueFrames.front().firstFrame;
    if (validFrame(first) && !playbackFrames[size_t(first)]) st->repeatPass = true;
  }
  co_return st->repeatPass && !st->cancelled;
}

QCoro::Task<std::shared_ptr<QImage>> Document::renderPreview(std::shared_ptr<PlayState> st, qint64 i) {
  auto keep = weak_from_this().lock();
  const UniqueFrame u = st->uniqueFrames[size_t(i)];
  if (!playbackRunning) st->cancelled = true;
  if (st->cancelled || (validFrame(u.firstFrame) && playbackFrames[size_t(u.firstFrame)]))
    co_return std::shared_ptr<QImage>();
  const int divisor = std::max(1, previewDivisor);
  const int w = int(canvasWidth / divisor), h = int(canvasHeight / divisor);
  // Memory: the cache goes first, then fewer previews are kept and made at once.
  if (!isThereEnoughMemoryFor(w, h)) {
    imagesCache.clearCache();
    if (!isThereEnoughMemoryFor(w, h)) {
      if (!st->lowMemorySeen) previewQueueCap = std::max<qint64>(qint64(previewQueue.size()) - 10, 1);
      st->lowMemorySeen = true;
      st->parallel = std::max(st->parallel - 1, 1);
    }
  }
  PreviewJob job;
  job.size = QSize(w, h);
  job.canvas = QSize(int(canvasWidth), int(canvasHeight));
  job.divisor = divisor;
  job.background = backgroundColor;
  job.smooth = canvasView ? canvasView->antialias : true;
  try {
    // The frame as the canvas lists it. Every image is asked for before the
    // first is awaited, so the drawings of one preview decode side by side.
    job.list = frameDrawList(*this, std::max<qint64>(0, u.firstFrame));
    dropEmptyGroups(job.list, [](const LayerDrawEntry &) { return false; });
    std::vector<std::pair<size_t, QCoro::Task<QImage>>> loads;
    for (size_t k = 0; k < job.list.size(); ++k) {
      const LayerDrawEntry &e = job.list[k];
      job.looks[e.layer] = layerLook(e.layer);
      if (e.noDrawing || !validDrawing(e.shownLayer, e.shownDrawing)) continue;
      loads.emplace_back(k, loadFromFileHalfSize(e.shownLayer, e.shownDrawing));
    }
    for (auto &[k, load] : loads) job.list[k].image = co_await load;
    // A drawing's preview-size image goes once no unrendered run needs it.
    for (const auto &t : u.targets) {
      if (t.size() < 2 || !validDrawing(t[0], t[1])) continue;
      Drawing &dr = layers[size_t(t[0])].drawings[size_t(t[1])];
      if (--dr.playbackUses <= 0 && divisor != 1) imagesCache.removeImage(cacheKey(t[0], t[1], true));
    }
  } catch (const std::exception &e) {
    qInfo() << "preview:" << e.what();
  }
  std::shared_ptr<QImage> image;
  if (!st->cancelled) {
    // Timed on the worker: the wait for a free worker is not the preview's
    // own cost.
    QFuture<std::pair<QImage, qint64>> work = QtConcurrent::run(
        &previewPool(previewThreads), [job = std::move(job), check = beforePreviewDrawing]() mutable {
          QElapsedTimer took;
          took.start();
          QImage composed = composePreview(std::move(job), check);
          return std::make_pair(std::move(composed), took.elapsed());
        });
    co_await work;
    if (!playbackRunning) {
      st->cancelled = true;
    } else {
      auto [composed, tookMs] = work.result();
      if (st->parallel > 1 && double(tookMs) > 1000.0 / framesPerSecond) --st->parallel;
      image = std::make_shared<QImage>(std::move(composed));
      previewQueueBytes += previewBytes(*image);
      for (qint64 f = u.firstFrame; f < u.firstFrame + u.length; ++f)
        if (validFrame(f)) playbackFrames[size_t(f)] = image;
    }
  }
  ++st->renderedCount;
  st->renderedSeconds += st->frameDuration * double(u.length);
  const qint64 total = qint64(st->uniqueFrames.size());
  if (st->renderedCount >= total) {
    st->ready = true;
  } else {
    const double t = double(st->renderClock.elapsed()) / 1000.0;
    if (st->renderedSeconds > 1.0 ||
        (t > 0.1 && (t / double(st->renderedCount)) * double(total - st->renderedCount) < st->rangeDuration))
      st->ready = true;
  }
  notifyPlayback();
  co_return image;
}

QCoro::Task<void> Document::nextFrame(qint64 elapsedUs) {
  auto keep = weak_from_this().lock();
  if (nextFrameBusy) co_return;
  if (!playbackRunning) {
    if (playbackTicker) playbackTicker->stop();
    co_return;
  }
  nextFrameBusy = true;
  // The ticker's time, moved where the picture was made to follow the sound.
  const qint64 pictureUs = elapsedUs + pictureClockShiftUs;
  const qint64 due = qint64(double(pictureUs) / (1000000.0 / framesPerSecond));
  const std::function<std::chrono::microseconds(qint64)> at = [this](qint64 frame) {
    return frameStart(frame, framesPerSecond);
  };
  while (framesShown < due && playbackRunning) {
    const qint64 b = playFrame;
    if (!validFrame(b) || !playbackFrames[size_t(b)]) break;
    if ((endFrame == -1 && b < movieLength - 1) || (b < endFrame - 1 && b < movieLength - 1)) {
      playFrame = b + 1;
    } else {
      // The sound wraps on its own, at the range's last sample: a seek
      // here would break it.
      playFrame = startFrame - 1;
    }
    if (resyncAudioPending) {
      if (auto p = audioPlayer) ZT_AWAIT(p->seekAndResume(at(playFrame), playbackSoundLoop()));
      resyncAudioPending = false;
    }
    if (!validFrame(playFrame)) break;
    // Release the previews the clock has passed.
    while (qint64(previewQueue.size()) > previewQueueCap) {
      auto oldest = previewQueue.front();
      if (oldest == playbackFrames[size_t(playFrame)] || oldest == playbackImage) break;
      previewQueue.pop_front();
      for (auto &slot : playbackFrames)
        if (slot == oldest) slot.reset();
      previewQueueBytes -= previewBytes(*oldest);
      notifyPlayback();
    }
    if (!playbackFrames[size_t(playFrame)]) {
      // Late: hold b, pause the sound, show the stall.
      playFrame = b;
      playhead = b;
      updateFrameCounter();
      thumbColor = waitingColour;
      notifyPlayback();
      if (auto p = audioPlayer) ZT_AWAIT(p->pause());
      playbackStalled = true;
    } else {
      if (playbackStalled && audioPlayer && audioDuration && at(playFrame) < *audioDuration) {
        auto p = audioPlayer;
        ZT_AWAIT(p->seekAndResume(at(playFrame), playbackSoundLoop()));
      }
      QElapsedTimer took;
      took.start();
      playhead = playFrame;
      updateFrameCounter();
      thumbColor = playingColour;
      playbackImage = playbackFrames[size_t(playFrame)];
      if (canvasView) {
        canvasView->playbackImage = *playbackImage;
        canvasView->invalidate();
      }
      transformForCamera();
      playbackStalled = false;
      notifyPlayback();
      if (frameShown) frameShown(playFrame);
      // A frame that took long to show (a busy machine) leaves the sound
      // alone: pausing and seeking it would cut out what was only late. The
      // picture catches up with the sound after the loop instead.
      if (took.elapsed() > qint64(1000.0 / framesPerSecond)) ++slowFramesShown;
    }
    ++framesShown;
  }
  if (playbackRunning && !playbackStalled && !resyncAudioPending) movePictureToSound(pictureUs);
  nextFrameBusy = false;
}

SoundStretch Document::playbackSoundLoop() const {
  const auto [first, end] = rangeFrames(startFrame, endFrame, movieLength);
  SoundStretch s;
  if (end > first)
    s.loop = std::make_pair(frameStart(first, framesPerSecond), frameStart(end, framesPerSecond));
  return s;
}

std::optional<qint64> Document::soundPositionForPicture() const {
  if (playbackSoundClock) return playbackSoundClock();
  // A clock the tests drive is the picture's only clock.
  if (playbackClock) return std::nullopt;
  auto p = audioPlayer;
  // Only the device's own word counts: without a device, or before it plays
  // the last seek's sound, the picture keeps its clock.
  if (!p || !p->isPlaying() || !p->positionSettled()) return std::nullopt;
  return p->positionUs();
}

void Document::movePictureToSound(qint64 pictureClockUs) {
  const std::optional<qint64> sound = soundPositionForPicture();
  if (!sound || !validFrame(playFrame)) return;
  const double frameUs = 1000000.0 / framesPerSecond;
  // Where the picture is in the movie: the frame on screen and how far the
  // clock has gone past the moment it was due.
  const double picture =
      double(playFrame) * frameUs + (double(pictureClockUs) - double(framesShown) * frameUs);
  double apart = double(*sound) - picture;
  // Across the range's end the two are a whole range apart for a moment
  // (one has wrapped, the other not yet): what counts is the short way round.
  const auto [first, end] = rangeFrames(startFrame, endFrame, movieLength);
  const double range = double(end - first) * frameUs;
  if (range > 0) apart = std::remainder(apart, range);
  // A quarter of a frame: the frame on screen stays the sound's frame, and a
  // move holds or skips a frame by no more than the eye can tell.
  if (std::abs(apart) <= frameUs / 4) return;
  pictureClockShiftUs += qint64(std::llround(apart));
  ++pictureMovesToSound;
}

void Document::stopPlayback() {
  rowsSnapshot = false;
  rulerSnapshot = false;
  renderingIndicatorShown = false;
  playbackRunning = false;
  if (playbackTicker) playbackTicker->stop();
  if (auto p = audioPlayer) detach(p->pause());
  playbackStalled = false;
  setPlayhead(std::clamp<qint64>(playbackStartedAt, 0, movieLength - 1));
  playhead = std::clamp<qint64>(playbackStartedAt, 0, movieLength - 1);
  updateFrameCounter();
  playbackImage.reset();
  playbackFrames.clear();
  previewQueue.clear();
  previewQueueBytes = 0;
  thumbColor = playingColour;
  if (canvasView) {
    canvasView->playbackImage = QImage();
    canvasView->invalidate();
  }
  transformForCamera();
  keepDisplayAwake(false);
  notifyPlayback();
  // The previews took the preview-size images along; a scrub after playback
  // finds the drawings around the playhead again.
  prefetchAroundPlayhead();
}

}  // namespace zt
