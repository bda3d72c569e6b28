/*
 * Exercises the shared helpers for paths, text conversion, built names, file operations and the
 * list of paths still being saved. Pure helpers are checked against tables of inputs and results;
 * file helpers run in folders from test::freshDir, and the tests then read back what is left on
 * disk. Asynchronous copies, moves and deletes are driven to their end by QCoro::waitFor, which
 * runs an event loop on the test's thread. The saving list and the scratch area outlive a single
 * test, so a test that changes them has to put them back.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <atomic>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "TestFiles.h"
#include "TestSupport.h"
#include "utils/TextFileWrites.h"
#include "utils/Utils.h"

namespace utils_test {

using namespace zt;

// A ".." takes away the part before it, stops at the root of an absolute path, and is kept where a
// relative path has nothing left to take: "rel" + "../../x" loses "rel" to the first ".." and
// keeps the second, giving "../x".
TEST(Paths, CombinePathNormalises) {
  struct Case {
    const char *a, *b, *want;
  } cases[] = {
      {"", "name", "name"},       {"/a", "b", "/a/b"},
      {"/a/", "../b", "/b"},      {"/a//b/./c", "d/", "/a/b/c/d"},
      {"a\\b", "c", "a\\b/c"},    {"/", "..", "/"},
      {"rel", "../../x", "../x"},
  };
  for (const auto &c : cases) EXPECT_EQ(combinePath(c.a, c.b), c.want) << c.a << " + " << c.b;
}

TEST(Paths, ComponentsAndExtensions) {
  EXPECT_EQ(padNumber(7, 4), "0007");
  // The width is a minimum: a number with more digits is returned whole, not cut.
  EXPECT_EQ(padNumber(12345, 4), "12345");
  EXPECT_EQ(deletingLastPathComponent("c.png"), "");
  EXPECT_EQ(deletingLastPathComponent("/a/b/c.png"), "/a/b");
  EXPECT_EQ(deletingLastPathComponent("/c.png"), "/");
  EXPECT_EQ(lastPathComponent("/a/b/"), "b");
  // A backslash is part of a name, never a separator.
  EXPECT_EQ(lastPathComponent("/x/a\\b"), "a\\b");
  EXPECT_EQ(deletingLastPathComponent("/x/back\\slash.zt"), "/x");
  EXPECT_EQ(deletingPathExtension("/x/a\\b.zt"), "/x/a\\b");
  // An extension runs from the last dot of the last component and includes that dot. A leading dot
  // makes a hidden name rather than an extension, and the dot of a folder such as "x.y" does not
  // count.
  EXPECT_EQ(pathExtension(".hidden"), "");
  EXPECT_EQ(pathExtension("/x/a.tar.gz"), ".gz");
  EXPECT_EQ(pathExtension("/x.y/name"), "");
  EXPECT_EQ(deletingPathExtension("/x/walk.zt"), "/x/walk");
}

TEST(Conversions, NumbersAndColours) {
  // Truncating would give 2 for 1 and 25 for 10, while rounding the exact 127.5 up would give 128
  // for 50. The table holds 3, 26 and 127, so a change of the arithmetic shows here.
  const std::pair<int, int> pct[] = {{0, 0}, {1, 3}, {10, 26}, {50, 127}, {100, 255}};
  for (auto [in, out] : pct) EXPECT_EQ(hundredTo255(in), out) << in;
  EXPECT_EQ(hexToRgb("FF8000"), 0xFFFF8000u);
  // Eight digits carry the alpha first, 0x80 = 128; six digits mean opaque. A text of three
  // digits, or one with a digit that is not hex, falls back to opaque black.
  EXPECT_EQ(qAlpha(hexToRgb("80FF8000")), 128);
  EXPECT_EQ(hexToRgb("F80"), 0xFF000000u);
  EXPECT_EQ(hexToRgb("GG0000"), 0xFF000000u);
  // Alpha is dropped on the way to text: both values become 345678.
  EXPECT_EQ(rgbToHex(0x12345678), rgbToHex(0xFF345678));
  EXPECT_EQ(rgbToHex(0xFF000001), "000001");
  EXPECT_EQ(stringToInt(" -12 "), -12);
  EXPECT_EQ(stringToInt("0x1F"), 31);
  // One stray character voids the whole number; the leading "12" is not kept.
  EXPECT_EQ(stringToInt("12a"), 0);
  EXPECT_DOUBLE_EQ(stringToDouble("23.976"), 23.976);
  EXPECT_DOUBLE_EQ(stringToDouble("abc"), 0.0);
  // The edges belong to the box: x equal to the width and y equal to 0 are inside, and anything
  // below 0 is outside.
  EXPECT_TRUE(isInsideBox({10, 10}, {10, 0}));
  EXPECT_FALSE(isInsideBox({10, 10}, {-0.1, 5}));
}

TEST(Names, UntitledAndSanitize) {
  EXPECT_EQ(newUntitledName({}), "Untitled");
  // Numbering starts at 2, since the bare "Untitled" counts as the first.
  EXPECT_EQ(newUntitledName({"Untitled", "Untitled 2"}), "Untitled 3");
  EXPECT_EQ(sanitizeFileName(" .a.b. "), ".a.b.");
  // Single dots survive, as in the line above, but a pair of dots and the slash are removed, so
  // the result can't climb to a parent folder or name a subfolder.
  EXPECT_EQ(sanitizeFileName("..a/b.."), "ab");
  EXPECT_EQ(sanitizeFileName("Walk: \"cycle\" <1>?"), "Walk cycle 1");
  EXPECT_NE(uniqueId(), uniqueId());
  EXPECT_EQ(uniqueId().size(), 36);
}

// Names built from a project's name keep to the length of a name (255
// bytes), cutting only the project's part and never inside a character.
TEST(Names, BuiltNamesKeepToTheLengthOfAName) {
  const QString e(QChar(0xE9));                                // two bytes
  const QString face = QString::fromUtf8("\xF0\x9F\x98\x80");  // four bytes, two UTF-16 units
  // Two characters take 4 of the 5 bytes and a third would need 6, so the odd byte stays unused.
  EXPECT_EQ(fitNameBytes(e + e + e, 5), e + e);
  EXPECT_EQ(fitNameBytes(face + face, 7), face);
  EXPECT_EQ(fitNameBytes(face, 3), QString());
  EXPECT_EQ(fitNameBytes("abc", 10), "abc");
  EXPECT_EQ(nameWithSuffix("Walk.zt", ".saving-1234abcd"), "Walk.zt.saving-1234abcd");
  // Each stem is too long once the 20 bytes of suffix are added: 243, 255 and 256 bytes against
  // the 235 that remain. Cut at whole characters they keep 234, 235 and 232 bytes, so the names
  // come to 254, 255 and 252, all above the lower bound of 251 checked below.
  for (const QString &stem : {QString(120, QChar(0xE9)) + ".zt", QString(255, 'a'), face.repeated(64)}) {
    const QString name = nameWithSuffix(stem, ".20250303140509-2.zt");
    EXPECT_LE(name.toUtf8().size(), kMaxNameBytes);
    EXPECT_GT(name.toUtf8().size(), kMaxNameBytes - 4);
    EXPECT_TRUE(name.endsWith(".20250303140509-2.zt"));
    // The suffix is plain ASCII, so chopping 20 UTF-16 units takes off exactly its 20 bytes and
    // leaves the kept part of the stem.
    EXPECT_TRUE(stem.startsWith(name.chopped(20)));
    // These bytes are U+FFFD, which toUtf8 writes for half of a surrogate pair; a cut through the
    // four-byte character would show up as this.
    EXPECT_FALSE(name.toUtf8().contains("\xEF\xBF\xBD"));  // no broken character
  }
  // The name of a file written beside its target fits too.
  const QString target = "/x/" + QString(125, QChar(0xE9)) + ".png";
  // The target's own name already has 254 bytes, 125 * 2 + 4, so nearly anything added to it must
  // be paid for by shortening it.
  const QString scratch = scratchPathBeside(target);
  EXPECT_TRUE(scratch.startsWith("/x/"));
  EXPECT_LE(lastPathComponent(scratch).toUtf8().size(), kMaxNameBytes);
}

// Folders of the program's own (the settings folder's) are made and read
// only where no link leads elsewhere.
TEST(Files, OwnFoldersBelowABaseNeverGoThroughALink) {
  const QString root = test::freshDir("ownbelow");
  const QString base = root + "/base", outside = root + "/outside";
  ASSERT_TRUE(QDir().mkpath(base + "/real"));
  ASSERT_TRUE(QDir().mkpath(outside));
  ASSERT_TRUE(QFile::link(outside, base + "/link"));
  test::put(base + "/file", "x");
  // Parts that don't exist yet are allowed, so a path can be checked before its folders are made.
  EXPECT_TRUE(isOwnPathBelow(base, base + "/real/missing/a.png"));
  EXPECT_TRUE(isOwnPathBelow(base, base + "/real"));
  EXPECT_FALSE(isOwnPathBelow(base, base + "/link/a.png"));
  EXPECT_FALSE(isOwnPathBelow(base, base + "/link"));
  EXPECT_FALSE(isOwnPathBelow(base, base + "/file/a.png"));
  EXPECT_FALSE(isOwnPathBelow(base, outside + "/a.png"));
  // Taken as plain text this path starts with the base, so a comparison of prefixes alone would
  // accept it.
  EXPECT_FALSE(isOwnPathBelow(base, base + "/../outside/a.png"));
  EXPECT_FALSE(isOwnPathBelow(base, base));

  EXPECT_TRUE(createOwnDirBelow(base, base + "/real/a/b"));
  EXPECT_TRUE(QFileInfo(base + "/real/a/b").isDir());
  // A folder that is already there counts as success, so the call can be repeated.
  EXPECT_TRUE(createOwnDirBelow(base, base + "/real/a/b"));
  EXPECT_FALSE(createOwnDirBelow(base, base + "/link/new/deeper"));
  EXPECT_FALSE(createOwnDirBelow(base, base + "/file/new"));
  EXPECT_FALSE(createOwnDirBelow(base, outside + "/new"));
  // A refusal has to come before the first folder is made: creating "new" through the link and
  // failing only at "deeper" would leave it here.
  EXPECT_TRUE(QDir(outside).isEmpty());
  EXPECT_TRUE(QFileInfo(base + "/link").isSymLink());
}

// Scratch folders of pictures that a killed program left stay for good
// unless a start removes them: only those of that name, a day old, that are
// real folders of the scratch area are removed, and no link is followed,
// neither in them nor in the place of the area itself.
TEST(Files, OnlyDayOldPictureScratchFoldersAreRemoved) {
  const QString area = scratchArea();
  // Leftovers of earlier runs would be counted by removeStaleScratch and spoil the exact count
  // expected below.
  QDir(area).removeRecursively();
  ASSERT_TRUE(QDir().mkpath(area));
  const QString outside = test::freshDir("scratchoutside");
  test::put(outside + "/mine.txt", "mine");
  // AT_SYMLINK_NOFOLLOW dates the link itself. Without it the entry that is a link would stay
  // young, and would pass for its age rather than for being a link.
  auto age = [](const QString &path, qint64 secs) {
    const timespec when{time(nullptr) - secs, 0};
    const timespec times[2] = {when, when};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
  };
  constexpr qint64 day = 24 * 60 * 60;
  struct Entry {
    const char *name;
    std::function<bool(const QString &)> make;
    qint64 age;
    bool removed;
  };
  // Each folder holds a link to a folder and a link to a file outside, so removing it must unlink
  // these and not descend into them.
  auto folder = [&](const QString &p) {
    test::put(p + "/project/data.txt", "appVersion:1\n");
    return QFile::link(outside, p + "/project/out") && QFile::link(outside + "/mine.txt", p + "/mine.txt");
  };
  // Only the first entry meets every condition. The others each miss one: ten minutes short of a
  // day, a link, a plain file, a longer ending than six characters, or another prefix.
  const std::vector<Entry> entries = {
      {"thumbnail-Ab12Cd", folder, day + 60, true},
      {"thumbnail-Zz99Yy", folder, day - 600, false},
      {"thumbnail-Qq11Ww", [&](const QString &p) { return QFile::link(outside, p); }, 3 * day, false},
      {"thumbnail-Rr22Tt",
       [](const QString &p) {
         test::put(p, "x");
         return true;
       },
       3 * day, false},
      {"thumbnail-longer-name", folder, 3 * day, false},
      {"keep-me", folder, 3 * day, false},
  };
  for (const Entry &e : entries) {
    const QString p = area + "/" + e.name;
    ASSERT_TRUE(e.make(p)) << e.name;
    // Ageing comes after making, because adding entries to a folder renews its modification time.
    ASSERT_TRUE(age(p, e.age)) << e.name;
  }
  EXPECT_EQ(removeStaleScratch(), 1);
  for (const Entry &e : entries) {
    struct stat st {};
    // lstat looks at the entry itself, so a link is judged by its own presence and not by that of
    // its target.
    EXPECT_EQ(::lstat(QFile::encodeName(area + "/" + e.name).constData(), &st) != 0, e.removed) << e.name;
  }
  EXPECT_EQ(test::read(outside + "/mine.txt"), "mine");
  EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"mine.txt"});

  // The area itself a link: nothing where it points is touched.
  const QString elsewhere = test::freshDir("scratchelsewhere");
  ASSERT_TRUE(QDir(area).removeRecursively());
  ASSERT_TRUE(folder(elsewhere + "/thumbnail-Ab12Cd"));
  // The folder inside has the right name and age, so the link in place of the area is the only
  // thing that can spare it.
  ASSERT_TRUE(age(elsewhere + "/thumbnail-Ab12Cd", 3 * day));
  ASSERT_TRUE(QFile::link(elsewhere, area));
  EXPECT_EQ(removeStaleScratch(), 0);
  EXPECT_TRUE(QFileInfo(elsewhere + "/thumbnail-Ab12Cd/project/data.txt").isFile());
  // Removes just the link, so that later users of the scratch area don't write through it.
  ASSERT_TRUE(QFile::remove(area));
}

TEST(Files, TextFilesAndListing) {
  QString d = test::freshDir("files");
  EXPECT_TRUE(readTextFile(d + "/missing.txt").isEmpty());
  QFile f(d + "/crlf.txt");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("a\r\nb\n");
  f.close();
  EXPECT_EQ(readTextFile(d + "/crlf.txt"), QStringList({"a", "b"}));
  QFile bad(d + "/bad.txt");
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  // 0xFF and 0xFE never occur in UTF-8. One bad line empties the whole result, the good "ok"
  // included, so a damaged file isn't taken for a shorter one.
  bad.write("ok\n\xff\xfe\n");
  bad.close();
  EXPECT_TRUE(readTextFile(d + "/bad.txt").isEmpty());
  EXPECT_TRUE(contentsOfDir(d + "/nothing").isEmpty());
  QString sub = d + "/list";
  createDir(sub);
  // Created out of order, so the listing has to sort them itself.
  for (auto n : {"b", "A", "a"}) writeTextFile(sub + "/" + n, "x");
  EXPECT_EQ(contentsOfDir(sub), QStringList({"A", "a", "b"}));
  EXPECT_TRUE(writeTextFileAtomic(sub + "/atomic.txt", "one\n"));
  EXPECT_TRUE(writeTextFileAtomic(sub + "/atomic.txt", "two\n"));
  EXPECT_EQ(readTextFile(sub + "/atomic.txt"), QStringList({"two"}));
  EXPECT_FALSE(writeTextFile(d + "/no/such/folder/x.txt", "x"));
}

TEST(Files, CopyDirSkipsLinksAndReportsErrors) {
  QString d = test::freshDir("copydir");
  QString outside = test::freshDir("outside");
  writeTextFile(outside + "/secret.txt", "outside");
  createDir(d + "/src/sub");
  writeTextFile(d + "/src/a.txt", "a");
  writeTextFile(d + "/src/sub/b.txt", "b");
  ASSERT_TRUE(QFile::link(outside, d + "/src/linkdir"));
  ASSERT_TRUE(QFile::link(outside + "/secret.txt", d + "/src/link.txt"));
  // Skipped links don't count as errors: the copy still reports success.
  EXPECT_TRUE(QCoro::waitFor(copyDir(d + "/src", d + "/dst")));
  EXPECT_EQ(readTextFile(d + "/dst/sub/b.txt"), QStringList({"b"}));
  EXPECT_FALSE(fileExists(d + "/dst/linkdir"));
  EXPECT_FALSE(fileExists(d + "/dst/link.txt"));
  EXPECT_FALSE(QCoro::waitFor(copyDir(d + "/missing", d + "/dst2")));
  EXPECT_FALSE(QCoro::waitFor(copyFile(d + "/missing.txt", d + "/x.txt")));
  EXPECT_FALSE(QCoro::waitFor(moveFile(d + "/missing.txt", d + "/x.txt")));
}

TEST(Files, GuardedCopyWaitsForPendingPng) {
  QString d = test::freshDir("saving");
  QString from = combinePath(d, "0001.png");
  writeTextFile(from, "old");
  // While the path is listed, copyFile has to wait. The timer fires inside the event loop of
  // waitFor, so the copy must suspend there; blocking the thread would keep the timer from ever
  // running.
  savingAdd(from);
  bool released = false;
  QTimer::singleShot(50, [&] {
    // The new content is written before the path leaves the list, because a waiting copy may go
    // ahead from that point on.
    writeTextFile(from, "new");
    released = true;
    savingRemove(from);
  });
  EXPECT_TRUE(QCoro::waitFor(copyFile(from, combinePath(d, "copy.png"))));
  EXPECT_TRUE(released);
  EXPECT_EQ(readTextFile(combinePath(d, "copy.png")), QStringList({"new"}));
  // Move and delete of plain paths work and replace targets.
  EXPECT_TRUE(QCoro::waitFor(moveFile(combinePath(d, "copy.png"), from)));
  QCoro::waitFor(deleteFileOrDir(d));
  EXPECT_FALSE(fileExists(d));
}

TEST(Folders, FromEnvironment) {
  EXPECT_TRUE(tempFolder().startsWith(test::scratchRoot()));
  EXPECT_TRUE(tempFolder().endsWith("/Zeltra/temp"));
  EXPECT_TRUE(libraryFolder().endsWith("/Zeltra"));
  QString w = getWorkingPathOfProject("abc");
  // The working folder must exist as soon as its path has been returned; the test doesn't create
  // it.
  EXPECT_TRUE(isDirectory(w));
}

TEST(Files, MovingOrCopyingAFileOntoItselfKeepsIt) {
  const QString d = test::freshDir("self");
  const QString a = d + "/0001.png";
  struct Case {
    const char *name;
    std::function<bool()> op;
    QString to;
  } cases[] = {
      {"move", [&] { return QCoro::waitFor(moveFile(a, a)); }, a},
      {"move, other spelling", [&] { return QCoro::waitFor(moveFile(a, d + "/./0001.png")); }, a},
      {"copy", [&] { return QCoro::waitFor(copyFile(a, a)); }, a},
      {"copy, other spelling", [&] { return QCoro::waitFor(copyFile(a, d + "//0001.png")); }, a},
  };
  // "/./" and "//" name the same file with another text, so comparing strings is not enough to
  // notice it. A copy that opened its target for writing first would empty its own source.
  for (const auto &c : cases) {
    writeTextFile(a, "drawing");
    EXPECT_TRUE(c.op()) << c.name;
    EXPECT_EQ(readTextFile(a), QStringList({"drawing"})) << c.name;
    EXPECT_EQ(contentsOfDir(d), QStringList({"0001.png"})) << c.name << ": nothing left beside it";
  }
}

TEST(Files, AFailedCopyLeavesTheTargetAsItWas) {
  const QString d = test::freshDir("failedcopy");
  writeTextFile(d + "/from.png", "new");
  writeTextFile(d + "/to.png", "old");
  {
    // The guard has its own scope because from.png must be readable again for the copy further
    // down.
    test::Unreadable guard(d + "/from.png");
    EXPECT_FALSE(QCoro::waitFor(copyFile(d + "/from.png", d + "/to.png")));
  }
  EXPECT_EQ(readTextFile(d + "/to.png"), QStringList({"old"}));
  EXPECT_EQ(contentsOfDir(d), QStringList({"from.png", "to.png"}));
  // A copy is a file of its own, even over a hard link of its source.
  ASSERT_EQ(
      ::link(QFile::encodeName(d + "/from.png").constData(), QFile::encodeName(d + "/link.png").constData()),
      0);
  EXPECT_TRUE(QCoro::waitFor(copyFile(d + "/from.png", d + "/link.png")));
  // If both names still shared one file, rewriting the source in place would show through link.png
  // as "changed".
  writeTextFile(d + "/from.png", "changed");
  EXPECT_EQ(readTextFile(d + "/link.png"), QStringList({"new"}));
  // Moving onto a hard link of the same file leaves the file at the target only.
  ASSERT_EQ(
      ::link(QFile::encodeName(d + "/to.png").constData(), QFile::encodeName(d + "/to2.png").constData()), 0);
  // POSIX rename does nothing and reports success when both names are links to the same file, so a
  // plain rename would leave to.png behind.
  EXPECT_TRUE(QCoro::waitFor(moveFile(d + "/to.png", d + "/to2.png")));
  EXPECT_FALSE(fileExists(d + "/to.png"));
  EXPECT_EQ(readTextFile(d + "/to2.png"), QStringList({"old"}));
}

TEST(Files, AnUnreadableFolderStopsTheCopyAndIsNamed) {
  const QString d = test::freshDir("unreadable");
  writeTextFile(d + "/src/0000/0000.png", "x");
  createDir(d + "/src/0001");
  writeTextFile(d + "/src/0001/0000.png", "drawing");
  QString error;
  {
    test::Unreadable guard(d + "/src/0001");
    QStringList names;
    // listFolder can tell a failure from an empty folder, while contentsOfDir answers with an
    // empty list in both cases. A copy relying on the latter would lose the drawings without an
    // error.
    EXPECT_FALSE(listFolder(d + "/src/0001", names));
    EXPECT_TRUE(contentsOfDir(d + "/src/0001").isEmpty());
    EXPECT_FALSE(copyDirSync(d + "/src", d + "/dst", &error));
  }
  EXPECT_TRUE(error.contains(d + "/src/0001")) << error.toStdString();
  {
    test::Unreadable guard(d + "/src/0001/0000.png");
    // Cleared so that the text checked below comes from the second copy, which fails on a file
    // rather than on a folder.
    error.clear();
    EXPECT_FALSE(copyDirSync(d + "/src", d + "/dst2", &error));
  }
  EXPECT_TRUE(error.contains(d + "/src/0001/0000.png")) << error.toStdString();
}

TEST(Conversions, ExtremeIntegersAreHeldWithoutOverflow) {
  const qint64 min = std::numeric_limits<qint64>::min(), max = std::numeric_limits<qint64>::max();
  // The lowest value has no positive counterpart: reading 9223372036854775808 first and negating
  // it afterwards would overflow. Numbers out of range give 0 and are not clamped to the nearest
  // limit.
  const std::pair<const char *, qint64> cases[] = {
      {"-9223372036854775808", min},
      {"9223372036854775807", max},
      {"9223372036854775808", 0},
      {"-9223372036854775809", 0},
      {"-0x8000000000000000", min},
      {" +12 ", 12},
      {"0x", 0},
      {"-", 0},
  };
  for (const auto &[text, want] : cases) EXPECT_EQ(stringToInt(text), want) << text;
  EXPECT_EQ(padNumber(min, 4), "-9223372036854775808");
  // The sign counts towards the width: "-007" has four characters, with the zeros after the minus.
  EXPECT_EQ(padNumber(-7, 4), "-007");
}

// Decode-ahead workers ask about paths while the UI thread adds and removes
// others. Under the thread sanitizer an unguarded list is reported as a race
// at once; without it, a read during a growth of the list can read freed
// memory (the address sanitizer build stops there) or miss a listed path.
TEST(Files, SavingListAnswersWorkerThreadsWhileItChanges) {
  const QString kept = QStringLiteral("/work/kept.png");
  savingAdd(kept);
  std::atomic<bool> done{false};
  std::atomic<int> missed{0}, asked{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r)
    readers.emplace_back([&] {
      while (!done.load()) {
        // The kept path stays listed from before the threads start until after they are joined, so
        // a single miss is an error.
        if (!savingContains(kept)) ++missed;
        ++asked;
      }
    });
  // Each round leaves half its paths listed, so the list keeps growing and
  // moving in memory; the other half are taken off from the middle.
  QStringList left;
  // Runs for at least 300 rounds and until 1000 lookups were made, so that threads slow to start
  // still overlap with the changes.
  for (int round = 0; round < 300 || asked.load() < 1000; ++round) {
    QStringList churn;
    for (int i = 0; i < 64; ++i) churn << QStringLiteral("/work/%1-%2.png").arg(round).arg(i);
    for (const QString &p : churn) savingAdd(p);
    // Even indices are taken off and odd ones stay, 32 a round, which makes at least 9600 paths by
    // the end.
    for (int i = 0; i < 64; i += 2) savingRemove(churn[i]);
    for (int i = 1; i < 64; i += 2) left << churn[i];
  }
  // Must be set before the joins, as the readers loop until they see it.
  done = true;
  for (std::thread &t : readers) t.join();
  EXPECT_EQ(missed.load(), 0);
  EXPECT_GT(asked.load(), 0);
  EXPECT_TRUE(savingContains(kept));
  savingRemove(kept);
  for (const QString &p : left) savingRemove(p);
  // Holds only if each test before this one also took its own paths off the list.
  EXPECT_TRUE(savingEmpty());
}

// A description file written on a worker keeps its place among the writes of
// the same path: a write asked for later always wins, whichever lands first.
TEST(Files, ATextFileWrittenLaterOnAWorkerNeverUndoesALaterWrite) {
  const QString d = test::freshDir("ticketed");
  const QString path = combinePath(d, "data.txt");
  const QString other = combinePath(d, "other.txt");
  struct Case {
    const char *name;
    std::function<void()> between;  // after the worker's ticket, before its write
    const char *want;
  } cases[] = {
      {"nothing in between", [] {}, "worker"},
      {"a plain write in between", [&] { writeTextFile(path, "ui"); }, "ui"},
      {"a write-if-changed in between", [&] { writeTextFileIfChanged(path, "ui"); }, "ui"},
      {"a later worker ticket", [&] { textFileWriteTicket(path); }, "before"},
      {"a write of another path", [&] { writeTextFile(other, "x"); }, "worker"},
  };
  for (auto &c : cases) {
    // This is a write of the same path too, so it has to come before the ticket is taken;
    // afterwards it would outdate the ticket.
    writeTextFile(path, "before");
    const quint64 ticket = textFileWriteTicket(path);
    c.between();
    // An outdated write is dropped yet still returns true, since being overtaken is no failure.
    // With a later ticket nothing else was written, so "before" stays; a write to other.txt leaves
    // this path's ticket current.
    EXPECT_TRUE(writeTextFileIfChangedAndCurrent(path, "worker", ticket)) << c.name;
    EXPECT_EQ(readTextFile(path), QStringList({c.want})) << c.name;
  }
}

}  // namespace utils_test
