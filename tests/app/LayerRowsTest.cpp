// The layer rows in the timeline's name area and the document's popup menus,
// driven with real mouse and key events: what the rows, buttons and canvas
// show afterwards and what is saved.

#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/MainWindow.h"
#include "controls/PopupMenu.h"
#include "controls/XoButton.h"
#include "document/Await.h"
#include "document/Document.h"
#include "document/canvas/CanvasView.h"
#include "document/canvas/CanvasWidget.h"
#include "document/screen/DocumentScreen.h"
#include "document/screen/DocumentScreenState.h"
#include "document/screen/LayerRows.h"
#include "document/timeline/TimelineView.h"
#include "paint/BrushShapes.h"
#include "paint/CursorOutline.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace layer_rows_test {

using namespace zt;

namespace {

using apptest::settle;

// 320 x 240 on white: layer 1 red all over, layer 2 blue on its left half;
// one drawing of 2 frames each.
QString makeProject(const QString &folder) {
  apptest::writeProjectBase(folder, "currentLayer:2\ncurrentDrawing:0\ncurrentFrame:0\n");
  for (int l : {1, 2}) apptest::writeLayer(folder, l, "Layer " + QByteArray::number(l), "0000:0002:1:\n");
  apptest::writeFilledDrawing(folder + "/0001/0000.png", QColor(200, 0, 0));
  QImage blue(320, 240, QImage::Format_ARGB32);
  blue.fill(Qt::transparent);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 160; ++x) blue.setPixel(x, y, qRgb(0, 0, 200));
  blue.save(folder + "/0002/0000.png");
  return folder;
}

class AnsweringHost : public AppHost {
 public:
  QStringList alerts, questions;
  QCoro::Task<void> myalert(QString text, QString) override {
    alerts << text;
    co_return;
  }
  QCoro::Task<QString> askQuestion(QString, QString text, QStringList buttons, QString) override {
    questions << text;
    co_return buttons.value(0);
  }
};

// Reads a file of the working copy or of the project once no write of the
// program's is under way: description files are written in the background,
// a moment after the command that changed them.
QStringList fileLines(const QString &path) {
  EXPECT_TRUE(apptest::waitUntil([] { return savingEmpty(); })) << "writes still under way: " << path.toStdString();
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll()).split('\n');
}

QRgb besideCentre(QWidget *w, int dx) {
  const QImage g = w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  return g.pixel(g.width() / 2 + dx, g.height() / 2) | 0xFF000000u;
}

bool near(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) <= 3 && std::abs(qGreen(a) - qGreen(b)) <= 3 &&
         std::abs(qBlue(a) - qBlue(b)) <= 3;
}

LayerRow *rowOf(Document &d, qint64 layer) {
  return dynamic_cast<LayerRow *>(d.layers[size_t(layer)].rowControls.get());
}

void click(QWidget *w, QPoint at = QPoint()) {
  ASSERT_NE(w, nullptr);
  QTest::mouseClick(w, Qt::LeftButton, {}, at.isNull() ? w->rect().center() : at);
}

// The entry of the top-most open menu whose button reads `text` (or has the
// tag, for picture entries); an entry with a picture beside its caption
// draws a content view that holds the caption in a label.
XoButtonWidget *menuEntry(const QString &text, std::optional<qint64> tag = std::nullopt) {
  if (!QTest::qWaitFor([] { return !PopupMenu::openMenus().empty(); }, 2000)) return nullptr;
  QWidget *menu = PopupMenu::openMenus().back();
  auto reads = [&](XoButtonWidget *w) {
    if (w->button->text == text) return true;
    if (QWidget *content = w->button->leftChild)
      for (QLabel *l : content->findChildren<QLabel *>())
        if (l->text() == text) return true;
    return false;
  };
  // The kit's views carry no meta-object of their own: find them by type.
  for (QWidget *child : menu->findChildren<QWidget *>()) {
    auto *w = dynamic_cast<XoButtonWidget *>(child);
    if (w && w->button && w->isVisible() && (tag ? w->button->tag == *tag : reads(w))) return w;
  }
  return nullptr;
}

