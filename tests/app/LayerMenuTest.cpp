// The Layer menu of the temporary window, driven with real mouse and key
// events on the menu bar, its menus and popups: what the canvas shows after
// each command and what Ctrl+S saves.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/LayerControls.h"
#include "app/MainWindow.h"
#include "app/RecordingHost.h"
#include "app/XSession.h"
#include "document/Document.h"
#include "document/canvas/CanvasWidget.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"

namespace layer_menu_test {

using namespace zt;

namespace {

using apptest::settle;

using apptest::writeText;

// 320 x 240 on white: layer 1 red all over, layer 2 blue on its left half;
// one drawing of 2 frames each.
QString makeProject(const QString &folder) {
  apptest::writeProjectBase(folder, "currentLayer:2\ncurrentDrawing:0\ncurrentFrame:0\n");
  for (int l : {1, 2}) apptest::writeLayer(folder, l, "Layer " + QByteArray::number(l), "0000:0002:1:\n");
  apptest::writeFilledDrawing(folder + "/0001/0000.png", QColor(200, 0, 0));
  QImage blue(320, 240, QImage::Format_ARGB32);
  blue.fill(Qt::transparent);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 160; ++x) blue.setPixel(x, y, qRgb(0, 0, 200));
  blue.save(folder + "/0002/0000.png");
  return folder;
}

using apptest::RecordingHost;

// The canvas widget's pixel `dx` widget pixels left or right of its centre.
QRgb besideCentre(QWidget *w, int dx) {
  const QImage g = w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  return g.pixel(g.width() / 2 + dx, g.height() / 2) | 0xFF000000u;
}

bool near(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) <= 3 && std::abs(qGreen(a) - qGreen(b)) <= 3 &&
         std::abs(qBlue(a) - qBlue(b)) <= 3;
}

// Opens the Layer menu with a click on the menu bar and clicks the entry
// (inside a submenu when `sub` is given).
void choose(MainWindow &window, const QString &text, const QString &sub = QString()) {
  QMenu *menu = window.layerControls()->menu();
  QMenuBar *bar = window.menuBar();
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 20000)) << text.toStdString();
  QAction *a = window.layerControls()->entry(text);
  ASSERT_NE(a, nullptr) << text.toStdString();
  ASSERT_TRUE(a->isEnabled()) << text.toStdString();
  if (sub.isEmpty()) {
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
  } else {
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
    QMenu *submenu = a->menu();
    ASSERT_TRUE(QTest::qWaitFor([&] { return submenu->isVisible(); }, 20000));
    QAction *entry = nullptr;
    for (QAction *s : submenu->actions())
      if (s->text() == sub) entry = s;
    ASSERT_NE(entry, nullptr);
    QTest::mouseClick(submenu, Qt::LeftButton, {}, submenu->actionGeometry(entry).center());
  }
  settle();
}

// Whether an entry is enabled when the menu opens.
bool offered(MainWindow &window, const QString &text) {
  QMenu *menu = window.layerControls()->menu();
  QMenuBar *bar = window.menuBar();
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
  EXPECT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 20000));
  const bool enabled = window.layerControls()->entry(text)->isEnabled();
  QTest::keyClick(menu, Qt::Key_Escape);
  settle();
  return enabled;
}

QStringList fileLines(const QString &path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll()).split('\n');
}

}  // namespace

