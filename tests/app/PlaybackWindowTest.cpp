// Playback, the clip split and the volume keys in the temporary window,
// driven with real key and mouse events: what the canvas shows while playing
// and after, and what Ctrl+S saves.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <algorithm>

#include "SoundTestSupport.h"
#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/DialogsTestSupport.h"
#include "app/LayerControls.h"
#include "app/MainWindow.h"
#include "app/PlaybackControls.h"
#include "app/WindowFixture.h"
#include "controls/Kit.h"
#include "controls/PopupMenu.h"
#include "controls/XoButton.h"
#include "document/Document.h"
#include "document/XoAudioPlayer.h"
#include "document/canvas/CanvasWidget.h"
#include "document/screen/DocumentScreen.h"
#include "document/screen/DocumentScreenState.h"
#include "document/timeline/TimelineView.h"
#include "utils/ActionQueue.h"
#include "utils/DebugLog.h"
#include "utils/Prefs.h"

namespace playback_window_test {

using namespace zt;

namespace {

using apptest::settle;
using apptest::writeText;

// 160 x 120 on white at 12 fps: layer 1 red for 6 frames then blue for 6;
// layer 2 a sound layer of one second, current.
QString makeProject(const QString &folder) {
  writeText(folder + "/data.txt",
            "appVersion:2.12\nosVersion:test\ncanvasWidth:160\ncanvasHeight:120\nframesPerSecond:12.0\n"
            "backgroundColor:4294967295\ncurrentLayer:2\ncurrentDrawing:1\ncurrentFrame:3\n");
  writeText(folder + "/camera.txt", "cameraWidth:160\ncameraHeight:120\n-1:0,0,100,0");
  writeText(folder + "/0000/layerData.txt",
            "layerName:Background\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\n"
            "layerLocked:false\n0000:0000:0:\n");
  writeText(folder + "/0001/layerData.txt",
            "layerName:Layer "
            "1\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\nlayerLocked:false\n"
            "0000:0006:1:\n0001:0006:1:\n");
  writeText(
      folder + "/0002/layerData.txt",
      "layerName:Sound\nlayerOpacity:100\naudio:tone.wav\nlayerLocked:false\n0000:0000:0:\n0001:0012:0:0\n");
  QImage white(160, 120, QImage::Format_ARGB32);
  white.fill(Qt::white);
  white.save(folder + "/0000/0000.png");
  QImage red(160, 120, QImage::Format_ARGB32);
  red.fill(QColor(220, 0, 0));
  red.save(folder + "/0001/0000.png");
  QImage blue(160, 120, QImage::Format_ARGB32);
  blue.fill(QColor(0, 0, 220));
  blue.save(folder + "/0001/0001.png");
  EXPECT_TRUE(test::makeTone(folder + "/0002/tone.wav", 1.0));
  return folder;
}

QRgb centre(QWidget *w) {
  const QImage g = w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  return g.pixel(g.width() / 2, g.height() / 2);
}

bool reddish(QRgb c) {
  return qRed(c) > 150 && qBlue(c) < 60;
}
bool bluish(QRgb c) {
  return qBlue(c) > 150 && qRed(c) < 60;
}

QStringList lines(const QString &path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll()).split('\n');
}

// The click track's 24 fps project with a steady tone for its sound.
QString makeToneProject(const QString &folder) {
  EXPECT_TRUE(test::writeClickTrack(folder, 4));
  EXPECT_TRUE(test::makeTone(folder + "/0002/click.wav", 4.0));
  return folder;
}

// Starts recording what the sound server plays into `recording`; true once
// the first 50 ms of it have come.
bool startRecording(QProcess &parec, const QString &recording) {
  return test::NullSinkServer::startRecording(parec, recording) &&
         QTest::qWaitFor([&] { return QFileInfo(recording).size() >= 4800; }, 20000);
}

// What has been recorded so far.
QByteArray recorded(const QString &recording) {
  QFile f(recording);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Window {
  AppHost host;
  MainWindow window{host};
  std::shared_ptr<Document> doc;
  QString folder;
  explicit Window(const QString &name, const std::function<QString(const QString &)> &make = makeProject) {
    folder = make(test::freshDir(name) + "/sound.zt");
    window.resize(700, 500);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    doc = QCoro::waitFor(window.openProject(folder));
    settle();
    EXPECT_TRUE(QTest::qWaitFor([&] { return doc && !doc->mixingAudio; }, 60000));
  }
  QWidget *canvas() { return window.canvas(); }
};

// A click track of 8 s: each second a white flash, and a click for 10 ms.
QString makeClickProject(const QString &folder) {
  EXPECT_TRUE(test::writeClickTrack(folder, 8));
  return folder;
}

// Where the clicks start in a mono 16-bit recording, in samples.
std::vector<qint64> clicksIn(const QString &recording) {
  QFile f(recording);
  return test::clickStarts(f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray());
}

// Why the real sound cannot be recorded here, or "" when `server` is up.
std::string whyNoSoundServer(test::NullSinkServer &server) {
  if (QStandardPaths::findExecutable("parec").isEmpty() ||
      QStandardPaths::findExecutable("pulseaudio").isEmpty())
    return "parec or pulseaudio is missing";
  if (!server.ready()) return "no sound server could be started: " + server.log().toStdString();
  return {};
}

// Waits until `clicks` clicks are in the recording, looking at the canvas
// all along: whether its white flash and its dark frames were seen.
bool clicksHeardWatching(Window &w, const QString &recording, size_t clicks, bool &sawWhite, bool &sawDark) {
  return QTest::qWaitFor(
      [&] {
        const QRgb c = centre(w.canvas());
        sawWhite |= qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) > 200;
        sawDark |= qRed(c) < 60 && qBlue(c) < 60;
        return clicksIn(recording).size() >= clicks;
      },
      60000);
}

// One second of sound (48000 samples) from each click to the next, within
// `tolerance` samples: a lost click leaves two, a cut or a seek moves the
// next one.
void expectClicksASecondApart(const std::vector<qint64> &clicks, int tolerance) {
  for (size_t i = 1; i < clicks.size(); ++i)
    EXPECT_NEAR(double(clicks[i] - clicks[i - 1]), 48000.0, double(tolerance)) << "after click " << i;
}

// How the kernel runs one thread of this process.
struct ThreadRun {
  pid_t tid = 0;
  QString name;
  int policy = SCHED_OTHER;
  int priority = 0;  // the real-time priority
  int nice = 0;
};

std::vector<ThreadRun> threadsOfThisProcess() {
  std::vector<ThreadRun> threads;
  for (const QString &entry : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    ThreadRun t;
    t.tid = pid_t(entry.toInt());
    QFile comm("/proc/self/task/" + entry + "/comm");
    if (!comm.open(QIODevice::ReadOnly)) continue;  // ended meanwhile
    t.name = QString::fromUtf8(comm.readAll()).trimmed();
    const int policy = sched_getscheduler(t.tid);
    if (policy < 0) continue;
    t.policy = policy & ~SCHED_RESET_ON_FORK;
    sched_param param{};
    if (sched_getparam(t.tid, &param) == 0) t.priority = param.sched_priority;
    errno = 0;
    t.nice = getpriority(PRIO_PROCESS, id_t(t.tid));
    threads.push_back(t);
  }
  return threads;
}

// The sound thread runs as it says it got, and every other thread of the
// program as the program itself, but for the sound library's own thread
// that the sound thread started (with its first stream) and that carries
// its samples to the sound server: one of those ("threaded-ml") may run as
// the sound thread.
void expectOnlyTheSoundThreadRaised(const ThreadPriorityOutcome &got) {
  const int programNice = getpriority(PRIO_PROCESS, id_t(getpid()));
  const std::vector<ThreadRun> threads = threadsOfThisProcess();
  auto raised = [&](const ThreadRun &t) { return t.policy != SCHED_OTHER || t.nice < programNice; };
  const long carriers = std::count_if(threads.begin(), threads.end(), [&](const ThreadRun &t) {
    return t.name == "threaded-ml" && raised(t);
  });
  EXPECT_LE(carriers, 1);
  int sound = 0;
  for (const ThreadRun &t : threads) {
    SCOPED_TRACE(t.name.toStdString() + " " + std::to_string(t.tid));
    const bool carrier = t.name == "threaded-ml" && raised(t);
    if (t.name != "sound" && !carrier) {
      EXPECT_EQ(t.policy, SCHED_OTHER);
      EXPECT_GE(t.nice, programNice);
      continue;
    }
    if (t.name == "sound") ++sound;
    switch (got.kind) {
      case ThreadPriorityOutcome::Kind::Realtime:
        EXPECT_EQ(t.policy, SCHED_FIFO);
        EXPECT_EQ(t.priority, got.value);
        break;
      case ThreadPriorityOutcome::Kind::RealtimeKit:
        EXPECT_EQ(t.policy, SCHED_RR);
        EXPECT_EQ(t.priority, got.value);
        break;
      case ThreadPriorityOutcome::Kind::Nice:
        EXPECT_EQ(t.policy, SCHED_OTHER);
        EXPECT_EQ(t.nice, got.value);
        break;
      case ThreadPriorityOutcome::Kind::Unchanged:
        EXPECT_EQ(t.policy, SCHED_OTHER);
        EXPECT_EQ(t.nice, programNice);
        break;
    }
  }
  EXPECT_EQ(sound, 1);
}

// The debug log in a file of the test's own while it lives.
struct DebugLogFile {
  QString path = test::freshDir("playback-debuglog") + "/log.txt";
  DebugLogFile() {
    qputenv("ZELTRA_DEBUG_LOG", path.toUtf8());
    reloadDebugLog();
  }
  ~DebugLogFile() {
    qunsetenv("ZELTRA_DEBUG_LOG");
    reloadDebugLog();
  }
  QStringList linesWith(const QString &text) const { return lines(path).filter(text); }
};

}  // namespace

