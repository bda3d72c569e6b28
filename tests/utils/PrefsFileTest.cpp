// The preference store's file may be anything: a FIFO, a link to an endless
// file, broken JSON, numbers no integer holds. Start-up reads it at once,
// takes the defaults for what it cannot use, and keeps a file it could not
// use beside the new one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>

#include "FuzzSupport.h"
#include "TestFiles.h"
#include "TestSupport.h"
#include "utils/PrefRanges.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace prefs_file_test {

using namespace zt;

namespace {

// Points the settings folder at a fresh place for one test.
struct PrefsFolder {
  QByteArray before = qgetenv("APPDATA");
  QString root;
  explicit PrefsFolder(const QString &name) : root(test::freshDir(name)) {
    qputenv("APPDATA", root.toUtf8());
    QDir().mkpath(libraryFolder());
    reloadPrefs();
  }
  ~PrefsFolder() {
    qputenv("APPDATA", before);
    reloadPrefs();
  }
};

}  // namespace

TEST(PrefsFile, UnusableFilesGiveDefaultsAndAreKeptAside) {
  enum Kind { Text, Fifo, LinkToZero, Huge };
  struct Case {
    const char *name;
    Kind kind;
    QByteArray bytes;
    bool keptAside;  // the old file is found as preferences.json.bad after a write
  };
  const Case cases[] = {
      {"broken JSON", Text, "{\"antialias\": {\"bool\": fal", true},
      {"one bad byte", Text, "{\"antialias\": {\"bool\": false}\xFF}", true},
      {"an array", Text, "[1, 2, 3]", true},
      {"empty", Text, "", true},
      {"a FIFO", Fifo, {}, true},
      {"a link to an endless file", LinkToZero, {}, true},
      {"larger than any settings", Huge, {}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PrefsFolder folder("prefsfile");
    const QString path = prefsFilePath();
    switch (c.kind) {
      case Text:
        test::put(path, c.bytes);
        break;
      case Fifo:
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        break;
      case LinkToZero:
        ASSERT_TRUE(QFile::link("/dev/zero", path));
        break;
      case Huge: {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{\"antialias\": {\"bool\": false}, \"pad\": {\"string\": \"");
        f.write(QByteArray(5 * 1024 * 1024, 'x'));
        f.write("\"}}");
        break;
      }
    }
    reloadPrefs();
    EXPECT_TRUE(getPrefs("antialias", true));
    EXPECT_EQ(getPrefs("previewscale", qint64(2)), 2);
    savePrefsNow({{"onionopacity", PrefValue(qint64(30))}});
    // The new file is whole and holds the new value.
    reloadPrefs();
    EXPECT_EQ(getPrefs("onionopacity", qint64(25)), 30);
    EXPECT_TRUE(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink());
    const QFileInfo aside(damagedPrefsPath());
    EXPECT_EQ(aside.exists() || aside.isSymLink(), c.keptAside);
    if (c.kind == Text) {
      EXPECT_EQ(test::read(damagedPrefsPath()), c.bytes);
    }
    if (c.kind == LinkToZero) {
      EXPECT_EQ(aside.symLinkTarget(), QString("/dev/zero"));
    }
  }
}

// Every usual name for set-aside settings taken: the unusable file is set
// aside under a name of this moment, replaced by the defaults and this
// run's settings, and the user is told where it went.
TEST(PrefsFile, WithEveryUsualNameTakenTheFileGoesUnderATimeStampedName) {
  PrefsFolder folder("prefsallbad");
  const QString path = prefsFilePath();
  for (int n = 1; n < 10000; ++n) {
    const QString name = n == 1 ? damagedPrefsPath() : damagedPrefsPath() + "." + QString::number(n);
    QFile taken(name);
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly)) << n;
  }
  test::put(path, "{\"antialias\": {\"bool\": fal");
  QStringList told;
  setPrefsNoticeHandler([&](const QString &text) { told << text; });
  reloadPrefs();
  EXPECT_TRUE(getPrefs("antialias", true));
  savePrefsNow({{"onionopacity", PrefValue(qint64(30))}});
  setPrefsNoticeHandler(nullptr);
  reloadPrefs();
  EXPECT_EQ(getPrefs("onionopacity", qint64(25)), 30);
  const QStringList stamped = QDir(libraryFolder())
                                  .entryList({"preferences.json.bad-*"}, QDir::Files)
                                  .filter(QRegularExpression("^preferences\\.json\\.bad-\\d{8}-\\d{6}$"));
  ASSERT_EQ(stamped.size(), 1);
  EXPECT_EQ(test::read(libraryFolder() + "/" + stamped[0]), QByteArray("{\"antialias\": {\"bool\": fal"));
  ASSERT_EQ(told.size(), 1);
  EXPECT_TRUE(told[0].contains(stamped[0])) << told[0].toStdString();
  // The usual names keep what they held.
  EXPECT_TRUE(test::read(damagedPrefsPath()).isEmpty());
  EXPECT_TRUE(QFile::exists(damagedPrefsPath() + ".9999"));
}

