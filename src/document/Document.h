#pragma once

// One open project. The document works on its working copy (a folder in the
// temporary folder with the project folder's layout), never on the project
// folder itself; saving publishes the working copy.
//
// The class is shared by the storage, undo, timeline, canvas and screen code,
// each in its own source file. Operations that belong to a screen that does
// not exist yet are declared here and defined in DocumentNeighbours.cpp with
// their model effect only, so a document works headless.

#include <qcoro/qcorotask.h>

#include <QImage>
#include <QRectF>
#include <QRgb>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QTransform>
#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "document/ControlStates.h"
#include "media/ExportPlan.h"
#include "media/SoundMix.h"
#include "model/Action.h"
#include "model/Model.h"
#include "model/UndoHistory.h"
#include "paint/LayerCompose.h"
#include "timeline/Camera.h"
#include "timeline/Cycles.h"
#include "utils/Debounce.h"
#include "utils/DeferredLinks.h"
#include "utils/FileWorkChain.h"
#include "utils/ImagesCache.h"

namespace zt {

namespace timing {
struct MergePlan;
struct Renumbering;
}  // namespace timing

class Document;
class DocumentHost;
struct ExportRun;
class CanvasView;

// What the timeline view tells the document, and what the document tells it
// back: the core never includes the view, it calls these. A document without
// a view has none.
class TimelineObserver {
 public:
  virtual ~TimelineObserver() = default;
  // The rows of cells are to be rebuilt (layers or drawings changed).
  virtual void cellsChanged() {}
  // Something whose width depends on the movie's length or the zoom changed.
  virtual void widthChanged() {}
  // Repaint only (colours, labels, the playhead).
  virtual void repaint() {}
  // The horizontal offset of the rows, and a jump to another one.
  virtual double scrollX() const { return 0; }
  virtual void jumpToX(double x) { (void)x; }
  // The left and right content x of a drawing's cell, when laid out.
  virtual std::optional<std::pair<double, double>> cellSpan(qint64 layer, qint64 drawing) const {
    (void)layer;
    (void)drawing;
    return std::nullopt;
  }
  // A timeline drag that keeps commands idle (a cell drag in move mode, a
  // duration drag, a layer drag, a sound clip trim).
  virtual bool dragging() const { return false; }
  // A cell drag in move mode.
  virtual bool cellMoveDragging() const { return false; }
  virtual bool layerDragging() const { return false; }
  // A two-finger zoom began to change the zoom: running drags are taken back.
  virtual QCoro::Task<void> cancelDragsForZoom() { co_return; }
  virtual QCoro::Task<void> cancelClipTrimsForZoom() { co_return; }
  virtual void scrollEnabledChanged() {}
  virtual void restoreScroll(double x, double y) {
    (void)x;
    (void)y;
  }
  // The width of the layer-name column.
  virtual double layerNamesWidth() const { return 120; }
  // The vertical offset of the rows, a jump to another one, and the height
  // of the rows in view.
  virtual double scrollY() const { return 0; }
  virtual void jumpToY(double y) { (void)y; }
  virtual double visibleRowsHeight() const { return 0; }
  // The playhead thumb's colour, the rendering indicator or the snapshots
  // changed during playback.
  virtual void playbackChanged() {}
};
// The screen side of the layer rows: the document asks it for a new layer's
// row controls and tells it when the rows are to be placed again (layers
// added, removed, renamed, reordered, locked). A document without a screen
// has none.
class LayerRowsHost {
 public:
  virtual ~LayerRowsHost() = default;
  virtual void layerAdded(qint64 index) = 0;
  virtual void rowsChanged() = 0;
};
// The document's screen as the core sees it: the screen's controls (made
// by the host right after the document, dropped with it) and, while shown,
// the view that lays them out. The core only asks them to rebuild or to
// show its facts afresh.
class ScreenObserver {
 public:
  virtual ~ScreenObserver() = default;
  // The layout is to be rebuilt from the panel flags.
  virtual void rebuild() {}
  // What the controls show (captions, enabled states, tints) may have changed.
  virtual void refresh() {}
  // The outermost freeze of the interface that keeps the canvas: the canvas
  // shows a recorded picture of itself and the rows keep their height while
  // the document changes below; thawing shows the live screen again.
  virtual void freezeCanvas() {}
  virtual void thawCanvas() {}
  // Reads every tool setting and panel flag back from the preferences into
  // the controls, the document and its canvas (preference writes held off).
  virtual QCoro::Task<void> restoreSettings() { co_return; }
  // The screen is about to be shown again: the rows' height follows its
  // preference again.
  virtual void appearing() {}
};
// Whether the canvas holds pixels that its drawing file does not have yet.
// Every raise counts as an edit of the drawing (the background write of the
// working copy follows it); a lower says the canvas and its file agree.
class CanvasChangedFlag {
 public:
  CanvasChangedFlag(Document &document, bool value) : document_(document), value_(value) {}
  CanvasChangedFlag(const CanvasChangedFlag &) = delete;
  CanvasChangedFlag &operator=(const CanvasChangedFlag &) = delete;
  CanvasChangedFlag &operator=(bool value);
  operator bool() const { return value_; }

 private:
  Document &document_;
  bool value_;
};

class SelectionBox;
class ToolSettings;
class XoButton;
class XoPopupMenuItem;
class XoAudioPlayer;
struct SoundStretch;
struct ResizeRun;
class ColorPanel;
class ToolPresetManager;

class Document : public std::enable_shared_from_this<Document> {
 public:
  // A document without a host gets a private headless one.
  explicit Document(DocumentHost *host = nullptr);
  virtual ~Document();
  Document(const Document &) = delete;
  Document &operator=(const Document &) = delete;

  DocumentHost *host() const { return host_; }

  // ---- the document screen (DocumentScreenFlags.cpp) --------------------------------
  // The screen's controls: made by the host last, after the canvas view; each
  // handler holds the document weakly, so dropping the document frees them.
  std::unique_ptr<ScreenObserver> screen;
  // The screen's view while it is mounted (it registers itself).
  ScreenObserver *screenState = nullptr;
  // What the canvas showed at the outermost freeze, drawn in its place until
  // the freeze ends; none while live. Pixels, not recorded paint commands: a
  // recorded picture stores its images as PNG, which a freeze at every step
  // of a held key cannot afford.
  std::shared_ptr<const QImage> frozenCanvasPicture;
  // A fresh id made at construction; the working-copy folder is named by it.
  QString documentId;
  bool panelsVisible = true;       // false: the fullscreen canvas
  bool timelineVisible = true;     // "timelinevisible"
  bool toolOptionsVisible = true;  // "brushsettingsvisible"
  bool colorPanelVisible = false;  // "colorpanelvisible"
  // Rebuilds the mounted screen; nothing while none is mounted.
  void invalidate();
  // Asks the controls to show the document's facts afresh.
  void refreshScreen();
  // Toggles the fullscreen canvas; nothing during a timeline drag.
  void fullscreen();
  // The start-up preferences a new document takes (the frame steps and the
  // link setting); the constructor reads none but "previewscale".
  void readStartupPrefs();

