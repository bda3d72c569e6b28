// What the layer menu, the add-layer menu and the add-drawing menu offer,
// decided from the model alone.

#include <gtest/gtest.h>

#include "document/Document.h"
#include "document/screen/DocumentMenus.h"
#include "document/screen/LayerMenu.h"

namespace menu_rules_test {

using namespace zt;

namespace {

// Background plus one layer per entry of `lengths` (drawing lengths); a
// layer named "sound" gets a sound file.
std::shared_ptr<Document> docWith(const std::vector<std::vector<qint64>> &lengths,
                                  std::vector<QString> names = {}) {
  // Cases use layer numbers as direct indexes into d->layers: the Background is 0 and lengths[k]
  // becomes layer k + 1. So docWith({{1, 4, 2}}) gives two layers, the second holding three
  // drawings.
  auto d = std::make_shared<Document>();
  d->layers.emplace_back(0);
  d->layers[0].name = "Background";
  d->layers[0].drawings.emplace_back(0);
  for (size_t k = 0; k < lengths.size(); ++k) {
    Layer l(qint64(k) + 1);
    // The names list may be shorter than the lengths; layers past its end fall back to "Layer 1",
    // "Layer 2" and so on.
    l.name = k < names.size() ? names[k] : "Layer " + QString::number(k + 1);
    // The exact name "sound" is the switch here. The file has to be set before push_back, which
    // copies the layer into the document.
    if (l.name == "sound") l.audioFile = "s.wav";
    for (qint64 len : lengths[k]) l.drawings.emplace_back(len);
    d->layers.push_back(l);
  }
  return d;
}

// Returns captions in menu order with dividers dropped, so expected lists can be plain text. The
// divider's place is therefore checked separately, in CaptionsFollowTheLayer.
QStringList shown(const std::vector<LayerMenuEntry> &entries, bool enabledOnly) {
  QStringList out;
  for (const auto &e : entries)
    if (e.kind != LayerMenuEntry::Kind::divider && (!enabledOnly || e.enabled)) out << e.caption;
  return out;
}

}  // namespace

// Each case checks two lists: what the menu shows and which of those entries can be chosen. A
// refused action stays visible but disabled, except on the Background, whose menu shrinks to the
// lock. Deleting takes a second layer besides the Background, and merging takes layer 2 or higher,
// because below layer 1 there is just the Background.
TEST(LayerMenuRules, EntriesAndEnabledStatesByLayer) {
  struct Case {
    const char *what;
    std::vector<std::vector<qint64>> layers;
    std::vector<QString> names;
    // Indexes of the layers to lock before the menu is built; 0 would be the Background.
    std::vector<qint64> locked;
    qint64 layer;
    QStringList entries;
    // A subset of entries in the same order. A caption has to match to the letter, including the
    // tick and two spaces in front of a locked layer's "Lock layer".
    QStringList enabled;
  } cases[] = {
      {"the Background holds only the lock", {{2}}, {}, {}, 0, {"Lock layer"}, {"Lock layer"}},
      {"the only drawing layer cannot be deleted or merged",
       {{2}},
       {},
       {},
       1,
       {"Blend mode: Normal", "Mask to layer below", "Lock layer", "Merge down", "Delete layer"},
       {"Blend mode: Normal", "Mask to layer below", "Lock layer"}},
      {"with a second layer both can be deleted; layer 1 still merges into nothing",
       {{2}, {2}},
       {},
       {},
       1,
       {"Blend mode: Normal", "Mask to layer below", "Lock layer", "Merge down", "Delete layer"},
       {"Blend mode: Normal", "Mask to layer below", "Lock layer", "Delete layer"}},
      {"layer 2 merges down",
       {{2}, {2}},
       {},
       {},
       2,
       {"Blend mode: Normal", "Mask to layer below", "Lock layer", "Merge down", "Delete layer"},
       {"Blend mode: Normal", "Mask to layer below", "Lock layer", "Merge down", "Delete layer"}},
      {"a sound layer: no blend, mask or merge",
       {{2}, {1, 5}},
       {"Layer 1", "sound"},
       {},
       2,
       {"Blend mode: Normal", "Mask to layer below", "Lock layer", "Merge down", "Delete layer"},
       {"Lock layer", "Delete layer"}},
      {"a locked layer offers only unlocking",
       {{2}, {2}},
       {},
       {2},
       2,
       {"Blend mode: Normal", "Mask to layer below", "\u2713  Lock layer", "Merge down", "Delete layer"},
       {"\u2713  Lock layer"}},
  };
  for (const Case &c : cases) {
    auto d = docWith(c.layers, c.names);
    for (qint64 l : c.locked) d->layers[size_t(l)].locked = true;
    // Built once, after the locks are set, so both comparisons look at the same menu.
    const auto entries = layerMenuEntries(*d, c.layer);
    EXPECT_EQ(shown(entries, false), c.entries) << c.what;
    EXPECT_EQ(shown(entries, true), c.enabled) << c.what;
  }
}

// Captions carry the layer's state: the blend mode by name, and a tick for a mask that is on.
TEST(LayerMenuRules, CaptionsFollowTheLayer) {
  auto d = docWith({{2}, {2}});
  d->layers[2].blendMode = &XoBlendMode::multiply;
  d->layers[2].clippingMask = true;
  const auto entries = layerMenuEntries(*d, 2);
  // Five captioned entries plus the divider at index 3, between "Lock layer" and "Merge down". The
  // assert stops the test before the indexing below could run past the end.
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[0].caption, "Blend mode: Multiply");
  EXPECT_EQ(entries[1].caption, "\u2713  Mask to layer below");
  EXPECT_EQ(entries[3].kind, LayerMenuEntry::Kind::divider);
  // Layers 0 to 2 exist, so 3 is one past the last and yields an empty menu.
  EXPECT_TRUE(layerMenuEntries(*d, 3).empty());
}

