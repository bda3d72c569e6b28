// The sound thread's request for a raised priority: which of the system's
// means it tries, in which order, what it settles for, and why it says it
// got nothing. The system is scripted; the desktop's real-time service is a
// fake one on a private bus, asked from a thread of its own as the sound
// thread asks it.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QMap>
#include <QStandardPaths>
#include <QTest>
#include <atomic>
#include <optional>
#include <thread>

#include "ChildProcess.h"
#include "PrivateBus.h"
#include "TestSupport.h"
#include "document/ThreadPriority.h"

namespace thread_priority_test {

using namespace zt;
using Kind = ThreadPriorityOutcome::Kind;

// Grants what its fields allow and writes down every change asked of it.
class ScriptedSystem : public ThreadPrioritySystem {
 public:
  QStringList calls;
  int realtimeUpTo = 0;  // SCHED_FIFO up to this priority (0: refused)
  int niceDownTo = 0;    // nice values down to this one
  rlim_t rtprio = 0;     // RLIMIT_RTPRIO
  rlim_t niceLimit = 0;  // RLIMIT_NICE
  rlimit rttime{RLIM_INFINITY, RLIM_INFINITY};
  bool rttimeLocked = false;
  std::optional<QDBusConnection> connection;  // none: no system bus

  QList<pid_t> threads{4242};
  QMap<pid_t, QString> names;

