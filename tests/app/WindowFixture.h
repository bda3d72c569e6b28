#pragma once

// The open window most window tests start from: a small project written to a
// fresh folder, a main window on a host that can record its messages and
// answer its questions, opened on that folder and shown, with the handles
// the tests reach for (the screen's controls, the timeline, a layer's row,
// a cell's point) and the user's moves they repeat (a key, a save, a drag).

#include <QApplication>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSize>
#include <QTest>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "SoundTestSupport.h"
#include "app/AppTestSupport.h"
#include "app/MainWindow.h"
#include "app/RecordingHost.h"
#include "controls/PopupMenu.h"
#include "controls/XoButton.h"
#include "document/Document.h"
#include "document/canvas/CanvasWidget.h"
#include "document/screen/DocumentScreen.h"
#include "document/screen/DocumentScreenState.h"
#include "document/screen/LayerRows.h"
#include "document/timeline/TimelineView.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"

namespace zt::apptest {

// ---- the project ----------------------------------------------------------------------------

// The canvas and data.txt of a project: its size, rate, background colour
// (as stored), the Background's drawing and any further data lines.
struct ProjectShape {
  int width = 320;
  int height = 240;
  QByteArray fps = "12.0";
  QByteArray backgroundColor = "4294967295";
  QColor backgroundDrawing = Qt::white;
  QByteArray moreData = {};
};

// A drawing layer: its description and `pngs` drawings of the canvas's size,
// clear until `paint` draws on drawing i.
struct LayerSpec {
  QByteArray name;
  QByteArray drawings;  // its drawing lines
  int pngs = 0;
  std::function<void(QImage &, int)> paint = {};
  QByteArray blend = "Normal";
  bool locked = false;
};

// A layer of `pngs` drawings, drawing i clear but for `block(i)` filled
// with `colour`.
inline LayerSpec blockLayer(const QByteArray &name, const QByteArray &drawings, int pngs, QColor colour,
                            std::function<QRect(int)> block) {
  return {.name = name, .drawings = drawings, .pngs = pngs, .paint = [colour, block](QImage &image, int i) {
            const QRect r = block(i);
            if (!r.isEmpty()) QPainter(&image).fillRect(r, colour);
          }};
}

inline QString layerFolder(const QString &project, qint64 layer) {
  return project + "/" + QString("%1").arg(layer, 4, 10, QLatin1Char('0'));
}

inline void writeLayer(const QString &folder, int index, const LayerSpec &layer, QSize canvas = {320, 240}) {
  const QString dir = layerFolder(folder, index);
  writeText(dir + "/layerData.txt", "layerName:" + layer.name + "\nlayerOpacity:100\nlayerBlendMode:" + layer.blend +
                                        "\nlayerClippingMask:false\nlayerLocked:" +
                                        (layer.locked ? "true" : "false") + "\n" + layer.drawings);
  for (int i = 0; i < layer.pngs; ++i) {
    QImage image(canvas, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    if (layer.paint) layer.paint(image, i);
    image.save(dir + QString("/%1.png").arg(i, 4, 10, QLatin1Char('0')));
  }
}

// data.txt, camera.txt and the Background of `shape`.
inline void writeProjectBase(const QString &folder, const ProjectShape &shape) {
  const QByteArray w = QByteArray::number(shape.width), h = QByteArray::number(shape.height);
  writeText(folder + "/data.txt", "appVersion:2.12\nosVersion:test\ncanvasWidth:" + w + "\ncanvasHeight:" + h +
                                      "\nframesPerSecond:" + shape.fps + "\nbackgroundColor:" +
                                      shape.backgroundColor + "\n" + shape.moreData);
  writeText(folder + "/camera.txt", "cameraWidth:" + w + "\ncameraHeight:" + h + "\n-1:0,0,100,0");
  writeLayer(folder, 0, "Background", "0000:0000:0:\n");
  QImage background(shape.width, shape.height, QImage::Format_ARGB32);
  background.fill(shape.backgroundDrawing);
  background.save(folder + "/0000/0000.png");
}

// The project of `shape` with `layers` as layers 1, 2... over the Background.
inline QString writeProject(const QString &folder, const ProjectShape &shape, const std::vector<LayerSpec> &layers) {
  writeProjectBase(folder, shape);
  for (size_t i = 0; i < layers.size(); ++i) writeLayer(folder, int(i) + 1, layers[i], {shape.width, shape.height});
  return folder;
}

// A sound layer at `index`: a one-second tone, its clip 12 frames from
// frame 0.
inline void writeToneLayer(const QString &folder, int index) {
  const QString dir = layerFolder(folder, index);
  writeText(dir + "/layerData.txt",
            "layerName:Sound\nlayerOpacity:100\naudio:tone.wav\nlayerLocked:false\n0000:0000:0:\n0001:0012:0:0\n");
  EXPECT_TRUE(test::makeTone(dir + "/tone.wav", 1.0));
}

// ---- the preferences ------------------------------------------------------------------------

// Puts the preference store back as it was, so the settings a test changes
// do not reach the tests that run after it.
struct PrefsSnapshot {
  QByteArray saved;
  bool existed = false;
  PrefsSnapshot() {
    QFile f(prefsFilePath());
    existed = f.open(QIODevice::ReadOnly);
    if (existed) saved = f.readAll();
  }
  ~PrefsSnapshot() {
    QFile f(prefsFilePath());
    if (existed && f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(saved);
    if (!existed) QFile::remove(prefsFilePath());
    reloadPrefs();
  }
  PrefsSnapshot(const PrefsSnapshot &) = delete;
  PrefsSnapshot &operator=(const PrefsSnapshot &) = delete;
};

using PrefList = std::vector<std::pair<QString, PrefValue>>;

// No linked layers and a timeline four rows high.
inline PrefList shortTimelinePrefs() {
  return {{"linksetting2", qint64(0)}, {"timelineheight2", 4.0}};
}

// ---- menus ----------------------------------------------------------------------------------

// An entry of the top-most open menu, by its caption or the text of a label
// in it; none if no menu opens within `timeoutMs`.
inline XoButtonWidget *menuEntry(const QString &text, int timeoutMs = 20000) {
  if (!QTest::qWaitFor([] { return !PopupMenu::openMenus().empty(); }, timeoutMs)) return nullptr;
  QWidget *menu = PopupMenu::openMenus().back();
  for (QWidget *child : menu->findChildren<QWidget *>()) {
    auto *w = dynamic_cast<XoButtonWidget *>(child);
    if (!w || !w->button || !w->isVisible()) continue;
    if (w->button->text == text) return w;
    if (QWidget *content = w->button->leftChild)
      for (QLabel *l : content->findChildren<QLabel *>())
        if (l->text() == text) return w;
  }
  return nullptr;
}

// ---- the window -----------------------------------------------------------------------------

struct WindowOptions {
  QSize size{1300, 820};
  PrefList prefs = {};         // saved before the window opens
  PrefList prefsOnClose = {};  // saved when it closes
  bool restorePrefs = false;   // the store goes back as it was after the window
  double timelineRows = 0;     // when set, the timeline's height in rows
  bool waitForSound = false;   // until the sound layers are mixed
  double timelineZoom = 0;     // when set, a frame's width in the timeline
  // Messages and questions (see RecordingHost); by default they get the
  // real message boxes.
  bool recordAlerts = false;
  bool answerQuestions = false;
  bool firstButtonWhenNoAnswer = false;
  // Closing: menus closed and the project's changes forgotten first.
  bool forgetChangesOnClose = false;
};

struct Window {
  std::optional<PrefsSnapshot> prefs;
  RecordingHost host;
  MainWindow window{host};
  std::shared_ptr<Document> doc;
  QString folder;
  WindowOptions options;

  explicit Window(const QString &project, WindowOptions opts = {}) : folder(project), options(std::move(opts)) {
    if (options.restorePrefs) prefs.emplace();
    host.recordAlerts = options.recordAlerts;
    host.answerQuestions = options.answerQuestions;
    host.firstButtonWhenNoAnswer = options.firstButtonWhenNoAnswer;
    if (!options.prefs.empty()) savePrefsNow(options.prefs);
    if (options.timelineRows > 0) TimelineView::timelineHeightPref = options.timelineRows;
    window.resize(options.size);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    doc = QCoro::waitFor(window.openProject(folder));
    settle();
    if (options.waitForSound && doc) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return !doc->mixingAudio; }, 60000));
      settle();
    }
    if (options.timelineZoom > 0 && doc) {
      doc->setTimelineZoom(options.timelineZoom, 0);
      settle();
    }
  }
  ~Window() {
    if (!options.prefsOnClose.empty()) savePrefsNow(options.prefsOnClose);
    if (options.forgetChangesOnClose) {
      PopupMenu::closeAll();
      settle();
      if (doc) doc->changed = false;
    }
  }
  Window(const Window &) = delete;
  Window &operator=(const Window &) = delete;

  DocumentScreen &c() { return window.documentScreen()->controls(); }
  TimelineView &tv() { return *window.timeline(); }
  QWidget *rows() { return window.timeline()->rows; }
  LayerRow *row(qint64 layer) {
    return dynamic_cast<LayerRow *>(doc->layers[size_t(layer)].rowControls.get());
  }

  // A point of a cell on the rows widget, `fx` of the way across it.
  QPoint cellPoint(qint64 layer, qint64 drawing, double fx = 0.5) {
    const QRectF b = tv().cellBox(layer, drawing);
    return QPoint(int(b.left() + b.width() * fx - tv().scrollX()), int(b.top() + 16 - tv().scrollY()));
  }
  // Clicks a cell and waits until it is the current one and what the click
  // queued has run.
  void clickCell(qint64 layer, qint64 drawing) {
    QTest::mouseClick(rows(), Qt::LeftButton, {}, cellPoint(layer, drawing));
    (void)QTest::qWaitFor(
        [&] { return doc->currentLayer == layer && doc->currentDrawing == drawing && pendingActions() == 0; },
        10000);
    settle();
  }
  // The pointer moved over the rows with the left button held.
  void moveTo(QPoint p) {
    QMouseEvent e(QEvent::MouseMove, p, rows()->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(rows(), &e);
    settle(2);
  }
  void drag(QPoint from, QPoint to) {
    QTest::mousePress(rows(), Qt::LeftButton, {}, from);
    settle();
    for (int i = 1; i <= 4; ++i) moveTo(from + (to - from) * i / 4);
    QTest::mouseRelease(rows(), Qt::LeftButton, {}, to);
    settle();
  }
  void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    window.activateWindow();
    QTest::keyClick(&window, k, m);
    settle();
  }
  // Ctrl+S, and the wait until the project is saved (or plainly is not).
  void save() {
    window.activateWindow();
    (void)QTest::qWaitForWindowActive(&window);
    QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
    settle(40);
    for (int i = 0; i < 400 && doc && doc->changed; ++i) settle(1);
  }

  QRgb rowsPixel(QPoint p) {
    return rows()->grab().toImage().convertToFormat(QImage::Format_ARGB32).pixel(p);
  }
  QRgb canvasPixel(QPoint offsetFromCentre = {}) {
    const QImage g = window.canvas()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    return g.pixel(g.rect().center() + offsetFromCentre) | 0xFF000000u;
  }
};

}  // namespace zt::apptest
