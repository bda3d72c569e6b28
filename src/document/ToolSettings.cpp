/*
 * Keeps one document's tool state and turns a tool choice into an ordered run of host calls. The
 * setters change a member and write its preference at once, and restoreFromPrefs reads the same
 * keys back. A handler such as bucketPressed notes the tool being left, stops playback, lets the
 * host settle work in progress, records the new tool and then has the canvas, screen and cursor
 * follow. selectTool maps a number to its handler, and switchPrevious sends previousTool_ through
 * it. The handlers are coroutines, so members can change while one of them waits.
 */
#include "document/ToolSettings.h"

#include <algorithm>

#include "document/Await.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace zt {

namespace {
// The key has to be spelled exactly as in restoreFromPrefs, or the setting falls back to its
// default at the next restore.
void save(const char *key, PrefValue v) { savePrefsNow({{QString::fromLatin1(key), v}}); }
}  // namespace

ToolSettings::ToolSettings(ToolHost *host, QObject *parent) : QObject(parent), host_(host) {
  brushColorSaveTimer_.setSingleShot(true);
  brushColorSaveTimer_.setInterval(200);
  // The channels are read when the timer fires, not when it was started, so a drag through many
  // colours ends in one write holding the last one.
  connect(&brushColorSaveTimer_, &QTimer::timeout, this, [this] {
    savePrefsNow({{QStringLiteral("brushred"), brushRed},
                  {QStringLiteral("brushgreen"), brushGreen},
                  {QStringLiteral("brushblue"), brushBlue}});
  });
}

void ToolSettings::setCurrentTool(int v) { currentTool_ = v, save("currentTool", v); }
void ToolSettings::setPreviousTool(int v) { previousTool_ = v, save("previousTool", v); }
void ToolSettings::setCurrentShape(int v) { currentShape_ = v, save("currentShape", v); }
void ToolSettings::setSample(int v) { sample_ = v, save("sample", v); }
// The stored keys here and below differ from the member names ("frontbehind", "brushtype");
// renaming one would orphan the values users have already saved.
void ToolSettings::setFrontBehindInside(int v) { frontBehindInside_ = v, save("frontbehind", v); }
void ToolSettings::setFrontBehindInsideFill(int v) { frontBehindInsideFill_ = v, save("frontbehindfill", v); }
void ToolSettings::setBrushTypeValue(int v) { brushType_ = v, save("brushtype", v); }
void ToolSettings::setEraseTypeValue(int v) { eraseType_ = v, save("erasetype", v); }
void ToolSettings::setPressureSensitiveBrush(bool v) {
  pressureSensitiveBrush_ = v, save("pressureSensitiveBrush", v);
}
void ToolSettings::setPressureSensitiveEraser(bool v) {
  pressureSensitiveEraser_ = v, save("pressureSensitiveEraser", v);
}
void ToolSettings::setRandomizeRotationBrush(bool v) { randomizeRotationBrush_ = v, save("randomizeRotation", v); }
void ToolSettings::setRandomizeRotationEraser(bool v) {
  randomizeRotationEraser_ = v, save("randomizeRotationEraser", v);
}

// Only the eraser has flags of its own; with any other tool current, the brush's flag is the
// answer.
bool ToolSettings::pressureSensitive() const {
  return currentTool_ == Tool::eraser ? pressureSensitiveEraser_ : pressureSensitiveBrush_;
}
bool ToolSettings::randomizeRotation() const {
  return currentTool_ == Tool::eraser ? randomizeRotationEraser_ : randomizeRotationBrush_;
}

// Assigns the members directly instead of through the setters, which would write each value
// straight back.
void ToolSettings::restoreFromPrefs(int brushCount) {
  // Keeps the upper bound at 1 or more, since std::clamp needs low <= high. With 5 brushes top is
  // 4, so a stored type of 9 becomes 4; with 0 or 1 brushes top is 1.
  const int top = std::max(1, brushCount - 1);
  currentTool_ = getPrefs("currentTool", 0);
  previousTool_ = getPrefs("previousTool", 0);
  currentShape_ = getPrefs("currentShape", 0);
  sample_ = getPrefs("sample", 0);
  frontBehindInside_ = getPrefs("frontbehind", 0);
  frontBehindInsideFill_ = getPrefs("frontbehindfill", 1);
  brushType_ = std::clamp(getPrefs("brushtype", 1), 1, top);
  eraseType_ = std::clamp(getPrefs("erasetype", 1), 1, top);
  brushRed = getPrefs("brushred", 0);
  brushGreen = getPrefs("brushgreen", 0);
  brushBlue = getPrefs("brushblue", 0);
  pressureSensitiveBrush_ = getPrefs("pressureSensitiveBrush", true);
  pressureSensitiveEraser_ = getPrefs("pressureSensitiveEraser", true);
  randomizeRotationBrush_ = getPrefs("randomizeRotation", true);
  randomizeRotationEraser_ = getPrefs("randomizeRotationEraser", true);
}

