// The working copy kept current while the artist draws: the drawing being
// edited is written in the background a short, fixed time after the latest
// edit, so that a crash, a kill or a power cut loses at most those seconds;
// and the crash handler's flush, which writes what is still due at once.

#include <qcoro/qcorofuture.h>
#include <time.h>

#include <QElapsedTimer>
#include <QFuture>
#include <QTransform>
#include <QtConcurrent/QtConcurrentRun>
#include <vector>

#include "document/Await.h"
#include "document/Document.h"
#include "document/DocumentDataText.h"
#include "document/DrawingWrites.h"
#include "document/canvas/CanvasView.h"
#include "model/ProjectFormat.h"
#include "paint/Selection.h"
#include "utils/ActionQueue.h"
#include "utils/CompressedImage.h"
#include "utils/FFIBridge.h"
#include "utils/RawImage.h"
#include "utils/TextFileWrites.h"
#include "utils/Utils.h"
#include "utils/WorkerPools.h"

namespace zt {

// ---- drawing writes under way, over every document ---------------------------------------

namespace {

std::vector<QFuture<bool>> &drawingWrites() {
  static std::vector<QFuture<bool>> writes;
  return writes;
}

}  // namespace

void noteDrawingWrite(const QFuture<bool> &write) {
  std::vector<QFuture<bool>> &writes = drawingWrites();
  std::erase_if(writes, [](const QFuture<bool> &f) { return f.isFinished(); });
  writes.push_back(write);
}

void finishDrawingWrites() {
  // waitForFinished runs a write that has not started yet on this thread
  // rather than wait for a free worker.
  for (QFuture<bool> &f : drawingWrites()) f.waitForFinished();
  drawingWrites().clear();
}

namespace {
qint64 threadCpuNanos() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}
qint64 &recoveryUiCpu() {
  static qint64 nanos = 0;
  return nanos;
}
}  // namespace

qint64 lastRecoveryUiCpuNanos() { return recoveryUiCpu(); }

// ---- one write of the drawing ---------------------------------------------------------------

namespace document_recovery {

// A retry soon after, when the drawing's file is still being written by an
// earlier write: the newer pixels must land after it, never under it.
constexpr qint64 kBusyRetryMs = 100;

// What a write needs, taken on the UI thread without copying pixels: the
// images are shared handles, and a floating selection comes as its lifted
// pixels (or their compressed bytes) and the matrix it is shown through.
struct RecoveryJob {
  QString path;
  QImage drawing;
  bool floating = false;
  QImage lifted;
  QByteArray liftedBytes;
  int liftedWidth = 0, liftedHeight = 0;
  QTransform matrix;
  bool smooth = true;
};

RecoveryJob takeRecoveryJob(const Document &d, const QString &path) {
  RecoveryJob job;
  job.path = path;
  job.drawing = d.canvasImage;
  const CanvasView *view = d.canvasView.get();
  const Stroke *s = view ? view->floatingSelection() : nullptr;
  if (s && !s->deleted && s->liftedImage) {
    job.floating = true;
    job.lifted = s->liftedImage->image();
    job.liftedBytes = s->liftedImage->bytes();
    job.liftedWidth = s->liftedImage->width();
    job.liftedHeight = s->liftedImage->height();
    job.matrix = floatingMatrix(*s);
    job.smooth = view->antialias;
  }
  return job;
}

// On any thread: the drawing with its floating selection drawn in, encoded
// through the drawing PNG writer (beside the file, then renamed over it).
bool runRecoveryJob(RecoveryJob &job) {
  QImage image = std::move(job.drawing);
  if (job.floating) {
    const QImage lifted =
        !job.lifted.isNull() ? job.lifted : uncompress(job.liftedBytes, job.liftedWidth, job.liftedHeight);
    image = image.copy();
    drawLiftedPixels(image, lifted, job.matrix, job.smooth);
    job.lifted = QImage();
    job.liftedBytes = QByteArray();
  }
  return FFIBridge::pngEncodeTakenImage(job.path, std::move(image));
}

// The description files as they stand when the write is queued, each with
// its place among the writes of its path (a later write on the UI thread
// wins over this one).
struct DescriptionJob {
  QString dataPath, dataText;
  quint64 dataTicket = 0;
  QString layerPath, layerText;
  quint64 layerTicket = 0;
};

DescriptionJob takeDescriptionJob(Document &d) {
  DescriptionJob job;
  job.dataPath = combinePath(d.getWorkingPathOfThisProject(), "data.txt");
  job.dataText = dataFileText(d);
  job.dataTicket = textFileWriteTicket(job.dataPath);
  // Straight from the layer, without the cycle pass that saveLayerData runs:
  // nothing about the cycles has changed here.
  if (d.validLayer(d.currentLayer)) {
    // The folder, not its drawings: those the open left for later are no
    // business of a description's write.
    const QString dir = d.layerFolderPath(d.currentLayer);
    createDir(dir);
    job.layerPath = combinePath(dir, "layerData.txt");
    job.layerText = format::writeLayerData(d.layers[size_t(d.currentLayer)]);
    job.layerTicket = textFileWriteTicket(job.layerPath);
  }
  return job;
}

bool runDescriptionJob(const DescriptionJob &job) {
  bool ok = writeTextFileIfChangedAndCurrent(job.dataPath, job.dataText, job.dataTicket);
  if (!job.layerPath.isEmpty())
    ok = writeTextFileIfChangedAndCurrent(job.layerPath, job.layerText, job.layerTicket) && ok;
  return ok;
}

QCoro::Task<void> finishRecoveryJob(QFuture<bool> write, QString path, std::weak_ptr<int> token,
                                    std::function<void(bool)> ended) {
  const bool ok = co_await finishBackgroundWrite(write, path);
  if (!token.expired()) ended(ok);
}

}  // namespace document_recovery
using namespace document_recovery;

