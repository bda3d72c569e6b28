/*
 * Turns preset text into a ToolPreset and tool values back into text, and maps tip numbers to the
 * ids such files store. The reader takes the lines in order and lets the version line govern the
 * ones after it, which is why both writers put that line directly below the name. Numbers that
 * cannot be read become 0 instead of failing the preset.
 */
#include "model/ToolPresetFile.h"

#include <algorithm>

namespace zt {

std::optional<qint64> ToolPreset::value(const QString &key) const {
  for (const auto &[k, v] : settings)
    if (k == key) return v;
  return std::nullopt;
}

int ToolPreset::previewSide() const {
  const qint64 size =
      value(QStringLiteral("brushSize")).value_or(value(QStringLiteral("eraseSize")).value_or(300));
  // Clamped while still 64 bits wide, so a huge stored size cannot wrap in the cast: 4 gives 10,
  // and 300 gives 40.
  return int(std::clamp<qint64>(size, 10, 40));
}

ToolPreset readToolPreset(const QString &fileName, const QStringList &lines) {
  ToolPreset p;
  p.fileName = fileName;
  if (lines.isEmpty()) return p;
  p.name = lines.first();
  // A file with no version line counts as version 1, and so as an old one.
  double version = 1;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QStringList parts = lines[i].split(QLatin1Char(':'));
    if (parts.size() < 2) continue;
    QString key = parts[0];
    const QString value = parts[1];
    if (key == QLatin1String("appVersion")) {
      bool ok = false;
      version = value.toDouble(&ok);
      if (!ok) version = 0;
      continue;
    }
    // Only lines below the version line see its value. At 2.07 a brushOpacity line is stored as
    // brushFlow; at 2.08 the two stay separate settings.
    if (version < 2.08) {
      if (key == QLatin1String("brushOpacity")) key = QStringLiteral("brushFlow");
      if (key == QLatin1String("eraseOpacity")) key = QStringLiteral("eraseFlow");
    }
    if (key == QLatin1String("brush")) {
      p.brushId = value;
      continue;
    }
    bool ok = false;
    qint64 n = value.toLongLong(&ok);
    if (!ok) n = 0;
    auto found = std::find_if(p.settings.begin(), p.settings.end(), [&](auto &e) { return e.first == key; });
    if (found != p.settings.end())
      found->second = n;
    else
      p.settings.emplace_back(key, n);
  }
  return p;
}

void sortToolPresets(std::vector<ToolPreset> &presets) {
  // Stable, so names that differ only in case keep the order they came in.
  std::stable_sort(presets.begin(), presets.end(), [](const ToolPreset &a, const ToolPreset &b) {
    return a.name.toUpper() < b.name.toUpper();
  });
}

namespace {
QString line(const QString &key, qint64 v) {
  return key + QLatin1Char(':') + QString::number(v) + QLatin1Char('\n');
}
}  // namespace

QString writeBrushPreset(const QString &name, const QString &appVersion, const BrushPresetValues &v) {
  QString t = name + QLatin1Char('\n') + QStringLiteral("appVersion:") + appVersion + QLatin1Char('\n') +
              QStringLiteral("brush:") + v.brushId + QLatin1Char('\n');
  // Without a colour the three lines are left out altogether, and hasColor() is then false when
  // the file is read back.
  if (v.color) {
    t += line(QStringLiteral("brushRed"), (*v.color)[0]);
    t += line(QStringLiteral("brushGreen"), (*v.color)[1]);
    t += line(QStringLiteral("brushBlue"), (*v.color)[2]);
  }
  t += line(QStringLiteral("brushPressureSensitive"), v.pressure ? 1 : 0);
  t += line(QStringLiteral("brushRandomizeRotation"), v.randomRotation ? 1 : 0);
  t += line(QStringLiteral("brushSize"), v.size);
  t += line(QStringLiteral("brushOpacity"), v.opacity);
  t += line(QStringLiteral("brushFlow"), v.flow);
  t += line(QStringLiteral("brushSpacing"), v.spacing);
  t += line(QStringLiteral("brushSmoothing"), v.smoothing);
  t += line(QStringLiteral("brushFrontBehindInside"), v.frontBehindInside);
  return t;
}

QString writeEraserPreset(const QString &name, const QString &appVersion, const EraserPresetValues &v) {
  QString t = name + QLatin1Char('\n') + QStringLiteral("appVersion:") + appVersion + QLatin1Char('\n') +
              QStringLiteral("brush:") + v.brushId + QLatin1Char('\n');
  t += line(QStringLiteral("erasePressureSensitive"), v.pressure ? 1 : 0);
  t += line(QStringLiteral("eraseRandomizeRotation"), v.randomRotation ? 1 : 0);
  t += line(QStringLiteral("eraseSize"), v.size);
  t += line(QStringLiteral("eraseOpacity"), v.opacity);
  t += line(QStringLiteral("eraseFlow"), v.flow);
  t += line(QStringLiteral("eraseSpacing"), v.spacing);
  t += line(QStringLiteral("eraseSmoothing"), v.smoothing);
  return t;
}

QString presetIdFromBrushType(int brushType, const QStringList &customIds) {
  if (brushType <= 3) return QString::number(brushType);
  // Type 5 gives index 1, the second custom id. A type past the list is written as its own number.
  const qsizetype i = brushType - 4;
  return i < customIds.size() ? customIds[i] : QString::number(brushType);
}

int brushTypeFromPresetId(const QString &id, const QStringList &customIds, int loadedTips) {
  int n;
  if (id == QLatin1String("1") || id == QLatin1String("2") || id == QLatin1String("3")) {
    n = id.toInt();
  } else {
    const qsizetype i = customIds.indexOf(id);
    n = i < 0 ? 1 : 4 + int(i);
  }
  // Tip numbers index the loaded tips, so with 6 loaded the highest is 5: an id at index 2 gives 6
  // and is lowered to 5. A count of 0 sets no bound, and the final max keeps a count of 1 from
  // giving tip 0.
  if (loadedTips > 0 && n >= loadedTips) n = loadedTips - 1;
  return std::max(n, 1);
}

}  // namespace zt
