// The cues of the project's state on the real window, driven with real mouse
// and key events and checked in grabs: the blend-mode letter and the lock on
// a layer's button, the veil over a locked layer's cells, the stop face of
// the play button, the plus on "next" at the last drawing, "Delete drawings"
// over a multi-selection, the emptied duration field on the Background, the
// cycle panel after "Make cycle" and the spinner of "Loading...".

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QTest>

#include "TestSupport.h"
#include "app/App.h"
#include "app/AppTestSupport.h"
#include "app/MainApp.h"
#include "app/MainWindow.h"
#include "app/WindowFixture.h"
#include "controls/PopupMenu.h"
#include "controls/Shell.h"
#include "controls/XoButton.h"
#include "controls/XoProgressBar.h"
#include "document/Document.h"
#include "document/SecretDovikFeatures.h"
#include "document/canvas/CanvasWidget.h"
#include "document/keys/Hotkeys.h"
#include "document/screen/DocumentScreen.h"
#include "document/screen/DocumentScreenState.h"
#include "document/screen/LayerRows.h"
#include "document/screen/ScreenImages.h"
#include "document/screen/StateCues.h"
#include "document/timeline/TimelineView.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace state_cues_window_test {

using namespace zt;

namespace {

using apptest::menuEntry;
using apptest::settle;

// 320 x 240 on white. Layer 1: three drawings of 2 frames, each a red block;
// layer 2: one drawing of 6 frames, blue, in `blend`.
QString makeProject(const QString &folder, const QByteArray &blend = "Normal", bool locked1 = false,
                    qint64 currentDrawing = 0) {
  std::vector<apptest::LayerSpec> layers = {
      apptest::blockLayer("Layer 1", "0000:0002:0:\n0001:0002:0:\n0002:0002:0:\n", 3, QColor(200, 0, 0),
                          [](int i) { return QRect(20 + 30 * i, 20, 100, 150); }),
      apptest::blockLayer("Layer 2", "0000:0006:0:\n", 1, QColor(0, 0, 200),
                          [](int) { return QRect(200, 60, 100, 100); })};
  layers[0].locked = locked1;
  layers[1].blend = blend;
  const QByteArray current = QByteArray::number(currentDrawing);
  return apptest::writeProject(folder,
                               {.moreData = "startFrame:1\nendFrame:-1\ncurrentLayer:1\ncurrentDrawing:" + current +
                                            "\ncurrentFrame:" + QByteArray::number(currentDrawing * 2) + "\n"},
                               layers);
}

void click(QWidget *w, QPoint at = QPoint()) {
  ASSERT_NE(w, nullptr);
  QTest::mouseClick(w, Qt::LeftButton, {}, at.isNull() ? w->rect().center() : at);
}

// Clicks a menu entry and waits for its menu to close.
void choose(const QString &text) {
  XoButtonWidget *entry = menuEntry(text);
  ASSERT_NE(entry, nullptr) << text.toStdString();
  const size_t open = PopupMenu::openMenus().size();
  click(entry);
  (void)QTest::qWaitFor([&] { return PopupMenu::openMenus().size() < open; }, 5000);
  settle();
}

QImage grabOf(QWidget *w) {
  return w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// Pixels in `area` brighter than mid-grey (the cream of texts and icons).
int brightPixels(const QImage &img, QRect area) {
  int n = 0;
  area &= img.rect();
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) n += qGray(img.pixel(x, y)) > 160;
  return n;
}

int brightest(const QImage &img, QRect area) {
  int m = 0;
  area &= img.rect();
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) m = std::max(m, qGray(img.pixel(x, y)));
  return m;
}

// The window the tests open: 1300 x 820; closing it closes its menus and
// forgets the project's changes.
struct Window : apptest::Window {
  explicit Window(const QString &folder) : apptest::Window(folder, {.forgetChangesOnClose = true}) {}
  void layerMenu(qint64 layer, const QString &entry) {
    click(row(layer)->menuButton->widget);
    choose(entry);
  }

};

}  // namespace

