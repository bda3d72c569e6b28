#include "app/SiteSettings.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>

#include "utils/Prefs.h"

namespace zt {

QUrl siteAddress() {
  return QUrl(getPrefs(QStringLiteral("siteAddress"), kDefaultSiteAddress).trimmed());
}

QUrl newsAddress() {
  const QUrl site = siteAddress();
  if (site.isEmpty()) return {};
  // At the root of the site, whatever page the address names.
  return site.resolved(QUrl(QStringLiteral("/message.html")));
}

QUrl updateFeedAddress() {
  return QUrl(getPrefs(QStringLiteral("updateFeed"), kDefaultUpdateFeed).trimmed());
}

QString supportMailAddress() {
  return getPrefs(QStringLiteral("supportMail"), kDefaultSupportMail).trimmed();
}

bool openExternally(const QUrl &url, const QStringList &schemes) {
  if (!url.isValid() || !schemes.contains(url.scheme().toLower())) {
    qInfo().noquote() << "not opened:" << url.toString(QUrl::FullyEncoded);
    return false;
  }
  // Web addresses need a host; "https:evil" or "http:///x" are not pages.
  if (url.scheme() != QStringLiteral("mailto") && url.host().isEmpty()) return false;
  // Fully encoded, the argument starts with the scheme and holds no spaces,
  // so the opener can only take it as the address.
  const QString address = url.toString(QUrl::FullyEncoded);
  const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (!opener.isEmpty()) return QProcess::startDetached(opener, {address});
  return QDesktopServices::openUrl(url);
}

}  // namespace zt
