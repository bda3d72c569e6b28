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
// An open message carries one path, escaped (at most three bytes for each
// byte of a path no longer than the system allows).
constexpr int kMaxMessage = 16384;
// Peers served at once, and connections the server holds before it takes
// them: the rest wait in the system's queue until a place is free, or are
// refused there. A peer that floods the socket costs this much and no more.
constexpr int kMaxPeers = 8;

// A path is one line of the message: the bytes that would end the line, and
// the escape character itself, are written as %XX.
QByteArray escapedPath(const QByteArray &path) {
  QByteArray out;
  for (const char c : path) {
    if (c == '%' || c == '\n' || c == '\r')
      out += '%' + QByteArray::number(uchar(c), 16).rightJustified(2, '0').toUpper();
    else
      out += c;
  }
  return out;
}
}  // namespace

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
  const QByteArray key = (libraryFolder() + "\n" + sharedTempFolder()).toUtf8();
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
  return openBytesMessage(project.toUtf8());
}

QByteArray InstanceGuard::openBytesMessage(const QByteArray &project) {
  return "open\n" + escapedPath(project) + "\n";
}

bool isText(const QByteArray &bytes) {
  // Decoding replaces what is not UTF-8 (and nothing else), so only text
  // comes back byte for byte.
  return QString::fromUtf8(bytes).toUtf8() == bytes;
}

QString notTextRefusal(const QByteArray &name) {
  QString shown;
  for (qsizetype i = 0; i < name.size();) {
    // The longest piece from here that is text, else one byte written out.
    qsizetype n = 4;
    while (n > 0 && (i + n > name.size() || !isText(name.mid(i, n)))) --n;
    if (n > 0) {
      shown += QString::fromUtf8(name.mid(i, n));
      i += n;
    } else {
      shown += QStringLiteral("\\x") +
               QString::number(uchar(name[i]), 16).rightJustified(2, QLatin1Char('0')).toUpper();
      ++i;
    }
  }
  return QStringLiteral(
             "This name is not valid text, so no project was opened by it (a name of other bytes "
             "is never taken for one that looks alike). Rename it and open it again.\n\n") +
         shown;
}

namespace {
// Drops a connection from another user as it comes in, before it waits in
// the queue: by the time it is taken from there the peer may have hung up,
// and who it was could no longer be asked.
class OwnUserServer : public QLocalServer {
 protected:
  void incomingConnection(quintptr descriptor) override {
    if (peerUid(qintptr(descriptor)) != long(getuid())) {
      ::close(int(descriptor));
      return;
    }
    QLocalServer::incomingConnection(descriptor);
  }
};
}  // namespace

InstanceGuard::InstanceGuard(QString name)
    : name_(std::move(name)), server_(std::make_unique<OwnUserServer>()) {
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  server_->setMaxPendingConnections(kMaxPeers);
  connect(server_.get(), &QLocalServer::newConnection, this, [this] { accept(); });
}

InstanceGuard::~InstanceGuard() {
  closing_ = true;
  server_->close();
}

InstanceGuard::Start InstanceGuard::start(const QByteArray &message) {
  {
    QLocalSocket socket;
    socket.connectToServer(name_);
    const bool connected = socket.waitForConnected(1000);
    if (connected) {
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
    // A running instance whose queue is full (another program floods it)
    // keeps its socket: taking it over would make this a second instance
    // that shares the temporary folder. This start then runs on its own.
    if (socket.error() != QLocalSocket::ServerNotFoundError &&
        socket.error() != QLocalSocket::ConnectionRefusedError) {
      qInfo().noquote() << "single instance: the running instance does not answer:" << socket.errorString();
      return Start::Failed;
    }
  }
  // Nobody answers: a socket file left by a run that was killed.
  QLocalServer::removeServer(name_);
  if (!server_->listen(name_)) {
    qInfo().noquote() << "single instance: cannot listen on" << name_ << server_->errorString();
    return Start::Failed;
  }
  return Start::Listening;
}

void InstanceGuard::accept() {
  // Connections beyond the peers served at once stay queued until one of
  // those ends.
  while (peers_ < kMaxPeers) {
    QLocalSocket *socket = server_->nextPendingConnection();
    if (!socket) break;
    ++peers_;
    connect(socket, &QObject::destroyed, this, [this] {
      --peers_;
      if (!closing_) accept();
    });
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
    // A peer that never hangs up is dropped (and its place freed).
    QTimer::singleShot(5000, socket, [socket] {
      socket->abort();
      socket->deleteLater();
    });
    // A peer that said its piece and hung up while it waited in the queue
    // has nothing more to signal: what it sent is in the socket's buffer.
    if (socket->state() != QLocalSocket::ConnectedState) finish();
  }
}

void InstanceGuard::handle(const QByteArray &message) {
  const QList<QByteArray> lines = message.split('\n');
  if (message == activateMessage()) {
    if (onActivate) onActivate();
    return;
  }
  if (lines.size() == 3 && lines[0] == "open" && lines[2].isEmpty()) {
    const QByteArray bytes = QByteArray::fromPercentEncoding(lines[1]);
    if (!isText(bytes)) {
      if (bytes.startsWith('/') && !bytes.contains('\0') && onNotText) onNotText(notTextRefusal(bytes));
      return;
    }
    const QString path = QString::fromUtf8(bytes);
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
