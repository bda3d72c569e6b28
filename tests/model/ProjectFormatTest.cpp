/*
 * Checks the text formats of a project: the data file, a layer's description and the camera file,
 * each written and read back as lines of "key:value" or of numbered entries. The writers are
 * compared with exact text, since the readers depend on the order of the fields and on the colons
 * and commas between them. The readers are given damaged, reordered and extreme lines and must
 * return values within fixed limits, or leave a field unset when its line is absent. Further
 * checks cover which image files a layer no longer needs and which sound names may be opened. A
 * seeded fuzz run at the end applies the same limits to random edits of good files.
 */
#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <cmath>
#include <limits>
#include <optional>

#include "model/ProjectFormat.h"

namespace project_format_test {

using namespace zt;
using namespace zt::format;

// The rate is written with a decimal point even when whole (24 gives "24.0"), and the colour as an
// unsigned decimal: 0xFFFFFFFF is 4294967295, where a signed 32-bit value would give -1.
TEST(ProjectFormat, DataFileIsWrittenInOrderWithTrailingLineBreak) {
  ProjectData d;
  d.appVersion = "2.12";
  d.osVersion = "Debian GNU/Linux 12";
  d.canvasWidth = 2120;
  d.canvasHeight = 1180;
  d.framesPerSecond = 24;
  d.backgroundColor = 0xFFFFFFFF;
  d.startFrame = 1;
  d.endFrame = -1;
  d.currentLayer = 2;
  d.currentDrawing = 3;
  d.currentFrame = 17;
  EXPECT_EQ(writeData(d),
            "appVersion:2.12\nosVersion:Debian GNU/Linux 12\ncanvasWidth:2120\ncanvasHeight:1180\n"
            "framesPerSecond:24.0\nbackgroundColor:4294967295\nstartFrame:1\nendFrame:-1\n"
            "currentLayer:2\ncurrentDrawing:3\ncurrentFrame:17\n");
}

// A rate has two texts: the stored one keeps a decimal point, the shown one drops ".0". The writer
// does not limit the rate but the reader does, so 60 is stored as "60.0" and comes back as
// kMaxFrameRate.
TEST(ProjectFormat, FrameRatesKeepTheirShortestExactForm) {
  struct Case {
    double fps;
    const char *stored;
    const char *shown;
  };
  for (const Case &c : {Case{24, "24.0", "24"}, Case{12.5, "12.5", "12.5"}, Case{23.976, "23.976", "23.976"},
                        Case{29.97, "29.97", "29.97"}, Case{60, "60.0", "60"}}) {
    EXPECT_EQ(formatFramesPerSecond(c.fps), c.stored);
    EXPECT_EQ(formatFrameRateShort(c.fps), c.shown);
    ProjectData d;
    d.framesPerSecond = c.fps;
    const DataRead r = readData(writeData(d).split('\n'));
    ASSERT_TRUE(r.framesPerSecond);
    // Read back within the rates the frame-rate command allows.
    EXPECT_EQ(*r.framesPerSecond, std::min(c.fps, kMaxFrameRate));
  }
  // Rates are rounded to three decimals, so 23.9764 becomes the 23.976 used above.
  EXPECT_DOUBLE_EQ(roundFrameRate(23.9764), 23.976);
}

// One bad line must not cost the others. Lines without a known key are passed over, while a known
// key with an unreadable value still sets its field, to 0. That keeps "present but damaged" apart
// from "absent".
TEST(ProjectFormat, DataReaderTakesDamagedAndForeignLines) {
  const QStringList lines = {"framesPerSecond:12:5",  // a second ":" ends the value
                             "backgroundColor:4278190335",
                             "nonsense",
                             "futureKey:1:2:3",
                             "currentLayer:abc",
                             "canvasWidth:1.5",
                             "canvasHeight:-7",
                             QString::fromLatin1("\x01\x02:\xff\xfe"),
                             "startFrame",
                             "endFrame:9:",
                             "endFrame:12"};
  const DataRead r = readData(lines);
  EXPECT_TRUE(r.hadLines);
  EXPECT_EQ(*r.framesPerSecond, 12);
  EXPECT_EQ(*r.backgroundColor, 0xFF0000FFu);
  EXPECT_EQ(*r.currentLayer, 0);  // unparsable reads as 0
  EXPECT_EQ(*r.canvasWidth, 0);
  // The canvas size is not brought into a range here: -7 comes through as read, and
  // isUsableCanvasSize is the check that refuses it.
  EXPECT_EQ(*r.canvasHeight, -7);
  // Counts the size lines found, not the good ones: the width "1.5" reads as 0 and still counts.
  EXPECT_EQ(r.canvasSizeLines, 2);
  EXPECT_FALSE(r.startFrame);      // a line of one part is skipped
  EXPECT_EQ(*r.endFrame, 12);      // the later line wins
  EXPECT_FALSE(r.currentDrawing);  // absent stays absent
  EXPECT_FALSE(readData({}).hadLines);
}

// The whole text has to be a decimal integer. Leading zeros do not mean octal, a leading space is
// not skipped, and a number past 64 bits gives 0 rather than the nearest limit. The range checks
// of the readers start from that 0.
TEST(ProjectFormat, IntegersAreStrictDecimals) {
  struct Case {
    const char *text;
    qint64 value;
  };
  for (const Case &c :
       {Case{"12", 12}, Case{"-12", -12}, Case{"+3", 3}, Case{"0012", 12}, Case{"1.5", 0}, Case{"0x10", 0},
        Case{"", 0}, Case{"-", 0}, Case{" 4", 0}, Case{"99999999999999999999", 0}})
    EXPECT_EQ(parseInt(c.text), c.value) << c.text;
  // Infinity and NaN are valid words to many number parsers; as 0 they can be compared and limited
  // like any other value.
  EXPECT_EQ(parseReal("inf"), 0);
  EXPECT_EQ(parseReal("nan"), 0);
  EXPECT_EQ(parseReal("12.5"), 12.5);
}

namespace {
// The name and the second label hold colons on purpose, to show that the separator needs no
// escaping in the last field of a line.
Layer sampleLayer() {
  Layer l(1);
  l.name = "Walk: left arm";
  l.opacity = 80;
  l.blendMode = &XoBlendMode::multiply;
  l.clippingMask = true;
  l.locked = false;
  l.drawings = {Drawing(1, QString()), Drawing(12, "a:b"), Drawing(3, "walk")};
  l.drawings[0].isBlank = true;
  l.drawings[1].isBlank = false;
  l.drawings[2].isBlank = false;
  return l;
}
}  // namespace

// A drawing line is index:length:flag:label, with the flag the reverse of isBlank: the blank first
// drawing has 0, the others 1. Index and length are padded to four digits.
TEST(ProjectFormat, LayerDataFileAsWritten) {
  EXPECT_EQ(writeLayerData(sampleLayer()),
            "layerName:Walk: left arm\nlayerOpacity:80\nlayerBlendMode:Multiply\nlayerClippingMask:true\n"
            "layerLocked:false\n0000:0001:0:\n0001:0012:1:a:b\n0002:0003:1:walk\n");

  // A layer with an audio file gets an "audio" line in place of the blend mode and clipping mask
  // lines. Its drawing is never marked here, so the 0 in its line shows that a new Drawing starts
  // blank.
  Layer sound(3);
  sound.name = "Music";
  sound.audioFile = "song:1.wav";
  sound.locked = true;
  sound.drawings = {Drawing(4, QString())};
  EXPECT_EQ(writeLayerData(sound),
            "layerName:Music\nlayerOpacity:100\naudio:song:1.wav\nlayerLocked:true\n0000:0004:0:\n");

  // Four digits is a minimum, not a limit: 12345 keeps all five, in the line as in the file name,
  // so the two still match for long layers.
  Drawing d(12, QString());
  d.isBlank = false;
  EXPECT_EQ(drawingLineText(7, d), "0007:0012:1:");
  EXPECT_EQ(drawingLineText(12345, d), "12345:0012:1:");
  EXPECT_EQ(drawingFileName(12345), "12345.png");
  EXPECT_EQ(drawingFileName(7), "0007.png");
}

// The written text ends in a line break, so the split leaves an empty last string, which the
// reader has to pass over. Unlike in the data file, a further colon does not end a value: the name
// is all after the first colon, the label all after the third.
TEST(ProjectFormat, LayerDataRoundTripKeepsColons) {
  const Layer l = sampleLayer();
  const LayerDataRead r = readLayerData(writeLayerData(l).split('\n'));
  EXPECT_EQ(*r.name, "Walk: left arm");
  EXPECT_EQ(*r.opacity, 80);
  EXPECT_EQ(r.blendMode, &XoBlendMode::multiply);
  EXPECT_TRUE(*r.clippingMask);
  EXPECT_FALSE(*r.locked);
  ASSERT_EQ(r.drawings.size(), 3u);
  EXPECT_TRUE(r.drawings[0].isBlank);
  EXPECT_EQ(r.drawings[1].length, 12);
  EXPECT_EQ(r.drawings[1].label, "a:b");
  EXPECT_FALSE(r.drawings[2].isBlank);
}

TEST(ProjectFormat, SoundFileNamesMustStayInTheLayerFolder) {
  // Every named sound keeps its layer a sound layer and its line in the
  // file; only a bare name is a file that may be opened.
  struct Case {
    const char *line;
    std::optional<QString> audio;
    std::optional<QString> opened;
  };
  // A colon is allowed in a bare name, but either slash, "." and ".." are refused by soundFileIn.
  // An empty name counts as no sound at all, so the last case skips the checks below.
  for (const Case &c :
       {Case{"audio:song.wav", "song.wav", "/p/0001/song.wav"},
        Case{"audio:take:2.wav", "take:2.wav", "/p/0001/take:2.wav"},
        Case{"audio:../../secret.wav", "../../secret.wav", std::nullopt},
        Case{"audio:../../etc/passwd", "../../etc/passwd", std::nullopt},
        Case{"audio:/etc/passwd", "/etc/passwd", std::nullopt},
        Case{"audio:sub\\x.wav", "sub\\x.wav", std::nullopt},
        Case{"audio:sub/x.wav", "sub/x.wav", std::nullopt}, Case{"audio:..", "..", std::nullopt},
        Case{"audio:.", ".", std::nullopt}, Case{"audio:", std::nullopt, std::nullopt}}) {
    // The two drawing lines follow the sound line so that the layer written back below has
    // drawings as well.
    const LayerDataRead r = readLayerData({c.line, "0000:0002:0:", "0001:0003:1:5"});
    EXPECT_EQ(r.audioFile, c.audio) << c.line;
    if (r.audioFile) {
      EXPECT_EQ(soundFileIn("/p/0001", *r.audioFile), c.opened) << c.line;
      Layer l(1);
      l.audioFile = r.audioFile;
      for (const DrawingLine &d : drawingsInOrder(r.drawings)) l.drawings.emplace_back(d.length);
      // The line breaks on both sides make this a match of the whole line, so a name that was
      // shortened or cleaned up on the way would fail. The refused names are kept too: saving must
      // not change what the file said.
      EXPECT_TRUE(writeLayerData(l).contains(QString("\n") + c.line + "\n")) << c.line;
    }
  }
}

// Modes are shared objects compared by address, and null stands for "no known mode read". The
// stored name is the display text, with its space: "Color burn".
TEST(ProjectFormat, UnknownBlendModeLeavesTheLayerAlone) {
  EXPECT_EQ(readLayerData({"layerBlendMode:Sparkle"}).blendMode, nullptr);
  EXPECT_EQ(readLayerData({"layerBlendMode:Color burn"}).blendMode, &XoBlendMode::colorBurn);
}

// drawingsInOrder sorts by index and drops repeats but does not close gaps: five lines, one of
// them the name, give the indices 0, 2 and 5.
TEST(ProjectFormat, DrawingLinesInAnyOrderGiveEveryDrawingOnce) {
  const LayerDataRead r = readLayerData(
      {"layerName:x", "0005:0002:1:five", "0000:0001:1:first", "0002:0003:0:", "0000:0004:1:zero"});
  const auto d = drawingsInOrder(r.drawings);
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0].index, 0);
  EXPECT_EQ(d[0].label, "zero");  // the later line for one index wins
  EXPECT_EQ(d[1].index, 2);
  EXPECT_EQ(d[2].index, 5);
  EXPECT_EQ(d[2].label, "five");
}

