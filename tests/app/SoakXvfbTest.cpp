// A long session of random but valid user input on the real program under a
// virtual X server: strokes, keys, fields, dialogs, playback, undo, switching
// between two projects and saves, with a marker every few seconds that the
// program must answer within 5 s; at the end both projects are saved, the
// program quits, and what it saved is checked against what it showed.
//
// Not part of the test run (it is disabled): scripts/soak.sh runs it for the
// minutes asked (ZELTRA_SOAK_MINUTES, 20 by default; ZELTRA_SOAK_SEED repeats
// a run's choices) and it prints the figure lines
//   figure: soak_markers_answered = ANSWERED/SENT
//   figure: soak_longest_marker_wait = SECONDS s

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <cctype>
#include <cstdio>
#include <functional>
#include <utility>

#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/XSession.h"

namespace soak_xvfb_test {

using namespace zt;
using apptest::XSession;

namespace {

constexpr int canvasW = 480, canvasH = 360;
constexpr int markerLimitMs = 5000;

// A white Background and two drawing layers of a few drawings.
QString makeProject(const QString &folder) {
  apptest::writeProjectBase(folder, "currentLayer:1\ncurrentDrawing:0\ncurrentFrame:0\n", "12.0",
                            {canvasW, canvasH});
  apptest::writeLayer(folder, 1, "Ink", "0000:0002:0:\n0001:0002:0:\n0002:0002:0:\n");
  apptest::writeLayer(folder, 2, "Colour", "0000:0006:0:\n");
  QImage clear(canvasW, canvasH, QImage::Format_ARGB32);
  clear.fill(Qt::transparent);
  for (int i = 0; i < 3; ++i) clear.save(folder + QString("/0001/%1.png").arg(i, 4, 10, QLatin1Char('0')));
  clear.save(folder + "/0002/0000.png");
  return folder;
}

// What a saved project holds: its layers, and its drawings with whether
// each one's picture is there and decodes at the canvas's size.
struct Saved {
  int layers = 0;
  int drawings = 0;
  QStringList faults;
};

Saved readSaved(const QString &folder) {
  Saved s;
  if (!QFile::exists(folder + "/data.txt")) s.faults << "no data.txt";
  for (int layer = 0;; ++layer) {
    const QString dir = folder + QString("/%1").arg(layer, 4, 10, QLatin1Char('0'));
    QFile f(dir + "/layerData.txt");
    if (!f.open(QIODevice::ReadOnly)) break;
    ++s.layers;
    for (const QByteArray &line : f.readAll().split('\n')) {
      if (line.size() < 5 || line[4] != ':' || !std::isdigit(uchar(line[0]))) continue;
      ++s.drawings;
      const QString png = dir + "/" + QString::fromLatin1(line.left(4)) + ".png";
      const QImage image(png);
      if (image.isNull())
        s.faults << png + " is missing or does not decode";
      else if (image.size() != QSize(canvasW, canvasH))
        s.faults << png + " is not of the canvas's size";
    }
  }
  return s;
}

// The program's output read as it comes: where it last said its regions
// lie, what its last screen layout showed, and the menu entries it listed.
class Output {
 public:
  explicit Output(XSession &x) : x_(x) {}
  // Takes in what the program printed since the last call.
  void drain() {
    carry_ += x_.app.readAll();
    const qsizetype end = carry_.lastIndexOf('\n');
    if (end < 0) return;
    const QByteArray whole = carry_.left(end + 1);
    carry_.remove(0, end + 1);
    for (const QByteArray &line : whole.split('\n')) {
      if (line == "layout end") {
        shown_ = block_;
        block_.clear();
        trail_ += shown_.contains("colorColumn") ? 'C' : '-';
        continue;
      }
      const QList<QByteArray> f = line.trimmed().split(' ');
      if (f.size() == 6 && f[0] == "layout") {
        const QRect r(f[2].toInt(), f[3].toInt(), f[4].toInt(), f[5].toInt());
        regions_[f[1]] = r;
        block_.insert(f[1]);
        if (f[1].startsWith("popup:")) popups_[f[1].mid(6)] = r;
      } else if (line.startsWith("settled ") && line.contains(" keys 0")) {
        // Kept for the report: where the keys were instead.
        std::printf("soak: the program answered: %s\n", line.constData());
      } else if (!line.isEmpty() && !line.startsWith("handled ") && !line.startsWith("settled ")) {
        said_ += line + '\n';
        if (said_.size() > 20000) said_ = said_.right(10000);
      }
    }
  }
  QRect region(const QByteArray &name) const { return regions_.value(name); }
  bool shown(const QByteArray &name) const { return shown_.contains(name); }
  // Menu entries listed since forgetPopups().
  const QMap<QByteArray, QRect> &popups() const { return popups_; }
  void forgetPopups() { popups_.clear(); }
  // Until the program says again where `name` lies.
  void forget(const QByteArray &name) { regions_.remove(name); }
  QByteArray said() const { return said_; }
  // Whether each whole layout printed since the last call showed the
  // colour column ('C') or not ('-').
  QByteArray takeTrail() { return std::exchange(trail_, {}); }

