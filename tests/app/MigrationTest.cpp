/*
 * Checks two start-up steps on the stored preferences: the import of an earlier version's
 * user.config, and the move of old opacity keys to flow keys. The fixture writes a settings tree
 * under a temporary LOCALAPPDATA, runs the coroutine to its end and reads the outcome back through
 * getPrefs. Preferences, environment and working folder are shared by the whole process, so each
 * test, and each round of a looping test, has to reset what it touches before importing again.
 */
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include "TestFiles.h"
#include "TestSupport.h"
#include "app/Migration.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace migration_test {

using namespace zt;

// Points LOCALAPPDATA at a fresh folder for the test and puts it back after;
// the import flag starts cleared.
struct EarlierSettings : ::testing::Test {
  QByteArray saved;
  QString local;
  void SetUp() override {
    saved = qgetenv("LOCALAPPDATA");
    local = test::freshDir("earlier-settings");
    qputenv("LOCALAPPDATA", local.toUtf8());
    // The file goes before the reload; the other way round, the values and import flag of the test
    // before would be read in again.
    QFile::remove(prefsFilePath());
    reloadPrefs();
  }
  void TearDown() override {
    qputenv("LOCALAPPDATA", saved);
    QFile::remove(prefsFilePath());
    reloadPrefs();
  }
  // A settings file of an earlier version, modified at `when`.
  QString writeConfig(const QString &version, const QByteArray &settings,
                      const QDateTime &when = QDateTime::currentDateTime()) {
    const QString path = local + "/Zeltra/Zeltra.exe_Url_abc123/" + version + "/user.config";
    test::put(path,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<configuration><userSettings>"
              "<Zeltra.Properties.Settings>" +
                  settings + "</Zeltra.Properties.Settings></userSettings></configuration>");
    // ReadWrite keeps the contents, where WriteOnly alone would truncate them. The time is set
    // after the writing, which would itself change it.
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadWrite));
    EXPECT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
    return path;
  }
  // The value goes in unescaped, so a caller can pass nested elements, as the saved colours need.
  static QByteArray setting(const QByteArray &name, const QByteArray &value) {
    return "<setting name=\"" + name + "\" serializeAs=\"String\"><value>" + value + "</value></setting>";
  }
  // Waits until the coroutine has finished, so the caller can check the preferences right after.
  void runImport() {
    auto task = Migration::importEarlierSettings();
    QCoro::waitFor(task);
  }
  void runConversion() {
    auto task = Migration::updateOpacityFlow();
    QCoro::waitFor(task);
  }
};

TEST_F(EarlierSettings, ValuesAreConvertedByTheirNames) {
  writeConfig("1.4.0.0", setting("onionopacity", "0.35") + setting("minsize", "not a number") +
                             setting("minFlow", "0.5") + setting("antialias", "False") +
                             setting("lefthanded", "True") + setting("penonly", "true") +
                             setting("brushsize", "12") + setting("tintbefore", "Green") +
                             setting("defaultframerate", "23.976") + setting("interfaceScale", "2") +
                             setting("previewscale", "0") +
                             setting("savedcolors",
                                     "<ArrayOfColor><Color><R>255</R><G>0</G><B>0</B></Color>"
                                     "<Color><R>0</R><G>128</G><B>255</B></Color>"
                                     "<Color><R>256</R><G>x</G></Color></ArrayOfColor>"));
  // Two keys are stored beforehand to show both outcomes: interfaceScale keeps its 1.0 although
  // the file says 2, while brushsize gives way to the file's 12.
  savePrefsNow({{"interfaceScale", PrefValue(1.0)}, {"brushsize", PrefValue(3)}});
  runImport();
  // Fractions become whole percentages: 0.35 is stored as 35.
  EXPECT_EQ(getPrefs("onionopacity", qint64(-1)), 35);
  EXPECT_EQ(getPrefs("minsize", qint64(-1)), 20);  // not a number: 0.2
  EXPECT_EQ(getPrefs("minFlow", qint64(-1)), 50);
  EXPECT_EQ(getPrefs("antialias", true), false);
  EXPECT_EQ(getPrefs("lefthanded", false), true);
  // Only the exact spelling is a boolean.
  EXPECT_EQ(getPrefs("penonly", QString()), QString("true"));
  EXPECT_EQ(getPrefs("brushsize", qint64(-1)), 12);  // replaces the stored 3
  EXPECT_EQ(getPrefs("tintbefore", QString()), QString("Green"));
  EXPECT_DOUBLE_EQ(getPrefs("defaultframerate", -1.0), 23.976);
  EXPECT_DOUBLE_EQ(getPrefs("interfaceScale", -1.0), 1.0);
  // 0 is no divisor: half, as start-up reads it.
  EXPECT_EQ(getPrefs("previewscale", qint64(-1)), 2);
  // 256 keeps its low 8 bits; a missing or unreadable component is 0.
  EXPECT_EQ(getPrefs("savedcolors2", QStringList()), (QStringList{"FF0000", "0080FF", "000000"}));
  EXPECT_FALSE(getPrefs("savedcolors", false));
  EXPECT_TRUE(getPrefs("settingsImportedFlag", false));
}

