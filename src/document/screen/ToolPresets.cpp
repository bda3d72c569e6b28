/*
 * Keeps brush and eraser presets as text files in a folder per kind, and offers them in a menu
 * under the tool's button. Opening the menu reloads the folder, reuses the menu already built if
 * neither presets nor tips changed, and otherwise builds a new one in batches over several turns
 * of the event loop. Choosing a row applies the preset to the document, canvas and tool settings;
 * saving and deleting change the folder and reload it. Menu callbacks hold the document weakly and
 * look the manager up again, so one that fires after the document has gone does nothing.
 */
#include "document/screen/ToolPresets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <algorithm>

#include "controls/LayoutLines.h"
#include "controls/OutsideText.h"
#include "controls/Popup.h"
#include "document/Await.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "document/canvas/CanvasView.h"
#include "document/canvas/ToolSettings.h"
#include "document/screen/ColorPanel.h"
#include "paint/BrushShapes.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace zt {

// ---- fields -------------------------------------------------------------------------------

std::pair<qint64, qint64> toolFieldRange(const QString &key) {
  if (key.endsWith(QLatin1String("Size"))) return {1, 300};
  if (key.endsWith(QLatin1String("Spacing"))) return {1, 100};
  return {0, 100};
}

namespace {
// A menu row that chooses its entry on a release over it; its delete button
// takes its own presses.
class PresetRow : public QWidget {
 public:
  using QWidget::QWidget;
  // Run on a release inside the row; it may be left empty.
  std::function<void()> onClick;

 protected:
  // Accepting the press keeps it from passing on to the menu and makes the matching release come
  // to this row, even when the pointer has left it by then.
  void mousePressEvent(QMouseEvent *e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent *e) override {
    e->accept();
    if (rect().contains(e->position().toPoint()) && onClick) onClick();
  }
};

// Turns a stored 0 to 255 value into a whole percentage: 255 gives 100, and 128 gives 50.2,
// rounded to 50.
int from255(int v) {
  return int(std::lround(v / 2.55));
}
}  // namespace

// Gives access to the tool values by key, in the units the user sees. Both functions hold the
// document by reference, so the result must not outlive it.
ToolFields modelToolFields(Document &d) {
  ToolFields f;
  // Most brush values live in the document, while brush smoothing and the eraser's values live in
  // the canvas view. Without a view those come from the preferences. An unknown key reads as 0.
  f.get = [&d](const QString &key) -> qint64 {
    auto v = d.canvasView;
    if (key == QLatin1String("brushSize")) return d.brushSize;
    if (key == QLatin1String("brushOpacity")) return from255(d.brushOpacity);
    if (key == QLatin1String("brushFlow")) return from255(d.brushFlow);
    if (key == QLatin1String("brushSpacing")) return d.brushSpacing;
    if (key == QLatin1String("brushSmoothing")) return v ? v->brushSmoothing : getPrefs("brushsmoothing", 0);
    if (key == QLatin1String("eraseSize")) return v ? v->eraserSize : getPrefs("erasersize", 20);
    // The view holds 0 to 255 but the preference already holds a percentage, so just the first is
    // converted.
    if (key == QLatin1String("eraseOpacity"))
      return v ? from255(v->eraseOpacity) : getPrefs("eraseOpacity", 100);
    if (key == QLatin1String("eraseFlow")) return v ? from255(v->eraseFlow) : getPrefs("eraseFlow", 100);
    if (key == QLatin1String("eraseSpacing")) return v ? v->eraseSpacing : getPrefs("erasespacing", 20);
    if (key == QLatin1String("eraseSmoothing")) return v ? v->eraseSmoothing : getPrefs("erasesmoothing", 0);
    return 0;
  };
  // Clamps before writing anywhere, so a brushSize of 450 is applied and stored as 300. An unknown
  // key changes nothing. Opacity and flow go to the live value as 0 to 255 and to the preferences
  // as the percentage, which is the form `get` expects when it falls back on them.
  f.set = [&d](const QString &key, qint64 raw) {
    const auto [lo, hi] = toolFieldRange(key);
    const int value = int(std::clamp(raw, lo, hi));
    auto v = d.canvasView;
    auto store = [](const char *pref, int x) { savePrefsNow({{QString::fromLatin1(pref), PrefValue(x)}}); };
    auto brushChanged = [&d] {
      if (d.toolSettings) d.toolSettings->setBrushColor(false);
    };
    if (key == QLatin1String("brushSize")) {
      d.brushSize = value;
      // The brush size is held by the document and by the view, so both have to be written
      // together.
      if (v) v->brushSize = value;
      brushChanged();
      store("brushsize", value);
    } else if (key == QLatin1String("brushOpacity")) {
      d.brushOpacity = hundredTo255(value);
      brushChanged();
      store("brushOpacity2", value);
    } else if (key == QLatin1String("brushFlow")) {
      d.brushFlow = hundredTo255(value);
      brushChanged();
      store("brushFlow", value);
    } else if (key == QLatin1String("brushSpacing")) {
      d.brushSpacing = value;
      brushChanged();
      store("brushspacing", value);
    } else if (key == QLatin1String("brushSmoothing")) {
      if (v) v->brushSmoothing = value;
      store("brushsmoothing", value);
    } else if (key == QLatin1String("eraseSize")) {
      if (v) v->eraserSize = value;
      store("erasersize", value);
    } else if (key == QLatin1String("eraseOpacity")) {
      if (v) v->eraseOpacity = hundredTo255(value);
      store("eraseOpacity", value);
    } else if (key == QLatin1String("eraseFlow")) {
      if (v) v->eraseFlow = hundredTo255(value);
      store("eraseFlow", value);
    } else if (key == QLatin1String("eraseSpacing")) {
      if (v) v->eraseSpacing = value;
      store("erasespacing", value);
    } else if (key == QLatin1String("eraseSmoothing")) {
      if (v) v->eraseSmoothing = value;
      store("erasesmoothing", value);
    }
  };
  return f;
}

