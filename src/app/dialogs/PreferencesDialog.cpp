/*
 * Shows the application settings as one popup list and carries a change through to the running
 * program. The tiles are built once, with functions that read app.prefs, so a refresh shows the
 * current values without remaking them. A handler sets app.prefs first, saves the value, refreshes
 * the dialog and then hands the value to the open documents or canvases that keep their own copy
 * of it. Most handlers let the save run on by itself; preview scale and antialiasing wait for it
 * in coroutines, which must allow for the dialog closing meanwhile. One guarded pointer tracks the
 * dialog that is up, so a second one is not opened.
 */
#include "app/dialogs/PreferencesDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <cstdlib>

#include "app/App.h"
#include "app/MainApp.h"
#include "app/MainWindow.h"
#include "app/Migration.h"
#include "app/ShellEntryPoints.h"
#include "controls/Popup.h"
#include "controls/PrintLayout.h"
#include "app/dialogs/SettingsTiles.h"
#include "app/keys/HotkeyEditorDialog.h"
#include "controls/Shell.h"
#include "document/Await.h"
#include "document/Document.h"
#include "document/canvas/CanvasView.h"
#include "document/canvas/CanvasWidget.h"
#include "model/StoredValues.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"

namespace zt {

namespace {
// Becomes null by itself when the dialog is destroyed, so shown() cannot return a dead dialog.
QPointer<PreferencesDialog> preferencesDialogKey;

// Every open canvas widget, for the settings its pointer handling reads.
std::vector<CanvasWidget *> openCanvases(App &app) {
  // Projects whose view is not a MainWindow, or whose window has no canvas, are left out. The
  // pointers are plain, so callers use the list at once and do not keep it across a wait.
  std::vector<CanvasWidget *> canvases;
  for (const auto &d : app.openProjects)
    if (auto *view = qobject_cast<MainWindow *>(app.viewOf(d.get())))
      if (view->canvas()) canvases.push_back(view->canvas());
  return canvases;
}

void store(const QString &key, PrefValue value) {
  // Not waited for: the application-wide value is already set.
  detach(savePrefs({{key, std::move(value)}}));
}

// The dialog may be closed while the save is waited for, so it comes in as a QPointer and is
// tested again before use. The preference itself is set before the first wait, so other code sees
// the new divisor straight away.
QCoro::Task<void> applyPreviewScale(App &app, QPointer<PreferencesDialog> dialog, int divisor) {
  app.prefs.previewScalePref = divisor;
  ZT_AWAIT(savePrefs({{QStringLiteral("previewscale"), PrefValue(divisor)}}));
  if (dialog) dialog->rebuild();
  // A shared pointer of its own keeps the document alive through the wait below, even if the user
  // closes or switches projects.
  std::shared_ptr<Document> d = app.currentDocument;
  if (!d) co_return;
  d->setPreviewScale();
  ZT_AWAIT(d->refreshLayers());
}

// Works like applyPreviewScale, but reaches all open projects, because each canvas view holds its
// own antialias flag and each document its own image cache.
QCoro::Task<void> applyAntialias(App &app, QPointer<PreferencesDialog> dialog, bool on) {
  app.prefs.antialiasPref = on;
  ZT_AWAIT(savePrefs({{QStringLiteral("antialias"), PrefValue(on)}}));
  if (dialog) dialog->rebuild();
  // Pictures in the caches were scaled the old way.
  const std::vector<std::shared_ptr<Document>> open = app.openProjects;
  // Flags and caches change together in one pass without a wait, so no project is left with the
  // new flag and old pictures.
  for (const auto &d : open) {
    if (d->canvasView) d->canvasView->antialias = on;
    d->imagesCache.clearCache();
  }
  // Only the current project is redrawn here; the others have had their flag set and their cache
  // emptied.
  std::shared_ptr<Document> d = app.currentDocument;
  if (!d) co_return;
  if (d->canvasView) d->canvasView->drawCanvas();
  ZT_AWAIT(d->refreshLayers());
}
}  // namespace

// Whole percentages without a sign. The choice tile reports an index into this list, so the order
// here decides which scale an index means.
const QStringList &PreferencesDialogState::interfaceScaleEntries() {
  static const QStringList entries{"50", "60", "70", "80", "90", "100", "110", "120"};
  return entries;
}

// The names themselves are stored and handed to the documents, and chooseTint() receives one
// looked up here by index.
const QStringList &PreferencesDialogState::tintEntries() {
  static const QStringList entries{"None", "Red", "Green", "Blue"};
  return entries;
}

// Preferences hold fractions and sliders hold whole percentages, so a stored 0.35 starts its
// slider at 35.
PreferencesDialogState::PreferencesDialogState(App &a) : app(a) {
  for (XoSlider *s : {&onionOpacitySlider, &minSizeSlider, &minFlowSlider}) {
    s->wholeNumbers = true;
    s->activeColor = 0xFF2196F3;
    s->trackColor = 0xFF333333;
    s->thumbColor = 0xFFFFFFFF;
  }
  // Rounding matters because the change handlers cut with int(): 0.29 * 100 comes out just below
  // 29 and would otherwise be read back as 28.
  onionOpacitySlider.setValue(std::round(app.prefs.onionOpacityPref * 100));
  minSizeSlider.setValue(std::round(app.prefs.minSizePref * 100));
  minFlowSlider.setValue(std::round(app.prefs.minFlowPref * 100));
  // Attached after the starting values are set, so filling the sliders cannot store a preference
  // or refresh the layers.
  onionOpacitySlider.onChange = [this] { onionOpacityChanged(); };
  minSizeSlider.onChange = [this] { minSizeChanged(); };
  minFlowSlider.onChange = [this] { minFlowChanged(); };
}

// Only 1, 2 and 4 have names and at() throws for any other key, so the stored value goes through
// stored::previewScale() first.
QString PreferencesDialogState::previewScaleName() const {
  return previewScaleNames.at(stored::previewScale(app.prefs.previewScalePref));
}

// For example 1.1 gives "110", which is an entry, while 0.75 gives "75", which is not, and so
// returns an empty string.
QString PreferencesDialogState::interfaceScaleEntry() const {
  // Cut to a whole number as shown; the small step keeps 0.7 from reading
  // as 69.999...
  const QString percent = QString::number(qint64(app.prefs.interfaceScalePref * 100 + 1e-9));
  return interfaceScaleEntries().contains(percent) ? percent : QString();
}

// Does nothing once the dialog is gone, since view is a guarded pointer that the dialog's
// constructor fills in.
void PreferencesDialogState::rebuild() {
  if (view) view->rebuild();
}

void PreferencesDialogState::choosePreviewScale(int divisor) {
  detach(applyPreviewScale(app, view, divisor));
}

// The new value is worked out here, before the coroutine starts, and passed along as a plain bool.
void PreferencesDialogState::toggleAntialias() {
  detach(applyAntialias(app, view, !app.prefs.antialiasPref));
}

// The chained assignment flips the preference and keeps the new value in one step. Canvases of all
// open projects get it, but only the current project's canvas is repainted.
void PreferencesDialogState::toggleFlipCanvas() {
  const bool on = app.prefs.flipCanvasPref = !app.prefs.flipCanvasPref;
  store(QStringLiteral("flipCanvas"), on);
  rebuild();
  for (CanvasWidget *c : openCanvases(app)) c->input().prefs.flipCanvas = on;
  if (app.currentDocument && app.currentDocument->canvasView) app.currentDocument->canvasView->invalidate();
}

// Each document keeps its own copy of this preference, so all open ones are updated; the button
// states are then worked out again for the current document only.
void PreferencesDialogState::toggleScrollByDrawing() {
  const bool on = app.prefs.scrollByDrawingPref = !app.prefs.scrollByDrawingPref;
  store(QStringLiteral("scrollByDrawing"), on);
  rebuild();
  for (const auto &d : app.openProjects) d->scrollByDrawingPref = on;
  if (app.currentDocument) app.currentDocument->enableAndDisableButtons();
}

// Takes the same path as toggleScrollByDrawing(): preference, save, dialog, document copies, then
// the current document's buttons.
void PreferencesDialogState::toggleStepByFrame() {
  const bool on = app.prefs.stepByFramePref = !app.prefs.stepByFramePref;
  store(QStringLiteral("stepbyframe"), on);
  rebuild();
  for (const auto &d : app.openProjects) d->stepByFramePref = on;
  if (app.currentDocument) app.currentDocument->enableAndDisableButtons();
}

// The copies in the documents must change before enableAndDisableButtons() runs, so that the
// buttons are judged by the new value.
void PreferencesDialogState::toggleAllowForward() {
  const bool on = app.prefs.allowForwardPref = !app.prefs.allowForwardPref;
  store(QStringLiteral("allowforward"), on);
  rebuild();
  for (const auto &d : app.openProjects) d->allowForwardPref = on;
  if (app.currentDocument) app.currentDocument->enableAndDisableButtons();
}

// Nothing is repainted, because the only copies changed are those the canvases' input handling
// reads.
void PreferencesDialogState::toggleUndoRedoTaps() {
  const bool on = app.prefs.undoRedoTapsPref = !app.prefs.undoRedoTapsPref;
  store(QStringLiteral("undoredotaps"), on);
  rebuild();
  for (CanvasWidget *c : openCanvases(app)) c->input().prefs.undoRedoTaps = on;
}

// One handler serves both tint rows: before picks the preference, the storage key and the document
// field, and these three choices must stay in step.
void PreferencesDialogState::chooseTint(bool before, const QString &tint) {
  (before ? app.prefs.tintBeforePref : app.prefs.tintAfterPref) = tint;
  store(before ? QStringLiteral("tintbefore") : QStringLiteral("tintafter"), tint);
  rebuild();
  for (const auto &d : app.openProjects) (before ? d->tintBefore : d->tintAfter) = tint;
  // Started only after all documents have the new tint, and not waited for.
  if (app.currentDocument) detach(app.currentDocument->refreshLayers());
}

// Stored as a fraction, so 70 is saved as 0.7, unlike the slider settings, which are saved as
// whole percentages.
void PreferencesDialogState::chooseInterfaceScale(int percent) {
  const double scale = percent / 100.0;
  app.prefs.interfaceScalePref = scale;
  store(QStringLiteral("interfaceScale"), scale);
  // Before the dialog's own rebuild, which then lays out at the new scale.
  app.setInterfaceScale(scale);
  rebuild();
}

void PreferencesDialogState::toggleLeftHanded() {
  const bool on = app.prefs.leftHandedPref = !app.prefs.leftHandedPref;
  // A second copy outside app.prefs. Both are set before anything is repainted, so the repaint
  // finds them in agreement.
  leftHandedPref = on;
  store(QStringLiteral("lefthanded"), on);
  rebuild();
  if (std::shared_ptr<Document> d = app.currentDocument) {
    d->invalidate();
    if (d->canvasView) d->canvasView->invalidate();
  }
}

// Reaches the canvases the same way as toggleUndoRedoTaps(); the new rule holds for input they
// handle from then on.
void PreferencesDialogState::togglePenOnly() {
  const bool on = app.prefs.penOnlyPref = !app.prefs.penOnlyPref;
  store(QStringLiteral("penonly"), on);
  rebuild();
  for (CanvasWidget *c : openCanvases(app)) c->input().prefs.penOnly = on;
}

// With the slider at 35 the preference and the documents get 0.35, while 35 is what is saved. The
// rebuild brings the percentage label beside the slider up to date.
void PreferencesDialogState::onionOpacityChanged() {
  const int v = int(onionOpacitySlider.value);
  app.prefs.onionOpacityPref = v / 100.0;
  store(QStringLiteral("onionopacity"), v);
  rebuild();
  for (const auto &d : app.openProjects) d->onionOpacity = v / 100.0;
  if (app.currentDocument) detach(app.currentDocument->refreshLayers());
}

// Saved as a whole percentage like the onion skin opacity. The value goes into the canvas views,
// so projects without one are skipped, and no layer is refreshed.
void PreferencesDialogState::minSizeChanged() {
  const int v = int(minSizeSlider.value);
  app.prefs.minSizePref = v / 100.0;
  store(QStringLiteral("minsize"), v);
  rebuild();
  for (const auto &d : app.openProjects)
    if (d->canvasView) d->canvasView->minSizePref = v / 100.0;
}

// Mirrors minSizeChanged() for the flow value, with the same split between saved percentage and
// fraction in use.
void PreferencesDialogState::minFlowChanged() {
  const int v = int(minFlowSlider.value);
  app.prefs.minFlowPref = v / 100.0;
  store(QStringLiteral("minFlow"), v);
  rebuild();
  for (const auto &d : app.openProjects)
    if (d->canvasView) d->canvasView->minFlowPref = v / 100.0;
}

// ---- view ---------------------------------------------------------------------------------

namespace {
// A slider and its percentage, the trailing part of a slider row.
class SliderCell : public QWidget {
 public:
  // Puts the state's own slider widget into this cell instead of making a new one, so the slider's
  // value and change handler stay with the state. The label starts empty and is filled by
  // PreferencesDialog::rebuild().
  SliderCell(XoSlider &slider, QString name) : slider_(slider) {
    setObjectName(name);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    slider.widget->setParent(this);
    slider.widget->setFixedSize(kit::scaledPx(210), kit::scaledPx(22));
    row->addWidget(slider.widget);
    row->addSpacing(kit::scaledPx(8));
    percent = new QLabel(this);
    percent->setObjectName(name + QStringLiteral("Percent"));
    kit::setUnitFont(percent, kit::defaultFont());
    // A fixed width keeps the row from shifting as the text grows from "5%" to "100%".
    percent->setFixedWidth(kit::scaledPx(40));
    percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QPalette pal = percent->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    percent->setPalette(pal);
    row->addWidget(percent);
  }
  // The width is the sum of the parts laid out above: 210 for the slider, 8 for the gap and 40 for
  // the percentage.
  QSize sizeHint() const override { return kit::scaledSize(QSizeF(258, 30)); }
  QLabel *percent = nullptr;

