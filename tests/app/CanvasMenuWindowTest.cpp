// The canvas tools of the document's window with real events: the resize or
// crop/expand dialog, the brush and eraser presets (opened from their tool
// buttons) and their save dialog, and files dropped on the content.
#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include <filesystem>
#include <map>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QWidgetAction>

#include "TestFiles.h"
#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/ColourControls.h"
#include "app/MainWindow.h"
#include "app/WindowFixture.h"
#include "document/Document.h"
#include "document/canvas/CanvasView.h"
#include "document/canvas/CanvasWidget.h"
#include "document/canvas/ToolSettings.h"
#include "document/screen/ColorPanel.h"
#include "document/screen/CropResizeDialog.h"
#include "document/screen/DocumentScreen.h"
#include "document/screen/DocumentScreenState.h"
#include "document/screen/MyDropRegion.h"
#include "document/screen/ToolPresets.h"
#include "document/timeline/TimelineView.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace canvas_menu_window_test {

using namespace zt;

namespace {
using apptest::settle;

// `w` x `h` at 24 fps on white; layer 1 one drawing of 2 frames, current.
QString makeProject(const QString &folder, int w = 320, int h = 240) {
  return apptest::writeProject(
      folder,
      {.width = w, .height = h, .fps = "24.0", .moreData = "currentLayer:1\ncurrentDrawing:0\ncurrentFrame:0\n"},
      {{.name = "Layer 1",
        .drawings = "0000:0002:0:\n",
        .pngs = 1,
        // Red at the bottom-right corner, blue at the top-left.
        .paint =
            [w, h](QImage &drawing, int) {
              for (int y = 0; y < 10; ++y)
                for (int x = 0; x < 10; ++x) {
                  drawing.setPixel(w - 1 - x, h - 1 - y, 0xFFFF0000);
                  drawing.setPixel(x, y, 0xFF0000FF);
                }
            }}});
}

// The window the tests open on a fresh project: 1000 x 760; messages are
// recorded, questions get the test's answers in turn, and the preference
// store goes back as it was, so the tool settings these tests change do not
// reach the tests that run after them.
struct Window : apptest::Window {
  Window(const QString &name, int w = 320, int h = 240)
      : apptest::Window(makeProject(test::freshDir(name) + "/canvas.zt", w, h),
                        {.size = {1000, 760}, .restorePrefs = true, .recordAlerts = true, .answerQuestions = true}) {}
  // What the title bar's File › "Resize or crop/expand" runs (the bar
  // belongs to the application's root; the Xvfb tests use it).
  void openResizeDialog() {
    window.colourControls()->openResizeDialog();
    settle();
  }
};

void click(XoButton &b) {
  QTest::mouseClick(b.widget, Qt::LeftButton, {}, b.widget->rect().center());
  settle();
}

// Types into a numeric field as a user does: a click opens its editor and
// the text is replaced. The editor stays open, as when the user goes
// straight on to another control.
void type(TextSlider &field, const QString &text) {
  QTest::mouseClick(field.widget->box, Qt::LeftButton, {}, field.widget->box->rect().center());
  ASSERT_TRUE(field.textController->hasFocus());
  QTest::keyClick(field.textController, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(field.textController, text);
  settle();
}

// As type(), then Tab leaves the field for the next one (Enter would run
// the dialog's Okay).
void typeAndTab(TextSlider &field, const QString &text) {
  type(field, text);
  QTest::keyClick(field.textController, Qt::Key_Tab);
  EXPECT_FALSE(field.textController->hasFocus());
  settle();
}

cropresize::Fields fieldsOf(CropResizeDialog &d) {
  return d.fields();
}

// The preset menu of a kind, as a user opens it: a press on the tool's
// button selects the tool, a press while it is selected opens its presets.
QMenu *openPresetMenu(Window &w, const QString &kind) {
  DocumentScreen *controls = DocumentScreen::of(*w.doc);
  EXPECT_TRUE(controls);
  if (!controls) return nullptr;
  const bool eraser = kind == "eraser";
  XoButton &button = eraser ? controls->eraserButton : controls->brushButton;
  if (w.doc->currentTool != (eraser ? ToolId::eraser : ToolId::brush)) click(button);
  EXPECT_EQ(w.doc->currentTool, eraser ? ToolId::eraser : ToolId::brush);
  click(button);
  QMenu *menu = nullptr;
  (void)QTest::qWaitFor(
      [&] {
        for (QWidget *top : QApplication::topLevelWidgets())
          if (auto *m = qobject_cast<QMenu *>(top);
              m && m->objectName() == kind + "PresetMenu" && m->isVisible())
            menu = m;
        return menu != nullptr;
      },
      3000);
  return menu;
}

QStringList menuTexts(QMenu *menu) {
  QStringList out;
  for (QAction *a : menu->actions()) {
    if (auto *wa = qobject_cast<QWidgetAction *>(a)) {
      for (QLabel *l : wa->defaultWidget()->findChildren<QLabel *>())
        if (l->objectName() != "preview") out << l->text();
    } else if (a->isSeparator()) {
      out << "--";
    } else {
      out << a->text();
    }
  }
  return out;
}

}  // namespace

// ---- resize or crop/expand --------------------------------------------------------------

TEST(CanvasMenuWindow, ResizeDialogLinksFieldsAndRefusesBadSizes) {
  Window w("cropdialog", 1920, 1080);
  ASSERT_TRUE(w.doc);
  w.openResizeDialog();
  CropResizeDialog *d = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (d = CropResizeDialog::openDialog()) && d->isVisible(); }, 20000));
  // Opens in resize mode, both links on, the centre anchor, the anchors hidden.
  EXPECT_FALSE(d->crop);
  EXPECT_TRUE(d->linked && d->cameraLinked);
  EXPECT_EQ(d->anchor, 4);
  EXPECT_FALSE(d->anchorBlock->isVisible());
  EXPECT_FALSE(d->widthSlider.isEnabled);
  // A second request does nothing.
  w.window.colourControls()->openResizeDialog();
  settle();
  EXPECT_EQ(CropResizeDialog::openDialog(), d);
  typeAndTab(d->cameraWidthSlider, "960");
  EXPECT_EQ(fieldsOf(*d), (cropresize::Fields{960, 540, 960, 540}));
  // The preview shows the (whitened) project with its camera veil.
  apptest::waitUntil([&] {
    const QImage shown = d->preview->grab().toImage();
    return (shown.pixel(shown.width() / 2, shown.height() / 2) | 0xFF000000u) == 0xFFFFFFFFu;
  });
  const QImage preview = d->preview->grab().toImage();
  EXPECT_EQ(preview.pixel(preview.width() / 2, preview.height() / 2) | 0xFF000000u, 0xFFFFFFFFu);
  // 5000 x 2813 is refused and the dialog stays.
  type(d->cameraWidthSlider, "5000");
  click(*d->frame->okayButton());
  ASSERT_FALSE(w.host.alerts.isEmpty());
  EXPECT_EQ(w.host.alerts.last(), "Width must be between 1 and 4096");
  EXPECT_TRUE(d->isVisible());
  // A camera of 0 is refused too, instead of giving the project a zero camera.
  click(d->cropButton);
  EXPECT_EQ(fieldsOf(*d), (cropresize::Fields{1920, 1080, 1920, 1080}));
  EXPECT_TRUE(d->anchorBlock->isVisible());
  d->cameraLinkButton.pressAction();
  type(d->cameraHeightSlider, "0");
  click(*d->frame->okayButton());
  EXPECT_EQ(w.host.alerts.last(), "Camera height must be above 0");
  EXPECT_EQ(w.doc->cameraHeight, 1080);
  // Escape closes without change.
  QTest::keyClick(d, Qt::Key_Escape);
  settle();
  EXPECT_EQ(CropResizeDialog::openDialog(), nullptr);
  EXPECT_EQ(w.doc->canvasWidth, 1920);
}

