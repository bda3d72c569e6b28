#pragma once

#include <QString>
#include <QStringList>
#include <memory>

namespace zt {

// A temporary folder that this program holds for as long as it runs. The
// hold is the system's lock on the file beside the folder (its name and
// ".lock"), which the system lets go when the program ends, however it ends:
// a folder whose lock nobody holds belongs to no running program, and what
// is in it was left by one that ended.
class TempFolderLock {
 public:
  ~TempFolderLock();
  TempFolderLock(const TempFolderLock &) = delete;
  TempFolderLock &operator=(const TempFolderLock &) = delete;

  // Takes the folder `name` beside the shared temporary folder without
  // waiting: null when a running program holds it, the lock cannot be
  // made or is no plain file, or something other than a folder is in the
  // folder's place. `openError`, when given, takes why the folder's place
  // could not be looked at or the lock file opened (errno), if that failed.
  static std::unique_ptr<TempFolderLock> tryLock(const QString &name, int *openError = nullptr);
  // The first of "temp" (the shared folder), "temp-2", "temp-3"... that no
  // running program holds and that is a real folder (or nothing yet: it is
  // made), taken; null when none can be. A link, file or FIFO in a
  // folder's place is passed over, never written through nor removed.
  // When none can be had because the folder they go in cannot be written,
  // `why` says so.
  static std::unique_ptr<TempFolderLock> claim(QString *why = nullptr);
  // The numbered folders that exist beside the shared one ("temp-2"...).
  static QStringList numberedFolders();

  const QString &name() const { return name_; }
  QString path() const;

 private:
  TempFolderLock(QString name, int fd) : name_(std::move(name)), fd_(fd) {}
  QString name_;
  int fd_;
};

}  // namespace zt
