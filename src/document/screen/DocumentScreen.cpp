/*
 * Sets up the document screen's controls, connects them to the document and keeps what they show
 * in step with it. Construction runs build for looks and ranges, then wire for the handlers. From
 * then on a press or a changed field reaches the document through `queue`, which waits behind
 * earlier commands, through `now`, which acts at once and refreshes, or by a direct call. attach
 * makes the document own the screen and asks for a refresh after queued actions. refresh then
 * reads the document and its canvas view and writes the controls, so a handler changes the
 * document and leaves the display to refresh.
 */
#include "document/screen/DocumentScreen.h"

#include <QLabel>
#include <algorithm>
#include <cmath>

#include "controls/OutsideText.h"
#include "controls/Shell.h"
#include "document/Await.h"
#include "document/canvas/CanvasView.h"
#include "document/canvas/CanvasWidget.h"
#include "document/canvas/ToolSettings.h"
#include "document/screen/ColorPanel.h"
#include "document/screen/DocumentMenus.h"
#include "document/screen/LayerMenu.h"
#include "document/screen/MenuEntryPoints.h"
#include "document/screen/ScreenGeometry.h"
#include "document/screen/ScreenImages.h"
#include "document/screen/StateCues.h"
#include "paint/Onion.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace zt {

namespace {

// Sets the plain fields without asking for a redraw, which suits build; showZoomDirection, which
// changes a picture later, invalidates the button itself. The name and the bitmap are set as a
// pair and have to stay one. `inset` is the space around the picture, `margin` the space around
// the button.
void look(XoButton &b, const QString &image, double inset = 0, CornerRadii radii = CornerRadii::all(6),
          QMarginsF margin = {}) {
  b.image = image;
  b.bitmap = screenImage(image);
  b.imagePadding = inset;
  b.borderRadius = radii;
  b.padding = margin;
}

// Writes the field directly; captions that change later go through setText.
void caption(XoButton &b, const QString &text) {
  b.text = text;
}

void dropdown(XoButton &b, double indent = 20, double arrow = 40) {
  b.dropdown = true;
  b.leftPadding = indent;
  b.arrowWidth = arrow;
}

void field(TextSlider &s, std::optional<QString> prefix, std::optional<QString> suffix, qint64 min,
           std::optional<qint64> max, bool overlay, bool onRelease) {
  s.prefix = std::move(prefix);
  s.suffix = std::move(suffix);
  s.min = min;
  // No maximum means the largest 64-bit number, so the field has no practical upper limit.
  s.max = max ? *max : std::numeric_limits<qint64>::max();
  s.showOverlay = overlay;
  // The flag is turned round here: a field passed true for `onRelease` does not report while it is
  // being dragged.
  s.liveOnChange = !onRelease;
  // The field starts at its minimum. build runs before wire, so none of the handlers below is
  // attached yet and nothing reaches the document.
  s.setValue(min);
}

QLabel *textLabel(const QString &text, double size, Qt::Alignment align) {
  auto *l = plainLabel(new QLabel(text));
  kit::setUnitFont(l, kit::font(size, 600));
  l->setAlignment(align);
  l->setStyleSheet(QStringLiteral("color: #FFF5D5; background: transparent;"));
  // Lets presses through to whatever lies under the label.
  l->setAttribute(Qt::WA_TransparentForMouseEvents);
  return l;
}

// A field being dragged or typed into keeps what the artist is doing.
void showValue(TextSlider &s, qint64 v) {
  // refresh runs after each queued action, so without this test a half-typed number would be
  // replaced by the document's. The text controller may be null, in which case only dragging
  // counts.
  if (s.dragging || (s.textController && s.textController->hasFocus())) return;
  s.setValue(v);
}

// The transform fields show a selection's place, rotation and scale as
// whole numbers within their range; the selection keeps its own value.
qint64 selectionFieldValue(double v, double low = -5000, double high = 5000) {
  // A NaN would pass through the clamp unchanged, and converting it to an integer is undefined.
  if (!std::isfinite(v)) return 0;
  // The fraction is dropped toward zero and the result held in range: 12.9 gives 12, -0.6 gives 0
  // and 7200.5 gives 5000.
  return qint64(std::clamp(std::trunc(v), low, high));
}

bool differsFromIdentity(const Keyframe &k) {
  // The comparison is exact, so even a tiny offset counts as a transform and brings up the reset
  // button.
  const Keyframe id = identityOnionTransform();
  return k.x != id.x || k.y != id.y || k.zoom != id.zoom || k.rotation != id.rotation;
}

}  // namespace

DocumentScreen::DocumentScreen(std::shared_ptr<Document> d)
    : document(d),
      pressureCheckbox(QStringLiteral("Pressure sensitivity"), Qt::AlignTop | Qt::AlignLeft),
      randomRotationCheckbox(QStringLiteral("Randomize rotation"), Qt::AlignBottom | Qt::AlignLeft),
      lassoFillCheckbox(QStringLiteral(" Fill by lasso selection")) {
  // Ranges and starting values have to be in place before wire attaches the handlers.
  build();
  wire();
  // Undo and Redo follow the history whoever changes it.
  UndoHistory::Hooks hooks = UndoHistory::defaultHooks();
  // Only this hook is replaced; the others keep their defaults. It sets the same two states as
  // refresh does, but without waiting for the next refresh.
  hooks.changed = [this] {
    if (auto d = document.lock()) {
      undoButton.setEnabled(d->history.canUndo());
      redoButton.setEnabled(d->history.canRedo());
    }
  };
  d->history.setHooks(std::move(hooks));
}

DocumentScreen::~DocumentScreen() {
  // build makes the two wrappers with plain `new` and no parent, so they are deleted here.
  delete onionLabel;
  delete durationLabel;
}

DocumentScreen &DocumentScreen::attach(const std::shared_ptr<Document> &d) {
  auto screen = std::make_unique<DocumentScreen>(d);
  DocumentScreen &s = *screen;
  // The document owns the screen from here on, and the reference taken above stays valid because
  // only the pointer moves. The hooks below hold the document weakly: a strong pointer stored in
  // the document itself would keep it alive for ever.
  d->screen = std::move(screen);
  // Whatever route queued a command (toolbar, keys, menus, undo and redo
  // alike), the screen shows the state it left, from this one place.
  std::weak_ptr<Document> weak = d;
  // A change made at once, outside the queue (a scrub, a setting), runs the
  // rules itself; the screen shows their answer the same way.
  d->controlStatesChanged = [weak] {
    if (auto doc = weak.lock()) doc->refreshScreen();
  };
  onEveryActionFinished([weak] {
    auto doc = weak.lock();
    // The result says whether the document still exists: false once it is gone, but true while it
    // is open without a screen to refresh.
    if (!doc) return false;
    if (doc->screen) doc->refreshScreen();
    return true;
  });
  // The colour panel lives with the screen's controls, shown or not: the
  // eyedropper and the presets route colours through it.
  if (!d->colorpanel) {
    // A panel that is already there is kept, so attaching again does not read the saved colours a
    // second time.
    d->colorpanel = std::make_shared<ColorPanel>(*d);
    d->colorpanel->loadSavedColors();
  }
  return s;
}

DocumentScreen *DocumentScreen::of(Document &d) {
  // Gives null when the document has no screen or one of another type, so callers have to check
  // the result.
  return dynamic_cast<DocumentScreen *>(d.screen.get());
}

// ---- construction ------------------------------------------------------------------------

