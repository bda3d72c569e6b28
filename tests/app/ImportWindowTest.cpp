// Import through the root window, driven with real events: the title bar's
// File menu entries, their open panels and the layer chooser, and files
// dropped on the window; what the canvas then shows and what Ctrl+S saves.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <map>

#include "TestSupport.h"
#include "app/App.h"
#include "app/AppTestSupport.h"
#include "app/MainApp.h"
#include "app/MainMenu.h"
#include "app/MainWindow.h"
#include "app/ProgramOnProject.h"
#include "app/ProjectScreenApp.h"
#include "app/TitleBar.h"
#include "app/dialogs/ImportProjectDialog2.h"
#include "controls/Kit.h"
#include "controls/Shell.h"
#include "controls/XoButton.h"
#include "controls/XoProgressBar.h"
#include "document/Document.h"
#include "document/canvas/CanvasWidget.h"
#include "document/timeline/TimelineView.h"
#include "media/ImportMediaSupport.h"
#include "timeline/Timing.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace import_window_test {

using namespace zt;

namespace {

using apptest::PanelAnswer;
using apptest::settle;
using apptest::TimerAnswer;
using apptest::writeText;

// 320 x 240 on white with one empty drawing layer, current.
QString makeProject(const QString &folder) {
  apptest::writeProjectBase(folder, "currentLayer:1\ncurrentDrawing:0\ncurrentFrame:0\n", "24.0");
  apptest::writeLayer(folder, 1, "Layer 1", "0000:0002:0:\n");
  apptest::writeFilledDrawing(folder + "/0001/0000.png");
  return folder;
}

class RecordingHost : public App {
 public:
  QStringList alerts;
  QCoro::Task<void> myalert(QString text, QString) override {
    alerts << text;
    co_return;
  }
};

QRgb besideCentre(QWidget *w, int dx) {
  const QImage g = w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  return g.pixel(g.width() / 2 + dx, g.height() / 2) | 0xFF000000u;
}

bool reddish(QRgb c) {
  return qRed(c) > 180 && qGreen(c) < 80 && qBlue(c) < 80;
}
bool bluish(QRgb c) {
  return qBlue(c) > 180 && qRed(c) < 80 && qGreen(c) < 80;
}

QStringList fileLines(const QString &path) {
  return readTextFile(path);
}

// The started application with the project open in its root.
struct Window {
  RecordingHost host;
  QString folder;
  std::shared_ptr<Document> doc;
  QByteArray layerData_;
  std::function<QString(const QString &)> make_;
  MainWindow &window;
  // `layerData`, when given, replaces the description of layer 1 before the
  // project opens; `make` writes the project into the folder it is given.
  explicit Window(const QString &name, const QByteArray &layerData = {},
                  std::function<QString(const QString &)> make = makeProject)
      : layerData_(layerData), make_(std::move(make)), window(start(name)) {}
  ~Window() {
    settle();
    doc.reset();
    QFile::remove(App::recentFilesPath());
  }
  MainWindow &start(const QString &name) {
    folder = make_(test::freshDir(name) + "/target.zt");
    if (!layerData_.isEmpty()) {
      writeText(folder + "/0001/layerData.txt", layerData_);
      apptest::writeFilledDrawing(folder + "/0001/0001.png");
    }
    host.exitHook = [](int) {};
    apptest::startOnScreen(host, {900, 733});
    doc = QCoro::waitFor(host.openFromUrl(folder));
    settle();
    return *qobject_cast<MainWindow *>(host.viewOf(doc.get()));
  }
  // Clicks an entry of the title bar's File menu; the queued command then
  // shows its panel.
  void chooseFromFileMenu(const QString &text) { apptest::chooseFromFileMenu(host, text); }
  void save() {
    host.root()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.root()));
    QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
    settle(40);
    EXPECT_FALSE(doc->changed);
  }
};

// Picks a project in the project chooser's browser with a tap on its row,
// once the browser has listed its folder; the chooser's picture is kept.
class ProjectAnswer : public QObject {
 public:
  explicit ProjectAnswer(const QString &name) : name_(name) {
    timer_.setInterval(50);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      ImportProjectDialog *chooser = ImportProjectDialog::shown();
      if (!chooser || !chooser->isVisible() || !chooser->browser->setupDone || chooser->browser->busy) return;
      const ProjectBrowser &b = *chooser->browser;
      for (ProjectBrowserRow *row : b.view->rows()) {
        if (lastPathComponent(b.entries.value(row->index())) != name_) continue;
        timer_.stop();
        shot = chooser->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        // The popup's panel the chooser is shown in.
        panelSize = chooser->parentWidget() ? chooser->parentWidget()->size() : chooser->size();
        rowAt = row->mapTo(chooser, QPoint(0, 0));
        rowSize = row->size();
        QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
        answered_ = true;
        return;
      }
    });
    timer_.start();
  }
  bool answered() const { return answered_; }
  QImage shot;
  QSize panelSize;
  QPoint rowAt;
  QSize rowSize;

 private:
  QString name_;
  QTimer timer_;
  bool answered_ = false;
};

// Acts on the layer chooser once it shows, from a timer for the same reason.
class ChooserAnswer : public QObject {
 public:
  explicit ChooserAnswer(std::function<void(ImportProjectDialog2 &)> act) : act_(std::move(act)) {
    timer_.setInterval(50);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      ImportProjectDialog2 *chooser = ImportProjectDialog2::shown();
      if (!chooser || !chooser->isVisible()) return;
      timer_.stop();
      act_(*chooser);
      answered_ = true;
    });
    timer_.start();
  }
  bool answered() const { return answered_; }

 private:
  std::function<void(ImportProjectDialog2 &)> act_;
  QTimer timer_;
  bool answered_ = false;
};

}  // namespace

