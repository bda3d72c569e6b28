// Drawing lengths under the link setting, labels, the playback range and the
// frame rate.

#include <QLocale>
#include <algorithm>

#include "document/Await.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "document/EditGuard.h"
#include "document/canvas/CanvasView.h"
#include "timeline/Timing.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace zt {

// ---- description files written once per command ----------------------------------------

void Document::layerDataChanged(qint64 layer) {
  if (!validLayer(layer)) return;
  // Cycles follow the labels and lengths at once; only the file waits.
  findCycles(layer);
  if (std::find(layerDataDirty_.begin(), layerDataDirty_.end(), layer) == layerDataDirty_.end())
    layerDataDirty_.push_back(layer);
}

void Document::writeChangedData() {
  if (dataBatch_ > 0) return;
  std::vector<qint64> dirty = std::exchange(layerDataDirty_, {});
  for (qint64 layer : dirty) saveLayerData(layer);
  if (std::exchange(cameraDirty_, false)) saveCameraKeyframes();
}

void Document::endDataBatch(bool inBackground) {
  if (dataBatch_ > 0) --dataBatch_;
  if (!inBackground || dataBatch_ > 0) {
    writeChangedData();
    return;
  }
  for (qint64 layer : std::exchange(layerDataDirty_, {})) saveLayerDataInBackground(layer);
  if (std::exchange(cameraDirty_, false)) saveCameraKeyframes();
}

// ---- lengths ----------------------------------------------------------------------------

namespace {

// Every drawing's length, layer after layer.
std::vector<qint64> allLengths(const Document &d) {
  std::vector<qint64> out;
  for (const Layer &l : d.layers) {
    for (const Drawing &dr : l.drawings) out.push_back(dr.length);
    out.push_back(-1);
  }
  return out;
}

}  // namespace

QCoro::Task<void> Document::setDrawingDuration(qint64 length, std::optional<qint64> lay,
                                               std::optional<qint64> dra, bool affectCamera) {
  auto keep = weak_from_this().lock();
  if (!lay || !dra) {
    ZT_AWAIT(setCurrentDrawingDuration(length));
    co_return;
  }
  timing::DurationRequest r;
  r.layer = *lay;
  r.drawing = *dra;
  r.length = length;
  r.linkSetting = linkSetting;
  r.affectCamera = affectCamera;
  r.hasSelection = selectedDrawings.size() >= 2;
  r.ignoredLayers = ignoredLayers;
  const timing::DurationResult result = timing::setDrawingDuration(layers, keyframes, r);
  if (result.changedLayers.empty()) co_return;
  durationField = result.applied;
  for (qint64 l : result.changedLayers) layerDataChanged(l);
  if (result.cameraConsidered) cameraChanged();
  writeChangedData();
}

QCoro::Task<void> Document::setCurrentDrawingDuration(qint64 length) {
  auto keep = weak_from_this().lock();
  if (currentLayer < 1 || !validDrawing(currentLayer, currentDrawing)) co_return;
  beginDataBatch();
  if (selectedDrawings.size() < 2) {
    ZT_AWAIT(setDrawingDuration(length, currentLayer, currentDrawing));
    refreshMovieLength();
  } else {
    std::vector<std::pair<qint64, qint64>> onLayer;
    for (const auto &pair : selectedDrawings)
      if (pair.first == currentLayer) onLayer.push_back(pair);
    const std::vector<qint64> keptIgnored = ignoredLayers;
    ignoredLayers.clear();
    if (linkSetting != timing::linkSync) {
      for (qint64 i = 1; i < qint64(layers.size()); ++i) {
        const bool holds = std::any_of(selectedDrawings.begin(), selectedDrawings.end(),
                                       [i](const auto &p) { return p.first == i; });
        if (!holds) ignoredLayers.push_back(i);
      }
    }
    const int keptLink = linkSetting;
    linkSetting = timing::linkSync;
    const qint64 delta = timing::commonDelta(layers, keyframes, onLayer, ignoredLayers, length,
                                             getCurrentDrawing().length, keptLink == timing::linkSync);
    for (const auto &[l, d] : onLayer) {
      if (!validDrawing(l, d)) continue;
      const qint64 target = layers[size_t(l)].drawings[size_t(d)].length + delta;
      ZT_AWAIT(setDrawingDuration(target, l, d, keptLink == timing::linkSync));
      refreshMovieLength();
    }
    durationField = getCurrentDrawing().length;
    linkSetting = keptLink;
    ignoredLayers = keptIgnored;
  }
  const qint64 before = playhead;
  setTime();
  if (playhead != before) detach(refreshLayers());
  endDataBatch();
}

