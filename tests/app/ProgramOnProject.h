#pragma once

// The whole program in the test's process on one project, as it starts for
// an artist: its window, title bar, menus and the one progress overlay, its
// messages and questions recorded rather than shown; the entries of the
// title bar's File menu, its open panels and the two choosers of "Import
// project" answered as an artist answers them.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <memory>
#include <optional>
#include <set>

#include "app/App.h"
#include "app/AppTestSupport.h"
#include "app/MainApp.h"
#include "app/MainMenu.h"
#include "app/MainWindow.h"
#include "app/TitleBar.h"
#include "app/dialogs/ImportProjectDialog2.h"
#include "app/dialogs/ProjectBrowser.h"
#include "controls/Kit.h"
#include "controls/XoButton.h"
#include "document/Document.h"
#include "utils/Utils.h"

namespace zt::apptest {

// The application, its messages and questions recorded rather than shown
// (a question is answered with `answer`; none, as a click beside the box
// would give).
class RecordingApp : public App {
 public:
  QStringList alerts;
  QString answer;
  QCoro::Task<void> myalert(QString text, QString) override {
    alerts << text;
    co_return;
  }
  QCoro::Task<QString> askQuestion(QString title, QString text, QStringList, QString) override {
    alerts << title + ": " + text;
    co_return answer;
  }
};

// Clicks an entry of the title bar's File menu.
inline void chooseFromFileMenu(App &app, const QString &text) {
  MenuBarView *bar = app.root()->titleBar()->menuBar();
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->titleRect("File").center());
  QMenu *menu = bar->openPanel();
  ASSERT_TRUE(menu);
  ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 20000));
  QAction *entry = nullptr;
  for (QAction *e : menu->actions())
    if (e->objectName() == text) entry = e;
  ASSERT_NE(entry, nullptr) << text.toStdString();
  ASSERT_TRUE(entry->isEnabled()) << text.toStdString();
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
}

// Starts the application (its exit hook set by the caller) with its root
// window shown at `size`, at the interface scale the test chose.
inline void startOnScreen(App &app, QSize size) {
  XoButton::resetLatchForTests();
  // Working copies of an earlier test would be kept and announced.
  QDir(tempFolder()).removeRecursively();
  App::StartOptions options;
  options.singleInstance = false;
  // The start sets the scale from the preferences; the test chose it.
  const double scale = kit::interfaceScale();
  EXPECT_TRUE(app.main2(options));
  kit::setInterfaceScale(scale);
  app.root()->showNormal();
  app.root()->resize(size);
  EXPECT_TRUE(QTest::qWaitForWindowExposed(app.root()));
}

// The whole program on the project in `folder`, its window active.
struct Program {
  RecordingApp host;
  QString folder;
  std::shared_ptr<Document> doc;
  MainWindow *window = nullptr;
  std::optional<int> exited;

  explicit Program(const QString &project) : folder(project) {
    host.exitHook = [this](int code) { exited = code; };
    startOnScreen(host, {1000, 733});
    // The window has the keys, as the artist's window does.
    host.root()->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(host.root()));
    doc = QCoro::waitFor(host.openFromUrl(folder));
    settle();
    if (doc) window = qobject_cast<MainWindow *>(host.viewOf(doc.get()));
  }
  ~Program() {
    settle();
    doc.reset();
    QFile::remove(App::recentFilesPath());
  }

  void chooseFromFileMenu(const QString &text) { apptest::chooseFromFileMenu(host, text); }
};

// Answers what a command brings up inside itself (and so inside the click
// that chose it): a timer of the test looks every 50 ms until the answer is
// given.
class TimerAnswer : public QObject {
 public:
  TimerAnswer() {
    timer_.setInterval(50);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    timer_.start();
  }
  bool answered() const { return answered_; }

 protected:
  virtual void tick() = 0;
  void done() {
    timer_.stop();
    answered_ = true;
  }

 private:
  QTimer timer_;
  bool answered_ = false;
};

// Answers the next open panel: the path typed into its name field, then
// Return. The panel runs its own event loop inside the command (which may
// start inside the click that chose the entry), so the answer comes from a
// timer of the test.
class PanelAnswer : public TimerAnswer {
 public:
  explicit PanelAnswer(const QString &path) : path_(path) {}

 private:
  void tick() override {
    auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible()) return;
    auto *edit = dialog->findChild<QLineEdit *>("fileNameEdit");
    if (!edit) return;
    edit->setFocus();
    edit->setText(path_);
    QTest::keyClick(edit, Qt::Key_Return);
    // A completion list may take the first Return.
    if (dialog->isVisible()) QTest::keyClick(edit, Qt::Key_Return);
    done();
  }
  QString path_;
};

// Picks `name` in the import's project chooser once its browser lists it,
// then ticks the layers numbered `layers` in the layer chooser (and no
// other) and clicks its Okay: both come up inside the command, so a timer
// of the test answers them.
class ImportAnswers : public TimerAnswer {
 public:
  ImportAnswers(const QString &name, std::set<size_t> layers) : name_(name), layers_(std::move(layers)) {}

 private:
  void tick() override {
    if (ImportProjectDialog2 *chooser = ImportProjectDialog2::shown(); chooser && chooser->isVisible()) {
      for (ImportLayerRow *row : chooser->rowWidgets()) {
        const size_t i = size_t(row->index());
        const bool ticked = i < chooser->state().rows.size() && chooser->state().rows[i].ticked;
        if (ticked != layers_.contains(i)) QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
      }
      done();
      QTest::mouseClick(chooser->frame->okayButton()->widget, Qt::LeftButton);
      return;
    }
    ImportProjectDialog *projects = ImportProjectDialog::shown();
    if (picked_ || !projects || !projects->isVisible() || !projects->browser->setupDone ||
        projects->browser->busy)
      return;
    const ProjectBrowser &b = *projects->browser;
    for (ProjectBrowserRow *row : b.view->rows()) {
      if (lastPathComponent(b.entries.value(row->index())) != name_) continue;
      picked_ = true;
      QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
      return;
    }
  }
  QString name_;
  std::set<size_t> layers_;
  bool picked_ = false;
};

}  // namespace zt::apptest
