#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMap>
#include <QMouseEvent>
#include <QTest>
#include <QWindow>
#include <cmath>
#include <map>
#include <tuple>

#include "AppTestSupport.h"
#include "WindowFixture.h"
#include "TestFiles.h"
#include "TestSupport.h"
#include "app/LayerControls.h"
#include "app/MainWindow.h"
#include "app/TimingControls.h"
#include "app/XSession.h"
#include "document/Document.h"
#include "document/canvas/CanvasView.h"
#include "document/canvas/CanvasWidget.h"
#include "document/screen/DocumentScreen.h"
#include "document/screen/DocumentScreenState.h"
#include "document/screen/LayerRows.h"
#include "controls/PopupMenu.h"
#include "controls/Shell.h"
#include "controls/XoButton.h"
#include "controls/XoScrollBar.h"
#include "document/timeline/TimelineView.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"

namespace document_screen_window_test {

using namespace zt;
using apptest::settle;

namespace {

QString makeProject(const QString &folder) {
  apptest::writeProjectBase(folder);
  apptest::writeLayer(folder, 1, "Layer 1", "0000:0001:0:\n");
  apptest::writeFilledDrawing(folder + "/0001/0000.png");
  return folder;
}

struct Screen {
  QString folder;
  AppHost host;
  MainWindow window{host};
  std::shared_ptr<Document> doc;
  DocumentScreenState *state = nullptr;
  DocumentScreen *c = nullptr;
  CanvasWidget *canvas = nullptr;

