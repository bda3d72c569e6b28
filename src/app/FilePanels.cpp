/*
 * Chooses the folder the project panels start in and keeps it in the "recentfolder" preference: a
 * chosen project stores its parent, and a stored value that is itself a project is climbed out of
 * when read.
 */
#include "app/FilePanels.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace zt {

// Judged by the name alone, in any letter case; the disk is not consulted.
bool isProjectPath(const QString &path) {
  return path.toLower().endsWith(QLatin1String(".zt"));
}

QString projectPanelFolder(const QString &recentFolder) {
  QString folder = recentFolder;
  // A loop, since one project path may lie directly in another: "/a/x.zt/y.zt" gives "/a/x.zt",
  // then "/a".
  while (isProjectPath(folder)) {
    const QString parent = deletingLastPathComponent(folder);
    folder = parent == QLatin1String(".") ? QString() : parent;
  }
  return folder == QLatin1String(".") ? QString() : folder;
}

QString projectPanelStartFolder() {
  const QString last = projectPanelFolder(getPrefs(QStringLiteral("recentfolder"), QString()));
  if (!last.isEmpty() && QFileInfo(last).isDir()) return last;
  // A folder that is not there would leave the panel in the folder the
  // program was started from.
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  return documents.isEmpty() || !QFileInfo(documents).isDir() ? QDir::homePath() : documents;
}

void rememberProjectFolder(const QString &answer) {
  if (!isProjectPath(answer)) return;
  savePrefsNow({{QStringLiteral("recentfolder"), PrefValue(deletingLastPathComponent(answer))}});
}

}  // namespace zt
