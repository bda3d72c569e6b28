#pragma once

// The rules that keep the screen's controls in line with the document: which
// controls are enabled or shown, and the captions and icons that follow the
// tool settings. Each rule is a pure function of a small snapshot of the
// document, so the screen only copies the answer onto its controls.

#include <QString>
#include <QtGlobal>
#include <optional>

namespace zt {

class Document;
struct XoBlendMode;

// What the rules read.
struct ControlSnapshot {
  bool hasLayers = true;
  qint64 currentLayer = 1;  // 0 is the Background
  bool soundLayer = false;  // the current layer has a sound file
  bool locked = false;      // the current layer is locked
  qint64 drawingCount = 1;  // drawings of the current layer
  qint64 currentDrawing = 0;
  qint64 currentLength = 1;     // the current drawing's length
  qint64 layerLength = 1;       // the sum of the current layer's lengths
  bool cycle = false;           // the current drawing is a cycle
  bool multiSelection = false;  // drawings are multi-selected
  bool canMoveMultipleBack = false, canMoveMultipleForward = false;
  qint64 movieLength = 1;
  qint64 playhead = 0;
  qint64 rulerMax = 0;  // movieLength - 1
  bool stepByFrame = false, allowForward = true, scrollByDrawing = false;
};

struct ControlState {
  bool enabled = true;
  bool visible = true;
  bool operator==(const ControlState &) const = default;
};

// The controls the rules set, as the screen shows them.
struct ControlStates {
  ControlState previousFlip, jogFlip, nextFlip;
  ControlState addDrawing, deleteDrawing, durationLabel, durationSlider, linkSetting, labelDrawing;
  ControlState makeCycle, removeCycle{true, false}, editMultiple, moveBack, moveForward;
  ControlState brush, eraser, bucket, lasso, selectAll, paste;
  bool nextPlusIcon = false;  // "images/ic_nextplus@2x.png" instead of "images/ic_next@2x.png"
  QString deleteCaption = QStringLiteral("Delete\ndrawing");
  // The duration field: emptied, or showing the current drawing's length.
  bool durationEmpty = false;
  std::optional<qint64> durationValue;
  bool rulerEnabled = true;
  bool cycleShown = false;  // the canvas refuses drawing on a cycle drawing
  bool operator==(const ControlStates &) const = default;
};

namespace rules {

// The jog (middle flip) button.
void frameFlip(const ControlSnapshot &s, ControlStates &c);
// The cycle part: tools, make/remove cycle, label.
void cycle(const ControlSnapshot &s, ControlStates &c);
// A sound layer disables every drawing control.
void audio(const ControlSnapshot &s, ControlStates &c);
// With "stepbyframe" the flip buttons step frames.
void stepByFrame(const ControlSnapshot &s, ControlStates &c);
// Everything, in its order; a later step overrides an earlier one. The
// states start from `before`, since some steps leave a control as it was.
ControlStates all(const ControlSnapshot &s, ControlStates before = {}, bool reloadDuration = true);

// Captions and icons; none: the caption is left as it was.
std::optional<QString> linkSettingCaption(int linkSetting);
std::optional<QString> sampleCaption(int sample);
std::optional<QString> frontBehindCaption(int tool, int frontBehindInside, int frontBehindInsideFill);
QString cycleDirectionCaption(const QString &label);
QString shapeImage(int shape);
// A layer's menu button: an image, or a one-letter caption.
struct LayerButtonLook {
  QString image;
  QString caption;
  bool operator==(const LayerButtonLook &) const = default;
};
LayerButtonLook layerButtonLook(bool locked, const QString &blendModeName);

// The tool a shown screen selects from the stored one: every stored tool,
// the camera and the onion-skin tools included; with onion skin off an
// onion-skin tool gives way to the previous tool.
int toolToRestore(int stored, int previous, bool onion);

}  // namespace rules

// The snapshot of a document now.
ControlSnapshot controlSnapshot(const Document &d);

}  // namespace zt