  // `amend` rewrites files of the project before it opens.
  explicit Screen(const QString &name, const std::function<void(const QString &)> &amend = {}) {
    // Each screen shows the stored panel flags: these tests start from the
    // timeline and the tool options shown.
    savePrefsNow({{"timelinevisible", true}, {"brushsettingsvisible", true}, {"colorpanelvisible", false}});
    folder = makeProject(test::freshDir(name) + "/" + name + ".zt");
    if (amend) amend(folder);
    window.resize(1280, 800);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    doc = QCoro::waitFor(window.openProject(folder));
    settle();
    state = window.documentScreen();
    c = &state->controls();
    canvas = window.canvas();
  }
  // A real click in the middle of a control's view.
  void click(QWidget *w) {
    ASSERT_TRUE(w && w->isVisible()) << (w ? w->objectName().toStdString() : "none");
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    settle();
  }
  QRect inWindow(QWidget *w) const { return QRect(w->mapTo(&window, QPoint(0, 0)), w->size()); }
  void canvasMouse(QEvent::Type type, QPointF canvasPoint) {
    const QPointF p = canvas->view().viewMatrix.map(canvasPoint);
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent e(type, p, canvas->mapToGlobal(p), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(canvas, &e);
  }
  void drag(const std::vector<QPointF> &pts) {
    canvas->repaint();
    canvasMouse(QEvent::MouseButtonPress, pts[0]);
    for (size_t i = 1; i < pts.size(); ++i) canvasMouse(QEvent::MouseMove, pts[i]);
    canvasMouse(QEvent::MouseButtonRelease, pts.back());
    settle();
  }
  QImage saved() {
    const QString png = folder + "/0001/0000.png";
    const QDateTime before = QFileInfo(png).lastModified();
    QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
    for (int i = 0; i < 400 && (doc->changed || QFileInfo(png).lastModified() == before); ++i) settle(1);
    return QImage(png).convertToFormat(QImage::Format_ARGB32);
  }
  QImage grab() { return window.grab().toImage().convertToFormat(QImage::Format_ARGB32); }
};

int inkedPixels(const QImage &img, QRect area) {
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) n += qAlpha(img.pixel(x, y)) > 128;
  return n;
}

}  // namespace

// The screen as it opens: the toolbar 120 wide at the left, the timeline
// block over the work row, the tool options left of the canvas. The panel
// buttons hide and show their regions, which then take no room.
TEST(DocumentScreenWindow, PanelsAreLaidOutAndToggledByTheirButtons) {
  savePrefsNow({{"lefthanded", false}});
  Screen s("screenpanels");
  ASSERT_TRUE(s.doc && s.state);
  const QRect bar = s.inWindow(s.state->toolbarPanel), canvasArea = s.inWindow(s.state->canvasArea);
  const QRect block = s.inWindow(s.state->timelineBlock), options = s.inWindow(s.state->toolOptionsPanel);
  EXPECT_EQ(bar.left(), 0);
  EXPECT_EQ(bar.width(), 120);
  EXPECT_EQ(block.left(), 120);
  EXPECT_EQ(options.left(), 120);
  EXPECT_NEAR(options.top(), block.bottom() + 1, 1);
  EXPECT_NEAR(canvasArea.left(), 350, 1);
  EXPECT_TRUE(s.c->timelineButton.isTinted && s.c->toolOptionsButton.isTinted);
  // The toolbar's ground shows at its place on the grabbed window.
  const QImage shown = s.grab();
  EXPECT_EQ(shown.pixel(s.inWindow(s.state->toolbarPanel).center().x(), bar.bottom() - 3) | 0xFF000000u,
            QColor(0x35, 0x38, 0x3C).rgb());

  s.click(s.c->timelineButton.widget);
  EXPECT_FALSE(s.doc->timelineVisible);
  EXPECT_FALSE(s.state->timelineBlock->isVisible());
  EXPECT_EQ(s.inWindow(s.state->canvasArea).top(), block.top());
  EXPECT_FALSE(s.c->timelineButton.isTinted);
  EXPECT_FALSE(getPrefs("timelinevisible", true));
  s.click(s.c->toolOptionsButton.widget);
  EXPECT_FALSE(s.state->toolOptionsPanel->isVisible());
  EXPECT_EQ(s.inWindow(s.state->canvasArea).left(), 120);
  EXPECT_FALSE(getPrefs("brushsettingsvisible", true));
  s.click(s.c->timelineButton.widget);
  s.click(s.c->toolOptionsButton.widget);
  EXPECT_EQ(s.inWindow(s.state->canvasArea), canvasArea);
  EXPECT_TRUE(getPrefs("timelinevisible", false) && getPrefs("brushsettingsvisible", false));

  // The fullscreen button leaves only the canvas, and brings the rest back.
  s.click(s.state->fullscreenButton.widget);
  EXPECT_FALSE(s.doc->panelsVisible);
  EXPECT_FALSE(s.state->toolbarPanel->isVisible());
  EXPECT_EQ(s.inWindow(s.state->canvasArea).left(), 0);
  s.click(s.state->fullscreenButton.widget);
  EXPECT_EQ(s.inWindow(s.state->canvasArea), canvasArea);
}

// The timeline block: the zoom slider sits between the minus and plus signs
// of the names header beside the ruler, the block ends under the rows (no
// strip of its own), and the two height handles meet across the edge between
// block and canvas, 15 pixels in from the right. Dragging the upper handle
// gives the rows one more row, moves the canvas down with it and stores the
// row count; a press near the slider's left end zooms the timeline out.
TEST(DocumentScreenWindow, TimelineBlockHoldsTheZoomAndItsHeightHandlesAtItsEdge) {
  savePrefsNow({{"lefthanded", false}, {"timelineheight2", 1.0}});
  TimelineView::timelineHeightPref = 1;
  Screen s("screenblock");
  ASSERT_TRUE(s.doc && s.state);
  TimelineView *t = s.window.timeline();
  const QRect block = s.inWindow(s.state->timelineBlock);
  // One row of 32 under the 30-pixel ruler and the scroll bar's strip under
  // the row, the controls row above.
  const int bar = int(TimelineView::scrollBarHeight);
  EXPECT_EQ(t->height(), 30 + 32 + bar);
  EXPECT_NEAR(block.height(), 83.75 + 32 + bar, 1);
  const QRect header = s.inWindow(t->namesHeader), ruler = s.inWindow(t->ruler);
  EXPECT_EQ(header.top(), ruler.top());
  EXPECT_EQ(header.right() + 1, ruler.left());
  QWidget *zoom = s.c->timelineZoomSlider.widget;
  ASSERT_TRUE(zoom && zoom->isVisible());
  EXPECT_EQ(s.inWindow(zoom), QRect(header.left() + 30, header.top(), header.width() - 60, 30));
  // The signs are drawn in cream at the header's two ends.
  const QImage shown = s.grab();
  const QRgb cream = qRgb(0xFF, 0xF5, 0xD5);
  EXPECT_EQ(shown.pixel(header.left() + 15, header.top() + 15) | 0xFF000000u, cream);
  EXPECT_EQ(shown.pixel(header.right() - 14, header.top() + 12) | 0xFF000000u, cream);
  EXPECT_EQ(shown.pixel(header.left() + 4, header.top() + 4) | 0xFF000000u, qRgb(0x35, 0x38, 0x3C));
  QWidget *upper = t->height1->widget, *lower = t->height2->widget;
  const QRect up = s.inWindow(upper), low = s.inWindow(lower), canvas = s.inWindow(s.state->canvasArea);
  EXPECT_EQ(up.size(), QSize(30, 30));
  EXPECT_EQ(up.right(), block.right() - 15);
  EXPECT_EQ(up.top(), block.top() + 32 + bar + 69);
  EXPECT_EQ(low.right(), canvas.right() - 15);
  EXPECT_EQ(low.top(), canvas.top() - 15);
  EXPECT_NEAR(up.center().y(), canvas.top(), 1);

  const QPoint c = upper->rect().center();
  const QPoint pressed = upper->mapTo(&s.window, c);
  QTest::mousePress(upper, Qt::LeftButton, {}, c);
  for (int dy : {8, 16, 24, 32}) {
    const QPoint p = upper->mapFrom(&s.window, pressed + QPoint(0, dy));
    QMouseEvent e(QEvent::MouseMove, p, upper->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(upper, &e);
    settle(2);
  }
  QTest::mouseRelease(upper, Qt::LeftButton, {}, upper->mapFrom(&s.window, pressed + QPoint(0, 32)));
  settle();
  // The panel takes its new height, and the height is stored.
  apptest::waitUntil(
      [&] { return t->height() == 30 + 64 + bar && getPrefs(QStringLiteral("timelineheight2"), 0.0) == 2.0; });
  EXPECT_EQ(t->height(), 30 + 64 + bar);
  EXPECT_EQ(s.inWindow(s.state->canvasArea).top(), canvas.top() + 32);
  EXPECT_EQ(s.inWindow(upper).top(), up.top() + 32);
  EXPECT_EQ(s.inWindow(lower).top(), low.top() + 32);
  EXPECT_DOUBLE_EQ(getPrefs(QStringLiteral("timelineheight2"), 0.0), 2.0);

  s.doc->setTimelineZoom(20, 0);
  settle();
  const double before = s.doc->frameWidth;
  QTest::mouseClick(zoom, Qt::LeftButton, {}, QPoint(zoom->width() / 5, zoom->height() / 2));
  settle();
  EXPECT_LT(s.doc->frameWidth, before);
  savePrefsNow({{"timelineheight2", 4.0}});
  TimelineView::timelineHeightPref = 4;
}

// Left-handed: the toolbar at the right, the canvas at the left of the work
// row, the tool options at its right; the fullscreen button top right.
TEST(DocumentScreenWindow, LeftHandedMirrorsTheScreen) {
  savePrefsNow({{"lefthanded", true}});
  Screen s("screenleft");
  ASSERT_TRUE(s.doc && s.state);
  const int W = s.state->width();
  EXPECT_EQ(s.inWindow(s.state->toolbarPanel).right(), W - 1);
  EXPECT_EQ(s.inWindow(s.state->toolbarPanel).width(), 120);
  EXPECT_EQ(s.inWindow(s.state->timelineBlock).left(), 0);
  EXPECT_EQ(s.inWindow(s.state->canvasArea).left(), 0);
  EXPECT_GT(s.inWindow(s.state->toolOptionsPanel).left(), s.inWindow(s.state->canvasArea).right());
  EXPECT_EQ(s.state->fullscreenButton.widget->geometry().right(), s.state->canvasArea->width() - 1);
  // Both height handles 15 pixels in from the left edge; the names column
  // stays at the left of the timeline, 2 pixels in.
  TimelineView *t = s.window.timeline();
  EXPECT_EQ(s.inWindow(t->height1->widget).left(), s.inWindow(s.state->timelineBlock).left() + 15);
  EXPECT_EQ(s.inWindow(t->height2->widget).left(), s.inWindow(s.state->canvasArea).left() + 15);
  EXPECT_EQ(s.inWindow(t->namesHeader).left(), s.inWindow(t).left() + 2);
  EXPECT_LT(s.inWindow(t->namesHeader).right(), s.inWindow(t->ruler).left());
  savePrefsNow({{"lefthanded", false}});
  s.doc->invalidate();
  EXPECT_EQ(s.inWindow(s.state->toolbarPanel).left(), 0);
}

// Each tool shows its own settings; a cycle drawing shows the cycle's.
TEST(DocumentScreenWindow, EachToolShowsItsPanel) {
  Screen s("screentools");
  ASSERT_TRUE(s.doc && s.state);
  DocumentScreen &c = *s.c;
  struct Case {
    XoButton *button;
    int tool;
    std::vector<QWidget *> shown, hidden;
  } cases[] = {
      {&c.eraserButton,
       1,
       {c.eraserSizeSlider.widget, c.brushShapeButton.widget, c.pressureCheckbox.widget},
       {c.colorSwatch.widget, c.brushSizeSlider.widget}},
      {&c.bucketButton,
       2,
       {c.fillToleranceSlider.widget, c.sampleButton.widget, c.lassoFillCheckbox.widget,
        c.colorSwatch.widget},
       {c.eraserSizeSlider.widget}},
      {&c.lassoButton,
       3,
       {c.selectAllButton.widget, c.deleteSelectionButton.widget, c.featherSlider.widget,
        c.scaleSlider.widget},
       {c.fillToleranceSlider.widget, c.addKeyButton.widget}},
      {&c.cameraButton,
       10,
       {c.addKeyButton.widget, c.easeInButton.widget, c.xTranslateSlider.widget},
       {c.selectAllButton.widget}},
      {&c.panButton, 4, {}, {c.selectAllButton.widget, c.addKeyButton.widget, c.colorSwatch.widget}},
      {&c.brushButton,
       0,
       {c.brushSizeSlider.widget, c.frontBehindButton.widget, c.shapeButton.widget, c.colorSwatch.widget},
       {c.eraserSizeSlider.widget}},
  };
  for (const Case &k : cases) {
    s.click(k.button->widget);
    EXPECT_EQ(s.doc->currentTool, k.tool);
    EXPECT_TRUE(k.button->isTinted) << k.tool;
    for (QWidget *w : k.shown) EXPECT_TRUE(w->isVisible()) << k.tool << " " << w->objectName().toStdString();
    for (QWidget *w : k.hidden)
      EXPECT_FALSE(w->isVisible()) << k.tool << " " << w->objectName().toStdString();
  }
  // The fill-by-lasso check box turns off four of its neighbours, not blur.
  s.click(c.bucketButton.widget);
  s.click(c.lassoFillCheckbox.widget);
  EXPECT_TRUE(s.doc->canvasView->lassoFill);
  EXPECT_FALSE(c.fillExpandSlider.isEnabled || c.fillToleranceSlider.isEnabled || c.fillGapSlider.isEnabled ||
               c.sampleButton.isEnabled);
  EXPECT_TRUE(c.fillBlurSlider.isEnabled);
  EXPECT_TRUE(getPrefs("lassoFill", false));
  s.click(c.lassoFillCheckbox.widget);
  EXPECT_TRUE(c.fillExpandSlider.isEnabled && c.sampleButton.isEnabled);
  EXPECT_FALSE(getPrefs("lassoFill", true));

  // Make cycle: the drawing repeats the ones before it and the options show
  // the cycle on the blue-grey ground; the camera still shows its keys.
  // A second press on the current tool opens its presets instead.
  if (s.doc->currentTool != 0) s.click(c.brushButton.widget);
  s.click(c.makeCycleButton.widget);
  if (s.doc->cycleControls.shown) {
    EXPECT_TRUE(c.convertCycleButton.widget->isVisible());
    EXPECT_TRUE(c.cycleCountSlider.widget->isVisible());
    EXPECT_FALSE(c.brushSizeSlider.widget->isVisible());
    EXPECT_TRUE(c.removeCycleButton.widget->isVisible());
    s.click(c.cameraButton.widget);
    EXPECT_TRUE(c.addKeyButton.widget->isVisible());
    EXPECT_FALSE(c.convertCycleButton.widget->isVisible());
  }
}

namespace {

// Pixels of a button's picture that stand out from its face (the colour most
// of it has) by more than `by` in some channel.
int standingOut(const QImage &shot, int by = 40) {
  QMap<QRgb, int> count;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) ++count[shot.pixel(x, y)];
  QRgb face = 0;
  int most = 0;
  for (auto it = count.begin(); it != count.end(); ++it)
    if (it.value() > most) most = it.value(), face = it.key();
  int n = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) {
      const QRgb c = shot.pixel(x, y);
      n += std::abs(qRed(c) - qRed(face)) > by || std::abs(qGreen(c) - qGreen(face)) > by ||
           std::abs(qBlue(c) - qBlue(face)) > by;
    }
  return n;
}

QImage shotOf(QWidget *w) {
  return w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

int grey(const QImage &shot) {
  qint64 sum = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) sum += qGray(shot.pixel(x, y));
  return int(sum / std::max(1, shot.width() * shot.height()));
}

}  // namespace

