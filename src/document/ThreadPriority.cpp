#include "document/ThreadPriority.h"

#include <sched.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QVariantMap>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zt {

namespace {

const QString kKitService = QStringLiteral("org.freedesktop.RealtimeKit1");
const QString kKitPath = QStringLiteral("/org/freedesktop/RealtimeKit1");

QString errorText(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}

QString limitText(rlim_t value) {
  return value == RLIM_INFINITY ? QStringLiteral("unlimited") : QString::number(qulonglong(value));
}

// Calls the real-time service and waits for its answer; the error's text,
// or "" with the answer in `reply`.
QString callKit(QDBusConnection &bus, const QString &interface, const QString &method,
                const QVariantList &arguments, QDBusMessage *reply = nullptr) {
  QDBusMessage call = QDBusMessage::createMethodCall(kKitService, kKitPath, interface, method);
  call.setArguments(arguments);
  const QDBusMessage answer = bus.call(call, QDBus::Block, kRealtimeServiceTimeoutMs);
  if (answer.type() == QDBusMessage::ErrorMessage)
    return answer.errorMessage().isEmpty() ? answer.errorName() : answer.errorMessage();
  if (reply) *reply = answer;
  return QString();
}

// The service lends real time only to a process whose threads cannot keep
// the processor for longer than it allows without blocking; the limit goes
// down to that (it never goes back up, and only real-time threads feel it).
bool capRealtimeRunTime(ThreadPrioritySystem &system, qint64 maxUs, QStringList &why) {
  rlimit limit{};
  if (!system.getLimit(RLIMIT_RTTIME, limit)) {
    why << QStringLiteral("RLIMIT_RTTIME could not be read");
    return false;
  }
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= rlim_t(maxUs)) return true;
  rlimit capped{std::min(limit.rlim_cur, rlim_t(maxUs)), rlim_t(maxUs)};
  if (const int error = system.setLimit(RLIMIT_RTTIME, capped)) {
    why << QStringLiteral(
               "RLIMIT_RTTIME could not be lowered to %1 us as the real-time service requires (%2)")
               .arg(maxUs)
               .arg(errorText(error));
    return false;
  }
  return true;
}

}  // namespace

QString ThreadPriorityOutcome::describe() const {
  QString line;
  switch (kind) {
    case Kind::Realtime:
      line = QStringLiteral("real time (SCHED_FIFO, priority %1)").arg(value);
      break;
    case Kind::RealtimeKit:
      line = QStringLiteral("real time through the desktop's real-time service (priority %1)").arg(value);
      break;
    case Kind::Nice:
      line = QStringLiteral("nice %1").arg(value);
      break;
    case Kind::Unchanged:
      line = QStringLiteral("the normal priority");
      break;
  }
  if (!why.isEmpty()) line += " (" + why + ")";
  for (const QString &l : lent) line += "; " + l;
  return line;
}

pid_t ThreadPrioritySystem::threadId() {
  return gettid();
}

// A thread started by the raised one inherits its scheduling: the sound
// library starts its own when the first stream opens, and that thread is
// what carries the samples to the sound server, as much of the way to the
// device as this one (starved, it lets the server run dry however fast
// this thread fills the stream).
int ThreadPrioritySystem::setRealtime(int priority) {
  sched_param param{};
  param.sched_priority = priority;
  return sched_setscheduler(gettid(), SCHED_FIFO, &param) == 0 ? 0 : errno;
}

bool ThreadPrioritySystem::getLimit(int resource, rlimit &limit) {
  return getrlimit(static_cast<__rlimit_resource_t>(resource), &limit) == 0;
}

int ThreadPrioritySystem::setLimit(int resource, const rlimit &limit) {
  return setrlimit(static_cast<__rlimit_resource_t>(resource), &limit) == 0 ? 0 : errno;
}

int ThreadPrioritySystem::nice() {
  errno = 0;
  const int value = getpriority(PRIO_PROCESS, id_t(gettid()));
  return errno == 0 ? value : 0;
}

int ThreadPrioritySystem::setNice(int nice) {
  // On Linux a thread id names that thread alone.
  return setpriority(PRIO_PROCESS, id_t(gettid()), nice) == 0 ? 0 : errno;
}

QDBusConnection ThreadPrioritySystem::bus() {
  return QDBusConnection::systemBus();
}

QList<pid_t> ThreadPrioritySystem::processThreads() {
  QList<pid_t> threads;
  for (const QString &entry : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool ok = false;
    const pid_t tid = pid_t(entry.toInt(&ok));
    if (ok) threads << tid;
  }
  return threads;
}

QString ThreadPrioritySystem::threadName(pid_t thread) {
  QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(thread));
  if (!comm.open(QIODevice::ReadOnly)) return QString();
  return QString::fromLocal8Bit(comm.readAll()).trimmed();
}

