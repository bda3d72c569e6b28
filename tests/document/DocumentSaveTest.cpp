#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>

#include "DocumentTestSupport.h"
#include "SoundProjectSupport.h"
#include "model/ProjectFormat.h"

namespace document_save_test {

using namespace zt;
using namespace zt::test;

namespace {

QString working(const std::shared_ptr<Document> &d) {
  return d->getWorkingPathOfThisProject();
}

// Relative path and bytes of every file below a folder.
std::map<QString, QByteArray> snapshot(const QString &folder) {
  std::map<QString, QByteArray> files;
  QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    files[QDir(folder).relativeFilePath(path)] = readBytes(path);
  }
  return files;
}

// Whether two paths name one file (the working copy sharing a saved file).
bool sameInode(const QString &a, const QString &b) {
  struct stat x = {}, y = {};
  return ::stat(QFile::encodeName(a).constData(), &x) == 0 &&
         ::stat(QFile::encodeName(b).constData(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

QStringList entriesOf(const QString &folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
}

// A document whose folder swaps can be made to fail and are watched.
class WatchedDocument : public Document {
 public:
  using Document::Document;
  bool failCopy = false;
  int failMoveInto = 0;  // how many moves into the target fail
  QString target;
  std::map<QString, QByteArray> oldProject, newProject;
  int moves = 0;
  bool alwaysWhole = true;

  bool copyFolder(const QString &from, const QString &to) override {
    if (failCopy) {
      Document::copyFolder(from, to);
      writeFile(to + "/half", "x");
      return false;
    }
    const bool ok = Document::copyFolder(from, to);
    newProject = snapshot(to);
    return ok;
  }
  bool moveFolder(const QString &from, const QString &to) override {
    ++moves;
    checkWhole(from);
    if (failMoveInto > 0 && to == target) {
      --failMoveInto;
      return false;
    }
    const bool ok = Document::moveFolder(from, to);
    checkWhole(to);
    return ok;
  }
  // At every step one folder beside the target holds the old project or the
  // new one whole.
  void checkWhole(const QString &) {
    if (oldProject.empty()) return;
    bool whole = false;
    for (const QString &name : entriesOf(deletingLastPathComponent(target))) {
      const auto files = snapshot(combinePath(deletingLastPathComponent(target), name));
      if (files == oldProject || (!newProject.empty() && files == newProject)) whole = true;
    }
    alwaysWhole = alwaysWhole && whole;
  }
};

std::shared_ptr<WatchedDocument> openWatched(ScriptedHost &host, const QString &folder) {
  host.factory = [](DocumentHost *h) { return std::make_shared<WatchedDocument>(h); };
  auto doc = std::dynamic_pointer_cast<WatchedDocument>(run(host.openFromUrl(folder)));
  host.factory = nullptr;
  if (doc) {
    doc->target = folder;
    doc->oldProject = snapshot(folder);
  }
  return doc;
}

}  // namespace

TEST(DocumentSave, SavedProjectOpensWithEverythingItHad) {
  const QString dir = freshDir("roundtrip");
  ScriptedHost host;
  auto doc = run(host.openFromUrl(std::nullopt));
  ASSERT_TRUE(doc);
  // Edit: two more drawings, a third layer, labels and names with ":", a camera key and pixels.
  run(doc->newDrawing(1, 1, "walk:left"));
  run(doc->newDrawing(1, 2, QString()));
  doc->layers[1].drawings[1].length = 4;
  doc->layers[1].drawings[2].label = "b";
  doc->layers[1].name = "Hero: arm";
  doc->layers[1].opacity = 40;
  doc->layers[1].blendMode = &XoBlendMode::screen;
  run(doc->newLayer(2));
  doc->currentLayer = 2;
  run(doc->newDrawing(2, 0, QString()));
  doc->layers[2].locked = true;
  doc->keyframes[5] = Keyframe{10, 20, 150, 30, false, true};
  doc->saveCameraKeyframes();
  run(doc->performClick(1, 1));
  doc->canvasImage.fill(QColor(200, 10, 10));
  doc->canvasChanged = true;
  doc->layers[1].drawings[1].isBlank = false;
  doc->framesPerSecond = 12.5;
  doc->backgroundColor = 0xFF102030;
  doc->updateChanged();

  host.panelAnswers = {dir + "/Walk cycle"};
  run(doc->saveAs());
  EXPECT_EQ(host.panelProposals, QStringList{"|Untitled.zt"});
  const QString folder = dir + "/Walk cycle.zt";
  EXPECT_TRUE(host.alerts.isEmpty()) << host.alerts.join("|").toStdString();
  EXPECT_EQ(doc->savedPath, folder);
  EXPECT_FALSE(doc->untitled);
  EXPECT_FALSE(doc->changed);
  EXPECT_EQ(host.recentFiles.value(0), folder);
  EXPECT_EQ(entriesOf(dir), QStringList{"Walk cycle.zt"});

  ScriptedHost other;
  auto back = run(other.openFromUrl(folder));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->layers.size(), 3u);
  EXPECT_EQ(back->layers[1].name, "Hero: arm");
  EXPECT_EQ(back->layers[1].opacity, 40);
  EXPECT_EQ(back->layers[1].blendMode, &XoBlendMode::screen);
  EXPECT_TRUE(back->layers[2].locked);
  ASSERT_EQ(back->layers[1].drawings.size(), 3u);
  EXPECT_EQ(back->layers[1].drawings[1].label, "walk:left");
  EXPECT_EQ(back->layers[1].drawings[1].length, 4);
  EXPECT_FALSE(back->layers[1].drawings[1].isBlank);
  EXPECT_TRUE(back->layers[1].drawings[2].isBlank);
  EXPECT_EQ(back->layers[1].drawings[2].label, "b");
  EXPECT_EQ(back->framesPerSecond, 12.5);
  EXPECT_EQ(back->backgroundColor, 0xFF102030u);
  ASSERT_EQ(back->keyframes.count(5), 1u);
  EXPECT_EQ(back->keyframes[5], (Keyframe{10, 20, 150, 30, false, true}));
  // The saved position: layer 1, drawing 1.
  EXPECT_EQ(back->currentLayer, 1);
  EXPECT_EQ(back->currentDrawing, 1);
  const QImage pixels = run(back->loadFromFile(1, 1));
  EXPECT_EQ(pixels.size(), QSize(1920, 1080));
  EXPECT_EQ(pixelOf(pixels, 100, 100), qRgb(200, 10, 10));
  EXPECT_EQ(qAlpha(pixelOf(run(back->loadFromFile(1, 0)))), 0);
  EXPECT_EQ(back->projectInfoText(), "Walk cycle - 12.5fps - 1920x1080");

  // Saving again over the folder leaves no parked or half-made folder behind.
  doc->layers[1].drawings[2].label = "c";
  doc->updateChanged();
  run(doc->save());
  EXPECT_FALSE(doc->changed);
  EXPECT_EQ(entriesOf(dir), QStringList{"Walk cycle.zt"});
  EXPECT_TRUE(readTextFile(folder + "/0001/layerData.txt").contains("0002:0001:0:c"));
}

TEST(DocumentSave, ReplacingAnExistingFolderAsksFirst) {
  const QString dir = freshDir("replace");
  const QString existing = makeProject(dir + "/Other.zt", {{3}});
  const auto before = snapshot(existing);
  ScriptedHost host;
  auto doc = run(host.openFromUrl(std::nullopt));
  ASSERT_TRUE(doc);
  doc->updateChanged();
  host.panelAnswers = {existing};
  host.answers = {"Cancel"};
  run(doc->saveAs());
  EXPECT_EQ(host.questions, QStringList{"\"Other.zt\" already exists, do you want to replace it?"});
  EXPECT_EQ(snapshot(existing), before);
  EXPECT_TRUE(doc->untitled);
  EXPECT_EQ(doc->savedPath, "Untitled.zt");
  EXPECT_TRUE(doc->changed);

  host.panelAnswers = {existing};
  host.answers = {"Replace"};
  run(doc->saveAs());
  EXPECT_EQ(doc->savedPath, existing);
  EXPECT_FALSE(doc->changed);
  EXPECT_EQ(readTextFile(existing + "/0001/layerData.txt").size(), 6);  // one drawing now
  EXPECT_EQ(entriesOf(dir), QStringList{"Other.zt"});
}

TEST(DocumentSave, AFailedSaveLeavesTheProjectAsItWas) {
  struct Case {
    const char *name;
    bool failCopy;
    int failMoveInto;
  };
  for (const Case &c : {Case{"copy", true, 0}, Case{"swap", false, 1}}) {
    const QString dir = freshDir("fail");
    const QString folder = makeProject(dir + "/Walk.zt", {{2, 2}});
    ScriptedHost host;
    auto doc = openWatched(host, folder);
    ASSERT_TRUE(doc);
    const auto before = snapshot(folder);
    doc->layers[1].drawings[0].label = "edited";
    doc->updateChanged();
    doc->failCopy = c.failCopy;
    doc->failMoveInto = c.failMoveInto;
    const bool saved = run(doc->saveTo(folder));
    EXPECT_FALSE(saved) << c.name;
    ASSERT_EQ(host.alerts.size(), 1) << c.name;
    EXPECT_TRUE(host.alerts[0].startsWith("Save failed! Try again\n\n")) << c.name;
    EXPECT_EQ(snapshot(folder), before) << c.name;
    EXPECT_EQ(entriesOf(dir), QStringList{"Walk.zt"}) << c.name;  // no parked or staging folder
    EXPECT_EQ(doc->savedPath, folder);
    EXPECT_TRUE(doc->changed);
    EXPECT_TRUE(doc->alwaysWhole) << c.name;
    EXPECT_TRUE(host.recentFiles.value(0) == folder);
  }
}

TEST(DocumentSave, AFailedSaveAsKeepsTheOldName) {
  const QString dir = freshDir("failas");
  ScriptedHost host;
  host.factory = [](DocumentHost *h) { return std::make_shared<WatchedDocument>(h); };
  auto doc = std::dynamic_pointer_cast<WatchedDocument>(run(host.openFromUrl(std::nullopt)));
  ASSERT_TRUE(doc);
  doc->failCopy = true;
  doc->updateChanged();
  host.panelAnswers = {dir + "/New.zt"};
  run(doc->saveAs());
  EXPECT_EQ(doc->savedPath, "Untitled.zt");
  EXPECT_TRUE(doc->untitled);
  EXPECT_TRUE(doc->changed);
  EXPECT_TRUE(entriesOf(dir).isEmpty());
}

TEST(DocumentSave, OldVersionStaysParkedWhenItCannotBePutBack) {
  const QString dir = freshDir("parked");
  const QString folder = makeProject(dir + "/Walk.zt", {{2}});
  ScriptedHost host;
  auto doc = openWatched(host, folder);
  ASSERT_TRUE(doc);
  const auto before = snapshot(folder);
  doc->failMoveInto = 2;  // neither the new copy nor the old one can move in
  doc->updateChanged();
  EXPECT_FALSE(run(doc->saveTo(folder)));
  const QStringList entries = entriesOf(dir);
  ASSERT_EQ(entries.size(), 1);
  EXPECT_TRUE(QRegularExpression("^Walk\\.\\d{14}\\.zt$").match(entries[0]).hasMatch())
      << entries[0].toStdString();
  EXPECT_EQ(snapshot(dir + "/" + entries[0]), before);
  EXPECT_TRUE(doc->alwaysWhole);
}

TEST(DocumentSave, EveryStepOfASuccessfulSaveKeepsAWholeProject) {
  const QString dir = freshDir("whole");
  const QString folder = makeProject(dir + "/Walk.zt", {{2, 3}});
  ScriptedHost host;
  auto doc = openWatched(host, folder);
  ASSERT_TRUE(doc);
  doc->layers[1].drawings[1].label = "new";
  doc->updateChanged();
  EXPECT_TRUE(run(doc->saveTo(folder)));
  EXPECT_EQ(doc->moves, 2);
  EXPECT_TRUE(doc->alwaysWhole);
  EXPECT_EQ(snapshot(folder), doc->newProject);
  EXPECT_EQ(entriesOf(dir), QStringList{"Walk.zt"});
}

TEST(DocumentClose, UnchangedClosesWithoutAsking) {
  ScriptedHost host;
  auto doc = run(host.openFromUrl(std::nullopt));
  ASSERT_TRUE(doc);
  const QString copy = working(doc);
  run(doc->tryToClose());
  EXPECT_TRUE(host.questions.isEmpty());
  EXPECT_TRUE(host.openProjects.empty());
  EXPECT_FALSE(host.currentDocument);
  run(waitUntilNothingSaving());
  EXPECT_FALSE(fileExists(copy));
}

TEST(DocumentClose, SaveCancelledInThePanelKeepsTheProjectOpen) {
  ScriptedHost host;
  auto doc = run(host.openFromUrl(std::nullopt));
  ASSERT_TRUE(doc);
  doc->updateChanged();
  host.isQuitting = true;
  host.answers = {"Save"};
  run(doc->tryToClose());
  EXPECT_EQ(host.questions, QStringList{"Save changes to project \"Untitled\"?"});
  EXPECT_EQ(host.openProjects.size(), 1u);
  EXPECT_TRUE(doc->changed);
  EXPECT_FALSE(host.isQuitting);
  EXPECT_TRUE(fileExists(working(doc)));
}

TEST(DocumentClose, QuitClosesEveryProjectOrStopsAtCancel) {
  for (const bool cancelSecond : {false, true}) {
    ScriptedHost host;
    auto first = run(host.openFromUrl(std::nullopt));
    auto unchanged = run(host.openFromUrl(std::nullopt));
    auto last = run(host.openFromUrl(std::nullopt));
    ASSERT_TRUE(first && unchanged && last);
    first->updateChanged();
    last->updateChanged();
    host.isQuitting = true;
    host.answers = {"Don't save", cancelSecond ? "Cancel" : "Don't save"};
    run(host.openProjects.front()->tryToClose());
    EXPECT_EQ(host.questions.size(), 2);
    if (cancelSecond) {
      EXPECT_FALSE(host.exitCode);
      ASSERT_EQ(host.openProjects.size(), 1u);
      EXPECT_EQ(host.openProjects.front(), first);
      EXPECT_FALSE(host.isQuitting);
    } else {
      EXPECT_EQ(host.exitCode, 0);
      EXPECT_TRUE(host.openProjects.empty());
    }
  }
}

TEST(DocumentRevert, ReopensTheSavedFolderAndDropsTheEdits) {
  const QString folder = makeProject(freshDir("revert") + "/R.zt", {{2, 2}});
  ScriptedHost host;
  auto doc = run(host.openFromUrl(folder));
  ASSERT_TRUE(doc);
  const QString oldCopy = working(doc);
  doc->layers[1].drawings[0].label = "edit";
  doc->saveLayerData(1);
  doc->updateChanged();

  host.answers = {"Cancel"};
  run(doc->revertToSaved());
  EXPECT_EQ(host.currentDocument, doc);

  // A pending drawing write lands before the old copy goes away.
  QImage img = doc->blank.copy();
  img.fill(Qt::red);
  run(doc->saveToFile(1, 1, img));
  host.answers = {"Revert"};
  run(doc->revertToSaved());
  ASSERT_TRUE(host.currentDocument);
  ASSERT_NE(host.currentDocument, doc);
  EXPECT_EQ(host.openProjects.size(), 1u);
  EXPECT_EQ(host.currentDocument->layers[1].drawings[0].label, "");
  EXPECT_FALSE(host.currentDocument->changed);
  run(waitUntilNothingSaving());
  EXPECT_FALSE(fileExists(oldCopy));
  EXPECT_EQ(qRed(pixelOf(run(host.currentDocument->loadFromFile(1, 1)))), 11);
}

// Revert shares the saved folder's files again instead of copying them, and
// what the reverted copy later writes stays out of the saved folder.
TEST(DocumentRevert, RelinksFromTheSavedFolder) {
  const QString folder = makeProject(freshDir("relink") + "/R.zt", {{1, 1}});
  const auto savedFiles = snapshot(folder);
  ScriptedHost host;
  auto doc = run(host.openFromUrl(folder));
  ASSERT_TRUE(doc);
  QImage img = doc->blank.copy();
  img.fill(Qt::green);
  ASSERT_TRUE(run(doc->saveToFile(1, 0, img, true)));
  EXPECT_FALSE(sameInode(folder + "/0001/0000.png", working(doc) + "/0001/0000.png"));
  host.answers = {"Revert"};
  run(doc->revertToSaved());
  auto reverted = host.currentDocument;
  ASSERT_TRUE(reverted);
  ASSERT_NE(reverted, doc);
  // Every drawing is shared again (open rewrites the current layer's
  // description, which is a new file).
  for (const auto &[rel, bytes] : snapshot(folder)) {
    if (rel.endsWith(".png")) {
      EXPECT_TRUE(sameInode(folder + "/" + rel, working(reverted) + "/" + rel)) << rel.toStdString();
    }
  }
  EXPECT_EQ(qRed(pixelOf(run(reverted->loadFromFile(1, 0)))), 10);
  ASSERT_TRUE(run(reverted->saveToFile(1, 1, img, true)));
  EXPECT_EQ(snapshot(folder), savedFiles);
}

TEST(DocumentRevert, MissingSavedFolderKeepsTheDocument) {
  const QString folder = makeProject(freshDir("revert") + "/Gone.zt", {{2}});
  ScriptedHost host;
  auto doc = run(host.openFromUrl(folder));
  ASSERT_TRUE(doc);
  doc->layers[1].drawings[0].label = "edit";
  doc->updateChanged();
  deleteFileOrDirSync(folder);
  host.answers = {"Revert"};
  run(doc->revertToSaved());
  EXPECT_EQ(host.alerts.size(), 1);
  EXPECT_EQ(host.currentDocument, doc);
  EXPECT_EQ(host.openProjects.size(), 1u);
  EXPECT_TRUE(isDirectory(working(doc)));
  EXPECT_EQ(doc->layers[1].drawings[0].label, "edit");
  EXPECT_TRUE(doc->changed);
}

TEST(DocumentSave, ADrawingStillBeingWrittenIsSavedWhole) {
  const QString folder = makeProject(freshDir("pending") + "/P.zt", {{1, 1}}, 640, 480);
  ScriptedHost host;
  auto doc = run(host.openFromUrl(folder));
  ASSERT_TRUE(doc);
  QImage img = doc->blank.copy();
  img.fill(QColor(0, 0, 250));
  run(doc->saveToFile(1, 1, img));  // returns before the PNG is written
  doc->updateChanged();
  EXPECT_TRUE(run(doc->saveTo(folder)));
  const QImage saved(folder + "/0001/0001.png");
  ASSERT_EQ(saved.size(), QSize(640, 480));
  EXPECT_EQ(pixelOf(saved, 639, 479), qRgb(0, 0, 250));
}

// ---- what a save never publishes or replaces -----------------------------------

namespace {

// Noise, which no compression shrinks: its PNG is far above a small
// file-size limit, the description files far below.
QImage noiseImage(int w, int h, quint32 seed) {
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  QRandomGenerator random(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.setPixel(x, y, 0xFF000000u | (random.generate() & 0xFFFFFFu));
  return image;
}

// A file-size limit for this process while it lives (ulimit -f): writes past
// it fail as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    oldSignal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{bytes, old_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  void lift() {
    if (lifted_) return;
    lifted_ = true;
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldSignal_);
  }
  ~FileSizeLimit() { lift(); }

 private:
  rlimit old_{};
  void (*oldSignal_)(int) = nullptr;
  bool lifted_ = false;
};

}  // namespace