// On a locked layer and on a cycle the drawing tools are turned off, yet each
// still shows its icon, dimmed, and the current one still shows as current;
// the camera's ease buttons, off where there is no key, show theirs too.
TEST(DocumentScreenWindow, TurnedOffToolsStillShowTheirIconsAndTheCurrentTool) {
  const struct Case {
    const char *name;
    bool locked;
    QByteArray drawings;
    QByteArray current;
  } cases[] = {
      {"dimlocked", true, "0000:0002:0:\n", "currentLayer:1\ncurrentDrawing:0\ncurrentFrame:0\n"},
      {"dimcycle", false, "0000:0002:0:\n0001:0002:0:CYCLE 1 0 0 100 FORWARD\n",
       "currentLayer:1\ncurrentDrawing:1\ncurrentFrame:2\n"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const QString folder = test::freshDir(k.name) + "/Dim.zt";
    apptest::writeProject(folder, {.moreData = k.current},
                          {{.name = "Ink", .drawings = k.drawings, .pngs = 2, .locked = k.locked}});
    apptest::Window w(folder, {.prefs = {{"currentTool", qint64(0)}, {"brushsettingsvisible", true}},
                               .restorePrefs = true});
    ASSERT_TRUE(w.doc);
    ASSERT_EQ(w.doc->currentTool, 0);
    DocumentScreen &c = w.c();
    for (XoButton *b : {&c.brushButton, &c.eraserButton, &c.bucketButton, &c.lassoButton})
      ASSERT_FALSE(b->isEnabled) << b->widget->objectName().toStdString();
    if (const QString keep = qEnvironmentVariable("ZELTRA_TEST_SHOTS"); !keep.isEmpty())
      w.window.grab().save(keep + "/" + k.name + "-tools.png");
    for (XoButton *b : {&c.brushButton, &c.eraserButton, &c.bucketButton, &c.lassoButton})
      EXPECT_GT(standingOut(shotOf(b->widget)), 30) << b->widget->objectName().toStdString() << ": no icon";
    // The current tool's face stands apart from the others'.
    EXPECT_GT(std::abs(grey(shotOf(c.brushButton.widget)) - grey(shotOf(c.eraserButton.widget))), 25);

    // The camera, at a frame without a key: both ease buttons off, with icons.
    QTest::mouseClick(c.cameraButton.widget, Qt::LeftButton, {}, c.cameraButton.widget->rect().center());
    settle();
    ASSERT_EQ(w.doc->currentTool, 10);
    for (XoButton *b : {&c.easeInButton, &c.easeOutButton}) {
      ASSERT_TRUE(b->widget->isVisible());
      EXPECT_FALSE(b->isEnabled);
      EXPECT_GT(standingOut(shotOf(b->widget)), 20) << b->widget->objectName().toStdString() << ": no icon";
    }
    if (const QString keep = qEnvironmentVariable("ZELTRA_TEST_SHOTS"); !keep.isEmpty())
      w.window.grab().save(keep + "/" + k.name + "-camera.png");
  }
}

// The colour column opens beside the canvas and closes again: the timeline
// keeps its rows and the canvas its top edge, before and after a layer is
// added; the scroll bar under the rows covers none of the bottom row.
TEST(DocumentScreenWindow, TheColourColumnLeavesTheTimelineAndTheCanvasInPlace) {
  const QString folder = test::freshDir("colourcolumn") + "/Col.zt";
  apptest::writeProject(folder, {.moreData = "currentLayer:1\ncurrentDrawing:0\ncurrentFrame:0\n"},
                        {{.name = "Ink", .drawings = "0000:0040:0:\n", .pngs = 1}});
  apptest::Window w(folder, {.prefs = {{"currentTool", qint64(0)},
                                       {"brushsettingsvisible", true},
                                       {"colorpanelvisible", false},
                                       {"timelineheight2", 4.0}},
                             .restorePrefs = true,
                             .timelineZoom = 30});
  ASSERT_TRUE(w.doc);
  DocumentScreenState *state = w.window.documentScreen();
  DocumentScreen &c = w.c();
  auto where = [&] {
    return std::tuple{w.tv().height(), state->canvasArea->geometry().top(), w.rows()->height()};
  };
  // A click that comes while the window is frozen (a step of the layer
  // added before) is held back and acts when the freeze lifts: the column
  // is read once the click has acted and the screen has been laid out.
  auto toggle = [&](bool shown) {
    QTest::mouseClick(c.colorSwatch.widget, Qt::LeftButton, {}, c.colorSwatch.widget->rect().center());
    return apptest::waitUntil([&] {
      settle(1);
      const Shell *shell = Shell::instance();
      return w.doc->colorPanelVisible == shown && pendingActions() == 0 &&
             (!shell || (shell->freezeCount() == 0 && shell->heldBackKeys() == 0)) &&
             (state->colorColumn && state->colorColumn->isVisibleTo(state)) == shown;
    });
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "two rows" : "three rows");
    const auto before = where();
    ASSERT_TRUE(toggle(true)) << "the column did not open";
    settle(4);
    EXPECT_EQ(where(), before);
    if (const QString keep = qEnvironmentVariable("ZELTRA_TEST_SHOTS"); !keep.isEmpty())
      w.window.grab().save(keep + QString("/colour-column-%1.png").arg(round));
    ASSERT_TRUE(toggle(false)) << "the column did not close";
    settle(4);
    EXPECT_EQ(where(), before);
    // The bottom row's cells lie wholly above the scroll bar.
    ASSERT_TRUE(w.tv().scrollBar->isVisible()) << "nothing to scroll: the case needs a longer movie";
    const QRect bar = w.tv().scrollBar->geometry();
    const QRectF cell = w.tv().cellBox(0, 0);
    const QPoint cellBottom = w.rows()->mapTo(&w.tv(), QPoint(0, int(std::ceil(cell.bottom() - w.tv().scrollY()))));
    EXPECT_LE(cellBottom.y(), bar.top()) << "the bar covers the Background's cell";
    if (round == 0) {
      QWidget *add = c.addLayerButton.widget;
      QTest::mouseClick(add, Qt::LeftButton, {}, add->rect().center());
      XoButtonWidget *entry = apptest::menuEntry("Add empty layer");
      ASSERT_TRUE(entry);
      QTest::mouseClick(entry, Qt::LeftButton, {}, entry->rect().center());
      ASSERT_TRUE(QTest::qWaitFor([&] { return w.doc->layers.size() == 3 && pendingActions() == 0; }, 20000));
      settle(4);
    }
  }
}

