// Scrubbing: after the playhead moved, the drawing under it becomes current,
// the timeline keeps it in view, a snippet of the mix plays and the move is
// recorded as navigation.

#include <qcoro/qcorotimer.h>

#include "document/Await.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "document/XoAudioPlayer.h"
#include "document/canvas/CanvasView.h"
#include "utils/ActionQueue.h"

namespace zt {

using namespace std::chrono_literals;

QCoro::Task<void> Document::scrub() {
  auto keep = weak_from_this().lock();
  host()->freezeUI();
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
  host()->unfreezeUI();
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
  if (player->isPlaying() && scrubHeld) co_return;
  if (audioSnippetTimer) audioSnippetTimer->stop();
  const qint64 startUs = qint64(double(first) * (1000000.0 / framesPerSecond));
  if (!audioDuration || startUs >= audioDuration->count()) co_return;
  ZT_AWAIT(player->seekAndResume(std::chrono::microseconds(startUs)));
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
  lastSnippetUs = qint64(1000000.0 / framesPerSecond * double(count));
  audioSnippetTimer->start(int((lastSnippetUs + 500) / 1000));
}

}  // namespace zt