 private:
  XSession &x_;
  QByteArray carry_, said_, trail_;
  QMap<QByteArray, QRect> regions_, popups_;
  QSet<QByteArray> block_, shown_;
};

}  // namespace

TEST(SoakXvfb, DISABLED_RandomUserInputForMinutes) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const double minutes = qEnvironmentVariableIsSet("ZELTRA_SOAK_MINUTES")
                             ? qEnvironmentVariable("ZELTRA_SOAK_MINUTES").toDouble()
                             : 20.0;
  const quint32 seed = qEnvironmentVariableIsSet("ZELTRA_SOAK_SEED")
                           ? qEnvironmentVariable("ZELTRA_SOAK_SEED").toUInt()
                           : quint32(QDateTime::currentMSecsSinceEpoch());
  std::printf("soak: %.1f minutes, seed %u\n", minutes, seed);
  std::fflush(stdout);
  QRandomGenerator random(seed);
  auto pick = [&](int n) { return int(random.bounded(n)); };

  const QString place = test::freshDir("soak");
  const QStringList projects{makeProject(place + "/Walk.zt"), makeProject(place + "/Jump.zt")};
  const QStringList names{"Walk", "Jump"};

  XSession x;
  ASSERT_TRUE(x.start());
  x.env.insert("ZELTRA_PRINT_LAYOUT", "1");
  ASSERT_TRUE(x.launch({projects[0]}));
  const QString wid = x.window();
  ASSERT_FALSE(wid.isEmpty());
  Output out(x);
  ASSERT_TRUE(apptest::waitUntilPolled(
      [&] {
        out.drain();
        return !out.region("canvas").isEmpty();
      },
      60000))
      << out.said().constData();
  ASSERT_TRUE(x.ready()) << "the program did not take the keys";
  // The second project, opened as from a file manager: the running program
  // takes it over from the second start.
  {
    QProcess second;
    second.setProcessEnvironment(x.env);
    second.start(XSession::program(), {projects[1]});
    ASSERT_TRUE(second.waitForFinished(60000));
  }
  auto workingCopies = [&] {
    QSet<QByteArray> copies;
    for (const QByteArray &line : out.said().split('\n'))
      if (line.startsWith('/') && line.contains("/Zeltra/temp/")) copies.insert(line.trimmed());
    return copies.size();
  };
  ASSERT_TRUE(apptest::waitUntilPolled(
      [&] {
        out.drain();
        return workingCopies() >= 2;
      },
      60000))
      << "the second project did not open: " << out.said().constData();
  ASSERT_TRUE(x.ready()) << "the program did not take the keys with two projects open";
  int current = 1;
  const QMap<QString, int> g = x.geometry(wid);
  const QPoint origin(g.value("X"), g.value("Y"));
  auto onScreen = [&](const QByteArray &name) {
    out.drain();
    return out.region(name).translated(origin);
  };