void DocumentScreen::build() {
  // The menu bar's Edit items follow these five: a change of their state
  // rebuilds the root, and with it the menus.
  for (XoButton *b : {&undoButton, &redoButton, &selectAllButton, &deleteSelectionButton, &copyButton})
    b->inMenuBar = true;
  // These two are text boxes used as labels: not editable, with box and border fully transparent.
  for (XoTextbox *t : {&projectInfoLabel, &frameCounterLabel}) {
    t->setEditable(false);
    t->labelShadow = true;
    t->boxColor = 0;
    t->borderColor = 0;
    t->styleColor = QColor::fromRgba(kit::cream);
  }
  projectInfoLabel.style = kit::font(12, 500);
  frameCounterLabel.style = kit::font(16, 500);
  frameCounterLabel.textAlign = Qt::AlignHCenter;

  // Toolbar.
  look(settingsButton, QStringLiteral("images/ic_gear@2x.png"), 5);
  caption(addLayerButton, QStringLiteral("Add\nlayer"));
  caption(addDrawingButton, QStringLiteral("Add\ndrawing"));
  caption(timelineButton, QStringLiteral("Timeline"));
  caption(toolOptionsButton, QStringLiteral("Tool options"));
  // The four drawing tools form a two by two block. Each margin leaves one unit on the sides
  // facing a neighbour, the brush at right and bottom, the eraser at left and bottom, so two
  // neighbours stand two units apart. Only outer corners are rounded: brush and eraser at the top,
  // and zoom and pan at the bottom of the row below.
  look(brushButton, QStringLiteral("images/ic_brush@2x.png"), 3, {6, 0, 0, 0}, QMarginsF(0, 0, 1, 1));
  look(eraserButton, QStringLiteral("images/ic_erase@2x.png"), 3, {0, 6, 0, 0}, QMarginsF(1, 0, 0, 1));
  look(bucketButton, QStringLiteral("images/ic_bucket@2x.png"), 3, CornerRadii::all(0),
       QMarginsF(0, 1, 1, 0));
  look(lassoButton, QStringLiteral("images/ic_lasso@2x.png"), 2, CornerRadii::all(0), QMarginsF(1, 1, 0, 0));
  look(zoomButton, QStringLiteral("images/Zoom In-50.png"), 0, {0, 0, 0, 6});
  look(rotateButton, QStringLiteral("images/ic_rotate.png"), 0, CornerRadii::all(0));
  look(panButton, QStringLiteral("images/ic_hand@2x.png"), 0, {0, 0, 6, 0});
  dropdown(zoomMenuButton, 10, 30);
  dropdown(rotationMenuButton, 10, 30);
  look(undoButton, QStringLiteral("images/ic_action_undo@2x.png"), 1);
  look(redoButton, QStringLiteral("images/ic_action_redo@2x.png"), 1);
  look(playButton, QStringLiteral("images/ic_action_play@2x.png"), 5);
  caption(onionButton, QStringLiteral("Onion skin"));
  look(onionBackTransformButton, QStringLiteral("images/icons8-drag-90.png"), 3);
  look(onionForwardTransformButton, QStringLiteral("images/icons8-drag-90.png"), 3);
  look(onionTransformResetButton, QStringLiteral("images/ic_action_undo@2x.png"), 3);
  // Hidden until refresh finds an onion-skin transform that differs from the identity; the button
  // then replaces the "Onion skin" label.
  onionTransformResetButton.isVisible = false;
  onionLabelText = textLabel(QStringLiteral("Onion skin"), 12.5 * 0.8, Qt::AlignCenter);
  onionLabel = new DisableableWidget(onionLabelText);
  for (XoSlider *s : {&onionBackSlider, &onionForwardSlider}) {
    s->min = 0;
    s->wholeNumbers = true;
  }
  // The drawings before grow towards the left, away from those after.
  onionBackSlider.mirrored = true;

  // Timeline controls.
  hiddenFeaturesButton.color = 0;
  durationLabelText =
      textLabel(QStringLiteral("Drawing's\nduration:"), 12.5, Qt::AlignRight | Qt::AlignVCenter);
  durationLabel = new DisableableWidget(durationLabelText);
  // No fixed prefix or suffix is given, because the word after the number depends on it: 1 frame,
  // 2 frames.
  field(durationSlider, std::nullopt, std::nullopt, 1, std::nullopt, false, false);
  durationSlider.singularSuffix = QStringLiteral(" frame");
  durationSlider.pluralSuffix = QStringLiteral(" frames");
  durationSlider.freezeTimelineScroll = true;
  dropdown(linkSettingButton, 10, 30);
  field(playbackStartSlider, QStringLiteral("Start:"), std::nullopt, 1, std::nullopt, false, false);
  field(playbackEndSlider, QStringLiteral("End:"), std::nullopt, 1, std::nullopt, false, false);
  for (TextSlider *s : {&playbackStartSlider, &playbackEndSlider}) s->style = kit::font(13, 500);
  caption(deleteDrawingButton, QStringLiteral("Delete\ndrawing"));
  caption(labelDrawingButton, QStringLiteral("Label\ndrawing"));
  caption(makeCycleButton, QStringLiteral("Make\ncycle"));
  caption(removeCycleButton, QStringLiteral("Remove\ncycle"));
  removeCycleButton.isVisible = false;
  caption(editMultipleButton, QStringLiteral("Edit\nmultiple"));
  look(moveBackButton, QStringLiteral("images/ic_moveback.png"), 3);
  look(moveForwardButton, QStringLiteral("images/ic_moveforward.png"), 3);
  look(cameraButton, QStringLiteral("images/icons8-video-call-100.png"), 1);
  // A starting value only; showTimelineZoom works out the real minimum from the visible width and
  // the movie's length.
  timelineZoomSlider.min = 0;
  timelineZoomSlider.wholeNumbers = false;
  timelineZoomSlider.sizeFactor = 0.55;

  // Tool options.
  look(eyedropperButton, QStringLiteral("images/ic_colorpicker@2x.png"), 10);
  brushShapeButton.isTinted = true;
  brushShapeButton.color = 0xFF000000;
  brushShapeButton.imagePadding = 3;
  // The brush, eraser and fill fields pass true at the end and so do not report during a drag.
  // Each of their reports stops playback, redraws the cursors and stores a preference. The
  // transform and cycle fields further down report live.
  field(brushSizeSlider, QStringLiteral("Brush size:"), QStringLiteral("px"), 1, 300, true, true);
  field(brushOpacitySlider, QStringLiteral("Opacity:"), QStringLiteral("%"), 0, 100, true, true);
  field(brushFlowSlider, QStringLiteral("Flow:"), QStringLiteral("%"), 0, 100, true, true);
  field(brushSpacingSlider, QStringLiteral("Spacing:"), QStringLiteral("%"), 1, 100, true, true);
  field(brushSmoothingSlider, QStringLiteral("Smoothing:"), std::nullopt, 0, 100, true, true);
  dropdown(frontBehindButton);
  shapeButton.imagePadding = 5;
  field(eraserSizeSlider, QStringLiteral("Erase size:"), QStringLiteral("px"), 1, 300, true, true);
  field(eraserOpacitySlider, QStringLiteral("Opacity:"), QStringLiteral("%"), 0, 100, true, true);
  field(eraserFlowSlider, QStringLiteral("Flow:"), QStringLiteral("%"), 0, 100, true, true);
  field(eraserSpacingSlider, QStringLiteral("Spacing:"), QStringLiteral("%"), 1, 100, true, true);
  field(eraserSmoothingSlider, QStringLiteral("Smoothing:"), std::nullopt, 0, 100, true, true);
  lassoFillCheckbox.fontSize = 14;
  field(fillExpandSlider, QStringLiteral("Expand fill:"), QStringLiteral("px"), 0, 20, true, true);
  field(fillBlurSlider, QStringLiteral("Blur fill:"), QStringLiteral("px"), 0, 20, true, true);
  field(fillToleranceSlider, QStringLiteral("Tolerance:"), std::nullopt, 0, 255, true, true);
  field(fillGapSlider, QStringLiteral("Close gaps:"), QStringLiteral("px"), 0, 20, true, true);
  dropdown(sampleButton);
  caption(selectAllButton, QStringLiteral("Select all"));
  caption(deleteSelectionButton, QStringLiteral("Delete"));
  caption(copyButton, QStringLiteral("Copy"));
  // Nothing can be copied until refresh has read the state of the selection from the canvas.
  copyButton.isEnabled = false;
  caption(pasteButton, QStringLiteral("Paste"));
  // These limits match the ones selectionFieldValue applies when refresh shows a selection. If one
  // side changes, the other has to follow, for rotation and scale as well.
  field(xTranslateSlider, QStringLiteral("X translate:"), QStringLiteral("px"), -5000, 5000, false, false);
  field(yTranslateSlider, QStringLiteral("Y translate:"), QStringLiteral("px"), -5000, 5000, false, false);
  field(rotateSlider, QStringLiteral("Rotate:"), QStringLiteral("°"), -360, 360, false, false);
  field(scaleSlider, QStringLiteral("Scale:"), QStringLiteral("%"), 0, 1000, false, false);
  caption(flipHorizontalButton, QStringLiteral("Flip horizontal"));
  caption(flipVerticalButton, QStringLiteral("Flip vertical"));
  field(featherSlider, QStringLiteral("Feather:"), QStringLiteral("px"), 0, 20, true, true);
  caption(addKeyButton, QStringLiteral("Add key"));
  caption(deleteKeyButton, QStringLiteral("Delete key"));
  caption(copyKeyButton, QStringLiteral("Copy key"));
  caption(pasteKeyButton, QStringLiteral("Paste key"));
  easeInButton.imagePadding = easeOutButton.imagePadding = 7;
  // The same two pictures serve both ease buttons; this one shows them turned round, as
  // showEaseMenu does for side 1.
  easeOutButton.mirrored = true;
  // Drawing on a locked layer or a cycle turns these off; the artist still
  // sees which tool is current and what each button is, only dimmed.
  for (XoButton *b : {&brushButton, &eraserButton, &bucketButton, &lassoButton, &easeInButton, &easeOutButton})
    b->disabledOpacity = dimmedOpacity;
  // A cycle count has a minimum of 1 and no upper limit.
  field(cycleCountSlider, std::nullopt, std::nullopt, 1, std::nullopt, false, false);
  dropdown(cycleDirectionButton);
  caption(cycleDirectionButton, QStringLiteral("Forward"));
  field(cycleXOffsetSlider, QStringLiteral("X offset:"), QStringLiteral("px"), -5000, 5000, false, false);
  field(cycleYOffsetSlider, QStringLiteral("Y offset:"), QStringLiteral("px"), -5000, 5000, false, false);
  field(cycleScaleSlider, QStringLiteral("Scale offset:"), QStringLiteral("%"), 0, 1000, false, false);
  caption(convertCycleButton, QStringLiteral("Convert cycle to drawings"));

  // Tests and the keys find the controls by name.
  auto name = [](QWidget *w, const char *n) {
    // A control without a widget is skipped.
    if (w) w->setObjectName(QString::fromLatin1(n));
  };
// The object name is the member's own name turned into text, so renaming a member also changes the
// name by which tests and keys find the control.
#define ZT_NAME(control) name((control).widget, #control)
  ZT_NAME(settingsButton), ZT_NAME(addLayerButton), ZT_NAME(addDrawingButton), ZT_NAME(timelineButton);
  ZT_NAME(toolOptionsButton), ZT_NAME(brushButton), ZT_NAME(eraserButton), ZT_NAME(bucketButton);
  ZT_NAME(lassoButton), ZT_NAME(zoomButton), ZT_NAME(rotateButton), ZT_NAME(panButton);
  ZT_NAME(zoomMenuButton), ZT_NAME(rotationMenuButton), ZT_NAME(undoButton), ZT_NAME(redoButton);
  ZT_NAME(playButton), ZT_NAME(onionButton), ZT_NAME(onionBackTransformButton);
  ZT_NAME(onionForwardTransformButton), ZT_NAME(onionTransformResetButton), ZT_NAME(onionBackSlider);
  ZT_NAME(onionForwardSlider), ZT_NAME(hiddenFeaturesButton), ZT_NAME(durationSlider);
  ZT_NAME(linkSettingButton), ZT_NAME(playbackStartSlider), ZT_NAME(playbackEndSlider);
  ZT_NAME(deleteDrawingButton), ZT_NAME(labelDrawingButton), ZT_NAME(makeCycleButton);
  ZT_NAME(removeCycleButton), ZT_NAME(editMultipleButton), ZT_NAME(moveBackButton);
  ZT_NAME(moveForwardButton), ZT_NAME(cameraButton), ZT_NAME(timelineZoomSlider), ZT_NAME(colorSwatch);
  ZT_NAME(eyedropperButton), ZT_NAME(brushShapeButton), ZT_NAME(pressureCheckbox);
  ZT_NAME(randomRotationCheckbox), ZT_NAME(brushSizeSlider), ZT_NAME(brushOpacitySlider);
  ZT_NAME(brushFlowSlider), ZT_NAME(brushSpacingSlider), ZT_NAME(brushSmoothingSlider);
  ZT_NAME(frontBehindButton), ZT_NAME(shapeButton), ZT_NAME(eraserSizeSlider), ZT_NAME(eraserOpacitySlider);
  ZT_NAME(eraserFlowSlider), ZT_NAME(eraserSpacingSlider), ZT_NAME(eraserSmoothingSlider);
  ZT_NAME(lassoFillCheckbox), ZT_NAME(fillExpandSlider), ZT_NAME(fillBlurSlider);
  ZT_NAME(fillToleranceSlider), ZT_NAME(fillGapSlider), ZT_NAME(sampleButton), ZT_NAME(selectAllButton);
  ZT_NAME(deleteSelectionButton), ZT_NAME(copyButton), ZT_NAME(pasteButton), ZT_NAME(xTranslateSlider);
  ZT_NAME(yTranslateSlider), ZT_NAME(rotateSlider), ZT_NAME(scaleSlider), ZT_NAME(flipHorizontalButton);
  ZT_NAME(flipVerticalButton), ZT_NAME(featherSlider), ZT_NAME(addKeyButton), ZT_NAME(deleteKeyButton);
  ZT_NAME(copyKeyButton), ZT_NAME(pasteKeyButton), ZT_NAME(easeInButton), ZT_NAME(easeOutButton);
  ZT_NAME(cycleCountSlider), ZT_NAME(cycleDirectionButton), ZT_NAME(cycleXOffsetSlider);
  ZT_NAME(cycleYOffsetSlider), ZT_NAME(cycleScaleSlider), ZT_NAME(convertCycleButton);
  ZT_NAME(projectInfoLabel), ZT_NAME(frameCounterLabel);
#undef ZT_NAME
  name(onionLabel, "onionLabel");
  name(durationLabel, "durationLabel");
}