TEST(ImportWindow, AnImageFromTheMenuFloatsOnTheCanvasAndIsSaved) {
  const QString media = test::freshDir("winimage");
  QImage green(100, 50, QImage::Format_ARGB32);
  green.fill(QColor(0, 200, 0));
  ASSERT_TRUE(green.save(media + "/leaf.png"));
  Window w("winimage");
  ASSERT_TRUE(w.doc);
  PanelAnswer answer(media + "/leaf.png");
  w.chooseFromFileMenu("Import image(s)");
  ASSERT_TRUE(QTest::qWaitFor([&] { return answer.answered(); }, 10000));
  settle();
  // A little off the centre, where the selection's pivot is drawn.
  const QRgb shown = besideCentre(w.window.canvas(), 20);
  EXPECT_TRUE(qGreen(shown) > 120 && qRed(shown) < 60 && qBlue(shown) < 60) << std::hex << shown;
  EXPECT_EQ(w.doc->currentTool, 3);
  // The brush puts the selection into the drawing.
  QTest::keyClick(&w.window, Qt::Key_B);
  settle();
  w.save();
  const QImage saved = QImage(w.folder + "/0001/0000.png").convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(saved.pixel(160, 120), qRgb(0, 200, 0));
  EXPECT_EQ(saved.pixel(111, 96), qRgb(0, 200, 0));
  EXPECT_EQ(qAlpha(saved.pixel(109, 120)), 0);
  EXPECT_EQ(qAlpha(saved.pixel(160, 94)), 0);
  EXPECT_TRUE(w.host.alerts.isEmpty()) << w.host.alerts.join('\n').toStdString();
}

TEST(ImportWindow, SeveralImagesFromTheMenuBecomeALayerInNaturalOrder) {
  const QString media = test::freshDir("winsequence");
  for (auto [name, colour] :
       {std::pair{"shot10.png", QColor(0, 0, 200)}, std::pair{"shot9.png", QColor(200, 0, 0)}}) {
    QImage img(320, 240, QImage::Format_ARGB32);
    img.fill(colour);
    ASSERT_TRUE(img.save(media + "/" + name));
  }
  Window w("winsequence");
  ASSERT_TRUE(w.doc);
  PanelAnswer answer("\"" + media + "/shot10.png\" \"" + media + "/shot9.png\"");
  w.chooseFromFileMenu("Import image(s)");
  ASSERT_TRUE(QTest::qWaitFor([&] { return answer.answered(); }, 10000));
  settle(20);
  ASSERT_EQ(w.doc->layers.size(), 3u);
  EXPECT_EQ(w.doc->layers[2].name, "shot9.png");
  EXPECT_TRUE(reddish(besideCentre(w.window.canvas(), 0)));
  w.save();
  EXPECT_TRUE(fileLines(w.folder + "/0002/layerData.txt").contains("layerName:shot9.png"));
  EXPECT_EQ(QImage(w.folder + "/0002/0000.png").pixel(5, 5), qRgb(200, 0, 0));
  EXPECT_EQ(QImage(w.folder + "/0002/0001.png").pixel(5, 5), qRgb(0, 0, 200));
}

TEST(ImportWindow, AVideoFromTheMenuBecomesFramesAndSound) {
  const QString media = test::freshDir("winvideo");
  ASSERT_TRUE(test::makeVideo(media + "/walk.mp4", 6, 160, 120, true));
  Window w("winvideo");
  ASSERT_TRUE(w.doc);
  PanelAnswer answer(media + "/walk.mp4");
  w.chooseFromFileMenu("Import video");
  ASSERT_TRUE(QTest::qWaitFor([&] { return answer.answered(); }, 10000));
  settle(20);
  ASSERT_EQ(w.doc->layers.size(), 4u);
  // The layers are recomposed in the background after the import.
  // The check below says what it found if the wait ran out.
  (void)QTest::qWaitFor([&] { return reddish(besideCentre(w.window.canvas(), -40)); }, 5000);
  EXPECT_TRUE(reddish(besideCentre(w.window.canvas(), -40)))
      << std::hex << besideCentre(w.window.canvas(), -40);
  EXPECT_TRUE(bluish(besideCentre(w.window.canvas(), 40))) << std::hex << besideCentre(w.window.canvas(), 40);
  w.save();
  EXPECT_TRUE(fileLines(w.folder + "/0002/layerData.txt").contains("layerName:walk.mp4"));
  EXPECT_TRUE(fileLines(w.folder + "/0002/layerData.txt").contains("0005:0001:1:"));
  EXPECT_TRUE(QFile::exists(w.folder + "/0002/0005.png"));
  const QStringList sound = fileLines(w.folder + "/0003/layerData.txt");
  EXPECT_TRUE(sound.contains("layerName:walk.mp4")) << sound.join('|').toStdString();
  EXPECT_TRUE(sound.contains("audio:audio.wav")) << sound.join('|').toStdString();
  EXPECT_TRUE(QFile::exists(w.folder + "/0003/audio.wav"));
  EXPECT_TRUE(w.host.alerts.isEmpty()) << w.host.alerts.join('\n').toStdString();
}

TEST(ImportWindow, ASoundFromTheMenuBecomesASoundLayer) {
  const QString media = test::freshDir("winaudio");
  ASSERT_TRUE(test::makeTone(media + "/tone.wav", 2.5));
  Window w("winaudio");
  ASSERT_TRUE(w.doc);
  PanelAnswer answer(media + "/tone.wav");
  w.chooseFromFileMenu("Import audio");
  ASSERT_TRUE(QTest::qWaitFor([&] { return answer.answered(); }, 10000));
  settle(20);
  ASSERT_EQ(w.doc->layers.size(), 3u);
  EXPECT_TRUE(w.doc->layers[2].isSoundLayer());
  // The drawing layers still show: white all over.
  EXPECT_EQ(besideCentre(w.window.canvas(), 0), qRgb(255, 255, 255));
  w.save();
  const QStringList sound = fileLines(w.folder + "/0002/layerData.txt");
  EXPECT_TRUE(sound.contains("0001:0060:0:0")) << sound.join('|').toStdString();
  EXPECT_EQ(test::read(w.folder + "/0002/tone.wav"), test::read(media + "/tone.wav"));
}