// ---- the manager --------------------------------------------------------------------------

ToolPresetManager::ToolPresetManager(Document &d, QString k)
    : document(d), kind(std::move(k)), fields(modelToolFields(d)) {
  folder = combinePath(libraryFolder(), kind + QStringLiteral("Presets"));
  QDir().mkpath(folder);
}

QStringList ToolPresetManager::customTipIds() const {
  // Read once a load: every preset's preview asks.
  if (!tipIds_) tipIds_ = BrushShapes::customIds(libraryFolder());
  return *tipIds_;
}

// The number of tips a preset may choose from. An open canvas knows its own count; without one it
// is the built-in tips plus the custom ones found in the library.
int ToolPresetManager::loadedTips() const {
  if (document.canvasView) return document.canvasView->shapes.count();
  return BrushShapes::builtinCount + int(customTipIds().size());
}

// Reads the folder again, but parses just the files that are new or changed. `generation_` goes up
// when the outcome differs from the last load, and that is what makes withMenu drop the menu it
// kept.
void ToolPresetManager::loadPresets() {
  const std::vector<ToolPreset> before = std::move(presets);
  const std::optional<QStringList> tipsBefore = tipIds_;
  // A moved-from vector has no promised content, so it is cleared before being filled again.
  presets.clear();
  // The tips may have changed since (a custom tip added or removed).
  tipIds_.reset();
  sizedTips_.clear();
  // Collects the entries met in this pass and then replaces `read_`, so files that have gone drop
  // out. Until that swap `read_` is untouched, which keeps the `kept` iterator valid.
  QHash<QString, ReadPreset> seen;
  for (const QString &entry : contentsOfDir(folder)) {
    const QString path = combinePath(folder, entry);
    const QFileInfo info(path);
    // -1 marks anything that is not a regular file; such an entry neither uses the cache nor
    // enters it.
    const qint64 size = info.isFile() ? info.size() : -1;
    const QDateTime modified = info.lastModified();
    auto kept = read_.constFind(entry);
    // Same size and same modification time count as the same content. An entry without a valid
    // time is read again.
    if (size >= 0 && kept != read_.constEnd() && kept->size == size && kept->modified == modified &&
        modified.isValid()) {
      seen.insert(entry, *kept);
    } else {
      ReadPreset r{size, modified, readToolPreset(entry, readTextFile(path))};
      // Only a whole regular file is kept: anything else is read afresh.
      if (size >= 0) seen.insert(entry, r);
      presets.push_back(std::move(r.preset));
      continue;
    }
    presets.push_back(kept->preset);
  }
  read_ = std::move(seen);
  sortToolPresets(presets);
  // A menu built from other presets or tips is built again.
  auto same = [](const ToolPreset &a, const ToolPreset &b) {
    return a.fileName == b.fileName && a.name == b.name && a.brushId == b.brushId && a.settings == b.settings;
  };
  // If the tips were not read since the last load there is nothing to compare with, and the
  // presets count as changed, as on the first load. The four-iterator form of std::equal also
  // reports lists of different length as unequal.
  const bool unchanged = tipsBefore && *tipsBefore == customTipIds() &&
                         std::equal(before.begin(), before.end(), presets.begin(), presets.end(), same);
  if (!unchanged) ++generation_;
}

