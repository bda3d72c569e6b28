// Adding, deleting and reordering layers, and their properties. A layer's
// index is also its folder's name, so every change of the list renames
// folders; a rename that fails puts back the ones done before it, so folder
// names and list positions never disagree.
//
// A deleted layer's folder is moved into the temporary folder as its undo
// backup; undo moves it back and redo away again, so one rename serves every
// cycle. An added layer's folder goes the same way when the add is undone.

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <cerrno>
#include <functional>

#include "document/Await.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "document/EditGuard.h"
#include "document/LongStep.h"
#include "document/canvas/CanvasView.h"
#include "model/ProjectFormat.h"
#include "timeline/Merge.h"
#include "timeline/Timing.h"
#include "utils/CopyJournal.h"
#include "utils/ActionQueue.h"
#include "utils/ImagesCache.h"
#include "utils/Utils.h"

namespace zt {

namespace {

// The undo records store only the id, and the path is rebuilt from it here, so a delete, its undo
// and its redo all arrive at the same folder.
QString backupFolder(const QString &id) {
  return combinePath(tempFolder(), id);
}

// One arg() call fills both %1 markers, since arg() replaces each occurrence of the
// lowest-numbered marker. The fixed English locale groups the digits to match the English text,
// whatever the system's language.
QString tooManyRunsToMergeMessage() {
  return QStringLiteral(
             "These layers cannot be merged: together they change what they show more than %1 times, and a "
             "merged layer holds at most %1 drawings. Nothing was changed.")
      .arg(QLocale(QLocale::English).toString(timing::kMaxMergeRuns));
}

// A drawing file for a new layer: a hard link where the file system allows
// (drawing files are only ever replaced whole, so the two names part at the
// first save), else a copy.
bool linkOrCopy(const QString &from, const QString &to) {
  // Only a regular file is shared, and never waited on.
  return linkOrCopyFile(from, to) != FileShare::Failed;
}

}  // namespace

// ---- the list and its folders ---------------------------------------------------------

bool Document::renameLayerFolder(const QString &from, const QString &to) {
  // Renames one folder and refuses to touch an existing target. RENAME_NOREPLACE lets the kernel
  // do the check and the rename as one step. The flag is missing on some file systems (EINVAL) and
  // the call on old kernels (ENOSYS), and only then does the two-step fallback run. Any other
  // error, an existing target included, returns false with the source still in place.
  const QByteArray a = QFile::encodeName(from), b = QFile::encodeName(to);
  // Both names change, one vanishing and one appearing, so both are reported, and before the
  // rename rather than after it.
  copy_journal::beforeChange(from);
  copy_journal::beforeChange(to);
  if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EINVAL || errno == ENOSYS) return !fileExists(to) && QDir().rename(from, to);
  return false;
}

// Carries out the renames strictly in the order given and returns an empty string on success, or
// the bare name of the folder that would not move. The caller must order the pairs so that each
// target is free when its turn comes, because an existing target counts as a failure.
QString Document::renameLayerFolders(const std::vector<std::pair<QString, QString>> &renames) {
  // Raised once per call and before the first rename, so a call that fails and puts its folders
  // back counts too.
  ++drawingFilesMoved;
  std::vector<std::pair<QString, QString>> done;
  for (const auto &[from, to] : renames) {
    if (!renameLayerFolder(from, to)) {
      qInfo().noquote() << "cannot rename" << from << "->" << to;
      // Newest first, because each folder's old name may have been taken by the one renamed after
      // it. After 2 -> parked and 3 -> 2, folder 2 must go back to 3 before the parked one can
      // become 2 again.
      for (auto it = done.rbegin(); it != done.rend(); ++it)
        if (!renameLayerFolder(it->second, it->first))
          qInfo().noquote() << "cannot put back" << it->second << "->" << it->first;
      return lastPathComponent(from);
    }
    done.emplace_back(from, to);
  }
  return QString();
}

// Takes a layer out of the list and moves its folder to `parked`. The folders move first and the
// list changes only once they all have, so a false return means the list is untouched. An index
// that is invalid or the background's is refused without a message, a failed rename with one.
// currentLayer is not adjusted here: the caller must do that, as it may now point past the end or
// at another layer.
QCoro::Task<bool> Document::removeLayerAt(qint64 index, QString parked) {
  // Keeps the document alive while this coroutine is suspended, even if its other owners let go
  // meanwhile. weak_from_this().lock() gives null instead of throwing when no shared_ptr owns the
  // document.
  auto keep = weak_from_this().lock();
  if (!validLayer(index) || index == 0) co_return false;
  // Layer folders are found by index, so no write may be under way while the indices shift.
  ZT_AWAIT(waitUntilNothingSaving());
  // A rename does not create missing parents, so the folder that will hold the parked one has to
  // exist first.
  createDir(deletingLastPathComponent(parked));
  // Lowest index first, so each folder moves into the name just vacated. With five layers and
  // index 2 the order is 2 -> parked, 3 -> 2, 4 -> 3.
  std::vector<std::pair<QString, QString>> renames{{getLayerDir(index), parked}};
  for (qint64 i = index + 1; i < qint64(layers.size()); ++i)
    renames.emplace_back(getLayerDir(i), getLayerDirWithoutCreating(i - 1));
  const QString failed = renameLayerFolders(renames);
  if (!failed.isEmpty()) {
    ZT_AWAIT(
        host()->myalert(QStringLiteral("Layer %1 could not be removed (the folder %2 could not be renamed), "
                                       "so nothing was changed.")
                            .arg(index)
                            .arg(failed)));
    co_return false;
  }
  // Has to come before the erase, while this index still names the layer that leaves.
  imagesCache.removeLayer(layers[size_t(index)].uid);
  layers.erase(layers.begin() + index);
  // The layers behind the gap take the numbers their folders already carry.
  for (qint64 i = index; i < qint64(layers.size()); ++i) layers[size_t(i)].changeIDTo(i);
  co_return true;
}

