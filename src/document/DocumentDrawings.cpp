// Adding, splitting, deleting and moving drawings. A drawing's image is the
// PNG named by its position, so every command renumbers the files it shifts;
// files are only renamed or copied here, never decoded or encoded again.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <set>

#include "document/Await.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "document/ShowOnCanvas.h"
#include "document/canvas/CanvasView.h"
#include "timeline/Timing.h"
#include "utils/CopyJournal.h"
#include "utils/ActionQueue.h"
#include "utils/FFIBridge.h"
#include "utils/Png.h"
#include "utils/Utils.h"

namespace zt {

namespace {

QString parkedPath(const QString &id) {
  return combinePath(tempFolder(), id);
}

// The blank drawing's file, which new blank drawings share.
QString blankFileOf(const Document &d) {
  return parkedPath(
      QStringLiteral("blank-%1x%2-%3.png").arg(d.canvasWidth).arg(d.canvasHeight).arg(d.workingId));
}

// Cached images follow their files.
void renameCacheEntries(Document &d, qint64 layer, const timing::Renumbering &r) {
  ++d.drawingFilesMoved;
  if (!d.validLayer(layer)) return;
  d.imagesCache.renumber(d.layers[size_t(layer)].uid, r.first, r.last, [&r](qint64 n) { return r.after(n); });
}

// A new drawing's file: a hard link where the file system allows (drawing
// files are only ever replaced whole, never written in place, so the two
// names part at the first save), else a copy. Never replaces `to`.
bool copyNoReplace(const QString &from, const QString &to) {
  struct stat st {};
  if (::lstat(QFile::encodeName(to).constData(), &st) == 0) return false;
  // Only a regular file is shared, and never waited on.
  return linkOrCopyFile(from, to) != FileShare::Failed;
}

// The shared blank drawing's file, made by the first job that needs it: it
// appears whole (written beside and renamed), so a link never catches it
// half written.
bool ensureBlankFile(const QString &path, const QImage &blank) {
  if (QFileInfo::exists(path)) return true;
  if (!createDir(tempFolder())) return false;
  return writePngFile(path, blank);
}

// The renames of one layer folder, in order, on a worker. A drawing never
// written has no file to move; on any other failure the renames done are put
// back, newest first, and why comes back.
QString applyRenames(const QString &dir, qint64 layer, const timing::Renames &renames) {
  std::vector<std::pair<QString, QString>> done;
  for (const auto &[from, to] : renames) {
    const QString a = dir + from, b = dir + to;
    if (!Document::renameFileNoReplace(a, b)) {
      // Only asked on failure: a stat per file would cost as much as the
      // renames.
      if (!fileExists(a)) continue;
      for (auto it = done.rbegin(); it != done.rend(); ++it)
        if (!Document::renameFileNoReplace(it->second, it->first))
          qInfo().noquote() << "cannot put back" << it->second << "->" << it->first;
      return QStringLiteral("The drawings of layer %1 could not be renumbered (%2 could not be renamed).")
          .arg(layer)
          .arg(from);
    }
    done.emplace_back(a, b);
  }
  return {};
}

// What a layer's renumbering holds while it waits and runs: the run of
// drawing files, and the parking place of a move.
void addRenumberingHolds(std::vector<QString> &paths, std::vector<DrawingRun> &runs, const QString &folder,
                         const timing::Renumbering &r) {
  if (r.empty()) return;
  runs.push_back(DrawingRun{folder, r.first, r.last});
  if (r.kind == timing::Renumbering::Kind::move) paths.push_back(folder + QStringLiteral("/temp.png"));
}

}  // namespace

std::function<bool(const QString &, const QString &)> Document::renameFailsForTest;

void showOnCanvas(Document &d, const QImage &image) {
  d.setMyImage(image);
  if (d.canvasView) {
    d.canvasView->unPremultiplyCanvasContents();
    d.canvasView->drawCanvas();
  }
}

bool Document::renameFileNoReplace(const QString &from, const QString &to) {
  if (renameFailsForTest && renameFailsForTest(from, to)) return false;
  const QByteArray a = QFile::encodeName(from), b = QFile::encodeName(to);
  copy_journal::beforeChange(from);
  copy_journal::beforeChange(to);
  if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EINVAL || errno == ENOSYS) {
    // A file system without the flag: QFile::rename refuses an existing target.
    return QFile::rename(from, to);
  }
  return false;
}

