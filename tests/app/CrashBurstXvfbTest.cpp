// A kill at any instant of a burst of commands: the next start gives back the
// project as the timeline showed it after one of the commands given before
// the kill, every drawing whole and in its place, never a mixture of two.
//
// Each drawing of the project is filled with a colour of its own and labelled
// with that colour's number, so a recovered copy shows at once whether every
// file lies where its description says: the label of each drawing line names
// the colour its file must hold. The states the program went through come
// from the same burst sent to the same project in a window of this process,
// one key at a time.

#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QTest>
#include <cmath>
#include <random>

#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/XSession.h"
#include "model/ProjectFormat.h"
#include "utils/Utils.h"

namespace crash_burst_test {

using namespace zt;
using apptest::waitUntilPolled;
using apptest::XSession;

namespace {

constexpr int kDrawings = 300;

QColor colourOf(int n) {
  return QColor((n * 53) % 256, (n * 97 + 40) % 256, (n * 151 + 80) % 256);
}

// Layer 1 of kDrawings drawings, of lengths 1 to 3, each labelled with its
// colour's number; layer 2 of four.
QString makeProject(const QString &folder) {
  apptest::writeProjectBase(folder, "currentLayer:1\ncurrentDrawing:0\ncurrentFrame:0\n");
  QByteArray lines;
  for (int i = 0; i < kDrawings; ++i)
    lines += padNumber(i, 4).toLatin1() + ":" + padNumber(1 + i % 3, 4).toLatin1() + ":0:c" +
             QByteArray::number(i) + "\n";
  apptest::writeLayer(folder, 1, "Layer 1", lines);
  for (int i = 0; i < kDrawings; ++i)
    apptest::writeFilledDrawing(folder + "/0001/" + padNumber(i, 4) + ".png", colourOf(i));
  QByteArray other;
  for (int i = 0; i < 4; ++i)
    other += padNumber(i, 4).toLatin1() + ":0002:0:c" + QByteArray::number(100 + i) + "\n";
  apptest::writeLayer(folder, 2, "Layer 2", other);
  for (int i = 0; i < 4; ++i)
    apptest::writeFilledDrawing(folder + "/0002/" + padNumber(i, 4) + ".png", colourOf(100 + i));
  return folder;
}

// What the timeline shows of the drawing layers: names, lengths and labels,
// and which drawings hold a stroke (a "*" after the label).
using State = QStringList;

// Whether `got` is the state `shown`, but for strokes `shown` holds that
// `got` may lack: a stroke reaches the working copy a quiet moment after it
// is drawn, or when the artist moves to another drawing. A stroke on a
// drawing that did not hold one is a mixture.
bool sameBut(const State &got, const State &shown) {
  if (got.size() != shown.size()) return false;
  for (qsizetype l = 0; l < got.size(); ++l) {
    const QStringList a = got[l].split(' '), b = shown[l].split(' ');
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
      if (a[i] != b[i] && !(b[i].endsWith('*') && a[i] == b[i].chopped(1))) return false;
  }
  return true;
}

// What a project folder's timeline shows of its drawing layers (names,
// lengths, labels and strokes), and what is wrong with its drawing files:
// a file that does not hold its label's colour.
State stateOf(const QString &folder, QStringList *wrongFiles) {
  State s;
  for (int l = 1;; ++l) {
    const QString dir = folder + "/" + padNumber(l, 4);
    const QStringList lines = readTextFile(dir + "/layerData.txt");
    if (lines.isEmpty()) break;
    const format::LayerDataRead r = format::readLayerData(lines);
    QString line = r.name.value_or(QString()) + ":";
    const std::vector<format::DrawingLine> drawings = format::drawingsInOrder(r.drawings);
    for (size_t i = 0; i < drawings.size(); ++i) {
      const format::DrawingLine &d = drawings[i];
      const QString file = dir + "/" + format::drawingFileName(qint64(i));
      const QImage image = QImage(file).convertToFormat(QImage::Format_ARGB32);
      const QRgb pixel = image.isNull() ? 0 : image.pixel(2, 2);
      // A stroke crosses the middle, never the corner.
      const bool stroked = !image.isNull() && image.pixel(160, 120) != pixel;
      line += QString(" %1/%2%3").arg(d.length).arg(d.label, stroked ? "*" : "");
      // A new drawing has no label and is clear; every other one holds the
      // colour its label names (a duplicate takes its label with it).
      const bool fits = d.label.isEmpty()
                            ? (image.isNull() || qAlpha(pixel) == 0)
                            : (!image.isNull() && QColor(pixel) == colourOf(d.label.mid(1).toInt()));
      if (!fits)
        *wrongFiles << QString("%1/%2 (label %3, holds %4)")
                           .arg(padNumber(l, 4), lastPathComponent(file), d.label, QColor(pixel).name(QColor::HexArgb));
    }
    s << line;
  }
  return s;
}

// A key as xdotool names it, a brush stroke across the middle of the canvas
// (kStroke), or an entry of a layer's menu ("menu:LAYER:CAPTION", the
// caption as the layout prints it).
using Press = const char *;

struct Burst {
  const char *name;
  std::vector<Press> keys;
};

const Press kDelete = "shift+Delete";
const Press kRight = "Right";
const Press kLeft = "Left";
const Press kAddAfter = "shift+F7";
const Press kAddAtPlayhead = "F7";
const Press kDuplicate = "shift+F6";
const Press kMoveForward = "ctrl+Right";
const Press kMoveBack = "ctrl+Left";
const Press kLonger = "equal";
const Press kShorter = "minus";
const Press kUndo = "ctrl+z";
const Press kRedo = "ctrl+shift+z";
const Press kStroke = "stroke";
const Press kDeleteLayer2 = "menu:2:Delete_layer";
const Press kDeleteLayer1 = "menu:1:Delete_layer";

// Where the controls a burst clicks lie in the window, as the replay found
// them (the window has the same size and layout in every run).
using Places = QMap<QString, QPoint>;

QPoint middleOf(const QRect &r) {
  return r.center();
}

// The xdotool commands of a press, chained after others in one run: keys
// 2 ms apart, far quicker than fingers, yet each press stamped after the
// release before it (a release and a press of one key at the same instant
// are the server's own key repeat, which the program times itself).
QStringList commandsOf(Press p, const QString &wid, const QRect &canvas, const Places &places) {
  const QByteArray press(p);
  if (press.startsWith("menu:")) {
    const QList<QByteArray> f = press.split(':');
    const QPoint button = places.value("layerMenu" + f[1]), entry = places.value("popup:" + f[2]);
    auto click = [&](QPoint at) {
      return QStringList{"mousemove", "--window", wid, QString::number(at.x()), QString::number(at.y()), "click", "1"};
    };
    return click(button) + click(entry);
  }
  if (press != kStroke) return {"key", "--window", wid, "--delay", "2", p};
  // The 320 x 240 canvas is fitted into its region of the window.
  const double scale = std::min(canvas.width() / 320.0, canvas.height() / 240.0);
  auto at = [&](double cx) {
    return QStringList{"mousemove", "--window", wid,
                       QString::number(int(std::lround(canvas.x() + canvas.width() / 2.0 + (cx - 160) * scale))),
                       QString::number(int(std::lround(canvas.y() + canvas.height() / 2.0)))};
  };
  QStringList c = at(60) + QStringList{"mousedown", "1"};
  for (double cx = 80; cx <= 260; cx += 20) c += at(cx);
  return c + QStringList{"mouseup", "1"};
}

std::vector<Burst> bursts() {
  return {
      {"deletes", {kDelete, kDelete, kDelete, kDelete, kDelete}},
      {"deletes in the middle", {kRight, kRight, kRight, kDelete, kDelete, kLeft, kDelete, kDelete}},
      {"adds", {kAddAfter, kAddAfter, kRight, kAddAtPlayhead, kAddAfter, kLeft, kAddAfter}},
      {"moves", {kMoveForward, kMoveForward, kMoveForward, kRight, kMoveBack, kMoveBack, kMoveForward}},
      {"duplicates", {kRight, kDuplicate, kDuplicate, kRight, kRight, kDuplicate, kDelete, kDuplicate}},
      {"durations", {kLonger, kLonger, kRight, kShorter, kRight, kLonger, kRight, kRight, kShorter, kLonger}},
      {"undo and redo", {kDelete, kDelete, kAddAfter, kUndo, kUndo, kUndo, kRedo, kDuplicate, kUndo}},
      {"strokes", {kStroke, kRight, kStroke, kDelete, kStroke, kLeft, kStroke, kAddAfter, kStroke, kRight, kDelete}},
      {"layers", {kDeleteLayer2, kUndo, kDelete, kDeleteLayer1, kUndo, kRedo, kUndo, kDuplicate}},
  };
}

QString isolate(XSession &x, const QString &name) {
  const QString root = test::freshDir(name);
  x.env.insert("APPDATA", root + "/appdata");
  x.env.insert("LOCALAPPDATA", root + "/localappdata");
  return root + "/appdata/Zeltra/Recovered";
}

// The states the program goes through: the burst sent to the same project
// one key at a time, each command saved (Ctrl+S) once it has run and the
// saved project read.
// Where the clicks of the burst land is learnt on the way: each layer menu
// is opened, and its entry clicked, once the program has shown it.
std::vector<State> statesThrough(const QString &project, const Burst &burst, int trial, Places *places) {
  std::vector<State> states;
  XSession x;
  if (!x.start()) return states;
  isolate(x, QString("crashburst-replay-%1").arg(trial));
  const QString folder = test::freshDir(QString("crashburst-replayed-%1").arg(trial)) + "/Burst.zt";
  copyDirSync(project, folder);
  QString wid;
  QRect area;
  if (!apptest::launchShowingCanvas(x, {folder}, wid, area)) return states;
  QStringList wrong;
  states.push_back(stateOf(folder, &wrong));
  x.xdotool({"key", "--window", wid, "b"});
  if (!x.settled()) return states;
  for (const Press &p : burst.keys) {
    if (const QList<QByteArray> f = QByteArray(p).split(':'); f.size() == 3) {
      const QRect button = apptest::printedRegion(x.app.readAllStandardOutput(), "layerMenu" + f[1]);
      if (button.isEmpty()) return states;
      places->insert("layerMenu" + f[1], middleOf(button));
      x.xdotool({"mousemove", "--window", wid, QString::number(middleOf(button).x()),
                 QString::number(middleOf(button).y()), "click", "1"});
      QByteArray out;
      if (!waitUntilPolled([&] { return !apptest::printedRegion(out += x.app.readAllStandardOutput(), "popup:" + f[2]).isEmpty(); }))
        return states;
      places->insert("popup:" + f[2], middleOf(apptest::printedRegion(out, "popup:" + f[2])));
      x.xdotool({"mousemove", "--window", wid, QString::number(places->value("popup:" + f[2]).x()),
                 QString::number(places->value("popup:" + f[2]).y()), "click", "1"});
    } else {
      x.xdotool(commandsOf(p, wid, area, *places));
    }
    if (!x.settled()) return states;
    x.xdotool({"key", "--window", wid, "ctrl+s"});
    if (!x.settled()) return states;
    states.push_back(stateOf(folder, &wrong));
  }
  EXPECT_TRUE(wrong.isEmpty()) << "saved: " << wrong.join(", ").toStdString();
  XSession::stop(x.app);
  return states;
}

struct Trial {
  bool ran = false;
  QString failure;
  State recovered;
  // The command after which the recovered state is (the latest such), or -1.
  int matchIn(const std::vector<State> &states) const {
    for (size_t i = states.size(); i-- > 0;)
      if (states[i] == recovered) return int(i);
    for (size_t i = states.size(); i-- > 0;)
      if (sameBut(recovered, states[i])) return int(i);
    return -1;
  }
};

// One burst against the real program, killed `killAfterMs` after the keys
// were sent, then a second start: what it recovered.
Trial runTrial(const Burst &burst, const QString &project, const Places &places, int killAfterMs, int trial) {
  Trial t;
  XSession x;
  if (!x.start()) {
    t.failure = "the X server did not start";
    return t;
  }
  const QString recovered = isolate(x, QString("crashburst-%1").arg(trial));
  const QString folder = test::freshDir(QString("crashburst-project-%1").arg(trial)) + "/Burst.zt";
  copyDirSync(project, folder);
  QString wid;
  QRect area;
  if (const auto shown = apptest::launchShowingCanvas(x, {folder}, wid, area); !shown) {
    t.failure = QString::fromStdString(shown.message());
    return t;
  }
  x.xdotool({"key", "--window", wid, "b"});
  if (!x.settled()) {
    t.failure = "the brush was not taken";
    return t;
  }
  // The whole burst in one run of xdotool, with no pause.
  QStringList commands;
  for (const Press &p : burst.keys) commands += commandsOf(p, wid, area, places);
  x.xdotool(commands);
  QElapsedTimer since;
  since.start();
  while (since.elapsed() < killAfterMs) QTest::qWait(1);
  ::kill(pid_t(x.app.processId()), SIGKILL);
  x.app.waitForFinished(60000);

  // The next start keeps what the killed run left.
  if (!x.launch({}) || x.window().isEmpty()) {
    t.failure = "the program did not start again";
    return t;
  }
  XSession::stop(x.app);
  t.ran = true;
  const QStringList kept = QDir(recovered).entryList({"Burst *.zt"}, QDir::Dirs);
  // Nothing kept: the killed run had changed nothing the project lacks.
  const QString from = kept.isEmpty() ? folder : recovered + "/" + kept.first();
  if (kept.size() > 1) t.failure = "more than one copy was kept";
  QStringList wrong;
  t.recovered = stateOf(from, &wrong);
  if (!wrong.isEmpty()) t.failure += " files not where their lines say: " + wrong.join(", ");
  return t;
}

}  // namespace

// Each burst, sent as fast as keys go, is ended by kill -9 at a seeded random
// instant from a few milliseconds to a second after it was sent. A longer run
// of the same: scripts/crash-bursts.sh.
TEST(CrashBurstXvfb, AKillAtAnyInstantRecoversAStateTheTimelineShowed) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const int rounds = qEnvironmentVariableIsSet("ZELTRA_CRASH_ROUNDS") ? qEnvironmentVariableIntValue("ZELTRA_CRASH_ROUNDS") : 1;
  const unsigned seed = qEnvironmentVariableIsSet("ZELTRA_CRASH_SEED")
                            ? unsigned(qEnvironmentVariableIntValue("ZELTRA_CRASH_SEED"))
                            : 20261218u;
  std::mt19937 random(seed);
  const QString project = makeProject(test::freshDir("crashburst") + "/Burst.zt");
  int trials = 0, matched = 0, worstLoss = 0;
  for (const Burst &burst : bursts()) {
    // ZELTRA_CRASH_ONLY names one burst to try alone.
    if (qEnvironmentVariableIsSet("ZELTRA_CRASH_ONLY") && qgetenv("ZELTRA_CRASH_ONLY") != burst.name) continue;
    SCOPED_TRACE(burst.name);
    Places places;
    const std::vector<State> states = statesThrough(project, burst, trials, &places);
    ASSERT_EQ(states.size(), burst.keys.size() + 1);
    for (int round = 0; round < rounds; ++round) {
      const int killAfter = std::uniform_int_distribution<int>(3, 1000)(random);
      const Trial t = runTrial(burst, project, places, killAfter, trials);
      ++trials;
      ASSERT_TRUE(t.ran) << t.failure.toStdString();
      const int at = t.matchIn(states);
      EXPECT_TRUE(t.failure.isEmpty() && at >= 0)
          << burst.name << ", killed after " << killAfter << " ms:" << t.failure.toStdString()
          << (at < 0 ? " a state the program never showed: " + t.recovered.join(" | ").toStdString() : "")
          << [&] {
               std::string all;
               for (const State &st : states) all += "\n  shown: " + st.join(" | ").toStdString();
               return at < 0 ? all : std::string();
             }();
      if (at >= 0 && t.failure.isEmpty()) {
        ++matched;
        // The commands given that the recovered copy lacks.
        worstLoss = std::max(worstLoss, int(states.size()) - 1 - at);
      }
    }
  }
  std::printf("crash bursts: %d trials, %d recoveries matched, worst loss %d commands\n", trials, matched,
              worstLoss);
}

}  // namespace crash_burst_test