// A layer in any blend mode but Normal shows the mode's first letter on its
// menu button; a locked layer shows the lock, and its row of cells lies under
// a veil. Choosing a mode, undoing it and unlocking follow on the button.
TEST(StateCuesWindow, LayerButtonShowsBlendLetterAndLockAndLockedRowIsVeiled) {
  const QString folder = makeProject(test::freshDir("statecues") + "/blend.zt", "Multiply");
  Window w(folder);
  ASSERT_TRUE(w.doc);
  LayerRow *one = w.row(1), *two = w.row(2);
  ASSERT_TRUE(one && two);
  EXPECT_EQ(two->menuButton->text, "M");
  EXPECT_FALSE(two->menuButton->image.has_value());
  EXPECT_EQ(one->menuButton->text, "");
  const QImage dots = grabOf(one->menuButton->widget), letterM = grabOf(two->menuButton->widget);
  EXPECT_NE(dots, letterM);
  EXPECT_GT(brightPixels(letterM, letterM.rect()), 10);

  // Screen on layer 1: an "S"; Ctrl+Z brings the three dots back.
  click(one->menuButton->widget);
  click(menuEntry("Blend mode: Normal"));
  ASSERT_TRUE(QTest::qWaitFor([] { return PopupMenu::openMenus().size() == 2; }, 20000));
  choose("Screen");
  ASSERT_TRUE(QTest::qWaitFor([] { return PopupMenu::openMenus().empty(); }, 20000));
  settle();
  EXPECT_EQ(w.doc->layers[1].blendMode, &XoBlendMode::screen);
  EXPECT_EQ(one->menuButton->text, "S");
  const QImage letterS = grabOf(one->menuButton->widget);
  EXPECT_NE(letterS, dots);
  EXPECT_NE(letterS, letterM);
  w.key(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(w.doc->layers[1].blendMode, &XoBlendMode::normal);
  EXPECT_EQ(one->menuButton->text, "");
  EXPECT_EQ(one->menuButton->image.value_or(QString()), "images/icons8-three-dots-60.png");
  EXPECT_NE(grabOf(one->menuButton->widget), letterS);

  // Locking layer 1: the lock on its button, a veil over its cells (the
  // cell of another drawing than the current one, grey, gets darker).
  const QPoint cell = w.cellPoint(1, 1);
  const QRgb open = grabOf(w.tv().rows).pixel(cell);
  w.layerMenu(1, "Lock layer");
  ASSERT_TRUE(w.doc->layers[1].locked);
  EXPECT_EQ(one->menuButton->image.value_or(QString()), "images/icons8-locked-60.png");
  const QImage lock = grabOf(one->menuButton->widget);
  EXPECT_NE(lock, dots);
  ASSERT_TRUE(QTest::qWaitFor([&] { return grabOf(w.tv().rows).pixel(cell) != open; }, 20000));
  const QRgb veiled = grabOf(w.tv().rows).pixel(cell);
  EXPECT_LT(qGray(veiled), qGray(open)) << std::hex << open << " " << veiled;
  // The veil is the row container's: half the panel colour over the cell.
  const QColor expected = QColor::fromRgbF(
      (qRed(open) / 255.0 + 0x35 / 255.0) / 2, (qGreen(open) / 255.0 + 0x38 / 255.0) / 2,
      (qBlue(open) / 255.0 + 0x3C / 255.0) / 2);
  EXPECT_NEAR(qRed(veiled), expected.red(), 2) << std::hex << open << " " << veiled;
  EXPECT_NEAR(qGreen(veiled), expected.green(), 2);
  EXPECT_NEAR(qBlue(veiled), expected.blue(), 2);
  // The unlocked layer's cells stay as they were.
  const QPoint other = w.cellPoint(2, 0);
  EXPECT_GT(qGray(grabOf(w.tv().rows).pixel(other)), qGray(veiled));

  // Unlocking takes the veil and the lock away again.
  w.layerMenu(1, QStringLiteral("\u2713  Lock layer"));
  ASSERT_FALSE(w.doc->layers[1].locked);
  ASSERT_TRUE(QTest::qWaitFor([&] { return grabOf(w.tv().rows).pixel(cell) == open; }, 20000));
  EXPECT_EQ(one->menuButton->image.value_or(QString()), "images/icons8-three-dots-60.png");
  EXPECT_NE(grabOf(one->menuButton->widget), lock);
}

// The play button shows its stop face while playing, tinted; stopping brings
// the play face back.
TEST(StateCuesWindow, PlayButtonShowsItsStopFaceWhilePlaying) {
  Window w(makeProject(test::freshDir("statecues") + "/play.zt"));
  ASSERT_TRUE(w.doc);
  XoButton &play = w.c().playButton;
  EXPECT_EQ(play.image.value_or(QString()), cues::playImage);
  click(play.widget);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.doc->playbackRunning; }, 10000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return play.image.value_or(QString()) == cues::stopImage; }, 10000));
  EXPECT_TRUE(play.isTinted);
  const QImage playing = grabOf(play.widget);
  click(play.widget);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.doc->playbackRunning; }, 10000));
  settle();
  EXPECT_EQ(play.image.value_or(QString()), cues::playImage);
  EXPECT_FALSE(play.isTinted);
  const QImage stopped = grabOf(play.widget);
  EXPECT_NE(playing, stopped);
  // The faces themselves: a square fills the middle left of the icon where
  // the triangle of play has its point at the right.
  const QImage stopFace = screenImage(cues::stopImage), playFace = screenImage(cues::playImage);
  ASSERT_FALSE(stopFace.isNull());
  for (QPoint p : {QPoint(23, 50), QPoint(76, 24)}) {
    EXPECT_GT(qAlpha(stopFace.pixel(p)), 200) << p.x() << "," << p.y();
    EXPECT_LT(qAlpha(playFace.pixel(p)), 60) << p.x() << "," << p.y();
  }
  // And Enter, the play key, shows it too.
  w.key(Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.doc->playbackRunning; }, 10000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return play.image.value_or(QString()) == cues::stopImage; }, 10000));
  w.key(Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.doc->playbackRunning; }, 10000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return play.image.value_or(QString()) == cues::playImage; }, 10000));
}

