#include <gtest/gtest.h>

#include <QDirIterator>
#include <QRegularExpression>

#include "DocumentTestSupport.h"
#include "model/ProjectFormat.h"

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