  // ---- project state ------------------------------------------------------------
  std::vector<Layer> layers;  // index 0 is the Background
  qint64 currentLayer = 0;
  qint64 currentDrawing = 0;
  std::vector<std::pair<qint64, qint64>> selectedDrawings;  // [layer, drawing]
  qint64 canvasWidth = 1920;
  qint64 canvasHeight = 1080;
  qint64 cameraWidth = 1920;
  qint64 cameraHeight = 1080;
  double framesPerSecond = 24.0;
  QRgb backgroundColor = 0xFFFFFFFF;
  qint64 startFrame = -2;  // -2 until set up; then from 1
  qint64 endFrame = -2;    // -1 is the end of the movie
  qint64 movieLength = 1;
  // Camera keys by frame (counted from 0); frames without a key have no entry.
  std::map<qint64, Keyframe> keyframes;
  Keyframe staticCamera;
  // The playhead frame, counted from 0 (the ruler shows it).
  qint64 playhead = 0;
  int previewDivisor = 2;
  // Estimated bytes of preview images queued for playback or export.
  qint64 previewQueueBytes = 0;
  CanvasChangedFlag canvasChanged{*this, true};
  QString workingId;
  QString savedPath;
  // Device and inode of the folder at savedPath as opened or last saved
  // (folderIdentity): a save replaces only that folder.
  QByteArray savedFolderIdentity;
  bool changed = false;
  bool untitled = false;
  QImage blank;
  // The pixels the canvas shows for the current drawing; the canvas view
  // keeps it in step once it exists.
  QImage canvasImage;
  qint64 lastLayer = 1;
  qint64 lastDrawing = 0;
  qint64 lastFrame = 0;
  bool layersReady = false;
  // Counts the moves of drawing files: of a layer's folder (named after the
  // layer's place) and of drawings within a layer (named after theirs). A
  // read that began before one may have read another file than the one it
  // asked for: what it got is neither cached nor shown.
  quint64 drawingFilesMoved = 0;
  bool audioSnippetArmed = true;
  bool playbackRunning = false;
  bool isSetUp = false;

  // ---- paths (DocumentStorage.cpp) ------------------------------------------------
  QString getWorkingPathOfThisProject() const;
  QString getLayerDir(qint64 layer) const;
  QString getLayerDirWithoutCreating(qint64 layer) const;
  // The layer's folder, none of its drawings linked on the way (see
  // getLayerDir): for its description file.
  QString layerFolderPath(qint64 layer) const;
  // The same, made when it is not there yet.
  QString madeLayerFolder(qint64 layer) const;
  // A drawing's file, linked into the working copy first when the open
  // left it for later (see DeferredLinks).
  QString getFilePath(qint64 layer, qint64 drawing) const;
  // The images cache's key of the drawing of the layer at `layer` now: it
  // names the layer itself (its uid), so an entry never passes to the layer
  // that takes this place later. Empty for a place that holds no layer.
  QString cacheKey(qint64 layer, qint64 drawing, bool halfSize = false) const;
  // The drawings an open left for later, while some are not linked yet;
  // none once they all are or when the open linked everything.
  std::shared_ptr<DeferredLinks> deferredLinks;
  // Every drawing of the layer linked (the layer's folder is whole).
  void claimLayerFiles(qint64 layer) const;
  // Every drawing linked, on this thread if need be (the crash handler).
  void claimAllFiles() const;
  // Ends once every drawing is linked; a failure is kept for the save.
  QCoro::Task<void> waitForDeferredLinks();
  // Links the drawings left for later on a worker: once the first frame
  // is on the screen, so that the two never share the machine.
  void startDeferredLinks();

  // ---- description files ------------------------------------------------------------
  // Each returns false (and prints) when the file could not be written.
  bool saveData();
  bool saveLayerData(qint64 layer);
  // The same write on a worker: a busy disk can hold a file's creation for
  // seconds, which the window must not wait out. The file counts as being
  // saved until it is written (every wait for the saving files covers it),
  // and a later write of it on the UI thread supersedes this one.
  void saveLayerDataInBackground(qint64 layer);
  bool saveCameraKeyframes();
  QCoro::Task<void> loadData();
  QCoro::Task<void> loadLayerData(qint64 layer, bool create = false);
  void loadPlaybackRange();
  void loadCameraKeyframes();

  // ---- drawing images ----------------------------------------------------------------
  // width/height 0 mean the canvas size. The picture is always one of the
  // layer that was at `layer` when asked, read again from where that layer
  // went when drawing files were moved while it was read (a blank pixel when
  // the layer is gone).
  QCoro::Task<QImage> loadFromFile(qint64 layer, qint64 drawing, int width = 0, int height = 0,
                                   bool useCache = true);
  QCoro::Task<QImage> loadFromFileHalfSize(qint64 layer, qint64 drawing);
  QCoro::Task<QImage> loadFromFileOnce(qint64 layer, qint64 drawing, int width, int height, bool useCache);
  // The place of the layer named `uid`; -1 when none has it.
  qint64 layerWithUid(quint64 uid) const;
  // With wait, answers whether the PNG was written; without, true.
  // With `linkFrom`, the file is first made a hard link of that file, which
  // must hold `image`; it is written from `image` where the link fails.
  QCoro::Task<bool> saveToFile(qint64 layer, qint64 drawing, QImage image, bool wait = false,
                               QString linkFrom = {});
  // Without `layerData` the layer's description is left to the caller (a
  // command that writes it at its end).
  QCoro::Task<bool> saveCurrentDrawing(bool wait = false, bool layerData = true);
  QCoro::Task<void> renameDrawingFile(qint64 layer, qint64 from, qint64 to);
  QCoro::Task<void> fixredundantfiles();
  QCoro::Task<void> updateIsBlank(QImage image, qint64 layer, qint64 drawing);
  // A drawing write has ended: a drawing whose write failed keeps its
  // pixels (Drawing::write) and the user is told at once.
  void drawingWriteEnded(const std::shared_ptr<DrawingWrite> &write, bool written, const QString &path);
  // Drawings whose latest write failed, as (layer, drawing).
  std::vector<std::pair<qint64, qint64>> unwrittenDrawings() const;
  // Marks the drawings with content and the sound layers whose files the
  // working copy lacks (Drawing::fileMissing, Layer::soundFileMissing): done
  // once the project is opened.
  void noteFilesMissingAtOpen();
  // The same for one layer, brought in from another project with what its
  // folder there held.
  void noteFilesMissing(qint64 layer);
  // What the working copy lacks of what the document lists: the description
  // files, the layer folders, the files of drawings with content and the
  // sound layers' files; as paths inside the working copy.
  QStringList missingFromWorkingCopy() const;
  // "device:inode" of a folder, empty when it cannot be read.
  static QByteArray folderIdentity(const QString &path);

  // ---- the working copy kept current (DocumentRecovery.cpp) ---------------------------
  // So that a crash, a kill or a power cut loses at most the last seconds of
  // drawing, the drawing being edited is written to its PNG in the working
  // copy, on a worker, kRecoveryDelayMs (2 s) after the latest edit (a burst of
  // edits gives one write; a floating selection is drawn into the written
  // copy, never committed on the canvas), and data.txt and the current
  // layer's layerData.txt are brought up to date with it. `changed` is left
  // alone: the working copy is not the project.
  static constexpr qint64 kRecoveryDelayMs = 2000;
  // Off: nothing is written in the background (the bench compares).
  bool recoveryWritesEnabled = true;
  Debounce recoveryTimer{[this] { recoveryTimerFired(); }, kRecoveryDelayMs};
  // An edit of the drawing's pixels or of its floating selection.
  void drawingEdited();
  // The position (layer, drawing, playhead) changed: only the description
  // files are due.
  void positionChanged();
  // What the crash handler calls before it copies the working copy: waits
  // for every drawing PNG still being written, then writes the drawing being
  // edited when it has edits its file lacks, and the description files.
  // Synchronous, and needs no event loop: the encode runs on the calling
  // thread. True when everything due was written.
  bool flushForCrashNow();
  // The same, then waits until `saving` is empty again.
  QCoro::Task<void> flushForCrash();
  // Stops background writes for good (the working copy is about to go) and
  // waits for those under way.
  QCoro::Task<void> stopRecoveryWrites();
  // The host is going before the document: nothing in the background may
  // reach for it any more.
  void hostGone();
  // False once the host that made this document has gone.
  bool hasHost() const { return !hostGone_; }
  // Completes once no background write is queued or running (tests).
  QCoro::Task<void> waitForRecoveryWrites();
  // Background writes of the drawing started so far, and the UI-thread time
  // the latest one took to start, in nanoseconds (tests and the bench).
  int recoveryWritesStarted = 0;
  qint64 recoveryUiNanos = 0;

  // ---- opening (DocumentOpen.cpp) -----------------------------------------------------
  QCoro::Task<void> setup();
  QCoro::Task<void> setupNewProject();
  QCoro::Task<void> loadCanvasSize();
  QCoro::Task<void> loadCanvasSizeFromBackgroundImage();
  void showProjectInfo();
  QString projectInfoText() const;
  QString projectName() const;

