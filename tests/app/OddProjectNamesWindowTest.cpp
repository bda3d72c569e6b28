// Project folders with names a user can give them on this system, opened,
// changed and saved through the window as a user does: a backslash, which
// is an ordinary character of a name here, and a name near the length a
// name may have.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include "TestSupport.h"
#include "app/App.h"
#include "app/DialogsTestSupport.h"
#include "app/ProjectScreenApp.h"
#include "app/HomeScreen.h"
#include "app/MainApp.h"
#include "app/MainWindow.h"
#include "controls/Shell.h"
#include "document/Document.h"
#include "document/canvas/CanvasWidget.h"
#include "utils/ActionQueue.h"
#include "utils/Utils.h"

namespace odd_project_names_window_test {

using namespace zt;
using namespace zt::apptest;

// 320 x 240 on white with one layer whose one drawing is filled with
// `colour`.
QString makeColouredProject(const QString &folder, const QColor &colour) {
  writeProjectBase(folder, "currentLayer:1\ncurrentDrawing:0\ncurrentFrame:0\n");
  writeLayer(folder, 1, "Layer 1", "0000:0001:0:\n");
  writeFilledDrawing(folder + "/0001/0000.png", colour);
  return folder;
}

QByteArray bytesOf(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Types `path` into the next file panel and takes it, once the panel shows.
QPointer<QTimer> typeIntoNextPanel(const QString &path, bool *typed) {
  QPointer<QTimer> timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, path, typed] {
    auto *panel = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
    if (!panel || !panel->isVisible()) return;
    auto *edit = panel->findChild<QLineEdit *>("fileNameEdit");
    if (!edit) return;
    // The panel selects the name it was given once it has read its folder,
    // which may come after the typing: a user types after that, and so
    // does this, once the panel answers what was typed.
    if (edit->text() != path) edit->setText(path);
    for (QAbstractItemView *list : panel->findChildren<QAbstractItemView *>()) list->clearSelection();
    if (QDir::cleanPath(panel->selectedFiles().value(0)) != QDir::cleanPath(path)) return;
    timer->stop();
    timer->deleteLater();
    *typed = true;
    QTest::keyClick(edit, Qt::Key_Return);
  });
  timer->start(10);
  return timer;
}

struct OddNames : ProjectScreenApp {
  void SetUp() override { QFile::remove(App::recentFilesPath()); }
  void idle() {
    waitFor([&] { return pendingActions() == 0 && Shell::instance()->freezeCount() == 0 && savingEmpty(); });
    settle();
  }
  // "Open project" on the home screen, and the path typed into its panel.
  void openByPanel(const QString &path) {
    ASSERT_EQ(app->currentRootScreen(), app->homeScreen()->view);
    bool typed = false;
    QPointer<QTimer> panel = typeIntoNextPanel(path, &typed);
    QTest::mouseClick(app->homeScreen()->openProjectButton.widget, Qt::LeftButton, {}, QPoint(125, 25));
    waitFor([&] { return typed && app->currentDocument && app->currentDocument->savedPath == path; });
    idle();
    if (panel) delete panel.data();
    EXPECT_TRUE(typed);
  }
  // Ctrl+W on the project's screen: back to the home screen.
  void closeProject(Document &d) {
    ASSERT_FALSE(d.changed);
    key(d, Qt::Key_W, Qt::ControlModifier);
    idle();
    EXPECT_EQ(app->currentRootScreen(), app->homeScreen()->view);
  }
};

bool dark(QRgb c) {
  return qRed(c) < 100 && qGreen(c) < 100 && qBlue(c) < 100;
}

// The entries of a folder, dot entries included.
QStringList entriesOf(const QString &folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                QDir::Name);
}

// A backslash is part of a name here: "back\slash.zt" opens as the project it
// is, and "x\y.zt" opens and saves itself, never the project "x/y.zt" beside
// it.
TEST_F(OddNames, ABackslashIsPartOfTheNameNeverASeparator) {
  const QString place = test::freshDir("backslash");
  const QString back = makeColouredProject(place + "/back\\slash.zt", Qt::red);
  const QString named = makeColouredProject(place + "/x\\y.zt", Qt::green);
  const QString other = makeColouredProject(place + "/x/y.zt", Qt::blue);
  const QByteArray otherDrawing = bytesOf(other + "/0001/0000.png");
  start();
  auto boxes = answerBoxes();
  struct Case {
    QString folder;
    QRgb colour;
  } cases[] = {{back, 0xFFFF0000u}, {named, 0xFF00FF00u}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.folder.toStdString());
    openByPanel(c.folder);
    ASSERT_TRUE(app->currentDocument);
    Document &d = *app->currentDocument;
    EXPECT_EQ(d.savedPath, c.folder);
    EXPECT_EQ(boxes->texts, QStringList());
    // The screen shows that project's own drawing.
    EXPECT_EQ(shownAt(d, 160, 60), c.colour);
    // A stroke, saved with Ctrl+S, lands in that project.
    stroke(d, 120);
    ASSERT_TRUE(d.changed);
    EXPECT_TRUE(dark(shownAt(d, 160, 120)));
    key(d, Qt::Key_S, Qt::ControlModifier);
    idle();
    EXPECT_FALSE(d.changed);
    EXPECT_EQ(boxes->texts, QStringList());
    const QImage saved = QImage(c.folder + "/0001/0000.png").convertToFormat(QImage::Format_ARGB32);
    EXPECT_TRUE(dark(saved.pixel(160, 120)));
    EXPECT_EQ(saved.pixel(160, 60), c.colour);
    EXPECT_TRUE(readTextFile(App::recentFilesPath()).contains(c.folder));
    // Nothing was made beside it: no copy, no folder named after a part.
    EXPECT_EQ(entriesOf(place), (QStringList{"back\\slash.zt", "x", "x\\y.zt"}));
    EXPECT_EQ(entriesOf(place + "/x"), QStringList{"y.zt"});
    closeProject(d);
  }
  // The project "x/y.zt" was never read into either, nor written.
  EXPECT_EQ(bytesOf(other + "/0001/0000.png"), otherDrawing);
}

