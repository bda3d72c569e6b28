/*
 * Keeps a document's tool settings in step with the preferences and carries out the switch from
 * one tool to another. The values themselves live on the Document; a setter changes the field and
 * saves it at once, while restoreFromPrefs fills the fields without saving. A tool handler
 * typically notes the tool being left, stops playback, lets the host settle unfinished work,
 * stores the new tool and then tells the host to update the screen and cursor. Handlers suspend
 * while the host or the view works, so the order of steps around each await matters.
 */
#include "document/canvas/ToolSettings.h"

#include <algorithm>

#include "document/Await.h"
#include "document/Document.h"
#include "document/canvas/CanvasView.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace zt {

namespace {
// The key must be spelled as in restoreFromPrefs, or the saved value is not found again.
void save(const char *key, PrefValue v) {
  savePrefsNow({{QString::fromLatin1(key), v}});
}
}  // namespace

ToolSettings::ToolSettings(Document &document, ToolHost *host, QObject *parent)
    : QObject(parent), document_(document), host_(host) {
  // The document points back at this object, which is how other code reaches the handlers. The
  // host is called without a null check, so it must exist whenever a handler runs.
  document_.toolSettings = this;
  brushColorSaveTimer_.setSingleShot(true);
  brushColorSaveTimer_.setInterval(200);
  connect(&brushColorSaveTimer_, &QTimer::timeout, this, [this] {
    // Reads the colour when the timer fires, not when it was started, so a run of quick changes
    // stores just the last one.
    savePrefsNow({{QStringLiteral("brushred"), document_.brushRed},
                  {QStringLiteral("brushgreen"), document_.brushGreen},
                  {QStringLiteral("brushblue"), document_.brushBlue}});
  });
}

ToolSettings::~ToolSettings() {
  // Another ToolSettings may have registered itself on the document since; its pointer must
  // survive this one's end.
  if (document_.toolSettings == this) document_.toolSettings = nullptr;
}

// Stores nothing: the caller sets currentTool beforehand.
void ToolSettings::announceTool(int tool) {
  host_->toolChanged(tool);
  host_->setcursor();
}

int ToolSettings::currentTool() const {
  return document_.currentTool;
}
int ToolSettings::previousTool() const {
  return document_.previousTool;
}
void ToolSettings::setCurrentTool(int v) {
  document_.currentTool = v, save("currentTool", v);
}
void ToolSettings::setPreviousTool(int v) {
  document_.previousTool = v, save("previousTool", v);
}
void ToolSettings::setCurrentShape(int v) {
  document_.currentShape = v, save("currentShape", v);
}
void ToolSettings::setSample(int v) {
  document_.sample = v, save("sample", v);
}
void ToolSettings::setFrontBehindInside(int v) {
  // 0 in front, 1 behind, 2 inside: a preset file may hold any number.
  v = std::clamp(v, 0, 2);
  document_.frontBehindInside = v, save("frontbehind", v);
}
void ToolSettings::setFrontBehindInsideFill(int v) {
  document_.frontBehindInsideFill = v, save("frontbehindfill", v);
}
void ToolSettings::setBrushTypeValue(int v) {
  document_.brushType = v, save("brushtype", v);
}
void ToolSettings::setEraseTypeValue(int v) {
  document_.eraseType = v, save("erasetype", v);
}
void ToolSettings::setPressureSensitiveBrush(bool v) {
  document_.pressureSensitiveBrush = v, save("pressureSensitiveBrush", v);
}
void ToolSettings::setPressureSensitiveEraser(bool v) {
  document_.pressureSensitiveEraser = v, save("pressureSensitiveEraser", v);
}
void ToolSettings::setRandomizeRotationBrush(bool v) {
  document_.randomizeRotationBrush = v, save("randomizeRotation", v);
}
void ToolSettings::setRandomizeRotationEraser(bool v) {
  document_.randomizeRotationEraser = v, save("randomizeRotationEraser", v);
}

