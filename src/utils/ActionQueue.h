#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <source_location>
#include <type_traits>

namespace zt {

// The one serial queue of user actions. An action starts only after every
// action queued before it has finished, and never inside the call that queues
// it. An action that throws is reported and the queue goes on; the error also
// reaches whoever awaits the returned task. Each action remembers where it
// was queued and the input being dispatched then (its origin, for the debug
// log's watchdog: an action that runs longer than 10 s is written there).
QCoro::Task<void> doInOrderTask(std::function<QCoro::Task<void>()> action,
                                std::source_location where = std::source_location::current());

template <typename F>
QCoro::Task<void> doInOrder(F action, std::source_location where = std::source_location::current()) {
  if constexpr (std::is_same_v<std::invoke_result_t<F>, void>) {
    return doInOrderTask(
        [action = std::move(action)]() mutable -> QCoro::Task<void> {
          action();
          co_return;
        },
        where);
  } else {
    return doInOrderTask(std::function<QCoro::Task<void>()>(std::move(action)), where);
  }
}

// The origin of the queued action running now: the input that queued it and
// where ("key Ctrl+S, queued at DocumentBindings.cpp:190"), or "no action".
// Built only while the debug log is on; "" otherwise.
QString currentActionOrigin();
// How many actions have started so far; the number of the running one while
// one runs (0 before the first).
quint64 actionsStarted();
// Whether an action is running now.
bool actionRunning();
// Past this a running action is written to the debug log (tests shorten it).
extern int longActionLimitMs;

// Where queued-action errors are reported (the crash handler installs itself
// here); by default they are printed.
void setActionErrorHandler(std::function<void(const QString &)> handler);
// Where errors of detached tasks are reported (the crash handler installs
// itself here); by default they are printed.
void setDetachedErrorHandler(std::function<void(const QString &)> handler);
// Called after every queued action has run (failed ones included), before
// whoever awaits it goes on; a listener that answers false is dropped. The
// screens hang their one refresh here, so no action refreshes by itself.
void onEveryActionFinished(std::function<bool()> listener);
// Number of actions queued or running, for tests and for waits at shutdown.
int pendingActions();
// Awaited before each queued action starts: what every action may need to
// be in place first (the drawings an open links behind its first frame).
void setBeforeEveryAction(std::function<QCoro::Task<void>()> gate);

// Keeps a task that nobody awaits alive until it has finished, and lets go
// of it (and of whatever its arguments hold, such as an image) as soon as it
// has. A dropped unfinished task can have its locals destroyed twice (GCC 12
// with this coroutine library), so fire-and-forget work always goes through
// here.
void detach(QCoro::Task<void> task);
// The same for a task whose result nobody needs.
template <typename T>
void detach(QCoro::Task<T> task) {
  detach([](QCoro::Task<T> t) -> QCoro::Task<void> {
    // Moved into a block of its own, the finished task is released at the
    // block's end rather than with this wrapper.
    do {
      QCoro::Task<T> inner = std::move(t);
      co_await inner;
    } while (0);
  }(std::move(task)));
}
// Tasks detached and not yet finished, for tests.
int detachedTasks();

QCoro::Task<void> delay(int milliseconds);
// Completes after the next frame has been drawn by any window on screen; it
// asks for no frame itself, so it waits until something repaints. Widgets
// that paint outside the toolkit's frames call notifyFrameDrawn(). With no
// window on screen it completes after one frame period.
QCoro::Task<void> awaitNextFrame();
void notifyFrameDrawn();

}  // namespace zt
