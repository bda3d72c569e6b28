// The About box and the licence page, driven through their own controls.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QTest>
#include <QTextBrowser>

#include "TestSupport.h"
#include "app/App.h"
#include "app/AppStart.h"
#include "app/AppTestSupport.h"
#include "app/HttpsTestServer.h"
#include "app/Licenses.h"
#include "app/MainApp.h"
#include "app/MainMenu.h"
#include "app/ShellEntryPoints.h"
#include "app/SiteSettings.h"
#include "app/TitleBar.h"
#include "app/dialogs/AboutDialog.h"
#include "controls/Popup.h"
#include "controls/Kit.h"
#include "controls/XoButton.h"
#include "model/ProjectFormat.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace about_dialog_test {

using namespace zt;
using apptest::RecordingOpener;
using apptest::settle;

using apptest::waitUntil;

// Renders the widget with its children, whether or not something else covers it in the window. To
// see which of two overlapping parts is on top, grab a common ancestor, as the licence test does
// with the root.
QImage grabbed(QWidget *w) {
  return w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// Starts a whole program for each test and finds the box and the licence page again through the
// root on every call, because both come and go while a test runs. A null result therefore also
// serves as the sign that one of them has closed.
struct AboutApp : ::testing::Test {
  std::unique_ptr<App> app;
  void SetUp() override {
    // Offline: no news, no update check.
    savePrefsNow({{"siteAddress", PrefValue(QString("https://zeltra.example/"))},
                  {"supportMail", PrefValue(QString("help@zeltra.example"))},
                  {"updateFeed", PrefValue(QString())}});
    // Started only after the preferences above are stored, so start-up reads these addresses and
    // the empty feed rather than the defaults.
    app = apptest::startApp();
    // A fatal failure here skips the test body but not TearDown, which copes with an empty `app`.
    ASSERT_TRUE(app);
    settle();
  }
  void TearDown() override {
    settle();
    app.reset();
    settle(2);
    // Restored once the program is gone, so it keeps the offline values for its whole life.
    savePrefsNow({{"siteAddress", PrefValue(QString::fromLatin1(kDefaultSiteAddress))},
                  {"supportMail", PrefValue(QString::fromLatin1(kDefaultSupportMail))},
                  {"updateFeed", PrefValue(QString::fromLatin1(kDefaultUpdateFeed))}});
  }
  // Null when no box is in the tree; a box that is merely hidden is still found, so `!about()`
  // means the object itself is gone.
  AboutDialog *about() const { return app->root()->findChild<AboutDialog *>(); }
  // Climbs from the widget itself through its parents to the nearest popup frame; null when `w` is
  // null or lies in none.
  PopupFrame *frameOf(QWidget *w) const {
    for (QWidget *p = w; p; p = p->parentWidget())
      if (auto *f = dynamic_cast<PopupFrame *>(p)) return f;
    return nullptr;
  }
  // Has to return void, since ASSERT_TRUE leaves a function with a plain return.
  void openAbout() {
    showAboutDialog(*app);
    ASSERT_TRUE(waitUntil([&] { return about() && about()->isVisible(); }));
    settle(2);
  }
  // The key goes straight to the widget given, whichever has the focus; the tests here pass the
  // popup frame.
  void pressEscape(QWidget *on) {
    QTest::keyClick(on, Qt::Key_Escape);
    settle(2);
  }
  QListWidget *components() const { return app->root()->findChild<QListWidget *>("licenseComponents"); }
  // Names in row order. Without a licence page the list is empty, so a comparison fails instead of
  // reaching through a null pointer.
  QStringList listedNames() const {
    QStringList names;
    if (QListWidget *list = components())
      for (int i = 0; i < list->count(); ++i) names << list->item(i)->text();
    return names;
  }
};

// The title follows the application version at the time of the call: "2.1.5" loses its third
// number, while "3.0" stays whole.
TEST(AboutTitle, FirstTwoNumbersAndThisPlatform) {
  for (auto [running, shown] : std::vector<std::pair<QString, QString>>{{"2.1.5", "2.1"}, {"3.0", "3.0"}}) {
    QCoreApplication::setApplicationVersion(running);
    EXPECT_EQ(AboutDialog::titleLine(), "Zeltra " + shown + " for Linux");
  }
  // The version belongs to the whole process, and NamesTheProgramsOwnVersion requires it to be
  // empty.
  QCoreApplication::setApplicationVersion(QString());
}

// The box: the title line, the maker's line, the two links with the hand
// cursor, the licences button; a tap on a link opens it and leaves the box
// up; Escape closes it; asking twice shows one box.
TEST_F(AboutApp, ShowsItsLinesAndOpensTheLinks) {
  RecordingOpener opener;
  QCoreApplication::setApplicationVersion("2.1.5");
  openAbout();
  // Cleared while the box is up: the title checked next must still say 2.1, as it was set when the
  // box opened.
  QCoreApplication::setApplicationVersion(QString());
  EXPECT_EQ(about()->findChild<QLabel *>("aboutTitle")->text(), QString("Zeltra 2.1 for Linux"));
  showAboutDialog(*app);
  settle(2);
  EXPECT_EQ(app->root()->findChildren<AboutDialog *>().size(), 1);
  PopupFrame *frame = frameOf(about());
  ASSERT_TRUE(frame);
  // 500 x 250 at the program's interface scale.
  EXPECT_EQ(frame->panel()->size(), QSize(kit::scaledPx(500), kit::scaledPx(250)));
  // What the panel shows: light text on its dark face.
  const QImage shot = grabbed(frame->panel());
  if (const QString keep = qEnvironmentVariable("ZELTRA_TEST_SHOTS"); !keep.isEmpty())
    grabbed(app->root()).save(keep + "/about.png");
  // Counts pixels with a grey value above 180 of 255. A panel that painted only its dark face
  // would have none, even with every label present and holding the right text.
  int light = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x)
      if (qGray(shot.pixel(x, y)) > 180) ++light;
  EXPECT_GT(light, 300);
  struct Case {
    const char *name;
    QString text, opened;
  };
  // The web link shows its address without scheme and final slash but opens it in full; the mail
  // link shows the bare address and opens it with "mailto:" in front.
  for (const Case &c : {Case{"aboutWeb", "zeltra.example", "https://zeltra.example/"},
                        Case{"aboutMail", "help@zeltra.example", "mailto:help@zeltra.example"}}) {
    auto *link = about()->findChild<QLabel *>(c.name);
    ASSERT_TRUE(link) << c.name;
    EXPECT_EQ(link->text(), c.text);
    EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor) << c.name;
    // Taken anew for each link, so the wait asks for one more opening than before: from 0 to 1 for
    // the web link, then from 1 to 2 for the mail link.
    const int before = opener.opened().size();
    QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());
    ASSERT_TRUE(waitUntil([&] { return opener.opened().size() == before + 1; })) << c.name;
    EXPECT_EQ(opener.opened().last(), c.opened);
    EXPECT_TRUE(about() && about()->isVisible()) << "the box stays up";
  }
  pressEscape(frame);
  EXPECT_TRUE(waitUntil([&] { return !about(); }));
  EXPECT_FALSE(PopupFrame::isUp(AboutDialog::key));
}