// The reverse of removeLayerAt: makes room at `index`, brings the parked folder back and inserts
// the layer. `index` may equal the size of the list, which appends, but never 0, the background's
// place. On failure the list is unchanged. The layer's data is not read from the folder here; the
// callers run loadLayerData afterwards and move currentLayer themselves.
QCoro::Task<bool> Document::insertLayerAt(qint64 index, Layer layer, QString parked) {
  auto keep = weak_from_this().lock();
  if (index < 1 || index > qint64(layers.size())) co_return false;
  ZT_AWAIT(waitUntilNothingSaving());
  std::vector<std::pair<QString, QString>> renames;
  // Highest index first, so nothing is renamed onto a folder that is still in use. With four
  // layers and index 2 the order is 3 -> 4, 2 -> 3, then parked -> 2.
  for (qint64 i = qint64(layers.size()) - 1; i >= index; --i)
    renames.emplace_back(getLayerDir(i), getLayerDirWithoutCreating(i + 1));
  renames.emplace_back(parked, getLayerDirWithoutCreating(index));
  const QString failed = renameLayerFolders(renames);
  if (!failed.isEmpty()) {
    ZT_AWAIT(host()->myalert(
        QStringLiteral("The layer could not be put back (the folder %1 could not be renamed), "
                       "so nothing was changed.")
            .arg(failed)));
    co_return false;
  }
  // The layer may carry the number it had when it was recorded, so it is set to the place it is
  // going to.
  layer.changeIDTo(index);
  // What was cached of the layer before it left may have been read after
  // its folder moved: it comes back as a layer of its own.
  layer.uid = Layer::newUid();
  layers.insert(layers.begin() + index, std::move(layer));
  for (qint64 i = index + 1; i < qint64(layers.size()); ++i) layers[size_t(i)].changeIDTo(i);
  co_return true;
}

// Trades two layers, folders and list entries alike. The two need not be neighbours, but neither
// may be the background. Doing the same swap again restores the old order, which is what undo and
// redo of a move rely on.
QCoro::Task<bool> Document::swapLayers(qint64 a, qint64 b) {
  auto keep = weak_from_this().lock();
  if (!validLayer(a) || !validLayer(b) || a == 0 || b == 0 || a == b) co_return false;
  ZT_AWAIT(waitUntilNothingSaving());
  const QString temp = combinePath(getWorkingPathOfThisProject(), "temp");
  // An empty leftover would block the trade; one with contents is left alone.
  if (isDirectory(temp)) QDir().rmdir(temp);
  const QString da = getLayerDir(a), db = getLayerDir(b);
  // Two names cannot be traded directly when a rename may not replace its target, hence the
  // detour. For 2 and 3: 2 -> temp, 3 -> 2, temp -> 3.
  const QString failed = renameLayerFolders({{da, temp}, {db, da}, {temp, db}});
  if (!failed.isEmpty()) {
    ZT_AWAIT(
        host()->myalert(QStringLiteral("Layers %1 and %2 could not trade places (the folder %3 could not be "
                                       "renamed), so nothing was changed.")
                            .arg(a)
                            .arg(b)
                            .arg(failed)));
    co_return false;
  }
  std::swap(layers[size_t(a)], layers[size_t(b)]);
  layers[size_t(a)].changeIDTo(a);
  layers[size_t(b)].changeIDTo(b);
  // Saved only after changeIDTo, so each layer's data is written under its new number.
  saveLayerData(a);
  saveLayerData(b);
  // currentLayer is an index, so it has to follow its layer: the artist stays on the same layer,
  // at its new place. The add and the moves below count on this.
  if (currentLayer == a)
    currentLayer = b;
  else if (currentLayer == b)
    currentLayer = a;
  detach(refreshLayers());
  co_return true;
}

// Only stores the index. It checks nothing, loads nothing and redraws nothing, so callers must
// pass a valid layer and load the frame themselves.
void Document::setLayer(qint64 index) {
  currentLayer = index;
}

// Appends a layer at the end of the list. `index` supplies only the number and the default name
// ("Background" for 0, "Layer 3" for 3), while the position comes from push_back, so callers
// should pass the current size of the list.
QCoro::Task<void> Document::newLayer(qint64 index) {
  auto keep = weak_from_this().lock();
  Layer layer(index);
  layer.name = index == 0 ? QStringLiteral("Background") : "Layer " + QString::number(index);
  layers.push_back(layer);
  ZT_AWAIT(loadLayerData(qint64(layers.size()) - 1));
  if (layerRowsHost) layerRowsHost->layerAdded(qint64(layers.size()) - 1);
  greenAudioLayer(qint64(layers.size()) - 1);
  resizeTimeline();
}

// Moves the view to a recorded position, limiting each of the three values to what exists now,
// since the project may have shrunk since they were recorded. Drawing 7 on a layer of three
// becomes 2, and on an empty layer 0. There must be at least one layer and a movie of at least one
// frame, or the limits would cross.
QCoro::Task<void> Document::showPosition(qint64 layer, qint64 drawing, qint64 frame) {
  auto keep = weak_from_this().lock();
  // Comes first because the frame is limited by movieLength below.
  refreshMovieLength();
  if (!validLayer(layer)) layer = std::clamp<qint64>(layer, 0, qint64(layers.size()) - 1);
  setLayer(layer);
  const qint64 count = qint64(layers[size_t(layer)].drawings.size());
  currentDrawing = std::clamp<qint64>(drawing, 0, std::max<qint64>(0, count - 1));
  setPlayhead(std::clamp<qint64>(frame, 0, movieLength - 1));
  updateFrameCounter();
  if (canvasView) canvasView->deferLayerPicture = true;
  ZT_AWAIT(loadFrame(false));
  detach(refreshLayers());
  lastLayer = currentLayer;
  lastDrawing = currentDrawing;
  lastFrame = playhead;
}

// ---- adding ------------------------------------------------------------------------------

