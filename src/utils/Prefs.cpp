#include "utils/Prefs.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <optional>

#include "utils/BoundedRead.h"
#include "utils/PrefRanges.h"
#include "utils/RenameAside.h"
#include "utils/Utils.h"

namespace zt {

namespace {

// Each value is stored as {"<kind>": value}, so an integer and a real keep
// their kinds across a save and a load.
struct Store {
  QJsonObject values;
  bool loaded = false;
  bool writable = true;
  // The file on disk could not be used; it is set aside before the first
  // write replaces it, so whatever it held can still be recovered by hand.
  bool damaged = false;
  // Told that the file can be neither read nor set aside: every write
  // finds it so again, and once a run is enough to know.
  bool toldNotKept = false;
};

Store &store() {
  static Store s;
  if (!s.loaded) {
    s.loaded = true;
    s.damaged = false;
    s.toldNotKept = false;
    const QString path = prefsFilePath();
    const BoundedRead read = readRegularFile(path, readLimit::settingsFile);
    if (read.ok()) {
      QJsonParseError error{};
      const QJsonDocument doc = QJsonDocument::fromJson(read.bytes, &error);
      if (doc.isObject()) {
        s.values = doc.object();
      } else {
        s.damaged = true;
        qInfo().noquote() << "preferences not usable:" << path << error.errorString();
      }
    } else if (read.failure != ReadFailure::Missing) {
      s.damaged = true;
      qInfo().noquote() << "preferences not read:" << path << "(" + readFailureText(read.failure) + ")";
    }
  }
  return s;
}

std::optional<std::pair<QString, QJsonValue>> stored(const QString &key) {
  const QJsonValue v = store().values.value(key);
  if (!v.isObject()) return std::nullopt;
  const QJsonObject o = v.toObject();
  if (o.size() != 1) return std::nullopt;
  return std::make_pair(o.begin().key(), o.begin().value());
}

std::function<void(const QString &)> &noticeHandler() {
  static std::function<void(const QString &)> handler;
  return handler;
}

void writeFile() {
  const QString path = prefsFilePath();
  createDir(deletingLastPathComponent(path));
  Store &s = store();
  if (s.damaged) {
    // Renamed, not copied: a rename keeps any content whole and never reads
    // what may be a FIFO or an endless file.
    // Beside any copy set aside by an earlier run, which stays.
    if (fileExists(path)) {
      QString aside = renameAside(path, damagedPrefsPath());
      // Every usual name taken (by earlier runs, or by hand): a name of this
      // moment, so the settings still start again rather than be lost at
      // every run.
      const bool stamped = aside.isEmpty();
      if (stamped)
        aside =
            renameAside(path, damagedPrefsPath() + "-" +
                                  QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
      if (aside.isEmpty()) {
        if (s.toldNotKept) return;
        s.toldNotKept = true;
        const QString text = "The settings file " + path +
                             " could not be read, nor set aside: the settings of this run will not be kept.";
        qInfo().noquote() << text;
        if (noticeHandler()) noticeHandler()(text);
        return;
      }
      qInfo().noquote() << "unusable preferences kept as" << aside;
      if (stamped && noticeHandler())
        noticeHandler()("The settings file could not be read and was set aside as " + aside +
                        ", since the usual names for set-aside settings are all taken. The settings "
                        "start again from their defaults.");
    }
    s.damaged = false;
  }
  if (!replaceFile(path, QJsonDocument(store().values).toJson(QJsonDocument::Compact)))
    qInfo().noquote() << "cannot write preferences" << path;
}

}  // namespace

QString prefsFilePath() {
  return combinePath(libraryFolder(), "preferences.json");
}
void setPrefsNoticeHandler(std::function<void(const QString &)> handler) {
  noticeHandler() = std::move(handler);
}

QString damagedPrefsPath() {
  return prefsFilePath() + QStringLiteral(".bad");
}

void reloadPrefs() {
  Store &s = store();
  s.values = {};
  s.loaded = false;
  store();
}

qint64 getPrefs(const QString &key, qint64 def) {
  auto s = stored(key);
  if (!s) return def;
  if (s->first != "int" && s->first != "real") return def;
  // A number no 64-bit integer holds reads as absent; casting it would be
  // undefined.
  double d = std::trunc(s->second.toDouble());
  if (!std::isfinite(d)) return def;
  // Held to what the program's controls offer for the key.
  const PrefRange *range = prefRange(key);
  // A choice among a few numbers is one of them or none.
  if (range && !range->only.empty()) {
    for (const qint64 choice : range->only)
      if (double(choice) == d) return choice;
    return def;
  }
  if (range) d = std::clamp(d, std::ceil(range->min), std::floor(range->max));
  if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return def;
  return static_cast<qint64>(d);
}

double getPrefs(const QString &key, double def) {
  auto s = stored(key);
  if (!s) return def;
  if (s->first != "real" && s->first != "int") return def;
  const double v = s->second.toDouble();
  const PrefRange *range = prefRange(key);
  if (!range) return v;
  if (!std::isfinite(v)) return def;
  return std::clamp(v, range->min, range->max);
}

bool getPrefs(const QString &key, bool def) {
  auto s = stored(key);
  if (!s || s->first != "bool" || !s->second.isBool()) return def;
  return s->second.toBool();
}

QString getPrefs(const QString &key, const QString &def) {
  auto s = stored(key);
  if (!s || s->first != "string" || !s->second.isString()) return def;
  return s->second.toString();
}

QStringList getPrefs(const QString &key, const QStringList &def) {
  auto s = stored(key);
  if (!s || s->first != "strings" || !s->second.isArray()) return def;
  QStringList out;
  for (const QJsonValue &v : s->second.toArray()) out.append(v.toString());
  return out;
}

void savePrefsNow(const std::vector<std::pair<QString, PrefValue>> &pairs) {
  if (!store().writable) return;
  for (const auto &[key, value] : pairs) {
    QJsonObject o;
    std::visit(
        [&](const auto &v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, qint64>)
            o.insert("int", QJsonValue(static_cast<double>(v)));
          else if constexpr (std::is_same_v<T, double>)
            o.insert("real", std::isfinite(v) ? QJsonValue(v) : QJsonValue(0.0));
          else if constexpr (std::is_same_v<T, bool>)
            o.insert("bool", v);
          else if constexpr (std::is_same_v<T, QString>)
            o.insert("string", v);
          else
            o.insert("strings", QJsonArray::fromStringList(v));
        },
        value.value());
    store().values.insert(key, o);
  }
  writeFile();
}

QCoro::Task<void> savePrefs(std::vector<std::pair<QString, PrefValue>> pairs) {
  savePrefsNow(pairs);
  co_return;
}

bool prefsWritable() {
  return store().writable;
}
void setPrefsWritable(bool writable) {
  store().writable = writable;
}

}  // namespace zt
