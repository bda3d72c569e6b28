/*
 * Opens files by name and turns their content into bytes or lines, accepting regular files only.
 * openRegularFile does the checking on the descriptor it has just opened; its QFile overload and
 * readRegularFile build on it, and readTextLinesSkippingBad passes the bytes on to textLines.
 * regularFileSize and isOwnEntry only ask about a name and open nothing. Failures travel as
 * ReadFailure values until readFailureText words them.
 */
#include "utils/BoundedRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDebug>
#include <QFile>
#include <QStringDecoder>
#include <algorithm>
#include <cerrno>

#include "utils/Utils.h"

namespace zt {

namespace {

// Closes on every way out of readRegularFile, the early failures included. A copy would close the
// same descriptor twice.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

qint64 regularFileSize(const QString &path) {
  if (path.isEmpty()) return -1;
  struct stat st {};
  // A link whose target is gone fails here too. An empty regular file gives 0, so callers must
  // test for a negative size, not for zero.
  if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return qint64(st.st_size);
}

bool isOwnEntry(const QString &path) {
  if (path.isEmpty()) return false;
  struct stat st {};
  // lstat looks at the link itself. Folders and other non-links pass, and links among the parent
  // folders are not noticed.
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISLNK(st.st_mode);
}

QStringList readOwnTextFile(const QString &path) {
  if (!isOwnEntry(path)) return {};
  return readTextFile(path);
}

int openRegularFile(const QString &path, ReadFailure *failure, bool followLinks) {
  auto fail = [failure](ReadFailure f) {
    if (failure) *failure = f;
    return -1;
  };
  // Reset first, so a variable reused by the caller does not keep an earlier failure.
  if (failure) *failure = ReadFailure::None;
  if (path.isEmpty()) return fail(ReadFailure::Missing);
  if (unreadable(path)) return fail(ReadFailure::Unreadable);
  // Without O_NONBLOCK, opening a FIFO waits for a writer; the descriptor is
  // looked at before anything is read from it.
  const int fd = ::open(QFile::encodeName(path).constData(),
                        O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (followLinks ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    // With O_NOFOLLOW, open answers ELOOP when the last part of the path is a link. When links are
    // followed it means a loop of links, which falls through to Unreadable.
    if (errno == ELOOP && !followLinks) return fail(ReadFailure::NotRegular);
    return fail(errno == ENOENT || errno == ENOTDIR ? ReadFailure::Missing : ReadFailure::Unreadable);
  }
  struct stat st {};
  const bool looked = ::fstat(fd, &st) == 0;
  if (!looked || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(looked ? ReadFailure::NotRegular : ReadFailure::Unreadable);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

ReadFailure openRegularFile(QFile &file, const QString &path, bool followLinks) {
  ReadFailure failure = ReadFailure::None;
  const int fd = openRegularFile(path, &failure, followLinks);
  if (fd < 0) return failure;
  file.setFileName(path);
  // Until this open succeeds the descriptor still belongs to this function, which therefore closes
  // it on failure.
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return ReadFailure::Unreadable;
  }
  return ReadFailure::None;
}

BoundedRead readRegularFile(const QString &path, qint64 maxBytes) {
  BoundedRead out;
  auto fail = [&out](ReadFailure f) {
    out.bytes.clear();
    out.failure = f;
    return out;
  };
  ReadFailure opened = ReadFailure::None;
  Descriptor d;
  d.fd = openRegularFile(path, &opened);
  if (d.fd < 0) return fail(opened);
  struct stat st {};
  if (::fstat(d.fd, &st) != 0) return fail(ReadFailure::Unreadable);
  if (st.st_size > maxBytes) return fail(ReadFailure::TooLarge);
  // The size may change under us: read at most one byte past the limit.
  const qint64 want = std::max<qint64>(0, std::min<qint64>(maxBytes, st.st_size)) + 1;
  QByteArray bytes;
  // A 10-byte file gets an 11-byte buffer: one read takes the 10, the next has room for one more,
  // returns 0 and ends the loop without growing. Larger files start at 64 KiB.
  bytes.resize(qsizetype(std::min<qint64>(want, 1 << 16)));
  qint64 have = 0;
  for (;;) {
    if (have == bytes.size()) {
      if (have > maxBytes) return fail(ReadFailure::TooLarge);
      // Always leaves room, as have is at most maxBytes here; a read into no space would return 0
      // and pass for the end of the file. A file reporting size 0 but holding data grows from 1
      // byte to 64 KiB, or to the limit plus one.
      bytes.resize(qsizetype(std::min<qint64>(maxBytes + 1, std::max<qint64>(have * 2, 1 << 16))));
    }
    const ssize_t n = ::read(d.fd, bytes.data() + have, size_t(bytes.size() - have));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(ReadFailure::Unreadable);
    }
    if (n == 0) break;
    have += n;
    if (have > maxBytes) return fail(ReadFailure::TooLarge);
  }
  bytes.resize(qsizetype(have));
  out.bytes = std::move(bytes);
  return out;
}

QString readFailureText(ReadFailure failure) {
  switch (failure) {
    case ReadFailure::None:
      return QStringLiteral("read");
    case ReadFailure::Missing:
      return QStringLiteral("missing");
    case ReadFailure::NotRegular:
      return QStringLiteral("not a regular file");
    case ReadFailure::TooLarge:
      return QStringLiteral("too large");
    case ReadFailure::Unreadable:
      return QStringLiteral("cannot be read");
  }
  return {};
}

QStringList textLines(const QByteArray &bytes, bool skipBadLines) {
  QStringList lines;
  qsizetype start = 0;
  const qsizetype n = bytes.size();
  auto take = [&](qsizetype end) {
    // A new stateless decoder for each line makes a character cut off at the line's end an error,
    // instead of carrying it into the next line.
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString line = decoder(QByteArrayView(bytes.constData() + start, end - start));
    if (decoder.hasError()) return false;
    lines.append(std::move(line));
    return true;
  };
  qsizetype i = 0;
  while (i < n) {
    const char c = bytes[i];
    // Bytes of a multi-byte UTF-8 character are all 0x80 or above, so splitting before decoding
    // never cuts through one.
    if (c == '\n' || c == '\r') {
      if (!take(i) && !skipBadLines) return {};
      // In "a\r\nb" the CR at 1 moves i to 3, so no empty line appears between the two.
      i += (c == '\r' && i + 1 < n && bytes[i + 1] == '\n') ? 2 : 1;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < n && !take(n) && !skipBadLines) return {};
  return lines;
}

QStringList readTextLinesSkippingBad(const QString &path, qint64 maxBytes) {
  const BoundedRead read = readRegularFile(path, maxBytes);
  if (!read.ok()) {
    if (read.failure != ReadFailure::Missing)
      qInfo().noquote() << "not read:" << path << "(" + readFailureText(read.failure) + ")";
    return {};
  }
  return textLines(read.bytes, true);
}

}  // namespace zt
