#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QUuid>

#include "TestSupport.h"

namespace {
QTemporaryDir *g_scratch = nullptr;
}

namespace zt::test {
QString scratchRoot() { return g_scratch->path(); }
QString freshDir(const QString &name) {
  QString p = g_scratch->path() + "/" + name + "-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
  QDir().mkpath(p);
  return p;
}
}  // namespace zt::test

int main(int argc, char **argv) {
  // Tests never touch the real settings or temporary folders.
  // A test that needs a real X server runs itself again as a child with
  // ZELTRA_TEST_PLATFORM=xcb.
  qputenv("QT_QPA_PLATFORM", qEnvironmentVariable("ZELTRA_TEST_PLATFORM", "offscreen").toUtf8());
  if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", QByteArray("ffmpeg"));
  QTemporaryDir scratch;
  g_scratch = &scratch;
  qputenv("APPDATA", (scratch.path() + "/appdata").toUtf8());
  qputenv("LOCALAPPDATA", (scratch.path() + "/localappdata").toUtf8());
  qputenv("XDG_CONFIG_HOME", (scratch.path() + "/config").toUtf8());
  qputenv("XDG_DATA_HOME", (scratch.path() + "/data").toUtf8());
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
