// The real program under a virtual X server, sent pointer input faster than
// it can handle it: a stroke whose moves come in one burst from xdotool
// keeps every one of them, and quick clicks on the next-drawing button each
// step once. What the program made is read from the project it saves.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <cmath>
#include <vector>

#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/XSecondPointer.h"
#include "app/XSession.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace pointer_burst_xvfb_test {

using namespace zt;
using apptest::XSession;

namespace {

constexpr int canvasW = 480, canvasH = 360;

// A white Background and one drawing layer of `drawings` clear drawings,
// each held one frame, the first one current; with `block`, the first holds
// a black block from (100, 100) to (160, 140).
QString makeProject(const QString &folder, int drawings, bool block = false) {
  apptest::writeProjectBase(folder, "currentLayer:1\ncurrentDrawing:0\ncurrentFrame:0\n", "12.0",
                            {canvasW, canvasH});
  QByteArray lines;
  for (int i = 0; i < drawings; ++i) lines += QByteArray::number(i).rightJustified(4, '0') + ":0001:0:\n";
  apptest::writeLayer(folder, 1, "Layer 1", lines);
  QImage clear(canvasW, canvasH, QImage::Format_ARGB32);
  clear.fill(Qt::transparent);
  for (int i = 0; i < drawings; ++i) {
    QImage drawing = clear.copy();
    if (block && i == 0)
      for (int y = 100; y < 140; ++y)
        for (int x = 100; x < 160; ++x) drawing.setPixel(x, y, 0xFF000000);
    EXPECT_TRUE(drawing.save(folder + QString("/0001/%1.png").arg(i, 4, 10, QLatin1Char('0'))));
  }
  return folder;
}

// A zigzag snaking down four rows from `top`: every point is a corner, so
// a point that never reached the stroke leaves its corner cut off.
std::vector<QPointF> zigzag(double top) {
  std::vector<QPointF> points;
  for (int row = 0; row < 4; ++row) {
    const double base = top + 40 * row;
    for (int i = 0; i < 75; ++i) {
      const int step = row % 2 == 0 ? i : 74 - i;
      points.emplace_back(18 + 6 * step, base + (i % 2 == 0 ? -12 : 12));
    }
  }
  return points;
}

// The program on a project, its window focused, and where its canvas lies
// on the screen.
class BurstSession {
 public:
  XSession x;
  QString folder;

  bool open(const QString &name, int drawings, const std::vector<std::pair<QString, PrefValue>> &prefs = {},
            bool block = false) {
    // Working copies an earlier program left behind would be offered back
    // at the start, over the screen.
    QDir(tempFolder()).removeRecursively();
    folder = makeProject(test::freshDir(name) + "/burst.zt", drawings, block);
    wid_ = x.openFocused({folder}, prefs);
    if (wid_.isEmpty()) return fail("the program did not start");
    if (!apptest::waitUntilPolled([&] { return !region("canvas").isEmpty(); }, 60000))
      return fail("no canvas");
    if (!x.ready()) return fail("the program did not take the keys");
    const QMap<QString, int> g = x.geometry(wid_);
    origin_ = QPoint(g.value("X"), g.value("Y"));
    canvas_ = region("canvas");
    scale_ = std::min(canvas_.width() / double(canvasW), canvas_.height() / double(canvasH));
    return true;
  }
  ~BurstSession() {
    if (x.app.state() == QProcess::NotRunning) return;
    x.xdotool({"key", "alt+F4"});
    x.app.waitForFinished(20000);
  }

  QRect region(const QByteArray &name) {
    output_ += x.app.readAllStandardOutput();
    return apptest::printedRegion(output_, name);
  }