QString Document::blankPngPath() {
  const QString path = blankFileOf(*this);
  if (!ensureBlankFile(path, blank)) qInfo().noquote() << "cannot write" << path;
  return path;
}

void Document::renameDrawingFiles(qint64 layer, const timing::Renumbering &renumbering) {
  if (renumbering.empty()) return;
  // Renames take the whole layer: a drawing the open left for later would
  // otherwise be linked at its old name behind them.
  claimLayerFiles(layer);
  const QString folder = getLayerDir(layer);
  std::vector<QString> paths;
  std::vector<DrawingRun> runs;
  addRenumberingHolds(paths, runs, folder, renumbering);
  renameCacheEntries(*this, layer, renumbering);
  // The names are made on the worker too: a layer has thousands of files.
  fileWork.post(std::move(paths), std::move(runs), [folder, layer, renumbering] {
    // Plain concatenation: cleaning each path would cost a good part of
    // the renames themselves.
    return applyRenames(folder + QLatin1Char('/'), layer, renumbering.renames());
  });
}

void Document::removeDrawingFiles(qint64 layer, std::vector<bool> removed) {
  const auto firstRemoved = std::find(removed.begin(), removed.end(), true);
  if (!validLayer(layer) || firstRemoved == removed.end()) return;
  const QString folder = getLayerDir(layer);
  const QString dir = folder + QLatin1Char('/');
  std::vector<QString> gone;
  for (qint64 d = 0; d < qint64(removed.size()); ++d)
    if (removed[size_t(d)]) gone.push_back(dir + timing::drawingFile(d));
  const timing::Renames renames = timing::renamesForRemoval(removed);
  // Every file from the first removed one on is removed or renamed.
  std::vector<DrawingRun> runs{DrawingRun{folder, qint64(firstRemoved - removed.begin()), qint64(removed.size()) - 1}};
  // Every picture of the layer now names another file.
  ++drawingFilesMoved;
  for (qint64 d = 0; d < qint64(removed.size()); ++d)
    for (bool half : {false, true}) imagesCache.removeImage(cacheKey(layer, d, half));
  fileWork.post({}, std::move(runs), [dir, layer, gone, renames] {
    // A drawing never written has no file to remove.
    for (const QString &file : gone) {
      copy_journal::beforeChange(file);
      if (::unlink(QFile::encodeName(file).constData()) != 0 && errno != ENOENT)
        return QStringLiteral("%1 could not be removed.").arg(file);
    }
    return applyRenames(dir, layer, renames);
  });
}

void Document::postDrawingFile(qint64 layer, qint64 drawing, QImage image, std::vector<QString> paths,
                               std::function<bool()> make, std::function<void(bool)> ended) {
  const QString path = getFilePath(layer, drawing);
  // The drawing holds its pixels until the file does: should the file not
  // be made, they are still there to show and to write again.
  auto pending = std::make_shared<DrawingWrite>();
  pending->image = image;
  if (validDrawing(layer, drawing)) layers[size_t(layer)].drawings[size_t(drawing)].write = pending;
  auto made = std::make_shared<std::atomic<bool>>(false);
  paths.push_back(path);
  // A file not made is no fault of the chain: the jobs behind it go on.
  fileWork.post(
      std::move(paths),
      [made, make = std::move(make)] {
        *made = make();
        return QString();
      },
      [owner = weak_from_this(), pending, made, path, ended](const QString &failure) {
        const bool ok = failure.isEmpty() && made->load();
        if (!ok) qInfo().noquote() << "cannot write" << path;
        if (auto document = owner.lock()) document->drawingWriteEnded(pending, ok, path);
        if (ended) ended(ok);
      });
}

// ---- adding -------------------------------------------------------------------------------

