#pragma once

// What the tests that hold a key in the real program under a virtual X
// server share: where the canvas's middle lies on the screen, and a hold
// that keeps the program's output flowing.

#include <QElapsedTimer>
#include <QPoint>
#include <QProcess>
#include <QStandardPaths>
#include <functional>

#include "app/AppTestSupport.h"
#include "app/XSession.h"

namespace zt::apptest {

// Waits until the program has printed where its canvas lies, takes the keys
// and keeps the canvas in one place; the middle of the canvas on the screen
// of window `wid`, or (-1, -1) when any of that did not come about (`why`
// says which). What was read of the output is added to `out`.
inline QPoint canvasMiddleOnScreen(XSession &x, const QString &wid, QByteArray &out, std::string &why) {
  if (!waitUntilPolled(
          [&] { return !printedRegion(out += x.app.readAllStandardOutput(), "canvas").isEmpty(); }, 60000)) {
    why = "the canvas was never printed: " + out.toStdString();
    return {-1, -1};
  }
  if (!x.ready()) {
    why = "the program did not take the keys";
    return {-1, -1};
  }
  const QRect area = settledRegion(x, out, "canvas");
  if (area.isEmpty()) {
    why = "the canvas did not stay in one place: " + out.toStdString();
    return {-1, -1};
  }
  const QMap<QString, int> g = x.geometry(wid);
  return {g.value("X") + area.center().x(), g.value("Y") + area.center().y()};
}

// Runs xdotool with `arguments` (a hold: keydown, sleep, keyup) while taking
// in what the program prints. The program prints its layout at every step,
// tens of kilobytes, into a pipe that holds 64 kB: left unread during a
// hold, the pipe fills and the program blocks on its own output after a few
// steps, so the hold would count the test's reading, not the program's
// steps. What is taken in stays unread for the later waits. False when
// xdotool failed or hung.
inline bool xdotoolReadingOutput(XSession &x, const QStringList &arguments, int timeoutMs = 20000) {
  QProcess p;
  p.setProcessEnvironment(x.env);
  p.start(QStandardPaths::findExecutable("xdotool"), arguments);
  if (!p.waitForStarted(5000)) return false;
  QElapsedTimer clock;
  clock.start();
  while (p.state() != QProcess::NotRunning && !p.waitForFinished(5)) {
    if (clock.elapsed() > timeoutMs) {
      XSession::stop(p);
      return false;
    }
    x.app.waitForReadyRead(5);
  }
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace zt::apptest
