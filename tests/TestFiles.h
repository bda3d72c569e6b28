#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>
#include <QStringList>
#include <functional>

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
