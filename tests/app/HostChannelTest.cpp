// The host channel, the pen events it turns into pointer input and the pen
// rule of the application-wide pointer filter, on a started application.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QPushButton>
#include <QTabletEvent>
#include <QTest>
#include <QTouchEvent>
#include <QUrl>
#include <QWindow>

#include "TestSupport.h"
#include "app/App.h"
#include "app/AppStart.h"
#include "app/AppTestSupport.h"
#include "app/HomeScreen.h"
#include "app/HostChannel.h"
#include "app/MainApp.h"
#include "app/PointerBinding.h"
#include "app/StylusHandler.h"
#include "controls/Shell.h"
#include "document/Await.h"
#include "document/Document.h"
#include "document/VolumeButtons.h"
#include "document/canvas/CanvasView.h"
#include "document/canvas/CanvasWidget.h"
#include "media/FFmpeg.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace host_channel_test {

using namespace zt;
using apptest::settle;

QString makeProject(const QString &folder) {
  apptest::writeProjectBase(folder);
  apptest::writeLayer(folder, 1, "Layer 1", "0000:0001:0:\n");
  apptest::writeFilledDrawing(folder + "/0001/0000.png");
  return folder;
}

void waitFor(const std::function<bool()> &holds, int rounds = 4000) {
  for (int i = 0; i < rounds && !holds(); ++i) {
    settle(1);
    QTest::qWait(5);
  }
}

const QPointingDevice *testPen() {
  static auto *device = new QPointingDevice(
      "channel test pen", 4343, QInputDevice::DeviceType::Stylus, QPointingDevice::PointerType::Pen,
      QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1, 3);
  return device;
}

QVariantMap contact(int id, int type, QPointF physical, double pressure = 0.5) {
  return {{"identifier", id},
          {"type", type},
          {"xGlobal", physical.x()},
          {"yGlobal", physical.y()},
          {"pressure", pressure}};
}

// A button inside the real root window that counts its clicks, and a touch
// area beside it that counts the touch events it gets.
struct Probe : QWidget {
  int touches = 0;
  std::vector<QEvent::Type> touchTypes;
  std::vector<QPointF> touchPlaces;
  using QWidget::QWidget;
  bool event(QEvent *e) override {
    if (e->type() == QEvent::TouchBegin || e->type() == QEvent::TouchUpdate ||
        e->type() == QEvent::TouchEnd) {
      ++touches;
      touchTypes.push_back(e->type());
      touchPlaces.push_back(mapFromGlobal(static_cast<QTouchEvent *>(e)->point(0).globalPosition()));
      e->accept();
      return true;
    }
    return QWidget::event(e);
  }
};

struct HostApp : ::testing::Test {
  std::unique_ptr<App> app;
  qint64 now = 1000;
  void start() {
    app = apptest::startApp();
    ASSERT_TRUE(app);
    app->root()->activateWindow();
    settle();
    // The pen window is measured on a clock the test steps.
    channel().binding().clock = [this] { return now; };
    // Positions in this file are window pixels at scale 1.
    channel().binding().scale = [] { return 1.0; };
  }
  void TearDown() override {
    settle();
    app.reset();
    settle(2);
    // The projects opened here stay out of the next test's recent list.
    QFile::remove(App::recentFilesPath());
  }
  HostChannel &channel() { return *app->channel(); }
  HostChannel::Answer call(const QString &method, const QVariant &argument = {}) {
    auto task = channel().handlerUtils(method, argument);
    return QCoro::waitFor(task);
  }
  std::shared_ptr<Document> open(const QString &path) {
    auto task = app->openFromUrl(path);
    auto d = QCoro::waitFor(task);
    settle();
    return d;
  }
  MainWindow *view(const Document *d) const { return qobject_cast<MainWindow *>(app->viewOf(d)); }
  // Where a canvas pixel is in the root window (window pixels).
  QPointF inRoot(CanvasWidget *canvas, QPointF canvasPoint) const {
    return canvas->mapTo(app->root(), canvas->view().viewMatrix.map(canvasPoint).toPoint());
  }
};