 private:
  XoSlider &slider_;
};

// Takes isOn as a function, not a value, so refreshing the list is enough to show a preference
// that changed after the tile was built.
SettingsTile switchTile(QString title, QString subtitle, std::function<bool()> isOn,
                        std::function<void()> toggle) {
  SettingsTile t;
  t.kind = SettingsTile::Switch;
  t.title = std::move(title);
  t.subtitle = std::move(subtitle);
  t.isOn = std::move(isOn);
  t.onToggle = std::move(toggle);
  return t;
}

// The index given to choose counts in entries, so whoever supplies choose must look it up in a
// list of the same order.
SettingsTile choiceTile(QString title, QString subtitle, QStringList entries, std::function<QString()> shown,
                        std::function<void(int)> choose) {
  SettingsTile t;
  t.kind = SettingsTile::Choice;
  t.title = std::move(title);
  t.subtitle = std::move(subtitle);
  t.entries = std::move(entries);
  t.shownChoice = std::move(shown);
  t.onChoose = std::move(choose);
  return t;
}

// Has no function to read a value; the percentage in the cell is kept current by
// PreferencesDialog::rebuild().
SettingsTile sliderTile(QString title, QWidget *cell) {
  SettingsTile t;
  t.kind = SettingsTile::Custom;
  t.title = std::move(title);
  t.trailing = cell;
  return t;
}
}  // namespace

// The tile functions capture plain pointers to the state, its preferences and the application.
// They rely on the dialog's state member keeping the state alive, so the state must not be
// replaced while the list exists.
PreferencesDialog::PreferencesDialog(std::shared_ptr<PreferencesDialogState> s) : state(std::move(s)) {
  setObjectName(QStringLiteral("preferencesDialog"));
  state->view = this;
  PreferencesDialogState *st = state.get();
  StartupPrefs *p = &st->app.prefs;

  auto *title = new QLabel(QStringLiteral("Settings"));
  title->setObjectName(QStringLiteral("settingsTitle"));
  kit::setUnitFont(title, kit::font(12.5 * 1.5));
  title->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  title->setContentsMargins(0, kit::scaledPx(12), 0, 0);
  QPalette tp = title->palette();
  tp.setColor(QPalette::WindowText, Qt::white);
  title->setPalette(tp);

  // Listed as Full, Half, Quarter. The choice handler below turns the index back into a divisor, 0
  // to 1, 1 to 2 and 2 to 4, so both have to be changed together.
  const QStringList previewEntries{st->previewScaleNames.at(1), st->previewScaleNames.at(2),
                                   st->previewScaleNames.at(4)};
  QStringList scaleEntries;
  for (const QString &e : PreferencesDialogState::interfaceScaleEntries()) scaleEntries << e + "%";

  auto *onionCell = new SliderCell(st->onionOpacitySlider, QStringLiteral("onionOpacitySlider"));
  auto *minSizeCell = new SliderCell(st->minSizeSlider, QStringLiteral("minSizeSlider"));
  auto *minFlowCell = new SliderCell(st->minFlowSlider, QStringLiteral("minFlowSlider"));
  // This order is shared with the fractions in rebuild() and with sliderCell(): opacity, size,
  // flow.
  cells_[0] = onionCell;
  cells_[1] = minSizeCell;
  cells_[2] = minFlowCell;
  App *app = &st->app;

  std::vector<SettingsSection> sections;
  // The heading goes in as a section without tiles, its label in the place that the other sections
  // leave null.
  sections.push_back({QString(), {}, title});
  sections.push_back({QStringLiteral("Preview"),
                      {choiceTile(
                           QStringLiteral("Resolution for inactive layers and playback"),
                           QStringLiteral("Decrease to get less lag, increase to see higher quality"),
                           previewEntries, [st] { return st->previewScaleName(); },
                           [st](int i) { st->choosePreviewScale(i == 0   ? 1
                                                                : i == 1 ? 2
                                                                         : 4); }),
                       switchTile(
                           QStringLiteral("Antialiasing"), QStringLiteral("Turn off for pixel art"),
                           [p] { return p->antialiasPref; }, [st] { st->toggleAntialias(); }),
                       switchTile(
                           QStringLiteral("Flip canvas horizontally"), QString(),
                           [p] { return p->flipCanvasPref; }, [st] { st->toggleFlipCanvas(); })},
                      nullptr});
  // Filled in by hand because the helper functions above cover only switches, choices and sliders.
  SettingsTile hotkeys;
  hotkeys.kind = SettingsTile::Button;
  hotkeys.title = QStringLiteral("Customize keyboard shortcuts");
  hotkeys.onPressed = [app] {
    if (app->root()) detach(HotkeyEditorDialog::showHotkeyEditorDialog(app->root()));
  };
  sections.push_back(
      {QStringLiteral("Buttons behavior"),
       {switchTile(
            QStringLiteral("Scrubber wheel"),
            QStringLiteral("Toggle to step by keyframe, instead of by frame"),
            [p] { return p->scrollByDrawingPref; }, [st] { st->toggleScrollByDrawing(); }),
        switchTile(
            QStringLiteral("Forward/back buttons"),
            QStringLiteral("Toggle to step one frame at a time, instead of to next keyframe"),
            [p] { return p->stepByFramePref; }, [st] { st->toggleStepByFrame(); }),
        switchTile(
            QStringLiteral("Forward button"),
            QStringLiteral("Toggle to automatically add a new drawing\nwhen you step forward past the "
                           "end of the timeline"),
            [p] { return p->allowForwardPref; }, [st] { st->toggleAllowForward(); }),
        switchTile(
            QStringLiteral("Two finger tap to undo, three finger tap to redo"), QString(),
            [p] { return p->undoRedoTapsPref; }, [st] { st->toggleUndoRedoTaps(); }),
        hotkeys},
       nullptr});
  // The handlers capture this list by value, since they run long after the constructor has
  // returned.
  const QStringList tints = PreferencesDialogState::tintEntries();
  sections.push_back(
      {QStringLiteral("Onion skin"),
       {sliderTile(QStringLiteral("Onion skin opacity"), onionCell),
        choiceTile(
            QStringLiteral("Onion skin tint previous drawings"), QString(), tints,
            [p] { return p->tintBeforePref; }, [st, tints](int i) { st->chooseTint(true, tints[i]); }),
        choiceTile(
            QStringLiteral("Onion skin tint following drawings"), QString(), tints,
            [p] { return p->tintAfterPref; }, [st, tints](int i) { st->chooseTint(false, tints[i]); })},
       nullptr});
  sections.push_back(
      {QStringLiteral("Interface"),
       {choiceTile(
            QStringLiteral("Interface scale"), QString(), scaleEntries,
            [st] {
              // Gets the same percent sign as scaleEntries so that it can match one of them; an
              // empty string stays empty.
              const QString e = st->interfaceScaleEntry();
              return e.isEmpty() ? e : e + "%";
            },
            [st](int i) {
              // Looks in the list without percent signs, because toInt() would give 0 for "70%".
              // Index 2 is "70" and so becomes 70.
              st->chooseInterfaceScale(PreferencesDialogState::interfaceScaleEntries()[i].toInt());
            }),
        switchTile(
            QStringLiteral("Left handed"),
            QStringLiteral("Toggle to put drawing canvas on left of screen and buttons on right"),
            [p] { return p->leftHandedPref; }, [st] { st->toggleLeftHanded(); })},
       nullptr});
  sections.push_back({QStringLiteral("Stylus"),
                      {switchTile(
                           QStringLiteral("Stylus only mode"),
                           QStringLiteral("Ignore finger drawing on canvas, only accept stylus input"),
                           [p] { return p->penOnlyPref; }, [st] { st->togglePenOnly(); }),
                       sliderTile(QStringLiteral("Minimum brush size pressure"), minSizeCell),
                       sliderTile(QStringLiteral("Minimum brush flow pressure"), minFlowCell)},
                      nullptr});

  list = new XoSettingsList(std::move(sections), SettingsTheme{}, this);
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(list);
  // Comes last because it needs both the cells and the list; it also writes the first percentages
  // into the empty labels.
  rebuild();
}

// Keeps the tiles and only updates what they show. The cast is sound because the constructor puts
// nothing but SliderCell objects into cells_, and a destroyed cell reads as null and is skipped.
void PreferencesDialog::rebuild() {
  const StartupPrefs &p = state->app.prefs;
  const double fractions[] = {p.onionOpacityPref, p.minSizePref, p.minFlowPref};
  for (int i = 0; i < 3; ++i)
    if (auto *cell = static_cast<SliderCell *>(cells_[i].data()))
      cell->percent->setText(QString::number(std::lround(fractions[i] * 100)) + "%");
  if (list) list->refresh();
}

PreferencesDialog *PreferencesDialog::shown() {
  return preferencesDialogKey.data();
}

// The popup takes the dialog as its content, and the dialog holds the state, so nothing needs to
// be kept here beyond the guarded pointer.
void PreferencesDialog::showPreferencesDialog(App &app) {
  QWidget *window = app.root();
  // Returns quietly if a dialog exists, if there is no root window to put it on, or if a popup
  // with the same key is up.
  if (preferencesDialogKey || !window || PopupFrame::isUp(QStringLiteral("preferencesDialogKey"))) return;
  auto state = std::make_shared<PreferencesDialogState>(app);
  auto *dialog = new PreferencesDialog(state);
  preferencesDialogKey = dialog;
  PopupFrame::Options options;
  options.dismissable = true;
  options.padding = QMargins();
  options.key = QStringLiteral("preferencesDialogKey");
  new PopupFrame(window, 600, 800, dialog, options);
  auto print = [dialog] {
    std::vector<std::pair<QString, QWidget *>> regions{{QStringLiteral("settings.list"), dialog->list}};
    int i = 0;
    for (SettingsTileView *t : dialog->list->tiles())
      regions.emplace_back(QStringLiteral("settings.tile") + QString::number(i++), t);
    printDialogLayout(regions);
  };
  // The delay gives the layout time to settle before positions are read. With the dialog as
  // context, the call is dropped if the dialog is destroyed first.
  QTimer::singleShot(50, dialog, print);
  // Scrolling moves the tiles, so their places are printed again after each step.
  QObject::connect(dialog->list->scrollController(), &QScrollBar::valueChanged, dialog, print);
}

void PreferencesDialog::reopenAtNewScale() {
  QPointer<PreferencesDialog> old = shown();
  if (!old) return;
  // Taken now, because closing the popup may destroy the old dialog and the state through which
  // the application is reached.
  App *app = &old->state->app;
  // Later: the change comes from inside one of the list's own tiles.
  QTimer::singleShot(0, qApp, [old, app] {
    if (!old || old != shown()) return;
    QScrollBar *bar = old->list->scrollController();
    // The place is kept as a fraction because the list's length changes with the scale: 300 of
    // 1200 gives 0.25, which is 400 in a list of 1600. A list too short to scroll gives 0 and
    // avoids dividing by zero.
    const double at = bar->maximum() > 0 ? double(bar->value()) / bar->maximum() : 0;
    PopupFrame *frame = nullptr;
    // The dialog may sit several widgets deep in its popup, so the parents are climbed until the
    // frame is found.
    for (QWidget *w = old->parentWidget(); w && !frame; w = w->parentWidget())
      frame = dynamic_cast<PopupFrame *>(w);
    if (!frame) return;
    frame->closePopup();
    // Cleared by hand because the old dialog may still exist at this point, and
    // showPreferencesDialog() would then refuse to open a new one.
    preferencesDialogKey = nullptr;
    showPreferencesDialog(*app);
    if (PreferencesDialog *fresh = shown()) {
      // The new list's length is known once it is laid out.
      QScrollBar *b = fresh->list->scrollController();
      QTimer::singleShot(0, fresh, [b, at] { b->setValue(int(std::lround(at * b->maximum()))); });
    }
  });
}

void showSettingsDialog(App &app) {
  PreferencesDialog::showPreferencesDialog(app);
}

}  // namespace zt