QCoro::Task<void> Document::addLayerPressed(int kind, std::optional<qint64> given) {
  // `kind` picks the job: 1 adds a blank layer, 2 copies a layer with its drawings, 3 copies only
  // its timing, 4 splits a sound layer or lifts the selected drawings, 5 merges a layer with the
  // one below, 6 deletes, 7 reads a layer from the folder just past the last one. Kinds 4 and 6
  // branch off early. The others build a layer at the end of the list, fill it, and swap it down
  // to its place above `layer`.
  auto keep = weak_from_this().lock();
  if (dragInProgress()) co_return;
  const qint64 layer = given.value_or(currentLayer);
  ifPlayingThenStop();
  ZT_AWAIT(ifLassoThenCancel());
  if (kind == 4 && validLayer(layer) && layers[size_t(layer)].isSoundLayer()) {
    ZT_AWAIT(splitAudio());
    co_return;
  }
  if (kind == 4) {
    if (mayEditLayer(*this, layer, LayerEdit::timing)) ZT_AWAIT(liftSelected());
    co_return;
  }
  if (kind == 6 && (layer == 0 || !mayEditLayer(*this, layer, LayerEdit::properties))) co_return;
  // Only after kind 4 has been dealt with, because lifting works on the selection that is dropped
  // here.
  if (!selectedDrawings.empty()) ZT_AWAIT(deselectDrawings());
  if (kind == 6) {
    ZT_AWAIT(deleteLayer(layer));
    co_return;
  }
  if (kind < 1 || kind > 7 || !validLayer(layer)) co_return;
  if ((kind == 2 || kind == 3) && layer == 0) co_return;
  if (kind == 3 && layers[size_t(layer)].isSoundLayer()) co_return;
  // mergeDown is offered only from index 2 up and between two drawing layers, so `layer - 1` below
  // is valid and not the background.
  if (kind == 5 && !layerMenuState(layer).mergeDown) co_return;

  // A merge is planned first: one past its bound is refused before any of
  // it is done.
  std::optional<timing::MergePlan> mergePlan;
  if (kind == 5) {
    mergePlan = timing::planMerge(layers[size_t(layer - 1)], layers[size_t(layer)], playhead);
    if (mergePlan->tooManyRuns) {
      qInfo() << "merge refused: more than" << timing::kMaxMergeRuns << "runs";
      ZT_AWAIT(host()->myalert(tooManyRunsToMergeMessage()));
      co_return;
    }
    progressText = QStringLiteral("Merging...");
    timingChanged();
  }
  DocumentHost::FreezeScope frozen(*host(), true, this);
  // A merge of long layers takes a while: the overlay shows it is under
  // way, and Escape or a quit gives it up.
  std::optional<LongStep> step;
  if (kind == 5) step.emplace(*this, progressText);
  layersReady = false;

  auto owned = std::make_unique<AddLayerAction>();
  // The record is completed at the end of this method, long after its ownership has passed to the
  // history, so a plain pointer is kept. The action therefore has to stay alive in the history
  // until then.
  AddLayerAction *record = owned.get();
  // int1 to int3 hold the layer, drawing and frame before the add, and int4 to int6 those after
  // it. Undo shows the first three, redo the last three.
  record->int1 = currentLayer;
  record->int2 = currentDrawing;
  record->int3 = playhead;
  // A merge is recorded once its drawings are all written: one given up
  // leaves the undo and redo lists as they were.
  if (kind != 5) addAction(std::move(owned));
  // Kept because filling the new layer moves currentDrawing, while the copies need the drawing
  // that was shown before.
  const qint64 d = currentDrawing;

  // Must run while currentLayer still names the old layer, since it is the current drawing that
  // gets saved.
  ZT_AWAIT(saveCurrentDrawing(true));
  const qint64 n = qint64(layers.size());
  // A folder left over past the last layer is not part of the project; an
  // imported layer is the only one meant to be read from there.
  if (kind != 7 && isDirectory(getLayerDirWithoutCreating(n)))
    ZT_AWAIT(deleteFileOrDir(getLayerDirWithoutCreating(n)));
  ZT_AWAIT(newLayer(n));
  currentLayer = n;

  // Stays true for every kind but a merge, the only one that reports failure here.
  bool filled = true;
  switch (kind) {
    case 1:
      ZT_AWAIT(addEmptyLayer());
      break;
    case 2:
      ZT_AWAIT(addLayerCopyDrawings(layer, d));
      break;
    case 3:
      ZT_AWAIT(addLayerCopyTiming(layer, d));
      break;
    case 5: {
      // The callback holds its own share of the control, so asking it does not depend on `step`
      // still existing.
      std::shared_ptr<FFmpegControl> stop = step->control();
      auto merge = mergeLayerDown(layer, std::move(*mergePlan), [stop] { return stop->stopped(); });
      filled = co_await merge;
      break;
    }
    case 7: {
      ZT_AWAIT(loadLayerData(n, true));
      refreshFrames();
      // A sound layer shows its clip; a drawing layer starts at its first
      // drawing. The playhead goes to where that cell starts, the first
      // frame but for a clip after a lead-in: left on a later frame, the
      // canvas would show the drawing over the other layers' picture of
      // another frame, and the next stroke would go into a drawing the frame
      // named by the counter does not show.
      currentDrawing = layers[size_t(n)].isSoundLayer()
                           ? std::min<qint64>(1, qint64(layers[size_t(n)].drawings.size()) - 1)
                           : 0;
      // A sound layer without any drawing gives min(1, -1) = -1 above.
      if (currentDrawing < 0) currentDrawing = 0;
      refreshMovieLength();
      setPlayhead(drawingStartFrame(n, currentDrawing));
      updateFrameCounter();
      ZT_AWAIT(loadFrame(false));
      break;
    }
    default:
      break;
  }

  if (!filled) {
    // The merge could not write its drawings, or was given up: the new
    // layer goes with every file written into it, the two sources stay as
    // they were, the artist is where they were and nothing is recorded.
    const bool given = step->stopped();
    // The half-made layer leaves by the same renames as a deleted one. No undo record names this
    // folder, so it is erased at once, but only if the layer really left the list; otherwise it is
    // still a layer's folder.
    const QString scrap = backupFolder(uniqueId());
    auto remove = removeLayerAt(n, scrap);
    if (co_await remove) deleteFileOrDirSync(scrap);
    // The index of the removed layer no longer exists, so currentLayer has to be valid again
    // before anything is shown.
    currentLayer = layer;
    layersReady = true;
    progressText.clear();
    step->end();
    ZT_AWAIT(showPosition(record->int1.value_or(layer), record->int2.value_or(d),
                          record->int3.value_or(playhead)));
    frozen.release();
    timingChanged();
    if (!given)
      ZT_AWAIT(
          host()->myalert(QStringLiteral("The layers could not be merged: the merged drawings could not be "
                                         "written. Nothing was changed.")));
    co_return;
  }
  if (kind == 5) {
    // The merge goes into the history as one bracket: BeginAction, the add, the two deletes of the
    // source layers, EndAction. Every path past this point must reach the EndAction below.
    history.appendDirect(std::make_unique<BeginAction>());
    addAction(std::move(owned));
  }

  // Into place directly above `layer`.
  layersReady = false;
  // Moves the new layer down one place at a time, which keeps the order of the layers it passes.
  // With layer 1 and the new one at 4, the swaps are 4-3 and 3-2, and it ends at 2. The lowest
  // partner is layer + 1, so the background is never touched. If a swap fails the layer stays
  // where it got to, and the record below takes that place from currentLayer.
  for (qint64 i = qint64(layers.size()) - 1; i >= layer + 2; --i) {
    auto swap = swapLayers(i, i - 1);
    if (!co_await swap) break;
  }
  layersReady = true;

  setLayer(currentLayer);
  enableAndDisableButtons();
  imagesCache.clearCache();
  layersReady = true;
  detach(refreshLayers());
  ZT_AWAIT(saveCurrentDrawing(true));
  refreshMovieLength();

  // The backup is made when the add is undone: the folder itself moves there.
  record->backupId = uniqueId();
  // Filled in only now, since the final index is known only after the swaps. undo_addLayer finds
  // the layer through int4.
  record->layer = layers[size_t(currentLayer)];
  record->int4 = currentLayer;
  record->int5 = currentDrawing;
  record->int6 = playhead;
  lastLayer = currentLayer;
  lastDrawing = currentDrawing;
  lastFrame = playhead;

  if (kind == 5) {
    // The upper source goes first so that the lower one keeps its index. With layer 3 the merged
    // layer sits at 4: deleting 3 brings it to 3, deleting 2 brings it to 2. Background, two
    // sources and the merged layer make at least four, so the second delete still meets the
    // minimum of three in deleteLayer.
    ZT_AWAIT(deleteLayer(layer));
    ZT_AWAIT(deleteLayer(layer - 1));
    history.appendDirect(std::make_unique<EndAction>());
    progressText.clear();
    step->end();
  }
  frozen.release();
  if (validLayer(currentLayer) && layers[size_t(currentLayer)].isSoundLayer()) mixAudio();
  updateChanged();
  timingChanged();
}

