#pragma once

// Settings of earlier versions: the one-time import of the old XML settings
// file, and the move of old flow values stored under opacity keys.

#include <qcoro/qcorotask.h>

#include <QString>
#include <utility>
#include <vector>

#include "utils/Prefs.h"

namespace zt {

// The divisor of 1, 2 and 4 nearest to a stored preview scale (the smaller
// on a tie); any other divisor would make previews of nonsense sizes, 0 a
// division by zero.
int nearestPreviewScale(qint64 stored);

}  // namespace zt

namespace zt::Migration {

// The "user.config" files of earlier versions under LOCALAPPDATA, newest
// first. None when LOCALAPPDATA is unset or not an absolute path (a relative
// one would search wherever the program happened to be started).
QStringList settingsCandidates();

// The preferences a settings file turns into, in the order first met.
// `why` says what was wrong when the text is not well-formed XML (the list
// is then empty).
std::vector<std::pair<QString, PrefValue>> parseEarlierSettings(const QByteArray &xml,
                                                                QString *why = nullptr);

// Runs once per installation: copies the newest earlier settings into the
// preference store, then sets "settingsImportedFlag" (also when nothing was
// found or the file could not be used).
QCoro::Task<void> importEarlierSettings();

// Moves flow values stored under the old opacity keys to the flow keys and
// turns the old "ignore pressure" switch into full minimum size and flow.
QCoro::Task<void> updateOpacityFlow();

// The largest settings file read; the real ones are a few kilobytes.
inline constexpr qint64 maxSettingsFileBytes = 4 * 1024 * 1024;

}  // namespace zt::Migration