TEST(CanvasMenuWindow, CropAtTheBottomRightAnchorKeepsThatCorner) {
  Window w("cropanchor", 1920, 1080);
  ASSERT_TRUE(w.doc);
  w.openResizeDialog();
  CropResizeDialog *d = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (d = CropResizeDialog::openDialog()) && d->isVisible(); }, 20000));
  click(d->cropButton);
  click(*d->anchorButtons[8]);
  EXPECT_EQ(d->anchor, 8);
  EXPECT_TRUE(d->anchorButtons[8]->isTinted);
  // Arrows only next to the anchor.
  EXPECT_FALSE(d->anchorButtons[4]->bitmap.isNull());
  EXPECT_TRUE(d->anchorButtons[0]->bitmap.isNull());
  typeAndTab(d->widthSlider, "1280");
  EXPECT_EQ(fieldsOf(*d), (cropresize::Fields{1280, 720, 1280, 720}));
  // The preview darkens the strips to the left and above the new canvas.
  const cropresize::CropPreview rects =
      cropresize::cropPreview(QSizeF(d->preview->size()), fieldsOf(*d), 8, d->opening);
  apptest::waitUntil([&] {
    const QImage shown = d->preview->grab().toImage();
    return qRed(shown.pixel(int(rects.oldCanvas.left()) + 20, int(rects.oldCanvas.center().y()))) < 120;
  });
  const QImage preview = d->preview->grab().toImage();
  const QRgb cut = preview.pixel(int(rects.oldCanvas.left()) + 20, int(rects.oldCanvas.center().y()));
  const QRgb kept = preview.pixel(int(rects.newCanvas.center().x()), int(rects.newCanvas.center().y()));
  EXPECT_LT(qRed(cut), 120) << std::hex << cut;
  EXPECT_GT(qRed(kept), 200) << std::hex << kept;
  click(*d->frame->okayButton());
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.doc->canvasWidth == 1280; }, 20000));
  settle(20);
  EXPECT_EQ(CropResizeDialog::openDialog(), nullptr);
  EXPECT_EQ(w.doc->canvasHeight, 720);
  EXPECT_EQ(w.doc->cameraWidth, 1280);
  w.save();
  EXPECT_TRUE(readTextFile(w.folder + "/data.txt").contains("canvasWidth:1280"));
  EXPECT_TRUE(readTextFile(w.folder + "/camera.txt").contains("cameraWidth:1280"));
  const QImage png = QImage(w.folder + "/0001/0000.png").convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(png.size(), QSize(1280, 720));
  EXPECT_EQ(png.pixel(1279, 719), 0xFFFF0000u);
  EXPECT_EQ(png.pixel(1270, 710), 0xFFFF0000u);
  EXPECT_EQ(qAlpha(png.pixel(0, 0)), 0);  // the blue corner was cut off
}

