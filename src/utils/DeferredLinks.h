#pragma once

// A working copy shared with its project in two parts: what an open reads
// before its first frame (the folders, the description files, the sounds and
// every other file), then the drawings of the layer folders behind it, on a
// worker. A project of thousands of drawings would otherwise keep its first
// frame waiting for thousands of links.
//
// Every reader of a drawing claims its file, or its whole folder, first: a
// drawing not linked yet is linked at once on the reader's thread, one the
// worker is linking is waited for. So each drawing is linked exactly once,
// and never after something else was written at its name.

#include <qcoro/qcorotask.h>

#include <QFuture>
#include <QHash>
#include <QPromise>
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace zt {

class DeferredLinks : public std::enable_shared_from_this<DeferredLinks> {
 public:
  // Shares `from` (a project folder) into `to` (its working copy).
  DeferredLinks(QString from, QString to);
  // Stops the worker and waits for the links under way.
  ~DeferredLinks();
  DeferredLinks(const DeferredLinks &) = delete;
  DeferredLinks &operator=(const DeferredLinks &) = delete;

  // Links everything but the drawings (the PNG files right inside the
  // four-digit layer folders), which are noted for later; false with the
  // cause in `error`, as linkTree.
  bool linkFirst(QString *error);
  // Makes the queue of actions wait for every drawing before each action,
  // and whoever waits for them all start the worker.
  void enlist();
  // Starts linking the drawings left on a worker (enlisting them first).
  void start();

  // A drawing's file is linked (or was never to be) when these return.
  // `folder` is the layer folder's name in the working copy ("0003").
  void claim(const QString &folder, const QString &file);
  void claimFolder(const QString &folder);
  // Every drawing, on this thread where the worker has not begun them.
  void claimAll();
  // The drawings of the folder not linked yet (some may be on their way).
  QStringList pendingIn(const QString &folder) const;
  // Takes a drawing off the list: true when it will never be linked; false
  // when it is linked already (waited for while it was being linked).
  bool drop(const QString &folder, const QString &file);
  // Whether every drawing is linked (or failed, or dropped).
  bool finished() const;
  // The first link that failed, "" when none did.
  QString failure() const;
  // The layer folders ("0003") of which some drawing could not be linked
  // (gone from the project, or the whole folder refused because another was
  // put at its name), each with the number of its drawings not linked.
  std::vector<std::pair<QString, qsizetype>> failedFolders() const;
  // Finishes once every drawing is linked (or failed, or dropped, or the
  // whole was cancelled); only ever with the worker started.
  QFuture<void> allDone() const { return allDone_; }
  // Stops: no drawing is linked from now on; waits for the links under way
  // (not for the worker, which ends at its next look).
  void cancel();

  // While drawings are left for later, a note beside the working copy (its
  // path followed by ".unlinked") names the folder they come from and the
  // layer folders still lacking some, each with the identity the open saw,
  // so that a working copy left by a killed program can be completed at the
  // next start from those very folders; during the first part it says the
  // open never ended.
  static QString notePath(const QString &workingCopy);
  enum class Leftover {
    Whole,          // nothing was left for later, or it is all there now
    Lacking,        // a folder the drawings came from is gone or replaced
    OpenUnfinished  // killed before its open ended: nothing of the user's
  };
  // What a Lacking copy lacks: the layer folders still short of drawings,
  // the project folder they were to come from, and why they could not.
  struct Lack {
    QString from;
    QStringList folders;
    QString why;
  };
  // Completes the working copy a killed program left, from its note; the
  // note is removed once the copy is whole.
  static Leftover completeLeftover(const QString &workingCopy, Lack *lack = nullptr);

  // Called by the worker before each batch of links (tests slow it down).
  static std::function<void()> &beforeWorkerBatch();
  // Ends once every working copy started so far has all its drawings: the
  // queue of actions waits for it before each action.
  static QCoro::Task<void> waitForEvery();

 private:
  enum class State { Pending, Linking, Done };
  struct Folder {
    QString name;
    std::vector<QString> files;  // in name order
    QHash<QString, State> state;
    size_t cursor = 0;       // the worker's next look in `files`
    qsizetype left = 0;      // Pending or Linking
    bool failed = false;     // a link of it failed: not whole
    qsizetype unlinked = 0;  // drawings of the failed links not in the copy
  };
  Folder *folderNamed(const QString &name);
  const Folder *folderNamed(const QString &name) const;
  // Links the named drawings of one folder (marked Linking by the caller),
  // then marks them Done.
  void link(const QString &folder, const QStringList &files);
  // Waits, with the lock held, until no drawing of `names` is Linking.
  void waitForLinking(std::unique_lock<std::mutex> &lock, Folder &f, const QStringList &names);
  void runWorker();
  // With the lock held: tells allDone() once nothing is left.
  void settle();
  // With the lock held: marks a drawing of `f` Done, brings the note up to
  // date when that makes the folder whole.
  void done(Folder &f, State &s);
  // With the lock held: writes the note from the folders still lacking
  // drawings, or removes it when none is.
  void writeNote();

  const QString from_, to_;
  int sourceFd_ = -1;       // the folder opened, held from the first part on
  QString sourceIdentity_;  // its device and inode, for the note
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Folder> folders_;
  // The identity of each layer folder as the first part held it: drawings
  // are linked only from that very folder.
  QHash<QString, QString> folderIdentity_;
  QHash<QString, size_t> folderIndex_;
  qsizetype left_ = 0;  // Pending or Linking
  bool cancelled_ = false;
  QString failure_;
  bool planned_ = false;
  bool workerStarted_ = false;
  bool enlisted_ = false;
  QPromise<void> done_;
  QFuture<void> allDone_;
  QFuture<void> worker_;
};

}  // namespace zt