TEST(ProjectFormat, RedundantFilesAreOnlyThoseBeyondAContinuousList) {
  const QStringList files = {"0000.png", "0001.png",      "0002.png", "0003.png",
                             "0010.png", "layerData.txt", "x.PNG"};
  const QStringList header = {"layerName:a", "layerOpacity:100", "layerLocked:false"};
  // Three lines with last index 2 make a continuous list, so images numbered 3 and up are left
  // over. Files not named as numbered images, such as "x.PNG", are never listed.
  EXPECT_EQ(
      redundantDrawingFiles(header + QStringList{"0000:0001:1:", "0001:0001:1:", "0002:0001:1:"}, files),
      (QStringList{"0003.png", "0010.png"}));
  // Header lines but no drawing line: the images are all that is left.
  EXPECT_TRUE(redundantDrawingFiles(header, files).isEmpty());
  // Gaps make the count and the last index disagree: nothing is touched.
  EXPECT_TRUE(redundantDrawingFiles(header + QStringList{"0000:0001:1:", "0002:0001:1:"}, files).isEmpty());
  // A layer name with enough colons is not a drawing line.
  EXPECT_EQ(redundantDrawingFiles({"layerName:a:b:c", "0000:0001:1:"}, files).size(), 4);
}

// Positions lose their fraction toward zero, so 10.7 gives 10 and -10.7 gives -10, not -11. The
// map sorts by frame, so frame 0 is written first although it was added last. The last two fields
// are easeIn and easeOut.
TEST(ProjectFormat, CameraFileAsWritten) {
  std::map<qint64, Keyframe> keys;
  Keyframe k;
  k.x = 10.7;
  k.y = -3.2;
  k.zoom = 150;
  k.rotation = 45;
  k.easeIn = true;
  k.easeOut = false;
  keys[12] = k;
  Keyframe first;
  first.x = -10.7;
  keys[0] = first;
  // As keys exist, the still camera passed last is not written. The text has no line break at its
  // end, unlike the data file.
  EXPECT_EQ(writeCamera(1920, 1080, keys, Keyframe()),
            "cameraWidth:1920\ncameraHeight:1080\n0:-10,0,100,0,ease,ease\n12:10,-3,150,45,ease,linear");

  // Without keys the still camera takes a line of its own under frame -1, with four values and no
  // easing.
  Keyframe still;
  still.x = 5.9;
  still.zoom = 120;
  EXPECT_EQ(writeCamera(640, 480, {}, still), "cameraWidth:640\ncameraHeight:480\n-1:5,0,120,0");
}