// A drawing left while the disk is full: its write fails in the background.
// The artist is told at once, the drawing shows what was drawn (not the old
// file), every save fails while it is unwritten and leaves the project as it
// was, and the first save once there is room writes it.
TEST(DocumentSave, AFailedDrawingWriteIsToldKeptAndWrittenAtTheNextSave) {
  const QString dir = freshDir("unwritten");
  const QString folder = makeProject(dir + "/Walk.zt", {{1, 1}}, 256, 256);
  ScriptedHost host;
  auto doc = run(host.openFromUrl(folder));
  ASSERT_TRUE(doc);
  const auto before = snapshot(folder);
  const QImage drawn = noiseImage(256, 256, 11);
  FileSizeLimit limit(16 * 1024);
  run(doc->saveToFile(1, 0, drawn));  // the background write, as leaving the drawing starts it
  doc->updateChanged();
  run(waitUntilNothingSaving());
  ASSERT_EQ(host.alerts.size(), 1) << host.alerts.join("|").toStdString();
  EXPECT_TRUE(host.alerts[0].startsWith("Drawing 1 of \"Layer 1\" could not be written"))
      << host.alerts[0].toStdString();
  EXPECT_EQ(doc->unwrittenDrawings(), (std::vector<std::pair<qint64, qint64>>{{1, 0}}));
  doc->imagesCache.clearCache();
  EXPECT_EQ(run(doc->loadFromFile(1, 0)).pixel(7, 9), drawn.pixel(7, 9));

  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_FALSE(run(doc->saveTo(folder)));
    ASSERT_EQ(host.alerts.size(), 2 + attempt);
    EXPECT_TRUE(host.alerts.back().startsWith("Save failed! Try again\n\n"))
        << host.alerts.back().toStdString();
    EXPECT_TRUE(host.alerts.back().contains("0001/0000.png")) << host.alerts.back().toStdString();
    EXPECT_TRUE(doc->changed);
    EXPECT_EQ(snapshot(folder), before);
    EXPECT_EQ(entriesOf(dir), QStringList{"Walk.zt"});
  }

  limit.lift();
  EXPECT_TRUE(run(doc->saveTo(folder)));
  EXPECT_EQ(host.alerts.size(), 3);
  EXPECT_FALSE(doc->changed);
  EXPECT_TRUE(doc->unwrittenDrawings().empty());
  const QImage saved = QImage(folder + "/0001/0000.png").convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(saved.pixel(7, 9), drawn.pixel(7, 9));
  EXPECT_EQ(saved.pixel(200, 100), drawn.pixel(200, 100));
  EXPECT_EQ(pixelOf(QImage(folder + "/0001/0001.png")), qRgb(11, 0, 0));
}

