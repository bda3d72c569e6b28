#pragma once

#include <QColor>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <functional>
#include <qcoro/qcorotask.h>
#include <vector>

namespace zt {

// ---- paths -----------------------------------------------------------------
// Every path is built through combinePath, so one file is always the same
// text and the `saving` list can be searched by exact comparison.
QString combinePath(const QString &first, const QString &second);
QString padNumber(qint64 n, int width);
QString pathExtension(const QString &path);             // ".png", or ""
QString lastPathComponent(const QString &path);
QString deletingLastPathComponent(const QString &path);
QString deletingPathExtension(const QString &path);

// ---- the application's two folders ----------------------------------------
// Temporary folder: $LOCALAPPDATA/Zeltra/temp, else $XDG_DATA_HOME/Zeltra/temp.
// Settings folder:  $APPDATA/Zeltra, else $XDG_CONFIG_HOME/Zeltra.
// Both are read from the environment at every call, so tests can move them.
QString tempFolder();
QString libraryFolder();
QString getTempDirectory();  // computes, prints and returns tempFolder()
QString getLibrary();
// A working-copy folder under the temporary folder, created before returning.
QString getWorkingPathOfProject(const QString &id);

// ---- files and folders -----------------------------------------------------
bool fileExists(const QString &path);
bool isDirectory(const QString &path);
bool createDir(const QString &path);
QStringList contentsOfDir(const QString &path);  // sorted by code point; empty on error
QStringList readTextFile(const QString &path);   // lines; empty on any error
bool writeTextFile(const QString &path, const QString &text);
// Writes next to the target and renames over it, so a crash never leaves a
// truncated file behind.
bool writeTextFileAtomic(const QString &path, const QString &text);

// The names in a folder, unsorted; false (and why in `error`) when the folder
// cannot be listed, so an unreadable folder is never mistaken for an empty one.
bool listFolder(const QString &path, QStringList &names, QString *error = nullptr);

// Tests that run as root, which reads any file whatever its mode, name here
// the paths that must behave as unreadable; none by default.
void setUnreadableForTest(std::function<bool(const QString &path)> unreadable);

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

// ---- drawings whose PNG is being written -----------------------------------
void savingAdd(const QString &path);
void savingRemove(const QString &path);
bool savingContains(const QString &path);
bool savingEmpty();
QCoro::Task<void> waitUntilNotSaving(QString path);
QCoro::Task<void> waitUntilNothingSaving();

// ---- ids, names, numbers, colours ------------------------------------------
QString uniqueId();
QString newUntitledName(const QStringList &names);
QString strip(const QString &text);
QString sanitizeFileName(const QString &text);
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
