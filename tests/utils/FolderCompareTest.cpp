#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "TestFiles.h"
#include "TestSupport.h"
#include "utils/FolderCompare.h"
#include "utils/Utils.h"

namespace folder_compare_test {

using namespace zt;
using namespace zt::test;

namespace {

// A project-like folder: descriptions, a layer of three drawings and a
// folder inside it.
void makeFolder(const QString &p) {
  put(p + "/data.txt", "appVersion:2.12\n");
  put(p + "/0001/layerData.txt", "layerName:Layer 1\n");
  for (int d = 0; d < 3; ++d)
    put(p + "/0001/" + padNumber(d, 4) + ".png", "drawing " + QByteArray::number(d));
  put(p + "/0001/inside/keep.txt", "inside");
}

}  // namespace

// Each kind of difference is found, by its path inside the folders; files
// shared by a hard link, or copied byte for byte, are the same.
TEST(FolderCompare, FindsEveryEntryThatDiffers) {
  struct Case {
    const char *name;
    std::function<void(const QString &copy)> change;
    QStringList differing;
  };
  const std::vector<Case> cases{
      {"same", [](const QString &) {}, {}},
      {"other bytes, same size",
       [](const QString &c) { replaceFile(c + "/0001/0001.png", QByteArray("drawing X")); },
       {"0001/0001.png"}},
      {"other size",
       [](const QString &c) { replaceFile(c + "/data.txt", QByteArray("appVersion:2.13x\n")); },
       {"data.txt"}},
      {"added", [](const QString &c) { put(c + "/0001/0003.png", "new"); }, {"0001/0003.png"}},
      {"removed", [](const QString &c) { QFile::remove(c + "/0001/0002.png"); }, {"0001/0002.png"}},
      {"folder added",
       [](const QString &c) {
         put(c + "/0002/layerData.txt", "x");
         put(c + "/0002/0000.png", "y");
         QDir().mkpath(c + "/0002/empty");
       },
       {"0002/0000.png", "0002/empty", "0002/layerData.txt"}},
      {"folder removed",
       [](const QString &c) { QDir(c + "/0001/inside").removeRecursively(); },
       {"0001/inside/keep.txt"}},
      {"a link in place of a file",
       [](const QString &c) {
         QFile::remove(c + "/0001/0000.png");
         QFile::link(c + "/../project/0001/0000.png", c + "/0001/0000.png");
       },
       {"0001/0000.png"}},
      {"a folder in place of a file",
       [](const QString &c) {
         QFile::remove(c + "/data.txt");
         QDir().mkpath(c + "/data.txt");
       },
       {"data.txt"}},
  };
  for (const Case &c : cases) {
    const QString dir = freshDir("foldercompare");
    makeFolder(dir + "/project");
    // Shared as the open shares a project: every file a hard link.
    ASSERT_TRUE(linkTree(dir + "/project", dir + "/copy")) << c.name;
    c.change(dir + "/copy");
    EXPECT_EQ(differingEntries(dir + "/copy", dir + "/project"), std::optional<QStringList>(c.differing))
        << c.name;
  }
  // Copied rather than linked: the bytes are read, and are the same.
  const QString dir = freshDir("foldercompare");
  makeFolder(dir + "/project");
  ASSERT_TRUE(copyDirSync(dir + "/project", dir + "/copied"));
  EXPECT_EQ(differingEntries(dir + "/copied", dir + "/project"), std::optional<QStringList>(QStringList()));
  EXPECT_EQ(differingEntries(freshDir("foldercompare") + "/none", freshDir("foldercompare2")), std::nullopt);
}

}  // namespace folder_compare_test