// ---- the channel's own calls --------------------------------------------------------------

TEST_F(HostApp, ProgressGoesToTheReceiverWithOneOrTwoIntegers) {
  start();
  std::vector<std::pair<int, std::optional<int>>> got;
  channel().progressCallback = [&](int a, std::optional<int> b) { got.emplace_back(a, b); };
  struct Case {
    QVariant argument;
    bool error;
    std::optional<std::pair<int, std::optional<int>>> received;
  };
  const std::vector<Case> cases = {
      {QVariantList{5}, false, std::make_pair(5, std::optional<int>())},
      {QVariantList{5, 9}, false, std::make_pair(5, std::optional<int>(9))},
      {QVariantList{}, true, std::nullopt},
      {QVariantList{1, 2, 3}, true, std::nullopt},
      {QVariantList{"5"}, true, std::nullopt},
      {QVariantList{2.5}, true, std::nullopt},
      {QVariant(5), true, std::nullopt},
  };
  for (const Case &c : cases) {
    got.clear();
    const HostChannel::Answer answer = call("progress", c.argument);
    EXPECT_EQ(answer.error, c.error) << c.argument.toString().toStdString();
    if (!c.error) {
      EXPECT_EQ(answer.value, QVariant(0));
    }
    ASSERT_EQ(got.size(), c.received ? 1u : 0u);
    if (c.received) {
      EXPECT_EQ(got[0], *c.received);
    }
  }
  // Without a receiver of its own the channel feeds the export run under
  // way (its frame count); with no run either, nothing takes it.
  channel().progressCallback = nullptr;
  std::vector<int> frames;
  FFmpeg::progressCallback = [&](int frame) { frames.push_back(frame); };
  EXPECT_FALSE(call("progress", QVariantList{7, 30}).error);
  FFmpeg::progressCallback = nullptr;
  const HostChannel::Answer idle = call("progress", QVariantList{8});
  EXPECT_FALSE(idle.error);
  EXPECT_EQ(idle.value, QVariant(0));
  EXPECT_EQ(frames, std::vector<int>{7});
}

// Asked for before start-up has ended: answered at once, opened after.
TEST(HostChannelStartup, OpenFileDuringStartUpIsAnsweredAtOnceAndOpensAfterwards) {
  const QString folder = makeProject(test::freshDir("host-open-start") + "/Early.zt");
  QDir(tempFolder()).removeRecursively();
  auto app = std::make_unique<App>();
  app->exitHook = [](int) {};
  {
    HostChannel early(*app);
    auto task = early.handlerUtils("openFile", folder);
    ASSERT_TRUE(task.isReady());
    const HostChannel::Answer answer = QCoro::waitFor(task);
    EXPECT_FALSE(answer.error);
    EXPECT_EQ(answer.value, QVariant(0));
    EXPECT_FALSE(app->initialized());
    EXPECT_FALSE(app->currentDocument);
    App::StartOptions options;
    options.singleInstance = false;
    options.showWindow = false;
    ASSERT_TRUE(app->main2(options));
    waitFor([&] { return app->currentDocument && app->viewOf(app->currentDocument.get()); });
  }
  ASSERT_TRUE(app->currentDocument);
  EXPECT_EQ(app->currentDocument->savedPath, folder);
  EXPECT_EQ(app->currentRootScreen(), app->viewOf(app->currentDocument.get()));
  settle();
  app.reset();
  settle(2);
  QFile::remove(App::recentFilesPath());
}

