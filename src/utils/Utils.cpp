#include "utils/Utils.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QUuid>
#include <QtGlobal>
#include <cmath>
#include <qcoro/qcorotimer.h>

using namespace std::chrono_literals;

namespace zt {

QString combinePath(const QString &first, const QString &second) {
  if (first.isEmpty()) return second;
  QString joined = first + "/" + second;
  joined.replace('\\', '/');
  const bool absolute = joined.startsWith('/');
  QStringList out;
  for (const QString &seg : joined.split('/', Qt::SkipEmptyParts)) {
    if (seg == ".") continue;
    if (seg == "..") {
      if (!out.isEmpty() && out.last() != "..") {
        out.removeLast();
        continue;
      }
      if (absolute) continue;  // nothing above the root
    }
    out.append(seg);
  }
  QString result = out.join('/');
  return absolute ? "/" + result : result;
}

QString padNumber(qint64 n, int width) {
  QString s = QString::number(n);
  if (n < 0) return "-" + QString::number(-n).rightJustified(width - 1, '0');
  return s.rightJustified(width, '0');  // rightJustified never cuts without truncate=true
}

static int lastSeparatorEnd(const QString &p, int &end) {
  end = p.size();
  while (end > 0 && (p[end - 1] == '/' || p[end - 1] == '\\')) --end;
  int i = end - 1;
  while (i >= 0 && p[i] != '/' && p[i] != '\\') --i;
  return i;  // index of the separator before the last component, or -1
}

QString lastPathComponent(const QString &path) {
  int end;
  int sep = lastSeparatorEnd(path, end);
  return path.mid(sep + 1, end - sep - 1);
}

QString deletingLastPathComponent(const QString &path) {
  int end;
  int sep = lastSeparatorEnd(path, end);
  if (sep < 0) return QString();
  if (sep == 0) return path.left(1);  // a file directly in the root keeps the root
  int cut = sep;
  while (cut > 0 && (path[cut - 1] == '/' || path[cut - 1] == '\\')) --cut;
  if (cut == 0) return path.left(1);
  return path.left(cut);
}

QString pathExtension(const QString &path) {
  const QString name = lastPathComponent(path);
  int dot = name.lastIndexOf('.');
  if (dot <= 0) return QString();
  return name.mid(dot);
}

QString deletingPathExtension(const QString &path) {
  const QString ext = pathExtension(path);
  if (ext.isEmpty()) return path;
  int end;
  lastSeparatorEnd(path, end);
  return path.left(end - ext.size());
}

static QString envOr(const char *name, const char *xdgName, const QString &xdgFallback) {
  QString v = qEnvironmentVariable(name);
  if (!v.isEmpty()) return v;
  v = qEnvironmentVariable(xdgName);
  if (!v.isEmpty()) return v;
  return combinePath(QDir::homePath(), xdgFallback);
}

QString tempFolder() {
  return combinePath(combinePath(envOr("LOCALAPPDATA", "XDG_DATA_HOME", ".local/share"), "Zeltra"), "temp");
}

QString libraryFolder() { return combinePath(envOr("APPDATA", "XDG_CONFIG_HOME", ".config"), "Zeltra"); }

QString getTempDirectory() {
  QString t = tempFolder();
  qInfo().noquote() << t;
  return t;
}

QString getLibrary() { return libraryFolder(); }

QString getWorkingPathOfProject(const QString &id) {
  QString p = combinePath(tempFolder(), id);
  createDir(p);
  return p;
}

bool fileExists(const QString &path) { return QFileInfo::exists(path) || QFileInfo(path).isSymLink(); }

bool isDirectory(const QString &path) { return QFileInfo(path).isDir(); }

bool createDir(const QString &path) {
  if (QFileInfo(path).isDir()) return true;
  if (!QDir().mkpath(path)) {
    qInfo().noquote() << "cannot create folder" << path;
    return false;
  }
  return true;
}

QStringList contentsOfDir(const QString &path) {
  QDir dir(path);
  if (!dir.exists()) return {};
  QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
    return QString::compare(a, b, Qt::CaseSensitive) < 0;
  });
  return names;
}

