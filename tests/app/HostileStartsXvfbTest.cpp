// The real program under a virtual X server, met by what lies outside it: a
// process of the same user that floods its single-instance socket with
// opens of folders that are no projects, a second start naming a project
// with a line break in its name, and a file-size limit set for the process
// that its writes run into.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/InstanceGuard.h"
#include "app/XSession.h"
#include "utils/Utils.h"

namespace hostile_starts_xvfb_test {

using namespace zt;
using apptest::waitForScreen;
using apptest::waitUntilPolled;
using apptest::XSession;

namespace {

QString makeProject(const QString &folder, const QColor &colour = Qt::transparent) {
  apptest::writeProjectBase(folder);
  apptest::writeLayer(folder, 1, "Layer 1", "0000:0001:0:\n");
  apptest::writeFilledDrawing(folder + "/0001/0000.png", colour);
  return folder;
}

// The program's own settings and temporary folders for one test.
struct Folders {
  QString root, settings, temp;
};
Folders isolate(XSession &x) {
  const QString root = test::freshDir("xhostilestart");
  x.env.insert("APPDATA", root + "/appdata");
  x.env.insert("LOCALAPPDATA", root + "/localappdata");
  return {root, root + "/appdata/Zeltra", root + "/localappdata/Zeltra/temp"};
}

// The socket the program listens on, worked out as the program does from
// its settings and temporary folders.
QString serverNameFor(const Folders &f) {
  const QByteArray appdata = qgetenv("APPDATA"), local = qgetenv("LOCALAPPDATA");
  qputenv("APPDATA", (f.root + "/appdata").toUtf8());
  qputenv("LOCALAPPDATA", (f.root + "/localappdata").toUtf8());
  const QString name = InstanceGuard::serverName();
  qputenv("APPDATA", appdata);
  qputenv("LOCALAPPDATA", local);
  return name;
}

// Connects, hands over one of `messages` (each in turn) and hangs up,
// `count` times, as fast as the socket takes them; a connection the
// program's queue does not take within two seconds is given up. The number
// handed over.
int flood(const QString &server, const QList<QByteArray> &messages, int count) {
  const QByteArray path = QFile::encodeName(server);
  int sent = 0;
  for (int i = 0; i < count; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
    const QByteArray &message = messages[i % messages.size()];
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::send(fd, message.constData(), size_t(message.size()), MSG_NOSIGNAL) == message.size())
      ++sent;
    ::close(fd);
  }
  return sent;
}

// The program's visible windows other than its main window.
QStringList otherWindows(XSession &x, const QString &main) {
  QStringList others;
  for (const QString &w : x.xdotool({"search", "--onlyvisible", "--pid", QString::number(x.app.processId())})
                              .split('\n', Qt::SkipEmptyParts))
    if (w != main) others << w;
  return others;
}

QRect windowRect(XSession &x, const QString &wid) {
  const QMap<QString, int> g = x.geometry(wid);
  return QRect(g.value("X"), g.value("Y"), g.value("WIDTH"), g.value("HEIGHT"));
}

// Answers every notice with Return until none is left.
bool answerNotices(XSession &x, const QString &main) {
  return waitUntilPolled([&] {
    const QStringList open = otherWindows(x, main);
    for (const QString &w : open) {
      x.xdotool({"windowfocus", "--sync", w});
      x.xdotool({"key", "Return"});
    }
    return open.isEmpty();
  });
}

QByteArray bytesOf(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// Another process of the same user sends 3,000 opens of folders that are no
// projects (one named like a project, one not): the program shows one
// notice for all of them, answers its input throughout, and a normal second
// start afterwards still opens its project.
TEST(ProgramUnderXvfb, AFloodOfRefusedOpensShowsOneNoticeAndTheProgramKeepsAnswering) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const QString place = test::freshDir("xflood");
  const QString junk = place + "/Junk.zt", plain = place + "/Plain";
  QDir().mkpath(junk);
  QDir().mkpath(plain);
  const QString project = makeProject(place + "/Walk.zt");
  XSession x;
  ASSERT_TRUE(x.start());
  const Folders f = isolate(x);
  x.env.insert("ZELTRA_PRINT_LAYOUT", "1");
  ASSERT_TRUE(x.launch({}));
  const QString wid = x.window();
  ASSERT_FALSE(wid.isEmpty()) << x.app.readAll().constData();
  x.xdotool({"windowfocus", "--sync", wid});
  ASSERT_TRUE(x.settled());
  const QString server = serverNameFor(f);
  ASSERT_TRUE(QFileInfo::exists(server)) << server.toStdString();

  std::atomic<int> sent{-1};
  const QList<QByteArray> opens{InstanceGuard::openMessage(junk), InstanceGuard::openMessage(plain)};
  std::thread sender([&] { sent = flood(server, opens, 3000); });
  // The notice comes while the flood goes on; the program takes input in it.
  QStringList notices;
  const bool noticeShown =
      waitUntilPolled([&] { return !(notices = otherWindows(x, wid)).isEmpty(); }, 60000);
  if (noticeShown) {
    x.xdotool({"windowfocus", "--sync", notices.first()});
    EXPECT_TRUE(x.handled());
  }
  sender.join();
  ASSERT_TRUE(noticeShown);
  EXPECT_GT(sent.load(), 0);
  ASSERT_EQ(x.app.state(), QProcess::Running) << x.app.readAll().constData();
  // Every open the program took has been handled: it still answers, and all
  // of them share the one notice.
  notices = otherWindows(x, wid);
  ASSERT_EQ(notices.size(), 1);
  x.xdotool({"windowfocus", "--sync", notices.first()});
  EXPECT_TRUE(x.settled());
  EXPECT_EQ(otherWindows(x, wid).size(), 1);
  // What the screen shows there is the notice, over the dark home screen.
  const QRect box = windowRect(x, notices.first());
  const QImage shot = waitForScreen(x, [&](const QImage &s) {
    return apptest::countColour(s, box, 0xFF222222u) < box.width() * box.height() / 2;
  });
  EXPECT_LT(apptest::countColour(shot, box, 0xFF222222u), box.width() * box.height() / 2);
  EXPECT_TRUE(answerNotices(x, wid));
  EXPECT_EQ(x.app.state(), QProcess::Running);
  // The folders are left as they were, and not listed.
  EXPECT_TRUE(QDir(junk).isEmpty());
  EXPECT_TRUE(QDir(plain).isEmpty());
  EXPECT_FALSE(readTextFile(f.settings + "/recentFiles").contains(junk));

  // A normal second start opens its project in the running program.
  QProcess second;
  second.setProcessEnvironment(x.env);
  second.start(XSession::program(), {project});
  ASSERT_TRUE(second.waitForFinished(20000));
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_TRUE(waitUntilPolled([&] {
    return readTextFile(f.settings + "/recentFiles") == QStringList{project};
  })) << x.app.readAll().constData();
  const QStringList windows =
      x.xdotool({"search", "--onlyvisible", "--name", "Zeltra"}).split('\n', Qt::SkipEmptyParts);
  EXPECT_EQ(windows.size(), 1);
  EXPECT_EQ(x.app.state(), QProcess::Running);
}

// `zeltra "Two<line break>lines.zt"` while the program runs: the running
// program opens that project (its red drawing shows) without a word.
TEST(ProgramUnderXvfb, ASecondStartNamingAProjectWithALineBreakOpensIt) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const QString place = test::freshDir("xlinebreak");
  const QString first = makeProject(place + "/First.zt");
  const QString broken = makeProject(place + "/Two\nlines.zt", Qt::red);
  XSession x;
  ASSERT_TRUE(x.start());
  const Folders f = isolate(x);
  x.env.insert("ZELTRA_PRINT_LAYOUT", "1");
  ASSERT_TRUE(x.launch({first}));
  const QString wid = x.window();
  ASSERT_FALSE(wid.isEmpty());
  ASSERT_TRUE(
      waitUntilPolled([&] { return readTextFile(f.settings + "/recentFiles") == QStringList{first}; }));
  QProcess second;
  second.setProcessEnvironment(x.env);
  second.start(XSession::program(), {broken});
  ASSERT_TRUE(second.waitForFinished(20000));
  EXPECT_EQ(second.exitCode(), 0);
  // The running program notes the project beside its working copy.
  auto opened = [&] {
    for (const QFileInfo &note : QDir(f.temp).entryInfoList({"*.project"}, QDir::Files))
      if (QString::fromUtf8(bytesOf(note.filePath())) == broken) return true;
    return false;
  };
  ASSERT_TRUE(waitUntilPolled(opened, 60000)) << x.app.readAll().constData();
  x.xdotool({"windowfocus", "--sync", wid});
  ASSERT_TRUE(x.settled());
  // Its drawing is on the screen: red in the middle of the canvas.
  const QRect canvas = apptest::printedRegion(x.unread(), "canvas");
  ASSERT_FALSE(canvas.isEmpty());
  const QPoint middle = windowRect(x, wid).topLeft() + canvas.center();
  const QImage shown = waitForScreen(x, [&](const QImage &s) { return s.pixel(middle) == 0xFFFF0000u; });
  EXPECT_EQ(shown.pixel(middle), 0xFFFF0000u);
  EXPECT_TRUE(otherWindows(x, wid).isEmpty());
  // A name with a line break cannot be a line of the recent list: the list
  // keeps its one line.
  EXPECT_EQ(readTextFile(f.settings + "/recentFiles"), QStringList{first});
  EXPECT_EQ(x.app.state(), QProcess::Running);
}