// Typing 320 into the camera width and clicking Okay at once resizes as
// Enter in the field does: the saved projects are the same to the byte.
TEST(CanvasMenuWindow, OkayStraightAfterTypingResizesAsEnterDoes) {
  std::map<QString, QByteArray> saved[2];
  for (const bool enterFirst : {false, true}) {
    Window w(enterFirst ? "resizeenter" : "resizeokay", 640, 360);
    ASSERT_TRUE(w.doc);
    w.openResizeDialog();
    CropResizeDialog *d = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (d = CropResizeDialog::openDialog()) && d->isVisible(); }, 20000));
    type(d->cameraWidthSlider, "320");
    if (enterFirst)
      QTest::keyClick(d->cameraWidthSlider.textController, Qt::Key_Return);
    else
      click(*d->frame->okayButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.doc->canvasWidth != 640 || !CropResizeDialog::openDialog(); }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.doc->canvasWidth == 320 && pendingActions() == 0; }, 20000))
        << "enter first: " << enterFirst << ", width " << w.doc->canvasWidth;
    settle(20);
    EXPECT_EQ(CropResizeDialog::openDialog(), nullptr);
    EXPECT_EQ(w.doc->canvasHeight, 180);
    EXPECT_EQ(w.doc->cameraWidth, 320);
    EXPECT_EQ(w.doc->cameraHeight, 180);
    w.save();
    EXPECT_FALSE(w.doc->changed);
    saved[enterFirst] = test::folderBytes(w.folder);
    const QImage png(w.folder + "/0001/0000.png");
    EXPECT_EQ(png.size(), QSize(320, 180));
  }
  ASSERT_FALSE(saved[0].empty());
  EXPECT_EQ(saved[0].size(), saved[1].size());
  for (const auto &[path, bytes] : saved[1]) {
    ASSERT_TRUE(saved[0].count(path)) << path.toStdString();
    EXPECT_TRUE(saved[0][path] == bytes) << path.toStdString() << " differs";
  }
}

