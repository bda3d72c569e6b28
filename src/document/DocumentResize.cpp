// Changing the canvas size of the whole project: every drawing file of the
// working copy is redrawn at the new size, and the cycle offsets and the
// camera follow.

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <QDebug>
#include <QFile>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <chrono>
#include <cstdio>

#include "controls/Shell.h"
#include "controls/XoProgressBar.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "document/LongStep.h"
#include "model/StoredValues.h"
#include "timeline/Resize.h"
#include "utils/CopyJournal.h"
#include "utils/ActionQueue.h"
#include "utils/DrawingContext.h"
#include "utils/ImagesCache.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace zt {

using namespace std::chrono_literals;

QCoro::Task<QStringList> Document::setResolution(qint64 width, qint64 height, bool crop, int anchor,
                                                 qint64 newCameraWidth, qint64 newCameraHeight) {
  auto keep = weak_from_this().lock();
  const QSize oldSize{int(canvasWidth), int(canvasHeight)};
  const QSize newSize{int(width), int(height)};

  // Every drawing is redrawn: the overlay shows how far it has come, and
  // Escape or a quit gives the resize up.
  LongStep step(*this, QStringLiteral("Resizing..."), {}, false);
  auto run = std::make_shared<ResizeRun>();
  run->newSize = newSize;
  run->destination = resizeDestination(oldSize, newSize, crop, anchor);
  run->stopped = [stop = step.control()] { return stop->stopped(); };
  // What the adjustments change, put back when the resize is given up.
  std::vector<std::vector<std::pair<QString, std::optional<Cycle>>>> labelsBefore;
  for (const Layer &l : layers) {
    labelsBefore.emplace_back();
    for (const Drawing &d : l.drawings) labelsBefore.back().emplace_back(d.label, d.cycle);
  }
  const std::map<qint64, Keyframe> keyframesBefore = keyframes;
  const Keyframe staticCameraBefore = staticCamera;
  const qint64 cameraWidthBefore = cameraWidth, cameraHeightBefore = cameraHeight;
  // The adjustments read the old size, so they come before it is replaced.
  if (crop) {
    cropCycles(width, height, anchor);
    cropKeyframes(width, height, anchor, newCameraWidth, newCameraHeight);
  } else {
    resizeCycles(canvasWidth, canvasHeight, width, height);
  }
  imagesCache.clearCache();

  // Every drawing is resized: those the open left for later are linked first.
  claimAllFiles();
  run->files = drawingFilesOf(getWorkingPathOfThisProject());
  run->smooth = getPrefs("antialias", true);
  // Nothing is queued for playback while the interface is frozen.
  const bool roomy =
      isThereEnoughMemoryFor(MemoryState{imagesCache.budget(), imagesCache.totalSize(), 0},
                             (oldSize.width() + newSize.width()) * 4, oldSize.height() + newSize.height(), 2);
  run->allowance = resizeAllowance(roomy);

  // Every task is started at once and waits for its turn itself; each one
  // counts itself finished whatever happens to its file, so this wait ends.
  // The new pixels wait beside the drawings until every one is done.
  for (qsizetype j = 0; j < run->files.size(); ++j) detach(resizeDrawingFile(run, j));
  while (run->finished < run->files.size()) {
    step.progress(run->finished, run->files.size());
    auto tick = QCoro::sleepFor(10ms);
    co_await tick;
  }

  if (step.stopped()) {
    // Given up: the drawings never changed; their waiting pixels go, and the
    // cycles and the camera are put back.
    for (const QString &path : run->written) QFile::remove(resizePendingPath(path));
    for (size_t l = 0; l < layers.size() && l < labelsBefore.size(); ++l)
      for (size_t i = 0; i < layers[l].drawings.size() && i < labelsBefore[l].size(); ++i) {
        Drawing &d = layers[l].drawings[i];
        if (d.label == labelsBefore[l][i].first) continue;
        d.label = labelsBefore[l][i].first;
        d.cycle = labelsBefore[l][i].second;
        if (invalidateCell) invalidateCell(qint64(l), qint64(i));
      }
    for (size_t l = 1; l < layers.size(); ++l) saveLayerData(qint64(l));
    keyframes = keyframesBefore;
    staticCamera = staticCameraBefore;
    cameraWidth = cameraWidthBefore;
    cameraHeight = cameraHeightBefore;
    saveCameraKeyframes();
    refreshFrames();
    qInfo() << "resize given up after" << run->written.size() << "of" << run->files.size() << "drawings";
    auto load = loadFrame();
    co_await load;
    detach(refreshLayers());
    step.end();
    co_return QStringList{};
  }
  step.progress(run->files.size(), run->files.size());
  // Every drawing is done: the new pixels take their places. A drawing
  // whose file cannot be replaced keeps its old pixels and is told.
  for (const QString &path : run->written) {
    copy_journal::beforeChange(resizePendingPath(path));
    copy_journal::beforeChange(path);
    if (std::rename(QFile::encodeName(resizePendingPath(path)).constData(), QFile::encodeName(path).constData()) !=
        0) {
      qInfo().noquote() << "cannot replace" << path << "- left as it was";
      QFile::remove(resizePendingPath(path));
      run->unreadable << path;
    }
  }

  canvasWidth = width;
  canvasHeight = height;
  saveData();
  blank = DrawingContext(newSize.width(), newSize.height()).getImageFinal();
  setPreviewScale();
  auto load = loadFrame();
  co_await load;
  detach(refreshLayers());
  showProjectInfo();
  updateChanged();
  // Undo records hold pixels and positions of the old size; none of them can
  // be replayed on the new canvas.
  clearUndoLists();
  step.end();

  if (!run->unreadable.isEmpty()) {
    QStringList names;
    for (const QString &path : run->unreadable)
      names << lastPathComponent(deletingLastPathComponent(path)) + "/" + lastPathComponent(path);
    auto alert = host_->myalert(
        "These drawings could not be read and were left as they were:\n\n" + names.join("\n"), "Resize");
    co_await alert;
  }
  co_return run->unreadable;
}