// ---- handlers ------------------------------------------------------------------------------

void DocumentScreen::queue(std::function<QCoro::Task<void>(Document &)> op) {
  std::weak_ptr<Document> weak = document;
  // The document is checked twice: here, so nothing is queued for one that has closed, and again
  // when the turn comes, since it may close while the command waits.
  if (weak.expired()) return;
  detach(doInOrder([weak, op]() -> QCoro::Task<void> {
    auto d = weak.lock();
    if (!d) co_return;
    // `d` belongs to the coroutine and so holds the document until the awaited step has finished.
    ZT_AWAIT(op(*d));
  }));
}

void DocumentScreen::now(const std::function<void(Document &)> &op) {
  if (auto d = document.lock()) {
    op(*d);
    // This change does not pass through the queue, so the refresh that follows a queued action
    // would not come by itself.
    d->refreshScreen();
  }
}

void DocumentScreen::timelineToggle() {
  auto d = document.lock();
  // The toggle does nothing during a drag, so the timeline cannot vanish from under it.
  if (!d || d->dragInProgress()) return;
  // The scroll position is restored before the flag flips and before a redraw is asked for.
  d->restoreTimelineScrollPosition();
  d->timelineVisible = !d->timelineVisible;
  timelineButton.setTinted(d->timelineVisible);
  d->invalidate();
  if (d->canvasView) d->canvasView->invalidate();
  // The save is not awaited; the screen follows the flag in the document, not the stored
  // preference.
  detach(savePrefs({{QStringLiteral("timelinevisible"), PrefValue(d->timelineVisible)}}));
}

