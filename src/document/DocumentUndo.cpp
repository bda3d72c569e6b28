// Undo and redo of an open document: the records' handlers and the commands.
// The list rules live in UndoHistory; this file turns records back into
// pixels, labels and positions of the document.

#include "document/DocumentUndo.h"

#include <qcoro/qcorofuture.h>
#include <zstd.h>

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "document/Await.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "utils/CopyJournal.h"
#include "utils/ActionQueue.h"
#include "utils/BoundedRead.h"
#include "utils/FFIBridge.h"
#include "utils/Png.h"
#include "utils/Prefs.h"
#include "utils/RawImage.h"
#include "utils/Utils.h"
#include "utils/WorkerPools.h"

namespace zt {

namespace {

QString backupPath(const QString &id) { return combinePath(tempFolder(), id); }

QString missingBackupMessage(const Action &a) {
  return QStringLiteral("Cannot undo this step: the backup of the %1 is missing or damaged.")
      .arg(QString::fromLatin1(actionKindName(a.kind())));
}

// The record's change cannot be undone or redone by this version yet.
QString notAvailableMessage(const Action &a, bool undo) {
  return QStringLiteral("Cannot %1 the %2 yet.")
      .arg(undo ? "undo" : "redo", QString::fromLatin1(actionKindName(a.kind())));
}

// The record kinds whose handlers read a backup, and which backup.
bool readsRawBackupOnUndo(const Action &a) {
  return a.is<StrokeAction>() || a.is<SelectAction>() || (a.is<LabelChangeAction>() && a.backupId);
}

// One canvas-sized buffer kept between undo steps: a drawing replaced by its
// backup hands its pixels over for the next backup to be read into, so that
// consecutive undos on a large canvas do not each allocate (and fault in) a
// new canvas. UI thread only.
QImage &spareCanvas() {
  static QImage spare;
  return spare;
}

// Raw backups hold R, G, B, A bytes; drawings are ARGB32 words (B, G, R, A
// in memory here). Swapping red and blue in place, in bands on the worker
// threads, is what turns one into the other.
void rgbaToArgb32InPlace(QImage &image) {
  if constexpr (Q_BYTE_ORDER != Q_LITTLE_ENDIAN) {
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
    return;
  }
  const int h = image.height();
  const int bands = std::clamp(QThread::idealThreadCount(), 1, 8);
  std::vector<std::pair<int, int>> ranges;
  for (int b = 0; b < bands; ++b) ranges.emplace_back(h * b / bands, h * (b + 1) / bands);
  uchar *bits = image.bits();
  const qsizetype stride = image.bytesPerLine();
  const int w = image.width();
  QtConcurrent::blockingMap(ranges, [bits, stride, w](const std::pair<int, int> &r) {
    for (int y = r.first; y < r.second; ++y) {
      quint32 *row = reinterpret_cast<quint32 *>(bits + stride * y);
      for (int x = 0; x < w; ++x) {
        const quint32 p = row[x];
        row[x] = (p & 0xFF00FF00u) | ((p & 0xFFu) << 16) | ((p >> 16) & 0xFFu);
      }
    }
  });
  image.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace

QImage takeSpareCanvas(int width, int height) {
  QImage spare = std::exchange(spareCanvas(), QImage());
  if (spare.width() == width && spare.height() == height && spare.depth() == 32 && spare.isDetached() &&
      spare.bytesPerLine() == qsizetype(width) * 4 && spare.reinterpretAsFormat(QImage::Format_RGBA8888_Premultiplied))
    return spare;
  return QImage(width, height, QImage::Format_RGBA8888_Premultiplied);
}

void keepSpareCanvas(QImage image) {
  // Pixels still shared (with the image cache, a pending write) stay theirs.
  if (image.isDetached() && image.depth() == 32) spareCanvas() = std::move(image);
}

// ---- backups -------------------------------------------------------------------------------

bool rawBackupLooksRight(const QString &path, qint64 width, qint64 height) {
  QFile file;
  if (openRegularFile(file, path) != ReadFailure::None) return false;
  const QByteArray head = file.read(18);
  if (head.size() >= 4 && uchar(head[0]) == 0x28 && uchar(head[1]) == 0xB5 && uchar(head[2]) == 0x2F &&
      uchar(head[3]) == 0xFD) {
    const unsigned long long size = ZSTD_getFrameContentSize(head.constData(), size_t(head.size()));
    return size == (unsigned long long)(width * height * 4);
  }
  // A gzip backup (written after zstd failed) tells its size only at the end.
  return head.size() >= 2 && uchar(head[0]) == 0x1F && uchar(head[1]) == 0x8B;
}

std::optional<QImage> readRawBackup(const QString &path, qint64 width, qint64 height) {
  if (width <= 0 || height <= 0) return std::nullopt;
  QFile file;
  if (const ReadFailure failure = openRegularFile(file, path); failure != ReadFailure::None) {
    qInfo().noquote() << "cannot read" << path << ":" << readFailureText(failure);
    return std::nullopt;
  }
  const QByteArray stored = file.readAll();
  if (file.error() != QFileDevice::NoError) return std::nullopt;
  const size_t expected = size_t(width) * size_t(height) * 4;
  // The pixels are decompressed straight into the image and reordered in
  // place: one canvas-sized buffer instead of three, which is most of the
  // time an undo takes on a large canvas.
  QImage image = takeSpareCanvas(int(width), int(height));
  if (image.isNull() || size_t(image.sizeInBytes()) != expected) return std::nullopt;
  bool ok = false;
  if (stored.size() >= 4 && uchar(stored[0]) == 0x28 && uchar(stored[1]) == 0xB5 && uchar(stored[2]) == 0x2F &&
      uchar(stored[3]) == 0xFD) {
    const unsigned long long size = ZSTD_getFrameContentSize(stored.constData(), size_t(stored.size()));
    if (size == expected) {
      const size_t n = ZSTD_decompress(image.bits(), expected, stored.constData(), size_t(stored.size()));
      ok = !ZSTD_isError(n) && n == expected;
    }
  } else {
    const QByteArray raw = uncompressRaw(stored, qint64(expected));
    if (size_t(raw.size()) == expected) {
      std::memcpy(image.bits(), raw.constData(), expected);
      ok = true;
    }
  }
  if (!ok) {
    qInfo().noquote() << "cannot decode" << path;
    keepSpareCanvas(std::move(image));
    return std::nullopt;
  }
  rgbaToArgb32InPlace(image);
  return image;
}

bool pngBackupLooksRight(const QString &path) {
  static const char signature[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
  QFile file;
  if (openRegularFile(file, path) != ReadFailure::None) return false;
  const QByteArray head = file.read(8);
  return head.size() == 8 && std::memcmp(head.constData(), signature, 8) == 0;
}

bool layerFolderBackupLooksRight(const QString &path) {
  return isDirectory(path) && fileExists(combinePath(path, "layerData.txt"));
}

bool isFullyTransparent(const QImage &image) {
  if (image.isNull()) return true;
  const QImage img = image.format() == QImage::Format_ARGB32_Premultiplied
                         ? image
                         : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const size_t rowBytes = size_t(img.width()) * 4;
  for (int y = 0; y < img.height(); ++y) {
    const uchar *row = img.constScanLine(y);
    size_t x = 0;
    // Premultiplied: a transparent pixel is all zero, so whole words compare.
    for (; x + 8 <= rowBytes; x += 8) {
      quint64 word;
      std::memcpy(&word, row + x, 8);
      if (word) return false;
    }
    for (; x < rowBytes; ++x)
      if (row[x]) return false;
  }
  return true;
}

// ---- the step's view of the document ---------------------------------------------------------

class DocumentUndoHandlers final : public UndoHandlers {
 public:
  explicit DocumentUndoHandlers(Document &d) : d_(d) {}

  std::optional<QString> checkUndo(const Action &a) override {
    const qint64 w = d_.canvasWidth, h = d_.canvasHeight;
    if (readsRawBackupOnUndo(a)) {
      if (!a.backupId || !rawBackupLooksRight(backupPath(*a.backupId), w, h)) return missingBackupMessage(a);
    } else if (a.is<DeleteDrawingAction>()) {
      if (!a.backupId || !pngBackupLooksRight(backupPath(*a.backupId))) return missingBackupMessage(a);
    } else if (auto *des = a.as<DeselectDrawingsAction>()) {
      if (!a.backupId) return missingBackupMessage(a);
      const QString folder = backupPath(*a.backupId);
      if (!rawBackupLooksRight(combinePath(folder, "backup"), w, h)) return missingBackupMessage(a);
      if (a.flag.value_or(editsAppliedBelow(a))) {
        for (const auto &[layer, drawing] : des->selection)
          if (std::find(des->unchanged.begin(), des->unchanged.end(), std::make_pair(layer, drawing)) ==
                  des->unchanged.end() &&
              !pngBackupLooksRight(combinePath(folder, QString("%1.%2").arg(layer).arg(drawing))))
            return missingBackupMessage(a);
      }
    } else if (a.is<DeleteLayerAction>()) {
      if (!a.backupId || !layerFolderBackupLooksRight(backupPath(*a.backupId))) return missingBackupMessage(a);
    }
    return std::nullopt;
  }

  std::optional<QString> checkRedo(const Action &a) override {
    if (a.is<AddLayerAction>() && (!a.backupId || !layerFolderBackupLooksRight(backupPath(*a.backupId))))
      return QStringLiteral("Cannot redo this step: the backup of the added layer is missing or damaged.");
    return std::nullopt;
  }

  QCoro::Task<bool> undo(Action &a) override {
    switch (a.kind()) {
      case ActionKind::Stroke:
      case ActionKind::Select: d_.undo_selectionState(a); co_return co_await d_.undo_stroke(a);
      case ActionKind::DeselectDrawings: co_return co_await d_.undo_deselectDrawings(*a.as<DeselectDrawingsAction>());
      case ActionKind::SelectDrawings: co_return co_await d_.undo_selectDrawings();
      case ActionKind::LabelChange: co_return co_await d_.undo_labelchange(*a.as<LabelChangeAction>());
      case ActionKind::LoadFrame: co_return co_await d_.undo_loadFrame(*a.as<LoadFrameAction>());
      case ActionKind::DeleteDrawing: co_return co_await d_.undo_deleteDrawing(*a.as<DeleteDrawingAction>());
      case ActionKind::AddDrawing: co_return co_await d_.undo_addDrawing(*a.as<AddDrawingAction>());
      case ActionKind::AddForward: co_return co_await d_.undo_addForward(*a.as<AddForwardAction>());
      case ActionKind::MoveForward: co_return co_await d_.undo_moveForward_redo_moveBack();
      case ActionKind::MoveBack: co_return co_await d_.undo_moveBack_redo_moveForward();
      case ActionKind::Duration: co_return co_await d_.undo_duration(*a.as<DurationAction>());
      case ActionKind::Framerate: co_return co_await d_.undo_changeFramerate(*a.as<FramerateAction>());
      case ActionKind::ChangeStart: co_return co_await d_.undo_changeStart(*a.as<ChangeStartAction>());
      case ActionKind::ChangeEnd: co_return co_await d_.undo_changeEnd(*a.as<ChangeEndAction>());
      case ActionKind::LinkSetting: co_return d_.undo_linkSetting(*a.as<LinkSettingAction>());
      case ActionKind::CameraMove: co_return d_.undo_cameraMove(*a.as<CameraMoveAction>());
      case ActionKind::AddLayer: co_return co_await d_.undo_addLayer(*a.as<AddLayerAction>());
      case ActionKind::DeleteLayer: co_return co_await d_.undo_deleteLayer(*a.as<DeleteLayerAction>());
      case ActionKind::LayerUp: co_return co_await d_.undo_redo_layerUp(a);
      case ActionKind::LayerDown: co_return co_await d_.undo_redo_layerDown(a);
      case ActionKind::LayerLock: co_return co_await d_.undo_toggleLayerLocked(*a.as<LayerLockAction>());
      case ActionKind::ClippingMask: co_return co_await d_.undo_clippingMask(*a.as<ClippingMaskAction>());
      case ActionKind::BlendMode: co_return co_await d_.undo_blendMode(*a.as<BlendModeAction>());
      case ActionKind::LayerName: co_return co_await d_.undo_layerName(*a.as<LayerNameAction>());
      case ActionKind::LayerOpacity: co_return co_await d_.undo_layerOpacity(*a.as<LayerOpacityAction>());
      case ActionKind::BgColor: co_return co_await d_.undo_changeBgColor(*a.as<BgColorAction>());
      case ActionKind::AudioDuration: co_return d_.undo_audioDuration(*a.as<AudioDurationAction>());
      case ActionKind::IgnoreLayers:
        co_return d_.undo_ignoreLayers(*a.as<IgnoreLayersAction>());
      default: reportFailure(notAvailableMessage(a, true)); co_return false;
    }
  }

  QCoro::Task<bool> redo(Action &a) override {
    switch (a.kind()) {
      case ActionKind::Stroke: co_return co_await d_.redo_stroke(a);
      case ActionKind::DeselectDrawings: co_return co_await d_.redo_deselectDrawings();
      case ActionKind::SelectDrawings: co_return co_await d_.redo_selectDrawings(*a.as<SelectDrawingsAction>());
      case ActionKind::LabelChange: co_return co_await d_.redo_labelchange(*a.as<LabelChangeAction>());
      case ActionKind::LoadFrame: co_return co_await d_.redo_loadFrame(*a.as<LoadFrameAction>());
      case ActionKind::DeleteDrawing: co_return co_await d_.redo_deleteDrawing();
      case ActionKind::AddDrawing: co_return co_await d_.redo_addDrawing(*a.as<AddDrawingAction>());
      case ActionKind::AddForward: co_return co_await d_.redo_addForward();
      case ActionKind::MoveForward: co_return co_await d_.undo_moveBack_redo_moveForward();
      case ActionKind::MoveBack: co_return co_await d_.undo_moveForward_redo_moveBack();
      case ActionKind::Duration: co_return co_await d_.redo_duration(*a.as<DurationAction>());
      case ActionKind::Framerate: co_return co_await d_.redo_changeFramerate(*a.as<FramerateAction>());
      case ActionKind::ChangeStart: co_return co_await d_.redo_changeStart(*a.as<ChangeStartAction>());
      case ActionKind::ChangeEnd: co_return co_await d_.redo_changeEnd(*a.as<ChangeEndAction>());
      case ActionKind::LinkSetting: co_return d_.redo_linkSetting(*a.as<LinkSettingAction>());
      case ActionKind::CameraMove: co_return d_.redo_cameraMove(*a.as<CameraMoveAction>());
      case ActionKind::AddLayer: co_return co_await d_.redo_addLayer(*a.as<AddLayerAction>());
      case ActionKind::DeleteLayer: co_return co_await d_.redo_deleteLayer(*a.as<DeleteLayerAction>());
      case ActionKind::LayerUp: co_return co_await d_.undo_redo_layerUp(a);
      case ActionKind::LayerDown: co_return co_await d_.undo_redo_layerDown(a);
      case ActionKind::LayerLock: co_return co_await d_.redo_toggleLayerLocked(*a.as<LayerLockAction>());
      case ActionKind::ClippingMask: co_return co_await d_.redo_clippingMask(*a.as<ClippingMaskAction>());
      case ActionKind::BlendMode: co_return co_await d_.redo_blendMode(*a.as<BlendModeAction>());
      case ActionKind::LayerName: co_return co_await d_.redo_layerName(*a.as<LayerNameAction>());
      case ActionKind::LayerOpacity: co_return co_await d_.redo_layerOpacity(*a.as<LayerOpacityAction>());
      case ActionKind::BgColor: co_return co_await d_.redo_changeBgColor(*a.as<BgColorAction>());
      case ActionKind::AudioDuration: co_return d_.redo_audioDuration(*a.as<AudioDurationAction>());
      default: reportFailure(notAvailableMessage(a, false)); co_return false;
    }
  }

  bool lassoOutlineRunning() const override { return d_.lassoOutlineRunning; }
  void freezeUI() override { d_.host()->freezeUI(); }
  void unfreezeUI() override { d_.host()->unfreezeUI(); }
  void setBulk(bool on) override {
    d_.layersReady = !on;
    d_.audioSnippetsEnabled = !on;
    // A step inside a group may float a selection again, which selects the
    // lasso, and a later step of the same group take it back. Only a
    // selection still floating once the whole group is through keeps the
    // lasso; otherwise the tool stays the artist's.
    if (on) {
      if (groupDepth_++ == 0) toolsBefore_ = {d_.currentTool, d_.previousTool};
      return;
    }
    if (groupDepth_ == 0 || --groupDepth_ > 0) return;
    const Action *top = d_.history.top();
    const bool floating = top && top->is<SelectAction>();
    if (floating || d_.currentTool == toolsBefore_.first) return;
    d_.currentTool = toolsBefore_.first;
    d_.previousTool = toolsBefore_.second;
    savePrefsNow({{QStringLiteral("currentTool"), PrefValue(qint64(d_.currentTool))},
                  {QStringLiteral("previousTool"), PrefValue(qint64(d_.previousTool))}});
  }
  // Awaited, so a group step ends with the layers it changed shown.
  QCoro::Task<void> refreshLayers() override { ZT_AWAIT(d_.refreshLayers()); }
  void updateChanged() override { d_.updateChanged(); }
  QCoro::Task<void> redoSelect(Action &a) override {
    auto task = d_.redo_select(a);
    co_await task;
  }
  QCoro::Task<void> redoDuplicateMultiple(Action &) override {
    auto task = d_.redo_duplicateMultiple();
    co_await task;
  }
  void reportFailure(const QString &why) override { d_.undoFailures << why; }

 private:
  // A release of a multi-selection carries PNG copies when edits were applied
  // to the selected drawings, i.e. when the record below it is not the
  // selection itself.
  bool editsAppliedBelow(const Action &a) const {
    const auto &list = d_.history.actions();
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i].get() == &a) return i == 0 || !list[i - 1]->is<SelectDrawingsAction>();
    // Not on the undo list: it is the record being undone, already taken off.
    const Action *top = d_.history.top();
    return !top || !top->is<SelectDrawingsAction>();
  }

  Document &d_;
  int groupDepth_ = 0;
  std::pair<int, int> toolsBefore_{0, 0};
};

// ---- recording -------------------------------------------------------------------------------

void Document::addAction(std::unique_ptr<Action> action) { history.addAction(std::move(action), cancellingGesture); }

void Document::limitUndoStack() { history.limitUndoStack(); }

void Document::clearUndoneActions() { history.clearUndoneActions(); }

void Document::clearUndoLists() { history.emptyBoth(); }

void Document::loadFrameAct() {
  UndoHistory::Position last{lastLayer, lastDrawing, lastFrame};
  history.recordNavigation(last, {currentLayer, currentDrawing, playhead}, cancellingGesture);
  lastLayer = last.layer;
  lastDrawing = last.drawing;
  lastFrame = last.frame;
}

QString Document::saveToBackup(bool png) {
  const QString id = uniqueId();
  createDir(tempFolder());
  const QString path = backupPath(id);
  ++pendingBackupWrites;
  std::weak_ptr<Document> weak = weak_from_this();
  const bool owned = !weak.expired();
  // The write runs on a worker; the count drops back on the UI thread.
  detach([](std::weak_ptr<Document> weak, bool owned, Document *self, QImage image, QString path,
            bool png) -> QCoro::Task<void> {
    // Held in a variable: a temporary awaited in place is destroyed twice by
    // this compiler.
    QFuture<bool> write = QtConcurrent::run(&fileWorkPool(), [image, path, png] {
      return png ? FFIBridge::pngEncodeImage(path, image) : saveToRawFile(image, path);
    });
    const bool ok = co_await write;
    if (!ok) qInfo().noquote() << "cannot write the backup" << path;
    auto keep = weak.lock();
    if (owned && !keep) co_return;
    --self->pendingBackupWrites;
  }(weak, owned, this, drawingForBackup(), path, png));
  return id;
}

QCoro::Task<void> Document::waitForBackups() {
  auto keep = weak_from_this().lock();
  while (pendingBackupWrites > 0) co_await delay(10);
}

// ---- commands --------------------------------------------------------------------------------

namespace {

// Whether the file work behind the drawing commands still makes a backup
// of a record of the list: a deleted drawing's backup is its own file,
// parked there by that work.
bool backupStillMade(const Document &d, const UndoHistory::List &list) {
  for (const auto &a : list)
    if (a->backupId && !a->backupId->isEmpty() && d.fileWork.touches(backupPath(*a->backupId))) return true;
  return false;
}

QCoro::Task<void> runStep(Document &d, bool undo) {
  const qsizetype before = d.undoFailures.size();
  // The checks read the backups, which may still be being written.
  co_await d.waitForBackups();
  while (backupStillMade(d, undo ? d.history.actions() : d.history.undoneActions())) co_await delay(5);
  DocumentUndoHandlers handlers(d);
  if (undo)
    co_await d.history.undoStep(handlers);
  else
    co_await d.history.redoStep(handlers);
  // The step changed the drawing behind the canvas's back: what the screen
  // shows (and what a save writes) must be the state the step left.
  d.showUndoStepOnCanvas();
  for (qsizetype i = before; i < d.undoFailures.size(); ++i) co_await d.host()->myalert(d.undoFailures[i]);
}

QCoro::Task<void> stepNowOrQueued(Document &d, bool undo, bool inOrder) {
  if (!inOrder) {
    auto keep = d.weak_from_this().lock();
    co_await runStep(d, undo);
    co_return;
  }
  std::weak_ptr<Document> weak = d.weak_from_this();
  const bool owned = !weak.expired();
  Document *self = &d;
  detach(doInOrder([weak, owned, self, undo]() -> QCoro::Task<void> {
    auto keep = weak.lock();
    if (owned && !keep) co_return;
    co_await runStep(*self, undo);
  }));
}

}  // namespace

QCoro::Task<void> Document::undoPressed(bool inOrder) {
  auto keep = weak_from_this().lock();
  if (dragInProgress() || !history.canUndo()) co_return;
  ifPlayingThenStop();
  // The step marks the project changed itself, unless it only went back
  // to where an edit was made.
  co_await undoAction(inOrder);
}

QCoro::Task<void> Document::redoPressed(bool inOrder) {
  auto keep = weak_from_this().lock();
  if (dragInProgress() || !history.canRedo()) co_return;
  ifPlayingThenStop();
  co_await redoAction(inOrder);
}

QCoro::Task<void> Document::undoAction(bool inOrder) { co_await stepNowOrQueued(*this, true, inOrder); }

QCoro::Task<void> Document::redoAction(bool inOrder) { co_await stepNowOrQueued(*this, false, inOrder); }

// ---- strokes and selections ----------------------------------------------------------------

QCoro::Task<bool> Document::undo_stroke(Action &action) {
  auto keep = weak_from_this().lock();
  co_await waitForBackups();
  // Read before touching anything: a missing or damaged backup stops the
  // step instead of turning the drawing into an empty one.
  std::optional<QImage> before;
  if (action.backupId) before = readRawBackup(backupPath(*action.backupId), canvasWidth, canvasHeight);
  if (!before) {
    undoFailures << missingBackupMessage(action);
    co_return false;
  }
  QImage replaced = std::exchange(canvasImage, QImage());
  setMyImage(*before);
  before.reset();
  keepSpareCanvas(std::move(replaced));
  // The restored pixels differ from the drawing's PNG, which must follow.
  canvasChanged = true;
  if (selectedDrawings.empty() && validDrawing(currentLayer, currentDrawing)) {
    if (action.flag) layers[size_t(currentLayer)].drawings[size_t(currentDrawing)].isBlank = *action.flag;
    saveLayerData(currentLayer);
  }
  co_return true;
}

QCoro::Task<bool> Document::redo_stroke(Action &action) {
  auto keep = weak_from_this().lock();
  if (!action.stroke) {
    undoFailures << notAvailableMessage(action, false);
    co_return false;
  }
  const Stroke &stroke = *action.stroke;
  const bool untransformedSelection = stroke.isTransform && !stroke.pasted && stroke.liftedImage &&
                                      !stroke.deleted && stroke.x == 0 && stroke.y == 0 && stroke.rotation == 0 &&
                                      stroke.scale == 100 && stroke.scaleX == 100 && stroke.scaleY == 100 &&
                                      !stroke.flipX && !stroke.flipY;
  if (!untransformedSelection && !strokeRenderer) {
    undoFailures << QStringLiteral("Cannot redo the stroke: no stroke renderer.");
    co_return false;
  }
  // A floating selection is dropped first, so that the drawing is back as it
  // was before the lift.
  if (Action *top = history.top(); top && top->is<SelectAction>() && canvasInLassoMode()) {
    if (!co_await undo_stroke(*top)) co_return false;
  }
  // Redone, the stroke is drawn here; it no longer waits to be placed.
  if (auto *record = action.as<StrokeAction>()) record->awaitingPlacement = false;
  if (untransformedSelection) {
    action.stroke->liftedImage->compress();
  } else {
    if (canvasImage.width() != canvasWidth || canvasImage.height() != canvasHeight) setMyImage(canvasImage);
    // A fill that samples the layers sees them at full size, as the fill
    // itself did: preview images would move the edges it stops at.
    const int divisor = previewDivisor;
    const bool fullScale = stroke.isFill && stroke.sample != 0 && divisor != 1 && layersReady;
    std::unique_ptr<DocumentHost::FreezeScope> frozen;
    if (fullScale) {
      frozen = std::make_unique<DocumentHost::FreezeScope>(*host(), true, this);
      previewDivisor = 1;
      ZT_AWAIT(refreshLayers());
    }
    strokeRenderer(stroke, canvasImage);
    if (fullScale) {
      previewDivisor = divisor;
      ZT_AWAIT(refreshLayers());
      frozen.reset();
    }
  }
  if (selectedDrawings.empty() && validDrawing(currentLayer, currentDrawing)) {
    layers[size_t(currentLayer)].drawings[size_t(currentDrawing)].isBlank = isFullyTransparent(canvasImage);
    saveLayerData(currentLayer);
  }
  canvasChanged = true;
  co_return true;
}

// ---- labels ------------------------------------------------------------------------------

namespace {

QCoro::Task<void> applyLabel(Document &d, const QString &value) {
  if (!d.validDrawing(d.currentLayer, d.currentDrawing)) co_return;
  Drawing &drawing = d.layers[size_t(d.currentLayer)].drawings[size_t(d.currentDrawing)];
  drawing.label = value;
  d.saveLayerData(d.currentLayer);
  d.findCycles(d.currentLayer);
  Drawing &now = d.layers[size_t(d.currentLayer)].drawings[size_t(d.currentDrawing)];
  if (now.cycle) {
    // A cycle drawing shows the drawings it repeats; its own pixels go.
    d.setMyImage(d.blank);
    d.canvasChanged = true;
    now.isBlank = true;
    d.saveLayerData(d.currentLayer);
  }
}

}  // namespace

QCoro::Task<bool> Document::undo_labelchange(LabelChangeAction &action) {
  auto keep = weak_from_this().lock();
  if (!validDrawing(currentLayer, currentDrawing)) {
    undoFailures << notAvailableMessage(action, true);
    co_return false;
  }
  std::optional<QImage> before;
  if (action.backupId) {
    co_await waitForBackups();
    before = readRawBackup(backupPath(*action.backupId), canvasWidth, canvasHeight);
    if (!before) {
      undoFailures << missingBackupMessage(action);
      co_return false;
    }
  }
  co_await applyLabel(*this, action.oldValue);
  if (before) {
    setMyImage(*before);
    canvasChanged = true;
  }
  if (action.flag) {
    layers[size_t(currentLayer)].drawings[size_t(currentDrawing)].isBlank = *action.flag;
    saveLayerData(currentLayer);
  }
  enableAndDisableButtons();
  detach(refreshLayers());
  co_return true;
}

QCoro::Task<bool> Document::redo_labelchange(LabelChangeAction &action) {
  auto keep = weak_from_this().lock();
  if (!validDrawing(currentLayer, currentDrawing)) {
    undoFailures << notAvailableMessage(action, false);
    co_return false;
  }
  co_await applyLabel(*this, action.newValue);
  enableAndDisableButtons();
  detach(refreshLayers());
  co_return true;
}

// ---- multi-selections --------------------------------------------------------------------

QCoro::Task<bool> Document::undo_deselectDrawings(DeselectDrawingsAction &action) {
  auto keep = weak_from_this().lock();
  if (!action.backupId) {
    undoFailures << missingBackupMessage(action);
    co_return false;
  }
  const QString folder = backupPath(*action.backupId);
  const Action *below = history.top();
  // The record knows whether copies were made; older records go by the
  // record below.
  const bool editsApplied = action.flag.value_or(!below || !below->is<SelectDrawingsAction>());
  co_await waitForBackups();
  std::optional<QImage> composite = readRawBackup(combinePath(folder, "backup"), canvasWidth, canvasHeight);
  if (!composite) {
    undoFailures << missingBackupMessage(action);
    co_return false;
  }
  if (editsApplied) {
    co_await waitUntilNothingSaving();
    // Copy every backup next to its drawing first and swap the copies in
    // only when all of them are there: a failure in between leaves every
    // drawing as it was.
    const QString tag = uniqueId().left(8);
    std::vector<std::pair<QString, QString>> staged;
    bool copied = true;
    for (const auto &[layer, drawing] : action.selection) {
      if (std::find(action.unchanged.begin(), action.unchanged.end(), std::make_pair(layer, drawing)) !=
          action.unchanged.end())
        continue;
      const QString from = combinePath(folder, QString("%1.%2").arg(layer).arg(drawing));
      const QString target = getFilePath(layer, drawing);
      const QString temp = target + ".undo-" + tag;
      if (linkOrCopyFile(from, temp) == FileShare::Failed) {
        qInfo().noquote() << "copy failed" << from << "->" << temp;
        copied = false;
        break;
      }
      staged.emplace_back(temp, target);
    }
    if (!copied) {
      for (const auto &[temp, target] : staged) QFile::remove(temp);
      undoFailures << missingBackupMessage(action);
      co_return false;
    }
    for (const auto &[temp, target] : staged) {
      // rename() replaces the target in one step.
      copy_journal::beforeChange(temp);
      copy_journal::beforeChange(target);
      if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(target).constData()) != 0) {
        qInfo().noquote() << "move failed" << temp << "->" << target;
        QFile::remove(temp);
      } else if (QFile::exists(temp)) {
        // Both names were links to one file (the drawing never changed), and
        // a rename between them does nothing.
        QFile::remove(temp);
      }
    }
  }
  selectedDrawings = action.selection;
  setMyImage(*composite);
  tintSelectedDrawings();
  imagesCache.clearCache();
  enableAndDisableButtons();
  detach(refreshLayers());
  co_return true;
}

