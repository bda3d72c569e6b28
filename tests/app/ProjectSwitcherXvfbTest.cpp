// The project switcher's list driven through the real window under a virtual
// X server: an entry clicked as soon as the list is up switches to that
// project and closes the list, also while a step the keys started just
// before still holds the window.

#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QSet>

#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/XSession.h"

namespace project_switcher_xvfb_test {

using namespace zt;
using apptest::XSession;

namespace {

// A Background and `inkLayers` layers of two drawings: the layer count
// tells which project is shown.
QString makeProject(const QString &folder, int inkLayers) {
  apptest::writeProjectBase(folder, "currentLayer:1\ncurrentDrawing:0\ncurrentFrame:0\n", "12.0", {480, 360});
  for (int layer = 1; layer <= inkLayers; ++layer) {
    apptest::writeLayer(folder, layer, "Ink" + QByteArray::number(layer), "0000:0002:0:\n0001:0002:0:\n");
    apptest::writeFilledDrawing(folder + QString("/%1/0000.png").arg(layer, 4, 10, QLatin1Char('0')));
    apptest::writeFilledDrawing(folder + QString("/%1/0001.png").arg(layer, 4, 10, QLatin1Char('0')));
  }
  return folder;
}

// Where the last printed entry of an open list whose caption ends with
// `name` lies, in the window's pixels (empty when none was printed).
QRect entryOf(const QByteArray &output, const QByteArray &name) {
  QRect r;
  for (const QByteArray &line : output.split('\n')) {
    const QList<QByteArray> f = line.trimmed().split(' ');
    if (f.size() == 6 && f[0] == "layout" && f[1].startsWith("popup:") && f[1].endsWith(name))
      r = QRect(f[2].toInt(), f[3].toInt(), f[4].toInt(), f[5].toInt());
  }
  return r;
}

// The working copies whose folder the program printed, from its whole
// lines only (a line still being written is no folder yet).
QSet<QByteArray> workingCopies(const QByteArray &output) {
  QSet<QByteArray> copies;
  for (const QByteArray &line : output.left(output.lastIndexOf('\n') + 1).split('\n'))
    if (line.startsWith('/') && line.contains("/Zeltra/temp/")) copies.insert(line.trimmed());
  return copies;
}

}  // namespace

TEST(ProjectSwitcherXvfb, AnEntryClickedAtOnceSwitchesAndClosesTheList) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const QString place = test::freshDir("switcher");
  const QStringList projects{makeProject(place + "/Walk.zt", 1), makeProject(place + "/Jump.zt", 2)};
  const QList<QByteArray> names{"Walk", "Jump"};
  const int layers[2] = {2, 3};

  XSession x;
  const QString wid = x.openFocused({projects[0]});
  ASSERT_FALSE(wid.isEmpty());
  ASSERT_TRUE(x.ready()) << "the program did not take the keys";
  {
    QProcess second;
    second.setProcessEnvironment(x.env);
    second.start(XSession::program(), {projects[1]});
    ASSERT_TRUE(second.waitForFinished(60000));
  }
  // Each open prints its working copy's folder as a line of its own, from
  // inside the open: once Jump's is printed, its open is under way, and the
  // marker that ready() sends waits for its end. (The lines naming files
  // inside a working copy do not count: Walk's open alone prints several.)
  QByteArray said;
  ASSERT_TRUE(apptest::waitUntilPolled(
      [&] {
        said += x.app.readAll();
        return workingCopies(said).size() >= 2;
      },
      60000))
      << said.constData();
  ASSERT_TRUE(x.ready()) << "the program did not take the keys with two projects open";
  ASSERT_EQ(x.marker("layers"), layers[1]) << "Jump is not shown once its open is over";
  said += x.app.readAll();
  const QMap<QString, int> g = x.geometry(wid);
  const QPoint origin(g.value("X"), g.value("Y"));
  const QRect left = apptest::printedRegion(said, "leftDragArea"),
              right = apptest::printedRegion(said, "rightDragArea");
  ASSERT_FALSE(left.isEmpty() || right.isEmpty()) << said.constData();
  const QPoint switcher = QPoint((left.left() + right.right()) / 2, left.center().y()) + origin;

  // What a user may have pressed just before: nothing, a new drawing, a
  // save (each a step that holds the window for a moment), or a burst of
  // them, whose steps still queue up while the entry is clicked (the click
  // then waits behind them, and its switch comes after them).
  const QStringList before{"",       "shift+F7", "ctrl+s", "stroke", "swatch", "shift+F7", "",
                           "stroke", "ctrl+s",   "swatch", "stroke", "ctrl+s", "swatch",   "burst",
                           "burst",  "burst",    "burst",  "burst",  "burst",  "burst"};
  const QRect canvas = apptest::printedRegion(said, "canvas").translated(origin);
  const QRect swatch = apptest::printedRegion(said, "colorSwatch").translated(origin);
  auto stroke = [&](QPoint shift) {
    if (canvas.isEmpty()) return;
    const QPoint a = canvas.center() + shift, b = a + QPoint(80, 40);
    x.xdotool({"mousemove", QString::number(a.x()), QString::number(a.y()), "mousedown", "1", "mousemove",
               QString::number(b.x()), QString::number(b.y()), "mouseup", "1"});
  };
  int current = 1;
  for (int round = 0; round < before.size(); ++round) {
    const int to = 1 - current;
    SCOPED_TRACE(QString("round %1, after \"%2\"").arg(round).arg(before[round]).toStdString());
    if (before[round] == "stroke") {
      stroke({});
    } else if (before[round] == "burst") {
      for (int i = 0; i < 3; ++i) {
        stroke(QPoint(-60 + 30 * i, -40));
        x.xdotool({"key", "shift+F7"});
      }
    } else if (before[round] == "swatch" && !swatch.isEmpty()) {
      x.xdotool({"mousemove", QString::number(swatch.center().x()), QString::number(swatch.center().y())});
      x.xdotool({"click", "--repeat", "2", "--delay", "60", "1"});
    } else if (!before[round].isEmpty()) {
      x.xdotool({"key", before[round]});
    }
    said.clear();
    x.xdotool({"mousemove", QString::number(switcher.x()), QString::number(switcher.y())});
    x.xdotool({"click", "1"});
    QRect entry;
    ASSERT_TRUE(apptest::waitUntilPolled(
        [&] {
          said += x.app.readAll();
          entry = entryOf(said, names[to]);
          return !entry.isEmpty();
        },
        30000))
        << "the list named no " << names[to].constData();
    // The project shown comes first in the list: the switch before this
    // one was made.
    EXPECT_LT(entryOf(said, names[current]).top(), entry.top()) << "the list: " << said.constData();
    const QPoint at = entry.translated(origin).center();
    x.xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())});
    x.xdotool({"click", "1"});
    // Settled only once the switch is made, however long the steps before
    // it held the click back.
    ASSERT_TRUE(x.settled());
    EXPECT_EQ(x.marker("layers"), layers[to]) << names[to].constData() << " is not shown once settled";
    EXPECT_EQ(x.marker("keys"), 1) << "the list is still open and takes the keys";
    if (x.marker("keys") != 1) x.xdotool({"key", "Escape"});
    current = to;
  }
}

}  // namespace project_switcher_xvfb_test
