// The started program's root window with real clicks and keys: the colour
// panel in its one place, the document screen's colour column (what the
// grabbed window shows at each interface scale, what a click on the
// palette's last pixel picks) and the project switcher's list (how
// readable its entries are).

#include <gtest/gtest.h>

#include <QDockWidget>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <cmath>
#include <map>
#include <optional>

#include "TestSupport.h"
#include "app/App.h"
#include "app/DialogsTestSupport.h"
#include "app/MainApp.h"
#include "app/MainMenu.h"
#include "app/MainWindow.h"
#include "app/TimingControls.h"
#include "app/TitleBar.h"
#include "app/WindowFixture.h"
#include "app/dialogs/PreferencesDialog.h"
#include "app/dialogs/SettingsTiles.h"
#include "app/keys/HotkeyEditorDialog.h"
#include "controls/Kit.h"
#include "controls/PopupMenu.h"
#include "controls/Shell.h"
#include "document/Document.h"
#include "document/screen/ColorPanel.h"
#include "document/screen/ColorPickers.h"
#include "document/screen/DocumentScreen.h"
#include "document/screen/DocumentScreenState.h"
#include "paint/ColorMath.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace root_window_test {

using namespace zt;
using namespace zt::apptest;

QString makeProject(const QString &folder) {
  writeProjectBase(folder, "currentLayer:1\ncurrentDrawing:0\ncurrentFrame:0\n");
  writeLayer(folder, 1, "Layer 1", "0000:0002:0:\n");
  writeFilledDrawing(folder + "/0001/0000.png");
  return folder;
}

// Puts the preference store back as it was, and the interface scale with it.
struct PrefsKept {
  std::optional<apptest::PrefsSnapshot> prefs{std::in_place};
  double scale = kit::interfaceScale();
  ~PrefsKept() {
    prefs.reset();
    kit::setInterfaceScale(scale);
  }
};

