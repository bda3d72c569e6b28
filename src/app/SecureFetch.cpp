#include "app/SecureFetch.h"

#include <qcoro/qcorosignal.h>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <memory>

#include "document/Await.h"
#include "utils/ActionQueue.h"

namespace zt {

namespace {

QNetworkAccessManager &manager() {
  // One for the run, owned by the application object so that it goes before
  // Qt's network stack does.
  static QPointer<QNetworkAccessManager> nam;
  applyTrustedAuthorities();
  if (!nam) {
    nam = new QNetworkAccessManager(QCoreApplication::instance());
    nam->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
  }
  return *nam;
}

}  // namespace

void applyTrustedAuthorities() {
  // Read again only when the variable names another file.
  static QString applied;
  const QString file = qEnvironmentVariable("SSL_CERT_FILE");
  if (file == applied) return;
  applied = file;
  if (file.isEmpty()) return;
  const QList<QSslCertificate> authorities = QSslCertificate::fromPath(file, QSsl::Pem);
  if (authorities.isEmpty()) {
    qInfo().noquote() << "SSL_CERT_FILE holds no certificate:" << file;
    return;
  }
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  config.setCaCertificates(authorities);
  QSslConfiguration::setDefaultConfiguration(config);
}

QCoro::Task<FetchResult> fetchSecure(QUrl url, FetchLimits limits) {
  FetchResult result;
  if (!url.isValid() || url.scheme().toLower() != QStringLiteral("https") || url.host().isEmpty()) {
    result.error = QStringLiteral("only https addresses are fetched: ") + url.toString();
    co_return result;
  }
  QNetworkRequest request(url);
  request.setMaximumRedirectsAllowed(5);
  // No cache and no cookies: every fetch asks the site afresh and tells it
  // nothing of the last one.
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  QNetworkReply *reply = manager().get(request);
  // Why the reply was cut off, when it was.
  auto cutOff = std::make_shared<QString>();
  auto body = std::make_shared<QByteArray>();
  // Bound to the reply: it goes with it, and the coroutine may end inside it.
  QTimer::singleShot(limits.timeoutMs, reply, [reply, cutOff, limits] {
    if (!reply->isRunning()) return;
    *cutOff = QStringLiteral("no full answer within %1 ms").arg(limits.timeoutMs);
    reply->abort();
  });
  const std::function<void()> tooLarge = [reply, cutOff, limits] {
    *cutOff = QStringLiteral("answer larger than %1 bytes").arg(limits.maxBytes);
    reply->abort();
  };
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, tooLarge, limits] {
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > limits.maxBytes) tooLarge();
  });
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, body, tooLarge, limits] {
    // Read as it comes, so a long answer never piles up beyond the cap.
    body->append(reply->read(limits.maxBytes + 1 - body->size()));
    if (body->size() > limits.maxBytes || reply->bytesAvailable() > 0) tooLarge();
  });
  if (reply->isRunning()) {
    auto finished = qCoro(reply, &QNetworkReply::finished);
    co_await finished;
    // Go on from the event loop, not from inside the network code that
    // announced the end (an abort from a size check, say).
    ZT_AWAIT(delay(0));
  }
  if (cutOff->isEmpty() && reply->bytesAvailable() > 0) {
    body->append(reply->read(limits.maxBytes + 1 - body->size()));
    if (body->size() > limits.maxBytes || reply->bytesAvailable() > 0)
      *cutOff = QStringLiteral("answer larger than %1 bytes").arg(limits.maxBytes);
  }
  result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const QUrl finalUrl = reply->url();
  if (!cutOff->isEmpty())
    result.error = *cutOff;
  else if (reply->error() != QNetworkReply::NoError)
    // A body cut short counts as much as no answer.
    result.error = reply->errorString();
  else if (finalUrl.scheme().toLower() != QStringLiteral("https"))
    result.error = QStringLiteral("redirected away from https");
  else if (result.status != 200)
    result.error = QStringLiteral("status %1").arg(result.status);
  else {
    result.ok = true;
    result.body = std::move(*body);
  }
  reply->deleteLater();
  co_return result;
}

}  // namespace zt