QCoro::Task<bool> finishBackgroundWrite(QFuture<bool> write, QString path) {
  // A worker that threw wrote nothing; the path leaves `saving` however the
  // write ended, or every wait on it would last for ever.
  bool ok = false;
  try {
    co_await write;
    ok = write.resultCount() > 0 && write.result();
  } catch (...) {
  }
  savingRemove(path);
  if (!ok) qInfo().noquote() << "cannot write" << path << "in the background";
  co_return ok;
}

// ---- the flag and the triggers ------------------------------------------------------------------

CanvasChangedFlag &CanvasChangedFlag::operator=(bool value) {
  value_ = value;
  if (value)
    document_.drawingEdited();
  else
    document_.drawingEditsStored_ = document_.drawingEdits_;
  return *this;
}

void Document::drawingEdited() {
  ++drawingEdits_;
  if (isSetUp && recoveryWritesEnabled && !recoveryStopped_) recoveryTimer.poke();
}

void Document::positionChanged() {
  if (isSetUp && recoveryWritesEnabled && !recoveryStopped_) recoveryTimer.poke();
}

void Document::recoveryTimerFired() {
  if (recoveryQueued_ || recoveryStopped_ || !recoveryWritesEnabled) return;
  recoveryQueued_ = true;
  // Queued like a user action, so it never looks at the document halfway
  // through a command (a drawing made current whose pixels are not loaded
  // yet); it is short, so the actions behind it hardly wait.
  std::weak_ptr<int> token = recoveryToken_;
  Document *self = this;
  detach(doInOrder([token, self]() -> QCoro::Task<void> {
    if (token.expired()) co_return;
    self->recoveryQueued_ = false;
    auto write = self->writeRecoveryCopy();
    co_await write;
  }));
}