TEST(ProjectFormat, CameraReadBack) {
  // The lines cover both shapes an entry can have, four values or six, and several that are
  // damaged.
  const CameraRead r = readCamera({"cameraWidth:800", "cameraHeight:600", "12:10,-3,150,45,ease,linear",
                                   "5:1.5,2,100,0", "7:1,2,3", "garbage", "-1:4,5,110,10", "x:1,2,3,4"});
  // Every line counts, "garbage" included, so this tells whether the file held text, not how much
  // of it was usable.
  EXPECT_EQ(r.lineCount, 8);
  EXPECT_EQ(*r.cameraWidth, 800);
  EXPECT_EQ(*r.cameraHeight, 600);
  ASSERT_EQ(r.keyframes.count(12), 1u);
  EXPECT_EQ(r.keyframes.at(12).x, 10);
  EXPECT_EQ(r.keyframes.at(12).y, -3);
  EXPECT_TRUE(r.keyframes.at(12).easeIn);
  EXPECT_FALSE(r.keyframes.at(12).easeOut);
  ASSERT_EQ(r.keyframes.count(5), 1u);
  EXPECT_EQ(r.keyframes.at(5).x, 0);  // a fraction is not an integer
  // An entry of only four values eases on both sides, the same as a new Keyframe.
  EXPECT_TRUE(r.keyframes.at(5).easeIn && r.keyframes.at(5).easeOut);
  EXPECT_EQ(r.keyframes.count(7), 0u);  // fewer than four values
  EXPECT_EQ(r.keyframes.count(0), 1u);  // a key that is not a number reads as frame 0
  // Frame -1 goes to the still camera and not among the keys, even when the file has keys as well.
  ASSERT_TRUE(r.staticCamera);
  EXPECT_EQ(r.staticCamera->zoom, 110);
  EXPECT_TRUE(r.staticCamera->easeIn && r.staticCamera->easeOut);
}

