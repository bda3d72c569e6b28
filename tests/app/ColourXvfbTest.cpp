// The real program under Xvfb, driven with xdotool: a colour typed into the
// colour panel is drawn and saved, and the canvas size dialog crops a
// project around its bottom-right corner.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFileInfo>
#include <QImage>
#include <cmath>

#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/XSession.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace colour_xvfb_test {

using namespace zt;
using apptest::pause;
using apptest::XSession;

namespace {

QString makeProject(const QString &folder, int w, int h, bool marks) {
  apptest::writeText(
      folder + "/data.txt",
      "appVersion:2.12\nosVersion:test\ncanvasWidth:" + QByteArray::number(w) +
          "\ncanvasHeight:" + QByteArray::number(h) +
          "\nframesPerSecond:24.0\nbackgroundColor:4294967295\ncurrentLayer:1\ncurrentDrawing:0\n"
          "currentFrame:0\n");
  apptest::writeText(folder + "/camera.txt", "cameraWidth:" + QByteArray::number(w) + "\ncameraHeight:" +
                                                 QByteArray::number(h) + "\n-1:0,0,100,0");
  apptest::writeLayer(folder, 0, "Background", "0000:0000:0:\n");
  QImage white(w, h, QImage::Format_ARGB32);
  white.fill(Qt::white);
  white.save(folder + "/0000/0000.png");
  apptest::writeLayer(folder, 1, "Layer 1", "0000:0002:0:\n");
  QImage drawing(w, h, QImage::Format_ARGB32);
  drawing.fill(Qt::transparent);
  if (marks)
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        drawing.setPixel(w - 1 - x, h - 1 - y, 0xFFFF0000);
        drawing.setPixel(x, y, 0xFF0000FF);
      }
  drawing.save(folder + "/0001/0000.png");
  return folder;
}

bool waitUntil(const std::function<bool()> &holds, int timeoutMs = 30000) {
  for (int waited = 0; waited < timeoutMs; waited += 100) {
    if (holds()) return true;
    pause(100);
  }
  return holds();
}

// The bounding box of the screen's pixels of one colour inside `area`.
QRect boxOf(const QImage &screen, QRect area, QRgb colour) {
  QRect box;
  area &= screen.rect();
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if ((screen.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) box |= QRect(x, y, 1, 1);
  return box;
}

int countNear(const QImage &img, QRgb c, int tolerance = 3) {
  int n = 0;
  const QImage a = img.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y);
      if (qAlpha(p) > 100 && std::abs(qRed(p) - qRed(c)) <= tolerance &&
          std::abs(qGreen(p) - qGreen(c)) <= tolerance && std::abs(qBlue(p) - qBlue(c)) <= tolerance)
        ++n;
    }
  return n;
}

}  // namespace

