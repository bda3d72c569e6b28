// The news message on the home screen and the update check, against a local
// HTTPS server: what is fetched, what shows, which links reach the browser.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QMutex>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QTextTable>
#include <cmath>

#include "TestSupport.h"
#include "app/App.h"
#include "app/AppStart.h"
#include "app/AppTestSupport.h"
#include "app/HomeScreen.h"
#include "app/HttpsTestServer.h"
#include "app/MainApp.h"
#include "app/Message.h"
#include "app/ShellEntryPoints.h"
#include "app/SiteSettings.h"
#include "app/Updater.h"
#include "controls/Kit.h"
#include "controls/XoButton.h"
#include "document/Document.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace news_test {

using namespace zt;
using apptest::HttpsTestServer;
using apptest::RecordingOpener;
using apptest::settle;

using apptest::waitUntil;

// Hands a marker page to the opener after whatever came before it, and waits
// until the marker has arrived: an opener that an earlier tap started has
// had its turn by then. The pages opened since `before`, the marker left out.
QStringList openedUpToAMarker(const RecordingOpener &opener, int before) {
  static int markers = 0;
  const QString marker = QStringLiteral("https://example.org/marker%1").arg(++markers);
  EXPECT_TRUE(openInBrowser(QUrl(marker)));
  EXPECT_TRUE(waitUntil([&] { return opener.opened().contains(marker); })) << "the marker never arrived";
  QStringList since = opener.opened().mid(before);
  since.removeAll(marker);
  return since;
}

// The messages the program logs while this lives, kept as well as passed on.
struct LoggedLines {
  LoggedLines() {
    current() = this;
    previous_ = qInstallMessageHandler(&LoggedLines::take);
  }
  ~LoggedLines() {
    qInstallMessageHandler(previous_);
    current() = nullptr;
  }
  bool has(const QString &start) const {
    QMutexLocker lock(&mutex_);
    for (const QString &line : lines_)
      if (line.startsWith(start)) return true;
    return false;
  }
  void clear() {
    QMutexLocker lock(&mutex_);
    lines_.clear();
  }

 private:
  static LoggedLines *&current() {
    static LoggedLines *c = nullptr;
    return c;
  }
  static void take(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    LoggedLines *self = current();
    if (!self) return;
    {
      QMutexLocker lock(&self->mutex_);
      self->lines_ << text;
    }
    if (self->previous_) self->previous_(type, context, text);
  }
  QtMessageHandler previous_ = nullptr;
  mutable QMutex mutex_;
  QStringList lines_;
};

QImage grabbed(QWidget *w) {
  return w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// Pixels of `area` (in `shot`) that are not the home screen's background.
int drawnPixels(const QImage &shot, const QRect &area) {
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (shot.rect().contains(x, y) && shot.pixel(x, y) != 0xFF222222u) ++n;
  return n;
}

// Where each link of the shown message lies, in the view's viewport.
QMap<QString, QPoint> linkPositions(MessageView *view) {
  QMap<QString, QPoint> at;
  QTextDocument *doc = view->document();
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      if (!f.charFormat().isAnchor()) continue;
      QTextCursor c(doc);
      c.setPosition(f.position() + f.length() / 2);
      at[f.charFormat().anchorHref()] = view->cursorRect(c).center();
    }
  return at;
}

const QByteArray kMessage =
    "<p>Zeltra news: <b>version 3 is out</b>.</p>"
    "<p><a href=\"https://example.org/page\">web</a> <a href=\"http://example.org/plain\">plain</a> "
    "<a href=\"guide.html\">guide</a></p>"
    "<p><a href=\"mailto:someone@example.org\">mail</a> <a href=\"file:///etc/hostname\">file</a> "
    "<a href=\"javascript:alert(1)\">script</a> <a href=\"ftp://example.org/x\">ftp</a></p>"
    "<img src=\"pic.png\"><img src=\"/other/pic2.png\"><img "
    "src=\"file:///usr/share/pixmaps/debian-logo.png\">"
    "<link rel=\"stylesheet\" href=\"style.css\">";