// Both sides must be at least 1, and 16384 by 16384 is still accepted. The sides are 64-bit, so a
// value such as 2^40 arrives whole and is refused for its size.
TEST(ProjectFormat, CanvasSizesThatCanBeHeld) {
  EXPECT_TRUE(isUsableCanvasSize(1920, 1080));
  EXPECT_TRUE(isUsableCanvasSize(1, 1));
  EXPECT_TRUE(isUsableCanvasSize(16384, 16384));
  EXPECT_FALSE(isUsableCanvasSize(0, 1080));
  EXPECT_FALSE(isUsableCanvasSize(1920, -1));
  EXPECT_FALSE(isUsableCanvasSize(100000, 100000));
  EXPECT_FALSE(isUsableCanvasSize(qint64(1) << 40, 1));
}

// The rate appears in its short form, "12" and not "12.0". A layer folder has exactly four digits,
// so "00007" is refused although it is a number.
TEST(ProjectFormat, ProjectInfoText) {
  EXPECT_EQ(projectInfoText("Walk cycle", 12, 1920, 1080), "Walk cycle - 12fps - 1920x1080");
  EXPECT_EQ(projectInfoText("Walk cycle", 12.5, 1920, 1080), "Walk cycle - 12.5fps - 1920x1080");
  EXPECT_EQ(versionFirstTwo("2.12.3"), "2.12");
  EXPECT_TRUE(isLayerFolderName("0007"));
  EXPECT_FALSE(isLayerFolderName("007"));
  EXPECT_FALSE(isLayerFolderName("00a7"));
  EXPECT_FALSE(isLayerFolderName("00007"));
}