// A project named with 120 two-byte letters (240 bytes, near the 255 a name
// may take) saves, saves as another such name, and opens again; the names
// the saves build beside it fit, and none is left behind.
TEST_F(OddNames, ALongNameSavesSavesAsAndOpensAgain) {
  const QString place = test::freshDir("longname");
  const QString first = place + "/" + QString(120, QChar(0xE9)) + ".zt";
  const QString second = place + "/" + QString(120, QChar(0xFC)) + ".zt";
  ASSERT_EQ(lastPathComponent(first).toUtf8().size(), 243);
  makeColouredProject(first, Qt::transparent);
  start();
  auto boxes = answerBoxes();
  openByPanel(first);
  ASSERT_TRUE(app->currentDocument);
  auto d = app->currentDocument;
  EXPECT_EQ(d->savedPath, first);

  // Save (Ctrl+S).
  stroke(*d, 60);
  key(*d, Qt::Key_S, Qt::ControlModifier);
  idle();
  EXPECT_EQ(boxes->texts, QStringList());
  EXPECT_FALSE(d->changed);
  EXPECT_GT(qAlpha(QImage(first + "/0001/0000.png").pixel(160, 60)), 200);
  EXPECT_EQ(entriesOf(place), QStringList{lastPathComponent(first)});

  // Save again over the saved project: the old version is moved aside under
  // a name built from the project's, then removed.
  stroke(*d, 120);
  key(*d, Qt::Key_S, Qt::ControlModifier);
  idle();
  EXPECT_EQ(boxes->texts, QStringList());
  EXPECT_GT(qAlpha(QImage(first + "/0001/0000.png").pixel(160, 120)), 200);
  EXPECT_EQ(entriesOf(place), QStringList{lastPathComponent(first)});

  // Save as (Ctrl+Shift+S) another long name, typed into the panel.
  stroke(*d, 180);
  bool typed = false;
  QPointer<QTimer> panel = typeIntoNextPanel(second, &typed);
  key(*d, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
  waitFor([&] { return typed && !d->changed; });
  idle();
  if (panel) delete panel.data();
  EXPECT_TRUE(typed);
  EXPECT_EQ(boxes->texts, QStringList());
  EXPECT_EQ(d->savedPath, second);
  EXPECT_GT(qAlpha(QImage(second + "/0001/0000.png").pixel(160, 180)), 200);
  // The first project kept what it had before the save as.
  EXPECT_EQ(qAlpha(QImage(first + "/0001/0000.png").pixel(160, 180)), 0);
  EXPECT_EQ(entriesOf(place), (QStringList{lastPathComponent(first), lastPathComponent(second)}));

  // Closed (Ctrl+W), both open again, with their strokes on the screen.
  closeProject(*d);
  d.reset();
  ASSERT_TRUE(app->openProjects.empty());
  for (const QString &folder : {first, second}) {
    SCOPED_TRACE(folder.toStdString());
    openByPanel(folder);
    ASSERT_TRUE(app->currentDocument);
    EXPECT_EQ(app->currentDocument->savedPath, folder);
    EXPECT_TRUE(dark(shownAt(*app->currentDocument, 160, 120)));
    EXPECT_EQ(boxes->texts, QStringList());
    closeProject(*app->currentDocument);
  }
  EXPECT_TRUE(readTextFile(App::recentFilesPath()).contains(second));
}

// A name longer than a name may be is refused by the save with a message
// that says so; the project stays open with its changes, and nothing is
// made in the folder.
TEST_F(OddNames, ANameTooLongForTheSystemIsRefusedWithAMessage) {
  const QString place = test::freshDir("toolong");
  const QString folder = makeColouredProject(place + "/Walk.zt", Qt::transparent);
  const QString tooLong = place + "/" + QString(130, QChar(0xE9)) + ".zt";
  start();
  auto boxes = answerBoxes();
  openByPanel(folder);
  ASSERT_TRUE(app->currentDocument);
  auto d = app->currentDocument;
  stroke(*d, 60);
  bool typed = false;
  QPointer<QTimer> panel = typeIntoNextPanel(tooLong, &typed);
  key(*d, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
  waitFor([&] { return typed && !boxes->texts.isEmpty(); });
  idle();
  if (panel) delete panel.data();
  ASSERT_EQ(boxes->texts.size(), 1);
  EXPECT_TRUE(boxes->texts[0].startsWith("Save failed! Try again\n\nThe name \""))
      << boxes->texts[0].toStdString();
  EXPECT_TRUE(boxes->texts[0].endsWith("\" is too long: a name takes at most 255 bytes."));
  EXPECT_TRUE(d->changed);
  EXPECT_EQ(d->savedPath, folder);
  EXPECT_TRUE(dark(shownAt(*d, 160, 60)));
  EXPECT_EQ(entriesOf(place), QStringList{"Walk.zt"});
  d->changed = false;
}

}  // namespace odd_project_names_window_test