struct NewsApp : ::testing::Test {
  std::unique_ptr<App> app;
  HttpsTestServer server;
  void SetUp() override {
    ASSERT_TRUE(server.start()) << "openssl is needed to make the test's certificate";
    server.answers["/message.html"] = {200, kMessage};
    savePrefsNow({{"siteAddress", PrefValue(server.base())}, {"updateFeed", PrefValue(QString())}});
    Message::messageLoaded = false;
    Message::messageHtml.clear();
    Message::limits = FetchLimits{};
  }
  void start() {
    app = apptest::startApp();
    ASSERT_TRUE(app);
    settle();
  }
  void TearDown() override {
    settle();
    app.reset();
    settle(2);
    Message::messageLoaded = false;
    Message::messageHtml.clear();
    Message::limits = FetchLimits{};
    savePrefsNow({{"siteAddress", PrefValue(QString::fromLatin1(kDefaultSiteAddress))},
                  {"updateFeed", PrefValue(QString::fromLatin1(kDefaultUpdateFeed))}});
  }
  HomeScreenView *home() const { return app->homeScreen()->view; }
  MessageView *message() const { return home()->messageView(); }
  // Runs one fetch to its end, as the close of the last project does.
  void fetchAgain() {
    auto fetch = Message::loadMessage();
    QCoro::waitFor(fetch);
    settle(2);
  }
  // The box's area in the root's picture, and whether the message shows there.
  int drawnInBox() {
    const QRect box(home()->mapTo(app->root(), message()->geometry().topLeft()), message()->size());
    return drawnPixels(grabbed(app->root()), box);
  }
};

// The served fragment shows in a 600-wide box above the buttons, centred,
// reaching down to 64 above the middle; the buttons stay where they were.
TEST_F(NewsApp, ServedMessageShowsInItsBoxAboveTheButtons) {
  start();
  ASSERT_TRUE(waitUntil([&] { return message()->isVisible(); })) << "the message never showed";
  EXPECT_TRUE(Message::messageLoaded);
  EXPECT_EQ(server.asked.value(0), QString("/message.html"));
  const QRect box = message()->geometry();
  const QRect open = app->homeScreen()->openProjectButton.widget->geometry();
  // 600 wide, 10 from the top and 64 above the middle, at the program's
  // interface scale.
  const double s = kit::interfaceScale();
  EXPECT_EQ(box.width(), int(600 * s));
  EXPECT_NEAR(box.center().x(), home()->width() / 2, 1);
  EXPECT_EQ(box.top(), int(10 * s));
  EXPECT_EQ(box.bottom() + 1 + int(10 * s), home()->height() / 2 - int(64 * s));
  EXPECT_LE(box.bottom(), open.top());
  const QImage shot = grabbed(app->root());
  const QPoint origin = home()->mapTo(app->root(), QPoint(0, 0));
  EXPECT_GT(drawnPixels(shot, QRect(origin + box.topLeft(), box.size())), 200) << "no text in the box";
  // Left and right of the box, and below the buttons, only the background.
  EXPECT_EQ(drawnPixels(shot, QRect(origin + QPoint(0, 0), QSize(box.left() - 1, box.bottom()))), 0);
  EXPECT_EQ(drawnPixels(shot, QRect(origin.x(), origin.y() + home()->height() / 2 + 70, home()->width(),
                                    home()->height() / 2 - 80)),
            0);
  EXPECT_NE(shot.pixel(origin + open.center() + QPoint(-open.width() / 2 + 15, 0)), 0xFF222222u);
  // Nothing the fragment names was asked for: no image, no style sheet;
  // and no local file was read in their place.
  EXPECT_EQ(server.asked, QStringList{"/message.html"});
  for (const char *image : {"pic.png", "/other/pic2.png", "file:///usr/share/pixmaps/debian-logo.png"}) {
    const QVariant got = message()->document()->resource(QTextDocument::ImageResource, QUrl(image));
    EXPECT_LE(got.value<QImage>().width(), 1) << image;
  }
}

