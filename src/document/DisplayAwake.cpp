#include "document/DisplayAwake.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>

namespace zt {

namespace {
int holders = 0;
uint cookie = 0;
bool inhibited = false;

QDBusInterface *screenSaver() {
  static QDBusInterface *iface = [] {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return static_cast<QDBusInterface *>(nullptr);
    return new QDBusInterface(QStringLiteral("org.freedesktop.ScreenSaver"),
                              QStringLiteral("/org/freedesktop/ScreenSaver"),
                              QStringLiteral("org.freedesktop.ScreenSaver"), bus);
  }();
  return iface && iface->isValid() ? iface : nullptr;
}
}  // namespace

void displayAwakeAcquire() {
  if (holders++ > 0) return;
  if (QDBusInterface *s = screenSaver()) {
    QDBusReply<uint> reply = s->call(QStringLiteral("Inhibit"), QStringLiteral("Zeltra"),
                                     QStringLiteral("Exporting or playing an animation"));
    inhibited = reply.isValid();
    if (inhibited) cookie = reply.value();
  }
}

void displayAwakeRelease() {
  if (holders == 0 || --holders > 0) return;
  if (!inhibited) return;
  inhibited = false;
  if (QDBusInterface *s = screenSaver()) s->call(QStringLiteral("UnInhibit"), cookie);
}

int displayAwakeHolders() {
  return holders;
}

}  // namespace zt
