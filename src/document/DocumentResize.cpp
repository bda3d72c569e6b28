// Changing the canvas size of the whole project: every drawing file of the
// working copy is redrawn at the new size, and the cycle offsets and the
// camera follow.

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <QDebug>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <chrono>

#include "controls/Shell.h"
#include "controls/XoProgressBar.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "model/StoredValues.h"
#include "timeline/Resize.h"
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

  auto run = std::make_shared<ResizeRun>();
  run->newSize = newSize;
  run->destination = resizeDestination(oldSize, newSize, crop, anchor);
  // The adjustments read the old size, so they come before it is replaced.
  if (crop) {
    cropCycles(width, height, anchor);
    cropKeyframes(width, height, anchor, newCameraWidth, newCameraHeight);
  } else {
    resizeCycles(canvasWidth, canvasHeight, width, height);
  }
  imagesCache.clearCache();
  DocumentHost::FreezeScope freeze(*host_, false, this);
  hud().start("Resizing...");

  run->files = drawingFilesOf(getWorkingPathOfThisProject());
  run->smooth = getPrefs("antialias", true);
  // Nothing is queued for playback while the interface is frozen.
  const bool roomy =
      isThereEnoughMemoryFor(MemoryState{imagesCache.budget(), imagesCache.totalSize(), 0},
                             (oldSize.width() + newSize.width()) * 4, oldSize.height() + newSize.height(), 2);
  run->allowance = resizeAllowance(roomy);

  // Every task is started at once and waits for its turn itself; each one
  // counts itself finished whatever happens to its file, so this wait ends.
  for (qsizetype j = 0; j < run->files.size(); ++j) detach(resizeDrawingFile(run, j));
  while (run->finished < run->files.size()) {
    hud().setProgress(run->finished, run->files.size());
    auto tick = QCoro::sleepFor(10ms);
    co_await tick;
  }
  hud().setProgress(run->files.size(), std::max<qsizetype>(1, run->files.size()));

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
  hud().hide();
  freeze.release();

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
  const QString path = run->files[j];
  auto pending = waitUntilNotSaving(path);
  co_await pending;

  // Reading, redrawing and writing go to a pool thread with copies of what
  // they need. The path stays in `saving` meanwhile, so nobody reads the
  // file while it is being replaced.
  savingAdd(path);
  QFuture<ResizeOutcome> job =
      QtConcurrent::run(&redrawFileForResize, path, run->newSize, run->destination, run->smooth);
  // A worker that threw wrote nothing; the path leaves `saving` however the
  // job ended, or every wait on it would last for ever.
  ResizeOutcome outcome = ResizeOutcome::NotWritten;
  try {
    co_await job;
    if (job.resultCount() > 0) outcome = job.result();
  } catch (...) {
  }
  savingRemove(path);
  if (outcome != ResizeOutcome::Written) {
    qInfo().noquote() << (outcome == ResizeOutcome::Unreadable ? "cannot read" : "cannot write") << path
                      << "- left as it was";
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
