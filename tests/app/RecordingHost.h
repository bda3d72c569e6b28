#pragma once

// The program's host for window tests: messages are kept for the test to
// read instead of waiting for a click on a message box, and questions can
// be answered in turn without a dialog.

#include <QStringList>

#include "app/MainWindow.h"

namespace zt::apptest {

class RecordingHost : public AppHost {
 public:
  // Messages, and answered questions as "title: text".
  QStringList alerts;
  // Given to the questions in turn while `answerQuestions`; when none is
  // left, a question gets its first button with `firstButtonWhenNoAnswer`,
  // else no answer.
  QStringList answers;
  // Off: messages go to the real message box.
  bool recordAlerts = true;
  // Off: questions go to the real dialog.
  bool answerQuestions = false;
  bool firstButtonWhenNoAnswer = false;

  QCoro::Task<void> myalert(QString text, QString title) override {
    if (!recordAlerts) {
      co_await AppHost::myalert(text, title);
      co_return;
    }
    alerts << text;
  }
  // A refused value's message is kept as the others are; off, it is the
  // panel over the dialog.
  QCoro::Task<void> refusalMessage(QString text) override {
    if (!recordAlerts) {
      co_await AppHost::refusalMessage(text);
      co_return;
    }
    alerts << text;
  }
  QCoro::Task<QString> askQuestion(QString title, QString text, QStringList buttons,
                                   QString defaultButton) override {
    if (!answerQuestions) co_return co_await AppHost::askQuestion(title, text, buttons, defaultButton);
    alerts << title + ": " + text;
    if (!answers.isEmpty()) co_return answers.takeFirst();
    co_return firstButtonWhenNoAnswer ? buttons.value(0) : QString();
  }
};

}  // namespace zt::apptest