TEST(PlaybackWindow, EnterPlaysTheFramesAndStopsBackWhereItBegan) {
  Window w("playwindow");
  Document &d = *w.doc;
  ASSERT_TRUE(d.audioPlayer);
  ASSERT_EQ(d.playhead, 3);
  // Before: the canvas shows the layers at frame 3 (red).
  EXPECT_TRUE(reddish(centre(w.canvas())));
  std::vector<qint64> shown;
  d.frameShown = [&](qint64 f) { shown.push_back(f); };
  QTest::keyClick(&w.window, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown.size() >= 12; }, 30000));
  EXPECT_TRUE(d.playbackRunning);
  EXPECT_EQ(w.window.playbackControls()->status()->text().isEmpty(), false);
  // Frames in order from the playhead, wrapping at the movie's end.
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(shown[i], qint64((3 + i) % 12)) << i;
  // The canvas shows the preview of the frame on screen.
  bool sawBlue = false, sawRed = false;
  QElapsedTimer clock;
  clock.start();
  while ((!sawBlue || !sawRed) && clock.elapsed() < 20000) {
    const QRgb c = centre(w.canvas());
    sawBlue |= bluish(c);
    sawRed |= reddish(c);
    QTest::qWait(15);
  }
  EXPECT_TRUE(sawBlue);
  EXPECT_TRUE(sawRed);
  EXPECT_TRUE(d.audioPlayer->seeks.size() >= 1);
  QTest::keyClick(&w.window, Qt::Key_Return);
  settle();
  EXPECT_FALSE(d.playbackRunning);
  EXPECT_EQ(d.playhead, 3);
  EXPECT_FALSE(d.audioPlayer->isPlaying());
  EXPECT_TRUE(reddish(centre(w.canvas())));
  // What is saved is the position playback began at.
  QTest::keyClick(&w.window, Qt::Key_S, Qt::ControlModifier);
  settle();
  EXPECT_TRUE(lines(w.folder + "/data.txt").contains("currentFrame:3"));
}

