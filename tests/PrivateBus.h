#pragma once

// A D-Bus daemon of the test's own, never the user's session bus or the
// system's: services that the program looks for on either are faked on it.

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include "ChildProcess.h"
#include "TestSupport.h"
#include "utils/Utils.h"

namespace zt::test {

// Starts a bus daemon in a fresh folder named after `name`; its address, or
// "" when it could not be started (with dbus-daemon missing: "" at once).
inline QString startPrivateBus(ChildProcess &daemon, const QString &name) {
  const QString program = QStandardPaths::findExecutable("dbus-daemon");
  if (program.isEmpty()) return QString();
  const QString dir = freshDir(name);
  writeTextFile(dir + "/bus.conf",
                "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig><type>session</type><listen>unix:dir=" +
                    dir +
                    "</listen><auth>EXTERNAL</auth>"
                    "<policy context=\"default\"><allow send_destination=\"*\"/><allow own=\"*\"/>"
                    "<allow receive_sender=\"*\"/></policy></busconfig>\n");
  daemon.start(program, {"--config-file=" + dir + "/bus.conf", "--nofork", "--print-address=1"});
  // A loaded machine can take many seconds to bring the bus up.
  if (!daemon.waitForStarted(60000)) return QString();
  QString address;
  QElapsedTimer clock;
  clock.start();
  while (!address.contains('\n') && daemon.state() == QProcess::Running && clock.elapsed() < 60000) {
    daemon.waitForReadyRead(100);
    address += QString::fromUtf8(daemon.readAllStandardOutput());
  }
  return address.trimmed();
}

}  // namespace zt::test
