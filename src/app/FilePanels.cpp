#include "app/FilePanels.h"

#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace zt {

bool isProjectPath(const QString &path) {
  return path.toLower().endsWith(QLatin1String(".zt"));
}

QString projectPanelFolder(const QString &recentFolder) {
  QString folder = recentFolder;
  while (isProjectPath(folder)) {
    const QString parent = deletingLastPathComponent(folder);
    folder = parent == QLatin1String(".") ? QString() : parent;
  }
  return folder == QLatin1String(".") ? QString() : folder;
}

void rememberProjectFolder(const QString &answer) {
  if (!isProjectPath(answer)) return;
  savePrefsNow({{QStringLiteral("recentfolder"), PrefValue(deletingLastPathComponent(answer))}});
}

}  // namespace zt