QCoro::Task<bool> Document::newDrawing(qint64 layer, qint64 index, QString label, NewImage image) {
  auto keep = weak_from_this().lock();
  if (!validLayer(layer)) co_return false;
  if (layer == 0) {
    const qint64 saved = currentLayer;
    currentLayer = 0;
    ZT_AWAIT(newBackground());
    currentLayer = saved;
    co_return true;
  }
  const qint64 count = qint64(layers[size_t(layer)].drawings.size());
  index = std::clamp<qint64>(index, 0, count);
  // The files follow on the document's file work; the model, the cache and
  // the screen change now.
  renameDrawingFiles(layer, timing::Renumbering::forInsert(count, index));
  Layer &l = layers[size_t(layer)];
  const qint64 length = index > 0 ? l.drawings[size_t(index - 1)].length : 1;
  l.drawings.insert(l.drawings.begin() + index, Drawing(length, label));
  layerDataChanged(layer);
  if (image == NewImage::blank) {
    l.drawings[size_t(index)].isBlank = true;
    // The file shares the blank drawing's; its pixels are known meanwhile.
    const QString shared = blankFileOf(*this), path = getFilePath(layer, index);
    postDrawingFile(layer, index, blank, std::vector<QString>(), [shared, path, pixels = blank] {
      return (ensureBlankFile(shared, pixels) && copyNoReplace(shared, path)) ||
             FFIBridge::pngEncodeImage(path, pixels);
    });
    // Showing it later reads nothing.
    imagesCache.addImage(cacheKey(layer, index), blank);
    imagesCache.removeImage(cacheKey(layer, index, true));
    if (layer == currentLayer && index == currentDrawing) canvasChanged = false;
  } else if (image == NewImage::canvas) {
    canvasChanged = true;
    const qint64 savedLayer = currentLayer, savedDrawing = currentDrawing;
    currentLayer = layer;
    currentDrawing = index;
    auto bitmap = loadBitmapFromView();
    const QImage drawing = co_await bitmap;
    ZT_AWAIT(saveToFile(layer, index, drawing, !dragInProgress()));
    currentLayer = savedLayer;
    currentDrawing = savedDrawing;
    canvasChanged = false;
  }
  writeChangedData();
  refreshMovieLength();
  setTime();
  co_return true;
}

QCoro::Task<bool> Document::addSplit(bool copy, bool atPlayhead) {
  auto keep = weak_from_this().lock();
  if (currentLayer < 1 || !validDrawing(currentLayer, currentDrawing)) co_return false;
  const qint64 a = getCurrentDrawing().length;
  if (a <= 1) co_return false;
  const qint64 offset = playhead - firstFrameOfDrawing(currentLayer, currentDrawing);
  const auto [first, second] = timing::splitSizes(a, offset, atPlayhead);
  if (first < 1 || second < 1) co_return false;
  // The PNG now belongs to the first part; unsaved edits go into it first.
  // Not awaited: a copy of it made below waits for the write, and the
  // layer's description is written at the command's end.
  if (canvasChanged) ZT_AWAIT(saveCurrentDrawing(false, false));
  const bool blankFlag = getCurrentDrawing().isBlank;
  const QString label = copy ? getCurrentDrawing().label : QString();
  const QImage before = canvasImage;
  // The first part's pixels stay at hand: going back to it (a delete of the
  // new part shows it) reads no file still behind the renumbering.
  if (!imagesCache.contains(cacheKey(currentLayer, currentDrawing)))
    imagesCache.addImage(cacheKey(currentLayer, currentDrawing), before);
  getCurrentDrawing().length = first;
  currentDrawing += 1;
  if (!copy) showOnCanvas(*this, blank);
  auto insert = newDrawing(currentLayer, currentDrawing, label, copy ? NewImage::none : NewImage::blank);
  if (!co_await insert) {
    currentDrawing -= 1;
    getCurrentDrawing().length = a;
    showOnCanvas(*this, before);
    co_return false;
  }
  Drawing &added = getCurrentDrawing();
  if (copy) {
    added.isBlank = blankFlag;
    const QString from = getFilePath(currentLayer, currentDrawing - 1);
    const QString to = getFilePath(currentLayer, currentDrawing);
    // A file system that refuses links and copies gets the pixels encoded.
    std::vector<QString> after;
    after.push_back(from);
    postDrawingFile(currentLayer, currentDrawing, before, std::move(after), [from, to, before] {
      return copyNoReplace(from, to) || FFIBridge::pngEncodeImage(to, before);
    });
    imagesCache.addImage(cacheKey(currentLayer, currentDrawing), before);
    imagesCache.removeImage(cacheKey(currentLayer, currentDrawing, true));
    // The canvas already holds these pixels and the new file will have them.
    canvasChanged = false;
  }
  if (canvasView) canvasView->showingCycle = false;
  added.length = atPlayhead ? a - first : a / 2;
  layerDataChanged(currentLayer);
  writeChangedData();
  refreshFrames();
  setTime();
  enableAndDisableButtons();
  detach(refreshLayers());
  co_return true;
}

