/*
 * Counts holds and keeps at most one inhibit cookie from the screensaver service. hold() sends the
 * request, the reply handler stores the cookie or returns it, and release() returns a stored one;
 * holds_, cookie_ and asking_ tie the three together.
 */
#include "document/DisplayAwake.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace zt {

namespace {
const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
}  // namespace

DisplayAwake &DisplayAwake::instance() {
  static DisplayAwake *awake = new DisplayAwake;
  return *awake;
}

void DisplayAwake::setConnection(const QDBusConnection &connection) {
  connection_ = connection;
}

QDBusConnection DisplayAwake::bus() const {
  return connection_ ? *connection_ : QDBusConnection::sessionBus();
}

void DisplayAwake::hold(const QString &reason) {
  // The hold is counted even when nothing is sent. After hold, release, hold before the answer
  // arrives, asking_ prevents a second request and the pending cookie serves the new hold.
  if (holds_++ > 0 || cookie_ != 0 || asking_) return;
  QDBusConnection connection = bus();
  if (!connection.isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Inhibit"));
  call << QStringLiteral("Zeltra") << reason;
  asking_ = true;
  auto *watcher = new QDBusPendingCallWatcher(connection.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
    watcher->deleteLater();
    asking_ = false;
    QDBusPendingReply<uint> reply = *watcher;
    if (!reply.isValid()) return;  // no screensaver service: nothing to keep
    const uint cookie = reply.value();
    if (holds_ == 0)
      unInhibit(cookie);  // released while the answer was on its way
    else
      cookie_ = cookie;
  });
}

void DisplayAwake::release() {
  if (holds_ == 0) return;
  // A cookie of 0 means there is nothing to return yet; if a request is still pending, its reply
  // handler sees holds_ at 0 and returns the cookie.
  if (--holds_ > 0 || cookie_ == 0) return;
  const uint cookie = cookie_;
  cookie_ = 0;
  unInhibit(cookie);
}

void DisplayAwake::unInhibit(uint cookie) {
  QDBusConnection connection = bus();
  if (!connection.isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("UnInhibit"));
  call << cookie;
  connection.asyncCall(call);
}

}  // namespace zt