// Parts of the working copy removed outside the program (another program
// emptied the temporary folder): the save fails, names what is missing and
// leaves the saved project whole; nothing is published.
TEST(DocumentSave, AWorkingCopyLackingWhatTheProjectListsIsNeverPublished) {
  struct Case {
    const char *name;
    QStringList removed;  // inside the working copy
    QString named;        // in the message
  };
  for (const Case &c :
       {Case{"camera", {"camera.txt"}, "camera.txt"}, Case{"drawing", {"0001/0001.png"}, "0001/0001.png"},
        Case{"layer", {"0002"}, "0002"}, Case{"everything", {""}, "0001/0000.png"}}) {
    const QString dir = freshDir(QString("lacking-") + c.name);
    const QString folder = makeProject(dir + "/Walk.zt", {{1, 2}, {1}});
    ScriptedHost host;
    auto doc = run(host.openFromUrl(folder));
    ASSERT_TRUE(doc) << c.name;
    const auto before = snapshot(folder);
    // Removed outside the program once the open has linked every drawing.
    run(doc->waitForDeferredLinks());
    for (const QString &entry : c.removed) deleteFileOrDirSync(combinePath(working(doc), entry));
    doc->layers[1].drawings[0].label = "edited";
    doc->updateChanged();
    EXPECT_FALSE(run(doc->saveTo(folder))) << c.name;
    ASSERT_EQ(host.alerts.size(), 1) << c.name;
    EXPECT_TRUE(host.alerts[0].startsWith("Save failed! Try again\n\n")) << c.name;
    EXPECT_TRUE(host.alerts[0].contains(c.named)) << c.name << ": " << host.alerts[0].toStdString();
    EXPECT_EQ(snapshot(folder), before) << c.name;
    EXPECT_EQ(entriesOf(dir), QStringList{"Walk.zt"}) << c.name;
    EXPECT_TRUE(doc->changed) << c.name;
  }
}