QString ToolPresetManager::suggestedName() const {
  QStringList names;
  for (const ToolPreset &p : presets) names << p.name;
  return newUntitledName(names);
}

// Draws the tip centred on a 40 x 40 image and colours it, in black when the preset has no colour.
// The scaled tip is cached without its colour, so presets with the same tip and size share it.
QImage ToolPresetManager::previewImage(const ToolPreset &preset) const {
  const int tip = brushTypeFromPresetId(preset.brushId, customTipIds(), loadedTips());
  const int side = preset.previewSide();
  // The tip drawn at the preview's size, once per tip and size.
  const QString key = QString::number(tip) + QLatin1Char('@') + QString::number(side);
  QImage sized = sizedTips_.value(key);
  if (sized.isNull()) {
    QImage shape;
    // A tip the canvas has no picture for, or any tip without a canvas, falls back to a built-in
    // shape with the index held to at most 3.
    if (document.canvasView && tip < document.canvasView->shapes.brushImages().size())
      shape = document.canvasView->shapes.brushImages()[tip];
    else
      shape = BrushShapes::builtinShape(std::min(tip, 3));
    sized = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
    sized.fill(Qt::transparent);
    QPainter p(&sized);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(0, 0, side, side), shape);
    // Ended before the image goes into the cache, so the cache can share its pixels: copying an
    // image that is still being painted makes a full copy.
    p.end();
    sizedTips_.insert(key, sized);
  }
  QImage out(40, 40, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter p(&out);
  // A side of 16 gives a square of 16 at (12, 12).
  const QRect target((40 - side) / 2, (40 - side) / 2, side, side);
  p.drawImage(target.topLeft(), sized);
  // SourceAtop paints just where the tip has already left pixels and keeps their alpha, so the
  // fill recolours the tip without showing as a square.
  p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
  p.fillRect(target, preset.hasColor()
                         ? QColor(std::clamp(preset.red(), 0, 255), std::clamp(preset.green(), 0, 255),
                                  std::clamp(preset.blue(), 0, 255))
                         : QColor(Qt::black));
  return out;
}

// Gives the settings lines of a brush preset from the tool's current state. Sizes and percentages
// go through `fields`, so a file holds the same units that presetSelected2 later hands to
// `fields.set`.
QString ToolPresetManager::saveBrushPreset(bool includeColor) const {
  BrushPresetValues v;
  v.brushId = presetIdFromBrushType(document.brushType, customTipIds());
  if (includeColor) v.color = std::array<int, 3>{document.brushRed, document.brushGreen, document.brushBlue};
  if (auto view = document.canvasView) {
    v.pressure = view->pressureSensitive;
    v.randomRotation = view->randomizeRotation;
  }
  v.size = int(fields.get(QStringLiteral("brushSize")));
  v.opacity = int(fields.get(QStringLiteral("brushOpacity")));
  v.flow = int(fields.get(QStringLiteral("brushFlow")));
  v.spacing = int(fields.get(QStringLiteral("brushSpacing")));
  v.smoothing = int(fields.get(QStringLiteral("brushSmoothing")));
  v.frontBehindInside = document.frontBehindInside;
  // The writer puts the name and the version on the first two lines. They are cut off here because
  // savePreset writes its own.
  return writeBrushPreset(QString(), QString(), v).section(QLatin1Char('\n'), 2);
}

