// Taking layers over from another project: the chooser's state, and the
// import of each ticked layer folder as a new layer above the current one.

#include <qcoro/qcorofuture.h>

#include <QDebug>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <deque>
#include <functional>

#include "document/Await.h"
#include "document/ConversionOnScreen.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "document/DocumentUpgrade.h"
#include "document/ImportProject.h"
#include "document/LongStep.h"
#include "media/Import.h"
#include "model/ProjectFormat.h"
#include "model/ProjectFormatUpdater.h"
#include "utils/BoundedRead.h"
#include "utils/ImageExtensions.h"
#include "utils/ImagesCache.h"
#include "utils/Png.h"
#include "utils/Utils.h"

namespace zt {

// ---- host defaults ---------------------------------------------------------------------

QCoro::Task<std::optional<QString>> DocumentHost::openPanel(QString title, QStringList extensions) {
  (void)title;
  (void)extensions;
  co_return std::nullopt;
}

QCoro::Task<std::optional<QStringList>> DocumentHost::openPanelMultiple(QString title,
                                                                        QStringList extensions) {
  (void)title;
  (void)extensions;
  co_return std::nullopt;
}

QCoro::Task<void> DocumentHost::showImportProjectDialog2(std::shared_ptr<Document> document, QString folder) {
  (void)document;
  (void)folder;
  co_return;
}

QCoro::Task<std::optional<QString>> DocumentHost::chooseProjectToImport(std::shared_ptr<Document> document) {
  (void)document;
  auto panel = openPanel(QStringLiteral("Select project to import"), {QStringLiteral("zt")});
  co_return co_await panel;
}

namespace {

bool isOwnFolder(const QString &path) {
  const QFileInfo info(path);
  return info.isDir() && !info.isSymLink();
}

}  // namespace

// ---- the chooser's state -------------------------------------------------------------------

ImportProjectDialog2State::ImportProjectDialog2State(std::shared_ptr<Document> doc, QString chosen)
    : document(doc), folder(std::move(chosen)) {
  tempForImport = combinePath(tempFolder(), QStringLiteral("tempForImport"));
}

std::vector<ImportProjectDialog2State::Row> ImportProjectDialog2State::readRows(
    const QString &projectFolder) {
  std::vector<Row> rows;
  for (const QString &name : contentsOfDir(projectFolder)) {
    const QString dir = combinePath(projectFolder, name);
    if (!format::isLayerFolderName(name) || !isOwnFolder(dir)) continue;
    Row row;
    row.number = name.toLongLong();
    bool sound = false;
    std::optional<qint64> thumbnail;
    for (const QString &line : readOwnTextFile(combinePath(dir, QStringLiteral("layerData.txt")))) {
      const QStringList parts = line.split(':');
      if (parts.size() < 2) continue;
      if (parts[0] == QLatin1String("layerName")) {
        row.name = parts.mid(1).join(':').trimmed();
      } else if (parts[0] == QLatin1String("audio")) {
        sound = true;
      } else if (parts.size() >= 4 && !thumbnail && parts[2] == QLatin1String("1")) {
        thumbnail = std::max<qint64>(0, stringToInt(parts[0]));
      }
    }
    row.name = import::oneLineName(row.name);
    row.sound = sound;
    if (!sound && thumbnail) {
      const QString png = combinePath(dir, format::drawingFileName(*thumbnail));
      const QFileInfo info(png);
      if (info.isFile() && !info.isSymLink()) row.thumbnail = fitInside(imageFromFile(png), 80, 80);
    }
    rows.push_back(row);
  }
  return rows;
}

QCoro::Task<void> ImportProjectDialog2State::setup() {
  folderInUse = folder;
  qInfo().noquote() << "importing layers from" << folder;
  // The version is read only from a data.txt that is really in the folder.
  const QFileInfo data(combinePath(folder, QStringLiteral("data.txt")));
  ProjectFormatUpdater probe(folder);
  const double version = data.isSymLink() ? 0 : probe.getProjectAppVersion();
  if (version < 2.0) {
    auto doc = document.lock();
    if (!doc) co_return;
    // Its sound may be converted on the way: the screen says an import
    // runs, and Escape, a quit or the end of the conversion's time gives
    // the import up before any layer is listed.
    auto runs = std::make_shared<FFmpegControl>();
    {
      ConversionOnScreen shown(*doc, runs);
      deleteFileOrDirSync(tempForImport);
      if (copyDirSync(folder, tempForImport)) {
        folderInUse = tempForImport;
        ProjectFormatUpdater updater = makeProjectFormatUpdater(tempForImport, runs);
        auto upgrade = updater.update();
        co_await upgrade;
      }
    }
    if (runs->stopped()) {
      deleteFileOrDirSync(tempForImport);
      givenUp = true;
      if (!runs->cancelled())
        ZT_AWAIT(doc->host()->myalert(
            QStringLiteral("No layers were imported from \"%1\": ffmpeg did not finish converting its sound "
                           "in time and was stopped.")
                .arg(import::oneLineName(lastPathComponent(folder)))));
      co_return;
    }
  }
  rows = readRows(folderInUse);
}

void ImportProjectDialog2State::selectAll() {
  for (Row &r : rows) r.ticked = true;
}

void ImportProjectDialog2State::selectNone() {
  for (Row &r : rows) r.ticked = false;
}

void ImportProjectDialog2State::toggle(size_t row) {
  if (row < rows.size()) rows[row].ticked = !rows[row].ticked;
}

QCoro::Task<void> ImportProjectDialog2State::okay() {
  auto doc = document.lock();
  if (!doc) co_return;
  idle = false;
  // The group opens without touching the redo list: an import that brings
  // no layer (none ticked, a folder without a project, layers without
  // drawings) takes it off again and leaves no step behind.
  auto opening = std::make_unique<BeginAction>();
  const Action *begin = opening.get();
  doc->history.appendDirect(std::move(opening));
  std::vector<qint64> numbers;
  QStringList names;
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].ticked) {
      numbers.push_back(rows[i].number);
      names << rows[i].name;
    }
  // The redo list waits aside: an import given up or bringing nothing
  // leaves it as it was.
  UndoHistory::List keptRedo = doc->history.stashUndone();
  const bool changedBefore = doc->changed;
  // Other commands wait in the queue meanwhile; the freeze keeps the
  // pointer off the screen while layers are renumbered. Escape or a quit
  // gives the import up.
  LongStep step(*doc, QStringLiteral("Importing..."), {}, false);
  ZT_AWAIT(
      doc->importLayers(folderInUse, numbers, names, [stop = step.control()] { return stop->stopped(); }));
  if (doc->history.top() == begin) {
    doc->history.removeTop();
    doc->history.restoreUndone(std::move(keptRedo));
  } else if (step.stopped()) {
    // Given up after some layers came in: they go again as one undo step
    // takes them, and that step is forgotten.
    qInfo() << "import of layers given up";
    doc->history.appendDirect(std::make_unique<EndAction>());
    ZT_AWAIT(doc->undoAction(false));
    doc->history.restoreUndone(std::move(keptRedo));
    doc->history.setCanUndo(!doc->history.actions().empty());
    doc->changed = changedBefore;
    doc->host()->projectPickerInvalidate();
    doc->timingChanged();
  } else {
    doc->addAction(std::make_unique<EndAction>());
    doc->history.restoreUndone(std::move(keptRedo));
    doc->history.clearUndoneActions();
    doc->history.setCanRedo(false);
  }
  step.end();
  deleteFileOrDirSync(tempForImport);
  idle = true;
}