// Okay on the sizes the project already has (typed again, the editor still
// open) changes nothing: no drawing is rewritten, the undo list stays and the
// project is not marked changed.
TEST(CanvasMenuWindow, OkayOnTheSameSizesChangesNothing) {
  Window w("resizesame", 640, 360);
  ASSERT_TRUE(w.doc);
  // One undoable stroke, saved.
  CanvasWidget *canvas = w.window.canvas();
  auto at = [&](double x, double y) { return canvas->view().viewMatrix.map(QPointF(x, y)).toPoint(); };
  QTest::keyClick(&w.window, Qt::Key_B);
  settle();
  QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, at(100, 180));
  for (int x = 105; x <= 500; x += 5) {
    QMouseEvent move(QEvent::MouseMove, QPointF(at(x, 180)), canvas->mapToGlobal(QPointF(at(x, 180))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(canvas, &move);
  }
  QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, at(500, 180));
  settle();
  w.save();
  ASSERT_FALSE(w.doc->changed);
  ASSERT_TRUE(w.doc->history.canUndo());
  DocumentScreen *controls = DocumentScreen::of(*w.doc);
  ASSERT_TRUE(controls);
  EXPECT_TRUE(controls->undoButton.isEnabled);
  const QString png = w.doc->getFilePath(1, 0);

  w.openResizeDialog();
  CropResizeDialog *d = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (d = CropResizeDialog::openDialog()) && d->isVisible(); }, 20000));
  // Every drawing write started so far (the stroke's, the save's, the
  // dialog's opening) has ended.
  ASSERT_TRUE(QTest::qWaitFor([] { return savingEmpty() && pendingActions() == 0; }, 20000));
  settle(20);
  const auto writtenAt = std::filesystem::last_write_time(png.toStdString());
  const QByteArray before = test::read(png);
  ASSERT_FALSE(before.isEmpty());
  type(d->cameraWidthSlider, "640");
  click(*d->frame->okayButton());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !CropResizeDialog::openDialog() && pendingActions() == 0; }, 20000));
  settle(20);
  EXPECT_EQ(w.doc->canvasWidth, 640);
  EXPECT_EQ(w.doc->canvasHeight, 360);
  EXPECT_FALSE(w.doc->changed);
  EXPECT_TRUE(w.doc->history.canUndo());
  EXPECT_TRUE(controls->undoButton.isEnabled);
  EXPECT_TRUE(std::filesystem::last_write_time(png.toStdString()) == writtenAt);
  EXPECT_TRUE(test::read(png) == before);
  // The stroke is still there to undo.
  QTest::keyClick(&w.window, Qt::Key_Z, Qt::ControlModifier);
  settle(20);
  EXPECT_TRUE(w.doc->changed);
  EXPECT_FALSE(w.doc->history.canUndo());
}

// ---- presets ----------------------------------------------------------------------------

TEST(CanvasMenuWindow, BrushPresetSavedWithoutColourKeepsTheColour) {
  QDir(combinePath(libraryFolder(), "brushPresets")).removeRecursively();
  savePrefsNow({{"savePresetIncludeColor", PrefValue(false)}});
  Window w("presetsave");
  ASSERT_TRUE(w.doc);
  ToolSettings &tools = w.window.canvas()->tools();
  w.doc->brushRed = 200;
  tools.setBrushColor(true);
  w.doc->brushSize = 25;
  QMenu *menu = openPresetMenu(w, "brush");
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menuTexts(menu), QStringList{"Save new brush preset"});  // no divider without presets
  QAction *save = menu->actions().last();
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(save).center());
  SavePresetDialog *dialog = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return (dialog = w.window.findChild<SavePresetDialog *>()) && dialog->isVisible(); }, 3000));
  EXPECT_EQ(dialog->frame->panel()->size(), QSize(540, 213));
  EXPECT_EQ(dialog->nameBox.getText(), "Untitled");
  EXPECT_FALSE(dialog->includeColor.isChecked);
  click(*dialog->frame->okayButton());
  EXPECT_FALSE(getPrefs("savePresetIncludeColor", true));
  ToolPresetManager &m = presetManager(*w.doc, "brush");
  ASSERT_EQ(m.presets.size(), 1u);
  EXPECT_FALSE(m.presets[0].hasColor());
  EXPECT_EQ(m.presets[0].value("brushSize"), 25);
  // Another colour and size; the preset brings back the size, not the colour.
  w.doc->brushRed = 0;
  w.doc->brushBlue = 255;
  tools.setBrushColor(true);
  w.doc->brushSize = 80;
  menu = openPresetMenu(w, "brush");
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menuTexts(menu), (QStringList{"Untitled", "--", "Save new brush preset"}));
  // The preview of a preset without colour is black.
  auto *row = qobject_cast<QWidgetAction *>(menu->actions()[0])->defaultWidget();
  const QImage tip = row->findChild<QLabel *>("preview")->pixmap().toImage();
  EXPECT_EQ(tip.pixel(20, 20), 0xFF000000u);
  QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(60, row->height() / 2));
  settle();
  EXPECT_EQ(w.doc->brushSize, 25);
  EXPECT_EQ(qRgb(w.doc->brushRed, w.doc->brushGreen, w.doc->brushBlue), qRgb(0, 0, 255));
}

