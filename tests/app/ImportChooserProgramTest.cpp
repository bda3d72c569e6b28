// The project chooser through the whole program: the started application
// with a project open, File > "Import project", the chooser's browser (the
// open project dimmed, the other one with its picture), a tap on the other
// project, the layer chooser, and the imported layer on the canvas and in
// the saved folder.

#include <gtest/gtest.h>

#include <QDir>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "TestSupport.h"
#include "app/App.h"
#include "app/AppStart.h"
#include "app/AppTestSupport.h"
#include "app/MainApp.h"
#include "app/MainMenu.h"
#include "app/MainWindow.h"
#include "app/ProgramOnProject.h"
#include "app/dialogs/ImportProjectDialog2.h"
#include "app/dialogs/ProjectBrowser.h"
#include "controls/Kit.h"
#include "controls/Shell.h"
#include "document/Document.h"
#include "document/canvas/CanvasWidget.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace import_chooser_program_test {

using namespace zt;

namespace {

using apptest::settle;
using apptest::writeText;

// 320 x 240 on white with one drawing layer of the given colour.
QString makeProject(const QString &folder, QColor colour, const QByteArray &layerName) {
  apptest::writeProjectBase(folder, "currentLayer:1\ncurrentDrawing:0\ncurrentFrame:0\n");
  apptest::writeLayer(folder, 1, layerName, "0000:0002:1:\n");
  apptest::writeFilledDrawing(folder + "/0001/0000.png", colour);
  return folder;
}

QImage grabbed(QWidget *w) {
  return w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

QRgb pictureCentre(const QImage &shot, QWidget *in, ProjectBrowserRow *row) {
  const double k = kit::interfaceScale();
  return shot.pixel(row->mapTo(in, QPoint(int(1 + 35 * k), row->height() / 2))) | 0xFF000000u;
}

}  // namespace

TEST(ImportChooserProgram, FileMenuChooserBrowserPickAndLayerChooser) {
  const QString place = test::freshDir("programchooser");
  const QString target = makeProject(place + "/Target.zt", Qt::transparent, "Ink");
  const QString source = makeProject(place + "/Source.zt", QColor(0, 0, 200), "Sky");
  savePrefsNow({{"importcurrentFolder", PrefValue(place)}, {"importsort", PrefValue(false)}});
  auto app = apptest::startApp();
  ASSERT_TRUE(app);
  settle();
  auto doc = QCoro::waitFor(app->openFromUrl(target));
  settle();
  ASSERT_TRUE(doc);
  auto *view = qobject_cast<MainWindow *>(app->viewOf(doc.get()));
  ASSERT_TRUE(view);

  // Acts on the chooser, then on the layer chooser, from timers: each runs
  // its own event loop inside the menu's command.
  QImage chooserShot;
  QStringList listed;
  QRgb targetPicture = 0, sourcePicture = 0;
  bool picked = false, layersDone = false;
  QTimer chooserTimer;
  chooserTimer.setInterval(50);
  QObject::connect(&chooserTimer, &QTimer::timeout, [&] {
    ImportProjectDialog *chooser = ImportProjectDialog::shown();
    if (!chooser || !chooser->isVisible() || !chooser->browser->setupDone || chooser->browser->busy) return;
    chooserTimer.stop();
    ProjectBrowser &b = *chooser->browser;
    for (const QString &e : b.entries) listed << lastPathComponent(e);
    chooserShot = grabbed(chooser);
    const auto rows = b.view->rows();
    if (rows.size() != 2) return;
    targetPicture = pictureCentre(chooserShot, chooser, rows[1]);
    sourcePicture = pictureCentre(chooserShot, chooser, rows[0]);
    // The open project takes no tap; the other one is picked.
    QTest::mouseClick(rows[1], Qt::LeftButton, {}, rows[1]->rect().center());
    QTest::mouseClick(rows[0], Qt::LeftButton, {}, rows[0]->rect().center());
    picked = true;
  });
  QTimer layerTimer;
  layerTimer.setInterval(50);
  QObject::connect(&layerTimer, &QTimer::timeout, [&] {
    ImportProjectDialog2 *layers = ImportProjectDialog2::shown();
    if (!layers || !layers->isVisible()) return;
    layerTimer.stop();
    const auto rows = layers->rowWidgets();
    if (!rows.empty()) QTest::mouseClick(rows[0], Qt::LeftButton, {}, rows[0]->rect().center());
    QTest::mouseClick(layers->frame->okayButton()->widget, Qt::LeftButton);
    layersDone = true;
  });
  chooserTimer.start();
  layerTimer.start();

  ASSERT_NO_FATAL_FAILURE(apptest::chooseFromFileMenu(*app, "Import project"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return picked && layersDone; }, 30000));
  settle(20);

  chooserShot.save(test::freshDir("programchooser-shot") + "/chooser.png");
  EXPECT_EQ(listed, (QStringList{"Source.zt", "Target.zt"}));
  // The other project's picture: its blue layer over white.
  EXPECT_EQ(sourcePicture, qRgb(0, 0, 200));
  // The open project's white picture at half opacity over the list's grey.
  EXPECT_NEAR(qRed(targetPicture), (255 + 0x48) / 2, 3);
  EXPECT_NEAR(qBlue(targetPicture), (255 + 0x51) / 2, 3);

  ASSERT_EQ(doc->layers.size(), 3u);
  EXPECT_EQ(doc->layers[2].name, "Sky");
  CanvasWidget *canvas = view->canvas();
  const QPointF middle = canvas->view().viewMatrix.map(QPointF(160, 120));
  EXPECT_EQ(grabbed(canvas).pixel(middle.toPoint()) | 0xFF000000u, qRgb(0, 0, 200));
  app->root()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(app->root()));
  // The document screen takes the keys.
  QTest::keyClick(view, Qt::Key_S, Qt::ControlModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !doc->changed; }, 20000));
  settle(40);
  EXPECT_TRUE(readTextFile(target + "/0002/layerData.txt").contains("layerName:Sky"));
  // The chosen project was only read.
  EXPECT_EQ(contentsOfDir(source), (QStringList{"0000", "0001", "camera.txt", "data.txt"}));
  doc.reset();
  app.reset();
  settle(2);
}

}  // namespace import_chooser_program_test
