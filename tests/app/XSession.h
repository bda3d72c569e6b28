#pragma once

// The real program on a virtual X server, driven with xdotool, for the tests
// that go through the whole program: its windows, menus and keys as a user
// reaches them. The server keeps its screen in a file, so a test can read
// what the program shows.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "utils/Prefs.h"

namespace zt::apptest {

using test::ChildProcess;

// A virtual X server and the program on it. Both are stopped when this goes
// out of scope, whether the test passed or not.
class XSession {
 public:
  XSession() = default;
  XSession(const XSession &) = delete;
  ~XSession() {
    ChildProcess::stop(app);
    // A window manager held by holdWindowManager() ends as any other.
    if (wm && wm->state() == QProcess::Running) ::kill(pid_t(wm->processId()), SIGCONT);
    if (wm) ChildProcess::stop(*wm);
    if (xvfb) ChildProcess::stop(*xvfb);
  }
  static bool available() {
    return !QStandardPaths::findExecutable("Xvfb").isEmpty() &&
           !QStandardPaths::findExecutable("xdotool").isEmpty() && QFile::exists(program());
  }
  static QString program() { return QCoreApplication::applicationDirPath() + "/../zeltra"; }

  // How long the server, the window manager or the program is given to
  // come up: a loaded machine (every core busy, the disk flushing another
  // job's gigabytes) has taken tens of seconds.
  int startLimitMs = 60000;
  // The server's screen, width x height x depth (before start()).
  QString screenGeometry = QStringLiteral("1400x900x24");

