#pragma once

// The application started the way the program starts it, in the test's own
// process: one instance of several allowed, its root shown at 1000 x 700.

#include <QDir>
#include <QTest>
#include <memory>

#include "app/App.h"
#include "app/MainApp.h"
#include "controls/XoButton.h"
#include "utils/Utils.h"

namespace zt::apptest {

// Null when start-up failed or the root was never shown. Working copies
// left by an earlier test are removed first unless `keepLeftovers`.
inline std::unique_ptr<App> startApp(bool keepLeftovers = false) {
  XoButton::resetLatchForTests();
  if (!keepLeftovers) QDir(tempFolder()).removeRecursively();
  auto app = std::make_unique<App>();
  app->exitHook = [](int) {};
  App::StartOptions options;
  options.singleInstance = false;
  if (!app->main2(options)) return nullptr;
  app->root()->showNormal();
  app->root()->resize(1000, 700);
  if (!QTest::qWaitForWindowExposed(app->root())) return nullptr;
  return app;
}

}  // namespace zt::apptest