// Whatever a damaged or hostile file says, values land in ranges the program
// can compute with; the other lines are read as they are.
TEST(ProjectFormat, ReadValuesAreHeldInTheirRanges) {
  // An empty optional here means the line says nothing of that field, and the comparison then
  // demands that the reader left it unset too.
  struct DataCase {
    const char *line;
    std::optional<double> fps;
    std::optional<qint64> start, end;
  } data[] = {
      {"framesPerSecond:0", 1.0, {}, {}},
      {"framesPerSecond:-12", 1.0, {}, {}},
      {"framesPerSecond:nan", 1.0, {}, {}},
      {"framesPerSecond:1e300", 30.0, {}, {}},
      {"framesPerSecond:23.976", 23.976, {}, {}},
      {"startFrame:-100", {}, 1, {}},
      {"startFrame:9223372036854775807", {}, kMaxFrame, {}},
      {"endFrame:0", {}, {}, -1},
      {"endFrame:-9223372036854775808", {}, {}, -1},
      {"endFrame:40", {}, {}, 40},
  };
  // Too large a value goes to the upper limit, while 0, a negative and "nan", which parses as 0,
  // all give a rate of 1. A start of -100 becomes 1, but an end of 0 becomes -1, not 1. The colour
  // line shows that the next line is still read.
  for (const auto &c : data) {
    const DataRead r = readData({c.line, "backgroundColor:4278190335"});
    EXPECT_EQ(r.framesPerSecond, c.fps) << c.line;
    EXPECT_EQ(r.startFrame, c.start) << c.line;
    EXPECT_EQ(r.endFrame, c.end) << c.line;
    EXPECT_EQ(*r.backgroundColor, 0xFF0000FFu) << c.line;
  }

  struct LayerCase {
    QStringList lines;
    int opacity;
    std::vector<std::pair<qint64, qint64>> drawings;  // index, length
  } layers[] = {
      {{"layerOpacity:1000", "0000:-9223372036854775808:1:", "0001:9223372036854775807:1:"},
       100,
       {{0, 1}, {1, kMaxDrawingLength}}},
      {{"layerOpacity:-5", "0000:-5:1:a", "0001:0000:1:b"}, 0, {{0, 1}, {1, 1}}},
      // Indices beyond what a layer can hold are lines the reader cannot use.
      {{"layerOpacity:50", "9223372036854775807:0001:1:", "-001:0001:1:", "0003:0002:1:"}, 50, {{3, 2}}},
      // A sound layer's lead-in gap may last no frame, whatever the line order.
      {{"0000:0000:0:", "0001:0060:0:0", "audio:song.wav", "layerOpacity:100"}, 100, {{0, 0}, {1, 60}}},
  };
  // Lengths are brought into range but bad indices drop the line: moving an index to the limit
  // could make two drawings share it. The least length is 1, or 0 with a sound. As the sound line
  // may come last, that choice has to wait until all lines are read.
  for (const auto &c : layers) {
    const LayerDataRead r = readLayerData(c.lines);
    EXPECT_EQ(*r.opacity, c.opacity) << c.lines.join('|').toStdString();
    std::vector<std::pair<qint64, qint64>> got;
    for (const DrawingLine &d : r.drawings) got.emplace_back(d.index, d.length);
    EXPECT_EQ(got, c.drawings) << c.lines.join('|').toStdString();
  }

  const CameraRead cam =
      readCamera({"cameraWidth:0", "cameraHeight:-7", "3:9220000000000000000,-9223372036854775808,0,100000",
                  "4:1,2,500,-800,linear,ease", "9223372036854775807:0,0,100,0"});
  // A side of 0 or less becomes 1, so the frame keeps an area.
  EXPECT_EQ(*cam.cameraWidth, 1);
  EXPECT_EQ(*cam.cameraHeight, 1);
  ASSERT_EQ(cam.keyframes.count(3), 1u);
  EXPECT_EQ(cam.keyframes.at(3).x, kMaxKeyOffset);
  EXPECT_EQ(cam.keyframes.at(3).y, -kMaxKeyOffset);
  // Zoom runs from 20 to 300 and rotation from -720 to 720: here 0 is raised to 20 and 100000
  // lowered to 720.
  EXPECT_EQ(cam.keyframes.at(3).zoom, 20);
  EXPECT_EQ(cam.keyframes.at(3).rotation, 720);
  EXPECT_EQ(cam.keyframes.at(4).zoom, 300);
  EXPECT_EQ(cam.keyframes.at(4).rotation, -720);
  EXPECT_FALSE(cam.keyframes.at(4).easeIn);
  EXPECT_EQ(cam.keyframes.count(9223372036854775807), 0u);  // beyond any frame a movie can have
}

