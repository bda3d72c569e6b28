// Playback and export through the whole program on a virtual X server,
// driven by keys typed with xdotool: what the screen shows while playing and
// after stopping, and the video file an export leaves behind.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "SoundTestSupport.h"
#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/XSession.h"

using namespace zt;

namespace {

using apptest::XSession;

// 320 x 240 on white at 12 fps: layer 1 red for 6 frames then blue for 6,
// current at its first frame; with `sound`, layer 2 holds a 1 s tone under
// all 12 frames.
QString makeProject(const QString &folder, bool sound) {
  apptest::writeProjectBase(folder, "currentLayer:1\ncurrentDrawing:0\ncurrentFrame:0\n");
  apptest::writeLayer(folder, 1, "Layer 1", "0000:0006:1:\n0001:0006:1:\n");
  apptest::writeFilledDrawing(folder + "/0001/0000.png", QColor(200, 0, 0));
  apptest::writeFilledDrawing(folder + "/0001/0001.png", QColor(0, 0, 200));
  if (sound) {
    EXPECT_TRUE(test::makeTone(folder + "/0002/tone.wav", 1.0));
    apptest::writeText(folder + "/0002/layerData.txt",
                       "layerName:Sound\nlayerOpacity:100\naudio:tone.wav\nlayerLocked:false\n0000:0000:0:\n"
                       "0001:0012:0:0\n");
  }
  return folder;
}

bool near(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) <= 12 && std::abs(qGreen(a) - qGreen(b)) <= 12 &&
         std::abs(qBlue(a) - qBlue(b)) <= 12;
}

// Screen pixels of the red and the blue drawing (the window's own colours
// are greys).
struct Shown {
  qint64 red = 0, blue = 0;
  char which() const { return red > 1000 && blue < 100 ? 'r' : blue > 1000 && red < 100 ? 'b' : '?'; }
};

Shown countShown(const QImage &screen) {
  Shown s;
  for (int y = 0; y < screen.height(); ++y) {
    const auto *row = reinterpret_cast<const QRgb *>(screen.constScanLine(y));
    for (int x = 0; x < screen.width(); ++x) {
      if (near(row[x], qRgb(200, 0, 0))) ++s.red;
      if (near(row[x], qRgb(0, 0, 200))) ++s.blue;
    }
  }
  return s;
}

// The screen sampled every 40 ms until what it showed, the drawing shown
// at each look, satisfies `enough` (or the time is up): what it showed.
QString watchUntil(const XSession &x, const std::function<bool(const QString &)> &enough,
                   int timeoutMs = 30000) {
  QString seen;
  for (int waited = 0; waited < timeoutMs && !enough(seen); waited += 40) {
    const QImage s = x.screen();
    if (!s.isNull()) seen += QLatin1Char(countShown(s).which());
    apptest::pause(40);
  }
  return seen;
}

bool waitUntil(const std::function<bool()> &holds, int timeoutMs = 30000) {
  for (int waited = 0; waited < timeoutMs; waited += 100) {
    if (holds()) return true;
    apptest::pause(100);
  }
  return holds();
}

QStringList probe(const QString &path, const QString &entries, const QString &stream) {
  QProcess p;
  p.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", stream, "-show_entries", entries,
                      "-of", "csv=p=0", path});
  p.waitForFinished(60000);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed().split(',');
}

// The program started on the project, its window focused, the red drawing
// on the screen.
bool startOn(XSession &x, const QString &folder) {
  if (!x.start()) return false;
  // The program answers the markers of handled() and settled().
  x.env.insert("ZELTRA_PRINT_LAYOUT", "1");
  if (!x.launch({folder})) return false;
  const QString wid = x.window();
  if (wid.isEmpty()) return false;
  x.xdotool({"windowfocus", "--sync", wid});
  const QImage shown = apptest::waitForScreen(
      x, [](const QImage &s) { return countShown(s).which() == 'r'; }, 60000);
  // The open has finished.
  return countShown(shown).which() == 'r' && x.settled();
}

}  // namespace