// Every tool but the eraser reports the brush's flag; randomizeRotation divides them the same way.
bool ToolSettings::pressureSensitive() const {
  return document_.currentTool == ToolId::eraser ? document_.pressureSensitiveEraser
                                                 : document_.pressureSensitiveBrush;
}
bool ToolSettings::randomizeRotation() const {
  return document_.currentTool == ToolId::eraser ? document_.randomizeRotationEraser
                                                 : document_.randomizeRotationBrush;
}

void ToolSettings::restoreFromPrefs(int brushCount) {
  // The lower bound of 1 keeps the clamp range valid even for a brushCount of 0 or 1. With 5
  // brushes top is 4, so a stored type of 9 becomes 4 and a stored 0 becomes 1.
  const int top = std::max(1, brushCount - 1);
  Document &d = document_;
  d.currentTool = getPrefs("currentTool", 0);
  d.previousTool = getPrefs("previousTool", 0);
  d.currentShape = getPrefs("currentShape", 0);
  d.sample = getPrefs("sample", 0);
  d.frontBehindInside = std::clamp(getPrefs("frontbehind", 0), 0, 2);
  d.frontBehindInsideFill = getPrefs("frontbehindfill", 1);
  d.brushType = std::clamp(getPrefs("brushtype", 1), 1, top);
  d.eraseType = std::clamp(getPrefs("erasetype", 1), 1, top);
  d.brushRed = getPrefs("brushred", 0);
  d.brushGreen = getPrefs("brushgreen", 0);
  d.brushBlue = getPrefs("brushblue", 0);
  d.pressureSensitiveBrush = getPrefs("pressureSensitiveBrush", true);
  d.pressureSensitiveEraser = getPrefs("pressureSensitiveEraser", true);
  d.randomizeRotationBrush = getPrefs("randomizeRotation", true);
  d.randomizeRotationEraser = getPrefs("randomizeRotationEraser", true);
}

void ToolSettings::rememberToolLeftBehind(int selecting) {
  // Must run before setCurrentTool. Selecting the current tool again leaves previousTool alone;
  // otherwise switchPrevious would have nowhere to go back to.
  if (document_.currentTool != selecting) setPreviousTool(document_.currentTool);
}

void ToolSettings::setModeNone() {
  if (document_.canvasView) document_.canvasView->setMode(Mode::none);
}

void ToolSettings::drawCanvas() {
  if (document_.canvasView) document_.canvasView->drawCanvas();
}

QCoro::Task<void> ToolSettings::setbrush() {
  if (document_.canvasView) {
    auto view = document_.canvasView;
    ZT_AWAIT(view->setbrush());
  }
}

// Unfinished work is settled while currentTool still names the old tool; the new tool's type and
// flags reach the view before drawCanvas and setbrush run. freezeUI and unfreezeUI must stay
// paired, so an early return added in between has to unfreeze as well.
QCoro::Task<void> ToolSettings::brushOrEraser(int tool) {
  rememberToolLeftBehind(tool);
  host_->freezeUI();
  host_->stopPlayback();
  ZT_AWAIT(host_->ifLassoThenCancel());
  setModeNone();
  const bool brush = tool == ToolId::brush;
  const int type = brush ? document_.brushType : document_.eraseType;
  if (document_.canvasView) document_.canvasView->brushType = type;
  ZT_AWAIT(host_->setBrushType(type));
  if (auto view = document_.canvasView) {
    view->pressureSensitive = brush ? document_.pressureSensitiveBrush : document_.pressureSensitiveEraser;
    view->randomizeRotation = brush ? document_.randomizeRotationBrush : document_.randomizeRotationEraser;
  }
  setCurrentTool(tool);
  drawCanvas();
  ZT_AWAIT(setbrush());
  host_->toolChanged(tool);
  host_->setcursor();
  host_->unfreezeUI();
}

QCoro::Task<void> ToolSettings::brushPressed2() {
  return brushOrEraser(ToolId::brush);
}
QCoro::Task<void> ToolSettings::erasePressed2() {
  return brushOrEraser(ToolId::eraser);
}

