#pragma once

// Brush and eraser presets: the manager of one kind lists the preset files
// of its folder in the settings folder, builds the preset menu (tip preview,
// name, delete button, "Save new … preset"), saves the current settings as a
// new preset and applies a chosen one to the tool's fields.

#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "controls/CheckboxButton.h"
#include "controls/Popup.h"
#include "controls/XoButton.h"
#include "controls/XoTextbox.h"
#include "model/ToolPresetFile.h"

class QMenu;

namespace zt {

class Document;

// The tool-option fields a preset reads and sets, by the preset file's key
// ("brushSize", "eraseFlow", ...): `get` gives the field's value, `set`
// holds a value within the field's range, shows it and runs the field's
// handler (which applies and stores the setting). The document screen's
// panel supplies them; without one, `modelToolFields` works on the canvas
// values and the preferences the same way.
struct ToolFields {
  std::function<qint64(const QString &key)> get;
  std::function<void(const QString &key, qint64 value)> set;
};
ToolFields modelToolFields(Document &document);
// A field's range by the preset key (size 1..300, spacing 1..100, the rest 0..100).
std::pair<qint64, qint64> toolFieldRange(const QString &key);

class ToolPresetManager {
 public:
  ToolPresetManager(Document &document, QString kind);

  Document &document;
  QString kind;    // "brush" or "eraser"
  QString folder;  // the settings folder's "<kind>Presets"
  std::vector<ToolPreset> presets;
  ToolFields fields;

  void loadPresets();
  // The preset menu: one entry per preset, a divider, "Save new … preset".
  // Chosen entries and delete buttons act through the manager. The menu is
  // deleted when it closes.
  QMenu *buildMenu(QWidget *parent);
  // Hands the preset menu to `ready` once it is whole: the one kept from
  // the last opening when the presets are the same, else one built a few
  // rows at a turn of the event loop, so that thousands of presets never
  // hold the window. The kept menu closes without being deleted.
  void withMenu(QWidget *parent, std::function<void(QMenu *)> ready);
  // The preview of a preset's tip: its brush image d x d centred in 40 x 40,
  // in the preset's colour (source-atop) or black.
  QImage previewImage(const ToolPreset &preset) const;
  // Opens the save dialog.
  void addPreset(QWidget *parent);
  bool savePreset(const QString &name, bool includeColor);
  QString saveBrushPreset(bool includeColor) const;
  QString saveEraserPreset() const;
  QCoro::Task<void> presetSelected2(int index);
  QCoro::Task<void> deletePreset(int index);
  QString suggestedName() const;

  QStringList customTipIds() const;
  int loadedTips() const;

 private:
  // What a load found, kept for the next: a file unchanged since (same
  // size and time) is not read again, and the tips drawn at a size are
  // drawn once. A folder of thousands of presets then opens its menu
  // without reading or scaling thousands of times over.
  struct ReadPreset {
    qint64 size = -1;
    QDateTime modified;
    ToolPreset preset;
  };
  QHash<QString, ReadPreset> read_;
  mutable std::optional<QStringList> tipIds_;
  mutable QHash<QString, QImage> sizedTips_;
  // Counts the loads that found other presets or tips than the one before.
  quint64 generation_ = 0;

  QMenu *newMenu(QWidget *parent);
  void addRows(QMenu *menu, int from, int to);
  void finishMenu(QMenu *menu, QWidget *parent);
  void buildSome(int from);
  QPointer<QMenu> kept_;
  QPointer<QWidget> keptParent_;
  quint64 keptGeneration_ = 0;
  bool keptComplete_ = false;
  quint64 buildId_ = 0;
  std::function<void(QMenu *)> waiting_;
};

// The save dialog, in the common popup: a name (suggested "Untitled",
// "Untitled 2", ...) and, for brushes, whether the colour goes in.
class SavePresetDialog : public QWidget {
  Q_OBJECT

 public:
  SavePresetDialog(ToolPresetManager &manager, QWidget *parent);
  XoTextbox nameBox;
  CheckboxButton includeColor{QString()};
  // The popup it is shown in (its Okay and Cancel).
  QPointer<PopupFrame> frame;
  void okay();

 private:
  ToolPresetManager &manager_;
};

// The manager of a kind for a document, made on first use.
ToolPresetManager &presetManager(Document &document, const QString &kind);
// Opens the preset menu of `kind` at `anchor`, 260 wide, to its left when
// left-handed, else to its right, once it is built. The manager reloads its
// folder first.
void showPresetMenu(Document &document, const QString &kind, QWidget *anchor, bool leftHanded);

}  // namespace zt