  // ---- saving, closing, reverting (DocumentSave.cpp) ----------------------------------
  void updateChanged();
  QCoro::Task<void> save();
  QCoro::Task<void> saveAs();
  // True when the project folder now holds the working copy.
  QCoro::Task<bool> saveTo(QString folder);
  QCoro::Task<void> tryToClose();
  QCoro::Task<void> close();
  QCoro::Task<void> revertToSaved();

  // ---- canvas size (DocumentResize.cpp) -----------------------------------------------
  // Crops or extends the canvas around `anchor` (0 top left ... 8 bottom right)
  // or scales every drawing to the new size; moves the cycle offsets and the
  // camera along, stores the size and empties both undo lists. Answers the
  // drawing files that could not be read: those are left as they were.
  QCoro::Task<QStringList> setResolution(qint64 width, qint64 height, bool crop, int anchor,
                                         qint64 newCameraWidth, qint64 newCameraHeight);
  // One drawing of a run; waits for its turn within the run's allowance.
  static QCoro::Task<void> resizeDrawingFile(std::shared_ptr<ResizeRun> run, qsizetype j);
  // These read the old size from canvasWidth and canvasHeight.
  void cropCycles(qint64 width, qint64 height, int anchor);
  void cropKeyframes(qint64 width, qint64 height, int anchor, qint64 newCameraWidth, qint64 newCameraHeight);
  void resizeCycles(qint64 oldWidth, qint64 oldHeight, qint64 newWidth, qint64 newHeight);
  void resizeKeyframes(double fx, double fy);
  // previewDivisor from the "previewscale" preference; empties the cache.
  void setPreviewScale();

  // Decoded drawing images, full size and preview size.
  ImagesCache imagesCache;
  // The last drawing decoded at full size and the identity of its file
  // (see loadFromFile).
  QByteArray lastDecodedIdentity;
  QImage lastDecoded;
  // While set (during setup), loadFrame only notes that the canvas is to be
  // loaded; setup loads it once, at the position it ends on.
  bool deferFrameLoad = false;
  bool frameLoadPending = false;

  // ---- neighbours (DocumentNeighbours.cpp) -------------------------------------------
  // Timeline and layer editing.
  void findCycles(qint64 layer);
  void setLayer(qint64 index);
  // Appends layer `index` (the current count), reads its layer data and
  // has the screen build its row controls.
  QCoro::Task<void> newLayer(qint64 index);
  QCoro::Task<void> setClippingMask(qint64 layer, bool clipped);
  QCoro::Task<void> setLayerLocked(qint64 layer, bool locked);
  // Multi-selection, duplication and lifting: see the block below.
  // Timeline view.
  // The timeline view (DocumentTimeline.cpp).
  TimelineObserver *timeline = nullptr;
  double frameWidth = 0;  // pixels per frame; 0 until the view's first layout
  double visibleTimelineWidth = 1;
  bool timelineScrollEnabled = true;
  bool isTimelineZooming = false;
  double timelineZoomStartWidth = 1;
  double savedTimelineScrollX = 0, savedTimelineScrollY = 0;
  // The middle frame-flip button's enabled state.
  bool frameFlipEnabled = false;
  bool scrollByDrawingPref = false;  // "scrollByDrawing"
  void refreshFrames(bool resetColours = true);
  void refreshMovieLength();
  void refreshTimelineWidth();
  void resizeTimeline();
  void invalidateRuler() { refreshTimelineWidth(); }
  void enableTimelineScroll();
  void disableTimelineScroll();
  void scrollToDrawing();
  void restoreTimelineScrollPosition();
  void setTimelineZoom(double width, double anchor);
  double minFramewidth() const;
  QCoro::Task<void> timelineZoomStart();
  QCoro::Task<void> timelineZoomUpdate(double focalX, double scale, double dx);
  QCoro::Task<void> timelineZoomEnd();
  void setDurationDraggerFrame();
  double getLayerNamesWidth() const;
  void enableAndDisableFrameFlip();
  // A timeline drag keeps commands idle while it runs.
  // The view's own steps inside its drag (swaps, retimes) count as none.
  bool dragInProgress() const {
    return dragOwnSteps == 0 && (dragStandIn || (timeline && timeline->dragging()));
  }
  int dragOwnSteps = 0;
  // Tests without a view hold commands off with this.
  bool dragStandIn = false;
  // The cell of a drawing pressed: makes that layer and drawing current.
  QCoro::Task<void> performClick(qint64 layer, qint64 drawing);
  // Moves the playhead as the ruler does: ignored outside 0..movieLength.
  bool setPlayhead(qint64 frame);
  qint64 drawingStartFrame(qint64 layer, qint64 drawing) const;
  // Playback and sound: see the sound block below.
  // Document screen and canvas.
  // Every tool setting and panel flag as last stored, shared by all open
  // projects; nothing is written back while restoring.
  QCoro::Task<void> setupButtonsFromDefaults();
  // The screen is shown (opened or switched to): settings restored, the
  // fullscreen state carried over from the screen left when several projects
  // are open, each keeping its own link setting.
  QCoro::Task<void> viewWillAppear();
  // The control-state rules (ControlStates.h): the screen copies
  // controlStates onto its controls whenever controlStatesChanged is called.
  // The cycle and camera parts keep their own facts (cycleControls,
  // cameraButtons).
  ControlStates controlStates;
  std::function<void()> controlStatesChanged;
  void enableAndDisableButtons(bool reloadDuration = true);
  void enableAndDisableButtonsAudio();
  void enableAndDisableButtons_stepByFrame();
  // A layer's menu button look; the layer rows listen.
  std::function<void(qint64 layer, rules::LayerButtonLook)> layerButtonLookChanged;
  void setLayerBlendModeButtonText(qint64 layer);
  // refreshLayers: see the canvas block below.
  QCoro::Task<void> viewWillDisappear();
  // A copy of the drawing being edited; a floating selection is committed
  // first, so the copy never holds the selection's hole.
  QCoro::Task<QImage> loadBitmapFromView();
  void setMyImage(const QImage &image);
  // Lasso selection, copy and paste (CanvasSelection.cpp, CanvasClipboard.cpp).
  bool canvasInLassoMode() const;
  QCoro::Task<void> selectAllPressed();
  QCoro::Task<void> selectNonePressed();
  QCoro::Task<void> deleteSelection();
  QCoro::Task<void> ifLassoThenCancel();
  // A view tool was chosen: an outline being drawn is closed (the selection
  // floats on), a stroke is finished; the new tool takes over at the pointer.
  QCoro::Task<void> ifLassoOrDrawingThenFinish();
  void resetTransformSettings();
  QCoro::Task<void> copyPressed();
  QCoro::Task<void> pastePressed();
  QCoro::Task<void> pasteImage(QImage image);
  QCoro::Task<bool> redo_select(Action &action);
  // The canvas side of undoing a stroke or selection record (DocumentUndoSelection.cpp).
  void undo_selectionState(Action &action);
  // Undo: see the block below.
  // Project format upgrade of the working copy (DocumentUpgrade.cpp).
  QCoro::Task<void> upgradeWorkingCopy();

  // ---- layer rows and document menus (screen/LayerRows.cpp, screen/DocumentMenus.cpp) ----
  LayerRowsHost *layerRowsHost = nullptr;
  // One flag per add-drawing mode 0 to 5, recomputed by addDrawingMenuEnable
  // for the current layer, drawing, playhead and selection.
  std::array<bool, 6> addDrawingModeEnabled{true, true, true, true, true, true};
  void addDrawingMenuEnable();
  // The view's zoom and rotation dropdowns, whose captions these write; the
  // screen owns the buttons.
  XoButton *zoomMenuButton = nullptr;
  XoButton *rotationMenuButton = nullptr;
  // 0 fits the canvas into the window (pan and rotation reset).
  void setZoom(int percent, bool updateUi = true);
  void setRotation(double degrees);
  double requestedRotation = 0;
  // The brush tip menu's entries, rebuilt from the canvas's loaded tips by
  // setupbrushesmenu; addBrush asks for a PNG and adds it as a custom tip,
  // deleteBrush removes custom tip `index` once the artist confirms.
  std::vector<std::shared_ptr<XoPopupMenuItem>> brushShapeMenuItems;
  QCoro::Task<void> setupbrushesmenu();
  QCoro::Task<void> addBrush();
  QCoro::Task<void> deleteBrush(int index);