// Only an existing project folder by its absolute path opens; every other
// argument is refused and opens nothing (no "File doesn't exist" either).
TEST_F(HostApp, OpenFileRefusesWhatIsNotAnExistingProjectFolder) {
  const QString place = test::freshDir("host-open-refused");
  makeProject(place + "/Real.zt");
  test::put(place + "/file.zt", "not a folder");
  QDir().mkpath(place + "/plain");
  start();
  const QVariantList refused = {QString("Real.zt"),
                                place + "/Missing.zt",
                                place + "/file.zt",
                                place + "/plain",
                                QString(),
                                5,
                                QVariantList{place + "/Real.zt"}};
  for (const QVariant &argument : refused) {
    const HostChannel::Answer answer = call("openFile", argument);
    EXPECT_TRUE(answer.error) << argument.toString().toStdString();
  }
  settle();
  EXPECT_TRUE(app->openProjects.empty());
  EXPECT_EQ(app->currentRootScreen(), app->homeScreen()->view);
  EXPECT_FALSE(QApplication::activeModalWidget());
  // The same call with the real folder opens it.
  EXPECT_FALSE(call("openFile", place + "/Real.zt").error);
  waitFor([&] { return app->currentDocument && view(app->currentDocument.get()); });
  ASSERT_TRUE(app->currentDocument);
  EXPECT_EQ(app->currentDocument->savedPath, place + "/Real.zt");
}

TEST_F(HostApp, UnknownMethodIsAnsweredZeroAndChangesNothing) {
  start();
  for (const QVariant &argument : {QVariant(), QVariant(QString("x")), QVariant(QVariantList{1})}) {
    const HostChannel::Answer answer = call("noSuchMethod", argument);
    EXPECT_FALSE(answer.error);
    EXPECT_EQ(answer.value, QVariant(0));
  }
  // "progress" with nobody to take it matches no row either.
  EXPECT_EQ(call("progress", QString("anything")).value, QVariant(0));
  settle();
  EXPECT_TRUE(app->openProjects.empty());
  EXPECT_TRUE(channel().callsToHost.isEmpty());
  EXPECT_EQ(app->currentRootScreen(), app->homeScreen()->view);
}

// The side button toggles brush and eraser on the document screen; while
// the home screen shows, it does nothing and is still answered 0.
TEST_F(HostApp, PenButtonActsOnTheDocumentScreenOnly) {
  const QString folder = makeProject(test::freshDir("host-pen-button") + "/Button.zt");
  savePrefsNow({{"penbutton", QString("Toggle brush/eraser")}});
  start();
  auto d = open(folder);
  ASSERT_TRUE(d);
  const int before = d->currentTool;
  EXPECT_EQ(call("penButtonPressed").value, QVariant(0));
  settle();
  const int toggled = d->currentTool;
  EXPECT_NE(toggled, before);
  app->showHomeScreen();
  settle();
  ASSERT_EQ(app->currentRootScreen(), app->homeScreen()->view);
  const HostChannel::Answer answer = call("penButtonPressed");
  EXPECT_FALSE(answer.error);
  EXPECT_EQ(answer.value, QVariant(0));
  settle();
  EXPECT_EQ(d->currentTool, toggled);
  // Back on the project's screen the button toggles again.
  QCoro::waitFor(app->switchTo(d));
  settle();
  call("penButtonPressed");
  settle();
  EXPECT_EQ(d->currentTool, before);
  savePrefsNow({{"penbutton", QString("None")}});
}

