#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "TestFiles.h"
#include "TestSupport.h"
#include "media/FFmpeg.h"

namespace f_fmpeg_test {

using zt::FFmpeg;
using zt::FFmpegError;

namespace {

struct Outcome {
  std::optional<int> code;  // none when the run threw
  QString error;
};

QCoro::Task<Outcome> catching(QCoro::Task<int> task) {
  try {
    const int code = co_await std::move(task);
    co_return Outcome{code, {}};
  } catch (const FFmpegError &e) {
    co_return Outcome{std::nullopt, QString::fromStdString(e.what())};
  } catch (...) {
    co_return Outcome{std::nullopt, QStringLiteral("unexpected exception")};
  }
}

Outcome run(QCoro::Task<int> task) {
  return QCoro::waitFor(catching(std::move(task)));
}

// A stand-in "ffmpeg" in its own folder: a shell script with the given body.
QString fakeFfmpegDir(const QString &name, const QByteArray &script) {
  const QString dir = zt::test::freshDir(name);
  QFile f(dir + "/ffmpeg");
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(script);
  f.close();
  f.setPermissions(f.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
  return dir;
}

QStringList readNulSeparated(const QString &path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QStringList out;
  for (const QByteArray &part : f.readAll().split('\0')) out << QString::fromUtf8(part);
  out.removeLast();  // after the final separator
  return out;
}

// Runs the stand-in `program` under `control` without waiting; `code` takes
// its exit code when it ends, and must outlive the run.
QCoro::Task<void> runInBackground(QString program, std::shared_ptr<zt::FFmpegControl> control,
                                  std::optional<int> &code) {
  auto task = FFmpeg({program}).execute({}, {}, control);
  code = co_await task;
}

bool nonEmptyFile(const QString &path) {
  return QFileInfo(path).isFile() && QFileInfo(path).size() > 0;
}

}  // namespace

TEST(FFmpegProgress, ReadsTheFirstCounterOfAChunk) {
  struct Case {
    const char *chunk;
    std::optional<int> expected;
  };
  const std::vector<Case> cases = {
      {"frame=   12 fps=0.0 q=0.0 size=       0kB", 12},
      {"\r\nframe=\t7\r", 7},
      {"frame=    1 fps=0.0\rframe=    2 fps=0.0\rframe=    3", 1},  // several status lines
      {"frame=12345 fps=25", 12345},                                 // no blank from five digits on
      {"size= 10kB frame=", std::nullopt},                           // number would be in the next chunk
      {"frame=", std::nullopt},
      {"frame= abc frame= 5", std::nullopt},  // an unreadable counter ends the search
      {"frame=x frame= 9", 9},                // "frame=x" is not a counter at all
      {"frame= 99999999999", std::nullopt},   // beyond int
      {"xframe= 5", std::nullopt},
      {"Input #0, wav, from 'a.wav':", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case &c : cases)
    EXPECT_EQ(FFmpeg::getProgress(QString::fromUtf8(c.chunk)), c.expected) << c.chunk;
}

TEST(FFmpegCommandLine, FixedArgumentsAlwaysLead) {
  EXPECT_EQ(FFmpeg::commandLine({}), (QStringList{"-nostdin", "-y", "-loglevel", "info"}));
  EXPECT_EQ(FFmpeg::commandLine({"-loglevel", "quiet", "-i", "a.wav"}),
            (QStringList{"-nostdin", "-y", "-loglevel", "info", "-loglevel", "quiet", "-i", "a.wav"}));
}

TEST(FFmpegRun, ArgumentsReachTheProgramUntouched) {
  const QString scratch = zt::test::freshDir("args");
  const QString argsFile = scratch + "/args";
  const QString dir =
      fakeFfmpegDir("fake-args", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" +
                                     argsFile.toUtf8() + "'\n");
  const QStringList args = {"-i",
                            "with space.wav",
                            "",
                            "'single' \"double\"",
                            "$(touch " + scratch + "/pwned); `touch " + scratch + "/pwned2`",
                            "a;b|c&d>e<f*?~",
                            "100%d %s %%",
                            "-leading",
                            "[0:a][1:a]amix=inputs=2[out];[out]volume=2",
                            "tab\there\nnewline",
                            "ünïcödé ♪"};
  const Outcome o = run(FFmpeg({dir}).execute(args));
  ASSERT_EQ(o.code, 0) << o.error.toStdString();
  EXPECT_EQ(readNulSeparated(argsFile), FFmpeg::commandLine(args));
  EXPECT_FALSE(QFile::exists(scratch + "/pwned"));
  EXPECT_FALSE(QFile::exists(scratch + "/pwned2"));
}

TEST(FFmpegRun, ReturnsTheExitCodeAndNeverReportsACrashAsSuccess) {
  struct Case {
    const char *script;
    int expected;
  };
  const std::vector<Case> cases = {
      {"#!/bin/sh\nexit 0\n", 0},
      {"#!/bin/sh\necho 'frame=    1' >&2\nexit 3\n", 3},
      {"#!/bin/sh\nkill -SEGV $$\n", -1},
  };
  for (const Case &c : cases) {
    const Outcome o = run(FFmpeg({fakeFfmpegDir("fake-exit", c.script)}).execute({}));
    EXPECT_EQ(o.code, c.expected) << c.script << o.error.toStdString();
  }
  // The real program, asked for an input that is not there.
  const QString dir = zt::test::freshDir("missing-input");
  const Outcome real = run(FFmpeg().execute({"-i", dir + "/nothing.wav", dir + "/out.wav"}));
  ASSERT_TRUE(real.code.has_value()) << real.error.toStdString();
  EXPECT_NE(*real.code, 0);
  EXPECT_FALSE(QFile::exists(dir + "/out.wav"));
}

// Frames fed to the program's standard input arrive whole and in order, and
// the input ends when the feeder is done; a program that quits without
// reading makes the writes fail instead of hanging the feeder or the run.
TEST(FFmpegRun, FeederBytesArriveWholeAndAQuittingProgramStopsTheFeeder) {
  const QString scratch = zt::test::freshDir("feed");
  const QString received = scratch + "/received";
  constexpr int kFrames = 6;
  constexpr qsizetype kFrameBytes = qsizetype(9) << 20;  // more than the pipe and the queue hold
  auto frame = [](int n) {
    QByteArray bytes(kFrameBytes, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 7 + n * 13) & 0xff);
    return bytes;
  };
  struct Fed {
    int written = 0;
    bool refused = false;
  };
  auto feed = [&](Fed &fed) {
    return [&](zt::FFmpegInput &in) -> QCoro::Task<void> {
      for (int n = 0; n < kFrames; ++n) {
        if (!co_await in.write(frame(n))) {
          fed.refused = true;
          co_return;
        }
        ++fed.written;
      }
    };
  };

  Fed whole;
  const QString copying = fakeFfmpegDir("fake-cat", "#!/bin/sh\nexec cat > '" + received.toUtf8() + "'\n");
  Outcome o = run(FFmpeg({copying}).execute({}, {}, {}, feed(whole)));
  ASSERT_EQ(o.code, 0) << o.error.toStdString();
  EXPECT_EQ(whole.written, kFrames);
  EXPECT_FALSE(whole.refused);
  QFile f(received);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  ASSERT_EQ(f.size(), kFrames * kFrameBytes);
  for (int n = 0; n < kFrames; ++n) EXPECT_EQ(f.read(kFrameBytes), frame(n)) << "frame " << n;

  Fed cut;
  o = run(FFmpeg({fakeFfmpegDir("fake-quit", "#!/bin/sh\nexit 4\n")}).execute({}, {}, {}, feed(cut)));
  EXPECT_EQ(o.code, 4) << o.error.toStdString();
  EXPECT_TRUE(cut.refused);
  EXPECT_LT(cut.written, kFrames);
}

TEST(FFmpegRun, MissingProgramIsReportedAndClearsTheReceiver) {
  const QString empty = zt::test::freshDir("no-ffmpeg");
  EXPECT_TRUE(FFmpeg({empty}).program().isEmpty());
  int calls = 0;
  const Outcome o = run(FFmpeg({empty}).execute({"-version"}, [&](int) { ++calls; }));
  EXPECT_FALSE(o.code.has_value());
  EXPECT_TRUE(o.error.contains("ffmpeg")) << o.error.toStdString();
  EXPECT_TRUE(o.error.contains("not found")) << o.error.toStdString();
  EXPECT_FALSE(FFmpeg::progressCallback);
  FFmpeg::reportProgress(5);
  EXPECT_EQ(calls, 0);
}

TEST(FFmpegRun, ProgramThatCannotStartIsReportedAndClearsTheReceiver) {
  // Found and executable, but exec fails: its interpreter does not exist.
  const QString dir = fakeFfmpegDir("broken-ffmpeg", "#!/nonexistent/interpreter\n");
  ASSERT_FALSE(FFmpeg({dir}).program().isEmpty());
  const Outcome o = run(FFmpeg({dir}).execute({}, [](int) {}));
  EXPECT_FALSE(o.code.has_value());
  EXPECT_TRUE(o.error.contains("could not be started")) << o.error.toStdString();
  EXPECT_FALSE(FFmpeg::progressCallback);
}

TEST(FFmpegRun, EachRunReportsToItsOwnReceiverAndEndingOneSilencesNoOther) {
  const QString slow =
      fakeFfmpegDir("fake-progress-slow", "#!/bin/sh\nsleep 0.3\nprintf 'frame=    4 fps=0\\r' >&2\n");
  const QString quick =
      fakeFfmpegDir("fake-progress-quick", "#!/bin/sh\nprintf 'frame=    7 fps=0\\r' >&2\n");
  std::vector<int> first, second;
  QCoro::Task<int> a = FFmpeg({slow}).execute({}, [&](int n) { first.push_back(n); });
  EXPECT_TRUE(FFmpeg::progressCallback);  // set before the process starts
  QCoro::Task<int> b = FFmpeg({quick}).execute({}, [&](int n) { second.push_back(n); });
  // A run without a receiver leaves the others' in place.
  QCoro::Task<int> c = FFmpeg({quick}).execute({});
  ASSERT_TRUE(FFmpeg::progressCallback);
  // The host's progress goes to the newest run that has a receiver.
  FFmpeg::reportProgress(99);
  EXPECT_EQ(second, std::vector<int>{99});
  second.clear();
  EXPECT_EQ(run(std::move(c)).code, 0);
  EXPECT_EQ(run(std::move(b)).code, 0);
  EXPECT_EQ(run(std::move(a)).code, 0);
  EXPECT_EQ(first, std::vector<int>{4});
  EXPECT_EQ(second, std::vector<int>{7});
  EXPECT_FALSE(FFmpeg::progressCallback);
}

TEST(FFmpegRun, ConvertsASoundFileAndReportsProgress) {
  const QString dir = zt::test::freshDir("convert");
  const QString wav = dir + "/tone.wav";
  ASSERT_EQ(run(FFmpeg().execute({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", wav})).code, 0);
  ASSERT_TRUE(nonEmptyFile(wav));

  // A filter graph with ";" and "[" travels as one argument.
  const QString flac = dir + "/mixed.flac";
  ASSERT_EQ(run(FFmpeg().execute({"-i", wav, "-filter_complex",
                                  "[0:a]asplit=2[a][b];[a][b]amix=inputs=2[out]", "-map", "[out]", flac}))
                .code,
            0);
  EXPECT_TRUE(nonEmptyFile(flac));

  // Drawing the sound as a waveform movie gives ffmpeg a frame counter to report.
  const QString mp4 = dir + "/wave.mp4";
  std::vector<int> frames;
  const Outcome o = run(FFmpeg().execute(
      {"-i", wav, "-filter_complex", "showwaves=s=160x90:rate=25,format=yuv420p", "-c:v", "libx264", mp4},
      [&](int n) { frames.push_back(n); }));
  ASSERT_EQ(o.code, 0) << o.error.toStdString();
  EXPECT_TRUE(nonEmptyFile(mp4));
  ASSERT_FALSE(frames.empty());
  EXPECT_TRUE(std::is_sorted(frames.begin(), frames.end()));
  EXPECT_GE(frames.back(), 45);  // two seconds at 25 frames per second
  EXPECT_LE(frames.back(), 55);
  EXPECT_FALSE(FFmpeg::progressCallback);
}

// Awkward file names, given relative to the working folder as a user's files
// might be, go through fileArgument and must convert like any other.
class FFmpegFileNames : public ::testing::Test {
 protected:
  void SetUp() override {
    m_oldCwd = QDir::currentPath();
    m_dir = zt::test::freshDir("names dir 'q' $x");
    ASSERT_TRUE(QDir::setCurrent(m_dir));
  }
  void TearDown() override { QDir::setCurrent(m_oldCwd); }
  QString m_oldCwd;
  QString m_dir;
};

TEST_F(FFmpegFileNames, AwkwardNamesConvert) {
  const QStringList names = {
      "with space.wav",
      "single'quote \"double\".wav",
      "100%d percent %s.wav",
      "-leading dash.wav",
      "-",
      "$(touch pwned); `touch pwned2` & | > < *.wav",
      "concat:other.wav",
      "file:looks like a protocol.wav",
      "new\nline.wav",
  };
  for (const QString &name : names) {
    SCOPED_TRACE(name.toStdString());
    const QString in = FFmpeg::fileArgument(name);
    EXPECT_TRUE(in.startsWith(m_dir + "/"));
    // "-" alone has no extension to choose the format by.
    const QStringList format = name == "-" ? QStringList{"-f", "wav"} : QStringList{};
    ASSERT_EQ(run(FFmpeg().execute(QStringList{"-f", "lavfi", "-i", "sine=duration=0.2"} + format +
                                   QStringList{in}))
                  .code,
              0);
    ASSERT_TRUE(nonEmptyFile(m_dir + "/" + name));

    const QString out = FFmpeg::fileArgument(name + " out.flac");
    ASSERT_EQ(run(FFmpeg().execute({"-i", in, out})).code, 0);
    EXPECT_TRUE(nonEmptyFile(m_dir + "/" + name + " out.flac"));
  }
  EXPECT_FALSE(QFile::exists(m_dir + "/pwned"));
  EXPECT_FALSE(QFile::exists(m_dir + "/pwned2"));
  EXPECT_FALSE(QFile::exists(m_dir + "/other.wav"));
}

// Runs the event loop until `holds` is true or `ms` have passed.
bool waitUntil(const std::function<bool()> &holds, int ms) {
  QElapsedTimer clock;
  clock.start();
  while (!holds()) {
    if (clock.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
  }
  return true;
}

// A stand-in that never ends: it notes its process id in `pidFile`, then
// sleeps (as the same process) far longer than any test waits.
QString neverEndingFfmpegDir(const QString &name, const QString &pidFile) {
  return fakeFfmpegDir(name, "#!/bin/sh\necho $$ > '" + pidFile.toUtf8() + "'\nexec sleep 600\n");
}

// The process ids noted in the files, killed at the end whatever happened,
// so no stand-in outlives its test.
struct StandIns {
  QStringList pidFiles;
  ~StandIns() {
    for (pid_t pid : pids())
      if (pid > 0) ::kill(pid, SIGKILL);
  }
  std::vector<pid_t> pids() const {
    std::vector<pid_t> out;
    for (const QString &f : pidFiles) {
      QFile file(f);
      out.push_back(file.open(QIODevice::ReadOnly) ? pid_t(file.readAll().trimmed().toInt()) : pid_t(0));
    }
    return out;
  }
  // No process noted is still there (one that never noted itself never ran
  // so far).
  bool allGone() const {
    for (pid_t pid : pids())
      if (pid > 0 && ::kill(pid, 0) == 0) return false;
    return true;
  }
};

// An ffmpeg that never ends is ended by each way a run can be stopped: its
// time limit, a cancel of its control (two runs at once under one control),
// and a stop of every run (as a quit does). Each run completes as a failed
// one, says how it ended, and leaves no process behind.
TEST(FFmpegRun, ARunThatNeverEndsIsStoppedByItsLimitACancelOrAStopOfAll) {
  using namespace std::chrono_literals;
  enum class Way { timeLimit, cancel, stopAll };
  for (Way way : {Way::timeLimit, Way::cancel, Way::stopAll}) {
    SCOPED_TRACE(int(way));
    const QString dir = zt::test::freshDir("never-ends");
    StandIns standIns{{dir + "/pid1", dir + "/pid2"}};
    const QString program = neverEndingFfmpegDir("never-ends-program", dir + "/pid1");
    const QString second = neverEndingFfmpegDir("never-ends-second", dir + "/pid2");
    auto control = std::make_shared<zt::FFmpegControl>();
    FFmpeg first({program});
    if (way == Way::timeLimit) first.withTimeLimit(300ms);
    QCoro::Task<int> a = first.execute({}, {}, control);
    QCoro::Task<int> b = FFmpeg({second}).execute({}, {}, way == Way::timeLimit ? nullptr : control);
    // Both have started (each has noted itself) before they are stopped;
    // the bounded one may be stopped by its limit before it notes itself.
    ASSERT_TRUE(waitUntil(
        [&] { return (way == Way::timeLimit || standIns.pids()[0] > 0) && standIns.pids()[1] > 0; }, 20000));
    if (way != Way::timeLimit) {
      EXPECT_EQ(FFmpeg::runsUnderWay(), 2);
    }
    if (way == Way::cancel) control->cancel();
    if (way == Way::stopAll) FFmpeg::stopAll();
    if (way == Way::timeLimit) {
      EXPECT_EQ(run(std::move(a)).code, -1);
      EXPECT_TRUE(control->timedOut());
      EXPECT_FALSE(control->cancelled());
      // The other run had no limit, and runs on until it is stopped.
      EXPECT_EQ(FFmpeg::runsUnderWay(), 1);
      FFmpeg::stopAll();
      EXPECT_EQ(run(std::move(b)).code, -1);
    } else {
      EXPECT_EQ(run(std::move(a)).code, -1);
      EXPECT_EQ(run(std::move(b)).code, -1);
      EXPECT_TRUE(control->cancelled());
      EXPECT_FALSE(control->timedOut());
    }
    EXPECT_EQ(FFmpeg::runsUnderWay(), 0);
    EXPECT_TRUE(waitUntil([&] { return standIns.allGone(); }, 10000));
    EXPECT_FALSE(FFmpeg::progressCallback);
  }
}

// A wrapper script (the way many systems install ffmpeg) whose child keeps
// the inherited input open and never reads it: the feeder's frames fill the
// pipe and it waits for room that never comes. Every way a run ends (a
// cancel, a stop of all, its time limit, the wrapper ending by itself) ends
// the run at once, refuses the feeder's next write and takes the child
// with the wrapper: the program runs in a process group of its own.
TEST(FFmpegRun, AWrapperWhoseChildHoldsTheInputIsEndedWholeHoweverTheRunEnds) {
  using namespace std::chrono_literals;
  enum class Way { cancel, stopAll, timeLimit, wrapperEnds };
  for (Way way : {Way::cancel, Way::stopAll, Way::timeLimit, Way::wrapperEnds}) {
    SCOPED_TRACE(int(way));
    const QString dir = zt::test::freshDir("held-input");
    StandIns standIns{{dir + "/wrapper", dir + "/child"}};
    // fd 3 keeps the input for the child: a background job of a script
    // gets /dev/null as its own standard input.
    const QByteArray script = "#!/bin/sh\nexec 3<&0\nsleep 600 &\necho $! > '" + (dir + "/child").toUtf8() +
                              "'\necho $$ > '" + (dir + "/wrapper").toUtf8() + "'\n" +
                              (way == Way::wrapperEnds ? "while [ ! -e '" + (dir + "/end").toUtf8() +
                                                             "' ]; do sleep 0.05; done\nexit 3\n"
                                                       : QByteArray("wait\n"));
    const QString program = fakeFfmpegDir("held-input-program", script);
    auto control = std::make_shared<zt::FFmpegControl>();
    int written = 0;
    bool refused = false;
    bool waiting = false;
    const FFmpeg::Feeder feeder = [&](zt::FFmpegInput &in) -> QCoro::Task<void> {
      const QByteArray frame(qsizetype(4) << 20, 'x');
      for (int n = 0; n < 100; ++n) {
        waiting = true;
        if (!co_await in.write(frame)) {
          refused = true;
          co_return;
        }
        waiting = false;
        ++written;
      }
    };
    FFmpeg ffmpeg({program});
    if (way == Way::timeLimit) ffmpeg.withTimeLimit(1500ms);
    std::optional<int> code;
    auto running = [&]() -> QCoro::Task<void> {
      auto task = ffmpeg.execute({}, {}, control, feeder);
      code = co_await task;
    }();
    // Both have noted themselves, and the feeder waits on the full pipe.
    ASSERT_TRUE(waitUntil([&] { return standIns.pids()[0] > 0 && standIns.pids()[1] > 0; }, 20000));
    ASSERT_TRUE(waitUntil([&] { return waiting && written > 0; }, 20000));
    const pid_t wrapper = standIns.pids()[0], child = standIns.pids()[1];
    EXPECT_EQ(::getpgid(wrapper), wrapper) << "the program is not in a group of its own";
    EXPECT_EQ(::getpgid(child), wrapper);
    if (way == Way::cancel) control->cancel();
    if (way == Way::stopAll) FFmpeg::stopAll();
    if (way == Way::wrapperEnds) zt::test::put(dir + "/end", "");
    const bool ended = waitUntil([&] { return code.has_value(); }, 20000);
    EXPECT_TRUE(ended) << "the run waits on its held input";
    if (!ended) {
      ::kill(child, SIGKILL);  // lets the run end, so the test does not hang
      ::kill(wrapper, SIGKILL);
      ASSERT_TRUE(waitUntil([&] { return code.has_value(); }, 20000));
    }
    EXPECT_EQ(code, way == Way::wrapperEnds ? 3 : -1);
    EXPECT_TRUE(refused);
    EXPECT_LT(written, 100);
    EXPECT_EQ(control->timedOut(), way == Way::timeLimit);
    EXPECT_EQ(control->cancelled(), way == Way::cancel || way == Way::stopAll);
    EXPECT_TRUE(waitUntil([&] { return standIns.allGone(); }, 10000)) << "the child outlived the run";
    EXPECT_EQ(FFmpeg::runsUnderWay(), 0);
  }
}

// A wrapper whose child starts a session of its own (setsid, as a daemon
// does) leaves the run's process group: still, however the run ends (a
// cancel, a stop of all, the wrapper ending by itself), the child ends with
// it and is reaped, and this program stops taking orphans in once no run
// is under way. A process the program started outside the runs is left
// alone.
TEST(FFmpegRun, AChildInASessionOfItsOwnEndsWithTheRun) {
  enum class Way { cancel, stopAll, wrapperEnds };
  for (Way way : {Way::cancel, Way::stopAll, Way::wrapperEnds}) {
    SCOPED_TRACE(int(way));
    const QString dir = zt::test::freshDir("own-session");
    StandIns standIns{{dir + "/wrapper", dir + "/child"}};
    const QByteArray script = "#!/bin/sh\nsetsid sh -c 'echo $$ > \"" + (dir + "/child").toUtf8() +
                              "\"; exec sleep 600' &\necho $$ > '" + (dir + "/wrapper").toUtf8() + "'\n" +
                              (way == Way::wrapperEnds ? "while [ ! -e '" + (dir + "/end").toUtf8() +
                                                             "' ]; do sleep 0.05; done\nexit 0\n"
                                                       : QByteArray("exec sleep 600\n"));
    const QString program = fakeFfmpegDir("own-session-program", script);
    // Not one of the runs: started beside them, and still running after.
    QProcess bystander;
    bystander.start("/bin/sleep", {"600"});
    ASSERT_TRUE(bystander.waitForStarted());
    auto control = std::make_shared<zt::FFmpegControl>();
    std::optional<int> code;
    auto running = runInBackground(program, control, code);
    ASSERT_TRUE(waitUntil([&] { return standIns.pids()[0] > 0 && standIns.pids()[1] > 0; }, 20000));
    const pid_t wrapper = standIns.pids()[0], child = standIns.pids()[1];
    ASSERT_TRUE(waitUntil([&] { return ::getsid(child) == child; }, 20000))
        << "the child has no session of its own";
    EXPECT_NE(::getpgid(child), wrapper);
    if (way == Way::cancel) control->cancel();
    if (way == Way::stopAll) FFmpeg::stopAll();
    if (way == Way::wrapperEnds) zt::test::put(dir + "/end", "");
    ASSERT_TRUE(waitUntil([&] { return code.has_value(); }, 20000));
    EXPECT_EQ(code, way == Way::wrapperEnds ? 0 : -1);
    // Gone for good: not even left unreaped.
    EXPECT_TRUE(waitUntil([&] { return standIns.allGone(); }, 10000)) << "the child outlived the run";
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/%1").arg(child)));
    EXPECT_EQ(FFmpeg::runsUnderWay(), 0);
    int reaper = -1;
    ASSERT_EQ(::prctl(PR_GET_CHILD_SUBREAPER, &reaper, 0, 0, 0), 0);
    EXPECT_EQ(reaper, 0);
    EXPECT_EQ(bystander.state(), QProcess::Running);
    bystander.kill();
    EXPECT_TRUE(bystander.waitForFinished());
  }
}

// A wrapper whose subshell starts a child with a cleared environment in a
// session of its own (env -i setsid) and ends: the child, handed to this
// program, carries no mark of the run. However the run ends it ends with
// it and is reaped. A process of the program's own handed to it meanwhile
// (a detached start, which keeps the program's environment) is left alone,
// and so is one of its starts caught between its fork and its exec (which
// shows the program's environment without the marks).
TEST(FFmpegRun, AnOrphanThatClearedItsEnvironmentEndsWithTheRun) {
  enum class Way { cancel, stopAll, wrapperEnds };
  for (Way way : {Way::cancel, Way::stopAll, Way::wrapperEnds}) {
    SCOPED_TRACE(int(way));
    const QString dir = zt::test::freshDir("cleared-env");
    StandIns standIns{{dir + "/wrapper", dir + "/child"}};
    const QByteArray script =
        "#!/bin/sh\n( env -i setsid sleep 600 & echo $! > '" + (dir + "/child").toUtf8() +
        "' )\necho $$ > '" + (dir + "/wrapper").toUtf8() + "'\n" +
        (way == Way::wrapperEnds
             ? "while [ ! -e '" + (dir + "/end").toUtf8() + "' ]; do sleep 0.05; done\nexit 0\n"
             : QByteArray("exec sleep 600\n"));
    const QString program = fakeFfmpegDir("cleared-env-program", script);
    auto control = std::make_shared<zt::FFmpegControl>();
    std::optional<int> code;
    auto running = runInBackground(program, control, code);
    ASSERT_TRUE(waitUntil([&] { return standIns.pids()[0] > 0 && standIns.pids()[1] > 0; }, 20000));
    const pid_t child = standIns.pids()[1];
    const auto parentOf = [](pid_t pid) {
      const QByteArray stat = zt::test::read(QStringLiteral("/proc/%1/stat").arg(pid));
      return pid_t(stat.mid(stat.lastIndexOf(')') + 2).split(' ').value(1).toInt());
    };
    ASSERT_TRUE(waitUntil(
        [&] {
          return parentOf(child) == ::getpid() &&
                 zt::test::read(QStringLiteral("/proc/%1/environ").arg(child)).isEmpty() &&
                 zt::test::read(QStringLiteral("/proc/%1/comm").arg(child)).trimmed() == "sleep";
        },
        20000))
        << "the child is no orphan of this program with a cleared environment";
    // Started by the program while the run is under way, and handed to it
    // once its starter has ended.
    qint64 detached = 0;
    ASSERT_TRUE(QProcess::startDetached("/bin/sleep", {"600"}, QString(), &detached));
    zt::test::put(dir + "/own", QByteArray::number(detached));
    StandIns own{{dir + "/own"}};
    ASSERT_TRUE(waitUntil([&] { return parentOf(pid_t(detached)) == ::getpid(); }, 20000));
    // And one caught between its fork and its exec, as another run's start
    // may be when this one ends: it shows this program's environment as it
    // was started, without the marks set since.
    const pid_t forked = ::fork();
    if (forked == 0)
      for (;;) ::pause();
    ASSERT_GT(forked, 0);
    auto endForked = qScopeGuard([forked] {
      ::kill(forked, SIGKILL);
      ::waitpid(forked, nullptr, 0);
    });
    if (way == Way::cancel) control->cancel();
    if (way == Way::stopAll) FFmpeg::stopAll();
    if (way == Way::wrapperEnds) zt::test::put(dir + "/end", "");
    ASSERT_TRUE(waitUntil([&] { return code.has_value(); }, 20000));
    EXPECT_TRUE(waitUntil([&] { return standIns.allGone(); }, 10000)) << "the child outlived the run";
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/%1").arg(child)));
    EXPECT_EQ(FFmpeg::runsUnderWay(), 0);
    // Still running, not merely left unreaped.
    EXPECT_EQ(zt::test::read(QStringLiteral("/proc/%1/comm").arg(detached)).trimmed(), "sleep");
    EXPECT_EQ(::waitpid(pid_t(detached), nullptr, WNOHANG), 0) << "the program's own process was ended";
    EXPECT_EQ(::waitpid(forked, nullptr, WNOHANG), 0) << "a start of the program's own was ended";
    ::kill(pid_t(detached), SIGKILL);
    ::waitpid(pid_t(detached), nullptr, 0);
  }
}

// A stop of every run (a quit) reaches the operations between their runs
// too: every control alive is cancelled, so the next run under it never
// starts and the operation gives itself up. A control made afterwards runs
// as usual.
TEST(FFmpegRun, AStopOfAllReachesAControlBetweenItsRuns) {
  const QString dir = zt::test::freshDir("between-runs");
  const QString program =
      fakeFfmpegDir("between-runs-program", "#!/bin/sh\necho ran >> '" + (dir + "/ran").toUtf8() + "'\n");
  auto control = std::make_shared<zt::FFmpegControl>();
  EXPECT_EQ(run(FFmpeg({program}).execute({}, {}, control)).code, 0);
  FFmpeg::stopAll();
  EXPECT_TRUE(control->cancelled());
  EXPECT_TRUE(control->stopped());
  EXPECT_EQ(run(FFmpeg({program}).execute({}, {}, control)).code, -1);
  EXPECT_EQ(zt::test::read(dir + "/ran"), "ran\n");
  auto later = std::make_shared<zt::FFmpegControl>();
  EXPECT_FALSE(later->stopped());
  EXPECT_EQ(run(FFmpeg({program}).execute({}, {}, later)).code, 0);
  EXPECT_EQ(zt::test::read(dir + "/ran"), "ran\nran\n");
}

// A run's standard output can be kept as bytes (a picture ffmpeg writes on
// it); a run that writes more than it may is stopped and fails.
TEST(FFmpegRun, StandardOutputIsKeptWithinItsLimit) {
  const QString dir = fakeFfmpegDir("fake-output", "#!/bin/sh\nprintf 'PNG\\000bytes'\n");
  auto kept = std::make_shared<QByteArray>();
  EXPECT_EQ(run(FFmpeg({dir}).keepingOutput(kept, 100).execute({})).code, 0);
  EXPECT_EQ(*kept, QByteArray("PNG\0bytes", 9));
  auto cut = std::make_shared<QByteArray>();
  EXPECT_EQ(run(FFmpeg({dir}).keepingOutput(cut, 4).execute({})).code, -1);
  EXPECT_TRUE(cut->isEmpty());
}

// The time a conversion may take grows with its input and always ends.
TEST(FFmpegRun, TimeLimitsGrowWithTheInput) {
  using namespace std::chrono_literals;
  EXPECT_EQ(FFmpeg::timeLimitFor(0), 60s);
  EXPECT_EQ(FFmpeg::timeLimitFor(10 << 20), 80s);
  EXPECT_LT(FFmpeg::timeLimitFor(std::numeric_limits<qint64>::max()), std::chrono::milliseconds::max());
}

}  // namespace f_fmpeg_test
