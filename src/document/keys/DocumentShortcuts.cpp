/*
 * Runs the keyboard commands that need a check or a second step around a document call. The
 * commands that touch the document lock its weak pointer first and end quietly when it is gone;
 * the lock then keeps the document alive across their awaits. Whether a command applies is decided
 * when it runs, from the control rules, the lasso mode or the current tool. Zoom and tool size act
 * through the callbacks the screen lends.
 */
#include "document/keys/DocumentShortcuts.h"

#include <algorithm>
#include <cmath>

#include "document/Await.h"
#include "document/ControlStates.h"
#include "document/Document.h"
#include "document/canvas/CanvasView.h"
#include "document/canvas/ToolSettings.h"

namespace zt::keys {

// From fit with 137 percent shown, the snap gives 125, so zooming in lands on 150 and zooming out
// on 125. A zoom already set is not snapped: 110 goes to 135 or 85.
int zoomStep(int z, double shownPercent, int maxZoom, bool in) {
  const bool fromFit = z == 0;
  if (fromFit) z = int(std::lround(shownPercent - std::fmod(shownPercent, 25.0)));
  if (in)
    z += 25;
  else if (!fromFit)
    z -= 25;
  // The inner max keeps the bounds of std::clamp in order when maxZoom is below 25; the result is
  // then 25.
  return std::clamp(z, 25, std::max(25, maxZoom));
}

namespace DocumentShortcuts {

namespace {
ControlStates statesOf(const Document &d) {
  return rules::all(controlSnapshot(d));
}

QCoro::Task<void> zoom(CommandTarget t, bool in) {
  ScreenCommands *s = t.screen.get();
  if (!s || !s->zoomPercent || !s->viewScale || !s->setZoom) co_return;
  const double dpr = s->devicePixelRatio ? s->devicePixelRatio() : 1.0;
  const int max = s->maxZoom ? s->maxZoom() : 1000;
  // The shown scale is turned into device pixels: a view scale of 0.5 at a ratio of 2 counts as
  // 100 percent.
  s->setZoom(zoomStep(s->zoomPercent(), s->viewScale() * 100.0 * dpr, max, in));
}

QCoro::Task<void> toolSize(CommandTarget t, int delta) {
  auto d = t.document.lock();
  if (!d || !t.screen || !t.screen->stepToolSize) co_return;
  if (d->currentTool == ToolId::brush || d->currentTool == ToolId::eraser)
    t.screen->stepToolSize(d->currentTool, delta);
}
}  // namespace

QCoro::Task<void> selectTool(CommandTarget t, int tool) {
  auto d = t.document.lock();
  if (!d) co_return;
  if (d->toolSettings) {
    QPointer<ToolSettings> tools = d->toolSettings;
    ZT_AWAIT(tools->selectTool(tool));
  } else {
    // previousTool changes only on a real switch; choosing the current tool again would otherwise
    // overwrite it with that same tool.
    if (d->currentTool != tool) d->previousTool = d->currentTool;
    d->currentTool = tool;
  }
}

QCoro::Task<void> zoomIn(CommandTarget t) {
  return zoom(t, true);
}
QCoro::Task<void> zoomOut(CommandTarget t) {
  return zoom(t, false);
}
QCoro::Task<void> increaseBrushSize(CommandTarget t) {
  return toolSize(t, 1);
}
QCoro::Task<void> decreaseBrushSize(CommandTarget t) {
  return toolSize(t, -1);
}

QCoro::Task<void> increaseDuration(CommandTarget t) {
  auto d = t.document.lock();
  if (!d || !statesOf(*d).durationSlider.enabled) co_return;
  ZT_AWAIT(d->increaseDuration());
}

QCoro::Task<void> decreaseDuration(CommandTarget t) {
  auto d = t.document.lock();
  if (!d || !statesOf(*d).durationSlider.enabled) co_return;
  ZT_AWAIT(d->decreaseDuration());
}

QCoro::Task<void> nextDrawing(CommandTarget t) {
  auto d = t.document.lock();
  if (!d) co_return;
  ZT_AWAIT(d->nextDrawing());
}

QCoro::Task<void> previousDrawing(CommandTarget t) {
  auto d = t.document.lock();
  if (!d) co_return;
  ZT_AWAIT(d->previousDrawing());
}

QCoro::Task<void> toNextFrame(CommandTarget t) {
  auto d = t.document.lock();
  if (!d) co_return;
  ZT_AWAIT(d->toNextFrame());
}

QCoro::Task<void> toPreviousFrame(CommandTarget t) {
  auto d = t.document.lock();
  if (!d) co_return;
  ZT_AWAIT(d->toPreviousFrame());
}

QCoro::Task<void> commandakey(CommandTarget t) {
  auto d = t.document.lock();
  if (!d || !statesOf(*d).selectAll.enabled || d->canvasInLassoMode()) co_return;
  // The switch to the lasso is awaited, so the selection starts only once the tool has changed.
  if (d->currentTool != ToolId::lasso) ZT_AWAIT(selectTool(t, ToolId::lasso));
  ZT_AWAIT(d->selectAllPressed());
}

QCoro::Task<void> commandshiftakey(CommandTarget t) {
  auto d = t.document.lock();
  if (!d || !statesOf(*d).selectAll.enabled || !d->canvasInLassoMode()) co_return;
  ZT_AWAIT(d->selectNonePressed());
}

QCoro::Task<void> deletekey(CommandTarget t) {
  auto d = t.document.lock();
  if (!d || !d->canvasInLassoMode()) co_return;
  ZT_AWAIT(d->deleteSelection());
}

// The copy button is offered while a selection floats.
QCoro::Task<void> commandxkey(CommandTarget t) {
  auto d = t.document.lock();
  if (!d || !d->canvasInLassoMode()) co_return;
  // The copy has to finish before the deletion, which takes away what is being copied.
  ZT_AWAIT(d->copyPressed());
  ZT_AWAIT(d->deleteSelection());
}

QCoro::Task<void> commandvkey(CommandTarget t) {
  auto d = t.document.lock();
  if (!d) co_return;
  ZT_AWAIT(d->pastePressed());
}

QCoro::Task<void> commandckey(CommandTarget t) {
  auto d = t.document.lock();
  if (!d || !d->canvasInLassoMode()) co_return;
  ZT_AWAIT(d->copyPressed());
}

}  // namespace DocumentShortcuts

}  // namespace zt::keys