// Enter plays: the red and the blue drawing take turns on the screen, again
// and again as the clock wraps at the end; Enter again stops, and the screen
// rests on the drawing where playback began.
TEST(PlaybackXvfb, EnterPlaysFramesOnTheScreenAndEnterAgainStops) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const QString folder = makeProject(test::freshDir("xvfbplay") + "/play.zt", false);
  XSession x;
  ASSERT_TRUE(startOn(x, folder)) << x.app.readAll().constData();

  x.xdotool({"key", "Return"});
  // A second of movie at 12 fps: the picture changes again and again (red,
  // blue, red after the wrap, ...).
  auto runsOf = [](const QString &looks) {
    QString runs;
    for (QChar c : looks)
      if (c != QLatin1Char('?') && (runs.isEmpty() || runs.back() != c)) runs += c;
    return runs;
  };
  const QString playing = watchUntil(x, [&](const QString &looks) {
    const QString runs = runsOf(looks);
    return runs.size() >= 4 && (runs.contains("rbr") || runs.contains("brb"));
  });
  const QString runs = runsOf(playing);
  EXPECT_GE(runs.size(), 4) << "what the screen showed: " << playing.toStdString();
  EXPECT_TRUE(runs.contains("rbr") || runs.contains("brb")) << playing.toStdString();

  x.xdotool({"key", "Return"});
  ASSERT_TRUE(x.settled());
  EXPECT_EQ(x.marker("playing"), 0) << "Enter did not stop";
  const QImage stopped =
      apptest::waitForScreen(x, [](const QImage &s) { return countShown(s).which() == 'r'; });
  EXPECT_EQ(countShown(stopped).which(), 'r');
  // Stopped: nothing moves any more. The playhead stays on a red frame,
  // look after look, each with a round trip through the program.
  ASSERT_TRUE(x.handled());
  const int frame = x.marker("frame");
  EXPECT_TRUE(frame >= 0 && frame < 6) << frame;
  QString after;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(x.handled());
    EXPECT_EQ(x.marker("playing"), 0);
    EXPECT_EQ(x.marker("frame"), frame) << "the playhead moved after the stop";
    after += QLatin1Char(countShown(x.screen()).which());
  }
  EXPECT_FALSE(after.contains('b')) << after.toStdString();
  EXPECT_TRUE(after.contains('r')) << after.toStdString();
}

// Ctrl+E opens the export dialog, Enter runs Okay, the save panel takes a
// typed path, and an MP4 of the 12 frames with the sound appears there.
TEST(ExportXvfb, CtrlEOkayAndTheSavePanelWriteAnMp4WithSound) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  if (QStandardPaths::findExecutable("ffprobe").isEmpty()) GTEST_SKIP() << "ffprobe is missing";
  const QString folder = makeProject(test::freshDir("xvfbexport") + "/walk.zt", true);
  const QString out = test::freshDir("xvfbexport-out") + "/Clip.mp4";
  XSession x;
  ASSERT_TRUE(startOn(x, folder)) << x.app.readAll().constData();
  const QString pid = QString::number(x.app.processId());
  auto windowsShown = [&] {
    return x.xdotool({"search", "--onlyvisible", "--pid", pid}).split('\n', Qt::SkipEmptyParts).size();
  };
  const qsizetype windows = windowsShown();

  x.xdotool({"key", "ctrl+e"});
  // The dialog says it is up once it is laid out.
  ASSERT_FALSE(x.waitForLine("layout popup.okay").isEmpty()) << "no export dialog";
  x.xdotool({"key", "Return"});  // Okay
  // The save panel is a window of its own; its name field has the focus.
  ASSERT_TRUE(waitUntil([&] { return windowsShown() > windows; })) << "no save panel";
  EXPECT_TRUE(x.handled());
  const QString panel = x.xdotool({"search", "--onlyvisible", "--name", "Export video"})
                            .split('\n', Qt::SkipEmptyParts)
                            .value(0);
  ASSERT_FALSE(panel.isEmpty()) << "the save panel has no window of its own";
  x.xdotool({"windowfocus", "--sync", panel});
  EXPECT_TRUE(x.handled());
  x.xdotool({"key", "ctrl+a"});
  x.xdotool({"type", "--delay", "20", out});
  EXPECT_TRUE(x.handled());
  x.xdotool({"key", "Return"});

  ASSERT_TRUE(waitUntil([&] { return QFileInfo(out).size() > 0 && windowsShown() <= windows; }, 60000))
      << "no video at " << out.toStdString();
  // Nothing of the encoder's is left beside it.
  EXPECT_EQ(QDir(QFileInfo(out).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), 1);
  EXPECT_EQ(probe(out, "stream=width,height,nb_read_frames", "v:0"), QStringList({"320", "240", "12"}));
  const QStringList audio = probe(out, "stream=codec_name,duration", "a:0");
  ASSERT_EQ(audio.size(), 2) << audio.join(",").toStdString();
  EXPECT_EQ(audio[0], "aac");
  EXPECT_NEAR(audio[1].toDouble(), 1.0, 1.0 / 12);
}

