// The journal of a working copy: a kill after any step of the changes made
// since the last commit rolls the copy back to what it was at that commit,
// whatever writer made them (renames in a row, replaced and new files, new,
// renamed and removed folders).

#include "utils/CopyJournal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <functional>

#include "TestSupport.h"
#include "utils/Utils.h"

namespace copy_journal_test {

using namespace zt;
namespace cj = zt::copy_journal;

namespace {

// Every file below `root` with what it holds, and every folder.
QMap<QString, QByteArray> treeOf(const QString &root) {
  QMap<QString, QByteArray> tree;
  QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString rel = path.mid(root.size() + 1);
    QFile f(path);
    if (QFileInfo(path).isDir())
      tree.insert(rel + "/", QByteArray());
    else if (f.open(QIODevice::ReadOnly))
      tree.insert(rel, f.readAll());
  }
  return tree;
}

void put(const QString &path, const QByteArray &bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// A layer folder of five drawings, each holding its own name, and the
// description files.
QString makeCopy(const QString &name) {
  const QString root = combinePath(tempFolder(), name);
  deleteFileOrDirSync(root);
  deleteFileOrDirSync(cj::journalOf(root));
  for (int i = 0; i < 5; ++i) put(root + "/0001/" + padNumber(i, 4) + ".png", "drawing " + QByteArray::number(i));
  put(root + "/0001/layerData.txt", "five drawings");
  put(root + "/data.txt", "data");
  put(root + "/0002/0000.png", "other layer");
  put(root + "/0002/layerData.txt", "other");
  return root;
}

bool renamed(const QString &from, const QString &to) {
  cj::beforeChange(from);
  cj::beforeChange(to);
  return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// What the killed program's copy looked like: copied elsewhere with its
// journal, so the copy being tracked is left alone.
QString killedCopyOf(const QString &root, const QString &name) {
  const QString at = combinePath(tempFolder(), name);
  deleteFileOrDirSync(at);
  deleteFileOrDirSync(cj::journalOf(at));
  EXPECT_TRUE(copyDirSync(root, at));
  if (QFileInfo(cj::journalOf(root)).isDir()) {
    EXPECT_TRUE(copyDirSync(cj::journalOf(root), cj::journalOf(at)));
  }
  return at;
}

using Step = std::function<void(const QString &root)>;

// The steps of a few commands, as their writers make them.
std::vector<Step> steps() {
  return {
      // A delete of drawing 1: its file parked, the later ones renamed down.
      [](const QString &r) { EXPECT_TRUE(renamed(r + "/0001/0001.png", tempFolder() + "/parked-drawing")); },
      [](const QString &r) { EXPECT_TRUE(renamed(r + "/0001/0002.png", r + "/0001/0001.png")); },
      [](const QString &r) { EXPECT_TRUE(renamed(r + "/0001/0003.png", r + "/0001/0002.png")); },
      [](const QString &r) { EXPECT_TRUE(renamed(r + "/0001/0004.png", r + "/0001/0003.png")); },
      // Its description, replaced whole.
      [](const QString &r) { EXPECT_TRUE(writeTextFile(r + "/0001/layerData.txt", "four drawings")); },
      // A stroke written over a drawing, twice.
      [](const QString &r) { EXPECT_TRUE(writeTextFile(r + "/0001/0000.png", "stroked")); },
      [](const QString &r) { EXPECT_TRUE(writeTextFile(r + "/0001/0000.png", "stroked twice")); },
      // A new layer: its folder, description and drawing.
      [](const QString &r) { EXPECT_TRUE(createDir(r + "/0003")); },
      [](const QString &r) { EXPECT_TRUE(writeTextFile(r + "/0003/layerData.txt", "new")); },
      [](const QString &r) {
        EXPECT_NE(linkOrCopyFile(r + "/0001/0000.png", r + "/0003/0000.png"), FileShare::Failed);
      },
      // Layers moved: folders renamed through a free name.
      [](const QString &r) { EXPECT_TRUE(renamed(r + "/0002", r + "/0004")); },
      [](const QString &r) { EXPECT_TRUE(renamed(r + "/0003", r + "/0002")); },
      [](const QString &r) { EXPECT_TRUE(writeTextFile(r + "/0002/layerData.txt", "new, moved")); },
      // A layer removed.
      [](const QString &r) { EXPECT_TRUE(deleteFileOrDirSync(r + "/0004")); },
      [](const QString &r) { EXPECT_TRUE(writeTextFile(r + "/data.txt", "data after")); },
      // A whole layer folder removed at once (it moves into the journal).
      [](const QString &r) { EXPECT_TRUE(deleteFileOrDirSync(r + "/0001")); },
      [](const QString &r) { EXPECT_FALSE(QFileInfo::exists(r + "/0001")); },
  };
}

}  // namespace

// Killed after any number of steps, the copy rolls back to what it was when
// tracking began; after every step and a commit, it keeps them all.
TEST(CopyJournal, AKillAfterAnyStepRollsBackToTheLastCommit) {
  const std::vector<Step> all = steps();
  for (size_t done = 0; done <= all.size(); ++done) {
    SCOPED_TRACE(done);
    const QString root = makeCopy("journal-copy");
    const QMap<QString, QByteArray> before = treeOf(root);
    cj::track(root);
    for (size_t i = 0; i < done; ++i) all[i](root);
    const QString killed = killedCopyOf(root, "journal-killed");
    const cj::RollBack r = cj::rollBack(killed);
    EXPECT_TRUE(r.problems.isEmpty()) << r.problems.join("; ").toStdString();
    EXPECT_EQ(treeOf(killed), before);
    EXPECT_FALSE(QFileInfo::exists(cj::journalOf(killed)));
    cj::untrack(root);
    cj::finishCommits();
    deleteFileOrDirSync(killed);
  }
}

// A commit in between: the kill undoes only what came after it, and a
// journal whose drop was under way (its log already gone) undoes nothing.
TEST(CopyJournal, ACommitKeepsWhatCameBeforeIt) {
  const std::vector<Step> all = steps();
  for (size_t commitAt : {size_t(5), size_t(10)}) {
    for (size_t done = commitAt; done <= all.size(); ++done) {
      SCOPED_TRACE(QString("commit after %1, killed after %2").arg(commitAt).arg(done).toStdString());
      const QString root = makeCopy("journal-copy");
      cj::track(root);
      for (size_t i = 0; i < commitAt; ++i) all[i](root);
      ASSERT_TRUE(cj::pending());
      ASSERT_TRUE(cj::commitIfQuiet());
      cj::finishCommits();
      EXPECT_FALSE(cj::pending());
      const QMap<QString, QByteArray> committed = treeOf(root);
      for (size_t i = commitAt; i < done; ++i) all[i](root);
      const QString killed = killedCopyOf(root, "journal-killed");
      const cj::RollBack r = cj::rollBack(killed);
      EXPECT_TRUE(r.problems.isEmpty()) << r.problems.join("; ").toStdString();
      EXPECT_EQ(treeOf(killed), committed);
      cj::untrack(root);
      cj::finishCommits();
      deleteFileOrDirSync(killed);
    }
  }
}

// Not quiet while a test holds it (as while an action runs or a file is
// being saved): nothing is committed, and a kill still rolls back.
TEST(CopyJournal, NothingIsCommittedWhileTheProgramIsBusy) {
  const QString root = makeCopy("journal-busy");
  const QMap<QString, QByteArray> before = treeOf(root);
  cj::track(root);
  steps()[0](root);
  cj::setHeldForTest(true);
  EXPECT_FALSE(cj::commitIfQuiet());
  savingAdd(root + "/0001/0000.png");
  cj::setHeldForTest(false);
  EXPECT_FALSE(cj::commitIfQuiet());
  const QString killed = killedCopyOf(root, "journal-busy-killed");
  cj::rollBack(killed);
  EXPECT_EQ(treeOf(killed), before);
  savingRemove(root + "/0001/0000.png");
  EXPECT_TRUE(cj::commitIfQuiet());
  cj::untrack(root);
  cj::finishCommits();
}

// Paths outside the tracked copy, and a journal someone else put in place
// with names leading out of the copy, change nothing outside it.
TEST(CopyJournal, OnlyTheCopyItselfIsTouched) {
  const QString root = makeCopy("journal-only");
  const QString outside = combinePath(tempFolder(), "journal-outside");
  put(outside + "/keep.txt", "keep");
  cj::track(root);
  cj::beforeChange(outside + "/keep.txt");
  cj::beforeChange(root);
  EXPECT_FALSE(cj::pending());
  cj::untrack(root);
  cj::finishCommits();
  // A forged log naming ../journal-outside/keep.txt as made since the commit.
  put(cj::journalOf(root) + "/1/log", "C ..%2Fjournal-outside%2Fkeep.txt\nC %2E%2E\n");
  cj::rollBack(root);
  EXPECT_TRUE(QFileInfo::exists(outside + "/keep.txt"));
  EXPECT_TRUE(QFileInfo::exists(root + "/data.txt"));
}

}  // namespace copy_journal_test
