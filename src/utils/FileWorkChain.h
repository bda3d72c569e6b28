#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "utils/Utils.h"

namespace zt {

// The file work behind one document's edits (renames, links, copies and
// removals of its drawing files), run on the file pool one job after another
// in the order queued, so that no command waits for the disk: a rename can
// wait long for the file system's journal while another program flushes.
//
// The paths a job touches count as being saved (savingAdd) from the moment
// it is queued until it has run; a renumbering names the run of a folder's
// drawing files it touches instead of each one (savingAddRun), so queueing
// it costs the same for ten drawings as for ten thousand. So every reader or writer that waits for a
// path being saved waits for the work on it, and whatever waits until
// nothing is being saved (a save, a close, an export) waits for the chain.
// A job starts once the writes of its paths started before it was queued
// have ended.
//
// A job that fails puts back what it did itself and says why; the jobs
// behind it are then left undone (they build on it), the chain stays failed
// and the failure is handed to onFailure once. Used on the UI thread only.
class FileWorkChain {
 public:
  // The work, run on a worker; an empty answer means done, anything else
  // says why it was not.
  using Work = std::function<QString()>;
  // Told on the UI thread how a job ended: empty when done.
  using Done = std::function<void(const QString &)>;

  FileWorkChain();
  ~FileWorkChain();
  FileWorkChain(const FileWorkChain &) = delete;
  FileWorkChain &operator=(const FileWorkChain &) = delete;

  // Queues `work` behind every job queued before.
  void post(std::vector<QString> paths, Work work, Done done = {});
  void post(std::vector<QString> paths, std::vector<DrawingRun> runs, Work work, Done done = {});
  // Whether a job that touches `path` is queued or running.
  bool touches(const QString &path) const;
  bool idle() const;
  // Completes once every job queued so far has ended.
  QCoro::Task<void> waitIdle() const;
  // Why the first failed job failed; empty while none has.
  QString failure() const;
  std::function<void(const QString &)> onFailure;
  // For the crash handler, which has no event loop: waits for the job under
  // way and runs the queued ones on this thread.
  void finishNow();

  // Tests: while stalled no job of any chain starts, as on a disk that does
  // not answer; the commands must go on meanwhile.
  static void setStalledForTest(bool stalled);
  // Tests: every job waits this long on its worker before it runs, so the
  // work lags far behind the commands.
  static void setDelayForTest(int milliseconds);

 private:
  struct State;
  static QCoro::Task<void> drive(std::shared_ptr<State> s);
  std::shared_ptr<State> state_;
};

}  // namespace zt