  // ---- canvas and layer compositing (CanvasView*.cpp, DocumentLayers.cpp) ----------
  // The canvas view (CanvasView::attach); none in documents without a canvas.
  std::shared_ptr<CanvasView> canvasView;
  // The installed bottom-to-top layer draw list for the frame at the playhead.
  LayerDrawList layerDrawList;
  // Where rebuilds take preview images from; none: loadFromFileHalfSize.
  std::function<QCoro::Task<QImage>(qint64 layer, qint64 drawing)> previewImageLoader;
  // Awaited between the decode of a drawing file and the use of its
  // picture: a test holds pictures back there, read but not yet handed
  // over, as a machine too busy to hand them over sooner does. None: no wait.
  std::function<QCoro::Task<void>()> decodeArrival;
  // Tool state of the document screen that the canvas reads.
  int currentTool = 0;  // Tool numbers: 0 brush, 1 eraser, 2 bucket, ...
  int previousTool = 0;
  // Makes the lasso the current tool (the one before becomes previousTool)
  // and saves both to the preferences; nothing when it already is.
  void switchToLasso();
  int frontBehindInside = 0;      // brush: 0 in front, 1 behind, 2 inside
  int frontBehindInsideFill = 1;  // bucket, the same
  int currentShape = 0;           // Shape
  int brushType = 1, eraseType = 1;
  int sample = 0;  // fill sample source: 0 drawing, 1 layer and above, 2 all
  // The brush colour components 0 to 255; the eyedropper and the colour panel
  // write them, the canvas paints with brushColor().
  int brushRed = 0, brushGreen = 0, brushBlue = 0;
  QRgb brushColor() const { return qRgb(brushRed & 255, brushGreen & 255, brushBlue & 255); }
  void setBrushRgb(QRgb c) { brushRed = qRed(c), brushGreen = qGreen(c), brushBlue = qBlue(c); }
  // Pen pressure and random dab rotation of the brush and of the eraser.
  bool pressureSensitiveBrush = true, pressureSensitiveEraser = true;
  bool randomizeRotationBrush = true, randomizeRotationEraser = true;
  int brushSize = 30, brushOpacity = 255, brushFlow = 128, brushSpacing = 20;
  int fillExpand = 3, fillBlur = 1, fillTolerance = 0, fillGap = 0;
  bool colorPanelBackgroundMode = false;
  bool rubberBandActive = false;
  // Onion skin.
  bool onionEnabled = false;
  int onionBack = 1, onionForward = 1;
  double onionOpacity = 0.25;
  QString tintBefore = QStringLiteral("Red"), tintAfter = QStringLiteral("Blue");
  Keyframe onionBackTransform, onionForwardTransform;

  // Rebuilds layerDrawList and asks the canvas to repaint. Rebuilds may
  // overlap; the newest one started wins. Nothing while layersReady
  // is false.
  QCoro::Task<void> refreshLayers();
  LayerListInput layerListInput();
  QCoro::Task<void> prefetchLayerImages();
  bool isStartOfClippingGroup(qint64 layer) const;
  bool isEndOfClippingGroup(qint64 layer) const;
  // A layer's alpha and blend mode now.
  LayerLook layerLook(qint64 layer) const;
  // One preview-sized drawing image with its onion (1 before, 2 after) and
  // cycle transforms, as every view of the layers and playback draw it.
  void drawDrawing(LayerCanvas &canvas, const QImage &image, LayerLook paint, int onionType = 0,
                   const std::optional<Cycle> &transform = std::nullopt,
                   std::optional<QRgb> tint = std::nullopt) const;
  QCoro::Task<void> onionToggle();
  QCoro::Task<void> onionTransformBackPressed();
  QCoro::Task<void> onionTransformForwardPressed();
  QCoro::Task<void> onionTransformResetPressed();
  // Runs the selecting handler of previousTool through the tool settings of
  // the screen; without one (a headless document) only the number changes.
  QCoro::Task<void> switchPrevious();
  // The tool settings of the canvas that shows this document, when one does;
  // they register and unregister themselves.
  ToolSettings *toolSettings = nullptr;

  // ---- cycles (DocumentCycles.cpp) --------------------------------------------------
  // Tells the timeline which cell to repaint (its cycle state changed); none
  // while no timeline is shown. Tests record it.
  std::function<void(qint64 layer, qint64 drawing)> invalidateCell;
  std::pair<qint64, qint64> getCycleRange(qint64 layer, qint64 drawing) const;
  bool isValidCycle(qint64 layer, qint64 drawing) const;
  // offset: the 1-based frame within the drawing (0 counts as 1).
  CycleTarget getCycleTarget(qint64 layer, qint64 drawing, qint64 offset) const;
  LoopTransform transformForCycle(const LoopTransform &t, qint64 layer, qint64 drawing, qint64 loop) const;
  LoopTransform transformDrawingsForCycle(const CycleTarget &target) const;
  QRectF transformDrawingsForCycleAndResize(const CycleTarget &target, const QRectF &rect) const;
  std::vector<std::pair<qint64, qint64>> getConsolidatedCycleTargets(qint64 layer, qint64 drawing) const;
  TargetRuns getConsolidatedCycleTargets(qint64 layer, qint64 drawing, qint64 from, qint64 to) const;
  // The cell's part-of-cycle flag is set from the answer.
  qint64 findPartofcycle(qint64 layer, qint64 drawing);
  // first and last are 1-based frame numbers (see timeline/UniqueFrames.h).
  std::vector<UniqueFrame> getUniqueFrames(qint64 first, qint64 last, bool cameraSplits) const;
  QCoro::Task<void> makeCyclePressed();
  QCoro::Task<void> makeCycle(qint64 n);
  QCoro::Task<void> removeCyclePressed();
  // field 1 to 5 of the current cycle's label.
  QCoro::Task<void> cycleChange(int field, QString text);
  QCoro::Task<void> cycleForwardChanged(int pingpong);
  // Inserting (+1) or deleting (-1) the current drawing changes the counts of
  // the cycles around it; answers the cycle drawings changed.
  std::vector<qint64> adjustCycles(qint64 delta, std::optional<std::vector<qint64>> drawings = std::nullopt);
  QCoro::Task<void> convertCycleToDrawings();
  // Splits the current drawing at the playhead into a blank part that
  // becomes current (recorded); what the cycle conversion splits with.
  QCoro::Task<bool> splitForCycleConversion();
  // The cycle controls of the document screen, kept as facts until the
  // screen shows them.
  struct CycleControls {
    bool shown = false;  // the cycle panel; the canvas is locked meanwhile
    QString makeRemoveTitle = QStringLiteral("Make\ncycle");
    QString repeats, x, y, scale;
    QString forwardTitle = QStringLiteral("Forward");
  } cycleControls;
  void enableAndDisableCycle();
  void setCycleForwardButtonText();

