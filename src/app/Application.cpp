#include "app/Application.h"

#include <QApplication>
#include <QStringList>
#include <optional>

#include "app/MainWindow.h"

namespace zt {

int runApplication(int argc, char **argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Zeltra");

  // `zeltra PATH.zt` opens that project; without a path, a new project.
  std::optional<QString> path;
  const QStringList args = app.arguments();
  for (int i = 1; i < args.size(); ++i)
    if (!args[i].startsWith('-')) {
      path = args[i];
      break;
    }

  AppHost host;
  MainWindow window(host);
  window.show();
  window.openProject(path);
  return app.exec();
}

}  // namespace zt