// The contrast ratio of two opaque colours, by their relative luminance.
double contrast(QRgb a, QRgb b) {
  auto channel = [](int v) {
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  auto luminance = [&](QRgb c) {
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool closeTo(QRgb a, QRgb b, int tolerance) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

struct RootWindow : DialogApp {
  PrefsKept kept;
  std::shared_ptr<Document> doc;

  void SetUp() override { QFile::remove(App::recentFilesPath()); }

  // The program started with the tool options and the colour panel stored
  // as shown, and the fifth saved colour green.
  void startWithThePanel(const QString &name) {
    // The list at its top (the position is shared by every panel of the
    // process).
    ColorPanel::savedColorsScrollOffset = 0;
    QStringList saved(5, QStringLiteral("000000"));
    saved[4] = QStringLiteral("00FF00");
    // The scale a first start chooses (no stored scale).
    QFile::remove(prefsFilePath());
    reloadPrefs();
    savePrefsNow({{"colorpanelvisible", PrefValue(true)},
                  {"brushsettingsvisible", PrefValue(true)},
                  {"savedcolors2", PrefValue(saved)}});
    start();
    doc = open(makeProject(test::freshDir(name) + "/Colours.zt"));
    ASSERT_TRUE(doc);
    waitFor([] { return Shell::instance()->freezeCount() == 0; });
  }
  MainWindow *window() const { return qobject_cast<MainWindow *>(app->viewOf(doc.get())); }
  DocumentScreenState *screen() const { return window() ? window()->documentScreen() : nullptr; }
  QRect inRoot(const QWidget *w) const { return QRect(w->mapTo(app->root(), QPoint(0, 0)), w->size()); }

  // Types six digits into the hex field and leaves it with a click on the
  // panel's ground below the fields.
  void typeHex(ColorPanel &panel, const QString &text) {
    QWidget *field = panel.hexTextbox.textController;
    ASSERT_TRUE(field);
    QTest::mouseClick(field, Qt::LeftButton, {}, field->rect().center());
    ASSERT_TRUE(field->hasFocus());
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, text);
    QWidget *view = panel.view;
    const QRect blue = inRoot(panel.blueSlider.widget);
    QTest::mouseClick(view, Qt::LeftButton, {},
                      view->mapFrom(app->root(), QPoint(blue.center().x(), blue.bottom() + 4)));
    EXPECT_FALSE(field->hasFocus());
    settle();
  }

  // Everything of the panel lies inside the column, the canvas beside it,
  // and real clicks reach the hex field and the palette's and the hue
  // strip's far ends.
  void checkColumn(const QString &label) {
    SCOPED_TRACE(label.toStdString());
    DocumentScreenState *s = screen();
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->colorColumn && s->colorColumn->isVisible());
    ColorPanel *panel = doc->colorpanel.get();
    ASSERT_TRUE(panel && panel->view);
    ColorPanelView *view = panel->view;
    ASSERT_TRUE(s->colorColumn->isAncestorOf(view));
    ASSERT_TRUE(view->isVisible());
    const double k = kit::interfaceScale();
    const QRect column = inRoot(s->colorColumn);
    EXPECT_NEAR(column.width(), 190 * k, 1.5);
    EXPECT_TRUE(column.contains(inRoot(view))) << "panel beyond its column";
    // Right-handed, the canvas starts where the column ends.
    EXPECT_GE(inRoot(s->canvasArea).left(), column.right() + 1);
    PalettePicker *palette = view->picker->palette();
    SliderPicker *strip = view->picker->strip();
    const std::map<const char *, QWidget *> parts{{"FG", panel->fgButton.widget},
                                                   {"BG", panel->bgButton.widget},
                                                   {"hex", panel->hexTextbox.widget},
                                                   {"palette", palette},
                                                   {"hue", strip},
                                                   {"R", panel->redSlider.widget},
                                                   {"G", panel->greenSlider.widget},
                                                   {"B", panel->blueSlider.widget}};
    for (const auto &[name, part] : parts) {
      ASSERT_TRUE(part) << name;
      EXPECT_TRUE(part->isVisible()) << name;
      EXPECT_TRUE(column.contains(inRoot(part))) << name << " beyond the column";
    }
    // The R, G and B fields show their stepper arrows at both ends: the
    // field is as wide as the column less its margins.
    EXPECT_NEAR(panel->redSlider.widget->width(), column.width() - 2 * 7 * k, 2);
    const QRect fifth(view->grid->mapTo(app->root(), view->grid->swatchRect(4).toRect().topLeft()),
                      view->grid->swatchRect(4).toRect().size());
    EXPECT_TRUE(column.contains(fifth)) << "the fifth swatch column is cut";
    QImage shot = grabbed(app->root());
    EXPECT_TRUE(closeTo(shot.pixel(fifth.center()), qRgb(0, 255, 0), 2))
        << std::hex << shot.pixel(fifth.center());

    // 804000 is the hue 30 at half value; the palette's last pixel at the
    // top right picks that hue pure, and shows it.
    typeHex(*panel, "804000");
    EXPECT_EQ(doc->brushColor(), qRgb(128, 64, 0));
    shot = grabbed(app->root());
    const QPoint corner = palette->mapTo(app->root(), QPoint(palette->width() - 1, 0));
    EXPECT_TRUE(closeTo(shot.pixel(corner), qRgb(255, 128, 0), 3)) << std::hex << shot.pixel(corner);
    QTest::mouseClick(palette, Qt::LeftButton, {}, QPoint(palette->width() - 1, 0));
    settle();
    EXPECT_DOUBLE_EQ(panel->hsvColor.s, 1.0);
    EXPECT_DOUBLE_EQ(panel->hsvColor.v, 1.0);
    EXPECT_NEAR(panel->hsvColor.h, 30, 0.01);
    EXPECT_EQ(qRed(doc->brushColor()), 255);
    EXPECT_NEAR(qGreen(doc->brushColor()), 128, 1);
    EXPECT_EQ(qBlue(doc->brushColor()), 0);
    // The last pixel of the hue strip is the hue 360: red.
    QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(strip->width() - 1, strip->height() / 2));
    settle();
    EXPECT_DOUBLE_EQ(panel->hsvColor.h, 360.0);
    EXPECT_EQ(doc->brushColor(), qRgb(255, 0, 0));
    EXPECT_EQ(panel->hexTextbox.getText(), "FF0000");
    // The palette's right edge shows the new pure hue: red, darker
    // downwards (the pixel below the thumb's ring is read).
    shot = grabbed(app->root());
    const int y = int(std::ceil(kit::scaled(PaletteHuePicker::thumbRadius))) + 3;
    ASSERT_LT(y, palette->height());
    const QPoint edge = palette->mapTo(app->root(), QPoint(palette->width() - 1, y));
    const int red = int(std::lround(255 * (1 - double(y) / (palette->height() - 1))));
    EXPECT_TRUE(closeTo(shot.pixel(edge), qRgb(red, 0, 0), 4)) << std::hex << shot.pixel(edge);
  }
};