// Zeltra > About Zeltra, chosen in the menu bar: the box names the program's
// own version, not the version of the project files it writes.
TEST_F(AboutApp, NamesTheProgramsOwnVersion) {
  // With no application version set, the title has to come from the version built in, which is
  // what this test compares with.
  ASSERT_TRUE(QCoreApplication::applicationVersion().isEmpty());
  MenuBarView *menus = app->root()->titleBar()->menuBar();
  const QRect title = menus->titleRect("Zeltra");
  ASSERT_FALSE(title.isEmpty());
  QTest::mouseClick(menus, Qt::LeftButton, {}, title.center());
  QMenu *panel = menus->openPanel();
  ASSERT_TRUE(panel);
  ASSERT_TRUE(waitUntil([&] { return panel->isVisible(); }));
  QAction *entry = nullptr;
  // Found by object name, then clicked at its place in the panel, so the choice takes the mouse's
  // path rather than a direct trigger.
  for (QAction *a : panel->actions())
    if (a->objectName() == "About Zeltra") entry = a;
  ASSERT_TRUE(entry);
  QTest::mouseClick(panel, Qt::LeftButton, {}, panel->actionGeometry(entry).center());
  ASSERT_TRUE(waitUntil([&] { return about() && about()->isVisible(); }));
  settle(2);
  const QStringList built = QStringLiteral(ZELTRA_VERSION).split('.');
  // Guards the reads of `built[0]` and `built[1]` below.
  ASSERT_GE(built.size(), 2);
  QLabel *line = about()->findChild<QLabel *>("aboutTitle");
  ASSERT_TRUE(line && line->isVisible());
  EXPECT_EQ(line->text(), "Zeltra " + built[0] + "." + built[1] + " for Linux");
  EXPECT_FALSE(line->text().contains(QLatin1String(format::kCurrentFormatVersion)));
  if (const QString keep = qEnvironmentVariable("ZELTRA_TEST_SHOTS"); !keep.isEmpty())
    grabbed(app->root()).save(keep + "/about-version.png");
  pressEscape(frameOf(about()));
}