// Links stand out from the dark ground as plainly as the text does: light
// blue, well above the contrast that small text needs.
TEST_F(NewsApp, LinksAreReadableOnTheDarkGround) {
  start();
  ASSERT_TRUE(waitUntil([&] { return message()->isVisible(); }));
  settle(2);
  const QMap<QString, QPoint> links = linkPositions(message());
  ASSERT_FALSE(links.isEmpty());
  auto luminance = [](QRgb c) {
    auto channel = [](int v) {
      const double s = v / 255.0;
      return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
  };
  const double ground = luminance(0xFF222222u);
  const QImage shot = grabbed(message()->viewport());
  if (const QString keep = qEnvironmentVariable("ZELTRA_TEST_SHOTS"); !keep.isEmpty())
    grabbed(app->root()).save(keep + "/news-links.png");
  const int line = message()->fontMetrics().height();
  for (auto it = links.begin(); it != links.end(); ++it) {
    // The brightest pixel of the link's glyphs around its middle.
    double brightest = ground;
    QRgb seen = 0xFF222222u;
    for (int y = it.value().y() - line / 2; y <= it.value().y() + line / 2; ++y)
      for (int x = it.value().x() - 6; x <= it.value().x() + 6; ++x)
        if (shot.rect().contains(x, y) && luminance(shot.pixel(x, y)) > brightest) {
          brightest = luminance(shot.pixel(x, y));
          seen = shot.pixel(x, y);
        }
    const double contrast = (brightest + 0.05) / (ground + 0.05);
    EXPECT_GE(contrast, 7.0) << it.key().toStdString() << ": " << std::hex << seen;
    EXPECT_GT(qBlue(seen), qRed(seen)) << it.key().toStdString() << ": still shown as a link";
  }
}

// A tap on a link hands web addresses (relative ones resolved against the
// site) to the browser and nothing else; the view stays on the message.
TEST_F(NewsApp, LinksOpenOnlyWebPagesInTheBrowser) {
  RecordingOpener opener;
  start();
  ASSERT_TRUE(waitUntil([&] { return message()->isVisible(); }));
  const QMap<QString, QPoint> links = linkPositions(message());
  ASSERT_EQ(links.size(), 7);
  struct Case {
    QString href, opened;  // opened empty: refused
  };
  const std::vector<Case> cases{{"https://example.org/page", "https://example.org/page"},
                                {"http://example.org/plain", "http://example.org/plain"},
                                {"guide.html", server.base() + "guide.html"},
                                {"mailto:someone@example.org", ""},
                                {"file:///etc/hostname", ""},
                                {"javascript:alert(1)", ""},
                                {"ftp://example.org/x", ""}};
  const QString shownBefore = message()->toHtml();
  for (const Case &c : cases) {
    const int before = opener.opened().size();
    ASSERT_TRUE(links.contains(c.href)) << c.href.toStdString();
    QTest::mouseClick(message()->viewport(), Qt::LeftButton, {}, links[c.href]);
    settle(2);
    if (c.opened.isEmpty()) {
      EXPECT_EQ(openedUpToAMarker(opener, before), QStringList()) << c.href.toStdString();
    } else {
      ASSERT_TRUE(waitUntil([&] { return opener.opened().size() == before + 1; })) << c.href.toStdString();
      EXPECT_EQ(opener.opened().last(), c.opened);
    }
    // Still the message on the home screen: the view followed nothing.
    EXPECT_EQ(message()->toHtml(), shownBefore);
    EXPECT_TRUE(message()->source().isEmpty());
    EXPECT_EQ(app->currentRootScreen(), home());
  }
}

// After a shown message, a fetch that fails in any way hides it; the http
// address is refused before any connection is made.
TEST_F(NewsApp, FailedFetchesHideTheMessage) {
  start();
  ASSERT_TRUE(waitUntil([&] { return message()->isVisible(); }));
  struct Case {
    const char *what;
    HttpsTestServer::Answer answer;
    bool plainAddress = false;
  };
  const QByteArray big(70 * 1024, 'x');
  const std::vector<Case> cases{
      {"404", {404, "gone"}},
      {"500", {500, "<p>error page</p>"}},
      {"slow", {200, kMessage, "text/html", true}},
      {"over 64 KB", {200, "<p>" + big + "</p>"}},
      {"over 64 KB without a length", {200, "<p>" + big + "</p>", "text/html", false, true}},
      {"http", {200, kMessage}, true},
  };
  Message::limits.timeoutMs = 500;
  for (const Case &c : cases) {
    // Shown again first, so each case starts from a visible message.
    server.answers["/message.html"] = {200, kMessage};
    savePrefsNow({{"siteAddress", PrefValue(server.base())}});
    fetchAgain();
    ASSERT_TRUE(message()->isVisible()) << c.what;
    ASSERT_GT(drawnInBox(), 200) << c.what;
    server.answers["/message.html"] = c.answer;
    if (c.plainAddress) savePrefsNow({{"siteAddress", PrefValue(server.plainBase())}});
    const int plainBefore = server.plainConnections;
    fetchAgain();
    EXPECT_FALSE(Message::messageLoaded) << c.what;
    EXPECT_FALSE(message()->isVisible()) << c.what;
    EXPECT_EQ(drawnInBox(), 0) << c.what;
    EXPECT_EQ(server.plainConnections, plainBefore) << c.what;
  }
  // A short message that fits is taken again afterwards.
  server.answers["/message.html"] = {200, "<p>ok</p>"};
  savePrefsNow({{"siteAddress", PrefValue(server.base())}});
  fetchAgain();
  EXPECT_TRUE(message()->isVisible());
}

// Closing the last project shows the home screen at once with the earlier
// message; the new fetch, held back and then cut off, hides it.
TEST_F(NewsApp, ClosingTheLastProjectFetchesAgain) {
  start();
  ASSERT_TRUE(waitUntil([&] { return message()->isVisible(); }));
  auto task = app->openFromUrl(std::nullopt);
  std::shared_ptr<Document> d = QCoro::waitFor(task);
  ASSERT_TRUE(d);
  settle();
  EXPECT_NE(app->currentRootScreen(), home());
  // The answer to the next fetch never comes.
  server.answers["/message.html"] = {200, kMessage, "text/html", true};
  Message::limits.timeoutMs = 1500;
  const int askedBefore = server.asked.size();
  // Ctrl+W on the project's screen, as the user closes it.
  QTest::keyClick(app->viewOf(d.get()), Qt::Key_W, Qt::ControlModifier);
  ASSERT_TRUE(waitUntil([&] { return app->currentRootScreen() == home(); }));
  d.reset();
  ASSERT_TRUE(waitUntil([&] { return server.asked.size() == askedBefore + 1; }));
  EXPECT_TRUE(message()->isVisible()) << "the earlier message shows while the fetch runs";
  EXPECT_GT(drawnInBox(), 200);
  ASSERT_TRUE(waitUntil([&] { return !Message::messageLoaded; }));
  settle(2);
  EXPECT_FALSE(message()->isVisible());
}

// A message longer than the box scrolls inside it and never reaches the
// buttons.
TEST_F(NewsApp, LongMessageScrollsInsideItsBox) {
  QByteArray longText;
  for (int i = 0; i < 80; ++i) longText += "<p>line " + QByteArray::number(i) + "</p>";
  server.answers["/message.html"] = {200, longText};
  start();
  ASSERT_TRUE(waitUntil([&] { return message()->isVisible(); }));
  settle(2);
  QScrollBar *bar = message()->verticalScrollBar();
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_LE(message()->geometry().bottom(), app->homeScreen()->openProjectButton.widget->geometry().top());
  const QImage before = grabbed(message()->viewport());
  QWheelEvent wheel(QPointF(50, 50), message()->viewport()->mapToGlobal(QPointF(50, 50)), QPoint(),
                    QPoint(0, -360), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(message()->viewport(), &wheel);
  settle(2);
  EXPECT_GT(bar->value(), 0);
  EXPECT_NE(grabbed(message()->viewport()), before);
}

// ---- update check ------------------------------------------------------------------------------

namespace {

QByteArray feed(const QList<std::pair<QByteArray, QByteArray>> &items) {
  QByteArray xml =
      "<?xml version=\"1.0\"?><rss version=\"2.0\" "
      "xmlns:app=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel><title>Zeltra</title>";
  for (const auto &[version, page] : items)
    xml += "<item><title>Zeltra " + version + "</title><app:version>" + version + "</app:version><link>" +
           page +
           "</link><enclosure url=\"https://example.org/setup.bin\" length=\"1\" "
           "type=\"application/octet-stream\"/>"
           "</item>";
  return xml + "</channel></rss>";
}

QMessageBox *shownReport() {
  for (QWidget *w : QApplication::topLevelWidgets())
    if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) return box;
  if (App *app = App::instance())
    if (app->root())
      for (auto *box : app->root()->findChildren<QMessageBox *>())
        if (box->isVisible()) return box;
  return nullptr;
}

QAbstractButton *button(QMessageBox *box, const QString &text) {
  for (QAbstractButton *b : box->buttons())
    if (b->text() == text) return b;
  return nullptr;
}

}  // namespace

// Markup nested beyond reason (tables in tables) is shown flat: the text
// shows in its box, with no table left for the layout to recurse into, and
// the home screen keeps working.
TEST_F(NewsApp, DeeplyNestedMarkupShowsFlat) {
  start();
  ASSERT_TRUE(waitUntil([&] { return message()->isVisible(); }));
  for (int depth : {300, 4300}) {
    SCOPED_TRACE(depth);
    // Unclosed, as such a page may come: 4,300 levels fit in the 64 KB a
    // message may have.
    QByteArray html;
    for (int i = 0; i < depth; ++i) html += "<table><td>";
    html += "Deep news";
    server.answers["/message.html"] = {200, html};
    fetchAgain();
    ASSERT_TRUE(waitUntil([&] { return message()->isVisible(); }));
    EXPECT_EQ(message()->document()->toPlainText().trimmed(), QString("Deep news"));
    int frames = 0;
    for (QTextBlock b = message()->document()->begin(); b.isValid(); b = b.next())
      if (b.textList() || QTextCursor(b).currentTable()) ++frames;
    EXPECT_EQ(frames, 0);
    EXPECT_GT(drawnInBox(), 50) << "the text is not drawn";
  }
  // The buttons are still drawn below the box.
  const QRect open = app->homeScreen()->openProjectButton.widget->geometry();
  const QImage shot = grabbed(app->root());
  EXPECT_NE(shot.pixel(home()->mapTo(app->root(), open.center() + QPoint(-open.width() / 2 + 15, 0))),
            0xFF222222u);
}

// A version string of the feed that looks like a link is shown as the text
// it is: a click on it opens nothing.
TEST_F(NewsApp, AnUpdateReportShowsTheFeedAsPlainText) {
  RecordingOpener opener;
  start();
  QCoreApplication::setApplicationVersion("2.12");
  const QByteArray shown = "&lt;a href=&quot;file:///etc/passwd&quot;&gt;9.1 here&lt;/a&gt;";
  server.answers["/appcast.xml"] = {
      200,
      "<rss><channel><item><link>https://e.org/release/9.1</link><enclosure url=\"x\" xmlns:s=\"urn:s\" "
      "s:version=\"9.1\" s:shortVersionString=\"" +
          shown + "\"/></item></channel></rss>"};
  savePrefsNow({{"updateFeed", PrefValue(server.base() + "appcast.xml")}});
  checkForUpdates(*app, true);
  QMessageBox *box = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (box = shownReport()) != nullptr; }));
  EXPECT_EQ(box->textFormat(), Qt::PlainText);
  EXPECT_TRUE(box->text().contains("<a href=\"file:///etc/passwd\">9.1 here</a>"))
      << box->text().toStdString();
  auto *label = box->findChild<QLabel *>("qt_msgbox_label");
  ASSERT_TRUE(label);
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  QTest::mouseClick(label, Qt::LeftButton, {}, label->rect().center());
  settle(2);
  EXPECT_EQ(openedUpToAMarker(opener, 0), QStringList());
  QAbstractButton *later = button(box, "Later");
  ASSERT_TRUE(later);
  QTest::mouseClick(later, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return shownReport() == nullptr; }));
  QCoreApplication::setApplicationVersion(QString());
  savePrefsNow({{"updateFeed", PrefValue(QString())}});
}