// Started with the panel flag stored, the panel is in the column (no dock
// holds it) and fits the column at the first start's scale; then at the
// scale settings 0.65 (0.5 of the window's pixels), 1.3 (1.0), the smallest
// (0.5) and the largest (2.0), applied while the project is shown.
TEST_F(RootWindow, ThePanelFitsItsColumnAtEveryInterfaceScale) {
  startWithThePanel("colour-column");
  EXPECT_TRUE(app->root()->findChildren<QDockWidget *>().isEmpty());
  EXPECT_DOUBLE_EQ(kit::interfaceScale(), 0.77);
  checkColumn("the first start's scale");
  for (double setting : {0.65, 1.3, 0.5, 2.0}) {
    app->setInterfaceScale(setting);
    settle();
    waitFor([] { return Shell::instance()->freezeCount() == 0; });
    checkColumn(QStringLiteral("setting %1, scale %2").arg(setting).arg(kit::interfaceScale()));
  }
}

// The colour swatch of the tool options hides the column and shows it again
// with the panel, and stores the choice.
TEST_F(RootWindow, TheSwatchHidesAndShowsTheColumn) {
  startWithThePanel("colour-swatch");
  DocumentScreen *controls = DocumentScreen::of(*doc);
  ASSERT_TRUE(controls && controls->colorSwatch.widget);
  ASSERT_TRUE(screen()->colorColumn);
  const QRect canvasBefore = inRoot(screen()->canvasArea);
  click(controls->colorSwatch.widget);
  waitFor([&] { return !screen()->colorColumn && !getPrefs("colorpanelvisible", true); });
  EXPECT_FALSE(screen()->colorColumn);
  EXPECT_FALSE(getPrefs("colorpanelvisible", true));
  // The canvas takes the room.
  EXPECT_LT(inRoot(screen()->canvasArea).left(), canvasBefore.left());
  click(controls->colorSwatch.widget);
  waitFor([&] {
    return screen()->colorColumn && doc->colorpanel->view && doc->colorpanel->view->isVisible() &&
           getPrefs("colorpanelvisible", false);
  });
  ASSERT_TRUE(screen()->colorColumn);
  EXPECT_TRUE(screen()->colorColumn->isAncestorOf(doc->colorpanel->view));
  EXPECT_TRUE(getPrefs("colorpanelvisible", false));
  EXPECT_EQ(inRoot(screen()->canvasArea).left(), canvasBefore.left());
}

// The switcher's list names the open projects readably: in the grabbed
// popup every entry's text stands out from its bar by at least 4.5 : 1.
TEST_F(RootWindow, TheSwitchersEntriesAreReadable) {
  const QString place = test::freshDir("switcher-contrast");
  start();
  ASSERT_TRUE(open(makeProject(place + "/Walk.zt")));
  ASSERT_TRUE(open(makeProject(place + "/Run.zt")));
  ASSERT_EQ(app->openProjects.size(), 2u);
  ProjectPickerView *picker = app->root()->titleBar()->picker();
  ASSERT_TRUE(picker);
  click(picker);
  waitFor([] { return PopupMenu::openMenus().size() == 1; }, 400);
  ASSERT_EQ(PopupMenu::openMenus().size(), 1u);
  QWidget *layer = PopupMenu::openMenus().front();
  settle();
  const QImage shot = grabbed(layer);
  QList<QWidget *> boxes;
  for (QWidget *w : layer->findChildren<QWidget *>())
    if (w->property("xoPopupItemButton").isValid()) boxes << w;
  ASSERT_EQ(boxes.size(), 2);
  for (QWidget *box : boxes) {
    // The bar is the commonest colour of the entry; the text its pixels
    // farthest from it.
    const QRect r = QRect(box->mapTo(layer, QPoint(0, 0)), box->size()).adjusted(3, 3, -3, -3);
    std::map<QRgb, int> counts;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) ++counts[shot.pixel(x, y) | 0xFF000000u];
    QRgb bar = 0;
    int most = 0;
    for (const auto &[c, n] : counts)
      if (n > most) most = n, bar = c;
    int readable = 0;
    double best = 1;
    for (const auto &[c, n] : counts) {
      best = std::max(best, contrast(c, bar));
      if (contrast(c, bar) >= 4.5) readable += n;
    }
    EXPECT_GE(best, 4.5) << "bar " << std::hex << bar;
    // Enough of the text reaches it: the strokes of the letters, not a
    // stray pixel.
    EXPECT_GT(readable, 30) << "bar " << std::hex << bar;
  }
}

