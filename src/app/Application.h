#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace zt {
// The project named on the command line (the first argument that is not an
// option), or none for a new project.
std::optional<QString> projectPathFromArguments(const QStringList &arguments);
// The same project as the bytes given on the command line (absolute: a
// relative name joins the bytes of the folder the program started from),
// which need not be text.
std::optional<QByteArray> projectBytesFromArguments(int argc, char **argv);
class App;
// Opens the project named on the command line through the host channel.
void openFromCommandLine(App &shell, const QString &path);
// Starts the program: the application object, the shell, the event loop.
int runApplication(int argc, char **argv);
}  // namespace zt