  // ---- camera keys (DocumentCamera.cpp) ----------------------------------------------
  // The number of key slots; always more than movieLength.
  qint64 keyframeSlots = 2;
  // A key dragged along the ruler: the camera of every frame meanwhile.
  std::optional<Keyframe> draggedKeyframe;
  static std::optional<Keyframe> copiedKeyframe;  // shared by every document
  QTransform cameraMatrix;
  double cameraScale = 1;
  double cameraRotation = 0;
  CameraKeys cameraKeys() const;
  bool keyframesExist() const;
  Keyframe keyAtFrame(qint64 frame, std::optional<bool> exist = std::nullopt) const;
  void transformForCamera();
  void extendKeyframeArray();
  void setKeyframeTo(const Keyframe &key, bool record = true);
  void setKeyframeTo_act(const Keyframe &key, bool merge, bool firstKey = false);
  QCoro::Task<void> setKeyframe();
  QCoro::Task<void> deleteKeyframe();
  QCoro::Task<void> copyKeyframe();
  QCoro::Task<void> pasteKeyframe();
  // side -1 the ease-in flag, 1 the ease-out flag of the key at the playhead.
  QCoro::Task<void> keyframeInterpolationChanged(int side, bool value);
  bool undo_cameraMove(CameraMoveAction &action);
  bool redo_cameraMove(CameraMoveAction &action);
  // The camera tool's buttons, kept as facts until the screen shows them.
  struct CameraButtons {
    bool keyAtPlayhead = false;  // delete and the ease buttons
    bool pasteEnabled = false;
    bool easeIn = true, easeOut = true;
    Keyframe fields;  // the camera at the playhead
  } cameraButtons;
  void enableAndDisableCameraButtons();

  // ---- sound layers, mix and player (DocumentSound.cpp) ------------------------------
  // A mix of the sound layers into "mixedAudio.wav" is being made; playback,
  // snippets and export wait while it is set. It stays set until the newest
  // mix asked for is loaded.
  bool mixingAudio = false;
  // The player of "mixedAudio.wav"; none when there is no mix.
  std::shared_ptr<XoAudioPlayer> audioPlayer;
  std::optional<std::chrono::microseconds> audioDuration;
  // Starts a mix in the background and returns. Overlapping requests share
  // nothing: each writes its own scratch file and only the newest one is
  // put in place and loaded.
  void mixAudio();
  // The inputs of a mix of the current sound layers.
  std::vector<sound::MixInput> mixInputs();
  // Sets a sound layer's duration and waveform (20 values a second).
  QCoro::Task<void> getWaveform(qint64 layer);
  // Cuts the current sound layer's clip at the playhead: the part after it
  // goes to a copy of the layer directly above (one undo step).
  QCoro::Task<void> splitAudio();
  // The colours of a layer's row controls: green for a sound layer.
  struct RowColours {
    QRgb background = 0;
    QRgb overlay = 0;
  };
  std::optional<RowColours> greenAudioLayer(qint64 layer);
  // The timeline's layer rows take the colours from here; tests record them.
  std::function<void(qint64 layer, RowColours)> rowColoursChanged;
  // Loads an existing "mixedAudio.wav" at opening; false (no player) when it
  // cannot be read.
  QCoro::Task<bool> openMixedAudio(QString path);
  bool undo_audioDuration(AudioDurationAction &action);
  bool redo_audioDuration(AudioDurationAction &action);
  // Applies a clip's lengths and in-point and remixes.
  void applyAudioDuration(qint64 layer, std::optional<qint64> leadIn, std::optional<qint64> clip,
                          std::optional<qint64> inPoint);
  // How long mixes and waveform runs may take is not bounded; these count
  // the requests so the newest wins.
  quint64 mixGeneration = 0;

  // ---- playback (DocumentPlayback.cpp) ----------------------------------------------
  struct PlayState;
  // One slot per movie frame: the preview shown there; the frames of one run
  // share one image.
  std::vector<std::shared_ptr<QImage>> playbackFrames;
  qint64 playFrame = 0;
  bool playbackStalled = false;
  std::shared_ptr<QImage> playbackImage;
  std::unique_ptr<QTimer> playbackTicker;
  qint64 framesShown = 0;
  bool nextFrameBusy = false;
  // Rendered previews in play order, oldest first.
  std::deque<std::shared_ptr<QImage>> previewQueue;
  qint64 previewQueueCap = 0;
  bool resyncAudioPending = false;
  // Where playback began; stopping puts the playhead back there.
  qint64 playbackStartedAt = 0;
  // Facts the timeline shows: the playhead thumb's colour, the rendering
  // indicator (shown while playing; its bars from renderedRuns), the
  // snapshots of the rows and the ruler, the play button's face.
  QRgb thumbColor = 0xFFFFFFFF;
  bool renderingIndicatorShown = false;
  bool rowsSnapshot = false, rulerSnapshot = false;
  // Width of the ruler in device pixels; the ruler is drawn from a snapshot
  // while playing when it fits one texture.
  std::function<double()> rulerDevicePixels;
  // Called when any of those facts changed.
  std::function<void()> playbackShown;
  // Called with each frame the clock puts on the canvas.
  std::function<void(qint64 frame)> frameShown;
  // The clock the ticker reads, in microseconds since the ticker started;
  // none: a monotonic clock. Tests drive it.
  std::function<qint64()> playbackClock;
  // The picture follows the sound: how far its clock has been moved (on top
  // of the ticker's) to show the frame the sound is at, and how often.
  qint64 pictureClockShiftUs = 0;
  qint64 pictureMovesToSound = 0;
  // Counts the starts, so that a start still waiting for its sound knows
  // whether a later one has taken over.
  quint64 playbackSession = 0;
  // Frames whose showing took longer than a frame (the sound played on).
  qint64 slowFramesShown = 0;
  // Where the sound is in the movie, in microseconds, while the device plays
  // it; none: the picture keeps its own clock. In the program the player's
  // own report (only when the ticker reads the monotonic clock); tests set it.
  std::function<std::optional<qint64>()> playbackSoundClock;
  std::optional<qint64> soundPositionForPicture() const;
  // The playback range as a loop of the sound.
  SoundStretch playbackSoundLoop() const;
  // Once a tick, after the frame finally shown: when the sound and the
  // picture clock have parted by a quarter of a frame, the picture clock is
  // moved to the sound, so that the next ticks hold or skip frames.
  void movePictureToSound(qint64 pictureClockUs);
  // Worker threads that compose previews.
  int previewThreads = 2;
  // Run on the worker before each preview's layers are drawn; none in the
  // program (tests make it fail as a worker short of memory would).
  std::function<void()> beforePreviewDrawing;
  // Runs of frames [first, last] that hold a preview.
  std::vector<std::pair<qint64, qint64>> renderedRuns() const;
  QCoro::Task<void> startPlayback();
  QCoro::Task<void> nextFrame(qint64 elapsedUs);
  void stopPlayback();
  void ifPlayingThenStop();
  // The play button and the play key.
  void playPressed();
  // The display is kept awake while playing.
  void keepDisplayAwake(bool on);
  void notifyPlayback() {
    if (timeline) timeline->playbackChanged();
    if (playbackShown) playbackShown();
  }
  QCoro::Task<bool> renderPass(std::shared_ptr<PlayState> st);
  QCoro::Task<std::shared_ptr<QImage>> renderPreview(std::shared_ptr<PlayState> st, qint64 i);
  bool validFrame(qint64 f) const { return f >= 0 && f < qint64(playbackFrames.size()); }

