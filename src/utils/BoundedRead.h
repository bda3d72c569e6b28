#pragma once

// Reading files that come from outside the program (settings, project text
// files, pictures, imports). A name may stand for a FIFO, a device or a link
// to an endless file: opening the first blocks until a writer comes, reading
// the others never ends or fills memory. Only regular files are read here,
// and never more than a limit that fits the kind of file.

#include <QByteArray>
#include <QString>
#include <QStringList>

class QFile;

namespace zt {

// Upper bounds on what one read takes, by kind of file.
namespace readLimit {
// preferences.json, recentFiles, customHotkeys.txt, the earlier settings,
// preset files: a few kilobytes each in real use.
inline constexpr qint64 settingsFile = 4 * 1024 * 1024;
// A project's text files (data.txt, layerData.txt, camera.txt, labels).
inline constexpr qint64 projectText = 64 * 1024 * 1024;
// One picture file: a drawing, a frame of a sequence, an imported image.
inline constexpr qint64 picture = 512 * 1024 * 1024;
}  // namespace readLimit

enum class ReadFailure { None, Missing, NotRegular, TooLarge, Unreadable };

struct BoundedRead {
  QByteArray bytes;
  ReadFailure failure = ReadFailure::None;
  bool ok() const { return failure == ReadFailure::None; }
};

// Every read of a file the program does not fully own (the working copy,
// undo backups, a project's files, imports) opens it here. The file is
// opened without waiting (O_NONBLOCK: a FIFO does not wait for a writer)
// and looked at through the descriptor itself, so what is read is what was
// checked even when another program swaps the name meanwhile: anything but
// a regular file (a FIFO, a device, a socket, and with `followLinks` false
// a link) is refused as NotRegular. The descriptor reads blocking again
// (a regular file never waits long) and is closed on exec; -1 on failure,
// with why in `failure`.
int openRegularFile(const QString &path, ReadFailure *failure = nullptr, bool followLinks = true);
// The same, handed to `file`, which then owns it (the file's name is set
// for messages). None when it is open.
ReadFailure openRegularFile(QFile &file, const QString &path, bool followLinks = true);

// The whole content of the regular file at `path` (a link is followed to
// what it names, which must be a regular file too), when it holds at most
// `maxBytes`. Never blocks on a FIFO and never reads past the limit, also
// when the file grows while it is read.
BoundedRead readRegularFile(const QString &path, qint64 maxBytes);
// The size of the regular file `path` names (following links), asked
// without opening it; -1 for anything else.
qint64 regularFileSize(const QString &path);
inline bool isRegularFile(const QString &path) {
  return regularFileSize(path) >= 0;
}
// A regular file of at most `maxBytes`: what a reader that opens the file
// itself (an image reader) checks first.
inline bool fitsReadLimit(const QString &path, qint64 maxBytes) {
  const qint64 size = regularFileSize(path);
  return size >= 0 && size <= maxBytes;
}
// Whether `path` is an entry of its folder itself, not a link that may
// point anywhere.
bool isOwnEntry(const QString &path);
// The lines of a project's text file that is really in its folder (a link
// reads as missing), within the project text limit.
QStringList readOwnTextFile(const QString &path);
// Words for a failed read, for messages and the console.
QString readFailureText(ReadFailure failure);

// Lines of UTF-8 text ending at LF, CR or CRLF (line ends not kept; no empty
// last line for a final line end). With `skipBadLines`, a line that is not
// valid UTF-8 is left out and the others are kept; without, any invalid
// byte gives no lines at all.
QStringList textLines(const QByteArray &bytes, bool skipBadLines);
// The lines of a regular file of at most `maxBytes`, bad lines left out;
// empty when the file cannot be read.
QStringList readTextLinesSkippingBad(const QString &path, qint64 maxBytes);

}  // namespace zt
