// Reading files that may be anything: only regular files are read, within a
// limit, and a FIFO or a link to an endless file is refused at once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include "FuzzSupport.h"
#include "TestFiles.h"
#include "TestSupport.h"
#include "utils/BoundedRead.h"
#include "utils/Utils.h"

namespace bounded_read_test {

using namespace zt;

namespace {

bool makeFifo(const QString &path) {
  QFile::remove(path);
  return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

bool makeLink(const QString &target, const QString &path) {
  QFile::remove(path);
  return QFile::link(target, path);
}

}  // namespace

TEST(BoundedRead, OnlyRegularFilesWithinTheLimitAreRead) {
  const QString dir = test::freshDir("boundedread");
  test::put(dir + "/small", "hello\n");
  test::put(dir + "/ten", QByteArray(10, 'x'));
  ASSERT_TRUE(makeFifo(dir + "/fifo"));
  ASSERT_TRUE(makeLink("/dev/zero", dir + "/zero"));
  ASSERT_TRUE(makeLink("/dev/urandom", dir + "/random"));
  ASSERT_TRUE(makeLink(dir + "/small", dir + "/linkToSmall"));
  ASSERT_TRUE(makeLink(dir + "/fifo", dir + "/linkToFifo"));
  QDir().mkpath(dir + "/folder");
  // A sparse file that claims a gigabyte: refused by its size, never read.
  {
    QFile big(dir + "/sparse");
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(qint64(1) << 30));
  }
  struct Case {
    const char *name;
    qint64 limit;
    ReadFailure failure;
    QByteArray bytes;
  };
  const Case cases[] = {
      {"small", 100, ReadFailure::None, "hello\n"},
      {"linkToSmall", 100, ReadFailure::None, "hello\n"},
      {"ten", 10, ReadFailure::None, QByteArray(10, 'x')},
      {"ten", 9, ReadFailure::TooLarge, {}},
      {"sparse", readLimit::settingsFile, ReadFailure::TooLarge, {}},
      {"fifo", 100, ReadFailure::NotRegular, {}},
      {"linkToFifo", 100, ReadFailure::NotRegular, {}},
      {"zero", readLimit::picture, ReadFailure::NotRegular, {}},
      {"random", readLimit::picture, ReadFailure::NotRegular, {}},
      {"folder", 100, ReadFailure::NotRegular, {}},
      {"missing", 100, ReadFailure::Missing, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const BoundedRead r = readRegularFile(dir + "/" + c.name, c.limit);
    EXPECT_EQ(int(r.failure), int(c.failure));
    EXPECT_EQ(r.bytes, c.bytes);
    EXPECT_EQ(isRegularFile(dir + "/" + c.name),
              QByteArray(c.name) == "small" || QByteArray(c.name) == "linkToSmall" ||
                  QByteArray(c.name) == "ten" || QByteArray(c.name) == "sparse");
  }
  // The general text reader and the image reader take the same care.
  for (const char *name : {"fifo", "zero", "linkToFifo", "sparse"}) {
    EXPECT_TRUE(readTextFile(dir + "/" + name).isEmpty()) << name;
    EXPECT_TRUE(readTextLinesSkippingBad(dir + "/" + name, readLimit::settingsFile).isEmpty()) << name;
    EXPECT_FALSE(fitsReadLimit(dir + "/" + name, readLimit::settingsFile)) << name;
  }
  // A link is not an entry of the folder it stands in.
  EXPECT_TRUE(isOwnEntry(dir + "/small"));
  EXPECT_FALSE(isOwnEntry(dir + "/linkToSmall"));
  EXPECT_EQ(readOwnTextFile(dir + "/small"), QStringList{"hello"});
  EXPECT_TRUE(readOwnTextFile(dir + "/linkToSmall").isEmpty());
}

TEST(BoundedRead, LinesSkipOnlyWhatIsNotText) {
  struct Case {
    const char *name;
    QByteArray bytes;
    std::vector<QByteArray> skipping, strict;
  };
  const Case cases[] = {
      {"empty", "", {}, {}},
      {"one line without an end", "a", {"a"}, {"a"}},
      {"every line end", "a\nb\r\nc\rd\n", {"a", "b", "c", "d"}, {"a", "b", "c", "d"}},
      {"empty lines kept", "a\n\nb\n\n", {"a", "", "b", ""}, {"a", "", "b", ""}},
      {"a bad byte costs its line",
       "/p/one.zt\n/p/t\xFFwo.zt\n/p/three.zt\n",
       {"/p/one.zt", "/p/three.zt"},
       {}},
      {"a cut sequence at the end", "ok\n\xC3", {"ok"}, {}},
      {"UTF-8 kept", "caf\xC3\xA9\n", {"caf\xC3\xA9"}, {"caf\xC3\xA9"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QStringList skipping, strict;
    for (const QByteArray &s : c.skipping) skipping << QString::fromUtf8(s);
    for (const QByteArray &s : c.strict) strict << QString::fromUtf8(s);
    EXPECT_EQ(textLines(c.bytes, true), skipping);
    EXPECT_EQ(textLines(c.bytes, false), strict);
  }
}

// Mutations of a settings-like text: no line holds a line end, the lenient
// reading never has fewer lines than the strict one, and a text without bad
// bytes reads the same both ways.
TEST(BoundedRead, FuzzedTextLines) {
  const QByteArray sample = "/home/a/Walk.zt\n/home/a/caf\xC3\xA9.zt\r\nbrush 98 control \r\n\n";
  test::fuzz(sample, 4000, 40001, {"\xF0\x9F\x98", "\xED\xA0\x80", "\xC0\xAF"}, [](const QByteArray &in) {
    const QStringList lenient = textLines(in, true), strict = textLines(in, false);
    for (const QString &l : lenient) {
      ASSERT_FALSE(l.contains('\n') || l.contains('\r'));
    }
    ASSERT_GE(lenient.size(), strict.size());
    if (!strict.isEmpty() || in.isEmpty()) {
      ASSERT_EQ(lenient, strict);
    }
  });
}

// The same inputs through a real file.
TEST(BoundedRead, FuzzedFilesReadWithinTheLimit) {
  const QString path = test::freshDir("boundedfuzz") + "/file";
  test::fuzz("line one\nline two\n", 500, 40002, {}, [&](const QByteArray &in) {
    test::put(path, in);
    const BoundedRead r = readRegularFile(path, 40);
    if (in.size() <= 40) {
      ASSERT_TRUE(r.ok());
      ASSERT_EQ(r.bytes, in);
    } else {
      ASSERT_EQ(int(r.failure), int(ReadFailure::TooLarge));
      ASSERT_TRUE(r.bytes.isEmpty());
    }
  });
}

}  // namespace bounded_read_test