void DocumentScreen::toolOptionsToggle() {
  auto d = document.lock();
  if (!d) return;
  d->toolOptionsVisible = !d->toolOptionsVisible;
  toolOptionsButton.setTinted(d->toolOptionsVisible);
  d->invalidate();
  // The stored key differs from the member's name. Changing it would lose the choice already saved
  // on a user's machine.
  detach(savePrefs({{QStringLiteral("brushsettingsvisible"), PrefValue(d->toolOptionsVisible)}}));
}

void DocumentScreen::colorSwatchTapped() {
  auto d = document.lock();
  if (!d) return;
  // The still picture is taken first, so a panel built anew is never seen
  // before its list stands at the shared position.
  if (d->colorpanel) d->colorpanel->restoreSavedColorsScrollPosition();
  // Flipped only after the list's position has been restored, for the reason given above.
  d->colorPanelVisible = !d->colorPanelVisible;
  d->invalidate();
  detach(savePrefs({{QStringLiteral("colorpanelvisible"), PrefValue(d->colorPanelVisible)}}));
}

QCoro::Task<void> DocumentScreen::transformChanged(Document &d, int field, qint64 value) {
  // Holds the document until the coroutine ends, whoever started it.
  auto keep = d.weak_from_this().lock();
  // The same four fields serve two purposes: with the camera tool they edit the key at the
  // playhead, otherwise the canvas's selection.
  if (d.currentTool == ToolId::camera) {
    const Keyframe shown = d.keyAtFrame(d.playhead);
    // Starts from the camera as it stands at the playhead, so only the edited field changes. The
    // others keep their exact values even though the fields show whole numbers: after a change of
    // y, an x of 10.6 is still 10.6.
    Keyframe key = shown;
    switch (field) {
      case 0:
        key.x = double(value);
        break;
      case 1:
        key.y = double(value);
        break;
      case 2:
        key.rotation = double(value);
        break;
      // Field 3 lands here, the zoom of the camera, as it lands in the scale case for a selection.
      default:
        key.zoom = double(value);
        break;
    }
    // A field stepped against its limit leaves the camera as it is shown:
    // no key is set, nothing is recorded.
    if (clampedKeyframe(key, d.canvasWidth, d.canvasHeight) == shown) co_return;
    d.setKeyframeTo(key);
    co_return;
  }
  if (!d.canvasView) co_return;
  CanvasView &v = *d.canvasView;
  switch (field) {
    case 0:
      v.xTranslateSelection(double(value));
      break;
    case 1:
      v.yTranslateSelection(double(value));
      break;
    case 2: {
      // Kept within -180 to 180 degrees.
      double r = std::fmod(double(value), 360.0);
      // fmod keeps the sign, so both directions need folding: 270 becomes -90, -270 becomes 90,
      // 360 becomes 0, and 180 stays as it is.
      if (r > 180) r -= 360;
      if (r < -180) r += 360;
      v.rotateSelection(r);
      break;
    }
    default:
      v.scaleSelection(double(value));
      break;
  }
  co_return;
}

void DocumentScreen::applyToTool(Document &d, const std::function<void(bool brush)> &apply) {
  d.ifPlayingThenStop();
  // Any tool other than the brush counts as the eraser. refresh makes the same split for the two
  // checkboxes, so the setting that is shown is the one that is changed.
  apply(d.currentTool == ToolId::brush);
}