  // The screen point over a canvas point of the fitted view (whole pixels,
  // as the pointer moves), and the canvas point that screen point stands for.
  QPoint screenAt(QPointF c) const {
    return origin_ + canvas_.topLeft() +
           QPoint(int(std::lround(canvas_.width() / 2.0 + (c.x() - canvasW / 2.0) * scale_)),
                  int(std::lround(canvas_.height() / 2.0 + (c.y() - canvasH / 2.0) * scale_)));
  }
  QPointF canvasAt(QPoint s) const {
    const QPoint local = s - origin_ - canvas_.topLeft();
    return QPointF(canvasW / 2.0 + (local.x() - canvas_.width() / 2.0) / scale_,
                   canvasH / 2.0 + (local.y() - canvas_.height() / 2.0) / scale_);
  }
  QPoint windowOrigin() const { return origin_; }
  static QStringList move(QPoint s) { return {"mousemove", QString::number(s.x()), QString::number(s.y())}; }

  // Ctrl+S, and the wait until the project holds `png` anew.
  bool save(const QString &png) {
    const QDateTime before = QFileInfo(folder + "/data.txt").lastModified();
    x.xdotool({"key", "ctrl+s"});
    if (!apptest::waitForNewer(folder + "/data.txt", before)) return fail("the project was not saved");
    if (!x.settled()) return fail("the program did not settle after saving");
    return QFileInfo::exists(png) || fail("the saved project lacks the drawing");
  }

 private:
  bool fail(const char *what) {
    output_ += x.app.readAll();
    QByteArray said;
    for (const QByteArray &line : output_.split('\n'))
      if (!line.startsWith("layout ")) said += line + '\n';
    ADD_FAILURE() << what << "\n" << said.right(3000).constData();
    return false;
  }
  QString wid_;
  QPoint origin_;
  QRect canvas_;
  double scale_ = 1;
  QByteArray output_;
};

// Whether the drawing holds paint within `radius` canvas pixels of `p`.
bool paintedNear(const QImage &drawing, QPointF p, int radius) {
  for (int dy = -radius; dy <= radius; ++dy)
    for (int dx = -radius; dx <= radius; ++dx) {
      const int x = int(std::lround(p.x())) + dx, y = int(std::lround(p.y())) + dy;
      if (dx * dx + dy * dy <= radius * radius && drawing.rect().contains(x, y) &&
          qAlpha(drawing.pixel(x, y)) > 100)
        return true;
    }
  return false;
}

// The box of the drawing's opaque pixels.
QRect inked(const QImage &drawing) {
  QRect box;
  for (int y = 0; y < drawing.height(); ++y)
    for (int x = 0; x < drawing.width(); ++x)
      if (qAlpha(drawing.pixel(x, y)) > 128) box |= QRect(x, y, 1, 1);
  return box;
}

int paintedIn(const QImage &drawing, const QRect &area) {
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (drawing.rect().contains(x, y) && qAlpha(drawing.pixel(x, y)) > 100) ++n;
  return n;
}

// The selection placed by the brush tool, then saved: the 60 x 40 block
// that stood at 100, 100 lies `shift` further on in the saved drawing.
void expectBlockPlacedMovedBy(BurstSession &s, QPointF shift) {
  s.x.xdotool({"key", "b"});
  ASSERT_TRUE(s.x.settled());
  const QString png = s.folder + "/0001/0000.png";
  ASSERT_TRUE(s.save(png));
  const QImage saved(png);
  ASSERT_FALSE(saved.isNull());
  const QRect box = inked(saved.convertToFormat(QImage::Format_ARGB32));
  EXPECT_NEAR(box.left() - 100, shift.x(), 1.5) << box.left();
  EXPECT_NEAR(box.top() - 100, shift.y(), 1.5) << box.top();
  EXPECT_NEAR(box.width(), 60, 2);
  EXPECT_NEAR(box.height(), 40, 2);
}

#define SKIP_WITHOUT_X \
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing"

}  // namespace