  // ---- the markers --------------------------------------------------------------------------
  int sent = 0, inTime = 0, keysLost = 0;
  qint64 longest = 0;
  QStringList late;
  QString lastAction = "the start";
  // The last moves, with when each began, for the report of a failure.
  QStringList recent;
  QElapsedTimer session;
  session.start();
  auto history = [&] {
    return QString("at %1 s, after: %2")
        .arg(double(session.elapsed()) / 1000.0, 0, 'f', 1)
        .arg(recent.join(", "))
        .toStdString();
  };
  QMap<QString, int> done;
  // With the program's debug log in a file, the soak's own steps go into it
  // too, so that what the program did can be read beside what it was given.
  QFile trace(qEnvironmentVariable("ZELTRA_DEBUG_LOG"));
  if (!trace.fileName().isEmpty() && trace.fileName() != "1" &&
      trace.fileName().compare("stderr", Qt::CaseInsensitive))
    (void)trace.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
  auto note = [&](const QString &what) {
    if (!trace.isOpen()) return;
    trace.write((QDateTime::currentDateTime().toString("HH:mm:ss.zzz ") + "soak: " + what + '\n').toUtf8());
    trace.flush();
  };
  const QString shots = qEnvironmentVariable("ZELTRA_TEST_SHOTS", test::freshDir("soak-shots"));
  // The figures, however the run ends.
  struct Report {
    std::function<void()> print;
    ~Report() { print(); }
  } report{[&] {
    QStringList summary;
    for (auto it = done.begin(); it != done.end(); ++it)
      summary << QString("%1 %2").arg(it.value()).arg(it.key());
    std::printf("soak: %s\n", qPrintable(summary.join(", ")));
    for (const QString &l : late) std::printf("soak: %s\n", qPrintable(l));
    std::printf("figure: soak_markers_answered = %d/%d\n", inTime, sent);
    std::printf("figure: soak_longest_marker_wait = %.2f s\n", double(longest) / 1000.0);
    std::fflush(stdout);
  }};
  // What the screen shows now, kept in a file named after `what`.
  int shotCount = 0;
  auto shot = [&](const QString &what) {
    const QString file = shots + QString("/%1-%2.png").arg(what).arg(++shotCount);
    x.screen().save(file);
    return file.toStdString();
  };
  // A marker: answered within 5 s, and the window has the keys after it.
  auto marker = [&]() -> bool {
    out.drain();
    ++sent;
    QElapsedTimer clock;
    clock.start();
    note(QString("marker %1 sent").arg(sent));
    const bool answered = x.settled(120000);
    const qint64 waited = clock.elapsed();
    note(QString("marker %1 %2 after %3 ms")
             .arg(sent)
             .arg(answered ? "answered" : "not answered")
             .arg(waited));
    longest = std::max(longest, waited);
    if (answered && waited <= markerLimitMs) {
      ++inTime;
    } else {
      const QString shot = shots + QString("/marker-%1.png").arg(sent);
      x.screen().save(shot);
      late << QString("marker %1 after %2: %3 (the screen: %4)")
                  .arg(sent)
                  .arg(lastAction, answered ? QString("%1 ms").arg(waited) : QString("no answer"), shot);
    }
    if (answered && x.marker("keys") != 1) {
      ++keysLost;
      const QString shot = shots + QString("/keys-%1.png").arg(sent);
      x.screen().save(shot);
      late << QString("marker %1 after %2: the window did not have the keys (the screen: %3) %4")
                  .arg(sent)
                  .arg(lastAction, shot, QString::fromStdString(history()));
      // As a user would: a click on the title bar gives them back.
      x.xdotool({"windowfocus", "--sync", wid});
    }
    return answered;
  };

