// The working copy shares its files with the saved project, so any file
// written in place would change the saved project behind the artist's back.
// A long session of edits through the window proves that the saved folder
// changes only when a save publishes, for a working copy that links the
// project's files and for one that had to copy them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QTest>

#include "../document/DocumentTestSupport.h"
#include "app/AppTestSupport.h"
#include "app/MainWindow.h"
#include "document/Await.h"
#include "document/Document.h"
#include "document/canvas/CanvasView.h"
#include "document/canvas/CanvasWidget.h"
#include "utils/ActionQueue.h"

namespace editing_session_test {

using namespace zt;
using namespace zt::test;

void settle(int rounds = 10) {
  apptest::settle(rounds);
  QCoro::waitFor(waitUntilNothingSaving());
}

// Relative path -> hash of every file below a folder.
std::map<QString, QByteArray> hashes(const QString &folder) {
  std::map<QString, QByteArray> out;
  QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    out[QDir(folder).relativeFilePath(path)] =
        QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1);
  }
  return out;
}

struct stat statOf(const QString &path) {
  struct stat st {};
  ::stat(QFile::encodeName(path).constData(), &st);
  return st;
}

// How many drawings of the working copy are the saved project's own files.
int sharedDrawings(const QString &saved, const QString &working) {
  int shared = 0;
  for (const auto &[rel, hash] : hashes(saved)) {
    if (!rel.endsWith(".png")) continue;
    const struct stat a = statOf(saved + "/" + rel), b = statOf(working + "/" + rel);
    shared += a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  }
  return shared;
}

enum class Sharing { Linked, Copied };

// Where a project that cannot share its files lives: on another file system
// when the machine has one at hand (/dev/shm), else in a folder marked as
// refusing links.
struct ProjectPlace {
  QString dir;
  bool otherFileSystem = false;
  explicit ProjectPlace(Sharing sharing) {
    if (sharing == Sharing::Copied && QFileInfo("/dev/shm").isDir() &&
        statOf("/dev/shm").st_dev != statOf(scratchRoot()).st_dev) {
      dir = "/dev/shm/zeltra-session-" + uniqueId().left(8);
      otherFileSystem = QDir().mkpath(dir);
    }
    if (!otherFileSystem) dir = freshDir("session");
    if (sharing == Sharing::Copied && !otherFileSystem) setLinksRefusedUnder({dir});
  }
  ~ProjectPlace() {
    setLinksRefusedUnder({});
    if (otherFileSystem) deleteFileOrDirSync(dir);
  }
};

class EditingSession : public ::testing::TestWithParam<Sharing> {};