// An unusable settings file that cannot be set aside either (its folder
// lies so deep that no longer name fits in a path, as a read-only folder
// refuses the rename): the artist is told once in the run, not at every
// write of the settings.
TEST(PrefsFile, SettingsThatCanBeNeitherReadNorSetAsideAreToldOnce) {
  const QByteArray before = qgetenv("APPDATA");
  QString deep = test::freshDir("prefsdeep");
  const QString tail = QStringLiteral("/Zeltra/preferences.json");
  while (deep.size() + tail.size() < 4093)
    deep += "/" + QString(std::min<qsizetype>(200, 4092 - deep.size() - tail.size()), 'd');
  ASSERT_EQ(deep.size() + tail.size(), 4093);
  qputenv("APPDATA", deep.toUtf8());
  ASSERT_TRUE(QDir().mkpath(libraryFolder()));
  test::put(prefsFilePath(), "{\"antialias\": {\"bool\": fal");
  ASSERT_EQ(test::read(prefsFilePath()), QByteArray("{\"antialias\": {\"bool\": fal"));
  QStringList told;
  setPrefsNoticeHandler([&](const QString &text) { told << text; });
  reloadPrefs();
  for (int i = 0; i < 4; ++i) savePrefsNow({{"onionopacity", PrefValue(qint64(30 + i))}});
  setPrefsNoticeHandler(nullptr);
  EXPECT_EQ(told.size(), 1) << told.join("|").toStdString();
  EXPECT_TRUE(told.value(0).contains("could not be read, nor set aside")) << told.value(0).toStdString();
  // The file is left as it was.
  EXPECT_EQ(test::read(prefsFilePath()), QByteArray("{\"antialias\": {\"bool\": fal"));
  qputenv("APPDATA", before);
  reloadPrefs();
}

// A good file is never set aside.
TEST(PrefsFile, AGoodFileIsReplacedWithoutACopy) {
  PrefsFolder folder("prefsgood");
  savePrefsNow({{"antialias", PrefValue(false)}});
  reloadPrefs();
  savePrefsNow({{"flipCanvas", PrefValue(true)}});
  EXPECT_FALSE(QFile::exists(damagedPrefsPath()));
  reloadPrefs();
  EXPECT_FALSE(getPrefs("antialias", true));
  EXPECT_TRUE(getPrefs("flipCanvas", false));
}

// Numbers that no 64-bit integer holds read as absent; the ones at the
// edges read as they are.
TEST(PrefsFile, IntegersOutsideTheirRangeReadAsTheDefault) {
  PrefsFolder folder("prefsints");
  struct Case {
    const char *json;
    qint64 read;
  };
  const Case cases[] = {
      {"{\"int\": 1e308}", 7},
      {"{\"int\": -1e308}", 7},
      {"{\"real\": 1e308}", 7},
      {"{\"int\": 9223372036854775808}", 7},
      {"{\"int\": -9223372036854775808}", std::numeric_limits<qint64>::min()},
      {"{\"int\": 12.9}", 12},
      {"{\"real\": -24.5}", -24},
      {"{\"string\": \"12\"}", 7},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.json);
    test::put(prefsFilePath(), QByteArray("{\"value\": ") + c.json + "}");
    reloadPrefs();
    EXPECT_EQ(getPrefs("value", qint64(7)), c.read);
  }
}