// Fills the layer addLayerPressed has just appended, which is already current, with one blank
// drawing.
QCoro::Task<void> Document::addEmptyLayer() {
  auto keep = weak_from_this().lock();
  currentDrawing = 0;
  setMyImage(blank);
  if (canvasView) canvasView->showingCycle = false;
  ZT_AWAIT(newDrawing(currentLayer, 0, QString(), NewImage::blank));
  // Guarded because the entry exists only if newDrawing made one.
  if (validDrawing(currentLayer, 0)) layers[size_t(currentLayer)].drawings[0].isBlank = true;
  saveLayerData(currentLayer);
  refreshFrames();
  ZT_AWAIT(loadFrame(false));
}

// Copies `source` into the current layer, which addLayerPressed has just appended.
QCoro::Task<void> Document::addLayerCopyDrawings(qint64 source, qint64 drawing) {
  auto keep = weak_from_this().lock();
  if (!validLayer(source)) co_return;
  // The files are linked or copied from disk, so writes to them must have finished.
  ZT_AWAIT(waitUntilNothingSaving());
  // A copy rather than a reference, because the list may change while this coroutine is suspended.
  const Layer from = layers[size_t(source)];
  const QString sourceDir = getLayerDir(source), dir = getLayerDir(currentLayer);
  // Only what the layer owns: its drawings' files and its sound file.
  for (qint64 i = 0; i < qint64(from.drawings.size()); ++i) {
    const QString name = format::drawingFileName(i);
    // A drawing without a file is passed over. Its entry is still copied below, so the copy lacks
    // the same file as the source.
    if (fileExists(combinePath(sourceDir, name)))
      linkOrCopy(combinePath(sourceDir, name), combinePath(dir, name));
  }
  if (from.audioFile)
    if (auto source = format::soundFileIn(sourceDir, *from.audioFile))
      linkOrCopy(*source, *format::soundFileIn(dir, *from.audioFile));

  Layer &to = layers[size_t(currentLayer)];
  to.audioFile = from.audioFile;
  to.soundFileMissing = from.soundFileMissing;
  to.soundDuration = from.soundDuration;
  to.waveform = from.waveform;
  to.drawings = from.drawings;
  // These counts belong to the source's drawings, so the copies start from zero.
  for (Drawing &dr : to.drawings) dr.playbackUses = 0;
  to.opacity = from.opacity;
  to.blendMode = from.blendMode;
  to.name = from.name + " copy";
  ZT_AWAIT(setClippingMask(currentLayer, from.clippingMask));
  ZT_AWAIT(setLayerLocked(currentLayer, from.locked));
  setLayerBlendModeButtonText(currentLayer);
  saveLayerData(currentLayer);
  refreshFrames();
  resizeTimeline();
  // The menus only offer this on the current layer; given another, the
  // nearest drawing that exists there.
  currentDrawing = std::clamp<qint64>(drawing, 0, std::max<qint64>(0, qint64(to.drawings.size()) - 1));
  ZT_AWAIT(loadFrame(false));
}

// Gives the current layer as many drawings as `source`, with the same lengths and labels but all
// blank. addLayerPressed turns sound layers away before this is reached.
QCoro::Task<void> Document::addLayerCopyTiming(qint64 source, qint64 drawing) {
  auto keep = weak_from_this().lock();
  if (!validLayer(source)) co_return;
  const Layer from = layers[size_t(source)];
  const QString dir = getLayerDir(currentLayer);
  // One blank file per drawing of the source layer (not per file of its
  // folder, which may hold strays or lack a never-written drawing).
  const QString blankFile = blankPngPath();
  Layer &to = layers[size_t(currentLayer)];
  to.drawings.clear();
  for (qint64 i = 0; i < qint64(from.drawings.size()); ++i) {
    const QString path = combinePath(dir, format::drawingFileName(i));
    // If the shared blank file can be neither linked nor copied, the blank image is written
    // through the normal save instead, so the drawing still gets a file.
    if (!linkOrCopy(blankFile, path)) {
      auto save = saveToFile(currentLayer, i, blank, true);
      co_await save;
    }
    Drawing dr(from.drawings[size_t(i)].length, from.drawings[size_t(i)].label);
    dr.isBlank = true;
    // Looked up again rather than through `to`, because the save above may have suspended and a
    // changed list would leave the reference dangling.
    layers[size_t(currentLayer)].drawings.push_back(dr);
  }
  Layer &t = layers[size_t(currentLayer)];
  t.opacity = from.opacity;
  t.blendMode = from.blendMode;
  t.name = from.name + " copy";
  ZT_AWAIT(setClippingMask(currentLayer, from.clippingMask));
  ZT_AWAIT(setLayerLocked(currentLayer, from.locked));
  setLayerBlendModeButtonText(currentLayer);
  saveLayerData(currentLayer);
  refreshFrames();
  resizeTimeline();
  currentDrawing = std::clamp<qint64>(drawing, 0, std::max<qint64>(0, qint64(t.drawings.size()) - 1));
  ZT_AWAIT(loadFrame(false));
}

// ---- deleting and moving -------------------------------------------------------------------

