#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "app/AppTestSupport.h"
#include "app/MainWindow.h"
#include "controls/Popup.h"
#include "controls/Kit.h"
#include "controls/Shell.h"
#include "document/DocumentHost.h"
#include "utils/ActionQueue.h"

namespace popup_test {

using namespace zt;
using apptest::settle;

// A window with the shell's overlays and a shortcut that must not fire
// while a popup has the keys.
struct PopupWindow : ::testing::Test {
  std::unique_ptr<QWidget> window;
  int shortcuts = 0;
  void SetUp() override {
    XoButton::resetLatchForTests();
    window = std::make_unique<QWidget>();
    window->resize(800, 600);
    Shell::install(window.get());
    auto *a = new QAction(window.get());
    a->setShortcut(QKeySequence(Qt::Key_K));
    a->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(a, &QAction::triggered, [this] { ++shortcuts; });
    window->addAction(a);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  }
  void TearDown() override {
    settle(2);
    window.reset();
  }
  // Shows a popup and lets it come up; `result` is set when it closes.
  PopupFrame *show(PopupFrame::Options options,
                   std::shared_ptr<std::optional<std::optional<QVariant>>> result) {
    auto *label = new QLabel("Body");
    detach([](QWidget *w, QWidget *l, PopupFrame::Options o,
              std::shared_ptr<std::optional<std::optional<QVariant>>> r) -> QCoro::Task<void> {
      auto popup = showPopup(w, 400, 200, l, std::move(o));
      *r = co_await popup;
    }(window.get(), label, std::move(options), result));
    settle(2);
    const auto shown = frames();
    return shown.isEmpty() ? nullptr : shown.last();
  }
  // The popups over the window (the frame has no meta-object of its own).
  QList<PopupFrame *> frames() const {
    QList<PopupFrame *> found;
    for (QObject *child : window->children())
      if (child->property("aboveFreeze").toBool() && !static_cast<PopupFrame *>(child)->isClosed())
        found << static_cast<PopupFrame *>(child);
    return found;
  }
};

using Result = std::shared_ptr<std::optional<std::optional<QVariant>>>;
Result fresh() {
  return std::make_shared<std::optional<std::optional<QVariant>>>();
}
// Lets the awaiting task see a close (it looks every 10 ms).
void letClose(const Result &r) {
  apptest::waitUntil([&r] { return r->has_value(); });
}

TEST_F(PopupWindow, WithoutOkayEscapeClosesAndNoKeyReachesTheWindow) {
  auto result = fresh();
  PopupFrame *frame = show({}, result);
  ASSERT_TRUE(frame);
  EXPECT_FALSE(frame->okayButton());
  // The panel's look: its colour in the middle of the window.
  const QImage shot = window->grab().toImage();
  EXPECT_EQ(shot.pixelColor(400, 380).rgba(), 0xFF35383Cu);  // inside the panel, below the label
  QTest::keyClick(frame, Qt::Key_K);
  QTest::keyClick(frame, Qt::Key_Return);
  settle();
  EXPECT_EQ(shortcuts, 0);
  EXPECT_FALSE(result->has_value());
  QTest::keyClick(frame, Qt::Key_Escape);
  letClose(result);
  ASSERT_TRUE(result->has_value());
  EXPECT_FALSE(result->value().has_value());
  QTest::keyClick(window.get(), Qt::Key_K);
  EXPECT_EQ(shortcuts, 1);
}

TEST_F(PopupWindow, OkayButtonEnterRuleAndTheCloseValue) {
  struct Case {
    bool allowEnter;
    int okaysAfterEnter;
  };
  for (const Case c : {Case{true, 1}, Case{false, 0}}) {
    auto result = fresh();
    int okays = 0;
    QPointer<PopupFrame> frame;
    PopupFrame::Options o;
    o.allowEnterKey = c.allowEnter;
    o.okay = [&] {
      ++okays;
      if (okays == 2) frame->closePopup(QVariant(QStringLiteral("chosen")));
    };
    frame = show(o, result);
    ASSERT_TRUE(frame && frame->okayButton() && frame->cancelButton());
    EXPECT_EQ(frame->okayButton()->widget->height(), 50);
    EXPECT_EQ(frame->okayButton()->widget->width(), frame->cancelButton()->widget->width());
    QTest::keyClick(frame, Qt::Key_Enter);
    settle();
    EXPECT_EQ(okays, c.okaysAfterEnter);
    okays = 1;
    QTest::mouseClick(frame->okayButton()->widget, Qt::LeftButton, {}, QPoint(20, 20));
    letClose(result);
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ(result->value(), QVariant(QStringLiteral("chosen")));
  }
}

TEST_F(PopupWindow, TapOutsideClosesOnlyADismissablePopup) {
  for (const bool dismissable : {false, true}) {
    auto result = fresh();
    PopupFrame::Options o;
    o.dismissable = dismissable;
    PopupFrame *frame = show(o, result);
    ASSERT_TRUE(frame);
    QTest::mouseClick(frame, Qt::LeftButton, {}, QPoint(20, 20));
    if (dismissable) letClose(result);
    EXPECT_EQ(result->has_value(), dismissable);
    if (!dismissable) {
      // Still up after the tap: the close that comes later is the one the
      // awaiting task sees, with its result.
      EXPECT_FALSE(frame->isClosed());
      frame->closePopup(QVariant(QStringLiteral("later")));
      letClose(result);
      ASSERT_TRUE(result->has_value());
      EXPECT_EQ(result->value(), QVariant(QStringLiteral("later")));
    }
    settle();
  }
}

// Okay held for a second (on the detector's clock) runs longOkay instead.
TEST_F(PopupWindow, HeldOkayRunsLongOkay) {
  qint64 now = 0;
  ExtraLongDetector::clock = [&now] { return now; };
  auto result = fresh();
  int okays = 0, longs = 0;
  PopupFrame::Options o;
  o.okay = [&] { ++okays; };
  o.longOkay = [&] { ++longs; };
  PopupFrame *frame = show(o, result);
  ASSERT_TRUE(frame);
  QWidget *okay = frame->okayButton()->widget;
  QTest::mousePress(okay, Qt::LeftButton, {}, QPoint(20, 20));
  now += 1000;
  QTest::mouseRelease(okay, Qt::LeftButton, {}, QPoint(20, 20));
  settle();
  EXPECT_EQ(longs, 1);
  EXPECT_EQ(okays, 0);
  ExtraLongDetector::useSteadyClock();
  frame->closePopup();
}

// Over a frozen interface the popup still takes its keys and taps; one key
// keeps a second popup of the same dialog from showing.
TEST_F(PopupWindow, WorksOverTheFrozenPictureAndOneKeyShowsOnce) {
  Shell::instance()->freezeUI(false);
  auto result = fresh(), second = fresh();
  int okays = 0;
  PopupFrame::Options o;
  o.key = "settingsDialog";
  o.okay = [&] { ++okays; };
  PopupFrame *frame = show(o, result);
  ASSERT_TRUE(frame);
  EXPECT_TRUE(PopupFrame::isUp("settingsDialog"));
  show(o, second);
  EXPECT_EQ(frames().size(), 1);
  ASSERT_TRUE(second->has_value());  // nothing shown: completed at once
  EXPECT_FALSE(second->value().has_value());
  QTest::mouseClick(frame->okayButton()->widget, Qt::LeftButton, {}, QPoint(20, 20));
  settle();
  EXPECT_EQ(okays, 1);
  QTest::keyClick(frame, Qt::Key_Escape);
  letClose(result);
  EXPECT_TRUE(result->has_value());
  EXPECT_FALSE(PopupFrame::isUp("settingsDialog"));
  Shell::instance()->unfreezeUI();
}

TEST(Myalert, NoTitleGivesAnEmptyWindowTitle) {
  AppHost host;
  QString title = "unset", text;
  QTimer::singleShot(50, [&] {
    if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
      title = box->windowTitle();
      text = box->text();
      box->accept();
    }
  });
  auto alert = host.myalert("File doesn't exist");
  QCoro::waitFor(alert);
  EXPECT_EQ(title, QString());
  EXPECT_EQ(text, QString("File doesn't exist"));
}

}  // namespace popup_test