// Every numeric setting the program's own controls store reads back within
// what they offer, whatever number an edited file holds for it, read as an
// integer or as a real; a choice among a few numbers reads as the default
// when it is none of them. Keys without a range read as they are.
TEST(PrefsFile, EveryNumericSettingReadsWithinWhatItsControlsOffer) {
  PrefsFolder folder("prefsranges");
  const char *const held[] = {"{\"int\": 2147483647}", "{\"int\": -99}",  "{\"real\": 1e300}",
                              "{\"real\": -1e300}",    "{\"int\": 1e19}", "{\"real\": 7.5}",
                              "{\"int\": -2147483648}"};
  for (const PrefRange &r : prefRanges()) {
    for (const char *json : held) {
      SCOPED_TRACE(std::string(r.key) + " " + json);
      test::put(prefsFilePath(), QByteArray("{\"") + r.key + "\": " + json + "}");
      reloadPrefs();
      const qint64 def = r.only.empty() ? qint64(r.min) : r.only.front();
      const qint64 i = getPrefs(QString::fromLatin1(r.key), def);
      EXPECT_GE(double(i), r.min);
      EXPECT_LE(double(i), r.max);
      if (!r.only.empty()) {
        EXPECT_NE(std::find(r.only.begin(), r.only.end(), i), r.only.end());
      }
      const int narrow = getPrefs(QString::fromLatin1(r.key), int(def));
      EXPECT_EQ(narrow, i);
      const double real = getPrefs(QString::fromLatin1(r.key), r.min);
      EXPECT_GE(real, r.min);
      EXPECT_LE(real, r.max);
    }
  }
  const struct {
    const char *key;
    const char *json;
    qint64 read;
  } cases[] = {
      {"frontbehindfill", "{\"int\": 2147483647}", 2},
      {"sample", "{\"int\": -99}", 0},
      {"sample", "{\"int\": 2}", 2},
      {"onionback", "{\"int\": 2147483647}", 4},
      {"onionforward", "{\"int\": 3}", 3},
      {"onionopacity", "{\"real\": 1e300}", 100},
      {"currentTool", "{\"int\": 8}", 7},
      {"currentTool", "{\"int\": 2147483647}", 7},
      {"currentTool", "{\"int\": 11}", 11},
      {"somethingelse", "{\"int\": 2147483647}", 2147483647},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.json);
    test::put(prefsFilePath(), QByteArray("{\"") + c.key + "\": " + c.json + "}");
    reloadPrefs();
    EXPECT_EQ(getPrefs(QString::fromLatin1(c.key), qint64(7)), c.read);
  }
  test::put(prefsFilePath(), "{\"onionopacity\": {\"real\": 1e300}, \"minsize\": {\"real\": -1e300}}");
  reloadPrefs();
  EXPECT_EQ(getPrefs("onionopacity", 25.0), 100.0);
  EXPECT_EQ(getPrefs("minsize", 20.0), 0.0);
}

// Mutations of a real preferences file: reading any of them gives a value
// of the asked kind (or the default) and the next write leaves a file that
// reads back.
TEST(PrefsFile, FuzzedFiles) {
  PrefsFolder folder("prefsfuzz");
  const QByteArray sample =
      "{\"antialias\":{\"bool\":false},\"previewscale\":{\"int\":4},\"interfaceScale\":{\"real\":1.2},"
      "\"tintbefore\":{\"string\":\"Green\"},\"savedcolors2\":{\"strings\":[\"FF0000\",\"00FF00\"]}}";
  test::fuzz(sample, 1500, 40004, {"1e308", "-9223372036854775809", "{", "}", "[", "\"", ":", ",", "null"},
             [](const QByteArray &in) {
               test::put(prefsFilePath(), in);
               QFile::remove(damagedPrefsPath());
               reloadPrefs();
               (void)getPrefs("antialias", true);
               (void)getPrefs("previewscale", qint64(2));
               const double scale = getPrefs("interfaceScale", -1.0);
               (void)scale;
               (void)getPrefs("tintbefore", QString("Red"));
               (void)getPrefs("savedcolors2", QStringList());
               savePrefsNow({{"onionopacity", PrefValue(qint64(30))}});
               reloadPrefs();
               ASSERT_EQ(getPrefs("onionopacity", qint64(25)), 30);
             });
}

}  // namespace prefs_file_test