// Between two keys the camera sits at fractions; the camera panel shows each
// of its four fields as the whole number toward zero.
TEST(DocumentScreenWindow, CameraFieldsShowTheCameraTruncatedTowardZero) {
  const QString folder = test::freshDir("cameratrunc") + "/Pan.zt";
  apptest::writeProject(folder, {.moreData = "currentLayer:1\ncurrentDrawing:0\ncurrentFrame:2\n"},
                        {{.name = "Layer 1", .drawings = "0000:0004:0:\n", .pngs = 1}});
  // Two plain keys three frames apart: two thirds of the way, the camera is
  // at x -0.67, y 0.67, 100.67 % and -0.67 degrees.
  apptest::writeText(folder + "/camera.txt",
                     "cameraWidth:320\ncameraHeight:240\n-1:0,0,100,0\n0:0,0,100,0\n3:-1,1,101,-1");
  apptest::Window w(folder, {.prefs = {{"brushsettingsvisible", true}}, .restorePrefs = true});
  ASSERT_TRUE(w.doc);
  ASSERT_EQ(w.doc->playhead, 2);
  DocumentScreen &c = w.c();
  QTest::mouseClick(c.cameraButton.widget, Qt::LeftButton, {}, c.cameraButton.widget->rect().center());
  settle();
  ASSERT_EQ(w.doc->currentTool, 10);
  const struct Field {
    const char *name;
    TextSlider *field;
    qint64 shown;
  } fields[] = {{"x", &c.xTranslateSlider, 0}, {"y", &c.yTranslateSlider, 0},
                {"zoom", &c.scaleSlider, 100}, {"rotation", &c.rotateSlider, 0}};
  for (const Field &f : fields) {
    ASSERT_TRUE(f.field->widget && f.field->widget->isVisible()) << f.name;
    EXPECT_EQ(f.field->value, f.shown) << f.name;
    const QString text = f.field->textController->text();
    EXPECT_TRUE(text == QString::number(f.shown) || text.startsWith(QString::number(f.shown) + f.field->getSuffix()))
        << f.name << ": " << text.toStdString();
  }
  if (const QString keep = qEnvironmentVariable("ZELTRA_TEST_SHOTS"); !keep.isEmpty())
    w.window.grab().save(keep + "/camera-fields-truncated.png");
}

// Lasso around a stroke, press the panel's Delete, save: the saved drawing
// lacks the pixels; Undo (a toolbar button) brings them back on screen.
TEST(DocumentScreenWindow, LassoPanelDeleteRemovesThePixelsFromTheSavedDrawing) {
  Screen s("screenlasso");
  ASSERT_TRUE(s.doc && s.state);
  DocumentScreen &c = *s.c;
  // A second press on the current tool opens its presets instead.
  if (s.doc->currentTool != 0) s.click(c.brushButton.widget);
  std::vector<QPointF> line;
  for (int x = 40; x <= 120; x += 4) line.push_back(QPointF(x, 60));
  s.drag(line);
  const QImage before = s.saved();
  ASSERT_GT(inkedPixels(before, QRect(30, 40, 100, 40)), 100);
  EXPECT_TRUE(c.undoButton.isEnabled);
  s.click(c.lassoButton.widget);
  EXPECT_EQ(c.selectAllButton.text, QString("Select all"));
  s.drag({QPointF(10, 20), QPointF(12, 20), QPointF(200, 20), QPointF(200, 110), QPointF(10, 110),
          QPointF(10, 22)});
  EXPECT_EQ(c.selectAllButton.text, QString("Select none"));
  EXPECT_TRUE(c.deleteSelectionButton.isEnabled);
  s.click(c.deleteSelectionButton.widget);
  // A second press on the current tool opens its presets instead.
  if (s.doc->currentTool != 0) s.click(c.brushButton.widget);
  const QImage after = s.saved();
  EXPECT_EQ(inkedPixels(after, QRect(30, 40, 100, 40)), 0);
  // The canvas shows the same.
  const QPoint p = s.canvas->view().viewMatrix.map(QPointF(80, 60)).toPoint();
  const QImage shot = s.canvas->grab().toImage();
  EXPECT_GT(qRed(shot.pixel(p * shot.devicePixelRatio())), 200);
}