QCoro::Task<bool> Document::addDrawing2(int type) {
  auto keep = weak_from_this().lock();
  DocumentHost::FreezeScope frozen(*host(), true, this);
  beginDataBatch();
  // A failed renumbering puts the timing back as it was.
  const std::vector<Layer> layersBefore = layers;
  const std::map<qint64, Keyframe> keysBefore = keyframes;
  const qint64 drawingBefore = currentDrawing;
  adjustCycles(+1);
  bool ok = false;
  if (type == 0 || type == 3) {
    const int kept = linkSetting;
    if (linkSetting == timing::linkPrevious || linkSetting == timing::linkMaintain)
      linkSetting = timing::linkIndependent;
    ZT_AWAIT(setDrawingDuration(getCurrentDrawing().length * 2, currentLayer, currentDrawing));
    linkSetting = kept;
    auto split = addSplit(type == 3, false);
    ok = co_await split;
    if (ok) scrollToDrawingAfterFrame();
  } else {
    auto split = addSplit(type >= 4, type == 2 || type == 5);
    ok = co_await split;
  }
  if (!ok) {
    layers = layersBefore;
    keyframes = keysBefore;
    currentDrawing = drawingBefore;
    for (qint64 i = 0; i < qint64(layers.size()); ++i) layerDataChanged(i);
    cameraChanged();
    refreshMovieLength();
  }
  endDataBatch(true);
  timingChanged();
  frozen.release();
  co_return ok;
}

QCoro::Task<void> Document::addDrawing(int type) {
  auto keep = weak_from_this().lock();
  if (type < 0 || type > 5) co_return;
  addDrawingMenuEnable();
  if (!addDrawingModeEnabled[size_t(type)]) co_return;
  ifPlayingThenStop();
  ZT_AWAIT(ifLassoThenCancel());
  if (!selectedDrawings.empty()) {
    if (type == 3) ZT_AWAIT(duplicateAfterMultipleSelected(true));
    co_return;
  }
  auto record = std::make_unique<AddDrawingAction>();
  record->int1 = currentLayer;
  record->int2 = currentDrawing;
  record->int3 = playhead;
  auto add = addDrawing2(type);
  if (!co_await add) co_return;
  record->int4 = type;
  record->int5 = currentDrawing;
  record->int6 = playhead;
  addAction(std::move(record));
  lastDrawing = currentDrawing;
  lastFrame = playhead;
  updateChanged();
  updateFrameCounter();
}

// ---- deleting -----------------------------------------------------------------------------