// "Next" shows its plus on the last drawing (where it adds one), the
// duration field is emptied on the Background, and "Delete drawings" speaks
// of several over a multi-selection.
TEST(StateCuesWindow, NextPlusEmptiedDurationAndDeleteDrawingsCaption) {
  Window w(makeProject(test::freshDir("statecues") + "/next.zt"));
  ASSERT_TRUE(w.doc);
  FrameFlipButton &next = *w.tv().flipNext;
  TextSlider &duration = w.c().durationSlider;
  XoButton &del = w.c().deleteDrawingButton;
  EXPECT_EQ(next.image.value_or(QString()), cues::nextImage);
  const QImage plain = grabOf(next.widget);
  const QImage durationShown = grabOf(duration.widget);
  const QImage deleteOne = grabOf(del.widget);
  EXPECT_EQ(del.text, "Delete\ndrawing");
  // The number in the middle of the field.
  const QRect middle(durationShown.width() / 3, 0, durationShown.width() / 3, durationShown.height());
  EXPECT_GT(brightPixels(durationShown, middle), 5);

  w.clickCell(1, 2);
  EXPECT_EQ(next.image.value_or(QString()), cues::nextPlusImage);
  const QImage plus = grabOf(next.widget);
  EXPECT_NE(plus, plain);
  // The plus stands at the right of the face, where "next" has only its bar.
  const QRect right(plus.width() * 2 / 3, 0, plus.width() / 3, plus.height());
  EXPECT_GT(brightPixels(plus, right), brightPixels(plain, right));

  // The Background: no number in the duration field, plain "next".
  w.clickCell(0, 0);
  EXPECT_TRUE(duration.textCleared());
  EXPECT_EQ(brightPixels(grabOf(duration.widget), middle), 0);
  EXPECT_EQ(next.image.value_or(QString()), cues::nextImage);
  // Back on a drawing the length shows again.
  w.clickCell(1, 0);
  EXPECT_FALSE(duration.textCleared());
  EXPECT_EQ(duration.textController->text(), "2");
  EXPECT_GT(brightPixels(grabOf(duration.widget), middle), 5);
  EXPECT_EQ(grabOf(next.widget), plain);

  // A multi-selection of two drawings: "Delete drawings".
  click(w.c().editMultipleButton.widget);
  settle();
  w.key(Qt::Key_Up, Qt::ShiftModifier);
  w.key(Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.doc->selectedDrawings.size() == 2; }, 10000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return del.text == "Delete\ndrawings"; }, 10000));
  EXPECT_NE(grabOf(del.widget), deleteOne);
  // "Edit multiple" again drops the selection (Escape leaves the new band).
  click(w.c().editMultipleButton.widget);
  settle();
  w.key(Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.doc->selectedDrawings.empty(); }, 10000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return del.text == "Delete\ndrawing"; }, 10000));
}