void DocumentScreen::wire() {
  // Looks up the tool settings when a command runs, not when the buttons are wired, since the
  // document may have none at either time.
  auto tools = [](Document &d) { return d.toolSettings; };
  auto tool = [this, tools](XoButton &b, QCoro::Task<void> (ToolSettings::*handler)()) {
    // The helpers are local to wire, so the handlers copy what they use from them; by the time a
    // button is pressed they are gone.
    b.pressAction = [this, tools, handler] {
      queue([tools, handler](Document &d) -> QCoro::Task<void> {
        // Without tool settings the command ends with nothing done.
        if (ToolSettings *t = tools(d)) ZT_AWAIT((t->*handler)());
      });
    };
  };
  auto queued = [this](XoButton &b, std::function<QCoro::Task<void>(Document &)> op) {
    b.pressAction = [this, op] { queue(op); };
  };
  using MenuOpener = std::function<void(Document &, XoButton &)>;
  auto menu = [this](XoButton &b, MenuOpener show, bool dragGuard, bool stop) {
    // The button is captured by reference, which holds because it is a member of this screen, as
    // its action is. Opening a menu is not queued; only what an entry does may be.
    b.pressAction = [this, &b, show, dragGuard, stop] {
      auto d = document.lock();
      if (!d || (dragGuard && d->dragInProgress())) return;
      if (stop) d->ifPlayingThenStop();
      show(*d, b);
    };
  };
  // The paint-order, shape and sample menus rewrite their button's caption
  // once a choice is made.
  auto captioned = [this](void (*show)(Document &, XoButton &, std::function<void()>)) -> MenuOpener {
    // The caption is not written here: refresh runs after the choice is stored and rewrites it
    // from the document.
    return [this, show](Document &d, XoButton &b) { show(d, b, [this] { refresh(); }); };
  };

  // Toolbar.
  settingsButton.pressAction = [this] {
    // Set from outside the screen; until then the button does nothing.
    if (showSettings) showSettings();
  };
  // The two flags are the drag guard and stopping playback. Both add menus refuse to open during a
  // drag, but only the add-drawing menu stops playback first.
  menu(addLayerButton, &showAddLayerMenu, true, false);
  menu(addDrawingButton, &showAddDrawingMenu, true, true);
  timelineButton.pressAction = [this] { timelineToggle(); };
  toolOptionsButton.pressAction = [this] { toolOptionsToggle(); };
  // Pressed while their tool is current, the brush and the eraser open their
  // presets instead.
  auto brushOrEraser = [this, tools](XoButton &b, int which) {
    b.pressAction = [this, tools, which, &b] {
      // The command may run after the button's widget is gone; a QPointer turns null then instead
      // of dangling.
      QPointer<XoButtonWidget> anchor = b.widget;
      queue([tools, which, anchor](Document &d) -> QCoro::Task<void> {
        // The tool is compared when the command runs, not at the press. Of two quick presses on
        // the brush, the second is judged by the tool the first one left, and so opens the presets
        // if the brush is current by then.
        if (d.currentTool == which) {
          showPresetMenu(d, anchor, which == ToolId::eraser);
          co_return;
        }
        ToolSettings *t = tools(d);
        if (!t) co_return;
        if (which == ToolId::brush)
          ZT_AWAIT(t->brushPressed2());
        else
          ZT_AWAIT(t->erasePressed2());
      });
    };
  };
  brushOrEraser(brushButton, ToolId::brush);
  brushOrEraser(eraserButton, ToolId::eraser);
  tool(bucketButton, &ToolSettings::bucketPressed);
  tool(lassoButton, &ToolSettings::lassoPressed);
  tool(zoomButton, &ToolSettings::zoomPressed);
  tool(rotateButton, &ToolSettings::rotatePressed);
  tool(panButton, &ToolSettings::panPressed);
  menu(zoomMenuButton, &showZoomMenu, false, false);
  menu(rotationMenuButton, &showRotationMenu, false, false);
  queued(undoButton, [](Document &d) { return d.undoPressed(false); });
  queued(redoButton, [](Document &d) { return d.redoPressed(false); });
  playButton.pressAction = [this] {
    auto d = document.lock();
    // Play is not queued: it acts at once, is refused during a drag and refreshes the screen
    // itself.
    if (!d || d->dragInProgress()) return;
    d->playPressed();
    d->refreshScreen();
  };
  // In order with every other command, as its key is: run beside a step
  // that is still going, the toggle would rebuild the layers under it.
  queued(onionButton, [](Document &d) -> QCoro::Task<void> {
    ZT_AWAIT(d.onionToggle());
    d.invalidate();
  });
  queued(onionBackTransformButton, [](Document &d) { return d.onionTransformBackPressed(); });
  queued(onionForwardTransformButton, [](Document &d) { return d.onionTransformForwardPressed(); });
  queued(onionTransformResetButton, [](Document &d) { return d.onionTransformResetPressed(); });
  auto onionCount = [this](XoSlider &s, bool back) {
    s.onChange = [this, &s, back] {
      // Read at the moment of change, because the slider may have moved on by the time the command
      // runs.
      const int v = int(std::lround(s.value));
      queue([v, back](Document &d) -> QCoro::Task<void> {
        int &count = back ? d.onionBack : d.onionForward;
        // A report of the count already held rebuilds no layers and stores nothing.
        if (v == count) co_return;
        count = v;
        // With onion skin off the new count is only remembered; the layers do not show it, so they
        // are not rebuilt.
        if (d.onionEnabled) ZT_AWAIT(d.refreshLayers());
        ZT_AWAIT(savePrefs(
            {{back ? QStringLiteral("onionback") : QStringLiteral("onionforward"), PrefValue(qint64(v))}}));
      });
    };
  };
  onionCount(onionBackSlider, true);
  onionCount(onionForwardSlider, false);

  // Timeline controls.
  hiddenFeaturesButton.pressAction = [this] {
    if (showHiddenMenu) showHiddenMenu();
  };
  durationSlider.onChange = [this] {
    // The number is taken now but written to the document only when its turn comes, so commands
    // queued earlier still see the old one. The playback start and end fields work the same way.
    const qint64 v = durationSlider.value;
    queue([v](Document &d) -> QCoro::Task<void> {
      d.durationField = v;
      ZT_AWAIT(d.drawingDurationSliderChanged());
    });
  };
  menu(linkSettingButton, &showLinkSettingMenu, false, false);
  playbackStartSlider.onChange = [this] {
    const qint64 v = playbackStartSlider.value;
    queue([v](Document &d) -> QCoro::Task<void> {
      d.playbackStartField = v;
      ZT_AWAIT(d.playbackRangeStartChanged());
    });
  };
  playbackEndSlider.onChange = [this] {
    const qint64 v = playbackEndSlider.value;
    queue([v](Document &d) -> QCoro::Task<void> {
      d.playbackEndField = v;
      ZT_AWAIT(d.playbackRangeEndChanged());
    });
  };
  queued(deleteDrawingButton, [](Document &d) { return d.deleteDrawing(); });
  // The step ends once the label box is open. What is typed straight after
  // the press waits for the box and goes into it, not into the screen.
  labelDrawingButton.pressAction = [this] {
    // The hold is wrapped in a second shared pointer because the queued function may be copied.
    // Resetting the inner pointer releases the keys for all copies at once, and if the command
    // never runs, the hold goes with the last copy. Without a shell there is nothing to hold.
    auto keys = std::make_shared<std::shared_ptr<void>>(Shell::instance() ? Shell::instance()->holdKeys() : nullptr);
    queue([this, keys](Document &) -> QCoro::Task<void> {
      if (labelDrawing) labelDrawing();
      // Released only after the label box has been opened; earlier, the waiting keys would go to
      // the screen.
      keys->reset();
      co_return;
    });
  };
  queued(makeCycleButton, [](Document &d) { return d.makeCyclePressed(); });
  queued(removeCycleButton, [](Document &d) { return d.removeCyclePressed(); });
  queued(editMultipleButton, [](Document &d) { return d.editMultiplePressed(); });
  queued(moveBackButton, [](Document &d) { return d.moveBack(); });
  queued(moveForwardButton, [](Document &d) { return d.moveForward(); });
  tool(cameraButton, &ToolSettings::cameraButtonPressed);
  timelineZoomSlider.onChange = [this] {
    auto d = document.lock();
    if (!d) return;
    const double width = screen::frameWidthForSlider(timelineZoomSlider.value);
    // The second argument is the playhead's place in pixels at the old frame width: frame 20 at 10
    // pixels each gives 200. It is worked out before the call changes the width.
    d->setTimelineZoom(width, double(d->playhead) * d->frameWidth);
  };

  // Painting row.
  colorSwatch.onTap = [this] { colorSwatchTapped(); };
  tool(eyedropperButton, &ToolSettings::eyedropperPressed);
  menu(brushShapeButton, &showBrushShapeMenu, false, true);
  pressureCheckbox.onChange = [this] {
    const bool on = pressureCheckbox.isChecked;
    now([this, on](Document &d) {
      applyToTool(d, [&d, on](bool brush) {
        // The canvas view has a single flag for the tool in use, while the document keeps one for
        // the brush and one for the eraser. Both levels are written so that they agree.
        if (d.canvasView) d.canvasView->pressureSensitive = on;
        if (d.toolSettings) {
          if (brush)
            d.toolSettings->setPressureSensitiveBrush(on);
          else
            d.toolSettings->setPressureSensitiveEraser(on);
        } else {
          (brush ? d.pressureSensitiveBrush : d.pressureSensitiveEraser) = on;
        }
      });
    });
  };
  randomRotationCheckbox.onChange = [this] {
    const bool on = randomRotationCheckbox.isChecked;
    now([this, on](Document &d) {
      applyToTool(d, [&d, on](bool brush) {
        // Follows the same two levels as pressure sensitivity above.
        if (d.canvasView) d.canvasView->randomizeRotation = on;
        if (d.toolSettings) {
          if (brush)
            d.toolSettings->setRandomizeRotationBrush(on);
          else
            d.toolSettings->setRandomizeRotationEraser(on);
        } else {
          (brush ? d.randomizeRotationBrush : d.randomizeRotationEraser) = on;
        }
      });
    });
  };

  // Brush, eraser and fill fields act at once and store their preference.
  auto setting = [this](TextSlider &s, std::function<PrefValue(Document &, qint64)> apply, const char *key) {
    s.onChange = [this, &s, apply, key] {
      const qint64 v = s.value;
      now([this, v, apply, key](Document &d) {
        d.ifPlayingThenStop();
        // `apply` stores the new value and returns what goes into the preferences, which need not
        // be the same number: opacity is saved as a percentage but kept on a scale of 255.
        const PrefValue saved = apply(d, v);
        // Comes after `apply`, so the tool settings already see the new value.
        if (d.toolSettings) d.toolSettings->setBrushColor(false);
        // The cursors are redrawn after the change, since a new size has to show in them; without
        // a canvas widget there are none.
        if (canvas) {
          canvas->refreshBrushCursor();
          canvas->refreshEraseCursor();
        }
        detach(savePrefs({{QString::fromLatin1(key), saved}}));
      });
    };
  };
  auto view = [](Document &d) -> CanvasView * { return d.canvasView.get(); };
  // The assignment is also the result, so the preference holds the value exactly as the document
  // took it.
  setting(
      brushSizeSlider, [](Document &d, qint64 v) { return PrefValue(qint64(d.brushSize = int(v))); },
      "brushsize");
  setting(
      brushOpacitySlider,
      [](Document &d, qint64 v) {
        // The field runs from 0 to 100 and the document from 0 to 255. refresh goes back by
        // dividing by 2.55 and rounding, so a stored 128 shows as 50.
        d.brushOpacity = hundredTo255(int(v));
        return PrefValue(v);
      },
      "brushOpacity2");
  setting(
      brushFlowSlider,
      [](Document &d, qint64 v) {
        d.brushFlow = hundredTo255(int(v));
        return PrefValue(v);
      },
      "brushFlow");
  setting(
      brushSpacingSlider,
      [](Document &d, qint64 v) {
        d.brushSpacing = int(v);
        return PrefValue(v);
      },
      "brushspacing");
  setting(
      brushSmoothingSlider,
      [view](Document &d, qint64 v) {
        // Smoothing lives in the canvas view, not in the document. Without a view the preference
        // is still saved.
        if (CanvasView *c = view(d)) c->brushSmoothing = int(v);
        return PrefValue(v);
      },
      "brushsmoothing");
  menu(frontBehindButton, captioned(&showFrontBehindMenu), false, true);
  menu(shapeButton, captioned(&showShapeMenu), false, true);
  setting(
      eraserSizeSlider,
      [view](Document &d, qint64 v) {
        CanvasView *c = view(d);
        if (c) c->eraserSize = int(v);
        // Saves the size the view now holds, or the field's number when there is no view.
        return PrefValue(qint64(c ? c->eraserSize : v));
      },
      "erasersize");
  setting(
      eraserOpacitySlider,
      [view](Document &d, qint64 v) {
        if (CanvasView *c = view(d)) c->eraseOpacity = hundredTo255(int(v));
        return PrefValue(v);
      },
      "eraseOpacity");
  setting(
      eraserFlowSlider,
      [view](Document &d, qint64 v) {
        if (CanvasView *c = view(d)) c->eraseFlow = hundredTo255(int(v));
        return PrefValue(v);
      },
      "eraseFlow");
  setting(
      eraserSpacingSlider,
      [view](Document &d, qint64 v) {
        if (CanvasView *c = view(d)) c->eraseSpacing = int(v);
        return PrefValue(v);
      },
      "erasespacing");
  setting(
      eraserSmoothingSlider,
      [view](Document &d, qint64 v) {
        if (CanvasView *c = view(d)) c->eraseSmoothing = int(v);
        return PrefValue(v);
      },
      "erasesmoothing");
  lassoFillCheckbox.onChange = [this] {
    const bool on = lassoFillCheckbox.isChecked;
    now([this, on](Document &d) {
      d.ifPlayingThenStop();
      if (d.canvasView) d.canvasView->lassoFill = on;
      // Filling by lasso turns off expand, tolerance, gap and sampling but leaves blur available.
      // refresh applies the same rule from the view's flag, so both places have to change
      // together.
      fillExpandSlider.setEnabled(!on);
      fillToleranceSlider.setEnabled(!on);
      fillGapSlider.setEnabled(!on);
      sampleButton.setEnabled(!on);
      detach(savePrefs({{QStringLiteral("lassoFill"), PrefValue(on)}}));
    });
  };
  setting(
      fillExpandSlider, [](Document &d, qint64 v) { return PrefValue(qint64(d.fillExpand = int(v))); },
      "fillexpand");
  setting(
      fillBlurSlider, [](Document &d, qint64 v) { return PrefValue(qint64(d.fillBlur = int(v))); },
      "fillblur");
  setting(
      fillToleranceSlider, [](Document &d, qint64 v) { return PrefValue(qint64(d.fillTolerance = int(v))); },
      "filltolerance");
  setting(
      fillGapSlider, [](Document &d, qint64 v) { return PrefValue(qint64(d.fillGap = int(v))); }, "fillgap");
  menu(sampleButton, captioned(&showSampleMenu), false, true);

  // Selection.
  queued(selectAllButton,
         [](Document &d) { return d.canvasInLassoMode() ? d.selectNonePressed() : d.selectAllPressed(); });
  queued(deleteSelectionButton, [](Document &d) { return d.deleteSelection(); });
  queued(copyButton, [](Document &d) { return d.copyPressed(); });
  queued(pasteButton, [](Document &d) { return d.pastePressed(); });
  auto transform = [this](TextSlider &s, int f) {
    s.onChange = [this, &s, f] {
      const qint64 v = s.value;
      queue([f, v](Document &d) { return transformChanged(d, f, v); });
    };
  };
  // The numbers are the cases of transformChanged; 3, the scale, falls into its default branch.
  transform(xTranslateSlider, 0);
  transform(yTranslateSlider, 1);
  transform(rotateSlider, 2);
  transform(scaleSlider, 3);
  // The flips are queued although they do not wait for anything, so they take effect after any
  // transform still ahead of them.
  queued(flipHorizontalButton, [](Document &d) -> QCoro::Task<void> {
    if (d.canvasView) d.canvasView->flipHorizontal();
    co_return;
  });
  queued(flipVerticalButton, [](Document &d) -> QCoro::Task<void> {
    if (d.canvasView) d.canvasView->flipVertical();
    co_return;
  });
  featherSlider.onChange = [this] {
    const int v = int(featherSlider.value);
    queue([v](Document &d) -> QCoro::Task<void> {
      // Without a canvas view the change is dropped.
      if (d.canvasView) ZT_AWAIT(d.canvasView->featherChanged(v));
    });
  };

  // Camera keys.
  queued(addKeyButton, [](Document &d) { return d.setKeyframe(); });
  queued(deleteKeyButton, [](Document &d) { return d.deleteKeyframe(); });
  queued(copyKeyButton, [](Document &d) { return d.copyKeyframe(); });
  queued(pasteKeyButton, [](Document &d) { return d.pasteKeyframe(); });
  // Wired by hand because showEaseMenu also needs the side, which the `menu` helper has no way to
  // pass: -1 for ease in, 1 for ease out.
  easeInButton.pressAction = [this] {
    if (auto d = document.lock()) {
      d->ifPlayingThenStop();
      showEaseMenu(*d, easeInButton, -1);
    }
  };
  easeOutButton.pressAction = [this] {
    if (auto d = document.lock()) {
      d->ifPlayingThenStop();
      showEaseMenu(*d, easeOutButton, 1);
    }
  };

  // Cycle.
  cycleCountSlider.onChange = [this] {
    const qint64 v = cycleCountSlider.value;
    queue([v](Document &d) -> QCoro::Task<void> {
      // cycleChange takes a field number and the value as text: 1 is the count, 2 and 3 the
      // offsets, 4 the scale. Of these fields only the count is also saved as a preference.
      ZT_AWAIT(d.cycleChange(1, QString::number(v)));
      ZT_AWAIT(savePrefs({{QStringLiteral("cyclenumdrawings"), PrefValue(v)}}));
    });
  };
  menu(cycleDirectionButton, &showCycleDirectionMenu, false, true);
  auto cycleField = [this](TextSlider &s, int f) {
    s.onChange = [this, &s, f] {
      // Read when the field changes, so a later change cannot alter a command that is already
      // waiting.
      const qint64 v = s.value;
      queue([f, v](Document &d) { return d.cycleChange(f, QString::number(v)); });
    };
  };
  cycleField(cycleXOffsetSlider, 2);
  cycleField(cycleYOffsetSlider, 3);
  cycleField(cycleScaleSlider, 4);
  queued(convertCycleButton, [](Document &d) { return d.convertCycleToDrawings(); });

  // Tab goes round the number fields of a panel in the order it shows them,
  // and never on to a layer's name box.
  TextSlider::chain({&durationSlider, &playbackStartSlider, &playbackEndSlider});
  TextSlider::chain(
      {&brushSizeSlider, &brushOpacitySlider, &brushFlowSlider, &brushSpacingSlider, &brushSmoothingSlider});
  TextSlider::chain({&eraserSizeSlider, &eraserOpacitySlider, &eraserFlowSlider, &eraserSpacingSlider,
                     &eraserSmoothingSlider});
  TextSlider::chain({&fillBlurSlider, &fillExpandSlider, &fillToleranceSlider, &fillGapSlider});
  TextSlider::chain({&xTranslateSlider, &yTranslateSlider, &rotateSlider, &scaleSlider, &featherSlider});
  TextSlider::chain({&cycleCountSlider, &cycleXOffsetSlider, &cycleYOffsetSlider, &cycleScaleSlider});
}