  // ---- scrubbing and snippets (DocumentScrub.cpp) ---------------------------------------
  QCoro::Task<void> scrub();
  void scrubScroll();
  // Where scrubScroll moves the view, or none: playhead p, frame width fw,
  // offset s, visible width V.
  static std::optional<double> scrubScrollTarget(qint64 p, double fw, double s, double V, qint64 movieLength);
  // Plays frames [f, f + n) of the mix and pauses; without f the current
  // drawing, at most a second of it.
  QCoro::Task<void> playAudioFrame(std::optional<qint64> f = std::nullopt,
                                   std::optional<qint64> n = std::nullopt);
  std::unique_ptr<QTimer> audioSnippetTimer;
  // The length of the latest snippet started, in microseconds.
  qint64 lastSnippetUs = 0;
  bool scrubHeld = false;
  // Drawings around the playhead are decoded ahead on worker threads into
  // the images cache (the current layer's at full size for editing, the
  // others at preview size), nearest frames first, so that a scrub finds
  // them there instead of waiting for a decode. A newer request supersedes
  // an older one; nothing is decoded while playing or exporting.
  void prefetchAroundPlayhead();
  // The cache keys a prefetch at frame `p` asks for, nearest frames first:
  // (layer, drawing, full size).
  struct PrefetchItem {
    qint64 layer = 0, drawing = 0;
    bool fullSize = false;
    bool operator==(const PrefetchItem &) const = default;
  };
  std::vector<PrefetchItem> prefetchPlan(qint64 p);
  // Frames on either side of the playhead (0: no prefetch).
  // Wide enough that a shot scrubbed back and forth is decoded whole while
  // the artist rests; the cache's room bounds it as well.
  qint64 prefetchFrames = 48;
  // Set where a screen shows the document: the decodes around the position
  // an open ends on start once the screen has painted its first frame
  // (a project of many drawings has many neighbours to decode, which would
  // compete with building and painting the screen), not at the open's end.
  bool prefetchAfterFirstFrame = false;
  // Decodes started by prefetches and not yet taken into the cache.
  int prefetchPending = 0;
  std::shared_ptr<std::atomic<quint64>> prefetchGeneration = std::make_shared<std::atomic<quint64>>(0);
  struct PrefetchRun;
  void submitPrefetch(const std::shared_ptr<PrefetchRun> &run);
  void takePrefetched(const std::shared_ptr<PrefetchRun> &run, size_t index, std::pair<QByteArray, QImage> r);
  // Parent of the watchers of decodes ahead; with it they go when the
  // document goes, and with them every result still on its way.
  std::unique_ptr<QObject> prefetchReceiver = std::make_unique<QObject>();
  // A file decoded for the cache: its identity when the decode started (see
  // loadFromFile) and the image; the identity is empty when the file is missing.
  static std::pair<QByteArray, QImage> decodeForCache(const QString &path, int width, int height,
                                                      bool fullSize);
  static QByteArray drawingFileIdentity(const QString &path);

  // ---- undo and redo (DocumentUndo.cpp) ------------------------------------------
  // The two lists and whether undo and redo are possible; the toolbar
  // buttons only show history.canUndo() and history.canRedo().
  UndoHistory history;
  // Stand-ins for canvas and timeline state that the undo steps read.
  bool cancellingGesture = false;
  bool lassoOutlineRunning = false;
  bool audioSnippetsEnabled = true;
  int pendingBackupWrites = 0;
  // Draws a recorded stroke into the drawing (the canvas's stroke engine).
  std::function<void(const Stroke &, QImage &)> strokeRenderer;
  // Why the latest undo or redo steps stopped, oldest first.
  QStringList undoFailures;

  void addAction(std::unique_ptr<Action> action);
  void limitUndoStack();
  void clearUndoneActions();
  void clearUndoLists();
  void loadFrameAct();
  // Starts writing the drawing being edited to a fresh backup in the
  // temporary folder and answers its name; waitForBackups waits for it.
  QString saveToBackup(bool png = false);
  // What a backup of the drawing holds: the drawing with a floating
  // selection drawn where it floats.
  QImage drawingForBackup() const;
  QCoro::Task<void> waitForBackups();
  QCoro::Task<void> undoPressed(bool inOrder = true);
  QCoro::Task<void> redoPressed(bool inOrder = true);
  QCoro::Task<void> undoAction(bool inOrder = false);
  // Re-records the canvas's picture of the drawing after an undo or redo step.
  void showUndoStepOnCanvas();
  QCoro::Task<void> redoAction(bool inOrder = false);
  // Handlers: false when the step could not be done (nothing was changed).
  QCoro::Task<bool> undo_stroke(Action &action);
  QCoro::Task<bool> redo_stroke(Action &action);
  QCoro::Task<bool> undo_labelchange(LabelChangeAction &action);
  QCoro::Task<bool> redo_labelchange(LabelChangeAction &action);
  QCoro::Task<bool> undo_deselectDrawings(DeselectDrawingsAction &action);
  QCoro::Task<bool> redo_deselectDrawings();
  QCoro::Task<bool> undo_selectDrawings();
  QCoro::Task<bool> redo_selectDrawings(SelectDrawingsAction &action);
  QCoro::Task<bool> undo_loadFrame(LoadFrameAction &action);
  QCoro::Task<bool> redo_loadFrame(LoadFrameAction &action);

  // ---- timing of drawings ---------------------------------------------------------
  // Navigation and the frame counter (DocumentNavigation.cpp).
  Drawing &getCurrentDrawing();
  qint64 firstFrameOfDrawing(qint64 layer, qint64 drawing) const;
  void setTime();
  void updateFrameCounter();
  QCoro::Task<void> loadFrame(bool record = true);
  QCoro::Task<void> loadNewDrawing(qint64 length);
  QCoro::Task<void> newBackground();
  QCoro::Task<void> drawingButtonPressed(qint64 layer, qint64 drawing);
  QCoro::Task<void> forwardPressed();
  QCoro::Task<void> backPressed();
  // The next and previous drawing commands: whole drawings even while the
  // flip buttons step frames; the frame commands step one frame.
  QCoro::Task<void> nextDrawing();
  QCoro::Task<void> previousDrawing();
  QCoro::Task<void> toNextFrame();
  QCoro::Task<void> toPreviousFrame();
  // "Frame: " playhead + 1 "/" movieLength.
  QString frameCounter;
  bool stepByFramePref = false;  // "stepbyframe"
  bool allowForwardPref = true;  // "allowforward"
  bool saveDrawingOnScrub = false;
  bool autoScrollToDrawing = true;
  // Called whenever what the timing controls show may have changed (the
  // window's status line listens).
  std::function<void()> timingShown;
  void timingChanged();

  // Lengths, link setting, labels, range and frame rate (DocumentTiming.cpp).
  int linkSetting = 0;  // "linksetting2"
  std::vector<qint64> ignoredLayers;
  // The "Drawing's duration:" field; 1 to timing::maxDrawingDuration.
  qint64 durationField = 1;
  qint64 playbackStartField = 1;
  qint64 playbackEndField = 1;
  QString linkButtonText;
  QCoro::Task<void> setDrawingDuration(qint64 length, std::optional<qint64> lay = std::nullopt,
                                       std::optional<qint64> dra = std::nullopt, bool affectCamera = true);
  QCoro::Task<void> setCurrentDrawingDuration(qint64 length);
  QCoro::Task<void> drawingDurationSliderChanged();
  QCoro::Task<void> increaseDuration();
  QCoro::Task<void> decreaseDuration();
  QCoro::Task<void> linkSettingChanged(int value);
  void setLinkSettingButton();
  QCoro::Task<void> setLabel(QString text);
  // Whether `text` as a label would differ from the current drawing's.
  bool labelDiffers(const QString &text) const;
  QCoro::Task<void> playbackRangeStartChanged(bool record = true);
  QCoro::Task<void> playbackRangeEndChanged(bool record = true);
  // The frame-rate popup's Okay with the text typed: true when applied;
  // otherwise the artist is told the allowed range.
  QCoro::Task<bool> changeFrameratePressed(QString text);
  // What the frame-rate box starts with: 24, or 23.976.
  QString framerateText() const;
  QCoro::Task<void> changeFramerate(double fps);