QCoro::Task<void> ToolSettings::bucketPressed() {
  rememberToolLeftBehind(ToolId::bucket);
  host_->stopPlayback();
  ZT_AWAIT(host_->ifLassoThenCancel());
  setModeNone();
  setCurrentTool(ToolId::bucket);
  drawCanvas();
  ZT_AWAIT(setbrush());
  host_->toolChanged(ToolId::bucket);
  host_->setcursor();
}

QCoro::Task<void> ToolSettings::lassoPressed() {
  const int leaving = document_.currentTool;
  rememberToolLeftBehind(ToolId::lasso);
  host_->stopPlayback();
  // This path skips ifLassoThenCancel and setModeNone, so a selection made before panning can
  // still be moved afterwards. Pressing lasso while it is already current takes the other path,
  // which commits the selection.
  if (leaving == ToolId::pan || leaving == ToolId::zoom || leaving == ToolId::rotate) {
    // Looking around does not end a selection: it stays floating.
    setCurrentTool(ToolId::lasso);
    drawCanvas();
  } else {
    ZT_AWAIT(host_->ifLassoThenCancel());
    setModeNone();
    setCurrentTool(ToolId::lasso);
    drawCanvas();
    ZT_AWAIT(setbrush());
    host_->resetTransformSettings();
  }
  host_->toolChanged(ToolId::lasso);
  host_->setcursor();
}

QCoro::Task<void> ToolSettings::viewTool(int tool) {
  rememberToolLeftBehind(tool);
  host_->stopPlayback();
  // Stored before the await, unlike in the drawing tools, because the host hands the pointer of an
  // unfinished stroke over to the new tool.
  setCurrentTool(tool);
  host_->toolChanged(tool);
  ZT_AWAIT(host_->ifLassoOrDrawingThenFinish());
  host_->setcursor();
}

QCoro::Task<void> ToolSettings::panPressed() {
  return viewTool(ToolId::pan);
}
QCoro::Task<void> ToolSettings::zoomPressed() {
  return viewTool(ToolId::zoom);
}
QCoro::Task<void> ToolSettings::rotatePressed() {
  return viewTool(ToolId::rotate);
}

QCoro::Task<void> ToolSettings::cameraButtonPressed() {
  // The button toggles. From the brush (0), the first press makes camera (10) current and 0
  // previous; the second selects the brush again, whose handler records 10 as previous.
  if (document_.currentTool == ToolId::camera) {
    ZT_AWAIT(switchPrevious());
    host_->enableAndDisableCycle();
    co_return;
  }
  // Camera is ruled out here by the test above, so this never makes camera its own previous tool.
  // If it were, switchPrevious would lead straight back into this handler.
  setPreviousTool(document_.currentTool);
  host_->stopPlayback();
  ZT_AWAIT(host_->ifLassoThenCancel());
  setCurrentTool(ToolId::camera);
  setModeNone();
  drawCanvas();
  host_->toolChanged(ToolId::camera);
  host_->enableAndDisableCameraButtons();
  host_->setcursor();
}

QCoro::Task<void> ToolSettings::eyedropperPressed() {
  if (document_.currentTool != ToolId::brush && document_.currentTool != ToolId::bucket) co_return;
  host_->stopPlayback();
  ZT_AWAIT(host_->ifLassoThenCancel());
  if (auto view = document_.canvasView) {
    // The eyedropper is a mode on top of the brush or bucket, so currentTool and previousTool stay
    // as they are. It is set after ifLassoThenCancel, which also ends an eyedropper in progress.
    view->setMode(Mode::eyedrop);
    view->eyedropperActive = true;
  }
  host_->setcursor();
}

