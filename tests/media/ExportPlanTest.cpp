// The arithmetic of an export: sizes, file names, the camera of a frame and
// the encoder's command line, by table.

#include <gtest/gtest.h>

#include "media/ExportPlan.h"
#include "media/FFmpeg.h"

namespace export_plan_test {

using namespace zt;

// The mp4 rows fit a width rounded up to a multiple of 16, with the height following in
// proportion. 1000 becomes 1008, and 562 * 1.008 = 566.496 is cut to 566. A width that already
// fits, such as 1920, leaves the height alone unless it is odd.
TEST(ExportPlan, OutputSizes) {
  struct Case {
    ExportType kind;
    qint64 w, h;
    // Only the gif rows are scaled. The mp4 and png rows pass 0 and still expect a full size, so
    // the factor must not be applied to them.
    double scale;
    QSize expected;
  } cases[] = {
      {ExportType::quicktime, 1000, 562, 0, {1008, 566}},
      {ExportType::quicktime, 1920, 1080, 0, {1920, 1080}},
      // An odd height is refused by the encoder: the next even number.
      {ExportType::quicktime, 1920, 1081, 0, {1920, 1082}},
      {ExportType::quicktime, 1000, 563, 0, {1008, 568}},  // 567.5 truncated, then made even
      {ExportType::gif, 1920, 1080, 0.5, {960, 540}},
      {ExportType::gif, 1920, 1080, 0.2, {384, 216}},
      {ExportType::gif, 101, 51, 0.5, {51, 26}},  // halves away from zero
      {ExportType::png, 1000, 562, 0, {1000, 562}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(exportOutputSize(c.kind, c.w, c.h, c.scale), c.expected) << c.w << "x" << c.h;
}

// Width and height are rounded separately, so the two axes stretch by slightly different factors:
// 1008 / 1000 = 1.008 across, but 566 / 562, about 1.0071, down.
TEST(ExportPlan, CanvasRectangleAndScale) {
  // A 1000 x 562 camera over a 1200 x 600 canvas, widened to 1008 x 566.
  const ExportGeometry g = exportGeometry(ExportType::quicktime, 1000, 562, 1200, 600, 0);
  EXPECT_DOUBLE_EQ(g.sx, 1.008);
  EXPECT_DOUBLE_EQ(g.sy, 566.0 / 562.0);
  // The camera sits in the middle of the canvas, which sticks out by (1200 - 1000) / 2 = 100 on
  // the left and (600 - 562) / 2 = 19 at the top. Both offsets are negative because the frame's
  // own corner is the origin.
  EXPECT_DOUBLE_EQ(g.canvasRect.left(), -100 * 1.008);
  EXPECT_DOUBLE_EQ(g.canvasRect.top(), -19 * (566.0 / 562.0));
  EXPECT_DOUBLE_EQ(g.canvasRect.width(), 1008.0 * 1200 / 1000);
  EXPECT_DOUBLE_EQ(g.canvasRect.height(), 566.0 * 600 / 562);
}

TEST(ExportPlan, FrameTransformFollowsTheCamera) {
  // A png keeps the camera's size, so no export scaling mixes into the expected points: the frame
  // is 100 x 50 with its centre at (50, 25).
  const ExportGeometry g = exportGeometry(ExportType::png, 100, 50, 200, 100, 0);
  struct Case {
    Keyframe key;
    QPointF canvasPoint, expected;
  } cases[] = {
      // The canvas centre lands on the frame centre.
      {Keyframe{}, {100, 50}, {50, 25}},
      // The camera moved right by 10 shows the picture 10 further left.
      {Keyframe{10, 0, 100, 0, true, true}, {100, 50}, {40, 25}},
      // Zoom 200 doubles distances from the frame centre.
      {Keyframe{0, 0, 200, 0, true, true}, {110, 50}, {70, 25}},
      // Rotation 90 turns the picture against the camera.
      {Keyframe{0, 0, 100, 90, true, true}, {110, 50}, {50, 15}},
  };
  for (const Case &c : cases) {
    // Qt maps the point through the transform here. In the zoom row, (110, 50) lies 10 right of
    // the canvas centre, so it lands 20 right of the frame centre, at 70. In the rotation row the
    // same 10 turn upwards, from y 25 to 15.
    const QPointF p = c.canvasPoint * exportFrameTransform(c.key, g);
    EXPECT_NEAR(p.x(), c.expected.x(), 1e-9) << c.key.x << " " << c.key.zoom << " " << c.key.rotation;
    EXPECT_NEAR(p.y(), c.expected.y(), 1e-9);
  }
}

TEST(ExportPlan, SequenceNames) {
  EXPECT_EQ(proposedSequenceName("Walk"), "Walk_####.png");
  // A movie extension is dropped before the number marks are added, so the name does not become
  // Walk.mp4_####.png.
  EXPECT_EQ(proposedSequenceName("Walk.mp4"), "Walk_####.png");
  // The length of the # run is a minimum width: shorter numbers get leading zeros, longer ones are
  // written whole rather than cut. A name with no # gets four digits before its extension.
  struct Case {
    QString name;
    qint64 frame;
    QString expected;
  } cases[] = {
      {"shot.png", 0, "shot0000.png"},
      {"shot.png", 1, "shot0001.png"},
      {"shot_##.png", 0, "shot_00.png"},
      {"shot_##.png", 99, "shot_99.png"},
      {"shot_##.png", 100, "shot_100.png"},
      {"shot_####.png", 12345, "shot_12345.png"},
      // Two runs: the last one is numbered, the first stays as it is.
      {"a#b#.png", 7, "a#b7.png"},
      {"a##b###.png", 7, "a##b007.png"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(sequencePattern(c.name).fileName(c.frame), c.expected) << c.name.toStdString();
}

TEST(ExportPlan, ExtensionRule) {
  EXPECT_EQ(withExportExtension("/x/Clip", ExportType::quicktime), "/x/Clip.mp4");
  // The extension is matched whatever its case, and the user's spelling is kept.
  EXPECT_EQ(withExportExtension("/x/Clip.MP4", ExportType::quicktime), "/x/Clip.MP4");
  // Another type's extension counts as part of the name and is kept, unlike in
  // proposedSequenceName.
  EXPECT_EQ(withExportExtension("/x/Clip.mp4", ExportType::gif), "/x/Clip.mp4.gif");
  EXPECT_EQ(withExportExtension("/x/s_####.png", ExportType::png), "/x/s_####.png");
}

TEST(ExportPlan, RealsAndBitRates) {
  EXPECT_EQ(ffmpegReal(24), "24.0");
  EXPECT_EQ(ffmpegReal(1.0), "1.0");
  EXPECT_EQ(ffmpegReal(23.976), "23.976");
  // All 17 digits are needed for the text to read back as the same double; a shorter form would
  // shift the value.
  EXPECT_EQ(ffmpegReal(1000.0 / 24), "41.666666666666664");
  EXPECT_EQ(mp4BitRate(0), 10000);
  // Qualities 0 and 1 share a rate; the encoder arguments for 0 differ by also asking for key
  // frames only. A number outside the known ones, such as 9, falls back to the highest rate.
  EXPECT_EQ(mp4BitRate(1), 10000);
  EXPECT_EQ(mp4BitRate(2), 6000);
  EXPECT_EQ(mp4BitRate(3), 2000);
  EXPECT_EQ(mp4BitRate(9), 10000);
  // The range from frame 25 at 24 fps starts the sound at one second.
  EXPECT_EQ(ffmpegReal(audioStartFor(true, 25, 24)), "1.0");
  // Without a range the first frame is ignored and the sound starts at zero. With one, frames
  // count from 1: (25 - 1) / 24 = 1 s.
  EXPECT_EQ(ffmpegReal(audioStartFor(false, 25, 24)), "0.0");
}

// Whole lists are compared because order matters to ffmpeg: options apply to the next file named,
// so the frame rate must precede its input and the output comes last.
TEST(ExportPlan, EncoderArguments) {
  const QString frames = "/t/tempVideo";
  EncodeRequest base;
  base.framesPerSecond = 24;
  base.framesFolder = frames;
  base.output = "/o/Walk.mp4";
  base.totalFrames = 120;  // 5 s
  const QStringList head{"-framerate", "24.0", "-i", "/t/tempVideo/%04d.png"};
  const QStringList rate{"-pix_fmt", "yuv420p", "-b:v", "10000k", "-maxrate", "10000k", "-bufsize", "10000k"};

  // Each case changes its own copy of the base request, so no change leaks into the next row.
  auto with = [&](auto change) {
    EncodeRequest r = base;
    change(r);
    return r;
  };
  struct Case {
    const char *what;
    EncodeRequest request;
    QStringList expected;
  } cases[] = {
      {"no sound", base, head + QStringList{"-c:v", "h264"} + rate + QStringList{"/o/Walk.mp4"}},
      {"best quality: every frame a key frame", with([](EncodeRequest &r) { r.quality = 0; }),
       head + QStringList{"-c:v", "h264", "-g", "1"} + rate + QStringList{"/o/Walk.mp4"}},
      {"low quality", with([](EncodeRequest &r) { r.quality = 3; }),
       head + QStringList{"-c:v", "h264", "-pix_fmt", "yuv420p", "-b:v", "2000k", "-maxrate", "2000k",
                          "-bufsize", "2000k", "/o/Walk.mp4"}},
      // The sound always lasts the frames' 5 s: cut, or padded with silence.
      {"10 s of sound on 5 s of video", with([](EncodeRequest &r) {
         r.audioPath = "/w/mixedAudio.wav";
         r.audioDurationMs = 10000;
       }),
       head + QStringList{"-ss", "0.0", "-i", "/w/mixedAudio.wav", "-c:v", "h264"} + rate +
           QStringList{"-af", "apad,atrim=duration=5.000000", "-c:a", "aac", "/o/Walk.mp4"}},
      {"2 s of sound on 5 s of video", with([](EncodeRequest &r) {
         r.audioPath = "/w/mixedAudio.wav";
         // The arguments equal those for 10 s of sound. apad adds silence without end, and atrim
         // is what stops it at 120 / 24 = 5 s.
         r.audioDurationMs = 2000;
       }),
       head + QStringList{"-ss", "0.0", "-i", "/w/mixedAudio.wav", "-c:v", "h264"} + rate +
           QStringList{"-af", "apad,atrim=duration=5.000000", "-c:a", "aac", "/o/Walk.mp4"}},
      {"range from frame 25: the sound starts at 1 s", with([](EncodeRequest &r) {
         r.audioPath = "/w/mixedAudio.wav";
         r.audioDurationMs = 6000;
         r.audioStart = audioStartFor(true, 25, 24);
       }),
       head + QStringList{"-ss", "1.0", "-i", "/w/mixedAudio.wav", "-c:v", "h264"} + rate +
           QStringList{"-af", "apad,atrim=duration=5.000000", "-c:a", "aac", "/o/Walk.mp4"}},
      {"a mix that starts 1000 s into the movie: silence before the sound", with([](EncodeRequest &r) {
         r.audioPath = "/t/mix.wav";
         // The start, 0, lies before the lead, so nothing is skipped in the file and the sound is
         // delayed by the whole lead instead.
         r.audioLeadMs = 1000000;
         r.audioDurationMs = 1001000;
       }),
       head + QStringList{"-i", "/t/mix.wav", "-c:v", "h264"} + rate +
           QStringList{"-af", "adelay=delays=1000000.000:all=1,apad,atrim=duration=5.000000", "-c:a", "aac",
                       "/o/Walk.mp4"}},
      {"a range that starts inside that mix: sought to its place in the file", with([](EncodeRequest &r) {
         r.audioPath = "/t/mix.wav";
         r.audioLeadMs = 1000000;
         r.audioDurationMs = 1001000;
         // The start is movie time and the file begins at 1000 s, so the seek is 1000.5 - 1000 =
         // 0.5 s and no delay is added.
         r.audioStart = 1000.5;
       }),
       head + QStringList{"-ss", "0.5", "-i", "/t/mix.wav", "-c:v", "h264"} + rate +
           QStringList{"-af", "apad,atrim=duration=5.000000", "-c:a", "aac", "/o/Walk.mp4"}},
      {"gif", with([](EncodeRequest &r) {
         // A gif takes no codec or bit rate options. The frames are split in two: one copy yields
         // the palette, the other is drawn with it.
         r.kind = ExportType::gif;
         r.output = "/o/Walk.gif";
       }),
       head + QStringList{"-vf", "split[s0][s1];[s0]palettegen[p];[s1][p]paletteuse", "/o/Walk.gif"}},
      {"frames streamed as raw ARGB words", with([](EncodeRequest &r) {
         // Raw frames carry no header, so size and pixel format must be given before the input,
         // which is now standard input instead of the folder. A 32-bit ARGB word lies in memory as
         // B, G, R, A on a little-endian machine.
         r.rawFrames = QSize(1008, 566);
         r.audioPath = "/w/mixedAudio.wav";
         r.audioDurationMs = 10000;
       }),
       QStringList{"-f", "rawvideo", "-pix_fmt", Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? "bgra" : "argb", "-s",
                   "1008x566", "-framerate", "24.0", "-i", "-", "-ss", "0.0", "-i", "/w/mixedAudio.wav",
                   "-c:v", "h264"} +
           rate + QStringList{"-af", "apad,atrim=duration=5.000000", "-c:a", "aac", "/o/Walk.mp4"}},
      {"a % in the frames folder is doubled",
       with([](EncodeRequest &r) { r.framesFolder = "/t/p%q/tempVideo"; }),
       QStringList{"-framerate", "24.0", "-i", "/t/p%%q/tempVideo/%04d.png", "-c:v", "h264"} + rate +
           QStringList{"/o/Walk.mp4"}},
  };
  for (const Case &c : cases) EXPECT_EQ(encoderArguments(c.request), c.expected) << c.what;
}

// What ffmpeg's log says of a file read back: its last frame counter and
// its duration; and a write error's reason.
TEST(ExportPlan, ReadBackOfAnEncodedFile) {
  // The status line is rewritten after a carriage return, so the log holds two counters, and the
  // later one, 30, must win.
  const QString log =
      "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from '/o/.Walk-1.mp4':\n"
      "  Duration: 00:00:02.50, start: 0.000000, bitrate: 38 kb/s\n"
      "frame=   12 fps=0.0 q=-1.0 size=N/A time=00:00:00.91\r"
      "frame=   30 fps=0.0 q=-1.0 Lsize=N/A time=00:00:02.41 bitrate=N/A speed= 602x\n";
  const ReadBack r = readBackFromLog(log);
  // An assertion that ends the test, since the lines below dereference both optionals.
  ASSERT_TRUE(r.frames && r.seconds);
  EXPECT_EQ(*r.frames, 30);
  // The length comes from the Duration header, not from the last time= field, which says 2.41.
  EXPECT_DOUBLE_EQ(*r.seconds, 2.5);
  EXPECT_TRUE(readBackIsWhole(r, ExportType::quicktime, 30, 12));
  EXPECT_FALSE(readBackIsWhole(r, ExportType::quicktime, 31, 12));
  // The length is checked against the frame rate too: 30 frames last 2.5 s at 12 fps but would
  // need 5 s at 6.
  EXPECT_FALSE(readBackIsWhole(r, ExportType::quicktime, 30, 6));
  EXPECT_TRUE(readBackIsWhole(ReadBack{30, std::nullopt}, ExportType::gif, 30, 12));
  // A missing duration is accepted for a gif but not for an mp4; a missing frame count fails even
  // the gif.
  EXPECT_FALSE(readBackIsWhole(ReadBack{30, std::nullopt}, ExportType::quicktime, 30, 12));
  EXPECT_FALSE(readBackIsWhole(ReadBack{}, ExportType::gif, 30, 12));
  // 1 * 3600 + 2 * 60 + 3.25 = 3723.25.
  EXPECT_EQ(readBackFromLog("  Duration: 01:02:03.25, start").seconds, 3723.25);
  // Both error lines name a path and a reason; only the reason after the last colon is returned,
  // and only once.
  EXPECT_EQ(writeErrorInLog("frame=   30\nError writing trailer of /o/.Walk-1.mp4: No space left on device\n"
                            "Error closing file /o/.Walk-1.mp4: No space left on device\n"),
            "No space left on device");
  EXPECT_EQ(writeErrorInLog("frame=   30 fps=0.0\n"), "");
}

}  // namespace export_plan_test
