#include "app/Application.h"

#include <QApplication>
#include <QDir>
#include <QStringList>
#include <cstdio>
#include <optional>

#include "app/MainWindow.h"
#include "document/SecretDovikFeatures.h"
#include "document/screen/DocumentScreenState.h"
#include "document/keys/Hotkeys.h"
#include "utils/ActionQueue.h"

namespace zt {

std::optional<QString> projectPathFromArguments(const QStringList &arguments) {
  for (int i = 1; i < arguments.size(); ++i)
    // Relative to the folder the program was started from, once and for all:
    // the path is also where the project is saved back to.
    if (!arguments[i].startsWith('-')) return QDir::cleanPath(QDir::current().absoluteFilePath(arguments[i]));
  return std::nullopt;
}

int runApplication(int argc, char **argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Zeltra");
  readHiddenFeaturesMarker();
  // The user's own key combinations over the defaults.
  keys::loadCustomHotkeys();

  // `zeltra PATH.zt` opens that project; without a path, a new project.
  const std::optional<QString> path = projectPathFromArguments(app.arguments());

  // --first-frame: print "first-frame" once the document screen has painted
  // the canvas with the project on it, and quit (the open bench).
  if (app.arguments().contains(QStringLiteral("--first-frame")))
    DocumentScreenState::firstCanvasFrame = [] {
      std::printf("first-frame\n");
      std::fflush(stdout);
      QCoreApplication::exit(0);
    };

  AppHost host;
  MainWindow window(host);
  window.show();
  detach(window.openProject(path));
  return app.exec();
}

}  // namespace zt
