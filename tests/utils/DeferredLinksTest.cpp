#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <map>

#include "TestFiles.h"
#include "TestSupport.h"
#include "utils/DeferredLinks.h"
#include "utils/Utils.h"

namespace deferred_links_test {

using namespace zt;
using namespace zt::test;

namespace {

bool sameFile(const QString &a, const QString &b) {
  struct stat x {
  }, y{};
  return ::stat(QFile::encodeName(a).constData(), &x) == 0 &&
         ::stat(QFile::encodeName(b).constData(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// A project folder: descriptions at the root, a layer of ten drawings with a
// folder of its own inside, and a folder that is no layer.
QString makeFolder(const QString &dir) {
  const QString p = dir + "/P.zt";
  put(p + "/data.txt", "appVersion:2.12\n");
  put(p + "/0001/layerData.txt", "layerName:Layer 1\n");
  for (int d = 0; d < 10; ++d) put(p + "/0001/" + padNumber(d, 4) + ".png", QByteArray::number(d));
  put(p + "/0001/inside/0000.png", "inside");
  put(p + "/other/0000.png", "other");
  return p;
}

// The layer folders a working copy's note names as still lacking drawings
// (each line also carries the folder's identity).
QStringList noteFolders(const QString &note) {
  QStringList out;
  for (const QString &line : readTextFile(note).mid(2)) out << line.section(QLatin1Char(' '), 0, 0);
  return out;
}

struct UnreadableScope {
  explicit UnreadableScope(QString path) {
    setUnreadableForTest([path](const QString &p) { return p == path; });
  }
  ~UnreadableScope() { setUnreadableForTest({}); }
};

}  // namespace

TEST(DeferredLinks, TheFirstPartLeavesTheDrawingsOfTheLayerFoldersForTheirReaders) {
  const QString dir = freshDir("deferred");
  const QString from = makeFolder(dir), to = dir + "/copy";
  DeferredLinks links(from, to);
  QString error;
  ASSERT_TRUE(links.linkFirst(&error)) << error.toStdString();
  for (const char *f : {"data.txt", "0001/layerData.txt", "0001/inside/0000.png", "other/0000.png"})
    EXPECT_TRUE(sameFile(from + "/" + f, to + "/" + f)) << f;
  EXPECT_FALSE(fileExists(to + "/0001/0000.png"));
  EXPECT_EQ(links.pendingIn("0001").size(), 10);
  EXPECT_FALSE(links.finished());

  // A reader's claim links its own file at once; a dropped one never is.
  links.claim("0001", "0007.png");
  EXPECT_TRUE(sameFile(from + "/0001/0007.png", to + "/0001/0007.png"));
  EXPECT_TRUE(links.drop("0001", "0009.png"));
  EXPECT_FALSE(links.drop("0001", "0007.png"));
  links.claim("0001", "0099.png");  // never there: nothing to wait for
  EXPECT_EQ(links.pendingIn("0001").size(), 8);

  links.start();
  links.allDone().waitForFinished();
  EXPECT_TRUE(links.finished());
  EXPECT_TRUE(links.failure().isEmpty());
  for (int d = 0; d < 9; ++d) {
    const QString name = "/0001/" + padNumber(d, 4) + ".png";
    EXPECT_TRUE(sameFile(from + name, to + name)) << d;
  }
  EXPECT_FALSE(fileExists(to + "/0001/0009.png"));
}

// A file written at a drawing's name after its claim is never replaced by
// the worker's link, and a cancelled copy gets nothing more.
TEST(DeferredLinks, AClaimedNameIsNeverLinkedAgainAndACancelledCopyGetsNothing) {
  const QString dir = freshDir("deferred2");
  const QString from = makeFolder(dir), to = dir + "/copy";
  auto links = std::make_shared<DeferredLinks>(from, to);
  ASSERT_TRUE(links->linkFirst(nullptr));
  links->claim("0001", "0003.png");
  ASSERT_TRUE(replaceFile(to + "/0001/0003.png", QByteArray("drawn")));
  links->claimFolder("0001");
  links->start();
  links->allDone().waitForFinished();
  EXPECT_EQ(read(to + "/0001/0003.png"), QByteArray("drawn"));
  EXPECT_EQ(read(from + "/0001/0003.png"), QByteArray("3"));
  EXPECT_EQ(read(to + "/0001/0004.png"), QByteArray("4"));

  const QString to2 = dir + "/copy2";
  DeferredLinks cancelled(from, to2);
  ASSERT_TRUE(cancelled.linkFirst(nullptr));
  cancelled.cancel();
  EXPECT_TRUE(cancelled.finished());
  cancelled.claim("0001", "0001.png");
  cancelled.claimAll();
  cancelled.allDone().waitForFinished();
  EXPECT_EQ(QDir(to2 + "/0001").entryList({"*.png"}, QDir::Files), QStringList());
}

// A drawing that cannot be read refuses the open at once, naming it, as
// when every file was linked before the first frame.
TEST(DeferredLinks, AnUnreadableDrawingRefusesTheFirstPart) {
  const QString dir = freshDir("deferred3");
  const QString from = makeFolder(dir);
  UnreadableScope scope(from + "/0001/0004.png");
  DeferredLinks links(from, dir + "/copy");
  QString error;
  EXPECT_FALSE(links.linkFirst(&error));
  EXPECT_TRUE(error.contains("0004.png")) << error.toStdString();
  EXPECT_TRUE(links.finished());
}

}  // namespace deferred_links_test

namespace deferred_links_test {

namespace {

std::map<QString, QByteArray> pngsOf(const QString &dir) {
  std::map<QString, QByteArray> out;
  for (const QString &folder : QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
    for (const QString &f : QDir(dir + "/" + folder).entryList({"*.png"}, QDir::Files))
      out[folder + "/" + f] = read(dir + "/" + folder + "/" + f);
  return out;
}

}  // namespace

// A program killed while drawings were left for later leaves a note beside
// its working copy: the first part's note says the open never ended; after
// it, the note names the folders still lacking drawings, and completing the
// leftover links exactly those, keeping what was written at a name since.
TEST(DeferredLinks, ALeftoverCopyIsCompletedFromItsNote) {
  // A name the note must carry on its one line.
  const QString dir = freshDir("deferredkill") + "/line\nbreak 100%";
  const QString from = makeFolder(dir);
  put(from + "/0002/layerData.txt", "layerName:Layer 2\n");
  for (int d = 0; d < 3; ++d) put(from + "/0002/" + padNumber(d, 4) + ".png", "two" + QByteArray::number(d));
  const QString to = dir + "/copy";
  const QString note = DeferredLinks::notePath(to);
  EXPECT_EQ(note, dir + "/copy.unlinked");
  QStringList duringFirstPart;
  setHeldFolderHookForTest([&](const QString &) {
    if (duringFirstPart.isEmpty()) duringFirstPart = readTextFile(note);
  });
  {
    DeferredLinks links(from, to);
    ASSERT_TRUE(links.linkFirst(nullptr));
    setHeldFolderHookForTest({});
    ASSERT_EQ(duringFirstPart.size(), 3);
    EXPECT_EQ(duringFirstPart[2], "*");
    EXPECT_EQ(noteFolders(note), QStringList({"0001", "0002"}));
    // A folder taken whole leaves the note; a drawing written over after
    // its claim is the user's.
    links.claimFolder("0002");
    EXPECT_EQ(noteFolders(note), QStringList({"0001"}));
    links.claim("0001", "0003.png");
    ASSERT_TRUE(replaceFile(to + "/0001/0003.png", QByteArray("drawn")));
    // Killed here: the object's end stands for the process's, with the
    // working copy left as it was.
  }
  ASSERT_TRUE(QFileInfo::exists(note));
  EXPECT_FALSE(fileExists(to + "/0001/0004.png"));

  EXPECT_EQ(DeferredLinks::completeLeftover(to), DeferredLinks::Leftover::Whole);
  EXPECT_FALSE(QFileInfo::exists(note));
  auto expected = pngsOf(from);
  expected["0001/0003.png"] = "drawn";
  EXPECT_EQ(pngsOf(to), expected);
  EXPECT_TRUE(sameFile(from + "/0001/0007.png", to + "/0001/0007.png"));
  // Nothing more to do the second time.
  EXPECT_EQ(DeferredLinks::completeLeftover(to), DeferredLinks::Leftover::Whole);

  // The first part's note: nothing of the user's can be in the copy.
  ASSERT_TRUE(writeTextFileAtomic(note, duringFirstPart.join('\n')));
  EXPECT_EQ(DeferredLinks::completeLeftover(to), DeferredLinks::Leftover::OpenUnfinished);

  // A project folder replaced since is not taken from.
  const QString copy2 = dir + "/copy2";
  {
    DeferredLinks links(from, copy2);
    ASSERT_TRUE(links.linkFirst(nullptr));
  }
  ASSERT_TRUE(QDir().rename(from, dir + "/Moved.zt"));
  makeFolder(dir);
  EXPECT_EQ(DeferredLinks::completeLeftover(copy2), DeferredLinks::Leftover::Lacking);
  EXPECT_FALSE(fileExists(copy2 + "/0001/0000.png"));
  EXPECT_TRUE(QFileInfo::exists(DeferredLinks::notePath(copy2)));
}

// Every drawing linked, or the copy closed, leaves no note behind.
TEST(DeferredLinks, NoNoteOnceEveryDrawingIsLinkedOrTheCopyIsGone) {
  const QString dir = freshDir("deferrednote");
  const QString from = makeFolder(dir);
  {
    auto links = std::make_shared<DeferredLinks>(from, dir + "/copy");
    ASSERT_TRUE(links->linkFirst(nullptr));
    EXPECT_TRUE(QFileInfo::exists(DeferredLinks::notePath(dir + "/copy")));
    links->start();
    links->allDone().waitForFinished();
    EXPECT_FALSE(QFileInfo::exists(DeferredLinks::notePath(dir + "/copy")));
  }
  {
    DeferredLinks links(from, dir + "/closed");
    ASSERT_TRUE(links.linkFirst(nullptr));
    links.cancel();
    EXPECT_TRUE(QFileInfo::exists(DeferredLinks::notePath(dir + "/closed")));
    deleteFileOrDirSync(dir + "/closed");
  }
  EXPECT_FALSE(QFileInfo::exists(DeferredLinks::notePath(dir + "/closed")));
}

}  // namespace deferred_links_test

namespace deferred_links_test {

// A drawing taken from the project by another program after the first part
// is the failure told (a save then refuses to publish the copy), and keeps
// none of the drawings beside it out of the working copy.
TEST(DeferredLinks, ADrawingGoneFromTheProjectKeepsNoOtherOut) {
  const QString dir = freshDir("deferredgone");
  const QString from = makeFolder(dir), to = dir + "/copy";
  DeferredLinks links(from, to);
  ASSERT_TRUE(links.linkFirst(nullptr));
  ASSERT_TRUE(QFile::remove(from + "/0001/0002.png"));
  links.claimFolder("0001");
  EXPECT_TRUE(links.finished());
  EXPECT_TRUE(links.failure().contains("0001/0002.png")) << links.failure().toStdString();
  for (int d = 0; d < 10; ++d) EXPECT_EQ(fileExists(to + "/0001/" + padNumber(d, 4) + ".png"), d != 2) << d;
  // The folder is not whole: a copy left by a kill keeps its note.
  EXPECT_EQ(noteFolders(DeferredLinks::notePath(to)), QStringList({"0001"}));
}

}  // namespace deferred_links_test

namespace deferred_links_test {

namespace {

// Exchanges two folders in one step, as another program can.
bool exchange(const QString &a, const QString &b) {
  return ::renameat2(AT_FDCWD, QFile::encodeName(a).constData(), AT_FDCWD, QFile::encodeName(b).constData(),
                     RENAME_EXCHANGE) == 0;
}

// A real folder of other pictures under the drawings' names.
QString makeOther(const QString &dir) {
  const QString other = dir + "/pictures";
  for (int d = 0; d < 10; ++d) put(other + "/" + padNumber(d, 4) + ".png", "other " + QByteArray::number(d));
  put(other + "/layerData.txt", "layerName:Other\n");
  return other;
}

}  // namespace

// A layer folder exchanged with another folder after the open read it: the
// drawings left for later are refused, counted and told, and nothing of the
// other folder reaches the working copy; the same at the completion of a
// copy left by a kill, which takes them once the folder is back.
TEST(DeferredLinks, ALayerFolderExchangedAfterTheOpenIsNeverLinkedFrom) {
  const QString dir = freshDir("deferredswap");
  const QString from = makeFolder(dir), to = dir + "/copy";
  const QString other = makeOther(dir);
  {
    DeferredLinks links(from, to);
    ASSERT_TRUE(links.linkFirst(nullptr));
    links.claim("0001", "0000.png");
    ASSERT_TRUE(exchange(from + "/0001", other));
    links.claim("0001", "0003.png");
    links.start();
    links.allDone().waitForFinished();
    EXPECT_TRUE(links.failure().contains(from + "/0001")) << links.failure().toStdString();
    EXPECT_TRUE(links.failure().contains(replacedFolderText())) << links.failure().toStdString();
    const std::vector<std::pair<QString, qsizetype>> failed{{"0001", 9}};
    EXPECT_EQ(links.failedFolders(), failed);
    // Only what the open read: its description and the drawing linked
    // before the exchange, from the folder now at the other's place.
    EXPECT_TRUE(sameFile(other + "/layerData.txt", to + "/0001/layerData.txt"));
    EXPECT_EQ(QDir(to + "/0001").entryList({"*.png"}, QDir::Files), QStringList{"0000.png"});
    EXPECT_TRUE(sameFile(other + "/0000.png", to + "/0001/0000.png"));
    EXPECT_EQ(noteFolders(DeferredLinks::notePath(to)), QStringList{"0001"});
  }

  // Killed so: the next start refuses the exchanged folder too.
  DeferredLinks::Lack lack;
  EXPECT_EQ(DeferredLinks::completeLeftover(to, &lack), DeferredLinks::Leftover::Lacking);
  EXPECT_EQ(lack.from, from);
  EXPECT_EQ(lack.folders, QStringList{"0001"});
  EXPECT_TRUE(lack.why.contains(replacedFolderText())) << lack.why.toStdString();
  EXPECT_EQ(QDir(to + "/0001").entryList({"*.png"}, QDir::Files), QStringList{"0000.png"});

  // The very folder the open read, put back: the copy is completed from it.
  ASSERT_TRUE(exchange(from + "/0001", other));
  EXPECT_EQ(DeferredLinks::completeLeftover(to), DeferredLinks::Leftover::Whole);
  for (int d = 0; d < 10; ++d) {
    const QString name = "/0001/" + padNumber(d, 4) + ".png";
    EXPECT_TRUE(sameFile(from + name, to + name)) << d;
  }
}

// A note of an earlier version names its folders without their identity:
// nothing is taken from them, since they cannot be told to be the ones read.
TEST(DeferredLinks, AFolderOfUnknownIdentityIsNotCompletedFrom) {
  const QString dir = freshDir("deferredold");
  const QString from = makeFolder(dir), to = dir + "/copy";
  {
    DeferredLinks links(from, to);
    ASSERT_TRUE(links.linkFirst(nullptr));
  }
  QStringList note = readTextFile(DeferredLinks::notePath(to));
  ASSERT_EQ(note.size(), 3);
  note[2] = "0001";
  ASSERT_TRUE(writeTextFileAtomic(DeferredLinks::notePath(to), note.join('\n')));
  DeferredLinks::Lack lack;
  EXPECT_EQ(DeferredLinks::completeLeftover(to, &lack), DeferredLinks::Leftover::Lacking);
  EXPECT_EQ(lack.folders, QStringList{"0001"});
  EXPECT_EQ(QDir(to + "/0001").entryList({"*.png"}, QDir::Files), QStringList());
}

}  // namespace deferred_links_test