QString ToolPresetManager::saveEraserPreset() const {
  EraserPresetValues v;
  v.brushId = presetIdFromBrushType(document.eraseType, customTipIds());
  if (auto view = document.canvasView) {
    v.pressure = view->pressureSensitive;
    v.randomRotation = view->randomizeRotation;
  }
  v.size = int(fields.get(QStringLiteral("eraseSize")));
  v.opacity = int(fields.get(QStringLiteral("eraseOpacity")));
  v.flow = int(fields.get(QStringLiteral("eraseFlow")));
  v.spacing = int(fields.get(QStringLiteral("eraseSpacing")));
  v.smoothing = int(fields.get(QStringLiteral("eraseSmoothing")));
  return writeEraserPreset(QString(), QString(), v).section(QLatin1Char('\n'), 2);
}

// Writes the name, the app version and the settings to a new file, then reloads so that `presets`
// matches the folder whether or not the write worked. The file is named by uniqueId and not by the
// typed text, so the name may hold characters a file name could not. For an eraser `includeColor`
// has no effect.
bool ToolPresetManager::savePreset(const QString &name, bool includeColor) {
  // The name is one line: a line break would turn the rest into settings.
  QString oneLine = name;
  oneLine.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
  const QString version = document.host() ? document.host()->appVersionString() : QString();
  const QString text = oneLine + QLatin1Char('\n') + QStringLiteral("appVersion:") + version +
                       QLatin1Char('\n') +
                       (kind == QLatin1String("brush") ? saveBrushPreset(includeColor) : saveEraserPreset());
  QDir().mkpath(folder);
  const bool ok = writeTextFile(combinePath(folder, uniqueId()), text);
  loadPresets();
  return ok;
}

// Applies a preset in a fixed order: the tip, then the colour, then the single settings. The
// settings come last so that they stand over whatever choosing the tip has set. An index out of
// range does nothing.
QCoro::Task<void> ToolPresetManager::presetSelected2(int index) {
  // Holds the document, and with it this manager, alive while the coroutine is suspended.
  auto keep = document.weak_from_this().lock();
  if (!keep || index < 0 || index >= int(presets.size())) co_return;
  // A copy, because a reload during the wait below would replace the vector.
  const ToolPreset preset = presets[size_t(index)];
  const int tip = brushTypeFromPresetId(preset.brushId, customTipIds(), loadedTips());
  if (ToolSettings *t = document.toolSettings) ZT_AWAIT(t->brushSelected(tip));
  if (preset.hasColor()) {
    const int r = std::clamp(preset.red(), 0, 255), g = std::clamp(preset.green(), 0, 255),
              b = std::clamp(preset.blue(), 0, 255);
    ColorPanel *panel = document.colorpanel.get();
    // The panel's sliders show the brush colour here, so they are moved and the panel passes the
    // colour on.
    if (panel && !panel->bgMode) {
      panel->redSlider.set(r);
      panel->greenSlider.set(g);
      panel->blueSlider.set(b);
      panel->setcolor();
    } else {
      // In background mode the panel stays on the background colour.
      document.setBrushRgb(qRgb(r, g, b));
      if (ToolSettings *t = document.toolSettings) t->setBrushColor(true);
    }
  }
  // Fetched after the wait, as the settings panel or the canvas may have changed in the meantime.
  ToolSettings *t = document.toolSettings;
  auto view = document.canvasView;
  for (const auto &[key, value] : preset.settings) {
    // Switches are stored as numbers: 1 is on and any other value is off.
    const bool on = value == 1;
    if (key == QLatin1String("brushPressureSensitive") || key == QLatin1String("erasePressureSensitive")) {
      // The view has one pressure flag for both tools; the prefix of the key just decides which
      // tool's control is updated.
      if (view) view->pressureSensitive = on;
      if (t)
        key.startsWith(QLatin1String("brush")) ? t->setPressureSensitiveBrush(on)
                                               : t->setPressureSensitiveEraser(on);
    } else if (key == QLatin1String("brushRandomizeRotation") ||
               key == QLatin1String("eraseRandomizeRotation")) {
      if (view) view->randomizeRotation = on;
      if (t)
        key.startsWith(QLatin1String("brush")) ? t->setRandomizeRotationBrush(on)
                                               : t->setRandomizeRotationEraser(on);
    } else if (key == QLatin1String("brushFrontBehindInside")) {
      // Held within in front (0) to inside (2), as the sliders are held.
      const int order = int(std::clamp<qint64>(value, 0, 2));
      if (t)
        t->setFrontBehindInside(order);
      else
        document.frontBehindInside = order;
    } else if (key.endsWith(QLatin1String("Size")) || key.endsWith(QLatin1String("Opacity")) ||
               key.endsWith(QLatin1String("Flow")) || key.endsWith(QLatin1String("Spacing")) ||
               key.endsWith(QLatin1String("Smoothing"))) {
      // Keys of other tools are passed over. The rest go through `fields.set`, which holds them in
      // range, so a file with an oversized value cannot push the tool past its limits.
      if (key.startsWith(QLatin1String("brush")) || key.startsWith(QLatin1String("erase")))
        fields.set(key, value);
    }
  }
  // One redraw after all settings, instead of one for each.
  if (document.canvasView) document.canvasView->drawCanvas();
}

