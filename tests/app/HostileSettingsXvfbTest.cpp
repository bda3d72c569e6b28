// The real program, started under a virtual X server with each of its
// settings files replaced by a FIFO (which blocks whoever opens it for
// reading) or by a link to an endless file, reaches its home screen.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/XSession.h"

namespace hostile_settings_xvfb_test {

using namespace zt;
using apptest::waitForScreen;
using apptest::XSession;

using apptest::countColour;
using apptest::waitUntilPolled;

namespace {
// Pixels of `area` that are not `colour`.
int countNot(const QImage &shot, const QRect &area, QRgb colour) {
  return area.intersected(shot.rect()).width() * area.intersected(shot.rect()).height() -
         countColour(shot, area, colour);
}
}  // namespace

TEST(ProgramUnderXvfb, StartsWithAFifoOrAnEndlessFileAsEachSettingsFile) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFOs" : "links to /dev/zero");
    const QString root = test::freshDir(fifo ? "xfifos" : "xendless");
    const QString settings = root + "/appdata/Zeltra";
    const QString earlier = root + "/localappdata/Zeltra/Zeltra.exe_Url_abc/1.0.0.0";
    QDir().mkpath(settings);
    QDir().mkpath(earlier);
    const QStringList files{settings + "/preferences.json", settings + "/recentFiles",
                            settings + "/customHotkeys.txt", settings + "/brushes", earlier + "/user.config"};
    for (const QString &f : files) {
      if (fifo)
        ASSERT_EQ(::mkfifo(QFile::encodeName(f).constData(), 0600), 0) << f.toStdString();
      else
        ASSERT_TRUE(QFile::link("/dev/zero", f)) << f.toStdString();
    }
    XSession x;
    ASSERT_TRUE(x.start());
    x.env.insert("APPDATA", root + "/appdata");
    x.env.insert("LOCALAPPDATA", root + "/localappdata");
    ASSERT_TRUE(x.launch({}));
    const QString wid = x.window();
    ASSERT_FALSE(wid.isEmpty()) << x.app.readAll().constData();
    QRect win;
    ASSERT_TRUE(waitUntilPolled([&] {
      const QMap<QString, int> g = x.geometry(wid);
      win = QRect(g.value("X"), g.value("Y"), g.value("WIDTH"), g.value("HEIGHT"));
      return win.width() > 700;
    }));
    // The home screen: its two buttons in the middle of the dark screen.
    const QPoint middle = win.center();
    const QRect buttons(middle.x() - 90, middle.y() - 45, 180, 90);
    const QRect left(win.left() + 20, middle.y() - 20, 100, 40);
    const QImage shot = waitForScreen(x, [&](const QImage &s) {
      return countNot(s, buttons, 0xFF222222u) > 2000 && countNot(s, left, 0xFF222222u) == 0;
    });
    const QString saved = test::freshDir("xhostile-shot") + (fifo ? "/fifos.png" : "/endless.png");
    shot.save(saved);
    if (const QString keep = qEnvironmentVariable("ZELTRA_TEST_SHOTS"); !keep.isEmpty())
      shot.save(keep + (fifo ? "/home-with-fifo-settings.png" : "/home-with-endless-settings.png"));
    EXPECT_GT(countNot(shot, buttons, 0xFF222222u), 2000) << "screenshot: " << saved.toStdString();
    EXPECT_EQ(countNot(shot, left, 0xFF222222u), 0) << "screenshot: " << saved.toStdString();
    EXPECT_EQ(x.app.state(), QProcess::Running);
    // The unusable store was set aside before start-up wrote its own.
    EXPECT_TRUE(waitUntilPolled([&] {
      const QFileInfo store(settings + "/preferences.json");
      return store.isFile() && !store.isSymLink();
    }));
    const QFileInfo aside(settings + "/preferences.json.bad");
    EXPECT_TRUE(aside.exists() || aside.isSymLink());
  }
}

// A settings file that was a link is written back as a plain file of the
// program's own, with the usual new-file mode: neither the device's
// rw-rw-rw- nor a set-id file's bits reach it, and what it pointed to is
// left alone.
TEST(ProgramUnderXvfb, ASettingsFileThatWasALinkIsWrittenAsAPlainFile) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const mode_t mask = ::umask(0);
  ::umask(mask);
  for (const bool device : {true, false}) {
    SCOPED_TRACE(device ? "linked to /dev/zero" : "linked to a set-id file");
    const QString root = test::freshDir(device ? "xlinkdevice" : "xlinksetid");
    const QString settings = root + "/appdata/Zeltra";
    QDir().mkpath(settings);
    const QString target = device ? QStringLiteral("/dev/zero") : root + "/elsewhere";
    mode_t targetMode = 0;
    if (!device) {
      QFile f(target);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write("outside");
      f.close();
      ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 06777), 0);
      struct stat st {};
      ::stat(QFile::encodeName(target).constData(), &st);
      targetMode = st.st_mode;
    }
    const QString recent = settings + "/recentFiles";
    ASSERT_TRUE(QFile::link(target, recent));
    const QString project = root + "/Walk.zt";
    apptest::writeProjectBase(project, "currentLayer:1\ncurrentDrawing:0\ncurrentFrame:0\n");
    apptest::writeLayer(project, 1, "Layer 1", "0000:0001:0:\n");
    apptest::writeFilledDrawing(project + "/0001/0000.png");
    XSession x;
    ASSERT_TRUE(x.start());
    x.env.insert("APPDATA", root + "/appdata");
    x.env.insert("LOCALAPPDATA", root + "/localappdata");
    x.env.insert("ZELTRA_PRINT_LAYOUT", "1");
    ASSERT_TRUE(x.launch({project}));
    // The open puts the project at the top of the list of recent projects.
    EXPECT_TRUE(waitUntilPolled([&] {
      QFile f(recent);
      return !QFileInfo(recent).isSymLink() && f.open(QIODevice::ReadOnly) && f.readAll().contains("Walk.zt");
    }, 60000)) << x.app.readAll().constData();
    struct stat now {};
    ASSERT_EQ(::lstat(QFile::encodeName(recent).constData(), &now), 0);
    EXPECT_TRUE(S_ISREG(now.st_mode));
    EXPECT_EQ(now.st_mode & 07777, 0666 & ~mask) << std::oct << (now.st_mode & 07777);
    if (!device) {
      struct stat st {};
      ::stat(QFile::encodeName(target).constData(), &st);
      EXPECT_EQ(st.st_mode, targetMode);
      QFile f(target);
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      EXPECT_EQ(f.readAll(), "outside");
    }
    EXPECT_EQ(x.app.state(), QProcess::Running);
  }
}

}  // namespace hostile_settings_xvfb_test