// The writer does not limit a length, so even the smallest 64-bit number has to come out right. It
// has no positive counterpart, so padding that negates it first would overflow.
TEST(ProjectFormat, ExtremeValuesAreWrittenAsNumbers) {
  Layer l(1);
  l.drawings = {Drawing(std::numeric_limits<qint64>::min(), QString())};
  EXPECT_TRUE(writeLayerData(l).contains("0000:-9223372036854775808:0:")) << writeLayerData(l).toStdString();
  // Converting a real outside the 64-bit range to an integer is undefined in C++, so such values
  // are limited first: 1e300 and 9.3e18, just past the limit of about 9.22e18, both give
  // 9200000000000000000. Infinity gives 0.
  Keyframe k;
  k.x = 1e300;
  k.y = -std::numeric_limits<double>::infinity();
  k.zoom = 9.3e18;
  EXPECT_EQ(writeCamera(10, 10, {{0, k}}, Keyframe()),
            "cameraWidth:10\ncameraHeight:10\n0:9200000000000000000,0,9200000000000000000,0,ease,ease");
}

TEST(ProjectFormat, FilesNamedByLinesAreNeverRedundant) {
  // "12.png" and "0003.backup.png" look like numbered images but are not names drawingFileName
  // gives, which would be "0012.png" and "0003.png". They must not appear in any result below.
  const QStringList files = {"0000.png", "0001.png",       "0002.png", "0005.png", "9223372036854775807.png",
                             "12.png",   "0003.backup.png"};
  struct Case {
    QStringList lines;
    QStringList redundant;
  } cases[] = {
      // Out of order: the files are still to be renumbered.
      {{"0005:0002:1:five", "0001:0001:1:one"}, {}},
      // Names beyond the positions a layer can hold are left alone.
      {{"0001:0001:1:", "0000:0001:1:"}, {"0002.png", "0005.png"}},
      // A repeated index: as many lines as indices is no proof.
      {{"0000:0001:1:", "0001:0001:1:", "0001:0001:1:"}, {}},
      {{"9223372036854775807:0001:1:", "0000:0001:1:"}, {}},
  };
  // Only the second case names leftovers: its indices 0 and 1 are continuous in either order. The
  // third has three lines for last index 1, where two are expected, so nothing is listed.
  for (const auto &c : cases)
    EXPECT_EQ(redundantDrawingFiles(c.lines, files), c.redundant) << c.lines.join('|').toStdString();
}

