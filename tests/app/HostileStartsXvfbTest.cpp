// The real program under a virtual X server, met by what lies outside it: a
// process of the same user that floods its single-instance socket with
// opens of folders that are no projects, a second start naming a project
// with a line break in its name, and a file-size limit set for the process
// that its writes run into.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/InstanceGuard.h"
#include "app/XSession.h"
#include "utils/Utils.h"

namespace hostile_starts_xvfb_test {

using namespace zt;
using apptest::boxDrawn;
using apptest::launchShowingCanvas;
using apptest::shownCanvas;
using apptest::strokeShown;
using apptest::waitForScreen;
using apptest::waitUntilPolled;
using apptest::workingCopyIn;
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

QByteArray bytesOf(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Fills the program's queue of connections while it does not take them (it
// is stopped): a start then cannot reach it. The connections, to be closed
// by the caller.
std::vector<int> fillQueue(const QString &server) {
  const QByteArray path = QFile::encodeName(server);
  std::vector<int> held;
  for (int i = 0; i < 4096; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) break;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
      ::close(fd);
      break;
    }
    held.push_back(fd);
  }
  return held;
}

// The title bar as the screen shows it (it names the project, with "* "
// before the name while there are unsaved changes).
// `bar` is where the program said its title bar lies in its window.
QImage titleBarShown(XSession &x, const QString &wid, const QRect &bar) {
  const QImage shot = x.screen();
  return bar.isEmpty() || shot.isNull() ? QImage() : shot.copy(bar.translated(x.windowRect(wid).topLeft()));
}

// A drawing whose left half is opaque noise, which no compression shrinks,
// and whose right half is clear.
QImage halfNoise(quint32 seed) {
  QImage noise(320, 240, QImage::Format_ARGB32);
  noise.fill(Qt::transparent);
  QRandomGenerator random(seed);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 160; ++x) noise.setPixel(x, y, 0xFF000000u | (random.generate() & 0xFFFFFFu));
  return noise;
}