// "Label drawing" opens its box over the current cell: centred on it, as
// high as the cell and at least 100 wide; Enter labels the drawing, and the
// label is saved with the layer.
TEST(DocumentScreenWindow, LabelBoxOpensOverTheCurrentCellAndItsLabelIsSaved) {
  Screen s("screenlabel");
  ASSERT_TRUE(s.doc && s.state);
  TimelineView *timeline = s.window.timeline();
  ASSERT_TRUE(timeline && timeline->rows->isVisible());
  s.click(s.c->labelDrawingButton.widget);
  QWidget *popup = s.window.timing()->popup();
  ASSERT_NE(popup, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
  const QRectF box = timeline->cellBox(s.doc->currentLayer, s.doc->currentDrawing);
  const QRect cell(timeline->rows->mapToGlobal(
                       QPointF(box.x() - timeline->scrollX(), box.y() - timeline->scrollY()).toPoint()),
                   box.size().toSize());
  const QRect placed(popup->mapToGlobal(QPoint(0, 0)), popup->size());
  EXPECT_GE(placed.width(), 100);
  EXPECT_LE(std::abs(placed.center().x() - cell.center().x()), 1) << placed.x() << " " << cell.x();
  EXPECT_LE(std::abs(placed.center().y() - cell.center().y()), 2) << placed.y() << " " << cell.y();
  // The box as drawn on its dark panel: a light outline (cream, as it
  // holds the keys) round the current label, which has the keys at once.
  QLineEdit *field = popup->findChild<QLineEdit *>("popupField");
  ASSERT_NE(field, nullptr);
  EXPECT_TRUE(field->hasFocus());
  const QImage shot = popup->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(shot.pixel(2, shot.height() / 2) & 0xFFFFFF, 0x35383Cu);
  EXPECT_GT(qRed(shot.pixel(10, shot.height() / 2)), 0xC0);
  QTest::keyClicks(field, "hold");
  QTest::keyClick(field, Qt::Key_Return);
  settle();
  EXPECT_FALSE(s.window.timing()->popup());
  EXPECT_EQ(s.doc->getCurrentDrawing().label, QString("hold"));
  s.saved();
  QFile data(s.folder + "/0001/layerData.txt");
  ASSERT_TRUE(data.open(QIODevice::ReadOnly));
  EXPECT_TRUE(data.readAll().contains("0000:0001:0:hold\n"));
}

// A queued button waits for the action before it; a toggle acts at once.
TEST(DocumentScreenWindow, QueuedButtonsWaitAndTogglesActAtOnce) {
  Screen s("screenqueue");
  ASSERT_TRUE(s.doc && s.state);
  DocumentScreen &c = *s.c;
  bool release = false;
  detach(doInOrder([&release]() -> QCoro::Task<void> {
    while (!release) {
      auto wait = delay(5);
      co_await wait;
    }
  }));
  QTest::mouseClick(c.eraserButton.widget, Qt::LeftButton, {}, c.eraserButton.widget->rect().center());
  QTest::mouseClick(c.timelineButton.widget, Qt::LeftButton, {}, c.timelineButton.widget->rect().center());
  EXPECT_TRUE(apptest::waitQueued(2));   // the eraser's step waits behind the running action
  EXPECT_EQ(s.doc->currentTool, 0);      // waits its turn
  EXPECT_FALSE(s.doc->timelineVisible);  // at once
  release = true;
  settle();
  EXPECT_EQ(s.doc->currentTool, 1);
  s.click(c.timelineButton.widget);
  EXPECT_TRUE(s.doc->timelineVisible);
}

// The onion skin button takes its turn as its key does: clicked while a
// step still runs, it toggles once that step is done, before anything queued
// after it, and the queue goes on.
TEST(DocumentScreenWindow, TheOnionButtonTakesItsTurnBehindARunningStep) {
  Screen s("screenonionturn");
  ASSERT_TRUE(s.doc && s.state);
  DocumentScreen &c = *s.c;
  const bool was = s.doc->onionEnabled;
  QWidget *onion = c.onionButton.widget;
  const QImage before = onion->grab().toImage();
  bool release = false;
  detach(doInOrder([&release]() -> QCoro::Task<void> {
    while (!release) {
      auto wait = delay(5);
      co_await wait;
    }
  }));
  ASSERT_TRUE(apptest::waitUntil([] { return actionRunning(); }));
  QTest::mouseClick(onion, Qt::LeftButton, {}, onion->rect().center());
  std::optional<bool> seenAfter;
  detach(doInOrder([&]() { seenAfter = s.doc->onionEnabled; }));
  EXPECT_TRUE(apptest::waitQueued(3));
  EXPECT_EQ(s.doc->onionEnabled, was);  // waits its turn
  release = true;
  ASSERT_TRUE(apptest::waitUntil([] { return pendingActions() == 0; }));
  settle();
  EXPECT_EQ(s.doc->onionEnabled, !was);
  ASSERT_TRUE(seenAfter.has_value());
  EXPECT_EQ(*seenAfter, !was);  // the click landed before what was queued after it
  EXPECT_EQ(c.onionButton.isTinted, !was);
  apptest::waitOutButtonRelease();
  EXPECT_NE(onion->grab().toImage(), before);  // the button shows it
  EXPECT_EQ(getPrefs("onion", was), !was);
  s.click(onion);
  EXPECT_EQ(s.doc->onionEnabled, was);
}

// The brush size field stores its value once, when the drag ends; an onion
// count set to the value it has stores nothing.
TEST(DocumentScreenWindow, FieldsStoreOnReleaseAndOnlyOnAChange) {
  Screen s("screenfields");
  ASSERT_TRUE(s.doc && s.state);
  DocumentScreen &c = *s.c;
  // A second press on the current tool opens its presets instead.
  if (s.doc->currentTool != 0) s.click(c.brushButton.widget);
  QWidget *field = c.brushSizeSlider.widget;
  ASSERT_TRUE(field->isVisible());
  // A stored value the drag cannot give (it only grows the size).
  savePrefsNow({{"brushsize", qint64(1)}});
  const qint64 before = c.brushSizeSlider.value;
  ASSERT_GT(before, 1);
  QWindow *win = s.window.windowHandle();
  const QPoint start = field->mapTo(&s.window, field->rect().center());
  QTest::mousePress(win, Qt::LeftButton, {}, start);
  for (int dx = 10; dx <= 100; dx += 10) QTest::mouseMove(win, start + QPoint(dx, 0));
  settle();                                         // whatever the moves started has run
  EXPECT_EQ(getPrefs("brushsize", qint64(0)), 1);  // nothing stored while dragging
  QTest::mouseRelease(win, Qt::LeftButton, {}, start + QPoint(100, 0));
  settle();
  const qint64 after = c.brushSizeSlider.value;
  EXPECT_GT(after, before);
  EXPECT_EQ(getPrefs("brushsize", qint64(0)), after);
  EXPECT_EQ(s.doc->brushSize, after);

  // A stored count other than the one shown: setting the shown one again
  // stores nothing over it.
  const qint64 otherCount = s.doc->onionBack == 4 ? 0 : 4;
  savePrefsNow({{"onionback", otherCount}});
  c.onionBackSlider.setAndTrigger(double(s.doc->onionBack));
  settle();
  EXPECT_EQ(getPrefs("onionback", qint64(-1)), otherCount);
  c.onionBackSlider.setAndTrigger(3);
  settle();
  EXPECT_EQ(s.doc->onionBack, 3);
  EXPECT_EQ(getPrefs("onionback", qint64(0)), 3);
}

// The onion skin's "before" slider grows towards the left, away from the
// "after" slider beside it: a press near its left end gives the most
// drawings before, and its coloured part is drawn from its right end.
TEST(DocumentScreenWindow, TheOnionBeforeSliderGrowsTowardsTheLeft) {
  Screen s("screenonion");
  ASSERT_TRUE(s.doc && s.state);
  DocumentScreen &c = *s.c;
  // The sliders show while the onion skin is on.
  const bool onionWasOn = s.doc->onionEnabled;
  if (!onionWasOn) s.click(c.onionButton.widget);
  ASSERT_TRUE(s.doc->onionEnabled);
  QWidget *back = c.onionBackSlider.widget;
  QWidget *forward = c.onionForwardSlider.widget;
  ASSERT_TRUE(back->isVisible() && forward->isVisible());
  ASSERT_LT(back->mapTo(&s.window, QPoint()).x(), forward->mapTo(&s.window, QPoint()).x());
  const int h = back->height();
  struct Press {
    QWidget *slider;
    double fromLeft;  // where along the slider, 0 its left end and 1 its right
    int back, forward;
  };
  const int forwardBefore = s.doc->onionForward;
  ASSERT_NE(forwardBefore, 3);
  for (const Press &p :
       {Press{back, 0.0, 4, forwardBefore}, Press{back, 1.0, 0, forwardBefore},
        Press{back, 0.75, 1, forwardBefore}, Press{forward, 0.75, 1, 3}, Press{forward, 0.25, 1, 1}}) {
    const int x = int(std::lround(h / 2.0 + p.fromLeft * (p.slider->width() - h)));
    QTest::mouseClick(p.slider, Qt::LeftButton, {}, QPoint(x, h / 2));
    settle();
    EXPECT_EQ(s.doc->onionBack, p.back) << p.fromLeft;
    EXPECT_EQ(s.doc->onionForward, p.forward) << p.fromLeft;
  }
  // One drawing before and one after: each slider is coloured from its end
  // nearer the other one, the before slider from its right end.
  const QImage shot = s.grab();
  const QRgb active = c.onionBackSlider.activeColor;
  // Whether the column `x` of a slider shows the track's coloured part.
  auto coloured = [&](QWidget *w, int x) {
    for (int y = 0; y < w->height(); ++y) {
      const QRgb p = shot.pixel(w->mapTo(&s.window, QPoint(x, y)));
      if (std::abs(qRed(p) - qRed(active)) < 30 && std::abs(qBlue(p) - qBlue(active)) < 30) return true;
    }
    return false;
  };
  EXPECT_TRUE(coloured(back, back->width() - 3));
  EXPECT_FALSE(coloured(back, 3));
  EXPECT_TRUE(coloured(forward, 3));
  EXPECT_FALSE(coloured(forward, forward->width() - 3));
  if (!onionWasOn) s.click(c.onionButton.widget);
}

// The shape menu shows each shape whole, centred in its entry: the square
// and the circle as wide as high, the rectangle and the oval wider.
TEST(DocumentScreenWindow, TheShapeMenuShowsEachShapeWhole) {
  Screen s("screenshapes");
  ASSERT_TRUE(s.doc && s.state);
  QTest::keyClick(&s.window, Qt::Key_B);
  settle();
  s.click(s.c->shapeButton.widget);
  ASSERT_TRUE(QTest::qWaitFor([] { return !PopupMenu::openMenus().empty(); }, 3000));
  settle();
  std::map<qint64, XoButtonWidget *> entries;
  for (QWidget *child : PopupMenu::openMenus().back()->findChildren<QWidget *>())
    if (auto *e = dynamic_cast<XoButtonWidget *>(child); e && e->button && e->isVisible())
      entries[e->button->tag] = e;
  ASSERT_EQ(entries.size(), 6u);
  for (const auto &[shape, entry] : entries) {
    SCOPED_TRACE(shape);
    // The cream of the picture on the entry's grey.
    const QImage shot = entry->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QRect drawn;
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x) {
        const QRgb p = shot.pixel(x, y);
        if (qRed(p) > 180 && qGreen(p) > 180 && qBlue(p) > 130) drawn |= QRect(x, y, 1, 1);
      }
    ASSERT_FALSE(drawn.isEmpty());
    const int left = drawn.left(), right = shot.width() - 1 - drawn.right();
    EXPECT_LE(std::abs(left - right), 3) << left << " " << right;
    if (shape == 2 || shape == 4) {
      EXPECT_LE(std::abs(drawn.width() - drawn.height()), 2) << drawn.width();
    } else if (shape == 3 || shape == 5) {
      EXPECT_GT(drawn.width(), drawn.height() + 2) << drawn.width();
    }
  }
  PopupMenu::closeAll();
  settle();
}