  // ---- the user's moves ---------------------------------------------------------------------
  auto move = [&](QPoint p) { x.xdotool({"mousemove", QString::number(p.x()), QString::number(p.y())}); };
  auto click = [&](QPoint p) {
    note(QString("click at %1,%2").arg(p.x()).arg(p.y()));
    move(p);
    x.xdotool({"click", "1"});
  };
  auto key = [&](const QString &k) { x.xdotool({"key", k}); };
  auto stroke = [&] {
    const QRect c = onScreen("canvas").adjusted(60, 60, -60, -60);
    if (c.isEmpty()) return;
    auto anywhere = [&] { return QPoint(c.left() + pick(c.width()), c.top() + pick(c.height())); };
    QStringList args{"mousemove"};
    QPoint p = anywhere();
    args << QString::number(p.x()) << QString::number(p.y()) << "mousedown"
         << "1";
    for (int i = 0, n = 4 + pick(12); i < n; ++i) {
      p = anywhere();
      args << "mousemove" << QString::number(p.x()) << QString::number(p.y());
    }
    args << "mouseup"
         << "1";
    x.xdotool(args);
  };
  auto playback = [&] {
    key("Return");
    if (!marker()) return;
    QTest::qWait(200 + pick(1500));  // a user watches a moment
    key("Return");
    // Stopped, whatever the moment it stopped at.
    for (int i = 0; i < 3 && marker() && x.marker("playing") == 1; ++i) key("Return");
  };
  auto nameBox = [&] {
    const QByteArray name = "layerName" + QByteArray::number(1 + pick(2));
    const QRect box = onScreen(name);
    if (box.isEmpty()) return;
    click(box.center());
    if (!x.handled()) return;
    x.xdotool({"key", "ctrl+a"});
    x.xdotool({"type", "--delay", "20", QString("L%1").arg(pick(100))});
    key(pick(4) == 0 ? "Escape" : "Return");
  };
  auto brushSize = [&] {
    const QRect field = onScreen("brushSizeSlider");
    if (field.isEmpty()) return;
    // Its "<" or ">".
    click(QPoint(pick(2) ? field.right() - 6 : field.left() + 6, field.center().y()));
  };
  // The colour column opened and closed with two quick clicks on the swatch:
  // the second click is never lost.
  auto colourTwice = [&] {
    const QRect swatch = onScreen("colorSwatch");
    if (swatch.isEmpty()) return;
    const bool before = out.shown("colorColumn");
    out.takeTrail();
    move(swatch.center());
    x.xdotool({"click", "--repeat", "2", "--delay", QString::number(40 + pick(120)), "1"});
    if (!marker()) return;
    out.drain();
    EXPECT_EQ(out.shown("colorColumn"), before)
        << "two quick clicks on the swatch left the column " << (before ? "closed" : "open") << " "
        << history() << "; the layouts since: " << out.takeTrail().constData()
        << " (the screen: " << shot("swatch") << ")";
  };
  // The new project dialog, looked at and cancelled: Escape once it is up.
  auto newProjectDialog = [&] {
    out.drain();
    out.forget("popup");
    key("ctrl+n");
    const bool up = apptest::waitUntilPolled(
        [&] {
          out.drain();
          return !out.region("popup").isEmpty();
        },
        20000);
    EXPECT_TRUE(up) << "Ctrl+N showed no dialog " << history() << " (the screen: " << shot("ctrl-n") << ")";
    key("Escape");
    marker();
  };
  auto openPanel = [&] {
    key("ctrl+o");
    auto others = [&] {
      int n = 0;
      for (const QString &w : x.xdotool({"search", "--onlyvisible", "--name", "."}).split('\n'))
        if (!w.isEmpty() && w != wid) ++n;
      return n;
    };
    QString panel;
    if (!apptest::waitUntilPolled(
            [&] {
              for (const QString &w : x.xdotool({"search", "--onlyvisible", "--name", "."}).split('\n'))
                if (!w.isEmpty() && w != wid) panel = w;
              return !panel.isEmpty();
            },
            20000))
      return;
    // Escape once the panel has the keys (on a busy machine it shows before).
    x.xdotool({"windowfocus", "--sync", panel});
    key("Escape");
    apptest::waitUntilPolled([&] { return others() == 0; }, 60000);
  };
  // The project switcher sits in the middle between the menus and the
  // window's buttons; its list names the open projects.
  auto switchProject = [&](int to) {
    const QRect left = onScreen("leftDragArea"), right = onScreen("rightDragArea");
    if (left.isEmpty() || right.isEmpty()) return false;
    out.forgetPopups();
    click(QPoint((left.left() + right.right()) / 2, left.center().y()));
    QRect entry;
    apptest::waitUntilPolled(
        [&] {
          out.drain();
          for (auto it = out.popups().begin(); it != out.popups().end(); ++it)
            if (it.key().endsWith(names[to].toUtf8())) entry = it.value();
          return !entry.isEmpty();
        },
        10000);
    if (entry.isEmpty()) {
      ADD_FAILURE() << "the project switcher listed no " << names[to].toStdString();
      // A second click on the switcher closes its list.
      click(QPoint((left.left() + right.right()) / 2, left.center().y()));
      marker();
      return false;
    }
    click(entry.translated(origin).center());
    if (!marker()) return false;
    current = to;
    return true;
  };

