// Camera keys: the camera at any frame, the matrix of the frame under the
// playhead, the key commands of the camera tool and their undo.

#include "document/Await.h"
#include "document/Document.h"
#include "document/canvas/CanvasView.h"

namespace zt {

// Reads and edits the camera, which is held either as keys by frame or, when there are none, as
// one static camera. Commands stop playback, record the old and new key for undo, and only then
// change the map, since the record reads the old value from it. Saving and redrawing follow. The
// copied key is a static member, so a key copied in one document can be pasted in another.
std::optional<Keyframe> Document::copiedKeyframe;

namespace {

void redraw(Document &d) {
  if (d.canvasView) d.canvasView->drawCanvas();
}

}  // namespace

CameraKeys Document::cameraKeys() const {
  CameraKeys k;
  // Points at the document's own map, so the view must not outlive the document.
  k.keyframes = &keyframes;
  k.slotCount = keyframeSlots;
  k.movieLength = movieLength;
  k.staticCamera = staticCamera;
  k.dragged = draggedKeyframe;
  return k;
}

bool Document::keyframesExist() const {
  return zt::keyframesExist(cameraKeys());
}

Keyframe Document::keyAtFrame(qint64 frame, std::optional<bool> exist) const {
  return zt::keyAtFrame(cameraKeys(), frame, exist);
}

void Document::transformForCamera() {
  const Keyframe k = keyAtFrame(playhead);
  cameraScale = divisibleZoom(k.zoom) / 100;
  cameraRotation = k.rotation;
  cameraMatrix = cameraMatrixFor(k, QSize(int(canvasWidth), int(canvasHeight)));
  if (canvasView) {
    if (canvasView->cameraChanged)
      canvasView->cameraChanged();
    else
      canvasView->invalidate();
  }
  enableAndDisableCameraButtons();
}

void Document::extendKeyframeArray() {
  // The count never shrinks. With 50 slots, a movie length of 100 and a last key at frame 120, it
  // goes to 101 and then to 121.
  qint64 count = std::max(keyframeSlots, movieLength + 1);
  if (!keyframes.empty()) count = std::max(count, keyframes.rbegin()->first + 1);
  keyframeSlots = count;
}

void Document::setKeyframeTo(const Keyframe &key, bool record) {
  const Keyframe k = clampedKeyframe(key, canvasWidth, canvasHeight);
  // Recorded before the write below, because setKeyframeTo_act takes the old key from the current
  // state.
  if (record) setKeyframeTo_act(k, true);
  if (keyframesExist())
    keyframes[playhead] = k;
  else
    staticCamera = k;
  saveCameraKeyframes();
}

void Document::setKeyframeTo_act(const Keyframe &key, bool merge, bool firstKey) {
  auto record = std::make_unique<CameraMoveAction>();
  record->mergeable = true;
  const bool exist = keyframesExist();
  // The flag has three states: true when the static camera was changed, false when keys already
  // existed, and empty when this edit makes the first key. Undo and redo branch on it. With keys
  // but none at the playhead, oldKey stays empty, which tells undo to erase.
  record->flag = !exist;
  if (!exist) {
    record->oldKey = staticCamera;
  } else if (auto it = keyframes.find(playhead); it != keyframes.end()) {
    record->oldKey = it->second;
  }
  if (firstKey) record->flag = std::nullopt;
  record->newKey = key;
  // A continuous slider drag becomes one record.
  if (merge) history.fold(*record, true);
  addAction(std::move(record));
  updateChanged();
}

QCoro::Task<void> Document::setKeyframe() {
  auto keep = weak_from_this().lock();
  ifPlayingThenStop();
  const bool exist = keyframesExist();
  const Keyframe k = keyAtFrame(playhead, exist);
  setKeyframeTo_act(k, false, !exist);
  // Closes the record so that a later slider drag is not folded into it. The top may be null or
  // another kind of action, hence the checked cast.
  if (auto *top = history.top() ? history.top()->as<CameraMoveAction>() : nullptr) top->mergeable = false;
  keyframes[playhead] = k;
  extendKeyframeArray();
  saveCameraKeyframes();
  redraw(*this);
  co_return;
}

QCoro::Task<void> Document::deleteKeyframe() {
  auto keep = weak_from_this().lock();
  ifPlayingThenStop();
  auto it = keyframes.find(playhead);
  if (it == keyframes.end()) co_return;
  auto record = std::make_unique<CameraMoveAction>();
  // newKey is left empty, which is how redo recognises a deletion.
  record->flag = false;
  record->oldKey = it->second;
  record->mergeable = false;
  // Copied before the erase, which invalidates the iterator.
  const Keyframe deleted = it->second;
  keyframes.erase(it);
  // Without keys the camera stays where the deleted key held it.
  if (!keyframesExist()) {
    record->oldStaticCamera = staticCamera;
    staticCamera = deleted;
  }
  addAction(std::move(record));
  updateChanged();
  saveCameraKeyframes();
  redraw(*this);
}

QCoro::Task<void> Document::copyKeyframe() {
  auto keep = weak_from_this().lock();
  ifPlayingThenStop();
  // Takes the camera computed for this frame, so copying also works where no key is set.
  copiedKeyframe = keyAtFrame(playhead);
  cameraButtons.pasteEnabled = true;
  co_return;
}

QCoro::Task<void> Document::pasteKeyframe() {
  auto keep = weak_from_this().lock();
  ifPlayingThenStop();
  if (!copiedKeyframe) co_return;
  const Keyframe k = *copiedKeyframe;
  // A paste always makes a key. Recorded as the first key when none exists,
  // so that its redo makes the key again instead of moving the static camera.
  setKeyframeTo_act(k, false, !keyframesExist());
  if (auto *top = history.top() ? history.top()->as<CameraMoveAction>() : nullptr) top->mergeable = false;
  keyframes[playhead] = k;
  extendKeyframeArray();
  saveCameraKeyframes();
  redraw(*this);
}

QCoro::Task<void> Document::keyframeInterpolationChanged(int side, bool value) {
  auto keep = weak_from_this().lock();
  ifPlayingThenStop();
  auto it = keyframes.find(playhead);
  if (it == keyframes.end()) co_return;
  // Edits a copy, so the map still holds the old key when setKeyframeTo records it.
  Keyframe k = it->second;
  if (side == -1)
    k.easeIn = value;
  else if (side == 1)
    k.easeOut = value;
  else
    co_return;
  setKeyframeTo(k);
}

bool Document::undo_cameraMove(CameraMoveAction &action) {
  // Undo and redo act on the current playhead, so it must already stand on the frame of the edit.
  // For a static move or a first key, oldKey holds the former static camera and goes back there.
  if (!action.flag || *action.flag) {
    keyframes.erase(playhead);
    if (action.oldKey) staticCamera = *action.oldKey;
  } else if (action.oldKey) {
    keyframes[playhead] = *action.oldKey;
  } else {
    keyframes.erase(playhead);
  }
  if (action.oldStaticCamera) staticCamera = *action.oldStaticCamera;
  saveCameraKeyframes();
  redraw(*this);
  return true;
}

bool Document::redo_cameraMove(CameraMoveAction &action) {
  if (!action.newKey) {
    keyframes.erase(playhead);
    // Repeats what deleteKeyframe does on removing the last key: the static camera takes over its
    // values.
    if (!keyframesExist() && action.oldKey) staticCamera = *action.oldKey;
  } else if (!action.flag || keyframesExist()) {
    // The key is stored as it was recorded: a pasted key keeps its values.
    keyframes[playhead] = *action.newKey;
  } else {
    staticCamera = *action.newKey;
  }
  extendKeyframeArray();
  saveCameraKeyframes();
  redraw(*this);
  return true;
}

void Document::enableAndDisableCameraButtons() {
  auto it = keyframes.find(playhead);
  // A key picked up on the ruler is the key of the frame it is carried to.
  const Keyframe *key = it != keyframes.end() ? &it->second : draggedKeyframe ? &*draggedKeyframe : nullptr;
  cameraButtons.keyAtPlayhead = key != nullptr;
  // Without a key the ease states keep their previous values.
  if (key) {
    cameraButtons.easeIn = key->easeIn;
    cameraButtons.easeOut = key->easeOut;
  }
  cameraButtons.pasteEnabled = copiedKeyframe.has_value();
  cameraButtons.fields = keyAtFrame(playhead);
}

}  // namespace zt