QCoro::Task<void> Document::deleteLayer(qint64 index) {
  // Deletes a layer and records it for undo. Nothing is deleted for the background, for an invalid
  // index or with fewer than three layers, so the background and one other layer always remain.
  // The lock is not checked here: callers acting for the artist do that first, as addLayerPressed
  // does.
  auto keep = weak_from_this().lock();
  ZT_AWAIT(saveCurrentDrawing(true));
  // A drawing still being written (this save, a background write) would
  // make the layer's folder again after it has been moved away.
  ZT_AWAIT(waitUntilNothingSaving());
  if (layers.size() >= 3 && validLayer(index) && index > 0) {
    DocumentHost::FreezeScope frozen(*host(), true, this);
    // Asked now because the layer is gone by the time the sound has to be mixed again.
    const bool sound = layers[size_t(index)].isSoundLayer();
    ZT_AWAIT(ifLassoThenCancel());
    auto record = std::make_unique<DeleteLayerAction>();
    record->int1 = currentLayer;
    record->int2 = currentDrawing;
    record->int3 = playhead;
    record->backupId = uniqueId();
    // The copy also carries the layer's index, the only place the record keeps it: int4 holds the
    // layer shown afterwards, not the one deleted.
    record->layer = layers[size_t(index)];
    auto remove = removeLayerAt(index, backupFolder(*record->backupId));
    // Nothing is recorded unless the layer really left. On failure the record is dropped and the
    // history stays as it was.
    if (co_await remove) {
      DeleteLayerAction *r = record.get();
      addAction(std::move(record));
      if (index == currentLayer) {
        currentDrawing = 0;
        // The layer above has moved into the freed index and becomes current; only when the
        // topmost was deleted is there none. Of four layers, deleting 2 leaves 2 current, while
        // deleting 3 steps down to 2.
        if (currentLayer >= qint64(layers.size())) currentLayer -= 1;
        // On a sound layer drawing 1 is the clip, the same choice addLayerPressed makes for an
        // imported one.
        if (layers[size_t(currentLayer)].isSoundLayer() && layers[size_t(currentLayer)].drawings.size() > 1)
          currentDrawing = 1;
        refreshMovieLength();
        if (canvasView) canvasView->deferLayerPicture = true;
        ZT_AWAIT(loadFrame(false));
        setTime();
        detach(refreshLayers());
      } else {
        // The current layer itself is unchanged but sits one place lower, so only its index is
        // corrected and no frame is loaded.
        if (index < currentLayer) currentLayer -= 1;
        detach(refreshLayers());
      }
      setLayer(currentLayer);
      r->int4 = currentLayer;
      r->int5 = currentDrawing;
      r->int6 = playhead;
      lastLayer = currentLayer;
      lastDrawing = currentDrawing;
      lastFrame = playhead;
      if (sound) mixAudio();
      updateChanged();
    }
    frozen.release();
  }
  refreshMovieLength();
  resizeTimeline();
  timingChanged();
}

namespace {

// Shared by both moves, with direction 1 for up and -1 for down. It holds the document only by
// reference, so the callers keep it alive while it is suspended.
QCoro::Task<void> moveLayer(Document &d, qint64 index, int direction) {
  if (!mayEditLayer(d, index, LayerEdit::properties)) co_return;
  d.ifPlayingThenStop();
  if (!d.selectedDrawings.empty()) ZT_AWAIT(d.deselectDrawings());
  const qint64 n = qint64(d.layers.size());
  // Neither the layer nor its partner may be the background or lie past the end. With four layers,
  // 1 and 2 can go up, 2 and 3 can go down.
  const bool possible = direction > 0 ? index >= 1 && index < n - 1 : index > 1 && index < n;
  if (!possible) co_return;
  ZT_AWAIT(d.ifLassoThenCancel());
  ZT_AWAIT(d.saveCurrentDrawing(true));
  auto swap = d.swapLayers(index, index + direction);
  if (!co_await swap) co_return;
  std::unique_ptr<Action> record;
  if (direction > 0)
    record = std::make_unique<LayerUpAction>();
  else
    record = std::make_unique<LayerDownAction>();
  // The index before the move. Undo and redo both swap this index with its neighbour in the
  // direction of the move.
  record->int4 = index;
  d.addAction(std::move(record));
  d.lastLayer = d.currentLayer;
  d.updateChanged();
  d.timingChanged();
}

}  // namespace

QCoro::Task<void> Document::moveLayerUp(qint64 index) {
  auto keep = weak_from_this().lock();
  ZT_AWAIT(moveLayer(*this, index, 1));
}

QCoro::Task<void> Document::moveLayerDown(qint64 index) {
  auto keep = weak_from_this().lock();
  ZT_AWAIT(moveLayer(*this, index, -1));
}

// ---- properties ----------------------------------------------------------------------------

QCoro::Task<void> Document::setLayerLocked(qint64 layer, bool locked) {
  // Changes the flag in memory only. Saving the layer and recording the step are left to the
  // callers, which also use it for undo and while filling a copied layer.
  if (!validLayer(layer)) co_return;
  Layer &l = layers[size_t(layer)];
  if (l.locked == locked) co_return;
  l.locked = locked;
  if (validDrawing(currentLayer, currentDrawing)) enableAndDisableButtons();
  refreshFrames();
}

// Asks no permission through mayEditLayer, since a locked layer has to be unlocked through here.
QCoro::Task<void> Document::toggleLayerLocked(qint64 index) {
  auto keep = weak_from_this().lock();
  if (!validLayer(index)) co_return;
  DocumentHost::FreezeScope frozen(*host(), true, this);
  ifPlayingThenStop();
  ZT_AWAIT(ifLassoThenCancel());
  if (!selectedDrawings.empty()) ZT_AWAIT(deselectDrawings());
  const bool old = layers[size_t(index)].locked;
  ZT_AWAIT(setLayerLocked(index, !old));
  setLayerBlendModeButtonText(index);
  saveLayerData(index);
  auto record = std::make_unique<LayerLockAction>(old, !old);
  record->int4 = index;
  addAction(std::move(record));
  updateChanged();
  frozen.release();
}

// Stores the flag in any case, but redraws only if it changed, the layer has drawings and the
// document is set up. Saving and recording are the callers' part.
QCoro::Task<void> Document::setClippingMask(qint64 layer, bool clipped) {
  auto keep = weak_from_this().lock();
  if (!validLayer(layer)) co_return;
  Layer &l = layers[size_t(layer)];
  const bool changedNow = l.clippingMask != clipped;
  l.clippingMask = clipped;
  if (!changedNow || l.drawings.empty() || !isSetUp) co_return;
  if (canvasView) canvasView->unPremultiplyCanvasContents();
  resizeTimeline();
  ZT_AWAIT(refreshLayers());
  if (canvasView) canvasView->drawCanvas();
}