// Starts the program again on `arguments`, beside the one running in `x`:
// its exit code, none when it did not end within a minute.
std::optional<int> startAgain(XSession &x, const QStringList &arguments) {
  QProcess again;
  again.setProcessEnvironment(x.env);
  again.start(XSession::program(), arguments);
  if (!again.waitForFinished(60000)) return std::nullopt;
  return again.exitCode();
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
  const bool noticeShown = waitUntilPolled([&] { return !(notices = x.otherWindows(wid)).isEmpty(); }, 60000);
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
  notices = x.otherWindows(wid);
  ASSERT_EQ(notices.size(), 1);
  x.xdotool({"windowfocus", "--sync", notices.first()});
  EXPECT_TRUE(x.settled());
  EXPECT_EQ(x.otherWindows(wid).size(), 1);
  // What the screen shows there is the notice, over the dark home screen.
  EXPECT_TRUE(boxDrawn(x, x.windowRect(notices.first())));
  EXPECT_TRUE(x.answerNotices(wid));
  EXPECT_EQ(x.app.state(), QProcess::Running);
  // The folders are left as they were, and not listed.
  EXPECT_TRUE(QDir(junk).isEmpty());
  EXPECT_TRUE(QDir(plain).isEmpty());
  EXPECT_FALSE(readTextFile(f.settings + "/recentFiles").contains(junk));

  // A normal second start opens its project in the running program.
  const std::optional<int> second = startAgain(x, {project});
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, 0);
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
  const std::optional<int> second = startAgain(x, {broken});
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, 0);
  // The running program notes the project beside its working copy, with
  // its folder's identity on a line of its own.
  auto opened = [&] {
    for (const QFileInfo &note : QDir(f.temp).entryInfoList({"*.project"}, QDir::Files))
      if (QString::fromUtf8(bytesOf(note.filePath())).startsWith(broken + "\nidentity:")) return true;
    return false;
  };
  ASSERT_TRUE(waitUntilPolled(opened, 60000)) << x.app.readAll().constData();
  x.xdotool({"windowfocus", "--sync", wid});
  ASSERT_TRUE(x.settled());
  // Its drawing is on the screen: red in the middle of the canvas.
  const QRect canvas = apptest::printedRegion(x.unread(), "canvas");
  ASSERT_FALSE(canvas.isEmpty());
  const QPoint middle = x.windowRect(wid).topLeft() + canvas.center();
  const QImage shown = waitForScreen(x, [&](const QImage &s) { return s.pixel(middle) == 0xFFFF0000u; });
  EXPECT_EQ(shown.pixel(middle), 0xFFFF0000u);
  EXPECT_TRUE(x.otherWindows(wid).isEmpty());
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
  ASSERT_TRUE(waitUntilPolled([&] { return !(notices = x.otherWindows(wid)).isEmpty(); }));
  EXPECT_TRUE(x.answerNotices(wid));
  x.xdotool({"windowfocus", "--sync", wid});
  ASSERT_TRUE(x.settled());
  EXPECT_TRUE(readTextFile(f.settings + "/recentFiles").isEmpty());
  EXPECT_TRUE(QDir(f.temp).entryList({"*.project"}, QDir::Files).isEmpty());

  // A second start naming it: the running program refuses it the same way.
  x.app.readAll();
  QProcess second;
  runOnBytes(second, x.env, {bad});
  second.start(XSession::program(), QStringList{});
  ASSERT_TRUE(second.waitForFinished(60000));
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_FALSE(x.waitForLine("This name is not valid text,").isEmpty()) << x.unread().constData();
  ASSERT_TRUE(waitUntilPolled([&] { return !x.otherWindows(wid).isEmpty(); }));
  EXPECT_TRUE(x.answerNotices(wid));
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
  auto secondStart = [&](const QString &path) { return startAgain(x, {path}) == 0; };
  ASSERT_TRUE(secondStart(junk));
  QStringList notices;
  ASSERT_TRUE(waitUntilPolled([&] { return !(notices = x.otherWindows(wid)).isEmpty(); }));
  const QRect box = x.windowRect(notices.first());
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
  EXPECT_TRUE(waitUntilPolled([&] { return x.otherWindows(wid).isEmpty(); }));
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
  const QImage noise = halfNoise(7);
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
  const QPoint strokeAt = x.windowRect(wid).topLeft() + at(240, 120);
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
  ASSERT_TRUE(waitUntilPolled([&] { return !(boxes = x.otherWindows(wid)).isEmpty(); }, 60000))
      << x.app.readAll().constData();
  EXPECT_FALSE(x.waitForLine("Save failed! Try again").isEmpty()) << x.unread().constData();
  ASSERT_EQ(x.app.state(), QProcess::Running);
  // The saved project is as it was; the working copy is there with its
  // description.
  EXPECT_EQ(bytesOf(folder + "/0001/0000.png"), savedDrawing);
  EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            (QStringList{"0000", "0001", "camera.txt", "data.txt"}));
  EXPECT_TRUE(QFileInfo(working + "/data.txt").isFile());
  ASSERT_TRUE(x.answerNotices(wid));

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
  EXPECT_TRUE(x.otherWindows(wid).isEmpty());
  EXPECT_EQ(x.app.state(), QProcess::Running);
}

