#include "utils/ActionQueue.h"

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QObject>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <deque>
#include <exception>
#include <list>
#include <memory>
#include <vector>

#include "utils/ActionQueueSignals.h"
#include "utils/DebugLog.h"

using namespace std::chrono_literals;

namespace zt {

int longActionLimitMs = 10000;

namespace {

struct Entry {
  std::function<QCoro::Task<void>()> action;
  std::shared_ptr<detail::Completion> done;
  std::source_location where;
  QString input;  // the input being dispatched when it was queued (log on only)
};

std::deque<Entry> &pending() {
  static std::deque<Entry> q;
  return q;
}
bool g_running = false;
int g_active = 0;
quint64 g_started = 0;
bool g_actionRunning = false;
// The running action's origin, while the debug log is on.
QString g_runningOrigin;
// Whether the running action has been written to the debug log as running long.
bool g_saidRunning = false;

QString originOf(const Entry &e) {
  const QString place = QStringLiteral("queued at ") + codePlace(e.where);
  return e.input.isEmpty() ? place : e.input + QStringLiteral(", ") + place;
}
std::function<void(const QString &)> &errorHandler() {
  static std::function<void(const QString &)> h = [](const QString &msg) {
    qInfo().noquote() << "action failed:" << msg;
  };
  return h;
}

std::function<void(const QString &)> &detachedErrorHandler() {
  static std::function<void(const QString &)> h = [](const QString &msg) {
    qInfo().noquote() << "task failed:" << msg;
  };
  return h;
}

QString describe(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception &ex) {
    return QString::fromUtf8(ex.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

std::vector<std::function<bool()>> &finishedListeners() {
  static std::vector<std::function<bool()>> listeners;
  return listeners;
}

void actionFinished() {
  // A listener may add another one while it runs: walk a copy.
  auto listeners = finishedListeners();
  std::vector<size_t> gone;
  for (size_t i = 0; i < listeners.size(); ++i) {
    bool keep = true;
    try {
      keep = listeners[i]();
    } catch (...) {
      errorHandler()(describe(std::current_exception()));
    }
    if (!keep) gone.push_back(i);
  }
  if (gone.empty()) return;
  auto &all = finishedListeners();
  for (auto it = gone.rbegin(); it != gone.rend(); ++it)
    if (*it < all.size()) all.erase(all.begin() + qsizetype(*it));
}

std::function<QCoro::Task<void>()> &beforeEveryAction() {
  static std::function<QCoro::Task<void>()> gate;
  return gate;
}

QCoro::Task<void> runQueue() {
  while (!pending().empty()) {
    Entry e = std::move(pending().front());
    pending().pop_front();
    const quint64 number = ++g_started;
    g_actionRunning = true;
    QElapsedTimer took;
    if (debugLogOn()) {
      g_runningOrigin = originOf(e);
      took.start();
      // Said while it still runs: one that never ends never reaches the
      // line below.
      g_saidRunning = false;
      QTimer::singleShot(longActionLimitMs, [number] {
        if (!g_actionRunning || g_started != number) return;
        g_saidRunning = true;
        debugLog(QStringLiteral("action running for more than %1 s: %2 (%3 more waiting)")
                       .arg(double(longActionLimitMs) / 1000.0)
                       .arg(g_runningOrigin)
                       .arg(pending().size()));
      });
    }
    try {
      if (const auto &gate = beforeEveryAction()) co_await gate();
      co_await e.action();
    } catch (...) {
      e.done->error = std::current_exception();
      errorHandler()(describe(e.done->error));
    }
    // An action said to be running long is always followed by its length,
    // even when the timer that said so fired on the limit's last tick.
    if (took.isValid() && (g_saidRunning || took.elapsed() > longActionLimitMs))
      debugLog(QStringLiteral("action took %1 s: %2")
                   .arg(double(took.elapsed()) / 1000.0, 0, 'f', 1)
                   .arg(originOf(e)));
    g_actionRunning = false;
    g_runningOrigin.clear();
    actionFinished();
    --g_active;
    e.done->finish();
  }
  g_running = false;
}

}  // namespace

QCoro::Task<void> doInOrderTask(std::function<QCoro::Task<void>()> action, std::source_location where) {
  auto done = std::make_shared<detail::Completion>();
  pending().push_back({std::move(action), done, where, debugLogOn() ? InputOrigin::current() : QString()});
  ++g_active;
  if (!g_running) {
    g_running = true;
    // Start on a later turn of the event loop, never inside this call.
    QTimer::singleShot(0, [] { detach(runQueue()); });
  }
  if (!done->finished) co_await qCoro(done.get(), &detail::Completion::completed);
  if (done->error) std::rethrow_exception(done->error);
}

void setBeforeEveryAction(std::function<QCoro::Task<void>()> gate) {
  beforeEveryAction() = std::move(gate);
}

QString currentActionOrigin() {
  if (!debugLogOn()) return {};
  return g_actionRunning ? g_runningOrigin : QStringLiteral("no action");
}

quint64 actionsStarted() {
  return g_started;
}

bool actionRunning() {
  return g_actionRunning;
}

void onEveryActionFinished(std::function<bool()> listener) {
  if (listener) finishedListeners().push_back(std::move(listener));
}

namespace {
std::list<QCoro::Task<void>> &detached() {
  static std::list<QCoro::Task<void>> tasks;
  return tasks;
}
}  // namespace

namespace {
// Awaits the task and releases it the moment it ends: the wrapper itself
// stays on the list until the next clean-up, holding nothing.
QCoro::Task<void> releaseWhenDone(QCoro::Task<void> task) {
  QString failure;
  do {
    QCoro::Task<void> inner = std::move(task);
    try {
      co_await inner;
    } catch (...) {
      failure = describe(std::current_exception());
    }
  } while (0);
  // Nobody awaits a detached task, so its error would vanish with it.
  if (!failure.isNull()) detachedErrorHandler()(failure);
}
}  // namespace

void detach(QCoro::Task<void> task) {
  auto &tasks = detached();
  tasks.remove_if([](const QCoro::Task<void> &t) { return t.isReady(); });
  if (task.isReady()) return;
  QCoro::Task<void> wrapper = releaseWhenDone(std::move(task));
  if (!wrapper.isReady()) tasks.push_back(std::move(wrapper));
}

int detachedTasks() {
  auto &tasks = detached();
  tasks.remove_if([](const QCoro::Task<void> &t) { return t.isReady(); });
  return int(tasks.size());
}

void setDetachedErrorHandler(std::function<void(const QString &)> handler) {
  detachedErrorHandler() = std::move(handler);
}

void setActionErrorHandler(std::function<void(const QString &)> handler) { errorHandler() = std::move(handler); }

int pendingActions() { return g_active; }

QCoro::Task<void> delay(int milliseconds) {
  // Named first: GCC 12 destroys a temporary awaited in place twice.
  auto sleep = QCoro::sleepFor(std::chrono::milliseconds(milliseconds));
  co_await sleep;
}

namespace detail {
FrameNotifier &frameNotifier() {
  static FrameNotifier n;
  return n;
}
}  // namespace detail

namespace {
// Whether any window is on screen to draw frames.
bool screenShown() {
  if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) return false;
  const auto windows = QGuiApplication::topLevelWindows();
  return std::any_of(windows.begin(), windows.end(), [](QWindow *w) { return w->isExposed(); });
}
}  // namespace

namespace detail {
void FrameNotifier::watch() {
  if (watching_ || !QCoreApplication::instance()) return;
  watching_ = true;
  connect(this, &FrameNotifier::frameDrawn, this, [this] { ++frames_; });
  QCoreApplication::instance()->installEventFilter(this);
}

bool FrameNotifier::eventFilter(QObject *, QEvent *event) {
  switch (event->type()) {
    case QEvent::UpdateRequest:
      // The frame is drawn while this event is handled; tell the waiters
      // once it has been.
      if (!notifyQueued_) {
        notifyQueued_ = true;
        QTimer::singleShot(0, this, [this] {
          notifyQueued_ = false;
          emit frameDrawn();
        });
      }
      break;
    case QEvent::Expose:
    case QEvent::Hide:
    case QEvent::Close:
      // No frame will come once the last window has left the screen: let
      // the waiters go rather than hold them (and the action queue) forever.
      QTimer::singleShot(0, this, [this] {
        if (!screenShown()) emit frameDrawn();
      });
      break;
    default:
      break;
  }
  return false;
}
}  // namespace detail

void notifyFrameDrawn() { emit detail::frameNotifier().frameDrawn(); }

QCoro::Task<void> awaitNextFrame() {
  if (!screenShown()) {
    // Nothing draws frames: one frame period stands for the frame.
    auto period = QCoro::sleepFor(16ms);
    co_await period;
    co_return;
  }
  detail::FrameNotifier &notifier = detail::frameNotifier();
  notifier.watch();
  // Asks for no frame: it resumes with whichever frame is drawn next. A
  // short poll of the frame count: a waiter on the signal itself could be
  // called again by a second queued emission after it had ended.
  const quint64 seen = notifier.frames();
  while (notifier.frames() == seen) {
    auto nap = QCoro::sleepFor(2ms);
    co_await nap;
  }
}

}  // namespace zt
