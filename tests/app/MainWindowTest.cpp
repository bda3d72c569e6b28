#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include "TestSupport.h"
#include "app/Application.h"
#include "app/MainWindow.h"
#include "controls/Shell.h"
#include "controls/XoProgressBar.h"
#include "document/canvas/CanvasView.h"
#include "document/canvas/CanvasWidget.h"
#include "document/Document.h"
#include "utils/ActionQueue.h"

using namespace zt;

namespace {

void settle(int rounds = 10) {
  for (int r = 0; r < rounds; ++r) {
    for (int i = 0; i < 400 && pendingActions() > 0; ++i)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
}

void writeText(const QString &path, const QByteArray &text) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  f.open(QIODevice::WriteOnly | QIODevice::Truncate);
  f.write(text);
}

// A project of 320 x 240 with a white Background and one empty drawing.
QString makeProject(const QString &folder) {
  writeText(folder + "/data.txt",
            "appVersion:2.12\nosVersion:test\ncanvasWidth:320\ncanvasHeight:240\nframesPerSecond:12.0\n"
            "backgroundColor:4294967295\n");
  writeText(folder + "/camera.txt", "cameraWidth:320\ncameraHeight:240\n-1:0,0,100,0");
  writeText(folder + "/0000/layerData.txt",
            "layerName:Background\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\n"
            "layerLocked:false\n0000:0000:0:\n");
  writeText(folder + "/0001/layerData.txt",
            "layerName:Layer 1\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\n"
            "layerLocked:false\n0000:0001:0:\n");
  QImage white(320, 240, QImage::Format_ARGB32);
  white.fill(Qt::white);
  white.save(folder + "/0000/0000.png");
  QImage clear(320, 240, QImage::Format_ARGB32);
  clear.fill(Qt::transparent);
  clear.save(folder + "/0001/0000.png");
  return folder;
}

}  // namespace

TEST(Application, ProjectPathIsTheFirstArgumentThatIsNotAnOption) {
  EXPECT_EQ(projectPathFromArguments({"zeltra", "/a/b.zt"}), QString("/a/b.zt"));
  EXPECT_EQ(projectPathFromArguments({"zeltra", "--x", "/p.zt"}), QString("/p.zt"));
  EXPECT_EQ(projectPathFromArguments({"zeltra"}), std::nullopt);
}

// Start with a project from the command line, draw a stroke with the mouse,
// press Ctrl+S: the project's PNG holds the stroke.
TEST(MainWindow, MouseStrokeIsInTheSavedPngAfterCtrlS) {
  const QString folder = makeProject(test::freshDir("mainwindow") + "/drawn.zt");
  AppHost host;
  MainWindow window(host);
  window.resize(900, 700);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const std::optional<QString> path = projectPathFromArguments({"zeltra", folder});
  auto doc = QCoro::waitFor(window.openProject(path));
  ASSERT_TRUE(doc);
  settle();
  CanvasWidget *canvas = window.canvas();
  ASSERT_NE(canvas, nullptr);
  EXPECT_EQ(window.windowTitle(), QString("Zeltra"));
  // The brush (key B), then a stroke across the middle of the canvas.
  QTest::keyClick(&window, Qt::Key_B);
  settle();
  ASSERT_EQ(doc->currentTool, 0);
  auto screen = [&](double x, double y) { return canvas->view().viewMatrix.map(QPointF(x, y)).toPoint(); };
  QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, screen(40, 120));
  for (int x = 45; x <= 280; x += 5) {
    QMouseEvent move(QEvent::MouseMove, QPointF(screen(x, 120)), canvas->mapToGlobal(QPointF(screen(x, 120))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(canvas, &move);
  }
  QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, screen(280, 120));
  settle();
  QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
  settle(40);
  for (int i = 0; i < 200 && doc->changed; ++i) settle(1);

  QImage saved(folder + "/0001/0000.png");
  ASSERT_FALSE(saved.isNull());
  saved = saved.convertToFormat(QImage::Format_ARGB32);
  EXPECT_GT(qAlpha(saved.pixel(160, 120)), 200);
  EXPECT_LT(qRed(saved.pixel(160, 120)), 60);
  EXPECT_EQ(qAlpha(saved.pixel(160, 20)), 0);
  EXPECT_EQ(qAlpha(saved.pixel(10, 120)), 0);

  // Ctrl+Z takes the stroke back off the canvas; Ctrl+Shift+Z brings it back.
  QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
  settle(20);
  EXPECT_EQ(qAlpha(doc->canvasImage.pixel(160, 120)), 0);
  QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  settle(20);
  EXPECT_GT(qAlpha(doc->canvasImage.pixel(160, 120)), 200);
}