// ---- the document side -------------------------------------------------------------------------

QCoro::Task<void> Document::importProject() {
  auto keep = weak_from_this().lock();
  auto choose = host()->chooseProjectToImport(shared_from_this());
  const std::optional<QString> chosen = co_await choose;
  if (chosen) ZT_AWAIT(host()->showImportProjectDialog2(shared_from_this(), *chosen));
}

namespace {

// One drawing of an imported layer fitted to the canvas and written over
// itself; unchanged when it already has the canvas size.
bool fitDrawingFile(const QString &path, qint64 W, qint64 H) {
  const QImage image = imageFromFile(path);
  if (image.width() == W && image.height() == H) return true;
  const QImage fitted = fitInside(image, int(W), int(H));
  const QByteArray png = encodePng(fitted);
  return !png.isEmpty() && replaceFile(path, png);
}

}  // namespace

QCoro::Task<void> Document::importLayers(QString folder, std::vector<qint64> numbers, QStringList names,
                                         std::function<bool()> stopped) {
  auto keep = weak_from_this().lock();
  const std::function<bool()> stop = [&stopped] { return stopped && stopped(); };
  for (size_t k = 0; k < numbers.size() && !stop(); ++k) {
    const qint64 number = numbers[k];
    host()->hudStart("Importing layer \"" + names.value(qsizetype(k)) + "\"...");
    const QString source = combinePath(folder, padNumber(number, 4));
    if (!isOwnFolder(source)) continue;
    const qint64 n = qint64(layers.size());
    const QString target = getLayerDirWithoutCreating(n);
    if (fileExists(target)) ZT_AWAIT(deleteFileOrDir(target));
    auto copy = copyDir(source, target);
    if (!co_await copy) {
      ZT_AWAIT(deleteFileOrDir(target));
      ZT_AWAIT(host()->myalert("The layer \"" + names.value(qsizetype(k)) + "\" could not be copied."));
      continue;
    }
    QStringList pngs;
    for (const QString &name : contentsOfDir(target))
      if (name.endsWith(QLatin1String(".png")) && QFileInfo(combinePath(target, name)).isFile())
        pngs << combinePath(target, name);
    // Up to 5 drawings at once, 1 when memory is short.
    const int atOnce = isThereEnoughMemoryFor(int(canvasWidth) * 4, int(canvasHeight), 2) ? 5 : 1;
    const qint64 W = canvasWidth, H = canvasHeight;
    std::deque<QFuture<bool>> inFlight;
    qsizetype next = 0, done = 0;
    while (done < next || (next < pngs.size() && !stop())) {
      while (next < pngs.size() && qsizetype(inFlight.size()) < atOnce && !stop()) {
        const QString p = pngs[next++];
        inFlight.push_back(QtConcurrent::run([p, W, H] { return fitDrawingFile(p, W, H); }));
      }
      QFuture<bool> oldest = inFlight.front();
      inFlight.pop_front();
      if (!co_await oldest) qInfo().noquote() << "could not fit" << pngs[done];
      ++done;
      host()->hudSetProgress(done, pngs.size());
    }
    // Given up: the folder copied for the layer goes before it became one.
    if (stop()) {
      ZT_AWAIT(deleteFileOrDir(target));
      break;
    }
    ZT_AWAIT(importLayer2(number));
  }
  host()->hudHide();
}