// A second start that cannot reach the running program (its queue of
// connections is full, it does not answer) runs as a program of its own,
// in a temporary folder of its own: the first one's quit leaves its working
// copy alone, and its Ctrl+S saves the whole project with its stroke.
TEST(ProgramUnderXvfb, ASecondProgramThatCannotReachTheFirstKeepsItsOwnWorkingCopy) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const QString project = apptest::writeTwoDrawingProject(test::freshDir("xsecond") + "/P.zt");
  XSession first;
  ASSERT_TRUE(first.start());
  const Folders f = isolate(first);
  first.env.insert("ZELTRA_PRINT_LAYOUT", "1");
  ASSERT_TRUE(first.launch({}));
  const QString firstWindow = first.window();
  ASSERT_FALSE(firstWindow.isEmpty()) << first.app.readAll().constData();
  first.xdotool({"windowfocus", "--sync", firstWindow});
  ASSERT_TRUE(first.settled());
  const QString server = serverNameFor(f);
  ASSERT_TRUE(QFileInfo::exists(server));

  // The first program stops answering; its queue is filled.
  ASSERT_EQ(::kill(pid_t(first.app.processId()), SIGSTOP), 0);
  std::vector<int> queue = fillQueue(server);
  EXPECT_FALSE(queue.empty());
  XSession second;
  ASSERT_TRUE(second.start());
  for (const char *name : {"APPDATA", "LOCALAPPDATA"}) second.env.insert(name, first.env.value(name));
  second.env.insert("ZELTRA_PRINT_LAYOUT", "1");
  ASSERT_TRUE(second.launch({project}));
  const QString wid = second.window();
  ASSERT_FALSE(wid.isEmpty()) << second.app.readAll().constData();
  second.xdotool({"windowfocus", "--sync", wid});
  const QRect area = shownCanvas(second);
  for (int fd : queue) ::close(fd);
  ::kill(pid_t(first.app.processId()), SIGCONT);
  ASSERT_FALSE(area.isEmpty()) << second.unread().constData();
  EXPECT_FALSE(second.waitForLine("single instance: the running instance does not answer:").isEmpty());

  // The second program's working copy is in a folder of its own.
  const QString own = f.temp + "-2";
  const QString working = workingCopyIn(own);
  ASSERT_FALSE(working.isEmpty()) << second.unread().constData();
  EXPECT_TRUE(workingCopyIn(f.temp).isEmpty());
  ASSERT_TRUE(strokeShown(second, wid, area, 120));

  // The first program quits (Alt+F4): it empties its own folder only.
  first.xdotool({"windowfocus", "--sync", firstWindow});
  first.xdotool({"key", "alt+F4"});
  ASSERT_TRUE(first.app.waitForFinished(30000)) << first.app.readAll().constData();
  EXPECT_EQ(first.app.exitCode(), 0);
  for (const char *file : {"camera.txt", "0000/0000.png", "0001/0000.png", "0001/0001.png"})
    EXPECT_TRUE(QFile::exists(working + "/" + file)) << file;

  // Ctrl+S in the second program saves the whole project.
  second.xdotool({"windowfocus", "--sync", wid});
  second.xdotool({"key", "ctrl+s"});
  ASSERT_TRUE(second.settled());
  EXPECT_TRUE(second.otherWindows(wid).isEmpty()) << second.unread().constData();
  EXPECT_EQ(QDir(project).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            (QStringList{"0000", "0001", "camera.txt", "data.txt"}));
  EXPECT_EQ(QDir(project + "/0001").entryList(QDir::Files),
            (QStringList{"0000.png", "0001.png", "layerData.txt"}));
  EXPECT_TRUE(QFile::exists(project + "/0000/0000.png"));
  const QImage saved = QImage(project + "/0001/0000.png").convertToFormat(QImage::Format_ARGB32);
  EXPECT_GT(qAlpha(saved.pixel(160, 120)), 200);
  EXPECT_EQ(QDir(deletingLastPathComponent(project)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList{"P.zt"});
  EXPECT_EQ(second.app.state(), QProcess::Running);
}

