#pragma once

// Telling whether two folders hold the same files, cheaply where they share
// them: a working copy and the project folder it was shared from.

#include <QString>
#include <QStringList>
#include <optional>

namespace zt {

// The entries that differ between the folders `a` and `b`, by their path
// inside them ("0001/0003.png"), sorted: a file in one and not the other, of
// another kind, or with other bytes; an empty folder in one only. Two names
// of one file are the same without being read, and files of different
// sizes differ without being read. Links and entries that are neither files
// nor folders are never followed and always differ, as does a file that
// cannot be read. nullopt when a folder of either cannot be listed.
std::optional<QStringList> differingEntries(const QString &a, const QString &b);

}  // namespace zt
