// Playback and export through the whole program on a virtual X server,
// driven by keys typed with xdotool: what the screen shows while playing and
// after stopping, and the video file an export leaves behind.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>

#include "SoundTestSupport.h"
#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/XSession.h"
#include "utils/Utils.h"

namespace playback_export_xvfb_test {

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
  // Working copies an earlier test's program left behind would be announced
  // as work kept from a run that did not end normally.
  QDir(tempFolder()).removeRecursively();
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

// With no sound server to reach, sound layers play silently, and the
// program says why: once, at the first playback of a project with a sound
// layer, and not again at the next.
TEST(PlaybackXvfb, WithoutASoundServerThePlaybackOfASoundLayerSaysOnceWhyItIsSilent) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const QString root = test::freshDir("xvfbnosound");
  const QString folder = makeProject(root + "/play.zt", true);
  QDir(tempFolder()).removeRecursively();
  XSession x;
  ASSERT_TRUE(x.start()) << x.failure.toStdString();
  // Named, so nothing else is looked for or started; and not there.
  x.env.insert("PULSE_SERVER", "unix:" + root + "/no-sound-server");
  x.env.insert("ZELTRA_PRINT_LAYOUT", "1");
  ASSERT_TRUE(x.launch({folder}));
  const QString wid = x.window();
  ASSERT_FALSE(wid.isEmpty());
  x.xdotool({"windowfocus", "--sync", wid});
  ASSERT_TRUE(x.settled());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    x.xdotool({"key", "Return"});
    ASSERT_TRUE(x.settled());
    // The picture plays all the same.
    EXPECT_EQ(x.marker("playing"), 1);
    if (round == 0) {
      EXPECT_FALSE(x.waitForLine("no sound device:").isEmpty());
    }
    x.xdotool({"key", "Return"});
    ASSERT_TRUE(x.settled());
    EXPECT_EQ(x.marker("playing"), 0);
  }
  EXPECT_EQ(x.unread().count("\nno sound device:"), 1) << x.lastWords().toStdString();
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
  // Keys go to the panel once it has the focus: until then they reach the
  // main window, which the panel blocks.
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


namespace {

// Pixels of `area` in `shot` within 24 of `colour` in every channel.
qint64 countNear(const QImage &shot, const QRect &area, QRgb colour) {
  qint64 n = 0;
  const QRect a = area.intersected(shot.rect());
  for (int y = a.top(); y <= a.bottom(); ++y)
    for (int x = a.left(); x <= a.right(); ++x) {
      const QRgb c = shot.pixel(x, y);
      if (std::abs(qRed(c) - qRed(colour)) <= 24 && std::abs(qGreen(c) - qGreen(colour)) <= 24 &&
          std::abs(qBlue(c) - qBlue(colour)) <= 24)
        ++n;
    }
  return n;
}

QString fileText(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

}  // namespace

// A range whose start the movie no longer reaches: on a 2-frame movie a
// click on Start's ">" makes the range start at 2, a click on the
// duration's "<" then cuts the movie to 1 frame. The range follows the movie
// back inside it (the fields read Start 1 and End 1, and so does the saved
// project), a click on the play button plays it without waiting for
// frames, a second click stops it, and an export of the playback range
// writes its one frame.
TEST(PlaybackXvfb, ARangeTheMovieShrankUnderStaysInsideAndPlays) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  if (QStandardPaths::findExecutable("ffprobe").isEmpty()) GTEST_SKIP() << "ffprobe is missing";
  const QString folder = test::freshDir("xvfbrange") + "/range.zt";
  apptest::writeProjectBase(folder, "currentLayer:1\ncurrentDrawing:0\ncurrentFrame:0\n");
  apptest::writeLayer(folder, 1, "Layer 1", "0000:0002:1:\n");
  apptest::writeFilledDrawing(folder + "/0001/0000.png", QColor(200, 0, 0));
  const QString video = test::freshDir("xvfbrange-out") + "/range.mp4";
  XSession x;
  ASSERT_TRUE(x.start());
  x.env.insert("ZELTRA_PRINT_LAYOUT", "1");
  QDir(tempFolder()).removeRecursively();
  // The export dialog opens as it was last left: an MP4 of the playback
  // range only.
  ASSERT_TRUE(x.launch({folder}, {{"playbackRangeOnly", true}, {"exportFormat", qint64(0)}}));
  const QString wid = x.window();
  ASSERT_FALSE(wid.isEmpty()) << x.app.readAll().constData();