// The same zigzag twice: once at a hand's pace, and once with all its moves
// sent at once, press and release included. Both strokes pass through every
// point sent.
TEST(PointerBurstXvfb, EveryMoveOfABurstReachesTheStroke) {
  SKIP_WITHOUT_X;
  BurstSession s;
  ASSERT_TRUE(s.open("burststroke", 1, {{"brushsize", qint64(5)}, {"randomizeRotation", false}}));
  const std::vector<QPointF> slowPath = zigzag(30), fastPath = zigzag(200);
  std::vector<QPoint> slow, fast;
  for (QPointF p : slowPath) slow.push_back(s.screenAt(p));
  for (QPointF p : fastPath) fast.push_back(s.screenAt(p));

  // At a hand's pace: 50 points a second.
  QStringList paced = BurstSession::move(slow[0]) + QStringList{"mousedown", "1"};
  for (size_t i = 1; i < slow.size(); ++i)
    paced += QStringList{"sleep", "0.02"} + BurstSession::move(slow[i]);
  s.x.xdotool(paced + QStringList{"mouseup", "1"}, 120000);
  ASSERT_TRUE(s.x.settled(120000));

  QStringList burst = BurstSession::move(fast[0]) + QStringList{"mousedown", "1"};
  for (size_t i = 1; i < fast.size(); ++i) burst += BurstSession::move(fast[i]);
  burst += QStringList{"mouseup", "1"};
  s.x.xdotool(burst);
  ASSERT_TRUE(s.x.settled(120000));

  const QString png = s.folder + "/0001/0000.png";
  ASSERT_TRUE(s.save(png));
  const QImage drawing = QImage(png).convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(drawing.isNull());
  auto missed = [&](const std::vector<QPoint> &sent) {
    QStringList lost;
    for (size_t i = 0; i < sent.size(); ++i)
      if (!paintedNear(drawing, s.canvasAt(sent[i]), 3))
        lost << QString("%1 (%2, %3)").arg(i).arg(s.canvasAt(sent[i]).x()).arg(s.canvasAt(sent[i]).y());
    return lost.join(", ").toStdString();
  };
  EXPECT_EQ(missed(slow), "") << "points of the stroke drawn slowly missing from the drawing";
  EXPECT_EQ(missed(fast), "") << "points of the burst missing from the drawing";
  // The two strokes cover as much of the drawing as each other: no chord
  // of the burst cuts across what the slow one drew around.
  const int slowPaint = paintedIn(drawing, QRect(0, 0, canvasW, 180));
  const int fastPaint = paintedIn(drawing, QRect(0, 180, canvasW, 180));
  EXPECT_GT(slowPaint, 2000);
  EXPECT_NEAR(double(fastPaint) / std::max(1, slowPaint), 1.0, 0.05) << fastPaint << " against " << slowPaint;
}

// A zigzag of 29 points from (30, top), each 15 pixels right of the one
// before and 24 pixels above or below it.
std::vector<QPointF> shortZigzag(double top) {
  std::vector<QPointF> points;
  for (int i = 0; i < 29; ++i) points.emplace_back(30 + 15 * i, top + (i % 2 == 0 ? 0 : 24));
  return points;
}