QCoro::Task<void> Document::drawingDurationSliderChanged() {
  auto keep = weak_from_this().lock();
  if (dragInProgress() || !validDrawing(currentLayer, currentDrawing)) co_return;
  if (!durationFieldEnabled()) {
    // The field shows the length the drawing keeps.
    if (currentLayer > 0 && !layers[size_t(currentLayer)].isSoundLayer())
      durationField = getCurrentDrawing().length;
    timingChanged();
    co_return;
  }
  ifPlayingThenStop();
  const qint64 v = durationField;
  if (v < 1) {
    // Refused: the field shows the length the drawing keeps, and nothing
    // changed.
    durationField = getCurrentDrawing().length;
    timingChanged();
    co_return;
  }
  // The field's maximum: anything larger is what the field would show.
  durationField = std::min(v, timing::maxDrawingDuration);
  ZT_AWAIT(ifLassoThenCancel());
  auto record = std::make_unique<DurationAction>();
  record->int2 = getCurrentDrawing().length;
  record->int3 = playhead;
  const std::vector<qint64> lengthsBefore = allLengths(*this);
  const auto keysBefore = keyframes;
  ZT_AWAIT(setDrawingDuration(durationField));
  enableAndDisableButtons();
  record->int5 = durationField;
  record->int6 = playhead;
  lastDrawing = currentDrawing;
  lastFrame = playhead;
  updateFrameCounter();
  // A length already at its limit (one frame, the cap of a neighbour) leaves
  // every drawing and key where it was: nothing to undo or save, and the
  // redo list is kept.
  if (record->int6 == record->int3 && allLengths(*this) == lengthsBefore && keyframes == keysBefore) {
    timingChanged();
    co_return;
  }
  // A run of changes (a drag of the handle, steps of the field) undoes as
  // one step; a run that came back to where it started leaves none.
  history.fold(*record);
  if (record->int5 != record->int2 || record->int6 != record->int3) addAction(std::move(record));
  updateChanged();
}

QCoro::Task<void> Document::increaseDuration() {
  auto keep = weak_from_this().lock();
  if (!durationFieldEnabled()) co_return;
  durationField = std::clamp<qint64>(durationField + 1, 1, timing::maxDrawingDuration);
  ZT_AWAIT(drawingDurationSliderChanged());
}

QCoro::Task<void> Document::decreaseDuration() {
  auto keep = weak_from_this().lock();
  if (!durationFieldEnabled()) co_return;
  durationField = std::clamp<qint64>(durationField - 1, 1, timing::maxDrawingDuration);
  ZT_AWAIT(drawingDurationSliderChanged());
}

// ---- link setting -------------------------------------------------------------------------

void Document::setLinkSettingButton() {
  linkButtonText = timing::linkSettingButtonText(linkSetting);
  detach(savePrefs({{QStringLiteral("linksetting2"), qint64(linkSetting)}}));
  timingChanged();
}

QCoro::Task<void> Document::linkSettingChanged(int value) {
  auto keep = weak_from_this().lock();
  // The setting says how this layer's lengths carry to the others: a locked
  // layer's lengths cannot change, so it has none to choose.
  if (validLayer(currentLayer) && !mayEditLayer(*this, currentLayer, LayerEdit::properties)) {
    timingChanged();
    co_return;
  }
  // The setting chosen again is no change: nothing to undo.
  if (std::clamp(value, 0, 3) == linkSetting) {
    timingChanged();
    co_return;
  }
  ifPlayingThenStop();
  ZT_AWAIT(ifLassoThenCancel());
  auto record = std::make_unique<LinkSettingAction>();
  record->int3 = linkSetting;
  history.fold(*record, true);
  linkSetting = std::clamp(value, 0, 3);
  setLinkSettingButton();
  record->int6 = linkSetting;
  // Choices that came back to the setting they started from leave no step.
  if (record->int3 != record->int6) addAction(std::move(record));
  // An editor preference, not project data: the project stays unchanged.
}

// ---- labels -------------------------------------------------------------------------------

namespace {
// A label is one line of layerData.txt.
QString labelLine(QString text) {
  return text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
}
}  // namespace

bool Document::labelDiffers(const QString &text) const {
  return !validDrawing(currentLayer, currentDrawing) ||
         labelLine(text) != layers[size_t(currentLayer)].drawings[size_t(currentDrawing)].label;
}