// Makes `process` run the program on `arguments` given as bytes, which
// need not be text (a QString argument could not carry them): its child
// replaces itself with the program before the toolkit converts anything.
void runOnBytes(QProcess &process, const QProcessEnvironment &env, const QList<QByteArray> &arguments) {
  auto args = std::make_shared<std::vector<QByteArray>>();
  args->push_back(QFile::encodeName(XSession::program()));
  for (const QByteArray &a : arguments) args->push_back(a);
  for (const QString &key : env.keys()) args->push_back((key + "=" + env.value(key)).toUtf8());
  const size_t argc = size_t(arguments.size()) + 1;
  process.setChildProcessModifier([args, argc] {
    std::vector<char *> argv, envp;
    for (size_t i = 0; i < args->size(); ++i) (i < argc ? argv : envp).push_back((*args)[i].data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  });
}

// `zeltra 'bad<0xFF>.zt'` beside a project "bad<U+FFFD>.zt", as a first
// start and as a second one handed to the running program: the name is
// refused with a message naming its bytes; neither folder is opened.
TEST(ProgramUnderXvfb, ANameThatIsNotTextIsRefusedNotTakenForALookAlike) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const QString place = test::freshDir("xnottext");
  const QString lookAlike = makeProject(place + QString::fromUtf8("/bad\xEF\xBF\xBD.zt"), Qt::red);
  const QByteArray bad = QFile::encodeName(place) + "/bad\xFF.zt";
  ASSERT_EQ(::mkdir(bad.constData(), 0700), 0);
  XSession x;
  ASSERT_TRUE(x.start());
  const Folders f = isolate(x);
  x.env.insert("ZELTRA_PRINT_LAYOUT", "1");
  runOnBytes(x.app, x.env, {bad});
  ASSERT_TRUE(x.launch({}));
  const QString wid = x.window();
  ASSERT_FALSE(wid.isEmpty()) << x.app.readAll().constData();
  // The notice names the byte that is not text.
  const QByteArray said = x.waitForLine("This name is not valid text,");
  EXPECT_FALSE(said.isEmpty()) << x.unread().constData();
  EXPECT_FALSE(x.waitForLine(QFile::encodeName(place) + "/bad\\xFF.zt").isEmpty()) << x.unread().constData();
  QStringList notices;
  ASSERT_TRUE(waitUntilPolled([&] { return !(notices = otherWindows(x, wid)).isEmpty(); }));
  EXPECT_TRUE(answerNotices(x, wid));
  x.xdotool({"windowfocus", "--sync", wid});
  ASSERT_TRUE(x.settled());
  EXPECT_TRUE(readTextFile(f.settings + "/recentFiles").isEmpty());
  EXPECT_TRUE(QDir(f.temp).entryList({"*.project"}, QDir::Files).isEmpty());

  // A second start naming it: the running program refuses it the same way.
  x.app.readAll();
  QProcess second;
  runOnBytes(second, x.env, {bad});
  second.start(XSession::program(), QStringList{});
  ASSERT_TRUE(second.waitForFinished(20000));
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_FALSE(x.waitForLine("This name is not valid text,").isEmpty()) << x.unread().constData();
  ASSERT_TRUE(waitUntilPolled([&] { return !otherWindows(x, wid).isEmpty(); }));
  EXPECT_TRUE(answerNotices(x, wid));
  x.xdotool({"windowfocus", "--sync", wid});
  ASSERT_TRUE(x.settled());
  EXPECT_TRUE(readTextFile(f.settings + "/recentFiles").isEmpty());
  EXPECT_TRUE(QDir(f.temp).entryList({"*.project"}, QDir::Files).isEmpty());
  // Both folders are as they were: the named one empty (it can be removed
  // as such), the look-alike with its project.
  EXPECT_EQ(::rmdir(bad.constData()), 0);
  EXPECT_TRUE(QFileInfo(lookAlike + "/0001/0000.png").isFile());
  EXPECT_EQ(x.app.state(), QProcess::Running);
}