// Clicks the entry and waits for the menu it was in to close.
void choose(const QString &text, std::optional<qint64> tag = std::nullopt) {
  XoButtonWidget *entry = menuEntry(text, tag);
  ASSERT_NE(entry, nullptr) << text.toStdString();
  ASSERT_TRUE(entry->button->isEnabled) << text.toStdString();
  const size_t open = PopupMenu::openMenus().size();
  click(entry);
  // Whether it closed shows in what the caller checks next.
  (void)QTest::qWaitFor([&] { return PopupMenu::openMenus().size() < open; }, 2000);
  settle();
}

void closeMenus() {
  PopupMenu::closeAll();
  settle();
}

struct Window {
  AnsweringHost host;
  MainWindow window{host};
  std::shared_ptr<Document> doc;
  explicit Window(const QString &folder) {
    window.resize(1300, 800);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    doc = QCoro::waitFor(window.openProject(folder));
    settle();
  }
  ~Window() {
    closeMenus();
    doc->changed = false;
  }
  DocumentScreen *buttons() {
    return window.documentScreen() ? &window.documentScreen()->controls() : nullptr;
  }
};

}  // namespace

TEST(LayerRows, RowsAreBuiltTopFirstTaggedAndSized) {
  const QString folder = makeProject(test::freshDir("layerrows") + "/rows.zt");
  Window w(folder);
  ASSERT_TRUE(w.doc);
  Document &d = *w.doc;
  ASSERT_EQ(d.layers.size(), 3u);
  for (qint64 i = 0; i < 3; ++i) {
    LayerRow *r = rowOf(d, i);
    ASSERT_NE(r, nullptr) << i;
    EXPECT_EQ(r->menuButton->tag, i);
    EXPECT_EQ(r->opacitySlider->tag, i);
    EXPECT_EQ(r->nameBox->tag, i);
    EXPECT_EQ(r->controlsRow->width(), 192);
    EXPECT_EQ(r->opacitySlider->value, 100);
  }
  EXPECT_EQ(rowOf(d, 0)->nameBox->getText(), "Background");
  EXPECT_FALSE(rowOf(d, 0)->nameBox->isEditable);
  EXPECT_TRUE(rowOf(d, 1)->nameBox->isEditable);
  EXPECT_EQ(rowOf(d, 2)->nameBox->getText(), "Layer 2");
  // The top layer's row comes first.
  EXPECT_LT(rowOf(d, 2)->controlsRow->y(), rowOf(d, 1)->controlsRow->y());
  EXPECT_LT(rowOf(d, 1)->controlsRow->y(), rowOf(d, 0)->controlsRow->y());
  // The timeline's drag handle ends the row: menu, opacity, handle.
  EXPECT_EQ(rowOf(d, 1)->menuButton->widget->width(), 32);
  EXPECT_EQ(rowOf(d, 1)->opacitySlider->widget->x(), 32);

  // The name column follows the longest name while it is typed; Escape puts
  // the name back and records nothing.
  TimelineView *tv = w.window.timeline();
  const double narrow = tv->namesWidth;
  LayerRow *one = rowOf(d, 1);
  const size_t before = d.history.actions().size();
  click(one->nameBox->textController);
  QTest::keyClicks(one->nameBox->textController, " with a much longer name than before");
  EXPECT_GT(tv->namesWidth, narrow);
  EXPECT_GT(one->nameBox->widget->width(), 123);
  QTest::keyClick(one->nameBox->textController, Qt::Key_Escape);
  settle();
  EXPECT_EQ(one->nameBox->getText(), "Layer 1");
  EXPECT_EQ(d.layers[1].name, "Layer 1");
  EXPECT_EQ(d.history.actions().size(), before);
  EXPECT_EQ(tv->namesWidth, narrow);

  // A new layer gets its row at the top.
  DocumentScreen *b = w.buttons();
  ASSERT_NE(b, nullptr);
  click(b->addLayerButton.widget);
  choose("Add empty layer");
  ASSERT_EQ(d.layers.size(), 4u);
  LayerRow *added = rowOf(d, 3);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->nameBox->getText(), "Layer 3");
  EXPECT_LT(added->controlsRow->y(), rowOf(d, 2)->controlsRow->y());
  EXPECT_TRUE(
      fileLines(d.getWorkingPathOfThisProject() + "/0003/layerData.txt").contains("layerName:Layer 3"));

  // Deleting layer 2 from its menu renumbers the row above; undoing brings
  // layer 2 back with its own row.
  LayerRow *second = rowOf(d, 2);
  click(second->menuButton->widget);
  choose("Delete layer");
  ASSERT_EQ(d.layers.size(), 3u);
  EXPECT_EQ(rowOf(d, 2), added);
  EXPECT_EQ(added->menuButton->tag, 2);
  EXPECT_EQ(added->nameBox->tag, 2);
  EXPECT_EQ(added->opacitySlider->tag, 2);
  EXPECT_FALSE(second->controlsRow->isVisible());
  w.window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
  QTest::keyClick(&w.window, Qt::Key_Z, Qt::ControlModifier);
  settle();
  ASSERT_EQ(d.layers.size(), 4u);
  EXPECT_EQ(rowOf(d, 2), second);
  EXPECT_EQ(rowOf(d, 3), added);
  EXPECT_EQ(added->menuButton->tag, 3);
  EXPECT_EQ(second->nameBox->getText(), "Layer 2");
  EXPECT_TRUE(second->controlsRow->isVisible());
}