// Five times over, on one drawing: a 29-point zigzag whose press and moves
// come in one burst (the first on the clean project), and the same zigzag
// below it drawn at a hand's pace. Each burst passes through every point
// sent and leaves as much ink as its slow twin.
TEST(PointerBurstXvfb, AShortBurstLeavesTheInkOfTheSameStrokeDrawnSlowlyFiveTimesOfFive) {
  SKIP_WITHOUT_X;
  BurstSession s;
  ASSERT_TRUE(s.open("burstshort", 1, {{"brushsize", qint64(5)}, {"randomizeRotation", false}}));
  constexpr int runs = 5, band = 72;
  std::vector<std::vector<QPoint>> sent;
  for (int run = 0; run < runs; ++run) {
    std::vector<QPoint> fast, slow;
    for (QPointF p : shortZigzag(6 + band * run)) fast.push_back(s.screenAt(p));
    for (QPointF p : shortZigzag(6 + band * run + band / 2)) slow.push_back(s.screenAt(p));
    QStringList burst = BurstSession::move(fast[0]) + QStringList{"mousedown", "1"};
    for (size_t i = 1; i < fast.size(); ++i) burst += BurstSession::move(fast[i]);
    s.x.xdotool(burst + QStringList{"mouseup", "1"});
    ASSERT_TRUE(s.x.settled(120000));
    QStringList paced = BurstSession::move(slow[0]) + QStringList{"mousedown", "1"};
    for (size_t i = 1; i < slow.size(); ++i)
      paced += QStringList{"sleep", "0.02"} + BurstSession::move(slow[i]);
    s.x.xdotool(paced + QStringList{"mouseup", "1"}, 120000);
    ASSERT_TRUE(s.x.settled(120000));
    sent.push_back(fast);
  }
  const QString png = s.folder + "/0001/0000.png";
  ASSERT_TRUE(s.save(png));
  const QImage drawing = QImage(png).convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(drawing.isNull());
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE(run);
    QStringList lost;
    for (size_t i = 0; i < sent[size_t(run)].size(); ++i)
      if (!paintedNear(drawing, s.canvasAt(sent[size_t(run)][i]), 3)) lost << QString::number(i);
    EXPECT_EQ(lost.join(", ").toStdString(), "") << "points of the burst missing from the drawing";
    const int fastInk = paintedIn(drawing, QRect(0, band * run, canvasW, band / 2));
    const int slowInk = paintedIn(drawing, QRect(0, band * run + band / 2, canvasW, band / 2));
    EXPECT_GT(slowInk, 500);
    EXPECT_NEAR(double(fastInk) / std::max(1, slowInk), 1.0, 0.05) << fastInk << " against " << slowInk;
  }
}

// Eight clicks on the next button sent at once, after the drawing was
// chosen with a click on its cell or with the Left key: eight steps each
// time. The pointer then crosses the canvas with no button down: no
// drawing holds a pixel of ink.
TEST(PointerBurstXvfb, EightClicksOnNextAfterACellClickOrLeftStepEightDrawings) {
  SKIP_WITHOUT_X;
  for (const bool byCell : {true, false}) {
    SCOPED_TRACE(byCell ? "after a click on a cell" : "after Left");
    BurstSession s;
    ASSERT_TRUE(s.open(byCell ? "burstflipcell" : "burstflipleft", 12));
    if (byCell) {
      const QRect cell = s.region("cell1_1");
      ASSERT_FALSE(cell.isEmpty());
      s.x.xdotool(BurstSession::move(s.windowOrigin() + cell.center()) + QStringList{"click", "1"});
    } else {
      s.x.xdotool({"key", "Right"});
      ASSERT_TRUE(s.x.settled());
      s.x.xdotool({"key", "Right"});
      ASSERT_TRUE(s.x.settled());
      ASSERT_EQ(s.x.marker("drawing"), 2);
      s.x.xdotool({"key", "Left"});
    }
    ASSERT_TRUE(s.x.settled());
    ASSERT_EQ(s.x.marker("drawing"), 1);
    const QRect next = s.region("nextFlipButton");
    ASSERT_FALSE(next.isEmpty());
    s.x.xdotool(BurstSession::move(s.windowOrigin() + next.center()) +
                QStringList{"click", "--repeat", "8", "--delay", "1", "1"});
    ASSERT_TRUE(s.x.settled(120000));
    EXPECT_EQ(s.x.marker("drawing"), 9);
    // Across the canvas at a hand's pace, no button held.
    QStringList hover;
    for (int x = 20; x <= canvasW - 20; x += 20)
      hover += BurstSession::move(s.screenAt({double(x), canvasH / 2.0 + (x % 40) - 10})) +
               QStringList{"sleep", "0.02"};
    s.x.xdotool(hover);
    ASSERT_TRUE(s.x.settled());
    ASSERT_TRUE(s.save(s.folder + "/data.txt"));
    QFile data(s.folder + "/data.txt");
    ASSERT_TRUE(data.open(QIODevice::ReadOnly));
    EXPECT_TRUE(data.readAll().contains("currentDrawing:9\n"));
    for (int i = 0; i < 12; ++i) {
      const QImage drawing(s.folder + QString("/0001/%1.png").arg(i, 4, 10, QLatin1Char('0')));
      ASSERT_FALSE(drawing.isNull()) << i;
      EXPECT_TRUE(inked(drawing.convertToFormat(QImage::Format_ARGB32)).isEmpty())
          << "drawing " << i << " holds ink nobody drew";
    }
  }
}

