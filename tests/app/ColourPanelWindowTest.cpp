// The colour panel in the document screen's colour column, driven with real
// events: the hex field, the pickers, the mode buttons and the saved
// colours; what the screen then shows and what a save writes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTouchEvent>

#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/MainWindow.h"
#include "app/WindowFixture.h"
#include "controls/FadedScrollArea.h"
#include "controls/Kit.h"
#include "controls/Shell.h"
#include "document/Document.h"
#include "document/canvas/CanvasView.h"
#include "document/canvas/CanvasWidget.h"
#include "document/canvas/ToolSettings.h"
#include "document/screen/ColorPanel.h"
#include "document/screen/ColorPickers.h"
#include "document/screen/DocumentScreen.h"
#include "document/screen/DocumentScreenState.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace colour_panel_window_test {

using namespace zt;

namespace {
using apptest::PrefsSnapshot;
using apptest::settle;

// 320 x 240 at 24 fps with one clear drawing layer, current, over a clear
// Background drawing, so the background colour shows.
QString makeProject(const QString &folder, const QByteArray &background = "4294967295") {
  return apptest::writeProject(folder,
                               {.fps = "24.0",
                                .backgroundColor = background,
                                .backgroundDrawing = Qt::transparent,
                                .moreData = "currentLayer:1\ncurrentDrawing:0\ncurrentFrame:0\n"},
                               {{.name = "Layer 1", .drawings = "0000:0002:0:\n", .pngs = 1}});
}

// The window the tests open on a fresh project: 1000 x 760 with the colour
// column and tool options shown and the timeline hidden, so the column has
// the window's height; closing it shows them as before. The preference store
// goes back as it was, so the tool settings these tests change do not reach
// the tests that run after them.
struct Window : apptest::Window {
  ColorPanel *panel = nullptr;
  explicit Window(const QString &name, const QByteArray &background = "4294967295")
      : apptest::Window(makeProject(test::freshDir(name) + "/colours.zt", background),
                        {.size = {1000, 760},
                         .prefs = {{QStringLiteral("colorpanelvisible"), PrefValue(true)},
                                   {QStringLiteral("brushsettingsvisible"), PrefValue(true)},
                                   {QStringLiteral("timelinevisible"), PrefValue(false)}},
                         .prefsOnClose = {{QStringLiteral("colorpanelvisible"), PrefValue(false)},
                                          {QStringLiteral("brushsettingsvisible"), PrefValue(false)},
                                          {QStringLiteral("timelinevisible"), PrefValue(true)}},
                         .restorePrefs = true}) {
    panel = doc ? doc->colorpanel.get() : nullptr;
  }
  QRgb brush() const { return doc->brushColor(); }
  ToolSettings &tools() const { return window.canvas()->tools(); }
  void typeHex(const QString &text) {
    QWidget *field = panel->hexTextbox.textController;
    QTest::mouseClick(field, Qt::LeftButton, {}, field->rect().center());
    EXPECT_TRUE(field->hasFocus());
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, text);
    // Leaving the field: a click on the panel's own background takes the focus.
    QWidget *view = panel->view;
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(view->width() / 2, view->height() - 2));
    EXPECT_FALSE(field->hasFocus());
    settle();
  }
  void click(XoButton &b) {
    QTest::mouseClick(b.widget, Qt::LeftButton, {}, b.widget->rect().center());
    settle();
  }
  QPoint screen(double x, double y) {
    return window.canvas()->view().viewMatrix.map(QPointF(x, y)).toPoint();
  }
  void stroke(int y) {
    CanvasWidget *canvas = window.canvas();
    QTest::keyClick(&window, Qt::Key_B);
    settle();
    QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, screen(40, y));
    for (int x = 45; x <= 280; x += 5) {
      QMouseEvent move(QEvent::MouseMove, QPointF(screen(x, y)), canvas->mapToGlobal(QPointF(screen(x, y))),
                       Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(canvas, &move);
    }
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, screen(280, y));
    settle();
  }
  // The colour column of the document screen, while it shows.
  QWidget *column() const { return window.documentScreen() ? window.documentScreen()->colorColumn : nullptr; }
  // A tap on the tool options' colour swatch shows or hides the column.
  void tapSwatch() {
    DocumentScreen *controls = DocumentScreen::of(*doc);
    ASSERT_TRUE(controls && controls->colorSwatch.widget);
    QWidget *swatch = controls->colorSwatch.widget;
    QTest::mouseClick(swatch, Qt::LeftButton, {}, swatch->rect().center());
    settle();
  }
};

