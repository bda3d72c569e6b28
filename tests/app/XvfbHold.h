#pragma once

// What the tests that hold a key in the real program under a virtual X
// server share: a full-HD project's drawings whose colour in the middle
// tells which is shown, the window opened with or without a window manager,
// where the canvas's middle lies on the screen, and a hold that keeps the
// program's output flowing.

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QProcess>
#include <QStandardPaths>
#include <functional>

#include "app/AppTestSupport.h"
#include "app/XSession.h"
#include "utils/Png.h"

namespace zt::apptest {

// Writes drawing `d` of layer `l` of the project in `folder`: 1920 x 1080,
// curves and a disc of its own; when `marked`, also a square in the middle
// in red 4 * d + 10, so the colour there tells which drawing is shown (see
// markedDrawing). The layer's folder must exist.
inline bool writeFullHdDrawing(const QString &folder, int l, int d, bool marked) {
  QImage img(1920, 1080, QImage::Format_ARGB32_Premultiplied);
  img.fill(0);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor c = QColor::fromHsv((l * 67) % 360, 200, 180);
  p.setPen(QPen(c.darker(), 6));
  const double x0 = 100 + l * 250 + d * 3;
  for (int s = 0; s < 5; ++s)
    p.drawLine(QPointF(x0 + s * 20, 100 + s * 30), QPointF(x0 + 200 - s * 15, 950 - s * 40));
  p.setBrush(c);
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPointF(x0 + 100, 300 + 5 * d), 90, 70);
  if (marked) p.fillRect(QRect(860, 440, 200, 200), QColor(4 * d + 10, 0, 0));
  p.end();
  return writePngFile(folder + QString("/%1/%2.png").arg(l, 4, 10, QChar('0')).arg(d, 4, 10, QChar('0')),
                      img);
}

// The marked drawing (below `count`) shown at `middle` of the screen (-1:
// none of them).
inline int markedDrawing(const QImage &screen, QPoint middle, int count) {
  if (screen.isNull()) return -1;
  const QRgb c = screen.pixel(middle);
  if (qGreen(c) > 30 || qBlue(c) > 30) return -1;
  const int i = (qRed(c) - 10 + 2) / 4;
  return i >= 0 && i < count ? i : -1;
}

// Opens the program on `arguments` and returns its window: with a window
// manager (openbox, which hands the window the keys) when `managed`, and
// printing its layout either way; else given the focus by the test. Empty
// when that failed (`why` says why).
inline QString openManagedOrFocused(XSession &x, bool managed, const QStringList &arguments,
                                    std::string &why) {
  if (!managed) {
    const QString wid = x.openFocused(arguments);
    if (wid.isEmpty()) why = x.app.readAll().toStdString();
    return wid;
  }
  if (!x.start() || !x.startWindowManager()) {
    why = x.failure.toStdString();
    return {};
  }
  x.env.insert("ZELTRA_PRINT_LAYOUT", "1");
  if (!x.launch(arguments)) {
    why = "the program did not start";
    return {};
  }
  const QString wid = x.window();
  if (wid.isEmpty()) why = x.app.readAll().toStdString();
  return wid;
}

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
// xdotool failed or hung. Clicks among `arguments` are held back by the
// window manager as XSession::xdotool's are, when the test asks for that.
inline bool xdotoolReadingOutput(XSession &x, const QStringList &arguments, int timeoutMs = 20000) {
  if (arguments.contains("click") || arguments.contains("mousedown") || arguments.contains("mouseup"))
    x.holdWindowManager();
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