// A camera frame is rendered whole at export: no side beyond what the
// painter reaches, however large the file says it is.
TEST(ProjectFormat, CameraSidesAreHeldToWhatCanBeRendered) {
  struct Case {
    const char *width;
    const char *height;
    qint64 w, h;
  } cases[] = {
      {"1920", "1080", 1920, 1080},
      {"32767", "32767", 32767, 32767},
      {"32768", "1", 32767, 1},
      {"268435456", "268435456", 32767, 32767},
      {"9223372036854775807", "-9223372036854775808", 32767, 1},
      {"99999999999999999999999", "0", 1, 1},  // not a number a line can hold
  };
  // A number that fits 64 bits but is too large goes to 32767, while one too long to parse reads
  // as 0 first and so ends at 1, the other end of the range.
  for (const Case &c : cases) {
    const CameraRead r =
        readCamera({QString("cameraWidth:") + c.width, QString("cameraHeight:") + c.height, "-1:0,0,100,0"});
    EXPECT_EQ(r.cameraWidth, c.w) << c.width;
    EXPECT_EQ(r.cameraHeight, c.h) << c.height;
  }
}

namespace {

// One seeded mutation of a line: characters replaced, removed, doubled, or
// numbers swapped for the edges of their types.
QString mutateLine(QString line, QRandomGenerator &rng) {
  // Besides numbers the list has an empty text, a path and a letter outside ASCII, since a
  // replaced part may be a name or a key as well as a value.
  static const char *const numbers[] = {"0",
                                        "-1",
                                        "9223372036854775807",
                                        "-9223372036854775808",
                                        "2147483648",
                                        "1e308",
                                        "nan",
                                        "",
                                        "..",
                                        "../../etc/passwd",
                                        "\xc3\xa9",
                                        "0x10"};
  static const char *const pieces[] = {":", ",", " ", "/", "\\", "..", "\t", "CYCLE", "audio", "ease"};
  const int edits = 1 + int(rng.bounded(3));
  for (int e = 0; e < edits; ++e) {
    // One past the last character is a valid place and means appending. An empty line has only
    // place 0.
    const int at = line.isEmpty() ? 0 : int(rng.bounded(int(line.size()) + 1));
    switch (rng.bounded(4)) {
      case 0:
        line.insert(at, QString::fromUtf8(pieces[rng.bounded(int(std::size(pieces)))]));
        break;
      case 1:
        line.remove(at, int(rng.bounded(4)));
        break;
      case 2: {
        // split gives at least one part even for an empty line, so the bound below is never 0.
        QStringList parts = line.split(':');
        parts[int(rng.bounded(int(parts.size())))] =
            QString::fromUtf8(numbers[rng.bounded(int(std::size(numbers)))]);
        line = parts.join(':');
        break;
      }
      default:
        // The upper bound is excluded, so this inserts printable ASCII from space to "~".
        line.insert(at, QChar(char16_t(rng.bounded(0x20, 0x7F))));
    }
  }
  return line;
}

}  // namespace