int countNear(const QImage &img, QRgb c, int tolerance = 3) {
  int n = 0;
  const QImage a = img.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y);
      if (qAlpha(p) > 250 && std::abs(qRed(p) - qRed(c)) <= tolerance &&
          std::abs(qGreen(p) - qGreen(c)) <= tolerance && std::abs(qBlue(p) - qBlue(c)) <= tolerance)
        ++n;
    }
  return n;
}

}  // namespace

TEST(ColourPanelWindow, HexTypedBecomesTheBrushAndTheSavedStroke) {
  Window w("colourhex");
  ASSERT_NE(w.panel, nullptr);
  ASSERT_TRUE(w.column() && w.column()->isAncestorOf(w.panel->view));
  w.typeHex("ff8000");
  EXPECT_EQ(w.panel->redSlider.value, 255);
  EXPECT_EQ(w.panel->greenSlider.value, 128);
  EXPECT_EQ(w.panel->blueSlider.value, 0);
  EXPECT_EQ(w.panel->hexTextbox.getText(), "FF8000");
  EXPECT_EQ(w.brush(), qRgb(255, 128, 0));
  // The panel shows it: the palette's thumb sits at the top-right corner on
  // the pure hue, and the palette's right edge is orange.
  QWidget *shownPalette = w.panel->view->picker->palette();
  apptest::waitUntil([&] {
    const QImage shot = shownPalette->grab().toImage();
    return countNear(shot.copy(shot.width() - 3, 0, 3, 3), qRgb(255, 128, 0), 12) > 3;
  });
  const QImage palette = shownPalette->grab().toImage();
  EXPECT_GT(countNear(palette.copy(palette.width() - 3, 0, 3, 3), qRgb(255, 128, 0), 12), 3);
  // Five digits bring the old text back and change nothing.
  w.typeHex("12345");
  EXPECT_EQ(w.panel->hexTextbox.getText(), "FF8000");
  EXPECT_EQ(w.brush(), qRgb(255, 128, 0));
  w.typeHex("12x456");
  EXPECT_EQ(w.panel->hexTextbox.getText(), "FF8000");
  // The stroke is drawn and saved in that colour.
  w.stroke(120);
  w.save();
  const QImage png(w.folder + "/0001/0000.png");
  int inked = 0;
  QRgb sample = 0;
  for (int y = 0; y < png.height(); ++y)
    for (int x = 0; x < png.width(); ++x)
      if (qAlpha(png.pixel(x, y)) > 100) ++inked, sample = png.pixel(x, y);
  // The brush's soft edge leaves translucent pixels: their straight colour counts.
  int orange = 0;
  for (int y = 0; y < png.height(); ++y)
    for (int x = 0; x < png.width(); ++x) {
      const QRgb p = png.pixel(x, y);
      if (qAlpha(p) > 100 && std::abs(qRed(p) - 255) <= 3 && std::abs(qGreen(p) - 128) <= 3 && qBlue(p) <= 3)
        ++orange;
    }
  EXPECT_GT(orange, 200) << inked << " " << std::hex << sample;
  EXPECT_EQ(orange, inked);
  // The brush colour is stored 200 ms after its last change.
  apptest::waitUntil([] { return getPrefs("brushred", 0) == 255 && getPrefs("brushgreen", 0) == 128; });
  EXPECT_EQ(getPrefs("brushred", 0), 255);
  EXPECT_EQ(getPrefs("brushgreen", 0), 128);
}