QCoro::Task<bool> Document::deleteDrawing2(DeleteDrawingAction *newaction) {
  auto keep = weak_from_this().lock();
  if (!validDrawing(currentLayer, currentDrawing)) co_return false;
  beginDataBatch();
  if (newaction) newaction->int3 = playhead;
  const qint64 layer = currentLayer, index = currentDrawing;
  const QString file = getFilePath(layer, index);
  // The drawing's own PNG is parked in the temporary folder: it is the
  // record's backup, and it goes back if the renumbering fails. All of it
  // runs on the document's file work, in one job, after the writes of the
  // file started before.
  const QString park = parkedPath(newaction && newaction->backupId ? *newaction->backupId : uniqueId());
  const QString shared = blankFileOf(*this);
  const bool keepBackup = newaction != nullptr;
  Layer &l = layers[size_t(layer)];
  const bool lone = l.drawings.size() < 2;
  const qint64 count = qint64(l.drawings.size());
  const QString folder = getLayerDir(layer);
  const timing::Renumbering renumbering =
      lone ? timing::Renumbering() : timing::Renumbering::forDelete(count, index);
  std::vector<QString> paths;
  std::vector<DrawingRun> runs;
  paths.push_back(file);
  paths.push_back(park);
  addRenumberingHolds(paths, runs, folder, renumbering);
  fileWork.post(
      std::move(paths), std::move(runs),
      [file, park, shared, pixels = blank, keepBackup, lone, folder, layer, renumbering] {
        if (!createDir(tempFolder()))
          return QStringLiteral("The drawing could not be deleted: %1 cannot be made.").arg(tempFolder());
        const bool hadFile = fileExists(file);
        if (hadFile && !Document::renameFileNoReplace(file, park))
          return QStringLiteral("The drawing could not be deleted: %1 could not be moved.").arg(file);
        // A drawing never written was blank: so is its backup.
        if (!hadFile && keepBackup && !(ensureBlankFile(shared, pixels) && copyNoReplace(shared, park)))
          qInfo().noquote() << "cannot write the backup" << park;
        if (lone) {
          // A lone drawing is only cleared.
          if (!(ensureBlankFile(shared, pixels) && copyNoReplace(shared, file)) &&
              !FFIBridge::pngEncodeImage(file, pixels))
            qInfo().noquote() << "cannot write" << file;
        } else if (QString failed = applyRenames(folder + QLatin1Char('/'), layer, renumbering.renames());
                   !failed.isEmpty()) {
          if (hadFile && !Document::renameFileNoReplace(park, file))
            qInfo().noquote() << "cannot put back" << file;
          return failed;
        }
        if (!keepBackup) deleteFileOrDirSync(park);
        return QString();
      });
  imagesCache.removeImage(cacheKey(layer, index));
  imagesCache.removeImage(cacheKey(layer, index, true));
  if (lone) {
    if (newaction) newaction->flag = getCurrentDrawing().isBlank;
    getCurrentDrawing().isBlank = true;
    imagesCache.addImage(cacheKey(layer, index), blank);
    showOnCanvas(*this, blank);
    canvasChanged = false;
    layerDataChanged(layer);
  } else {
    renameCacheEntries(*this, layer, renumbering);
    Layer &ly = layers[size_t(layer)];
    const qint64 neighbour = index > 0 ? index - 1 : 1;
    const qint64 neighbourFirst = firstFrameOfDrawing(layer, neighbour);
    const std::vector<qint64> cycles = adjustCycles(-1);
    const Drawing deleted = ly.drawings[size_t(index)];
    if (newaction) {
      newaction->int1 = deleted.length;
      newaction->int2 = index;
      newaction->label = deleted.label;
      newaction->flag = deleted.isBlank;
      newaction->int5 = neighbour;
      newaction->int4 = ly.drawings[size_t(neighbour)].length;
      newaction->cycles = cycles;
    }
    // Under any link but Independent the neighbour takes the frames, so
    // nothing later moves in time.
    if (linkSetting != timing::linkIndependent) ly.drawings[size_t(neighbour)].length += deleted.length;
    const qint64 neighbourLength = ly.drawings[size_t(neighbour)].length;
    if (playhead < neighbourFirst || playhead >= neighbourFirst + neighbourLength)
      setPlayhead(neighbourFirst);
    ly.drawings.erase(ly.drawings.begin() + index);
    layerDataChanged(layer);
    refreshFrames();
    currentDrawing = index > 0 ? index - 1 : 0;
    ZT_AWAIT(loadFrame(false));
    // The removal moved the neighbour's frames when it came after.
    setTime();
    detach(refreshLayers());
    scrollToDrawingAfterFrame();
  }
  if (newaction) newaction->int6 = playhead;
  enableAndDisableButtons();
  // The description goes out on a worker: a busy disk never holds the window.
  endDataBatch(true);
  timingChanged();
  co_return true;
}

QCoro::Task<void> Document::deleteDrawingAct() {
  auto keep = weak_from_this().lock();
  if (!validDrawing(currentLayer, currentDrawing)) co_return;
  // The backup is the drawing's own file, so unsaved edits go into it
  // first; the parking waits for that write, the command does not.
  if (canvasChanged) ZT_AWAIT(saveCurrentDrawing(false, false));
  auto record = std::make_unique<DeleteDrawingAction>();
  record->backupId = uniqueId();
  auto del = deleteDrawing2(record.get());
  if (!co_await del) co_return;
  addAction(std::move(record));
  lastDrawing = currentDrawing;
  lastFrame = playhead;
}