TEST(ColourXvfb, HexTypedIntoThePanelIsDrawnAndSaved) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const QString folder = makeProject(test::freshDir("xvfbcolour") + "/colour.zt", 320, 240, false);
  const QString png = folder + "/0001/0000.png";
  XSession x;
  // The program tells where its canvas lies in the window.
  const QString wid = x.openFocused({folder}, {{"colorpanelvisible", PrefValue(true)}, {"brushsettingsvisible", PrefValue(true)}});
  ASSERT_FALSE(wid.isEmpty()) << x.app.readAll().constData();
  // The project is open once its screen has said where the canvas lies.
  ASSERT_TRUE(waitUntil([&] { return !apptest::printedRegion(x.unread(), "canvas").isEmpty(); }, 60000))
      << x.unread().constData();
  savePrefsNow({{"colorpanelvisible", PrefValue(false)}, {"brushsettingsvisible", PrefValue(false)}});
  auto g = x.geometry(wid);
  int X = g.value("X"), Y = g.value("Y");
  ASSERT_GT(g.value("WIDTH"), 400);
  // The panel sits in the screen's colour column beside the tool options;
  // the program tells where the column and the hex field lie.
  QByteArray out;
  QRect hexField, column;
  ASSERT_TRUE(waitUntil([&] {
    out += x.app.readAllStandardOutput();
    hexField = apptest::printedRegion(out, "colorHex");
    column = apptest::printedRegion(out, "colorColumn");
    return !hexField.isEmpty() && !column.isEmpty();
  })) << out.constData();
  // The tinted "FG" button at the top of the panel, on the hex field's row.
  // The screen may still be laid out again (the window placed, the scale
  // applied): each look takes the latest window place and regions.
  QRect fg;
  apptest::waitForScreen(
      x,
      [&](const QImage &s) {
        out += x.app.readAllStandardOutput();
        hexField = apptest::printedRegion(out, "colorHex");
        column = apptest::printedRegion(out, "colorColumn");
        g = x.geometry(wid);
        X = g.value("X");
        Y = g.value("Y");
        fg = boxOf(s, QRect(X + column.x(), Y + column.y(), column.width(), hexField.bottom() + 1 - column.y()),
                   0xFFFFF5D5);
        return fg.width() > 10 && fg.height() > 10;
      },
      60000);
  ASSERT_GT(fg.width(), 10) << "the colour panel is not on the screen: column " << column.x() << "," << column.y()
                            << " " << column.width() << "x" << column.height() << ", hex field bottom "
                            << hexField.bottom() << ", window at " << X << "," << Y;
  const QPoint hex(X + hexField.center().x(), Y + hexField.center().y());
  auto at = [&](int sx, int sy) { return QStringList{QString::number(sx - X), QString::number(sy - Y)}; };
  x.xdotool(QStringList{"mousemove", "--window", wid} + at(hex.x(), hex.y()));
  x.xdotool({"click", "1"});
  EXPECT_TRUE(x.handled());
  x.xdotool({"key", "ctrl+a"});
  x.xdotool({"type", "--delay", "40", "ff8000"});
  EXPECT_TRUE(x.handled());
  // Leaving the field: a click on the gap just below it.
  x.xdotool(QStringList{"mousemove", "--window", wid} + at(hex.x(), Y + hexField.bottom() + 6));
  x.xdotool({"click", "1"});
  EXPECT_TRUE(x.settled());
  // The panel now shows the colour: the palette's right edge is its hue,
  // darker downwards (read a quarter of the way down, clear of the thumb).
  out += x.app.readAllStandardOutput();
  const QRect palette = apptest::printedRegion(out, "colorPalette");
  ASSERT_GT(palette.height(), 8) << out.constData();
  const int py = palette.height() / 4;
  const double v = 1 - double(py) / (palette.height() - 1);
  const QPoint edge(X + palette.right(), Y + palette.y() + py);
  const QRgb want = qRgb(int(std::lround(255 * v)), int(std::lround(128 * v)), 0);
  auto shows = [&](const QImage &s) {
    const QRgb c = s.pixel(edge);
    return std::abs(qRed(c) - qRed(want)) <= 8 && std::abs(qGreen(c) - qGreen(want)) <= 8 && qBlue(c) <= 8;
  };
  const QImage panel = apptest::waitForScreen(x, shows);
  EXPECT_TRUE(shows(panel)) << std::hex << panel.pixel(edge) << " wanted " << want;
  // A stroke across the middle of the 320 x 240 canvas, fitted into the
  // canvas area the program last printed (beside the colour column).
  out += x.app.readAllStandardOutput();
  const QRect area = apptest::printedRegion(out, "canvas");
  ASSERT_FALSE(area.isEmpty()) << out.constData();
  EXPECT_GE(area.left(), column.right() + 1);
  const double scale = std::min(area.width() / 320.0, area.height() / 240.0);
  auto canvasAt = [&](double cx, double cy) {
    return QStringList{
        QString::number(int(std::lround(area.x() + area.width() / 2.0 + (cx - 160) * scale))),
        QString::number(int(std::lround(area.y() + area.height() / 2.0 + (cy - 120) * scale)))};
  };
  x.xdotool({"key", "b"});
  ASSERT_TRUE(x.settled());
  EXPECT_EQ(x.marker("tool"), 0);
  x.xdotool(QStringList{"mousemove", "--window", wid} + canvasAt(60, 120));
  x.xdotool({"mousedown", "1"});
  for (int cx = 64; cx <= 260; cx += 4) {
    x.xdotool(QStringList{"mousemove", "--window", wid} + canvasAt(cx, 120));
    // Each point taken in before the next, so the stroke has them all.
    EXPECT_TRUE(x.handled());
  }
  x.xdotool({"mouseup", "1"});
  ASSERT_TRUE(x.settled());
  // The drawing as stored holds none of the colour until Ctrl+S saves it.
  EXPECT_EQ(countNear(QImage(png), qRgb(255, 128, 0)), 0);
  x.xdotool({"key", "ctrl+s"});
  EXPECT_TRUE(waitUntil([&] { return countNear(QImage(png), qRgb(255, 128, 0)) > 100; }))
      << "the stroke was not saved";
  ASSERT_TRUE(x.settled());
  EXPECT_GT(countNear(QImage(png), qRgb(255, 128, 0)), 100);
}

