#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <memory>

#include "TestSupport.h"
#include "utils/ActionQueue.h"
#include "utils/DebugLog.h"

namespace debug_log_test {

using namespace zt;

namespace {

QString textOf(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void drain() {
  while (pendingActions() > 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Sets ZELTRA_DEBUG_LOG (or clears it) for one test and puts the log back
// off afterwards, with the action limit as it was.
struct LogVariable {
  explicit LogVariable(const QString &value) {
    if (value.isNull())
      qunsetenv("ZELTRA_DEBUG_LOG");
    else
      qputenv("ZELTRA_DEBUG_LOG", value.toUtf8());
    reloadDebugLog();
  }
  ~LogVariable() {
    qunsetenv("ZELTRA_DEBUG_LOG");
    reloadDebugLog();
    longActionLimitMs = 10000;
  }
};

}  // namespace

// The variable unset (or "0", or empty): no file, no line, no origin kept,
// whatever runs.
TEST(DebugLog, UnsetItWritesNothingAndKeepsNoOrigin) {
  for (const char *value : {static_cast<const char *>(nullptr), "", "0"}) {
    LogVariable off(value ? QString::fromLatin1(value) : QString());
    EXPECT_FALSE(debugLogOn()) << (value ? value : "unset");
    longActionLimitMs = 1;
    testing::internal::CaptureStderr();
    {
      const InputOrigin origin(QStringLiteral("key Ctrl+S"));
      EXPECT_TRUE(InputOrigin::current().isEmpty());
      doInOrder([]() -> QCoro::Task<void> {
        EXPECT_TRUE(currentActionOrigin().isEmpty());
        co_await delay(30);
      });
    }
    debugLog(QStringLiteral("a line"));
    drain();
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed.find("a line"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("action"), std::string::npos) << printed;
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("0")));
  }
}

// An action that runs past the limit is written while it still runs, and
// again with its length when it ends, each time with the input that queued
// it and where it was queued.
TEST(DebugLog, ALongActionIsWrittenWithItsOrigin) {
  const QString path = test::freshDir("debuglog-action") + "/log.txt";
  LogVariable on(path);
  ASSERT_TRUE(debugLogOn());
  longActionLimitMs = 50;
  {
    const InputOrigin origin(QStringLiteral("key Ctrl+S"));
    doInOrder([path]() -> QCoro::Task<void> {
      EXPECT_TRUE(currentActionOrigin().startsWith(QStringLiteral("key Ctrl+S, queued at DebugLogTest.cpp:")))
          << currentActionOrigin().toStdString();
      // Runs until the watchdog has said so (at most about 20 s).
      for (int i = 0; i < 4000 && !textOf(path).contains(QStringLiteral("action running for more than")); ++i)
        co_await delay(5);
    });
  }
  EXPECT_TRUE(InputOrigin::current().isEmpty()) << "the name outlived its input";
  drain();
  const QString text = textOf(path);
  const QStringList lines = text.split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2) << text.toStdString();
  EXPECT_TRUE(
      lines[0].contains(QStringLiteral("action running for more than 0.05 s: key Ctrl+S, queued at "
                                       "DebugLogTest.cpp:")))
      << lines[0].toStdString();
  EXPECT_TRUE(lines[1].contains(QStringLiteral("action took")) &&
              lines[1].contains(QStringLiteral("key Ctrl+S, queued at DebugLogTest.cpp:")))
      << lines[1].toStdString();
  // A short action after it says nothing.
  doInOrder([] {});
  drain();
  EXPECT_EQ(textOf(path), text);
  EXPECT_EQ(currentActionOrigin(), QStringLiteral("no action"));
}

// "1" and "stderr" write to the standard error, so no file is made; a file
// that cannot be written leaves the log off.
TEST(DebugLog, TheVariableChoosesWhereLinesGo) {
  {
    LogVariable on(QStringLiteral("1"));
    EXPECT_TRUE(debugLogOn());
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("1")));
  }
  {
    LogVariable on(QStringLiteral("stderr"));
    EXPECT_TRUE(debugLogOn());
  }
  {
    LogVariable on(test::freshDir("debuglog-nowhere") + "/missing/folder/log.txt");
    EXPECT_FALSE(debugLogOn());
  }
}

// The log takes a regular file or a terminal only, and never waits to open
// one: a FIFO nobody reads, a folder or a device is refused at once with the
// reason on standard error, and the program goes on without a log. A link
// to a regular file is written to as the file.
TEST(DebugLog, OnlyARegularFileOrATerminalIsTakenAndNothingWaits) {
  const QString dir = test::freshDir("debuglog-kinds");
  const QString fifo = dir + "/fifo", link = dir + "/link", target = dir + "/target.txt";
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  QFile(target).open(QIODevice::WriteOnly);
  ASSERT_TRUE(QFile::link(target, link));
  // A socket listening where the log should be.
  const QString socketPath = dir + "/socket";
  const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listening, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray socketName = QFile::encodeName(socketPath);
  ASSERT_LT(size_t(socketName.size()), sizeof(address.sun_path));
  std::memcpy(address.sun_path, socketName.constData(), size_t(socketName.size()));
  ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr *>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listening, 1), 0);
  struct Case {
    QString path;
    bool taken;
    const char *why;  // on standard error when refused
  };
  const Case cases[] = {
      {fifo, false, "FIFO that nobody reads"},
      {socketPath, false, "it is a socket, not a file"},
      {dir, false, "Is a directory"},
      {"/dev/null", false, "neither a regular file nor a terminal"},
      {dir + "/missing/log.txt", false, "No such file"},
      {link, true, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    testing::internal::CaptureStderr();
    {
      LogVariable log(c.path);
      EXPECT_EQ(debugLogOn(), c.taken);
      debugLog(QStringLiteral("a line"));
    }
    const std::string printed = testing::internal::GetCapturedStderr();
    if (c.taken) {
      EXPECT_TRUE(textOf(target).contains("a line"));
      EXPECT_TRUE(QFileInfo(link).isSymLink());
    } else {
      EXPECT_NE(printed.find("debug log: not writing"), std::string::npos) << printed;
      EXPECT_NE(printed.find(c.why), std::string::npos) << printed;
    }
  }
  EXPECT_EQ(QFileInfo(fifo).size(), 0);
  ::close(listening);
}

}  // namespace debug_log_test
