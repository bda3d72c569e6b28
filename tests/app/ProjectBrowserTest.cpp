// The project chooser of the import and its project browser, driven with
// real clicks: what the rows show (pictures, names, the dimmed project being
// edited), sorting, opening folders and going back, picking a project, the
// stored place and sort order, the picture cache, and the name dialog of the
// new-folder button.

#include <gtest/gtest.h>
#include <sys/time.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <functional>

#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/MainWindow.h"
#include "app/RecordingHost.h"
#include "app/dialogs/ImportProjectDialog2.h"
#include "controls/Popup.h"
#include "app/dialogs/ProjectBrowser.h"
#include "app/dialogs/RenameProjectDialog.h"
#include "controls/Kit.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace project_browser_test {

using namespace zt;

namespace {

using apptest::writeText;

using apptest::RecordingHost;

// A 320 x 180 project whose picture is its background colour.
QString makeProject(const QString &folder, QRgb background) {
  writeText(folder + "/data.txt", QStringLiteral("appVersion:2.12\ncanvasWidth:320\ncanvasHeight:180\n"
                                                 "framesPerSecond:12\nbackgroundColor:%1\n")
                                      .arg(background)
                                      .toUtf8());
  writeText(folder + "/0000/layerData.txt", "layerName:Background\nlayerOpacity:100\n0000:0001:0:\n");
  return folder;
}

void setTime(const QString &path, qint64 secondsAgo) {
  const qint64 t = QDateTime::currentSecsSinceEpoch() - secondsAgo;
  struct timeval tv[2] = {{time_t(t), 0}, {time_t(t), 0}};
  ASSERT_EQ(utimes(QFile::encodeName(path).constData(), tv), 0);
}

void waitIdle(ProjectBrowser &b) {
  ASSERT_TRUE(QTest::qWaitFor([&] { return b.setupDone && b.busy == 0; }, 20000));
  QTest::qWait(20);
}

void click(QWidget *w) {
  ASSERT_TRUE(w && w->isVisible());
  QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
  apptest::waitOutButtonRelease();
}

QStringList names(const ProjectBrowser &b) {
  QStringList out;
  for (const QString &e : b.entries) out << lastPathComponent(e);
  return out;
}

// The colour in the middle of a row's 50 x 50 picture box, from the
// window's picture (what the screen shows around the row too).
QRgb pictureCentre(ProjectBrowserRow *row) {
  QWidget *window = row->window();
  const QImage g = window->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  const double k = kit::interfaceScale();
  return g.pixel(row->mapTo(window, QPoint(int(1 + 35 * k), row->height() / 2))) | 0xFF000000u;
}

struct Folders {
  QString root, films, a, b, sub;
  Folders() {
    root = test::freshDir("browserroot");
    films = root + "/Films";
    a = makeProject(films + "/A.zt", 0xFFFF0000u);
    b = makeProject(films + "/b.zt", 0xFF00FF00u);
    sub = films + "/Sub";
    QDir().mkpath(sub);
    QDir().mkpath(films + "/.hidden");
    writeText(films + "/notes.txt", "not a folder");
    setTime(a, 200);
    setTime(b, 300);
    setTime(sub, 100);
  }
};

}  // namespace