// The tool options' swatch shows the panel's colour as soon as the panel
// takes it, before anything queued has run.
TEST(ColourPanelWindow, TheToolOptionsSwatchFollowsThePanelAtOnce) {
  PrefsSnapshot keep;
  savePrefsNow({{QStringLiteral("brushsettingsvisible"), PrefValue(true)}});
  Window w("colourswatch");
  ASSERT_NE(w.panel, nullptr);
  DocumentScreen *c = DocumentScreen::of(*w.doc);
  ASSERT_NE(c, nullptr);
  QWidget *swatch = c->colorSwatch.widget;
  ASSERT_TRUE(swatch && swatch->isVisible());
  QWidget *field = w.panel->hexTextbox.textController;
  QTest::mouseClick(field, Qt::LeftButton, {}, field->rect().center());
  ASSERT_TRUE(field->hasFocus());
  QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(field, "ff8000");
  QWidget *view = w.panel->view;
  QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(view->width() / 2, view->height() - 2));
  ASSERT_EQ(w.brush(), qRgb(255, 128, 0));
  EXPECT_EQ(c->colorSwatch.color | 0xFF000000u, qRgb(255, 128, 0));
  const QImage shown = swatch->grab().toImage();
  EXPECT_GT(countNear(shown, qRgb(255, 128, 0), 3), shown.width() * shown.height() / 4);
}

TEST(ColourPanelWindow, SwatchTapsPickForTheBrushAndTheBackground) {
  Window w("colourswatch");
  ASSERT_NE(w.panel, nullptr);
  w.panel->savedColors[0] = "00FF00";
  w.panel->savedColors[7] = "0000FF";
  SavedColorsGrid *grid = w.panel->view->grid;
  grid->update();
  settle();
  QTest::mouseClick(grid, Qt::LeftButton, {}, grid->swatchRect(0).center().toPoint());
  settle();
  EXPECT_EQ(w.brush(), qRgb(0, 255, 0));
  EXPECT_EQ(w.panel->hexTextbox.getText(), "00FF00");
  EXPECT_EQ(w.doc->backgroundColor, 0xFFFFFFFFu);
  // Background mode: the same kind of tap changes the background, one step.
  const size_t before = w.doc->history.actions().size();
  w.click(w.panel->bgButton);
  EXPECT_TRUE(w.panel->bgMode);
  EXPECT_EQ(w.panel->hexTextbox.getText(), "FFFFFF");
  EXPECT_EQ(w.doc->history.actions().size(), before);
  QTest::mouseClick(grid, Qt::LeftButton, {}, grid->swatchRect(7).center().toPoint());
  settle();
  EXPECT_EQ(w.doc->backgroundColor, 0xFF0000FFu);
  EXPECT_EQ(w.brush(), qRgb(0, 255, 0));  // the brush keeps its colour
  QTest::mouseClick(grid, Qt::LeftButton, {}, grid->swatchRect(0).center().toPoint());
  settle();
  EXPECT_EQ(w.doc->backgroundColor, 0xFF00FF00u);
  ASSERT_EQ(w.doc->history.actions().size(), before + 1);  // both taps fold into one step
  // The canvas shows the new background beside the drawing's transparent pixels.
  apptest::waitUntil(
      [&] { return countNear(w.window.canvas()->grab().toImage(), qRgb(0, 255, 0), 2) > 1000; });
  EXPECT_GT(countNear(w.window.canvas()->grab().toImage(), qRgb(0, 255, 0), 2), 1000);
  // Undo puts the background back and the panel shows it, pushing nothing.
  QTest::keyClick(&w.window, Qt::Key_Z, Qt::ControlModifier);
  settle();
  EXPECT_EQ(w.doc->backgroundColor, 0xFFFFFFFFu);
  EXPECT_EQ(w.panel->hexTextbox.getText(), "FFFFFF");
  EXPECT_EQ(w.doc->history.actions().size(), before);
  EXPECT_EQ(w.doc->history.undoneActions().size(), 1u);  // the redo stays
  w.save();
  EXPECT_TRUE(readTextFile(w.folder + "/data.txt").contains("backgroundColor:4294967295"));
}