TEST(ImportWindow, LayersOfAnotherProjectThroughTheChooser) {
  const QString source = makeProject(test::freshDir("winsource") + "/source.zt");
  QImage blue(320, 240, QImage::Format_ARGB32);
  blue.fill(QColor(0, 0, 200));
  ASSERT_TRUE(blue.save(source + "/0001/0000.png"));
  writeText(source + "/0001/layerData.txt",
            "layerName:Sky\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\n"
            "layerLocked:false\n0000:0002:1:\n");
  Window w("winproject");
  ASSERT_TRUE(w.doc);
  // The project chooser's browser opens where it was left last time.
  savePrefsNow({{"importcurrentFolder", PrefValue(deletingLastPathComponent(source))},
                {"importsort", PrefValue(false)}});
  ProjectAnswer answer("source.zt");
  QSize shownSize;
  size_t listed = 0, first = 99;
  bool ticked = false;
  ChooserAnswer chooser([&](ImportProjectDialog2 &dialog) {
    shownSize = dialog.frame->panel()->size();
    const auto rows = dialog.rowWidgets();
    listed = rows.size();
    if (rows.empty()) return;
    // The topmost layer is listed first.
    first = rows[0]->index();
    QTest::mouseClick(rows[0], Qt::LeftButton, {}, rows[0]->rect().center());
    ticked = dialog.state().rows.size() > 1 && dialog.state().rows[1].ticked;
    QTest::mouseClick(dialog.frame->okayButton()->widget, Qt::LeftButton);
  });
  w.chooseFromFileMenu("Import project");
  ASSERT_TRUE(QTest::qWaitFor([&] { return answer.answered() && chooser.answered(); }, 10000));
  EXPECT_EQ(shownSize, QSize(736, 514));
  // The chooser showed the project's row with its picture: the blue layer
  // over the white background fills the 4:3 picture in the middle of the
  // 50 x 50 box; above and below it the list's grey shows through.
  ASSERT_FALSE(answer.shot.isNull());
  const double k = kit::interfaceScale();
  const QPoint centre = answer.rowAt + QPoint(int(1 + 35 * k), answer.rowSize.height() / 2);
  EXPECT_EQ(answer.shot.pixel(centre), qRgb(0, 0, 200));
  EXPECT_EQ(answer.shot.pixel(centre - QPoint(0, int(23 * k))), qRgb(0x48, 0x4C, 0x51));
  EXPECT_EQ(listed, 2u);
  EXPECT_EQ(first, 1u);
  EXPECT_TRUE(ticked);
  settle(20);
  ASSERT_EQ(w.doc->layers.size(), 3u);
  EXPECT_EQ(w.doc->layers[2].name, "Sky");
  EXPECT_EQ(besideCentre(w.window.canvas(), 0), qRgb(0, 0, 200));
  w.save();
  EXPECT_TRUE(fileLines(w.folder + "/0002/layerData.txt").contains("layerName:Sky"));
  EXPECT_EQ(QImage(w.folder + "/0002/0000.png").pixel(5, 5), qRgb(0, 0, 200));
}

