// Turning a working copy into a live document.

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <algorithm>
#include <stdexcept>

#include "document/Await.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "document/DocumentUpgrade.h"
#include "document/XoAudioPlayer.h"
#include "model/ProjectFormat.h"
#include "model/StoredValues.h"
#include "utils/CopyJournal.h"
#include "utils/BoundedRead.h"
#include "utils/DrawingContext.h"
#include "utils/OnExit.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace zt {

namespace {

// A description file whose name is taken by something that is not a file
// can never be written, so no save of the project could ever succeed.
// The message names the file in the project folder the artist opened
// (`shown`), not in the working copy.
void refuseUnwritableDescriptions(const QString &root, const QString &shown) {
  auto check = [&](const QString &relative) {
    const QFileInfo info(combinePath(root, relative));
    if ((info.exists() || info.isSymLink()) && (!info.isFile() || info.isSymLink()))
      throw std::runtime_error(
          QString("\"%1\" is not a file, so the project could never be saved. Rename or remove it.")
              .arg(combinePath(shown, relative))
              .toStdString());
  };
  check("data.txt");
  for (const QString &name : contentsOfDir(root))
    if (format::isLayerFolderName(name) && isDirectory(combinePath(root, name)))
      check(combinePath(name, "layerData.txt"));
}

// The layers are renumbered into the four-digit names and a new layer takes
// the next one, so a name taken by anything but a folder would stop every
// save. Such an entry of the working copy is renamed out of the way (it is
// saved under its new name, nothing is lost); the texts say what became of
// each.
QStringList setAsideTakenLayerNames(const QString &root) {
  QStringList moved;
  for (const QString &name : contentsOfDir(root)) {
    const QString path = combinePath(root, name);
    if (!format::isLayerFolderName(name) || isDirectory(path)) continue;
    QString aside = name + " (not a layer)";
    for (int n = 2;
         QFileInfo::exists(combinePath(root, aside)) || QFileInfo(combinePath(root, aside)).isSymLink(); ++n)
      aside = name + QString(" (not a layer %1)").arg(n);
    if (!QDir(root).rename(name, aside))
      throw std::runtime_error(
          QString(
              "\"%1\" is not a layer folder and cannot be set aside, so the project could never be saved.")
              .arg(name)
              .toStdString());
    moved << QString("\"%1\" is not a layer folder: it is kept as \"%2\".").arg(name, aside);
  }
  return moved;
}

bool isSoundFileName(const QString &name) {
  const QString lower = name.toLower();
  for (const char *ext : {".wav", ".mp3", ".aif", ".aiff", ".m4a"})
    if (lower.endsWith(QLatin1String(ext))) return true;
  return false;
}

}  // namespace