// Seeded mutations of real description and camera files: every value read
// stays in its range, and a sound file name never leads out of its folder.
TEST(ProjectFormat, FuzzedLayerAndCameraFilesStayInTheirRanges) {
  const QStringList layer = {"layerName:Walk",
                             "layerOpacity:80",
                             "layerBlendMode:Multiply",
                             "layerClippingMask:true",
                             "layerLocked:false",
                             "audio:song.wav",
                             "0000:0012:0:",
                             "0001:0024:1:CYCLE 2 10 -5 50 FORWARD"};
  const QStringList camera = {"cameraWidth:1920", "cameraHeight:1080", "0:-10,0,100,0,ease,ease",
                              "12:10,-3,150,45,ease,linear", "-1:5,0,120,0"};
  // The fixed seed gives the same sequence in every run, so a failure can be repeated.
  QRandomGenerator rng(2'147'483'648u);
  for (int i = 0; i < 3000; ++i) {
    QStringList l = layer, c = camera;
    // The line read and the line replaced are drawn separately, so an edited copy often overwrites
    // another line. Files with a repeated key, or with one gone, come out of this too.
    l[int(rng.bounded(int(l.size())))] = mutateLine(l[int(rng.bounded(int(l.size())))], rng);
    c[int(rng.bounded(int(c.size())))] = mutateLine(c[int(rng.bounded(int(c.size())))], rng);
    // One file in four has a line moved, which can put the sound line after the drawings it
    // affects.
    if (rng.bounded(4) == 0) l.move(int(rng.bounded(int(l.size()))), int(rng.bounded(int(l.size()))));

    const LayerDataRead r = readLayerData(l);
    // Fields are checked only when set, as the edits may have destroyed their line.
    if (r.opacity) {
      EXPECT_TRUE(*r.opacity >= 0 && *r.opacity <= kMaxOpacity);
    }
    for (const DrawingLine &d : r.drawings) {
      EXPECT_TRUE(d.index >= 0 && d.index <= kMaxDrawingIndex);
      EXPECT_TRUE(d.length >= 0 && d.length <= kMaxDrawingLength);
      // Length 0 is only for layers with a sound; elsewhere a drawing lasts at least one frame.
      if (!r.audioFile) {
        EXPECT_GE(d.length, 1);
      }
    }
    if (r.audioFile) {
      EXPECT_FALSE(r.audioFile->isEmpty());
      const std::optional<QString> opened = soundFileIn("/p/0001", *r.audioFile);
      if (opened) {
        EXPECT_TRUE(opened->startsWith("/p/0001/")) << opened->toStdString();
        // The folder "/p/0001/" has three slashes itself, so a count of 3 proves the name adds
        // none. The prefix alone would not do: "/p/0001/../x" also starts with it.
        EXPECT_EQ(opened->count('/'), 3) << opened->toStdString();
      }
      // Written back, the name reads back the same.
      Layer written(1);
      written.audioFile = r.audioFile;
      // A plain one-frame drawing, so that the layer written has a drawing line too.
      written.drawings.emplace_back(1);
      EXPECT_EQ(readLayerData(writeLayerData(written).split('\n')).audioFile, r.audioFile);
    }

    const CameraRead cam = readCamera(c);
    if (cam.cameraWidth) {
      EXPECT_TRUE(*cam.cameraWidth >= 1 && *cam.cameraWidth <= kMaxCameraSide);
    }
    if (cam.cameraHeight) {
      EXPECT_TRUE(*cam.cameraHeight >= 1 && *cam.cameraHeight <= kMaxCameraSide);
    }
    // Keys with a frame out of range must be gone, not moved, while their values are held to the
    // limits. Offsets and rotation are the same both ways from zero, hence the absolute values;
    // zoom has its own lower limit.
    for (const auto &[frame, k] : cam.keyframes) {
      EXPECT_TRUE(frame >= 0 && frame <= kMaxFrame);
      EXPECT_TRUE(std::abs(k.x) <= kMaxKeyOffset && std::abs(k.y) <= kMaxKeyOffset);
      EXPECT_TRUE(k.zoom >= kMinKeyZoom && k.zoom <= kMaxKeyZoom);
      EXPECT_TRUE(std::abs(k.rotation) <= kMaxKeyRotation);
    }
  }
}

}  // namespace project_format_test