TEST(ColourXvfb, DialogCropsToTheBottomRightCorner) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const QString folder = makeProject(test::freshDir("xvfbcrop") + "/crop.zt", 1920, 1080, true);
  XSession x;
  // The program tells where its canvas and the title bar's menus lie, and
  // answers the markers.
  const QString wid = x.openFocused({folder});
  ASSERT_FALSE(wid.isEmpty()) << x.app.readAll().constData();
  ASSERT_TRUE(waitUntil([&] { return !apptest::printedRegion(x.unread(), "canvas").isEmpty(); }, 60000))
      << x.unread().constData();
  ASSERT_TRUE(x.settled());
  // The title bar's File › Resize or crop/expand.
  QByteArray out;
  QRect file;
  ASSERT_TRUE(waitUntil([&] {
    out += x.app.readAllStandardOutput();
    file = apptest::printedRegion(out, "menu:File");
    return !file.isEmpty();
  })) << out.constData();
  auto windows = [&] {
    return x.xdotool({"search", "--onlyvisible", "--pid", QString::number(x.app.processId())})
        .split('\n', Qt::SkipEmptyParts)
        .size();
  };
  const qsizetype before = windows();
  x.xdotool({"mousemove", "--window", wid, QString::number(file.center().x()), QString::number(file.center().y())});
  x.xdotool({"click", "1"});
  // The menu's panel is a window of its own; its fourteenth item, the
  // last, is "Resize or crop/expand".
  ASSERT_TRUE(waitUntil([&] { return windows() > before; })) << "no menu";
  EXPECT_TRUE(x.handled());
  for (int i = 0; i < 14; ++i) x.xdotool({"key", "Down"});
  EXPECT_TRUE(x.handled());
  const qsizetype since = out.size();
  x.xdotool({"key", "Return"});
  // The dialog is the window's own popup panel, which says where it lies.
  QRect panel;
  ASSERT_TRUE(waitUntil(
      [&] {
        out += x.app.readAllStandardOutput();
        panel = apptest::printedRegion(out.mid(since), "popup");
        return !panel.isEmpty();
      },
      30000))
      << out.mid(since).constData();
  EXPECT_TRUE(x.handled());
  // Places in the panel as laid out at the interface scale 1; the program
  // runs at its first start's 0.77. Each click is taken in before the next.
  auto click = [&](int dx, int dy) {
    auto scaled = [](int v) { return int(std::lround(v * 0.77)); };
    const QPoint at = panel.topLeft() + QPoint(scaled(dx), scaled(dy));
    x.xdotool({"mousemove", "--window", wid, QString::number(at.x()), QString::number(at.y())});
    x.xdotool({"click", "1"});
    EXPECT_TRUE(x.handled());
  };
  // The dialog's right half: "Crop/expand", the canvas width field, anchor
  // 8 (bottom right of the grid), then Okay at the bottom right. The field
  // is still being typed in when the anchor and Okay are clicked: Okay takes
  // what it shows.
  click(634, 35);
  click(451, 215);
  x.xdotool({"key", "ctrl+a"});
  x.xdotool({"type", "--delay", "40", "1280"});
  EXPECT_TRUE(x.handled());
  click(582, 369);
  click(660, 462);
  // The project has been rewritten once the queue is empty.
  ASSERT_TRUE(x.settled());
  x.xdotool({"windowfocus", "--sync", wid});
  x.xdotool({"key", "ctrl+s"});
  ASSERT_TRUE(waitUntil([&] { return readTextFile(folder + "/data.txt").contains("canvasWidth:1280"); }))
      << x.app.readAll().constData();
  // The save has written every file.
  ASSERT_TRUE(x.settled());
  // The project opened again has the new size, and the bottom-right corner.
  DocumentHost host;
  auto doc = QCoro::waitFor(host.openFromUrl(folder));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->canvasWidth, 1280);
  EXPECT_EQ(doc->canvasHeight, 720);
  EXPECT_EQ(doc->cameraWidth, 1280);
  EXPECT_EQ(doc->cameraHeight, 720);
  const QImage drawing = QImage(doc->getFilePath(1, 0)).convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(drawing.size(), QSize(1280, 720));
  EXPECT_EQ(drawing.pixel(1279, 719), 0xFFFF0000u);
  EXPECT_EQ(drawing.pixel(1264, 704), 0xFFFF0000u);
  EXPECT_EQ(qAlpha(drawing.pixel(5, 5)), 0);
  QCoro::waitFor(doc->close());
}

}  // namespace colour_xvfb_test
