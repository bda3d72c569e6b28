#pragma once

// Raises the priority of the one thread that calls it, as far as the system
// lets this user: real-time scheduling when the limits allow it directly,
// else through the desktop's real-time service (RealtimeKit, on the system
// bus), else the most favourable nice value this thread may take. Only the
// calling thread changes, and what it starts itself afterwards (the sound
// library's thread that carries its samples to the server); the rest of the
// program keeps its own priority.
// A sound feeding thread asks for it, so that a machine whose every core is
// busy still lets it run within the time its sound server's queue lasts.

#include <sys/resource.h>
#include <sys/types.h>

#include <QDBusConnection>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace zt {

struct ThreadPriorityOutcome {
  enum class Kind {
    Unchanged,    // nothing was allowed: the thread runs as every other
    Realtime,     // SCHED_FIFO, set by the thread itself
    RealtimeKit,  // SCHED_RR, granted by the desktop's real-time service
    Nice,         // a lower nice value than the program's
  };
  Kind kind = Kind::Unchanged;
  // The real-time priority, or the nice value.
  int value = 0;
  // What was tried and why each step failed, in order ("" when the first
  // step succeeded).
  QString why;
  // What the threads the raised one started were lent since, one line each.
  QStringList lent;
  // One line for the log.
  QString describe() const;
};

// The system's side of the request; tests replace what they need.
class ThreadPrioritySystem {
 public:
  virtual ~ThreadPrioritySystem() = default;
  // The calling thread's kernel id.
  virtual pid_t threadId();
  // SCHED_FIFO at `priority` for the calling thread (and the threads it
  // starts later): 0 or an errno.
  virtual int setRealtime(int priority);
  virtual bool getLimit(int resource, rlimit &limit);
  // 0 or an errno.
  virtual int setLimit(int resource, const rlimit &limit);
  // The calling thread's nice value, and a new one for it alone (and the
  // threads it starts later): 0 or an errno.
  virtual int nice();
  virtual int setNice(int nice);
  // Where the real-time service is looked for (the system bus).
  virtual QDBusConnection bus();
  // The kernel ids of this process's threads, and one's name ("" once it
  // has ended).
  virtual QList<pid_t> processThreads();
  virtual QString threadName(pid_t thread);
};

// The real-time priority asked for: any real-time priority runs before every
// normal thread, and one below the sound servers' own (which take 5 and
// more) never keeps the server that plays the sound waiting.
constexpr int kSoundThreadRealtimePriority = 4;
// The most favourable nice value asked for when real time is refused, as
// the desktop's real-time service grants by default.
constexpr int kSoundThreadNice = -15;
// How long the real-time service may take to answer one call.
constexpr int kRealtimeServiceTimeoutMs = 1000;

// Asks once, for the calling thread. Never throws; a refusal leaves the
// thread as it was.
ThreadPriorityOutcome raiseThisThreadPriority(ThreadPrioritySystem &system,
                                              int realtimePriority = kSoundThreadRealtimePriority,
                                              int niceValue = kSoundThreadNice);

// The desktop's real-time service raises the one thread it is given, and
// what that thread starts later runs at the normal priority: the sound
// library's own thread, which carries the samples to the server, would be
// starved as if nothing had been granted. This lends the service's grant
// (`granted`, when it came from the service) to the threads named `name`
// that are not in `known` yet, and adds every thread it looked at to
// `known`, so that each is asked for once. Scheduling that a thread set
// itself is inherited and needs no loan: nothing is done then. One line per
// thread lent to or refused.
QStringList lendToStartedThreads(ThreadPrioritySystem &system, const ThreadPriorityOutcome &granted,
                                 const QString &name, QSet<pid_t> &known);

}  // namespace zt