// A feed whose version text runs to 60 KB: the box stays whole on the
// screen, its buttons on it, and the text scrolls inside it to its end.
TEST_F(NewsApp, AHugeVersionTextScrollsInABoxThatFitsTheScreen) {
  start();
  QCoreApplication::setApplicationVersion("2.12");
  QByteArray shown = "9.1";
  while (shown.size() < 30000) shown += " words and more";
  shown += ' ' + QByteArray(30000, 'x') + " end";
  server.answers["/appcast.xml"] = {
      200,
      "<rss><channel><item><link>https://e.org/release/9.1</link><enclosure url=\"x\" xmlns:s=\"urn:s\" "
      "s:version=\"9.1\" s:shortVersionString=\"" +
          shown + "\"/></item></channel></rss>"};
  savePrefsNow({{"updateFeed", PrefValue(server.base() + "appcast.xml")}});
  checkForUpdates(*app, true);
  QMessageBox *box = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (box = shownReport()) != nullptr; }));
  settle(2);
  EXPECT_TRUE(box->text().contains(QString::fromLatin1(shown)));
  const QRect screen = box->screen()->availableGeometry();
  const QRect frame = box->frameGeometry();
  EXPECT_TRUE(screen.contains(frame)) << frame.width() << "x" << frame.height() << " on " << screen.width() << "x"
                                      << screen.height();
  for (const char *text : {"Open release page", "Later"}) {
    QAbstractButton *b = button(box, text);
    ASSERT_TRUE(b) << text;
    EXPECT_TRUE(b->isVisible()) << text;
    EXPECT_TRUE(screen.contains(QRect(b->mapToGlobal(QPoint(0, 0)), b->size()))) << text;
  }
  auto *view = box->findChild<QPlainTextEdit *>("messageText");
  ASSERT_TRUE(view && view->isVisible());
  EXPECT_EQ(view->toPlainText(), box->text());
  QScrollBar *bar = view->verticalScrollBar();
  EXPECT_GT(bar->maximum(), 0) << "the text does not scroll";
  if (const QString keep = qEnvironmentVariable("ZELTRA_TEST_SHOTS"); !keep.isEmpty())
    box->grab().save(keep + "/update-box-huge-version.png");
  // Its end, scrolled to with the keyboard.
  view->setFocus();
  QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
  settle(2);
  EXPECT_GT(bar->value(), 0);
  const QString text = view->toPlainText();
  QTextCursor last(view->document());
  last.setPosition(int(text.size()) - 1);
  EXPECT_TRUE(view->viewport()->rect().intersects(view->cursorRect(last)));
  QTest::mouseClick(button(box, "Later"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return shownReport() == nullptr; }));
  QCoreApplication::setApplicationVersion(QString());
  savePrefsNow({{"updateFeed", PrefValue(QString())}});
}