  // Starts the X server: true once it has named its display. A server that
  // did not come up is killed, reaped and tried again with a fresh
  // process, twice; each failure is said on stderr.
  bool start() {
    for (int attempt = 0;; ++attempt) {
      if (startServerOnce()) return true;
      std::fprintf(stderr, "the X server did not start (%s)%s\n", qPrintable(failure),
                   attempt == 2 ? "" : "; starting it again");
      ChildProcess::stop(*xvfb);
      if (attempt == 2) return false;
    }
  }
  bool startServerOnce() {
    if (!screenDir.isValid()) return fail("no folder for the screen");
    if (xvfb) ChildProcess::stop(*xvfb);
    xvfb = std::make_unique<ChildProcess>();
    xvfb->setProgram(QStandardPaths::findExecutable("Xvfb"));
    // The server picks a free display and writes its number on stdout once
    // it takes connections; it keeps its frame buffer as an XWD file in
    // `screenDir`. What it says goes to a file: a pipe read only now and
    // then would fill with its keymap warnings and stop the server mid-write.
    xvfb->setArguments(
        {"-displayfd", "1", "-screen", "0", screenGeometry, "-nolisten", "tcp", "-fbdir", screenDir.path()});
    const QString log = screenDir.filePath("xvfb.log");
    xvfb->setStandardErrorFile(log);
    xvfb->start();
    if (!xvfb->waitForStarted(startLimitMs)) return fail("Xvfb did not start: " + xvfb->errorString());
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    while (!out.contains('\n') && xvfb->state() == QProcess::Running && clock.elapsed() < startLimitMs) {
      xvfb->waitForReadyRead(200);
      out += xvfb->readAllStandardOutput();
    }
    out += xvfb->readAllStandardOutput();
    bool ok = false;
    const int number = out.left(out.indexOf('\n')).trimmed().toInt(&ok);
    if (!ok || !out.contains('\n'))
      return fail(QString("Xvfb named no display in %1 s (%2), ")
                      .arg(clock.elapsed() / 1000)
                      .arg(QString::fromUtf8(out)) +
                  (xvfb->state() == QProcess::NotRunning
                       ? "it ended with " + QString::number(xvfb->exitCode())
                       : QStringLiteral("it runs")) +
                  "; it said: " + fileTail(log, 1000));
    env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", ":" + QString::number(number));
    env.insert("QT_QPA_PLATFORM", "xcb");
    return true;
  }
  // Whether a window manager can be started for the tests that run under one.
  static bool windowManagerAvailable() { return !QStandardPaths::findExecutable("openbox").isEmpty(); }
  // Starts a window manager (openbox) on the server, after start() and
  // before the program: it hands the keys round as a desktop does. True once
  // it manages the screen.
  // A window manager that did not come up is killed, reaped and started
  // again with a fresh process, twice; each failure is said on stderr.
  bool startWindowManager() {
    for (int attempt = 0;; ++attempt) {
      if (startWindowManagerOnce()) return true;
      std::fprintf(stderr, "the window manager did not start (%s)%s\n", qPrintable(failure),
                   attempt == 2 ? "" : "; starting it again");
      ChildProcess::stop(*wm);
      if (attempt == 2) return false;
    }
  }
  bool startWindowManagerOnce() {
    if (wm) ChildProcess::stop(*wm);
    wm = std::make_unique<ChildProcess>();
    wm->setProcessEnvironment(env);
    wm->setProgram(QStandardPaths::findExecutable("openbox"));
    wm->setArguments({"--sm-disable"});
    // What it prints goes to a file, read when it fails: a pipe nobody
    // reads would fill and stop it mid-write, and with it every window it
    // has still to map.
    const QString wmLog = screenDir.filePath("openbox.log");
    wm->setStandardOutputFile(wmLog);
    wm->setStandardErrorFile(wmLog, QIODevice::Append);
    wm->start();
    if (!wm->waitForStarted(startLimitMs)) return fail("openbox did not start: " + wm->errorString());
    auto wmFailed = [&](const QString &what) {
      return fail(what +
                  (wm->state() == QProcess::NotRunning
                       ? "; openbox ended with " + QString::number(wm->exitCode())
                       : QStringLiteral("; openbox runs")) +
                  "; it said: " + fileTail(wmLog, 1000));
    };
    QElapsedTimer clock;
    clock.start();
    // It names its desktops before it handles a single request, and a
    // window mapped during its own start-up can be read then and left
    // waiting for the next event it gets: the program's window would stay
    // unmapped. So the program starts only once the window manager has
    // answered a request, a change of its count of desktops (asked for
    // again until it is answered: each asking also wakes it), then the
    // count it had.
    auto desktops = [this] { return xdotool({"get_num_desktops"}).toInt(); };  // 0 while nobody answers
    auto answers = [&](int count) {
      while (clock.elapsed() < startLimitMs && wm->state() == QProcess::Running) {
        xdotool({"set_num_desktops", QString::number(count)});
        for (int j = 0; j < 5; ++j) {
          if (desktops() == count) return true;
          QTest::qWait(100);
        }
      }
      return false;
    };
    int count = 0;
    while ((count = desktops()) <= 0 && clock.elapsed() < startLimitMs) {
      if (wm->state() == QProcess::NotRunning) return wmFailed("no desktops named");
      QTest::qWait(100);
    }
    if (count <= 0) return wmFailed(QString("no desktops named in %1 s").arg(clock.elapsed() / 1000));
    if (!answers(count + 1) || !answers(count))
      return wmFailed(QString("a change of desktops not answered in %1 s").arg(clock.elapsed() / 1000));
    return true;
  }
  // Starts the program with `arguments`. It shows the panels and the tool
  // that an earlier run in this settings folder stored, so every run here
  // starts from the same ones: the timeline and the tool options shown (a
  // first start hides the tool options), the brush, no onion skin. `prefs`
  // come on top, for a test that needs other panels or tool settings.
  // Starts the X server and the program on `arguments` with
  // ZELTRA_PRINT_LAYOUT set (it prints where its regions lie and answers the
  // markers), and gives its window the focus: the window's id, or empty when
  // any step failed.
  QString openFocused(const QStringList &arguments,
                      const std::vector<std::pair<QString, PrefValue>> &prefs = {}) {
    if (!start()) return {};
    env.insert("ZELTRA_PRINT_LAYOUT", "1");
    if (!launch(arguments, prefs)) return {};
    const QString wid = window();
    if (!wid.isEmpty()) xdotool({"windowfocus", "--sync", wid});
    return wid;
  }
  bool launch(const QStringList &arguments, const std::vector<std::pair<QString, PrefValue>> &prefs = {}) {
    savePrefsNow({{"timelinevisible", true},
                  {"brushsettingsvisible", true},
                  {"colorpanelvisible", false},
                  {"isFullscreen", false},
                  {"currentTool", qint64(0)},
                  {"previousTool", qint64(0)},
                  {"onion", false}});
    savePrefsNow(prefs);
    handledSeen = settledSeen = 0;
    handledLate = settledLate = 0;
    pointerSent = false;
    buttonsHeld = 0;
    // A run the test left going is ended first: starting over it would
    // fail, and it would hold the settings the new run reads.
    if (app.state() != QProcess::NotRunning) {
      std::fprintf(stderr, "the program still ran when it was launched again: stopped\n");
      ChildProcess::stop(app);
    }
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(program(), arguments);
    if (app.waitForStarted(startLimitMs)) return true;
    report("the program did not start: " + app.errorString());
    return false;
  }
  // Runs xdotool; its output, trimmed (empty when it failed or hung, which
  // is said on stderr).
  QString xdotool(const QStringList &arguments, int timeoutMs = 20000) {
    bool buttons = false;
    for (const QString &word : arguments) {
      if (word == "click" || word == "mousedown" || word == "mouseup") buttons = true;
      if (word == "mousedown") ++buttonsHeld;
      if (word == "mouseup") buttonsHeld = std::max(0, buttonsHeld - 1);
    }
    pointerSent = pointerSent || buttons;
    if (buttons && !sendingMarker) holdWindowManager();
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStandardPaths::findExecutable("xdotool"), arguments);
    if (!p.waitForStarted(startLimitMs) || !p.waitForFinished(timeoutMs)) {
      std::fprintf(stderr, "xdotool %s: no answer in %d s\n", qPrintable(arguments.join(' ')),
                   timeoutMs / 1000);
      ChildProcess::stop(p);
      return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
  }
  // "The program has handled everything sent so far", for waits where no
  // other change shows (a key that must do nothing, a release that must end
  // a repeat) and before reading what the program printed or saved.
  //
  // handled() waits until the program has taken in every key and pointer
  // event sent to it so far. The program, started with ZELTRA_PRINT_LAYOUT
  // set, answers the marker key XF86Launch8 with a line "handled N" once the
  // events before it have been delivered and what they posted at once has
  // run; the key reaches no window, menu or shortcut. The X server delivers
  // input in the order it was sent, so the answer comes after the effect of
  // everything the test sent before; under a window manager, clicks only
  // once it has let them through (see settledAfterClicks). The key goes
  // where keys go (the focused window), as the test's own keys do. False
  // when no answer came in time.
  // With a project shown the line goes on with
  // " layer L drawing D tool T frame F playing P layers N drawings M", the
  // project's state at that moment, and every line ends with " keys K"
  // (whether the next key reaches the window's screen): see marker().
  //
  // Under a window manager, after clicks, the marker is the pointer's own
  // (see settledAfterClicks) whenever it can be: the pointer is over the
  // program's only window shown, in its client area, so the marker reaches
  // the program whatever held the clicks back. Otherwise, and without a
  // window manager (nothing holds the pointer then), the key.
  bool handled(int timeoutMs = 30000) {
    return answered(pointerMarkerFits() ? QStringList{"click", "8"} : QStringList{"key", "XF86Launch8"},
                    "handled", timeoutMs);
  }
  // handled() with the marker key whatever was sent before it. The program
  // holds a key back behind clicks the window manager still holds, up to a
  // limit (KeysBehindClicks::kGiveUpMs): for a test that holds clicks
  // longer.
  bool handledByKey(int timeoutMs = 30000) { return answered({"key", "XF86Launch8"}, "handled", timeoutMs); }
  // As handled(), and also every action the program queued before the
  // marker (opening, saving, an edit: its one serial queue of actions) has
  // finished: the line is "settled N ...". An action that waits for a
  // dialog holds the answer back until the dialog is answered.
  // After clicks under a window manager, the pointer's marker as handled()
  // takes it.
  bool settled(int timeoutMs = 60000) {
    return answered(pointerMarkerFits() ? QStringList{"click", "9"} : QStringList{"key", "XF86Launch9"},
                    "settled", timeoutMs);
  }
  bool settledByKey(int timeoutMs = 60000) { return answered({"key", "XF86Launch9"}, "settled", timeoutMs); }
  // As settled(), after clicks: the marker is a click of the pointer's
  // forward button (X button 9) where the pointer is, which must be over a
  // window of the program. A window manager (openbox) takes each press on a
  // window first, to raise or focus it, and the server holds the pointer's
  // later events back until it has let the press through; keys are not
  // held meanwhile. The program holds them back behind those clicks, but
  // only for a while: the pointer's own marker comes after them however
  // long they are held.
  bool settledAfterClicks(int timeoutMs = 60000) { return answered({"click", "9"}, "settled", timeoutMs); }
  // The program is ready for a user's keys: its window is shown and has the
  // keys (no notice, panel or menu over it takes them), and everything
  // queued so far (the opening of a project) has finished. Start-up keys are
  // sent after this. False when that did not come about in time.
  bool ready(int timeoutMs = 60000) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
      if (settled(int(std::max<qint64>(1000, timeoutMs - clock.elapsed()))) && marker("keys") == 1)
        return true;
      if (app.state() == QProcess::NotRunning) break;
      QTest::qWait(100);
    }
    report(QString("the program was not ready for keys within %1 s (its last answer: %2)")
               .arg(timeoutMs / 1000)
               .arg(QString::fromUtf8(lastAnswer)));
    return false;
  }
  // A field of the last answer to handled() or settled(): "layer",
  // "drawing", "tool", "frame", "playing", "layers", "drawings",
  // "changedElsewhere" (how many of the open projects not shown are marked
  // changed), "repeatDown", "repeatUp", "repeatEnd", "repeatRuns",
  // "repeatDropped" (the last held key's repeat to end: see App.h) or
  // "keys" (-1 when it did not say).
  int marker(const QByteArray &field) const {
    const QList<QByteArray> f = lastAnswer.split(' ');
    for (qsizetype i = 2; i + 1 < f.size(); i += 2)
      if (f[i] == field) return f[i + 1].toInt();
    return -1;
  }
  // Everything the program has printed and the test has not read yet,
  // without taking it (the program's output channel is the merged one).
  QByteArray unread() { return app.peek(app.bytesAvailable()); }
  // Waits until a line of the program's unread output starts with `start`
  // followed by a space or the line's end; that line, or empty.
  QByteArray waitForLine(const QByteArray &start, int timeoutMs = 30000) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
      // Whole lines only: the last one may still be coming.
      const QByteArray text = unread();
      for (const QByteArray &line : text.left(text.lastIndexOf('\n') + 1).split('\n'))
        if (line.startsWith(start) && (line.size() == start.size() || line[start.size()] == ' ')) return line;
      if (clock.elapsed() > timeoutMs || app.state() == QProcess::NotRunning) {
        report(QString("no line \"%1\" within %2 s").arg(QString::fromUtf8(start)).arg(timeoutMs / 1000));
        return {};
      }
      app.waitForReadyRead(50);
    }
  }

  // The program's main window once it is shown (empty, said with what the
  // program said last, when it was not within `timeoutMs`).
  QString window(int timeoutMs = 60000) {
    const QString wid =
        xdotool({"search", "--sync", "--onlyvisible", "--name", "Zeltra"}, timeoutMs).split('\n').value(0);
    if (wid.isEmpty()) report(QString("no window shown within %1 s").arg(timeoutMs / 1000));
    return wid;
  }
  // The window's geometry as xdotool reports it (X, Y, WIDTH, HEIGHT).
  QMap<QString, int> geometry(const QString &wid) {
    QMap<QString, int> g;
    for (const QString &line : xdotool({"getwindowgeometry", "--shell", wid}).split('\n'))
      g[line.section('=', 0, 0)] = line.section('=', 1).toInt();
    return g;
  }
  // The window's rectangle on the screen.
  QRect windowRect(const QString &wid) {
    const QMap<QString, int> g = geometry(wid);
    return QRect(g.value("X"), g.value("Y"), g.value("WIDTH"), g.value("HEIGHT"));
  }
  // The program's visible windows other than its main window `main`: its
  // notices and dialogs.
  QStringList otherWindows(const QString &main) {
    QStringList others;
    for (const QString &w : xdotool({"search", "--onlyvisible", "--pid", QString::number(app.processId())})
                                .split('\n', Qt::SkipEmptyParts))
      if (w != main) others << w;
    return others;
  }
  // Answers every notice with Return until none is left.
  bool answerNotices(const QString &main);

  // What the screen shows now (a null image when the server's file cannot
  // be read).
  QImage screen() const {
    QFile f(screenDir.filePath("Xvfb_screen0"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray xwd = f.readAll();
    if (xwd.size() < 100) return {};
    auto field = [&](int i) { return qFromBigEndian<quint32>(xwd.constData() + 4 * i); };
    const quint32 headerSize = field(0), format = field(2), width = field(4), height = field(5),
                  byteOrder = field(7), bitsPerPixel = field(11), bytesPerLine = field(12),
                  redMask = field(14), greenMask = field(15), blueMask = field(16), colours = field(19);
    // Only the true-colour layout the server is started with is read.
    if (format != 2 || bitsPerPixel != 32 || redMask != 0xFF0000 || greenMask != 0xFF00 || blueMask != 0xFF)
      return {};
    const qint64 offset = qint64(headerSize) + qint64(colours) * 12;
    if (offset + qint64(bytesPerLine) * height > xwd.size()) return {};
    QImage image(int(width), int(height), QImage::Format_RGB32);
    for (quint32 y = 0; y < height; ++y) {
      const char *row = xwd.constData() + offset + qint64(y) * bytesPerLine;
      auto *out = reinterpret_cast<QRgb *>(image.scanLine(int(y)));
      for (quint32 x = 0; x < width; ++x) {
        const quint32 v =
            byteOrder == 0 ? qFromLittleEndian<quint32>(row + 4 * x) : qFromBigEndian<quint32>(row + 4 * x);
        out[x] = 0xFF000000u | (v & 0xFFFFFFu);
      }
    }
    return image;
  }

  static bool stop(QProcess &p) { return ChildProcess::stop(p); }

  // With ZELTRA_TEST_HOLD_CLICKS_MS set, the window manager is stopped as
  // each click, press or release of the test goes out and let go on that
  // long after, in the background: it holds every click back as a starved
  // one does on a busy machine, to show which waits do not wait for them.
  void holdWindowManager() {
    const int ms = qEnvironmentVariableIntValue("ZELTRA_TEST_HOLD_CLICKS_MS");
    if (ms <= 0 || !wm || wm->state() != QProcess::Running) return;
    const pid_t pid = pid_t(wm->processId());
    if (::kill(pid, SIGSTOP) != 0) return;
    std::thread([pid, ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      ::kill(pid, SIGCONT);
    }).detach();
  }

  // What the program said last, for a failed wait to name its cause: the
  // end of its output and, when ZELTRA_DEBUG_LOG names a file, of its
  // debug log.
  QString lastWords(int chars = 3000) {
    QString words = "the program " +
                    (app.state() == QProcess::NotRunning ? QString("ended (exit code %1)").arg(app.exitCode())
                                                         : QStringLiteral("runs")) +
                    "; the end of its output:\n" + QString::fromUtf8(unread().right(chars));
    const QString log = env.value("ZELTRA_DEBUG_LOG");
    if (QFileInfo(log).isFile()) words += "\nthe end of its debug log:\n" + fileTail(log, chars);
    return words;
  }
  // Says on stderr that `what` did not come about, and what the program
  // said last.
  void report(const QString &what) {
    std::fprintf(stderr, "%s; %s\n", qPrintable(what), qPrintable(lastWords()));
  }

  std::unique_ptr<ChildProcess> xvfb, wm;
  ChildProcess app;
  QProcessEnvironment env;
  QTemporaryDir screenDir;
  // Why start() or startWindowManager() last failed.
  QString failure;

 private:
  bool fail(const QString &why) {
    failure = why;
    return false;
  }
  static QString fileTail(const QString &path, qint64 chars) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    if (f.size() > chars) f.seek(f.size() - chars);
    return QString::fromUtf8(f.readAll());
  }
  // The program numbers its answers itself. A marker that reached no
  // window (the focus was on a window a dialog blocks) gets no answer and
  // fails its own wait; the next answer is then taken by its number rather
  // than the count sent, so one lost marker does not fail every later one.
  //
  // A marker whose answer did not come in time may still be answered later
  // (the queue was busy): the next wait first waits for that answer, as long
  // again, so it never takes it for the answer to its own marker (sent after
  // input the late one came before).
  bool answered(const QStringList &marker, const QByteArray &word, int timeoutMs) {
    int &late = word == "handled" ? handledLate : settledLate;
    if (late > 0) {
      const int owed = late;
      late = 0;
      takeAnswers(word, owed, timeoutMs);
    }
    const bool pointers = marker.value(0) == "click";
    sendingMarker = true;
    xdotool(marker);
    sendingMarker = false;
    if (takeAnswers(word, 1, timeoutMs)) {
      // The pointer's marker came after every click sent before it.
      if (pointers) pointerSent = false;
      return true;
    }
    late = 1;
    lastAnswer.clear();
    report(QString("no \"%1\" answer to the marker (%2) within %3 s")
               .arg(QString::fromUtf8(word))
               .arg(marker.join(' '))
               .arg(timeoutMs / 1000));
    return false;
  }
  // Waits until `count` answers have come since the last one taken, or some
  // have and the time is up; takes the last of them. Whether `count` came.
  bool takeAnswers(const QByteArray &word, int count, int timeoutMs) {
    int &seen = word == "handled" ? handledSeen : settledSeen;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
      // The output is kept unread for the other waits, and with the layout
      // printed at every step it grows to megabytes: the answers are looked
      // for from its end back to the last one seen, never through all of it.
      const QByteArray text = unread();
      const qsizetype whole = text.lastIndexOf('\n') + 1;
      const QByteArray lead = '\n' + word + ' ';
      // The answers after `seen`, newest first.
      QList<QByteArray> fresh;
      for (qsizetype at = whole - 1; at > 0;) {
        const qsizetype found = text.lastIndexOf(lead, at - 1);
        const qsizetype start = found < 0 ? (text.startsWith(lead.mid(1)) ? 0 : -1) : found + 1;
        if (start < 0) break;
        const QByteArray line = text.mid(start, text.indexOf('\n', start) - start);
        if (line.mid(word.size() + 1).split(' ').value(0).toInt() <= seen) break;
        fresh << line;
        if (start == 0) break;
        at = found;
      }
      const bool timeUp = clock.elapsed() > timeoutMs || app.state() == QProcess::NotRunning;
      if (fresh.size() >= count || (timeUp && !fresh.isEmpty())) {
        // One marker answered after another: the newer answer is the one
        // waited for.
        const QByteArray &taken = fresh.size() >= count ? fresh[fresh.size() - count] : fresh.front();
        seen = taken.mid(word.size() + 1).split(' ').value(0).toInt();
        lastAnswer = taken;
        return fresh.size() >= count;
      }
      if (timeUp) return false;
      app.waitForReadyRead(50);
    }
  }
  // Whether the next marker should be the pointer's: a window manager runs
  // (it may hold clicks back), a button was pressed or released since the
  // last pointer's marker, and the pointer is over the client area of the
  // program's one window shown. With a second window of the program shown
  // (a dialog, which blocks the main window's input, or a menu, which a
  // press outside would close) the key is sent, as it is when the pointer
  // is elsewhere: the press would reach nothing that answers.
  bool pointerMarkerFits() {
    if (!pointerSent || buttonsHeld > 0 || !wm || wm->state() != QProcess::Running ||
        app.state() != QProcess::Running)
      return false;
    const QStringList shown = xdotool({"search", "--onlyvisible", "--pid", QString::number(app.processId())})
                                  .split('\n', Qt::SkipEmptyParts);
    if (shown.size() != 1) return false;
    // Where the pointer is on the screen (the window xdotool names there is
    // the window manager's frame round the program's).
    QMap<QString, QString> pointer;
    for (const QString &line : xdotool({"getmouselocation", "--shell"}).split('\n'))
      pointer[line.section('=', 0, 0)] = line.section('=', 1);
    return pointer.contains("X") &&
           windowRect(shown[0]).contains(pointer.value("X").toInt(), pointer.value("Y").toInt());
  }
  bool pointerSent = false, sendingMarker = false;
  // Buttons pressed and not yet released (a drag under way): a marker press
  // then would come in the middle of it, so the key is sent.
  int buttonsHeld = 0;
  int handledSeen = 0, settledSeen = 0;
  // Markers sent whose answers did not come in time.
  int handledLate = 0, settledLate = 0;
  QByteArray lastAnswer;
};