QCoro::Task<void> Document::toggleClippingMask(qint64 index) {
  auto keep = weak_from_this().lock();
  if (index == 0 || !mayEditLayer(*this, index, LayerEdit::pixels)) co_return;
  const bool old = layers[size_t(index)].clippingMask;
  ZT_AWAIT(setClippingMask(index, !old));
  saveLayerData(index);
  auto record = std::make_unique<ClippingMaskAction>(old, !old);
  record->int4 = index;
  addAction(std::move(record));
  updateChanged();
}

// Serves the artist's change with `record` true, and undo and redo with it false, which skips both
// the lock check and the new history entry. The value is limited to 0 to 100, so 130 becomes 100.
QCoro::Task<void> Document::changeOpacity(qint64 index, int value, bool record) {
  auto keep = weak_from_this().lock();
  if (!validLayer(index)) co_return;
  // Undo and redo put back what was recorded; the artist's own change needs
  // an unlocked layer.
  if (record && !mayEditLayer(*this, index, LayerEdit::properties)) {
    timingChanged();
    co_return;
  }
  value = std::clamp(value, 0, 100);
  Layer &l = layers[size_t(index)];
  if (value == l.opacity) {
    // The value as it was (a step past 0 or 100, the release of a drag)
    // changes nothing: nothing to save or undo. The release of a sound
    // layer's field repeats its last value to start the mix the drag held
    // back.
    if (l.isSoundLayer() && !opacityFieldDragging) mixAudio();
    co_return;
  }
  ifPlayingThenStop();
  ZT_AWAIT(ifLassoThenCancel());
  if (record) {
    auto r = std::make_unique<LayerOpacityAction>();
    r->int4 = index;
    // Here int3 and int6 are the old and the new opacity, not frames as in the add and delete
    // records.
    r->int3 = layers[size_t(index)].opacity;
    r->int6 = value;
    // One drag of the field folds into one record from the value before it;
    // a drag that came back to that value leaves none.
    history.fold(*r);
    // Folding may have moved int3 back to where the drag began: from 80 to 70 and back to 80
    // leaves both at 80, and no step is added.
    if (r->int3 != r->int6) addAction(std::move(r));
  }
  // Looked up by index again, since the reference taken above may not survive the waits in
  // between.
  layers[size_t(index)].opacity = value;
  saveLayerData(index);
  if (layers[size_t(index)].isSoundLayer()) {
    if (!opacityFieldDragging) mixAudio();
  } else {
    detach(refreshLayers());
    if (canvasView) canvasView->drawCanvas();
  }
  updateChanged();
}

QCoro::Task<void> Document::layerNameChanged(qint64 index, QString name) {
  auto keep = weak_from_this().lock();
  if (index == 0 || !mayEditLayer(*this, index, LayerEdit::properties)) {
    // The name box shows the name the layer keeps.
    resizeTimeline();
    timingChanged();
    co_return;
  }
  ifPlayingThenStop();
  ZT_AWAIT(ifLassoThenCancel());
  const QString old = layers[size_t(index)].name;
  layers[size_t(index)].name = name;
  saveLayerData(index);
  auto record = std::make_unique<LayerNameAction>(old, name);
  record->int4 = index;
  addAction(std::move(record));
  resizeTimeline();
  updateChanged();
}

// The colour belongs to the project, not to a layer, so saveData is called rather than
// saveLayerData. The record has to be built before backgroundColor is overwritten, as it takes the
// old colour from there.
QCoro::Task<void> Document::changeBgColor(QRgb colour) {
  auto keep = weak_from_this().lock();
  if (colour == backgroundColor) co_return;
  history.addFolded(std::make_unique<BgColorAction>(backgroundColor, colour), false, cancellingGesture);
  backgroundColor = colour;
  saveData();
  ZT_AWAIT(refreshLayers());
  if (canvasView) canvasView->drawCanvas();
  updateChanged();
}

// The pointer itself goes into the layer and the undo record, so `mode` must outlive both. The
// menu state does the refusing: invalid index, background, sound layer or a layer that may not be
// edited.
QCoro::Task<void> Document::chooseBlendMode(qint64 index, const XoBlendMode *mode) {
  auto keep = weak_from_this().lock();
  if (!mode || !layerMenuState(index).blendMode) co_return;
  // The layer's own mode chosen again changes nothing: no step, no save.
  const XoBlendMode *current = layers[size_t(index)].blendMode;
  // Compared by mode, not by address. A layer with no mode set gets past this test even when
  // normal is chosen.
  if (current && current->mode == mode->mode) co_return;
  auto record = std::make_unique<BlendModeAction>(layers[size_t(index)].blendMode, mode);
  record->int4 = index;
  layers[size_t(index)].blendMode = mode;
  setLayerBlendModeButtonText(index);
  saveLayerData(index);
  addAction(std::move(record));
  updateChanged();
  ZT_AWAIT(refreshLayers());
  if (canvasView) canvasView->drawCanvas();
}

// ---- what the menus offer -----------------------------------------------------------------

bool Document::addLayerKindEnabled(int kind) const {
  // Answers for kinds 1 to 4 only; merging and deleting are covered by layerMenuState. The limits
  // for 2 and 3 repeat the refusals in addLayerPressed, so a change to one must be made in the
  // other.
  if (!validLayer(currentLayer)) return false;
  const Layer &l = layers[size_t(currentLayer)];
  switch (kind) {
    case 1:
      return true;
    case 2:
      return currentLayer > 0;
    case 3:
      return currentLayer > 0 && !l.isSoundLayer();
    case 4:
      return currentLayer > 0 && !l.locked;
    default:
      return false;
  }
}

QString Document::liftEntryText() const {
  // Follows the two meanings of kind 4 in addLayerPressed. With no drawing selected the singular
  // is used, as with one.
  if (validLayer(currentLayer) && layers[size_t(currentLayer)].isSoundLayer())
    return QStringLiteral("Split audio at current frame");
  return QStringLiteral("Move selected ") + (selectedDrawings.size() > 1 ? "drawings" : "drawing") +
         " to new layer";
}

// Also used as a guard by chooseBlendMode and the merge, not just for drawing the menu. The lock
// entry does not depend on the layer being editable, only on the index being valid, so a locked
// layer can still be unlocked.
Document::LayerMenuState Document::layerMenuState(qint64 index) const {
  LayerMenuState s;
  if (!validLayer(index)) {
    s.lock = false;
    return s;
  }
  const Layer &l = layers[size_t(index)];
  const qint64 n = qint64(layers.size());
  const bool editable = index > 0 && mayEditLayer(*this, index, LayerEdit::properties);
  s.blendMode = editable && !l.isSoundLayer();
  s.clippingMask = s.blendMode;
  // Merging onto a sound layer would delete it and name the merged layer
  // after it, so neither side may be one.
  // The layer below goes into the merged one too, so it must be free to change.
  s.mergeDown = editable && index >= 2 && !l.isSoundLayer() && !layers[size_t(index - 1)].isSoundLayer() &&
                mayEditLayer(*this, index - 1, LayerEdit::properties);
  // This and the two moves below repeat the limits in deleteLayer and moveLayer and must stay in
  // step with them. With three layers, 1 can go up, 2 can go down, and either can be removed.
  s.remove = editable && n > 2;
  s.moveUp = editable && index < n - 1;
  s.moveDown = editable && index > 1;
  return s;
}

