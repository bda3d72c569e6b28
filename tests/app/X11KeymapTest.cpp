// Keys are named by the character they type without Shift in the layout the
// user has active, read from the X server: real key presses from xdotool on a
// German layout, where Shift+7 types "/" and Shift+8 "(".

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <cstdio>

#include "app/XSession.h"
#include "app/keys/X11Keymap.h"
#include "document/keys/LogicalKeys.h"

namespace x11_keymap_test {

using namespace zt;
using apptest::XSession;

namespace {

// Prints the logical key of every key press it gets.
class KeyProbe : public QWidget {
 public:
  int presses = 0;

 protected:
  void keyPressEvent(QKeyEvent *event) override {
    if (event->key() == Qt::Key_Shift) return;
    std::printf("key %llu\n", static_cast<unsigned long long>(keys::fromEvent(*event)));
    std::fflush(stdout);
    ++presses;
  }
};

}  // namespace

// Run by the test below in a child process on its X server.
TEST(X11KeymapChild, DISABLED_PrintsTheKeysItIsGiven) {
  ASSERT_EQ(QGuiApplication::platformName(), QString("xcb"));
  ASSERT_TRUE(keys::installX11UnshiftedLookup());
  KeyProbe probe;
  probe.setWindowTitle("keyprobe");
  probe.resize(200, 100);
  probe.show();
  std::printf("shown\n");
  std::fflush(stdout);
  // The test sends each key once the one before was printed: on a loaded
  // machine the three can take a while.
  QElapsedTimer clock;
  clock.start();
  while (probe.presses < 3 && clock.elapsed() < 120000) QTest::qWait(50);
  EXPECT_EQ(probe.presses, 3);
}

TEST(X11Keymap, ShiftedKeysAreNamedByTheirUnshiftedCharacterInTheActiveLayout) {
  const QString setxkbmap = QStandardPaths::findExecutable("setxkbmap");
  if (!XSession::available() || setxkbmap.isEmpty()) GTEST_SKIP() << "Xvfb, xdotool or setxkbmap is missing";
  XSession x;
  ASSERT_TRUE(x.start());
  QProcess layout;
  layout.setProcessEnvironment(x.env);
  layout.start(setxkbmap, {"de"});
  ASSERT_TRUE(layout.waitForFinished(20000));
  ASSERT_EQ(layout.exitCode(), 0) << layout.readAllStandardError().constData();

  QProcess child;
  QProcessEnvironment env = x.env;
  env.insert("ZELTRA_TEST_PLATFORM", "xcb");
  // A sharded run must not shard the child away from its one test.
  env.remove("GTEST_TOTAL_SHARDS");
  env.remove("GTEST_SHARD_INDEX");
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(),
              {"--gtest_also_run_disabled_tests", "--gtest_filter=X11KeymapChild.*"});
  ASSERT_TRUE(child.waitForStarted(x.startLimitMs));
  const QString wid = x.xdotool({"search", "--sync", "--onlyvisible", "--name", "keyprobe"}, x.startLimitMs);
  ASSERT_FALSE(wid.isEmpty()) << child.readAll().constData();
  x.xdotool({"windowfocus", "--sync", wid});
  // Shift+7 types "/" here and Shift+8 "(" (which the common layout types
  // with Shift+9); "z" lies where "y" does on a US keyboard.
  // Each key once the probe has printed the one before.
  int given = 0;
  for (const char *k : {"shift+7", "shift+8", "z"}) {
    x.xdotool({"key", "--window", wid, k});
    ++given;
    EXPECT_TRUE(apptest::waitUntilPolled([&] {
      return ("\n" + child.peek(child.bytesAvailable())).count("\nkey ") >= given;
    })) << k
        << ": " << child.peek(child.bytesAvailable()).constData();
  }
  // It may have ended already, inside the waits above.
  ASSERT_TRUE(child.state() == QProcess::NotRunning || child.waitForFinished(30000))
      << child.readAll().constData();
  const QByteArray out = child.readAllStandardOutput();
  EXPECT_EQ(child.exitCode(), 0) << out.constData();
  EXPECT_EQ(out.count("key 55\n"), 1) << "Shift+7 was not named 7: " << out.constData();
  EXPECT_EQ(out.count("key 56\n"), 1) << "Shift+8 was not named 8: " << out.constData();
  EXPECT_EQ(out.count("key 122\n"), 1) << out.constData();
}

}  // namespace x11_keymap_test