QCoro::Task<void> ToolSettings::selectTool(int tool) {
  switch (tool) {
    case ToolId::brush:
      ZT_AWAIT(brushPressed2());
      break;
    case ToolId::eraser:
      ZT_AWAIT(erasePressed2());
      break;
    case ToolId::bucket:
      ZT_AWAIT(bucketPressed());
      break;
    case ToolId::lasso:
      ZT_AWAIT(lassoPressed());
      break;
    case ToolId::pan:
      ZT_AWAIT(panPressed());
      break;
    case ToolId::zoom:
      ZT_AWAIT(zoomPressed());
      break;
    case ToolId::rotate:
      ZT_AWAIT(rotatePressed());
      break;
    // Not a plain selection: with camera already current, this switches back to the previous tool.
    case ToolId::camera:
      ZT_AWAIT(cameraButtonPressed());
      break;
    case ToolId::onionBack:
      ZT_AWAIT(document_.onionTransformBackPressed());
      break;
    case ToolId::onionForward:
      ZT_AWAIT(document_.onionTransformForwardPressed());
      break;
    default:
      break;
  }
}

QCoro::Task<void> ToolSettings::switchPrevious() {
  // The handler selected here records the tool being left as the new previousTool, so calling this
  // twice returns to the starting tool.
  const int tool = document_.previousTool;
  ZT_AWAIT(selectTool(tool));
}

QCoro::Task<void> ToolSettings::brushSelected(int index) {
  if (document_.canvasView) document_.canvasView->brushType = index;
  if (document_.currentTool == ToolId::brush)
    setBrushTypeValue(index);
  else
    setEraseTypeValue(index);
  ZT_AWAIT(host_->setBrushType(index));
  host_->setcursor();
}

// Leaves the document and view->brushType untouched, so the stored type shows again when
// brushOrEraser next runs.
QCoro::Task<void> ToolSettings::showBrushType(int index) {
  ZT_AWAIT(host_->setBrushType(index));
  host_->setcursor();
}

// Builds the values for the current tool, then pushes them to the view under the same flags.
// Fields whose flag is false hold only their defaults: for the bucket, brushSize stays 30 whatever
// the document says. For the eraser the result is still filled in and returned, but the view is
// left alone.
CanvasToolValues ToolSettings::setBrushColor(bool shouldSave) {
  Document &d = document_;
  const int tool = d.currentTool;
  CanvasToolValues v;
  v.color = d.brushColor();
  if (tool != ToolId::lasso) {
    v.setColor = true;
    if (tool == ToolId::bucket) {
      v.setFill = true;
      v.fillExpand = d.fillExpand;
      v.fillBlur = d.fillBlur;
      v.fillTolerance = d.fillTolerance;
      v.fillGap = d.fillGap;
    } else if (tool != ToolId::eraser) {
      // The brush, and the tools that do not draw, show the brush's size.
      v.setBrushSize = true;
      v.brushSize = d.brushSize;
    }
  }
  v.opacity = d.brushOpacity;
  v.flow = d.brushFlow;
  v.spacing = d.brushSpacing;
  v.brushType = tool == ToolId::brush ? d.brushType : d.eraseType;
  // The eraser keeps its own size, opacity, flow and spacing: the colour
  // panel may call this whatever the tool, and the brush's values must not
  // replace the eraser's until the brush is selected again.
  if (auto view = d.canvasView; view && tool != ToolId::eraser) {
    if (v.setColor) view->strokePaint.color = v.color;
    if (v.setFill) {
      view->fillExpand = v.fillExpand;
      view->fillBlur = v.fillBlur;
      view->fillTolerance = v.fillTolerance;
      view->fillGap = v.fillGap;
    }
    if (v.setBrushSize) {
      view->brushSize = v.brushSize;
      // Needed after a new size, since the outline cursor depends on it.
      host_->refreshBrushCursor();
    }
    view->opacity = v.opacity;
    view->flow = v.flow;
    view->spacing = v.spacing;
    view->brushType = v.brushType;
  }
  // Passing false does not cancel a save already pending; that one still writes the colour current
  // when it fires.
  if (shouldSave) brushColorSaveTimer_.start();  // restarting replaces a pending save
  // Runs for every tool and also when nothing is saved.
  if (d.onColorSourceChanged) d.onColorSourceChanged();
  return v;
}

}  // namespace zt
