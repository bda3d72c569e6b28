// Where the keys go in the real program on a virtual X server without a
// window manager: from the start without a click, after the open panel was
// cancelled, after dialogs; typed digits never rename a layer, and a name
// box that holds the keys shows it.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/XSession.h"
#include "utils/Prefs.h"

namespace focus_xvfb_test {

using namespace zt;
using apptest::XSession;

namespace {

QString makeProject(const QString &folder) {
  return apptest::writeThreeDrawingProject(folder, "currentLayer:1\ncurrentDrawing:0\ncurrentFrame:0\n");
}

QByteArray layerNames(const QString &folder) {
  QByteArray names;
  for (int i = 1; i <= 2; ++i) {
    QFile f(folder + QString("/%1/layerData.txt").arg(i, 4, 10, QChar('0')));
    if (!f.open(QIODevice::ReadOnly)) return {};
    for (const QByteArray &line : f.readAll().split('\n'))
      if (line.startsWith("layerName:")) names += line.mid(10) + ';';
  }
  return names;
}

// The visible windows other than `main` (a dialog or panel that is up).
QStringList otherWindows(XSession &x, const QString &main) {
  QStringList others;
  for (const QString &w : x.xdotool({"search", "--onlyvisible", "--name", "."}).split('\n'))
    if (!w.isEmpty() && w != main) others << w;
  return others;
}

}  // namespace

// No window manager and no click: the keys work from the start (E, then
// Ctrl+N opens the new project dialog), letters typed into the open panel
// stay there and Ctrl+O works again once it was cancelled, digits typed
// after every dialog rename no layer, and Alt+F4 quits.
TEST(FocusXvfb, WithoutAWindowManagerTheKeysWorkFromTheStartAndAfterEveryPanel) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const QString folder = makeProject(test::freshDir("focusxvfb") + "/focus.zt");
  XSession x;
  ASSERT_TRUE(x.start());
  x.env.insert("ZELTRA_PRINT_LAYOUT", "1");
  ASSERT_TRUE(x.launch({folder}));
  const QString wid = x.window();
  ASSERT_FALSE(wid.isEmpty());
  QByteArray out;
  ASSERT_TRUE(apptest::waitUntilPolled(
      [&] { return !apptest::printedRegion(out += x.app.readAllStandardOutput(), "canvas").isEmpty(); },
      60000))
      << out.constData();
  // Not a click, not a focus request from here: the program takes the keys,
  // and says so before the first one is sent.
  ASSERT_TRUE(x.ready()) << "the program did not take the keys: " << x.unread().right(2000).constData();
  // The first drawing on the screen, as a user waits for it, where the
  // canvas came to rest.
  const QRect canvas = apptest::settledRegion(x, out, "canvas");
  ASSERT_FALSE(canvas.isEmpty()) << "the canvas did not stay in one place: " << out.constData();
  const QMap<QString, int> g = x.geometry(wid);
  const QPoint middle(g.value("X") + canvas.center().x(), g.value("Y") + canvas.center().y());
  ASSERT_FALSE(apptest::waitForScreen(x, [&](const QImage &shot) {
                 return shot.pixel(middle) == qRgb(20, 0, 0);
               }).isNull());
  ASSERT_EQ(x.screen().pixel(middle), qRgb(20, 0, 0)) << "the project is not on the screen";
  const QByteArray names = layerNames(folder);
  ASSERT_EQ(names, "Layer 1;Layer 2;");
  auto key = [&](const QString &k) {
    x.xdotool({"key", k});
    EXPECT_TRUE(x.handled()) << "the program did not take in " << k.toStdString();
  };
  key("e");
  ASSERT_TRUE(x.settled());
  EXPECT_EQ(x.marker("tool"), 1) << "E at the start";

  // Ctrl+N opens the new project dialog; Escape closes it.
  const qsizetype beforeNew = out.size();
  x.xdotool({"key", "ctrl+n"});
  EXPECT_TRUE(apptest::waitUntilPolled([&] {
    out += x.app.readAllStandardOutput();
    return !apptest::printedRegion(out.mid(beforeNew), "popup").isEmpty();
  })) << "Ctrl+N at the start did nothing";
  key("Escape");
  ASSERT_TRUE(x.settled());

