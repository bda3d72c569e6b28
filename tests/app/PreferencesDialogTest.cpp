/*
 * Drives the settings dialog in a running application and checks that a change made there arrives
 * everywhere it is needed. The fixture starts from an empty preference file, opens two projects
 * and opens the dialog with the gear of the current one. The tests then tap rows, choose entries
 * and drag sliders, and compare the stored preference, the application's copy in app->prefs, the
 * open documents and the drawn pixels. Many checks cover both the current and the background
 * project. The dialog is looked up again on each use, because it may be absent or closed.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTest>

#include "TestSupport.h"
#include "app/DialogsTestSupport.h"
#include "app/MainWindow.h"
#include "app/ShellEntryPoints.h"
#include "app/dialogs/PreferencesDialog.h"
#include "app/dialogs/SettingsTiles.h"
#include "app/keys/HotkeyEditorDialog.h"
#include "controls/Kit.h"
#include "controls/Shell.h"
#include "document/Document.h"
#include "document/canvas/CanvasView.h"
#include "document/canvas/CanvasWidget.h"
#include "document/screen/DocumentScreen.h"
#include "document/screen/DocumentScreenState.h"
#include "utils/Prefs.h"

namespace preferences_dialog_test {

using namespace zt;
using namespace zt::apptest;

// Writes a small project with one layer and one filled drawing. It returns the folder it was
// given, so that the call can be nested directly inside open().
QString makeProject(const QString &folder) {
  writeProjectBase(folder);
  writeLayer(folder, 1, "Layer 1", "0000:0001:0:\n");
  writeFilledDrawing(folder + "/0001/0000.png");
  return folder;
}

struct Settings : DialogApp {
  std::shared_ptr<Document> first, second;
  void SetUp() override {
    // The file has to go before the reload, so that the values read back are the defaults and not
    // what an earlier test stored.
    QFile::remove(prefsFilePath());
    reloadPrefs();
  }
  void TearDown() override {
    // This is a global that outlives the test and that the "Left handed" row switches on, so it is
    // put back here; otherwise the next test would begin with mirrored screens.
    leftHandedPref = false;
    DialogApp::TearDown();
  }
  // Blocks until the opening task is done, then lets pending events run, so that the project's
  // view is ready for the caller.
  std::shared_ptr<Document> open(const QString &path) {
    auto task = app->openFromUrl(path);
    auto d = QCoro::waitFor(task);
    settle();
    return d;
  }
  // Two projects open, the second current.
  void startWithProjects() {
    start();
    const QString place = test::freshDir("settings");
    first = open(makeProject(place + "/One.zt"));
    second = open(makeProject(place + "/Two.zt"));
    // The ASSERT macros return without a value, which is why the helpers that use them are void
    // and leave their results in members.
    ASSERT_TRUE(first && second);
    // The order of opening matters: tests take second as the project on screen and first as the
    // one in the background.
    ASSERT_EQ(app->currentDocument, second);
  }
  MainWindow *view(const Document *d) const { return qobject_cast<MainWindow *>(app->viewOf(d)); }
  // Null while no settings are up. Tests rely on that to wait for the dialog to close, so the
  // pointer should not be kept across a close.
  PreferencesDialog *dialog() const { return PreferencesDialog::shown(); }
  // The gear of the current document's screen opens the settings.
  void openWithGear() {
    MainWindow *w = view(app->currentDocument.get());
    ASSERT_TRUE(w);
    click(w->documentScreen()->controls().settingsButton.widget);
    // The dialog need not be there when the click returns, so its appearance is polled for.
    waitFor([&] { return dialog() != nullptr; }, 400);
    ASSERT_TRUE(dialog());
    ASSERT_TRUE(dialog()->isVisible());
  }
  // The title must be that of an existing row, because callers use the pointer directly. A value
  // is returned here, so a missing row is recorded with EXPECT instead of ASSERT.
  SettingsTileView *tile(const QString &title) const {
    SettingsTileView *t = dialog()->list->tile(title);
    EXPECT_TRUE(t) << title.toStdString();
    return t;
  }
  // Scrolls the tile into view and clicks it, as the user does.
  void tap(const QString &title) {
    SettingsTileView *t = tile(title);
    dialog()->list->scrollArea()->ensureWidgetVisible(t);
    settle();
    // The click lands near the left end at half height, on the row itself and not on its trailing
    // control. A row 60 high is hit at (40, 30).
    click(t, QPoint(40, t->height() / 2));
  }
  // The tap opens the row's choices and chooseEntry picks one of them by its visible text.
  void choose(const QString &title, const QString &entry) {
    tap(title);
    ASSERT_TRUE(chooseEntry(entry)) << entry.toStdString();
  }
  // The colour drawn at the middle of a tile's trailing control.
  QRgb trailingPixel(const QString &title) {
    SettingsTileView *t = tile(title);
    dialog()->list->scrollArea()->ensureWidgetVisible(t);
    settle();
    const QImage shot = grabbed(t);
    const QRect r = t->trailingRect();
    // The sample sits a quarter of the width from the left and a quarter of the height above the
    // centre. For a control 40 by 20 at the origin that is x = 0 + 10 and y = 9 - 5, the point
    // (10, 4).
    return shot.pixel(r.left() + r.width() / 4, r.center().y() - r.height() / 4);
  }
  // The index is 0 for onion skin opacity, 1 for minimum size pressure and 2 for minimum flow
  // pressure, the same numbering as in the slider test's cases.
  QString percent(int slider) const {
    return dialog()->sliderCell(slider)->findChild<QLabel *>(QString(), Qt::FindChildrenRecursively)->text();
  }
};

TEST_F(Settings, FreshInstallationShowsTheDefaults) {
  startWithProjects();
  openWithGear();
  struct Choice {
    QString title, shown;
  };
  for (const Choice &c :
       {Choice{"Resolution for inactive layers and playback", "Half"},
        Choice{"Onion skin tint previous drawings", "Red"},
        Choice{"Onion skin tint following drawings", "Blue"}, Choice{"Interface scale", "100%"}})
    EXPECT_EQ(tile(c.title)->tile.shownChoice(), c.shown) << c.title.toStdString();
  struct Switch {
    QString title;
    bool on;
  };
  for (const Switch &s :
       {Switch{"Antialiasing", true}, Switch{"Flip canvas horizontally", false},
        Switch{"Scrubber wheel", false}, Switch{"Forward/back buttons", false},
        Switch{"Forward button", true}, Switch{"Two finger tap to undo, three finger tap to redo", false},
        Switch{"Left handed", false}, Switch{"Stylus only mode", false}}) {
    EXPECT_EQ(tile(s.title)->tile.isOn(), s.on) << s.title.toStdString();
    // What is drawn: the blue track when on.
    EXPECT_EQ(trailingPixel(s.title) == 0xFF2196F3u, s.on) << s.title.toStdString();
  }
  EXPECT_EQ(percent(0), QString("25%"));
  EXPECT_EQ(percent(1), QString("20%"));
  EXPECT_EQ(percent(2), QString("20%"));
  // The sixteen rows, in order.
  QStringList titles;
  for (SettingsTileView *t : dialog()->list->tiles()) titles << t->tile.title;
  // Adding or removing a row means changing this count.
  EXPECT_EQ(titles.size(), 16);
  EXPECT_EQ(titles.first(), QString("Resolution for inactive layers and playback"));
  EXPECT_EQ(titles.last(), QString("Minimum brush flow pressure"));
  // A second request leaves the one dialog.
  PreferencesDialog *shown = dialog();
  // Comparing pointers shows that the same dialog is still up, not a new one with equal contents.
  showSettingsDialog(*app);
  settle();
  EXPECT_EQ(dialog(), shown);
}

// Each switch stores its preference, sets the application-wide value and
// reaches the readers of every open project at once.
TEST_F(Settings, SwitchesStoreAndReachTheReaders) {
  startWithProjects();
  openWithGear();
  using Reader = std::function<bool(Settings &, Document &)>;
  // One tap flips a switch, so each check after it expects the opposite of before.
  struct Case {
    QString title, key;
    bool before;
    std::function<bool(StartupPrefs &)> appValue;
    Reader reader;
  };
  // The return type is spelled out because a plain lambda would return a copy. The view is looked
  // up on each call, so a reader still works after a switch has rebuilt the screen.
  auto canvasPrefs = [](Settings &t, Document &d) -> PointerPrefs & {
    return t.view(&d)->canvas()->input().prefs;
  };
  // The "Left handed" reader ignores its document, since that value is one global shared by all
  // projects.
  const Case cases[] = {
      {"Flip canvas horizontally", "flipCanvas", false, [](StartupPrefs &p) { return p.flipCanvasPref; },
       [canvasPrefs](Settings &t, Document &d) { return canvasPrefs(t, d).flipCanvas; }},
      {"Scrubber wheel", "scrollByDrawing", false, [](StartupPrefs &p) { return p.scrollByDrawingPref; },
       [](Settings &, Document &d) { return d.scrollByDrawingPref; }},
      {"Forward/back buttons", "stepbyframe", false, [](StartupPrefs &p) { return p.stepByFramePref; },
       [](Settings &, Document &d) { return d.stepByFramePref; }},
      {"Forward button", "allowforward", true, [](StartupPrefs &p) { return p.allowForwardPref; },
       [](Settings &, Document &d) { return d.allowForwardPref; }},
      {"Two finger tap to undo, three finger tap to redo", "undoredotaps", false,
       [](StartupPrefs &p) { return p.undoRedoTapsPref; },
       [canvasPrefs](Settings &t, Document &d) { return canvasPrefs(t, d).undoRedoTaps; }},
      {"Left handed", "lefthanded", false, [](StartupPrefs &p) { return p.leftHandedPref; },
       [](Settings &, Document &) { return leftHandedPref; }},
      {"Stylus only mode", "penonly", false, [](StartupPrefs &p) { return p.penOnlyPref; },
       [canvasPrefs](Settings &t, Document &d) { return canvasPrefs(t, d).penOnly; }},
  };
  for (const Case &c : cases) {
    tap(c.title);
    // The old value is passed as the fallback, so a preference that was not stored fails the
    // check. For "allowforward" the fallback is true and the stored value must be false.
    EXPECT_EQ(getPrefs(c.key, c.before), !c.before) << c.key.toStdString();
    EXPECT_EQ(c.appValue(app->prefs), !c.before) << c.key.toStdString();
    for (Document *d : {first.get(), second.get()})
      EXPECT_EQ(c.reader(*this, *d), !c.before) << c.key.toStdString();
    EXPECT_EQ(trailingPixel(c.title) == 0xFF2196F3u, !c.before) << c.key.toStdString();
  }
}

// Left handed mirrors the current screen at once: the canvas moves to the
// other side of the tools.
TEST_F(Settings, LeftHandedRebuildsTheCurrentScreen) {
  startWithProjects();
  // The same canvas pointer is measured before and after the switch, so the test depends on the
  // rebuild keeping the canvas widget alive. Both positions are taken relative to the root, which
  // must be an ancestor of the canvas.
  CanvasWidget *canvas = view(second.get())->canvas();
  const int rightHandedX = canvas->mapTo(app->root(), QPoint(0, 0)).x();
  openWithGear();
  tap("Left handed");
  settle();
  const int leftHandedX = canvas->mapTo(app->root(), QPoint(0, 0)).x();
  EXPECT_LT(leftHandedX, rightHandedX);
}

TEST_F(Settings, AntialiasingOffReachesEveryProjectAndEmptiesTheirCaches) {
  startWithProjects();
  for (Document *d : {first.get(), second.get()}) {
    // An entry is planted in each cache, so that its absence after the switch shows the cache was
    // emptied. The image's contents don't matter.
    d->imagesCache.addImage("0.0", QImage(4, 4, QImage::Format_ARGB32_Premultiplied));
    ASSERT_TRUE(d->canvasView->antialias);
  }
  openWithGear();
  tap("Antialiasing");
  settle();
  EXPECT_FALSE(getPrefs("antialias", true));
  EXPECT_FALSE(app->prefs.antialiasPref);
  for (Document *d : {first.get(), second.get()}) {
    EXPECT_FALSE(d->canvasView->antialias);
    EXPECT_FALSE(d->imagesCache.contains("0.0"));
  }
  EXPECT_NE(trailingPixel("Antialiasing"), 0xFF2196F3u);
}

TEST_F(Settings, ChoicesStoreAndApply) {
  startWithProjects();
  openWithGear();
  choose("Resolution for inactive layers and playback", "Quarter");
  settle();
  // The resolution is stored as a divisor: "Quarter" is 4, not 0.25.
  EXPECT_EQ(getPrefs("previewscale", qint64(0)), 4);
  EXPECT_EQ(app->prefs.previewScalePref, 4);
  EXPECT_EQ(second->previewDivisor, 4);
  EXPECT_EQ(tile("Resolution for inactive layers and playback")->tile.shownChoice(), QString("Quarter"));

  choose("Onion skin tint previous drawings", "Green");
  // Tints are stored under the name shown in the list, and both projects take them, not just the
  // current one.
  EXPECT_EQ(getPrefs("tintbefore", QString()), QString("Green"));
  EXPECT_EQ(second->tintBefore, QString("Green"));
  EXPECT_EQ(first->tintBefore, QString("Green"));
  choose("Onion skin tint following drawings", "None");
  EXPECT_EQ(getPrefs("tintafter", QString()), QString("None"));
  EXPECT_EQ(second->tintAfter, QString("None"));

  // The interface scale goes to the application before the dialog redraws.
  choose("Interface scale", "50%");
  EXPECT_DOUBLE_EQ(getPrefs("interfaceScale", 0.0), 0.5);
  EXPECT_DOUBLE_EQ(app->prefs.interfaceScalePref, 0.5);
  // The stored preference is the chosen 0.5, while the scale in effect is 0.39, so the two can't
  // be used interchangeably.
  EXPECT_DOUBLE_EQ(app->effectiveInterfaceScale, 0.39);
  ASSERT_TRUE(dialog());
  EXPECT_EQ(tile("Interface scale")->tile.shownChoice(), QString("50%"));
}

// The open settings take a new scale at once: the panel is sized and centred
// for it, its rows and captions are drawn at it, and the list stays where
// the scale was chosen.
TEST_F(Settings, TheOpenSettingsTakeANewScaleAtOnce) {
  startWithProjects();
  openWithGear();
  auto panel = [&] { return dialog()->parentWidget(); };
  auto captionSize = [&] {
    // A missing caption gives 0, which would pass as "smaller than before"; the checks for a size
    // above 0 rule that out.
    const auto *caption = dialog()->findChild<QLabel *>("section:Interface");
    return caption ? caption->font().pixelSize() : 0;
  };
  const QSize panelBefore = panel()->size();
  // scaledPx uses the scale in force at the time of the call, so the same expression gives a
  // smaller size when it is repeated after the change.
  EXPECT_EQ(panelBefore, QSize(kit::scaledPx(600), kit::scaledPx(800)));
  const int rowBefore = tile("Antialiasing")->height();
  const int captionBefore = captionSize();
  ASSERT_GT(captionBefore, 0);

  choose("Interface scale", "50%");
  settle();
  ASSERT_TRUE(dialog());
  EXPECT_DOUBLE_EQ(kit::interfaceScale(), 0.39);
  EXPECT_EQ(panel()->size(), QSize(kit::scaledPx(600), kit::scaledPx(800)));
  EXPECT_LT(panel()->width(), panelBefore.width());
  // Both centres are in the coordinates of the panel's parent.
  EXPECT_EQ(panel()->geometry().center(), panel()->parentWidget()->rect().center());
  EXPECT_EQ(dialog()->list->width(), panel()->width());
  EXPECT_LT(tile("Antialiasing")->height(), rowBefore);
  EXPECT_GT(captionSize(), 0);
  EXPECT_LT(captionSize(), captionBefore);
  EXPECT_EQ(tile("Interface scale")->tile.shownChoice(), QString("50%"));
  // Reaching the "Interface scale" row scrolled the list down; a list that had lost its place
  // would be back at 0.
  EXPECT_GT(dialog()->list->scrollController()->value(), 0);
  // A row's title fits beside its switch at the small scale.
  SettingsTileView *row = tile("Antialiasing");
  EXPECT_LT(QFontMetrics(kit::scaledFont(kit::font(16, 400))).horizontalAdvance("Antialiasing"),
            row->trailingRect().left());
  // Escape still closes it.
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : panel(), Qt::Key_Escape);
  waitFor([&] { return dialog() == nullptr; }, 400);
  EXPECT_FALSE(dialog());
}

// With the settings up, keys left with the screen behind (the interface was
// rebuilt at the new scale) go to the settings: Ctrl+W does not close the
// project under them, and Escape closes the settings.
TEST_F(Settings, KeysStayWithTheSettingsAfterTheScaleChanges) {
  startWithProjects();
  openWithGear();
  choose("Interface scale", "50%");
  settle();
  ASSERT_TRUE(dialog());
  MainWindow *w = view(app->currentDocument.get());
  ASSERT_TRUE(w);
  // Where the keys go now: the focused view, or the window.
  auto keysGoTo = [&]() -> QWidget * {
    // Focus can move between keys, so the target is worked out for each one, with the window
    // standing in when nothing has focus.
    QWidget *f = QApplication::focusWidget();
    return f ? f : static_cast<QWidget *>(w);
  };
  QTest::keyClick(keysGoTo(), Qt::Key_W, Qt::ControlModifier);
  settle();
  EXPECT_EQ(app->currentDocument, second) << "Ctrl+W reached the screen behind the settings";
  ASSERT_TRUE(dialog());
  QTest::keyClick(keysGoTo(), Qt::Key_Escape);
  waitFor([&] { return dialog() == nullptr; }, 400);
  EXPECT_FALSE(dialog());
  // The screen has its keys back.
  QTest::keyClick(keysGoTo(), Qt::Key_W, Qt::ControlModifier);
  // The same shortcut now closes the second project, which leaves the first one current.
  waitFor([&] { return app->currentDocument != second; }, 400);
  EXPECT_EQ(app->currentDocument, first);
}

// Dragging the onion slider to its left end shows and stores 0 at once.
TEST_F(Settings, SlidersStoreWholePercentagesWhileDragged) {
  startWithProjects();
  openWithGear();
  struct Case {
    int slider;
    QString title, key;
    std::function<double()> reader;
  };
  // The readers look at the second project for two sliders and at the first for the third, so
  // background projects are covered too.
  const Case cases[] = {
      {0, "Onion skin opacity", "onionopacity", [&] { return second->onionOpacity; }},
      {1, "Minimum brush size pressure", "minsize", [&] { return second->canvasView->minSizePref; }},
      {2, "Minimum brush flow pressure", "minFlow", [&] { return first->canvasView->minFlowPref; }},
  };
  for (const Case &c : cases) {
    dialog()->list->scrollArea()->ensureWidgetVisible(tile(c.title));
    settle();
    XoSlider &slider = c.slider == 0   ? dialog()->state->onionOpacitySlider
                       : c.slider == 1 ? dialog()->state->minSizeSlider
                                       : dialog()->state->minFlowSlider;
    QWidget *w = slider.widget;
    QTest::mousePress(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
    QTest::mouseMove(w, QPoint(w->width() / 4, w->height() / 2));
    // The last move goes 50 pixels past the left edge, and the value must stop at 0 instead of
    // going negative. The event carries no changed button but the left one as held, which is how
    // Qt describes a move during a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(-50, w->height() / 2), w->mapToGlobal(QPointF(-50, 5)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
    QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(0, w->height() / 2));
    settle();
    EXPECT_EQ(percent(c.slider), QString("0%")) << c.key.toStdString();
    // The fallback of -1 tells a stored 0 apart from a preference that was never written.
    EXPECT_EQ(getPrefs(c.key, qint64(-1)), 0) << c.key.toStdString();
    EXPECT_DOUBLE_EQ(c.reader(), 0.0) << c.key.toStdString();
  }
  EXPECT_DOUBLE_EQ(app->prefs.onionOpacityPref, 0.0);
}

TEST_F(Settings, ShortcutsRowOpensTheHotkeyEditorOverTheSettings) {
  startWithProjects();
  openWithGear();
  tap("Customize keyboard shortcuts");
  waitFor([] { return HotkeyEditorDialog::shown() != nullptr; }, 400);
  ASSERT_TRUE(HotkeyEditorDialog::shown());
  EXPECT_TRUE(dialog());  // still there under it
  // Escape is sent to the editor itself, not to whichever widget has focus, so that the settings
  // under it are not the target.
  QTest::keyClick(HotkeyEditorDialog::shown(), Qt::Key_Escape);
  settle();
}

}  // namespace preferences_dialog_test