// Asks first and removes the file on the answer "Delete"; any other answer leaves everything as it
// was. Without a host there is no way to ask, so nothing is deleted.
QCoro::Task<void> ToolPresetManager::deletePreset(int index) {
  auto keep = document.weak_from_this().lock();
  if (!keep || index < 0 || index >= int(presets.size()) || !document.host()) co_return;
  // Copied before the question, since `presets` may be reloaded while it is open and the index
  // could then mean another preset.
  const ToolPreset preset = presets[size_t(index)];
  auto ask = document.host()->askQuestion(
      QStringLiteral("Delete preset"),
      QStringLiteral("Are you sure you want to delete preset \"") + preset.name + QStringLiteral("\"?"),
      {QStringLiteral("Delete"), QStringLiteral("Cancel")});
  const QString answer = co_await ask;
  if (answer != QLatin1String("Delete")) co_return;
  // Only a plain file of the folder itself is ever removed.
  if (!preset.fileName.isEmpty() && !preset.fileName.contains(QLatin1Char('/')) && preset.fileName != "." &&
      preset.fileName != "..")
    QFile::remove(combinePath(folder, preset.fileName));
  loadPresets();
}

namespace {
// A 35 x 35 trash can in cream, the delete button's face.
QIcon trashIcon() {
  using kit::scaledPx;
  QImage trash(scaledPx(35), scaledPx(35), QImage::Format_ARGB32_Premultiplied);
  trash.fill(Qt::transparent);
  {
    QPainter p(&trash);
    p.setRenderHint(QPainter::Antialiasing);
    // Scales the painter so that the coordinates below stay in interface units whatever the pixel
    // size of the image.
    p.scale(kit::interfaceScale(), kit::interfaceScale());
    p.setPen(QPen(QColor::fromRgba(kit::cream), 2));
    p.drawLine(QPointF(10, 11), QPointF(25, 11));
    p.drawLine(QPointF(15, 8), QPointF(20, 8));
    p.drawRoundedRect(QRectF(12, 11, 11, 16), 2, 2);
  }
  return QIcon(QPixmap::fromImage(trash));
}

// Rows added to a menu that is not shown yet per turn of the event loop:
// a folder of thousands of presets is built while the window goes on
// answering.
constexpr int rowsPerTurn = 40;
}  // namespace