ThreadPriorityOutcome raiseThisThreadPriority(ThreadPrioritySystem &system, int realtimePriority,
                                              int niceValue) {
  using Kind = ThreadPriorityOutcome::Kind;
  QStringList why;
  auto outcome = [&](Kind kind, int value) {
    ThreadPriorityOutcome o;
    o.kind = kind;
    o.value = value;
    o.why = why.join("; ");
    return o;
  };

  // Directly, as far as RLIMIT_RTPRIO (or the right to ignore it) lets us.
  int error = system.setRealtime(realtimePriority);
  if (error == 0) return outcome(Kind::Realtime, realtimePriority);
  rlimit rtprio{};
  const bool rtprioKnown = system.getLimit(RLIMIT_RTPRIO, rtprio);
  if (rtprioKnown && rtprio.rlim_cur > 0 && rtprio.rlim_cur < rlim_t(realtimePriority)) {
    const int allowed = int(rtprio.rlim_cur);
    error = system.setRealtime(allowed);
    if (error == 0) return outcome(Kind::Realtime, allowed);
  }
  why << QStringLiteral("SCHED_FIFO refused: %1, RLIMIT_RTPRIO %2")
             .arg(errorText(error), rtprioKnown ? limitText(rtprio.rlim_cur) : QStringLiteral("unknown"));

  // Through the desktop's real-time service, which lends real time within
  // limits of its own.
  const quint64 tid = quint64(system.threadId());
  QDBusConnection bus = system.bus();
  bool kit = false;
  int kitMinNice = 0;
  if (!bus.isConnected()) {
    why << QStringLiteral("no system bus for the real-time service");
  } else {
    QDBusMessage reply;
    const QString failed = callKit(bus, QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("GetAll"), {kKitService}, &reply);
    const QVariantMap properties = failed.isEmpty() && !reply.arguments().isEmpty()
                                       ? qdbus_cast<QVariantMap>(reply.arguments().first())
                                       : QVariantMap();
    if (!failed.isEmpty()) {
      why << QStringLiteral("no real-time service: ") + failed;
    } else if (!properties.contains("MaxRealtimePriority") || !properties.contains("RTTimeUSecMax")) {
      why << QStringLiteral("the real-time service did not tell its limits");
    } else {
      kit = true;
      kitMinNice = properties.value("MinNiceLevel", 0).toInt();
      const int priority = std::min(realtimePriority, properties.value("MaxRealtimePriority").toInt());
      const qint64 maxUs = properties.value("RTTimeUSecMax").toLongLong();
      if (priority < 1) {
        why << QStringLiteral("the real-time service lends no real-time priority");
      } else if (maxUs <= 0) {
        why << QStringLiteral("the real-time service allows no real-time run time");
      } else if (capRealtimeRunTime(system, maxUs, why)) {
        const QString refused =
            callKit(bus, kKitService, QStringLiteral("MakeThreadRealtime"), {tid, quint32(priority)});
        if (refused.isEmpty()) return outcome(Kind::RealtimeKit, priority);
        why << QStringLiteral("the real-time service refused: ") + refused;
      }
    }
  }

  // Else the most favourable nice value this thread may take: directly
  // (within RLIMIT_NICE, or beyond it with the right to), else from the
  // service.
  const int current = system.nice();
  if (niceValue < current && system.setNice(niceValue) == 0) return outcome(Kind::Nice, niceValue);
  rlimit niceLimit{};
  if (system.getLimit(RLIMIT_NICE, niceLimit)) {
    // RLIMIT_NICE counts from 1 (nice 19) to 40 (nice -20).
    const int floor =
        niceLimit.rlim_cur == RLIM_INFINITY ? -20 : 20 - int(std::min<rlim_t>(niceLimit.rlim_cur, 40));
    const int allowed = std::max(niceValue, floor);
    if (allowed < current && system.setNice(allowed) == 0) return outcome(Kind::Nice, allowed);
  }
  if (kit) {
    const int allowed = std::max(niceValue, kitMinNice);
    if (allowed < current) {
      const QString refused =
          callKit(bus, kKitService, QStringLiteral("MakeThreadHighPriority"), {tid, qint32(allowed)});
      if (refused.isEmpty()) return outcome(Kind::Nice, allowed);
      why << QStringLiteral("the real-time service refused a nice value: ") + refused;
    }
  }
  why << QStringLiteral("no nice value below %1 allowed").arg(current);
  return outcome(Kind::Unchanged, current);
}

QStringList lendToStartedThreads(ThreadPrioritySystem &system, const ThreadPriorityOutcome &granted,
                                 const QString &name, QSet<pid_t> &known) {
  QStringList lines;
  if (granted.kind != ThreadPriorityOutcome::Kind::RealtimeKit) return lines;
  QDBusConnection bus = system.bus();
  for (const pid_t tid : system.processThreads()) {
    if (known.contains(tid)) continue;
    known.insert(tid);
    if (system.threadName(tid) != name) continue;
    const QString refused = callKit(bus, kKitService, QStringLiteral("MakeThreadRealtime"),
                                    {quint64(tid), quint32(granted.value)});
    lines << (refused.isEmpty()
                  ? QStringLiteral("its %1 thread %2 lent real time (priority %3)")
                        .arg(name)
                        .arg(tid)
                        .arg(granted.value)
                  : QStringLiteral("its %1 thread %2 refused real time: %3").arg(name).arg(tid).arg(refused));
  }
  return lines;
}

}  // namespace zt