  pid_t threadId() override { return 4242; }
  QList<pid_t> processThreads() override { return threads; }
  QString threadName(pid_t thread) override { return names.value(thread); }
  int setRealtime(int priority) override {
    calls << QString("fifo %1").arg(priority);
    return priority <= realtimeUpTo ? 0 : EPERM;
  }
  bool getLimit(int resource, rlimit &limit) override {
    if (resource == RLIMIT_RTPRIO) limit = {rtprio, rtprio};
    if (resource == RLIMIT_NICE) limit = {niceLimit, niceLimit};
    if (resource == RLIMIT_RTTIME) limit = rttime;
    return true;
  }
  int setLimit(int resource, const rlimit &limit) override {
    if (resource != RLIMIT_RTTIME) return EINVAL;
    calls << QString("rttime %1 %2").arg(qulonglong(limit.rlim_cur)).arg(qulonglong(limit.rlim_max));
    if (rttimeLocked) return EPERM;
    rttime = limit;
    return 0;
  }
  int nice() override { return 0; }
  int setNice(int nice) override {
    calls << QString("nice %1").arg(nice);
    return nice >= niceDownTo ? 0 : EACCES;
  }
  QDBusConnection bus() override {
    return connection ? *connection : QDBusConnection(QStringLiteral("thread-priority-no-bus"));
  }
};

// Without the desktop's real-time service: the direct means, in order.
TEST(ThreadPriority, TakesTheFirstMeansTheSystemAllows) {
  struct Case {
    const char *name;
    int realtimeUpTo, niceDownTo;
    rlim_t rtprio, niceLimit;
    Kind kind;
    int value;
    const char *calls;  // what was asked of the system, in order
    const char *why;    // pieces of the reason, apart by "|"
  };
  const std::vector<Case> cases = {
      // Root, or RLIMIT_RTPRIO 4 and more.
      {"real time", 99, 0, 0, 0, Kind::Realtime, 4, "fifo 4", ""},
      // RLIMIT_RTPRIO 2: the highest it allows.
      {"within RLIMIT_RTPRIO", 2, 0, 2, 0, Kind::Realtime, 2, "fifo 4, fifo 2", ""},
      // No real time, but the right to any nice value.
      {"nice", 0, -20, 0, 0, Kind::Nice, -15, "fifo 4, nice -15", "SCHED_FIFO refused|no system bus"},
      // RLIMIT_NICE 25 lets the nice value down to -5.
      {"within RLIMIT_NICE", 0, -5, 0, 25, Kind::Nice, -5, "fifo 4, nice -15, nice -5", "RLIMIT_RTPRIO 0"},
      // Nothing: the thread keeps its priority and the reason says why.
      {"nothing", 0, 0, 0, 0, Kind::Unchanged, 0, "fifo 4, nice -15",
       "SCHED_FIFO refused: Operation not permitted, RLIMIT_RTPRIO 0|no system bus|no nice value below 0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSystem system;
    system.realtimeUpTo = c.realtimeUpTo;
    system.niceDownTo = c.niceDownTo;
    system.rtprio = c.rtprio;
    system.niceLimit = c.niceLimit;
    const ThreadPriorityOutcome o = raiseThisThreadPriority(system);
    EXPECT_EQ(o.kind, c.kind);
    EXPECT_EQ(o.value, c.value);
    EXPECT_EQ(system.calls.join(", "), c.calls);
    for (const QString &piece : QString(c.why).split('|', Qt::SkipEmptyParts))
      EXPECT_TRUE(o.why.contains(piece)) << o.why.toStdString();
    // What the first step got needs no reason.
    if (system.calls.size() == 1 && c.kind == Kind::Realtime) {
      EXPECT_TRUE(o.why.isEmpty());
    }
    // Real time lent by nobody never lowers the run-time limit.
    EXPECT_EQ(system.rttime.rlim_max, RLIM_INFINITY);
  }
}

// The desktop's real-time service, as it answers: its limits are properties,
// and it lends real time or a nice value to one thread of the caller.
class FakeRealtimeKit : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.RealtimeKit1")
  Q_PROPERTY(int MaxRealtimePriority MEMBER maxRealtimePriority)
  Q_PROPERTY(int MinNiceLevel MEMBER minNiceLevel)
  Q_PROPERTY(qlonglong RTTimeUSecMax MEMBER rtTimeUSecMax)
 public:
  int maxRealtimePriority = 20;
  int minNiceLevel = -15;
  qlonglong rtTimeUSecMax = 200000;
  bool refuseRealtime = false;
  // Written from the bus's thread, read once the caller has its answer.
  QStringList *calls = nullptr;
  // The caller's run-time limit when real time was asked for.
  rlimit *rttime = nullptr;
  rlim_t rttimeAtCall = 0;

 public slots:
  void MakeThreadRealtime(qulonglong thread, uint priority) {
    *calls << QString("kit realtime %1 %2").arg(thread).arg(priority);
    rttimeAtCall = rttime->rlim_max;
    if (refuseRealtime) sendErrorReply(QDBusError::AccessDenied, "Operation not permitted");
  }
  void MakeThreadHighPriority(qulonglong thread, int nice) {
    *calls << QString("kit nice %1 %2").arg(thread).arg(nice);
  }
};

struct RealtimeKitBus : ::testing::Test {
  test::ChildProcess daemon;
  QString address;
  void SetUp() override {
    if (QStandardPaths::findExecutable("dbus-daemon").isEmpty()) GTEST_SKIP() << "dbus-daemon is missing";
    address = test::startPrivateBus(daemon, "rtkit-bus");
    ASSERT_FALSE(address.isEmpty());
  }
  void TearDown() override {
    QDBusConnection::disconnectFromBus("rtkit-service");
    QDBusConnection::disconnectFromBus("rtkit-client");
    test::ChildProcess::stop(daemon);
  }
  // Asks from a thread of its own, as the sound thread does, while this one
  // serves the fake service.
  template <typename Ask>
  static auto inAThread(Ask ask) {
    decltype(ask()) result{};
    std::atomic<bool> done{false};
    std::thread asker([&] {
      result = ask();
      done = true;
    });
    const bool answered = QTest::qWaitFor([&] { return done.load(); }, 60000);
    asker.join();
    EXPECT_TRUE(answered);
    return result;
  }
  static ThreadPriorityOutcome askFromAThread(ScriptedSystem &system) {
    return inAThread([&] { return raiseThisThreadPriority(system); });
  }
  // A service on the private bus that writes down what it is asked.
  void serve(QDBusConnection &service, FakeRealtimeKit &kit) {
    service = QDBusConnection::connectToBus(address, "rtkit-service");
    ASSERT_TRUE(service.isConnected());
    ASSERT_TRUE(
        service.registerObject("/org/freedesktop/RealtimeKit1", &kit,
                               QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
    ASSERT_TRUE(service.registerService("org.freedesktop.RealtimeKit1"));
  }
};

TEST_F(RealtimeKitBus, LowersTheRunTimeLimitFirstAndTakesWhatTheServiceLends) {
  QDBusConnection service("");
  FakeRealtimeKit kit;
  serve(service, kit);
  if (HasFatalFailure()) return;
  struct Case {
    const char *name;
    int maxPriority;
    rlimit rttime;
    bool refuse;
    Kind kind;
    int value;
    const char *calls;
  };
  const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
  const std::vector<Case> cases = {
      // The limit goes down to what the service allows before it is asked.
      {"lent", 20, unlimited, false, Kind::RealtimeKit, 4,
       "fifo 4, rttime 200000 200000, kit realtime 4242 4"},
      // A limit already within the service's is left; a lower ceiling is kept.
      {"its ceiling", 2, {50000, 100000}, false, Kind::RealtimeKit, 2, "fifo 4, kit realtime 4242 2"},
      // Refused real time: the nice value the service lends instead.
      {"refused", 20, unlimited, true, Kind::Nice, -11,
       "fifo 4, rttime 200000 200000, kit realtime 4242 4, nice -15, kit nice 4242 -11"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSystem system;
    system.connection = QDBusConnection::connectToBus(address, "rtkit-client");
    ASSERT_TRUE(system.connection->isConnected());
    system.rttime = c.rttime;
    kit.calls = &system.calls;
    kit.rttime = &system.rttime;
    kit.maxRealtimePriority = c.maxPriority;
    kit.minNiceLevel = -11;
    kit.refuseRealtime = c.refuse;
    const ThreadPriorityOutcome o = askFromAThread(system);
    EXPECT_EQ(o.kind, c.kind) << o.describe().toStdString();
    EXPECT_EQ(o.value, c.value);
    EXPECT_EQ(system.calls.join(", "), c.calls);
    // When the service was asked, the thread could not outrun its limit.
    EXPECT_LE(kit.rttimeAtCall, rlim_t(kit.rtTimeUSecMax));
    if (c.refuse) {
      EXPECT_TRUE(o.why.contains("Operation not permitted")) << o.why.toStdString();
    }
  }
}

TEST_F(RealtimeKitBus, AServiceThatCannotBeReachedOrLowersNothingLeavesTheThreadAsItWas) {
  // A bus without the service.
  {
    ScriptedSystem system;
    system.connection = QDBusConnection::connectToBus(address, "rtkit-client");
    const ThreadPriorityOutcome o = askFromAThread(system);
    EXPECT_EQ(o.kind, Kind::Unchanged);
    EXPECT_TRUE(o.why.contains("no real-time service")) << o.why.toStdString();
    EXPECT_EQ(system.calls, (QStringList{"fifo 4", "nice -15"}));
  }
  // The service is there, but the run-time limit cannot be lowered: it is
  // not asked for real time, which it would refuse.
  QDBusConnection service("");
  FakeRealtimeKit kit;
  serve(service, kit);
  if (HasFatalFailure()) return;
  ScriptedSystem system;
  system.connection = QDBusConnection::connectToBus(address, "rtkit-client");
  system.rttimeLocked = true;
  kit.calls = &system.calls;
  kit.rttime = &system.rttime;
  kit.minNiceLevel = 0;  // lends no nice value either
  const ThreadPriorityOutcome o = askFromAThread(system);
  EXPECT_EQ(o.kind, Kind::Unchanged);
  EXPECT_EQ(system.calls, (QStringList{"fifo 4", "rttime 200000 200000", "nice -15"}));
  EXPECT_TRUE(o.why.contains("RLIMIT_RTTIME could not be lowered")) << o.why.toStdString();
}

TEST_F(RealtimeKitBus, LendsTheServicesGrantToTheSoundLibrarysThreadStartedAfterIt) {
  QDBusConnection service("");
  FakeRealtimeKit kit;
  serve(service, kit);
  if (HasFatalFailure()) return;
  ThreadPriorityOutcome granted;
  granted.kind = Kind::RealtimeKit;
  granted.value = 3;
  struct Case {
    const char *name;
    Kind kind;
    bool refuse;
    const char *calls;
    const char *lent;
  };
  const std::vector<Case> cases = {
      // Only the library's thread that was not there before is asked for.
      {"lent", Kind::RealtimeKit, false, "kit realtime 77 3",
       "its threaded-ml thread 77 lent real time (priority 3)"},
      // A refusal is told and leaves the thread as it was.
      {"refused", Kind::RealtimeKit, true, "kit realtime 77 3",
       "its threaded-ml thread 77 refused real time: Operation not permitted"},
      // Scheduling the thread set itself is inherited: nothing to lend.
      {"inherited", Kind::Realtime, false, "", ""},
      {"nothing granted", Kind::Unchanged, false, "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSystem system;
    system.connection = QDBusConnection::connectToBus(address, "rtkit-client");
    ASSERT_TRUE(system.connection->isConnected());
    // The program's own threads, one of them another sound library's,
    // were running before; the library's thread and another began since.
    system.threads = {4242, 10, 11, 77, 78};
    system.names = {
        {10, "threaded-ml"}, {11, "QDBusConnection"}, {77, "threaded-ml"}, {78, "Thread (pooled)"}};
    QSet<pid_t> known{4242, 10, 11};
    kit.calls = &system.calls;
    kit.rttime = &system.rttime;
    kit.refuseRealtime = c.refuse;
    granted.kind = c.kind;
    const QStringList lent =
        inAThread([&] { return lendToStartedThreads(system, granted, "threaded-ml", known); });
    EXPECT_EQ(system.calls.join(", "), c.calls);
    EXPECT_EQ(lent.join(", "), c.lent);
    if (c.kind != Kind::RealtimeKit) continue;
    // Each thread is asked for once: a stream opened later asks for none.
    EXPECT_TRUE(known.contains(77) && known.contains(78));
    system.calls.clear();
    EXPECT_TRUE(
        inAThread([&] { return lendToStartedThreads(system, granted, "threaded-ml", known); }).isEmpty());
    EXPECT_TRUE(system.calls.isEmpty()) << system.calls.join(", ").toStdString();
  }
}

TEST(ThreadPriority, TheLogLineTellsWhatTheStartedThreadsWereLent) {
  ThreadPriorityOutcome o;
  o.kind = Kind::RealtimeKit;
  o.value = 4;
  o.lent = {"its threaded-ml thread 77 lent real time (priority 4)"};
  EXPECT_EQ(o.describe(),
            "real time through the desktop's real-time service (priority 4); its threaded-ml "
            "thread 77 lent real time (priority 4)");
}

}  // namespace thread_priority_test

#include "ThreadPriorityTest.moc"
