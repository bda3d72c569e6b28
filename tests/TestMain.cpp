#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QUuid>

#include "TestSupport.h"
#include "utils/Prefs.h"
#include "utils/SystemInfo.h"

namespace {
QTemporaryDir *g_scratch = nullptr;

// Points the settings and temporary folders at `root`, empty, and reads the
// preference store from there.
void useFolders(const QString &root) {
  for (const char *sub : {"appdata", "localappdata", "config", "data"}) QDir().mkpath(root + "/" + sub);
  qputenv("APPDATA", (root + "/appdata").toUtf8());
  qputenv("LOCALAPPDATA", (root + "/localappdata").toUtf8());
  qputenv("XDG_CONFIG_HOME", (root + "/config").toUtf8());
  qputenv("XDG_DATA_HOME", (root + "/data").toUtf8());
  zt::reloadPrefs();
}

// Each test starts from settings and temporary folders of its own: what an
// earlier test stored, or left in its working copies, never reaches it, so
// the tests pass in any order and all in one process.
class OwnFolders : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo &) override {
    current_ = g_scratch->path() + "/test-" + QString::number(++count_);
    useFolders(current_);
  }
  void OnTestEnd(const ::testing::TestInfo &) override {
    // The folders of a test that is over hold nothing the next one reads.
    useFolders(g_scratch->path() + "/between");
    QDir(current_).removeRecursively();
  }
  int count_ = 0;
  QString current_;
};
}  // namespace

namespace zt::test {
QString scratchRoot() { return g_scratch->path(); }
QString freshDir(const QString &name) {
  QString p = g_scratch->path() + "/" + name + "-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
  QDir().mkpath(p);
  return p;
}
}  // namespace zt::test

int main(int argc, char **argv) {
  // As the program's own start does.
  zt::markOwnProcesses();
  // Tests never touch the real settings or temporary folders.
  // A test that needs a real X server runs itself again as a child with
  // ZELTRA_TEST_PLATFORM=xcb.
  qputenv("QT_QPA_PLATFORM", qEnvironmentVariable("ZELTRA_TEST_PLATFORM", "offscreen").toUtf8());
  if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", QByteArray("ffmpeg"));
  QTemporaryDir scratch;
  g_scratch = &scratch;
  useFolders(scratch.path() + "/between");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new OwnFolders);
  return RUN_ALL_TESTS();
}
