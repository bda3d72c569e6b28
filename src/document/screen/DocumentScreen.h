#pragma once

// The controls of one document's screen and what each does. They are made
// once, right after the document and its canvas view, and live exactly as
// long as the document; the screen's view (DocumentScreenState) lays them out
// while the document is shown. Every handler holds the document weakly.

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

#include "controls/CheckboxButton.h"
#include "controls/Containers.h"
#include "controls/TextSlider.h"
#include "controls/XoButton.h"
#include "controls/XoTextbox.h"
#include "document/Document.h"

class QLabel;

namespace zt {
class CanvasWidget;
}

namespace zt {

class DocumentScreen : public ScreenObserver {
 public:
  explicit DocumentScreen(std::shared_ptr<Document> document);
  ~DocumentScreen() override;
  // Makes the screen of `document` and keeps it there as its `screen`.
  static DocumentScreen &attach(const std::shared_ptr<Document> &document);
  // The screen of a document that has one.
  static DocumentScreen *of(Document &document);

  std::weak_ptr<Document> document;
  // The canvas that shows the document, while its view is mounted.
  QPointer<CanvasWidget> canvas;

  // Labels.
  XoTextbox projectInfoLabel;
  XoTextbox frameCounterLabel;

  // How the drawing tools and the ease buttons look while turned off: dimmed
  // far less than other controls, so the current tool and the icons stay
  // readable.
  static constexpr double dimmedOpacity = 0.35;

  // Toolbar.
  XoButton settingsButton, addLayerButton, addDrawingButton, timelineButton, toolOptionsButton;
  XoButton brushButton, eraserButton, bucketButton, lassoButton, zoomButton, rotateButton, panButton;
  XoButton zoomMenuButton, rotationMenuButton, undoButton, redoButton, playButton;
  XoButton onionButton, onionBackTransformButton, onionForwardTransformButton, onionTransformResetButton;
  QLabel *onionLabelText = nullptr;
  DisableableWidget *onionLabel = nullptr;
  XoSlider onionBackSlider{4}, onionForwardSlider{4};

  // Timeline controls.
  XoButton hiddenFeaturesButton;
  QLabel *durationLabelText = nullptr;
  DisableableWidget *durationLabel = nullptr;
  TextSlider durationSlider;
  XoButton linkSettingButton;
  TextSlider playbackStartSlider, playbackEndSlider;
  XoButton deleteDrawingButton, labelDrawingButton, makeCycleButton, removeCycleButton, editMultipleButton;
  XoButton moveBackButton, moveForwardButton, cameraButton;
  XoSlider timelineZoomSlider{6.2};

  // Tool options: painting row, brush, eraser, fill.
  ColorButton colorSwatch;
  XoButton eyedropperButton, brushShapeButton;
  CheckboxButton pressureCheckbox, randomRotationCheckbox;
  TextSlider brushSizeSlider, brushOpacitySlider, brushFlowSlider, brushSpacingSlider, brushSmoothingSlider;
  XoButton frontBehindButton, shapeButton;
  TextSlider eraserSizeSlider, eraserOpacitySlider, eraserFlowSlider, eraserSpacingSlider,
      eraserSmoothingSlider;
  CheckboxButton lassoFillCheckbox;
  TextSlider fillExpandSlider, fillBlurSlider, fillToleranceSlider, fillGapSlider;
  XoButton sampleButton;
  // Selection.
  XoButton selectAllButton, deleteSelectionButton, copyButton, pasteButton;
  TextSlider xTranslateSlider, yTranslateSlider, rotateSlider, scaleSlider;
  XoButton flipHorizontalButton, flipVerticalButton;
  TextSlider featherSlider;
  // Camera keys.
  XoButton addKeyButton, deleteKeyButton, copyKeyButton, pasteKeyButton, easeInButton, easeOutButton;
  // Cycle.
  TextSlider cycleCountSlider;
  XoButton cycleDirectionButton;
  TextSlider cycleXOffsetSlider, cycleYOffsetSlider, cycleScaleSlider;
  XoButton convertCycleButton;

  // What the window around the screen provides until the screen has its own:
  // the label box of "Label drawing", the settings dialog and the hidden
  // features menu. None: the button does nothing.
  std::function<void()> labelDrawing, showSettings, showHiddenMenu;

  // Brings every control in line with the document: captions, values, tints
  // and enabled states.
  void refresh() override;
  QCoro::Task<void> restoreSettings() override;
  // The zoom button's image: zooming out (Alt held with the zoom tool) or in.
  void showZoomDirection(bool out);
  // The timeline zoom slider's range and value for the zoom now.
  void showTimelineZoom();

  // Queues `op` on the document's action queue; the screen is refreshed when
  // it has run.
  void queue(std::function<QCoro::Task<void>(Document &)> op);
  // Runs `op` at once on the document, when it still exists.
  void now(const std::function<void(Document &)> &op);

  // The handlers of the panel toggles (also run by the restore of the
  // screen's settings).
  void timelineToggle();
  void toolOptionsToggle();
  void colorSwatchTapped();
  // The four transform fields: the camera key at the playhead with the
  // camera tool, the floating selection otherwise.
  static QCoro::Task<void> transformChanged(Document &d, int field, qint64 value);

 private:
  void build();
  void wire();
  // The canvas's brush or eraser settings by the current tool.
  void applyToTool(Document &d, const std::function<void(bool brush)> &apply);
};

}  // namespace zt