QCoro::Task<void> Document::setup() {
  auto keep = weak_from_this().lock();
  // 1. New-project defaults.
  const stored::NewProjectDefaults defaults = stored::newProjectDefaults(
      getPrefs("defaultframerate", 24.0), getPrefs("defaultwidth", qint64(1920)),
      getPrefs("defaultheight", qint64(1080)), getPrefs("defaultMarginX", qint64(0)),
      getPrefs("defaultMarginY", qint64(0)));
  framesPerSecond = defaults.framesPerSecond;
  cameraWidth = defaults.cameraWidth;
  cameraHeight = defaults.cameraHeight;
  canvasWidth = defaults.canvasWidth;
  canvasHeight = defaults.canvasHeight;
  // Opening passes through several positions on its way to the saved one;
  // the canvas is loaded once, at the last.
  deferFrameLoad = true;
  OnExit endDeferral([this] { deferFrameLoad = false; });
  const qint64 defaultWidth = canvasWidth;
  const qint64 defaultHeight = canvasHeight;

  const QString root = getWorkingPathOfThisProject();
  qInfo().noquote() << root;
  refuseUnwritableDescriptions(root, untitled || savedPath.isEmpty() ? root : savedPath);
  const QStringList setAside = setAsideTakenLayerNames(root);
  if (!setAside.isEmpty()) ZT_AWAIT(host()->myalert(setAside.join('\n')));
  // What renames, moves or counts the files of the layer folders needs them
  // all first: an upgrade of an earlier version, layer folders renumbered
  // into their positions, a folder too bare to tell an existing project by.
  if (deferredLinks && !deferredLinks->finished()) {
    const double version = makeProjectFormatUpdater(root).getProjectAppVersion();
    const QStringList names = contentsOfDir(root);
    qint64 position = 0;
    bool renumbered = false;
    for (const QString &name : names)
      if (format::isLayerFolderName(name) && isDirectory(combinePath(root, name)))
        renumbered = renumbered || name != padNumber(position++, 4);
    if (version < 2.09 || renumbered || names.size() < 3) claimAllFiles();
  }
  ZT_AWAIT(upgradeWorkingCopy());
  ZT_AWAIT(loadCanvasSize());

  // 5. The transparent reference image, which also proves the size fits in
  // memory; a size that does not falls back to the defaults.
  blank = DrawingContext(int(canvasWidth), int(canvasHeight)).getImageFinal();
  if (blank.isNull()) {
    canvasWidth = defaultWidth;
    canvasHeight = defaultHeight;
    blank = DrawingContext(int(canvasWidth), int(canvasHeight)).getImageFinal();
  }
  canvasImage = blank;
  ZT_AWAIT(setupButtonsFromDefaults());

  const QString nomedia = combinePath(root, ".nomedia");
  ZT_AWAIT(deleteFileOrDir(nomedia));
  writeTextFile(nomedia, QString());

  const QStringList entries = contentsOfDir(root);
  // A project that lost its description files may hold no more than its
  // background folder: its drawings make it an existing project all the
  // same, never a new one drawn over them.
  const bool holdsDrawings = std::any_of(entries.begin(), entries.end(), [&](const QString &name) {
    const QString folder = combinePath(root, name);
    return format::isLayerFolderName(name) && isDirectory(folder) &&
           !QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files).isEmpty();
  });
  if (entries.size() >= 3 || holdsDrawings) {
    ZT_AWAIT(renumberLayerFolders());
    currentLayer = 0;
    for (const QString &name : contentsOfDir(root)) {
      const QString path = combinePath(root, name);
      if (isDirectory(path)) {
        if (!format::isLayerFolderName(name)) continue;
        ZT_AWAIT(newLayer(currentLayer));
        ZT_AWAIT(loadLayerData(currentLayer, true));
        Layer &layer = layers[size_t(currentLayer)];
        if (layer.drawings.empty()) {
          // A folder of images without a description: one drawing a file.
          std::vector<QString> sources, targets;
          currentDrawing = 0;
          claimLayerFiles(currentLayer);
          for (const QString &file : contentsOfDir(getLayerDir(currentLayer))) {
            if (!file.endsWith(".png")) continue;
            if (file != format::drawingFileName(currentDrawing)) {
              sources.push_back(file);
              targets.push_back(format::drawingFileName(currentDrawing));
            }
            ZT_AWAIT(loadNewDrawing(1));
            ++currentDrawing;
            if (currentLayer == 0) break;
          }
          if (!sources.empty()) ZT_AWAIT(renumberFiles(getLayerDir(currentLayer), sources, targets));
          currentDrawing = 0;
          if (!layers[size_t(currentLayer)].drawings.empty()) saveLayerData(currentLayer);
        }
        if (layers[size_t(currentLayer)].drawings.empty()) {
          currentDrawing = 0;
          ZT_AWAIT(newDrawing(currentLayer, 0, QString()));
          ZT_AWAIT(saveCurrentDrawing(true));
          saveLayerData(currentLayer);
        }
        ++currentLayer;
      } else if (name == "mixedAudio.wav") {
        auto open = openMixedAudio(path);
        co_await open;
      } else if (isSoundFileName(name)) {
        ZT_AWAIT(deleteFileOrDir(path));
      }
    }
    // Only now that every layer's files carry the numbers of their lines can
    // the images that no line names be told apart.
    ZT_AWAIT(fixredundantfiles());
    currentLayer = std::max<qint64>(0, currentLayer - 1);
    refreshFrames();
    loadCameraKeyframes();
    currentDrawing = 0;
    ZT_AWAIT(loadFrame(false));
    setPlayhead(0);
    resizeTimeline();
    audioSnippetArmed = false;
    if (validDrawing(currentLayer, 0)) ZT_AWAIT(performClick(currentLayer, 0));
    startFrame = 1;
    endFrame = -1;
    ZT_AWAIT(loadData());
  } else {
    ZT_AWAIT(setupNewProject());
  }
  deferFrameLoad = false;
  if (frameLoadPending) {
    frameLoadPending = false;
    // What the other layers show at that position loads alongside.
    auto frame = loadFrame(false);
    auto others = prefetchLayerImages();
    co_await frame;
    co_await others;
    if (!prefetchAfterFirstFrame) prefetchAroundPlayhead();
  }
  clearUndoLists();
  showProjectInfo();
  updateFrameCounter();
  ZT_AWAIT(setupButtonsFromDefaults());
  if (audioPlayer) {
    ZT_AWAIT(audioPlayer->pause());
    ZT_AWAIT(audioPlayer->setVolume(1));
  } else {
    mixAudio();
  }
  layersReady = true;
  // The working copy now holds what the document shows: nothing is due
  // for the background write until the first edit.
  drawingEditsStored_ = drawingEdits_;
  // From here on every change of the working copy can be rolled back to the
  // last moment it matched the timeline, should the program be killed.
  copy_journal::track(getWorkingPathOfThisProject());
  isSetUp = true;
}

