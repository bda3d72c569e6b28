#pragma once

// The update check: reads the update feed (an RSS "appcast" whose items name
// a version and the page of that release), compares its newest version with
// the running one, and tells the user. It only ever opens the release page
// in the browser; nothing is downloaded or run.

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>

#include "app/SecureFetch.h"

namespace zt {

struct FeedRelease {
  QString version;  // compared: "2.13.1"
  QString shown;    // what the user reads: the short version when given
  QUrl page;        // the release page
};
// The newest release the feed names; none when it names none or cannot be
// read.
std::optional<FeedRelease> newestRelease(const QByteArray &feed);

// The version this program runs as.
QString runningVersion();

struct UpdateReport {
  enum Outcome { Off, Failed, UpToDate, Newer } outcome = Failed;
  QString text;  // what the report says
  QUrl page;     // Newer: the release page (https)
};
QCoro::Task<UpdateReport> checkUpdateFeed(QUrl feed, QString running);

// The fetch limits of the check (tests shorten the time limit).
extern FetchLimits updateFetchLimits;

}  // namespace zt
