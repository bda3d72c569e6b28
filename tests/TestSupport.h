#pragma once
#include <QDir>
#include <QString>

namespace zt::test {
// The scratch root that TestMain points APPDATA and LOCALAPPDATA at.
QString scratchRoot();
// A fresh empty folder below the scratch root.
QString freshDir(const QString &name);
inline QString fixture(const QString &rel) { return QStringLiteral(ZELTRA_FIXTURES) + "/" + rel; }
}  // namespace zt::test
