#pragma once

// Keeps the display from blanking while something plays or exports, through
// the desktop's org.freedesktop.ScreenSaver service. Holds are counted, so
// playback and an export can overlap; the inhibit is asked for by the first
// hold and given back by the last release. Without a session bus (or without
// the service) nothing happens. Calls never block the interface: a cookie
// that arrives after the last release is handed straight back.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <optional>

namespace zt {

class DisplayAwake : public QObject {
 public:
  static DisplayAwake &instance();

  void hold(const QString &reason);
  void release();
  int holds() const { return holds_; }
  // Whether the desktop holds an inhibit of ours now.
  bool inhibited() const { return cookie_ != 0; }

  // The bus to talk on (the session bus by default); tests give a private one.
  void setConnection(const QDBusConnection &connection);

 private:
  DisplayAwake() = default;
  QDBusConnection bus() const;
  void unInhibit(uint cookie);
  std::optional<QDBusConnection> connection_;
  int holds_ = 0;
  uint cookie_ = 0;
  bool asking_ = false;
};

}  // namespace zt