  // Adding, deleting and moving drawings (DocumentDrawings.cpp).
  bool addTypeOffered(int type) const;
  QCoro::Task<void> addDrawing(int type);
  QCoro::Task<bool> addDrawing2(int type);
  QCoro::Task<bool> addSplit(bool copy, bool atPlayhead);
  // Where a new drawing's image comes from: the canvas (encoded), a copy of
  // the blank PNG, or nothing (the caller puts a file there).
  enum class NewImage { canvas, blank, none };
  // False when the later files could not be renumbered (nothing changed).
  QCoro::Task<bool> newDrawing(qint64 layer, qint64 index, QString label, NewImage image = NewImage::canvas);
  QCoro::Task<void> deleteDrawing();
  QCoro::Task<bool> deleteDrawing2(DeleteDrawingAction *newaction = nullptr);
  QCoro::Task<void> deleteDrawingAct();
  QCoro::Task<bool> moveDrawingTo(qint64 from, qint64 to, qint64 layer);
  QCoro::Task<void> moveForward();
  QCoro::Task<void> moveBack();
  std::optional<std::vector<qint64>> canMoveMultiple(bool back) const;
  void scrollToDrawingAfterFrame() {}
  // Enabled states of the timing controls.
  bool durationFieldEnabled() const;
  bool previousEnabled() const;
  bool nextEnabled() const;
  bool deleteEnabled() const;
  bool labelEnabled() const;
  bool moveBackEnabled() const;
  bool moveForwardEnabled() const;
  // A transparent PNG of the canvas size, encoded once per size; new blank
  // drawings are copies of it.
  QString blankPngPath();
  // The work on the working copy's drawing files behind the drawing
  // commands (renumbering, parking, new drawings' files), in command order
  // on workers: the commands change the model, the cache and the screen at
  // once and never wait for the disk. Every reader of those files waits for
  // the work on its file (see FileWorkChain); saves and closes wait for all
  // of it. A failure stops the work behind it, is told to the artist and
  // keeps the project from being saved over the last saved version.
  FileWorkChain fileWork;
  // Queues renames inside a layer folder, applied in order on the file work,
  // never replacing a file; the images cache follows at once. On a failure
  // the done ones are put back.
  void renameDrawingFiles(qint64 layer, const timing::Renumbering &renumbering);
  // Queues the removal of the files of the drawings of `layer` marked in
  // `removed` (the layer's drawings as they are now) and the renumbering of
  // the others to their places among those kept, as one job on the file
  // work; the model is the caller's. Cached pictures of the layer go.
  void removeDrawingFiles(qint64 layer, std::vector<bool> removed);
  // Queues the making of a drawing's file by `make` (on a worker) on the
  // file work, after the work on `paths` and on the file; the drawing keeps
  // `image` until then, and a file not made counts as a failed write.
  void postDrawingFile(qint64 layer, qint64 drawing, QImage image, std::vector<QString> paths,
                       std::function<bool()> make, std::function<void(bool)> ended = {});
  // Renames one file without replacing an existing target; runs on the
  // file work's workers.
  static bool renameFileNoReplace(const QString &from, const QString &to);
  // Tests make the renames it answers true for fail; none by default.
  // Called on a worker.
  static std::function<bool(const QString &from, const QString &to)> renameFailsForTest;
  // Description files a command changed, written once at its end.
  void layerDataChanged(qint64 layer);
  void cameraChanged() { cameraDirty_ = true; }
  void writeChangedData();
  // Inside a batch the writes wait for the batch's end; `inBackground`
  // writes the layers' description files on a worker.
  void beginDataBatch() { ++dataBatch_; }
  void endDataBatch(bool inBackground = false);
  // The caption of the progress overlay while a long command runs; empty
  // otherwise.
  QString progressText;
  // Undo handlers of these commands (DocumentUndoTiming.cpp).
  QCoro::Task<bool> undo_deleteDrawing(DeleteDrawingAction &action);
  QCoro::Task<bool> redo_deleteDrawing();
  QCoro::Task<bool> undo_addDrawing(AddDrawingAction &action);
  QCoro::Task<bool> redo_addDrawing(AddDrawingAction &action);
  QCoro::Task<bool> undo_addForward(AddForwardAction &action);
  QCoro::Task<bool> redo_addForward();
  QCoro::Task<bool> undo_moveForward_redo_moveBack();
  QCoro::Task<bool> undo_moveBack_redo_moveForward();
  QCoro::Task<bool> undo_duration(DurationAction &action);
  QCoro::Task<bool> redo_duration(DurationAction &action);
  QCoro::Task<bool> undo_changeFramerate(FramerateAction &action);
  QCoro::Task<bool> redo_changeFramerate(FramerateAction &action);
  QCoro::Task<bool> undo_changeStart(ChangeStartAction &action);
  QCoro::Task<bool> redo_changeStart(ChangeStartAction &action);
  QCoro::Task<bool> undo_changeEnd(ChangeEndAction &action);
  QCoro::Task<bool> redo_changeEnd(ChangeEndAction &action);
  bool undo_linkSetting(LinkSettingAction &action);
  bool redo_linkSetting(LinkSettingAction &action);

  // ---- layers (DocumentLayerEdits.cpp, DocumentMerge.cpp) -----------------------------
  // The layer commands: 1 empty layer, 2 duplicate, 3 duplicate timing with
  // blank drawings, 4 move the selected drawings to a new layer (or split a
  // sound layer), 5 merge down, 6 delete, 7 a layer an importer wrote into
  // the next folder. `layer` defaults to the current layer.
  QCoro::Task<void> addLayerPressed(int kind, std::optional<qint64> layer = std::nullopt);
  QCoro::Task<void> addEmptyLayer();
  QCoro::Task<void> addLayerCopyDrawings(qint64 source, qint64 drawing);
  QCoro::Task<void> addLayerCopyTiming(qint64 source, qint64 drawing);
  // Fills the new current layer with the layers `upper` - 1 and `upper`
  // composed run by run, as `plan` cuts them; false (nothing written that
  // stays) on failure, and once `stopped` answers true (Escape or a quit),
  // after the runs under way have ended.
  QCoro::Task<bool> mergeLayerDown(qint64 upper, timing::MergePlan plan, std::function<bool()> stopped);
  QCoro::Task<void> deleteLayer(qint64 index);
  // Trades two layers' places and folders; false (nothing changed, the artist
  // told) when a folder could not be renamed.
  QCoro::Task<bool> swapLayers(qint64 a, qint64 b);
  QCoro::Task<void> moveLayerUp(qint64 index);
  QCoro::Task<void> moveLayerDown(qint64 index);
  QCoro::Task<void> toggleLayerLocked(qint64 index);
  QCoro::Task<void> toggleClippingMask(qint64 index);
  QCoro::Task<void> changeOpacity(qint64 index, int value, bool record = true);
  // The end of editing a layer's name (every loss of focus records).
  QCoro::Task<void> layerNameChanged(qint64 index, QString name);
  QCoro::Task<void> changeBgColor(QRgb colour);
  // A blend mode chosen in the layer menu.
  QCoro::Task<void> chooseBlendMode(qint64 index, const XoBlendMode *mode);
  // What the add-layer and layer menus offer for the current layer or the
  // layer of the menu.
  bool addLayerKindEnabled(int kind) const;
  QString liftEntryText() const;
  struct LayerMenuState {
    bool blendMode = false, clippingMask = false, lock = true, mergeDown = false, remove = false;
    bool moveUp = false, moveDown = false;
  };
  LayerMenuState layerMenuState(qint64 index) const;
  // The layer menu button's face: "lock", "..." for Normal, else the mode's
  // first letter.
  QString layerMenuButtonText(qint64 index) const;
  // While the opacity field of a sound layer is dragged the mix waits for
  // its release.
  bool opacityFieldDragging = false;
  // Workers of a merge; 0: as many as the processor and memory allow.
  int mergeWorkers = 0;
  // How many workers the latest merge used.
  int lastMergeWorkers = 0;
  QCoro::Task<bool> undo_addLayer(AddLayerAction &action);
  QCoro::Task<bool> redo_addLayer(AddLayerAction &action);
  QCoro::Task<bool> undo_deleteLayer(DeleteLayerAction &action);
  QCoro::Task<bool> redo_deleteLayer(DeleteLayerAction &action);
  QCoro::Task<bool> undo_redo_layerUp(Action &action);
  QCoro::Task<bool> undo_redo_layerDown(Action &action);
  QCoro::Task<bool> undo_toggleLayerLocked(LayerLockAction &action);
  QCoro::Task<bool> redo_toggleLayerLocked(LayerLockAction &action);
  QCoro::Task<bool> undo_clippingMask(ClippingMaskAction &action);
  QCoro::Task<bool> redo_clippingMask(ClippingMaskAction &action);
  QCoro::Task<bool> undo_blendMode(BlendModeAction &action);
  QCoro::Task<bool> redo_blendMode(BlendModeAction &action);
  QCoro::Task<bool> undo_layerName(LayerNameAction &action);
  QCoro::Task<bool> redo_layerName(LayerNameAction &action);
  QCoro::Task<bool> undo_layerOpacity(LayerOpacityAction &action);
  QCoro::Task<bool> redo_layerOpacity(LayerOpacityAction &action);
  QCoro::Task<bool> undo_changeBgColor(BgColorAction &action);
  QCoro::Task<bool> redo_changeBgColor(BgColorAction &action);