// Under a file-size limit, a drawing left after a stroke (the key ".") is not
// written: the program says so at once, the title keeps its "*", and every
// Ctrl+S fails with its message and leaves the saved project as it was.
// Once the limit is lifted, Ctrl+S writes the drawing and saves.
TEST(ProgramUnderXvfb, ADrawingThatCannotBeWrittenIsToldAndNoSaveSucceedsWithoutIt) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const QString folder = apptest::writeTwoDrawingProject(test::freshDir("xunwritten") + "/Noise.zt");
  // Noise in the left half of drawing 1: no compression shrinks it, so its
  // file is far above the limit, the description files far below.
  const QImage noise = halfNoise(5);
  ASSERT_TRUE(noise.save(folder + "/0001/0000.png"));
  QMap<QString, QByteArray> before;
  for (const char *file : {"0001/0000.png", "0001/0001.png", "0001/layerData.txt", "data.txt"})
    before[file] = bytesOf(folder + "/" + file);
  constexpr rlim_t kLimit = 48 * 1024;
  ASSERT_GT(before["0001/0000.png"].size(), qsizetype(2 * kLimit));
  XSession x;
  ASSERT_TRUE(x.start());
  isolate(x);
  x.env.insert("ZELTRA_PRINT_LAYOUT", "1");
  x.app.setChildProcessModifier([] {
    rlimit limit{kLimit, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  ASSERT_TRUE(x.launch({folder}));
  const QString wid = x.window();
  ASSERT_FALSE(wid.isEmpty());
  x.xdotool({"windowfocus", "--sync", wid});
  const QRect area = shownCanvas(x);
  ASSERT_FALSE(area.isEmpty()) << x.unread().constData();
  ASSERT_TRUE(x.handled());
  const QRect bar = apptest::printedRegion(x.unread(), "titleBar");
  ASSERT_FALSE(bar.isEmpty());
  const QImage unchangedTitle = titleBarShown(x, wid, bar);
  ASSERT_FALSE(unchangedTitle.isNull());

  ASSERT_TRUE(strokeShown(x, wid, area, 200));
  QImage changedTitle;
  ASSERT_TRUE(waitUntilPolled([&] { return (changedTitle = titleBarShown(x, wid, bar)) != unchangedTitle; }));

  // "." goes to the next frame, drawing 2: drawing 1 is written in the
  // background, and that write fails. The program says so at once.
  x.xdotool({"key", "period"});
  QStringList notices;
  ASSERT_TRUE(waitUntilPolled([&] { return !(notices = x.otherWindows(wid)).isEmpty(); }, 60000))
      << x.unread().constData();
  EXPECT_FALSE(x.waitForLine("Drawing 1 of \"Layer 1\" could not be written:").isEmpty())
      << x.unread().constData();
  ASSERT_TRUE(x.answerNotices(wid));
  x.xdotool({"windowfocus", "--sync", wid});
  ASSERT_TRUE(x.settled());
  EXPECT_EQ(x.marker("drawing"), 1);
  EXPECT_EQ(titleBarShown(x, wid, bar), changedTitle);

  // Every Ctrl+S fails while the drawing is unwritten, and names it.
  for (int attempt = 0; attempt < 2; ++attempt) {
    x.xdotool({"key", "ctrl+s"});
    ASSERT_TRUE(waitUntilPolled([&] { return !x.otherWindows(wid).isEmpty(); }, 60000))
        << x.unread().constData();
    const QByteArray line = x.waitForLine("Save failed! Try again");
    EXPECT_FALSE(line.isEmpty()) << x.unread().constData();
    EXPECT_FALSE(x.waitForLine("0001/0000.png").isEmpty()) << x.unread().constData();
    ASSERT_TRUE(x.answerNotices(wid));
    x.xdotool({"windowfocus", "--sync", wid});
    ASSERT_TRUE(x.settled());
    x.app.readAll();  // the next attempt's lines are its own
    for (auto it = before.cbegin(); it != before.cend(); ++it)
      EXPECT_EQ(bytesOf(folder + "/" + it.key()), it.value()) << it.key().toStdString();
    EXPECT_EQ(QDir(deletingLastPathComponent(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"Noise.zt"});
    EXPECT_EQ(titleBarShown(x, wid, bar), changedTitle);
  }

  // With the limit lifted, Ctrl+S writes the drawing and saves.
  rlimit none{RLIM_INFINITY, RLIM_INFINITY};
  ASSERT_EQ(::prlimit(pid_t(x.app.processId()), RLIMIT_FSIZE, &none, nullptr), 0);
  x.xdotool({"key", "ctrl+s"});
  ASSERT_TRUE(x.settled());
  EXPECT_TRUE(x.otherWindows(wid).isEmpty()) << x.unread().constData();
  const QImage saved = QImage(folder + "/0001/0000.png").convertToFormat(QImage::Format_ARGB32);
  EXPECT_GT(qAlpha(saved.pixel(240, 200)), 200);
  EXPECT_EQ(saved.pixel(80, 100), noise.pixel(80, 100));
  EXPECT_TRUE(waitUntilPolled([&] { return titleBarShown(x, wid, bar) == unchangedTitle; }));
  EXPECT_EQ(x.app.state(), QProcess::Running);
}

// The project folder moved away outside the program and another project
// copied to its path: Ctrl+S keeps that other project, set aside beside it
// under a name of its own, says where, and saves the project with its stroke.
TEST(ProgramUnderXvfb, AnotherProjectPutAtTheProjectsPathIsKeptAsideBySaving) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const QString place = test::freshDir("xputinplace");
  const QString project = apptest::writeTwoDrawingProject(place + "/P.zt");
  XSession x;
  ASSERT_TRUE(x.start());
  isolate(x);
  QString wid;
  QRect area;
  ASSERT_TRUE(launchShowingCanvas(x, {project}, wid, area));
  ASSERT_TRUE(strokeShown(x, wid, area, 120));

  ASSERT_TRUE(QDir().rename(project, place + "/Moved.zt"));
  const QString other = makeProject(project, Qt::red);
  apptest::writeText(other + "/0001/note.txt", "someone else's");
  const QByteArray otherDrawing = bytesOf(other + "/0001/0000.png");
  x.xdotool({"key", "ctrl+s"});
  ASSERT_TRUE(waitUntilPolled([&] { return !x.otherWindows(wid).isEmpty(); }, 60000))
      << x.unread().constData();
  EXPECT_FALSE(x.waitForLine("Another folder had been put at \"P.zt\"").isEmpty()) << x.unread().constData();
  ASSERT_TRUE(x.answerNotices(wid));
  const QStringList entries = QDir(place).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
  ASSERT_EQ(entries.size(), 3) << entries.join(",").toStdString();
  const QStringList kept = entries.filter(QRegularExpression("^P\\.\\d{14}\\.zt$"));
  ASSERT_EQ(kept.size(), 1) << entries.join(",").toStdString();
  EXPECT_TRUE(x.unread().contains(kept[0].toUtf8()));
  EXPECT_EQ(bytesOf(place + "/" + kept[0] + "/0001/0000.png"), otherDrawing);
  EXPECT_EQ(bytesOf(place + "/" + kept[0] + "/0001/note.txt"), "someone else's");
  const QImage saved = QImage(project + "/0001/0000.png").convertToFormat(QImage::Format_ARGB32);
  EXPECT_GT(qAlpha(saved.pixel(160, 120)), 200);
  EXPECT_TRUE(QFile::exists(project + "/0001/0001.png"));
  EXPECT_EQ(x.app.state(), QProcess::Running);
}

// A project whose camera keys reach the ends of what its file holds (a
// billion pixels from the canvas, zoom 300 and 20, two turns either way) on
// the largest camera opens: the window shows the camera's frame far from
// the canvas, none of the white canvas, and answers; a save keeps the keys.
TEST(ProgramUnderXvfb, AProjectWithItsCameraAtTheEndsOfItsFileOpensAndShowsTheFrame) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const QString project = makeProject(test::freshDir("xfarcamera") + "/Far.zt");
  const QByteArray keys =
      "0:1000000000,-1000000000,300,720,ease,ease\n3:-1000000000,1000000000,20,-720,ease,ease";
  apptest::writeText(project + "/camera.txt", "cameraWidth:16384\ncameraHeight:16384\n" + keys + "\n");
  XSession x;
  ASSERT_TRUE(x.start());
  isolate(x);
  QString wid;
  QRect area;
  ASSERT_TRUE(launchShowingCanvas(x, {project}, wid, area));
  // The pointer off the canvas, so that no brush outline is drawn on it.
  x.xdotool({"mousemove", "0", "0"});
  ASSERT_TRUE(x.settled());
  const QRect onScreen = area.translated(x.windowRect(wid).topLeft());
  auto whiteIn = [&](const QImage &shot) {
    int white = 0;
    for (int y = onScreen.top(); y <= onScreen.bottom(); ++y)
      for (int x = onScreen.left(); x <= onScreen.right(); ++x) white += shot.pixel(x, y) == 0xFFFFFFFFu;
    return white;
  };
  const QImage shown = waitForScreen(x, [&](const QImage &shot) {
    return shot.rect().contains(onScreen) && shot.pixel(onScreen.center()) != 0u && whiteIn(shot) == 0;
  });
  ASSERT_FALSE(shown.isNull());
  EXPECT_EQ(whiteIn(shown), 0) << "the canvas shows where the camera is not";
  // The window colour where the camera frames nothing of the canvas.
  EXPECT_EQ(shown.pixel(onScreen.topLeft() + QPoint(2, 2)) & 0xFFFFFFu, 0x222222u);
  const QDateTime before = QFileInfo(project + "/data.txt").lastModified();
  x.xdotool({"key", "ctrl+s"});
  ASSERT_TRUE(apptest::waitForNewer(project + "/data.txt", before));
  ASSERT_TRUE(x.settled());
  EXPECT_TRUE(readTextFile(project + "/camera.txt").join('\n').contains(QString::fromUtf8(keys)))
      << readTextFile(project + "/camera.txt").join('|').toStdString();
  EXPECT_TRUE(x.otherWindows(wid).isEmpty());
  EXPECT_EQ(x.app.state(), QProcess::Running);
}

// The temporary folder replaced by a link to a folder of the user's while
// the program runs: a project a second start hands it is refused with a
// message that names the link as the cause, and nothing is made where the
// link points.
TEST(ProgramUnderXvfb, AnOpenThroughATemporaryFolderTakenByALinkNamesTheCause) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const QString place = test::freshDir("xopentemplink");
  const QString first = makeProject(place + "/First.zt");
  const QString second = makeProject(place + "/Second.zt", Qt::red);
  const QString users = place + "/mine";
  QDir().mkpath(users);
  apptest::writeText(users + "/someone.project", "mine");
  XSession x;
  ASSERT_TRUE(x.start());
  const Folders f = isolate(x);
  QString wid;
  QRect area;
  ASSERT_TRUE(launchShowingCanvas(x, {first}, wid, area));
  ASSERT_TRUE(QFileInfo(f.temp).isDir());
  ASSERT_TRUE(QDir().rename(f.temp, place + "/moved-temp"));
  ASSERT_TRUE(QFile::link(users, f.temp));
  ASSERT_TRUE(startAgain(x, {second}).has_value());
  const QByteArray cause = "\"" + QFile::encodeName(f.temp) + "\" is no longer a folder of the program's own";
  ASSERT_TRUE(waitUntilPolled([&] { return x.unread().contains("Cannot open the project"); }, 60000))
      << x.unread().right(3000).constData();
  const QByteArray said = x.unread();
  const QByteArray told = said.mid(said.indexOf("Cannot open the project"), 600);
  EXPECT_TRUE(told.contains("Cannot create the folder " + QFile::encodeName(f.temp) + "/"))
      << told.constData();
  EXPECT_TRUE(told.contains(cause)) << told.constData();
  // The message is on the screen, over the window.
  EXPECT_TRUE(waitUntilPolled([&] { return !x.otherWindows(wid).isEmpty(); }));
  EXPECT_EQ(QDir(users).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{"someone.project"});
  // Put back, so that the quit empties the program's own folder.
  ASSERT_TRUE(QFile::remove(f.temp));
  ASSERT_TRUE(QDir().rename(place + "/moved-temp", f.temp));
  EXPECT_EQ(x.app.state(), QProcess::Running);
}

