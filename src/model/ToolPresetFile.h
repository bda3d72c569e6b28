#pragma once

// Brush and eraser presets as text: one file per preset in the settings
// folder ("brushPresets" or "eraserPresets"), its first line the name, then
// key:value lines. Reading and writing are pure; the manager in the document
// screen lists the folder and applies the values.

#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace zt {

struct ToolPreset {
  QString fileName;
  QString name;
  QString brushId = QStringLiteral("1");
  // Every other key with its integer value, in file order; a key read twice
  // keeps its place and its last value.
  std::vector<std::pair<QString, qint64>> settings;

  std::optional<qint64> value(const QString &key) const;
  bool hasColor() const { return value(QStringLiteral("brushRed")).has_value(); }
  // The preset's colour: each missing channel counts 255.
  int red() const { return int(value(QStringLiteral("brushRed")).value_or(255)); }
  int green() const { return int(value(QStringLiteral("brushGreen")).value_or(255)); }
  int blue() const { return int(value(QStringLiteral("brushBlue")).value_or(255)); }
  // The menu preview's side: the brush size, else the eraser size, else
  // 300, held within 10 and 40.
  int previewSide() const;
};

// Reads one preset from its lines. Files written before version 2.08 called
// the flow "opacity": there brushOpacity and eraseOpacity are read as flow.
ToolPreset readToolPreset(const QString &fileName, const QStringList &lines);

// Sorts by name in upper case (code-unit order).
void sortToolPresets(std::vector<ToolPreset> &presets);

// The values a new preset file is written from.
struct BrushPresetValues {
  QString brushId;
  std::optional<std::array<int, 3>> color;  // only when saved with colour
  bool pressure = true, randomRotation = true;
  int size = 30, opacity = 100, flow = 50, spacing = 20, smoothing = 0;
  int frontBehindInside = 0;
};
struct EraserPresetValues {
  QString brushId;
  bool pressure = true, randomRotation = true;
  int size = 30, opacity = 100, flow = 50, spacing = 20, smoothing = 0;
};

// The whole file text, every line ending in "\n".
QString writeBrushPreset(const QString &name, const QString &appVersion, const BrushPresetValues &v);
QString writeEraserPreset(const QString &name, const QString &appVersion, const EraserPresetValues &v);

// Tip numbers and preset ids. 1 to 3 are the built-in tips; 4 and up are the
// custom tips, named by the lines of the "brushes" file.
QString presetIdFromBrushType(int brushType, const QStringList &customIds);
// An id no custom tip carries any more gives tip 1; a number past the loaded
// tips is lowered to the last one.
int brushTypeFromPresetId(const QString &id, const QStringList &customIds, int loadedTips);

}  // namespace zt