// The toolbar's brush and eraser buttons: the first press chooses the tool,
// a second press on the current one opens its presets beside the button;
// a press on the other tool's button only switches.
TEST(CanvasMenuWindow, ASecondPressOnTheCurrentToolOpensItsPresets) {
  Window w("presetpress");
  ASSERT_TRUE(w.doc);
  ASSERT_NE(w.window.documentScreen(), nullptr);
  DocumentScreen &c = w.window.documentScreen()->controls();
  auto shownMenu = [](const QString &name) -> QMenu * {
    for (QWidget *top : QApplication::topLevelWidgets())
      if (auto *m = qobject_cast<QMenu *>(top); m && m->objectName() == name && m->isVisible()) return m;
    return nullptr;
  };
  struct Case {
    XoButton *button, *other;
    int tool;
    QString menu, save;
  };
  for (const Case &k :
       {Case{&c.brushButton, &c.eraserButton, 0, "brushPresetMenu", "Save new brush preset"},
        Case{&c.eraserButton, &c.brushButton, 1, "eraserPresetMenu", "Save new eraser preset"}}) {
    SCOPED_TRACE(k.menu.toStdString());
    click(*k.other);
    click(*k.button);
    EXPECT_EQ(w.doc->currentTool, k.tool);
    EXPECT_EQ(shownMenu(k.menu), nullptr);
    click(*k.button);
    QMenu *menu = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (menu = shownMenu(k.menu)) != nullptr; }, 20000));
    EXPECT_EQ(w.doc->currentTool, k.tool);
    EXPECT_EQ(menuTexts(menu).value(menuTexts(menu).size() - 1), k.save);
    // Right of the button (right-handed), level with its top; on the screen.
    const QPoint corner = k.button->widget->mapToGlobal(QPoint(k.button->widget->width(), 0));
    EXPECT_EQ(menu->geometry().topLeft(), corner);
    EXPECT_EQ(menu->width(), 260);
    EXPECT_FALSE(menu->grab().toImage().isNull());
    menu->close();
    settle();
  }
}

TEST(CanvasMenuWindow, PresetFilesAreReadSortedAndApplied) {
  const QString folder = combinePath(libraryFolder(), "brushPresets");
  QDir(folder).removeRecursively();
  QDir().mkpath(folder);
  writeTextFile(folder + "/b", "Banana\nappVersion:2.07\nbrush:1\nbrushOpacity:40\n");
  writeTextFile(folder + "/a", "apple\nappVersion:2.12\nbrush:gone-custom-tip\nbrushRed:10\nbrushSize:500\n");
  writeTextFile(folder + "/c", "Untitled\nappVersion:2.12\n");
  writeTextFile(folder + "/d", "Untitled 2\nappVersion:2.12\n");
  writeTextFile(folder + "/e", "Untitled 4\nappVersion:2.12\n");
  Window w("presetread");
  ASSERT_TRUE(w.doc);
  const int opacity = w.doc->brushOpacity;
  QMenu *menu = openPresetMenu(w, "brush");
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menuTexts(menu), (QStringList{"apple", "Banana", "Untitled", "Untitled 2", "Untitled 4", "--",
                                          "Save new brush preset"}));
  EXPECT_EQ(presetManager(*w.doc, "brush").suggestedName(), "Untitled 3");
  // Banana: a 2.07 file's opacity is the flow.
  auto *banana = qobject_cast<QWidgetAction *>(menu->actions()[1])->defaultWidget();
  QTest::mouseClick(banana, Qt::LeftButton, {}, QPoint(60, banana->height() / 2));
  settle();
  EXPECT_EQ(w.doc->brushFlow, hundredTo255(40));
  EXPECT_EQ(w.doc->brushOpacity, opacity);
  EXPECT_EQ(getPrefs("brushFlow", 0), 40);
  // apple: its custom tip is gone, so tip 1; its size is held at 300; its
  // colour (green and blue missing: 255) reaches the brush and the panel.
  w.doc->brushType = 3;
  menu = openPresetMenu(w, "brush");
  ASSERT_NE(menu, nullptr);
  auto *apple = qobject_cast<QWidgetAction *>(menu->actions()[0])->defaultWidget();
  QTest::mouseClick(apple, Qt::LeftButton, {}, QPoint(60, apple->height() / 2));
  settle();
  EXPECT_EQ(w.doc->brushType, 1);
  EXPECT_EQ(w.doc->brushSize, 300);
  EXPECT_EQ(qRgb(w.doc->brushRed, w.doc->brushGreen, w.doc->brushBlue), qRgb(10, 255, 255));
  ASSERT_TRUE(w.doc->colorpanel);
  EXPECT_EQ(w.doc->colorpanel->hexTextbox.getText(), "0AFFFF");
  // Deleting asks first; Cancel keeps the file, Delete removes it.
  menu = openPresetMenu(w, "brush");
  ASSERT_NE(menu, nullptr);
  w.host.answers = {"Cancel"};
  auto *trash =
      qobject_cast<QWidgetAction *>(menu->actions()[1])->defaultWidget()->findChild<QToolButton *>("delete");
  QTest::mouseClick(trash, Qt::LeftButton);
  settle();
  EXPECT_EQ(w.host.alerts.last(), "Delete preset: Are you sure you want to delete preset \"Banana\"?");
  EXPECT_TRUE(QFile::exists(folder + "/b"));
  menu = openPresetMenu(w, "brush");
  ASSERT_NE(menu, nullptr);
  w.host.answers = {"Delete"};
  trash =
      qobject_cast<QWidgetAction *>(menu->actions()[1])->defaultWidget()->findChild<QToolButton *>("delete");
  QTest::mouseClick(trash, Qt::LeftButton);
  settle();
  EXPECT_FALSE(QFile::exists(folder + "/b"));
  EXPECT_EQ(presetManager(*w.doc, "brush").presets.size(), 4u);
  QDir(folder).removeRecursively();
}