// Choosing a blend mode in a layer row's menu waits its turn in the action
// queue like the menu's other entries: an undo group that is running is
// never split.
TEST(DocumentScreenWindow, BlendModeChoiceWaitsForTheQueue) {
  Screen s("screenblend");
  ASSERT_TRUE(s.doc && s.state);
  s.doc->currentLayer = 1;
  bool release = false;
  const size_t records = s.doc->history.actions().size();
  detach(doInOrder([&release]() -> QCoro::Task<void> {
    while (!release) {
      auto wait = delay(5);
      co_await wait;
    }
  }));
  // Layer 1's row menu, its blend mode submenu, "Multiply", while the
  // action above holds the queue.
  auto *row = dynamic_cast<LayerRow *>(s.doc->layers[1].rowControls.get());
  ASSERT_TRUE(row && row->menuButton && row->menuButton->widget);
  QTest::mouseClick(row->menuButton->widget, Qt::LeftButton, {}, row->menuButton->widget->rect().center());
  XoButtonWidget *blend = apptest::menuEntry("Blend mode: Normal");
  ASSERT_TRUE(blend);
  QTest::mouseClick(blend, Qt::LeftButton, {}, blend->rect().center());
  ASSERT_TRUE(QTest::qWaitFor([] { return PopupMenu::openMenus().size() == 2; }, 20000));
  XoButtonWidget *multiply = apptest::menuEntry("Multiply");
  ASSERT_TRUE(multiply);
  QTest::mouseClick(multiply, Qt::LeftButton, {}, multiply->rect().center());
  EXPECT_TRUE(apptest::waitQueued(2));  // the change waits behind the running action
  EXPECT_EQ(s.doc->layers[1].blendMode->name, std::string("Normal"));
  EXPECT_EQ(s.doc->history.actions().size(), records);
  release = true;
  settle();
  EXPECT_EQ(s.doc->layers[1].blendMode->name, std::string("Multiply"));
  EXPECT_EQ(s.doc->history.actions().size(), records + 1);
}

// ---- the real program under Xvfb ------------------------------------------------------------

namespace {

using apptest::XSession;

// The latest place of each region and control the program printed.
QMap<QString, QRect> printedLayout(XSession &x, QByteArray &out) {
  out += x.app.readAllStandardOutput();
  QMap<QString, QRect> places, latest;
  for (const QByteArray &line : out.split('\n')) {
    const QList<QByteArray> f = line.trimmed().split(' ');
    if (f.value(0) != "layout") continue;
    if (f.value(1) == "end") {
      latest = places;
      places.clear();
      continue;
    }
    if (f.size() == 6)
      places[QString::fromUtf8(f[1])] = QRect(f[2].toInt(), f[3].toInt(), f[4].toInt(), f[5].toInt());
  }
  return latest;
}

bool isPanel(QRgb c) {
  return std::abs(qRed(c) - 0x35) <= 2 && std::abs(qGreen(c) - 0x38) <= 2 && std::abs(qBlue(c) - 0x3C) <= 2;
}

}  // namespace

