#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include "ChildProcess.h"
#include "PrivateBus.h"
#include "TestSupport.h"
#include "document/DisplayAwake.h"
#include "document/Document.h"
#include "utils/Utils.h"

namespace display_awake_test {

using namespace zt;

// A screensaver of our own on a private bus: it counts what it was asked.
class FakeScreenSaver : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
 public:
  QStringList calls;
  uint next = 41;
  QSet<uint> active;
  int marks = 0;  // the test's own markers, kept apart from the calls

 public slots:
  uint Inhibit(const QString &application, const QString &reason) {
    calls << "Inhibit " + application + " " + reason;
    active.insert(++next);
    return next;
  }
  void UnInhibit(uint cookie) {
    calls << "UnInhibit " + QString::number(cookie);
    active.remove(cookie);
  }
  void Mark() { ++marks; }
};

// A private session bus for the test (never the user's).
struct PrivateBus : ::testing::Test {
  // Ended with the test process, should that die first.
  test::ChildProcess daemon;
  QString address;
  void SetUp() override {
    if (QStandardPaths::findExecutable("dbus-daemon").isEmpty()) GTEST_SKIP() << "dbus-daemon is missing";
    address = test::startPrivateBus(daemon, "bus");
    ASSERT_FALSE(address.isEmpty());
  }
  void TearDown() override {
    QDBusConnection::disconnectFromBus("saver");
    QDBusConnection::disconnectFromBus("client");
    QDBusConnection::disconnectFromBus("nobus");
    DisplayAwake::instance().setConnection(QDBusConnection::sessionBus());
    test::ChildProcess::stop(daemon);
  }
  void pump(const std::function<bool()> &until) {
    (void)QTest::qWaitFor(until, 20000);
    QTest::qWait(20);
  }
  // Sends a marker to the screensaver after whatever the program sent it
  // on `bus`, and waits until it is handled: the calls before it have been.
  static void marker(const QDBusConnection &bus, const FakeScreenSaver &saver) {
    const int before = saver.marks;
    bus.asyncCall(QDBusMessage::createMethodCall("org.freedesktop.ScreenSaver",
                                                 "/org/freedesktop/ScreenSaver",
                                                 "org.freedesktop.ScreenSaver", "Mark"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return saver.marks > before; }, 20000)) << "the marker never arrived";
  }
  // Asks the bus itself something after whatever the program asked on
  // `bus`, and waits for the answer: the answers before it have come in and
  // been handed on by then.
  static void roundTrip(const QDBusConnection &bus) {
    QDBusPendingCallWatcher watcher(bus.asyncCall(QDBusMessage::createMethodCall(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId")));
    bool answered = false;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, [&answered] { answered = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, 20000)) << "the bus never answered";
  }
};

TEST_F(PrivateBus, HoldsAreCountedAndTheLastReleaseGivesTheCookieBack) {
  QDBusConnection service = QDBusConnection::connectToBus(address, "saver");
  ASSERT_TRUE(service.isConnected());
  FakeScreenSaver saver;
  ASSERT_TRUE(
      service.registerObject("/org/freedesktop/ScreenSaver", &saver, QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(service.registerService("org.freedesktop.ScreenSaver"));
  QDBusConnection client = QDBusConnection::connectToBus(address, "client");
  ASSERT_TRUE(client.isConnected());
  DisplayAwake &awake = DisplayAwake::instance();
  awake.setConnection(client);

  // Playback and an export overlap: one inhibit, given back by the last.
  Document playing, exporting;
  playing.keepDisplayAwake(true);
  playing.keepDisplayAwake(true);  // asked twice, held once
  exporting.keepDisplayAwake(true);
  pump([&] { return awake.inhibited(); });
  EXPECT_EQ(saver.calls, QStringList{"Inhibit Zeltra Playing"});
  EXPECT_EQ(awake.holds(), 2);
  playing.keepDisplayAwake(false);
  playing.keepDisplayAwake(false);  // a stop reported twice gives back nothing more
  marker(client, saver);
  EXPECT_EQ(saver.active.size(), 1);
  exporting.keepDisplayAwake(false);
  pump([&] { return saver.active.isEmpty(); });
  EXPECT_EQ(saver.calls, (QStringList{"Inhibit Zeltra Playing", "UnInhibit 42"}));
  EXPECT_FALSE(awake.inhibited());

  // Released before the answer arrived: the cookie goes straight back.
  awake.hold("Playing");
  awake.release();
  pump([&] { return saver.calls.size() == 4; });
  EXPECT_EQ(saver.calls.value(3), "UnInhibit 43");
  EXPECT_TRUE(saver.active.isEmpty());

  // A document that goes while playing gives its hold back.
  {
    Document gone;
    gone.keepDisplayAwake(true);
    pump([&] { return awake.inhibited(); });
  }
  pump([&] { return saver.active.isEmpty(); });
  EXPECT_TRUE(saver.active.isEmpty());
  EXPECT_EQ(awake.holds(), 0);
}

TEST_F(PrivateBus, NoServiceOrNoBusDoesNothing) {
  QDBusConnection client = QDBusConnection::connectToBus(address, "client");
  DisplayAwake &awake = DisplayAwake::instance();
  awake.setConnection(client);
  awake.hold("Playing");
  roundTrip(client);
  EXPECT_FALSE(awake.inhibited());
  awake.release();
  awake.setConnection(QDBusConnection::connectToBus(QString("unix:path=/nonexistent/bus"), "nobus"));
  awake.hold("Playing");
  awake.release();
  EXPECT_FALSE(awake.inhibited());
  EXPECT_EQ(awake.holds(), 0);
}

}  // namespace display_awake_test

#include "DisplayAwakeTest.moc"