// An entry of the working copy whose place another kind of entry took (a
// link to an identical copy elsewhere, a plain file where a folder was, a
// FIFO): the save's copy takes regular files and folders only, so whatever
// it would leave out fails the save, named; the description files the save
// writes itself replace what is in their place. Nothing outside the working
// copy is read, written or removed.
TEST(DocumentSave, EntriesThatAreNoFilesOfTheirOwnAreNeverSavedThrough) {
  enum Kind { Link, PlainFile, Fifo };
  struct Case {
    const char *entry;  // inside the working copy
    Kind kind;
    bool saves;
    const char *named;  // in the message of a failed save
  };
  const Case cases[] = {
      {"0001/0001.png", Link, false, "0001/0001.png"},
      {"0001/0001.png", Fifo, false, "0001/0001.png"},
      {"0002", Link, false, "0002"},
      {"0002", PlainFile, false, "0002"},
      {"0002", Fifo, false, "0002"},
      {"camera.txt", Link, false, "camera.txt"},
      {"camera.txt", Fifo, false, "camera.txt"},
      {"data.txt", Link, true, ""},
      {"data.txt", Fifo, true, ""},
      {"0001/layerData.txt", Link, true, ""},
      {"0001/layerData.txt", Fifo, true, ""},
      {"0002/layerData.txt", Link, true, ""},
  };
  for (const Case &c : cases) {
    const std::string label = std::string(c.entry) + " kind " + std::to_string(int(c.kind));
    SCOPED_TRACE(label);
    const QString dir = freshDir("notown");
    const QString folder = makeProject(dir + "/Walk.zt", {{1, 2}, {1}});
    ScriptedHost host;
    auto doc = run(host.openFromUrl(folder));
    ASSERT_TRUE(doc);
    // Changed from outside once the open has linked every drawing.
    run(doc->waitForDeferredLinks());
    const auto before = snapshot(folder);
    // What the link points to: a copy of the entry, beside a file of the
    // user's that a wrong clean-up would take for a note.
    const QString outside = dir + "/outside";
    const QString place = combinePath(working(doc), c.entry);
    const QString copy = combinePath(outside, lastPathComponent(c.entry));
    QDir().mkpath(outside);
    ASSERT_TRUE(QFileInfo(place).isDir() ? copyDirSync(place, copy) : QFile::copy(place, copy));
    writeFile(outside + "/someone.project", "mine");
    const auto outsideBefore = snapshot(outside);
    deleteFileOrDirSync(place);
    const QByteArray name = QFile::encodeName(place);
    switch (c.kind) {
      case Link:
        ASSERT_TRUE(QFile::link(copy, place));
        break;
      case PlainFile:
        writeFile(place, "not a folder");
        break;
      case Fifo:
        ASSERT_EQ(::mkfifo(name.constData(), 0600), 0);
        break;
    }
    doc->layers[1].drawings[0].label = "edited";
    doc->layers[2].drawings[0].label = "edited too";
    doc->updateChanged();
    EXPECT_EQ(run(doc->saveTo(folder)), c.saves);
    if (c.saves) {
      EXPECT_TRUE(host.alerts.isEmpty()) << host.alerts.join("|").toStdString();
      EXPECT_FALSE(doc->changed);
      // Replaced in the working copy and saved as a file of its own.
      struct stat st {};
      ASSERT_EQ(::lstat(name.constData(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_TRUE(QFileInfo(combinePath(folder, c.entry)).isFile());
      EXPECT_FALSE(QFileInfo(combinePath(folder, c.entry)).isSymLink());
      EXPECT_TRUE(readTextFile(folder + "/0001/layerData.txt").contains("0000:0001:1:edited"));
      EXPECT_TRUE(readTextFile(folder + "/0002/layerData.txt").contains("0000:0001:1:edited too"));
      EXPECT_EQ(readTextFile(folder + "/data.txt").filter("canvasWidth").value(0), "canvasWidth:64");
      EXPECT_EQ(pixelOf(QImage(folder + "/0001/0001.png")), qRgb(11, 0, 0));
    } else {
      ASSERT_EQ(host.alerts.size(), 1);
      EXPECT_TRUE(host.alerts[0].startsWith("Save failed! Try again\n\n"));
      EXPECT_TRUE(host.alerts[0].contains(c.named)) << host.alerts[0].toStdString();
      EXPECT_TRUE(doc->changed);
      EXPECT_EQ(snapshot(folder), before);
      EXPECT_EQ(entriesOf(dir), (QStringList{"outside", "Walk.zt"}));
    }
    EXPECT_EQ(snapshot(outside), outsideBefore);
    EXPECT_EQ(entriesOf(outside), (QStringList{lastPathComponent(c.entry), "someone.project"}));
  }
}

// A project that was opened without the file of one of its drawings (it
// reads as empty) saves: its working copy lacks nothing the project had.
// Moved to another position, the drawing still needs no file.
TEST(DocumentSave, ADrawingWithoutAFileWhenOpenedDoesNotStopASave) {
  const QString dir = freshDir("openedwithout");
  const QString folder = makeProject(dir + "/Walk.zt", {{1, 1}});
  QFile::remove(folder + "/0001/0001.png");
  ScriptedHost host;
  auto doc = run(host.openFromUrl(folder));
  ASSERT_TRUE(doc);
  run(doc->newDrawing(1, 0, QString()));  // the drawing without a file is now the third
  doc->updateChanged();
  EXPECT_TRUE(run(doc->saveTo(folder))) << host.alerts.join("|").toStdString();
  EXPECT_FALSE(doc->changed);
  EXPECT_FALSE(QFile::exists(folder + "/0001/0002.png"));
  EXPECT_EQ(pixelOf(QImage(folder + "/0001/0001.png")), qRgb(10, 0, 0));
}

// Which drawings of a just-opened project lack their file, by what stands at
// the file's name in the working copy: a file or a link to one is there,
// nothing, a folder or a link to nothing is not. A drawing without content
// needs no file.
TEST(DocumentOpen, DrawingsWithoutTheirFileAreToldByWhatStandsAtTheName) {
  const QString dir = freshDir("fileswhenopened");
  const QString folder = makeProject(dir + "/Walk.zt", {{1, 1, 1, 1, 1, 1}});
  writeFile(dir + "/elsewhere.png", "p");
  ScriptedHost host;
  auto doc = run(host.openFromUrl(folder));
  ASSERT_TRUE(doc);
  // What stands at the names is changed once the open has linked them all.
  run(doc->waitForDeferredLinks());
  const QString layer = working(doc) + "/0001/";
  enum Entry { File, Nothing, Folder, LinkToFile, LinkToNothing };
  const Entry at[] = {File, Nothing, Folder, LinkToFile, LinkToNothing, Nothing};
  for (int d = 0; d < 6; ++d) {
    const QString path = layer + padNumber(d, 4) + ".png";
    if (at[d] == File) continue;
    ASSERT_TRUE(QFile::remove(path));
    if (at[d] == Folder) {
      ASSERT_TRUE(QDir().mkpath(path));
    } else if (at[d] == LinkToFile) {
      ASSERT_TRUE(QFile::link(dir + "/elsewhere.png", path));
    } else if (at[d] == LinkToNothing) {
      ASSERT_TRUE(QFile::link(dir + "/none.png", path));
    }
  }
  doc->layers[1].drawings[5].isBlank = true;
  doc->noteFilesMissingAtOpen();
  for (int d = 0; d < 6; ++d)
    EXPECT_EQ(doc->layers[1].drawings[size_t(d)].fileMissing,
              d != 5 && (at[d] == Nothing || at[d] == Folder || at[d] == LinkToNothing))
        << "drawing " << d;
  EXPECT_FALSE(doc->layers[0].drawings[0].fileMissing);
}

// A sound layer's file is held by the project as a drawing's is: removed
// from the working copy, or another kind of entry put in its place (a FIFO,
// a link to an endless device or to an identical copy elsewhere, which the
// save's copy would leave out), it fails the save naming it, and the saved
// project keeps its sound. A project opened without the file saves.
TEST(DocumentSave, ASoundLayersFileIsCheckedAsADrawingsIs) {
  enum Kind { Removed, Fifo, LinkToDevZero, LinkToCopy, MissingWhenOpened };
  for (const Kind kind : {Removed, Fifo, LinkToDevZero, LinkToCopy, MissingWhenOpened}) {
    SCOPED_TRACE(int(kind));
    const QString dir = freshDir("soundfile");
    const QString folder = makeProject(dir + "/Walk.zt", {{1, 2}});
    addSoundLayer(folder, 2, SoundLayer{.seconds = 0.5});
    if (kind == MissingWhenOpened) QFile::remove(folder + "/0002/tone.wav");
    const QString outside = dir + "/outside.wav";
    ASSERT_TRUE(kind == MissingWhenOpened || QFile::copy(folder + "/0002/tone.wav", outside));
    ScriptedHost host;
    auto doc = run(host.openFromUrl(folder));
    ASSERT_TRUE(doc);
    ASSERT_TRUE(doc->layers.at(2).isSoundLayer());
    const auto before = snapshot(folder);
    const QString place = working(doc) + "/0002/tone.wav";
    const QByteArray name = QFile::encodeName(place);
    if (kind != MissingWhenOpened) {
      ASSERT_TRUE(QFile::remove(place));
    }
    switch (kind) {
      case Fifo:
        ASSERT_EQ(::mkfifo(name.constData(), 0600), 0);
        break;
      case LinkToDevZero:
        ASSERT_TRUE(QFile::link("/dev/zero", place));
        break;
      case LinkToCopy:
        ASSERT_TRUE(QFile::link(outside, place));
        break;
      default:
        break;
    }
    doc->layers[1].drawings[0].label = "edited";
    doc->updateChanged();
    if (kind == MissingWhenOpened) {
      EXPECT_TRUE(run(doc->saveTo(folder))) << host.alerts.join("|").toStdString();
      EXPECT_FALSE(doc->changed);
      EXPECT_TRUE(readTextFile(folder + "/0001/layerData.txt").contains("0000:0001:1:edited"));
      continue;
    }
    EXPECT_FALSE(run(doc->saveTo(folder)));
    ASSERT_EQ(host.alerts.size(), 1);
    EXPECT_TRUE(host.alerts[0].startsWith("Save failed! Try again\n\n"));
    EXPECT_TRUE(host.alerts[0].contains("0002/tone.wav")) << host.alerts[0].toStdString();
    EXPECT_TRUE(doc->changed);
    EXPECT_EQ(snapshot(folder), before);
    EXPECT_TRUE(before.count("0002/tone.wav"));
    EXPECT_EQ(entriesOf(dir), (QStringList{"outside.wav", "Walk.zt"}));
  }
}

// A selected drawing's file in the working copy replaced by a FIFO or a
// link to an endless device: the save (which sets the selection down with
// an undo backup, then takes it back) neither waits on it nor reads it. It
// fails naming the file, as for a sound file, and nothing says an undo
// backup is damaged. A thread writes to a FIFO after a while, so a save
// that waited on it fails this test instead of hanging it.
TEST(DocumentSave, ASelectedDrawingThatIsNoRegularFileFailsTheSaveWithoutWaiting) {
  enum Kind { Fifo, LinkToDevZero };
  for (const Kind kind : {Fifo, LinkToDevZero}) {
    SCOPED_TRACE(int(kind));
    const QString dir = freshDir("selectedfifo");
    const QString folder = makeProject(dir + "/Walk.zt", {{1, 2}, {1}});
    ScriptedHost host;
    auto doc = run(host.openFromUrl(folder));
    ASSERT_TRUE(doc);
    const auto before = snapshot(folder);
    doc->selectedDrawings = {{1, 0}, {2, 0}};
    const QString place = doc->getFilePath(1, 0);
    const QByteArray name = QFile::encodeName(place);
    ASSERT_TRUE(QFile::remove(place));
    if (kind == Fifo) {
      ASSERT_EQ(::mkfifo(name.constData(), 0600), 0);
    } else {
      ASSERT_TRUE(QFile::link("/dev/zero", place));
    }
    doc->layers[2].drawings[0].label = "edited";
    doc->updateChanged();
    std::atomic<bool> saved = false, fed = false;
    std::thread feeder([&] {
      QElapsedTimer clock;
      clock.start();
      while (!saved && clock.elapsed() < 30000) QThread::msleep(20);
      while (!saved && kind == Fifo) {
        // Only a reader that has the FIFO open lets a writer in.
        const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
          fed = true;
          [[maybe_unused]] const ssize_t n = ::write(fd, "not a picture", 13);
          ::close(fd);
        }
        QThread::msleep(20);
      }
    });
    const bool result = run(doc->saveTo(folder));
    saved = true;
    feeder.join();
    EXPECT_FALSE(result);
    EXPECT_FALSE(fed) << "the save waited on the FIFO";
    const QString said = host.alerts.join('\n');
    EXPECT_FALSE(said.contains("Cannot undo")) << said.toStdString();
    const QString failure = host.alerts.filter("Save failed! Try again").value(0);
    EXPECT_TRUE(failure.contains("0001/0000.png")) << said.toStdString();
    EXPECT_TRUE(doc->changed);
    EXPECT_EQ(snapshot(folder), before);
    struct stat st {};
    ASSERT_EQ(::lstat(name.constData(), &st), 0);
    EXPECT_EQ(kind == Fifo, S_ISFIFO(st.st_mode));
    EXPECT_EQ(kind == LinkToDevZero, S_ISLNK(st.st_mode));
    EXPECT_EQ(doc->selectedDrawings.size(), 2u);
    doc->changed = false;
  }
}

// The temporary folder replaced by a link to a folder of the user's while
// the project is open: nothing is made in that folder, neither by a drawing
// written nor by the save, and the save's message names the link as the
// cause.
TEST(DocumentSave, ATemporaryFolderReplacedByALinkIsNeverWrittenThrough) {
  const QString dir = freshDir("templink");
  const QString folder = makeProject(dir + "/Walk.zt", {{1, 2}});
  ScriptedHost host;
  auto doc = run(host.openFromUrl(folder));
  ASSERT_TRUE(doc);
  const auto before = snapshot(folder);
  const QString temp = tempFolder();
  const QString users = dir + "/mine";
  QDir().mkpath(users);
  writeFile(users + "/someone.project", "mine");
  ASSERT_TRUE(QDir().rename(temp, dir + "/moved-temp"));
  ASSERT_TRUE(QFile::link(users, temp));
  EXPECT_FALSE(createDir(doc->getLayerDirWithoutCreating(1)));
  doc->getLayerDir(3);
  QImage drawn(64, 48, QImage::Format_ARGB32_Premultiplied);
  drawn.fill(Qt::red);
  EXPECT_FALSE(run(doc->saveToFile(1, 0, drawn, true)));
  ASSERT_EQ(host.alerts.size(), 1);
  EXPECT_TRUE(host.alerts[0].contains("could not be written: \"" + temp + "\" is no longer a folder"))
      << host.alerts[0].toStdString();
  doc->layers[1].drawings[0].label = "edited";
  doc->updateChanged();
  EXPECT_FALSE(run(doc->saveTo(folder)));
  ASSERT_FALSE(host.alerts.isEmpty());
  EXPECT_TRUE(host.alerts.back().startsWith("Save failed! Try again\n\n"));
  EXPECT_TRUE(host.alerts.back().contains("\"" + temp + "\" is no longer a folder of the program's own"))
      << host.alerts.back().toStdString();
  EXPECT_FALSE(host.alerts.back().contains("disk")) << host.alerts.back().toStdString();
  EXPECT_EQ(entriesOf(users), QStringList{"someone.project"});
  EXPECT_EQ(snapshot(folder), before);
  // Put back for the tests after this one.
  ASSERT_TRUE(QFile::remove(temp));
  ASSERT_TRUE(QDir().rename(dir + "/moved-temp", temp));
}

// The project folder moved away outside the program and another project
// put in its place: the save keeps that one, set aside beside it under a
// name of its own, says so, and saves the project. Saves after it replace
// the folder they wrote.
TEST(DocumentSave, AnotherProjectPutAtThePathIsKeptAside) {
  const QString dir = freshDir("putinplace");
  const QString folder = makeProject(dir + "/Walk.zt", {{1, 1}});
  ScriptedHost host;
  auto doc = run(host.openFromUrl(folder));
  ASSERT_TRUE(doc);
  ASSERT_TRUE(QDir().rename(folder, dir + "/Moved.zt"));
  makeProject(folder, {{2, 2, 2}}, 32, 32);
  const auto other = snapshot(folder);
  doc->layers[1].drawings[0].label = "edited";
  doc->updateChanged();
  EXPECT_TRUE(run(doc->saveTo(folder)));
  EXPECT_FALSE(doc->changed);
  QStringList entries = entriesOf(dir);
  ASSERT_EQ(entries.size(), 3) << entries.join(",").toStdString();
  EXPECT_EQ(entries.filter(QRegularExpression("^Walk\\.\\d{14}\\.zt$")).size(), 1)
      << entries.join(",").toStdString();
  const QString kept = entries.filter(QRegularExpression("^Walk\\.\\d{14}\\.zt$")).value(0);
  EXPECT_EQ(snapshot(dir + "/" + kept), other);
  ASSERT_EQ(host.alerts.size(), 1);
  EXPECT_TRUE(host.alerts[0].contains(kept)) << host.alerts[0].toStdString();
  EXPECT_TRUE(readTextFile(folder + "/0001/layerData.txt").contains("0000:0001:1:edited"));
  EXPECT_EQ(readTextFile(folder + "/data.txt").filter("canvasWidth").value(0), "canvasWidth:64");

  doc->layers[1].drawings[1].label = "again";
  doc->updateChanged();
  EXPECT_TRUE(run(doc->saveTo(folder)));
  EXPECT_EQ(entriesOf(dir), entries);
  EXPECT_EQ(host.alerts.size(), 1);
  EXPECT_TRUE(readTextFile(folder + "/0001/layerData.txt").contains("0001:0001:1:again"));
}

// ---- kill -9 during a save -----------------------------------------------------

namespace {

// One text for a whole folder: every file's relative path and bytes.
QByteArray folderHash(const QString &folder) {
  QCryptographicHash all(QCryptographicHash::Sha1);
  for (const auto &[rel, bytes] : snapshot(folder)) {
    all.addData(rel.toUtf8() + '\0');
    all.addData(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1));
  }
  return all.result().toHex();
}

}  // namespace

// Run by KillAtAnyInstantLeavesAWholeProject in a child process: opens the
// project and saves one change after another until it is killed, announcing
// each save with the hash of what it is about to publish.
TEST(DocumentSaveInterrupt, DISABLED_ChildSavesUntilKilled) {
  const QString folder = qEnvironmentVariable("ZT_SAVE_CHILD_PROJECT");
  if (folder.isEmpty()) GTEST_SKIP() << "run by KillAtAnyInstantLeavesAWholeProject";
  if (qEnvironmentVariableIsSet("ZT_SAVE_CHILD_COPY")) setLinksRefusedUnder({"/"});
  ScriptedHost host;
  auto doc = run(host.openFromUrl(folder));
  ASSERT_TRUE(doc);
  // Read here from the working copy as a whole, as only a save reads it:
  // once the drawings the open left for later are there too.
  run(doc->waitForDeferredLinks());
  const bool linked = sameInode(folder + "/0001/0000.png", working(doc) + "/0001/0000.png");
  std::printf("opened linked=%d\n", int(linked));
  std::fflush(stdout);
  for (int i = qEnvironmentVariableIntValue("ZT_SAVE_CHILD_FIRST");; ++i) {
    QImage img = doc->blank.copy();
    img.fill(QColor(i % 256, (i / 256) % 256, 7));
    run(doc->saveToFile(1, 0, img, true));
    doc->layers[1].drawings[0].label = "save " + QString::number(i);
    doc->saveLayerData(1);
    doc->saveData();
    doc->updateChanged();
    run(doc->fixredundantfiles());
    std::printf("saving %d %s\n", i, folderHash(working(doc)).constData());
    std::fflush(stdout);
    ASSERT_TRUE(run(doc->saveTo(folder)));
  }
}

class SaveInterrupt : public ::testing::TestWithParam<bool> {};

// kill -9 at varied instants of saves: the project folder, or while it is
// swapped the folder parked beside it, always holds the previous or the new
// version whole.
TEST_P(SaveInterrupt, KillAtAnyInstantLeavesAWholeProject) {
  const bool copying = GetParam();
  const QString dir = freshDir("kill");
  // Enough drawings that linking or copying the staging folder and removing
  // the parked one take a good part of each save.
  const QString folder = makeProject(dir + "/K.zt", {std::vector<int>(60, 1), std::vector<int>(60, 2)});
  QString previous = folderHash(folder);
  int next = 1;
  constexpr int kTrials = 24;
  for (int trial = 0; trial < kTrials; ++trial) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZT_SAVE_CHILD_PROJECT", folder);
    env.insert("ZT_SAVE_CHILD_FIRST", QString::number(next));
    env.insert("TMPDIR", dir + "/childtmp");
    if (copying) env.insert("ZT_SAVE_CHILD_COPY", "1");
    // A sharded run must not shard the child away from its one test.
    env.remove("GTEST_TOTAL_SHARDS");
    env.remove("GTEST_SHARD_INDEX");
    QDir().mkpath(dir + "/childtmp");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests",
                 "--gtest_filter=DocumentSaveInterrupt.DISABLED_ChildSavesUntilKilled"});
    ASSERT_TRUE(child.waitForStarted(10000));
    // Let a few saves through, then kill at a point that moves, from trial
    // to trial, across the time one round of edit and save took.
    const int savesBeforeKill = 2 + trial % 2;
    QElapsedTimer clock;
    clock.start();
    qint64 lastAt = 0, round = 0;
    int seen = 0;
    QString announced;  // the version the interrupted save publishes
    QByteArray pending;
    bool opened = false;
    auto readLines = [&] {
      pending += child.readAllStandardOutput();
      int nl;
      while ((nl = int(pending.indexOf('\n'))) >= 0) {
        const QByteArray line = pending.left(nl);
        pending.remove(0, nl + 1);
        if (line.startsWith("opened ")) {
          EXPECT_EQ(line, copying ? "opened linked=0" : "opened linked=1");
          opened = true;
        } else if (line.startsWith("saving ")) {
          const QList<QByteArray> parts = line.split(' ');
          if (!announced.isEmpty()) previous = announced;  // that save completed
          announced = QString::fromLatin1(parts.value(2));
          next = parts.value(1).toInt() + 1;
          if (++seen > 1) round = clock.nsecsElapsed() / 1000 - lastAt;
          lastAt = clock.nsecsElapsed() / 1000;
        }
      }
    };
    while (seen < savesBeforeKill) {
      ASSERT_TRUE(child.waitForReadyRead(30000)) << child.readAllStandardError().constData();
      readLines();
    }
    ASSERT_TRUE(opened);
    QThread::usleep(unsigned(round * (trial + 0.5) / kTrials));
    ::kill(pid_t(child.processId()), SIGKILL);
    child.waitForFinished(10000);
    readLines();  // a save may have begun after the last line read

    QStringList parked, staging;
    for (const QString &name : entriesOf(dir)) {
      if (QRegularExpression("^K\\.\\d{14}(-\\d+)?\\.zt$").match(name).hasMatch()) parked << name;
      if (name.startsWith("K.zt.saving-")) staging << name;
    }
    if (!isDirectory(folder)) {
      // Killed between moving the old version aside and the new one in.
      ASSERT_EQ(parked.size(), 1) << trial;
      EXPECT_EQ(folderHash(dir + "/" + parked[0]), previous) << trial;
      ASSERT_TRUE(QDir().rename(dir + "/" + parked[0], folder));
      parked.clear();
    } else {
      const QString now = folderHash(folder);
      EXPECT_TRUE(now == previous || now == announced) << "trial " << trial;
      previous = now;
    }
    for (const QString &name : parked + staging) deleteFileOrDirSync(dir + "/" + name);
  }
  // The last version is whole and opens.
  ScriptedHost host;
  auto doc = run(host.openFromUrl(folder));
  ASSERT_TRUE(doc);
  EXPECT_TRUE(doc->layers[1].drawings[0].label.isEmpty() ||
              doc->layers[1].drawings[0].label.startsWith("save "));
}

INSTANTIATE_TEST_SUITE_P(WorkingCopy, SaveInterrupt, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Copied" : "Linked"; });

}  // namespace document_save_test