// "Make cycle" on a fresh start (tool options closed) opens the tool
// options with the cycle panel, and "Remove cycle" takes the place of "Make
// cycle" in the row of timeline buttons, clear of the duration label. On a
// locked layer the panel's texts are dimmed.
TEST(StateCuesWindow, MakeCycleOpensThePanelAndRemoveCycleTakesItsPlace) {
  savePrefsNow({{"brushsettingsvisible", false}, {"timelinevisible", true}, {"cyclenumdrawings", qint64(2)}});
  Window w(makeProject(test::freshDir("statecues") + "/cycle.zt", "Normal", false, 2));
  ASSERT_TRUE(w.doc);
  DocumentScreenState &state = *w.window.documentScreen();
  DocumentScreen &c = w.c();
  ASSERT_FALSE(w.doc->toolOptionsVisible);
  ASSERT_FALSE(state.toolOptionsPanel->isVisible());
  auto inWindow = [&](QWidget *x) { return QRect(x->mapTo(&w.window, QPoint(0, 0)), x->size()); };
  const QRect makeSlot = inWindow(c.makeCycleButton.widget);
  const QRect label = inWindow(c.durationLabel);
  ASSERT_FALSE(makeSlot.intersects(label));

  click(c.makeCycleButton.widget);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return w.doc->layers[1].drawings[2].label == "CYCLE 2 0 0 100 FORWARD" && pendingActions() == 0; },
      10000));
  settle();
  EXPECT_TRUE(w.doc->toolOptionsVisible);
  ASSERT_TRUE(QTest::qWaitFor([&] { return state.toolOptionsPanel->isVisible(); }, 20000));
  EXPECT_TRUE(c.removeCycleButton.widget->isVisible());
  EXPECT_FALSE(c.makeCycleButton.widget->isVisible());
  const QRect removeAt = inWindow(c.removeCycleButton.widget);
  EXPECT_EQ(removeAt.topLeft(), inWindow(c.makeCycleButton.widget).topLeft());
  EXPECT_FALSE(removeAt.intersects(inWindow(c.durationLabel)));
  EXPECT_GT(removeAt.left(), inWindow(c.linkSettingButton.widget).right());
  // The grab shows the caption there.
  const QImage shot = grabOf(&w.window);
  EXPECT_GT(brightPixels(shot, removeAt), 20);
  // The cycle panel is in view in the tool options, its texts at full
  // strength.
  QLabel *title = state.toolOptionsPanel->findChild<QLabel *>(QStringLiteral("cycleText0"));
  ASSERT_NE(title, nullptr);
  ASSERT_TRUE(title->isVisible());
  EXPECT_TRUE(c.cycleCountSlider.widget->isVisible());
  const QRect titleAt = inWindow(title);
  const int bright = brightest(shot, titleAt);
  EXPECT_GT(bright, 180);

  // Undo of the cycle: "Make cycle" back in its place; Redo brings the
  // cycle and "Remove cycle" back.
  click(c.undoButton.widget);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.doc->layers[1].drawings[2].label.isEmpty(); }, 10000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return c.makeCycleButton.widget->isVisible(); }, 20000));
  EXPECT_FALSE(c.removeCycleButton.widget->isVisible());
  EXPECT_EQ(inWindow(c.makeCycleButton.widget), makeSlot);
  click(c.redoButton.widget);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.doc->layers[1].drawings[2].label.isEmpty(); }, 10000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return c.removeCycleButton.widget->isVisible(); }, 20000));
  EXPECT_EQ(inWindow(c.removeCycleButton.widget), removeAt);
  ASSERT_TRUE(QTest::qWaitFor([&] { return title->isVisible(); }, 20000));

  // Locked: the texts dimmed to half.
  w.layerMenu(1, "Lock layer");
  ASSERT_TRUE(w.doc->layers[1].locked);
  ASSERT_TRUE(QTest::qWaitFor([&] { return brightest(grabOf(&w.window), titleAt) < bright - 40; }, 20000));
  w.layerMenu(1, QStringLiteral("\u2713  Lock layer"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return brightest(grabOf(&w.window), titleAt) >= bright - 3; }, 20000));
}