QCoro::Task<void> Document::writeRecoveryCopy() {
  if (recoveryStopped_ || !recoveryWritesEnabled || !isSetUp) co_return;
  QElapsedTimer clock;
  clock.start();
  const qint64 cpuStart = threadCpuNanos();
  if (drawingEdits_ != drawingEditsStored_) {
    // A stroke under way is not in the drawing yet, and its end is an edit
    // that starts the wait again; a multi-selection shows a composite that is
    // no drawing's picture, and its end writes every drawing it touched.
    const bool stroking = canvasView && canvasView->engine.currentStroke();
    if (stroking || !selectedDrawings.empty() || playbackRunning) {
      recoveryTimer.poke();
      co_return;
    }
    if (!validDrawing(currentLayer, currentDrawing) || layers[size_t(currentLayer)].isSoundLayer()) {
      drawingEditsStored_ = drawingEdits_;
    } else {
      const QString path = getFilePath(currentLayer, currentDrawing);
      if (savingContains(path)) {
        recoveryTimer.pokeIn(kBusyRetryMs);
        co_return;
      }
      auto job = std::make_shared<RecoveryJob>(takeRecoveryJob(*this, path));
      const quint64 edits = drawingEdits_;
      drawingEditsStored_ = edits;
      savingAdd(path);
      ++recoveryRunning_;
      ++recoveryWritesStarted;
      QFuture<bool> write = QtConcurrent::run(&fileWorkPool(), [job] { return runRecoveryJob(*job); });
      noteDrawingWrite(write);
      detach(finishRecoveryJob(write, path, recoveryToken_, [this, edits](bool ok) {
        --recoveryRunning_;
        // The edits stay due, and the next write comes a quiet time later
        // even when nothing else changes: a kill in between would otherwise
        // lose them (the crash handler's flush covers only a crash).
        if (!ok && drawingEditsStored_ == edits) {
          drawingEditsStored_ = edits - 1;
          if (!recoveryStopped_ && recoveryWritesEnabled) recoveryTimer.poke();
        }
      }));
    }
  }
  // The description files are written on a worker too, but this step of the
  // queue waits for them: an action behind it may rename the layer folders
  // they live in. The UI thread is free meanwhile.
  auto descriptions = std::make_shared<DescriptionJob>(takeDescriptionJob(*this));
  QFuture<bool> written =
      QtConcurrent::run(&fileWorkPool(), [descriptions] { return runDescriptionJob(*descriptions); });
  noteDrawingWrite(written);
  recoveryUiNanos = clock.nsecsElapsed();
  recoveryUiCpu() = threadCpuNanos() - cpuStart;
  std::weak_ptr<int> token = recoveryToken_;
  ++recoveryRunning_;
  // Counted off however the job ended: a close waits for the count to fall.
  try {
    co_await written;
  } catch (...) {
    qInfo().noquote() << "cannot write the project's descriptions in the background";
  }
  if (!token.expired()) --recoveryRunning_;
}

bool Document::writeRecoveryDescriptions() {
  // Left alone when unchanged: a save rewrites the file, the background write
  // only brings it up to date.
  bool ok =
      writeTextFileIfChanged(combinePath(getWorkingPathOfThisProject(), "data.txt"), dataFileText(*this));
  // Straight from the layer, without the cycle pass that saveLayerData runs:
  // nothing about the cycles has changed here.
  if (validLayer(currentLayer)) {
    const QString dir = layerFolderPath(currentLayer);
    createDir(dir);
    ok = writeTextFileIfChanged(combinePath(dir, "layerData.txt"),
                                format::writeLayerData(layers[size_t(currentLayer)])) &&
         ok;
  }
  return ok;
}

// ---- the crash handler's flush ----------------------------------------------------------------------

bool Document::flushForCrashNow() {
  recoveryTimer.cancel();
  // Every write under way lands first, so the one made here is the last to
  // replace the file.
  finishDrawingWrites();
  // The renumbering behind the drawing commands, so the copy holds the
  // files where the description files say.
  fileWork.finishNow();
  if (recoveryStopped_ || !isSetUp) return true;
  bool ok = true;
  if (drawingEdits_ != drawingEditsStored_ && selectedDrawings.empty() &&
      validDrawing(currentLayer, currentDrawing) && !layers[size_t(currentLayer)].isSoundLayer()) {
    RecoveryJob job = takeRecoveryJob(*this, getFilePath(currentLayer, currentDrawing));
    ok = runRecoveryJob(job);
    if (ok) drawingEditsStored_ = drawingEdits_;
  }
  return writeRecoveryDescriptions() && ok;
}

QCoro::Task<void> Document::flushForCrash() {
  auto keep = weak_from_this().lock();
  flushForCrashNow();
  ZT_AWAIT(waitUntilNothingSaving());
}

QCoro::Task<void> Document::stopRecoveryWrites() {
  auto keep = weak_from_this().lock();
  recoveryStopped_ = true;
  recoveryTimer.cancel();
  while (recoveryRunning_ > 0) ZT_AWAIT(delay(10));
}

QCoro::Task<void> Document::waitForRecoveryWrites() {
  auto keep = weak_from_this().lock();
  while (recoveryQueued_ || recoveryRunning_ > 0) ZT_AWAIT(delay(5));
}

}  // namespace zt