// A preset's paint order is one of in front (0), behind (1) and inside (2):
// any other number a file holds is held within them, on the screen and in
// the settings.
TEST(CanvasMenuWindow, APresetsPaintOrderIsHeldWithinItsChoices) {
  const QString folder = combinePath(libraryFolder(), "brushPresets");
  QDir(folder).removeRecursively();
  QDir().mkpath(folder);
  writeTextFile(folder + "/a", "a low\nappVersion:2.12\nbrush:1\nbrushFrontBehindInside:-2147483648\n");
  writeTextFile(folder + "/b", "b high\nappVersion:2.12\nbrush:1\nbrushFrontBehindInside:9223372036854775807\n");
  writeTextFile(folder + "/c", "c behind\nappVersion:2.12\nbrush:1\nbrushFrontBehindInside:1\n");
  Window w("presetorder");
  ASSERT_TRUE(w.doc);
  DocumentScreen *controls = DocumentScreen::of(*w.doc);
  ASSERT_TRUE(controls);
  struct Case {
    int row, order;
    QString caption;
  } cases[] = {{2, 1, "Draws behind"}, {0, 0, "Draws in front"}, {2, 1, "Draws behind"}, {1, 2, "Draws inside"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.row);
    QMenu *menu = openPresetMenu(w, "brush");
    ASSERT_NE(menu, nullptr);
    auto *row = qobject_cast<QWidgetAction *>(menu->actions()[c.row])->defaultWidget();
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(60, row->height() / 2));
    settle();
    EXPECT_EQ(w.doc->frontBehindInside, c.order);
    EXPECT_EQ(getPrefs("frontbehind", -1), c.order);
    EXPECT_EQ(controls->frontBehindButton.text, c.caption);
  }
  QDir(folder).removeRecursively();
}

// A folder of 3,000 presets: the menu is built while the window goes on
// answering (its event loop turns many times between the press and the
// menu), holds every preset, applies the last one, and is kept for the next
// opening until a preset changes.
TEST(CanvasMenuWindow, AThousandsOfPresetsMenuLeavesTheWindowAnswering) {
  const QString folder = combinePath(libraryFolder(), "brushPresets");
  QDir(folder).removeRecursively();
  QDir().mkpath(folder);
  constexpr int count = 3000;
  for (int i = 0; i < count; ++i)
    writeTextFile(folder + QString("/p%1").arg(i),
                  QString("Preset %1\nappVersion:2.12\nbrush:%2\nbrushRed:%3\nbrushSize:%4\n")
                      .arg(i, 4, 10, QChar('0'))
                      .arg(1 + i % 3)
                      .arg(i % 256)
                      .arg(1 + i % 300));
  Window w("presetmany");
  ASSERT_TRUE(w.doc);
  DocumentScreen *controls = DocumentScreen::of(*w.doc);
  ASSERT_TRUE(controls);
  click(controls->brushButton);
  ASSERT_EQ(w.doc->currentTool, ToolId::brush);
  auto shownMenu = [] {
    for (QWidget *top : QApplication::topLevelWidgets())
      if (auto *m = qobject_cast<QMenu *>(top); m && m->objectName() == "brushPresetMenu" && m->isVisible())
        return m;
    return static_cast<QMenu *>(nullptr);
  };
  // Turns of the event loop until the menu shows.
  auto open = [&](int &turns) -> QMenu * {
    turns = 0;
    QTimer beat;
    beat.setInterval(0);
    QObject::connect(&beat, &QTimer::timeout, [&] {
      if (!shownMenu()) ++turns;
    });
    beat.start();
    click(controls->brushButton);
    QMenu *menu = nullptr;
    (void)QTest::qWaitFor([&] { return (menu = shownMenu()) != nullptr; }, 120000);
    return menu;
  };
  int turns = 0;
  QMenu *menu = open(turns);
  ASSERT_NE(menu, nullptr);
  EXPECT_GE(turns, 50) << "the window did not answer while the menu was built";
  ASSERT_EQ(menu->actions().size(), count + 2);
  const QStringList texts = menuTexts(menu);
  EXPECT_EQ(texts.first(), "Preset 0000");
  EXPECT_EQ(texts[count - 1], "Preset 2999");
  EXPECT_EQ(texts.last(), "Save new brush preset");
  auto *last = qobject_cast<QWidgetAction *>(menu->actions()[count - 1])->defaultWidget();
  QTest::mouseClick(last, Qt::LeftButton, {}, QPoint(60, last->height() / 2));
  settle();
  EXPECT_FALSE(menu->isVisible());
  EXPECT_EQ(w.doc->brushSize, 1 + 2999 % 300);
  EXPECT_EQ(w.doc->brushRed, 2999 % 256);
  // The same presets: the menu kept from the last opening.
  QMenu *again = open(turns);
  EXPECT_EQ(again, menu);
  again->close();
  settle();
  // One preset gone: the menu is built again, without it.
  ASSERT_TRUE(QFile::remove(folder + "/p0"));
  QMenu *rebuilt = open(turns);
  ASSERT_NE(rebuilt, nullptr);
  ASSERT_EQ(rebuilt->actions().size(), count + 1);
  EXPECT_EQ(menuTexts(rebuilt).first(), "Preset 0001");
  rebuilt->close();
  settle();
  QDir(folder).removeRecursively();
}

