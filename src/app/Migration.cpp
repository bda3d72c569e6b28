/*
 * Carries preferences of earlier versions into the current preference store. importEarlierSettings
 * takes the first path from settingsCandidates, reads and parses that file, and saves its entries
 * before it sets the flag that ends all later searches. updateOpacityFlow looks only at the store,
 * so old keys that an import puts there are converted only when it runs afterwards.
 */
#include "app/Migration.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "document/Await.h"
#include "utils/BoundedRead.h"
#include "utils/Utils.h"

namespace zt::Migration {

// Walks two folder levels below the base, application then version, and skips plain files at both.
QStringList settingsCandidates() {
  const QString local = qEnvironmentVariable("LOCALAPPDATA");
  if (local.isEmpty() || !QDir::isAbsolutePath(local)) return {};
  const QString base = combinePath(local, QStringLiteral("Zeltra"));
  QStringList found;
  for (const QString &app : contentsOfDir(base)) {
    const QString appFolder = combinePath(base, app);
    if (!app.startsWith(QLatin1String("Zeltra.exe_Url_")) || !isDirectory(appFolder)) continue;
    for (const QString &version : contentsOfDir(appFolder)) {
      const QString versionFolder = combinePath(appFolder, version);
      if (!isDirectory(versionFolder)) continue;
      for (const QString &entry : contentsOfDir(versionFolder))
        if (entry == QLatin1String("user.config")) found << combinePath(versionFolder, entry);
    }
  }
  // The sort is stable, so files with equal times stay in the order the folders were listed.
  std::stable_sort(found.begin(), found.end(), [](const QString &a, const QString &b) {
    return QFileInfo(a).lastModified() > QFileInfo(b).lastModified();
  });
  return found;
}

QCoro::Task<void> importEarlierSettings() {
  if (getPrefs(QStringLiteral("settingsImportedFlag"), false)) co_return;
  const QStringList candidates = settingsCandidates();
  if (!candidates.isEmpty()) {
    const QString path = candidates.first();
    QString why;
    std::vector<std::pair<QString, PrefValue>> map;
    // A FIFO or a link to an endless file is never opened for reading.
    const BoundedRead read = readRegularFile(path, maxSettingsFileBytes);
    if (read.failure == ReadFailure::TooLarge)
      why = "larger than " + QString::number(maxSettingsFileBytes) + " bytes";
    else if (!read.ok())
      why = readFailureText(read.failure);
    else
      map = parseEarlierSettings(read.bytes, &why);
    if (!why.isEmpty()) qInfo().noquote() << "earlier settings not imported from" << path + ":" << why;
    // The entries are saved one by one and the flag last, so a run cut short in between is
    // repeated at the next start.
    for (const auto &entry : map) ZT_AWAIT(savePrefs({entry}));
  }
  // Whatever happened, the search is not made again.
  ZT_AWAIT(savePrefs({{QStringLiteral("settingsImportedFlag"), PrefValue(true)}}));
}

QCoro::Task<void> updateOpacityFlow() {
  static const std::pair<const char *, const char *> keys[] = {
      {"brushopacity", "brushFlow"}, {"eraseopacity", "eraseFlow"}, {"minopacity", "minFlow"}};
  for (const auto &[oldKey, newKey] : keys) {
    // -1 is both the default and the mark of a moved value: a stored 40 becomes flow 40 and
    // opacity -1, and the next run skips it. A stored 0 is moved too.
    const qint64 v = getPrefs(QString::fromLatin1(oldKey), qint64(-1));
    if (v >= 0)
      ZT_AWAIT(savePrefs({{QString::fromLatin1(oldKey), PrefValue(qint64(-1))},
                          {QString::fromLatin1(newKey), PrefValue(v)}}));
  }
  // Clearing the switch in the same save keeps a later run from overwriting a minimum the user has
  // changed since.
  if (getPrefs(QStringLiteral("ignorepressure"), false))
    ZT_AWAIT(savePrefs({{QStringLiteral("ignorepressure"), PrefValue(false)},
                        {QStringLiteral("minsize"), PrefValue(qint64(100))},
                        {QStringLiteral("minFlow"), PrefValue(qint64(100))}}));
}

}  // namespace zt::Migration
