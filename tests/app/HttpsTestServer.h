#pragma once

// A small HTTPS server on 127.0.0.1 for the tests of what the program
// fetches: answers by path (a status and body, an answer that never comes,
// a body without a stated length), and the paths it was asked for. Its
// certificate is made with openssl for this test run and trusted through
// SSL_CERT_FILE, which the program reads at its first fetch; nothing of the
// machine's own trust changes. A plain HTTP server beside it only counts
// connections, for the tests that must never reach it.

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include "TestSupport.h"

namespace zt::apptest {

struct TestCertificate {
  QString certFile, keyFile;
  bool ok = false;
};

// Made once per test program: the program keeps the authorities it read at
// its first fetch.
inline const TestCertificate &testCertificate() {
  static TestCertificate made = [] {
    TestCertificate c;
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty()) return c;
    const QString dir = test::freshDir(QStringLiteral("tls"));
    c.certFile = dir + QStringLiteral("/cert.pem");
    c.keyFile = dir + QStringLiteral("/key.pem");
    QProcess p;
    p.start(openssl,
            {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", c.keyFile, "-out", c.certFile,
             "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return c;
    c.ok = QFile::exists(c.certFile) && QFile::exists(c.keyFile);
    if (c.ok) qputenv("SSL_CERT_FILE", c.certFile.toUtf8());
    return c;
  }();
  return made;
}

class HttpsTestServer : public QObject {
 public:
  struct Answer {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "text/html; charset=utf-8";
    bool never = false;          // take the request and never answer
    bool withoutLength = false;  // no Content-Length: the body ends with the connection
  };

  bool start() {
    const TestCertificate &cert = testCertificate();
    if (!cert.ok) return false;
    QFile certFile(cert.certFile), keyFile(cert.keyFile);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) return false;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(certFile.readAll(), QSsl::Pem));
    config.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa, QSsl::Pem));
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    server_.setSslConfiguration(config);
    connect(&server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
      while (QTcpSocket *socket = server_.nextPendingConnection()) serve(socket);
    });
    connect(&plain_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket *socket = plain_.nextPendingConnection()) {
        ++plainConnections;
        socket->deleteLater();
      }
    });
    return server_.listen(QHostAddress::LocalHost) && plain_.listen(QHostAddress::LocalHost);
  }
  // "https://127.0.0.1:PORT/"
  QString base() const { return QStringLiteral("https://127.0.0.1:%1/").arg(server_.serverPort()); }
  QString plainBase() const { return QStringLiteral("http://127.0.0.1:%1/").arg(plain_.serverPort()); }

  QMap<QString, Answer> answers;  // by path: "/message.html"
  QStringList asked;              // the paths asked for, in order
  int plainConnections = 0;

 private:
  void serve(QTcpSocket *socket) {
    auto *buffer = new QByteArray;
    connect(socket, &QObject::destroyed, [buffer] { delete buffer; });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
      buffer->append(socket->readAll());
      if (!buffer->contains("\r\n\r\n")) return;
      const QList<QByteArray> request = buffer->left(buffer->indexOf("\r\n")).split(' ');
      buffer->clear();
      const QString path = request.size() > 1 ? QString::fromUtf8(request[1]) : QString();
      asked << path;
      const Answer answer = answers.value(path, Answer{404, "not here", "text/plain", false, false});
      if (answer.never) return;
      QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) +
                        " X\r\nContent-Type: " + answer.contentType + "\r\nConnection: close\r\n";
      if (!answer.withoutLength) head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
      socket->write(head + "\r\n" + answer.body);
      socket->disconnectFromHost();
    });
  }
  QSslServer server_;
  QTcpServer plain_;
};

// A stand-in for the desktop's opener: an "xdg-open" first on PATH that
// writes each address it is given as a line of a file.
struct RecordingOpener {
  QString log;
  RecordingOpener() {
    const QString dir = test::freshDir(QStringLiteral("opener"));
    log = dir + QStringLiteral("/opened.txt");
    QFile script(dir + QStringLiteral("/xdg-open"));
    script.open(QIODevice::WriteOnly);
    script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + log.toUtf8() + "'\n");
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("PATH", (dir + ":").toUtf8() + qgetenv("PATH"));
  }
  QStringList opened() const {
    QFile f(log);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
  }
};

}  // namespace zt::apptest