// A killed program's picture scratch folders: a start removes those more
// than a day old, and leaves a newer one, a link of that name (and where it
// points) and folders of other names.
TEST(ProgramUnderXvfb, AStartRemovesDayOldPictureScratchFoldersOnly) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const QString place = test::freshDir("xscratch");
  const QString project = makeProject(place + "/P.zt");
  const QString users = place + "/mine";
  QDir().mkpath(users);
  apptest::writeText(users + "/photo.txt", "mine");
  XSession x;
  ASSERT_TRUE(x.start());
  const Folders f = isolate(x);
  const QString scratch = deletingLastPathComponent(f.temp) + "/scratch";
  auto age = [](const QString &path, qint64 secs) {
    const timespec when{time(nullptr) - secs, 0};
    const timespec times[2] = {when, when};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
  };
  constexpr qint64 day = 24 * 60 * 60;
  QStringList old;
  for (int i = 0; i < 50; ++i) {
    const QString folder = scratch + QString("/thumbnail-old%1").arg(i, 3, 10, QLatin1Char('0'));
    apptest::writeText(folder + "/project/data.txt", "appVersion:1\n");
    ASSERT_TRUE(age(folder, day + 3600));
    old << folder;
  }
  apptest::writeText(scratch + "/thumbnail-new001/project/data.txt", "appVersion:1\n");
  ASSERT_TRUE(QFile::link(users, scratch + "/thumbnail-lnk001"));
  ASSERT_TRUE(age(scratch + "/thumbnail-lnk001", 3 * day));
  apptest::writeText(scratch + "/keep-this/data.txt", "mine");
  ASSERT_TRUE(age(scratch + "/keep-this", 3 * day));
  QString wid;
  QRect area;
  ASSERT_TRUE(launchShowingCanvas(x, {project}, wid, area));
  for (const QString &folder : old) EXPECT_FALSE(QFileInfo::exists(folder)) << folder.toStdString();
  EXPECT_TRUE(QFileInfo(scratch + "/thumbnail-new001/project/data.txt").isFile());
  EXPECT_TRUE(QFileInfo(scratch + "/thumbnail-lnk001").isSymLink());
  EXPECT_TRUE(QFileInfo(scratch + "/keep-this/data.txt").isFile());
  EXPECT_EQ(QDir(users).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"photo.txt"});
  EXPECT_TRUE(x.otherWindows(wid).isEmpty());
}

}  // namespace hostile_starts_xvfb_test