TEST_P(EditingSession, SavedFolderChangesOnlyWhenASavePublishes) {
  ProjectPlace place(GetParam());
  const QString folder = makeProject(place.dir + "/Session.zt", {{1, 1, 1}, {2}}, 320, 240);
  // Clear drawings over the white Background, so strokes and fills show.
  for (const char *png : {"0001/0000.png", "0001/0001.png", "0001/0002.png", "0002/0000.png"})
    writePng(folder + "/" + png, 320, 240, Qt::transparent);
  AppHost host;
  MainWindow window(host);
  window.resize(900, 700);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto doc = QCoro::waitFor(window.openProject(folder));
  ASSERT_TRUE(doc);
  settle();
  CanvasWidget *canvas = window.canvas();
  ASSERT_NE(canvas, nullptr);
  const QString working = doc->getWorkingPathOfThisProject();
  // The working copy as a whole: once the open has linked every drawing.
  QCoro::waitFor(doc->waitForDeferredLinks());

  auto saved = hashes(folder);
  // The drawings are shared, or all copied (open rewrites a description).
  EXPECT_EQ(sharedDrawings(folder, working), GetParam() == Sharing::Linked ? 5 : 0);

  auto screen = [&](double x, double y) { return canvas->view().viewMatrix.map(QPointF(x, y)).toPoint(); };
  auto stroke = [&](int y) {
    QTest::keyClick(&window, Qt::Key_B);
    settle();
    QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, screen(40, y));
    for (int x = 45; x <= 280; x += 5) {
      QMouseEvent move(QEvent::MouseMove, QPointF(screen(x, y)), canvas->mapToGlobal(QPointF(screen(x, y))),
                       Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(canvas, &move);
    }
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, screen(280, y));
    settle();
  };
  auto fill = [&](double x, double y) {
    QTest::keyClick(&window, Qt::Key_F);
    settle();
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, screen(x, y));
    settle();
  };
  auto key = [&](Qt::Key k, Qt::KeyboardModifiers m) {
    QTest::keyClick(&window, k, m);
    settle(20);
  };
  auto toDrawing = [&](qint64 layer, qint64 drawing) {
    std::weak_ptr<Document> weak = doc;
    QCoro::waitFor(doInOrder([weak, layer, drawing]() -> QCoro::Task<void> {
      if (auto d = weak.lock()) ZT_AWAIT(d->performClick(layer, drawing));
    }));
    settle();
  };
  auto relabel = [&](qint64 layer, qint64 drawing, const QString &label) {
    doc->layers[size_t(layer)].drawings[size_t(drawing)].label = label;
    doc->saveLayerData(layer);
    doc->updateChanged();
  };
  auto resize = [&](qint64 w, qint64 h) {
    std::weak_ptr<Document> weak = doc;
    QCoro::waitFor(doInOrder([weak, w, h]() -> QCoro::Task<void> {
      if (auto d = weak.lock()) ZT_AWAIT(d->setResolution(w, h, false, 4, w, h));
    }));
    settle();
  };
  // One long session; after every step the saved folder is as it was.
  const std::vector<std::pair<const char *, std::function<void()>>> beforeSave = {
      {"stroke", [&] { stroke(120); }},
      {"next drawing", [&] { toDrawing(1, 1); }},
      {"stroke there", [&] { stroke(60); }},
      {"fill", [&] { fill(160, 100); }},
      {"undo", [&] { key(Qt::Key_Z, Qt::ControlModifier); }},
      {"redo", [&] { key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier); }},
      {"label", [&] { relabel(1, 2, "walk"); }},
      {"back", [&] { toDrawing(1, 0); }},
      {"resize", [&] { resize(400, 300); }},
      {"stroke after resize", [&] { stroke(200); }},
  };
  for (const auto &[name, step] : beforeSave) {
    step();
    EXPECT_EQ(hashes(folder), saved) << "after " << name;
  }
  // The screen shows the last stroke over the white Background.
  const QImage shown = canvas->grab().toImage();
  EXPECT_LT(qRed(shown.pixel(screen(160, 200))), 60);
  EXPECT_GT(qRed(shown.pixel(screen(160, 100))), 200);

  key(Qt::Key_S, Qt::ControlModifier);
  for (int i = 0; i < 200 && doc->changed; ++i) settle(1);
  ASSERT_FALSE(doc->changed);
  saved = hashes(folder);
  EXPECT_EQ(saved, hashes(working));
  EXPECT_EQ(QImage(folder + "/0001/0000.png").size(), QSize(400, 300));
  const QImage first(folder + "/0001/0000.png"), second(folder + "/0001/0001.png");
  EXPECT_GT(qAlpha(first.pixel(160, 200)), 200);
  EXPECT_EQ(qAlpha(first.pixel(160, 100)), 0);
  EXPECT_EQ(second.size(), QSize(400, 300));
  EXPECT_GT(qAlpha(second.pixel(200, 125)), 200);  // the fill, redone and scaled
  EXPECT_EQ(sharedDrawings(folder, working), GetParam() == Sharing::Linked ? 5 : 0);

  const std::vector<std::pair<const char *, std::function<void()>>> afterSave = {
      {"stroke", [&] { stroke(30); }},       {"next drawing", [&] { toDrawing(1, 2); }},
      {"fill", [&] { fill(300, 230); }},     {"undo", [&] { key(Qt::Key_Z, Qt::ControlModifier); }},
      {"layer", [&] { toDrawing(2, 0); }},   {"label", [&] { relabel(2, 0, "hold"); }},
      {"resize", [&] { resize(200, 100); }},
  };
  for (const auto &[name, step] : afterSave) {
    step();
    EXPECT_EQ(hashes(folder), saved) << "after " << name;
  }

  // Closing without saving drops the working copy; the saved folder stays.
  host.isQuitting = false;
  QCoro::waitFor(doc->close());
  settle();
  EXPECT_FALSE(fileExists(working));
  EXPECT_EQ(hashes(folder), saved);
}

INSTANTIATE_TEST_SUITE_P(Sharing, EditingSession, ::testing::Values(Sharing::Linked, Sharing::Copied),
                         [](const auto &info) {
                           return info.param == Sharing::Linked ? "Linked" : "Copied";
                         });

}  // namespace editing_session_test