// ---- what the controls show ----------------------------------------------------------------

void DocumentScreen::showZoomDirection(bool out) {
  const QString image =
      out ? QStringLiteral("images/Zoom Out-50.png") : QStringLiteral("images/Zoom In-50.png");
  // Called with the direction already shown, it neither loads the picture nor redraws the button.
  if (zoomButton.image == image) return;
  zoomButton.image = image;
  zoomButton.bitmap = screenImage(image);
  zoomButton.invalidate();
}

void DocumentScreen::showTimelineZoom() {
  auto d = document.lock();
  if (!d) return;
  // Set before the value, because the value is worked out against this minimum, and both depend on
  // how much of the timeline is visible.
  timelineZoomSlider.min = screen::zoomSliderMinimum(d->visibleTimelineWidth, d->movieLength);
  // With no frame width or an empty movie there is no meaningful position, so the slider stays
  // where it was.
  if (d->frameWidth > 0 && d->movieLength > 0)
    timelineZoomSlider.setValue(screen::zoomSliderValue(d->frameWidth, timelineZoomSlider.min));
}

void DocumentScreen::refresh() {
  auto doc = document.lock();
  if (!doc) return;
  Document &d = *doc;
  projectInfoLabel.setText(d.projectInfoText());
  frameCounterLabel.setText(d.frameCounter);

  // Tints follow the tool, the panels and onion skin.
  const int t = d.currentTool;
  // The eyedropper is a mode on top of the current tool. While it is active the brush and bucket
  // give up their tint to its button, although the tool number has not changed.
  const bool eyedropper = d.canvasView && d.canvasView->eyedropperActive;
  brushButton.setTinted(t == ToolId::brush && !eyedropper);
  eraserButton.setTinted(t == ToolId::eraser);
  bucketButton.setTinted(t == ToolId::bucket && !eyedropper);
  lassoButton.setTinted(t == ToolId::lasso);
  panButton.setTinted(t == ToolId::pan);
  zoomButton.setTinted(t == ToolId::zoom);
  rotateButton.setTinted(t == ToolId::rotate);
  cameraButton.setTinted(t == ToolId::camera);
  onionBackTransformButton.setTinted(t == ToolId::onionBack);
  onionForwardTransformButton.setTinted(t == ToolId::onionForward);
  eyedropperButton.setTinted(eyedropper);
  onionButton.setTinted(d.onionEnabled);
  timelineButton.setTinted(d.timelineVisible);
  toolOptionsButton.setTinted(d.toolOptionsVisible);
  undoButton.setEnabled(d.history.canUndo());
  redoButton.setEnabled(d.history.canRedo());
  const bool transformed =
      differsFromIdentity(d.onionBackTransform) || differsFromIdentity(d.onionForwardTransform);
  // The reset button and the "Onion skin" label share one role, so exactly one of them is visible.
  onionTransformResetButton.setVisible(transformed);
  onionLabel->setVisible_(!transformed);
  onionBackSlider.setValue(d.onionBack);
  onionForwardSlider.setValue(d.onionForward);
  if (CanvasView *v = d.canvasView.get()) {
    const int zoom = v->view.zoomPercent;
    // A zoom of 0 means fitted to the window and is named, not shown as 0%.
    zoomMenuButton.setText(zoom == 0 ? QStringLiteral("Fit window") : QStringLiteral("%1%").arg(zoom));
    rotationMenuButton.setText(QStringLiteral("%1°").arg(qint64(std::lround(v->view.viewRotation))));
  }

  // Timeline controls and the drawing tools: enabled states, captions and
  // the cycle buttons as the rules give them for the document now.
  d.controlStates = rules::all(controlSnapshot(d));
  // A reference to the document's own states, not a copy, so anything the calls further down
  // change in them is seen by the lines that follow.
  const ControlStates &cs = d.controlStates;
  auto apply = [](XoButton &b, const ControlState &st) {
    // Passes on real changes only; refresh runs often and mostly finds the state as it left it.
    if (b.isEnabled != st.enabled) b.setEnabled(st.enabled);
  };
  // There are three cases: the rules give a number and it is shown, they give none and the
  // document's own field is shown, or they ask for an empty value and the field is left as it
  // stands.
  if (cs.durationValue) showValue(durationSlider, *cs.durationValue);
  else if (!cs.durationEmpty) showValue(durationSlider, d.durationField);
  durationSlider.setEnabled(cs.durationSlider.enabled);
  durationLabel->setEnabled_(cs.durationLabel.enabled);
  linkSettingButton.setText(d.linkButtonText);
  apply(linkSettingButton, cs.linkSetting);
  showValue(playbackStartSlider, d.playbackStartField);
  showValue(playbackEndSlider, d.playbackEndField);
  apply(addDrawingButton, cs.addDrawing);
  apply(deleteDrawingButton, cs.deleteDrawing);
  if (deleteDrawingButton.text != cs.deleteCaption) deleteDrawingButton.setText(cs.deleteCaption);
  apply(labelDrawingButton, cs.labelDrawing);
  apply(editMultipleButton, cs.editMultiple);
  apply(moveBackButton, cs.moveBack);
  apply(moveForwardButton, cs.moveForward);
  apply(brushButton, cs.brush);
  apply(eraserButton, cs.eraser);
  apply(bucketButton, cs.bucket);
  apply(lassoButton, cs.lasso);
  // These two run before the cycle buttons and camera keys are written below, so those show the
  // outcome.
  d.enableAndDisableCycle();
  d.enableAndDisableCameraButtons();
  makeCycleButton.setVisible(cs.makeCycle.visible);
  removeCycleButton.setVisible(cs.removeCycle.visible);
  apply(makeCycleButton, cs.makeCycle);
  apply(removeCycleButton, cs.removeCycle);
  // The index is tested before the layer is read. With no valid layer nothing counts as locked.
  const bool locked = d.validLayer(d.currentLayer) && d.layers[size_t(d.currentLayer)].locked;
  for (TextSlider *s : {&cycleCountSlider, &cycleXOffsetSlider, &cycleYOffsetSlider, &cycleScaleSlider})
    s->setEnabled(!locked);
  cycleDirectionButton.setEnabled(!locked);
  convertCycleButton.setEnabled(!locked);
  showTimelineZoom();
  // Dragging across one frame's width counts as one step, so these fields keep pace with the
  // timeline at any zoom; without a frame width 5 pixels are used.
  for (TextSlider *s : {&durationSlider, &playbackStartSlider, &playbackEndSlider})
    s->pixelsPerStep = d.frameWidth > 0 ? d.frameWidth : 5;

  // Tool options.
  colorSwatch.color = d.brushColor();
  colorSwatch.invalidate();
  const bool brush = t == ToolId::brush;
  pressureCheckbox.setChecked(brush ? d.pressureSensitiveBrush : d.pressureSensitiveEraser);
  randomRotationCheckbox.setChecked(brush ? d.randomizeRotationBrush : d.randomizeRotationEraser);
  showValue(brushSizeSlider, d.brushSize);
  // Turns 0 to 255 back into percent: 255 gives 100, and 128 gives 50.2, shown as 50. Flow and the
  // eraser's two fields do the same.
  showValue(brushOpacitySlider, qint64(std::lround(d.brushOpacity / 2.55)));
  showValue(brushFlowSlider, qint64(std::lround(d.brushFlow / 2.55)));
  showValue(brushSpacingSlider, d.brushSpacing);
  showValue(fillExpandSlider, d.fillExpand);
  showValue(fillBlurSlider, d.fillBlur);
  showValue(fillToleranceSlider, d.fillTolerance);
  showValue(fillGapSlider, d.fillGap);
  // The captions as the paint-order and sample menus leave them.
  if (t == ToolId::brush || t == ToolId::bucket) {
    // Other tools leave the caption alone, as does an order outside 0 to 2, which would index past
    // the table.
    const int order = t == ToolId::brush ? d.frontBehindInside : d.frontBehindInsideFill;
    static const char *const places[] = {" in front", " behind", " inside"};
    if (order >= 0 && order <= 2)
      frontBehindButton.setText((t == ToolId::brush ? QStringLiteral("Draws") : QStringLiteral("Fills")) +
                                QString::fromLatin1(places[order]));
  }
  static const char *const samples[] = {"Samples this layer", "Samples this & above", "Samples all layers"};
  // A value outside the table keeps the caption that is there.
  if (d.sample >= 0 && d.sample <= 2) sampleButton.setText(QString::fromLatin1(samples[d.sample]));
  // The files are numbered from 1 with four digits: shape 0 uses shapes-0001, shape 5 uses
  // shapes-0006, and a stored 9 is held at 5.
  shapeButton.image = QStringLiteral("images/shapes-%1.png")
                          .arg(std::clamp(d.currentShape, 0, 5) + 1, 4, 10, QLatin1Char('0'));
  shapeButton.bitmap = screenImage(*shapeButton.image);
  shapeButton.invalidate();
  // The settings from here on belong to the canvas view, so without one their controls keep what
  // they last showed.
  if (CanvasView *v = d.canvasView.get()) {
    showValue(brushSmoothingSlider, v->brushSmoothing);
    showValue(eraserSizeSlider, v->eraserSize);
    showValue(eraserOpacitySlider, qint64(std::lround(v->eraseOpacity / 2.55)));
    showValue(eraserFlowSlider, qint64(std::lround(v->eraseFlow / 2.55)));
    showValue(eraserSpacingSlider, v->eraseSpacing);
    showValue(eraserSmoothingSlider, v->eraseSmoothing);
    lassoFillCheckbox.setChecked(v->lassoFill);
    for (TextSlider *s : {&fillExpandSlider, &fillToleranceSlider, &fillGapSlider})
      s->setEnabled(!v->lassoFill);
    sampleButton.setEnabled(!v->lassoFill);
    const int tip = brush ? d.brushType : d.eraseType;
    // The tip index is checked against the list, which can shrink when a tip is deleted; an index
    // outside it keeps the old picture.
    if (tip >= 0 && tip < v->shapes.count()) {
      brushShapeButton.bitmap = v->shapes.brushImages()[tip];
      brushShapeButton.invalidate();
    }
    // The lasso panel mirrors the canvas's selection.
    const CanvasView::LassoPanel &p = v->lassoPanel;
    selectAllButton.setText(v->selectButtonLabel());
    // Select and paste need both the canvas and the rules to agree; copy, delete and feather
    // follow the canvas alone.
    selectAllButton.setEnabled(p.selectEnabled && cs.selectAll.enabled);
    pasteButton.setEnabled(p.pasteEnabled && cs.paste.enabled);
    copyButton.setEnabled(p.copyEnabled);
    deleteSelectionButton.setEnabled(p.deleteEnabled);
    featherSlider.setEnabled(p.featherEnabled);
    // A floating selection's fields show the selection as it is now,
    // whatever changed it (a field, its arrows, a handle, a nudge, an undo),
    // so the arrows step from what is applied.
    const Stroke *floating = v->floatingSelection();
    // A floating selection shows its own blur, held within the field's 0 to 20. A floating lasso
    // fill is left out and the panel's value is used instead.
    showValue(featherSlider,
              floating && !floating->lassoFill ? std::clamp(floating->blur, 0, 20) : p.feather);
    // With the camera tool these fields belong to the camera key and are filled in further down;
    // writing the selection here as well would make the two compete.
    if (t != ToolId::camera) {
      for (TextSlider *s : {&xTranslateSlider, &yTranslateSlider, &rotateSlider, &scaleSlider})
        s->setEnabled(p.transformEnabled);
      flipHorizontalButton.setEnabled(p.transformEnabled);
      flipVerticalButton.setEnabled(p.transformEnabled);
      showValue(xTranslateSlider, floating ? selectionFieldValue(floating->x) : p.x);
      showValue(yTranslateSlider, floating ? selectionFieldValue(floating->y) : p.y);
      showValue(rotateSlider, floating ? selectionFieldValue(floating->rotation, -360, 360) : p.rotate);
      showValue(scaleSlider, floating ? selectionFieldValue(floating->scale, 0, 1000) : p.scale);
    }
  }
  // Stands outside the canvas block, so the camera's fields are filled in even without a canvas
  // view.
  if (t == ToolId::camera) {
    const Keyframe &k = d.cameraButtons.fields;
    for (TextSlider *s : {&xTranslateSlider, &yTranslateSlider, &rotateSlider, &scaleSlider})
      s->setEnabled(true);
    // Whole numbers toward zero: a camera between keys at 0.6 px shows 0, as
    // does one at -0.6 px.
    showValue(xTranslateSlider, qint64(std::trunc(k.x)));
    showValue(yTranslateSlider, qint64(std::trunc(k.y)));
    showValue(rotateSlider, qint64(std::trunc(k.rotation)));
    showValue(scaleSlider, qint64(std::trunc(k.zoom)));
  }
  // A frame takes one key: it is added where there is none, and only one
  // that is there can be copied or deleted.
  addKeyButton.setEnabled(!d.cameraButtons.keyAtPlayhead);
  copyKeyButton.setEnabled(d.cameraButtons.keyAtPlayhead);
  deleteKeyButton.setEnabled(d.cameraButtons.keyAtPlayhead);
  pasteKeyButton.setEnabled(d.cameraButtons.pasteEnabled);
  for (auto [b, on] : {std::pair{&easeInButton, d.cameraButtons.easeIn},
                       std::pair{&easeOutButton, d.cameraButtons.easeOut}}) {
    // An interpolation can only be chosen for a key that exists, so both ease buttons follow the
    // key at the playhead.
    b->setEnabled(d.cameraButtons.keyAtPlayhead);
    // Without a key the (dimmed) button shows the plain interpolation a new
    // key starts with, so it still reads as what it is.
    b->image = d.cameraButtons.keyAtPlayhead && on ? QStringLiteral("images/ease.png")
                                                    : QStringLiteral("images/linear.png");
    b->bitmap = screenImage(*b->image);
    b->invalidate();
  }
  const Document::CycleControls &c = d.cycleControls;
  // With no cycle shown the fields keep their last values, so they do not jump to 0.
  if (c.shown) {
    // The document keeps these values as text, and text that is not a number converts to 0.
    // Offsets drop their fraction while the scale is rounded: 12.7 shows as 12 for an offset and
    // as 13 for the scale.
    showValue(cycleCountSlider, c.repeats.toLongLong());
    showValue(cycleXOffsetSlider, qint64(std::trunc(c.x.toDouble())));
    showValue(cycleYOffsetSlider, qint64(std::trunc(c.y.toDouble())));
    showValue(cycleScaleSlider, qint64(std::lround(c.scale.toDouble())));
    cycleDirectionButton.setText(c.forwardTitle);
  }
  // Runs last, so it works on the controls as the lines above have left them.
  showStateCues(*this, d);
}

}  // namespace zt