TEST(UpdateFeed, NewestReleaseOfTheFeed) {
  struct Case {
    const char *what;
    QByteArray xml;
    QString version;  // empty: none
    QString page;
  };
  const std::vector<Case> cases{
      {"highest by number, not by place",
       feed({{"2.9", "https://e.org/2.9"}, {"2.10", "https://e.org/2.10"}}), "2.10", "https://e.org/2.10"},
      {"three numbers", feed({{"2.12.1", "https://e.org/a"}, {"2.12", "https://e.org/b"}}), "2.12.1",
       "https://e.org/a"},
      {"version on the enclosure",
       "<rss><channel><item><link>https://e.org/p</link><enclosure url=\"x\" "
       "xmlns:s=\"urn:s\" s:version=\"3.1\" s:shortVersionString=\"3.1 beta\"/></item></channel></rss>",
       "3.1", "https://e.org/p"},
      {"no version", "<rss><channel><item><link>https://e.org/p</link></item></channel></rss>", "", ""},
      {"not XML", "<<< garbage", "", ""},
      {"an HTML error page", "<html><body>Not found</body></html>", "", ""},
  };
  for (const Case &c : cases) {
    const auto got = newestRelease(c.xml);
    if (c.version.isEmpty()) {
      EXPECT_FALSE(got) << c.what;
      continue;
    }
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(got->version, c.version) << c.what;
    EXPECT_EQ(got->page, QUrl(c.page)) << c.what;
  }
  EXPECT_EQ(newestRelease(cases[2].xml)->shown, QString("3.1 beta"));
}