  struct Move {
    const char *name;
    int weight;
    std::function<void()> run;
  };
  int saves = 0, strokes = 0;
  const std::vector<Move> moves{
      {"stroke", 8, [&] { stroke(), ++strokes; }},
      {"tool key", 3, [&] { key(pick(3) ? "b" : "e"); }},
      {"step", 3, [&] { key(pick(2) ? "Right" : "Left"); }},
      {"new drawing", 2, [&] { key("shift+F7"); }},
      {"retime", 2, [&] { key(pick(2) ? "equal" : "minus"); }},
      {"undo", 3, [&] { key("ctrl+z"); }},
      {"redo", 2, [&] { key("ctrl+shift+z"); }},
      {"playback", 2, playback},
      {"name box", 1, nameBox},
      {"brush size field", 1, brushSize},
      {"colour swatch twice", 1, colourTwice},
      {"new project dialog", 1, newProjectDialog},
      {"open panel", 1, openPanel},
      {"switch project", 1, [&] { switchProject(1 - current); }},
      {"save", 1, [&] { key("ctrl+s"), ++saves; }},
  };
  int total = 0;
  for (const Move &m : moves) total += m.weight;

  QElapsedTimer sinceMarker;
  sinceMarker.start();
  const qint64 length = qint64(minutes * 60000);
  while (session.elapsed() < length && x.app.state() == QProcess::Running) {
    int r = pick(total);
    const Move *m = &moves.front();
    for (const Move &candidate : moves) {
      if (r < candidate.weight) {
        m = &candidate;
        break;
      }
      r -= candidate.weight;
    }
    lastAction = m->name;
    recent << QString("%1 (%2 s)").arg(m->name).arg(double(session.elapsed()) / 1000.0, 0, 'f', 1);
    if (recent.size() > 8) recent.removeFirst();
    note(QString("move: ") + m->name);
    m->run();
    ++done[m->name];
    // A hand's pace: a user's moves come a moment apart, not a score of
    // them within a second.
    QTest::qWait(150 + pick(350));
    // A marker every few seconds, as a user who waits for the screen would.
    if (sinceMarker.elapsed() > 2000 + pick(2000)) {
      marker();
      sinceMarker.restart();
    }
  }
  ASSERT_EQ(x.app.state(), QProcess::Running) << "the program ended: " << out.said().right(3000).constData();

  // ---- the end: both projects saved, the program quits ---------------------------------------
  lastAction = "the end";
  struct Shown {
    int layers = -1, drawings = -1;
  } shown[2];
  for (int round = 0; round < 2; ++round) {
    if (round == 1 && !switchProject(1 - current)) ADD_FAILURE() << "could not switch projects at the end";
    key("ctrl+s");
    ASSERT_TRUE(marker()) << "the save at the end did not finish: " << out.said().right(3000).constData();
    if (x.marker("playing") == 1) {
      key("Return");
      ASSERT_TRUE(marker());
      key("ctrl+s");
      ASSERT_TRUE(marker());
    }
    shown[current] = {x.marker("layers"), x.marker("drawings")};
  }
  key("alt+F4");
  EXPECT_TRUE(x.app.waitForFinished(60000)) << "Alt+F4 did not quit: " << out.said().right(3000).constData();

  // ---- what was saved -----------------------------------------------------------------------
  for (int p = 0; p < 2; ++p) {
    SCOPED_TRACE(names[p].toStdString());
    const Saved saved = readSaved(projects[p]);
    EXPECT_TRUE(saved.faults.isEmpty()) << saved.faults.join('\n').toStdString();
    EXPECT_EQ(saved.layers, shown[p].layers) << "layers saved and shown";
    EXPECT_EQ(saved.drawings, shown[p].drawings) << "drawings saved and shown";
    // It opens again, showing what was saved.
    ASSERT_TRUE(x.launch({projects[p]}));
    ASSERT_FALSE(x.window().isEmpty());
    ASSERT_TRUE(x.ready()) << names[p].toStdString() << " did not open again";
    EXPECT_EQ(x.marker("layers"), saved.layers);
    EXPECT_EQ(x.marker("drawings"), saved.drawings);
    key("alt+F4");
    EXPECT_TRUE(x.app.waitForFinished(60000));
  }

  EXPECT_EQ(inTime, sent) << late.join('\n').toStdString();
  EXPECT_EQ(keysLost, 0);
}

}  // namespace soak_xvfb_test