// An error while a preview's layers are drawn (a worker short of memory)
// keeps what was drawn, here the white ground, and playback goes on; the
// error goes no further, so the program neither ends nor closes the project,
// and with frames that can be drawn the same project plays them again.
TEST(PlaybackWindow, AnErrorWhileDrawingAPreviewKeepsPlayingAndKeepsTheProject) {
  Window w("playfail");
  Document &d = *w.doc;
  QStringList escaped;
  setDetachedErrorHandler([&escaped](const QString &e) { escaped << e; });
  d.beforePreviewDrawing = [] { throw std::bad_alloc(); };
  auto boxes = apptest::answerBoxes();
  std::vector<qint64> shown;
  d.frameShown = [&](qint64 f) { shown.push_back(f); };
  QTest::keyClick(&w.window, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown.size() >= 12; }, 30000));
  EXPECT_TRUE(d.playbackRunning);
  const QRgb playing = centre(w.canvas());
  EXPECT_TRUE(qRed(playing) > 200 && qGreen(playing) > 200 && qBlue(playing) > 200) << std::hex << playing;
  QTest::keyClick(&w.window, Qt::Key_Return);
  settle();
  EXPECT_FALSE(d.playbackRunning);
  EXPECT_TRUE(escaped.isEmpty()) << escaped.join('\n').toStdString();
  EXPECT_TRUE(boxes->texts.isEmpty()) << boxes->texts.join('\n').toStdString();
  // Still on the project's screen, where it was, as it was.
  EXPECT_EQ(w.window.document(), w.doc);
  EXPECT_EQ(d.playhead, 3);
  EXPECT_FALSE(d.changed);
  EXPECT_TRUE(reddish(centre(w.canvas())));
  EXPECT_TRUE(QFile::exists(d.getWorkingPathOfThisProject() + "/data.txt"));
  // The user goes on: with frames that can be drawn, the layers play again.
  d.beforePreviewDrawing = nullptr;
  shown.clear();
  QTest::keyClick(&w.window, Qt::Key_Return);
  bool sawBlue = false;
  QElapsedTimer clock;
  clock.start();
  while (!sawBlue && clock.elapsed() < 20000) {
    sawBlue = bluish(centre(w.canvas()));
    QTest::qWait(15);
  }
  EXPECT_TRUE(sawBlue);
  QTest::keyClick(&w.window, Qt::Key_Return);
  settle();
  EXPECT_FALSE(d.playbackRunning);
  d.frameShown = nullptr;
  setDetachedErrorHandler([](const QString &e) { qInfo().noquote() << "task failed:" << e; });
}