TEST(CanvasMenuWindow, EraserPresetSavesAndAppliesTheEraserFields) {
  QDir(combinePath(libraryFolder(), "eraserPresets")).removeRecursively();
  Window w("presteraser");
  ASSERT_TRUE(w.doc);
  QMenu *menu = openPresetMenu(w, "eraser");
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(w.doc->currentTool, ToolId::eraser);
  w.doc->canvasView->eraserSize = 64;
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(menu->actions().last()).center());
  SavePresetDialog *dialog = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return (dialog = w.window.findChild<SavePresetDialog *>()) && dialog->isVisible(); }, 3000));
  EXPECT_FALSE(dialog->includeColor.widget->isVisible());  // erasers have no colour
  click(*dialog->frame->okayButton());
  const auto &presets = presetManager(*w.doc, "eraser").presets;
  ASSERT_EQ(presets.size(), 1u);
  EXPECT_EQ(presets[0].settings.front().first, "erasePressureSensitive");
  EXPECT_EQ(presets[0].value("eraseSize"), 64);
  w.doc->canvasView->eraserSize = 10;
  menu = openPresetMenu(w, "eraser");
  ASSERT_NE(menu, nullptr);
  auto *row = qobject_cast<QWidgetAction *>(menu->actions()[0])->defaultWidget();
  QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(60, row->height() / 2));
  settle();
  EXPECT_EQ(w.doc->canvasView->eraserSize, 64);
  EXPECT_EQ(getPrefs("erasersize", 0), 64);
}

// ---- drops ------------------------------------------------------------------------------