// A lasso outline of 40 points, its press and moves in one burst, around
// the block: a selection, which Delete clears from the drawing.
TEST(PointerBurstXvfb, ALassoOutlineSentAtOnceSelects) {
  SKIP_WITHOUT_X;
  BurstSession s;
  ASSERT_TRUE(s.open("burstlasso", 1, {}, true));
  s.x.xdotool({"key", "l"});
  ASSERT_TRUE(s.x.settled());
  ASSERT_EQ(s.x.marker("tool"), 3);
  QStringList outline;
  for (int i = 0; i <= 40; ++i) {
    const double a = 2 * M_PI * i / 40;
    outline += BurstSession::move(s.screenAt({130 + 60 * std::cos(a), 120 + 45 * std::sin(a)}));
    if (i == 0) outline += QStringList{"mousedown", "1"};
  }
  s.x.xdotool(outline + QStringList{"mouseup", "1"});
  ASSERT_TRUE(s.x.settled());
  s.x.xdotool({"key", "Delete"});
  ASSERT_TRUE(s.x.settled());
  const QString png = s.folder + "/0001/0000.png";
  ASSERT_TRUE(s.save(png));
  const QImage saved = QImage(png).convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(saved.isNull());
  EXPECT_TRUE(inked(saved).isEmpty()) << "the outline selected nothing: the block is still there";
}

// Six clicks on the next button 60 ms apart, sent in one go: the program
// steps six drawings, however long each step keeps it busy.
TEST(PointerBurstXvfb, SixQuickClicksOnNextStepSixDrawings) {
  SKIP_WITHOUT_X;
  BurstSession s;
  ASSERT_TRUE(s.open("burstclicks", 8));
  const QRect next = s.region("nextFlipButton");
  ASSERT_FALSE(next.isEmpty());
  const QPoint at = s.windowOrigin() + next.center();
  s.x.xdotool(BurstSession::move(at) + QStringList{"click", "--repeat", "6", "--delay", "60", "1"});
  ASSERT_TRUE(s.x.settled(120000));
  EXPECT_EQ(s.x.marker("drawing"), 6);
  ASSERT_TRUE(s.save(s.folder + "/data.txt"));
  QFile data(s.folder + "/data.txt");
  ASSERT_TRUE(data.open(QIODevice::ReadOnly));
  EXPECT_TRUE(data.readAll().contains("currentDrawing:6\n"));
}

// A lassoed block dragged 100 pixels right and 60 up, the press, four
// moves and the release sent in one go: it lands the whole way off.
TEST(PointerBurstXvfb, ADragSentAtOnceCarriesTheSelectionTheWholeWay) {
  SKIP_WITHOUT_X;
  BurstSession s;
  ASSERT_TRUE(s.open("burstdrag", 1, {}, true));
  ASSERT_EQ(qAlpha(QImage(s.folder + "/0001/0000.png").pixel(130, 120)), 255);
  s.x.xdotool({"key", "l"});
  ASSERT_TRUE(s.x.settled());
  ASSERT_EQ(s.x.marker("tool"), 3);
  QStringList outline = BurstSession::move(s.screenAt({85, 85})) + QStringList{"mousedown", "1"};
  for (QPointF p : {QPointF(90, 90), QPointF(170, 90), QPointF(170, 150), QPointF(90, 150), QPointF(90, 92)})
    outline += BurstSession::move(s.screenAt(p));
  s.x.xdotool(outline + QStringList{"mouseup", "1"});
  ASSERT_TRUE(s.x.settled());
  // Pressed inside the selection, clear of its pivot in the middle.
  const QPoint from = s.screenAt({112, 108}), by(100, -60);
  QStringList drag = BurstSession::move(from) + QStringList{"mousedown", "1"};
  for (int i = 1; i <= 4; ++i) drag += BurstSession::move(from + by * i / 4);
  s.x.xdotool(drag + QStringList{"mouseup", "1"});
  ASSERT_TRUE(s.x.settled());
  expectBlockPlacedMovedBy(s, s.canvasAt(from + by) - s.canvasAt(from));
}