QCoro::Task<bool> Document::redo_deselectDrawings() {
  auto keep = weak_from_this().lock();
  co_await deselectDrawings(false);
  enableAndDisableButtons();
  detach(refreshLayers());
  co_return true;
}

QCoro::Task<bool> Document::undo_selectDrawings() {
  auto keep = weak_from_this().lock();
  if (validDrawing(currentLayer, currentDrawing)) setMyImage(co_await loadFromFile(currentLayer, currentDrawing));
  imagesCache.clearCache();
  // Strokes drawn while the selection was made changed every selected
  // drawing; their blank flags follow their pixels.
  bool strokesDrawn = false;
  const auto &redo = history.undoneActions();
  for (auto it = redo.rbegin(); it != redo.rend(); ++it) {
    if ((*it)->is<DeselectDrawingsAction>()) break;
    if ((*it)->is<StrokeAction>()) {
      strokesDrawn = true;
      break;
    }
  }
  const DrawingSelection selection = selectedDrawings;
  for (const auto &[layer, drawing] : selection) {
    if (!strokesDrawn || !validDrawing(layer, drawing)) continue;
    layers[size_t(layer)].drawings[size_t(drawing)].isBlank = false;
    co_await updateIsBlank(co_await loadFromFile(layer, drawing), layer, drawing);
  }
  selectedDrawings.clear();
  tintSelectedDrawings();
  canvasChanged = false;
  enableAndDisableButtons();
  detach(refreshLayers());
  co_return true;
}

