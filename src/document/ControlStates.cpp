/*
 * Turns the document's current facts into the enabled, visible and caption states of the screen's
 * controls. controlSnapshot copies the facts out of the document, and all() passes that copy and
 * one ControlStates through the rules in a fixed order. First come base values for the current
 * layer, then the cycle, sound and frame-stepping rules, then multi-selection, and the layer lock
 * last. That order decides which rule wins for a control that several of them write. The caption
 * and icon lookups stand apart and depend on their arguments alone.
 */
#include "document/ControlStates.h"

#include "document/Document.h"
#include "timeline/Timing.h"

namespace zt {

namespace rules {

namespace {
void setEnabled(bool on, std::initializer_list<ControlState *> controls) {
  for (ControlState *c : controls) c->enabled = on;
}
}  // namespace

void frameFlip(const ControlSnapshot &s, ControlStates &c) {
  // A lone drawing gives the jog button nothing to flip to when it is one frame long or when
  // scrolling goes by drawing. A lone drawing of length 5 in a movie of 12 frames keeps the button
  // enabled while scrollByDrawing is off. The Background never counts as single.
  const bool single =
      s.currentLayer > 0 && s.drawingCount == 1 && (s.currentLength == 1 || s.scrollByDrawing);
  c.jogFlip.enabled = !(s.movieLength == 1 || s.multiSelection || single);
}

void cycle(const ControlSnapshot &s, ControlStates &c) {
  // Returning here leaves cycleShown and the make/remove buttons as the caller passed them in.
  if (!s.hasLayers || s.drawingCount == 0) return;
  if (!s.cycle || s.multiSelection) {
    c.cycleShown = false;
    setEnabled(true, {&c.brush, &c.eraser, &c.bucket, &c.lasso});
    c.makeCycle.visible = true;
    c.removeCycle.visible = false;
    // all() has already disabled the label for the Background, and without this test the rule
    // would switch it back on.
    if (s.currentLayer > 0) c.labelDrawing.enabled = true;
  } else {
    c.cycleShown = true;
    setEnabled(false, {&c.brush, &c.eraser, &c.bucket, &c.lasso});
    c.makeCycle.visible = false;
    c.removeCycle.visible = true;
    c.labelDrawing.enabled = false;
  }
}

void audio(const ControlSnapshot &s, ControlStates &c) {
  // Has to run after cycle(), which enables the drawing tools for a drawing that is no cycle.
  if (!s.hasLayers || !s.soundLayer) return;
  c.nextPlusIcon = false;
  setEnabled(false, {&c.previousFlip, &c.nextFlip, &c.moveBack, &c.moveForward, &c.addDrawing,
                     &c.deleteDrawing, &c.durationLabel, &c.durationSlider, &c.linkSetting, &c.labelDrawing,
                     &c.makeCycle, &c.removeCycle, &c.editMultiple, &c.brush, &c.eraser, &c.bucket, &c.lasso,
                     &c.selectAll, &c.paste});
  c.durationEmpty = true;
  c.durationValue.reset();
}

void stepByFrame(const ControlSnapshot &s, ControlStates &c) {
  if (!s.stepByFrame) return;
  c.previousFlip.enabled = s.playhead > 0;
  // One past the last frame that can be stepped to. With a layerLength of 10, playhead 8 still
  // gets the plain next button, while playhead 9 gets the plus icon or a disabled button.
  const qint64 end = s.currentLayer <= 0 ? s.rulerMax + 1 : s.layerLength;
  if (s.playhead < end - 1) {
    c.nextPlusIcon = false;
    c.nextFlip.enabled = true;
  } else if (s.allowForward && s.currentLayer > 0 && !s.soundLayer && !s.locked) {
    // At the layer's end a step forward is offered only with the plus icon, so it needs a layer
    // above the Background that is neither locked nor a sound layer.
    c.nextPlusIcon = true;
    c.nextFlip.enabled = true;
  } else {
    c.nextPlusIcon = false;
    c.nextFlip.enabled = false;
  }
}

ControlStates all(const ControlSnapshot &s, ControlStates c, bool reloadDuration) {
  frameFlip(s, c);
  setEnabled(true, {&c.editMultiple, &c.selectAll, &c.paste});
  if (s.currentLayer < 1) {
    setEnabled(false, {&c.previousFlip, &c.nextFlip, &c.moveBack, &c.moveForward, &c.addDrawing,
                       &c.deleteDrawing, &c.durationLabel, &c.durationSlider, &c.linkSetting, &c.labelDrawing,
                       &c.makeCycle, &c.removeCycle});
    c.nextPlusIcon = false;
    c.durationEmpty = true;
    c.durationValue.reset();
    setEnabled(true, {&c.brush, &c.eraser, &c.bucket, &c.lasso});
  } else {
    const bool first = s.currentDrawing <= 0;
    // A layer with one drawing is both first and last, and so is an empty one, since 0 >= -1.
    const bool last = s.currentDrawing >= s.drawingCount - 1;
    c.previousFlip.enabled = !first;
    c.moveBack.enabled = !first;
    if (last) {
      c.nextPlusIcon = s.allowForward && !s.locked;
      c.nextFlip.enabled = c.nextPlusIcon;
    } else {
      c.nextPlusIcon = false;
      c.nextFlip.enabled = true;
    }
    c.moveForward.enabled = !last;
    setEnabled(true, {&c.addDrawing, &c.deleteDrawing, &c.durationLabel, &c.durationSlider, &c.linkSetting});
    // With reloadDuration false the duration field keeps what the caller passed in, unless a rule
    // for the Background or a sound layer empties it.
    if (reloadDuration && !s.soundLayer) {
      c.durationEmpty = false;
      c.durationValue = s.currentLength;
    }
    setEnabled(true, {&c.labelDrawing, &c.makeCycle, &c.removeCycle});
  }
  // The camera rule keeps its own facts on the document.
  cycle(s, c);
  audio(s, c);
  // Runs after audio(), so stepping by frame can enable the flip buttons again on a sound layer.
  stepByFrame(s, c);
  c.rulerEnabled = true;
  c.deleteCaption = QStringLiteral("Delete\ndrawing");
  // Overrides the single-drawing answers above: the move buttons now follow whether the whole
  // selection can move.
  if (s.multiSelection) {
    c.labelDrawing.enabled = false;
    c.addDrawing.enabled = true;
    c.deleteCaption = QStringLiteral("Delete\ndrawings");
    setEnabled(false, {&c.makeCycle, &c.removeCycle});
    c.moveBack.enabled = s.canMoveMultipleBack;
    c.moveForward.enabled = s.canMoveMultipleForward;
    c.rulerEnabled = false;
  }
  // Last, so that a lock beats the multi-selection's move buttons. addDrawing and the flip buttons
  // are not listed and keep their earlier state.
  if (s.locked)
    setEnabled(false, {&c.durationLabel, &c.durationSlider, &c.linkSetting, &c.deleteDrawing, &c.labelDrawing,
                       &c.makeCycle, &c.removeCycle, &c.moveBack, &c.moveForward, &c.editMultiple, &c.brush,
                       &c.eraser, &c.bucket, &c.lasso, &c.selectAll, &c.paste});
  return c;
}

std::optional<QString> linkSettingCaption(int linkSetting) {
  switch (linkSetting) {
    case 0:
      return QStringLiteral("Independent");
    case 1:
      return QStringLiteral("Sync layers");
    case 3:
      return QStringLiteral("Maintain\noverall");
    // Setting 2 ends here too and has no caption of its own.
    default:
      return std::nullopt;
  }
}

std::optional<QString> sampleCaption(int sample) {
  switch (sample) {
    case 0:
      return QStringLiteral("Samples this layer");
    case 1:
      return QStringLiteral("Samples this & above");
    case 2:
      return QStringLiteral("Samples all layers");
    default:
      return std::nullopt;
  }
}

std::optional<QString> frontBehindCaption(int tool, int fbi, int fbiFill) {
  static const char *draws[] = {"Draws in front", "Draws behind", "Draws inside"};
  static const char *fills[] = {"Fills in front", "Fills behind", "Fills inside"};
  // The range tests guard the array index. Each tool reads its own setting: tool 2 with fbiFill 1
  // gives "Fills behind", whatever fbi holds.
  if (tool == 0 && fbi >= 0 && fbi <= 2) return QString::fromLatin1(draws[fbi]);
  if (tool == 2 && fbiFill >= 0 && fbiFill <= 2) return QString::fromLatin1(fills[fbiFill]);
  return std::nullopt;
}

QString cycleDirectionCaption(const QString &label) {
  return label.contains(QLatin1String("PINGPONG")) ? QStringLiteral("Back/forward")
                                                   : QStringLiteral("Forward");
}

QString shapeImage(int shape) {
  if (shape < 0 || shape > 5) return {};
  // File numbers start at 1 and are padded to four digits: shape 0 gives images/shapes-0001.png.
  return QStringLiteral("images/shapes-%1.png").arg(shape + 1, 4, 10, QLatin1Char('0'));
}

LayerButtonLook layerButtonLook(bool locked, const QString &blendModeName) {
  // The lock hides the blend mode. Either the image or the caption is filled, never both.
  if (locked) return {QStringLiteral("images/icons8-locked-60.png"), QString()};
  if (blendModeName.isEmpty() || blendModeName == QLatin1String("Normal"))
    return {QStringLiteral("images/icons8-three-dots-60.png"), QString()};
  return {QString(), blendModeName.left(1)};
}

int toolToRestore(int stored, int previous, bool onion) {
  if ((stored == 11 || stored == 12) && !onion) return previous;
  return stored;
}

}  // namespace rules

ControlSnapshot controlSnapshot(const Document &d) {
  ControlSnapshot s;
  s.hasLayers = !d.layers.empty();
  s.currentLayer = d.currentLayer;
  s.multiSelection = !d.selectedDrawings.empty();
  s.movieLength = d.movieLength;
  s.playhead = d.playhead;
  s.rulerMax = d.movieLength - 1;
  s.stepByFrame = d.stepByFramePref;
  s.allowForward = d.allowForwardPref;
  s.scrollByDrawing = d.scrollByDrawingPref;
  if (d.validLayer(d.currentLayer)) {
    const Layer &l = d.layers[size_t(d.currentLayer)];
    s.soundLayer = l.isSoundLayer();
    s.locked = l.locked;
    s.drawingCount = qint64(l.drawings.size());
    s.currentDrawing = d.currentDrawing;
    s.layerLength = timing::layerLength(l);
    if (d.validDrawing(d.currentLayer, d.currentDrawing)) {
      const Drawing &dr = l.drawings[size_t(d.currentDrawing)];
      s.currentLength = dr.length;
      s.cycle = dr.cycle.has_value();
    }
  } else {
    // The snapshot's default is 1, so it must be cleared here for cycle() to see that there is no
    // drawing.
    s.drawingCount = 0;
  }
  if (s.multiSelection) {
    s.canMoveMultipleBack = d.canMoveMultiple(true).has_value();
    s.canMoveMultipleForward = d.canMoveMultiple(false).has_value();
  }
  return s;
}

}  // namespace zt