TEST(ImportWindow, AVideoDroppedOnTheWindowBecomesALayerAndASoundLayer) {
  const QString media = test::freshDir("windrop");
  ASSERT_TRUE(test::makeVideo(media + "/drop.mov", 4, 160, 120, true));
  Window w("windrop");
  ASSERT_TRUE(w.doc);
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(media + "/drop.mov")});
  // The drop region around the window's content takes the drop.
  QWidget *region = w.window.centralWidget();
  const QPoint at = w.window.canvas()->mapTo(region, w.window.canvas()->rect().center());
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(region, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(region, &drop);
  EXPECT_TRUE(drop.isAccepted());
  settle(20);
  ASSERT_EQ(w.doc->layers.size(), 4u);
  EXPECT_EQ(w.doc->layers[2].name, "drop.mov");
  EXPECT_TRUE(w.doc->layers[3].isSoundLayer());
  // The check below says what it found if the wait ran out.
  (void)QTest::qWaitFor([&] { return reddish(besideCentre(w.window.canvas(), -40)); }, 5000);
  EXPECT_TRUE(reddish(besideCentre(w.window.canvas(), -40)));
  EXPECT_TRUE(bluish(besideCentre(w.window.canvas(), 40)));
  w.save();
  EXPECT_TRUE(fileLines(w.folder + "/0002/layerData.txt").contains("layerName:drop.mov"));
  EXPECT_TRUE(fileLines(w.folder + "/0003/layerData.txt").contains("layerName:drop.mov"));
  const QImage first = QImage(w.folder + "/0002/0000.png").convertToFormat(QImage::Format_ARGB32);
  EXPECT_TRUE(reddish(first.pixel(40, 120)));
  EXPECT_TRUE(bluish(first.pixel(280, 120)));
  // A project folder dropped opens the chooser; Cancel imports nothing.
  QMimeData folder;
  folder.setUrls({QUrl::fromLocalFile(w.folder)});
  ChooserAnswer cancel([](ImportProjectDialog2 &dialog) {
    QTest::mouseClick(dialog.frame->cancelButton()->widget, Qt::LeftButton);
  });
  QDragEnterEvent enterAgain(at, Qt::CopyAction, &folder, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(region, &enterAgain);
  QDropEvent again(QPointF(at), Qt::CopyAction, &folder, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(region, &again);
  ASSERT_TRUE(QTest::qWaitFor([&] { return cancel.answered(); }, 10000));
  settle();
  EXPECT_EQ(w.doc->layers.size(), 4u);
}

// Files of kinds no import reads, dropped with an image: the image floats
// on the canvas as a single dropped image does, and one message names the
// files that were not taken. Dropped alone they change nothing, and are
// named all the same.
TEST(ImportWindow, DroppedFilesOfOtherKindsAreNamed) {
  const QString media = test::freshDir("windropkinds");
  QImage green(100, 50, QImage::Format_ARGB32);
  green.fill(QColor(0, 200, 0));
  ASSERT_TRUE(green.save(media + "/leaf.png"));
  writeText(media + "/notes.txt", "shopping list\n");
  writeText(media + "/clip.mkv", "not read\n");
  QDir().mkpath(media + "/folder");
  Window w("windropkinds");
  ASSERT_TRUE(w.doc);
  QWidget *region = w.window.centralWidget();
  const QPoint at = w.window.canvas()->mapTo(region, w.window.canvas()->rect().center());
  auto dropOnCanvas = [&](const QStringList &names) {
    QMimeData data;
    QList<QUrl> urls;
    for (const QString &n : names) urls << QUrl::fromLocalFile(media + "/" + n);
    data.setUrls(urls);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(region, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(region, &drop);
    EXPECT_TRUE(drop.isAccepted());
  };
  const QString notTaken = "Not imported: only images, videos, sounds and projects can be imported.\n\n";

  dropOnCanvas({"notes.txt", "folder", "clip.mkv"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.host.alerts.isEmpty(); }, 10000));
  settle();
  EXPECT_EQ(w.host.alerts, QStringList{notTaken + "notes.txt\nfolder\nclip.mkv"});
  EXPECT_EQ(w.doc->layers.size(), 2u);
  EXPECT_FALSE(w.doc->changed);

  w.host.alerts.clear();
  dropOnCanvas({"notes.txt", "leaf.png", "clip.mkv"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.host.alerts.isEmpty(); }, 10000));
  settle();
  EXPECT_EQ(w.host.alerts, QStringList{notTaken + "notes.txt\nclip.mkv"});
  const QRgb shown = besideCentre(w.window.canvas(), 20);
  EXPECT_TRUE(qGreen(shown) > 120 && qRed(shown) < 60 && qBlue(shown) < 60) << std::hex << shown;
  EXPECT_EQ(w.doc->currentTool, 3);
  QTest::keyClick(&w.window, Qt::Key_B);
  settle();
  w.save();
  const QImage saved = QImage(w.folder + "/0001/0000.png").convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(saved.pixel(160, 120), qRgb(0, 200, 0));
}

namespace {

// Where something is drawn in a grab within `area`: the pixels far from
// the colour of the area's top left corner (the background there).
QRect inkIn(const QImage &g, const QRect &area) {
  const QRect a = area.intersected(g.rect());
  const QRgb bg = g.pixel(a.topLeft());
  QRect r;
  for (int y = a.top(); y <= a.bottom(); ++y)
    for (int x = a.left(); x <= a.right(); ++x) {
      const QRgb c = g.pixel(x, y);
      if (std::abs(qRed(c) - qRed(bg)) > 60 || std::abs(qGreen(c) - qGreen(bg)) > 60 ||
          std::abs(qBlue(c) - qBlue(bg)) > 60)
        r |= QRect(x, y, 1, 1);
    }
  return r;
}

// Where cream is drawn in a grab within `area`.
QRect creamIn(const QImage &g, const QRect &area) {
  const QRect a = area.intersected(g.rect());
  QRect r;
  for (int y = a.top(); y <= a.bottom(); ++y)
    for (int x = a.left(); x <= a.right(); ++x) {
      const QRgb c = g.pixel(x, y);
      if (std::abs(qRed(c) - 0xFF) <= 40 && std::abs(qGreen(c) - 0xF5) <= 40 &&
          std::abs(qBlue(c) - 0xD5) <= 40)
        r |= QRect(x, y, 1, 1);
    }
  return r;
}

}  // namespace

// At the interface scale 1.54 both choosers of "Import project" are drawn
// larger: their frames, the layer rows and the rows' names grow with the
// scale, a real click on a row's tick box ticks it (the grab shows the tick)
// and Okay imports the ticked layer, which is saved.
TEST(ImportWindow, AtTheLargerScaleTheChoosersGrowAndTakeClicksWhereTheyDraw) {
  const double k = 1.54;
  kit::setInterfaceScale(k);
  struct ScaleBack {
    ~ScaleBack() { kit::setInterfaceScale(1.0); }
  } scaleBack;
  const QString source = makeProject(test::freshDir("winscaledsource") + "/source.zt");
  writeText(source + "/0001/layerData.txt",
            "layerName:Sky\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\n"
            "layerLocked:false\n0000:0002:1:\n");
  Window w("winscaled");
  ASSERT_TRUE(w.doc);
  savePrefsNow({{"importcurrentFolder", PrefValue(deletingLastPathComponent(source))},
                {"importsort", PrefValue(false)}});
  ProjectAnswer answer("source.zt");
  QSize layersSize;
  int rowHeight = 0;
  QRect name, tickBefore, tickAfter;
  bool ticked = false;
  ChooserAnswer chooser([&](ImportProjectDialog2 &dialog) {
    layersSize = dialog.frame->panel()->size();
    const auto rows = dialog.rowWidgets();
    if (rows.empty() || rows[0]->index() != 1) return;
    ImportLayerRow *sky = rows[0];
    rowHeight = sky->height();
    // The tick box: 21 units square, 15.5 units in, in the row's middle.
    const QRect box = kit::pixelRect(QRectF(15.5, (53 - 1 - 21) / 2.0, 21, 21));
    // The row as the dialog shows it, on the list's background.
    auto shown = [&] {
      return dialog.grab(QRect(sky->mapTo(&dialog, QPoint(0, 0)), sky->size()))
          .toImage()
          .convertToFormat(QImage::Format_ARGB32);
    };
    QImage g = shown();
    // The name, right of the picture and above the divider line.
    name = inkIn(g, QRect(kit::scaledPx(8 + 36 + 8 + 40), 0, sky->width(), sky->height() - kit::scaledPx(2)));
    // Inside the box, clear of its outline: the check mark's cream.
    const QRect inside =
        box.adjusted(kit::scaledPx(5), kit::scaledPx(5), -kit::scaledPx(5), -kit::scaledPx(5));
    tickBefore = creamIn(g, inside);
    QTest::mouseClick(sky, Qt::LeftButton, {}, box.center());
    ticked = dialog.state().rows[1].ticked;
    g = shown();
    tickAfter = creamIn(g, inside);
    QTest::mouseClick(dialog.frame->okayButton()->widget, Qt::LeftButton);
  });
  w.chooseFromFileMenu("Import project");
  ASSERT_TRUE(QTest::qWaitFor([&] { return answer.answered() && chooser.answered(); }, 10000));
  // 736 x 514 units, to the pixel as the popup rounds them.
  for (const QSize &panel : {answer.panelSize, layersSize}) {
    EXPECT_NEAR(panel.width(), 1134, 1);
    EXPECT_NEAR(panel.height(), 792, 1);
  }
  EXPECT_EQ(rowHeight, 82);
  // The name "Sky" at 17 units: whole, in the row's middle, as tall as the
  // scaled face.
  ASSERT_FALSE(name.isEmpty());
  EXPECT_GE(name.height(), int(11 * k));
  EXPECT_GE(name.top(), 2);
  EXPECT_LE(name.bottom(), rowHeight - 3);
  EXPECT_NEAR(name.center().y(), rowHeight / 2.0, 0.15 * rowHeight);
  EXPECT_TRUE(tickBefore.isEmpty());
  EXPECT_TRUE(ticked);
  EXPECT_GE(tickAfter.width(), int(8 * k));
  settle(20);
  ASSERT_EQ(w.doc->layers.size(), 3u);
  EXPECT_EQ(w.doc->layers[2].name, "Sky");
  w.save();
  EXPECT_TRUE(fileLines(w.folder + "/0002/layerData.txt").contains("layerName:Sky"));
}

namespace {

// A green 100 x 50 picture and a one-second tone in `media`; the tone is
// imported into the window first, which leaves its sound layer current.
void importSoundBeforeAnImage(Window &w, const QString &media) {
  ASSERT_TRUE(test::makeTone(media + "/tone.wav", 1.0));
  QImage green(100, 50, QImage::Format_ARGB32);
  green.fill(QColor(0, 200, 0));
  ASSERT_TRUE(green.save(media + "/leaf.png"));
  ASSERT_TRUE(w.doc);
  PanelAnswer answer(media + "/tone.wav");
  w.chooseFromFileMenu("Import audio");
  ASSERT_TRUE(QTest::qWaitFor([&] { return answer.answered(); }, 10000));
  settle(20);
  ASSERT_TRUE(w.doc->layers[size_t(w.doc->currentLayer)].isSoundLayer());
}

void importImage(Window &w, const QString &path) {
  PanelAnswer answer(path);
  w.chooseFromFileMenu("Import image(s)");
  ASSERT_TRUE(QTest::qWaitFor([&] { return answer.answered(); }, 10000));
  settle(20);
}

}  // namespace

// Right after a sound import its sound layer is current: an image chosen
// next goes onto the drawing layer below it, where the saved drawing holds
// it.
TEST(ImportWindow, AnImageWithASoundLayerCurrentGoesOnTheNearestDrawingLayer) {
  const QString media = test::freshDir("winsoundimage");
  Window w("winsoundimage");
  ASSERT_NO_FATAL_FAILURE(importSoundBeforeAnImage(w, media));
  ASSERT_EQ(w.doc->layers.size(), 3u);
  ASSERT_EQ(w.doc->currentLayer, 2);
  ASSERT_NO_FATAL_FAILURE(importImage(w, media + "/leaf.png"));
  EXPECT_EQ(w.doc->currentLayer, 1);
  EXPECT_EQ(w.doc->currentTool, 3);
  const QRgb shown = besideCentre(w.window.canvas(), 20);
  EXPECT_TRUE(qGreen(shown) > 120 && qRed(shown) < 60 && qBlue(shown) < 60) << std::hex << shown;
  QTest::keyClick(&w.window, Qt::Key_B);
  settle();
  w.save();
  const QImage saved = QImage(w.folder + "/0001/0000.png").convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(saved.pixel(160, 120), qRgb(0, 200, 0));
  EXPECT_TRUE(QFile::exists(w.folder + "/0002/tone.wav"));
  EXPECT_TRUE(w.host.alerts.isEmpty()) << w.host.alerts.join('\n').toStdString();
}

// With every drawing layer locked there is nowhere to put the image: the
// artist is told, and nothing changes.
TEST(ImportWindow, AnImageWithNoDrawingLayerToTakeItIsRefusedWithAMessage) {
  const QString media = test::freshDir("winsoundlocked");
  Window w("winsoundlocked");
  ASSERT_NO_FATAL_FAILURE(importSoundBeforeAnImage(w, media));
  for (Layer &l : w.doc->layers)
    if (!l.isSoundLayer()) l.locked = true;
  const QRgb before = besideCentre(w.window.canvas(), 20);
  ASSERT_NO_FATAL_FAILURE(importImage(w, media + "/leaf.png"));
  ASSERT_EQ(w.host.alerts.size(), 1);
  EXPECT_TRUE(w.host.alerts[0].contains("sound layer")) << w.host.alerts[0].toStdString();
  EXPECT_EQ(besideCentre(w.window.canvas(), 20), before);
  EXPECT_TRUE(w.doc->layers[size_t(w.doc->currentLayer)].isSoundLayer());
}

// A picture chosen for a locked layer or for a cycle is not placed, and the
// artist is told why.
TEST(ImportWindow, AnImageForALockedLayerOrACycleIsRefusedWithAMessage) {
  const struct Case {
    const char *name;
    QByteArray layerData;
    const char *said;
  } cases[] = {
      {"winimagelocked",
       "layerName:Ink\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\nlayerLocked:true\n"
       "0000:0001:0:\n0001:0001:0:\n",
       "The image was not imported: the layer \"Ink\" is locked. Unlock it to place an image on it."},
      {"winimagecycle",
       "layerName:Ink\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\nlayerLocked:false\n"
       "0000:0001:0:\n0001:0002:0:CYCLE 1 0 0 100 FORWARD\n",
       "The image was not imported: the current drawing is a cycle, which repeats other drawings. Choose a "
       "drawing of its own to place an image on it."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString media = test::freshDir(c.name);
    QImage green(100, 50, QImage::Format_ARGB32);
    green.fill(QColor(0, 200, 0));
    ASSERT_TRUE(green.save(media + "/leaf.png"));
    Window w(c.name, c.layerData);
    ASSERT_TRUE(w.doc);
    ASSERT_EQ(w.doc->layers.size(), 2u);
    // The cell of the second drawing, as an artist picks it.
    if (std::string(c.name) == "winimagecycle") {
      const QRectF cell = w.window.timeline()->cellBox(1, 1);
      QWidget *rows = w.window.timeline()->rows;
      QTest::mouseClick(rows, Qt::LeftButton, {},
                        QPoint(int(cell.center().x() - w.window.timeline()->scrollX()),
                               int(cell.top() + 16 - w.window.timeline()->scrollY())));
      ASSERT_TRUE(QTest::qWaitFor([&] { return w.doc->currentDrawing == 1 && pendingActions() == 0; }, 10000));
      settle();
    }
    const QRgb before = besideCentre(w.window.canvas(), 20);
    const size_t steps = w.doc->history.actions().size();
    ASSERT_NO_FATAL_FAILURE(importImage(w, media + "/leaf.png"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.host.alerts.isEmpty() && pendingActions() == 0; }, 20000));
    settle();
    EXPECT_EQ(w.host.alerts, QStringList{c.said});
    EXPECT_NE(w.doc->currentTool, 3);
    EXPECT_EQ(besideCentre(w.window.canvas(), 20), before);
    EXPECT_EQ(w.doc->history.actions().size(), steps);
    EXPECT_FALSE(w.doc->changed);
  }
}

TEST(ImportWindow, ADamagedImageFromTheMenuIsRefusedWithAMessage) {
  const QString media = test::freshDir("windamaged");
  test::put(media + "/torn.png", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  Window w("windamaged");
  ASSERT_TRUE(w.doc);
  const QRgb before = besideCentre(w.window.canvas(), 20);
  PanelAnswer answer(media + "/torn.png");
  w.chooseFromFileMenu("Import image(s)");
  ASSERT_TRUE(QTest::qWaitFor([&] { return answer.answered(); }, 10000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.host.alerts.isEmpty(); }, 20000));
  settle();
  EXPECT_EQ(w.host.alerts,
            QStringList{"The image \"torn.png\" could not be read: it is damaged or not an image."});
  // Nothing was placed: no selection, the same canvas, the same layers.
  EXPECT_NE(w.doc->currentTool, 3);
  EXPECT_EQ(besideCentre(w.window.canvas(), 20), before);
  EXPECT_EQ(w.doc->layers.size(), 2u);
  EXPECT_FALSE(w.doc->changed);
}

TEST(ImportWindow, ALayerAboveAGapInTheFolderNumbersThroughTheChooser) {
  const QString source = makeProject(test::freshDir("wingapsource") + "/gap.zt");
  // Layers in folders 0001 and 0003, none in 0002.
  QImage blue(320, 240, QImage::Format_ARGB32);
  blue.fill(QColor(0, 0, 200));
  QDir().mkpath(source + "/0003");
  ASSERT_TRUE(blue.save(source + "/0003/0000.png"));
  writeText(source + "/0003/layerData.txt",
            "layerName:Sky\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\n"
            "layerLocked:false\n0000:0002:1:\n");
  Window w("wingap");
  ASSERT_TRUE(w.doc);
  savePrefsNow({{"importcurrentFolder", PrefValue(deletingLastPathComponent(source))},
                {"importsort", PrefValue(false)}});
  ProjectAnswer answer("gap.zt");
  size_t listed = 0;
  ChooserAnswer chooser([&](ImportProjectDialog2 &dialog) {
    const auto rows = dialog.rowWidgets();
    listed = rows.size();
    if (rows.empty()) return;
    // The topmost row is the layer of folder 0003.
    QTest::mouseClick(rows[0], Qt::LeftButton, {}, rows[0]->rect().center());
    QTest::mouseClick(dialog.frame->okayButton()->widget, Qt::LeftButton);
  });
  w.chooseFromFileMenu("Import project");
  ASSERT_TRUE(QTest::qWaitFor([&] { return answer.answered() && chooser.answered(); }, 10000));
  EXPECT_EQ(listed, 3u);
  settle(20);
  ASSERT_EQ(w.doc->layers.size(), 3u);
  EXPECT_EQ(w.doc->layers[2].name, "Sky");
  EXPECT_EQ(besideCentre(w.window.canvas(), 0), qRgb(0, 0, 200));
  w.save();
  EXPECT_TRUE(fileLines(w.folder + "/0002/layerData.txt").contains("layerName:Sky"));
  EXPECT_EQ(QImage(w.folder + "/0002/0000.png").pixel(5, 5), qRgb(0, 0, 200));
  EXPECT_TRUE(w.host.alerts.isEmpty()) << w.host.alerts.join('\n').toStdString();
}

namespace {

// A long video of small frames: 9000 frames of 64 x 48 at 100 fps.
bool makeLongVideo(const QString &path) {
  return test::runTool("ffmpeg", {"-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
                                  "testsrc=size=64x48:rate=100", "-t", "90", "-c:v", "libx264", "-preset",
                                  "ultrafast", "-pix_fmt", "yuv420p", path});
}

// 300 copies of one large image: a gradient of 1600 x 1200, slow to decode
// and fit onto the canvas. The paths, in order.
QStringList makeLongSequence(const QString &folder) {
  QImage img(1600, 1200, QImage::Format_ARGB32);
  for (int y = 0; y < img.height(); ++y) {
    auto *row = reinterpret_cast<QRgb *>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x) row[x] = qRgb(x % 256, y % 256, (x + y) % 256);
  }
  const QString first = folder + "/frame1.png";
  if (!img.save(first)) return {};
  QStringList paths{first};
  for (int i = 2; i <= 300; ++i) {
    const QString p = folder + "/frame" + QString::number(i) + ".png";
    if (!QFile::copy(first, p)) return {};
    paths << p;
  }
  return paths;
}

// Files dropped on the window's drop region, as from another program.
void dropOnWindow(MainWindow &window, const QStringList &paths) {
  QMimeData data;
  QList<QUrl> urls;
  for (const QString &p : paths) urls << QUrl::fromLocalFile(p);
  data.setUrls(urls);
  QWidget *region = window.centralWidget();
  const QPoint at = window.canvas()->mapTo(region, window.canvas()->rect().center());
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(region, &enter);
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(region, &drop);
  ASSERT_TRUE(drop.isAccepted());
}

QStringList entriesOf(const QString &folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// Escape while a long import is under way: it ends at once, the overlay
// goes, and the project is as it was: no layer, no folder in the working
// copy, nothing to undo, nothing to save, the canvas as before.
void escapeGivesUp(Window &w, const std::function<void()> &begin) {
  Document &d = *w.doc;
  const QString working = d.getWorkingPathOfThisProject();
  const QStringList before = entriesOf(working);
  const QImage canvasBefore = w.window.canvas()->grab().toImage();
  ASSERT_EQ(d.layers.size(), 2u);
  begin();
  // Under way: the overlay shows some progress over the window, and the
  // import still takes Escape (it does until its layer is being added). The
  // bar may be full by then: on a busy machine ffmpeg's progress comes in
  // bunches, and the frames it wrote are still to be taken in.
  auto stoppable = [&] {
    return hud().isVisible && hud().caption == "Importing..." && hud().fraction > 0 &&
           bool(w.host.escapeHandler);
  };
  ASSERT_TRUE(QTest::qWaitFor(stoppable, 120000)) << "no progress shown";
  const QImage during = w.host.root()->grab().toImage();
  const QPoint inBox = hud().mapTo(w.host.root(), hud().boxRect().topLeft().toPoint() + QPoint(6, 50));
  EXPECT_LT(qRed(during.pixel(inBox)), 60) << "no overlay on the window";
  ASSERT_TRUE(stoppable()) << "the import could no longer be given up when Escape came";
  QTest::keyClick(&w.window, Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !hud().isVisible && pendingActions() == 0; }, 60000));
  settle();
  EXPECT_EQ(Shell::instance()->freezeCount(), 0);
  EXPECT_EQ(d.layers.size(), 2u);
  EXPECT_FALSE(d.history.canUndo());
  EXPECT_FALSE(d.changed);
  EXPECT_EQ(entriesOf(working), before);
  EXPECT_FALSE(QFile::exists(tempFolder() + "/audio.wav"));
  EXPECT_TRUE(w.host.alerts.isEmpty()) << w.host.alerts.join('\n').toStdString();
  EXPECT_EQ(w.window.canvas()->grab().toImage(), canvasBefore);
  // The window takes keys again, and a save leaves the project as it was.
  w.save();
  EXPECT_FALSE(QFile::exists(w.folder + "/0002"));
  EXPECT_EQ(entriesOf(w.folder), entriesOf(working));
}

}  // namespace