// A project folder dropped on the home screen opens, after the action that
// runs when it lands; the host is then told the drop is done with.
TEST_F(HostApp, ProjectDroppedOnTheHomeScreenOpensAfterTheRunningAction) {
  const QString place = test::freshDir("host-drop");
  const QString folder = makeProject(place + "/Dropped.zt");
  test::put(place + "/notes.txt", "text");
  start();
  auto release = std::make_shared<bool>(false);
  detach(doInOrder([release]() -> QCoro::Task<void> {
    while (!*release) ZT_AWAIT(delay(5));
  }));
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(place + "/notes.txt"), QUrl::fromLocalFile(folder)});
  HomeScreenView *home = app->homeScreen()->view;
  const QPointF middle(home->width() / 2.0, home->height() / 2.0);
  QDragEnterEvent enter(middle.toPoint(), Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(home, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(middle, Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(home, &drop);
  // Held behind the running action.
  EXPECT_TRUE(apptest::waitQueued(2));
  EXPECT_TRUE(app->openProjects.empty());
  EXPECT_TRUE(channel().callsToHost.isEmpty());
  *release = true;
  waitFor([&] {
    return app->currentDocument && view(app->currentDocument.get()) &&
           channel().callsToHost.contains("stopAccessing");
  });
  ASSERT_TRUE(app->currentDocument);
  EXPECT_EQ(app->currentDocument->savedPath, folder);
  EXPECT_EQ(app->openProjects.size(), 1u);
  EXPECT_EQ(channel().callsToHost, QStringList{"stopAccessing"});
  // The screen now shows the project's white canvas.
  CanvasWidget *canvas = view(app->currentDocument.get())->canvas();
  const QImage shot = app->root()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(shot.pixel(inRoot(canvas, QPointF(160, 120)).toPoint()), 0xFFFFFFFFu);
}

TEST_F(HostApp, DropOfMissingPathsIsRefusedWithoutEffect) {
  const QString place = test::freshDir("host-drop-refused");
  const QString folder = makeProject(place + "/Kept.zt");
  start();
  const QVariantList refused = {QVariant(QVariantList{folder, place + "/gone.png"}),
                                QVariant(QVariantList{QString("Kept.zt")}), QVariant(folder),
                                QVariant(QVariantList{7})};
  for (const QVariant &argument : refused) EXPECT_TRUE(call("dropFiles", argument).error);
  settle();
  EXPECT_TRUE(app->openProjects.empty());
  EXPECT_TRUE(channel().callsToHost.isEmpty());
}

// ---- pen events ----------------------------------------------------------------------------

TEST(StylusConversion, HostPixelsBecomeLayoutUnits) {
  struct Case {
    QPointF physical;
    double scale, ratio;
    QPointF logical;
  };
  for (const Case &c : std::vector<Case>{{{77, 154}, 0.77, 1.0, {100, 200}},
                                         {{154, 308}, 0.77, 2.0, {100, 200}},
                                         {{50, 80}, 1.0, 1.0, {50, 80}},
                                         {{30, 45}, 1.5, 2.0, {10, 15}}}) {
    const QPointF got = StylusHandler::toLogical(c.physical, c.scale, c.ratio);
    EXPECT_NEAR(got.x(), c.logical.x(), 1e-9);
    EXPECT_NEAR(got.y(), c.logical.y(), 1e-9);
  }
}

// A click 29 ms after the pen left is dropped, 31 ms after it is taken.
// While the pen is down neither mouse nor touch gets through; a touch that
// came through the channel keeps its moves; a cancelled pen contact or a
// deactivated window ends the pen's hold.
TEST_F(HostApp, PenRuleHoldsOtherPointersOffWhileAndJustAfterThePenTouches) {
  start();
  auto *probe = new Probe(app->homeScreen()->view);
  probe->setAttribute(Qt::WA_AcceptTouchEvents);
  probe->setGeometry(10, 10, 120, 60);
  probe->show();
  auto *button = new QPushButton("probe", app->homeScreen()->view);
  button->setGeometry(10, 100, 120, 40);
  button->show();
  int clicks = 0;
  QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
  QPointingDevice *touchScreen = QTest::createTouchDevice();
  const QPointF onProbe = probe->mapTo(app->root(), QPoint(60, 30));
  const QPointF elsewhere = probe->mapTo(app->root(), QPoint(300, 300));

  auto clickButton = [&] { QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(60, 20)); };
  auto touchProbe = [&] {
    QTest::touchEvent(probe, touchScreen).press(0, QPoint(30, 30), probe);
    QTest::touchEvent(probe, touchScreen).release(0, QPoint(30, 30), probe);
  };

  // Pen down: mouse and touch are held off.
  ASSERT_TRUE(call("touchDown", contact(1, 0, elsewhere)).value == QVariant(0));
  EXPECT_TRUE(channel().stylus().stylusIsDown());
  clickButton();
  touchProbe();
  EXPECT_EQ(clicks, 0);
  EXPECT_EQ(probe->touches, 0);
  call("touchUp", contact(1, 0, elsewhere));
  EXPECT_FALSE(channel().stylus().stylusIsDown());
  const qint64 upAt = now;
  struct Step {
    qint64 after;
    int clicks;
  };
  for (const Step &s : {Step{29, 0}, Step{31, 1}}) {
    now = upAt + s.after;
    clickButton();
    EXPECT_EQ(clicks, s.clicks) << s.after << " ms after the pen left";
  }

  // A cancelled contact ends the hold like an up: touch works 30 ms later.
  call("touchDown", contact(2, 0, elsewhere));
  touchProbe();
  EXPECT_EQ(probe->touches, 0);
  call("touchCancelled", QVariantMap{{"identifier", 2}, {"type", 0}, {"xGlobal", 0}, {"yGlobal", 0}});
  now += 31;
  touchProbe();
  EXPECT_EQ(probe->touches, 2);

  // A touch through the channel is not a pen: its own moves arrive, and it
  // holds nothing off.
  probe->touchTypes.clear();
  probe->touchPlaces.clear();
  call("touchDown", contact(3, 1, onProbe));
  EXPECT_FALSE(channel().stylus().stylusIsDown());
  call("touchMoved", contact(3, 1, onProbe + QPointF(5, 0)));
  call("touchUp", contact(3, 1, onProbe + QPointF(5, 0)));
  EXPECT_EQ(probe->touchTypes,
            (std::vector<QEvent::Type>{QEvent::TouchBegin, QEvent::TouchUpdate, QEvent::TouchEnd}));
  probe->touchPlaces.resize(3);
  EXPECT_EQ(probe->touchPlaces[0], QPointF(60, 30));
  EXPECT_EQ(probe->touchPlaces[1], QPointF(65, 30));
  clickButton();
  EXPECT_EQ(clicks, 2);

  // A pen whose up never comes (released outside the window): leaving the
  // application ends its contact, so the mouse works again.
  call("touchDown", contact(4, 0, elsewhere));
  QApplicationStateChangeEvent inactive(Qt::ApplicationInactive);
  QCoreApplication::sendEvent(qApp, &inactive);
  EXPECT_FALSE(channel().stylus().stylusIsDown());
  now += 31;
  clickButton();
  EXPECT_EQ(clicks, 3);
  // A malformed contact changes nothing at all.
  const HostChannel::Answer bad =
      call("touchDown", QVariantList{contact(5, 0, elsewhere), QVariantMap{{"type", 0}}});
  EXPECT_TRUE(bad.error);
  EXPECT_FALSE(channel().stylus().stylusIsDown());
  EXPECT_FALSE(channel().stylus().previousPoints.count(5));
  delete touchScreen;
}

// A pen down of 0.4 arrives as a tablet press of 0.4; the mouse events Qt
// makes of it are pen events and pass the rule.
TEST_F(HostApp, PenContactsArriveWithTheirPressureAndPositionOnTheWidgetUnderThem) {
  start();
  struct Recorder : QWidget {
    std::vector<std::tuple<QEvent::Type, QPointF, double>> seen;
    using QWidget::QWidget;
    void tabletEvent(QTabletEvent *e) override {
      seen.emplace_back(e->type(), e->position(), e->pressure());
      e->accept();
    }
  };
  auto *recorder = new Recorder(app->homeScreen()->view);
  // Under the root's pixel (77, 77), wherever the title bar leaves the home
  // screen in the window.
  const QPoint under = app->homeScreen()->view->mapFrom(app->root(), QPoint(77, 77));
  recorder->setGeometry(under.x() - 37, under.y() - 27, 200, 100);
  recorder->show();
  channel().binding().scale = [] { return 0.77; };
  // Layout unit (100, 100) of the root is window pixel (77, 77).
  const QPointF host(77, 77);
  const QPointF expected = recorder->mapFrom(app->root(), QPoint(77, 77));
  call("touchDown", contact(9, 0, host, 0.4));
  call("touchMoved", contact(9, 0, host + QPointF(7.7, 0), 0.6));
  call("touchUp", contact(9, 0, host + QPointF(7.7, 0), 0.6));
  ASSERT_EQ(recorder->seen.size(), 3u);
  EXPECT_EQ(std::get<0>(recorder->seen[0]), QEvent::TabletPress);
  EXPECT_NEAR(std::get<1>(recorder->seen[0]).x(), expected.x(), 1e-6);
  EXPECT_NEAR(std::get<1>(recorder->seen[0]).y(), expected.y(), 1e-6);
  EXPECT_DOUBLE_EQ(std::get<2>(recorder->seen[0]), 0.4);
  EXPECT_EQ(std::get<0>(recorder->seen[1]), QEvent::TabletMove);
  EXPECT_NEAR(std::get<1>(recorder->seen[1]).x(), expected.x() + 7.7, 1e-6);
  EXPECT_EQ(std::get<0>(recorder->seen[2]), QEvent::TabletRelease);
  // The pointer's place is kept for the drawn cursor.
  EXPECT_EQ(lastCursorGlobal, app->root()->windowHandle()->mapToGlobal(QPointF(84.7, 77)));
  // A move for a contact that never went down is ignored.
  recorder->seen.clear();
  call("touchMoved", contact(10, 0, host, 0.5));
  EXPECT_TRUE(recorder->seen.empty());
}

// Predicted points go to the stroke in progress in canvas pixels, mirrored
// back across the canvas when the canvas is shown mirrored; without the
// setting, or without a pen down, nothing changes.
TEST_F(HostApp, PredictedPointsFollowThePenAndAreMirroredWithAFlippedCanvas) {
  const QString folder = makeProject(test::freshDir("host-predicted") + "/Predicted.zt");
  start();
  auto d = open(folder);
  ASSERT_TRUE(d);
  CanvasWidget *canvas = view(d.get())->canvas();
  ASSERT_TRUE(canvas);
  auto &engine = canvas->canvasView().engine;
  const QPointF down = inRoot(canvas, QPointF(100, 100));
  const QPointF ahead = inRoot(canvas, QPointF(140, 110));
  const QVariantList predicted{
      QVariantMap{{"xGlobal", ahead.x()}, {"yGlobal", ahead.y()}, {"pressure", 0.7}}};

  // No pen down: ignored.
  call("predictedTouches", predicted);
  EXPECT_FALSE(engine.predictedPoints);

  call("touchDown", contact(1, 0, down, 0.5));
  call("touchMoved", contact(1, 0, down + QPointF(4, 0), 0.5));
  settle();
  struct Case {
    bool use, flip;
  };
  for (const Case c : {Case{true, false}, Case{true, true}, Case{false, false}}) {
    app->prefs.usePredictedTouchesPref = c.use;
    app->prefs.flipCanvasPref = c.flip;
    engine.predictedPoints.reset();
    const HostChannel::Answer answer = call("predictedTouches", predicted);
    EXPECT_FALSE(answer.error);
    if (!c.use) {
      EXPECT_FALSE(engine.predictedPoints);
      continue;
    }
    ASSERT_TRUE(engine.predictedPoints);
    ASSERT_EQ(engine.predictedPoints->size(), 1u);
    QPointF local = canvas->mapFrom(app->root(), ahead.toPoint());
    if (c.flip) local.setX(canvas->width() - local.x());
    const QPointF expected = canvas->view().viewMatrix.inverted().map(local);
    const StrokePoint &p = engine.predictedPoints->front();
    EXPECT_NEAR(p.x, expected.x(), 1e-6) << "flip " << c.flip;
    EXPECT_NEAR(p.y, expected.y(), 1e-6);
    EXPECT_DOUBLE_EQ(p.pressure, 0.7);
    EXPECT_EQ(p.rotation, 0);
    if (!c.flip) {
      EXPECT_NEAR(p.x, 140, 1.5);
      EXPECT_NEAR(p.y, 110, 1.5);
    }
  }
  app->prefs.usePredictedTouchesPref = true;
  call("noPredictedTouches");
  EXPECT_FALSE(engine.predictedPoints);
  call("touchUp", contact(1, 0, down + QPointF(4, 0), 0.5));
  settle();
}

// A pen on the real window: tablet events sent to the window go through the
// channel and draw on the canvas; the screen shows the stroke and Ctrl+S
// saves it.
TEST_F(HostApp, TabletStrokeOnTheWindowIsDrawnAndSaved) {
  const QString folder = makeProject(test::freshDir("host-tablet") + "/Tablet.zt");
  start();
  auto d = open(folder);
  ASSERT_TRUE(d);
  MainWindow *shown = view(d.get());
  CanvasWidget *canvas = shown->canvas();
  ASSERT_TRUE(canvas);
  QWindow *window = app->root()->windowHandle();
  ASSERT_TRUE(window);
  auto tablet = [&](QEvent::Type type, QPointF canvasPoint, double pressure) {
    const QPointF p = inRoot(canvas, canvasPoint);
    const Qt::MouseButton button = type == QEvent::TabletMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons =
        type == QEvent::TabletRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QTabletEvent ev(type, testPen(), p, window->mapToGlobal(p), pressure, 0, 0, 0, 0, 0, Qt::NoModifier,
                    button, buttons);
    QCoreApplication::sendEvent(window, &ev);
    return ev.isAccepted();
  };
  struct Count : QObject {
    int n = 0;
    bool eventFilter(QObject *, QEvent *e) override {
      if (e->type() == QEvent::TabletPress || e->type() == QEvent::TabletMove) ++n;
      return false;
    }
  } count;
  canvas->installEventFilter(&count);
  canvas->repaint();
  EXPECT_TRUE(tablet(QEvent::TabletPress, {60, 120}, 0.8));
  EXPECT_EQ(count.n, 1);
  EXPECT_TRUE(channel().stylus().stylusIsDown());
  for (int x = 70; x <= 260; x += 10) tablet(QEvent::TabletMove, {double(x), 120}, 0.8);
  tablet(QEvent::TabletRelease, {260, 120}, 0.8);
  EXPECT_FALSE(channel().stylus().stylusIsDown());
  settle();
  const QImage shot = app->root()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  // The stroke is dark over the white background; away from it stays white.
  EXPECT_LT(qRed(shot.pixel(inRoot(canvas, {160, 120}).toPoint())), 100);
  EXPECT_EQ(shot.pixel(inRoot(canvas, {160, 40}).toPoint()), 0xFFFFFFFFu);

  const QString png = folder + "/0001/0000.png";
  QTest::keyClick(shown, Qt::Key_S, Qt::ControlModifier);
  waitFor([&] { return !d->changed && qAlpha(QImage(png).pixel(160, 120)) > 128; }, 800);
  const QImage saved = QImage(png).convertToFormat(QImage::Format_ARGB32);
  EXPECT_GT(qAlpha(saved.pixel(160, 120)), 128);
  EXPECT_EQ(qAlpha(saved.pixel(160, 40)), 0);
}

// The pen's hover moves the drawn cursor; leaving proximity hides it after
// the next frame. Becoming active hides the system cursor for a moment.
TEST_F(HostApp, HoverMovesTheDrawnCursorAndActivationHidesTheCursorBriefly) {
  const QString folder = makeProject(test::freshDir("host-hover") + "/Hover.zt");
  start();
  auto d = open(folder);
  ASSERT_TRUE(d);
  CanvasWidget *canvas = view(d.get())->canvas();
  ASSERT_TRUE(canvas);
  const QPointF over = inRoot(canvas, QPointF(160, 120));
  auto shot = [&] { return canvas->grab().toImage().convertToFormat(QImage::Format_ARGB32); };
  const QImage plain = shot();
  call("hover", QVariantMap{{"type", 0}, {"xGlobal", over.x()}, {"yGlobal", over.y()}});
  settle();
  EXPECT_EQ(lastCursorGlobal, app->root()->windowHandle()->mapToGlobal(over));
  const QImage hovering = shot();
  EXPECT_NE(hovering, plain);  // the brush outline is drawn at the pen
  call("hoverExit");
  settle();
  EXPECT_EQ(shot(), plain);

  // A tool whose cursor is not the blank one of the drawn outline.
  d->currentTool = ToolId::camera;
  canvas->setcursor();
  const Qt::CursorShape toolCursor = canvas->cursor().shape();
  ASSERT_NE(toolCursor, Qt::BlankCursor);
  channel().activationHideMs = 50;
  QApplicationStateChangeEvent active(Qt::ApplicationActive);
  QCoreApplication::sendEvent(qApp, &active);
  EXPECT_EQ(canvas->cursor().shape(), Qt::BlankCursor);
  waitFor([&] { return canvas->cursor().shape() != Qt::BlankCursor; }, 400);
  EXPECT_EQ(canvas->cursor().shape(), toolCursor);
}

// The volume keys that reach the window run the action chosen for them, on
// the document shown; "quit" ends with nothing open and is answered after.
TEST_F(HostApp, VolumeKeysRunTheirActionAndQuitEnds) {
  const QString folder = test::freshDir("host-volume") + "/Volume.zt";
  apptest::writeProjectBase(folder);
  apptest::writeLayer(folder, 1, "Layer 1", "0000:0003:0:\n");
  apptest::writeFilledDrawing(folder + "/0001/0000.png");
  start();
  auto d = open(folder);
  ASSERT_TRUE(d);
  const QString kept = VolumeButtons::volumeButtonsPref;
  VolumeButtons::volumeButtonsPref = "Back/forward";
  MainWindow *shown = view(d.get());
  ASSERT_EQ(d->playhead, 0);
  QTest::keyClick(shown, Qt::Key_VolumeUp);
  settle();
  EXPECT_GT(d->playhead, 0);
  QTest::keyClick(shown, Qt::Key_VolumeDown);
  settle();
  EXPECT_EQ(d->playhead, 0);
  VolumeButtons::volumeButtonsPref = kept;

  std::optional<int> exitCode;
  app->exitHook = [&](int code) { exitCode = code; };
  // Nothing to ask about: the quit closes the project and ends.
  d->changed = false;
  d.reset();
  auto quit = channel().handlerUtils("quit");
  waitFor([&] { return quit.isReady(); });
  ASSERT_TRUE(quit.isReady());
  EXPECT_EQ(QCoro::waitFor(quit).value, QVariant(0));
  EXPECT_EQ(exitCode, 0);
  EXPECT_TRUE(app->openProjects.empty());
}

// A call still waiting when the application goes (the cursor's 100 ms after
// activation) ends quietly instead of touching what is gone.
TEST_F(HostApp, WaitingCallOutlivesTheChannelQuietly) {
  const QString folder = makeProject(test::freshDir("host-outlive") + "/Outlive.zt");
  start();
  ASSERT_TRUE(open(folder));
  QApplicationStateChangeEvent active(Qt::ApplicationActive);
  QCoreApplication::sendEvent(qApp, &active);
  app.reset();
  QTest::qWait(200);
  settle(2);
  EXPECT_EQ(HostChannel::instance(), nullptr);
}

}  // namespace host_channel_test
