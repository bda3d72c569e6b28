#include "app/InstanceGuard.h"

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

#include "utils/Utils.h"

namespace zt {

namespace {
constexpr int kMaxMessage = 4096;
}

long peerUid(qintptr socketDescriptor) {
  struct ucred cred {};
  socklen_t size = sizeof cred;
  if (getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred)
    return -1;
  return long(cred.uid);
}

QString InstanceGuard::serverName() {
  // Per user (the runtime folder is the user's own) and per settings: a test
  // or a second set of settings runs its own instance.
  const QByteArray key = (libraryFolder() + "\n" + tempFolder()).toUtf8();
  const QString id =
      QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16));
  QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (folder.isEmpty()) folder = QDir::tempPath();
  return folder + "/zeltra-" + QString::number(getuid()) + "-" + id;
}

QByteArray InstanceGuard::activateMessage() {
  return "activate\n";
}

QByteArray InstanceGuard::openMessage(const QString &project) {
  return "open\n" + project.toUtf8() + "\n";
}

InstanceGuard::InstanceGuard(QString name) : name_(std::move(name)) {
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, [this] { accept(); });
}

InstanceGuard::~InstanceGuard() {
  server_.close();
}

InstanceGuard::Start InstanceGuard::start(const QByteArray &message) {
  {
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (socket.waitForConnected(1000)) {
      // Talk only to an instance of our own user.
      if (peerUid(socket.socketDescriptor()) == long(getuid())) {
        socket.write(message);
        socket.flush();
        socket.waitForBytesWritten(2000);
        socket.disconnectFromServer();
        if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(1000);
        return Start::HandedOver;
      }
      return Start::Failed;
    }
  }
  // Nobody answers: a socket file left by a run that was killed.
  QLocalServer::removeServer(name_);
  if (!server_.listen(name_)) {
    qInfo().noquote() << "single instance: cannot listen on" << name_ << server_.errorString();
    return Start::Failed;
  }
  return Start::Listening;
}

void InstanceGuard::accept() {
  while (QLocalSocket *socket = server_.nextPendingConnection()) {
    if (peerUid(socket->socketDescriptor()) != long(getuid())) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    auto buffer = std::make_shared<QByteArray>();
    auto finish = [this, socket, buffer] {
      if (socket->property("handled").toBool()) return;
      socket->setProperty("handled", true);
      if (socket->bytesAvailable() > 0) *buffer += socket->read(kMaxMessage + 1 - buffer->size());
      if (buffer->size() <= kMaxMessage) handle(*buffer);
      socket->deleteLater();
    };
    connect(socket, &QLocalSocket::readyRead, this, [socket, buffer] {
      *buffer += socket->read(kMaxMessage + 1 - buffer->size());
      if (buffer->size() > kMaxMessage) {
        buffer->clear();
        socket->abort();
      }
    });
    connect(socket, &QLocalSocket::disconnected, this, finish);
    // A peer that never hangs up is dropped.
    QTimer::singleShot(5000, socket, [socket] { socket->abort(); });
  }
}

void InstanceGuard::handle(const QByteArray &message) {
  const QList<QByteArray> lines = message.split('\n');
  if (message == activateMessage()) {
    if (onActivate) onActivate();
    return;
  }
  if (lines.size() == 3 && lines[0] == "open" && lines[2].isEmpty()) {
    const QString path = QString::fromUtf8(lines[1]);
    // Only an existing project folder named by its absolute path opens.
    if (QDir::isAbsolutePath(path) && !path.contains(QChar(0))) {
      if (path.endsWith(QLatin1String(".zt"), Qt::CaseInsensitive) && isDirectory(path)) {
        if (onOpen) onOpen(QDir::cleanPath(path));
      } else if (onRefused) {
        onRefused(QDir::cleanPath(path));
      }
      return;
    }
  }
  qInfo().noquote() << "single instance: message dropped";
}

}  // namespace zt
