#pragma once

// The project panels' start folder and memory. A project is a folder whose
// name ends in ".zt"; the panels start in the folder that held the last
// project chosen ("recentfolder"), never inside a project.

#include <QString>

namespace zt {

// The folder a project panel starts in for a "recentfolder" value: a value
// that is itself a project gives its parent; "." gives "".
QString projectPanelFolder(const QString &recentFolder);
// After a project panel answered: a project remembers its parent folder;
// anything else leaves "recentfolder" alone.
void rememberProjectFolder(const QString &answer);
bool isProjectPath(const QString &path);
// Where the project panels and the other file panels start: the folder of
// "recentfolder" while it is there, else the user's documents folder, else
// the home folder.
QString projectPanelStartFolder();

}  // namespace zt
