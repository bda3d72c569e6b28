#pragma once

// One running program per user and settings: the first start listens on a
// local socket that only its user can reach; a later start hands it one small
// message and ends. Messages are a line each: "activate" (bring the window
// to the front) or "open" followed by an absolute ".zt" folder on the next
// line: the name's bytes as given, its "%", line feeds and carriage returns
// written as %XX, so any name fits on the line. Connections from another user, longer messages and
// anything else are dropped; an open of a path that is no project is
// refused. Only a few peers are served at once.

#include <QByteArray>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace zt {

class InstanceGuard : public QObject {
 public:
  enum class Start { Listening, HandedOver, Failed };
  explicit InstanceGuard(QString name = serverName());
  ~InstanceGuard() override;

  // Hands `message` to a running instance, or else becomes the one that
  // listens (a socket left by a killed run is removed first).
  Start start(const QByteArray &message);

  // Called with each well-formed message from a peer of the same user.
  std::function<void()> onActivate;
  std::function<void(const QString &project)> onOpen;
  // A well-formed open of an absolute path that is no project folder: not
  // opened, but the user who asked for it is told.
  std::function<void(const QString &path)> onRefused;
  // A well-formed open of a name that is not valid text (UTF-8): no file
  // can be reached by it here, and it is never matched to a look-alike; the
  // text says so, naming it.
  std::function<void(const QString &text)> onNotText;

  static QByteArray activateMessage();
  static QByteArray openMessage(const QString &project);
  // The same for a name given as bytes, which need not be text.
  static QByteArray openBytesMessage(const QByteArray &project);
  // The socket of this user's instance for these settings and temporary
  // folders, in the user's runtime folder.
  static QString serverName();
  QString name() const { return name_; }

 private:
  void accept();
  void handle(const QByteArray &message);
  QString name_;
  std::unique_ptr<QLocalServer> server_;
  int peers_ = 0;  // connections being read
  bool closing_ = false;
};

// Whether `bytes` are valid UTF-8 text, the only names the program can
// reach a file by (a name of other bytes would be read as a look-alike).
bool isText(const QByteArray &bytes);
// What the user is told about a project named by bytes that are not text:
// the name with each byte that is not text written as \xHH.
QString notTextRefusal(const QByteArray &name);

// The uid of the process at the other end of a local socket; -1 when unknown.
long peerUid(qintptr socketDescriptor);

}  // namespace zt