// The program itself starts under a virtual X server with a project from the
// command line and keeps running until it is stopped.
TEST(MainWindow, ProgramStartsUnderXvfbWithAProject) {
  const QString xvfb = QStandardPaths::findExecutable("xvfb-run");
  const QString program = QCoreApplication::applicationDirPath() + "/../zeltra";
  if (xvfb.isEmpty() || !QFile::exists(program)) GTEST_SKIP() << "xvfb-run or the program is missing";
  const QString folder = makeProject(test::freshDir("xvfb") + "/started.zt");
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("QT_QPA_PLATFORM");
  env.insert("QT_QPA_PLATFORM", "xcb");
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(xvfb, {"-a", program, folder});
  ASSERT_TRUE(p.waitForStarted(10000));
  // Still running after a few seconds: it opened the project and shows it.
  EXPECT_FALSE(p.waitForFinished(4000)) << p.readAll().constData();
  const QByteArray out = p.readAll();
  p.terminate();
  if (!p.waitForFinished(5000)) p.kill();
  p.waitForFinished(5000);
  // The open copied the project into a working copy, whose folder it
  // reports: that copy holds the project's drawings.
  QString working;
  for (const QByteArray &line : out.split('\n'))
    if (line.startsWith('/') && line.contains("/Zeltra/temp/")) {
      working = QString::fromUtf8(line.trimmed());
      break;
    }
  ASSERT_FALSE(working.isEmpty()) << out.constData();
  EXPECT_TRUE(QFile::exists(working + "/0001/0000.png")) << working.toStdString();
}

// The real program under Xvfb: a mouse stroke drawn with xdotool is in the
// project's PNG after Ctrl+S.
TEST(MainWindow, MouseStrokeIsSavedUnderXvfb) {
  const QString xvfb = QStandardPaths::findExecutable("xvfb-run");
  const QString xdotool = QStandardPaths::findExecutable("xdotool");
  const QString program = QCoreApplication::applicationDirPath() + "/../zeltra";
  if (xvfb.isEmpty() || xdotool.isEmpty() || !QFile::exists(program))
    GTEST_SKIP() << "xvfb-run, xdotool or the program is missing";
  const QString folder = makeProject(test::freshDir("xvfbstroke") + "/stroke.zt");
  const QString script = QStringLiteral(
      "\"$1\" \"$2\" & app=$!\n"
      "wid=$(timeout 20 xdotool search --sync --onlyvisible --name Zeltra | head -n1)\n"
      "[ -n \"$wid\" ] || { kill $app; exit 3; }\n"
      "sleep 1\n"
      "xdotool windowfocus --sync \"$wid\" 2>/dev/null\n"
      "eval $(xdotool getwindowgeometry --shell \"$wid\")\n"
      "cx=$((WIDTH / 2)); cy=$((HEIGHT / 2))\n"
      "xdotool mousemove --window \"$wid\" $((cx - 150)) $cy mousedown 1\n"
      "for i in $(seq 1 30); do xdotool mousemove --window \"$wid\" $((cx - 150 + i * 10)) $((cy + i % 5)); "
      "sleep 0.02; done\n"
      "xdotool mouseup 1\n"
      "sleep 2\n"
      "marker=$(mktemp)\n"
      "xdotool key --window \"$wid\" ctrl+s\n"
      // Wait for the save to replace the drawing, however busy the machine.
      "for i in $(seq 1 150); do [ \"$2/0001/0000.png\" -nt \"$marker\" ] && break; sleep 0.2; done\n"
      "sleep 1\n"
      "kill $app; wait $app\n"
      "exit 0\n");
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "xcb");
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(xvfb, {"-a", "-s", "-screen 0 1400x900x24", "bash", "-c", script, "xvfb-stroke", program, folder});
  ASSERT_TRUE(p.waitForStarted(10000));
  ASSERT_TRUE(p.waitForFinished(60000)) << p.readAll().constData();
  EXPECT_EQ(p.exitCode(), 0) << p.readAll().constData();
  QImage saved(folder + "/0001/0000.png");
  ASSERT_FALSE(saved.isNull());
  int inked = 0;
  for (int y = 0; y < saved.height(); ++y)
    for (int x = 0; x < saved.width(); ++x) inked += qAlpha(saved.pixel(x, y)) > 0;
  EXPECT_GT(inked, 200) << "the stroke is not in the saved drawing";
}