// The licence page lists every component once, however often the box was
// opened; each shows its texts; "Back" returns to the box.
TEST_F(AboutApp, LicencePageListsEachComponentOnce) {
  // Start-up registered the entries; a second registration adds nothing.
  addLicenses();
  // Compared as a whole list, so the order counts too, and a repeated or additional entry fails.
  const QStringList expected{"Qt",      "QCoro",      "zstd",    "zlib",
                             "libspng", "libdeflate", "libheif", "libxkbcommon",
                             "libxcb",  "FFmpeg",     "Roboto and Noto Sans Mono fonts"};
  // Entries that piled up with each opening would show from the second round on.
  for (int round = 0; round < 3; ++round) {
    openAbout();
    auto *button = about()->state.licensesButton.widget.data();
    ASSERT_TRUE(button);
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    ASSERT_TRUE(waitUntil([&] { return components() && components()->isVisible(); })) << round;
    EXPECT_EQ(listedNames(), expected) << round;
    // The page lies over the box.
    const QImage shot = grabbed(app->root());
    if (const QString keep = qEnvironmentVariable("ZELTRA_TEST_SHOTS"); !keep.isEmpty() && round == 0)
      shot.save(keep + "/licences.png");
    // The list's centre in root coordinates, to match the grab of the root, where whatever lies on
    // top supplies the pixel.
    const QPoint listAt = components()->mapTo(app->root(), components()->rect().center());
    EXPECT_NE(shot.pixel(listAt), 0xFF35383Cu);
    auto *back = app->root()->findChild<QWidget *>("licenseBack");
    ASSERT_TRUE(back);
    QTest::mouseClick(back, Qt::LeftButton, {}, back->rect().center());
    ASSERT_TRUE(waitUntil([&] { return !components(); })) << round;
    EXPECT_TRUE(about() && about()->isVisible()) << "back on the About box";
    // Closes the box as well, so the next round builds box and page afresh.
    pressEscape(frameOf(about()));
    ASSERT_TRUE(waitUntil([&] { return !about(); }));
  }
}

// One text view serves all components: choosing a row replaces what it shows, so each case clicks
// its row before reading.
TEST_F(AboutApp, EachComponentShowsItsOwnLicenceText) {
  openAbout();
  auto *button = about()->state.licensesButton.widget.data();
  QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
  ASSERT_TRUE(waitUntil([&] { return components() != nullptr; }));
  auto *text = app->root()->findChild<QTextBrowser *>("licenseText");
  ASSERT_TRUE(text);
  // A line that only the component's own copyright file holds.
  struct Case {
    QString name;
    QStringList holds;
  };
  // Names must equal the rows' texts exactly. An entry that covers more than one source has a
  // string for each, as the fonts do with Noto and Roboto.
  const std::vector<Case> cases{
      {"Qt", {"Upstream-Name: qtbase"}},
      {"QCoro", {"Upstream-Name: QCoro", "MIT"}},
      {"zstd", {"Upstream-Name: Zstd"}},
      {"zlib", {"Upstream-Name: zlib", "Jean-loup Gailly"}},
      {"libspng", {"Upstream-Name: libspng"}},
      {"libdeflate", {"Upstream-Name: libdeflate"}},
      {"libheif", {"Upstream-Name: libheif"}},
      {"libxkbcommon", {"http://xkbcommon.org/"}},
      {"libxcb", {"Bart Massey, Jamey Sharp, and Josh Triplett"}},
      {"FFmpeg", {"separately installed ffmpeg program", "Upstream-Name: FFmpeg"}},
      {"Roboto and Noto Sans Mono fonts", {"Upstream-Name: Noto", "Upstream-Name: Roboto"}},
  };
  for (const Case &c : cases) {
    const auto found = components()->findItems(c.name, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << c.name.toStdString();
    // The rectangle is in the viewport's coordinates, which is why the click goes to the viewport
    // and not to the list.
    const QRect row = components()->visualItemRect(found.first());
    QTest::mouseClick(components()->viewport(), Qt::LeftButton, {}, row.center());
    settle(1);
    // Searches the text without its markup, and goes on after a miss so that one run reports every
    // string that is lacking.
    for (const QString &h : c.holds)
      EXPECT_TRUE(text->toPlainText().contains(h, Qt::CaseInsensitive))
          << c.name.toStdString() << " lacks " << h.toStdString();
  }
}

}  // namespace about_dialog_test