TEST_F(EarlierSettings, OnlyTheNewestOfTwoVersionsIsReadAndOnlyOnce) {
  const QDateTime now = QDateTime::currentDateTime();
  // The files lie whole days apart, so their order does not hang on the resolution of file times.
  writeConfig("1.5.0.0", setting("brushsize", "40"), now.addDays(-2));
  writeConfig("1.6.0.0", setting("brushsize", "7") + setting("tintafter", "Red"), now.addDays(-1));
  runImport();
  EXPECT_EQ(getPrefs("brushsize", qint64(-1)), 7);
  EXPECT_EQ(getPrefs("tintafter", QString()), QString("Red"));
  // Later starts never look again, even at a newer file.
  writeConfig("1.7.0.0", setting("brushsize", "99"), now);
  // The first run set the flag, so this one leaves 7 in place and 99 is not taken.
  runImport();
  EXPECT_EQ(getPrefs("brushsize", qint64(-1)), 7);
}

// 1, 2 and 4 stay as they are, 8 comes down to 4, and 3, zero and negatives become 2. The smallest
// qint64 is among the cases because its absolute value does not fit the type.
TEST_F(EarlierSettings, PreviewScaleKeepsOnlyKnownDivisors) {
  struct Case {
    QByteArray text;
    // -1 is the default handed to getPrefs, so it stands for no integer being found under the key.
    qint64 stored;
  } cases[] = {{"1", 1}, {"2", 2},    {"3", 2}, {"4", 4}, {"8", 4}, {"-5", 2}, {"-9223372036854775808", 2},
               {"0", 2}, {"half", -1}};
  for (const Case &c : cases) {
    // Without this reset the flag set in the previous round would make the import skip the new
    // file.
    QFile::remove(prefsFilePath());
    reloadPrefs();
    writeConfig("1.0", setting("previewscale", c.text));
    runImport();
    EXPECT_EQ(getPrefs("previewscale", qint64(-1)), c.stored) << c.text.constData();
  }
}