  // What the program has printed so far, and where it last said a region
  // lies on the screen.
  QByteArray out;
  QPoint origin;
  auto onScreen = [&](const QByteArray &name) {
    out += x.app.readAllStandardOutput();
    return apptest::printedRegion(out, name).translated(origin);
  };
  auto findWindow = [&] {
    const QMap<QString, int> g = x.geometry(wid);
    origin = QPoint(g.value("X"), g.value("Y"));
  };
  const QList<QByteArray> names{"canvas", "timeline", "playButton", "playbackStartSlider", "playbackEndSlider",
                                "durationSlider"};
  ASSERT_TRUE(waitUntil(
      [&] {
        findWindow();
        for (const QByteArray &n : names)
          if (onScreen(n).isEmpty()) return false;
        return !apptest::reportedWorkingCopy(out).isEmpty();
      },
      60000))
      << out.constData();
  const QString working = apptest::reportedWorkingCopy(out);
  x.xdotool({"windowfocus", "--sync", wid});
  auto moveTo = [&](QPoint at) {
    x.xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())});
  };
  auto click = [&](QPoint at) {
    moveTo(at);
    x.xdotool({"click", "1"});
  };
  // The pointer rests on the canvas, away from every control.
  auto park = [&] { moveTo(onScreen("canvas").center()); };
  park();
  // Every queued action, and so the refresh of the fields that ends each
  // one, has finished.
  ASSERT_TRUE(x.settled());
  // The red drawing is shown and the fields are drawn: two looks in a row
  // agree on the timeline and on both range fields.
  QImage last;
  const QImage first = apptest::waitForScreen(
      x,
      [&](const QImage &s) {
        bool same = !last.isNull();
        for (const char *n : {"timeline", "playbackStartSlider", "playbackEndSlider"})
          same = same && s.copy(onScreen(n)) == last.copy(onScreen(n));
        last = s;
        findWindow();
        return same && countShown(s).which() == 'r';
      },
      60000);
  ASSERT_EQ(countShown(first).which(), 'r');
  auto look = [&](const QImage &s, const QByteArray &name) { return s.copy(onScreen(name)); };
  const QImage start1 = look(first, "playbackStartSlider"), end2 = look(first, "playbackEndSlider");
  auto waiting = [&](const QImage &s) { return countNear(s, onScreen("timeline"), 0xFFFFFF46) > 20; };
  // The play button is tinted cream while playing.
  auto tinted = [&](const QImage &s) {
    const QRect r = onScreen("playButton");
    return countNear(s, r, 0xFFFFF5D5) * 2 > qint64(r.width()) * r.height();
  };
  EXPECT_FALSE(tinted(first));
  EXPECT_FALSE(waiting(first));

  const QRect start = onScreen("playbackStartSlider");
  click(QPoint(start.right() - 6, start.center().y()));  // Start's ">"
  const QString shots = qEnvironmentVariable("ZELTRA_TEST_SHOTS", test::freshDir("xvfbrange-shots"));
  ASSERT_TRUE(waitUntil([&] { return fileText(working + "/data.txt").contains("startFrame:2\n"); }))
      << fileText(working + "/data.txt").toStdString() << "screenshot: "
      << (x.screen().save(shots + "/start.png"), shots.toStdString());
  park();
  EXPECT_NE(look(apptest::waitForScreen(x, [&](const QImage &s) { return look(s, "playbackStartSlider") != start1; }),
                 "playbackStartSlider"),
            start1)
      << "the start field still reads 1";

  const QRect duration = onScreen("durationSlider");
  click(QPoint(duration.left() + 6, duration.center().y()));  // the duration's "<"
  ASSERT_TRUE(waitUntil([&] {
    const QString data = fileText(working + "/data.txt");
    return data.contains("startFrame:1\n") && data.contains("endFrame:-1\n") &&
           fileText(working + "/0001/layerData.txt").contains("\n0000:0001:");
  })) << fileText(working + "/data.txt").toStdString();
  park();
  // The fields read Start 1 (as at the start) and End 1 (no longer 2).
  const QImage shrunk = apptest::waitForScreen(x, [&](const QImage &s) {
    return look(s, "playbackStartSlider") == start1 && look(s, "playbackEndSlider") != end2;
  });
  EXPECT_EQ(look(shrunk, "playbackStartSlider"), start1);
  EXPECT_NE(look(shrunk, "playbackEndSlider"), end2);

  // The play button plays the one frame without waiting for it.
  click(onScreen("playButton").center());
  park();
  const QImage playing =
      apptest::waitForScreen(x, [&](const QImage &s) { return tinted(s) && !waiting(s); }, 60000);
  playing.save(shots + "/playing.png");
  EXPECT_TRUE(tinted(playing)) << "playback did not start; screenshot: " << shots.toStdString();
  EXPECT_FALSE(waiting(playing)) << "the playhead waits for frames";
  EXPECT_EQ(countShown(playing).which(), 'r');
  // A second click stops it, and it stays stopped on the red drawing.
  click(onScreen("playButton").center());
  park();
  const QImage stopped =
      apptest::waitForScreen(x, [&](const QImage &s) { return !tinted(s) && !waiting(s); }, 30000);
  EXPECT_FALSE(tinted(stopped)) << "still playing";
  EXPECT_FALSE(waiting(stopped));
  EXPECT_EQ(countShown(stopped).which(), 'r');
  EXPECT_EQ(look(stopped, "playbackStartSlider"), start1);

  // Ctrl+E, Enter for Okay, and the path typed into the save panel: the
  // playback range's one frame is exported.
  auto panel = [&] {
    return x.xdotool({"search", "--onlyvisible", "--name", "Export video"}).split('\n', Qt::SkipEmptyParts).value(0);
  };
  // The dialog's panel comes up over the middle of the canvas.
  const QRect canvas = onScreen("canvas");
  const qint64 panelGrey = countNear(x.screen(), canvas, 0xFF35383C);
  x.xdotool({"key", "ctrl+e"});
  ASSERT_TRUE(waitUntil([&] { return countNear(x.screen(), canvas, 0xFF35383C) > panelGrey + 20000; }))
      << "no export dialog; screenshot: " << (x.screen().save(shots + "/export.png"), shots.toStdString());
  x.xdotool({"key", "Return"});
  QString savePanel;
  ASSERT_TRUE(waitUntil([&] { return !(savePanel = panel()).isEmpty(); }, 30000)) << "no save panel";
  x.xdotool({"windowfocus", "--sync", savePanel});
  x.xdotool({"key", "ctrl+a"});
  x.xdotool({"type", "--delay", "20", video});
  x.xdotool({"key", "Return"});
  ASSERT_TRUE(waitUntil([&] { return QFileInfo(video).size() > 0 && panel().isEmpty(); }, 60000))
      << "no video at " << video.toStdString();
  EXPECT_EQ(probe(video, "stream=width,height,nb_read_frames", "v:0"), QStringList({"320", "240", "1"}));

  // Once the export's overlay has gone the window looks as before it, and
  // Ctrl+S keeps the range and the movie as they are now.
  // The brush's outline around the parked pointer comes and goes with the
  // pointer's moves over the canvas (the save panel's typing left it there
  // or not): it is no part of the overlay, so that spot is left out.
  auto canvasLook = [&](const QImage &s) {
    QImage c = look(s, "canvas");
    const QPoint pointer = onScreen("canvas").center() - onScreen("canvas").topLeft();
    QPainter(&c).fillRect(QRect(pointer - QPoint(40, 40), QSize(81, 81)), Qt::black);
    return c;
  };
  const QImage after = apptest::waitForScreen(
      x, [&](const QImage &s) { return canvasLook(s) == canvasLook(stopped); }, 60000);
  ASSERT_EQ(canvasLook(after), canvasLook(stopped))
      << "the export's overlay stays; screenshots: "
      << (stopped.save(shots + "/stopped.png"), after.save(shots + "/after.png"), shots.toStdString());
  x.xdotool({"windowfocus", "--sync", wid});
  x.xdotool({"key", "ctrl+s"});
  ASSERT_TRUE(waitUntil([&] {
    const QString data = fileText(folder + "/data.txt");
    return data.contains("startFrame:1\n") && data.contains("endFrame:-1\n");
  })) << fileText(folder + "/data.txt").toStdString();
  EXPECT_TRUE(fileText(folder + "/0001/layerData.txt").contains("\n0000:0001:"));
  EXPECT_EQ(x.app.state(), QProcess::Running);
}

}  // namespace playback_export_xvfb_test
