/*
 * Turns an update feed into a message for the user. checkForUpdates starts a detached coroutine,
 * which awaits checkUpdateFeed; that fetches the feed, has newestRelease pick one release from the
 * bytes and compares it with the running version. The result travels back as an UpdateReport,
 * which counts as failed until a step sets another outcome, so the error paths fill in only its
 * text. The coroutine then logs the report and decides whether a box is shown.
 */
#include "app/Updater.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QVersionNumber>
#include <QXmlStreamReader>

#include "app/App.h"
#include "app/MainApp.h"
#include "app/ShellEntryPoints.h"
#include "app/SiteSettings.h"
#include "controls/OutsideText.h"
#include "document/Await.h"
#include "model/ProjectFormat.h"
#include "utils/ActionQueue.h"

namespace zt {

FetchLimits updateFetchLimits;

namespace {
// Reads the leading numbers only: "2.13.1-beta" gives 2.13.1, and text that starts with no number
// gives a null version.
QVersionNumber parsedVersion(const QString &text) {
  return QVersionNumber::fromString(text.trimmed());
}
}  // namespace

std::optional<FeedRelease> newestRelease(const QByteArray &feed) {
  std::optional<FeedRelease> newest;
  QXmlStreamReader xml(feed);
  std::optional<FeedRelease> item;
  const auto offer = [&](const FeedRelease &r) {
    const QVersionNumber v = parsedVersion(r.version);
    if (v.isNull()) return;
    // Compared number by number, so 2.13.1 beats 2.9.3, which plain text order would reverse. Of
    // two equal versions the one earlier in the feed stays.
    if (!newest || QVersionNumber::compare(v, parsedVersion(newest->version)) > 0) newest = r;
  };
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement()) {
      const QStringView name = xml.name();
      if (name == u"item") {
        item = FeedRelease{};
      } else if (item && name == u"enclosure") {
        // The version may sit on the enclosure; its file is never fetched.
        for (const QXmlStreamAttribute &a : xml.attributes()) {
          // Fills an empty field only, while the element branches below assign outright, so a
          // non-empty version element wins whichever of the two comes first.
          if (a.name() == u"version" && item->version.isEmpty()) item->version = a.value().toString();
          if (a.name() == u"shortVersionString" && item->shown.isEmpty()) item->shown = a.value().toString();
        }
      } else if (item && name == u"version") {
        item->version = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
      } else if (item && name == u"shortVersionString") {
        item->shown = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
      } else if (item && name == u"link" && xml.namespaceUri().isEmpty()) {
        // Names are matched without their prefix, so the namespace test is what keeps a link such
        // as Atom's from replacing the item's own.
        item->page = QUrl(xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed());
      }
    } else if (xml.isEndElement() && xml.name() == u"item" && item) {
      // Decided at the item's end, since the short version may follow the version.
      if (item->shown.isEmpty()) item->shown = item->version;
      offer(*item);
      // With no item open, elements between items, such as the channel's own link, are passed
      // over.
      item.reset();
    }
  }
  // A feed that is cut short still yields the items completed before the cut; any other XML error
  // discards even those.
  if (xml.hasError() && xml.error() != QXmlStreamReader::PrematureEndOfDocumentError) {
    qInfo().noquote() << "update feed:" << xml.errorString();
    return std::nullopt;
  }
  return newest;
}

QString runningVersion() {
  // The program's own version, never the project layout's: the two count
  // apart.
  const QString version = QCoreApplication::applicationVersion();
  return version.isEmpty() ? QStringLiteral(ZELTRA_VERSION) : version;
}

// Both arguments are taken by value: they are kept with the coroutine, whereas a reference could
// dangle once it suspends.
QCoro::Task<UpdateReport> checkUpdateFeed(QUrl feed, QString running) {
  UpdateReport report;
  if (feed.isEmpty()) {
    report.outcome = UpdateReport::Off;
    report.text = QStringLiteral("Update checks are switched off: no update feed is set.");
    co_return report;
  }
  auto fetch = fetchSecure(feed, updateFetchLimits);
  const FetchResult got = co_await fetch;
  if (!got.ok) {
    report.text = QStringLiteral("Could not check for updates.\n\n") + got.error;
    co_return report;
  }
  const std::optional<FeedRelease> newest = newestRelease(got.body);
  if (!newest) {
    report.text = QStringLiteral("Could not check for updates.\n\nThe update feed names no release.");
    co_return report;
  }
  // An equal or older feed version counts as up to date: running 2.14.0 against a feed at 2.13.1
  // compares as negative.
  if (QVersionNumber::compare(parsedVersion(newest->version), parsedVersion(running)) <= 0) {
    report.outcome = UpdateReport::UpToDate;
    report.text = QStringLiteral("Zeltra is up to date (version %1).").arg(running);
    co_return report;
  }
  // Only a secure page is offered: the user is sent nowhere else.
  if (newest->page.scheme().toLower() != QStringLiteral("https") || newest->page.host().isEmpty()) {
    // The outcome stays Failed although a newer version exists, so a check the user did not ask
    // for shows nothing.
    report.text = QStringLiteral(
                      "Could not check for updates.\n\nThe update feed names no secure page for "
                      "version %1.")
                      .arg(newest->shown);
    co_return report;
  }
  report.outcome = UpdateReport::Newer;
  report.page = newest->page;
  report.text = QStringLiteral("Zeltra %1 is available. You have version %2.").arg(newest->shown, running);
  co_return report;
}

void checkForUpdates(App &app, bool userAsked) {
  QPointer<MainApp> window = app.root();
  // The lambda takes parameters instead of captures, because captures would die with the temporary
  // lambda while the coroutine is suspended.
  detach([](bool userAsked, QPointer<MainApp> window) -> QCoro::Task<void> {
    auto check = checkUpdateFeed(updateFeedAddress(), runningVersion());
    const UpdateReport report = co_await check;
    qInfo().noquote() << "update check:" << report.text;
    // The check at start-up speaks only of a newer version.
    if (!userAsked && report.outcome != UpdateReport::Newer) co_return;
    // One box at a time: the start-up's notice goes first.
    bool waited = false;
    // The application is looked up again after each pause, as it may go meanwhile. If it went
    // during the wait, no box is shown; `waited` tells that case from there having been no
    // application at all.
    for (App *app = App::instance(); app && app->startupNotice; app = App::instance()) {
      waited = true;
      ZT_AWAIT(delay(50));
    }
    // The window may have been made, or gone, while the check ran.
    if (App *app = App::instance())
      window = app->root();
    else if (waited)
      co_return;
    // The report quotes the feed: shown as plain text, never as markup.
    QMessageBox *box =
        plainMessageBox(window, QMessageBox::NoIcon, QStringLiteral("Check for updates"), report.text);
    box->setObjectName(QStringLiteral("updateReport"));
    if (report.outcome == UpdateReport::Newer) {
      QPushButton *open = box->addButton(QStringLiteral("Open release page"), QMessageBox::AcceptRole);
      box->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
      const QUrl page = report.page;
      // The page is copied into the handler because open() below does not block: the coroutine and
      // its report are gone before a button is clicked.
      QObject::connect(open, &QAbstractButton::clicked, [page] { openInBrowser(page); });
    } else {
      box->addButton(QStringLiteral("Okay"), QMessageBox::AcceptRole);
    }
    box->open();
  }(userAsked, window));
}

}  // namespace zt