TEST(ImportWindow, EscapeGivesUpALongVideoFromTheMenu) {
  const QString media = test::freshDir("wincancelvideo");
  ASSERT_TRUE(makeLongVideo(media + "/long.mp4"));
  Window w("wincancelvideo");
  ASSERT_TRUE(w.doc);
  PanelAnswer answer(media + "/long.mp4");
  escapeGivesUp(w, [&] { w.chooseFromFileMenu("Import video"); });
  EXPECT_TRUE(answer.answered());
}

TEST(ImportWindow, EscapeGivesUpALongImageSequenceDroppedOnTheWindow) {
  const QString media = test::freshDir("wincancelsequence");
  const QStringList images = makeLongSequence(media);
  ASSERT_EQ(images.size(), 300);
  Window w("wincancelsequence");
  ASSERT_TRUE(w.doc);
  // One image at a time, so the import lasts.
  w.doc->importWorkers = 1;
  escapeGivesUp(w, [&] { dropOnWindow(w.window, images); });
}

// "Import project" that brings no layer: Okay with no layer ticked, and a
// ".zt" folder without a project dropped and confirmed. Neither leaves an
// undo step or a "* " in the title, and Ctrl+Z afterwards has nothing of
// theirs to take back; the saved folder stays byte for byte.
TEST(ImportWindow, AnImportOfNoLayerLeavesNoStepAndNoChange) {
  const QString place = test::freshDir("winnone");
  const QString source = makeProject(place + "/source.zt");
  const QString empty = place + "/empty.zt";
  ASSERT_TRUE(QDir().mkpath(empty));
  Window w("winnonetarget");
  ASSERT_TRUE(w.doc);
  savePrefsNow({{"importcurrentFolder", PrefValue(place)}, {"importsort", PrefValue(false)}});
  ProjectPickerView *picker = w.host.root()->titleBar()->picker();
  ASSERT_TRUE(picker);
  auto files = [&] {
    std::map<QString, QByteArray> out;
    QDirIterator it(w.folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      QFile f(path);
      if (f.open(QIODevice::ReadOnly)) out[path] = f.readAll();
    }
    return out;
  };
  // Saved once, so that the folder holds what this program writes.
  w.save();
  const auto saved = files();
  ASSERT_TRUE(w.doc->history.actions().empty());
  ASSERT_FALSE(w.doc->changed);
  const QImage titleBefore = picker->grab().toImage();
  auto unchanged = [&](const char *what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(w.doc->layers.size(), 2u);
    EXPECT_TRUE(w.doc->history.actions().empty());
    EXPECT_FALSE(w.doc->history.canUndo());
    EXPECT_FALSE(w.doc->changed);
    EXPECT_FALSE(picker->texts().name.startsWith("* "));
    EXPECT_EQ(picker->grab().toImage(), titleBefore);
  };

  size_t listed = 99;
  {
    ProjectAnswer answer("source.zt");
    ChooserAnswer okay([&](ImportProjectDialog2 &dialog) {
      listed = dialog.rowWidgets().size();
      QTest::mouseClick(dialog.frame->okayButton()->widget, Qt::LeftButton);
    });
    w.chooseFromFileMenu("Import project");
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.answered() && okay.answered(); }, 10000));
    ASSERT_TRUE(
        QTest::qWaitFor([] { return !ImportProjectDialog2::shown() && pendingActions() == 0; }, 10000));
    settle(20);
  }
  EXPECT_EQ(listed, 2u);
  unchanged("no layer ticked");

  {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(empty)});
    QWidget *region = w.window.centralWidget();
    const QPoint at = w.window.canvas()->mapTo(region, w.window.canvas()->rect().center());
    ChooserAnswer okay([&](ImportProjectDialog2 &dialog) {
      listed = dialog.rowWidgets().size();
      QTest::mouseClick(dialog.frame->okayButton()->widget, Qt::LeftButton);
    });
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(region, &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(region, &drop);
    ASSERT_TRUE(QTest::qWaitFor([&] { return okay.answered(); }, 10000));
    ASSERT_TRUE(
        QTest::qWaitFor([] { return !ImportProjectDialog2::shown() && pendingActions() == 0; }, 10000));
    settle(20);
  }
  EXPECT_EQ(listed, 0u);
  unchanged("a folder without a project");

  w.host.root()->activateWindow();
  QTest::keyClick(&w.window, Qt::Key_Z, Qt::ControlModifier);
  settle(20);
  unchanged("Ctrl+Z");
  w.save();
  QStringList changed;
  const auto now = files();
  for (const auto &[path, bytes] : now)
    if (!saved.count(path) || saved.at(path) != bytes) changed << path;
  for (const auto &[path, bytes] : saved)
    if (!now.count(path)) changed << path;
  EXPECT_TRUE(changed.isEmpty()) << changed.join(", ").toStdString();
}

