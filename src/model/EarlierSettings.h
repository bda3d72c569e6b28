#pragma once

// The XML settings file of earlier versions, read into preferences.

#include <QByteArray>
#include <QString>
#include <utility>
#include <vector>

#include "utils/Prefs.h"

namespace zt::Migration {

// The preferences a settings file turns into, in the order first met.
// `why` says what was wrong when the text is not well-formed XML (the list
// is then empty).
std::vector<std::pair<QString, PrefValue>> parseEarlierSettings(const QByteArray &xml,
                                                                QString *why = nullptr);

}  // namespace zt::Migration