// The working copy the program reports when it opens a project.
// Where the program, started with ZELTRA_PRINT_LAYOUT set, last said a region
// of its window lies ("layout NAME X Y WIDTH HEIGHT", printed at every layout);
// empty when it said nothing.
inline QRect printedRegion(const QByteArray &output, const QByteArray &name) {
  QRect region;
  for (const QByteArray &line : output.split('\n')) {
    const QList<QByteArray> f = line.trimmed().split(' ');
    if (f.size() == 6 && f[0] == "layout" && f[1] == name)
      region = QRect(f[2].toInt(), f[3].toInt(), f[4].toInt(), f[5].toInt());
  }
  return region;
}

// Whether every change the program made to the working copies in the
// temporary folder `temp` is past the point a killed run is rolled back to:
// no journal beside a copy still holds a log of changes not yet committed.
inline bool journalsCommitted(const QString &temp) {
  QDirIterator it(temp, {QStringLiteral("log")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext())
    if (it.next().contains(QStringLiteral(".journal/"))) return false;
  return true;
}

inline QString reportedWorkingCopy(const QByteArray &out) {
  for (const QByteArray &line : out.split('\n'))
    if (line.startsWith('/') && line.contains("/Zeltra/temp/")) return QString::fromUtf8(line.trimmed());
  return {};
}

inline void pause(int ms) {
  QTest::qWait(ms);
}

// Polls `holds` every 100 ms until it is true or the time is up.
inline bool waitUntilPolled(const std::function<bool()> &holds, int timeoutMs = 30000) {
  for (int waited = 0; waited < timeoutMs; waited += 100) {
    if (holds()) return true;
    pause(100);
  }
  return holds();
}

// Where the program last said `name` lies, once two reads with a round trip
// through the program between them agree (empty when they never did): the
// first layouts of a window still being built put its regions elsewhere (the
// whole screen at a stand-in size, then the timeline growing above the
// rest). `out` gathers what the program printed.
inline QRect settledRegion(XSession &x, QByteArray &out, const QByteArray &name) {
  QRect region;
  const bool agreed = waitUntilPolled([&] {
    const QRect first = apptest::printedRegion(out += x.app.readAllStandardOutput(), name);
    if (first.isEmpty() || !x.handled()) return false;
    region = apptest::printedRegion(out += x.app.readAllStandardOutput(), name);
    return region == first;
  });
  return agreed ? region : QRect();
}

// Pixels of `area` in `shot` that are exactly `colour`.
inline int countColour(const QImage &shot, const QRect &area, QRgb colour) {
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (shot.rect().contains(x, y) && shot.pixel(x, y) == colour) ++n;
  return n;
}

// Waits until `file` is newer than `since` (a save replaced it).
inline bool waitForNewer(const QString &file, const QDateTime &since, int timeoutMs = 30000) {
  for (int waited = 0; waited < timeoutMs; waited += 100) {
    if (QFileInfo(file).lastModified() > since) return true;
    pause(100);
  }
  return false;
}

// Waits until `holds` is true of the screen; the last screen read.
inline QImage waitForScreen(XSession &x, const std::function<bool(const QImage &)> &holds,
                            int timeoutMs = 30000) {
  QImage shown;
  for (int waited = 0; waited < timeoutMs; waited += 100) {
    shown = x.screen();
    if (!shown.isNull() && holds(shown)) return shown;
    pause(100);
  }
  x.report(QString("the screen did not show what was waited for within %1 s").arg(timeoutMs / 1000));
  return shown;
}

inline bool XSession::answerNotices(const QString &main) {
  return waitUntilPolled([&] {
    const QStringList open = otherWindows(main);
    for (const QString &w : open) {
      xdotool({"windowfocus", "--sync", w});
      xdotool({"key", "Return"});
    }
    return open.isEmpty();
  });
}

// Waits for the canvas of the project shown (the program started with
// ZELTRA_PRINT_LAYOUT set); its region in the window, empty when it never
// came or the program did not settle.
inline QRect shownCanvas(XSession &x) {
  if (!waitUntilPolled([&] { return !printedRegion(x.unread(), "canvas").isEmpty(); }, 60000)) {
    x.report("no canvas shown within 60 s");
    return {};
  }
  if (!x.settled()) return {};
  return printedRegion(x.unread(), "canvas");
}

// Starts the program on `arguments` with ZELTRA_PRINT_LAYOUT set, focuses
// its window and waits for the canvas of the project it shows: `wid` the
// window, `area` the canvas's region in it.
inline ::testing::AssertionResult launchShowingCanvas(XSession &x, const QStringList &arguments, QString &wid,
                                                      QRect &area) {
  x.env.insert("ZELTRA_PRINT_LAYOUT", "1");
  if (!x.launch(arguments)) return ::testing::AssertionFailure() << "the program did not start";
  wid = x.window();
  if (wid.isEmpty()) return ::testing::AssertionFailure() << "no window: " << x.lastWords().toStdString();
  x.xdotool({"windowfocus", "--sync", wid});
  area = shownCanvas(x);
  if (area.isEmpty()) return ::testing::AssertionFailure() << "no canvas: " << x.lastWords().toStdString();
  return ::testing::AssertionSuccess();
}

// A brush stroke across the 320 x 240 canvas shown in `area` at height `cy`,
// each point taken in before the next; the screen point of its middle.
inline QPoint strokeAcross(XSession &x, const QString &wid, const QRect &area, double cy) {
  auto at = [&](double cx) {
    const double scale = std::min(area.width() / 320.0, area.height() / 240.0);
    return QPoint(int(std::lround(area.x() + area.width() / 2.0 + (cx - 160) * scale)),
                  int(std::lround(area.y() + area.height() / 2.0 + (cy - 120) * scale)));
  };
  x.xdotool({"key", "b"});
  EXPECT_TRUE(x.settled());
  auto move = [&](double cx) {
    const QPoint p = at(cx);
    x.xdotool({"mousemove", "--window", wid, QString::number(p.x()), QString::number(p.y())});
    EXPECT_TRUE(x.handled());
  };
  move(40);
  x.xdotool({"mousedown", "1"});
  for (int cx = 46; cx <= 280; cx += 8) move(cx);
  x.xdotool({"mouseup", "1"});
  return x.windowRect(wid).topLeft() + at(160);
}

// strokeAcross, then until the screen shows the stroke (its middle dark)
// and the program has taken it all in.
inline ::testing::AssertionResult strokeShown(XSession &x, const QString &wid, const QRect &area, double cy) {
  const QPoint middle = strokeAcross(x, wid, area, cy);
  const QImage drawn = waitForScreen(x, [&](const QImage &s) { return qRed(s.pixel(middle)) < 60; });
  if (drawn.isNull() || qRed(drawn.pixel(middle)) >= 60)
    return ::testing::AssertionFailure() << "the stroke is not on the screen";
  if (!x.settled()) return ::testing::AssertionFailure() << "the program did not settle after the stroke";
  return ::testing::AssertionSuccess();
}

// Until the screen shows the window `box` drawn: less than half of it the
// dark grey of a window not yet painted.
inline ::testing::AssertionResult boxDrawn(XSession &x, const QRect &box) {
  const int dark = countColour(
      waitForScreen(
          x,
          [&](const QImage &s) { return countColour(s, box, 0xFF222222u) < box.width() * box.height() / 2; }),
      box, 0xFF222222u);
  if (dark < box.width() * box.height() / 2) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << dark << " of the " << box.width() * box.height() << " pixels of the box are not painted";
}

// The program's working copy in its temporary folder `temp` (the one folder
// there with data.txt); empty when there is none.
inline QString workingCopyIn(const QString &temp) {
  for (const QString &name : QDir(temp).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
    if (QFile::exists(temp + "/" + name + "/data.txt")) return temp + "/" + name;
  return {};
}

}  // namespace zt::apptest
