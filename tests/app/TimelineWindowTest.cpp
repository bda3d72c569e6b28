// The timeline panel of the temporary window driven with real mouse and key
// events: the rubber band of "Edit multiple" drawn and stretched by the
// pointer, sound clip trims taken back and made again with Ctrl+Z and
// Ctrl+Shift+Z, and the timeline drawn and hit at a larger interface scale;
// what the rows show and what Ctrl+S saves.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSlider>
#include <QTest>

#include "SoundTestSupport.h"
#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/WindowFixture.h"
#include "app/MainWindow.h"
#include "app/SelectionControls.h"
#include "app/TimingControls.h"
#include "document/Document.h"
#include "document/SelectionBox.h"
#include "document/screen/DocumentScreen.h"
#include "document/screen/DocumentScreenState.h"
#include "document/screen/LayerRows.h"
#include "document/timeline/TimelineView.h"
#include "utils/Prefs.h"

namespace timeline_window_test {

using namespace zt;

namespace {

using apptest::settle;

QStringList drawingLines(const QString &path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QStringList out;
  for (const QString &line : QString::fromUtf8(f.readAll()).split('\n'))
    if (line.size() > 4 && line[4] == ':' && line[0].isDigit()) out << line;
  return out;
}

// The window the tests open: 900 x 700, a short timeline, a frame 20 wide.
struct Window : apptest::Window {
  explicit Window(const QString &project)
      : apptest::Window(project, {.size = {900, 700},
                                  .prefs = apptest::shortTimelinePrefs(),
                                  .timelineRows = 4,
                                  .waitForSound = true,
                                  .timelineZoom = 20}) {}
};

// Two drawing layers of two 2-frame drawings each.
QString bandProject(const QString &folder) {
  std::vector<apptest::LayerSpec> layers;
  for (int l = 1; l <= 2; ++l)
    layers.push_back({.name = "Layer " + QByteArray::number(l), .drawings = "0000:0002:1:\n0001:0002:1:\n", .pngs = 2});
  return apptest::writeProject(
      folder, {.moreData = "startFrame:1\nendFrame:-1\ncurrentLayer:1\ncurrentDrawing:0\ncurrentFrame:0\n"}, layers);
}

// 12 fps, layer 1 one drawing of 12 frames, layer 2 a sound of one second
// whose clip starts at frame 0.
QString soundProject(const QString &folder) {
  apptest::writeProject(folder, {.moreData = "currentLayer:1\ncurrentDrawing:0\ncurrentFrame:0\n"},
                        {{.name = "Layer 1", .drawings = "0000:0012:1:\n", .pngs = 1}});
  apptest::writeToneLayer(folder, 2);
  return folder;
}

// "Edit multiple" clicked on the screen, as the user starts a band.
void pressEditMultiple(MainWindow &window) {
  QWidget *b = window.documentScreen()->controls().editMultipleButton.widget;
  ASSERT_TRUE(b && b->isVisible());
  QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
  settle();
}

}  // namespace

// Ctrl+M draws the band around the current cell on the rows; pressing on it
// and dragging one layer up and two frames on stretches it over four
// drawings, which the release selects; a duplicate of the selection is saved.
TEST(TimelineWindow, TheBandIsDrawnAndStretchedByThePointer) {
  Window w(bandProject(test::freshDir("tlwband") + "/band.zt"));
  Document &d = *w.doc;
  ASSERT_EQ(d.layers.size(), 3u);
  ASSERT_DOUBLE_EQ(d.frameWidth, 20);
  // The gap above layer 1's row: the band's top edge will run there, white
  // and black by turns every 6 px from the cell's left end (the playhead's
  // lines run down at x 3 and 18).
  const int edgeY = w.tv().rowOfLayer(1) * 32 - int(w.tv().scrollY());
  const QPoint white(14, edgeY), black(9, edgeY);
  EXPECT_EQ(w.rowsPixel(white), 0xFF35383Cu);
  // A zoom ends a band drawn at the old scale, with nothing selected.
  pressEditMultiple(w.window);
  ASSERT_TRUE(d.selectionBox->active);
  EXPECT_FALSE(d.timelineScrollEnabled);
  // A press near the left end of the zoom slider in the names header.
  QWidget *zoom = DocumentScreen::of(d)->timelineZoomSlider.widget;
  ASSERT_TRUE(zoom && zoom->isVisible());
  QTest::mouseClick(zoom, Qt::LeftButton, {}, QPoint(zoom->width() / 5, zoom->height() / 2));
  settle();
  EXPECT_LT(d.frameWidth, 20);
  EXPECT_FALSE(d.selectionBox->active);
  EXPECT_TRUE(d.timelineScrollEnabled);
  EXPECT_TRUE(d.selectedDrawings.empty());
  EXPECT_EQ(w.rowsPixel(white), 0xFF35383Cu);
  d.setTimelineZoom(20, 0);
  settle();

  pressEditMultiple(w.window);
  ASSERT_TRUE(d.selectionBox->active);
  EXPECT_EQ(w.rowsPixel(white), 0xFFFFFFFFu);
  EXPECT_EQ(w.rowsPixel(black), 0xFF000000u);

  const QPoint from = w.cellPoint(1, 0, 0.25);
  QTest::mousePress(w.rows(), Qt::LeftButton, {}, from);
  settle();
  w.moveTo(from + QPoint(20, -16));
  w.moveTo(from + QPoint(41, -33));
  // While the pointer is down the range's drawings turn cream and the band
  // frames them: its top edge now runs above layer 2's row.
  EXPECT_EQ(d.selectionBox->range, (std::array<qint64, 4>{0, 1, 2, 2}));
  EXPECT_EQ(w.rowsPixel(w.cellPoint(2, 1, 0.5)), cellCream);
  const int topY = w.tv().rowOfLayer(2) * 32 - int(w.tv().scrollY());
  EXPECT_EQ(w.rowsPixel(QPoint(14, topY)), 0xFFFFFFFFu);
  QTest::mouseRelease(w.rows(), Qt::LeftButton, {}, from + QPoint(41, -33));
  settle();
  EXPECT_FALSE(d.selectionBox->active);
  EXPECT_EQ(d.selectedDrawings, (std::vector<std::pair<qint64, qint64>>{{1, 0}, {1, 1}, {2, 0}, {2, 1}}));
  EXPECT_EQ(w.window.selectionControls()->statusLine()->text(), QString("4 drawings selected"));
  // The band is gone from the rows; the selected cells stay cream.
  EXPECT_EQ(w.rowsPixel(white), 0xFF35383Cu);
  EXPECT_EQ(w.rowsPixel(w.cellPoint(1, 1, 0.5)), cellCream);

  // Shift+F6 duplicates the selection after itself; Ctrl+S saves both layers.
  QTest::keyClick(&w.window, Qt::Key_F6, Qt::ShiftModifier);
  settle(20);
  w.save();
  for (const char *layer : {"/0001/layerData.txt", "/0002/layerData.txt"})
    EXPECT_EQ(drawingLines(w.folder + layer).size(), 4) << layer;
}

// A trim of the clip's out-point or in-point, or a slide of the whole clip,
// by the pointer is one undo step: Ctrl+Z gives the clip back, Ctrl+Shift+Z trims it again, and the
// saved layer follows.
TEST(TimelineWindow, ClipTrimsAreUndoneAndRedoneByTheKeys) {
  struct Case {
    const char *name;
    double fromFraction;  // where on the clip the press lands
    int dx;
    QStringList trimmed;
  } cases[] = {
      {"out", 1.0, -60, {"0000:0000:0:", "0001:0009:0:0"}},
      {"in", 0.0, 41, {"0000:0002:0:", "0001:0010:0:2"}},
      {"move", 0.5, 41, {"0000:0002:0:", "0001:0012:0:0"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Window w(soundProject(test::freshDir(QString("tlwtrim") + c.name) + "/trim.zt"));
    Document &d = *w.doc;
    ASSERT_TRUE(d.layers[2].isSoundLayer());
    const QStringList untouched{"0000:0000:0:", "0001:0012:0:0"};
    const QRectF clip = w.tv().cellBox(2, 1);
    const int y = int(clip.top() + 16 - w.tv().scrollY());
    const int x = c.fromFraction > 0.5   ? int(clip.right() - 3)
                  : c.fromFraction < 0.5 ? int(clip.left() + 3)
                                         : int(clip.center().x());
    const QPoint from(x - int(w.tv().scrollX()), y);
    // Frame 10 lies on the clip before either trim and after neither.
    const QPoint frame10(int(10.5 * d.frameWidth - w.tv().scrollX()), y);
    const QPoint frame1(int(1.5 * d.frameWidth - w.tv().scrollX()), y);
    const QRgb empty = 0xFF35383C;  // the rows' background
    EXPECT_NE(w.rowsPixel(frame10), empty);
    EXPECT_NE(w.rowsPixel(frame1), empty);
    w.drag(from, from + QPoint(c.dx, 0));
    const std::pair<qint64, qint64> trimmed(d.layers[2].drawings[0].length, d.layers[2].drawings[1].length);
    EXPECT_NE(trimmed, std::make_pair(qint64(0), qint64(12)));
    const QPoint gone = c.dx < 0 ? frame10 : frame1;
    EXPECT_EQ(w.rowsPixel(gone), empty);

    QTest::keyClick(&w.window, Qt::Key_Z, Qt::ControlModifier);
    settle();
    EXPECT_EQ(d.layers[2].drawings[0].length, 0);
    EXPECT_EQ(d.layers[2].drawings[1].length, 12);
    EXPECT_EQ(d.layers[2].drawings[1].label, "0");
    EXPECT_NE(w.rowsPixel(gone), empty);
    w.save();
    EXPECT_EQ(drawingLines(w.folder + "/0002/layerData.txt"), untouched);

    QTest::keyClick(&w.window, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    settle();
    EXPECT_EQ(std::make_pair(d.layers[2].drawings[0].length, d.layers[2].drawings[1].length), trimmed);
    EXPECT_EQ(w.rowsPixel(gone), empty);
    w.save();
    EXPECT_EQ(drawingLines(w.folder + "/0002/layerData.txt"), c.trimmed);
  }
}

namespace {

// The runs along one pixel line of the rows' grab that are not the rows'
// background: the cells (a playhead line crossing one stays inside its run),
// at least 4 pixels wide.
std::vector<std::pair<int, int>> paintedRuns(const QImage &img, int y) {
  std::vector<std::pair<int, int>> runs;
  int start = -1;
  for (int x = 0; x <= img.width(); ++x) {
    const QRgb c = x < img.width() ? img.pixel(x, y) : 0xFF35383Cu;
    const bool painted = c != 0xFF35383Cu && c != 0xFF222222u;
    if (painted && start < 0) start = x;
    if (!painted && start >= 0) {
      if (x - start >= 4) runs.emplace_back(start, x - 1);
      start = -1;
    }
  }
  return runs;
}

// Where a widget's cream text lies in its grab.
QRect creamText(QWidget *w) {
  const QImage g = w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  QRect r;
  for (int y = 0; y < g.height(); ++y)
    for (int x = 0; x < g.width(); ++x) {
      const QRgb c = g.pixel(x, y);
      if (std::abs(qRed(c) - 0xFF) <= 50 && std::abs(qGreen(c) - 0xF5) <= 50 &&
          std::abs(qBlue(c) - 0xD5) <= 50)
        r |= QRect(x, y, 1, 1);
    }
  return r;
}

}  // namespace

// At 1.54 the timeline is drawn larger with the rest of the screen: a real
// click on the second cell found in the grab makes it current (cream in the
// grab, saved in the project), and the layer rows hold their controls, whose
// names and opacities are drawn whole and centred.
TEST(TimelineWindow, AtTheLargerScaleAClickHitsTheDrawnCellAndRowsHoldTheirText) {
  const double k = 1.54;
  kit::setInterfaceScale(k);
  struct ScaleBack {
    ~ScaleBack() { kit::setInterfaceScale(1.0); }
  } scaleBack;
  Window w(bandProject(test::freshDir("tlwscale") + "/scale.zt"));
  w.window.resize(1500, 1000);
  settle();
  Document &d = *w.doc;
  TimelineView &tv = w.tv();
  EXPECT_EQ(tv.ruler->height(), int(std::lround(30 * k)));

  const int y = int(std::lround((tv.rowOfLayer(1) * 32 + 16 - tv.scrollY()) * k));
  const auto runs = paintedRuns(w.rows()->grab().toImage().convertToFormat(QImage::Format_ARGB32), y);
  ASSERT_EQ(runs.size(), 2u);
  for (const auto &[first, last] : runs) EXPECT_NEAR(last - first + 1, 38 * k, 2);
  const QPoint at((runs[1].first + 3 * runs[1].second) / 4, y);
  EXPECT_EQ(w.rowsPixel(at), cellGrey);
  QTest::mouseClick(w.rows(), Qt::LeftButton, {}, at);
  settle();
  EXPECT_EQ(d.currentLayer, 1);
  EXPECT_EQ(d.currentDrawing, 1);
  EXPECT_EQ(w.rowsPixel(at), cellCream);
  w.save();
  QFile data(w.folder + "/data.txt");
  ASSERT_TRUE(data.open(QIODevice::ReadOnly));
  const QString saved = QString::fromUtf8(data.readAll());
  EXPECT_TRUE(saved.contains("currentLayer:1")) << saved.toStdString();
  EXPECT_TRUE(saved.contains("currentDrawing:1")) << saved.toStdString();

  // "Label drawing" opens its box centred over that cell as it is drawn.
  w.window.timing()->labelDrawingPressed();
  QWidget *popup = w.window.timing()->popup();
  ASSERT_NE(popup, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
  const QPoint drawn = w.rows()->mapToGlobal(QPoint((runs[1].first + runs[1].second) / 2, y));
  const QRect placed(popup->mapToGlobal(QPoint(0, 0)), popup->size());
  EXPECT_LE(std::abs(placed.center().x() - drawn.x()), 2);
  EXPECT_LE(std::abs(placed.center().y() - drawn.y()), 3);
  if (QLineEdit *field = popup->findChild<QLineEdit *>("popupField")) QTest::keyClick(field, Qt::Key_Escape);
  settle();

  auto *row = dynamic_cast<LayerRow *>(d.layers[1].rowControls.get());
  ASSERT_NE(row, nullptr);
  EXPECT_NEAR(row->controlsRow->height(), 31 * k, 1);
  for (QWidget *control :
       std::initializer_list<QWidget *>{row->nameBox->widget, row->opacitySlider->widget}) {
    SCOPED_TRACE(control == row->nameBox->widget ? "name" : "opacity");
    const QRect text = creamText(control);
    ASSERT_FALSE(text.isEmpty());
    // Whole: clear of the control's edges, as tall as its face, and in the
    // middle of it.
    EXPECT_GE(text.top(), 2);
    EXPECT_LE(text.bottom(), control->height() - 3);
    EXPECT_GE(text.height(), int(8 * k));
    EXPECT_NEAR(text.center().y(), control->height() / 2.0, 0.15 * control->height());
  }
}

}  // namespace timeline_window_test
