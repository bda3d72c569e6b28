// A dialog opened over a project dims the whole window behind it, the canvas
// with the rest: a stroke just drawn stays where it is, dimmed like the paper
// around it, the title bar and its menus are dimmed (and out of reach) as
// the screen is, and once the dialog has gone everything shows as before.
// Each dialog is judged by what the screen shows of the window.

#include <gtest/gtest.h>

#include <QScreen>
#include <QWindow>

#include "TestSupport.h"
#include "app/ColourControls.h"
#include "app/ProjectScreenApp.h"
#include "app/ShellEntryPoints.h"
#include "app/TimingControls.h"
#include "controls/Popup.h"
#include "utils/ActionQueue.h"

namespace dialog_over_canvas_window_test {

using namespace zt;
using namespace zt::apptest;

struct DialogOverCanvasApp : ProjectScreenApp {
  // What the screen shows of the window.
  QImage onScreen() {
    QWidget *root = app->root();
    return root->screen()->grabWindow(root->winId()).toImage().convertToFormat(QImage::Format_RGB32);
  }
  QPoint inRoot(Document &d, double x, double y) {
    CanvasWidget *canvas = view(&d)->canvas();
    return canvas->mapTo(app->root(), canvas->view().viewMatrix.map(QPointF(x, y)).toPoint());
  }
};

namespace {

int grey(QRgb c) {
  return (qRed(c) + qGreen(c) + qBlue(c)) / 3;
}

// `shown` is `live` under the dialogs' half-black veil.
bool dimmed(QRgb shown, QRgb live) {
  auto near = [](int a, int b) { return std::abs(a - b / 2) <= 4; };
  return near(qRed(shown), qRed(live)) && near(qGreen(shown), qGreen(live)) && near(qBlue(shown), qBlue(live));
}

QString hex(QRgb c) {
  return QString::number(c & 0xFFFFFF, 16);
}

}  // namespace

TEST_F(DialogOverCanvasApp, EveryDialogOverAProjectDimsTheWholeWindowAndShowsTheStrokeBehindIt) {
  start();
  auto d = open(std::nullopt);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->canvasWidth, 1920);
  // Drawing 5 of 7.
  for (int i = 0; i < 6; ++i) QCoro::waitFor(d->addDrawing(0));
  settle();
  key(*d, Qt::Key_Left);
  key(*d, Qt::Key_Left);
  ASSERT_TRUE(waitUntil([&] { return pendingActions() == 0 && d->currentDrawing == 4; }));
  MainWindow *window = view(d.get());
  QWidget *root = app->root();
  // A point of the title bar, outside the project's screen.
  const QPoint titleBar(10, 10);
  ASSERT_FALSE(QRect(window->mapTo(root, QPoint(0, 0)), window->size()).contains(titleBar));

  struct Dialog {
    const char *name;
    std::function<void()> open;
  };
  const std::vector<Dialog> dialogs = {
      {"export, Ctrl+E", [&] { QTest::keyClick(window, Qt::Key_E, Qt::ControlModifier); }},
      {"frame rate", [&] { window->timing()->changeFrameratePressed(); }},
      {"resize or crop/expand", [&] { window->colourControls()->openResizeDialog(); }},
      {"import project", [&] { detach(d->importProject()); }},
      {"settings", [&] { showSettingsDialog(*app); }},
      {"about", [&] { showAboutDialog(*app); }},
  };
  int y = 60;
  for (const Dialog &dialog : dialogs) {
    SCOPED_TRACE(dialog.name);
    y += 40;
    stroke(*d, y);
    ASSERT_TRUE(waitUntil([&] { return pendingActions() == 0; }));
    // The pointer leaves: its brush outline is no part of the picture.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(window->canvas(), &leave);
    settle();
    // The stroke's start, and the paper below it.
    const QPoint ink = inRoot(*d, 50, y), paper = inRoot(*d, 50, y + 20);
    QImage shot = onScreen();
    const QRgb liveTitle = shot.pixel(titleBar), livePaper = shot.pixel(paper);
    ASSERT_LT(grey(shot.pixel(ink)), 60) << "no stroke drawn";
    ASSERT_GT(grey(livePaper), 200);

    dialog.open();
    ASSERT_TRUE(waitUntil([] { return PopupFrame::top() && PopupFrame::top()->isVisible(); }))
        << "the dialog did not open";
    PopupFrame *frame = PopupFrame::top();
    const QRect panel(frame->panel()->mapTo(root, QPoint(0, 0)), frame->panel()->size());
    ASSERT_FALSE(panel.contains(ink) || panel.contains(paper)) << "the panel hides the stroke";
    // Until the window has been drawn with the dialog over it.
    (void)waitUntil([&] { return dimmed(onScreen().pixel(paper), livePaper); }, 5000);
    shot = onScreen();
    EXPECT_LT(grey(shot.pixel(ink)), 40) << "behind the dialog the stroke is " << hex(shot.pixel(ink)).toStdString();
    EXPECT_TRUE(dimmed(shot.pixel(paper), livePaper))
        << "paper " << hex(shot.pixel(paper)).toStdString() << ", live " << hex(livePaper).toStdString();
    EXPECT_TRUE(dimmed(shot.pixel(titleBar), liveTitle)) << "title bar " << hex(shot.pixel(titleBar)).toStdString()
                                                         << ", live " << hex(liveTitle).toStdString();
    // Centred on the window, as every dialog is.
    EXPECT_LE(std::abs(panel.center().x() - root->width() / 2), 1);
    EXPECT_LE(std::abs(panel.center().y() - root->height() / 2), 1);

    QTest::keyClick(frame, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([] { return !PopupFrame::anyUp() && pendingActions() == 0; }))
        << "the dialog did not close";
    (void)waitUntil([&] { return onScreen().pixel(paper) == livePaper; }, 5000);
    shot = onScreen();
    EXPECT_LT(grey(shot.pixel(ink)), 60) << "after the dialog the stroke is " << hex(shot.pixel(ink)).toStdString();
    EXPECT_EQ(shot.pixel(paper), livePaper);
    EXPECT_EQ(shot.pixel(titleBar), liveTitle);
  }
}

}  // namespace dialog_over_canvas_window_test
