#pragma once

// The child processes the tests start and must not leave behind: servers
// (X, sound), window managers, the program itself. Free of GoogleTest, so
// that the benches can use it too.

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QProcess>
#include <cstdio>

namespace zt::test {

// A child process of the test's own that never outlives it. It leads a
// process group of its own, so that stop() ends it together with whatever it
// started (the server's keymap compiler, the program's ffmpeg), and the
// kernel kills it when the test process dies first (a crash, the kill of a
// timeout): no server is left running with parent 1.
class ChildProcess : public QProcess {
 public:
  ChildProcess() {
    const pid_t parent = ::getpid();
    setChildProcessModifier([parent] {
      ::setpgid(0, 0);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // The test may have ended between the fork and the line above.
      if (::getppid() != parent) ::_exit(127);
    });
  }
  ChildProcess(const ChildProcess &) = delete;
  ~ChildProcess() override { stop(*this); }

  // Ends `p` and the group it leads: asked to end, then killed, and waited
  // for until it has been reaped, however long a loaded machine takes to
  // get round to it. False, said on stderr, when it still runs after all
  // that (a process stuck in the kernel).
  static bool stop(QProcess &p) {
    if (p.state() == QProcess::NotRunning) return true;
    const pid_t pid = pid_t(p.processId());
    // Only while the process runs: its number cannot have gone to another
    // group yet.
    auto send = [&](int sig) {
      if (pid <= 0) return;
      if (::getpgid(pid) == pid)
        ::killpg(pid, sig);
      else
        ::kill(pid, sig);
    };
    send(SIGTERM);
    if (p.waitForFinished(5000)) return true;
    send(SIGKILL);
    QElapsedTimer clock;
    clock.start();
    while (!p.waitForFinished(1000))
      if (p.state() == QProcess::NotRunning || clock.elapsed() > 60000) break;
    if (p.state() == QProcess::NotRunning) return true;
    std::fprintf(stderr, "%s (%lld) still runs a minute after it was killed\n", qPrintable(p.program()),
                 qlonglong(pid));
    return false;
  }
};

}  // namespace zt::test