// zeltra Walk.zt under Xvfb: Eraser, then Lasso, an outline dragged around
// the drawing's ink and the panel's Delete; "Timeline" and "Tool options"
// take their regions away and bring them back; Ctrl+S saves a drawing
// without the deleted pixels. Left-handed, the toolbar is at the right.
TEST(DocumentScreenWindow, RealProgramUnderXvfb) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  for (bool leftHanded : {false, true}) {
    const QString folder = test::freshDir(leftHanded ? "xvfbscreenleft" : "xvfbscreen") + "/Walk.zt";
    makeProject(folder);
    QImage ink(320, 240, QImage::Format_ARGB32);
    ink.fill(Qt::transparent);
    for (int y = 100; y < 140; ++y)
      for (int x = 100; x < 220; ++x) ink.setPixel(x, y, qRgb(0, 0, 0));
    ink.save(folder + "/0001/0000.png");
    const QString png = folder + "/0001/0000.png";
    // The preference store of the child is the test's scratch settings.
    savePrefsNow({{"lefthanded", leftHanded},
                  {"timelinevisible", true},
                  {"brushsettingsvisible", true},
                  {"timelineheight2", 4.0}});
    XSession x;
    ASSERT_TRUE(x.start());
    x.env.insert("ZELTRA_PRINT_LAYOUT", "1");
    // A temporary folder of its own: the run before was ended from outside,
    // and the working copy it left would greet this start with the notice
    // that it was kept, over the controls this run clicks.
    x.env.insert("LOCALAPPDATA", test::freshDir(leftHanded ? "xvfbscreenlefttemp" : "xvfbscreentemp"));
    ASSERT_TRUE(x.launch({folder}));
    const QString wid = x.window();
    ASSERT_FALSE(wid.isEmpty()) << x.app.readAll().constData();
    // A busy machine takes its time to open the project: its screen counts
    // once the program has printed where the canvas and the toolbar lie.
    QByteArray out;
    QMap<QString, QRect> at;
    apptest::waitUntilPolled(
        [&] {
          at = printedLayout(x, out);
          return at.contains("canvas") && at.contains("toolbar");
        },
        60000);
    ASSERT_TRUE(at.contains("canvas") && at.contains("toolbar")) << out.constData();
    x.xdotool({"windowfocus", "--sync", wid});
    // The open has finished: the layout printed last is the screen's.
    ASSERT_TRUE(x.settled());
    ASSERT_TRUE(x.handled());
    const QMap<QString, int> g = x.geometry(wid);
    at = printedLayout(x, out);
    const QRect bar = at["toolbar"], canvas = at["canvas"];
    // The program draws at 0.77 of its sizes at the first start's
    // interface scale of 1.0.
    constexpr double kScale = 0.77;
    EXPECT_EQ(bar.width(), int(std::lround(120 * kScale)));
    // The screen fills the body: inside the window's one-pixel border, under
    // the 32-pixel title bar and its black line.
    EXPECT_GE(bar.top(), 34);
    EXPECT_GE(canvas.top(), 34);
    if (!leftHanded) {
      EXPECT_EQ(bar.left(), 1);
      EXPECT_GT(canvas.left(), bar.right());
    } else {
      EXPECT_EQ(bar.right(), g.value("WIDTH") - 2);
      EXPECT_EQ(canvas.left(), 1);
    }
    // The timeline block ends with its rows (the two of the project's two
    // layers, under the 30-unit ruler) and the scroll bar's strip under them,
    // and the height handle's centre sits
    // on its bottom edge, 15 units in from its outer side; all at the scale.
    const QRect timelineBlock = at["timeline"], handle = at["timelineHeightDragger"];
    EXPECT_NEAR(timelineBlock.height(), (53.75 + 30 + 2 * 32 + TimelineView::scrollBarHeight) * kScale, 2);
    EXPECT_NEAR(handle.center().y() + 0.5, timelineBlock.bottom() + 1, 1);
    EXPECT_NEAR(handle.width(), 30 * kScale, 1);
    EXPECT_NEAR(handle.height(), 30 * kScale, 1);
    if (!leftHanded)
      EXPECT_NEAR(handle.right(), timelineBlock.right() - 15 * kScale, 1);
    else
      EXPECT_NEAR(handle.left(), timelineBlock.left() + 15 * kScale, 1);
    // The screen shows the toolbar's ground at its edge.
    const QPoint origin(g.value("X"), g.value("Y"));
    QImage shown = apptest::waitForScreen(x, [&](const QImage &s) {
      return isPanel(s.pixel(origin + QPoint(bar.left() + 3, bar.center().y())));
    });
    EXPECT_TRUE(isPanel(shown.pixel(origin + QPoint(bar.left() + 3, bar.center().y()))));
    EXPECT_FALSE(isPanel(shown.pixel(origin + canvas.center())));

    auto click = [&](const QString &name) {
      at = printedLayout(x, out);
      ASSERT_TRUE(at.contains(name)) << name.toStdString();
      const QPoint c = at[name].center();
      x.xdotool({"mousemove", "--window", wid, QString::number(c.x()), QString::number(c.y())});
      EXPECT_TRUE(x.handled());
      x.xdotool({"click", "1"});
      // What the click queued has run, and the layout it asked for.
      EXPECT_TRUE(x.settled()) << name.toStdString();
      EXPECT_TRUE(x.handled()) << name.toStdString();
    };
    // The canvas of 320 x 240 is fitted into the canvas area.
    auto toScreen = [&](double cx, double cy) {
      const QRect area = printedLayout(x, out).value("canvas");
      const double scale = std::min(area.width() / 320.0, area.height() / 240.0);
      return QStringList{QString::number(int(std::lround(area.center().x() + 0.5 + (cx - 160) * scale))),
                         QString::number(int(std::lround(area.center().y() + 0.5 + (cy - 120) * scale)))};
    };
    // Each point taken in before the next, so the lasso has them all.
    auto moveTo = [&](double cx, double cy) {
      x.xdotool(QStringList{"mousemove", "--window", wid} + toScreen(cx, cy));
      EXPECT_TRUE(x.handled());
    };
    click("eraserButton");
    click("lassoButton");
    moveTo(80, 80);
    x.xdotool({"mousedown", "1"});
    for (QPointF p :
         {QPointF(82, 80), QPointF(250, 80), QPointF(250, 160), QPointF(80, 160), QPointF(80, 82)})
      moveTo(p.x(), p.y());
    x.xdotool({"mouseup", "1"});
    ASSERT_TRUE(x.settled());
    click("deleteSelectionButton");

    // Timeline off: the canvas takes the block's room; back on; the same for
    // the tool options.
    const QRect block = at["timeline"];
    click("timelineButton");
    at = printedLayout(x, out);
    EXPECT_FALSE(at.contains("timeline"));
    EXPECT_EQ(at["canvas"].top(), block.top());
    shown = apptest::waitForScreen(
        x, [&](const QImage &s) { return !isPanel(s.pixel(origin + block.center())); });
    EXPECT_FALSE(isPanel(shown.pixel(origin + block.center())));
    click("timelineButton");
    click("toolOptionsButton");
    at = printedLayout(x, out);
    EXPECT_FALSE(at.contains("toolOptions"));
    EXPECT_NEAR(at["canvas"].width(), canvas.width() + 230 * kScale, 2);
    click("toolOptionsButton");
    at = printedLayout(x, out);
    EXPECT_EQ(at["canvas"], canvas);
    // The block's own ground, in the space above its controls row (its
    // middle is the ruler's strip now that the block ends with the rows).
    const QPoint ground = origin + QPoint(at["timeline"].center().x(), at["timeline"].top() + 3);
    shown = apptest::waitForScreen(x, [&](const QImage &s) { return isPanel(s.pixel(ground)); });
    EXPECT_TRUE(isPanel(shown.pixel(ground)));

    // The ink is in the project until Ctrl+S saves the drawing without it.
    const auto inked = [&] {
      const QImage saved(png);  // none while the file is being written
      return saved.isNull()
                 ? -1
                 : inkedPixels(saved.convertToFormat(QImage::Format_ARGB32), QRect(100, 100, 120, 40));
    };
    EXPECT_GT(inked(), 0);
    x.xdotool({"key", "ctrl+s"});
    ASSERT_TRUE(apptest::waitUntilPolled([&] { return inked() == 0; })) << "the save did not land";
    ASSERT_TRUE(x.settled());
    EXPECT_EQ(inked(), 0);
  }
  savePrefsNow({{"lefthanded", false}});
}

// A number typed into a field applies on Enter, with the field left as a
// click elsewhere leaves it; Escape takes back what was typed.
TEST(DocumentScreenWindow, ATypedFieldValueAppliesOnEnterAndEscapeTakesItBack) {
  Screen s("screenenter");
  ASSERT_TRUE(s.doc && s.state);
  s.window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&s.window));
  DocumentScreen &c = *s.c;
  if (s.doc->currentTool != 0) s.click(c.brushButton.widget);
  QWidget *field = c.brushSizeSlider.widget;
  ASSERT_TRUE(field->isVisible());
  auto typeInto = [&](const QString &text) {
    QWidget *box = c.brushSizeSlider.widget->box;
    QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
    settle();
    QLineEdit *edit = c.brushSizeSlider.textController;
    EXPECT_TRUE(edit->hasFocus());
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, text);
    settle();
    return edit;
  };
  QLineEdit *edit = typeInto("42");
  QTest::keyClick(edit, Qt::Key_Return);
  settle();
  EXPECT_FALSE(edit->hasFocus());
  EXPECT_EQ(s.doc->brushSize, 42);
  EXPECT_EQ(c.brushSizeSlider.value, 42);
  EXPECT_EQ(getPrefs("brushsize", qint64(0)), 42);
  const QImage shown = field->grab().toImage();

  edit = typeInto("7");
  EXPECT_NE(field->grab().toImage(), shown);  // the typed text shows
  QTest::keyClick(edit, Qt::Key_Escape);
  settle();
  EXPECT_FALSE(edit->hasFocus());
  EXPECT_EQ(s.doc->brushSize, 42);
  EXPECT_EQ(getPrefs("brushsize", qint64(0)), 42);
  EXPECT_EQ(field->grab().toImage(), shown);
}

namespace {

// The value a transform field shows, read from the screen's text.
qint64 shownValue(const TextSlider &field) {
  bool ok = false;
  const qint64 v = field.textController->text().toLongLong(&ok);
  EXPECT_TRUE(ok) << field.textController->text().toStdString();
  return v;
}

void waitIdle() {
  EXPECT_TRUE(QTest::qWaitFor([] { return pendingActions() == 0; }, 10000));
  settle();
}

// A number typed into a field and Enter.
void typeInto(Screen &s, TextSlider &field, const QString &text) {
  QWidget *box = field.widget->box;
  QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
  settle();
  ASSERT_TRUE(field.textController->hasFocus());
  QTest::keyClick(field.textController, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(field.textController, text);
  QTest::keyClick(field.textController, Qt::Key_Return);
  waitIdle();
  (void)s;
}

// A click on a field's ">".
void stepUp(TextSlider &field) {
  QWidget *box = field.widget->box;
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() - 4, box->height() / 2));
  waitIdle();
}

}  // namespace