// The window has one row of menus, the title bar's: no menu row under it
// (the document screen starts right under the title bar and its line, and
// the pixels there are the screen's own), one "File" menu, and the commands
// of the former second row are reached where the program holds them now:
// the shortcut editor through the gear's settings, the frame rate through
// the title bar's File menu.
TEST_F(RootWindow, OneRowOfMenusWithTheScreenRightUnderIt) {
  QFile::remove(prefsFilePath());
  reloadPrefs();
  start();
  doc = open(makeProject(test::freshDir("onemenurow") + "/Menus.zt"));
  ASSERT_TRUE(doc);
  waitFor([] { return Shell::instance()->freezeCount() == 0; });
  MainWindow *w = window();
  ASSERT_TRUE(w && screen());

  for (QWidget *top : QApplication::topLevelWidgets())
    EXPECT_TRUE(top->findChildren<QMenuBar *>().isEmpty()) << "a menu row in " << top->metaObject()->className();
  MenuBarView *menus = app->root()->titleBar()->menuBar();
  QStringList titles;
  for (const QString &t : menus->titles()) titles << t.trimmed();
  EXPECT_EQ(titles.count("File"), 1) << titles.join(',').toStdString();
  EXPECT_EQ(titles, (QStringList{"Zeltra", "File", "Edit", "Help"}));

  // Under the title bar and its line of 1 pixel: the document screen.
  const QRect bar = inRoot(app->root()->titleBar());
  const QRect shown = inRoot(screen());
  EXPECT_LE(shown.top(), bar.bottom() + 2) << "something lies between the title bar and the screen";
  const QImage root = grabbed(app->root());
  const QImage own = grabbed(screen());
  int same = 0, total = 0;
  for (int y = std::max(shown.top(), bar.bottom() + 2); y < shown.top() + 30; ++y)
    for (int x = shown.left() + 2; x < shown.right() - 2; x += 3) {
      ++total;
      same += root.pixel(x, y) == own.pixel(x - shown.left(), y - shown.top());
    }
  ASSERT_GT(total, 0);
  EXPECT_GT(same, total * 95 / 100) << same << " of " << total;

  // The gear, then "Customize keyboard shortcuts": the shortcut editor.
  click(screen()->controls().settingsButton.widget);
  waitFor([] { return PreferencesDialog::shown() != nullptr; }, 400);
  PreferencesDialog *settings = PreferencesDialog::shown();
  ASSERT_TRUE(settings);
  SettingsTileView *tile = settings->list->tile(QStringLiteral("Customize keyboard shortcuts"));
  ASSERT_TRUE(tile);
  settings->list->scrollArea()->ensureWidgetVisible(tile);
  settle();
  click(tile, QPoint(40, tile->height() / 2));
  waitFor([] { return HotkeyEditorDialog::shown() != nullptr; }, 400);
  ASSERT_TRUE(HotkeyEditorDialog::shown());
  EXPECT_TRUE(HotkeyEditorDialog::shown()->isVisible());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  waitFor([] { return HotkeyEditorDialog::shown() == nullptr; }, 400);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  waitFor([] { return PreferencesDialog::shown() == nullptr; }, 400);
  ASSERT_FALSE(PreferencesDialog::shown());

  // File › "Change framerate": the frame-rate box; 15 is applied and saved.
  const QRect file = menus->titleRect(QStringLiteral("File"));
  ASSERT_FALSE(file.isEmpty());
  QTest::mouseClick(menus, Qt::LeftButton, {}, file.center());
  QMenu *panel = menus->openPanel();
  ASSERT_TRUE(panel);
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel->isVisible(); }, 20000));
  QAction *rate = nullptr;
  for (QAction *a : panel->actions())
    if (a->objectName() == QLatin1String("Change framerate")) rate = a;
  ASSERT_TRUE(rate);
  QTest::mouseClick(panel, Qt::LeftButton, {}, panel->actionGeometry(rate).center());
  waitFor([&] { return w->timing()->popup() && w->timing()->popup()->isVisible(); }, 400);
  QWidget *popup = w->timing()->popup();
  ASSERT_TRUE(popup);
  auto *field = popup->findChild<QLineEdit *>(QStringLiteral("popupField"));
  ASSERT_TRUE(field);
  field->selectAll();
  QTest::keyClicks(field, "15");
  QTest::keyClick(field, Qt::Key_Return);
  waitFor([&] { return doc->framesPerSecond == 15; });
  EXPECT_EQ(doc->framesPerSecond, 15);
  QCoro::waitFor(w->save());
  settle();
  QFile data(doc->savedPath + "/data.txt");
  ASSERT_TRUE(data.open(QIODevice::ReadOnly));
  EXPECT_TRUE(data.readAll().contains("framesPerSecond:15.0")) << doc->savedPath.toStdString();
}

}  // namespace root_window_test
