#pragma once

// What the tests of the shell's dialogs share: a started application with
// its root on screen, clicks that wait out the buttons' release delay, menu
// choices and answers to message boxes.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <memory>
#include <optional>

#include "app/App.h"
#include "app/AppTestSupport.h"
#include "app/MainApp.h"
#include "controls/Popup.h"
#include "controls/PopupMenu.h"
#include "controls/XoButton.h"
#include "document/Document.h"
#include "utils/Utils.h"

namespace zt::apptest {

// Waits (at most about 20 s) until `holds` is true.
inline void waitFor(const std::function<bool()> &holds, int rounds = 4000) {
  for (int i = 0; i < rounds && !holds(); ++i) {
    settle(1);
    QTest::qWait(5);
  }
}

inline void click(QWidget *w, QPoint at = {}) {
  QTest::mouseClick(w, Qt::LeftButton, {}, at.isNull() ? w->rect().center() : at);
  waitOutButtonRelease();
  settle();
}

// Picks the entry of the one open popup menu.
inline bool chooseEntry(const QString &entry) {
  if (PopupMenu::openMenus().size() != 1) return false;
  for (QWidget *box : PopupMenu::openMenus()[0]->findChildren<QWidget *>()) {
    const QVariant p = box->property("xoPopupItemButton");
    if (!p.isValid()) continue;
    auto *b = reinterpret_cast<XoButton *>(p.value<quintptr>());
    if (b->text == entry) {
      click(b->widget);
      return true;
    }
  }
  return false;
}

// The texts of the next message boxes, each answered with its first button,
// and of the messages over a dialog, each answered with Enter.
struct Boxes {
  QStringList texts;
  QTimer timer;
};
inline std::shared_ptr<Boxes> answerBoxes() {
  auto boxes = std::make_shared<Boxes>();
  boxes->timer.setInterval(10);
  Boxes *raw = boxes.get();
  QObject::connect(&boxes->timer, &QTimer::timeout, [raw] {
    // A refused value's message: a panel over the dialog, answered with
    // Enter.
    if (PopupFrame *top = PopupFrame::top(); top && !top->isClosed() && top->isVisible())
      for (QWidget *w : top->panel()->findChildren<QWidget *>())
        if (const QVariant text = w->property("messageText"); text.isValid()) {
          raw->texts << text.toString();
          QTest::keyClick(top, Qt::Key_Return);
          return;
        }
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible() || box->buttons().isEmpty()) return;
    raw->texts << box->text();
    QTest::mouseClick(box->buttons().first(), Qt::LeftButton);
  });
  boxes->timer.start();
  return boxes;
}

inline QImage grabbed(QWidget *w) {
  return w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// A started application with its root on screen; the process end is
// recorded instead of happening.
struct DialogApp : ::testing::Test {
  std::unique_ptr<App> app;
  std::optional<int> exited;
  void start() {
    XoButton::resetLatchForTests();
    QDir(tempFolder()).removeRecursively();
    app = std::make_unique<App>();
    app->exitHook = [this](int code) { exited = code; };
    App::StartOptions options;
    options.singleInstance = false;
    ASSERT_TRUE(app->main2(options));
    app->root()->showNormal();
    app->root()->resize(1000, 900);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app->root()));
    app->root()->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(app->root()));
    settle();
  }
  // Opens a project folder (or a new project) and lets it settle.
  std::shared_ptr<Document> open(const std::optional<QString> &path) {
    auto task = app->openFromUrl(path);
    auto d = QCoro::waitFor(task);
    settle();
    return d;
  }
  void TearDown() override {
    for (QWidget *m : PopupMenu::openMenus()) delete m;
    settle();
    app.reset();
    settle(2);
  }
};

}  // namespace zt::apptest