// A file that cannot be used imports nothing, and the flag is set so the
// search is never made again.
TEST_F(EarlierSettings, UnusableFilesImportNothingAndSetTheFlag) {
  enum Fault { BadXml, TooLarge, Unreadable, RelativeBase, NoBase, Fifo, EndlessLink };
  for (Fault fault : {BadXml, TooLarge, Unreadable, RelativeBase, NoBase, Fifo, EndlessLink}) {
    QFile::remove(prefsFilePath());
    reloadPrefs();
    // The round before may have left a FIFO, a link or a changed LOCALAPPDATA behind.
    local = test::freshDir("earlier-settings");
    qputenv("LOCALAPPDATA", local.toUtf8());
    QByteArray settings = setting("brushsize", "12");
    // A good brushsize comes ahead of the mismatched tag, so the check also shows that nothing
    // read before the error is kept.
    if (fault == BadXml) settings += "<setting name=\"x\"><value>1</setting>";
    // The filler alone is as long as the limit, so the markup around it takes the file over. The
    // XML stays well formed, leaving size as the only reason to refuse it.
    if (fault == TooLarge) settings += "<!--" + QByteArray(Migration::maxSettingsFileBytes, 'x') + "-->";
    const QString path = writeConfig("1.0", settings);
    std::unique_ptr<test::Unreadable> guard;
    if (fault == Unreadable) guard = std::make_unique<test::Unreadable>(path);
    // Start-up must go on at once: a FIFO is never opened for reading, an
    // endless file never read.
    if (fault == Fifo || fault == EndlessLink) {
      // Neither mkfifo nor QFile::link replaces an existing file.
      QFile::remove(path);
      if (fault == Fifo) {
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
      }
      if (fault == EndlessLink) {
        // The device reports a size of 0 but never ends, so a size check by itself would not stop
        // the read.
        ASSERT_TRUE(QFile::link("/dev/zero", path));
      }
    }
    const QString cwd = QDir::currentPath();
    if (fault == RelativeBase) {
      // The same tree found relative to the working folder must not count.
      QDir::setCurrent(local);
      qputenv("LOCALAPPDATA", ".");
    }
    if (fault == NoBase) qunsetenv("LOCALAPPDATA");
    runImport();
    QDir::setCurrent(cwd);
    // The number printed on failure is the position in Fault, from 0 for BadXml to 6 for
    // EndlessLink.
    EXPECT_EQ(getPrefs("brushsize", qint64(-1)), -1) << fault;
    EXPECT_TRUE(getPrefs("settingsImportedFlag", false)) << fault;
  }
}

TEST_F(EarlierSettings, SettingsWithoutNameOrValueAreSkipped) {
  QString why;
  const auto map = Migration::parseEarlierSettings(
      "<r><setting><value>1</value></setting>"
      "<setting name=\"a\"><other>5</other></setting>"
      "<setting name=\"savedcolors\"><value>FF0000</value></setting>"
      "<setting name=\"b\"><value>1</value><value>2</value></setting>"
      "<setting name=\"c\"><value>x</value></setting><setting name=\"b\"><value>3</value></setting></r>",
      &why);
  // Skipped settings are not an error, so no reason is reported.
  EXPECT_TRUE(why.isEmpty());
  // Left out are the setting without a name, "a" without a value, and savedcolors, whose text
  // holds no colour elements.
  ASSERT_EQ(map.size(), 2u);
  // A key met again keeps its first place with the later value.
  EXPECT_EQ(map[0].first, QString("b"));
  EXPECT_EQ(std::get<qint64>(map[0].second.value()), 3);
  EXPECT_EQ(map[1].first, QString("c"));
}

TEST_F(EarlierSettings, OldOpacityKeysMoveToFlowOnce) {
  savePrefsNow({{"brushopacity", PrefValue(60)}, {"eraseopacity", PrefValue(0)}});
  runConversion();
  EXPECT_EQ(getPrefs("brushFlow", qint64(-1)), 60);
  // The default here is 0, so the -1 must really be stored: it marks the key as already moved.
  EXPECT_EQ(getPrefs("brushopacity", qint64(0)), -1);
  // An opacity of 0 is a real value and moves like any other.
  EXPECT_EQ(getPrefs("eraseFlow", qint64(-1)), 0);
  EXPECT_EQ(getPrefs("minFlow", qint64(-1)), -1);  // never stored: left alone
  // The old key now holds -1, so a second run must not overwrite a flow chosen since.
  savePrefsNow({{"brushFlow", PrefValue(45)}});
  runConversion();
  EXPECT_EQ(getPrefs("brushFlow", qint64(-1)), 45);

  // Ignoring pressure means full minimum size and flow, over a converted
  // minimum opacity.
  savePrefsNow({{"ignorepressure", PrefValue(true)}, {"minopacity", PrefValue(30)}});
  runConversion();
  // The stored minopacity would have given 30; ignorepressure wins with 100, and the old key is
  // still marked as moved.
  EXPECT_EQ(getPrefs("minFlow", qint64(-1)), 100);
  EXPECT_EQ(getPrefs("minsize", qint64(-1)), 100);
  // Read with a default of true, so false must have been stored; a later run will not force the
  // minimums to 100 again.
  EXPECT_FALSE(getPrefs("ignorepressure", true));
  EXPECT_EQ(getPrefs("minopacity", qint64(0)), -1);
}

}  // namespace migration_test