// Must run before setCurrentTool, while currentTool_ still names the old tool. Choosing the tool
// that is already current leaves previousTool_ alone, so switchPrevious still has another tool to
// go back to.
void ToolSettings::rememberToolLeftBehind(int selecting) {
  if (currentTool_ != selecting) setPreviousTool(currentTool_);
}

QCoro::Task<void> ToolSettings::brushOrEraser(int tool) {
  rememberToolLeftBehind(tool);
  host_->freezeUI();
  host_->stopPlayback();
  // The selection is settled while currentTool_ still holds the old tool; setCurrentTool follows
  // further down.
  ZT_AWAIT(host_->ifLassoThenCancel());
  host_->setModeNone();
  const bool brush = tool == Tool::brush;
  const int type = brush ? brushType_ : eraseType_;
  host_->setCanvasBrushType(type);
  ZT_AWAIT(host_->setBrushType(type));
  host_->setCanvasToolFlags(brush ? pressureSensitiveBrush_ : pressureSensitiveEraser_,
                            brush ? randomizeRotationBrush_ : randomizeRotationEraser_);
  setCurrentTool(tool);
  host_->drawCanvas();
  // Comes after setCurrentTool because the host prepares the paints for whichever tool is current.
  ZT_AWAIT(host_->setbrush());
  host_->toolChanged(tool);
  host_->setcursor();
  host_->unfreezeUI();
}

QCoro::Task<void> ToolSettings::brushPressed2() { return brushOrEraser(Tool::brush); }
QCoro::Task<void> ToolSettings::erasePressed2() { return brushOrEraser(Tool::eraser); }

QCoro::Task<void> ToolSettings::bucketPressed() {
  rememberToolLeftBehind(Tool::bucket);
  host_->stopPlayback();
  ZT_AWAIT(host_->ifLassoThenCancel());
  host_->setModeNone();
  setCurrentTool(Tool::bucket);
  host_->drawCanvas();
  ZT_AWAIT(host_->setbrush());
  host_->toolChanged(Tool::bucket);
  host_->setcursor();
}

QCoro::Task<void> ToolSettings::lassoPressed() {
  // Taken before setCurrentTool overwrites it, as the choice below depends on the tool being left.
  const int leaving = currentTool_;
  rememberToolLeftBehind(Tool::lasso);
  host_->stopPlayback();
  if (leaving == Tool::pan || leaving == Tool::zoom || leaving == Tool::rotate) {
    // Looking around does not end a selection: it stays floating.
    setCurrentTool(Tool::lasso);
    // This path skips ifLassoThenCancel, which would commit the floating selection, and also
    // setModeNone, setbrush and the transform reset. Going lasso, pan, lasso therefore returns to
    // the same selection.
    host_->drawCanvas();
  } else {
    ZT_AWAIT(host_->ifLassoThenCancel());
    host_->setModeNone();
    setCurrentTool(Tool::lasso);
    host_->drawCanvas();
    ZT_AWAIT(host_->setbrush());
    host_->resetTransformSettings();
  }
  host_->toolChanged(Tool::lasso);
  host_->setcursor();
}

// Unlike the drawing tools, a view tool becomes current before the await, because the host hands
// the pointer of an unfinished stroke over to the new tool.
QCoro::Task<void> ToolSettings::viewTool(int tool) {
  rememberToolLeftBehind(tool);
  host_->stopPlayback();
  setCurrentTool(tool);
  host_->toolChanged(tool);
  ZT_AWAIT(host_->ifLassoOrDrawingThenFinish());
  host_->setcursor();
}

QCoro::Task<void> ToolSettings::panPressed() { return viewTool(Tool::pan); }
QCoro::Task<void> ToolSettings::zoomPressed() { return viewTool(Tool::zoom); }
QCoro::Task<void> ToolSettings::rotatePressed() { return viewTool(Tool::rotate); }

