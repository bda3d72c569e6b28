/*
 * Checks the rules that turn a snapshot of the editor into what its controls show: which are
 * visible and enabled, their captions and icons, and the value in the duration field. The larger
 * tests build a snapshot with a helper, alter a few fields, run a rule and compare the result with
 * a table row. A second helper packs sixteen control states into one string, so a row reads at a
 * glance. The remaining tests call small pure rules directly, except the one for preference
 * writes, which changes a flag that outlives the test and so has to put it back.
 */
#include <gtest/gtest.h>

#include <QStringList>
#include <stdexcept>

#include "document/ControlStates.h"
#include "utils/Prefs.h"

namespace control_states_test {

using namespace zt;

namespace {

// The controls as one line of letters, so a table row shows every state:
// upper case enabled, lower case disabled, '-' hidden.
QString line(const ControlStates &c) {
  // The order here is the order of letters in every expected string of the rule table; moving an
  // entry means rewriting all those rows.
  const std::pair<char, ControlState> all[] = {
      {'p', c.previousFlip},  {'j', c.jogFlip},        {'n', c.nextFlip},     {'a', c.addDrawing},
      {'d', c.deleteDrawing}, {'u', c.durationSlider}, {'k', c.linkSetting},  {'l', c.labelDrawing},
      {'m', c.makeCycle},     {'r', c.removeCycle},    {'e', c.editMultiple}, {'b', c.moveBack},
      {'f', c.moveForward},   {'t', c.brush},          {'s', c.selectAll},    {'v', c.paste},
  };
  // Hidden wins over enabled: a control that is not visible prints '-' whatever its enabled flag
  // says.
  QString s;
  for (const auto &[letter, state] : all)
    s += !state.visible ? QChar('-') : state.enabled ? QChar(letter).toUpper() : QChar(letter);
  return s;
}

// Gives every drawing 2 frames, so a count of 3 makes a layer and movie of 6 frames and a last
// ruler frame of 5, counting from 0. Fields not set here keep the defaults of ControlSnapshot.
ControlSnapshot drawingLayer(qint64 drawing, qint64 count) {
  ControlSnapshot s;
  s.currentLayer = 1;
  s.drawingCount = count;
  s.currentDrawing = drawing;
  s.currentLength = 2;
  s.layerLength = 2 * count;
  s.movieLength = 2 * count;
  s.rulerMax = s.movieLength - 1;
  return s;
}

}  // namespace

TEST(ControlStates, FullRuleTable) {
  struct Case {
    const char *name;
    std::function<void(ControlSnapshot &)> change;
    const char *expected;
    // True where the next flip would add a drawing: the button stays enabled on the last drawing,
    // but with a plus.
    bool plusIcon;
  };
  const Case cases[] = {
      {"middle drawing", [](ControlSnapshot &) {}, "PJNADUKLM-EBFTSV", false},
      {"first drawing", [](ControlSnapshot &s) { s.currentDrawing = 0; }, "pJNADUKLM-EbFTSV", false},
      {"last drawing, allowforward", [](ControlSnapshot &s) { s.currentDrawing = 2; }, "PJNADUKLM-EBfTSV",
       true},
      {"last drawing, no allowforward",
       [](ControlSnapshot &s) {
         s.currentDrawing = 2;
         s.allowForward = false;
       },
       "PJnADUKLM-EBfTSV", false},
      {"background",
       [](ControlSnapshot &s) {
         // A row's change does not recompute the lengths: layerLength and movieLength stay at 6
         // here although drawingCount drops to 1.
         s.currentLayer = 0;
         s.drawingCount = 1;
         s.currentDrawing = 0;
       },
       "pJnaduklm-EbfTSV", false},
      {"locked, last drawing",
       [](ControlSnapshot &s) {
         s.locked = true;
         s.currentDrawing = 2;
       },
       "PJnAdukl m-ebftsv", false},
      {"sound layer", [](ControlSnapshot &s) { s.soundLayer = true; }, "pJnaduklm-ebftsv", false},
      {"cycle drawing", [](ControlSnapshot &s) { s.cycle = true; }, "PJNADUKl-REBFtSV", false},
      {"cycle inside a multi-selection",
       [](ControlSnapshot &s) {
         // Compare with the row above: in a multi-selection the cycle drawing shows a disabled
         // make button instead of the remove button, and the brush stays enabled.
         s.cycle = true;
         s.multiSelection = true;
         s.canMoveMultipleForward = true;
       },
       "PjNADUKlm-EbFTSV", false},
      {"single drawing of length 1",
       [](ControlSnapshot &s) {
         // Drawing 0 is both first and last, so previous is off while next carries the plus. Jog
         // is off even though movieLength is still 6.
         s.drawingCount = 1;
         s.currentDrawing = 0;
         s.currentLength = 1;
       },
       "pjNADUKLM-EbfTSV", true},
      {"movie of one frame", [](ControlSnapshot &s) { s.movieLength = 1; }, "PjNADUKLM-EBFTSV", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh snapshot for each row keeps one row's change from leaking into the next.
    ControlSnapshot s = drawingLayer(1, 3);
    c.change(s);
    const ControlStates states = rules::all(s);
    // Spaces in an expected string are only for reading and are dropped before comparing.
    EXPECT_EQ(line(states), QString::fromLatin1(c.expected).remove(' '));
    EXPECT_EQ(states.nextPlusIcon, c.plusIcon);
  }
}

TEST(ControlStates, DurationCaptionRulerAndCanvasLock) {
  ControlSnapshot s = drawingLayer(1, 3);
  ControlStates c = rules::all(s);
  EXPECT_EQ(c.durationValue, 2);
  EXPECT_FALSE(c.durationEmpty);
  EXPECT_EQ(c.deleteCaption, "Delete\ndrawing");
  EXPECT_TRUE(c.rulerEnabled);
  EXPECT_FALSE(c.cycleShown);
  // Without reloading, the field keeps what it showed.
  s.currentLength = 7;
  // The earlier states go in as the second argument; with false as the third, durationValue stays
  // 2 although currentLength is now 7.
  EXPECT_EQ(rules::all(s, c, false).durationValue, 2);
  s.multiSelection = true;
  c = rules::all(s, c);
  EXPECT_EQ(c.deleteCaption, "Delete\ndrawings");
  EXPECT_FALSE(c.rulerEnabled);
  s = drawingLayer(1, 3);
  s.cycle = true;
  EXPECT_TRUE(rules::all(s).cycleShown);
  // On the background the field is empty, which is an absent value and not 0.
  s.currentLayer = 0;
  c = rules::all(s);
  EXPECT_TRUE(c.durationEmpty);
  EXPECT_FALSE(c.durationValue.has_value());
}

// Step by frame: the flips follow the playhead, not the drawings.
TEST(ControlStates, StepByFrameTable) {
  struct Case {
    qint64 layer, playhead;
    bool locked, sound, allowForward;
    bool previous, next, plus;
  };
  const Case cases[] = {
      {1, 0, false, false, true, false, true, false},  // start of the layer
      {1, 3, false, false, true, true, true, false},
      {1, 5, false, false, true, true, true, true},     // last frame of the layer: adds
      {1, 5, true, false, true, true, false, false},    // locked
      {1, 5, false, true, true, true, false, false},    // sound layer
      {1, 5, false, false, false, true, false, false},  // allowforward off
      {0, 5, false, false, true, true, true, false},    // background: the movie's end counts
      {0, 9, false, false, true, true, false, false},
  };
  for (const Case &c : cases) {
    ControlSnapshot s = drawingLayer(1, 3);  // layer of 6 frames
    s.stepByFrame = true;
    s.currentLayer = c.layer;
    s.playhead = c.playhead;
    s.locked = c.locked;
    s.soundLayer = c.sound;
    s.allowForward = c.allowForward;
    // The movie outlasts the 6-frame layer, so frame 5 ends the layer but not the movie: layer 1
    // gets the plus there, while the background simply steps on until frame 9.
    s.movieLength = 10;
    s.rulerMax = 9;
    ControlStates st;
    rules::stepByFrame(s, st);
    EXPECT_EQ(st.previousFlip.enabled, c.previous) << c.layer << " " << c.playhead;
    EXPECT_EQ(st.nextFlip.enabled, c.next) << c.layer << " " << c.playhead;
    EXPECT_EQ(st.nextPlusIcon, c.plus) << c.layer << " " << c.playhead;
  }
}

TEST(ControlStates, CaptionsAndIcons) {
  EXPECT_EQ(rules::linkSettingCaption(0), "Independent");
  EXPECT_EQ(rules::linkSettingCaption(1), "Sync layers");
  EXPECT_EQ(rules::linkSettingCaption(3), "Maintain\noverall");
  // Known values need not be contiguous: 2 lies between two valid settings and still has no
  // caption.
  EXPECT_FALSE(rules::linkSettingCaption(2).has_value());
  EXPECT_EQ(rules::sampleCaption(1), "Samples this & above");
  EXPECT_FALSE(rules::sampleCaption(3).has_value());
  EXPECT_EQ(rules::frontBehindCaption(0, 1, 0), "Draws behind");
  EXPECT_EQ(rules::frontBehindCaption(2, 0, 2), "Fills inside");
  EXPECT_FALSE(rules::frontBehindCaption(3, 0, 0).has_value());
  EXPECT_FALSE(rules::frontBehindCaption(0, 3, 0).has_value());
  EXPECT_EQ(rules::cycleDirectionCaption("CYCLE 3 0 0 100 PINGPONG"), "Back/forward");
  EXPECT_EQ(rules::cycleDirectionCaption("CYCLE 3 0 0 100 FORWARD"), "Forward");
  EXPECT_EQ(rules::shapeImage(0), "images/shapes-0001.png");
  // The index counts from 0 and the file number from 1, padded to four digits, so 5 gives 0006.
  EXPECT_EQ(rules::shapeImage(5), "images/shapes-0006.png");
  using L = rules::LayerButtonLook;
  // The lock takes precedence over the blend mode: the icon appears and no letter for Multiply.
  EXPECT_EQ(rules::layerButtonLook(true, "Multiply"), (L{"images/icons8-locked-60.png", ""}));
  EXPECT_EQ(rules::layerButtonLook(false, "Normal"), (L{"images/icons8-three-dots-60.png", ""}));
  for (const char *mode : {"Screen", "Soft light", "Saturation"})
    EXPECT_EQ(rules::layerButtonLook(false, mode), (L{"", "S"}));
  EXPECT_EQ(rules::layerButtonLook(false, "Color burn").caption, "C");
}

// Restoring switches preference writes off; an error in the middle must not
// leave them off for the rest of the run.
TEST(ControlStates, PreferenceWritesComeBackOnEveryWayOut) {
  setPrefsWritable(true);
  try {
    PrefsWriteBlock restoring;
    EXPECT_FALSE(prefsWritable());
    // Unwinding destroys the block before the handler runs, so writes are already back on when the
    // check after the catch is made.
    throw std::runtime_error("a restore failed");
  } catch (const std::runtime_error &) {
  }
  EXPECT_TRUE(prefsWritable());
  // Inside another block, the outer state is what comes back.
  setPrefsWritable(false);
  { PrefsWriteBlock inner; }
  // This fails if the block's destructor simply switches writes on instead of restoring the value
  // it found.
  EXPECT_FALSE(prefsWritable());
  // The flag is shared by the whole process, so later tests would otherwise run with writes off.
  setPrefsWritable(true);
}

TEST(ControlStates, TheStoredToolIsSelectedAgain) {
  struct Case {
    // Tools 11 and 12 come back only while onion is true; otherwise the previous tool is selected,
    // so 12 with previous 4 gives 4. Tools 0 and 10 are restored without it.
    int stored, previous;
    bool onion;
    int selected;
  };
  const Case cases[] = {{0, 3, false, 0},  {10, 2, false, 10}, {11, 1, true, 11},
                        {12, 1, true, 12}, {11, 1, false, 1},  {12, 4, false, 4}};
  for (const Case &c : cases)
    EXPECT_EQ(rules::toolToRestore(c.stored, c.previous, c.onion), c.selected) << c.stored << " " << c.onion;
}

}  // namespace control_states_test
