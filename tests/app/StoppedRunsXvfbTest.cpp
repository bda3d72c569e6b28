// The real program under a virtual X server, with and without a window
// manager, closed while an ffmpeg run is under way: a video import whose
// frames are being written, a sound import being converted, and the
// read-back of an MP4 export that was just encoded. A stand-in ffmpeg first
// on PATH writes frames or the movie and then never ends, so the close
// always lands while a run is under way. The close gives the run's action
// up as Escape would: nothing of it reaches the project or the export's
// name, no question follows (nothing else changed), and the program ends.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include "TestFiles.h"
#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/StandInFFmpeg.h"
#include "app/XSession.h"

namespace stopped_runs_xvfb_test {

using namespace zt;
using apptest::waitForScreen;
using apptest::waitUntilPolled;
using apptest::XSession;

namespace {

// Counts a video's frames at once (9000 of them), writes five of its frames
// and then never ends; encodes a movie by reading every frame and writing a
// file; reads a movie back, or converts a sound, for ever.
QByteArray standInBody(const QString &frame, const QString &framesWritten) {
  return "for a in \"$@\"; do last=\"$a\"; done\n"
         "case \"$*\" in\n"
         "  *0:v:0*) echo 'frame= 9000' >&2; exit 0;;\n"
         "  *'-c copy -f null'*) exec sleep 600;;\n"
         "  *rawvideo*) cat > /dev/null; printf 'a movie' > \"$last\"; exit 0;;\n"
         "esac\n"
         "case \"$last\" in *%04d.png)\n"
         "  d=$(dirname \"$last\")\n"
         "  for n in 0000 0001 0002 0003 0004; do cp '" +
         frame.toUtf8() + "' \"$d/$n.png\"; done\n  touch '" + framesWritten.toUtf8() +
         "';;\n"
         "esac\n"
         "exec sleep 600\n";
}

enum class Kind { video, sound, exportReadBack };

const char *nameOf(Kind k) {
  return k == Kind::video ? "video" : k == Kind::sound ? "sound" : "export";
}

}  // namespace

// For each run, with openbox (Alt+F4 asks the window manager to close the
// window) and without (Alt+F4 is the program's own Quit, which reaches it
// while a long step holds the window): once the run is under way the window
// is closed, and Enter answers whatever question follows. None does; the
// program ends with the stand-in, the project folder is byte for byte as it
// was, and the earlier movie keeps the export's name with nothing beside it.
TEST(StoppedRunsXvfb, ClosingDuringAnImportOrAnExportsReadBackLeavesTheProjectAsItWas) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  for (const bool managed : {true, false}) {
    if (managed && !XSession::windowManagerAvailable()) continue;
    for (const Kind kind : {Kind::video, Kind::sound, Kind::exportReadBack}) {
      SCOPED_TRACE(std::string(nameOf(kind)) + (managed ? " under openbox" : " without a window manager"));
      XSession x;
      ASSERT_TRUE(x.start()) << x.failure.toStdString();
      if (managed) {
        ASSERT_TRUE(x.startWindowManager()) << x.failure.toStdString();
      }
      const QString root = test::freshDir(QString("xstopped-") + nameOf(kind));
      const QString framesWritten = root + "/frames-written";
      QImage frame(320, 240, QImage::Format_ARGB32);
      frame.fill(Qt::red);
      ASSERT_TRUE(frame.save(root + "/frame.png"));
      const apptest::StandInScene s = apptest::makeStandInScene(
          x, QString("xstopped-scene-") + nameOf(kind), standInBody(root + "/frame.png", framesWritten));
      apptest::KillStandIns killer{s};
      const auto before = test::folderBytes(s.project);
      ASSERT_FALSE(before.empty());
      const QString movie = root + "/out/Walk.mp4";
      QDir().mkpath(root + "/out");
      apptest::writeText(movie, "earlier");
      apptest::PrintedOutput out{x, {}};
      const QString wid = apptest::showStandInProject(x, out, s, managed, {{"exportFormat", qint64(0)}});
      ASSERT_FALSE(wid.isEmpty()) << out.text.constData();

      if (kind == Kind::video) {
        // A video by its name; the stand-in reads nothing of it.
        apptest::writeText(root + "/walk.mp4", "a long video");
        ASSERT_TRUE(apptest::importThroughMenu(x, out, wid, "Import_video", root + "/walk.mp4"));
        ASSERT_TRUE(waitUntilPolled([&] { return QFileInfo::exists(framesWritten); }, 60000))
            << "no frames were written";
      } else if (kind == Kind::sound) {
        QByteArray notSound;
        for (int i = 0; i < 200; ++i) notSound += "this is not a sound at all\n";
        apptest::writeText(root + "/noise.mp3", notSound);
        ASSERT_TRUE(apptest::importThroughMenu(x, out, wid, "Import_audio", root + "/noise.mp3"));
        ASSERT_TRUE(waitUntilPolled([&] { return !apptest::standIns(s).empty(); }, 60000))
            << "ffmpeg was not run";
      } else {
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
          for (const QString &w : x.xdotool({"search", "--onlyvisible", "--name", "Export video"})
                                      .split('\n', Qt::SkipEmptyParts)) {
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
        // Encoded (the first run has ended), and read back by the second.
        ASSERT_TRUE(waitUntilPolled([&] { return apptest::standIns(s).size() == 2; }, 90000))
            << apptest::standIns(s).size() << " ffmpeg runs";
      }
      // The window shows the long step under way.
      const QImage busy =
          waitForScreen(x, [&](const QImage &shot) { return apptest::overlayShown(x, wid, shot); });
      EXPECT_TRUE(apptest::overlayShown(x, wid, busy)) << "no progress overlay";
      ASSERT_FALSE(apptest::allStandInsEnded(s)) << "the stand-in ended by itself";

      if (managed) {
        x.xdotool({"windowactivate", "--sync", wid});
      } else {
        x.xdotool({"windowfocus", "--sync", wid});
      }
      x.xdotool({"key", "alt+F4"});
      // Enter at whatever question comes up, until the program has ended.
      bool asked = false;
      const bool ended = waitUntilPolled(
          [&] {
            if (x.app.state() == QProcess::NotRunning) return true;
            const QString question = x.otherWindows(wid).value(0);
            if (!question.isEmpty()) {
              asked = true;
              x.xdotool({"windowfocus", "--sync", question});
              x.xdotool({"key", "Return"});
            }
            return false;
          },
          90000);
      ASSERT_TRUE(ended || x.app.waitForFinished(60000)) << "the program did not end";
      EXPECT_FALSE(asked) << "a question came up though nothing was changed";
      EXPECT_EQ(x.app.exitStatus(), QProcess::NormalExit);
      EXPECT_EQ(x.app.exitCode(), 0);
      EXPECT_TRUE(waitUntilPolled([&] { return apptest::allStandInsEnded(s); }, 60000))
          << "the stand-in outlived the program";
      EXPECT_TRUE(test::folderBytes(s.project) == before) << "the project folder changed";
      EXPECT_EQ(QDir(root + "/out").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                QStringList{"Walk.mp4"});
      EXPECT_EQ(test::read(movie), "earlier");
    }
  }
}

}  // namespace stopped_runs_xvfb_test