// The menu keeps four entries in a fixed order, and the current layer decides which are enabled.
// The last one changes its caption as well: singular or plural for moving drawings, or splitting
// the clip on a sound layer.
TEST(AddLayerMenuRules, EntriesByCurrentLayer) {
  struct Case {
    const char *what;
    qint64 current;
    bool locked;
    bool selection;
    // The number in each entry stays with its position: the last entry is 4 whether it moves
    // drawings or splits audio.
    std::vector<MenuEntrySpec> entries;
  } cases[] = {
      {"Background: only an empty layer",
       0,
       false,
       false,
       {{"Add empty layer", true, 1},
        {"Duplicate layer", false, 2},
        {"Duplicate layer timing to blank drawings", false, 3},
        {"Move selected drawing to new layer", false, 4}}},
      {"a drawing layer",
       1,
       false,
       false,
       {{"Add empty layer", true, 1},
        {"Duplicate layer", true, 2},
        {"Duplicate layer timing to blank drawings", true, 3},
        {"Move selected drawing to new layer", true, 4}}},
      {"a multi-selection is moved as drawings",
       1,
       false,
       true,
       {{"Add empty layer", true, 1},
        {"Duplicate layer", true, 2},
        {"Duplicate layer timing to blank drawings", true, 3},
        {"Move selected drawings to new layer", true, 4}}},
      {"a locked layer keeps its drawings",
       1,
       true,
       false,
       {{"Add empty layer", true, 1},
        {"Duplicate layer", true, 2},
        {"Duplicate layer timing to blank drawings", true, 3},
        {"Move selected drawing to new layer", false, 4}}},
      {"a sound layer splits its clip and has no timing to copy",
       2,
       false,
       false,
       {{"Add empty layer", true, 1},
        {"Duplicate layer", true, 2},
        {"Duplicate layer timing to blank drawings", false, 3},
        {"Split audio at current frame", true, 4}}},
  };
  for (const Case &c : cases) {
    // Layer 1 is a drawing layer and layer 2 a sound layer, so one document serves every case
    // through currentLayer.
    auto d = docWith({{2, 2}, {1, 5}}, {"Layer 1", "sound"});
    d->currentLayer = c.current;
    d->layers[size_t(c.current)].locked = c.locked;
    // Pairs are layer, then drawing: both drawings of layer 1.
    if (c.selection) d->selectedDrawings = {{1, 0}, {1, 1}};
    EXPECT_EQ(addLayerMenuEntries(*d), c.entries) << c.what;
  }
}

// The six modes are three ways of adding followed by the same three of duplicating. The first of
// each three goes after the drawing, the second needs a drawing longer than one frame, and the
// third needs the playhead past the drawing's first frame. A lock or a selection overrides these
// conditions.
TEST(AddDrawingMenuRules, ModesByDrawingPlayheadLockAndSelection) {
  // Layer 1: drawings of 1, 4 and 2 frames (frames 0, 1-4, 5-6).
  struct Case {
    const char *what;
    // The playhead is a frame of the whole timeline, not of the drawing, and has to lie inside the
    // chosen drawing. Drawing 1 starts at frame 1, so playhead 3 is two frames into it and
    // playhead 1 is at its start.
    qint64 layer, drawing, playhead;
    bool locked, selection;
    // Indexes 0 to 2 add and 3 to 5 duplicate; index 3 is the duplicate-after mode that survives a
    // selection, even on a locked layer.
    std::array<bool, 6> modes;
  } cases[] = {
      {"a 1-frame drawing has no halfway", 1, 0, 0, false, false, {true, false, false, true, false, false}},
      {"playhead inside a 4-frame drawing", 1, 1, 3, false, false, {true, true, true, true, true, true}},
      {"playhead on the drawing's first frame",
       1,
       1,
       1,
       false,
       false,
       {true, true, false, true, true, false}},
      {"locked", 1, 1, 3, true, false, {false, false, false, false, false, false}},
      {"locked, with a selection: duplicate after only",
       1,
       1,
       3,
       true,
       true,
       {false, false, false, true, false, false}},
      {"a selection: duplicate after only", 1, 1, 3, false, true, {false, false, false, true, false, false}},
      {"the Background", 0, 0, 0, false, false, {false, false, false, false, false, false}},
  };
  for (const Case &c : cases) {
    auto d = docWith({{1, 4, 2}});
    d->currentLayer = c.layer;
    d->currentDrawing = c.drawing;
    d->playhead = c.playhead;
    d->layers[size_t(c.layer)].locked = c.locked;
    // Drawings 1 and 2 of layer 1, which include the current drawing of the selection cases.
    if (c.selection) d->selectedDrawings = {{1, 1}, {1, 2}};
    // This call also fills d->addDrawingModeEnabled, so it has to come before the flags are read.
    const auto entries = addDrawingMenuEntries(*d);
    EXPECT_EQ(d->addDrawingModeEnabled, c.modes) << c.what;
    // The entries follow the flags, with the divider between adding and
    // duplicating.
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_TRUE(entries[3].caption.isEmpty());
    // Entry 3 is the divider, so modes from 3 on sit one place later: mode 2 is entry 2, mode 3 is
    // entry 4 and mode 5 is entry 6.
    for (int m = 0; m < 6; ++m)
      EXPECT_EQ(entries[size_t(m < 3 ? m : m + 1)].enabled, c.modes[size_t(m)]) << c.what;
  }
}

}  // namespace menu_rules_test