QCoro::Task<bool> Document::redo_selectDrawings(SelectDrawingsAction &action) {
  auto keep = weak_from_this().lock();
  selectedDrawings = action.selection;
  ZT_AWAIT(loadSelectedDrawings(false));
  tintSelectedDrawings();
  co_return true;
}

// ---- navigation ----------------------------------------------------------------------------

namespace {

QCoro::Task<bool> goTo(Document &d, const Action &action, qint64 layer, qint64 drawing, qint64 frame) {
  if (!d.validDrawing(layer, drawing)) {
    d.undoFailures << QStringLiteral("Cannot return to layer %1, drawing %2: it no longer exists.")
                          .arg(layer)
                          .arg(drawing + 1);
    (void)action;
    co_return false;
  }
  if (!d.selectedDrawings.empty()) co_await d.deselectDrawings();
  co_await d.saveCurrentDrawing();
  d.setLayer(layer);
  d.currentDrawing = drawing;
  d.setPlayhead(frame);
  d.updateFrameCounter();
  co_await d.loadFrame(false);
  detach(d.refreshLayers());
  d.lastLayer = d.currentLayer;
  d.lastDrawing = d.currentDrawing;
  d.lastFrame = d.playhead;
  co_return true;
}

}  // namespace

QCoro::Task<bool> Document::undo_loadFrame(LoadFrameAction &action) {
  auto keep = weak_from_this().lock();
  co_return co_await goTo(*this, action, action.int1.value_or(0), action.int2.value_or(0), action.int3.value_or(0));
}

QCoro::Task<bool> Document::redo_loadFrame(LoadFrameAction &action) {
  auto keep = weak_from_this().lock();
  co_return co_await goTo(*this, action, action.int4.value_or(0), action.int5.value_or(0), action.int6.value_or(0));
}

}  // namespace zt