// The lock takes precedence over the blend mode. No mode and the shared normal object both give
// dots; any other gives its first letter, so a mode named Multiply shows M.
QString Document::layerMenuButtonText(qint64 index) const {
  if (!validLayer(index)) return QString();
  const Layer &l = layers[size_t(index)];
  if (l.locked) return QStringLiteral("lock");
  if (!l.blendMode || l.blendMode == &XoBlendMode::normal) return QStringLiteral("...");
  return QString::fromUtf8(l.blendMode->name).left(1);
}

// ---- undo and redo -------------------------------------------------------------------------

QCoro::Task<bool> Document::undo_addLayer(AddLayerAction &action) {
  // Parks the added layer's folder under the record's backupId, where redo_addLayer will look for
  // it. A record without an index reads as -1 and is refused with a message.
  auto keep = weak_from_this().lock();
  const qint64 index = action.int4.value_or(-1);
  if (!validLayer(index) || index == 0 || !action.backupId) {
    undoFailures << QStringLiteral("Cannot undo the added layer: layer %1 no longer exists.").arg(index);
    co_return false;
  }
  const bool sound = layers[size_t(index)].isSoundLayer();
  ZT_AWAIT(saveCurrentDrawing(true));
  const QString parked = backupFolder(*action.backupId);
  // A folder left under this name would make the rename fail, as it never replaces its target.
  if (fileExists(parked)) deleteFileOrDirSync(parked);
  // Taken again just before the layer leaves, so redo brings it back as it was at the undo and not
  // as it was first added.
  action.layer = layers[size_t(index)];
  auto remove = removeLayerAt(index, parked);
  if (!co_await remove) co_return false;
  // The index may now be past the end, and the refreshes below run before showPosition sets the
  // final place.
  if (currentLayer >= qint64(layers.size())) currentLayer = qint64(layers.size()) - 1;
  resizeTimeline();
  refreshFrames();
  if (sound) mixAudio();
  ZT_AWAIT(showPosition(action.int1.value_or(0), action.int2.value_or(0), action.int3.value_or(0)));
  co_return true;
}

QCoro::Task<bool> Document::redo_addLayer(AddLayerAction &action) {
  // Brings the parked folder back and shows the position reached after the add. An index equal to
  // the size of the list is valid here, since the layer may have been the topmost.
  auto keep = weak_from_this().lock();
  const qint64 index = action.int4.value_or(-1);
  if (!action.layer || !action.backupId || index < 1 || index > qint64(layers.size())) {
    undoFailures << QStringLiteral("Cannot redo the added layer.");
    co_return false;
  }
  if (!selectedDrawings.empty()) ZT_AWAIT(deselectDrawings(false));
  ZT_AWAIT(saveCurrentDrawing(true));
  auto insert = insertLayerAt(index, *action.layer, backupFolder(*action.backupId));
  if (!co_await insert) co_return false;
  // Layers from `index` up have moved one place, so the current layer keeps its identity until
  // showPosition chooses another.
  if (currentLayer >= index) currentLayer += 1;
  ZT_AWAIT(loadLayerData(index));
  resizeTimeline();
  refreshFrames();
  if (layers[size_t(index)].isSoundLayer()) mixAudio();
  ZT_AWAIT(showPosition(index, action.int5.value_or(0), action.int6.value_or(0)));
  co_return true;
}

// The place to insert comes from the recorded layer's own index; int1 to int3 only say what to
// show afterwards, the position before the delete.
QCoro::Task<bool> Document::undo_deleteLayer(DeleteLayerAction &action) {
  auto keep = weak_from_this().lock();
  const qint64 index = action.layer ? action.layer->index : -1;
  if (!action.layer || !action.backupId || index < 1 || index > qint64(layers.size())) {
    undoFailures << QStringLiteral("Cannot undo the deleted layer.");
    co_return false;
  }
  ZT_AWAIT(saveCurrentDrawing(true));
  auto insert = insertLayerAt(index, *action.layer, backupFolder(*action.backupId));
  if (!co_await insert) co_return false;
  if (currentLayer >= index) currentLayer += 1;
  ZT_AWAIT(loadLayerData(index));
  resizeTimeline();
  refreshMovieLength();
  ZT_AWAIT(showPosition(action.int1.value_or(0), action.int2.value_or(0), action.int3.value_or(0)));
  if (layers[size_t(index)].isSoundLayer()) mixAudio();
  co_return true;
}

// Deletes again without a new record: the existing one is reused, and its backupId names the same
// folder in each cycle.
QCoro::Task<bool> Document::redo_deleteLayer(DeleteLayerAction &action) {
  auto keep = weak_from_this().lock();
  const qint64 index = action.layer ? action.layer->index : -1;
  if (!action.backupId || !validLayer(index) || index == 0) {
    undoFailures << QStringLiteral("Cannot redo the deleted layer.");
    co_return false;
  }
  const bool sound = layers[size_t(index)].isSoundLayer();
  ZT_AWAIT(saveCurrentDrawing(true));
  const QString parked = backupFolder(*action.backupId);
  if (fileExists(parked)) deleteFileOrDirSync(parked);
  // Renewed so that the next undo restores the layer as it is now, including changes undone or
  // redone since.
  action.layer = layers[size_t(index)];
  auto remove = removeLayerAt(index, parked);
  if (!co_await remove) co_return false;
  if (currentLayer >= qint64(layers.size())) currentLayer = qint64(layers.size()) - 1;
  resizeTimeline();
  refreshMovieLength();
  ZT_AWAIT(showPosition(action.int4.value_or(0), action.int5.value_or(0), action.int6.value_or(0)));
  if (sound) mixAudio();
  co_return true;
}