// A lasso outline closed round the block and, with no pause at all, a press
// inside it and a drag 90 pixels right and 50 down: outline, release, press,
// moves and release in one burst. The press meets the new selection (not an
// empty canvas), so the block floats at its new place on the screen and is
// saved there.
TEST(PointerBurstXvfb, ALassoDraggedTheMomentItIsClosedMovesTheSelection) {
  SKIP_WITHOUT_X;
  BurstSession s;
  ASSERT_TRUE(s.open("burstlassodrag", 1, {}, true));
  s.x.xdotool({"key", "l"});
  ASSERT_TRUE(s.x.settled());
  ASSERT_EQ(s.x.marker("tool"), 3);
  QStringList burst = BurstSession::move(s.screenAt({85, 85})) + QStringList{"mousedown", "1"};
  for (QPointF p : {QPointF(90, 90), QPointF(170, 90), QPointF(170, 150), QPointF(90, 150), QPointF(90, 92)})
    burst += BurstSession::move(s.screenAt(p));
  burst += QStringList{"mouseup", "1"};
  // Pressed inside the selection, clear of its pivot in the middle.
  const QPoint from = s.screenAt({112, 108}), by(90, 50);
  burst += BurstSession::move(from) + QStringList{"mousedown", "1"};
  for (int i = 1; i <= 4; ++i) burst += BurstSession::move(from + by * i / 4);
  s.x.xdotool(burst + QStringList{"mouseup", "1"});
  ASSERT_TRUE(s.x.settled());
  ASSERT_EQ(s.x.marker("tool"), 3);
  // On the screen: the block's middle is dark where it went, and where it
  // was the white background shows through the hole.
  const QPointF shift = s.canvasAt(from + by) - s.canvasAt(from);
  const QPoint movedMiddle = s.screenAt(QPointF(130, 120) + shift), oldMiddle = s.screenAt({130, 120});
  const QImage shown = apptest::waitForScreen(s.x, [&](const QImage &screen) {
    return qGray(screen.pixel(movedMiddle)) < 60 && qGray(screen.pixel(oldMiddle)) > 200;
  });
  EXPECT_LT(qGray(shown.pixel(movedMiddle)), 60) << "the selection is not where it was dragged";
  EXPECT_GT(qGray(shown.pixel(oldMiddle)), 200) << "the block is still where it was";
  expectBlockPlacedMovedBy(s, shift);
}