QMenu *ToolPresetManager::newMenu(QWidget *parent) {
  // Sized in interface units like the rest of the screen.
  auto *menu = new QMenu(parent);
  menu->setObjectName(kind + QStringLiteral("PresetMenu"));
  menu->setFixedWidth(kit::scaledPx(260));
  kit::setUnitFont(menu, menu->font());
  return menu;
}

// Adds the rows for presets `from` up to but not including `to`, stopping at the end of the list.
// Each row keeps its index into `presets` for the commands it starts, so the rows must be built
// from the list as last loaded and sorted.
void ToolPresetManager::addRows(QMenu *menu, int from, int to) {
  using kit::scaledPx;
  std::weak_ptr<Document> weak = document.weak_from_this();
  const QString k = kind;
  const QIcon trash = trashIcon();
  const QFont nameFont = kit::font(14, 400);
  for (int i = from; i < to && i < int(presets.size()); ++i) {
    auto *row = new PresetRow(menu);
    row->setObjectName(QStringLiteral("preset%1").arg(i));
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(scaledPx(6), scaledPx(2), 0, scaledPx(2));
    h->setSpacing(scaledPx(8));
    auto *tip = new QLabel(row);
    tip->setObjectName(QStringLiteral("preview"));
    tip->setFixedSize(scaledPx(40), scaledPx(40));
    QImage preview = previewImage(presets[size_t(i)]);
    if (preview.size() != tip->size())
      preview = preview.scaled(tip->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    tip->setPixmap(QPixmap::fromImage(preview));
    h->addWidget(tip);
    auto *name = plainLabel(new QLabel(row));  // the name as typed, or as a file says
    kit::setUnitFont(name, nameFont);
    const QFontMetrics fm(name->font());
    name->setText(
        fm.elidedText(presets[size_t(i)].name, Qt::ElideRight, scaledPx(260 - 6 - 40 - 8 - 35 - 8)));
    h->addWidget(name, 1);
    auto *remove = new QToolButton(row);
    remove->setObjectName(QStringLiteral("delete"));
    remove->setFixedSize(scaledPx(35), scaledPx(35));
    remove->setAutoRaise(true);
    remove->setIcon(trash);
    remove->setIconSize(QSize(scaledPx(25), scaledPx(25)));
    h->addWidget(remove);
    auto *action = new QWidgetAction(menu);
    action->setDefaultWidget(row);
    menu->addAction(action);
    QObject::connect(action, &QAction::triggered, menu, [weak, k, i] {
      // A queued action like every other command, so the fields show the
      // preset's values when it has been applied.
      detach(doInOrder([weak, k, i]() -> QCoro::Task<void> {
        if (auto d = weak.lock()) ZT_AWAIT(presetManager(*d, k).presetSelected2(i));
      }));
    });
    QObject::connect(remove, &QToolButton::clicked, menu, [menu, weak, k, i] {
      menu->close();
      // The values are passed as parameters and not captured: parameters are copied into the
      // coroutine's own frame, while the captures would go with the temporary lambda as soon as
      // the coroutine first suspends.
      detach([](std::weak_ptr<Document> weak, QString k, int i) -> QCoro::Task<void> {
        if (auto d = weak.lock()) ZT_AWAIT(presetManager(*d, k).deletePreset(i));
      }(weak, k, i));
    });
    // A widget inside a menu takes the mouse events itself, so the menu would not trigger the
    // action on a click. The row closes the menu and triggers it by hand. Even a menu that deletes
    // itself on closing is still there for this, as Qt puts the deletion off to the event loop.
    row->onClick = [menu, action] {
      menu->close();
      action->trigger();
    };
  }
}

// Adds the save entry below the rows, so it has to come after the last addRows. The separator is
// left out when there are no presets to separate.
void ToolPresetManager::finishMenu(QMenu *menu, QWidget *parent) {
  std::weak_ptr<Document> weak = document.weak_from_this();
  const QString k = kind;
  if (!presets.empty()) menu->addSeparator();
  QAction *save = menu->addAction(QStringLiteral("Save new ") + kind + QStringLiteral(" preset"));
  // Becomes null if the button is deleted before the entry is chosen, and addPreset then does
  // nothing.
  QPointer<QWidget> owner = parent;
  QObject::connect(save, &QAction::triggered, menu, [weak, k, owner, menu] {
    // At once, the menu put away first so the dialog is not under it: what
    // is typed straight after the click goes into the dialog.
    menu->hide();
    if (auto d = weak.lock()) presetManager(*d, k).addPreset(owner);
  });
}

// Builds the whole menu in one go, for a single use: it deletes itself when closed. The menu that
// withMenu keeps is built without that attribute.
QMenu *ToolPresetManager::buildMenu(QWidget *parent) {
  QMenu *menu = newMenu(parent);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  addRows(menu, 0, int(presets.size()));
  finishMenu(menu, parent);
  return menu;
}

// Calls `ready` with a complete menu, either at once or on a later turn of the event loop. The
// kept menu is reused while the parent and the generation are the same. With 40 presets or fewer a
// new menu is finished before this returns.
void ToolPresetManager::withMenu(QWidget *parent, std::function<void(QMenu *)> ready) {
  const bool current = kept_ && keptParent_ == parent && keptGeneration_ == generation_;
  if (current && keptComplete_) {
    ready(kept_);
    return;
  }
  if (current) {
    // Still being built: it opens when it is whole.
    waiting_ = std::move(ready);
    return;
  }
  if (kept_) kept_->deleteLater();
  // Kept for the next opening, until the presets change: it closes, it is
  // not deleted. It goes with its parent, the tool's button.
  kept_ = newMenu(parent);
  keptParent_ = parent;
  keptGeneration_ = generation_;
  keptComplete_ = false;
  // Tells batches still queued for an earlier menu that they are out of date.
  ++buildId_;
  waiting_ = std::move(ready);
  buildSome(0);
}

// Adds one batch of rows and queues the next. 100 presets take three turns: rows 0 to 39, 40 to 79
// and 80 to 99, the last of which also adds the save entry and hands the menu over.
void ToolPresetManager::buildSome(int from) {
  QMenu *menu = kept_;
  if (!menu) return;
  const int to = std::min(from + rowsPerTurn, int(presets.size()));
  addRows(menu, from, to);
  if (to < int(presets.size())) {
    std::weak_ptr<Document> weak = document.weak_from_this();
    const QString k = kind;
    const quint64 build = buildId_;
    // With the menu as its context, the timer's call is dropped if the menu is deleted first.
    QTimer::singleShot(0, menu, [weak, k, to, build] {
      auto d = weak.lock();
      if (!d) return;
      ToolPresetManager &m = presetManager(*d, k);
      // A later opening started a menu of its own.
      if (m.buildId_ != build) return;
      m.buildSome(to);
    });
    return;
  }
  finishMenu(menu, keptParent_);
  keptComplete_ = true;
  // The callback is taken out before it runs, so it runs once and may itself call withMenu again.
  if (auto ready = std::exchange(waiting_, nullptr)) ready(menu);
}

// Opens the dialog that names and saves a new preset. The popup's key doubles as a guard: while a
// dialog with that key is up, another request is ignored.
void ToolPresetManager::addPreset(QWidget *parent) {
  if (!parent || PopupFrame::isUp(QStringLiteral("savePresetDialog"))) return;
  auto *dialog = new SavePresetDialog(*this, nullptr);
  PopupFrame::Options options;
  options.dismissable = false;
  options.key = QStringLiteral("savePresetDialog");
  // The popup's okay handler may be called when the dialog is already gone, so it holds a guarded
  // pointer.
  QPointer<SavePresetDialog> weak = dialog;
  options.okay = [weak] {
    if (weak) weak->okay();
  };
  dialog->frame = new PopupFrame(parent->window(), 540, 213, dialog, options);
  dialog->frame->okayButton()->widget->setObjectName(QStringLiteral("okay"));
  dialog->frame->cancelButton()->widget->setObjectName(QStringLiteral("cancel"));
}

// ---- save dialog --------------------------------------------------------------------------

SavePresetDialog::SavePresetDialog(ToolPresetManager &manager, QWidget *parent)
    : QWidget(parent), manager_(manager) {
  setObjectName(QStringLiteral("savePresetDialog"));
  const QString title = QStringLiteral("Save new ") + manager.kind + QStringLiteral(" preset");
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto text = [this](const QString &t, int weight, double size) {
    auto *l = plainLabel(new QLabel(t, this));
    kit::setUnitFont(l, kit::font(size, weight));
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, QColor::fromRgba(kit::cream));
    l->setPalette(pal);
    return l;
  };
  column->addWidget(text(title, 700, 21));
  column->addSpacing(kit::scaledPx(16));
  auto *nameRow = new QHBoxLayout();
  nameRow->addWidget(text(QStringLiteral("Name:   "), 400, 17));
  nameBox.style = kit::font(15, 400);
  nameBox.height = 30;
  nameBox.setText(manager.suggestedName());
  nameBox.widget->setObjectName(QStringLiteral("presetName"));
  nameBox.widget->setParent(this);
  nameRow->addWidget(nameBox.widget, 1);
  column->addLayout(nameRow);
  column->addSpacing(kit::scaledPx(4));
  // The choice from the last save is the starting value. An eraser preset has no colour, so there
  // the box is not laid out, though okay still reads it and stores it back.
  includeColor.setChecked(getPrefs(QStringLiteral("savePresetIncludeColor"), false));
  if (manager.kind == QLatin1String("brush")) {
    auto *colorRow = new QHBoxLayout();
    colorRow->addWidget(text(QStringLiteral("Include color:   "), 400, 17));
    includeColor.widget->setObjectName(QStringLiteral("includeColor"));
    includeColor.widget->setParent(this);
    colorRow->addWidget(includeColor.widget);
    colorRow->addStretch(1);
    column->addLayout(colorRow);
  }
  column->addStretch(1);
}