TEST(CanvasMenuWindow, DroppedFilesReachTheImportInItemOrderOnlyAsCopies) {
  Window w("dropsorder");
  ASSERT_TRUE(w.doc);
  auto *region = dynamic_cast<MyDropRegion *>(w.window.centralWidget());
  ASSERT_NE(region, nullptr);
  std::vector<QStringList> imported;
  std::shared_ptr<Document> to;
  region->importer = [&](std::shared_ptr<Document> d, QStringList paths) {
    to = d;
    imported.push_back(paths);
  };
  const QString dir = test::freshDir("dropitems");
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(dir + "/c.png"), QUrl("https://example.com/x.png"),
                QUrl::fromLocalFile(dir + "/a.png"), QUrl::fromLocalFile(dir + "/b.png")});
  // Over the timeline as over the canvas.
  const QPoint at = w.window.timeline()->mapTo(region, QPoint(40, 10));
  QDragEnterEvent moveOnly(at, Qt::MoveAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(region, &moveOnly);
  EXPECT_FALSE(moveOnly.isAccepted());
  QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(region, &enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
  QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(region, &drop);
  EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
  ASSERT_EQ(imported.size(), 1u);
  EXPECT_EQ(imported[0], (QStringList{dir + "/c.png", dir + "/a.png", dir + "/b.png"}));
  EXPECT_EQ(to, w.doc);
}

TEST(CanvasMenuWindow, ThreeDroppedPicturesBecomeASequenceThroughTheQueue) {
  Window w("dropsequence");
  ASSERT_TRUE(w.doc);
  const QString dir = test::freshDir("dropseq");
  const QRgb colours[3] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
  QList<QUrl> urls;
  for (int i = 0; i < 3; ++i) {
    QImage img(320, 240, QImage::Format_ARGB32);
    img.fill(colours[i]);
    img.save(dir + QString("/f%1.png").arg(i + 1));
    urls << QUrl::fromLocalFile(dir + QString("/f%1.png").arg(i + 1));
  }
  auto *region = w.window.centralWidget();
  QMimeData data;
  data.setUrls(urls);
  const QPoint at = w.window.canvas()->mapTo(region, w.window.canvas()->rect().center());
  // A queued action holds the queue: the drop waits its turn behind it.
  bool release = false;
  detach(doInOrder([&release]() -> QCoro::Task<void> {
    while (!release) {
      auto wait = QCoro::sleepFor(std::chrono::milliseconds(5));
      co_await wait;
    }
  }));
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(region, &enter);
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(region, &drop);
  EXPECT_TRUE(apptest::waitQueued(2));  // the drop waits its turn
  EXPECT_EQ(w.doc->layers.size(), 2u);
  release = true;
  settle(20);
  ASSERT_EQ(w.doc->layers.size(), 3u);
  EXPECT_EQ(w.doc->layers[2].drawings.size(), 3u);
  w.save();
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(QImage(w.folder + QString("/0002/000%1.png").arg(i)).pixel(160, 120), colours[i]) << i;
}

namespace {

// Where a widget's text lies in its grab: the pixels far from the colour
// of its top left corner (its background).
QRect textIn(QWidget *w) {
  const QImage g = w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  const QRgb bg = g.pixel(0, 0);
  QRect r;
  for (int y = 0; y < g.height(); ++y)
    for (int x = 0; x < g.width(); ++x) {
      const QRgb c = g.pixel(x, y);
      if (std::abs(qRed(c) - qRed(bg)) > 60 || std::abs(qGreen(c) - qGreen(bg)) > 60 ||
          std::abs(qBlue(c) - qBlue(bg)) > 60)
        r |= QRect(x, y, 1, 1);
    }
  return r;
}

}  // namespace

// At the interface scale 1.54 the presets window and its save dialog grow
// with the scale: the dialog's frame and title, the window's width, a
// preset's picture and name; real clicks save a preset and bring it back.
TEST(CanvasMenuWindow, PresetsWindowAndSaveDialogFollowTheInterfaceScale) {
  const double k = 1.54;
  kit::setInterfaceScale(k);
  struct ScaleBack {
    ~ScaleBack() { kit::setInterfaceScale(1.0); }
  } scaleBack;
  QDir(combinePath(libraryFolder(), "brushPresets")).removeRecursively();
  Window w("presetscaled");
  ASSERT_TRUE(w.doc);
  w.doc->brushSize = 25;
  QMenu *menu = openPresetMenu(w, "brush");
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->width(), 400);
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(menu->actions().last()).center());
  SavePresetDialog *dialog = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return (dialog = w.window.findChild<SavePresetDialog *>()) && dialog->isVisible(); }, 3000));
  // 540 x 213 units, to the pixel as the popup rounds them.
  EXPECT_NEAR(dialog->frame->panel()->width(), 832, 1);
  EXPECT_NEAR(dialog->frame->panel()->height(), 329, 1);
  QLabel *title = dialog->findChild<QLabel *>();
  ASSERT_NE(title, nullptr);
  const QRect titleText = textIn(title);
  ASSERT_FALSE(titleText.isEmpty());
  // "Save new brush preset" at 21 units: capitals about 15 units high.
  EXPECT_GE(titleText.height(), int(14 * k));
  EXPECT_LE(titleText.bottom(), title->height() - 1);
  click(*dialog->frame->okayButton());
  ToolPresetManager &m = presetManager(*w.doc, "brush");
  ASSERT_EQ(m.presets.size(), 1u);

  w.doc->brushSize = 80;
  menu = openPresetMenu(w, "brush");
  ASSERT_NE(menu, nullptr);
  auto *row = qobject_cast<QWidgetAction *>(menu->actions()[0])->defaultWidget();
  EXPECT_EQ(row->findChild<QLabel *>("preview")->size(), QSize(62, 62));
  QLabel *name = nullptr;
  for (QLabel *l : row->findChildren<QLabel *>())
    if (l->objectName() != "preview") name = l;
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->text(), "Untitled");
  const QRect nameText = textIn(name);
  ASSERT_FALSE(nameText.isEmpty());
  EXPECT_GE(nameText.height(), int(9 * k));
  EXPECT_GE(nameText.top(), 0);
  EXPECT_LE(nameText.bottom(), name->height() - 1);
  QTest::mouseClick(row, Qt::LeftButton, {}, name->geometry().center());
  settle();
  EXPECT_EQ(w.doc->brushSize, 25);
}

}  // namespace canvas_menu_window_test