TEST(ProjectBrowser, TheChooserListsSortsOpensFoldersAndPicksAProject) {
  Folders f;
  savePrefsNow({{"importcurrentFolder", PrefValue(f.films)}, {"importsort", PrefValue(false)}});
  RecordingHost host;
  // b.zt is the project being edited: listed, dimmed, not pickable.
  ImportProjectDialog chooser(&host, f.b, nullptr);
  chooser.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&chooser));
  ProjectBrowser &br = *chooser.browser;
  waitIdle(br);
  ProjectBrowserView *view = br.view;
  EXPECT_EQ(names(br), (QStringList{"A.zt", "b.zt", "Sub"}));
  EXPECT_EQ(view->title()->text(), "Films");
  EXPECT_FALSE(br.newFolderButton.widget->isVisible());
  auto rows = view->rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(pictureCentre(rows[0]), 0xFFFF0000u);
  // Half opacity over the panel's 0xFF484C51.
  const QRgb dimmed = pictureCentre(rows[1]);
  EXPECT_NEAR(qGreen(dimmed), (255 + 0x4C) / 2, 3);
  EXPECT_NEAR(qRed(dimmed), 0x48 / 2, 3);
  // A plain folder shows the folder picture (yellow).
  const QRgb folder = pictureCentre(rows[2]);
  EXPECT_GT(qRed(folder), 200);
  EXPECT_LT(qBlue(folder), 150);

  // The project being edited takes no tap.
  click(rows[1]);
  EXPECT_FALSE(br.selectedIndex.has_value());
  EXPECT_TRUE(chooser.isVisible());

  // Newest first.
  click(br.sortByDateButton.widget);
  waitIdle(br);
  EXPECT_EQ(names(br), (QStringList{"Sub", "A.zt", "b.zt"}));
  EXPECT_TRUE(br.sortByDateButton.isTinted);
  EXPECT_FALSE(br.sortByNameButton.isTinted);
  EXPECT_TRUE(getPrefs("importsort", false));

  // Into the plain folder and back.
  click(view->rows()[0]);
  waitIdle(br);
  EXPECT_EQ(view->title()->text(), "Sub");
  EXPECT_TRUE(br.entries.isEmpty());
  EXPECT_EQ(getPrefs("importcurrentFolder", QString()), f.sub);
  click(br.backButton.widget);
  waitIdle(br);
  EXPECT_EQ(view->title()->text(), "Films");
  EXPECT_EQ(names(br), (QStringList{"Sub", "A.zt", "b.zt"}));

  // Pictures are cached under the settings folder by the entry's whole path.
  const QString cache = combinePath(libraryFolder(), "thumbnails") + f.a + ".png";
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(cache).isFile() && savingEmpty(); }, 20000));
  EXPECT_EQ(QImage(cache).pixel(25, 25), 0xFFFF0000u);
  EXPECT_GT(getPrefs("lastGotThumbnails", qint64(0)), QDateTime::currentMSecsSinceEpoch() - 60000);

  // A tap on a project picks it and closes the chooser.
  click(view->rows()[1]);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !chooser.isVisible(); }, 20000));
  EXPECT_EQ(chooser.chosen, f.a);
  EXPECT_TRUE(host.alerts.isEmpty());
}

TEST(ProjectBrowser, TheCacheIsUsedUntilTheProjectChanges) {
  Folders f;
  savePrefsNow({{"importcurrentFolder", PrefValue(f.films)}, {"importsort", PrefValue(false)}});
  RecordingHost host;
  auto first = std::make_unique<ImportProjectDialog>(&host, QString(), nullptr);
  first->show();
  waitIdle(*first->browser);
  const QString cache = combinePath(libraryFolder(), "thumbnails") + f.a + ".png";
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(cache).isFile() && savingEmpty(); }, 20000));
  first.reset();
  // A cache file newer than the project is shown as it is.
  QImage blue(50, 50, QImage::Format_ARGB32);
  blue.fill(Qt::blue);
  ASSERT_TRUE(blue.save(cache));
  {
    ImportProjectDialog again(&host, QString(), nullptr);
    again.show();
    waitIdle(*again.browser);
    EXPECT_EQ(pictureCentre(again.browser->view->rows()[0]), 0xFF0000FFu);
  }
  // The project changed after the cache was written: composed again, even
  // though other refreshes have finished since.
  QTest::qWait(20);
  makeProject(f.a, 0xFFFFFF00u);
  {
    ImportProjectDialog again(&host, QString(), nullptr);
    again.show();
    waitIdle(*again.browser);
    EXPECT_EQ(pictureCentre(again.browser->view->rows()[0]), 0xFFFFFF00u);
  }
}

TEST(ProjectBrowser, AStoredFolderThatIsGoneOpensAtItsNearestAncestorAndTheTopIsTheRoot) {
  Folders f;
  savePrefsNow(
      {{"importcurrentFolder", PrefValue(f.films + "/Gone/Deeper")}, {"importsort", PrefValue(false)}});
  RecordingHost host;
  {
    ImportProjectDialog chooser(&host, QString(), nullptr);
    chooser.show();
    waitIdle(*chooser.browser);
    EXPECT_EQ(chooser.browser->currentFolder(), f.films);
    EXPECT_EQ(names(*chooser.browser), (QStringList{"A.zt", "b.zt", "Sub"}));
  }
  // The top level is the root folder, whatever folder the program runs in
  // (stored as "/" once the artist went up to it).
  savePrefsNow({{"importcurrentFolder", PrefValue(QString("/"))}});
  const QString cwd = QDir::currentPath();
  QDir::setCurrent(f.films);
  ImportProjectDialog chooser(&host, QString(), nullptr);
  chooser.show();
  waitIdle(*chooser.browser);
  QDir::setCurrent(cwd);
  ProjectBrowser &br = *chooser.browser;
  EXPECT_EQ(br.currentFolder(), "/");
  EXPECT_EQ(br.view->title()->text(), "Zeltra");
  EXPECT_FALSE(br.backButton.widget->isVisible());
  EXPECT_TRUE(br.entries.contains("/tmp") || br.entries.contains("/usr"))
      << names(br).join(',').toStdString();
  EXPECT_FALSE(br.entries.contains("/A.zt"));
  // Going back at the top does nothing.
  QCoro::waitFor(br.goBack());
  EXPECT_EQ(br.currentFolder(), "/");
}

