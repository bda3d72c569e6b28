#pragma once

// The product's addresses on the web, each a preference so that a build,
// a site move or a test can point them elsewhere, and the one way the
// program hands an address to the user's browser or mail program.

#include <QString>
#include <QStringList>
#include <QUrl>

namespace zt {

// "siteAddress": the product's web site (its home page); the news page
// "message.html" lies at its root.
QUrl siteAddress();
// The news page shown on the home screen.
QUrl newsAddress();
// "updateFeed": the feed that names the newest release; empty switches
// update checks off.
QUrl updateFeedAddress();
// "supportMail": the maker's support mail address.
QString supportMailAddress();

// Empty until a release sets them: an empty address switches the news, the
// help pages and the update check off, and the About box leaves the link out.
inline constexpr const char *kDefaultSiteAddress = "";
inline constexpr const char *kDefaultUpdateFeed = "";
inline constexpr const char *kDefaultSupportMail = "";

// Hands `url` to the desktop's opener (xdg-open, found on PATH) as one
// argument, never through a shell, when its scheme is one of `schemes`.
// False when it was refused or nothing could be started.
bool openExternally(const QUrl &url, const QStringList &schemes);
// Web pages only: http and https.
inline bool openInBrowser(const QUrl &url) {
  return openExternally(url, {QStringLiteral("http"), QStringLiteral("https")});
}

}  // namespace zt