// "Check for updates..." tells each outcome in a box; a newer version's box
// opens its release page in the browser and nothing is fetched from the
// enclosure.
TEST_F(NewsApp, CheckForUpdatesReportsEachOutcome) {
  RecordingOpener opener;
  start();
  updateFetchLimits.timeoutMs = 500;
  struct Case {
    const char *what;
    HttpsTestServer::Answer answer;
    QString feedSetting;  // "server", "plain" or a literal value
    QString says;         // a part of the text
    bool offersPage;
  };
  const std::vector<Case> cases{
      {"newer",
       {200, feed({{"2.11", "https://e.org/old"}, {"9.1", "https://e.org/release/9.1"}})},
       "server",
       "Zeltra 9.1 is available",
       true},
      {"same", {200, feed({{"2.12", "https://e.org/2.12"}})}, "server", "up to date", false},
      {"older", {200, feed({{"1.0", "https://e.org/1.0"}})}, "server", "up to date", false},
      {"404", {404, "gone"}, "server", "Could not check for updates", false},
      {"slow",
       {200, feed({{"9.1", "https://e.org/9.1"}}), "text/xml", true},
       "server",
       "Could not check for updates",
       false},
      {"newer on an http page",
       {200, feed({{"9.1", "http://e.org/9.1"}})},
       "server",
       "no secure page",
       false},
      {"http feed",
       {200, feed({{"9.1", "https://e.org/9.1"}})},
       "plain",
       "Could not check for updates",
       false},
      {"off", {}, "", "switched off", false},
  };
  QCoreApplication::setApplicationVersion("2.12");
  for (const Case &c : cases) {
    server.answers["/appcast.xml"] = c.answer;
    const QString address = c.feedSetting == "server"  ? server.base() + "appcast.xml"
                            : c.feedSetting == "plain" ? server.plainBase() + "appcast.xml"
                                                       : c.feedSetting;
    savePrefsNow({{"updateFeed", PrefValue(address)}});
    const int plainBefore = server.plainConnections;
    checkForUpdates(*app, true);
    QMessageBox *box = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (box = shownReport()) != nullptr; })) << c.what;
    EXPECT_TRUE(box->text().contains(c.says)) << c.what << ": " << box->text().toStdString();
    QAbstractButton *open = button(box, "Open release page");
    EXPECT_EQ(open != nullptr, c.offersPage) << c.what;
    EXPECT_EQ(server.plainConnections, plainBefore) << c.what;
    if (open) {
      QTest::mouseClick(open, Qt::LeftButton);
      ASSERT_TRUE(waitUntil([&] { return !opener.opened().isEmpty(); })) << c.what;
      EXPECT_EQ(opener.opened().last(), QString("https://e.org/release/9.1"));
    } else {
      QAbstractButton *okay = button(box, "Okay");
      ASSERT_TRUE(okay) << c.what;
      QTest::mouseClick(okay, Qt::LeftButton);
    }
    ASSERT_TRUE(waitUntil([&] { return shownReport() == nullptr; })) << c.what;
    settle(2);
  }
  EXPECT_FALSE(server.asked.contains("/setup.bin"));
  EXPECT_EQ(opener.opened().size(), 1);
  QCoreApplication::setApplicationVersion(QString());
  updateFetchLimits = FetchLimits{};
}