// Two pointers over the canvas, as a second mouse set up as a pointer of
// its own gives: the first draws a line while the second hovers across the
// canvas above it, or presses and drags across it. The stroke is the first
// pointer's alone: it runs the whole line, and nothing is drawn where only
// the second pointer went or between the two.
TEST(PointerBurstXvfb, ASecondPointerNeitherJoinsNorEndsAStroke) {
  SKIP_WITHOUT_X;
  BurstSession s;
  ASSERT_TRUE(s.open("twopointers", 1, {{"brushsize", qint64(5)}, {"randomizeRotation", false}}));
  apptest::XPointers pointers(s.x.env.value("DISPLAY"));
  ASSERT_TRUE(pointers.ready()) << pointers.why().toStdString();
  struct Case {
    const char *name;
    double line;  // the first pointer's line, canvas y
    bool drag;    // the second pointer's button is down
  };
  const std::vector<Case> cases = {{"hovering", 110, false}, {"dragging", 250, true}};
  constexpr int steps = 40;
  auto first = [](const Case &c, int i) { return QPointF(40 + 10 * i, c.line); };
  auto second = [](int i) { return QPointF(450 - 10 * i, i % 2 == 0 ? 30 : 50); };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    pointers.move(1, s.screenAt(second(0)));
    pointers.move(0, s.screenAt(first(c, 0)));
    pointers.press(0);
    for (int i = 1; i <= steps; ++i) {
      if (c.drag && i == 3) pointers.press(1);
      if (c.drag && i == steps - 3) pointers.release(1);
      pointers.move(1, s.screenAt(second(i)));
      pointers.move(0, s.screenAt(first(c, i)));
    }
    pointers.release(0);
    // The second pointer out of the way of the next case.
    pointers.move(1, s.screenAt({470, 350}));
    ASSERT_TRUE(s.x.settled(120000));
  }
  const QString png = s.folder + "/0001/0000.png";
  ASSERT_TRUE(s.save(png));
  const QImage drawing = QImage(png).convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(drawing.isNull());
  int outside = paintedIn(drawing, drawing.rect());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QStringList lost;
    for (int i = 0; i <= steps; ++i)
      if (!paintedNear(drawing, first(c, i), 3)) lost << QString::number(i);
    EXPECT_EQ(lost.join(", ").toStdString(), "") << "points of the first pointer's line missing";
    const QRect band(0, int(c.line) - 8, canvasW, 17);
    const int along = paintedIn(drawing, band);
    EXPECT_GT(along, 5 * 10 * steps / 2) << "the line is cut short";
    outside -= along;
  }
  EXPECT_EQ(outside, 0) << "paint where only the second pointer went, or between the two";
}

// The lasso and its drag with a second pointer about: the first pointer
// draws the outline round the block while the second hovers across the
// canvas, then drags the selection 100 pixels right and 60 up while the
// second presses and drags elsewhere. The whole block is selected and lands
// where the first pointer took it.
TEST(PointerBurstXvfb, ALassoAndItsDragFollowThePointerThatPressed) {
  SKIP_WITHOUT_X;
  BurstSession s;
  ASSERT_TRUE(s.open("twopointerslasso", 1, {}, true));
  apptest::XPointers pointers(s.x.env.value("DISPLAY"));
  ASSERT_TRUE(pointers.ready()) << pointers.why().toStdString();
  s.x.xdotool({"key", "l"});
  ASSERT_TRUE(s.x.settled());
  ASSERT_EQ(s.x.marker("tool"), 3);
  auto other = [&](int i) { return s.screenAt(QPointF(440 - 12 * i, 300 - 8 * (i % 3))); };
  const std::vector<QPointF> outline = {{90, 90},   {130, 90}, {170, 90}, {170, 120}, {170, 150},
                                        {130, 150}, {90, 150}, {90, 120}, {90, 92}};
  pointers.move(1, other(0));
  pointers.move(0, s.screenAt({85, 85}));
  pointers.press(0);
  for (size_t i = 0; i < outline.size(); ++i) {
    pointers.move(1, other(int(i) + 1));
    pointers.move(0, s.screenAt(outline[i]));
  }
  pointers.release(0);
  ASSERT_TRUE(s.x.settled());
  // Pressed inside the selection, clear of its pivot in the middle.
  const QPoint from = s.screenAt({112, 108}), by(100, -60);
  pointers.move(0, from);
  pointers.press(0);
  pointers.press(1);
  for (int i = 1; i <= 8; ++i) {
    pointers.move(1, other(10 + i));
    pointers.move(0, from + by * i / 8);
  }
  pointers.release(1);
  pointers.move(1, other(20));
  pointers.release(0);
  ASSERT_TRUE(s.x.settled());
  expectBlockPlacedMovedBy(s, s.canvasAt(from + by) - s.canvasAt(from));
}

}  // namespace pointer_burst_xvfb_test