  // ---- import (DocumentImport.cpp, DocumentImportProject.cpp) -------------------------
  // Dropped or handed-over paths: a sound file first, else one video, else
  // one image (a floating selection) or several (a sequence), else a project
  // folder's layer chooser.
  QCoro::Task<void> importFiles(QStringList paths);
  QCoro::Task<void> importImagesAction();
  QCoro::Task<void> importVideoAction();
  QCoro::Task<void> importAudioAction();
  // A decoded image placed as a floating selection, shrunk to fit and centred.
  QCoro::Task<void> importImage2(QImage image);
  // One path: a video; several: an image sequence, which with `consolidate`
  // holds a run of identical images as one drawing. True when a layer was added.
  QCoro::Task<bool> importVideo2(QStringList paths, bool consolidate = false);
  // A sound file becomes a sound layer above the current layer.
  QCoro::Task<bool> importAudio2(QString path);
  static QStringList filesMatch(const QStringList &paths, const QStringList &extensions);
  // The menu's "Import project": the project panel, then the layer chooser.
  QCoro::Task<void> importProject();
  // Imports the listed layer folders of another project, in list order, each
  // above the one before; the caller brackets them as one undo step. Once
  // `stopped` answers true no further layer comes in (the caller takes back
  // those that did).
  QCoro::Task<void> importLayers(QString folder, std::vector<qint64> numbers, QStringList names,
                                 std::function<bool()> stopped = {});
  // The folder just copied to the next layer index becomes a layer above the
  // current one; `number` 0 is the other project's background.
  QCoro::Task<void> importLayer2(qint64 number);
  // Workers of a sequence import; 0: as many as the processor and memory allow.
  int importWorkers = 0;
  int lastImportWorkers = 0;
  // ---- export (DocumentExport.cpp) ----------------------------------------------------
  // Asks where to save, renders every distinct frame of the movie (or of the
  // playback range) through the camera and writes a PNG sequence, or
  // encodes an MP4 (the mix as its sound) or a GIF. Failures are told to the
  // artist; nothing is reported to the caller.
  QCoro::Task<void> render(ExportType kind, QString fileName, bool transparentBackground, bool rangeOnly,
                           double gifScale, int quality = 1);
  // Stops the export under way (Escape while it runs).
  void cancelExport();
  // Frames rendered side by side; 0: as many as the processor and the
  // memory allow, and never fewer than five in flight.
  int exportWorkers = 0;
  // How many worker threads the latest export used.
  int lastExportWorkers = 0;
  std::shared_ptr<ExportRun> exportRun;
  // ---- multi-selection of drawings (DocumentSelection.cpp, DocumentDuplicate.cpp) ------
  // The rubber band, made with the document.
  std::unique_ptr<SelectionBox> selectionBox;
  QCoro::Task<void> editMultiplePressed();
  void selectDrawingsInRange(qint64 f1, qint64 l1, qint64 f2, qint64 l2);
  QCoro::Task<void> loadSelectedDrawings(bool record = true);
  QCoro::Task<void> deselectDrawings(bool record = true);
  QCoro::Task<void> deselectifselected();
  QCoro::Task<void> ifSelectingThenCancel();
  // Cell colours by selection (the timeline paints them).
  void tintSelectedDrawings();
  void setCellColor(qint64 layer, qint64 drawing, QRgb colour);
  QCoro::Task<void> duplicateAfterMultipleSelected(bool user = true);
  void leaveGivenUpDuplicate(UndoHistory::List keptRedo, bool changedBefore);
  QCoro::Task<void> liftSelected();
  // The drawing range [first, last] that "Copy cycle" remembered.
  std::optional<std::pair<qint64, qint64>> copiedCycleRange;
  bool undo_ignoreLayers(IgnoreLayersAction &action);
  QCoro::Task<void> redo_duplicateMultiple();
  // Why the latest end of a multi-selection left drawings unwritten (their
  // backup copy failed); empty when every drawing was written.
  QStringList deselectFailures;
  // Copying a PNG into a backup folder; tests replace it to fail.
  virtual bool copyIntoBackup(const QString &from, const QString &to);

  // ---- colour panel, presets, canvas size dialog (document/screen) --------------------
  // Told after the brush or background colour changed outside the colour
  // panel (a pick, an undo, a preset), so the panel shows it.
  std::function<void()> onColorSourceChanged;
  // The colour panel of this document's screen, made with its first view.
  std::shared_ptr<ColorPanel> colorpanel;
  // The brush and eraser presets, made on first use.
  std::shared_ptr<ToolPresetManager> brushPresetManager, eraserPresetManager;
  // The flattened picture handed from cropResize to the dialog.
  QImage cropResizeImage;
  // Saves the drawing being edited, flattens the project for the preview and
  // opens the resize or crop/expand dialog through `showDialog`.
  QCoro::Task<void> cropResize(std::function<QCoro::Task<void>(std::shared_ptr<Document>)> showDialog);

  bool validLayer(qint64 layer) const { return layer >= 0 && layer < qint64(layers.size()); }
  bool validDrawing(qint64 layer, qint64 drawing) const {
    return validLayer(layer) && drawing >= 0 && drawing < qint64(layers[size_t(layer)].drawings.size());
  }
  // The current layer's current drawing; none when there is no such drawing.
  Drawing *currentCell() {
    if (!validDrawing(currentLayer, currentDrawing)) return nullptr;
    return &layers[size_t(currentLayer)].drawings[size_t(currentDrawing)];
  }

 protected:
  // The two steps of a save that swap whole folders; tests replace them to
  // fail at a chosen point.
  virtual bool copyFolder(const QString &from, const QString &to);
  virtual bool moveFolder(const QString &from, const QString &to);
  // Renames one layer folder without replacing an existing one; tests
  // replace it to fail at a chosen rename.
  virtual bool renameLayerFolder(const QString &from, const QString &to);

 private:
  QCoro::Task<void> renumberFiles(QString dir, std::vector<QString> sources, std::vector<QString> targets);
  QCoro::Task<void> renumberLayerFolders();
  // Folder renames in order; on the first failure the done ones are put
  // back and the failed source is answered (empty: all done).
  QString renameLayerFolders(const std::vector<std::pair<QString, QString>> &renames);
  // Takes the layer at `index` out, its folder moved to `parked`, the layers
  // above renumbered; false (nothing changed, the artist told) on failure.
  QCoro::Task<bool> removeLayerAt(qint64 index, QString parked);
  // Puts `layer` in at `index` from the folder `parked`, the layers from
  // there up renumbered.
  QCoro::Task<bool> insertLayerAt(qint64 index, Layer layer, QString parked);
  QCoro::Task<void> showPosition(qint64 layer, qint64 drawing, qint64 frame);

  friend class CanvasChangedFlag;
  void recoveryTimerFired();
  // The queued step of a background write: starts the drawing's write and
  // brings the description files up to date, both on workers.
  QCoro::Task<void> writeRecoveryCopy();
  // data.txt and the current layer's layerData.txt, each left alone when
  // unchanged; false when one could not be written.
  bool writeRecoveryDescriptions();
  // Edits of the drawing counted, and the count its file holds.
  quint64 drawingEdits_ = 0, drawingEditsStored_ = 0;
  // A save is running: it reports failed drawing writes itself.
  bool saveRunning_ = false;
  // The notice of a failed drawing write is on the screen.
  bool unwrittenNoticeUp_ = false;
  bool recoveryQueued_ = false;
  bool recoveryStopped_ = false;
  bool hostGone_ = false;
  int recoveryRunning_ = 0;
  // Dies with the document: queued steps check it before touching it.
  std::shared_ptr<int> recoveryToken_ = std::make_shared<int>(0);

  DocumentHost *host_;
  std::unique_ptr<DocumentHost> ownHost_;
  std::vector<qint64> layerDataDirty_;
  bool cameraDirty_ = false;
  int dataBatch_ = 0;
};

}  // namespace zt