QCoro::Task<void> Document::deleteDrawing() {
  auto keep = weak_from_this().lock();
  if (dragInProgress()) co_return;
  DocumentHost::FreezeScope frozen(*host(), true, this);
  ifPlayingThenStop();
  ZT_AWAIT(ifLassoThenCancel());
  if (selectedDrawings.empty()) {
    if (deleteEnabled()) ZT_AWAIT(deleteDrawingAct());
  } else {
    audioSnippetsEnabled = false;
    layersReady = false;
    const std::vector<std::pair<qint64, qint64>> selection = selectedDrawings;
    // Many drawings take a while: the overlay shows it is under way.
    host()->hudStart(QStringLiteral("Deleting..."));
    history.appendDirect(std::make_unique<BeginAction>());
    ZT_AWAIT(deselectDrawings());
    beginDataBatch();
    // Layer indices stay put during the drawing deletes: layers go only
    // after them.
    std::set<qint64> emptied;
    qint64 previousLayer = -1, target = 0, done = 0;
    for (const auto &[layer, drawing] : selection) {
      ++done;
      if (layer == 0) continue;
      if (layer != previousLayer) target = drawing;
      previousLayer = layer;
      if (!validDrawing(layer, target)) continue;
      if (layer != currentLayer || target != currentDrawing) ZT_AWAIT(drawingButtonPressed(layer, target));
      const bool lone = layers[size_t(layer)].drawings.size() == 1;
      ZT_AWAIT(deleteDrawingAct());
      // A lone drawing that was cleared leaves its layer empty.
      if (lone && validLayer(layer) && layers[size_t(layer)].drawings.size() == 1 &&
          layers[size_t(layer)].drawings[0].isBlank)
        emptied.insert(layer);
      progressText = QStringLiteral("Deleting... %1%").arg(done * 100 / qint64(selection.size()));
      timingChanged();
      host()->hudSetProgress(done, qint64(selection.size()));
    }
    // The description files go out before layers are renumbered, since
    // pending writes name their layers by index.
    endDataBatch();
    // From the highest index down, so no deletion moves a layer still to go;
    // each pushes its own record inside this group.
    for (auto it = emptied.rbegin(); it != emptied.rend(); ++it) ZT_AWAIT(deleteLayer(*it));
    history.appendDirect(std::make_unique<EndAction>());
    audioSnippetsEnabled = true;
    layersReady = true;
    detach(refreshLayers());
    progressText.clear();
    host()->hudHide();
  }
  updateChanged();
  updateFrameCounter();
  frozen.release();
}

// ---- moving -------------------------------------------------------------------------------

QCoro::Task<bool> Document::moveDrawingTo(qint64 from, qint64 to, qint64 layer) {
  auto keep = weak_from_this().lock();
  if (!validDrawing(layer, from) || !validDrawing(layer, to)) co_return false;
  if (from == to) co_return true;
  renameDrawingFiles(layer, timing::Renumbering::forMove(from, to));
  auto &ds = layers[size_t(layer)].drawings;
  Drawing moved = ds[size_t(from)];
  ds.erase(ds.begin() + from);
  ds.insert(ds.begin() + to, moved);
  layerDataChanged(layer);
  writeChangedData();
  if (layer == currentLayer && from == currentDrawing) {
    currentDrawing = to;
    enableAndDisableButtons();
    detach(refreshLayers());
  }
  co_return true;
}

namespace {

// Moves the current drawing, or every selected block, one place in
// `direction` (-1 earlier, +1 later); the playhead keeps its offset inside
// the current drawing. False when nothing moved.
QCoro::Task<bool> moveOnePlace(Document &d, int direction) {
  const qint64 P = d.playhead;
  const qint64 S = d.firstFrameOfDrawing(d.currentLayer, d.currentDrawing);
  d.beginDataBatch();
  bool ok = true;
  if (d.selectedDrawings.empty()) {
    auto move = d.moveDrawingTo(d.currentDrawing, d.currentDrawing + direction, d.currentLayer);
    ok = co_await move;
  } else {
    const bool keptRefresh = d.layersReady;
    d.layersReady = false;
    const auto shifts = d.canMoveMultiple(direction < 0);
    if (!shifts) {
      ok = false;
    } else {
      auto &sel = d.selectedDrawings;
      std::vector<size_t> order(sel.size());
      for (size_t i = 0; i < sel.size(); ++i) order[i] = direction < 0 ? i : sel.size() - 1 - i;
      std::vector<size_t> moved;
      for (size_t i : order) {
        const qint64 shift = (*shifts)[size_t(sel[i].first)] * direction;
        auto move = d.moveDrawingTo(sel[i].second, sel[i].second + shift, sel[i].first);
        if (!co_await move) {
          ok = false;
          break;
        }
        sel[i].second += shift;
        moved.push_back(i);
      }
      if (!ok) {
        // Blocks already moved go back, so the selection stays whole.
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
          const qint64 shift = (*shifts)[size_t(sel[*it].first)] * direction;
          auto back = d.moveDrawingTo(sel[*it].second, sel[*it].second - shift, sel[*it].first);
          (void)co_await back;
          sel[*it].second -= shift;
        }
      }
    }
    d.enableAndDisableButtons();
    d.layersReady = keptRefresh;
    detach(d.refreshLayers());
  }
  d.endDataBatch(true);
  if (ok) d.setPlayhead(P + d.firstFrameOfDrawing(d.currentLayer, d.currentDrawing) - S);
  d.lastDrawing = d.currentDrawing;
  d.lastFrame = d.playhead;
  d.updateFrameCounter();
  co_return ok;
}