// Without a window manager: a refusal notice is up when a later start opens
// a project, which raises the main window. The notice stays on top of it,
// where the user sees it and can answer it, and the project shows once it
// is answered.
TEST(ProgramUnderXvfb, TheRefusalNoticeStaysAboveTheWindowALaterOpenRaises) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const QString place = test::freshDir("xnoticetop");
  const QString junk = place + "/Junk.zt";
  QDir().mkpath(junk);
  const QString project = makeProject(place + "/Walk.zt", Qt::red);
  XSession x;
  ASSERT_TRUE(x.start());
  const Folders f = isolate(x);
  x.env.insert("ZELTRA_PRINT_LAYOUT", "1");
  ASSERT_TRUE(x.launch({}));
  const QString wid = x.window();
  ASSERT_FALSE(wid.isEmpty()) << x.app.readAll().constData();
  x.xdotool({"windowfocus", "--sync", wid});
  ASSERT_TRUE(x.settled());
  auto secondStart = [&](const QString &path) {
    QProcess second;
    second.setProcessEnvironment(x.env);
    second.start(XSession::program(), {path});
    return second.waitForFinished(20000) && second.exitCode() == 0;
  };
  ASSERT_TRUE(secondStart(junk));
  QStringList notices;
  ASSERT_TRUE(waitUntilPolled([&] { return !(notices = otherWindows(x, wid)).isEmpty(); }));
  const QRect box = windowRect(x, notices.first());
  const QImage before = waitForScreen(x, [&](const QImage &s) {
    return apptest::countColour(s, box, 0xFF222222u) < box.width() * box.height() / 2;
  });
  const QImage noticeShown = before.copy(box);
  // The project opens behind the notice and raises the window.
  ASSERT_TRUE(secondStart(project));
  ASSERT_TRUE(waitUntilPolled(
      [&] { return readTextFile(f.settings + "/recentFiles") == QStringList{project}; }, 60000))
      << x.app.readAll().constData();
  ASSERT_TRUE(
      waitUntilPolled([&] { return !apptest::printedRegion(x.unread(), "canvas").isEmpty(); }, 60000));
  // The window has been raised and drawn: the project's red is on the
  // screen beside the notice, and the notice is still whole on top.
  const QImage after = waitForScreen(
      x, [&](const QImage &s) { return apptest::countColour(s, s.rect(), 0xFFFF0000u) > 1000; });
  EXPECT_GT(apptest::countColour(after, after.rect(), 0xFFFF0000u), 1000);
  EXPECT_EQ(after.copy(box), noticeShown);
  // Return answers it: the notice has the keys, not the window behind it.
  x.xdotool({"key", "Return"});
  EXPECT_TRUE(waitUntilPolled([&] { return otherWindows(x, wid).isEmpty(); }));
  EXPECT_EQ(x.app.state(), QProcess::Running);
}

