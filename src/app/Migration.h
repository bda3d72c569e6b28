#pragma once

// Settings of earlier versions: the one-time import of the old XML settings
// file, and the move of old flow values stored under opacity keys.

#include <qcoro/qcorotask.h>

#include <QString>
#include <utility>
#include <vector>

#include "model/EarlierSettings.h"
#include "utils/Prefs.h"

namespace zt::Migration {

// The "user.config" files of earlier versions under LOCALAPPDATA, newest
// first. None when LOCALAPPDATA is unset or not an absolute path (a relative
// one would search wherever the program happened to be started).
QStringList settingsCandidates();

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