QCoro::Task<void> Document::importLayer2(qint64 number) {
  auto keep = weak_from_this().lock();
  const qint64 n = qint64(layers.size());
  const QString data = combinePath(getLayerDirWithoutCreating(n), QStringLiteral("layerData.txt"));
  // A folder without a drawing line would become a layer without drawings,
  // which nothing can show or edit: it is left out.
  bool hasDrawing = false;
  for (const QString &line : readTextFile(data)) {
    const QStringList parts = line.split(':');
    if (parts.size() >= 3 && format::isLayerFolderName(parts[0])) hasDrawing = true;
  }
  if (!hasDrawing) {
    ZT_AWAIT(deleteFileOrDir(getLayerDirWithoutCreating(n)));
    ZT_AWAIT(host()->myalert(
        QStringLiteral("Layer %1 of the project has no drawings and was not imported.").arg(number)));
    co_return;
  }
  if (number == 0) {
    // The other project's background becomes an ordinary layer held for the
    // whole movie.
    refreshMovieLength();
    QStringList lines = readTextFile(data);
    for (QString &line : lines) {
      QStringList parts = line.split(':');
      if (parts.size() >= 4 && parts[0] == QLatin1String("0000")) {
        parts[1] = padNumber(std::max<qint64>(1, movieLength), 4);
        line = parts.join(':');
        break;
      }
    }
    writeTextFileAtomic(data, lines.join('\n') + '\n');
  }
  const size_t before = layers.size();
  ZT_AWAIT(addLayerPressed(7));
  // What the other project lacked, this one never had: no save waits for
  // it. The layer has moved down from `n` to above the layer that was
  // current, and is current itself.
  if (layers.size() > before) noteFilesMissing(currentLayer);
}

}  // namespace zt
