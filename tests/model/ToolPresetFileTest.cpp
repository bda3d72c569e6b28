/*
 * Checks the text form of brush and eraser presets, from writing and reading to sorting, preview
 * size and the ids of brush tips. The writers return one text with the name on its first line and
 * key:value lines after it; the reader takes a list of lines, so the tests split the text in
 * between. Files from older versions and damaged lines are read too, and must still give a usable
 * preset.
 */
#include <gtest/gtest.h>

#include "model/ToolPresetFile.h"

namespace tool_preset_file_test {

using namespace zt;

TEST(ToolPresetFile, WrittenBrushReadsBackInOrder) {
  BrushPresetValues v;
  v.brushId = "abc";
  v.color = std::array<int, 3>{255, 128, 0};
  v.pressure = false;
  v.size = 25;
  v.opacity = 80;
  v.flow = 40;
  v.frontBehindInside = 2;
  const QString text = writeBrushPreset("Ink", "2.12", v);
  EXPECT_TRUE(
      text.startsWith("Ink\nappVersion:2.12\nbrush:abc\nbrushRed:255\nbrushGreen:128\nbrushBlue:0\n"
                      "brushPressureSensitive:0\nbrushRandomizeRotation:1\nbrushSize:25\n"));
  EXPECT_TRUE(text.endsWith("brushSmoothing:0\nbrushFrontBehindInside:2\n"));
  // The text ends with a line break, so the split leaves an empty last line, which the reader has
  // to pass over.
  const ToolPreset p = readToolPreset("f1", text.split('\n'));
  EXPECT_EQ(p.name, "Ink");
  EXPECT_EQ(p.brushId, "abc");
  EXPECT_TRUE(p.hasColor());
  EXPECT_EQ(p.green(), 128);
  EXPECT_EQ(p.value("brushOpacity"), 80);
  EXPECT_EQ(p.value("brushFlow"), 40);
  // Settings keep the order of the file. The name, version and tip lines are not among them, so
  // the first colour line is the first setting.
  EXPECT_EQ(p.settings.front().first, "brushRed");
  // Without colour there are no colour lines; the eraser has its own keys.
  v.color.reset();
  EXPECT_FALSE(readToolPreset("f", writeBrushPreset("x", "2.12", v).split('\n')).hasColor());
  EraserPresetValues e;
  e.brushId = "2";
  e.size = 60;
  const ToolPreset ep = readToolPreset("e", writeEraserPreset("Rub", "2.12", e).split('\n'));
  EXPECT_EQ(ep.settings.front().first, "erasePressureSensitive");
  EXPECT_EQ(ep.value("eraseSize"), 60);
  EXPECT_EQ(ep.previewSide(), 40);
}

// Before 2.08 the opacity key is read as flow; from 2.08 on it is read as it stands. An unreadable
// version counts as old.
TEST(ToolPresetFile, OldFilesReadOpacityAsFlow) {
  struct Case {
    const char *version;
    const char *key;
  } cases[] = {{"2.07", "brushFlow"}, {"2.08", "brushOpacity"}, {"x", "brushFlow"}};
  for (const Case &c : cases) {
    const ToolPreset p =
        readToolPreset("f", {"Old", QString("appVersion:") + c.version, "brush:1", "brushOpacity:40"});
    // One setting out of four lines: the version and the tip don't become settings. The ASSERT
    // also guards the index below.
    ASSERT_EQ(p.settings.size(), 1u) << c.version;
    EXPECT_EQ(p.settings[0].first, c.key) << c.version;
    EXPECT_EQ(p.settings[0].second, 40);
  }
  // No version line at all counts as version 1; eraser too.
  EXPECT_EQ(readToolPreset("f", {"Old", "eraseOpacity:7"}).value("eraseFlow"), 7);
}

// A repeated key replaces the value where the key already stands: the last line gives 15 at
// position 0, although brushSpacing was read before it. Lines without a colon are skipped, and an
// empty file still gets tip "1".
TEST(ToolPresetFile, OddLinesAndEmptyFiles) {
  const ToolPreset p = readToolPreset(
      "f", {"Name", "no colon", "brushSize:abc", "brushSize:12:rest", "brushSpacing:3", "brushSize:15"});
  EXPECT_EQ(p.settings.size(), 2u);
  EXPECT_EQ(p.settings[0], (std::pair<QString, qint64>("brushSize", 15)));
  const ToolPreset empty = readToolPreset("f", {});
  EXPECT_EQ(empty.name, "");
  EXPECT_EQ(empty.brushId, "1");
  EXPECT_TRUE(empty.settings.empty());
}

// A comparison by character code would put "Banana" first, since capitals come before small
// letters.
TEST(ToolPresetFile, SortIgnoresCase) {
  std::vector<ToolPreset> ps(3);
  ps[0].name = "Banana";
  ps[1].name = "cherry";
  ps[2].name = "apple";
  sortToolPresets(ps);
  EXPECT_EQ(ps[0].name, "apple");
  EXPECT_EQ(ps[1].name, "Banana");
  EXPECT_EQ(ps[2].name, "cherry");
}

// The side follows the size between 10 and 40, and a preset without a size gets 40.
TEST(ToolPresetFile, PreviewSides) {
  for (auto [size, side] : {std::pair{5, 10}, {25, 25}, {300, 40}}) {
    ToolPreset p;
    p.settings = {{"brushSize", size}};
    EXPECT_EQ(p.previewSide(), side);
  }
  EXPECT_EQ(ToolPreset().previewSide(), 40);
}

// Tips 1 to 3 keep their number as id, and custom tips follow from 4 in list order, so 5 is entry
// 1, "bbb". A number past the list is written as it is. On the way back the last argument bounds
// the result: with 5 the highest tip is 4.
TEST(ToolPresetFile, TipIdsAndNumbers) {
  const QStringList custom{"aaa", "bbb"};
  EXPECT_EQ(presetIdFromBrushType(2, custom), "2");
  EXPECT_EQ(presetIdFromBrushType(5, custom), "bbb");
  EXPECT_EQ(presetIdFromBrushType(9, custom), "9");
  EXPECT_EQ(brushTypeFromPresetId("3", custom, 6), 3);
  EXPECT_EQ(brushTypeFromPresetId("bbb", custom, 6), 5);
  EXPECT_EQ(brushTypeFromPresetId("gone", custom, 6), 1);  // a vanished custom tip
  EXPECT_EQ(brushTypeFromPresetId("bbb", custom, 5), 4);   // beyond the loaded tips: the last
}

}  // namespace tool_preset_file_test