  // The open panel: letters typed for a path stay in it; cancelled, Ctrl+O
  // opens it again.
  for (int round = 0; round < 2; ++round) {
    x.xdotool({"key", "ctrl+o"});
    ASSERT_TRUE(apptest::waitUntilPolled([&] { return !otherWindows(x, wid).isEmpty(); }))
        << "Ctrl+O did not open the panel (round " << round << ")";
    // The panel has the keys: Z and K are letters of a path there.
    x.xdotool({"type", "--delay", "30", "zk"});
    x.xdotool({"key", "Escape"});
    ASSERT_TRUE(apptest::waitUntilPolled([&] { return otherWindows(x, wid).isEmpty(); }))
        << "Escape did not cancel the panel";
    ASSERT_TRUE(x.settled()) << "the keys did not come back after the panel";
    EXPECT_EQ(x.marker("tool"), 1) << "a letter typed into the panel chose a tool";
  }

  // Digits, and E then Right, after the panels: the screen's keys, no name.
  key("b");
  x.xdotool({"type", "--delay", "30", "250"});
  key("e");
  key("Right");
  ASSERT_TRUE(x.settled());
  EXPECT_EQ(x.marker("tool"), 1);
  EXPECT_EQ(x.marker("drawing"), 1);

  // Save as: the panel accepted, then digits again.
  const QString copy = test::freshDir("focusxvfbcopy") + "/copy.zt";
  x.xdotool({"key", "ctrl+shift+s"});
  ASSERT_TRUE(apptest::waitUntilPolled([&] { return !otherWindows(x, wid).isEmpty(); })) << "no save panel";
  x.xdotool({"key", "ctrl+a"});
  x.xdotool({"type", "--delay", "20", copy});
  x.xdotool({"key", "Return"});
  ASSERT_TRUE(apptest::waitUntilPolled([&] { return QFile::exists(copy + "/data.txt"); }, 60000))
      << "the copy was not saved";
  ASSERT_TRUE(apptest::waitUntilPolled([&] { return otherWindows(x, wid).isEmpty(); }));
  ASSERT_TRUE(x.settled());
  x.xdotool({"type", "--delay", "30", "30"});
  key("b");
  key("ctrl+s");
  ASSERT_TRUE(x.settled());
  EXPECT_EQ(x.marker("tool"), 0) << "B after the save panel";
  EXPECT_EQ(layerNames(copy), names) << "digits typed after the panels renamed a layer";

  // A name box clicked into holds the keys and shows it.
  out += x.app.readAllStandardOutput();
  const QRect nameBox = apptest::printedRegion(out, "layerName2");
  ASSERT_FALSE(nameBox.isEmpty()) << out.constData();
  const QImage idle = x.screen();
  x.xdotool({"mousemove", "--window", wid, QString::number(nameBox.center().x()),
             QString::number(nameBox.center().y())});
  x.xdotool({"click", "1"});
  ASSERT_TRUE(x.handled());
  const QRect onScreen = nameBox.translated(x.geometry(wid).value("X"), x.geometry(wid).value("Y"));
  const QImage editing = apptest::waitForScreen(x, [&](const QImage &shot) {
    return apptest::countColour(shot, onScreen, 0xFFFFF5D5) >
           apptest::countColour(idle, onScreen, 0xFFFFF5D5) + 40;
  });
  EXPECT_GT(apptest::countColour(editing, onScreen, 0xFFFFF5D5),
            apptest::countColour(idle, onScreen, 0xFFFFF5D5) + 40)
      << "the name box does not show that it holds the keys";
  if (const QString shots = qEnvironmentVariable("ZELTRA_TEST_SHOTS"); !shots.isEmpty()) {
    idle.copy(onScreen.adjusted(-40, -20, 40, 20)).save(shots + "/namebox-idle.png");
    editing.copy(onScreen.adjusted(-40, -20, 40, 20)).save(shots + "/namebox-editing.png");
  }
  key("Escape");
  ASSERT_TRUE(x.settled());
  key("e");
  ASSERT_TRUE(x.settled());
  EXPECT_EQ(x.marker("tool"), 1) << "E after Escape in a name box";

  // Alt+F4 quits (nothing is unsaved).
  key("ctrl+s");
  ASSERT_TRUE(x.settled());
  x.xdotool({"key", "alt+F4"});
  EXPECT_TRUE(x.app.waitForFinished(30000)) << "Alt+F4 did not quit";
  EXPECT_EQ(layerNames(folder), names);
}

}  // namespace focus_xvfb_test
