#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace zt {

// The working copy of a project is changed by many writers: the commands'
// renames on the document's file work, drawing and description writes on
// the file pool, and short writes on the UI thread. A kill can come between
// any two of their steps. So that the copy left behind is always a state
// the project had, every change below a tracked copy first keeps what the
// entry was before (a hard link of the file, a linked copy of a folder, or
// the note that it was not there) in a journal beside the copy
// ("<copy>.journal"). Whenever the program is quiet (no action running, no
// file work queued or under way) the copy on disk is the state after the
// commands given so far, and the journal is dropped: that is its commit.
// A start that finds a killed run's copy rolls back the changes made since
// the last commit, entry by entry, newest first.
//
// The journal is kept in the order the kernel applies the steps (each note
// is written before the change it covers), which a kill of the program
// cannot reorder; it is not forced to the disk, so a power cut is covered
// only as far as the file system keeps that order.
namespace copy_journal {

// Starts keeping the before-images of what changes below `root`, a folder of
// the temporary folder. A journal left there by an earlier copy of the same
// name is dropped first.
void track(const QString &root);
// Stops keeping them and drops the journal (the copy is closed or removed).
void untrack(const QString &root);
// Called before an entry below a tracked copy is replaced, renamed, removed
// or made; any thread. Does nothing for other paths.
void beforeChange(const QString &path);
// Removes an entry below a tracked copy by moving it into the journal, where
// it is its own before-image (a folder of thousands of drawings goes in one
// step). False when the path is not below a tracked copy, or was changed
// already since the last commit: the caller removes it as usual.
bool removeIntoJournal(const QString &path);
// The journal's folder beside a working copy.
QString journalOf(const QString &root);

// Whether changes are waiting for a quiet moment to be committed.
bool pending();
// Drops every journal now when the program is quiet; answers whether none
// is left waiting. The quiet moment is also found on its own: a timer on the
// UI thread looks for it while changes wait.
bool commitIfQuiet();
// What counts as quiet besides no action running and nothing being saved
// (the file work chains add themselves here).
void addQuietCheck(std::function<bool()> check);
// Waits (on the calling thread) until the drops queued so far have been
// done; for tests and for the end of the program.
void finishCommits();

// What a roll-back did to a killed run's copy.
struct RollBack {
  int restored = 0;       // entries put back as they were at the last commit
  QStringList problems;   // entries that could not be put back, and why
};
// Puts a killed run's copy back as it was at its last commit and removes the
// journal. Nothing to do when there is no journal.
RollBack rollBack(const QString &root);

// Tests: stops the timer from committing by itself, so a test can look at an
// uncommitted journal, and makes the program never quiet.
void setHeldForTest(bool held);

}  // namespace copy_journal

}  // namespace zt