TEST(ColourPanelWindow, LoadingATranslucentBackgroundPushesNothingAndEditsKeepItsAlpha) {
  // 0x80FF0000: half-transparent red.
  Window w("colourtranslucent", "2164195328");
  ASSERT_NE(w.panel, nullptr);
  ASSERT_EQ(w.doc->backgroundColor, 0x80FF0000u);
  const size_t before = w.doc->history.actions().size();
  w.click(w.panel->bgButton);
  EXPECT_EQ(w.panel->hexTextbox.getText(), "FF0000");
  EXPECT_EQ(w.doc->backgroundColor, 0x80FF0000u);
  EXPECT_EQ(w.doc->history.actions().size(), before);
  w.click(w.panel->fgButton);
  w.click(w.panel->bgButton);
  EXPECT_EQ(w.doc->history.actions().size(), before);
  w.typeHex("0000ff");
  EXPECT_EQ(w.doc->backgroundColor, 0x800000FFu);
  EXPECT_EQ(w.doc->history.actions().size(), before + 1);
}

TEST(ColourPanelWindow, HoldingASwatchReplacesAndStoresTheWholeList) {
  qint64 now = 1000000;
  SavedColorsGrid::clock = [&now] { return now; };
  QStringList stored;
  for (int i = 0; i < 250; ++i) stored << QString("%1").arg(i, 6, 16, QChar('0')).toUpper();
  savePrefsNow({{"savedcolors2", PrefValue(stored)}});
  {
    Window w("colourhold");
    ASSERT_NE(w.panel, nullptr);
    w.typeHex("ABCDEF");
    SavedColorsGrid *grid = w.panel->view->grid;
    const QPoint at = grid->swatchRect(3).center().toPoint();
    // 1199 ms is still a tap.
    QTest::mousePress(grid, Qt::LeftButton, {}, at);
    now += 1199;
    grid->checkHold();
    QTest::mouseRelease(grid, Qt::LeftButton, {}, at);
    settle();
    EXPECT_EQ(w.panel->hexTextbox.getText(), "000003");
    EXPECT_EQ(getPrefs("savedcolors2", QStringList()).value(3), "000003");
    w.typeHex("ABCDEF");
    QTest::mousePress(grid, Qt::LeftButton, {}, at);
    now += 1200;
    grid->checkHold();
    QTest::mouseRelease(grid, Qt::LeftButton, {}, at);
    settle();
    // Replaced, stored whole (all 250), and not picked as well.
    const QStringList after = getPrefs("savedcolors2", QStringList());
    ASSERT_EQ(after.size(), 250);
    EXPECT_EQ(after[3], "ABCDEF");
    EXPECT_EQ(after[249], "0000F9");
    EXPECT_EQ(w.panel->hexTextbox.getText(), "ABCDEF");
    apptest::waitUntil([&] {
      return countNear(grid->grab().toImage().copy(grid->swatchRect(3).toRect()), qRgb(0xAB, 0xCD, 0xEF)) >
             500;
    });
    const QImage shot = grid->grab().toImage();
    EXPECT_GT(countNear(shot.copy(grid->swatchRect(3).toRect()), qRgb(0xAB, 0xCD, 0xEF)), 500);
  }
  // An empty list shows 200 black swatches; the first replacement writes 200.
  savePrefsNow({{"savedcolors2", PrefValue(QStringList())}});
  {
    Window w("colourhold2");
    ASSERT_NE(w.panel, nullptr);
    w.typeHex("102030");
    SavedColorsGrid *grid = w.panel->view->grid;
    const QPoint at = grid->swatchRect(0).center().toPoint();
    QTest::mousePress(grid, Qt::LeftButton, {}, at);
    now += 1300;
    grid->checkHold();
    QTest::mouseRelease(grid, Qt::LeftButton, {}, at);
    const QStringList after = getPrefs("savedcolors2", QStringList());
    ASSERT_EQ(after.size(), 200);
    EXPECT_EQ(after[0], "102030");
    EXPECT_EQ(after.count("000000"), 199);
  }
  SavedColorsGrid::clock = [] { return QDateTime::currentMSecsSinceEpoch(); };
  savePrefsNow({{"savedcolors2", PrefValue(QStringList())}});
}

