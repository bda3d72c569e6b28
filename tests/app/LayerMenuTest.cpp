// The layer commands where the screen holds them (the add-layer button's
// menu, the layer rows' menus, handles, opacity fields and name boxes),
// driven with real mouse and key events: what the canvas shows after each
// command and what Ctrl+S saves.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/LayerControls.h"
#include "app/MainWindow.h"
#include "app/ProgramOnProject.h"
#include "app/RecordingHost.h"
#include "app/WindowFixture.h"
#include "app/XSession.h"
#include "controls/Kit.h"
#include "controls/PopupMenu.h"
#include "controls/Shell.h"
#include "controls/TextSlider.h"
#include "controls/XoButton.h"
#include "controls/XoProgressBar.h"
#include "controls/XoTextbox.h"
#include "document/Document.h"
#include "document/canvas/CanvasWidget.h"
#include "document/screen/DocumentScreen.h"
#include "document/screen/DocumentScreenState.h"
#include "document/screen/LayerRows.h"
#include "document/timeline/TimelineView.h"
#include "media/ImportMediaSupport.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"

namespace layer_menu_test {

using namespace zt;

namespace {

using apptest::settle;

using apptest::writeText;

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

using apptest::RecordingHost;

// The canvas widget's pixel `dx` widget pixels left or right of its centre.
QRgb besideCentre(QWidget *w, int dx) {
  const QImage g = w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  return g.pixel(g.width() / 2 + dx, g.height() / 2) | 0xFF000000u;
}

bool near(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) <= 3 && std::abs(qGreen(a) - qGreen(b)) <= 3 &&
         std::abs(qBlue(a) - qBlue(b)) <= 3;
}

DocumentScreen &controlsOf(MainWindow &window) {
  return window.documentScreen()->controls();
}

LayerRow *rowOf(Document &d, qint64 layer) {
  return dynamic_cast<LayerRow *>(d.layers[size_t(layer)].rowControls.get());
}

using apptest::menuEntry;

// Opens a menu with a click on the screen's button that holds it.
void openFrom(QWidget *button) {
  ASSERT_NE(button, nullptr);
  QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
  ASSERT_TRUE(QTest::qWaitFor([] { return !PopupMenu::openMenus().empty(); }, 20000));
}

// Clicks the entry of the open menu (of its submenu when `sub` is given)
// and lets the command finish.
void choose(const QString &text, const QString &sub = QString()) {
  XoButtonWidget *entry = menuEntry(text);
  ASSERT_NE(entry, nullptr) << text.toStdString();
  ASSERT_TRUE(entry->button->isEnabled) << text.toStdString();
  const size_t open = PopupMenu::openMenus().size();
  QTest::mouseClick(entry, Qt::LeftButton, {}, entry->rect().center());
  if (!sub.isEmpty()) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return PopupMenu::openMenus().size() == open + 1; }, 20000));
    choose(sub);
    return;
  }
  // Whether it closed shows in what the caller checks next.
  (void)QTest::qWaitFor([&] { return PopupMenu::openMenus().empty(); }, 20000);
  settle();
}

// The click on the button, then on the entry of the menu it opens.
std::function<void()> chosenFrom(QWidget *button, const QString &entry) {
  return [button, entry] {
    openFrom(button);
    choose(entry);
  };
}

// Whether the entry is enabled in the menu the button opens.
bool offered(QWidget *button, const QString &text) {
  openFrom(button);
  XoButtonWidget *entry = menuEntry(text);
  EXPECT_NE(entry, nullptr) << text.toStdString();
  const bool enabled = entry && entry->button->isEnabled;
  PopupMenu::closeAll();
  settle();
  return enabled;
}

// Drags the layer's handle by `rows` rows (down when positive), through the
// window as a real pointer goes.
void dragLayer(MainWindow &window, qint64 layer, int rows) {
  TimelineView *tv = window.timeline();
  XoButtonWidget *handle = tv->layerDraggers[size_t(tv->rowOfLayer(layer))]->widget;
  const QPoint at = handle->mapTo(&window, handle->rect().center());
  const int pitch = int(std::lround(32 * kit::interfaceScale()));
  const QPoint to = at + QPoint(0, rows * pitch + (rows > 0 ? 2 : -2));
  QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, at);
  settle();
  for (int step = 1; step <= 8; ++step) {
    QTest::mouseMove(window.windowHandle(), at + (to - at) * step / 8);
    settle(2);
  }
  QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, to);
  settle();
}

QStringList fileLines(const QString &path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll()).split('\n');
}

}  // namespace

namespace {

// The captions the progress overlay came up with over the window.
struct OverlayShows : QObject {
  QStringList captions;
  OverlayShows() { hud().installEventFilter(this); }
  ~OverlayShows() override { hud().removeEventFilter(this); }
  bool eventFilter(QObject *, QEvent *e) override {
    if (e->type() == QEvent::Show && hud().isVisible &&
        (captions.isEmpty() || captions.last() != hud().caption))
      captions << hud().caption;
    return false;
  }
};

}  // namespace

// Merge down and the delete of several drawings take a while on long layers:
// each shows the progress overlay while it runs, and takes it away after.
TEST(LayerMenu, MergeDownAndDeletingSeveralDrawingsShowTheProgressOverlay) {
  savePrefsNow({{"linksetting2", qint64(0)}});
  const QString folder = test::freshDir("layermenuhud") + "/long.zt";
  apptest::writeProjectBase(folder, "currentLayer:3\ncurrentDrawing:0\ncurrentFrame:0\n");
  for (int l : {1, 2, 3}) {
    QByteArray lines;
    for (int i = 0; i < 6; ++i) lines += QByteArray::number(i).rightJustified(4, '0') + ":0002:0:\n";
    apptest::writeLayer(folder, l, "Layer " + QByteArray::number(l), lines);
    for (int i = 0; i < 6; ++i)
      apptest::writeFilledDrawing(folder + QString("/000%1/%2.png").arg(l).arg(i, 4, 10, QLatin1Char('0')),
                                  QColor(40 * l, 0, 30 * i));
  }
  RecordingHost host;
  MainWindow window(host);
  window.resize(1300, 800);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto doc = QCoro::waitFor(window.openProject(folder));
  ASSERT_TRUE(doc);
  settle();
  OverlayShows shown;

  openFrom(rowOf(*doc, 3)->menuButton->widget);
  choose("Merge down");
  ASSERT_TRUE(QTest::qWaitFor([&] { return doc->layers.size() == 3 && pendingActions() == 0; }, 30000));
  settle();
  EXPECT_EQ(shown.captions, QStringList{"Merging..."});
  EXPECT_FALSE(hud().isVisible);

  // The first drawings of the two layers, by a click on the lower one's
  // cell, Edit multiple and Shift+Up; then the screen's delete button.
  shown.captions.clear();
  ASSERT_EQ(doc->layers.size(), 3u);
  TimelineView *tv = window.timeline();
  const QRectF cell = tv->cellBox(1, 0);
  QTest::mouseClick(tv->rows, Qt::LeftButton, {},
                    QPoint(int(cell.center().x() - tv->scrollX()), int(cell.top() + 16 - tv->scrollY())));
  ASSERT_TRUE(QTest::qWaitFor([&] { return doc->currentLayer == 1 && pendingActions() == 0; }, 10000));
  settle();
  QWidget *multiple = controlsOf(window).editMultipleButton.widget;
  QTest::mouseClick(multiple, Qt::LeftButton, {}, multiple->rect().center());
  settle();
  QTest::keyClick(&window, Qt::Key_Up, Qt::ShiftModifier);
  QTest::keyClick(&window, Qt::Key_Return);
  settle();
  ASSERT_EQ(doc->selectedDrawings.size(), 2u);
  const size_t lower = doc->layers[1].drawings.size(), upper = doc->layers[2].drawings.size();
  QWidget *del = controlsOf(window).deleteDrawingButton.widget;
  QTest::mouseClick(del, Qt::LeftButton, {}, del->rect().center());
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return doc->layers[1].drawings.size() == lower - 1 && doc->layers[2].drawings.size() == upper - 1 &&
               pendingActions() == 0;
      },
      30000));
  settle();
  EXPECT_EQ(shown.captions, QStringList{"Deleting..."});
  EXPECT_FALSE(hud().isVisible);
}