// Opening a project shows "Loading..." with the overlay's spinner, not a bar
// at 0 %, and the overlay goes when the project is shown.
TEST(StateCuesWindow, OpeningAProjectShowsLoadingWithTheSpinner) {
  keys::hotkeys() = keys::defaultHotkeys();
  hiddenFeaturesEnabled = false;
  QByteArray prefs;
  QFile pf(prefsFilePath());
  const bool prefsExisted = pf.open(QIODevice::ReadOnly);
  if (prefsExisted) prefs = pf.readAll();
  pf.close();
  const QString folder = makeProject(test::freshDir("statecues") + "/loading.zt");
  {
    XoButton::resetLatchForTests();
    QDir(tempFolder()).removeRecursively();
    auto app = std::make_unique<App>();
    app->exitHook = [](int) {};
    App::StartOptions options;
    options.singleInstance = false;
    ASSERT_TRUE(app->main2(options));
    rebuildRoot();
    app->root()->showNormal();
    app->root()->resize(1000, 700);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app->root()));
    settle();
    // The open freezes the window with the overlay up at once.
    auto task = app->openFromUrl(folder);
    EXPECT_TRUE(hud().isVisible);
    EXPECT_EQ(hud().caption, "Loading...");
    EXPECT_TRUE(hud().spinner);
    EXPECT_EQ(hud().percentText, "");
    const QImage shot = app->root()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    auto doc = QCoro::waitFor(task);
    ASSERT_TRUE(doc);
    settle();
    EXPECT_FALSE(hud().isVisible);
    // The grab taken while loading: the dark box without the bar's white
    // outline. A bar at 0 % shows a white frame 120 wide across the box.
    const QRect box = hud().boxRect().toRect();
    ASSERT_TRUE(box.isValid());
    int whiteRows = 0;
    for (int y = box.top(); y <= box.bottom(); ++y) {
      int run = 0, best = 0;
      for (int x = box.left(); x <= box.right(); ++x) {
        run = qGray(shot.pixel(x, y)) > 200 ? run + 1 : 0;
        best = std::max(best, run);
      }
      whiteRows += best >= 60;
    }
    EXPECT_EQ(whiteRows, 0);
    app.reset();
    settle(2);
  }
  QFile::remove(App::recentFilesPath());
  QDir(tempFolder()).removeRecursively();
  QFile f(prefsFilePath());
  if (prefsExisted && f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(prefs);
  if (!prefsExisted) QFile::remove(prefsFilePath());
  reloadPrefs();
  keys::hotkeys() = keys::defaultHotkeys();
}

}  // namespace state_cues_window_test