template <typename Record>
QCoro::Task<void> moveCommand(Document &d, int direction) {
  if (d.dragInProgress()) co_return;
  DocumentHost::FreezeScope frozen(*d.host(), true, &d);
  d.ifPlayingThenStop();
  const bool possible = direction < 0 ? d.moveBackEnabled() : d.moveForwardEnabled();
  if (possible) {
    auto cancel = d.ifLassoThenCancel();
    co_await cancel;
    auto move = moveOnePlace(d, direction);
    if (co_await move) {
      d.addAction(std::make_unique<Record>());
      d.updateChanged();
    }
  }
  frozen.release();
}

}  // namespace

QCoro::Task<void> Document::moveForward() {
  auto keep = weak_from_this().lock();
  ZT_AWAIT(moveCommand<MoveForwardAction>(*this, +1));
}

QCoro::Task<void> Document::moveBack() {
  auto keep = weak_from_this().lock();
  ZT_AWAIT(moveCommand<MoveBackAction>(*this, -1));
}

// ---- undo handlers ------------------------------------------------------------------------

QCoro::Task<bool> Document::undo_deleteDrawing(DeleteDrawingAction &action) {
  auto keep = weak_from_this().lock();
  if (!validDrawing(currentLayer, currentDrawing) || !action.backupId) co_return false;
  beginDataBatch();
  const QString backup = parkedPath(*action.backupId);
  const qint64 index = action.int2.value_or(currentDrawing);
  if (action.label) {
    const int kept = linkSetting;
    linkSetting = timing::linkIndependent;
    ZT_AWAIT(
        setDrawingDuration(action.int4.value_or(getCurrentDrawing().length), currentLayer, currentDrawing));
    ZT_AWAIT(saveCurrentDrawing(false, false));
    const qint64 keptDrawing = currentDrawing;
    currentDrawing = index;
    auto insert = newDrawing(currentLayer, index, *action.label, NewImage::none);
    if (!co_await insert) {
      currentDrawing = keptDrawing;
      linkSetting = kept;
      endDataBatch(true);
      co_return false;
    }
    getCurrentDrawing().length = action.int1.value_or(1);
    adjustCycles(+1, action.cycles);
    linkSetting = kept;
    layerDataChanged(currentLayer);
    refreshFrames();
  }
  if (action.flag) getCurrentDrawing().isBlank = *action.flag;
  const QString file = getFilePath(currentLayer, currentDrawing);
  imagesCache.removeImage(cacheKey(currentLayer, currentDrawing));
  imagesCache.removeImage(cacheKey(currentLayer, currentDrawing, true));
  // The backup becomes the drawing's file again behind the renumbering; the
  // canvas reads it once that is done.
  std::vector<QString> paths;
  paths.push_back(file);
  paths.push_back(backup);
  fileWork.post(std::move(paths), [file, backup] {
    if (fileExists(file)) deleteFileOrDirSync(file);
    if (!copyNoReplace(backup, file)) qInfo().noquote() << "cannot restore" << file;
    return QString();
  });
  setPlayhead(action.int3.value_or(playhead));
  ZT_AWAIT(loadFrame(false));
  detach(refreshLayers());
  enableAndDisableButtons();
  layerDataChanged(currentLayer);
  endDataBatch(true);
  lastDrawing = currentDrawing;
  lastFrame = playhead;
  updateFrameCounter();
  co_return true;
}

