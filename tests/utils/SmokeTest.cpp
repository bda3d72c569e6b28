/*
 * Checks that APPDATA and LOCALAPPDATA of the running test process start with the scratch root,
 * not a real profile.
 */
#include <gtest/gtest.h>

#include <QProcessEnvironment>

#include "TestSupport.h"

namespace smoke_test {

TEST(TestEnvironment, PointsSettingsAtScratch) {
  auto env = QProcessEnvironment::systemEnvironment();
  EXPECT_TRUE(env.value("APPDATA").startsWith(zt::test::scratchRoot()));
  EXPECT_TRUE(env.value("LOCALAPPDATA").startsWith(zt::test::scratchRoot()));
}

}  // namespace smoke_test