// The check at start-up says nothing unless there is a newer version.
TEST_F(NewsApp, StartUpCheckIsSilentUnlessANewerVersionExists) {
  QCoreApplication::setApplicationVersion("2.12");
  LoggedLines log;
  for (const bool newer : {false, true}) {
    log.clear();
    server.answers["/appcast.xml"] = {200, feed({{newer ? "9.1" : "2.12", "https://e.org/9.1"}})};
    savePrefsNow({{"updateFeed", PrefValue(server.base() + "appcast.xml")}});
    const int askedBefore = server.asked.count("/appcast.xml");
    start();
    ASSERT_TRUE(waitUntil([&] { return server.asked.count("/appcast.xml") == askedBefore + 1; }));
    // The check has come to its verdict; a report would be on its way now.
    ASSERT_TRUE(waitUntil([&] { return log.has("update check:"); }));
    settle(5);
    QMessageBox *box = shownReport();
    if (!newer) {
      EXPECT_EQ(box, nullptr);
    } else {
      ASSERT_TRUE(waitUntil([&] { return (box = shownReport()) != nullptr; }));
      EXPECT_TRUE(box->text().contains("9.1"));
      QAbstractButton *later = button(box, "Later");
      ASSERT_TRUE(later);
      QTest::mouseClick(later, Qt::LeftButton);
    }
    settle();
    app.reset();
    settle(2);
  }
  QCoreApplication::setApplicationVersion(QString());
}

