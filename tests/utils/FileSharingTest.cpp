#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <atomic>
#include <functional>

#include "TestFiles.h"
#include "TestSupport.h"
#include "utils/Png.h"
#include "utils/RawImage.h"
#include "utils/Utils.h"

namespace file_sharing_test {

using namespace zt;
using namespace zt::test;

namespace {

struct stat statOf(const QString &path) {
  struct stat st {};
  ::stat(QFile::encodeName(path).constData(), &st);
  return st;
}

bool sameFile(const QString &a, const QString &b) {
  const struct stat x = statOf(a), y = statOf(b);
  return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// A scratch folder on another file system than the scratch root, or "" when
// the machine has none to offer.
QString otherFileSystemDir(const QString &name) {
  const QString shm = "/dev/shm";
  if (!QFileInfo(shm).isDir() || statOf(shm).st_dev == statOf(scratchRoot()).st_dev) return {};
  const QString dir = shm + "/zeltra-test-" + name + "-" + uniqueId().left(8);
  return QDir().mkpath(dir) ? dir : QString();
}

struct RefusalScope {
  explicit RefusalScope(const QStringList &folders) { setLinksRefusedUnder(folders); }
  ~RefusalScope() { setLinksRefusedUnder({}); }
};

QStringList entriesBelow(const QString &dir) {
  QStringList names;
  for (const QString &n : QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
    names << n;
  return names;
}

}  // namespace

// Each writer puts a new file in place of the old one, so another name of the
// old file (a saved project sharing it) keeps the old bytes.
TEST(ReplaceFile, EveryWriterLeavesOtherNamesOfTheOldFileAlone) {
  QImage red(8, 6, QImage::Format_ARGB32);
  red.fill(Qt::red);
  const struct Writer {
    const char *name;
    std::function<bool(const QString &)> write;
  } writers[] = {
      {"text", [](const QString &p) { return writeTextFile(p, "new text"); }},
      {"png", [&](const QString &p) { return writePngFile(p, red); }},
      {"raw backup", [&](const QString &p) { return saveToRawFile(red, p); }},
      {"bytes", [](const QString &p) { return replaceFile(p, QByteArray("new bytes")); }},
  };
  for (const Writer &w : writers) {
    const QString dir = freshDir("replace");
    const QString path = dir + "/file", other = dir + "/other name";
    put(path, "old bytes");
    ASSERT_EQ(linkOrCopyFile(path, other), FileShare::HardLink);
    ASSERT_TRUE(w.write(path)) << w.name;
    EXPECT_EQ(read(other), "old bytes") << w.name;
    EXPECT_NE(read(path), "old bytes") << w.name;
    EXPECT_FALSE(sameFile(path, other)) << w.name;
    EXPECT_EQ(entriesBelow(dir), (QStringList{"file", "other name"})) << w.name;
  }
}

TEST(ReplaceFile, AWriterThatGivesUpLeavesTheTargetAsItWas) {
  const QString dir = freshDir("giveup");
  put(dir + "/file", "old");
  EXPECT_FALSE(replaceFile(dir + "/file", [](QIODevice &out) {
    out.write("half");
    return false;
  }));
  EXPECT_EQ(read(dir + "/file"), "old");
  EXPECT_EQ(entriesBelow(dir), QStringList{"file"});
}

TEST(ReplaceFile, AnOutsideWriterPublishesByRename) {
  const QString dir = freshDir("publish");
  put(dir + "/mix.wav", "old");
  ASSERT_EQ(linkOrCopyFile(dir + "/mix.wav", dir + "/saved.wav"), FileShare::HardLink);
  const QString scratch = scratchPathBeside(dir + "/mix.wav");
  EXPECT_EQ(deletingLastPathComponent(scratch), dir);
  put(scratch, "new");
  EXPECT_TRUE(publishFile(scratch, dir + "/mix.wav"));
  EXPECT_EQ(read(dir + "/mix.wav"), "new");
  EXPECT_EQ(read(dir + "/saved.wav"), "old");
  // A failed publish removes what was written and keeps the target.
  const QString second = scratchPathBeside(dir + "/mix.wav");
  put(second, "newer");
  EXPECT_FALSE(publishFile(second, dir + "/missing folder/mix.wav"));
  EXPECT_FALSE(fileExists(second));
  EXPECT_EQ(entriesBelow(dir), (QStringList{"mix.wav", "saved.wav"}));
}

// A replaced file keeps only the read, write and execute bits of the regular
// file it replaces; a link is replaced by a file of its own with the usual
// new-file mode, whatever the mode of what it pointed to.
TEST(ReplaceFile, KeepsOnlyThePermissionBitsOfARegularFile) {
  QImage red(4, 4, QImage::Format_ARGB32);
  red.fill(Qt::red);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const mode_t fresh = 0666 & ~mask;
  const struct Writer {
    const char *name;
    std::function<bool(const QString &)> write;
  } writers[] = {
      {"text", [](const QString &p) { return writeTextFile(p, "new text"); }},
      {"png", [&](const QString &p) { return writePngFile(p, red); }},
      {"bytes", [](const QString &p) { return replaceFile(p, QByteArray("new bytes")); }},
  };
  enum class Old { File, LinkToFile, LinkToDevice };
  const struct Case {
    const char *name;
    Old old;
    mode_t oldMode;  // of the file, or of the file linked to
    mode_t expected;
  } cases[] = {
      {"private file", Old::File, 0600, 0600},
      {"shared file", Old::File, 0664, 0664},
      {"set-id program", Old::File, 06755, 0755},
      {"every bit", Old::File, 07777, 0777},
      {"link to a set-id file", Old::LinkToFile, 06777, fresh},
      {"link to a private file", Old::LinkToFile, 0600, fresh},
      {"link to /dev/zero", Old::LinkToDevice, 0, fresh},
  };
  for (const Writer &w : writers)
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(w.name) + ", " + c.name);
      const QString dir = freshDir("modes");
      const QString path = dir + "/settings", target = dir + "/elsewhere";
      const QByteArray pathName = QFile::encodeName(path), targetName = QFile::encodeName(target);
      mode_t targetMode = 0;
      if (c.old == Old::File) {
        put(path, "old");
        ASSERT_EQ(::chmod(pathName.constData(), c.oldMode), 0);
      } else if (c.old == Old::LinkToFile) {
        put(target, "outside");
        ASSERT_EQ(::chmod(targetName.constData(), c.oldMode), 0);
        ASSERT_EQ(::symlink(targetName.constData(), pathName.constData()), 0);
        targetMode = statOf(target).st_mode;
      } else {
        ASSERT_EQ(::symlink("/dev/zero", pathName.constData()), 0);
      }
      ASSERT_TRUE(w.write(path));
      struct stat now {};
      ASSERT_EQ(::lstat(pathName.constData(), &now), 0);
      EXPECT_TRUE(S_ISREG(now.st_mode));
      EXPECT_EQ(now.st_mode & 07777, c.expected) << std::oct << (now.st_mode & 07777);
      if (c.old == Old::LinkToFile) {
        // What the link pointed to is left as it was.
        EXPECT_EQ(read(target), "outside");
        EXPECT_EQ(statOf(target).st_mode, targetMode);
      }
      ::chmod(pathName.constData(), 0600);
    }
}

// How the target gets its content, by where source and target are.
TEST(LinkOrCopyFile, LinksWhereItCanAndCopiesElsewhere) {
  const QString dir = freshDir("share");
  put(dir + "/a.png", "pixels");

  EXPECT_EQ(linkOrCopyFile(dir + "/a.png", dir + "/linked.png"), FileShare::HardLink);
  EXPECT_TRUE(sameFile(dir + "/a.png", dir + "/linked.png"));

  {
    RefusalScope refuse({dir + "/refusing"});
    QDir().mkpath(dir + "/refusing");
    EXPECT_EQ(linkOrCopyFile(dir + "/a.png", dir + "/refusing/a.png"), FileShare::Copy);
    EXPECT_FALSE(sameFile(dir + "/a.png", dir + "/refusing/a.png"));
    EXPECT_EQ(read(dir + "/refusing/a.png"), "pixels");
    // A folder that merely starts with the same letters links as usual.
    QDir().mkpath(dir + "/refusing2");
    EXPECT_EQ(linkOrCopyFile(dir + "/a.png", dir + "/refusing2/a.png"), FileShare::HardLink);
  }

  const QString other = otherFileSystemDir("share");
  if (!other.isEmpty()) {
    const FileShare how = linkOrCopyFile(dir + "/a.png", other + "/a.png");
    EXPECT_TRUE(how == FileShare::Copy || how == FileShare::Reflink) << int(how);
    EXPECT_EQ(read(other + "/a.png"), "pixels");
    EXPECT_EQ(statOf(other + "/a.png").st_nlink, 1u);
    deleteFileOrDirSync(other);
  }

  EXPECT_EQ(linkOrCopyFile(dir + "/missing.png", dir + "/b.png"), FileShare::Failed);
  EXPECT_FALSE(fileExists(dir + "/b.png"));
}

TEST(LinkOrCopyFile, ReplacesAnExistingTargetWhole) {
  const QString dir = freshDir("sharereplace");
  put(dir + "/a", "new");
  put(dir + "/b", "old");
  ASSERT_EQ(linkOrCopyFile(dir + "/b", dir + "/b saved"), FileShare::HardLink);
  EXPECT_EQ(linkOrCopyFile(dir + "/a", dir + "/b"), FileShare::HardLink);
  EXPECT_EQ(read(dir + "/b"), "new");
  EXPECT_EQ(read(dir + "/b saved"), "old");
  // Onto another name of the same file: nothing changes and nothing is left.
  EXPECT_EQ(linkOrCopyFile(dir + "/a", dir + "/b"), FileShare::HardLink);
  {
    RefusalScope refuse({"/"});
    EXPECT_EQ(linkOrCopyFile(dir + "/b saved", dir + "/b"), FileShare::Copy);
  }
  EXPECT_EQ(read(dir + "/b"), "old");
  EXPECT_EQ(read(dir + "/a"), "new");
  EXPECT_EQ(entriesBelow(dir), (QStringList{"a", "b", "b saved"}));
}

// The tree is rebuilt with every file shared; where one folder refuses links
// its files are copied and the rest still linked.
TEST(LinkTree, SharesEveryFileAndFallsBackPerFile) {
  const QString dir = freshDir("tree");
  const QString from = dir + "/P.zt";
  put(from + "/data.txt", "d");
  put(from + "/.nomedia", "");
  put(from + "/0001/0000.png", "p0");
  put(from + "/0001/deep/x.bin", "x");
  put(dir + "/outside.txt", "secret");
  QFile::link(dir + "/outside.txt", from + "/0001/link.txt");

  ASSERT_TRUE(linkTree(from, dir + "/linked"));
  for (const char *rel : {"data.txt", ".nomedia", "0001/0000.png", "0001/deep/x.bin"})
    EXPECT_TRUE(sameFile(from + "/" + rel, dir + "/linked/" + rel)) << rel;
  EXPECT_FALSE(fileExists(dir + "/linked/0001/link.txt"));

  {
    RefusalScope refuse({from + "/0001"});
    ASSERT_TRUE(linkTree(from, dir + "/mixed"));
  }
  EXPECT_TRUE(sameFile(from + "/data.txt", dir + "/mixed/data.txt"));
  for (const char *rel : {"0001/0000.png", "0001/deep/x.bin"}) {
    EXPECT_FALSE(sameFile(from + "/" + rel, dir + "/mixed/" + rel)) << rel;
    EXPECT_EQ(read(dir + "/mixed/" + rel), read(from + "/" + rel)) << rel;
  }
  EXPECT_FALSE(linkTree(dir + "/none", dir + "/out"));
}

// A working copy shared again over an earlier one: every file ends as the
// project's, the names already taken replaced whole. And where the working
// copy's folder, or one on its way, has been replaced by a link, nothing is
// shared through it: the open fails and the place the link points to gets
// nothing.
TEST(LinkTree, ReplacesTakenNamesAndSharesNothingThroughALink) {
  const QString dir = freshDir("treeover");
  const QString from = dir + "/P.zt";
  put(from + "/data.txt", "d");
  for (int i = 0; i < 40; ++i) put(from + QString("/0001/%1.png").arg(i, 4, 10, QChar('0')), "p");
  const QString work = tempFolder() + "/over-" + uniqueId().left(8);
  put(work + "/0001/0003.png", "stale");
  put(work + "/data.txt", "stale");
  ASSERT_TRUE(linkTree(from, work));
  EXPECT_TRUE(sameFile(from + "/data.txt", work + "/data.txt"));
  for (int i = 0; i < 40; ++i) {
    const QString rel = QString("/0001/%1.png").arg(i, 4, 10, QChar('0'));
    EXPECT_TRUE(sameFile(from + rel, work + rel)) << rel.toStdString();
  }
  QDir(work).removeRecursively();

  struct Case {
    const char *what;
    const char *linked;  // below the working copy's folder
    const char *target;  // what is shared, below the working copy's folder
  };
  for (const Case &c : {Case{"the layer folder", "/0001", ""}, Case{"the working copy", "/W", "/W"},
                        Case{"a folder on the way", "/W", "/W/X"}}) {
    SCOPED_TRACE(c.what);
    const QString base = tempFolder() + "/way-" + uniqueId().left(8);
    ASSERT_TRUE(QDir().mkpath(base));
    const QString outside = freshDir("treeoutside");
    ASSERT_TRUE(QFile::link(outside, base + c.linked));
    EXPECT_FALSE(linkTree(from, base + c.target));
    EXPECT_TRUE(entriesBelow(outside).isEmpty()) << entriesBelow(outside).join(' ').toStdString();
    ::unlink(QFile::encodeName(base + c.linked).constData());
    QDir(base).removeRecursively();
  }
}

// Another program swaps a folder for a link while the tree is shared into
// it (the hook runs once the folder is held, before its files are linked):
// the layer folder, the working copy itself, or a folder below the layer
// already made. Nothing is made through the link (the place it points to
// stays empty), and the sharing fails naming the folder that is no longer
// the program's own.
TEST(LinkTree, AFolderSwappedForALinkWhileItIsSharedGetsNothingThroughIt) {
  const QString dir = freshDir("treeswap");
  const QString from = dir + "/P.zt";
  put(from + "/data.txt", "d");
  for (int i = 0; i < 20; ++i) put(from + QString("/0001/%1.png").arg(i, 4, 10, QChar('0')), "p");
  put(from + "/0001/deep/x.bin", "x");
  put(from + "/0002/0000.png", "q");
  struct Case {
    const char *swapped;  // below the working copy's folder ("" for itself)
    const char *when;     // the folder being shared when it is swapped
  };
  for (const Case &c :
       {Case{"/0001", "/0001"}, Case{"", ""}, Case{"/0001/deep", "/0001"}, Case{"/0002", "/0001"}}) {
    SCOPED_TRACE(std::string(c.swapped) + " while sharing " + c.when);
    const QString work = tempFolder() + "/swap-" + uniqueId().left(8) + "/W";
    const QString outside = freshDir("treeswap-outside");
    const QString swapped = work + c.swapped;
    // Folders are shared on workers: the hook may run on any of them.
    std::atomic<bool> done = false;
    setHeldFolderHookForTest([&](const QString &folder) {
      if (folder != work + c.when || done.exchange(true)) return;
      // Moved aside within the temporary folder, a link in its place.
      ASSERT_TRUE(QDir().rename(swapped, swapped + "-aside"));
      ASSERT_TRUE(QFile::link(outside, swapped));
    });
    QString error;
    const bool shared = linkTree(from, work, &error);
    setHeldFolderHookForTest({});
    ASSERT_TRUE(done);
    EXPECT_FALSE(shared);
    EXPECT_TRUE(error.contains("\"" + swapped + "\" is no longer a folder of the program's own"))
        << error.toStdString();
    EXPECT_TRUE(entriesBelow(outside).isEmpty()) << entriesBelow(outside).join(' ').toStdString();
    EXPECT_TRUE(QFileInfo(swapped).isSymLink());
    ::unlink(QFile::encodeName(swapped).constData());
    QDir(deletingLastPathComponent(work)).removeRecursively();
  }
  // Without a swap the same tree is shared whole.
  const QString work = tempFolder() + "/swap-" + uniqueId().left(8) + "/W";
  ASSERT_TRUE(linkTree(from, work));
  for (const char *rel : {"data.txt", "0001/0000.png", "0001/deep/x.bin", "0002/0000.png"})
    EXPECT_TRUE(sameFile(from + "/" + rel, work + "/" + rel)) << rel;
  QDir(deletingLastPathComponent(work)).removeRecursively();
}

// Only a regular file is shared, and one that is not is refused at once:
// a FIFO (which a copy would wait on for good), a link, a device.
TEST(LinkOrCopyFile, RefusesWhatIsNoRegularFileWithoutWaiting) {
  const QString dir = freshDir("sharefifo");
  put(dir + "/real.png", "p");
  ASSERT_EQ(::mkfifo(QFile::encodeName(dir + "/fifo.png").constData(), 0600), 0);
  ASSERT_TRUE(QFile::link(dir + "/real.png", dir + "/link.png"));
  ASSERT_TRUE(QFile::link("/dev/zero", dir + "/zero.png"));
  for (const bool refused : {false, true}) {
    RefusalScope scope(refused ? QStringList{"/"} : QStringList{});
    for (const char *name : {"fifo.png", "link.png", "zero.png"}) {
      SCOPED_TRACE(std::string(name) + (refused ? " copied" : " linked"));
      const QString to = dir + "/copy-" + name;
      EXPECT_EQ(linkOrCopyFile(dir + "/" + name, to), FileShare::Failed);
      EXPECT_FALSE(QFileInfo::exists(to) || QFileInfo(to).isSymLink());
    }
    const QString to = dir + QString("/copy-real-%1.png").arg(refused);
    EXPECT_EQ(linkOrCopyFile(dir + "/real.png", to), refused ? FileShare::Copy : FileShare::HardLink);
    EXPECT_EQ(read(to), "p");
  }
}

// In the temporary folder, where the working copies live, no writer goes
// through a link, a file or a FIFO in the place of a folder on the way: the
// write is refused and what the link points to is left as it was. Outside
// it (the settings folder may be a link the user made) writes go on.
TEST(WorkingCopyWrites, NoWriterPassesAnEntryThatIsNoFolderOfItsOwn) {
  enum Kind { Link, PlainFile, Fifo };
  struct Writer {
    const char *name;
    std::function<bool(const QString &source, const QString &target)> write;
  };
  const Writer writers[] = {
      {"replaceFile", [](const QString &, const QString &t) { return replaceFile(t, QByteArray("new")); }},
      {"writeTextFileIfChanged",
       [](const QString &, const QString &t) { return writeTextFileIfChanged(t, "new"); }},
      {"linkOrCopyFile",
       [](const QString &s, const QString &t) { return linkOrCopyFile(s, t) != FileShare::Failed; }},
      {"copyFile", [](const QString &s, const QString &t) { return QCoro::waitFor(copyFile(s, t)); }},
      {"moveFile", [](const QString &s, const QString &t) { return QCoro::waitFor(moveFile(s, t)); }},
  };
  for (const Writer &w : writers)
    for (Kind kind : {Link, PlainFile, Fifo}) {
      SCOPED_TRACE(std::string(w.name) + " kind " + std::to_string(int(kind)));
      const QString work = tempFolder() + "/work-" + uniqueId().left(8);
      ASSERT_TRUE(QDir().mkpath(work));
      const QString outside = freshDir("outsidewrites");
      writeTextFile(outside + "/layerData.txt", "old");
      const QString source = work + "/source.png";
      writeTextFile(source, "picture");
      const QString layer = work + "/0001";
      const QByteArray name = QFile::encodeName(layer);
      if (kind == Link) {
        ASSERT_TRUE(QFile::link(outside, layer));
      } else if (kind == PlainFile) {
        writeTextFile(layer, "x");
      } else {
        ASSERT_EQ(::mkfifo(name.constData(), 0600), 0);
      }
      EXPECT_EQ(notOwnFolderOnTheWay(layer + "/layerData.txt"), layer);
      EXPECT_FALSE(w.write(source, layer + "/layerData.txt"));
      EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                QStringList{"layerData.txt"});
      EXPECT_EQ(readTextFile(outside + "/layerData.txt"), QStringList{"old"});
      EXPECT_TRUE(QFile::exists(source));
      struct stat st {};
      ASSERT_EQ(::lstat(name.constData(), &st), 0);
      EXPECT_EQ(kind == Link, S_ISLNK(st.st_mode));
      // A real folder in the same place takes the write.
      ::unlink(name.constData());
      ASSERT_TRUE(QDir().mkdir(layer));
      EXPECT_TRUE(notOwnFolderOnTheWay(layer + "/layerData.txt").isEmpty());
      EXPECT_TRUE(w.write(source, layer + "/layerData.txt"));
      QDir(work).removeRecursively();
      // Outside the temporary folder a linked folder is written through.
      const QString settings = freshDir("linkedsettings");
      ASSERT_TRUE(QFile::link(outside, settings + "/Zeltra"));
      EXPECT_TRUE(notOwnFolderOnTheWay(settings + "/Zeltra/prefs.txt").isEmpty());
      EXPECT_TRUE(replaceFile(settings + "/Zeltra/prefs.txt", QByteArray("ok")));
      EXPECT_EQ(readTextFile(outside + "/prefs.txt"), QStringList{"ok"});
    }
}

// A file that is no plain file of its own is replaced, never read through:
// the link's target keeps its bytes, a FIFO is never opened.
TEST(WorkingCopyWrites, WriteIfChangedReplacesALinkHoldingTheSameText) {
  const QString dir = freshDir("ifchangedlink");
  writeTextFile(dir + "/elsewhere.txt", "same");
  ASSERT_TRUE(QFile::link(dir + "/elsewhere.txt", dir + "/layerData.txt"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(dir + "/data.txt").constData(), 0600), 0);
  EXPECT_TRUE(writeTextFileIfChanged(dir + "/layerData.txt", "same"));
  EXPECT_TRUE(writeTextFileIfChanged(dir + "/data.txt", "same"));
  for (const char *file : {"/layerData.txt", "/data.txt"}) {
    EXPECT_TRUE(QFileInfo(dir + file).isFile() && !QFileInfo(dir + file).isSymLink()) << file;
    EXPECT_EQ(readTextFile(dir + file), QStringList{"same"}) << file;
  }
  EXPECT_EQ(readTextFile(dir + "/elsewhere.txt"), QStringList{"same"});
}

}  // namespace file_sharing_test
