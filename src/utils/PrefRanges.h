#pragma once

// What the program's own controls can store under each numeric setting: the
// settings dialog's sliders and choices, the tool options' fields and menus,
// the onion-skin and timeline controls. The preference file is one anyone
// can edit (or an earlier version wrote), so every read of these keys holds
// the stored number to this range before anything is sized, counted,
// divided or converted by it.

#include <QString>
#include <QtGlobal>
#include <optional>
#include <vector>

namespace zt {

struct PrefRange {
  const char *key;
  double min, max;
  // Only these values, when not empty (the tool numbers have gaps).
  std::vector<qint64> only;
};
const std::vector<PrefRange> &prefRanges();
// The range of `key`, if it has one.
const PrefRange *prefRange(const QString &key);

}  // namespace zt