TEST(ColourPanelWindow, DraggingThePaletteToBlackKeepsTheHue) {
  Window w("colourpicker");
  ASSERT_NE(w.panel, nullptr);
  w.typeHex("3366CC");
  const double hue = w.panel->hsvColor.h;
  ASSERT_NEAR(hue, 220, 0.5);
  PalettePicker *palette = w.panel->view->picker->palette();
  const QPoint start(palette->width() * 3 / 4, palette->height() / 4);
  QTest::mousePress(palette, Qt::LeftButton, {}, start);
  // Past the bottom edge: held at value 0.
  QMouseEvent move(QEvent::MouseMove, QPointF(start.x(), palette->height() + 40),
                   palette->mapToGlobal(QPointF(start.x(), palette->height() + 40)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(palette, &move);
  QTest::mouseRelease(palette, Qt::LeftButton, {}, QPoint(start.x(), palette->height() + 40));
  settle();
  EXPECT_EQ(w.panel->hexTextbox.getText(), "000000");
  EXPECT_EQ(w.brush(), qRgb(0, 0, 0));
  EXPECT_NEAR(w.panel->hsvColor.h, hue, 1e-9);
  EXPECT_NEAR(w.panel->view->picker->strip()->value, hue, 1e-9);
  // Back up the palette: a colour of that hue again.
  QTest::mouseClick(palette, Qt::LeftButton, {}, QPoint(palette->width() - 1, 0));
  settle();
  const color::Hsv back = color::rgbToHsv(w.brush());
  EXPECT_NEAR(back.h, hue, 1.0);
  EXPECT_GT(back.v, 0.95);
  // Black set through the fields resets the hue.
  w.typeHex("000000");
  EXPECT_EQ(w.panel->hsvColor.h, 0);
  // The hue strip past its right end is 360, shown as red.
  SliderPicker *strip = w.panel->view->picker->strip();
  w.typeHex("808080");
  QTest::mousePress(strip, Qt::LeftButton, {}, QPoint(strip->width() / 2, strip->height() / 2));
  QMouseEvent far(QEvent::MouseMove, QPointF(strip->width() + 30, 5),
                  strip->mapToGlobal(QPointF(strip->width() + 30, 5)), Qt::NoButton, Qt::LeftButton,
                  Qt::NoModifier);
  QApplication::sendEvent(strip, &far);
  QTest::mouseRelease(strip, Qt::LeftButton, {}, QPoint(strip->width() + 30, 5));
  settle();
  EXPECT_EQ(w.panel->hsvColor.h, 360);
  EXPECT_EQ(w.panel->hexTextbox.getText(), "808080");  // grey keeps its channels
  apptest::waitUntil([&] {
    const QImage shot = palette->grab().toImage();
    return countNear(shot.copy(shot.width() - 4, 0, 4, 4), qRgb(255, 0, 0), 12) > 4;
  });
  const QImage shown = palette->grab().toImage();
  EXPECT_GT(countNear(shown.copy(shown.width() - 4, 0, 4, 4), qRgb(255, 0, 0), 12), 4);
}

TEST(ColourPanelWindow, TrackpadFingersPickNothing) {
  Window w("colourtrackpad");
  ASSERT_NE(w.panel, nullptr);
  w.typeHex("3366CC");
  PalettePicker *palette = w.panel->view->picker->palette();
  // A touch screen finger picks: pressed low on the palette and dragged
  // below it, it gives black. A trackpad's fingers do not.
  auto touch = [&](QPointingDevice *device, QEvent::Type type, QEventPoint::State state, QPoint at) {
    QEventPoint point(0, state, QPointF(at), QPointF(palette->mapToGlobal(at)));
    QTouchEvent e(type, device, Qt::NoModifier, {point});
    QApplication::sendEvent(palette, &e);
  };
  QPointingDevice *pad = QTest::createTouchDevice(QInputDevice::DeviceType::TouchPad);
  touch(pad, QEvent::TouchBegin, QEventPoint::Pressed, QPoint(5, palette->height() - 2));
  touch(pad, QEvent::TouchEnd, QEventPoint::Released, QPoint(5, palette->height() - 2));
  settle();
  EXPECT_EQ(w.panel->hexTextbox.getText(), "3366CC");
  QPointingDevice *screenTouch = QTest::createTouchDevice(QInputDevice::DeviceType::TouchScreen);
  touch(screenTouch, QEvent::TouchBegin, QEventPoint::Pressed, QPoint(2, palette->height() - 2));
  touch(screenTouch, QEvent::TouchUpdate, QEventPoint::Updated, QPoint(2, palette->height() + 20));
  touch(screenTouch, QEvent::TouchEnd, QEventPoint::Released, QPoint(2, palette->height() + 20));
  settle();
  EXPECT_EQ(w.panel->hexTextbox.getText(), "000000");
}

namespace {

// 200 saved colours, every swatch full red with a green that tells its row.
QStringList rowColours() {
  QStringList list;
  for (int i = 0; i < SavedColorsGrid::count; ++i)
    list << QStringLiteral("FF") +
                QStringLiteral("%1").arg((i / SavedColorsGrid::columns) * 6, 2, 16, QChar('0')).toUpper() +
                QStringLiteral("00");
  return list;
}

void waitUnfrozen() {
  ASSERT_TRUE(
      QTest::qWaitFor([] { return !Shell::instance() || Shell::instance()->freezeCount() == 0; }, 20000));
  settle();
}

void wheel(QWidget *target, int notches) {
  const QPointF at(target->width() / 2.0, target->height() / 2.0);
  QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, -120 * notches), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(target, &event);
  settle();
}

// How much of each visible row of the list is shown, read from the window
// on screen against the list's own unfaded content: 1 fully, 0 not at all
// (the panel's ground shows). Rows where the content at `x` is no swatch
// are left out (-1).
std::vector<double> coverByRow(QWidget &window, FadedScrollArea &list, int x) {
  QWidget *viewport = list.viewport();
  const QImage screen = window.grab().toImage().convertToFormat(QImage::Format_ARGB32);
  const QImage content = list.widget()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  const QPoint origin = viewport->mapTo(&window, QPoint(0, 0));
  const QPoint inContent = -list.widget()->pos();  // the content lies in the viewport
  const int ground = qRed(kit::panelColor);
  std::vector<double> cover(size_t(viewport->height()), -1);
  for (int y = 0; y < viewport->height(); ++y) {
    const QRgb c = content.pixel(x + inContent.x(), y + inContent.y());
    if (qAlpha(c) != 255 || qRed(c) != 255) continue;
    const int shown = qRed(screen.pixel(origin.x() + x, origin.y() + y));
    cover[size_t(y)] = double(shown - ground) / (255 - ground);
  }
  return cover;
}

// Checks the fade at one end: over the tenth of the height at that end the
// cover rises from 0 to 1 when it fades, and is whole when it does not.
void expectEnd(const std::vector<double> &cover, bool top, bool faded) {
  SCOPED_TRACE(std::string(top ? "top" : "bottom") + (faded ? " faded" : " whole"));
  const double h = double(cover.size()), band = h / 10;
  int rows = 0, nearEnd = 0;  // rows checked; rows within half the band
  for (size_t y = 0; y < cover.size(); ++y) {
    if (cover[y] < 0) continue;
    const double d = top ? double(y) + 0.5 : h - double(y) - 0.5;
    if (d > 2 * band) continue;
    const double expected = faded ? std::min(1.0, d / band) : 1.0;
    EXPECT_NEAR(cover[y], expected, 0.08) << "row " << y;
    ++rows;
    if (d < band / 2) ++nearEnd;
  }
  EXPECT_GE(rows, 6);
  EXPECT_GE(nearEnd, 1);
}

}  // namespace

TEST(ColourPanelWindow, SavedColorsFadeAtTheEndsThatHaveMoreBeyond) {
  savePrefsNow({{"savedcolors2", PrefValue(rowColours())}});
  ColorPanel::savedColorsScrollOffset = 0;
  {
    Window w("colourfade");
    ASSERT_NE(w.panel, nullptr);
    waitUnfrozen();
    FadedScrollArea &list = *w.panel->view->scroll;
    QScrollBar *position = list.verticalScrollBar();
    ASSERT_GT(position->maximum(), 0);
    ASSERT_GT(list.viewport()->height(), 150);
    const int x = qRound(w.panel->view->grid->swatchRect(2).center().x());
    // At the top only the bottom end fades.
    EXPECT_EQ(position->value(), 0);
    auto cover = coverByRow(w.window, list, x);
    expectEnd(cover, true, false);
    expectEnd(cover, false, true);
    // The wheel takes the list into the middle: both ends fade.
    wheel(list.viewport(), 2);
    EXPECT_GT(position->value(), 0);
    EXPECT_LT(position->value(), position->maximum());
    EXPECT_EQ(ColorPanel::savedColorsScrollOffset, position->value());
    cover = coverByRow(w.window, list, x);
    expectEnd(cover, true, true);
    expectEnd(cover, false, true);
    // The thumb, 4 wide and 2 from the panel's right edge, dragged to the
    // bottom: only the top end fades.
    FadedScrollThumb *thumb = list.thumb();
    const QRectF t = thumb->thumbRect();
    const QPoint edge = thumb->mapTo(w.panel->view, QPoint(thumb->width(), 0));
    EXPECT_EQ(t.width(), 4);
    EXPECT_EQ(edge.x(), w.panel->view->width());
    EXPECT_EQ(thumb->width() - t.right(), 2);
    QTest::mousePress(thumb, Qt::LeftButton, {}, t.center().toPoint());
    for (int y = int(t.center().y()); y <= thumb->height() + 40; y += 10) {
      QMouseEvent move(QEvent::MouseMove, QPointF(t.center().x(), y),
                       thumb->mapToGlobal(QPointF(t.center().x(), y)), Qt::NoButton, Qt::LeftButton,
                       Qt::NoModifier);
      QApplication::sendEvent(thumb, &move);
    }
    QTest::mouseRelease(thumb, Qt::LeftButton, {}, QPoint(int(t.center().x()), thumb->height() + 40));
    settle();
    EXPECT_EQ(position->value(), position->maximum());
    cover = coverByRow(w.window, list, x);
    expectEnd(cover, true, true);
    expectEnd(cover, false, false);
    // The thumb shows on screen at the list's bottom end, 2 above it.
    const QImage screen = w.window.grab().toImage();
    const QRectF at = list.thumbRect().translated(list.mapTo(&w.window, QPoint(0, 0)));
    EXPECT_EQ(qRound(list.height() - list.thumbRect().bottom()), 2);
    const QRgb thumbPixel = screen.pixel(at.center().toPoint() + QPoint(0, int(at.height() / 2) - 4));
    EXPECT_GT(qRed(thumbPixel), qRed(kit::panelColor) + 40);
  }
  savePrefsNow({{"savedcolors2", PrefValue(QStringList())}});
}

TEST(ColourPanelWindow, AReshownListTakesTheSharedPositionBehindTheStillPicture) {
  savePrefsNow({{"savedcolors2", PrefValue(rowColours())}});
  ColorPanel::savedColorsScrollOffset = 0;
  {
    // The first window holds the freeze cover.
    Window a("colourrestorea");
    ASSERT_NE(a.panel, nullptr);
    ASSERT_TRUE(Shell::instance() && Shell::instance()->window() == &a.window);
    Window b("colourrestoreb");
    ASSERT_NE(b.panel, nullptr);
    waitUnfrozen();
    FadedScrollArea &listA = *a.panel->view->scroll;
    FadedScrollArea &listB = *b.panel->view->scroll;
    EXPECT_EQ(listA.verticalScrollBar()->value(), 0);
    // Another project's list is scrolled: every list shares its position.
    wheel(listB.viewport(), 3);
    const int offset = listB.verticalScrollBar()->value();
    ASSERT_GT(offset, 100);
    EXPECT_EQ(ColorPanel::savedColorsScrollOffset, offset);

    // Every time the list is painted, where it stands and whether the
    // still picture covers the window.
    struct Paint {
      int value;
      bool frozen;
    };
    std::vector<Paint> paints;
    struct Recorder : QObject {
      std::function<void()> onPaint;
      bool eventFilter(QObject *, QEvent *e) override {
        if (e->type() == QEvent::Paint) onPaint();
        return false;
      }
    } recorder;
    recorder.onPaint = [&] {
      paints.push_back({listA.verticalScrollBar()->value(), Shell::instance()->freezeCount() > 0});
    };
    listA.viewport()->installEventFilter(&recorder);
    a.panel->view->grid->installEventFilter(&recorder);

    a.tapSwatch();
    EXPECT_FALSE(a.column());
    waitUnfrozen();
    paints.clear();
    QImage cover;
    a.tapSwatch();
    ASSERT_TRUE(a.column());
    const QRect columnRect(a.column()->mapTo(&a.window, QPoint(0, 0)), a.column()->size());
    // While frozen, the still picture is the window from before the panel
    // came back.
    if (Shell::instance()->freezeCount() > 0) cover = a.window.grab().toImage();
    waitUnfrozen();
    listA.viewport()->removeEventFilter(&recorder);
    a.panel->view->grid->removeEventFilter(&recorder);
    EXPECT_EQ(listA.verticalScrollBar()->value(), offset);
    ASSERT_FALSE(paints.empty());
    for (const Paint &p : paints)
      EXPECT_TRUE(p.frozen || p.value == offset) << "painted uncovered at " << p.value;
    // On screen the list stands at the shared position: the row in its
    // middle, clear of the fades, is the one that position puts there.
    const QImage screen = a.window.grab().toImage();
    SavedColorsGrid *grid = a.panel->view->grid;
    const double rowHeight = SavedColorsGrid::swatchHeight + 2 * SavedColorsGrid::margin;
    const int row = int((offset + listA.viewport()->height() / 2.0) / rowHeight);
    const QRectF swatch = grid->swatchRect(row * SavedColorsGrid::columns + 2);
    const QPoint inWindow = grid->mapTo(&a.window, swatch.center().toPoint());
    EXPECT_NEAR(qRed(screen.pixel(inWindow)), 255, 1);
    EXPECT_NEAR(qGreen(screen.pixel(inWindow)), row * 6, 1);
    if (!cover.isNull()) {
      // The picture shown meanwhile holds no saved colours at all.
      EXPECT_EQ(countNear(cover.copy(columnRect), qRgb(255, 0, 0), 60), 0);
    }
  }
  savePrefsNow({{"savedcolors2", PrefValue(QStringList())}});
}

}  // namespace colour_panel_window_test