TEST(LayerRows, RenameOpacityBlendModeAndLockAreShownAndSaved) {
  const QString folder = makeProject(test::freshDir("layerrows") + "/edit.zt");
  Window w(folder);
  ASSERT_TRUE(w.doc);
  Document &d = *w.doc;
  LayerRow *top = rowOf(d, 2);
  LayerRow *low = rowOf(d, 1);
  ASSERT_TRUE(top && low);
  QWidget *canvas = w.window.canvas();
  EXPECT_TRUE(near(besideCentre(canvas, -40), qRgb(0, 0, 200)));

  // Rename: type into the box; leaving it commits the name.
  const QImage namesBefore = top->nameBox->widget->grab().toImage();
  click(top->nameBox->textController);
  QTest::keyClick(top->nameBox->textController, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(top->nameBox->textController, "Ink");
  EXPECT_EQ(d.layers[2].name, "Layer 2");  // nothing before the box is left
  QTest::keyClick(top->nameBox->textController, Qt::Key_Tab);
  settle();
  EXPECT_EQ(d.layers[2].name, "Ink");
  EXPECT_NE(top->nameBox->widget->grab().toImage(), namesBefore);
  const QString work = d.getWorkingPathOfThisProject();
  EXPECT_TRUE(fileLines(work + "/0002/layerData.txt").contains("layerName:Ink"));
  // Entering and leaving the box without a change records nothing.
  const size_t records = d.history.actions().size();
  click(top->nameBox->textController);
  QTest::keyClick(top->nameBox->textController, Qt::Key_Tab);
  settle();
  EXPECT_EQ(d.history.actions().size(), records);

  // Blend mode chosen in the row's menu: blue difference over red.
  click(top->menuButton->widget);
  XoButtonWidget *blend = menuEntry("Blend mode: Normal");
  ASSERT_NE(blend, nullptr);
  click(blend);
  ASSERT_TRUE(QTest::qWaitFor([] { return PopupMenu::openMenus().size() == 2; }, 20000));
  choose("Difference");
  ASSERT_TRUE(QTest::qWaitFor([] { return PopupMenu::openMenus().empty(); }, 20000));
  settle();
  EXPECT_EQ(d.layers[2].blendMode, &XoBlendMode::difference);
  EXPECT_TRUE(near(besideCentre(canvas, -40), qRgb(200, 0, 200))) << std::hex << besideCentre(canvas, -40);
  EXPECT_TRUE(near(besideCentre(canvas, 40), qRgb(200, 0, 0)));
  EXPECT_TRUE(fileLines(work + "/0002/layerData.txt").contains("layerBlendMode:Difference"));

  // Opacity typed into the field.
  click(top->opacitySlider->widget->box);
  ASSERT_TRUE(QTest::qWaitFor([&] { return top->opacitySlider->textController->hasFocus(); }, 20000));
  QTest::keyClick(top->opacitySlider->textController, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(top->opacitySlider->textController, "0");
  QTest::keyClick(top->opacitySlider->textController, Qt::Key_Tab);
  settle();
  EXPECT_EQ(d.layers[2].opacity, 0);
  EXPECT_TRUE(near(besideCentre(canvas, -40), qRgb(200, 0, 0))) << std::hex << besideCentre(canvas, -40);
  EXPECT_TRUE(fileLines(work + "/0002/layerData.txt").contains("layerOpacity:0"));

  // Locking the lower layer: its name and opacity stop taking input, its
  // menu button shows the lock, and the menu offers only unlocking.
  const QImage faceBefore = low->menuButton->widget->grab().toImage();
  click(low->menuButton->widget);
  choose("Lock layer");
  EXPECT_TRUE(d.layers[1].locked);
  EXPECT_FALSE(low->nameBox->isEnabled);
  EXPECT_FALSE(low->opacitySlider->isEnabled);
  EXPECT_NE(low->menuButton->widget->grab().toImage(), faceBefore);
  click(low->menuButton->widget);
  XoButtonWidget *merge = menuEntry("Delete layer");
  ASSERT_NE(merge, nullptr);
  EXPECT_FALSE(merge->button->isEnabled);
  EXPECT_NE(menuEntry(QStringLiteral("\u2713  Lock layer")), nullptr);
  closeMenus();

  // Ctrl+S publishes all of it.
  w.window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
  QTest::keyClick(&w.window, Qt::Key_S, Qt::ControlModifier);
  settle(40);
  EXPECT_FALSE(d.changed);
  const QStringList saved2 = fileLines(folder + "/0002/layerData.txt");
  EXPECT_TRUE(saved2.contains("layerName:Ink"));
  EXPECT_TRUE(saved2.contains("layerOpacity:0"));
  EXPECT_TRUE(saved2.contains("layerBlendMode:Difference"));
  EXPECT_TRUE(fileLines(folder + "/0001/layerData.txt").contains("layerLocked:true"));
  EXPECT_TRUE(w.host.alerts.isEmpty()) << w.host.alerts.join('\n').toStdString();
}

TEST(LayerRows, BlendModeAndNameWaitForTheActionBeforeThem) {
  const QString folder = makeProject(test::freshDir("layerrows") + "/queued.zt");
  Window w(folder);
  ASSERT_TRUE(w.doc);
  Document &d = *w.doc;
  LayerRow *top = rowOf(d, 2);
  ASSERT_NE(top, nullptr);
  // An earlier action that is still running holds the queue.
  bool release = false;
  detach(doInOrder([&release]() -> QCoro::Task<void> {
    while (!release) ZT_AWAIT(QCoro::sleepFor(std::chrono::milliseconds(5)));
  }));
  click(top->menuButton->widget);
  click(menuEntry("Blend mode: Normal"));
  ASSERT_TRUE(QTest::qWaitFor([] { return PopupMenu::openMenus().size() == 2; }, 20000));
  click(menuEntry("Multiply"));
  ASSERT_TRUE(QTest::qWaitFor([] { return PopupMenu::openMenus().empty(); }, 20000));
  click(top->nameBox->textController);
  QTest::keyClick(top->nameBox->textController, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(top->nameBox->textController, "Later");
  QTest::keyClick(top->nameBox->textController, Qt::Key_Tab);
  // The blend mode and the name wait behind the running action.
  EXPECT_TRUE(apptest::waitQueued(3));
  EXPECT_EQ(d.layers[2].blendMode, &XoBlendMode::normal);
  EXPECT_EQ(d.layers[2].name, "Layer 2");
  const size_t records = d.history.actions().size();
  release = true;
  settle();
  EXPECT_EQ(d.layers[2].blendMode, &XoBlendMode::multiply);
  EXPECT_EQ(d.layers[2].name, "Later");
  EXPECT_EQ(d.history.actions().size(), records + 2);
  // The zoom dropdown acts at once.
  click(w.buttons()->zoomMenuButton.widget);
  click(menuEntry("50%"));
  ASSERT_TRUE(QTest::qWaitFor([] { return PopupMenu::openMenus().empty(); }, 20000));
  EXPECT_EQ(d.canvasView->view.zoomPercent, 50);
  EXPECT_EQ(w.buttons()->zoomMenuButton.text, "50%");
  release = false;
  detach(doInOrder([&release]() -> QCoro::Task<void> {
    while (!release) ZT_AWAIT(QCoro::sleepFor(std::chrono::milliseconds(5)));
  }));
  // The link setting is recorded for undo: it waits like the blend mode.
  const int link = d.linkSetting;
  const QString other = link == 1 ? "Independent" : "Sync layers";
  click(w.buttons()->linkSettingButton.widget);
  click(menuEntry(other));
  ASSERT_TRUE(QTest::qWaitFor([] { return PopupMenu::openMenus().empty(); }, 20000));
  EXPECT_EQ(d.linkSetting, link);
  release = true;
  settle();
  EXPECT_EQ(d.linkSetting, link == 1 ? 0 : 1);
  EXPECT_EQ(getPrefs("linksetting2", -1), d.linkSetting);
}

TEST(DocumentMenus, AddDrawingZoomAndRotationMenusActAndShow) {
  const QString folder = makeProject(test::freshDir("docmenus") + "/menus.zt");
  Window w(folder);
  ASSERT_TRUE(w.doc);
  Document &d = *w.doc;
  DocumentScreen *b = w.buttons();
  ASSERT_NE(b, nullptr);

  // Layer 2's one drawing of 2 frames, the playhead on its first frame.
  click(b->addDrawingButton.widget);
  ASSERT_NE(menuEntry("Add after"), nullptr);
  EXPECT_TRUE(menuEntry("Add split halfway")->button->isEnabled);
  EXPECT_FALSE(menuEntry("Add split at current frame")->button->isEnabled);
  EXPECT_FALSE(menuEntry("Duplicate split at current frame")->button->isEnabled);
  choose("Duplicate after");
  ASSERT_EQ(d.layers[2].drawings.size(), 2u);
  EXPECT_EQ(d.currentDrawing, 1);
  const QStringList lines = fileLines(d.getWorkingPathOfThisProject() + "/0002/layerData.txt");
  EXPECT_EQ(lines.filter(QRegularExpression("^0000:0002:")).size(), 1) << lines.join('|').toStdString();
  EXPECT_EQ(lines.filter(QRegularExpression("^0001:0002:")).size(), 1) << lines.join('|').toStdString();
  // The duplicate shows the same blue on the canvas.
  EXPECT_TRUE(near(besideCentre(w.window.canvas(), -40), qRgb(0, 0, 200)));

  // Zoom: the caption follows and the canvas is drawn larger.
  const QImage fitted = w.window.canvas()->grab().toImage();
  click(b->zoomMenuButton.widget);
  choose("200%");
  EXPECT_EQ(b->zoomMenuButton.text, "200%");
  EXPECT_EQ(d.canvasView->view.zoomPercent, 200);
  settle();
  EXPECT_NE(w.window.canvas()->grab().toImage(), fitted);
  // Rotation: -90 degrees, then "-0°" back to none.
  click(b->rotationMenuButton.widget);
  choose(QStringLiteral("-90\u00B0"));
  EXPECT_EQ(b->rotationMenuButton.text, QStringLiteral("-90\u00B0"));
  EXPECT_DOUBLE_EQ(d.canvasView->view.viewRotation, -90);
  click(b->rotationMenuButton.widget);
  choose(QStringLiteral("-0\u00B0"));
  EXPECT_EQ(b->rotationMenuButton.text, QStringLiteral("0\u00B0"));
  EXPECT_DOUBLE_EQ(d.canvasView->view.viewRotation, 0);
  click(b->zoomMenuButton.widget);
  choose("Fit window");
  EXPECT_EQ(b->zoomMenuButton.text, "Fit window");

  // Sample and paint order: captions and stored settings.
  click(b->sampleButton.widget);
  choose("Samples all layers");
  EXPECT_EQ(d.sample, 2);
  EXPECT_EQ(b->sampleButton.text, "Samples all layers");
  EXPECT_EQ(getPrefs("sample", 0), 2);
  click(b->frontBehindButton.widget);
  const bool brush = d.currentTool == 0;
  const QString behind = brush ? "Draws behind" : "Fills behind";
  choose(behind);
  EXPECT_EQ(brush ? d.frontBehindInside : d.frontBehindInsideFill, 1);
  EXPECT_EQ(b->frontBehindButton.text, behind);
}

TEST(DocumentMenus, BrushTipMenuListsTipsDeletesCustomOnes) {
  // Two custom tips in the settings folder before the window opens.
  QImage dot(40, 40, QImage::Format_ARGB32);
  dot.fill(Qt::transparent);
  for (int y = 10; y < 30; ++y)
    for (int x = 10; x < 30; ++x) dot.setPixel(x, y, qRgba(0, 0, 0, 255));
  const QString library = libraryFolder();
  createDir(library);
  QFile::remove(library + "/brushes");
  ASSERT_FALSE(BrushShapes::addBrush(library, BrushShapes::fitShape(dot)).isEmpty());
  ASSERT_FALSE(BrushShapes::addBrush(library, BrushShapes::fitShape(dot)).isEmpty());
  const QString folder = makeProject(test::freshDir("docmenus") + "/tips.zt");
  {
    Window w(folder);
    ASSERT_TRUE(w.doc);
    Document &d = *w.doc;
    DocumentScreen *b = w.buttons();
    ASSERT_NE(b, nullptr);
    settle();
    // Tips 1 to 5, a divider, "Add brush shape".
    ASSERT_EQ(d.brushShapeMenuItems.size(), 7u);
    click(b->brushShapeButton.widget);
    ASSERT_TRUE(QTest::qWaitFor([] { return !PopupMenu::openMenus().empty(); }, 20000));
    QWidget *menu = PopupMenu::openMenus().back();
    for (int tip = 1; tip <= 5; ++tip) {
      EXPECT_NE(menuEntry(QString(), tip), nullptr) << tip;
      EXPECT_EQ(menu->findChild<QWidget *>(QStringLiteral("deleteBrush%1").arg(tip)) != nullptr, tip >= 4)
          << tip;
    }
    EXPECT_NE(menuEntry("Add brush shape"), nullptr);
    // The tip pictures are drawn cream on the menu.
    const QImage shown = menuEntry(QString(), 1)->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    bool cream = false;
    for (int y = 0; y < shown.height() && !cream; ++y)
      for (int x = 0; x < shown.width() && !cream; ++x)
        cream = near(shown.pixel(x, y) | 0xFF000000u, 0xFFFFF5D5);
    EXPECT_TRUE(cream);
    // Choosing a tip makes it the brush's.
    choose(QString(), 2);
    EXPECT_EQ(d.currentTool == 0 ? d.brushType : d.eraseType, 2);
    // Deleting the last custom tip, once confirmed.
    click(b->brushShapeButton.widget);
    ASSERT_TRUE(QTest::qWaitFor([] { return !PopupMenu::openMenus().empty(); }, 20000));
    auto *trash = PopupMenu::openMenus().back()->findChild<QWidget *>("deleteBrush5");
    ASSERT_NE(trash, nullptr);
    XoButtonWidget *trashButton = nullptr;
    for (QWidget *child : trash->findChildren<QWidget *>())
      if (auto *bw = dynamic_cast<XoButtonWidget *>(child)) trashButton = bw;
    click(trashButton);
    settle();
    EXPECT_TRUE(PopupMenu::openMenus().empty());
    EXPECT_EQ(w.host.questions.size(), 1);
    EXPECT_EQ(d.brushShapeMenuItems.size(), 6u);
    EXPECT_EQ(BrushShapes::customIds(library).size(), 1);
  }
  QFile::remove(library + "/brushes");
}

// "Add brush shape" asks for the picture with a panel whose title says what
// picture will do; put away, it adds nothing.
TEST(DocumentMenus, AddBrushShapeSaysWhatPictureItTakes) {
  const QString folder = makeProject(test::freshDir("docmenus") + "/addtip.zt");
  Window w(folder);
  ASSERT_TRUE(w.doc);
  DocumentScreen *b = w.buttons();
  ASSERT_NE(b, nullptr);
  const size_t items = w.doc->brushShapeMenuItems.size();
  QString title;
  QTimer answer;
  answer.setInterval(10);
  QObject::connect(&answer, &QTimer::timeout, [&title] {
    QWidget *panel = QApplication::activeModalWidget();
    if (!panel || panel->objectName() != "importPanel" || !panel->isVisible()) return;
    title = panel->windowTitle();
    QTest::keyClick(panel, Qt::Key_Escape);
  });
  answer.start();
  QTest::keyClick(&w.window, Qt::Key_B);
  settle();
  click(b->brushShapeButton.widget);
  choose("Add brush shape");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !title.isEmpty() && pendingActions() == 0; }, 20000));
  answer.stop();
  settle();
  EXPECT_EQ(title, "Add brush shape - must be PNG format with a transparent background!");
  EXPECT_EQ(w.doc->brushShapeMenuItems.size(), items);
}