void SavePresetDialog::okay() {
  const bool include = includeColor.isChecked;
  savePrefsNow({{QStringLiteral("savePresetIncludeColor"), PrefValue(include)}});
  manager_.savePreset(nameBox.getText(), include);
  if (frame) frame->closePopup();
}

// ---- per document -------------------------------------------------------------------------

ToolPresetManager &presetManager(Document &document, const QString &kind) {
  auto &slot = kind == QLatin1String("eraser") ? document.eraserPresetManager : document.brushPresetManager;
  if (!slot) slot = std::make_shared<ToolPresetManager>(document, kind);
  return *slot;
}

// Loading comes first, because withMenu compares the generation that loading may have raised.
void showPresetMenu(Document &document, const QString &kind, QWidget *anchor, bool leftHanded) {
  ToolPresetManager &m = presetManager(document, kind);
  m.loadPresets();
  // The menu may become ready on a later turn, when the button could be gone; the pointer's
  // position then serves instead.
  QPointer<QWidget> at = anchor;
  m.withMenu(anchor, [at, leftHanded](QMenu *menu) {
    // Opens to the right of the button, or for left-handed use one menu width of 260 units to its
    // left, level with its top.
    const QPoint where = at ? at->mapToGlobal(QPoint(leftHanded ? -kit::scaledPx(260) : at->width(), 0))
                            : QCursor::pos();
    menu->popup(where);
    if (printingLayout() && at) {
      // Tests that drive the program from outside find the entries here, in
      // the pixels of the window under the menu.
      QWidget *top = at->window();
      QByteArray out;
      // Counts entries without separators, so with three presets the rows are 0 to 2 and the save
      // entry is 3.
      int i = 0;
      for (QAction *a : menu->actions()) {
        if (a->isSeparator()) continue;
        const QRect g = menu->actionGeometry(a);
        out += layoutLine(QStringLiteral("presetMenu%1").arg(i++), top,
                          QRect(top->mapFromGlobal(menu->mapToGlobal(g.topLeft())), g.size()));
      }
      printLayoutLines(out);
    }
  });
}

}  // namespace zt