namespace {

// "Layer 1" of three drawings four frames long, all transparent, its second
// drawing current at frame 7 of the 12.
QString makeLaterFrameProject(const QString &folder) {
  apptest::writeProjectBase(folder, "currentLayer:1\ncurrentDrawing:1\ncurrentFrame:6\n", "24.0");
  apptest::writeLayer(folder, 1, "Layer 1", "0000:0004:0:\n0001:0004:0:\n0002:0004:0:\n");
  for (int i = 0; i < 3; ++i)
    apptest::writeFilledDrawing(folder + QString("/0001/%1.png").arg(i, 4, 10, QChar('0')));
  return folder;
}

bool darkAndOpaque(QRgb c) {
  return qAlpha(c) > 200 && qRed(c) < 100 && qGreen(c) < 100 && qBlue(c) < 100;
}

struct FromLaterFrame {
  const char *what;
  // Brings the material of `media` in through the window's File menu.
  std::function<void(Window &, const QString &media)> import;
  qint64 frame;            // the playhead afterwards (the counter shows one more)
  qint64 layer, drawing;   // the current cell afterwards
  const char *strokeFile;  // the saved drawing that holds the stroke
  const char *otherFile;   // a drawing of the same layer that must not
};

// Waits until a panel or chooser the menu brought up was answered and what
// it started has ended.
void importedWith(Window &w, const char *entry, TimerAnswer &answer) {
  w.chooseFromFileMenu(entry);
  ASSERT_TRUE(QTest::qWaitFor([&] { return answer.answered(); }, 20000)) << entry;
  ASSERT_TRUE(QTest::qWaitFor([] { return !ImportProjectDialog2::shown() && pendingActions() == 0; }, 60000));
  settle(20);
}

}  // namespace

