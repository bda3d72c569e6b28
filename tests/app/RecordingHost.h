#pragma once

// The program's host for window tests: messages are kept for the test to
// read instead of waiting for a click on a message box.

#include <QStringList>

#include "app/MainWindow.h"

namespace zt::apptest {

class RecordingHost : public AppHost {
 public:
  QStringList alerts;
  QCoro::Task<void> myalert(QString text, QString) override {
    alerts << text;
    co_return;
  }
};

}  // namespace zt::apptest
