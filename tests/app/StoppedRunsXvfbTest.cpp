// The real program under a virtual X server, with and without a window
// manager, closed while an ffmpeg run is under way: a video import whose
// frames are being written, a sound import being converted, and an MP4
// export being encoded or read back. A stand-in ffmpeg first
// on PATH writes frames or the movie and then never ends, so the close
// always lands while a run is under way. The close (Alt+F4, or the title
// bar's close button) gives the run's action up as Escape would: nothing of
// it reaches the project or the export's name, a question follows only
// about what was changed before, and the program ends.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <algorithm>
#include <cstdio>

#include "TestFiles.h"
#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/StandInFFmpeg.h"
#include "app/XServerPresses.h"
#include "app/XSession.h"

namespace stopped_runs_xvfb_test {

using namespace zt;
using apptest::waitForScreen;
using apptest::waitUntilPolled;
using apptest::XSession;

namespace {

// Counts a video's frames at once (9000 of them), writes five of its frames
// and then never ends; encodes a movie by reading every frame and writing a
// file (or, with `encodeHangs`, writes part of the movie, reads no frame
// and never ends); reads a movie back, or converts a sound, for ever.
// `started` is touched once the frames or the part of the movie are written.
QByteArray standInBody(const QString &frame, const QString &started, bool encodeHangs) {
  const QByteArray encode =
      encodeHangs
          ? "printf 'part of a movie' > \"$last\"; touch '" + started.toUtf8() + "'; exec sleep 600;;\n"
          : QByteArray("cat > /dev/null; printf 'a movie' > \"$last\"; exit 0;;\n");
  return "for a in \"$@\"; do last=\"$a\"; done\n"
         "case \"$*\" in\n"
         "  *0:v:0*) echo 'frame= 9000' >&2; exit 0;;\n"
         "  *'-c copy -f null'*) exec sleep 600;;\n"
         "  *rawvideo*) " +
         encode +
         "esac\n"
         "case \"$last\" in *%04d.png)\n"
         "  d=$(dirname \"$last\")\n"
         "  for n in 0000 0001 0002 0003 0004; do cp '" +
         frame.toUtf8() + "' \"$d/$n.png\"; done\n  touch '" + started.toUtf8() +
         "';;\n"
         "esac\n"
         "exec sleep 600\n";
}

enum class Kind { video, sound, exportEncode, exportReadBack };

// How a kind is named in folder names (slug) and in what the test tells.
struct KindNames {
  const char *slug, *name;
};

KindNames namesOf(Kind k) {
  switch (k) {
    case Kind::video:
      return {"video", "video"};
    case Kind::sound:
      return {"sound", "sound"};
    case Kind::exportEncode:
      return {"encode", "export's encoding"};
    case Kind::exportReadBack:
      return {"readback", "export's read-back"};
  }
  return {"", ""};
}

// How the window is closed: Alt+F4 (through the window manager where there
// is one, else the program's own Quit), or a click on the title bar's close
// button.
enum class Close { quitKeys, closeButton };

struct CloseCase {
  bool managed;
  Kind kind;
  Close close;
  // A stroke is drawn before the long step: the close then asks about it,
  // and Enter saves it.
  bool strokeFirst = false;
};

// Ctrl+E, Okay, the movie's name typed into the save panel and Yes to
// replacing the earlier movie.
void startExport(XSession &x, const QString &wid, bool managed, const QString &movie) {
  if (!managed) x.xdotool({"windowfocus", "--sync", wid});
  x.xdotool({"key", "ctrl+e"});
  ASSERT_FALSE(x.waitForLine("layout popup.okay").isEmpty()) << "no export dialog";
  x.xdotool({"key", "Return"});  // Okay
  QString panel;
  ASSERT_TRUE(waitUntilPolled([&] {
    panel = x.xdotool({"search", "--onlyvisible", "--name", "Export video"})
                .split('\n', Qt::SkipEmptyParts)
                .value(0);
    return !panel.isEmpty();
  })) << "no save panel";
  if (managed) {
    x.xdotool({"windowactivate", "--sync", panel});
  } else {
    x.xdotool({"windowfocus", "--sync", panel});
  }
  ASSERT_TRUE(waitUntilPolled(
      [&] {
        return x.xdotool({"getwindowfocus", "-f"}) == panel;
      },
      60000))
      << "the save panel does not take the keys";
  x.xdotool({"key", "ctrl+a"});
  x.xdotool({"type", "--delay", "20", movie});
  ASSERT_TRUE(x.handled());
  x.xdotool({"key", "Return"});
  // The panel asks before an earlier movie is replaced: Yes.
  bool replaced = false;
  ASSERT_TRUE(waitUntilPolled([&] {
    for (const QString &w :
         x.xdotool({"search", "--onlyvisible", "--name", "Export video"}).split('\n', Qt::SkipEmptyParts)) {
      if (w == panel || x.geometry(w).value("WIDTH") <= 0) continue;
      if (managed) {
        x.xdotool({"windowactivate", "--sync", w});
      } else {
        x.xdotool({"windowfocus", "--sync", w});
      }
      x.xdotool({"key", "alt+y"});
      replaced = true;
    }
    return replaced;
  })) << "the panel did not ask to replace the earlier movie";
}

// Starts the program on a project, runs the long step until its ffmpeg run
// is under way and closes the window then; Enter answers whatever question
// follows, until the program has ended. Only the stroke drawn before the
// step (when there is one) may reach the project, and only through the
// question; the earlier movie keeps the export's name with nothing beside it.
void closeDuringRun(const CloseCase &r) {
  XSession x;
  ASSERT_TRUE(x.start()) << x.failure.toStdString();
  if (r.managed) {
    ASSERT_TRUE(x.startWindowManager()) << x.failure.toStdString();
  }
  const QString root = test::freshDir(QString("xstopped-") + namesOf(r.kind).slug);
  const QString started = root + "/started";
  QImage frame(320, 240, QImage::Format_ARGB32);
  frame.fill(Qt::red);
  ASSERT_TRUE(frame.save(root + "/frame.png"));
  const apptest::StandInScene s =
      apptest::makeStandInScene(x, QString("xstopped-scene-") + namesOf(r.kind).slug,
                                standInBody(root + "/frame.png", started, r.kind == Kind::exportEncode));
  apptest::KillStandIns killer{s};
  const auto before = test::folderBytes(s.project);
  ASSERT_FALSE(before.empty());
  const QString movie = root + "/out/Walk.mp4";
  QDir().mkpath(root + "/out");
  apptest::writeText(movie, "earlier");
  apptest::PrintedOutput out{x, {}};
  const QString wid = apptest::showStandInProject(x, out, s, r.managed, {{"exportFormat", qint64(0)}});
  ASSERT_FALSE(wid.isEmpty()) << out.text.constData();

  if (r.strokeFirst) {
    const QRect canvas = out.waitFor("canvas");
    ASSERT_FALSE(canvas.isEmpty());
    ASSERT_TRUE(apptest::strokeShown(x, wid, canvas, 120));
  }
  if (r.kind == Kind::video) {
    // A video by its name; the stand-in reads nothing of it.
    apptest::writeText(root + "/walk.mp4", "a long video");
    ASSERT_TRUE(apptest::importThroughMenu(x, out, wid, "Import_video", root + "/walk.mp4"));
    ASSERT_TRUE(waitUntilPolled([&] { return QFileInfo::exists(started); }, 60000))
        << "no frames were written";
  } else if (r.kind == Kind::sound) {
    QByteArray notSound;
    for (int i = 0; i < 200; ++i) notSound += "this is not a sound at all\n";
    apptest::writeText(root + "/noise.mp3", notSound);
    ASSERT_TRUE(apptest::importThroughMenu(x, out, wid, "Import_audio", root + "/noise.mp3"));
    ASSERT_TRUE(waitUntilPolled([&] { return !apptest::standIns(s).empty(); }, 60000))
        << "ffmpeg was not run";
  } else {
    startExport(x, wid, r.managed, movie);
    if (testing::Test::HasFatalFailure()) return;
    if (r.kind == Kind::exportEncode) {
      ASSERT_TRUE(waitUntilPolled([&] { return QFileInfo::exists(started); }, 90000))
          << "the encoder wrote nothing";
    } else {
      // Encoded (the first run has ended), and read back by the second.
      ASSERT_TRUE(waitUntilPolled([&] { return apptest::standIns(s).size() == 2; }, 90000))
          << apptest::standIns(s).size() << " ffmpeg runs";
    }
  }
  // The window shows the long step under way.
  const QImage busy =
      waitForScreen(x, [&](const QImage &shot) { return apptest::overlayShown(x, wid, shot); });
  EXPECT_TRUE(apptest::overlayShown(x, wid, busy)) << "no progress overlay";
  ASSERT_FALSE(apptest::allStandInsEnded(s)) << "the stand-in ended by itself";

  if (r.close == Close::quitKeys) {
    apptest::giveKeys(x, wid, r.managed);
    x.xdotool({"key", "alt+F4"});
  } else {
    const QRect close = out.waitFor("closeButton");
    ASSERT_FALSE(close.isEmpty());
    // Maximise and restore act at once while the step runs (they change
    // nothing in the project): twice, so the window is as it was again.
    for (int toggle = 0; toggle < 2; ++toggle) {
      SCOPED_TRACE(toggle);
      const QRect before = x.windowRect(wid);
      // The caption buttons sit at the right edge of the bar, each 46 wide.
      apptest::clickAt(x, wid, QPoint(before.width() - 46 - 23, 16));
      ASSERT_TRUE(waitUntilPolled([&] { return x.windowRect(wid).size() != before.size(); }, 30000))
          << "the maximise button waited for the step";
      EXPECT_FALSE(apptest::allStandInsEnded(s)) << "the step ended before the window was maximised";
    }
    // So does a double click on the title bar's empty space, once each.
    // On a busy machine xdotool, or the server, may be kept waiting between
    // the two clicks: the server then stamps two clicks too far apart to be
    // a double click, which must change nothing, and the double click is
    // sent again.
    const QRect bar = out.waitFor("leftDragArea");
    ASSERT_FALSE(bar.isEmpty());
    const QPoint empty(bar.left() + std::min(20, bar.width() / 2), bar.center().y());
    apptest::XServerPresses presses(x.env.value("DISPLAY"));
    ASSERT_TRUE(presses.ready()) << presses.why().toStdString();
    apptest::ClickRule rule;
    rule.doubleClicks(presses.take(1, 0, 0), QPoint(-1, -1));
    for (int toggle = 0; toggle < 2; ++toggle) {
      SCOPED_TRACE(toggle);
      const QRect before = x.windowRect(wid);
      const QPoint at = before.topLeft() + empty;
      std::string stamped;
      for (int attempt = 0;; ++attempt) {
        ASSERT_LT(attempt, 10) << "the server stamped none of ten double clicks as one";
        ASSERT_TRUE(apptest::waitPastLonePress(presses, rule, 30000)) << "the server's clock did not go on";
        x.xdotool({"mousemove", "--window", wid, QString::number(empty.x()), QString::number(empty.y()),
                   "click", "--repeat", "2", "--delay", "80", "1"});
        const std::vector<apptest::XServerPresses::Press> got = presses.take(1, 2, 30000);
        stamped.clear();
        for (const apptest::XServerPresses::Press &p : got)
          stamped += std::to_string(p.button) + "@" + std::to_string(p.time) + " ";
        ASSERT_GE(std::count_if(got.begin(), got.end(), [](const auto &p) { return p.button == 1; }), 2)
            << "the server did not take the two presses";
        if (rule.doubleClicks(got, at) > 0) break;
        std::fprintf(stderr, "a double click sent came as two clicks %u ms apart: sent again\n",
                     rule.lastGap);
        ASSERT_TRUE(x.handled());
        ASSERT_EQ(x.windowRect(wid).size(), before.size())
            << "two clicks " << rule.lastGap << " ms apart toggled the window";
      }
      ASSERT_TRUE(waitUntilPolled([&] { return x.windowRect(wid).size() != before.size(); }, 30000))
          << "the double click on the title bar (presses " << stamped << ") waited for the step";
      // Toggled once: once the program has taken in the clicks it stays so.
      ASSERT_TRUE(x.handled());
      EXPECT_NE(x.windowRect(wid).size(), before.size()) << "the double click toggled twice";
      EXPECT_FALSE(apptest::allStandInsEnded(s)) << "the step ended before the window was maximised";
    }
    apptest::clickAt(x, wid, close.center());
  }
  // Enter at whatever question comes up, until the program has ended.
  int asked = 0;
  ASSERT_NO_FATAL_FAILURE(apptest::answerReturnUntilEnded(x, wid, asked));
  EXPECT_TRUE(waitUntilPolled([&] { return apptest::allStandInsEnded(s); }, 60000))
      << "the stand-in outlived the program";
  if (r.strokeFirst) {
    // Asked about the stroke, and saved (Save is the default): the stroke,
    // nothing of the step.
    EXPECT_GE(asked, 1) << "no question about the stroke";
    EXPECT_EQ(QDir(s.project).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              (QStringList{"0000", "0001", "camera.txt", "data.txt"}));
    EXPECT_EQ(QDir(s.project + "/0001").entryList(QDir::Files), (QStringList{"0000.png", "layerData.txt"}));
    const QImage saved = QImage(s.project + "/0001/0000.png").convertToFormat(QImage::Format_ARGB32);
    EXPECT_GT(qAlpha(saved.pixel(160, 120)), 200) << "the stroke is not in the saved drawing";
    // The layer holds its one drawing of two frames, now drawn on.
    EXPECT_EQ(
        test::read(s.project + "/0001/layerData.txt").toStdString(),
        QByteArray(before.at("0001/layerData.txt")).replace("0000:0002:0:", "0000:0002:1:").toStdString())
        << "the layer's drawings changed";
  } else {
    EXPECT_EQ(asked, 0) << "a question came up though nothing was changed";
    EXPECT_TRUE(test::folderBytes(s.project) == before) << "the project folder changed";
  }
  EXPECT_EQ(QDir(root + "/out").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{"Walk.mp4"});
  EXPECT_EQ(test::read(movie), "earlier");
}

const char *nameOf(Close c) {
  return c == Close::quitKeys ? "Alt+F4" : "the close button";
}

std::string traceOf(const CloseCase &r) {
  return std::string(nameOf(r.close)) + " during the " + namesOf(r.kind).name +
         (r.strokeFirst ? " after a stroke" : "") +
         (r.managed ? " under openbox" : " without a window manager");
}

}  // namespace

// For each run, with openbox (Alt+F4 asks the window manager to close the
// window) and without (Alt+F4 is the program's own Quit, which reaches it
// while a long step holds the window): once the run is under way the window
// is closed. No question follows; the program ends with the stand-in, the
// project folder is byte for byte as it was, and the earlier movie keeps the
// export's name with nothing beside it.
TEST(StoppedRunsXvfb, ClosingDuringAnImportOrAnExportsReadBackLeavesTheProjectAsItWas) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  for (const bool managed : {true, false}) {
    if (managed && !XSession::windowManagerAvailable()) continue;
    for (const Kind kind : {Kind::video, Kind::sound, Kind::exportEncode, Kind::exportReadBack}) {
      const CloseCase r{managed, kind, Close::quitKeys};
      SCOPED_TRACE(traceOf(r));
      closeDuringRun(r);
    }
  }
}

// The title bar's close button is the close of the frameless window: clicked
// while a long step holds the window, it acts at once as Alt+F4 does, and so
// do the maximise button and a double click on the bar's empty space before
// it (which change nothing in the project), where every other click waits
// for the step. Without anything changed before, no
// question follows and the project is as it was; after a stroke, the
// question asks about it and saving keeps the stroke and nothing of the step.
TEST(StoppedRunsXvfb, TheCloseButtonDuringAnImportOrAnExportGivesItUpAtOnce) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  for (const bool managed : {true, false}) {
    if (managed && !XSession::windowManagerAvailable()) continue;
    for (const CloseCase r : {CloseCase{managed, Kind::video, Close::closeButton},
                              CloseCase{managed, Kind::video, Close::closeButton, true},
                              CloseCase{managed, Kind::exportEncode, Close::closeButton},
                              CloseCase{managed, Kind::exportReadBack, Close::closeButton}}) {
      SCOPED_TRACE(traceOf(r));
      closeDuringRun(r);
    }
  }
}

}  // namespace stopped_runs_xvfb_test
