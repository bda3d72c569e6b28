// Restoring the tool settings and panel flags into one document's screen.
// Settings are shared by every open project and stored the moment they
// change; each time a screen is shown they are read back through the same
// handlers a user's change runs, with preference writes held off so the
// restoring itself stores nothing.

#include <algorithm>

#include "document/Await.h"
#include "document/ControlStates.h"
#include "document/canvas/CanvasView.h"
#include "document/canvas/CanvasWidget.h"
#include "document/canvas/ToolSettings.h"
#include "document/screen/DocumentScreen.h"
#include "utils/Prefs.h"

namespace zt {

namespace {

// A field's value, then its change handler as if the user had set it.
void valueAndHandler(TextSlider &field, qint64 value) {
  field.setValue(value);
  if (field.onChange) field.onChange();
}

}  // namespace

QCoro::Task<void> DocumentScreen::restoreSettings() {
  auto d = document.lock();
  if (!d) co_return;
  PrefsWriteBlock restoring;

  // Panel flags: set to the opposite, then the toggle flips them back and
  // tints its button.
  d->toolOptionsVisible = !getPrefs("brushsettingsvisible", false);
  toolOptionsToggle();
  d->colorPanelVisible = getPrefs("colorpanelvisible", false);
  d->timelineVisible = !getPrefs("timelinevisible", true);
  timelineToggle();

  valueAndHandler(brushSizeSlider, getPrefs("brushsize", qint64(5)));
  valueAndHandler(eraserSizeSlider, getPrefs("erasersize", qint64(20)));
  valueAndHandler(fillExpandSlider, getPrefs("fillexpand", qint64(3)));
  valueAndHandler(fillBlurSlider, getPrefs("fillblur", qint64(1)));
  valueAndHandler(fillToleranceSlider, getPrefs("filltolerance", qint64(0)));
  valueAndHandler(fillGapSlider, getPrefs("fillgap", qint64(0)));

  // Tips: held to the tips loaded, the background tip 0 excluded.
  const int tips = d->canvasView ? d->canvasView->shapes.count() : 0;
  const int top = std::max(1, tips - 1);
  d->brushType = std::clamp(getPrefs("brushtype", 1), 1, top);
  d->eraseType = std::clamp(getPrefs("erasetype", 1), 1, top);
  d->brushRed = getPrefs("brushred", 0);
  d->brushGreen = getPrefs("brushgreen", 0);
  d->brushBlue = getPrefs("brushblue", 0);
  valueAndHandler(brushOpacitySlider, getPrefs("brushOpacity2", qint64(100)));
  valueAndHandler(brushFlowSlider, getPrefs("brushFlow", qint64(100)));
  valueAndHandler(brushSpacingSlider, getPrefs("brushspacing", qint64(20)));
  valueAndHandler(brushSmoothingSlider, getPrefs("brushsmoothing", qint64(0)));
  if (d->toolSettings) d->toolSettings->setBrushColor(false);

  valueAndHandler(eraserOpacitySlider, getPrefs("eraseOpacity", qint64(100)));
  valueAndHandler(eraserFlowSlider, getPrefs("eraseFlow", qint64(100)));
  valueAndHandler(eraserSpacingSlider, getPrefs("erasespacing", qint64(20)));
  valueAndHandler(eraserSmoothingSlider, getPrefs("erasesmoothing", qint64(0)));
  d->pressureSensitiveBrush = getPrefs("pressureSensitiveBrush", true);
  d->pressureSensitiveEraser = getPrefs("pressureSensitiveEraser", true);
  d->randomizeRotationBrush = getPrefs("randomizeRotation", true);
  d->randomizeRotationEraser = getPrefs("randomizeRotationEraser", true);
  featherSlider.setValue(getPrefs("feather", qint64(0)));
  if (d->canvasView) d->canvasView->setFeather(int(featherSlider.value));

  // The stored tool, selected afresh: with its own tool already current the
  // camera and the onion transforms would turn back to the previous tool,
  // which restoring must not do. A stored onion transform needs onion skin.
  const int tool = getPrefs("currentTool", 0), previous = getPrefs("previousTool", 0);
  const bool onion = getPrefs("onion", false);
  d->previousTool = previous;
  if (d->toolSettings) {
    d->currentTool = -1;
    ZT_AWAIT(d->toolSettings->selectTool(rules::toolToRestore(tool, previous, onion)));
    if (!(d = document.lock())) co_return;
  } else {
    d->currentTool = rules::toolToRestore(tool, previous, onion);
  }
  d->previousTool = previous;
  if (d->onionEnabled != onion) ZT_AWAIT(d->onionToggle());

  d->onionBack = getPrefs("onionback", 1);
  d->onionForward = getPrefs("onionforward", 1);
  d->frontBehindInside = std::clamp(getPrefs("frontbehind", 0), 0, 2);
  d->frontBehindInsideFill = getPrefs("frontbehindfill", 1);
  d->sample = getPrefs("sample", 0);
  d->linkSetting = std::clamp(getPrefs("linksetting2", 0), 0, 3);
  d->setLinkSettingButton();
  lassoFillCheckbox.setChecked(getPrefs("lassoFill", false));
  if (lassoFillCheckbox.onChange) lassoFillCheckbox.onChange();
  d->currentShape = std::clamp(getPrefs("currentShape", 0), 0, 5);
  if (canvas) {
    canvas->refreshBrushCursor();
    canvas->refreshEraseCursor();
  }
  d->refreshScreen();
}

}  // namespace zt
