#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>

#include "utils/Utils.h"

// Small file and pixel helpers that tests at several levels build fixtures
// with.
namespace zt::test {

// Writes a file, making its folder; the test fails when it cannot be opened.
inline void put(const QString &path, const QByteArray &bytes) {
  QDir().mkpath(deletingLastPathComponent(path));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// A file's bytes, or "<missing>" when it cannot be read.
inline QByteArray read(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Every file below a folder, by its path inside the folder, with its bytes:
// two snapshots are equal exactly when the folders hold the same files with
// the same contents.
inline std::map<QString, QByteArray> folderBytes(const QString &folder) {
  std::map<QString, QByteArray> files;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    files[QDir(folder).relativeFilePath(path)] = read(path);
  }
  return files;
}

// Every entry below a folder, by its path inside the folder: a file with its
// bytes, a link as the place it points to (never followed). Two snapshots are
// equal exactly when nothing below the folder was made, changed or replaced.
inline std::map<QString, QByteArray> treeBytes(const QString &folder) {
  std::map<QString, QByteArray> all;
  for (const QFileInfo &entry :
       QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
    if (entry.isSymLink())
      all[entry.fileName()] = "link to " + entry.symLinkTarget().toUtf8();
    else if (entry.isDir())
      for (const auto &[name, bytes] : treeBytes(entry.filePath()))
        all[entry.fileName() + "/" + name] = bytes;
    else
      all[entry.fileName()] = read(entry.filePath());
  }
  return all;
}

// The paths whose bytes differ between two snapshots (or that only one
// holds), for a readable failure.
inline QStringList changedFiles(const std::map<QString, QByteArray> &a,
                                const std::map<QString, QByteArray> &b) {
  QStringList changed;
  for (const auto &[path, bytes] : a) {
    auto other = b.find(path);
    if (other == b.end() || other->second != bytes) changed << path;
  }
  for (const auto &[path, bytes] : b)
    if (!a.count(path)) changed << path;
  return changed;
}

// What differs between two snapshots, a line a path: removed, added or
// changed, and for a changed description file (.txt) its text before and
// after.
inline QStringList fileDifferences(const std::map<QString, QByteArray> &a,
                                   const std::map<QString, QByteArray> &b) {
  QStringList out;
  for (const auto &[path, bytes] : a) {
    auto it = b.find(path);
    if (it == b.end())
      out << path + " removed";
    else if (it->second != bytes)
      out << path + " changed" +
                 (path.endsWith(".txt")
                      ? ":\n" + QString::fromUtf8(bytes) + "->\n" + QString::fromUtf8(it->second)
                      : QString());
  }
  for (const auto &[path, bytes] : b)
    if (!a.count(path)) out << path + " added";
  return out;
}

// Where the pixels of exactly that colour are, as "x,y x,y ..." row by row.
inline QString where(const QImage &img, QRgb colour) {
  QStringList at;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (img.pixel(x, y) == colour) at << QString("%1,%2").arg(x).arg(y);
  return at.join(' ');
}

// Makes a file or folder unreadable (mode 000) for the life of the guard.
// Root reads such paths anyway, so when the tests run as root the file
// functions are told to treat the path as unreadable as well; either way
// the code meets the same failed open or listing.
class Unreadable {
 public:
  explicit Unreadable(const QString &path) : path_(path), mode_(QFile::permissions(path)) {
    QFile::setPermissions(path, QFileDevice::Permissions());
    if (::geteuid() == 0 || ::access(QFile::encodeName(path).constData(), R_OK) == 0)
      setUnreadableForTest(
          [p = QDir::cleanPath(path)](const QString &asked) { return QDir::cleanPath(asked) == p; });
  }
  ~Unreadable() {
    setUnreadableForTest(nullptr);
    QFile::setPermissions(path_, mode_);
  }
  Unreadable(const Unreadable &) = delete;
  Unreadable &operator=(const Unreadable &) = delete;

 private:
  QString path_;
  QFileDevice::Permissions mode_;
};

}  // namespace zt::test