QCoro::Task<void> Document::setLabel(QString text) {
  auto keep = weak_from_this().lock();
  if (!mayEditCurrentLayer(*this, LayerEdit::timing)) co_return;
  ifPlayingThenStop();
  ZT_AWAIT(ifLassoThenCancel());
  text = labelLine(std::move(text));
  auto record = std::make_unique<LabelChangeAction>(getCurrentDrawing().label, text);
  getCurrentDrawing().label = text;
  layerDataChanged(currentLayer);
  if (getCurrentDrawing().cycle) {
    // A cycle shows the drawings it repeats; its own pixels are kept in the
    // record so that undo brings them back.
    record->backupId = saveToBackup();
    if (canvasView) {
      canvasView->showingCycle = true;
      canvasView->clearDrawing();
    } else {
      setMyImage(blank);
      canvasChanged = true;
    }
    record->flag = getCurrentDrawing().isBlank;
    getCurrentDrawing().isBlank = true;
  } else if (canvasView) {
    canvasView->showingCycle = false;
  }
  writeChangedData();
  history.addAction(std::move(record), cancellingGesture);
  if (canvasView) canvasView->drawCanvas();
  enableAndDisableButtons();
  detach(refreshLayers());
  timingChanged();
}

// ---- playback range -----------------------------------------------------------------------

namespace {

// Writes and records a change of the playback range (the old value in int3,
// the new in int6). A value pushed against its limit (the start at 1, the
// end at the movie's end) is no change: nothing to write, undo or mark.
void recordRangeChange(Document &d, std::unique_ptr<Action> action, bool record) {
  if (action->int3 == action->int6) return;
  d.invalidateRuler();
  d.saveData();
  if (!record) return;
  // A drag of the field folds into one step from the value before it; one
  // that came back to that value leaves none.
  d.history.fold(*action, true);
  if (action->int3 != action->int6) d.addAction(std::move(action));
  d.updateChanged();
}

}  // namespace

QCoro::Task<void> Document::playbackRangeStartChanged(bool record) {
  auto keep = weak_from_this().lock();
  ifPlayingThenStop();
  ZT_AWAIT(ifLassoThenCancel());
  auto action = std::make_unique<ChangeStartAction>();
  action->int3 = startFrame;
  const qint64 v = playbackStartField;
  if (v < 1) {
    playbackStartField = startFrame;
  } else {
    startFrame = (endFrame != -1 && v > endFrame) ? endFrame : std::min(v, movieLength);
    playbackStartField = startFrame;
  }
  action->int6 = startFrame;
  recordRangeChange(*this, std::move(action), record);
  timingChanged();
}

QCoro::Task<void> Document::playbackRangeEndChanged(bool record) {
  auto keep = weak_from_this().lock();
  ifPlayingThenStop();
  ZT_AWAIT(ifLassoThenCancel());
  auto action = std::make_unique<ChangeEndAction>();
  action->int3 = endFrame;
  const qint64 v = playbackEndField;
  if (v < 1) {
    playbackEndField = endFrame == -1 ? movieLength : endFrame;
  } else if (v < startFrame) {
    endFrame = startFrame;
    playbackEndField = endFrame;
  } else if (v >= movieLength) {
    endFrame = -1;
    playbackEndField = movieLength;
  } else {
    endFrame = v;
  }
  action->int6 = endFrame;
  recordRangeChange(*this, std::move(action), record);
  timingChanged();
}

// ---- frame rate ---------------------------------------------------------------------------

QString Document::framerateText() const {
  if (framesPerSecond == double(qint64(framesPerSecond))) return QString::number(qint64(framesPerSecond));
  return QString::number(framesPerSecond, 'g', QLocale::FloatingPointShortest);
}

QCoro::Task<bool> Document::changeFrameratePressed(QString text) {
  auto keep = weak_from_this().lock();
  bool ok = false;
  double fps = text.trimmed().toDouble(&ok);
  if (!ok) fps = 0;
  if (fps >= 1 && fps <= 30) {
    // The rate given again as it was is no change: nothing to undo or save.
    if (fps != framesPerSecond) ZT_AWAIT(changeFramerate(fps));
    co_return true;
  }
  ZT_AWAIT(host()->refusalMessage(QStringLiteral("Framerate must be between 1 and 30")));
  co_return false;
}

namespace {

std::vector<SoundLayerTiming> soundTimings(const Document &d) {
  std::vector<SoundLayerTiming> out;
  for (qint64 i = 1; i < qint64(d.layers.size()); ++i) {
    const Layer &l = d.layers[size_t(i)];
    if (!l.isSoundLayer() || l.drawings.size() < 2) continue;
    out.push_back({i, l.drawings[0].length, l.drawings[1].length, l.drawings[1].label});
  }
  return out;
}

// Puts recorded sound timings back and writes their layers at once.
void applySoundTimings(Document &d, const std::vector<SoundLayerTiming> &timings) {
  for (const SoundLayerTiming &t : timings) {
    if (!d.validLayer(t.layer)) continue;
    Layer &l = d.layers[size_t(t.layer)];
    if (!l.isSoundLayer() || l.drawings.size() < 2) continue;
    l.drawings[0].length = t.leadIn;
    l.drawings[1].length = t.clip;
    l.drawings[1].label = t.inPoint;
    d.layerDataChanged(t.layer);
  }
}

void finishFramerate(Document &d, double fps) {
  d.framesPerSecond = fps;
  d.refreshFrames();
  d.writeChangedData();
  d.saveData();
  d.showProjectInfo();
  d.invalidateRuler();
  d.updateChanged();
  d.updateFrameCounter();
}

}  // namespace