// Deleting a custom tip gives the next tip its place in the list: the brush
// outline shown over the canvas is then that tip's, never the deleted one's.
TEST(DocumentMenus, DeletedBrushTipLeavesNoOutlineBehind) {
  // The settings changed here go back as they were for the tests after it.
  const std::vector<std::pair<QString, PrefValue>> kept = {
      {"brushsize", PrefValue(getPrefs("brushsize", qint64(20)))},
      {"currentTool", PrefValue(getPrefs("currentTool", qint64(0)))},
      {"showCursor", PrefValue(getPrefs("showCursor", false))},
      {"brushtype", PrefValue(getPrefs("brushtype", qint64(1)))},
      {"erasetype", PrefValue(getPrefs("erasetype", qint64(1)))}};
  savePrefsNow({{"brushsize", qint64(80)}, {"currentTool", qint64(0)}, {"showCursor", false}});
  // Tip 4 a square in the middle, clear at its edges; tip 5 solid to them.
  QImage middle(40, 40, QImage::Format_ARGB32);
  middle.fill(Qt::transparent);
  for (int y = 10; y < 30; ++y)
    for (int x = 10; x < 30; ++x) middle.setPixel(x, y, qRgba(0, 0, 0, 255));
  QImage solid(40, 40, QImage::Format_ARGB32);
  solid.fill(qRgba(0, 0, 0, 255));
  const QString library = libraryFolder();
  createDir(library);
  QFile::remove(library + "/brushes");
  ASSERT_FALSE(BrushShapes::addBrush(library, BrushShapes::fitShape(middle)).isEmpty());
  ASSERT_FALSE(BrushShapes::addBrush(library, BrushShapes::fitShape(solid)).isEmpty());
  const QString folder = makeProject(test::freshDir("docmenus") + "/deletedtip.zt");
  {
    Window w(folder);
    ASSERT_TRUE(w.doc);
    Document &d = *w.doc;
    DocumentScreen *b = w.buttons();
    ASSERT_NE(b, nullptr);
    CanvasWidget *canvas = w.window.canvas();
    ASSERT_NE(canvas, nullptr);
    const QPoint at = canvas->rect().center();
    auto hover = [&] {
      QMouseEvent move(QEvent::MouseMove, QPointF(at), canvas->mapToGlobal(QPointF(at)), Qt::NoButton,
                       Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(canvas, &move);
      settle();
    };
    // Whether the outline shows a dark line at its left edge, where only the
    // solid tip has one (the layers there are red and blue, the outline's
    // inner band white).
    auto darkAtOutlineEdge = [&] {
      hover();
      const QImage shown = canvas->grab().toImage().convertToFormat(QImage::Format_ARGB32);
      const int left = at.x() - canvas->brushOutlineSide() / 2;
      for (int x = left - 1; x <= left + 2; ++x) {
        const QRgb p = shown.pixel(x, at.y());
        if (qRed(p) < 60 && qGreen(p) < 60 && qBlue(p) < 60) return true;
      }
      return false;
    };
    auto pickTip = [&](int tip) {
      click(b->brushShapeButton.widget);
      ASSERT_TRUE(QTest::qWaitFor([] { return !PopupMenu::openMenus().empty(); }, 20000));
      choose(QString(), tip);
      ASSERT_EQ(d.brushType, tip);
    };
    // Both outlines are drawn once at this size.
    pickTip(4);
    ASSERT_GT(canvas->brushOutlineSide(), 40);
    EXPECT_FALSE(darkAtOutlineEdge());
    pickTip(5);
    EXPECT_TRUE(darkAtOutlineEdge());

    // Tip 4 goes; the solid tip becomes tip 4 and stays the brush's.
    click(b->brushShapeButton.widget);
    ASSERT_TRUE(QTest::qWaitFor([] { return !PopupMenu::openMenus().empty(); }, 20000));
    auto *trash = PopupMenu::openMenus().back()->findChild<QWidget *>("deleteBrush4");
    ASSERT_NE(trash, nullptr);
    XoButtonWidget *trashButton = nullptr;
    for (QWidget *child : trash->findChildren<QWidget *>())
      if (auto *bw = dynamic_cast<XoButtonWidget *>(child)) trashButton = bw;
    click(trashButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return BrushShapes::customIds(library).size() == 1; }, 20000));
    settle();
    EXPECT_EQ(w.host.questions.size(), 1);
    EXPECT_EQ(d.brushType, 4);
    EXPECT_TRUE(darkAtOutlineEdge());
    EXPECT_EQ(canvas->brushOutline(),
              CursorOutlineCache::renderOutline(CursorOutlineCache::renderedSide(canvas->brushOutlineSide()), 4,
                                               d.canvasView->shapes.brushImages()[4]));
  }
  QFile::remove(library + "/brushes");
  savePrefsNow(kept);
}

}  // namespace layer_rows_test