TEST(LayerMenu, MergeAddMoveDeleteBlendOpacityAndNameAreShownAndSaved) {
  savePrefsNow({{"linksetting2", qint64(0)}});
  const QString folder = makeProject(test::freshDir("layermenu") + "/layers.zt");
  RecordingHost host;
  MainWindow window(host);
  window.resize(1300, 800);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto doc = QCoro::waitFor(window.openProject(folder));
  ASSERT_TRUE(doc);
  settle();
  QLabel *status = window.layerControls()->statusLine();
  QWidget *addLayer = controlsOf(window).addLayerButton.widget;
  ASSERT_EQ(doc->currentLayer, 2);
  EXPECT_TRUE(status->text().startsWith("Layer 2 of 2: Layer 2")) << status->text().toStdString();
  EXPECT_TRUE(near(besideCentre(window.canvas(), -40), qRgb(0, 0, 200)));
  EXPECT_TRUE(near(besideCentre(window.canvas(), 40), qRgb(200, 0, 0)));
  EXPECT_TRUE(offered(addLayer, "Move selected drawing to new layer"));

  // Merge down, from the top row's menu: one layer showing the same picture.
  openFrom(rowOf(*doc, 2)->menuButton->widget);
  choose("Merge down");
  // The merge composes on worker threads; the queue waits for them.
  ASSERT_TRUE(QTest::qWaitFor([&] { return doc->layers.size() == 2 && pendingActions() == 0; }, 10000));
  settle();
  EXPECT_TRUE(status->text().startsWith("Layer 1 of 1: Layer 1")) << status->text().toStdString();
  EXPECT_TRUE(near(besideCentre(window.canvas(), -40), qRgb(0, 0, 200)));
  EXPECT_TRUE(near(besideCentre(window.canvas(), 40), qRgb(200, 0, 0)));
  EXPECT_FALSE(offered(rowOf(*doc, 1)->menuButton->widget, "Merge down"));
  EXPECT_FALSE(offered(rowOf(*doc, 1)->menuButton->widget, "Delete layer"));
  // An empty layer above, dragged below the merged one, then deleted.
  openFrom(addLayer);
  choose("Add empty layer");
  ASSERT_EQ(doc->layers.size(), 3u);
  EXPECT_EQ(doc->currentLayer, 2);
  EXPECT_EQ(doc->layers[2].name, "Layer 2");
  dragLayer(window, 2, 1);
  EXPECT_EQ(doc->currentLayer, 1);
  EXPECT_EQ(doc->layers[2].name, "Layer 1");
  openFrom(rowOf(*doc, 1)->menuButton->widget);
  choose("Delete layer");
  ASSERT_EQ(doc->layers.size(), 2u);
  EXPECT_EQ(doc->layers[1].name, "Layer 1");

  // Difference over white turns blue into yellow and red into cyan.
  openFrom(rowOf(*doc, 1)->menuButton->widget);
  choose("Blend mode: Normal", "Difference");
  ASSERT_TRUE(QTest::qWaitFor([] { return PopupMenu::openMenus().empty(); }, 20000));
  settle();
  EXPECT_EQ(doc->layers[1].blendMode, &XoBlendMode::difference);
  EXPECT_TRUE(near(besideCentre(window.canvas(), -40), qRgb(255, 255, 55)))
      << std::hex << besideCentre(window.canvas(), -40);
  EXPECT_TRUE(near(besideCentre(window.canvas(), 40), qRgb(55, 255, 255)));

  // The row's opacity field and name box.
  LayerRow *row = rowOf(*doc, 1);
  QTest::mouseClick(row->opacitySlider->widget->box, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return row->opacitySlider->textController->hasFocus(); }, 20000));
  QTest::keyClick(row->opacitySlider->textController, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(row->opacitySlider->textController, "0");
  QTest::keyClick(row->opacitySlider->textController, Qt::Key_Return);
  settle();
  EXPECT_EQ(doc->layers[1].opacity, 0);
  EXPECT_TRUE(near(besideCentre(window.canvas(), -40), qRgb(255, 255, 255)));
  QTest::mouseClick(row->nameBox->textController, Qt::LeftButton);
  QTest::keyClick(row->nameBox->textController, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(row->nameBox->textController, "Ink");
  QTest::keyClick(row->nameBox->textController, Qt::Key_Return);
  settle();
  EXPECT_EQ(doc->layers[1].name, "Ink");
  // Escape leaves the name as it was and records nothing.
  const size_t records = doc->history.actions().size();
  QTest::mouseClick(row->nameBox->textController, Qt::LeftButton);
  QTest::keyClicks(row->nameBox->textController, "Wash");
  QTest::keyClick(row->nameBox->textController, Qt::Key_Escape);
  settle();
  EXPECT_EQ(doc->layers[1].name, "Ink");
  EXPECT_EQ(row->nameBox->getText(), "Ink");
  EXPECT_EQ(doc->history.actions().size(), records);
  EXPECT_TRUE(status->text().startsWith("Layer 1 of 1: Ink, 0%, Difference")) << status->text().toStdString();

  window.canvas()->setFocus();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
  settle(40);
  EXPECT_FALSE(doc->changed);
  const QStringList saved = fileLines(folder + "/0001/layerData.txt");
  EXPECT_TRUE(saved.contains("layerName:Ink"));
  EXPECT_TRUE(saved.contains("layerOpacity:0"));
  EXPECT_TRUE(saved.contains("layerBlendMode:Difference"));
  EXPECT_TRUE(saved.contains("0000:0002:1:"));
  EXPECT_FALSE(QDir(folder + "/0002").exists());
  const QImage merged = QImage(folder + "/0001/0000.png").convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(merged.pixel(10, 10), qRgb(0, 0, 200));
  EXPECT_EQ(merged.pixel(300, 10), qRgb(200, 0, 0));
  EXPECT_TRUE(host.alerts.isEmpty()) << host.alerts.join('\n').toStdString();
}

namespace {

// What the canvas control shows once it shows the same in two grabs in a
// row (painting has caught up).
QImage canvasShot(MainWindow &window) {
  QWidget *canvas = window.canvas();
  QImage last;
  for (int i = 0; i < 200; ++i) {
    settle(2);
    const QImage now = canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (!last.isNull() && now == last) break;
    last = now;
  }
  return last;
}

// The colour where canvas point (x, y) shows in `shot` of the canvas.
QRgb shownAt(MainWindow &window, const QImage &shot, double x, double y) {
  const QPointF at = window.canvas()->view().viewMatrix.map(QPointF(x, y));
  return shot.pixel(int(at.x()), int(at.y())) | 0xFF000000u;
}

QRgb canvasAt(MainWindow &window, double x, double y) {
  return shownAt(window, canvasShot(window), x, y);
}

// A 320 x 240 drawing file, transparent but for `r` filled with `c`.
void paint(const QString &path, QRect r, QColor c) {
  QImage img(320, 240, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  QPainter(&img).fillRect(r, c);
  img.save(path);
}

// Lower layer "Line": four drawings A, B, C, D of 2 frames, each a dark
// strip in its own quarter of the bottom half. Upper layer "Colour": a red
// top-left quarter (2 frames), a green top-right quarter (2 frames), then a
// cycle of those two, 4 frames long, whose own picture (blue over the whole
// top half) is never shown. Frame 5 shows C and red, frame 7 D and green.
QString makeCycleProject(const QString &folder) {
  apptest::writeProjectBase(folder, "currentLayer:2\ncurrentDrawing:0\ncurrentFrame:0\n");
  apptest::writeLayer(folder, 1, "Line", "0000:0002:1:A\n0001:0002:1:B\n0002:0002:1:C\n0003:0002:1:D\n");
  apptest::writeLayer(folder, 2, "Colour",
                      "0000:0002:1:\n0001:0002:1:\n0002:0004:1:CYCLE 2 0 0 100 FORWARD\n");
  for (int k = 0; k < 4; ++k)
    paint(folder + QString("/0001/000%1.png").arg(k), QRect(80 * k, 120, 80, 120), QColor(40, 40, 40));
  paint(folder + "/0002/0000.png", QRect(0, 0, 160, 120), QColor(200, 0, 0));
  paint(folder + "/0002/0001.png", QRect(160, 0, 160, 120), QColor(0, 160, 0));
  paint(folder + "/0002/0002.png", QRect(0, 0, 320, 120), QColor(0, 0, 200));
  return folder;
}

}  // namespace

// Merge down of a colour layer whose cycle replays its red and green over a
// line layer that goes on drawing: from the layer menu with real clicks, the
// canvas shows at frames 5 and 7 what it showed before (C with red, D with
// green), and Ctrl+S saves four merged drawings that hold those pictures,
// with no cycle label replaying the merged layer's own earlier drawings.
TEST(LayerMenu, MergeDownOfACycleKeepsWhatEveryFrameShowed) {
  savePrefsNow({{"linksetting2", qint64(0)}});
  const QString folder = makeCycleProject(test::freshDir("layermenucycle") + "/cycle.zt");
  RecordingHost host;
  MainWindow window(host);
  window.resize(1300, 800);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto doc = QCoro::waitFor(window.openProject(folder));
  ASSERT_TRUE(doc);
  settle();
  const QRgb red = qRgb(200, 0, 0), green = qRgb(0, 160, 0), dark = qRgb(40, 40, 40),
             white = qRgb(255, 255, 255);
  // What frame 5 (C and red) and frame 7 (D and green) show at the top-left
  // and top-right quarters and at the strips of C and D.
  struct Look {
    QRgb topLeft, topRight, stripC, stripD;
  };
  const Look frame5{red, white, dark, white}, frame7{white, green, white, dark};
  auto expectShows = [&](const Look &l, const char *when) {
    SCOPED_TRACE(when);
    EXPECT_TRUE(near(canvasAt(window, 80, 60), l.topLeft)) << std::hex << canvasAt(window, 80, 60);
    EXPECT_TRUE(near(canvasAt(window, 240, 60), l.topRight)) << std::hex << canvasAt(window, 240, 60);
    EXPECT_TRUE(near(canvasAt(window, 200, 180), l.stripC)) << std::hex << canvasAt(window, 200, 180);
    EXPECT_TRUE(near(canvasAt(window, 280, 180), l.stripD)) << std::hex << canvasAt(window, 280, 180);
  };
  auto step = [&](Qt::Key key, qint64 to) {
    QTest::keyClick(&window, key);
    ASSERT_TRUE(apptest::waitUntil([&] { return doc->playhead == to && pendingActions() == 0; }));
  };
  window.activateWindow();
  for (qint64 f = 1; f <= 4; ++f) step(Qt::Key_Period, f);
  expectShows(frame5, "frame 5 before the merge");
  step(Qt::Key_Period, 5);
  step(Qt::Key_Period, 6);
  expectShows(frame7, "frame 7 before the merge");

  openFrom(rowOf(*doc, 2)->menuButton->widget);
  choose("Merge down");
  ASSERT_TRUE(QTest::qWaitFor([&] { return doc->layers.size() == 2 && pendingActions() == 0; }, 30000));
  settle();
  EXPECT_EQ(doc->layers[1].name, "Line");
  EXPECT_EQ(doc->playhead, 6);
  expectShows(frame7, "frame 7 after the merge");
  step(Qt::Key_Comma, 5);
  step(Qt::Key_Comma, 4);
  expectShows(frame5, "frame 5 after the merge");

  window.canvas()->setFocus();
  QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
  ASSERT_TRUE(apptest::waitUntil([&] { return !doc->changed && pendingActions() == 0; }, 30000));
  EXPECT_FALSE(QDir(folder + "/0002").exists());
  const QStringList saved = fileLines(folder + "/0001/layerData.txt");
  EXPECT_TRUE(saved.contains("layerName:Line"));
  QStringList drawings;
  for (const QString &line : saved)
    if (line.size() > 4 && line[4] == ':') drawings << line;
  ASSERT_EQ(drawings.size(), 4) << saved.join('|').toStdString();
  for (int k = 0; k < 4; ++k) {
    EXPECT_TRUE(drawings[k].startsWith(QString("000%1:0002:").arg(k))) << drawings[k].toStdString();
    EXPECT_FALSE(drawings[k].contains("CYCLE")) << drawings[k].toStdString();
  }
  auto savedPixel = [&](int k, int x, int y) {
    return QImage(folder + QString("/0001/000%1.png").arg(k))
        .convertToFormat(QImage::Format_ARGB32)
        .pixel(x, y);
  };
  // Drawing 3 (frames 5 and 6): C and red; drawing 4 (frames 7 and 8): D
  // and green; the cycle drawing's own blue is nowhere.
  EXPECT_EQ(savedPixel(2, 80, 60), red);
  EXPECT_EQ(qAlpha(savedPixel(2, 240, 60)), 0);
  EXPECT_EQ(savedPixel(2, 200, 180), dark);
  EXPECT_EQ(qAlpha(savedPixel(2, 280, 180)), 0);
  EXPECT_EQ(qAlpha(savedPixel(3, 80, 60)), 0);
  EXPECT_EQ(savedPixel(3, 240, 60), green);
  EXPECT_EQ(qAlpha(savedPixel(3, 200, 180)), 0);
  EXPECT_EQ(savedPixel(3, 280, 180), dark);
  EXPECT_TRUE(host.alerts.isEmpty()) << host.alerts.join('\n').toStdString();
}

namespace {

// A layer of the projects whose decodes come late: a (2 frames), b (2
// frames), then `CYCLE 2 0 0 100 FORWARD` held 8 frames, which replays a and
// b in turns of two frames. a and b each fill their own rectangle in their
// own colour; the cycle drawing's own picture (magenta all over) is never
// shown.
struct CycleLayer {
  QByteArray name;
  QRect a, b;
  QRgb colourA, colourB;
};

// Each on its own band of the canvas, a on its left half and b on its
// right: nothing of one layer shows where another's band lies, so a band
// shows which layer's picture is drawn there, whatever the layers' order.
const CycleLayer kLine{"Line", {0, 0, 160, 60}, {160, 0, 160, 60}, qRgb(0, 0, 200), qRgb(0, 0, 200)};
const CycleLayer kColour{"Colour", {0, 60, 160, 60}, {160, 60, 160, 60}, qRgb(200, 0, 0), qRgb(0, 160, 0)};
const CycleLayer kInk{"Ink", {0, 120, 160, 60}, {160, 120, 160, 60}, qRgb(220, 120, 0), qRgb(120, 0, 160)};
const CycleLayer kTone{"Tone", {0, 180, 160, 60}, {160, 180, 160, 60}, qRgb(0, 140, 140), qRgb(140, 140, 0)};

const QByteArray kCycleTiming = "0000:0002:1:\n0001:0002:1:\n0002:0008:1:CYCLE 2 0 0 100 FORWARD\n";
// What a band of such a layer shows from frame 1 on, one letter a frame (see
// LateDecodes::expectFrames).
const QByteArray kEveryFrame = "aabbaabbaabb";

QString layerFolder(const QString &project, qint64 layer) {
  return project + "/" + QString::number(layer).rightJustified(4, '0');
}

// A project of `layers`, bottom to top from layer 1, with layer `current`
// current.
QString makeCycleLayersProject(const QString &folder, const std::vector<CycleLayer> &layers, int current) {
  apptest::writeProjectBase(
      folder, "currentLayer:" + QByteArray::number(current) + "\ncurrentDrawing:0\ncurrentFrame:0\n");
  for (size_t i = 0; i < layers.size(); ++i) {
    const int l = int(i) + 1;
    apptest::writeLayer(folder, l, layers[i].name, kCycleTiming);
    paint(layerFolder(folder, l) + "/0000.png", layers[i].a, layers[i].colourA);
    paint(layerFolder(folder, l) + "/0001.png", layers[i].b, layers[i].colourB);
    paint(layerFolder(folder, l) + "/0002.png", QRect(0, 0, 320, 240), QColor(255, 0, 255));
  }
  return folder;
}

// The saved project's layer `index` is `l` as it was made: its name, its
// timing and the pictures of a and b.
void expectSavedLayer(const QString &folder, qint64 index, const CycleLayer &l) {
  const QString dir = layerFolder(folder, index);
  const QStringList saved = fileLines(dir + "/layerData.txt");
  EXPECT_TRUE(saved.contains(QString::fromUtf8("layerName:" + l.name)))
      << dir.toStdString() << ": " << saved.join('|').toStdString();
  for (const QByteArray &line : kCycleTiming.trimmed().split('\n')) {
    EXPECT_TRUE(saved.contains(QString::fromUtf8(line)))
        << dir.toStdString() << " lacks " << line.constData();
  }
  const QImage a = QImage(dir + "/0000.png").convertToFormat(QImage::Format_ARGB32),
               b = QImage(dir + "/0001.png").convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(a.isNull() || b.isNull()) << dir.toStdString();
  EXPECT_EQ(a.pixel(l.a.center()), l.colourA) << dir.toStdString();
  EXPECT_EQ(qAlpha(a.pixel(l.b.center())), 0) << dir.toStdString();
  EXPECT_EQ(b.pixel(l.b.center()), l.colourB) << dir.toStdString();
  EXPECT_EQ(qAlpha(b.pixel(l.a.center())), 0) << dir.toStdString();
}

// The pictures of the saved layer `index`, which holds no cycle, frame by
// frame from frame 1: its drawings' files repeated by their lengths (a frame
// past the layer's end has none).
std::vector<QImage> savedFrames(const QString &folder, qint64 index) {
  const QString dir = layerFolder(folder, index);
  std::vector<QImage> frames;
  static const QRegularExpression drawing("^(\\d{4}):(\\d{4}):");
  for (const QString &line : fileLines(dir + "/layerData.txt")) {
    const QRegularExpressionMatch m = drawing.match(line);
    if (!m.hasMatch()) continue;
    const QImage image = QImage(dir + "/" + m.captured(1) + ".png").convertToFormat(QImage::Format_ARGB32);
    for (int i = 0; i < m.captured(2).toInt(); ++i) frames.push_back(image);
  }
  return frames;
}

// What a band shows of a saved layer's `frames`, as expectFrames spells it:
// 'a' or 'b' where that picture of `l` is there, '.' where neither, '?'
// where something else or a missing file.
QByteArray spelled(const std::vector<QImage> &frames, const CycleLayer &l) {
  QByteArray out;
  for (const QImage &f : frames) {
    if (f.isNull()) {
      out += '?';
      continue;
    }
    const QRgb a = f.pixel(l.a.center()), b = f.pixel(l.b.center());
    const bool aOn = a == l.colourA, bOn = b == l.colourB, aOff = qAlpha(a) == 0, bOff = qAlpha(b) == 0;
    out += aOn && bOff ? 'a' : bOn && aOff ? 'b' : aOff && bOff ? '.' : '?';
  }
  return out;
}

// Holds back the pictures of the document's decodes, read from their files
// but not yet handed over, until released: the pictures a command's refresh
// asked for arrive only after the command has moved the layers, as on a
// machine too busy to hand them over sooner. Held again, it hands over what
// it held so far and holds what comes from then on.
class DecodesHeld {
 public:
  explicit DecodesHeld(Document &d) : doc_(d) {
    hold();
    doc_.decodeArrival = [wave = &wave_]() -> QCoro::Task<void> {
      const std::shared_ptr<bool> mine = *wave;
      while (mine && !*mine) co_await delay(2);
    };
  }
  ~DecodesHeld() {
    release();
    doc_.decodeArrival = nullptr;
  }
  void hold() {
    if (!wave_) wave_ = std::make_shared<bool>(false);
  }
  void release() {
    if (wave_) *std::exchange(wave_, nullptr) = true;
  }

 private:
  Document &doc_;
  // Set once the pictures held now may go on.
  std::shared_ptr<bool> wave_;
};

// A project of cycle layers in its window: the frames stepped through with
// "." and ",", what the canvas shows at each, and commands run while the
// decodes they ask for are held back.
struct LateDecodes {
  MainWindow &window;
  std::shared_ptr<Document> doc;
  // Every layer whose band is looked at: where no layer of the project is
  // that layer, its band shows the white background.
  std::vector<CycleLayer> bands;

  void goTo(qint64 frame) {
    while (doc->playhead != frame) {
      const qint64 to = doc->playhead + (doc->playhead < frame ? 1 : -1);
      QTest::keyClick(&window, doc->playhead < frame ? Qt::Key_Period : Qt::Key_Comma);
      ASSERT_TRUE(apptest::waitUntil([&] { return doc->playhead == to && pendingActions() == 0; }))
          << "frame " << to + 1 << " never came: the playhead is on frame " << doc->playhead + 1 << ", "
          << pendingActions() << " actions pending";
    }
  }

  // Every frame shows a of each layer named in `shown`, then b, in turns of
  // two frames, and nothing of any other layer; the walk ends on frame 6,
  // which a cycle shows.
  void expectEveryFrame(const QList<QByteArray> &shown, const char *when) {
    expectFrames(everyFrame(shown), when);
  }
  // The look of expectFrames for that.
  static QMap<QByteArray, QByteArray> everyFrame(const QList<QByteArray> &shown) {
    QMap<QByteArray, QByteArray> look;
    for (const QByteArray &name : shown) look[name] = kEveryFrame;
    return look;
  }

  // Every frame shows in each band what `look` spells for it from frame 1
  // on, one letter a frame: 'a' or 'b' where that band's a or b shows, '.'
  // where neither does (as do the frames past the spelling's end and every
  // frame of a band `look` does not name). The walk ends on frame 6, which
  // a cycle shows.
  void expectFrames(const QMap<QByteArray, QByteArray> &look, const char *when) {
    SCOPED_TRACE(when);
    for (qint64 f = 0; f < 12; ++f) {
      goTo(f);
      if (testing::Test::HasFatalFailure()) return;
      const QImage shot = canvasShot(window);
      for (const CycleLayer &l : bands) {
        const QByteArray spelt = look.value(l.name);
        const char shows = f < spelt.size() ? spelt.at(f) : '.';
        const QPoint a = l.a.center(), b = l.b.center();
        const QRgb wantA = shows == 'a' ? l.colourA : qRgb(255, 255, 255),
                   wantB = shows == 'b' ? l.colourB : qRgb(255, 255, 255);
        const QRgb gotA = shownAt(window, shot, a.x(), a.y()), gotB = shownAt(window, shot, b.x(), b.y());
        EXPECT_TRUE(near(gotA, wantA))
            << "frame " << f + 1 << ", " << l.name.constData() << "'s a: " << std::hex << gotA;
        EXPECT_TRUE(near(gotB, wantB))
            << "frame " << f + 1 << ", " << l.name.constData() << "'s b: " << std::hex << gotB;
      }
    }
    goTo(5);
  }

  // Runs a command with the decodes held until it has done what `done`
  // tells and the queue is idle. Should the command itself wait for a
  // decode (nothing it does changes for a second), what was asked so far is
  // let through and what is asked next held again: the pictures of a
  // refresh the command starts after that wait still come after the rest of
  // the command. A command asked through dialogs is waited for only from
  // when `given` holds (they are answered).
  void withDecodesHeld(const std::function<void()> &command, const std::function<bool()> &done,
                       const std::function<bool()> &given = {}) {
    if (testing::Test::HasFatalFailure()) return;
    DecodesHeld held(*doc);
    auto state = [this] {
      return std::tuple(names(), doc->history.actions().size(), doc->currentLayer, doc->currentDrawing,
                        doc->playhead, pendingActions());
    };
    auto last = state();
    QElapsedTimer still;
    int waits = 0;
    QTimer gate;
    QObject::connect(&gate, &QTimer::timeout, [&] {
      if (done() && pendingActions() == 0) {
        held.release();
        return;
      }
      if (given && !given()) return;
      if (const auto now = state(); now != last || !still.isValid()) {
        last = now;
        still.start();
      } else if (still.elapsed() > 1000) {
        held.release();
        held.hold();
        ++waits;
        still.start();
      }
    });
    gate.start(10);
    command();
    ASSERT_TRUE(apptest::waitUntil([&] { return done() && pendingActions() == 0; }, 60000))
        << QByteArrayList(names()).join(',').constData() << "; " << pendingActions() << " actions pending; "
        << waits << " waits for a decode";
    held.release();
    settle();
  }

  // Ctrl+Z or Ctrl+Shift+Z, one step at a time, until `done` holds: the
  // walks through the frames and the commands' moves of the playhead are
  // steps of their own.
  std::function<void()> stepUntil(bool undo, const std::function<bool()> &done) {
    return [this, undo, done] {
      for (int i = 0; i < 20 && !done(); ++i) {
        const size_t steps = doc->history.actions().size();
        window.activateWindow();
        (void)QTest::qWaitForWindowActive(&window);
        QTest::keyClick(&window, Qt::Key_Z,
                        undo ? Qt::ControlModifier : Qt::ControlModifier | Qt::ShiftModifier);
        (void)apptest::waitUntil(
            [&] { return done() || (doc->history.actions().size() != steps && pendingActions() == 0); },
            5000);
      }
    };
  }
  void undoTo(const std::function<bool()> &done) { withDecodesHeld(stepUntil(true, done), done); }
  void redoTo(const std::function<bool()> &done) { withDecodesHeld(stepUntil(false, done), done); }
  // The frames after a command that took the layers from `before` to
  // `after`, and again after its undo and redo.
  void expectAcrossUndoAndRedo(const QMap<QByteArray, QByteArray> &look, const QList<QByteArray> &before,
                               const QList<QByteArray> &after, const QByteArray &step) {
    expectFrames(look, ("after the " + step).constData());
    undoTo(namesAre(before));
    redoTo(namesAre(after));
    expectFrames(look, ("after the " + step + "'s undo and redo").constData());
  }
  // The same where every frame shows each layer named in `shown`.
  void expectAcrossUndoAndRedo(const QList<QByteArray> &shown, const QList<QByteArray> &before,
                               const QList<QByteArray> &after, const QByteArray &step) {
    expectAcrossUndoAndRedo(everyFrame(shown), before, after, step);
  }

  std::function<bool()> layerCount(size_t n) const {
    return [d = doc, n] { return d->layers.size() == n; };
  }
  // The layers' names from layer 1 up.
  QList<QByteArray> names() const {
    QList<QByteArray> n;
    for (size_t i = 1; i < doc->layers.size(); ++i) n << doc->layers[i].name.toUtf8();
    return n;
  }
  std::function<bool()> namesAre(const QList<QByteArray> &want) const {
    return [this, want] { return names() == want; };
  }

  // Ctrl+S, once it has saved.
  void save() {
    window.canvas()->setFocus();
    QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(apptest::waitUntil([&] { return !doc->changed && pendingActions() == 0; }, 30000));
  }

  // Ctrl+S; then the project folder holds `layers` from layer 1 up, each
  // with its name, its timing and the pictures of a and b, and `more`
  // layers above them (the caller looks at those).
  void expectSaved(const QString &folder, const std::vector<CycleLayer> &layers, qint64 more = 0) {
    save();
    if (testing::Test::HasFatalFailure()) return;
    for (size_t i = 0; i < layers.size(); ++i) expectSavedLayer(folder, qint64(i) + 1, layers[i]);
    EXPECT_FALSE(QDir(layerFolder(folder, qint64(layers.size()) + more + 1)).exists());
  }
};

}  // namespace

// Layer commands and their undo and redo with cycles on screen, each run
// while the pictures its refresh asks for are held back until the command is
// done (a wait of the command for one of its own lets through those asked
// so far): the canvas shows at every frame what the layers hold, never a
// picture of a layer that has gone or moved. With the pictures filed under a
// layer's place, the merge's late decodes of the old "Line" once took the
// merged layer's place, and frames 5, 6, 9 and 10 showed "Line" without the
// colour.
TEST(LayerMenu, TheCanvasShowsWhatTheLayersHoldAfterLayerCommandsWhoseDecodesComeLate) {
  savePrefsNow({{"linksetting2", qint64(0)}});
  const QString folder =
      makeCycleLayersProject(test::freshDir("layermenulate") + "/late.zt", {kLine, kColour}, 2);
  apptest::Window w(folder, {.size = {1300, 800}, .recordAlerts = true});
  ASSERT_TRUE(w.doc);
  w.window.activateWindow();
  LateDecodes late{w.window, w.doc, {kLine, kColour}};
  const QList<QByteArray> both{"Line", "Colour"};

  late.expectEveryFrame(both, "before any command");
  late.withDecodesHeld(chosenFrom(w.row(2)->menuButton->widget, "Merge down"), late.layerCount(2));
  // The merged layer shows both bands, under the lower layer's name.
  late.expectEveryFrame(both, "after the merge");
  const QStringList merged = fileLines(w.doc->getLayerDir(1) + "/layerData.txt");
  EXPECT_TRUE(merged.join('|').contains("CYCLE 2")) << merged.join('|').toStdString();
  late.undoTo(late.layerCount(3));
  late.redoTo(late.layerCount(2));
  late.expectEveryFrame(both, "after the merge's undo and redo");
  late.undoTo(late.layerCount(3));
  late.expectEveryFrame(both, "after the merge's undo");

  late.withDecodesHeld(chosenFrom(w.row(2)->menuButton->widget, "Delete layer"), late.layerCount(2));
  late.expectEveryFrame({"Line"}, "after the colour layer's delete");
  late.undoTo(late.layerCount(3));
  late.expectEveryFrame(both, "after the delete's undo");

  late.withDecodesHeld([&] { dragLayer(w.window, 2, 1); }, late.namesAre({"Colour", "Line"}));
  late.expectAcrossUndoAndRedo(both, both, {"Colour", "Line"}, "move");

  late.expectSaved(folder, {kColour, kLine});
  EXPECT_TRUE(w.host.alerts.isEmpty()) << w.host.alerts.join('\n').toStdString();
}

// The add-layer button's commands with "Line" current: an empty layer, a
// duplicate of "Line" and a duplicate of its timing to blank drawings each
// land above it and move "Colour" one place up, and each, its undo and its
// redo run while the pictures they ask for are held back. The canvas shows
// at every frame what the layers hold, and Ctrl+S saves the last of them.
TEST(LayerMenu, TheCanvasShowsWhatTheLayersHoldAfterLayersAreAddedWhileDecodesComeLate) {
  savePrefsNow({{"linksetting2", qint64(0)}});
  const QString folder =
      makeCycleLayersProject(test::freshDir("layermenulateadd") + "/late.zt", {kLine, kColour}, 1);
  apptest::Window w(folder, {.size = {1300, 800}, .recordAlerts = true});
  ASSERT_TRUE(w.doc);
  w.window.activateWindow();
  LateDecodes late{w.window, w.doc, {kLine, kColour}};
  const QList<QByteArray> both{"Line", "Colour"};
  QWidget *addLayer = w.c().addLayerButton.widget;
  ASSERT_EQ(w.doc->currentLayer, 1);
  late.expectEveryFrame(both, "before any command");

  // Each command, then its undo and redo, then its undo again, which leaves
  // "Line" current for the next.
  struct Case {
    const char *entry;
    QByteArray added;
  };
  for (const Case &c : {Case{"Add empty layer", "Layer 3"}, Case{"Duplicate layer", "Line copy"},
                        Case{"Duplicate layer timing to blank drawings", "Line copy"}}) {
    SCOPED_TRACE(c.entry);
    const QList<QByteArray> added{"Line", c.added, "Colour"};
    late.withDecodesHeld(chosenFrom(addLayer, c.entry), late.namesAre(added));
    ASSERT_EQ(late.names(), added);
    EXPECT_EQ(w.doc->currentLayer, 2);
    late.expectAcrossUndoAndRedo(both, both, added, "command");
    if (QByteArray(c.entry).endsWith("blank drawings")) break;
    late.undoTo(late.namesAre(both));
    ASSERT_EQ(w.doc->currentLayer, 1);
    late.expectEveryFrame(both, "after its undo");
  }

  late.expectSaved(folder, {kLine}, 2);
  const QStringList copy = fileLines(folder + "/0002/layerData.txt");
  EXPECT_TRUE(copy.contains("layerName:Line copy")) << copy.join('|').toStdString();
  // The copy of the timing: blank drawings, the cycle kept.
  EXPECT_TRUE(copy.contains("0002:0008:0:CYCLE 2 0 0 100 FORWARD")) << copy.join('|').toStdString();
  EXPECT_TRUE(fileLines(folder + "/0003/layerData.txt").contains("layerName:Colour"));
  const QImage colourA = QImage(folder + "/0003/0000.png").convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(colourA.pixel(kColour.a.center()), kColour.colourA);
  EXPECT_TRUE(w.host.alerts.isEmpty()) << w.host.alerts.join('\n').toStdString();
}

// "Import project" from the title bar's File menu brings two layers of
// another project, each with its own cycle, in above the current layer
// "Line", which moves "Colour" two places up; the import, its undo and its
// redo run while the decodes they ask for are held back. The canvas shows
// at every frame what the layers hold, and Ctrl+S saves the four layers in
// their order.
TEST(LayerMenu, TheCanvasShowsWhatTheLayersHoldAfterAnImportOfLayersWhoseDecodesComeLate) {
  savePrefsNow({{"linksetting2", qint64(0)}});
  const QString root = test::freshDir("layermenulateimport");
  const QString source = makeCycleLayersProject(root + "/source.zt", {kInk, kTone}, 1);
  apptest::Program p(makeCycleLayersProject(root + "/late.zt", {kLine, kColour}, 1));
  ASSERT_TRUE(p.doc);
  ASSERT_TRUE(p.window);
  LateDecodes late{*p.window, p.doc, {kLine, kColour, kInk, kTone}};
  const QList<QByteArray> before{"Line", "Colour"}, imported{"Line", "Ink", "Tone", "Colour"};
  ASSERT_EQ(p.doc->currentLayer, 1);
  late.expectEveryFrame(before, "before the import");

  // The project chooser opens where the source lies.
  savePrefsNow({{"importcurrentFolder", PrefValue(root)}, {"importsort", PrefValue(false)}});
  // File > Import project; the project chooser's source.zt; its two
  // layers ticked; Okay.
  std::unique_ptr<apptest::ImportAnswers> answers;
  auto importBoth = [&] {
    answers = std::make_unique<apptest::ImportAnswers>(lastPathComponent(source), std::set<size_t>{1, 2});
    p.chooseFromFileMenu("Import project");
  };
  auto answered = [&] { return answers && answers->answered(); };
  late.withDecodesHeld(importBoth, late.namesAre(imported), answered);
  ASSERT_EQ(late.names(), imported);
  EXPECT_EQ(p.doc->currentLayer, 3);
  late.expectEveryFrame(imported, "after the import");
  late.undoTo(late.namesAre(before));
  late.redoTo(late.namesAre(imported));
  late.expectEveryFrame(imported, "after the import's undo and redo");
  late.undoTo(late.namesAre(before));
  late.expectEveryFrame(before, "after the import's undo");
  // The walk through the frames took the redo: the same import again.
  late.withDecodesHeld(importBoth, late.namesAre(imported), answered);
  late.expectEveryFrame(imported, "after the second import");

  late.expectSaved(p.folder, {kLine, kInk, kTone, kColour});
  EXPECT_TRUE(p.host.alerts.isEmpty()) << p.host.alerts.join('\n').toStdString();
}

namespace {

// A click on the cell of the layer's drawing in the timeline, which makes
// it the current drawing.
void clickCell(MainWindow &window, Document &doc, qint64 layer, qint64 drawing) {
  TimelineView *tv = window.timeline();
  const QRectF cell = tv->cellBox(layer, drawing);
  QTest::mouseClick(tv->rows, Qt::LeftButton, {},
                    QPoint(int(cell.center().x() - tv->scrollX()), int(cell.top() + 16 - tv->scrollY())));
  const bool took = apptest::waitUntil(
      [&] { return doc.currentLayer == layer && doc.currentDrawing == drawing && pendingActions() == 0; });
  ASSERT_TRUE(took) << "the click on layer " << layer << "'s cell of drawing " << drawing << " did not take";
  settle();
}

}  // namespace

// "Move selected drawing to new layer" from the add-layer button's menu, on
// three layers of cycles, of a drawing a cycle replays: its copy goes into a
// new layer right above its own, at its frames, and an empty drawing takes
// its place, which the cycle replays from then on; every layer above moves
// one place up. The lift, its undo and its redo run while the pictures they
// ask for are held back. The canvas shows at every frame what the layers
// hold, and Ctrl+S saves them.
TEST(LayerMenu, TheCanvasShowsWhatTheLayersHoldAfterADrawingIsMovedToANewLayerWhileDecodesComeLate) {
  savePrefsNow({{"linksetting2", qint64(0)}});
  const std::vector<CycleLayer> made{kLine, kColour, kInk};
  apptest::Program p(makeCycleLayersProject(test::freshDir("layermenulatelift") + "/late.zt", made, 1));
  ASSERT_TRUE(p.doc);
  ASSERT_TRUE(p.window);
  LateDecodes late{*p.window, p.doc, made};
  const QList<QByteArray> before{"Line", "Colour", "Ink"};
  QWidget *addLayer = controlsOf(*p.window).addLayerButton.widget;
  late.expectEveryFrame(before, "before any command");

  struct Case {
    qint64 layer, drawing;    // the drawing lifted
    QList<QByteArray> names;  // the layers after the lift
    QByteArray shown;         // what the lifted drawing's band shows then
    QByteArray copy;          // what the new layer holds, frame by frame
  };
  const Case cases[] = {
      // The bottom layer's first drawing: the layers above both move.
      {1, 0, {"Line", "Line copy", "Colour", "Ink"}, "aabb..bb..bb", "aa.........."},
      // The middle layer's second drawing, after a blank lead.
      {2, 1, {"Line", "Colour", "Colour copy", "Ink"}, "aabbaa..aa..", "..bb........"},
  };
  for (const Case &c : cases) {
    const CycleLayer &from = made[size_t(c.layer) - 1];
    SCOPED_TRACE(from.name.constData());
    QMap<QByteArray, QByteArray> lifted{{"Line", kEveryFrame}, {"Colour", kEveryFrame}, {"Ink", kEveryFrame}};
    lifted[from.name] = c.shown;
    clickCell(*p.window, *p.doc, c.layer, c.drawing);
    late.withDecodesHeld(chosenFrom(addLayer, "Move selected drawing to new layer"), late.namesAre(c.names));
    ASSERT_EQ(late.names(), c.names);
    late.expectAcrossUndoAndRedo(lifted, before, c.names, "lift");

    late.save();
    for (qint64 l = 1; l <= qint64(c.names.size()); ++l) {
      const QString dir = layerFolder(p.folder, l);
      const QStringList saved = fileLines(dir + "/layerData.txt");
      EXPECT_TRUE(saved.contains(QString::fromUtf8("layerName:" + c.names[l - 1])))
          << dir.toStdString() << ": " << saved.join('|').toStdString();
      if (l == c.layer + 1) {
        EXPECT_EQ(spelled(savedFrames(p.folder, l), from), c.copy) << saved.join('|').toStdString();
      } else if (l == c.layer) {
        // The cycle stays; the lifted drawing's file is empty, the other
        // one keeps its picture.
        EXPECT_TRUE(saved.contains("0002:0008:1:CYCLE 2 0 0 100 FORWARD")) << saved.join('|').toStdString();
        const QImage emptied = QImage(dir + QString("/000%1.png").arg(c.drawing)),
                     kept = QImage(dir + QString("/000%1.png").arg(1 - c.drawing));
        ASSERT_FALSE(emptied.isNull() || kept.isNull()) << dir.toStdString();
        EXPECT_EQ(qAlpha(emptied.pixel(from.a.center())), 0);
        EXPECT_EQ(qAlpha(emptied.pixel(from.b.center())), 0);
        EXPECT_EQ(kept.pixel((c.drawing == 0 ? from.b : from.a).center()) | 0xFF000000u,
                  c.drawing == 0 ? from.colourB : from.colourA);
      } else {
        expectSavedLayer(p.folder, l, made[size_t(before.indexOf(c.names[l - 1]))]);
      }
    }
    EXPECT_FALSE(QDir(layerFolder(p.folder, qint64(c.names.size()) + 1)).exists());

    late.undoTo(late.namesAre(before));
    late.expectEveryFrame(before, "after the lift's undo");
  }
  EXPECT_TRUE(p.host.alerts.isEmpty()) << p.host.alerts.join('\n').toStdString();
}

// "Import image(s)" of twelve pictures and "Import video" of a clip of the
// same twelve with a sound, from the title bar's File menu with "Line"
// current: the pictures' layer (and the clip's sound layer) come in above
// it and move "Colour" up. Each import, its undo and its redo run while the
// pictures they ask for are held back. The canvas shows at every frame what
// the layers hold, and Ctrl+S saves them.
TEST(LayerMenu, TheCanvasShowsWhatTheLayersHoldAfterImportsOfImagesAndVideoWhoseDecodesComeLate) {
  savePrefsNow({{"linksetting2", qint64(0)}});
  const QString root = test::freshDir("layermenulatemedia");
  // Ink's a and b in turns of two frames, as long as the other layers: the
  // imported layer, current after the import, is walked through without
  // ever stepping past its end (which would draw on).
  QStringList images;
  for (int i = 0; i < 12; ++i) {
    const bool a = kEveryFrame[i] == 'a';
    images << root + QString("/ink%1.png").arg(i + 1);
    paint(images.last(), a ? kInk.a : kInk.b, a ? kInk.colourA : kInk.colourB);
  }
  // Frames kept whole, their transparency too, and a sound.
  ASSERT_TRUE(
      test::runTool("ffmpeg", {"-nostdin", "-y", "-v", "error", "-framerate", "24", "-i", root + "/ink%d.png",
                               "-f", "lavfi", "-i", "sine=frequency=440:duration=0.25", "-c:v", "png",
                               "-pix_fmt", "rgba", "-c:a", "pcm_s16le", root + "/ink.mov"}));
  apptest::Program p(makeCycleLayersProject(root + "/late.zt", {kLine, kColour}, 1));
  ASSERT_TRUE(p.doc);
  ASSERT_TRUE(p.window);
  LateDecodes late{*p.window, p.doc, {kLine, kColour, kInk}};
  const QList<QByteArray> before{"Line", "Colour"};
  const QMap<QByteArray, QByteArray> imported{
      {"Line", kEveryFrame}, {"Colour", kEveryFrame}, {"Ink", kEveryFrame}};
  ASSERT_EQ(p.doc->currentLayer, 1);
  late.expectEveryFrame(before, "before any import");

  struct Case {
    const char *entry;
    QString answer;           // typed into the open panel
    QList<QByteArray> names;  // the layers after the import
  };
  const Case cases[] = {
      {"Import image(s)", "\"" + images.join("\" \"") + "\"", {"Line", "ink1.png", "Colour"}},
      {"Import video", root + "/ink.mov", {"Line", "ink.mov", "ink.mov", "Colour"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.entry);
    std::unique_ptr<apptest::PanelAnswer> answer;
    late.withDecodesHeld(
        [&] {
          answer = std::make_unique<apptest::PanelAnswer>(c.answer);
          p.chooseFromFileMenu(c.entry);
        },
        late.namesAre(c.names), [&] { return answer && answer->answered(); });
    ASSERT_EQ(late.names(), c.names);
    late.expectAcrossUndoAndRedo(imported, before, c.names, "import");

    late.save();
    const qint64 top = qint64(c.names.size());
    expectSavedLayer(p.folder, 1, kLine);
    const QStringList pictures = fileLines(layerFolder(p.folder, 2) + "/layerData.txt");
    EXPECT_TRUE(pictures.contains(QString::fromUtf8("layerName:" + c.names[1])))
        << pictures.join('|').toStdString();
    EXPECT_EQ(spelled(savedFrames(p.folder, 2), kInk), kEveryFrame) << pictures.join('|').toStdString();
    if (top == 4) {
      const QStringList sound = fileLines(layerFolder(p.folder, 3) + "/layerData.txt");
      EXPECT_TRUE(sound.contains("audio:audio.wav")) << sound.join('|').toStdString();
      EXPECT_TRUE(QFile::exists(layerFolder(p.folder, 3) + "/audio.wav"));
    }
    expectSavedLayer(p.folder, top, kColour);
    EXPECT_FALSE(QDir(layerFolder(p.folder, top + 1)).exists());

    late.undoTo(late.namesAre(before));
    late.expectEveryFrame(before, "after the import's undo");
  }
  EXPECT_TRUE(p.host.alerts.isEmpty()) << p.host.alerts.join('\n').toStdString();
}

// ---- the program under a virtual X server ----------------------------------------------------

namespace {

struct Shown {
  qint64 red = 0, blue = 0, white = 0;
};

// How many screen pixels show the red layer, the blue layer and the white
// background (the window's own colours are dark greys).
Shown countShown(const QImage &screen) {
  Shown s;
  for (int y = 0; y < screen.height(); ++y) {
    const auto *row = reinterpret_cast<const QRgb *>(screen.constScanLine(y));
    for (int x = 0; x < screen.width(); ++x) {
      if (near(row[x], qRgb(200, 0, 0))) ++s.red;
      if (near(row[x], qRgb(0, 0, 200))) ++s.blue;
      if (near(row[x], qRgb(255, 255, 255))) ++s.white;
    }
  }
  return s;
}

bool waitUntil(const std::function<bool()> &holds, int timeoutMs = 30000) {
  for (int waited = 0; waited < timeoutMs; waited += 100) {
    if (holds()) return true;
    apptest::pause(100);
  }
  return holds();
}

// Opens the program on the project in `folder` with one row of timeline
// whatever the number of layers (the canvas keeps its size, so the colours
// shown compare across merges and deletes), and gives it the focus: its
// window, empty when it never came. The program answers the markers of
// handled() and settled().
QString openOneRowOfTimeline(apptest::XSession &x, const QString &folder) {
  savePrefsNow({{"timelineheight2", 1.0}});
  // Working copies an earlier test left behind would be announced as work
  // kept from a run that did not end normally, over the window.
  QDir(tempFolder()).removeRecursively();
  return x.openFocused({folder});
}

// The working copy the program says it opened, once it has said it (the
// project is open then); empty when it never did. What was read of its
// output is added to `out`.
QString workingCopyOnceOpen(apptest::XSession &x, QByteArray &out) {
  waitUntil([&] { return !apptest::reportedWorkingCopy(out += x.app.readAll()).isEmpty(); }, 60000);
  return apptest::reportedWorkingCopy(out);
}

// Where the program last said a control lies, from what it printed since
// `since` (the whole output without one).
QRect regionSince(apptest::XSession &x, QByteArray &out, const QByteArray &name, qsizetype since = 0) {
  out += x.app.readAll();
  return apptest::printedRegion(out.mid(since), name);
}

// A click of the pointer at `p` of window `wid`.
void clickOn(apptest::XSession &x, const QString &wid, QPoint p) {
  x.xdotool({"mousemove", "--window", wid, QString::number(p.x()), QString::number(p.y())});
  EXPECT_TRUE(x.handled());
  x.xdotool({"click", "1"});
  EXPECT_TRUE(x.handled());
}

// A click at `press` that opens a menu: where its `entry` lies once the
// menu says it, empty when it never did (`shown` then holds what the
// program printed meanwhile).
QRect menuEntryAfterClick(apptest::XSession &x, const QString &wid, QByteArray &out, QPoint press,
                          const QByteArray &entry, QByteArray &shown) {
  const qsizetype before = (out += x.app.readAll()).size();
  clickOn(x, wid, press);
  QRect item;
  if (!waitUntil([&] { return !(item = regionSince(x, out, "popup:" + entry, before)).isEmpty(); }))
    shown = out.mid(before);
  return item;
}

}  // namespace

// The program itself, driven by the pointer on its screen: the layer rows'
// handles reorder layers, their menus merge and delete, the add-layer
// button's menu adds; the screen shows each result and Ctrl+S saves it.
TEST(LayerMenu, ProgramReordersMergesAddsAndDeletesLayersUnderXvfb) {
  using apptest::waitForScreen;
  using apptest::XSession;
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const QString folder = makeProject(test::freshDir("xvfblayers") + "/layers.zt");
  XSession x;
  const QString wid = openOneRowOfTimeline(x, folder);
  ASSERT_FALSE(wid.isEmpty()) << x.app.readAll().constData();
  QByteArray out;
  const QString working = workingCopyOnceOpen(x, out);
  ASSERT_FALSE(working.isEmpty()) << out.constData();
  auto region = [&](const QByteArray &name, qsizetype since = 0) { return regionSince(x, out, name, since); };
  auto clickAt = [&](QPoint p) { clickOn(x, wid, p); };
  // A click on a screen's button opens its menu; the entry is clicked once
  // the menu says where it is, and the command has finished before the next
  // step.
  auto fromMenu = [&](const QByteArray &button, const QByteArray &entry, QPoint press = QPoint()) {
    const QRect at = region(button);
    ASSERT_FALSE(at.isEmpty()) << button.constData() << " is not on the screen";
    QByteArray shown;
    const QRect item = menuEntryAfterClick(x, wid, out, press.isNull() ? at.center() : press, entry, shown);
    ASSERT_FALSE(item.isEmpty()) << "the menu of " << button.constData() << " did not offer "
                                 << entry.constData() << " at " << at.x() << "," << at.y() << " "
                                 << at.width() << "x" << at.height() << ": " << shown.constData();
    clickAt(item.center());
    EXPECT_TRUE(x.settled()) << entry.constData() << " did not finish";
  };
  // A layer's row dragged by its handle, one row down or up (the rows'
  // pitch is what the program says lies between two layers' cells).
  auto dragLayer = [&](int layer, int rows) {
    const QRect handle = region("layerHandle" + QByteArray::number(layer));
    ASSERT_FALSE(handle.isEmpty()) << "no handle for layer " << layer;
    const int pitch = std::abs(region("cell2_0").y() - region("cell1_0").y());
    ASSERT_GT(pitch, 0);
    // Pressed left of the middle going down and right of it going up, so
    // that a press where the last drag let go is never taken for a second
    // click of it.
    const QPoint from = handle.center() + QPoint((rows > 0 ? -1 : 1) * handle.width() / 4, 0),
                 to = from + QPoint(0, rows * pitch + (rows > 0 ? 2 : -2));
    x.xdotool({"mousemove", "--window", wid, QString::number(from.x()), QString::number(from.y())});
    EXPECT_TRUE(x.handled());
    x.xdotool({"mousedown", "1"});
    EXPECT_TRUE(x.handled());
    for (int step = 1; step <= 8; ++step) {
      const QPoint p = from + (to - from) * step / 8;
      x.xdotool({"mousemove", "--window", wid, QString::number(p.x()), QString::number(p.y())});
      EXPECT_TRUE(x.handled());
    }
    x.xdotool({"mouseup", "1"});
    EXPECT_TRUE(x.settled()) << "the drag of layer " << layer << " did not finish";
    // The rows are placed in their new order before the next step looks
    // for them: layer 1's row under layer 2's.
    EXPECT_TRUE(waitUntil([&] { return region("layerHandle1").y() > region("layerHandle2").y(); }))
        << "the rows were not placed again after the drag";
  };
  auto saved = [&](const std::function<bool()> &holds) {
    x.xdotool({"key", "ctrl+s"});
    return waitUntil(holds);
  };

  // Layer 2 (blue, left half) over layer 1 (red all over). The screen is
  // laid out at a first size before it settles: the canvas counts once the
  // open has finished and two looks with a round trip through the program
  // between them agree.
  ASSERT_TRUE(x.settled());
  Shown start;
  waitForScreen(x, [&](const QImage &s) {
    start = countShown(s);
    if (start.red <= 1000 || start.blue <= 1000 || !x.handled()) return false;
    const Shown again = countShown(x.screen());
    return again.red == start.red && again.blue == start.blue;
  });
  ASSERT_GT(start.blue, 1000) << "the canvas is not on the screen";
  EXPECT_NEAR(double(start.red), double(start.blue), 0.05 * double(start.blue));

  // Layer 2's handle dragged a row down: the blue layer goes under the red
  // one and disappears.
  dragLayer(2, 1);
  Shown now;
  waitForScreen(x, [&](const QImage &s) {
    now = countShown(s);
    return now.blue < start.blue / 100;
  });
  EXPECT_LT(now.blue, start.blue / 100);
  EXPECT_GT(now.red, start.red + start.blue * 9 / 10);
  // The red layer (layer 2 now) dragged a row down: the blue one is on top
  // again.
  dragLayer(2, 1);
  waitForScreen(x, [&](const QImage &s) {
    now = countShown(s);
    return now.blue > start.blue * 9 / 10;
  });
  EXPECT_NEAR(double(now.blue), double(start.blue), 0.05 * double(start.blue));

  // Merge down from the top row's menu: one layer, blue over red in its
  // pixels.
  fromMenu("layerMenu2", "Merge_down");
  EXPECT_TRUE(saved([&] {
    return !QDir(folder + "/0002").exists() &&
           fileLines(folder + "/0001/layerData.txt").contains("layerName:Layer 1");
  })) << "the merged project was not saved";
  const QImage merged = QImage(folder + "/0001/0000.png").convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(merged.pixel(10, 10), qRgb(0, 0, 200));
  EXPECT_EQ(merged.pixel(300, 10), qRgb(200, 0, 0));
  now = countShown(x.screen());
  EXPECT_NEAR(double(now.blue), double(start.blue), 0.05 * double(start.blue));
  EXPECT_NEAR(double(now.red), double(start.red), 0.05 * double(start.red));

  // An empty layer above it from the add-layer button's menu; then the
  // merged layer below is deleted from its row's menu, which leaves the
  // white background on the screen.
  fromMenu("addLayerButton", "Add_empty_layer");
  EXPECT_TRUE(waitUntil([&] { return QFile::exists(working + "/0002/layerData.txt"); }));
  EXPECT_TRUE(waitUntil([&] { return !region("layerMenu2").isEmpty(); })) << "the new layer has no row";
  // The timeline shows one row and the top of the next: the merged layer's
  // menu button is pressed where it shows, near its top (the block goes on
  // below the rows with the scroll bar's strip, where the button is hidden).
  const QRect seen = region("timeline").intersected(region("layerMenu1"));
  ASSERT_GE(seen.height(), 4) << "the merged layer's row is out of sight";
  fromMenu("layerMenu1", "Delete_layer", QPoint(seen.center().x(), seen.top() + 3));
  waitForScreen(x, [&](const QImage &s) {
    now = countShown(s);
    return now.red < start.red / 100 && now.blue < start.blue / 100;
  });
  EXPECT_LT(now.red, start.red / 100);
  EXPECT_LT(now.blue, start.blue / 100);
  EXPECT_GT(now.white, (start.red + start.blue) * 9 / 10);
  EXPECT_TRUE(saved([&] {
    return !QDir(folder + "/0002").exists() &&
           fileLines(folder + "/0001/layerData.txt").contains("layerName:Layer 2");
  })) << "the project after the delete was not saved";
  const QImage left = QImage(folder + "/0001/0000.png").convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(left.isNull());
  EXPECT_EQ(qAlpha(left.pixel(10, 10)), 0);
  EXPECT_EQ(qAlpha(left.pixel(300, 10)), 0);

  // Ctrl+W closes the saved project; the program goes back to its home screen.
  // (Counted inside the window's white border of one pixel.)
  x.xdotool({"key", "ctrl+w"});
  const QMap<QString, int> g = x.geometry(wid);
  const QRect inside(g.value("X") + 1, g.value("Y") + 1, g.value("WIDTH") - 2, g.value("HEIGHT") - 2);
  const QImage home =
      waitForScreen(x, [&](const QImage &s) { return countShown(s.copy(inside)).white < 100; });
  EXPECT_LT(countShown(home.copy(inside)).white, 100);
  EXPECT_EQ(x.app.state(), QProcess::Running);
}

// The program itself under X, on the project of a colour cycle over a line
// layer that goes on drawing: "." steps to frames 5 and 7, the top row's
// menu merges the colour layer down with clicks of the pointer, and the
// screen shows at both frames what it showed before (C with red, D with
// green); Ctrl+S saves the four drawings that hold it.
TEST(LayerMenu, ProgramMergesACycleDownKeepingEveryFrameUnderXvfb) {
  using apptest::waitForScreen;
  using apptest::XSession;
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const QString folder = makeCycleProject(test::freshDir("xvfbmergecycle") + "/cycle.zt");
  XSession x;
  const QString wid = openOneRowOfTimeline(x, folder);
  ASSERT_FALSE(wid.isEmpty()) << x.app.readAll().constData();
  QByteArray out;
  ASSERT_FALSE(workingCopyOnceOpen(x, out).isEmpty()) << out.constData();
  ASSERT_TRUE(x.settled());
  auto region = [&](const QByteArray &name, qsizetype since = 0) { return regionSince(x, out, name, since); };
  auto clickAt = [&](QPoint p) { clickOn(x, wid, p); };

  // Where a canvas point shows on the screen: the 320 x 240 canvas fitted
  // into the canvas area the program last printed.
  auto onScreen = [&](double cx, double cy) {
    const QRect area = region("canvas");
    const QRect window = x.windowRect(wid);
    const double scale = std::min(area.width() / 320.0, area.height() / 240.0);
    return QPoint(window.x() + int(std::lround(area.x() + area.width() / 2.0 + (cx - 160) * scale)),
                  window.y() + int(std::lround(area.y() + area.height() / 2.0 + (cy - 120) * scale)));
  };
  const QRgb red = qRgb(200, 0, 0), green = qRgb(0, 160, 0), dark = qRgb(40, 40, 40),
             white = qRgb(255, 255, 255);
  struct Point {
    double x, y;
  };
  // The top-left and top-right quarters and the strips of C and D.
  const Point points[4] = {{80, 60}, {240, 60}, {200, 180}, {280, 180}};
  const QRgb frame5[4] = {red, white, dark, white}, frame7[4] = {white, green, white, dark};
  auto expectShows = [&](const QRgb(&want)[4], const char *when) {
    SCOPED_TRACE(when);
    ASSERT_FALSE(region("canvas").isEmpty()) << "the canvas is not on the screen";
    QPoint at[4];
    for (int i = 0; i < 4; ++i) at[i] = onScreen(points[i].x, points[i].y);
    auto holds = [&](const QImage &s) {
      for (int i = 0; i < 4; ++i)
        if (!near(s.pixel(at[i]) | 0xFF000000u, want[i])) return false;
      return true;
    };
    const QImage shown = waitForScreen(x, holds);
    for (int i = 0; i < 4; ++i)
      EXPECT_TRUE(near(shown.pixel(at[i]) | 0xFF000000u, want[i]))
          << "canvas " << points[i].x << "," << points[i].y << ": " << std::hex << shown.pixel(at[i]);
  };
  auto step = [&](const char *key, int times) {
    for (int i = 0; i < times; ++i) {
      x.xdotool({"key", key});
      EXPECT_TRUE(x.settled());
    }
  };

  step("period", 4);
  expectShows(frame5, "frame 5 before the merge");
  step("period", 2);
  expectShows(frame7, "frame 7 before the merge");

  // Merge down from the top row's menu, entry clicked where the menu says
  // it lies.
  const QRect menuButton = region("layerMenu2");
  ASSERT_FALSE(menuButton.isEmpty()) << "layer 2's menu button is not on the screen";
  QByteArray shown;
  const QRect entry = menuEntryAfterClick(x, wid, out, menuButton.center(), "Merge_down", shown);
  ASSERT_FALSE(entry.isEmpty()) << "the menu did not offer Merge down: " << shown.constData();
  clickAt(entry.center());
  ASSERT_TRUE(x.settled()) << "the merge did not finish";
  expectShows(frame7, "frame 7 after the merge");
  step("comma", 2);
  expectShows(frame5, "frame 5 after the merge");

  x.xdotool({"key", "ctrl+s"});
  ASSERT_TRUE(waitUntil([&] {
    return !QDir(folder + "/0002").exists() &&
           fileLines(folder + "/0001/layerData.txt").contains("layerName:Line");
  })) << "the merged project was not saved";
  QStringList drawings;
  for (const QString &line : fileLines(folder + "/0001/layerData.txt"))
    if (line.size() > 4 && line[4] == ':') drawings << line;
  ASSERT_EQ(drawings.size(), 4) << drawings.join('|').toStdString();
  for (int k = 0; k < 4; ++k) {
    EXPECT_TRUE(drawings[k].startsWith(QString("000%1:0002:").arg(k))) << drawings[k].toStdString();
    EXPECT_FALSE(drawings[k].contains("CYCLE")) << drawings[k].toStdString();
  }
  const QImage third = QImage(folder + "/0001/0002.png").convertToFormat(QImage::Format_ARGB32),
               fourth = QImage(folder + "/0001/0003.png").convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(third.pixel(80, 60), red);
  EXPECT_EQ(third.pixel(200, 180), dark);
  EXPECT_EQ(qAlpha(third.pixel(280, 180)), 0);
  EXPECT_EQ(fourth.pixel(240, 60), green);
  EXPECT_EQ(fourth.pixel(280, 180), dark);
  EXPECT_EQ(qAlpha(fourth.pixel(80, 60)), 0);
  EXPECT_EQ(x.app.state(), QProcess::Running);
}

}  // namespace layer_menu_test