// The lasso's Scale and Feather fields show the selection's value after each
// way of changing it: typed, stepped with ">", dragged by a handle, undone;
// and ">" steps from what is applied.
TEST(DocumentScreenWindow, ScaleAndFeatherFieldsShowTheAppliedValue) {
  Screen s("scalefeather");
  ASSERT_TRUE(s.doc && s.state);
  DocumentScreen &c = *s.c;
  s.click(c.lassoButton.widget);
  s.click(c.selectAllButton.widget);
  waitIdle();
  CanvasView &v = *s.doc->canvasView;
  auto floating = [&]() -> const Stroke & {
    const Stroke *f = v.floatingSelection();
    EXPECT_TRUE(f) << "no floating selection";
    static const Stroke none({}, Paint{}, 0, 0, 0, 0, false, 0, 0, 0, 0);
    return f ? *f : none;
  };
  ASSERT_TRUE(v.floatingSelection());
  ASSERT_EQ(shownValue(c.scaleSlider), 100);

  typeInto(s, c.scaleSlider, "200");
  EXPECT_DOUBLE_EQ(floating().scale, 200);
  EXPECT_EQ(shownValue(c.scaleSlider), 200);
  stepUp(c.scaleSlider);
  EXPECT_DOUBLE_EQ(floating().scale, 201);
  EXPECT_EQ(shownValue(c.scaleSlider), 201);

  // A corner handle dragged half way to the pivot.
  s.canvas->repaint();
  settle();
  ASSERT_FALSE(v.handles.cornerHandleRects.empty());
  const QPointF corner = v.handles.cornerHandleRects.front().center();
  const QPointF pivot = v.handles.pivot;
  s.drag({corner, corner + (pivot - corner) * 0.2, corner + (pivot - corner) * 0.5});
  waitIdle();
  const double dragged = floating().scale;
  EXPECT_LT(dragged, 150);
  EXPECT_EQ(shownValue(c.scaleSlider), qint64(std::trunc(dragged)));
  stepUp(c.scaleSlider);
  EXPECT_DOUBLE_EQ(floating().scale, std::trunc(dragged) + 1) << "> did not step from the applied scale";
  EXPECT_EQ(shownValue(c.scaleSlider), qint64(std::trunc(dragged)) + 1);

  typeInto(s, c.featherSlider, "5");
  EXPECT_EQ(floating().blur, 5);
  EXPECT_EQ(shownValue(c.featherSlider), 5);
  stepUp(c.featherSlider);
  EXPECT_EQ(floating().blur, 6);
  EXPECT_EQ(shownValue(c.featherSlider), 6);

  // Undo takes the selection back to how it was lifted; the fields follow.
  QTest::keyClick(&s.window, Qt::Key_Z, Qt::ControlModifier);
  waitIdle();
  ASSERT_TRUE(v.floatingSelection());
  EXPECT_EQ(shownValue(c.scaleSlider), qint64(std::trunc(floating().scale)));
  EXPECT_EQ(shownValue(c.featherSlider), floating().blur);
  EXPECT_DOUBLE_EQ(floating().scale, 100);
  EXPECT_EQ(floating().blur, 0);
  stepUp(c.scaleSlider);
  EXPECT_DOUBLE_EQ(floating().scale, 101);
  EXPECT_EQ(shownValue(c.scaleSlider), 101);
}

// Feather 5 and "Blur fill:" 1: a lasso fill, undone, then a lasso
// selection round the middle of a black drawing, deleted. The selection was
// feathered 5 px, as its field and the stored setting say (undoing the fill
// took the feather from no record of a selection): the saved drawing keeps a
// soft edge a few pixels deep inside the outline.
TEST(DocumentScreenWindow, UndoingALassoFillLeavesTheFeatherOfTheNextSelection) {
  apptest::PrefsSnapshot keep;
  savePrefsNow({{"feather", qint64(5)}, {"fillblur", qint64(1)}, {"lassoFill", true}});
  Screen s("fillundofeather",
           [](const QString &folder) { apptest::writeFilledDrawing(folder + "/0001/0000.png", Qt::black); });
  ASSERT_TRUE(s.doc && s.state);
  DocumentScreen &c = *s.c;
  CanvasView &v = *s.doc->canvasView;
  ASSERT_EQ(v.feather, 5);
  ASSERT_EQ(s.doc->fillBlur, 1);
  const std::vector<QPointF> outline{{50, 50}, {60, 60}, {260, 60}, {260, 180}, {60, 180}};

  s.click(c.bucketButton.widget);
  waitIdle();
  ASSERT_EQ(s.doc->currentTool, 2);
  ASSERT_TRUE(v.lassoFill);
  s.drag(outline);
  waitIdle();
  const Action *fill = s.doc->history.top();
  ASSERT_TRUE(fill && fill->stroke && fill->stroke->lassoFill) << "no lasso fill";
  EXPECT_EQ(fill->stroke->blur, 1);
  QTest::keyClick(&s.window, Qt::Key_Z, Qt::ControlModifier);
  waitIdle();
  EXPECT_EQ(v.feather, 5) << "undoing the fill changed the feather";

  s.click(c.lassoButton.widget);
  waitIdle();
  ASSERT_EQ(s.doc->currentTool, 3);
  s.drag(outline);
  waitIdle();
  const Stroke *selection = v.floatingSelection();
  ASSERT_TRUE(selection) << "no selection";
  EXPECT_EQ(selection->blur, 5);
  EXPECT_EQ(shownValue(c.featherSlider), 5);
  EXPECT_EQ(getPrefs("feather", qint64(0)), 5);

  s.click(c.deleteSelectionButton.widget);
  waitIdle();
  const QImage saved = s.saved();
  ASSERT_FALSE(saved.isNull());
  // Three pixels inside the outline a 5 px feather leaves about a quarter
  // of the paint (a 1 px one nothing); deep inside nothing is left.
  for (const QPoint p : {QPoint(63, 120), QPoint(160, 63), QPoint(257, 120)}) {
    EXPECT_GT(qAlpha(saved.pixel(p)), 30) << p.x() << "," << p.y() << ": a hard edge";
    EXPECT_LT(qAlpha(saved.pixel(p)), 130) << p.x() << "," << p.y();
  }
  EXPECT_EQ(qAlpha(saved.pixel(160, 120)), 0);
}

// A camera drag at a frame without a key, between two eased keys, then
// Undo: camera.txt is as it was before the drag and the canvas shows what
// it showed.
TEST(DocumentScreenWindow, UndoOfACameraDragOnAnUnkeyedFrameLeavesNoKey) {
  Screen s("cameradragundo", [](const QString &folder) {
    apptest::writeProjectBase(folder, "currentLayer:1\ncurrentDrawing:0\ncurrentFrame:10\n");
    // As the program writes it: with keys, no static camera line.
    apptest::writeText(folder + "/camera.txt",
                       "cameraWidth:320\ncameraHeight:240\n0:0,0,100,0,ease,ease\n20:100,0,100,0,ease,ease");
    apptest::writeLayer(folder, 1, "Layer 1", "0000:0030:0:\n");
  });
  ASSERT_TRUE(s.doc && s.state);
  ASSERT_EQ(s.doc->playhead, 10);
  s.click(s.c->cameraButton.widget);
  ASSERT_EQ(s.doc->currentTool, 10);
  waitIdle();
  const QString camera = s.doc->getWorkingPathOfThisProject() + "/camera.txt";
  const QByteArray before = test::read(camera);
  ASSERT_TRUE(before.contains("\n20:100,0,100,0")) << before.constData();
  s.canvas->repaint();
  settle();
  const QImage shown = s.canvas->grab().toImage();
  const size_t records = s.doc->history.actions().size();

  // The frame dragged down by 60 px, a step a frame.
  const QPointF from(160, 120);
  s.canvas->repaint();
  s.canvasMouse(QEvent::MouseButtonPress, from);
  for (int dy = 10; dy <= 60; dy += 10) {
    s.canvasMouse(QEvent::MouseMove, from + QPointF(0, dy));
    settle(3);
  }
  s.canvasMouse(QEvent::MouseButtonRelease, from + QPointF(0, 60));
  waitIdle();
  ASSERT_TRUE(s.doc->keyframes.count(10)) << "the drag set no key";
  ASSERT_NE(test::read(camera), before);
  EXPECT_EQ(s.doc->history.actions().size(), records + 1);

  QTest::keyClick(&s.window, Qt::Key_Z, Qt::ControlModifier);
  waitIdle();
  EXPECT_FALSE(s.doc->keyframes.count(10)) << "undo left a key nobody set";
  EXPECT_EQ(test::read(camera), before) << test::read(camera).constData();
  s.canvas->repaint();
  settle();
  EXPECT_EQ(s.canvas->grab().toImage(), shown);
}

}  // namespace document_screen_window_test