TEST(PlaybackWindow, SplitAudioFromTheAddLayerMenuIsSaved) {
  Window w("splitwindow");
  Document &d = *w.doc;
  ASSERT_EQ(d.currentLayer, 2);
  // The add-layer button's menu offers the split on a sound layer.
  QWidget *addLayer = w.window.documentScreen()->controls().addLayerButton.widget;
  ASSERT_NE(addLayer, nullptr);
  QTest::mouseClick(addLayer, Qt::LeftButton, {}, addLayer->rect().center());
  XoButtonWidget *split = apptest::menuEntry("Split audio at current frame");
  ASSERT_NE(split, nullptr);
  ASSERT_TRUE(split->button->isEnabled);
  QTest::mouseClick(split, Qt::LeftButton, {}, split->rect().center());
  ASSERT_TRUE(QTest::qWaitFor([] { return PopupMenu::openMenus().empty(); }, 20000));
  settle();
  ASSERT_EQ(d.layers.size(), 4u);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !d.mixingAudio; }, 60000));
  EXPECT_TRUE(d.audioPlayer);
  // Saved with the window's save command, as in the other steps of this file
  // that follow a click.
  QCoro::waitFor(w.window.save());
  settle();
  EXPECT_TRUE(lines(w.folder + "/0002/layerData.txt").contains("0001:0003:0:0"));
  EXPECT_TRUE(lines(w.folder + "/0003/layerData.txt").contains("0000:0003:0:"));
  EXPECT_TRUE(lines(w.folder + "/0003/layerData.txt").contains("0001:0009:0:3"));
  EXPECT_TRUE(QFile::exists(w.folder + "/0003/tone.wav"));
  EXPECT_TRUE(QFile::exists(w.folder + "/mixedAudio.wav"));
}

TEST(PlaybackWindow, VolumeKeysFollowThePreference) {
  for (const char *pref : {"Undo/redo", "Volume"}) {
    SCOPED_TRACE(pref);
    savePrefsNow({{"volumebuttons", QString(pref)}});
    Window w(QString("volumekeys") + (pref[0] == 'U' ? "u" : "v"));
    Document &d = *w.doc;
    // A step to the next frame is recorded; volume down undoes it.
    d.currentLayer = 1;
    QTest::keyClick(&w.window, Qt::Key_Period);
    settle();
    const qint64 moved = d.playhead;
    ASSERT_EQ(moved, 4);
    QTest::keyClick(&w.window, Qt::Key_VolumeDown);
    settle();
    EXPECT_EQ(d.playhead, pref[0] == 'U' ? 3 : 4);
    // Volume up with nothing to redo in "Volume": nothing; in "Undo/redo" it
    // redoes.
    QTest::keyClick(&w.window, Qt::Key_VolumeUp);
    settle();
    EXPECT_EQ(d.playhead, 4);
  }
  savePrefsNow({{"volumebuttons", QString("Volume")}});
}