// ---- the progress overlay and the freeze over the window ------------------------------

namespace {

// Counts the presses and keys that reach a widget.
struct InputCounter : QObject {
  int presses = 0, keys = 0;
  bool eventFilter(QObject *, QEvent *e) override {
    presses += e->type() == QEvent::MouseButtonPress;
    keys += e->type() == QEvent::KeyPress;
    return false;
  }
};

struct ShownWindow {
  AppHost host;
  MainWindow window{host};
  std::shared_ptr<Document> doc;
  explicit ShownWindow(const QString &name) {
    const QString folder = makeProject(test::freshDir(name) + "/p.zt");
    window.resize(900, 700);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    doc = QCoro::waitFor(window.openProject(folder));
    settle();
  }
  void clickCanvasMiddle() {
    CanvasWidget *c = window.canvas();
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, c->mapTo(&window, c->rect().center()));
    settle(2);
  }
};

}  // namespace

TEST(MainWindow, HudOverTheWindowKeepsAClickFromTheCanvas) {
  ShownWindow w("hud");
  ASSERT_TRUE(w.doc);
  InputCounter counter;
  w.window.canvas()->installEventFilter(&counter);
  w.clickCanvasMiddle();
  EXPECT_EQ(counter.presses, 1);

  hud().start("Working...");
  hud().setProgress(1, 2);
  settle(2);
  ASSERT_EQ(hud().parentWidget(), &w.window);
  EXPECT_EQ(hud().geometry(), w.window.rect());
  // The dark box in the middle of the window.
  const QImage shot = w.window.grab().toImage();
  const QRgb box = shot.pixel(hud().boxRect().topLeft().toPoint() + QPoint(6, 50));
  EXPECT_LT(qRed(box), 60);
  w.clickCanvasMiddle();
  EXPECT_EQ(counter.presses, 1);
  hud().hide();
  settle(2);
  w.clickCanvasMiddle();
  EXPECT_EQ(counter.presses, 2);
}

TEST(MainWindow, NestedFreezesAreCountedAndTheFrozenWindowTakesNoInput) {
  ShownWindow w("freeze");
  ASSERT_TRUE(w.doc);
  InputCounter counter;
  w.window.canvas()->installEventFilter(&counter);
  Shell *shell = Shell::instance();
  ASSERT_NE(shell, nullptr);
  w.host.freezeUI();
  w.host.freezeUI();
  EXPECT_EQ(shell->freezeCount(), 2);
  w.clickCanvasMiddle();
  QTest::keyClick(&w.window, Qt::Key_E);
  settle(2);
  EXPECT_EQ(counter.presses, 0);
  EXPECT_EQ(w.doc->currentTool, 0);  // the eraser key did nothing
  w.host.unfreezeUI();
  w.host.unfreezeUI();
  w.host.unfreezeUI();
  EXPECT_EQ(shell->freezeCount(), 0);
  w.host.freezeUI();
  EXPECT_EQ(shell->freezeCount(), 1);  // never went below 0
  w.host.unfreezeUI();
  QTest::keyClick(&w.window, Qt::Key_E);
  settle(2);
  EXPECT_EQ(w.doc->currentTool, 1);
}

TEST(MainWindow, CanvasResizeShowsResizingOnTheHud) {
  ShownWindow w("resizehud");
  ASSERT_TRUE(w.doc);
  bool sawResizing = false, done = false;
  auto run = [&]() -> QCoro::Task<void> {
    auto resize = w.doc->setResolution(640, 480, false, 4, 640, 480);
    co_await resize;
    done = true;
  };
  detach(run());
  for (int i = 0; i < 2000 && !done; ++i) {
    if (hud().isVisible && hud().caption == "Resizing...") sawResizing = true;
    QTest::qWait(5);
  }
  settle();
  EXPECT_TRUE(done);
  EXPECT_TRUE(sawResizing);
  EXPECT_FALSE(hud().isVisible);
  EXPECT_EQ(hud().percentText, "100%");
  EXPECT_EQ(Shell::instance()->freezeCount(), 0);
  EXPECT_EQ(w.doc->canvasWidth, 640);
}
