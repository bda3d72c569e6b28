#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "TestFiles.h"
#include "TestSupport.h"
#include "utils/DeferredLinks.h"
#include "utils/Utils.h"

namespace deferred_links_test {

using namespace zt;
using namespace zt::test;

namespace {

bool sameFile(const QString &a, const QString &b) {
  struct stat x {}, y {};
  return ::stat(QFile::encodeName(a).constData(), &x) == 0 && ::stat(QFile::encodeName(b).constData(), &y) == 0 &&
         x.st_dev == y.st_dev && x.st_ino == y.st_ino;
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
