#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <functional>
#include <initializer_list>
#include <utility>
#include <variant>

namespace zt {

// One value of the preference store. Integers and reals are different kinds.
class PrefValue {
 public:
  PrefValue(int v) : v_(qint64(v)) {}
  PrefValue(qint64 v) : v_(v) {}
  PrefValue(double v) : v_(v) {}
  PrefValue(bool v) : v_(v) {}
  PrefValue(const char *v) : v_(QString::fromUtf8(v)) {}
  PrefValue(const QString &v) : v_(v) {}
  PrefValue(const QStringList &v) : v_(v) {}
  const std::variant<qint64, double, bool, QString, QStringList> &value() const { return v_; }

 private:
  std::variant<qint64, double, bool, QString, QStringList> v_;
};

// The typed preference store: one JSON file in the settings folder, read once
// and written atomically after each change. A value stored with another kind
// reads as the default.
qint64 getPrefs(const QString &key, qint64 def);
inline int getPrefs(const QString &key, int def) {
  return static_cast<int>(getPrefs(key, qint64(def)));
}
double getPrefs(const QString &key, double def);
bool getPrefs(const QString &key, bool def);
QString getPrefs(const QString &key, const QString &def);
inline QString getPrefs(const QString &key, const char *def) {
  return getPrefs(key, QString::fromUtf8(def));
}
QStringList getPrefs(const QString &key, const QStringList &def);

QCoro::Task<void> savePrefs(std::vector<std::pair<QString, PrefValue>> pairs);
void savePrefsNow(const std::vector<std::pair<QString, PrefValue>> &pairs);

// While false, savePrefs writes nothing (a screen filling its controls).
bool prefsWritable();
void setPrefsWritable(bool writable);

// Switches preference writes off for its lifetime and puts the former state
// back on every way out, a thrown error included; otherwise one failed
// restore would drop every later preference write.
class PrefsWriteBlock {
 public:
  PrefsWriteBlock() : was_(prefsWritable()) { setPrefsWritable(false); }
  ~PrefsWriteBlock() { setPrefsWritable(was_); }
  PrefsWriteBlock(const PrefsWriteBlock &) = delete;
  PrefsWriteBlock &operator=(const PrefsWriteBlock &) = delete;

 private:
  bool was_;
};

// The store's file; reloadPrefs() rereads it (tests move the settings folder).
QString prefsFilePath();
// Where a store file that could not be used is moved before it is replaced:
// this name, or with ".2", ".3"... after it; when every one of those is
// taken, this name with "-" and the local date and time after it.
QString damagedPrefsPath();
// Told when an unusable store file had to go under a time-stamped name, or
// could not be set aside at all; the text is for the artist. Runs on the
// thread that wrote the settings.
void setPrefsNoticeHandler(std::function<void(const QString &)> handler);
void reloadPrefs();

}  // namespace zt