// The click track played with Enter into a null sink, with every core
// kept busy and the window grabbed again and again: each second's click
// reaches the sink, one second of sound after the one before (the sound is
// neither cut nor sought back and forth), while the canvas flashes white.
TEST(PlaybackWindow, EveryClickIsHeardWhilePlayingOnABusyMachine) {
  test::NullSinkServer server;
  if (const std::string why = whyNoSoundServer(server); !why.empty()) GTEST_SKIP() << why;
  const DebugLogFile log;
  Window w("playclicks", makeClickProject);
  Document &d = *w.doc;
  ASSERT_TRUE(d.audioPlayer);
  // Qt looks for the sound server once per process: run after tests that
  // played before the server was up (not on its own, as ctest runs it), the
  // player has no device.
  if (!d.audioPlayer->hasSink())
    GTEST_SKIP() << "the player found no sound device: Qt looked for one before the server was up";
  const QString recording = test::freshDir("playclicks-rec") + "/monitor.raw";
  QProcess parec;
  ASSERT_TRUE(test::NullSinkServer::startRecording(parec, recording));
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(recording).size() >= 4800; }, 20000));
  const size_t seeksBefore = d.audioPlayer->seeks.size();
  bool sawWhite = false, sawDark = false;
  {
    test::BusyCores load;
    QTest::keyClick(&w.window, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.playbackRunning && d.playbackTicker; }, 60000));
    // Five clicks, the canvas looked at all along.
    ASSERT_TRUE(clicksHeardWatching(w, recording, 6, sawWhite, sawDark));
    QTest::keyClick(&w.window, Qt::Key_Return);
    settle();
  }
  parec.terminate();
  parec.waitForFinished();
  EXPECT_FALSE(d.playbackRunning);
  EXPECT_TRUE(sawWhite);
  EXPECT_TRUE(sawDark);
  // Sought once, at the start; never again to bring it in line.
  EXPECT_EQ(d.audioPlayer->seeks.size(), seeksBefore + 1);
  const std::vector<qint64> clicks = clicksIn(recording);
  ASSERT_GE(clicks.size(), 6u);
  expectClicksASecondApart(clicks, 480);
  // The sound thread asked to run before the busy loops, and it alone; the
  // debug log says once what it got (as root: real time).
  const std::optional<ThreadPriorityOutcome> got = d.audioPlayer->threadPriority();
  ASSERT_TRUE(got);
  expectOnlyTheSoundThreadRaised(*got);
  EXPECT_EQ(log.linesWith("sound thread: ").size(), 1) << lines(log.path).join('\n').toStdString();
  EXPECT_EQ(log.linesWith("sound thread: " + got->describe()).size(), 1);
}

