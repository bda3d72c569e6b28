// The real program under a virtual X server shows the news message that a
// local HTTPS server serves, above the home screen's buttons.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/HttpsTestServer.h"
#include "app/XSession.h"

namespace news_xvfb_test {

using namespace zt;
using apptest::HttpsTestServer;
using apptest::waitForScreen;
using apptest::XSession;

using apptest::countColour;
using apptest::waitUntilPolled;

TEST(ProgramUnderXvfb, HomeScreenShowsTheServedMessage) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  HttpsTestServer server;
  ASSERT_TRUE(server.start()) << "openssl is needed to make the test's certificate";
  // A red band the screen can be searched for, over text in the default style.
  server.answers["/message.html"] = {
      200, "<p style=\"background-color:#ff0000\">&nbsp;<br>&nbsp;<br>&nbsp;</p><p>Zeltra news</p>"};
  XSession x;
  ASSERT_TRUE(x.start());
  const QString root = test::freshDir("xnews");
  x.env.insert("APPDATA", root + "/appdata");
  x.env.insert("LOCALAPPDATA", root + "/localappdata");
  x.env.insert("SSL_CERT_FILE", apptest::testCertificate().certFile);
  // The site points at the test's server; update checks are off.
  QJsonObject prefs;
  prefs.insert("siteAddress", QJsonObject{{"string", server.base()}});
  prefs.insert("updateFeed", QJsonObject{{"string", QString()}});
  QDir().mkpath(root + "/appdata/Zeltra");
  QFile file(root + "/appdata/Zeltra/preferences.json");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QJsonDocument(prefs).toJson());
  file.close();
  ASSERT_TRUE(x.launch({}));
  const QString wid = x.window();
  ASSERT_FALSE(wid.isEmpty()) << x.app.readAll().constData();
  QRect win;
  ASSERT_TRUE(waitUntilPolled([&] {
    const QMap<QString, int> g = x.geometry(wid);
    win = QRect(g.value("X"), g.value("Y"), g.value("WIDTH"), g.value("HEIGHT"));
    return win.width() > 700;
  }));
  const QPoint middle = win.center();
  // The box: 600 wide, centred, above the buttons (whose column starts 64
  // above the middle).
  const QRect box(middle.x() - 300, win.top(), 600, middle.y() - 64 - win.top());
  const QImage shot =
      waitForScreen(x, [&](const QImage &s) { return countColour(s, box, 0xFFFF0000u) > 2000; });
  ASSERT_FALSE(shot.isNull());
  const QString saved = test::freshDir("xnews-shot") + "/home-with-message.png";
  shot.save(saved);
  // Kept beyond the run when asked for (the scratch folder goes with it).
  if (const QString keep = qEnvironmentVariable("ZELTRA_TEST_SHOTS"); !keep.isEmpty())
    shot.save(keep + "/home-with-message.png");
  EXPECT_GT(countColour(shot, box, 0xFFFF0000u), 2000) << "screenshot: " << saved.toStdString() << "\n"
                                                       << x.app.readAll().constData();
  EXPECT_TRUE(server.asked.contains("/message.html"));
  // Nothing red outside the box, and the buttons are drawn below it.
  EXPECT_EQ(countColour(shot, QRect(win.left(), win.top(), middle.x() - 310 - win.left(), win.height()),
                        0xFFFF0000u),
            0);
  EXPECT_EQ(countColour(shot, QRect(win.left(), middle.y() - 64, win.width(), win.bottom() - middle.y() + 64),
                        0xFFFF0000u),
            0);
  // Inside the "Open project" button (193 x 39 at the first start's scale,
  // its lower edge 11 above the middle).
  EXPECT_NE(shot.pixel(middle + QPoint(-80, -30)), 0xFF222222u);
}

// Started with no site address set, the program says plainly that there is
// no news to fetch, and names its own version apart from the version of the
// projects it writes.
TEST(ProgramUnderXvfb, StartWithoutASiteSaysSoAndNamesItsVersion) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  XSession x;
  ASSERT_TRUE(x.start());
  const QString root = test::freshDir("xnosite");
  x.env.insert("APPDATA", root + "/appdata");
  x.env.insert("LOCALAPPDATA", root + "/localappdata");
  ASSERT_TRUE(x.launch({}));
  QByteArray out;
  ASSERT_TRUE(waitUntilPolled([&] {
    out += x.app.readAll();
    return out.contains("no news message") && out.contains("projects are written as version");
  })) << out.constData();
  QStringList lines;
  for (const QByteArray &line : out.split('\n')) lines << QString::fromUtf8(line);
  EXPECT_TRUE(lines.contains("no news message: no site address is set")) << out.constData();
  EXPECT_TRUE(lines.contains("Zeltra " ZELTRA_VERSION " - projects are written as version 2.12")) << out.constData();
  EXPECT_FALSE(out.contains("only https")) << out.constData();
  for (const QString &line : lines) EXPECT_NE(line.trimmed(), "2.12") << out.constData();
}

}  // namespace news_xvfb_test