TEST(LayerMenu, MergeAddMoveDeleteBlendOpacityAndNameAreShownAndSaved) {
  savePrefsNow({{"linksetting2", qint64(0)}});
  const QString folder = makeProject(test::freshDir("layermenu") + "/layers.zt");
  RecordingHost host;
  MainWindow window(host);
  window.resize(900, 700);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto doc = QCoro::waitFor(window.openProject(folder));
  ASSERT_TRUE(doc);
  settle();
  QLabel *status = window.layerControls()->statusLine();
  ASSERT_EQ(doc->currentLayer, 2);
  EXPECT_TRUE(status->text().startsWith("Layer 2 of 2: Layer 2")) << status->text().toStdString();
  EXPECT_TRUE(near(besideCentre(window.canvas(), -40), qRgb(0, 0, 200)));
  EXPECT_TRUE(near(besideCentre(window.canvas(), 40), qRgb(200, 0, 0)));
  EXPECT_TRUE(offered(window, "Move selected drawing to new layer"));

  // Merge down: one layer showing the same picture.
  choose(window, "Merge down");
  // The merge composes on worker threads; the queue waits for them.
  ASSERT_TRUE(QTest::qWaitFor([&] { return doc->layers.size() == 2 && pendingActions() == 0; }, 10000));
  EXPECT_TRUE(status->text().startsWith("Layer 1 of 1: Layer 1")) << status->text().toStdString();
  EXPECT_TRUE(near(besideCentre(window.canvas(), -40), qRgb(0, 0, 200)));
  EXPECT_TRUE(near(besideCentre(window.canvas(), 40), qRgb(200, 0, 0)));
  EXPECT_FALSE(offered(window, "Merge down"));
  EXPECT_FALSE(offered(window, "Delete layer"));
  // An empty layer above, moved below the merged one, then deleted.
  choose(window, "Add empty layer");
  ASSERT_EQ(doc->layers.size(), 3u);
  EXPECT_EQ(doc->currentLayer, 2);
  EXPECT_EQ(doc->layers[2].name, "Layer 2");
  choose(window, "Move layer down");
  EXPECT_EQ(doc->currentLayer, 1);
  EXPECT_EQ(doc->layers[2].name, "Layer 1");
  choose(window, "Delete layer");
  ASSERT_EQ(doc->layers.size(), 2u);
  EXPECT_EQ(doc->layers[1].name, "Layer 1");

  // Difference over white turns blue into yellow and red into cyan.
  choose(window, "Blend mode: Normal", "Difference");
  EXPECT_EQ(doc->layers[1].blendMode, &XoBlendMode::difference);
  EXPECT_TRUE(near(besideCentre(window.canvas(), -40), qRgb(255, 255, 55)))
      << std::hex << besideCentre(window.canvas(), -40);
  EXPECT_TRUE(near(besideCentre(window.canvas(), 40), qRgb(55, 255, 255)));

  // The opacity and name popups.
  choose(window, "Opacity...");
  QDialog *popup = window.layerControls()->popup();
  ASSERT_NE(popup, nullptr);
  QLineEdit *field = popup->findChild<QLineEdit *>("popupField");
  field->selectAll();
  QTest::keyClicks(field, "0");
  QTest::mouseClick(popup->findChild<QPushButton *>("popupOkay"), Qt::LeftButton);
  settle();
  EXPECT_EQ(doc->layers[1].opacity, 0);
  EXPECT_TRUE(near(besideCentre(window.canvas(), -40), qRgb(255, 255, 255)));
  choose(window, "Layer name...");
  popup = window.layerControls()->popup();
  ASSERT_NE(popup, nullptr);
  field = popup->findChild<QLineEdit *>("popupField");
  field->selectAll();
  QTest::keyClicks(field, "Ink");
  QTest::keyClick(field, Qt::Key_Return);
  settle();
  EXPECT_EQ(doc->layers[1].name, "Ink");
  // Escape leaves the name as it was, and still records the end of editing.
  const size_t records = doc->history.actions().size();
  choose(window, "Layer name...");
  popup = window.layerControls()->popup();
  ASSERT_NE(popup, nullptr);
  field = popup->findChild<QLineEdit *>("popupField");
  QTest::keyClicks(field, "Wash");
  QTest::keyClick(field, Qt::Key_Escape);
  settle();
  EXPECT_EQ(doc->layers[1].name, "Ink");
  EXPECT_EQ(doc->history.actions().size(), records + 1);
  EXPECT_TRUE(status->text().startsWith("Layer 1 of 1: Ink, 0%, Difference")) << status->text().toStdString();

  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
  settle(40);
  EXPECT_FALSE(doc->changed);
  const QStringList saved = fileLines(folder + "/0001/layerData.txt");
  EXPECT_TRUE(saved.contains("layerName:Ink"));
  EXPECT_TRUE(saved.contains("layerOpacity:0"));
  EXPECT_TRUE(saved.contains("layerBlendMode:Difference"));
  EXPECT_TRUE(saved.contains("0000:0002:1:"));
  EXPECT_FALSE(QDir(folder + "/0002").exists());
  const QImage merged = QImage(folder + "/0001/0000.png").convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(merged.pixel(10, 10), qRgb(0, 0, 200));
  EXPECT_EQ(merged.pixel(300, 10), qRgb(200, 0, 0));
  EXPECT_TRUE(host.alerts.isEmpty()) << host.alerts.join('\n').toStdString();
}