// A machine may take every processor away from the program for a moment (a
// crowded virtual machine's host does, for a tenth of a second and more):
// playback's queue at the sound server carries the sound through a stop of
// the whole program, every thread of it, for 600 ms, with no click lost or
// moved. The sound server, a program of its own, plays on meanwhile. A
// stop with Enter is heard at once all the same.
TEST(PlaybackWindow, TheSoundPlaysOnWhileTheProgramIsStoppedForAMoment) {
  test::NullSinkServer server;
  if (const std::string why = whyNoSoundServer(server); !why.empty()) GTEST_SKIP() << why;
  Window w("playstopped", makeClickProject);
  Document &d = *w.doc;
  ASSERT_TRUE(d.audioPlayer);
  if (!d.audioPlayer->hasSink())
    GTEST_SKIP() << "the player found no sound device: Qt looked for one before the server was up";
  const QString recording = test::freshDir("playstopped-rec") + "/monitor.raw";
  QProcess parec;
  ASSERT_TRUE(startRecording(parec, recording));
  QTest::keyClick(&w.window, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return clicksIn(recording).size() >= 2; }, 60000));
  // Stopped and continued by a process of its own: this one can do nothing
  // meanwhile.
  QProcess stopper;
  stopper.start("sh", {"-c", QString("kill -STOP %1; sleep 0.6; kill -CONT %1").arg(getpid())});
  ASSERT_TRUE(stopper.waitForFinished(30000));
  ASSERT_EQ(stopper.exitCode(), 0);
  // The picture goes on with the sound: its white flash comes again.
  bool sawWhite = false, sawDark = false;
  ASSERT_TRUE(clicksHeardWatching(w, recording, 5, sawWhite, sawDark))
      << clicksIn(recording).size() << " clicks heard";
  QTest::keyClick(&w.window, Qt::Key_Return);
  // The queue goes with the stop: nothing more is heard, though a second
  // of sound, a click within it, was queued when Enter came.
  const qint64 stoppedAt = QFileInfo(recording).size() / 2;
  settle();
  EXPECT_FALSE(d.playbackRunning);
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(recording).size() / 2 >= stoppedAt + 72000; }, 30000));
  parec.terminate();
  parec.waitForFinished();
  EXPECT_LT(clicksIn(recording).back(), stoppedAt + 4800) << "a click was heard after the stop";
  EXPECT_TRUE(sawWhite);
  const std::vector<qint64> clicks = clicksIn(recording);
  ASSERT_GE(clicks.size(), 5u);
  expectClicksASecondApart(clicks, 480);
}

// A user without real-time rights, nor a right to a lower nice value, nor
// the desktop's real-time service: the sound thread asks, is refused, and
// plays on at the normal priority, which the debug log tells once, however
// often playback starts.
TEST(PlaybackWindow, WithoutRealTimeRightsTheSoundStillPlays) {
  test::NullSinkServer server;
  if (const std::string why = whyNoSoundServer(server); !why.empty()) GTEST_SKIP() << why;
  struct NoRights : ThreadPrioritySystem {
    std::atomic<pid_t> askedFrom{0};
    int setRealtime(int) override {
      askedFrom = gettid();
      return EPERM;
    }
    bool getLimit(int, rlimit &limit) override {
      limit = {0, 0};
      return true;
    }
    int setNice(int) override { return EACCES; }
    QDBusConnection bus() override { return QDBusConnection(QStringLiteral("playback-no-bus")); }
  };
  auto system = std::make_shared<NoRights>();
  XoAudioPlayer::useThreadPrioritySystem(system);
  struct Restore {
    ~Restore() { XoAudioPlayer::useThreadPrioritySystem(nullptr); }
  } restore;
  const DebugLogFile log;
  Window w("playnorights", makeClickProject);
  Document &d = *w.doc;
  ASSERT_TRUE(d.audioPlayer);
  if (!d.audioPlayer->hasSink())
    GTEST_SKIP() << "the player found no sound device: Qt looked for one before the server was up";
  const QString recording = test::freshDir("playnorights-rec") + "/monitor.raw";
  QProcess parec;
  ASSERT_TRUE(startRecording(parec, recording));
  // Played twice: three clicks each time.
  for (size_t heard : {3u, 6u}) {
    QTest::keyClick(&w.window, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.playbackRunning && d.playbackTicker; }, 60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return clicksIn(recording).size() >= heard; }, 60000))
        << clicksIn(recording).size() << " clicks heard";
    QTest::keyClick(&w.window, Qt::Key_Return);
    settle();
    EXPECT_FALSE(d.playbackRunning);
  }
  parec.terminate();
  parec.waitForFinished();
  // Asked from the sound thread itself, refused, and told why.
  const std::optional<ThreadPriorityOutcome> got = d.audioPlayer->threadPriority();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->kind, ThreadPriorityOutcome::Kind::Unchanged);
  std::vector<ThreadRun> sound;
  for (const ThreadRun &t : threadsOfThisProcess())
    if (t.name == "sound") sound.push_back(t);
  ASSERT_EQ(sound.size(), 1u);
  EXPECT_EQ(system->askedFrom.load(), sound.front().tid);
  expectOnlyTheSoundThreadRaised(*got);
  const QStringList told = log.linesWith("sound thread: ");
  ASSERT_EQ(told.size(), 1) << lines(log.path).join('\n').toStdString();
  EXPECT_TRUE(told.front().contains("the normal priority (SCHED_FIFO refused: Operation not permitted"))
      << told.front().toStdString();
  EXPECT_TRUE(told.front().contains("no system bus")) << told.front().toStdString();
}