// A start that keeps work of an earlier run and finds a newer version: the
// notice of the kept work comes first, and the update box opens only once it
// is put away, never on top of it.
TEST_F(NewsApp, TheRecoveredNoticeAndTheUpdateBoxOpenOneAfterTheOther) {
  QCoreApplication::setApplicationVersion("2.12");
  LoggedLines log;
  server.answers["/appcast.xml"] = {200, feed({{"9.1", "https://e.org/9.1"}})};
  savePrefsNow({{"updateFeed", PrefValue(server.base() + "appcast.xml")}});
  QDir(tempFolder()).removeRecursively();
  test::put(combinePath(tempFolder(), "leftover-1") + "/data.txt", "appVersion:2.12\n");
  QStringList order;
  int mostAtOnce = 0, ticksSinceCheck = 0;
  QTimer watch;
  watch.setInterval(20);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    QList<QMessageBox *> up;
    for (QWidget *w : QApplication::allWidgets())
      if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) up << box;
    mostAtOnce = std::max<int>(mostAtOnce, int(up.size()));
    for (QMessageBox *box : up) {
      const QString text = box->text();
      if (text.startsWith("Work left from an earlier run")) {
        if (order.isEmpty()) order << "notice";
        // Put away a while after the check has come to its verdict.
        if (log.has("update check:") && ++ticksSinceCheck == 10) {
          qInfo() << "test: putting the notice away";
          QTimer::singleShot(0, box, [box] { box->accept(); });
        }
      } else if (text.contains("9.1")) {
        if (!order.contains("update")) order << "update";
        if (QAbstractButton *later = button(box, "Later")) QTimer::singleShot(0, later, [later] { later->click(); });
      }
    }
  });
  watch.start();
  app = apptest::startApp(true);
  ASSERT_TRUE(app);
  ASSERT_TRUE(waitUntil([&] { return order.contains("update") && shownReport() == nullptr; }))
      << order.join(", ").toStdString();
  watch.stop();
  EXPECT_EQ(order, (QStringList{"notice", "update"}));
  EXPECT_EQ(mostAtOnce, 1);
  QDir(App::recoveredFolder()).removeRecursively();
  QCoreApplication::setApplicationVersion(QString());
}

}  // namespace news_test