// ---- the program under a virtual X server ----------------------------------------------------

namespace {

struct Shown {
  qint64 red = 0, blue = 0, white = 0;
};

// How many screen pixels show the red layer, the blue layer and the white
// background (the window's own colours are dark greys).
Shown countShown(const QImage &screen) {
  Shown s;
  for (int y = 0; y < screen.height(); ++y) {
    const auto *row = reinterpret_cast<const QRgb *>(screen.constScanLine(y));
    for (int x = 0; x < screen.width(); ++x) {
      if (near(row[x], qRgb(200, 0, 0))) ++s.red;
      if (near(row[x], qRgb(0, 0, 200))) ++s.blue;
      if (near(row[x], qRgb(255, 255, 255))) ++s.white;
    }
  }
  return s;
}

bool waitUntil(const std::function<bool()> &holds, int timeoutMs = 30000) {
  for (int waited = 0; waited < timeoutMs; waited += 100) {
    if (holds()) return true;
    apptest::pause(100);
  }
  return holds();
}

}  // namespace

// The program itself, driven by keys alone: the Layer menu reorders, merges,
// adds and deletes layers; the screen shows each result and Ctrl+S saves it.
TEST(LayerMenu, ProgramReordersMergesAddsAndDeletesLayersUnderXvfb) {
  using apptest::waitForScreen;
  using apptest::XSession;
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const QString folder = makeProject(test::freshDir("xvfblayers") + "/layers.zt");
  // One row of timeline whatever the number of layers: the canvas keeps its
  // size, so the colours shown compare across merges and deletes.
  savePrefsNow({{"timelineheight2", 1.0}});
  // Working copies an earlier test left behind would be announced as work
  // kept from a run that did not end normally, over the window.
  QDir(tempFolder()).removeRecursively();
  XSession x;
  ASSERT_TRUE(x.start());
  // The program answers the markers of handled() and settled().
  x.env.insert("ZELTRA_PRINT_LAYOUT", "1");
  ASSERT_TRUE(x.launch({folder}));
  const QString wid = x.window();
  ASSERT_FALSE(wid.isEmpty()) << x.app.readAll().constData();
  x.xdotool({"windowfocus", "--sync", wid});
  // The project is open once the program has said where its working copy is.
  QByteArray out;
  waitUntil([&] { return !apptest::reportedWorkingCopy(out += x.app.readAll()).isEmpty(); }, 60000);
  const QString working = apptest::reportedWorkingCopy(out);
  ASSERT_FALSE(working.isEmpty()) << out.constData();
  // The program's windows on the screen: the menu is one more while it is up.
  auto windowsShown = [&] {
    return x.xdotool({"search", "--onlyvisible", "--pid", QString::number(x.app.processId())})
        .split('\n', Qt::SkipEmptyParts)
        .size();
  };
  const qsizetype windows = windowsShown();
  // A key typed before the menu is up would reach the canvas instead, and a
  // busy program takes its time to open it: each step waits for the last,
  // and the command has finished before the next key.
  auto command = [&](const char *letter) {
    x.xdotool({"key", "alt+l"});
    EXPECT_TRUE(waitUntil([&] { return windowsShown() > windows; })) << "the Layer menu did not open";
    EXPECT_TRUE(x.handled());
    x.xdotool({"key", letter});
    EXPECT_TRUE(waitUntil([&] { return windowsShown() <= windows; })) << "the Layer menu stayed open";
    EXPECT_TRUE(x.settled()) << "the command " << letter << " did not finish";
  };
  auto saved = [&](const std::function<bool()> &holds) {
    x.xdotool({"key", "ctrl+s"});
    return waitUntil(holds);
  };

  // Layer 2 (blue, left half) over layer 1 (red all over). The screen is
  // laid out at a first size before it settles: the canvas counts once the
  // open has finished and two looks with a round trip through the program
  // between them agree.
  ASSERT_TRUE(x.settled());
  Shown start;
  waitForScreen(x, [&](const QImage &s) {
    start = countShown(s);
    if (start.red <= 1000 || start.blue <= 1000 || !x.handled()) return false;
    const Shown again = countShown(x.screen());
    return again.red == start.red && again.blue == start.blue;
  });
  ASSERT_GT(start.blue, 1000) << "the canvas is not on the screen";
  EXPECT_NEAR(double(start.red), double(start.blue), 0.05 * double(start.blue));

  // Move layer down: the blue layer goes under the red one and disappears.
  command("w");
  Shown now;
  waitForScreen(x, [&](const QImage &s) {
    now = countShown(s);
    return now.blue < start.blue / 100;
  });
  EXPECT_LT(now.blue, start.blue / 100);
  EXPECT_GT(now.red, start.red + start.blue * 9 / 10);
  // Move layer up: back on top.
  command("u");
  waitForScreen(x, [&](const QImage &s) {
    now = countShown(s);
    return now.blue > start.blue * 9 / 10;
  });
  EXPECT_NEAR(double(now.blue), double(start.blue), 0.05 * double(start.blue));

  // Merge down: one layer, blue over red in its pixels.
  command("m");
  EXPECT_TRUE(saved([&] {
    return !QDir(folder + "/0002").exists() &&
           fileLines(folder + "/0001/layerData.txt").contains("layerName:Layer 1");
  })) << "the merged project was not saved";
  const QImage merged = QImage(folder + "/0001/0000.png").convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(merged.pixel(10, 10), qRgb(0, 0, 200));
  EXPECT_EQ(merged.pixel(300, 10), qRgb(200, 0, 0));
  now = countShown(x.screen());
  EXPECT_NEAR(double(now.blue), double(start.blue), 0.05 * double(start.blue));
  EXPECT_NEAR(double(now.red), double(start.red), 0.05 * double(start.red));

  // An empty layer above it; then the merged layer below is deleted, which
  // leaves the white background on the screen.
  command("a");
  // The menu acts on the layer current when it is chosen: the new layer has
  // to be there before the one below it is chosen.
  EXPECT_TRUE(waitUntil([&] { return QFile::exists(working + "/0002/layerData.txt"); }));
  command("o");
  command("e");
  waitForScreen(x, [&](const QImage &s) {
    now = countShown(s);
    return now.red < start.red / 100 && now.blue < start.blue / 100;
  });
  EXPECT_LT(now.red, start.red / 100);
  EXPECT_LT(now.blue, start.blue / 100);
  EXPECT_GT(now.white, (start.red + start.blue) * 9 / 10);
  EXPECT_TRUE(saved([&] {
    return !QDir(folder + "/0002").exists() &&
           fileLines(folder + "/0001/layerData.txt").contains("layerName:Layer 2");
  })) << "the project after the delete was not saved";
  const QImage left = QImage(folder + "/0001/0000.png").convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(left.isNull());
  EXPECT_EQ(qAlpha(left.pixel(10, 10)), 0);
  EXPECT_EQ(qAlpha(left.pixel(300, 10)), 0);

  // Ctrl+W closes the saved project; the program goes back to its home screen.
  // (Counted inside the window's white border of one pixel.)
  x.xdotool({"key", "ctrl+w"});
  const QMap<QString, int> g = x.geometry(wid);
  const QRect inside(g.value("X") + 1, g.value("Y") + 1, g.value("WIDTH") - 2, g.value("HEIGHT") - 2);
  const QImage home =
      waitForScreen(x, [&](const QImage &s) { return countShown(s.copy(inside)).white < 100; });
  EXPECT_LT(countShown(home.copy(inside)).white, 100);
  EXPECT_EQ(x.app.state(), QProcess::Running);
}

}  // namespace layer_menu_test
