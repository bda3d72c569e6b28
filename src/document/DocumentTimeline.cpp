// The document's side of the timeline view: the movie's length, the zoom,
// the scroll positions and the refreshes the editing operations end with.
// The view itself listens through the TimelineObserver.

#include <algorithm>
#include <cmath>

#include "document/Await.h"
#include "document/Document.h"
#include "document/MovieLength.h"
#include "document/SelectionBox.h"
#include "timeline/PlaybackRange.h"
#include "timeline/TimelineGeometry.h"
#include "utils/ActionQueue.h"

namespace zt {

namespace {

// The playback range stays inside the movie whatever changed its length, so
// play and export never start from a frame the movie no longer has.
void keepRangeInsideMovie(Document &d) {
  const PlaybackRange range{d.startFrame, d.endFrame};
  const PlaybackRange inside = rangeInsideMovie(range, d.movieLength);
  if (inside == range) return;
  d.startFrame = inside.startFrame;
  d.endFrame = inside.endFrame;
  if (d.layersReady) d.saveData();
}

}  // namespace

qint64 movieLengthOf(const std::vector<Layer> &layers) {
  qint64 longest = 1;
  // Sound layers count too: their lead-in gap and clip are their drawings.
  for (size_t i = 1; i < layers.size(); ++i) {
    qint64 total = 0;
    for (const Drawing &d : layers[i].drawings) total += d.length;
    longest = std::max(longest, total);
  }
  return longest;
}

void Document::refreshFrames(bool resetColours) {
  (void)resetColours;  // the cells take their colours from the document at every paint
  for (qint64 i = 1; i < qint64(layers.size()); ++i) findCycles(i);
  movieLength = movieLengthOf(layers);
  if (playhead >= movieLength) playhead = movieLength - 1;
  keepRangeInsideMovie(*this);
  extendKeyframeArray();
  if (layerRowsHost) layerRowsHost->rowsChanged();
  if (timeline) timeline->cellsChanged();
  // The cells may have changed the movie's length: the frame counter and the
  // range's end show it too, whatever step changed a length before.
  refreshMovieLength();
}

void Document::refreshMovieLength() {
  movieLength = movieLengthOf(layers);
  if (playhead >= movieLength) playhead = movieLength - 1;
  keepRangeInsideMovie(*this);
  extendKeyframeArray();
  refreshTimelineWidth();
  frameCounter =
      QStringLiteral("Frame: ") + QString::number(playhead + 1) + "/" + QString::number(movieLength);
  playbackStartField = startFrame;
  playbackEndField = endFrame == -1 ? movieLength : endFrame;
  enableAndDisableFrameFlip();
}

void Document::refreshTimelineWidth() {
  if (timeline) timeline->widthChanged();
  setDurationDraggerFrame();
}

void Document::resizeTimeline() {
  if (layerRowsHost) layerRowsHost->rowsChanged();
  if (timeline) timeline->widthChanged();
}

double Document::getLayerNamesWidth() const {
  return timeline ? timeline->layerNamesWidth() : 120;
}

void Document::enableTimelineScroll() {
  timelineScrollEnabled = true;
  if (timeline) timeline->scrollEnabledChanged();
}

void Document::disableTimelineScroll() {
  timelineScrollEnabled = false;
  if (timeline) timeline->scrollEnabledChanged();
}

void Document::setDurationDraggerFrame() {
  // The separate duration handle is never shown on this layout; the strips
  // of the cells do its work.
  if (timeline) timeline->repaint();
}

double Document::minFramewidth() const {
  return timeline::minFramewidth(visibleTimelineWidth, movieLength);
}

void Document::scrollToDrawing() {
  if (!autoScrollToDrawing || !timeline || !validDrawing(currentLayer, currentDrawing)) return;
  const auto span = timeline->cellSpan(currentLayer, currentDrawing);
  if (!span) return;
  const auto jump =
      timeline::scrollToCellJump(span->first, span->second, timeline->scrollX(), visibleTimelineWidth);
  if (jump) timeline->jumpToX(*jump);
}

void Document::restoreTimelineScrollPosition() {
  if (timeline) timeline->restoreScroll(savedTimelineScrollX, savedTimelineScrollY);
}

void Document::setTimelineZoom(double width, double anchor) {
  // A rubber band is drawn for the scale it began at: a zoom ends it. With
  // one drawing or none in it, ending it waits for nothing.
  if (selectionBox && selectionBox->active) detach(ifSelectingThenCancel());
  const double o = frameWidth > 0 ? frameWidth : 1;
  const double s = timeline ? timeline->scrollX() : 0;
  frameWidth = std::clamp(width, minFramewidth(), timeline::maxFrameWidth);
  const double offset = timeline::zoomOffset(anchor, o, frameWidth, s, visibleTimelineWidth, movieLength);
  refreshTimelineWidth();
  if (timeline) timeline->jumpToX(offset);
  resyncAudioPending = true;
}

QCoro::Task<void> Document::timelineZoomStart() {
  auto keep = weak_from_this().lock();
  // A cell drag, a duration drag or a clip trim has switched scrolling off;
  // a pinch still starts so that it can take them back.
  const bool cancellable = timeline && timeline->dragging() && !timeline->layerDragging();
  if (!timelineScrollEnabled && !cancellable) co_return;
  if (timeline && timeline->layerDragging()) co_return;
  if (timeline) ZT_AWAIT(timeline->cancelClipTrimsForZoom());
  timelineZoomStartWidth = frameWidth;
  isTimelineZooming = true;
}

QCoro::Task<void> Document::timelineZoomUpdate(double focalX, double scale, double dx) {
  auto keep = weak_from_this().lock();
  // A drag stops the scrolling; a pinch still takes it back.
  if (!isTimelineZooming) co_return;
  if (timeline && timeline->layerDragging()) co_return;
  if (timeline) ZT_AWAIT(timeline->cancelDragsForZoom());
  setTimelineZoom(timelineZoomStartWidth * scale, focalX);
  if (timeline) timeline->jumpToX(std::max(timeline->scrollX() - dx, 0.0));
}

QCoro::Task<void> Document::timelineZoomEnd() {
  isTimelineZooming = false;
  co_return;
}

void Document::enableAndDisableFrameFlip() {
  bool on = movieLength > 1 && selectedDrawings.empty();
  if (on) {
    const bool bg = currentLayer == 0;
    const bool notFirst = currentDrawing != 0;
    const bool several = validLayer(currentLayer) && layers[size_t(currentLayer)].drawings.size() > 1;
    const bool longOnly = validDrawing(currentLayer, 0) &&
                          layers[size_t(currentLayer)].drawings.size() == 1 &&
                          layers[size_t(currentLayer)].drawings[0].length > 1 && !scrollByDrawingPref;
    on = bg || notFirst || several || longOnly;
  }
  frameFlipEnabled = on;
}

}  // namespace zt
