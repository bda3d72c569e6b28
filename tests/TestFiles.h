#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>
#include <QStringList>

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

}  // namespace zt::test