// Never used before, the browser starts where the other file panels do:
// the folder of the last project opened or saved ("recentfolder"; a
// project there gives its parent), else the documents or home folder.
TEST(ProjectBrowser, WithNoFolderOfItsOwnItStartsWhereTheFilePanelsStart) {
  Folders f;
  RecordingHost host;
  struct Case {
    const char *what;
    QString recent, expected;
  };
  const std::vector<Case> cases{
      {"a folder of projects", f.films, f.films},
      {"a project", f.a, f.films},
      {"a folder that is gone", f.films + "/Gone", QString()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    savePrefsNow({{"importcurrentFolder", PrefValue(QString())},
                  {"importsort", PrefValue(false)},
                  {"recentfolder", PrefValue(c.recent)}});
    // The documents folder, or the home folder.
    const QString expected = c.expected.isEmpty() ? ProjectSaveDialog::startFolder() : c.expected;
    if (c.expected.isEmpty()) {
      ASSERT_FALSE(expected.startsWith(f.films));
    }
    ImportProjectDialog chooser(&host, QString(), nullptr);
    chooser.show();
    waitIdle(*chooser.browser);
    EXPECT_EQ(chooser.browser->currentFolder(), expected);
    EXPECT_EQ(getPrefs("importcurrentFolder", QString()), expected);
  }
}

// A plain folder's name shows whole, dots and all; only a project's ".zt"
// is dropped. Folders that differ only after a dot are told apart on the
// screen, and sort by the names shown.
TEST(ProjectBrowser, RowsShowWholeFolderNamesAndDropOnlyTheProjectExtension) {
  const QString root = test::freshDir("browserdots");
  for (const char *plain : {"tmp.a1b2", "tmp.c3d4", "Walk.v2"}) QDir().mkpath(root + "/" + plain);
  makeProject(root + "/Walk.zt", 0xFFFF0000u);
  makeProject(root + "/Run.v3.zt", 0xFF00FF00u);
  savePrefsNow({{"importcurrentFolder", PrefValue(root)}, {"importsort", PrefValue(false)}});
  RecordingHost host;
  ImportProjectDialog chooser(&host, QString(), nullptr);
  chooser.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&chooser));
  ProjectBrowser &br = *chooser.browser;
  waitIdle(br);
  EXPECT_EQ(names(br), (QStringList{"Run.v3.zt", "tmp.a1b2", "tmp.c3d4", "Walk.zt", "Walk.v2"}));
  QStringList shown;
  for (const QString &e : br.entries) shown << ProjectBrowser::shownName(e);
  EXPECT_EQ(shown, (QStringList{"Run.v3", "tmp.a1b2", "tmp.c3d4", "Walk", "Walk.v2"}));
  // The two plain folders have the same picture: their rows differ only by
  // the names drawn.
  auto rows = br.view->rows();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_NE(rows[1]->grab().toImage(), rows[2]->grab().toImage());
  click(rows[4]);
  waitIdle(br);
  EXPECT_EQ(br.view->title()->text(), "Walk.v2");
}