// Works as a toggle. From the brush (0) the first press stores 0 as previous and 10 as current;
// the second goes through switchPrevious to the brush handler, leaving 0 current and 10 previous.
QCoro::Task<void> ToolSettings::cameraButtonPressed() {
  if (currentTool_ == Tool::camera) {
    ZT_AWAIT(switchPrevious());
    host_->enableAndDisableCycle();
    co_return;
  }
  setPreviousTool(currentTool_);
  host_->stopPlayback();
  ZT_AWAIT(host_->ifLassoThenCancel());
  setCurrentTool(Tool::camera);
  host_->setModeNone();
  host_->drawCanvas();
  host_->toolChanged(Tool::camera);
  host_->enableAndDisableCameraButtons();
  host_->setcursor();
}

QCoro::Task<void> ToolSettings::eyedropperPressed() {
  // The eyedropper is a canvas mode on top of the brush or bucket, so currentTool_ and
  // previousTool_ stay as they are.
  if (currentTool_ != Tool::brush && currentTool_ != Tool::bucket) co_return;
  host_->stopPlayback();
  ZT_AWAIT(host_->ifLassoThenCancel());
  host_->setModeEyedrop();
  host_->setcursor();
}

QCoro::Task<void> ToolSettings::selectTool(int tool) {
  switch (tool) {
    case Tool::brush: ZT_AWAIT(brushPressed2()); break;
    case Tool::eraser: ZT_AWAIT(erasePressed2()); break;
    case Tool::bucket: ZT_AWAIT(bucketPressed()); break;
    case Tool::lasso: ZT_AWAIT(lassoPressed()); break;
    case Tool::pan: ZT_AWAIT(panPressed()); break;
    case Tool::zoom: ZT_AWAIT(zoomPressed()); break;
    case Tool::rotate: ZT_AWAIT(rotatePressed()); break;
    case Tool::camera: ZT_AWAIT(cameraButtonPressed()); break;
    // Moving between the two onion tools keeps previousTool_: brush, onionBack, onionForward still
    // has the brush to return to.
    case Tool::onionBack:
      if (currentTool_ != Tool::onionBack && currentTool_ != Tool::onionForward) setPreviousTool(currentTool_);
      ZT_AWAIT(host_->onionTransformBackPressed());
      break;
    case Tool::onionForward:
      if (currentTool_ != Tool::onionBack && currentTool_ != Tool::onionForward) setPreviousTool(currentTool_);
      ZT_AWAIT(host_->onionTransformForwardPressed());
      break;
    default: break;
  }
}

// The handler records the tool it leaves, so repeated calls swap two tools: with bucket (2)
// current and brush (0) previous, one call gives 0 and 2, the next 2 and 0.
QCoro::Task<void> ToolSettings::switchPrevious() {
  const int tool = previousTool_;
  ZT_AWAIT(selectTool(tool));
}

QCoro::Task<void> ToolSettings::brushSelected(int index) {
  host_->setCanvasBrushType(index);
  if (currentTool_ == Tool::brush)
    setBrushTypeValue(index);
  else
    setEraseTypeValue(index);
  ZT_AWAIT(host_->setBrushType(index));
  host_->setcursor();
}

// Gathers values without touching the canvas itself. A set flag left false tells the caller to
// ignore the matching fields, which then may hold mere defaults; opacity, flow, spacing and
// brushType have no flag and are filled for every tool.
CanvasToolValues ToolSettings::setBrushColor(bool shouldSave) {
  CanvasToolValues v;
  // The mask keeps the low eight bits and does not clamp: 300 would become 44. qRgb sets alpha to
  // 255.
  v.color = qRgb(brushRed & 255, brushGreen & 255, brushBlue & 255);
  if (currentTool_ != Tool::lasso) {
    v.setColor = true;
    if (currentTool_ == Tool::bucket) {
      v.setFill = true;
      v.fillExpand = fillExpandSlider;
      v.fillBlur = fillBlurSlider;
      v.fillTolerance = fillToleranceSlider;
      v.fillGap = fillGapSlider;
    } else if (currentTool_ != Tool::eraser) {
      // The brush, and the tools that do not draw, show the brush's size.
      v.setBrushSize = true;
      v.brushSize = brushSizeSlider;
    }
  }
  v.opacity = hundredTo255(brushOpacitySlider);
  v.flow = hundredTo255(brushFlowSlider);
  v.spacing = brushSpacingSlider;
  // The same split as in brushSelected: the brush has its own type, and any other tool uses the
  // eraser's.
  v.brushType = currentTool_ == Tool::brush ? brushType_ : eraseType_;
  if (shouldSave) brushColorSaveTimer_.start();  // restarting replaces a pending save
  return v;
}

}  // namespace zt
