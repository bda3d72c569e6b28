#pragma once

#include <qcoro/qcorotask.h>

#include <QColor>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class QIODevice;

namespace zt {

// ---- paths -----------------------------------------------------------------
// Every path is built through combinePath, so one file is always the same
// text and the `saving` list can be searched by exact comparison.
QString combinePath(const QString &first, const QString &second);
QString padNumber(qint64 n, int width);
QString pathExtension(const QString &path);  // ".png", or ""
QString lastPathComponent(const QString &path);
QString deletingLastPathComponent(const QString &path);
QString deletingPathExtension(const QString &path);

// ---- the application's two folders ----------------------------------------
// Temporary folder: $LOCALAPPDATA/Zeltra/temp, else $XDG_DATA_HOME/Zeltra/temp.
// Settings folder:  $APPDATA/Zeltra, else $XDG_CONFIG_HOME/Zeltra.
// Both are read from the environment at every call, so tests can move them.
// A program that cannot have the shared temporary folder to itself works in
// a folder of its own beside it (useTempFolderName): tempFolder() is then
// that folder.
QString tempFolder();
QString sharedTempFolder();
// The name of this program's temporary folder beside the shared one ("temp"
// is the shared one; empty goes back to it).
void useTempFolderName(const QString &name);
QString libraryFolder();
// Beside the temporary folders: where scratch folders that belong to no
// temporary folder are made, each one unique to its maker (a picture of an
// old project made before, or without, a temporary folder of our own).
// Nothing empties it as a whole, so no running program takes another's.
QString scratchArea();
// Removes the picture scratch folders in it older than the given age (a day
// unless told), which a program killed meanwhile left; returns how many.
int removeStaleScratch(qint64 olderThanSecs = 24 * 60 * 60);
QString getTempDirectory();  // computes, prints and returns tempFolder()
QString getLibrary();
// A working-copy folder under the temporary folder, created before returning.
QString getWorkingPathOfProject(const QString &id);

// ---- files and folders -----------------------------------------------------
bool fileExists(const QString &path);
bool isDirectory(const QString &path);
bool createDir(const QString &path);
// For the program's own folders (the settings folder), where a link put
// inside would make it read or write somewhere else: whether every entry
// from just below `base` down to `path` that exists is the folder's own (not
// a link; each but the last a folder), with `path` below `base`.
bool isOwnPathBelow(const QString &base, const QString &path);
// Creates `folder` and its missing parents below `base`, never through a
// link: false when an entry on the way is a link or no folder, or `folder`
// is not below `base`.
bool createOwnDirBelow(const QString &base, const QString &folder);
// Creates a folder of the program's temporary folder (or that folder
// itself, when it went missing) and its missing parents, never through a
// link: false when the temporary folder or an entry on the way is a link or
// no folder, or `path` is not in it. createDir takes this way for every path
// in the temporary folder.
bool createWorkingDir(const QString &path);
// For writes into the temporary folder, which holds the working copies:
// the first entry from the temporary folder itself down to the folder
// `path` goes in that exists and is no real folder (a link, a file...);
// empty when there is none, or `path` is not in the temporary folder. A
// write there would land wherever that link points.
QString notOwnFolderOnTheWay(const QString &path);
// True (and logged) when a write of `path` would pass such an entry.
bool refuseWriteThroughLink(const QString &path);
// Why a write of `path` in the temporary folder was refused, as words for
// the artist naming the entry on the way that is no folder of the program's
// own; empty when there is none.
QString notOwnFolderCause(const QString &path);
QStringList contentsOfDir(const QString &path);  // sorted by code point; empty on error
QStringList readTextFile(const QString &path);   // lines; empty on any error
bool writeTextFile(const QString &path, const QString &text);
// Writes next to the target and renames over it, so a crash never leaves a
// truncated file behind.
bool writeTextFileAtomic(const QString &path, const QString &text);
// The same, leaving a file that already holds `text` as it is: replacing a
// file by a rename makes the file system push the new one towards the disk
// first, which under load has held the caller up for a tenth of a second.
bool writeTextFileIfChanged(const QString &path, const QString &text);

// The names in a folder, unsorted; false (and why in `error`) when the folder
// cannot be listed, so an unreadable folder is never mistaken for an empty one.
bool listFolder(const QString &path, QStringList &names, QString *error = nullptr);

// Tests that run as root, which reads any file whatever its mode, name here
// the paths that must behave as unreadable; none by default.
void setUnreadableForTest(std::function<bool(const QString &path)> unreadable);
// Whether the test hook above marks the path unreadable.
bool unreadable(const QString &path);

// The guarded operations wait until no path they touch is still being written
// as a PNG in the background. Errors are printed and returned as false.
// Moving or copying a file onto itself changes nothing; a copy or move never
// removes its target before the new file is complete.
QCoro::Task<void> deleteFileOrDir(QString path);
QCoro::Task<bool> copyFile(QString from, QString to);
QCoro::Task<bool> moveFile(QString from, QString to);
QCoro::Task<bool> moveDir(QString from, QString to);
// Copies regular files and folders only; links are neither followed nor
// recreated, so a copy never reaches outside the source tree. A folder that
// cannot be listed or a file that cannot be read ends the copy with an error
// naming it.
QCoro::Task<bool> copyDir(QString from, QString to);
bool copyDirSync(const QString &from, const QString &to, QString *error = nullptr);
bool deleteFileOrDirSync(const QString &path);

// ---- writing files -----------------------------------------------------------
// A working copy shares its unchanged files with the saved project (see
// linkTree), so a file written in place would change the saved project before
// it is saved. Files are therefore never changed in place: every writer makes
// the whole new file under a fresh name beside the target and renames it over
// the old one, which leaves the old file (and every other name of it) as it
// was. replaceFile is the one place where the program opens a file for
// writing; `write` fills the new file and returns false to give up, which
// leaves the target untouched.
bool replaceFile(const QString &path, const std::function<bool(QIODevice &)> &write);
bool replaceFile(const QString &path, const QByteArray &bytes);
// What tells a file apart from any other and from a later state of itself:
// its file system and inode, and its size and time of last write, so that
// a file rewritten in place under the same inode is told apart too.
struct FileStamp {
  quint64 device = 0;
  quint64 inode = 0;
  qint64 size = -1;
  qint64 modifiedNs = 0;
  bool operator==(const FileStamp &) const = default;
};
// replaceFile that also gives the stamp of the file it put in place, taken
// from the written file before it takes the target's name: what a later
// look at that name compares with to know whether the file there is still
// the one written.
bool replaceFile(const QString &path, const std::function<bool(QIODevice &)> &write, FileStamp *written);
// Removes the entry `name` of the folder open as `folder` only when it is a
// regular file whose stamp is `stamp`. Removed when it was removed; Gone
// when nothing was there; Changed when something else is there (another
// file, a link, a file rewritten), which is kept.
enum class StampedRemoval { Removed, Gone, Changed, Failed };
StampedRemoval removeIfStamped(int folder, const QString &name, const FileStamp &stamp);
// For a writer outside the process (ffmpeg): a fresh name beside the target
// for it to write, then publishFile to rename the finished file over the
// target (the written file is removed when that fails).
QString scratchPathBeside(const QString &target);
bool publishFile(const QString &written, const QString &target);

// ---- sharing files between folders --------------------------------------------
// How linkOrCopyFile gave the target its content.
enum class FileShare { HardLink, Reflink, Copy, Failed };
// Gives `to` the content of `from` at the cost of a directory entry where the
// file system allows it: a hard link, else a reflink (a copy-on-write clone),
// else a plain copy, decided per file and silently. An existing `to` is
// replaced whole. Safe only because no file is ever written in place. Only
// a regular file is shared: a link, a FIFO or a device at `from` fails at
// once, without waiting on it.
FileShare linkOrCopyFile(const QString &from, const QString &to);
// Builds the folder tree of `from` under `to` and shares every regular file as
// linkOrCopyFile does. Like copyDir it neither follows nor recreates links:
// below `to` every folder is made and every file linked relative to a
// folder held open, one name at a time, so whatever another program swaps
// for a link meanwhile nothing is made through it, and a folder whose name
// no longer leads to the one that took the files fails the whole.
// The first failure ends it and gives false, with the reason in `error`
// (naming a folder or file that cannot be read). With `take`, a regular file
// whose source path it does not take is left out (asked from several
// threads at once).
// With `seen`, each folder below `from` is told, with its identity, once
// it is held open and before any of its files is looked at (asked from
// several threads at once).
using LinkFilter = std::function<bool(const QString &source)>;
using FolderSeen = std::function<void(const QString &source, const QString &identity)>;
bool linkTree(const QString &from, const QString &to, QString *error = nullptr, const LinkFilter &take = {},
              const FolderSeen &seen = {});
// A folder's or file's identity as held open, its device and inode
// ("2049:1234"); "" when it cannot be looked at.
QString identityOf(int fd);
// Words for a folder found at its name with another identity than the one
// read when the project was opened.
QString replacedFolderText();
// Shares the named files of the folder `folder` of `from`, a folder held
// open as `fromFd`, into the folder of that name in `to`, which must be
// there already, each as linkTree shares a file and with the same checks
// and messages: what linkTree left out, later. Only from the folder of
// `identity` (as linkTree saw it): another one at the name shares nothing.
// A file that fails keeps no other one out; the first failure is the one
// told.
bool linkFilesOf(int fromFd, const QString &from, const QString &to, const QString &folder,
                 const QString &identity, const QStringList &names, QString *error = nullptr);
// Called with each folder linkTree is about to share files into, once it
// holds it open: tests act there as another program would. None by default.
void setHeldFolderHookForTest(std::function<void(const QString &folder)> hook);
// Files below these folders are treated as if their file system refused
// links and reflinks, so they are copied ("/" for every file). For tests and
// benches of the copying path; empty by default.
void setLinksRefusedUnder(const QStringList &folders);

// ---- drawings whose PNG is being written -----------------------------------
void savingAdd(const QString &path);
void savingRemove(const QString &path);
bool savingContains(const QString &path);
// How many writes or jobs hold the path (each add counts once).
int savingCount(const QString &path);
void savingAddAll(const std::vector<QString> &paths);
void savingRemoveAll(const std::vector<QString> &paths);
// A renumbering of a layer folder holds a run of its drawing files at once:
// every file of `folder` (no trailing slash) named by a number from `first`
// to `last` ("0007.png") counts as being saved, as if added one by one.
struct DrawingRun {
  QString folder;
  qint64 first = 0, last = -1;
  bool holds(const QString &path) const;
};
void savingAddRun(const DrawingRun &run);
void savingRemoveRun(const DrawingRun &run);
// The paths held one by one (not through a run) that a run covers.
std::vector<QString> savingPathsIn(const DrawingRun &run);
// The folder and the drawing number of a drawing file's path; false for any
// other file.
bool drawingFileNumber(const QString &path, QStringView *folder, qint64 *number);
bool savingEmpty();
QCoro::Task<void> waitUntilNotSaving(QString path);
QCoro::Task<void> waitUntilNothingSaving();

// ---- ids, names, numbers, colours ------------------------------------------
QString uniqueId();
QString newUntitledName(const QStringList &names);
QString strip(const QString &text);
QString sanitizeFileName(const QString &text);
// The longest name of one entry in a folder, in bytes of its UTF-8 form.
inline constexpr qsizetype kMaxNameBytes = 255;
// The longest start of `name` whose UTF-8 form takes at most `maxBytes`,
// cut between characters, never inside one.
QString fitNameBytes(const QString &name, qsizetype maxBytes);
// `stem` followed by `suffix`, with as much of `stem` as lets the whole stay
// a valid name (kMaxNameBytes): names the program builds from a project's
// name (copies, backups) must not fail where the project's own name did not.
QString nameWithSuffix(const QString &stem, const QString &suffix);
bool containsList(const std::vector<std::vector<qint64>> &lists, const std::vector<qint64> &list);
qint64 stringToInt(const QString &text);
double stringToDouble(const QString &text);
int hundredTo255(int value);
double radians(double degrees);
QString rgbToHex(QRgb colour);
QRgb hexToRgb(const QString &text);
bool isInsideBox(QSizeF size, QPointF point);

// ---- file types --------------------------------------------------------------
const QStringList &imageFormats();
const QStringList &videoFormats();
const QStringList &audioFormats();

}  // namespace zt