QCoro::Task<bool> Document::redo_deleteDrawing() {
  auto keep = weak_from_this().lock();
  auto del = deleteDrawing2();
  const bool ok = co_await del;
  lastDrawing = currentDrawing;
  lastFrame = playhead;
  co_return ok;
}

QCoro::Task<bool> Document::undo_addDrawing(AddDrawingAction &action) {
  auto keep = weak_from_this().lock();
  if (!validDrawing(currentLayer, currentDrawing)) co_return false;
  beginDataBatch();
  const int type = int(action.int4.value_or(0));
  const int kept = linkSetting;
  bool ok = false;
  if (type == 0 || type == 3) {
    if (linkSetting == timing::linkPrevious || linkSetting == timing::linkMaintain)
      linkSetting = timing::linkIndependent;
    const std::vector<Layer> layersBefore = layers;
    const std::map<qint64, Keyframe> keysBefore = keyframes;
    ZT_AWAIT(setDrawingDuration(0, currentLayer, currentDrawing));
    auto del = deleteDrawing2();
    ok = co_await del;
    if (!ok) {
      layers = layersBefore;
      keyframes = keysBefore;
    } else if (linkSetting == timing::linkSync) {
      ZT_AWAIT(setDrawingDuration(getCurrentDrawing().length - 1, currentLayer, currentDrawing));
    }
  } else {
    linkSetting = timing::linkSync;
    auto del = deleteDrawing2();
    ok = co_await del;
  }
  linkSetting = kept;
  if (ok) {
    setPlayhead(action.int3.value_or(playhead));
    enableAndDisableButtons();
    detach(refreshLayers());
    layerDataChanged(currentLayer);
    lastDrawing = currentDrawing;
    lastFrame = playhead;
  }
  refreshMovieLength();
  endDataBatch(true);
  updateFrameCounter();
  co_return ok;
}

QCoro::Task<bool> Document::redo_addDrawing(AddDrawingAction &action) {
  auto keep = weak_from_this().lock();
  auto add = addDrawing2(int(action.int4.value_or(0)));
  const bool ok = co_await add;
  lastDrawing = currentDrawing;
  lastFrame = playhead;
  updateFrameCounter();
  co_return ok;
}

QCoro::Task<bool> Document::undo_addForward(AddForwardAction &action) {
  auto keep = weak_from_this().lock();
  const int kept = linkSetting;
  linkSetting = timing::linkIndependent;
  auto del = deleteDrawing2();
  const bool ok = co_await del;
  linkSetting = kept;
  if (!ok) co_return false;
  setPlayhead(action.int3.value_or(playhead));
  refreshMovieLength();
  updateFrameCounter();
  detach(refreshLayers());
  writeChangedData();
  lastDrawing = currentDrawing;
  lastFrame = playhead;
  enableAndDisableButtons();
  co_return true;
}

QCoro::Task<bool> Document::redo_addForward() {
  auto keep = weak_from_this().lock();
  if (!selectedDrawings.empty()) ZT_AWAIT(deselectDrawings());
  ZT_AWAIT(saveCurrentDrawing());
  currentDrawing += 1;
  showOnCanvas(*this, blank);
  if (canvasView) canvasView->showingCycle = false;
  auto insert = newDrawing(currentLayer, currentDrawing, QString(), NewImage::blank);
  if (!co_await insert) {
    currentDrawing -= 1;
    ZT_AWAIT(loadFrame(false));
    co_return false;
  }
  refreshMovieLength();
  setTime();
  enableAndDisableButtons();
  detach(refreshLayers());
  lastDrawing = currentDrawing;
  lastFrame = playhead;
  updateFrameCounter();
  co_return true;
}

QCoro::Task<bool> Document::undo_moveForward_redo_moveBack() {
  auto keep = weak_from_this().lock();
  auto move = moveOnePlace(*this, -1);
  co_return co_await move;
}

QCoro::Task<bool> Document::undo_moveBack_redo_moveForward() {
  auto keep = weak_from_this().lock();
  auto move = moveOnePlace(*this, +1);
  co_return co_await move;
}

}  // namespace zt