QCoro::Task<void> Document::resizeDrawingFile(std::shared_ptr<ResizeRun> run, qsizetype j) {
  while (j > run->finished + run->allowance) {
    auto tick = QCoro::sleepFor(10ms);
    co_await tick;
  }
  if (run->stopped && run->stopped()) {
    ++run->finished;
    co_return;
  }
  const QString path = run->files[j];
  auto pending = waitUntilNotSaving(path);
  co_await pending;

  // Reading, redrawing and writing go to a pool thread with copies of what
  // they need. The path stays in `saving` meanwhile, so nobody reads the
  // file while its new pixels are made.
  savingAdd(path);
  QFuture<ResizeOutcome> job = QtConcurrent::run([path, out = resizePendingPath(path), run] {
    return redrawFileForResize(path, out, run->newSize, run->destination, run->smooth);
  });
  // A worker that threw wrote nothing; the path leaves `saving` however the
  // job ended, or every wait on it would last for ever.
  ResizeOutcome outcome = ResizeOutcome::NotWritten;
  try {
    co_await job;
    if (job.resultCount() > 0) outcome = job.result();
  } catch (...) {
  }
  savingRemove(path);
  if (outcome == ResizeOutcome::Written) {
    run->written << path;
  } else {
    qInfo().noquote() << (outcome == ResizeOutcome::Unreadable ? "cannot read" : "cannot write") << path
                      << "- left as it was";
    QFile::remove(resizePendingPath(path));
    run->unreadable << path;
  }
  ++run->finished;
  if (run->progress) run->progress(run->finished, run->files.size());
}

void Document::cropCycles(qint64 width, qint64 height, int anchor) {
  const QPoint shift =
      resizeCropShift(QSize(int(canvasWidth), int(canvasHeight)), QSize(int(width), int(height)), anchor);
  for (size_t l = 1; l < layers.size(); ++l)
    for (size_t i = 0; i < layers[l].drawings.size(); ++i) {
      Drawing &d = layers[l].drawings[i];
      const QString label = cropCycleLabel(d.label, shift);
      if (label == d.label) continue;
      d.label = label;
      if (invalidateCell) invalidateCell(qint64(l), qint64(i));
    }
  for (size_t l = 1; l < layers.size(); ++l) saveLayerData(qint64(l));
  refreshFrames();
}

void Document::cropKeyframes(qint64 width, qint64 height, int anchor, qint64 newCameraWidth,
                             qint64 newCameraHeight) {
  const QPoint shift =
      resizeCropShift(QSize(int(canvasWidth), int(canvasHeight)), QSize(int(width), int(height)), anchor);
  for (auto &[frame, key] : keyframes) key = cropKeyframe(key, shift);
  staticCamera = cropKeyframe(staticCamera, shift);
  cameraWidth = newCameraWidth;
  cameraHeight = newCameraHeight;
  saveCameraKeyframes();
}

void Document::resizeCycles(qint64 oldWidth, qint64 oldHeight, qint64 newWidth, qint64 newHeight) {
  const double fx = double(newWidth) / double(oldWidth);
  const double fy = double(newHeight) / double(oldHeight);
  for (size_t l = 1; l < layers.size(); ++l)
    for (size_t i = 0; i < layers[l].drawings.size(); ++i) {
      Drawing &d = layers[l].drawings[i];
      const QString label = resizeCycleLabel(d.label, fx, fy);
      if (label == d.label) continue;
      d.label = label;
      if (invalidateCell) invalidateCell(qint64(l), qint64(i));
    }
  for (size_t l = 1; l < layers.size(); ++l) saveLayerData(qint64(l));
  refreshFrames();
  resizeKeyframes(fx, fy);
}

void Document::resizeKeyframes(double fx, double fy) {
  const QSize camera = resizeCameraSize(QSize(int(cameraWidth), int(cameraHeight)), fx, fy);
  cameraWidth = camera.width();
  cameraHeight = camera.height();
  for (auto &[frame, key] : keyframes) key = resizeKeyframe(key, fx, fy);
  staticCamera = resizeKeyframe(staticCamera, fx, fy);
  saveCameraKeyframes();
}

void Document::setPreviewScale() {
  previewDivisor = stored::previewScale(getPrefs("previewscale", qint64(2)));
  imagesCache.clearCache();
}

}  // namespace zt