TEST(ProjectBrowser, TheNewFolderButtonAsksForANameAndMakesTheFolder) {
  Folders f;
  savePrefsNow({{"importcurrentFolder", PrefValue(f.films)}, {"importsort", PrefValue(false)}});
  RecordingHost host;
  QWidget window;
  window.resize(800, 600);
  auto browser = ProjectBrowser::create(&host);
  auto *column = new QVBoxLayout(&window);
  browser->view->setParent(&window);
  column->addWidget(browser->view);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  waitIdle(*browser);
  ASSERT_TRUE(browser->newFolderButton.widget->isVisible());
  click(browser->newFolderButton.widget);
  RenameProjectDialog *dialog = RenameProjectDialog::shown();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->title->text(), "New folder");
  auto *frame = qobject_cast<QWidget *>(dialog->parentWidget()->parentWidget());
  auto *popup = static_cast<PopupFrame *>(frame);
  // The panel is 540 x 183.
  EXPECT_EQ(popup->panel()->size(), QSize(540, 183));
  QLineEdit *edit = dialog->findChild<QLineEdit *>();
  ASSERT_NE(edit, nullptr);

  struct Case {
    const char *typed;
    const char *alert;
  } refused[] = {
      {"", "Name is blank"},
      {"..", "\"..\" cannot be the name of a folder"},
      {".", "\".\" cannot be the name of a folder"},
      {"/", "\"/\" cannot be the name of a folder"},
      {"a/b", "\"a/b\" cannot be the name of a folder"},
      {"Sub", "\"Sub\" already exists"},
  };
  for (const Case &c : refused) {
    SCOPED_TRACE(c.typed);
    host.alerts.clear();
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, c.typed);
    click(popup->okayButton()->widget);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host.alerts.isEmpty(); }, 20000));
    EXPECT_EQ(host.alerts, QStringList{c.alert});
    EXPECT_TRUE(RenameProjectDialog::shown() && RenameProjectDialog::shown()->isVisible());
  }
  QStringList made = QDir(f.films).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
  made.sort();
  EXPECT_EQ(made, (QStringList{".hidden", "A.zt", "Sub", "b.zt"}));

  host.alerts.clear();
  edit->selectAll();
  QTest::keyClicks(edit, "Fresh");
  click(popup->okayButton()->widget);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !RenameProjectDialog::shown(); }, 20000));
  waitIdle(*browser);
  EXPECT_TRUE(host.alerts.isEmpty());
  EXPECT_TRUE(QFileInfo(f.films + "/Fresh").isDir());
  EXPECT_EQ(names(*browser), (QStringList{"A.zt", "b.zt", "Fresh", "Sub"}));
  // The new row is on the screen with the folder picture.
  ASSERT_EQ(browser->view->rows().size(), 4u);
  EXPECT_GT(qRed(pictureCentre(browser->view->rows()[2])), 200);
}

// A link in the picture cache (the "thumbnails" folder itself, a folder in
// it, the cache file) counts as no cache: the pictures are composed from
// the projects and shown, nothing is read through the link, and nothing is
// made or changed where it points.
TEST(ProjectBrowser, ALinkInThePictureCacheIsNeitherReadNorWrittenThrough) {
  const QString thumbnails = combinePath(libraryFolder(), "thumbnails");
  struct Case {
    const char *what;
    std::function<QString(const Folders &)> linkAt;  // where the link goes, in the cache
  } cases[] = {
      {"the thumbnails folder", [&](const Folders &) { return thumbnails; }},
      {"a folder in it", [&](const Folders &f) { return thumbnails + f.films; }},
      {"the cache file", [&](const Folders &f) { return thumbnails + f.a + ".png"; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Folders f;
    QDir(thumbnails).removeRecursively();
    QFile::remove(thumbnails);
    const QString outside = test::freshDir("outside");
    // Blue where the link points: read through the link, the red project
    // would show blue.
    QImage blue(50, 50, QImage::Format_ARGB32);
    blue.fill(Qt::blue);
    ASSERT_TRUE(blue.save(outside + "/A.zt.png"));
    const QString link = c.linkAt(f);
    ASSERT_TRUE(QDir().mkpath(deletingLastPathComponent(link)));
    ASSERT_TRUE(QFile::link(link.endsWith(".png") ? outside + "/A.zt.png" : outside, link));
    const QFileInfo before(outside + "/A.zt.png");
    savePrefsNow({{"importcurrentFolder", PrefValue(f.films)}, {"importsort", PrefValue(false)}});
    RecordingHost host;
    {
      ImportProjectDialog chooser(&host, QString(), nullptr);
      chooser.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&chooser));
      waitIdle(*chooser.browser);
      ASSERT_TRUE(QTest::qWaitFor([] { return savingEmpty(); }, 20000));
      EXPECT_EQ(names(*chooser.browser), (QStringList{"A.zt", "b.zt", "Sub"}));
      EXPECT_EQ(pictureCentre(chooser.browser->view->rows()[0]), 0xFFFF0000u);
      EXPECT_EQ(pictureCentre(chooser.browser->view->rows()[1]), 0xFF00FF00u);
    }
    // Where the link points holds only what the test put there, unchanged.
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"A.zt.png"});
    EXPECT_EQ(QImage(outside + "/A.zt.png").pixel(25, 25), 0xFF0000FFu);
    EXPECT_EQ(QFileInfo(outside + "/A.zt.png").lastModified(), before.lastModified());
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    QFile::remove(link);
  }
  QDir(thumbnails).removeRecursively();
}

}  // namespace project_browser_test