QCoro::Task<void> Document::setupNewProject() {
  auto keep = weak_from_this().lock();
  startFrame = 1;
  endFrame = -1;
  currentLayer = 0;
  currentDrawing = 0;
  ZT_AWAIT(newLayer(0));
  ZT_AWAIT(newDrawing(0, 0, QString()));
  ZT_AWAIT(saveCurrentDrawing());
  currentLayer = 1;
  ZT_AWAIT(newLayer(1));
  ZT_AWAIT(newDrawing(1, 0, QString()));
  ZT_AWAIT(saveCurrentDrawing());
  saveData();
  saveCameraKeyframes();
  enableAndDisableButtons();
  for (qint64 l : {0, 1})
    if (validDrawing(l, 0)) layers[size_t(l)].drawings[0].isBlank = true;
  saveLayerData(0);
  saveLayerData(1);
  refreshFrames();
  setLayer(currentLayer);
  updateChanged();
}

QCoro::Task<void> Document::loadCanvasSize() {
  auto keep = weak_from_this().lock();
  const format::DataRead r =
      format::readData(readTextFile(combinePath(getWorkingPathOfThisProject(), "data.txt")));
  // A size that is missing, not positive or too large to hold is taken from
  // the background image instead, as a missing one is.
  if (r.canvasSizeLines >= 2 && r.canvasWidth && r.canvasHeight &&
      format::isUsableCanvasSize(*r.canvasWidth, *r.canvasHeight)) {
    canvasWidth = *r.canvasWidth;
    canvasHeight = *r.canvasHeight;
    co_return;
  }
  ZT_AWAIT(loadCanvasSizeFromBackgroundImage());
}

QCoro::Task<void> Document::loadCanvasSizeFromBackgroundImage() {
  const QString path = getFilePath(0, 0);
  if (!fileExists(path)) co_return;
  // Only the header is read: the size is all that is needed.
  QFile file;
  if (openRegularFile(file, path) != ReadFailure::None) co_return;
  const QSize size = QImageReader(&file).size();
  if (size.isValid() && format::isUsableCanvasSize(size.width(), size.height())) {
    canvasWidth = size.width();
    canvasHeight = size.height();
  }
}

QString Document::projectName() const {
  if (savedPath.isEmpty()) return QString();
  return deletingPathExtension(lastPathComponent(savedPath));
}

QString Document::projectInfoText() const {
  return format::projectInfoText(projectName(), framesPerSecond, canvasWidth, canvasHeight);
}

void Document::showProjectInfo() {
  host_->projectPickerInvalidate();
  // The screen's project label reads projectInfoText().
  refreshScreen();
}

// Layer folders are read by position: the k-th four-digit folder is layer k.
// Folders numbered with gaps are renamed to their positions first, so the
// layers above a gap keep their own files.
QCoro::Task<void> Document::renumberLayerFolders() {
  const QString root = getWorkingPathOfThisProject();
  qint64 position = 0;
  std::vector<std::pair<QString, QString>> moves;
  for (const QString &name : contentsOfDir(root)) {
    if (!format::isLayerFolderName(name) || !isDirectory(combinePath(root, name))) continue;
    if (name != padNumber(position, 4)) moves.emplace_back(name, padNumber(position, 4));
    ++position;
  }
  // Positions never exceed the names, so moving in ascending order never
  // lands on a folder that is still to be moved.
  for (const auto &[from, to] : moves) ZT_AWAIT(moveDir(combinePath(root, from), combinePath(root, to)));
}

}  // namespace zt
