// The window tests' own X server: one that does not come up is ended with
// everything it started and tried again as a fresh process, and none is left
// running after a test, even one that dies without cleaning up.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <cstdio>
#include <cstdlib>

#include "TestSupport.h"
#include "app/XSession.h"

namespace xsession_test {

using namespace zt;
using apptest::XSession;

namespace {

// Whether process `pid` still runs the program `name` (a number handed on
// to another program does not count).
bool runs(qint64 pid, const QByteArray &name) {
  QFile f(QString("/proc/%1/cmdline").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return false;
  const QByteArray cmdline = f.readAll();
  if (cmdline.isEmpty()) return false;  // a zombie: ended
  QFile stat(QString("/proc/%1/stat").arg(pid));
  if (stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z ")) return false;
  return cmdline.contains(name);
}

bool gone(qint64 pid, const QByteArray &name) {
  return apptest::waitUntilPolled([&] { return !runs(pid, name); }, 60000);
}

// PATH with `folder` first, for as long as this lives.
class PathFirst {
 public:
  explicit PathFirst(const QString &folder) : saved_(qgetenv("PATH")) {
    qputenv("PATH", QFile::encodeName(folder) + ":" + saved_);
  }
  ~PathFirst() { qputenv("PATH", saved_); }

 private:
  QByteArray saved_;
};

}  // namespace

// A server that never names its display, as a starved one does: each try
// is a new process, and each is ended with the helper it started before the
// next begins. Before, the next try found the first still running ("Process
// is already running") and its helper was left behind.
TEST(XSessionStart, AServerThatDoesNotComeUpIsEndedWithItsHelpersAndStartedAfresh) {
  const QString bin = test::freshDir("fakeserver");
  const QString started = bin + "/started";
  {
    QFile fake(bin + "/Xvfb");
    ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
    // It notes its own number and its helper's, and waits without a word.
    fake.write(
        "#!/bin/sh\n"
        "sleep 600 &\n"
        "echo \"$$ $!\" >> '" +
        QFile::encodeName(started) +
        "'\n"
        "wait\n");
    fake.close();
    fake.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  const PathFirst path(bin);
  XSession x;
  x.startLimitMs = 2000;
  EXPECT_FALSE(x.start());
  EXPECT_TRUE(x.failure.contains("named no display")) << x.failure.toStdString();

  QFile f(started);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QList<QByteArray> tries = f.readAll().trimmed().split('\n');
  ASSERT_EQ(tries.size(), 3) << "three tries";
  QSet<QByteArray> servers;
  for (const QByteArray &line : tries) {
    const QList<QByteArray> pids = line.split(' ');
    ASSERT_EQ(pids.size(), 2) << line.constData();
    servers.insert(pids[0]);
    EXPECT_FALSE(runs(pids[0].toLongLong(), "Xvfb")) << "a server was left running";
    // Told to end with its server; on a loaded machine it may take a moment.
    EXPECT_TRUE(gone(pids[1].toLongLong(), "sleep")) << "a server's helper was left running";
  }
  EXPECT_EQ(servers.size(), 3) << "each try is a process of its own";
}

// Run by the test below in a child process: starts the server and the
// window manager, says their numbers and dies at once, as a crashed test
// does, with nothing stopped.
TEST(XSessionStartChild, DISABLED_DiesWithItsServerRunning) {
  auto *x = new XSession;  // never deleted: the death below skips every clean-up
  ASSERT_TRUE(x->start()) << x->failure.toStdString();
  const bool managed = XSession::windowManagerAvailable() && x->startWindowManager();
  std::printf("server %lld\n", qlonglong(x->xvfb->processId()));
  if (managed) std::printf("manager %lld\n", qlonglong(x->wm->processId()));
  std::fflush(stdout);
  std::_Exit(3);
}

// A test process that dies (a crash, the kill of a timeout) takes its X
// server and window manager with it: none is left running with parent 1.
TEST(XSessionStart, ATestThatDiesTakesItsServerAndWindowManagerAlong) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // A sharded run must not shard the child away from its one test.
  env.remove("GTEST_TOTAL_SHARDS");
  env.remove("GTEST_SHARD_INDEX");
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.start(QCoreApplication::applicationFilePath(),
              {"--gtest_also_run_disabled_tests", "--gtest_filter=XSessionStartChild.*"});
  ASSERT_TRUE(child.waitForStarted(60000));
  ASSERT_TRUE(child.waitForFinished(300000));
  ASSERT_EQ(child.exitCode(), 3) << "the child did not get as far as its death";
  const QByteArray out = child.readAllStandardOutput();
  qint64 server = 0, manager = 0;
  for (const QByteArray &line : out.split('\n')) {
    if (line.startsWith("server ")) server = line.mid(7).toLongLong();
    if (line.startsWith("manager ")) manager = line.mid(8).toLongLong();
  }
  ASSERT_GT(server, 0) << out.constData();
  EXPECT_TRUE(gone(server, "Xvfb")) << "the server outlived its test";
  if (XSession::windowManagerAvailable()) {
    ASSERT_GT(manager, 0) << out.constData();
    EXPECT_TRUE(gone(manager, "openbox")) << "the window manager outlived its test";
  }
}

}  // namespace xsession_test