QStringList readTextFile(const QString &path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = f.readAll();
  auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
  QString text = decoder(bytes);
  if (decoder.hasError()) return {};
  text.replace("\r\n", "\n");
  text.replace('\r', '\n');
  QStringList lines = text.split('\n');
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

// Both go through replaceFile: a description file is never changed in place.
bool writeTextFile(const QString &path, const QString &text) { return replaceFile(path, text.toUtf8()); }

bool writeTextFileAtomic(const QString &path, const QString &text) { return writeTextFile(path, text); }

// ---- saving ----------------------------------------------------------------

static QStringList &savingList() {
  static QStringList list;
  return list;
}

void savingAdd(const QString &path) { savingList().append(path); }
void savingRemove(const QString &path) { savingList().removeOne(path); }
bool savingContains(const QString &path) { return savingList().contains(path); }
bool savingEmpty() { return savingList().isEmpty(); }

QCoro::Task<void> waitUntilNotSaving(QString path) {
  while (savingContains(path)) co_await QCoro::sleepFor(10ms);
}

QCoro::Task<void> waitUntilNothingSaving() {
  while (!savingEmpty()) co_await QCoro::sleepFor(10ms);
}

static QCoro::Task<void> waitForBoth(const QString &a, const QString &b) {
  for (;;) {
    if (savingContains(a) || savingContains(b)) {
      co_await QCoro::sleepFor(10ms);
      continue;
    }
    co_return;
  }
}

bool deleteFileOrDirSync(const QString &path) {
  QFileInfo info(path);
  if (info.isDir() && !info.isSymLink()) return QDir(path).removeRecursively();
  if (info.exists() || info.isSymLink()) return QFile::remove(path);
  return true;
}

QCoro::Task<void> deleteFileOrDir(QString path) {
  co_await waitUntilNotSaving(path);
  qInfo().noquote() << "delete" << path;
  deleteFileOrDirSync(path);
}

static bool copyFileSync(const QString &from, const QString &to) {
  if (QFileInfo(to).isFile()) QFile::remove(to);
  QFile src(from);
  if (!src.copy(to)) {
    qInfo().noquote() << "copy failed" << from << "->" << to << src.errorString();
    return false;
  }
  return true;
}

QCoro::Task<bool> copyFile(QString from, QString to) {
  co_await waitForBoth(from, to);
  co_return copyFileSync(from, to);
}

QCoro::Task<bool> moveFile(QString from, QString to) {
  co_await waitForBoth(from, to);
  if (QFileInfo(to).isFile() && QFileInfo(from).exists()) QFile::remove(to);
  if (!QFile::rename(from, to)) {
    qInfo().noquote() << "move failed" << from << "->" << to;
    co_return false;
  }
  co_return true;
}

QCoro::Task<bool> moveDir(QString from, QString to) {
  co_await waitForBoth(from, to);
  QFileInfo target(to);
  if (target.isDir() && QDir(to).isEmpty()) QDir().rmdir(to);
  if (!QDir().rename(from, to)) {
    qInfo().noquote() << "move failed" << from << "->" << to;
    co_return false;
  }
  co_return true;
}

bool copyDirSync(const QString &from, const QString &to) {
  if (!createDir(to)) return false;
  QDir src(from);
  if (!src.exists()) {
    qInfo().noquote() << "copy failed: no folder" << from;
    return false;
  }
  const auto entries = src.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                         QDir::Name);
  for (const QFileInfo &e : entries) {
    if (e.isSymLink()) continue;  // never follow or recreate links
    const QString target = combinePath(to, e.fileName());
    if (e.isDir()) {
      if (!copyDirSync(e.filePath(), target)) return false;
    } else if (e.isFile()) {
      if (!copyFileSync(e.filePath(), target)) return false;
    }
  }
  return true;
}

QCoro::Task<bool> copyDir(QString from, QString to) { co_return copyDirSync(from, to); }

// ---- ids, names, numbers ---------------------------------------------------

QString uniqueId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(); }

QString newUntitledName(const QStringList &names) {
  if (!names.contains("Untitled")) return "Untitled";
  for (int i = 2;; ++i) {
    QString n = "Untitled " + QString::number(i);
    if (!names.contains(n)) return n;
  }
}

QString strip(const QString &text) {
  int b = 0, e = text.size();
  while (b < e && text[b] == '.') ++b;
  while (e > b && text[e - 1] == '.') --e;
  return text.mid(b, e - b).trimmed();
}

QString sanitizeFileName(const QString &text) {
  static const QString banned = QStringLiteral("|\\?*<\":>+[]/'");
  QString out;
  out.reserve(text.size());
  for (QChar c : text)
    if (!banned.contains(c)) out.append(c);
  return strip(out);
}

bool containsList(const std::vector<std::vector<qint64>> &lists, const std::vector<qint64> &list) {
  for (const auto &l : lists)
    if (l == list) return true;
  return false;
}

qint64 stringToInt(const QString &text) {
  QString t = text.trimmed();
  bool neg = false;
  if (t.startsWith('-') || t.startsWith('+')) {
    neg = t.startsWith('-');
    t = t.mid(1);
  }
  bool ok = false;
  qint64 v;
  if (t.startsWith("0x") || t.startsWith("0X"))
    v = static_cast<qint64>(t.mid(2).toULongLong(&ok, 16));
  else {
    for (QChar c : t)
      if (!c.isDigit()) return 0;
    v = t.toLongLong(&ok, 10);
  }
  if (!ok) return 0;
  return neg ? -v : v;
}

double stringToDouble(const QString &text) {
  bool ok = false;
  double v = text.trimmed().toDouble(&ok);
  return ok ? v : 0.0;
}

int hundredTo255(int value) { return static_cast<int>(std::round(value * 2.55)); }

double radians(double degrees) { return degrees * M_PI / 180.0; }

QString rgbToHex(QRgb colour) {
  return QString("%1%2%3")
      .arg(qRed(colour), 2, 16, QChar('0'))
      .arg(qGreen(colour), 2, 16, QChar('0'))
      .arg(qBlue(colour), 2, 16, QChar('0'))
      .toUpper();
}

QRgb hexToRgb(const QString &text) {
  QString digits;
  if (text.size() == 6)
    digits = "ff" + text;
  else if (text.size() == 8)
    digits = text;
  else
    return 0xFF000000;
  bool ok = false;
  quint64 v = digits.toULongLong(&ok, 16);
  if (!ok) return 0xFF000000;
  for (QChar c : text)
    if (!isxdigit(c.toLatin1())) return 0xFF000000;
  return static_cast<QRgb>(v);
}

bool isInsideBox(QSizeF size, QPointF p) {
  return p.x() >= 0 && p.x() <= size.width() && p.y() >= 0 && p.y() <= size.height();
}

const QStringList &imageFormats() {
  static const QStringList l = {"png", "jpg", "jpeg", "bmp", "gif", "webp", "tiff", "tif", "psd", "heif", "heic"};
  return l;
}
const QStringList &videoFormats() {
  static const QStringList l = {"mov", "mp4", "m4v"};
  return l;
}
const QStringList &audioFormats() {
  static const QStringList l = {"wav", "mp3", "aif", "aiff", "m4a"};
  return l;
}

}  // namespace zt