// From frame 7, each import that brings a layer puts the playhead on frame
// 1 with the new layer's first drawing current, and an image placed on the
// current drawing leaves the playhead where it was: either way the cell the
// status line names lies under the playhead, and a stroke drawn at once,
// then saved, is in the drawing the canvas showed at the frame the counter
// named. "Import project" also opens its browser where the projects are
// (the folder the project panels start in) without a folder of its own.
TEST(ImportWindow, AfterAnImportFromALaterFrameTheStrokeLandsInTheDrawingUnderThePlayhead) {
  const std::vector<FromLaterFrame> cases{
      {"Import project",
       [](Window &w, const QString &media) {
         const QString source = media + "/Projects/source.zt";
         apptest::writeProjectBase(source, "currentLayer:1\ncurrentDrawing:0\ncurrentFrame:0\n", "24.0");
         apptest::writeLayer(source, 1, "Sky", "0000:0003:0:\n0001:0003:0:\n");
         apptest::writeFilledDrawing(source + "/0001/0000.png");
         apptest::writeFilledDrawing(source + "/0001/0001.png");
         // Where an earlier open left the project panels; the browser has
         // no folder of its own yet.
         savePrefsNow({{"recentfolder", PrefValue(media + "/Projects")},
                       {"importcurrentFolder", PrefValue(QString())},
                       {"importsort", PrefValue(false)}});
         apptest::ImportAnswers answers("source.zt", {1});
         importedWith(w, "Import project", answers);
         EXPECT_EQ(getPrefs("importcurrentFolder", QString()), media + "/Projects");
       },
       0, 2, 0, "0002/0000.png", "0002/0001.png"},
      {"Import image(s), several",
       [](Window &w, const QString &media) {
         for (const char *name : {"shot1.png", "shot2.png"}) apptest::writeFilledDrawing(media + "/" + name);
         PanelAnswer answer("\"" + media + "/shot1.png\" \"" + media + "/shot2.png\"");
         importedWith(w, "Import image(s)", answer);
       },
       0, 2, 0, "0002/0000.png", "0002/0001.png"},
      {"Import video",
       [](Window &w, const QString &media) {
         ASSERT_TRUE(test::makeVideo(media + "/walk.mp4", 6, 160, 120, false));
         PanelAnswer answer(media + "/walk.mp4");
         importedWith(w, "Import video", answer);
       },
       0, 2, 0, "0002/0000.png", "0002/0001.png"},
      {"Import image(s), one",
       [](Window &w, const QString &media) {
         QImage green(100, 50, QImage::Format_ARGB32);
         green.fill(QColor(0, 200, 0));
         ASSERT_TRUE(green.save(media + "/leaf.png"));
         PanelAnswer answer(media + "/leaf.png");
         importedWith(w, "Import image(s)", answer);
       },
       6, 1, 1, "0001/0001.png", "0001/0000.png"},
  };
  for (const FromLaterFrame &c : cases) {
    SCOPED_TRACE(c.what);
    const QString media = test::freshDir("winlater");
    Window w("winlatertarget", {}, makeLaterFrameProject);
    ASSERT_TRUE(w.doc);
    ASSERT_EQ(w.doc->playhead, 6);
    c.import(w, media);
    if (::testing::Test::HasFatalFailure()) return;
    Document &d = *w.doc;
    const auto *status = w.window.findChild<QLabel *>("timingStatus");
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->text().startsWith(QString("Frame: %1/%2    Drawing %3 of layer %4")
                                              .arg(c.frame + 1)
                                              .arg(d.movieLength)
                                              .arg(c.drawing + 1)
                                              .arg(c.layer)))
        << status->text().toStdString();
    EXPECT_EQ(d.playhead, c.frame);
    ASSERT_EQ(d.currentLayer, c.layer);
    EXPECT_EQ(d.currentDrawing, c.drawing);
    EXPECT_EQ(timing::drawingAtFrame(d.layers[size_t(c.layer)], d.playhead), c.drawing);

    // The brush (it also puts a placed image down), then a stroke below the
    // middle, clear of a placed image; the canvas shows it.
    QTest::keyClick(&w.window, Qt::Key_B);
    settle();
    CanvasWidget *canvas = w.window.canvas();
    apptest::ProjectScreenApp::dragAcross(canvas, 200);
    settle(20);
    const QPoint shownAt = canvas->view().viewMatrix.map(QPointF(160, 200)).toPoint();
    EXPECT_TRUE(
        darkAndOpaque(canvas->grab().toImage().convertToFormat(QImage::Format_ARGB32).pixel(shownAt)));
    w.save();
    const QImage stroked = QImage(w.folder + "/" + c.strokeFile).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(stroked.isNull()) << c.strokeFile;
    EXPECT_TRUE(darkAndOpaque(stroked.pixel(160, 200))) << std::hex << stroked.pixel(160, 200);
    const QImage other = QImage(w.folder + "/" + c.otherFile).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(other.isNull()) << c.otherFile;
    EXPECT_FALSE(darkAndOpaque(other.pixel(160, 200))) << c.otherFile << " took the stroke";
    EXPECT_TRUE(w.host.alerts.isEmpty()) << w.host.alerts.join('\n').toStdString();
  }
}

}  // namespace import_window_test