QCoro::Task<void> Document::changeFramerate(double fps) {
  auto keep = weak_from_this().lock();
  ifPlayingThenStop();
  ZT_AWAIT(ifLassoThenCancel());
  if (!selectedDrawings.empty()) ZT_AWAIT(deselectDrawings());
  auto record = std::make_unique<FramerateAction>(framesPerSecond, fps);
  const double ratio = framesPerSecond > 0 ? fps / framesPerSecond : 1.0;
  record->soundBefore = soundTimings(*this);
  for (const SoundLayerTiming &t : record->soundBefore) {
    const timing::SoundTiming scaled = timing::rescaleSound({t.leadIn, t.clip, t.inPoint}, ratio);
    record->soundAfter.push_back({t.layer, scaled.leadIn, scaled.clip, scaled.inPoint});
  }
  applySoundTimings(*this, record->soundAfter);
  addAction(std::move(record));
  finishFramerate(*this, fps);
}

QCoro::Task<bool> Document::undo_changeFramerate(FramerateAction &action) {
  auto keep = weak_from_this().lock();
  ifPlayingThenStop();
  ZT_AWAIT(ifLassoThenCancel());
  if (!selectedDrawings.empty()) ZT_AWAIT(deselectDrawings());
  applySoundTimings(*this, action.soundBefore);
  finishFramerate(*this, action.oldValue);
  co_return true;
}

QCoro::Task<bool> Document::redo_changeFramerate(FramerateAction &action) {
  auto keep = weak_from_this().lock();
  ifPlayingThenStop();
  ZT_AWAIT(ifLassoThenCancel());
  if (!selectedDrawings.empty()) ZT_AWAIT(deselectDrawings());
  applySoundTimings(*this, action.soundAfter);
  finishFramerate(*this, action.newValue);
  co_return true;
}

// ---- undo of lengths, range and link setting ------------------------------------------------

namespace {

QCoro::Task<void> applyDuration(Document &d, qint64 length, qint64 frame) {
  d.durationField = length;
  ZT_AWAIT(d.setDrawingDuration(length));
  if (frame != d.playhead) {
    d.setPlayhead(frame);
    d.updateFrameCounter();
    detach(d.refreshLayers());
  }
  d.enableAndDisableButtons();
  if (d.selectedDrawings.empty()) ZT_AWAIT(d.saveCurrentDrawing());
  d.lastDrawing = d.currentDrawing;
  d.lastFrame = d.playhead;
  d.updateFrameCounter();
}

}  // namespace

QCoro::Task<bool> Document::undo_duration(DurationAction &action) {
  auto keep = weak_from_this().lock();
  ZT_AWAIT(applyDuration(*this, action.int2.value_or(1), action.int3.value_or(playhead)));
  co_return true;
}

QCoro::Task<bool> Document::redo_duration(DurationAction &action) {
  auto keep = weak_from_this().lock();
  ZT_AWAIT(applyDuration(*this, action.int5.value_or(1), action.int6.value_or(playhead)));
  co_return true;
}

QCoro::Task<bool> Document::undo_changeStart(ChangeStartAction &action) {
  auto keep = weak_from_this().lock();
  playbackStartField = action.int3.value_or(1);
  ZT_AWAIT(playbackRangeStartChanged(false));
  co_return true;
}

QCoro::Task<bool> Document::redo_changeStart(ChangeStartAction &action) {
  auto keep = weak_from_this().lock();
  playbackStartField = action.int6.value_or(1);
  ZT_AWAIT(playbackRangeStartChanged(false));
  co_return true;
}

QCoro::Task<bool> Document::undo_changeEnd(ChangeEndAction &action) {
  auto keep = weak_from_this().lock();
  const qint64 v = action.int3.value_or(-1);
  playbackEndField = v == -1 ? movieLength : v;
  ZT_AWAIT(playbackRangeEndChanged(false));
  co_return true;
}

QCoro::Task<bool> Document::redo_changeEnd(ChangeEndAction &action) {
  auto keep = weak_from_this().lock();
  const qint64 v = action.int6.value_or(-1);
  playbackEndField = v == -1 ? movieLength : v;
  ZT_AWAIT(playbackRangeEndChanged(false));
  co_return true;
}

bool Document::undo_linkSetting(LinkSettingAction &action) {
  linkSetting = int(action.int3.value_or(0));
  setLinkSettingButton();
  return true;
}

bool Document::redo_linkSetting(LinkSettingAction &action) {
  linkSetting = int(action.int6.value_or(0));
  setLinkSettingButton();
  return true;
}

}  // namespace zt