// The click track's first second as the playback range, played with Enter
// into a null sink: the range's end is followed by its start at the next
// sample, so every wrap's click comes one second of sound after the one
// before, with nothing from past the range's end (the next second's click)
// heard in between and no seek after the start; the canvas shows the
// range's frames, its white first one among them, again and again.
TEST(PlaybackWindow, ALoopedRangePlaysOnWithoutABreak) {
  test::NullSinkServer server;
  if (const std::string why = whyNoSoundServer(server); !why.empty()) GTEST_SKIP() << why;
  Window w("playloop", [](const QString &folder) {
    EXPECT_TRUE(test::writeClickTrack(folder, 4));
    QFile data(folder + "/data.txt");
    EXPECT_TRUE(data.open(QIODevice::Append));
    data.write("startFrame:1\nendFrame:24\n");
    return folder;
  });
  Document &d = *w.doc;
  ASSERT_TRUE(d.audioPlayer);
  ASSERT_EQ(d.endFrame, 24);
  if (!d.audioPlayer->hasSink())
    GTEST_SKIP() << "the player found no sound device: Qt looked for one before the server was up";
  const QString recording = test::freshDir("playloop-rec") + "/monitor.raw";
  QProcess parec;
  ASSERT_TRUE(test::NullSinkServer::startRecording(parec, recording));
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(recording).size() >= 4800; }, 20000));
  const size_t seeksBefore = d.audioPlayer->seeks.size();
  std::vector<qint64> shown;
  d.frameShown = [&](qint64 f) { shown.push_back(f); };
  bool sawWhite = false, sawDark = false;
  QTest::keyClick(&w.window, Qt::Key_Return);
  // Six clicks: five wraps; the canvas looked at all along.
  ASSERT_TRUE(clicksHeardWatching(w, recording, 6, sawWhite, sawDark));
  QTest::keyClick(&w.window, Qt::Key_Return);
  settle();
  parec.terminate();
  parec.waitForFinished();
  d.frameShown = nullptr;
  EXPECT_FALSE(d.playbackRunning);
  // The picture stayed within the range and came back to its start.
  ASSERT_FALSE(shown.empty());
  EXPECT_LT(*std::max_element(shown.begin(), shown.end()), 24);
  EXPECT_GE(std::count(shown.begin(), shown.end(), 0), 5);
  EXPECT_TRUE(sawWhite);
  EXPECT_TRUE(sawDark);
  EXPECT_EQ(d.audioPlayer->seeks.size(), seeksBefore + 1);
  const std::vector<qint64> clicks = clicksIn(recording);
  ASSERT_GE(clicks.size(), 6u);
  // 48000 samples from each click to the next, within 5 ms (240 samples): a
  // break at the wrap delays the next click, sound from past the end moves
  // it earlier.
  expectClicksASecondApart(clicks, 240);
}

// Stepping to the next frame with "." plays that frame's sound for one
// frame and no longer, however much the sound server still holds queued
// when the snippet is over: 41.7 ms at 24 fps.
TEST(PlaybackWindow, AStepPlaysOneFrameOfSound) {
  test::NullSinkServer server;
  if (const std::string why = whyNoSoundServer(server); !why.empty()) GTEST_SKIP() << why;
  Window w("playstep", makeToneProject);
  Document &d = *w.doc;
  ASSERT_TRUE(d.audioPlayer);
  if (!d.audioPlayer->hasSink())
    GTEST_SKIP() << "the player found no sound device: Qt looked for one before the server was up";
  ASSERT_EQ(d.currentLayer, 1);
  const QString recording = test::freshDir("playstep-rec") + "/monitor.raw";
  QProcess parec;
  ASSERT_TRUE(startRecording(parec, recording));
  auto stretches = [&] { return test::soundLengthsMs(recorded(recording)); };
  // The first step after opening may be silent; the snippets of steps in a
  // row would join into one stretch of tone, so each is let end first.
  QTest::keyClick(&w.window, Qt::Key_Period);
  settle();
  QTest::qWait(500);
  const size_t before = stretches().size();
  ASSERT_LE(before, 1u);
  const int steps = 4;
  for (int i = 1; i <= steps; ++i) {
    QTest::keyClick(&w.window, Qt::Key_Period);
    settle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return stretches().size() >= before + size_t(i); }, 20000)) << i;
    // Long enough after the snippet for an overrun to be heard.
    QTest::qWait(300);
  }
  parec.terminate();
  parec.waitForFinished();
  EXPECT_EQ(d.playhead, 1 + steps);
  const auto heard = stretches();
  ASSERT_EQ(heard.size(), before + size_t(steps));
  // Give or take 12 ms, for a sound server short of the processor; a
  // snippet that ran on behind the server's queue lasted 87 to 137 ms.
  for (size_t i = 0; i < heard.size(); ++i) EXPECT_NEAR(heard[i], 1000.0 / 24.0, 12.0) << "sound " << i;
}