namespace {

// Serves undo and redo alike, because a swap undoes itself. For a layer moved up from 2, both
// directions swap 2 and 3. A false return leaves the order as it was.
QCoro::Task<bool> swapBack(Document &d, Action &action, int direction) {
  const qint64 index = action.int4.value_or(-1);
  if (!d.validLayer(index) || !d.validLayer(index + direction)) {
    d.undoFailures << QStringLiteral("Cannot move layer %1: it no longer exists.").arg(index);
    co_return false;
  }
  auto save = d.saveCurrentDrawing(true);
  co_await save;
  auto swap = d.swapLayers(index, index + direction);
  const bool ok = co_await swap;
  // The swap may have changed currentLayer along with its layer.
  d.lastLayer = d.currentLayer;
  co_return ok;
}

}  // namespace

QCoro::Task<bool> Document::undo_redo_layerUp(Action &action) {
  auto keep = weak_from_this().lock();
  co_return co_await swapBack(*this, action, 1);
}

QCoro::Task<bool> Document::undo_redo_layerDown(Action &action) {
  auto keep = weak_from_this().lock();
  co_return co_await swapBack(*this, action, -1);
}

namespace {

// Puts the record's layer number into `index` and checks that it still exists. On failure it adds
// the message itself, so callers only return false; `index` is set even then, to -1 if the record
// has none.
bool layerOfRecord(Document &d, const Action &action, qint64 &index) {
  index = action.int4.value_or(-1);
  if (d.validLayer(index)) return true;
  d.undoFailures << QStringLiteral("Cannot change layer %1: it no longer exists.").arg(index);
  return false;
}

}  // namespace

// Uses the plain setter rather than toggleLayerLocked, which would add a new step to the history.
QCoro::Task<bool> Document::undo_toggleLayerLocked(LayerLockAction &action) {
  auto keep = weak_from_this().lock();
  qint64 i;
  if (!layerOfRecord(*this, action, i)) co_return false;
  ZT_AWAIT(setLayerLocked(i, action.oldValue));
  setLayerBlendModeButtonText(i);
  saveLayerData(i);
  timingChanged();
  co_return true;
}

QCoro::Task<bool> Document::redo_toggleLayerLocked(LayerLockAction &action) {
  auto keep = weak_from_this().lock();
  qint64 i;
  if (!layerOfRecord(*this, action, i)) co_return false;
  ZT_AWAIT(setLayerLocked(i, action.newValue));
  setLayerBlendModeButtonText(i);
  saveLayerData(i);
  timingChanged();
  co_return true;
}

QCoro::Task<bool> Document::undo_clippingMask(ClippingMaskAction &action) {
  auto keep = weak_from_this().lock();
  qint64 i;
  if (!layerOfRecord(*this, action, i)) co_return false;
  ZT_AWAIT(setClippingMask(i, action.oldValue));
  saveLayerData(i);
  timingChanged();
  co_return true;
}

QCoro::Task<bool> Document::redo_clippingMask(ClippingMaskAction &action) {
  auto keep = weak_from_this().lock();
  qint64 i;
  if (!layerOfRecord(*this, action, i)) co_return false;
  ZT_AWAIT(setClippingMask(i, action.newValue));
  saveLayerData(i);
  timingChanged();
  co_return true;
}

QCoro::Task<bool> Document::undo_blendMode(BlendModeAction &action) {
  auto keep = weak_from_this().lock();
  qint64 i;
  if (!layerOfRecord(*this, action, i)) co_return false;
  // The record may hold null from a layer that had no mode set; it comes back as the shared normal
  // object, which the menu button shows the same way.
  layers[size_t(i)].blendMode = action.oldValue ? action.oldValue : &XoBlendMode::normal;
  setLayerBlendModeButtonText(i);
  saveLayerData(i);
  ZT_AWAIT(refreshLayers());
  if (canvasView) canvasView->drawCanvas();
  timingChanged();
  co_return true;
}

QCoro::Task<bool> Document::redo_blendMode(BlendModeAction &action) {
  auto keep = weak_from_this().lock();
  qint64 i;
  if (!layerOfRecord(*this, action, i)) co_return false;
  layers[size_t(i)].blendMode = action.newValue ? action.newValue : &XoBlendMode::normal;
  setLayerBlendModeButtonText(i);
  saveLayerData(i);
  ZT_AWAIT(refreshLayers());
  if (canvasView) canvasView->drawCanvas();
  timingChanged();
  co_return true;
}

// Takes no share of the document because nothing in here suspends. A wait added later would need
// one, as in the other undo methods.
QCoro::Task<bool> Document::undo_layerName(LayerNameAction &action) {
  qint64 i;
  if (!layerOfRecord(*this, action, i)) co_return false;
  layers[size_t(i)].name = action.oldValue;
  resizeTimeline();
  saveLayerData(i);
  timingChanged();
  co_return true;
}

QCoro::Task<bool> Document::redo_layerName(LayerNameAction &action) {
  qint64 i;
  if (!layerOfRecord(*this, action, i)) co_return false;
  layers[size_t(i)].name = action.newValue;
  resizeTimeline();
  saveLayerData(i);
  timingChanged();
  co_return true;
}

// int3 is the opacity before the change. Passing false lets it be restored even on a locked layer
// and adds no new step.
QCoro::Task<bool> Document::undo_layerOpacity(LayerOpacityAction &action) {
  auto keep = weak_from_this().lock();
  qint64 i;
  if (!layerOfRecord(*this, action, i)) co_return false;
  ZT_AWAIT(changeOpacity(i, int(action.int3.value_or(100)), false));
  timingChanged();
  co_return true;
}

QCoro::Task<bool> Document::redo_layerOpacity(LayerOpacityAction &action) {
  auto keep = weak_from_this().lock();
  qint64 i;
  if (!layerOfRecord(*this, action, i)) co_return false;
  ZT_AWAIT(changeOpacity(i, int(action.int6.value_or(100)), false));
  timingChanged();
  co_return true;
}

// Sets the colour directly, since changeBgColor would add a step of its own. The optional callback
// tells its listener, if there is one, that the colour changed from outside.
QCoro::Task<bool> Document::undo_changeBgColor(BgColorAction &action) {
  auto keep = weak_from_this().lock();
  backgroundColor = action.oldValue;
  if (onColorSourceChanged) onColorSourceChanged();
  saveData();
  ZT_AWAIT(refreshLayers());
  if (canvasView) canvasView->drawCanvas();
  updateChanged();
  co_return true;
}

// The same steps as the undo, with the colour that was chosen.
QCoro::Task<bool> Document::redo_changeBgColor(BgColorAction &action) {
  auto keep = weak_from_this().lock();
  backgroundColor = action.newValue;
  if (onColorSourceChanged) onColorSourceChanged();
  saveData();
  ZT_AWAIT(refreshLayers());
  if (canvasView) canvasView->drawCanvas();
  updateChanged();
  co_return true;
}

}  // namespace zt