// Under a file-size limit (ulimit -f) smaller than the drawing, a stroke's
// background write and the save fail as on a full disk: the program goes
// on, says the save failed, leaves the saved project as it was and keeps the
// stroke in its working copy; once the limit is lifted the save succeeds.
TEST(ProgramUnderXvfb, WritesPastTheFileSizeLimitFailLikeAFullDisk) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const QString folder = makeProject(test::freshDir("xfsize") + "/Noise.zt");
  // The left half of the drawing is noise, which no compression shrinks:
  // its file and the drawing's backups are far above the limit; the text
  // files of the program and the project far below.
  QImage noise(320, 240, QImage::Format_ARGB32);
  noise.fill(Qt::transparent);
  QRandomGenerator random(7);
  for (int y = 0; y < 240; ++y)
    for (int xx = 0; xx < 160; ++xx) noise.setPixel(xx, y, 0xFF000000u | (random.generate() & 0xFFFFFFu));
  ASSERT_TRUE(noise.save(folder + "/0001/0000.png"));
  const QByteArray savedDrawing = bytesOf(folder + "/0001/0000.png");
  constexpr rlim_t kLimit = 48 * 1024;
  ASSERT_GT(savedDrawing.size(), qsizetype(2 * kLimit));
  XSession x;
  ASSERT_TRUE(x.start());
  const Folders f = isolate(x);
  x.env.insert("ZELTRA_PRINT_LAYOUT", "1");
  x.app.setChildProcessModifier([] {
    rlimit limit{kLimit, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  ASSERT_TRUE(x.launch({folder}));
  const QString wid = x.window();
  ASSERT_FALSE(wid.isEmpty());
  x.xdotool({"windowfocus", "--sync", wid});
  ASSERT_TRUE(
      waitUntilPolled([&] { return !apptest::printedRegion(x.unread(), "canvas").isEmpty(); }, 60000));
  ASSERT_TRUE(x.settled());
  const QRect area = apptest::printedRegion(x.unread(), "canvas");
  ASSERT_FALSE(area.isEmpty());
  QString working;
  for (const QString &name : QDir(f.temp).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
    if (QFile::exists(f.temp + "/" + name + "/data.txt")) working = f.temp + "/" + name;
  ASSERT_FALSE(working.isEmpty());
  // The 320 x 240 canvas is fitted into its area; a stroke across the
  // clear right half, through the noise.
  auto at = [&](double cx, double cy) {
    const double scale = std::min(area.width() / 320.0, area.height() / 240.0);
    return QPoint(int(std::lround(area.x() + area.width() / 2.0 + (cx - 160) * scale)),
                  int(std::lround(area.y() + area.height() / 2.0 + (cy - 120) * scale)));
  };
  const QPoint strokeAt = windowRect(x, wid).topLeft() + at(240, 120);
  x.xdotool({"key", "b"});
  ASSERT_TRUE(x.settled());
  auto move = [&](double cx) {
    const QPoint p = at(cx, 120);
    x.xdotool({"mousemove", "--window", wid, QString::number(p.x()), QString::number(p.y())});
    EXPECT_TRUE(x.handled());
  };
  move(40);
  x.xdotool({"mousedown", "1"});
  for (int cx = 46; cx <= 300; cx += 8) move(cx);
  x.xdotool({"mouseup", "1"});
  const QImage drawn = waitForScreen(x, [&](const QImage &s) { return qRed(s.pixel(strokeAt)) < 60; });
  ASSERT_LT(qRed(drawn.pixel(strokeAt)), 60) << "the stroke is not on the screen";
  // The background write of the stroke runs into the limit: the program
  // goes on.
  ASSERT_TRUE(x.settled());
  EXPECT_FALSE(x.waitForLine("cannot write", 20000).isEmpty()) << x.unread().constData();
  ASSERT_EQ(x.app.state(), QProcess::Running) << x.app.readAll().constData();

  // Ctrl+S: the save fails with its message, in a window of its own.
  x.xdotool({"key", "ctrl+s"});
  QStringList boxes;
  ASSERT_TRUE(waitUntilPolled([&] { return !(boxes = otherWindows(x, wid)).isEmpty(); }, 60000))
      << x.app.readAll().constData();
  EXPECT_FALSE(x.waitForLine("Save failed! Try again").isEmpty()) << x.unread().constData();
  ASSERT_EQ(x.app.state(), QProcess::Running);
  // The saved project is as it was; the working copy is there with its
  // description.
  EXPECT_EQ(bytesOf(folder + "/0001/0000.png"), savedDrawing);
  EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            (QStringList{"0000", "0001", "camera.txt", "data.txt"}));
  EXPECT_TRUE(QFileInfo(working + "/data.txt").isFile());
  ASSERT_TRUE(answerNotices(x, wid));

  // With the limit lifted the same save succeeds: the stroke was kept.
  rlimit none{RLIM_INFINITY, RLIM_INFINITY};
  ASSERT_EQ(::prlimit(pid_t(x.app.processId()), RLIMIT_FSIZE, &none, nullptr), 0);
  x.xdotool({"windowfocus", "--sync", wid});
  ASSERT_TRUE(x.handled());
  x.xdotool({"key", "ctrl+s"});
  ASSERT_TRUE(x.settled());
  ASSERT_TRUE(waitUntilPolled([&] { return bytesOf(folder + "/0001/0000.png") != savedDrawing; }));
  const QImage saved = QImage(folder + "/0001/0000.png").convertToFormat(QImage::Format_ARGB32);
  EXPECT_GT(qAlpha(saved.pixel(240, 120)), 200);
  EXPECT_EQ(saved.pixel(80, 200), noise.pixel(80, 200));
  EXPECT_TRUE(otherWindows(x, wid).isEmpty());
  EXPECT_EQ(x.app.state(), QProcess::Running);
}

}  // namespace hostile_starts_xvfb_test