// The ruler pressed, dragged over a few frames and then held still: while
// the press is held the frame's snippet comes again and again, and each is
// heard whole (41.7 ms at 24 fps), never cut short by the next one: the
// sound server plays a snippet a queue's length after it was asked for,
// and a snippet restarted then was heard as 70 to 80 ms of sound.
TEST(PlaybackWindow, ARulerPressHeldStillPlaysEverySnippetWhole) {
  test::NullSinkServer server;
  if (const std::string why = whyNoSoundServer(server); !why.empty()) GTEST_SKIP() << why;
  Window w("scrubheld", makeToneProject);
  Document &d = *w.doc;
  ASSERT_TRUE(d.audioPlayer);
  if (!d.audioPlayer->hasSink())
    GTEST_SKIP() << "the player found no sound device: Qt looked for one before the server was up";
  // Frames wide enough to aim at.
  d.setTimelineZoom(20, 0);
  settle();
  TimelineView &tv = *w.window.timeline();
  QWidget *ruler = tv.ruler;
  auto rulerPoint = [&](qint64 frame) {
    const double k = kit::interfaceScale();
    return QPoint(int(((double(frame) + 0.5) * d.frameWidth - tv.scrollX()) * k), 15);
  };
  // Through the application, as the window system hands them over.
  auto send = [&](QEvent::Type type, QPoint at) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, at, ruler->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(ruler, &e);
  };
  const QString recording = test::freshDir("scrubheld-rec") + "/monitor.raw";
  QProcess parec;
  ASSERT_TRUE(startRecording(parec, recording));
  auto sound = [&] { return recorded(recording); };
  // The first snippet after opening is silent: a step arms them.
  QTest::keyClick(&w.window, Qt::Key_Period);
  ASSERT_TRUE(QTest::qWaitFor([&] { return d.audioSnippetArmed && pendingActions() == 0; }, 20000));
  send(QEvent::MouseButtonPress, rulerPoint(3));
  ASSERT_TRUE(QTest::qWaitFor([&] { return d.playhead == 3; }, 20000));
  for (qint64 f : {4, 5, 6}) {
    send(QEvent::MouseMove, rulerPoint(f));
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.playhead == f; }, 20000)) << f;
  }
  // Held still until a good many snippets of frame 6 have been heard.
  const size_t movedThrough = test::loudStretches(sound()).size();
  ASSERT_TRUE(QTest::qWaitFor([&] { return test::loudStretches(sound()).size() >= movedThrough + 8; }, 30000))
      << "the held press did not play its frame again";
  send(QEvent::MouseButtonRelease, rulerPoint(6));
  settle();
  // Until the recording has gone on a third of a second past the last sound.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const QByteArray s = sound();
        const auto runs = test::loudStretches(s);
        return !runs.empty() && s.size() / 2 - runs.back().second > 48000 / 3;
      },
      20000));
  parec.terminate();
  parec.waitForFinished();
  EXPECT_EQ(d.playhead, 6);
  const auto runs = test::loudStretches(sound());
  ASSERT_GE(runs.size(), movedThrough + 8);
  // Each sound one frame long, give or take 12 ms for a sound server short
  // of the processor.
  for (size_t i = 0; i < runs.size(); ++i) {
    const double ms = double(runs[i].second - runs[i].first + 1) / 48.0;
    EXPECT_NEAR(ms, 1000.0 / 24.0, 12.0)
        << "sound " << i << " of " << runs.size() << " at " << double(runs[i].first) / 48.0 << " ms";
  }
}

}  // namespace playback_window_test
