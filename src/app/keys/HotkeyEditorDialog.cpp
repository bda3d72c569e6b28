/*
 * Builds a scrolling list of rows over the live shortcut table and lets each row record, reset and
 * save its own combination. Rows keep no copy of a combination: they look it up by id, write
 * changes straight into the table, save, and then redraw from it in rebuild(). A button press goes
 * to pressed(), which starts or cancels recording or resets the row, and a recorded key arrives
 * through keyPressEvent(). The dialog remembers which row is recording, so that starting one row
 * stops another and Tab can reach the recorder.
 */
#include "app/keys/HotkeyEditorDialog.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "controls/Popup.h"
#include "controls/PrintLayout.h"
#include "controls/Kit.h"
#include "document/Await.h"
#include "document/keys/LogicalKeys.h"

namespace zt {

using namespace keys;

namespace {
// Turns null by itself when the editor is destroyed, which is what allows it to be opened again.
QPointer<HotkeyEditorDialog> g_shownEditor;

// The id must exist in the table, because the lookup result is dereferenced unchecked. The
// reference points into the live table, so a later write through the same id shows through it.
const XoHotkey &entry(const QString &id) {
  return *keys::find(hotkeys(), id);
}
const XoHotkey &defaultEntry(const QString &id) {
  return *keys::find(defaultHotkeys(), id);
}

// Another command, or an application key, already has this combination.
bool conflicts(const QString &id, const XoHotkey &candidate) {
  // The row's own entry is skipped, so typing the combination it already has is accepted.
  for (const HotkeyEntry &e : hotkeys())
    if (e.id != id && e.hotkey == candidate) return true;
  for (const XoHotkey &r : reservedHotkeys())
    if (r == candidate) return true;
  return false;
}
}  // namespace

// ---- row ------------------------------------------------------------------------------------

HotkeyEditor::HotkeyEditor(const QString &id, HotkeyEditorDialog &dialog, QWidget *parent)
    : QWidget(parent), id_(id), dialog_(dialog) {
  setObjectName(QStringLiteral("hotkeyRow:") + id);
  setFocusPolicy(Qt::ClickFocus);
  const XoHotkey &h = entry(id);
  // Parentheses in the ids mark a group: a titled "(a" opens it, an untitled "b" continues it and
  // an untitled "c)" closes it. A titled row without the parenthesis stands alone.
  groupTop_ = !h.title.isEmpty() && id.startsWith(QLatin1Char('('));
  groupBottom_ = h.title.isEmpty() && id.endsWith(QLatin1Char(')'));
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(QMargins(12, 4, 4, 4) * kit::interfaceScale());
  title_ = new QLabel(h.title, this);
  QPalette pal = title_->palette();
  pal.setColor(QPalette::WindowText, Qt::white);
  title_->setPalette(pal);
  kit::setUnitFont(title_, kit::defaultFont());
  row->addWidget(title_, 1);
  button_ = std::make_unique<XoButton>();
  button_->width = 200;
  button_->height = 44;
  button_->widget->setParent(this);
  button_->widget->setObjectName(QStringLiteral("hotkeyButton:") + id);
  button_->pressAction = [this] { pressed(); };
  row->addWidget(button_->widget);
  rebuild();
}

void HotkeyEditor::rebuild() {
  const XoHotkey &h = entry(id_);
  // The colour comes from comparing the values, so recording the default combination by hand also
  // shows the row as default.
  button_->color =
      h == defaultEntry(id_) ? HotkeyEditorDialog::defaultColour : HotkeyEditorDialog::customColour;
  button_->setTinted(recording_);
  if (recording_)
    button_->setText(refused_ ? QStringLiteral("Already used,\ntry another") : QStringLiteral("Press a key"));
  else
    button_->setText(h.getString());
  button_->invalidate();
  update();
}

// The outcome depends on two facts. At the default and idle, it starts recording; while recording,
// it cancels; with a custom combination and idle, it resets.
void HotkeyEditor::pressed() {
  const bool atDefault = entry(id_) == defaultEntry(id_);
  if (atDefault && !recording_) {
    if (HotkeyEditor *other = dialog_.recordingRow(); other && other != this) other->stopRecording();
    dialog_.setRecordingRow(this);
    recording_ = true;
    refused_ = false;
    // Key presses go to the focused widget, so without this the row's keyPressEvent would not see
    // the next key.
    setFocus(Qt::OtherFocusReason);
    rebuild();
    return;
  }
  if (recording_) {
    // A second press cancels the recording.
    stopRecording();
    return;
  }
  resetToDefault();
}

void HotkeyEditor::resetToDefault() {
  // A default that another command took meanwhile would run two commands
  // on one key: refuse it and keep the custom combination.
  if (conflicts(id_, defaultEntry(id_))) {
    // Written directly because rebuild() would show the current combination here, as the row is
    // not recording. The message stays until the next rebuild().
    button_->setText(QStringLiteral("Already used,\ntry another"));
    button_->invalidate();
    return;
  }
  XoHotkey restored = defaultEntry(id_);
  *keys::find(hotkeys(), id_) = restored;
  saveCustomHotkeys();
  recording_ = false;
  rebuild();
}

void HotkeyEditor::stopRecording() {
  recording_ = false;
  refused_ = false;
  // Clears the dialog's record only if it still names this row, so stopping one row cannot
  // unregister another.
  if (dialog_.recordingRow() == this) dialog_.setRecordingRow(nullptr);
  rebuild();
}

void HotkeyEditor::keyPressEvent(QKeyEvent *event) {
  const LogicalKey key = fromEvent(*event);
  // Modifiers alone wait for the main key; Escape closes the editor.
  if (!recording_ || key == escape || isModifierKey(key) || key == 0) {
    // Ignoring the event lets Qt pass it to the parent widget.
    event->ignore();
    return;
  }
  event->accept();
  // Repeats of a held key are swallowed, so only a fresh press is recorded.
  if (event->isAutoRepeat()) return;
  // Starts as a copy so that the fields not set below, such as the title, survive when the entry
  // is overwritten.
  XoHotkey candidate = entry(id_);
  const Qt::KeyboardModifiers m = event->modifiers();
  candidate.key = key;
  candidate.command = m.testFlag(Qt::MetaModifier);
  candidate.control = m.testFlag(Qt::ControlModifier);
  candidate.alt = m.testFlag(Qt::AltModifier);
  candidate.shift = m.testFlag(Qt::ShiftModifier);
  if (conflicts(id_, candidate)) {
    // Recording stays on after a refusal: the button asks for another key and the next press is
    // checked afresh.
    refused_ = true;
    rebuild();
    return;
  }
  *keys::find(hotkeys(), id_) = candidate;
  saveCustomHotkeys();
  // Comes after the table is written, because its rebuild() reads the new combination from there.
  stopRecording();
}

void HotkeyEditor::paintEvent(QPaintEvent *) {
  // Members of one group form one block: only its outer corners are round.
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool titled = !entry(id_).title.isEmpty();
  const double r = 8;
  const QRectF box = rect();
  // Worked through as top/bottom radius: a lone titled row gets 8/8, a group's first row 8/0, a
  // middle row 0/0 and its last row 0/8. With radius 0 the curves below shrink to a point and
  // leave a square corner.
  const double top = (titled && !groupTop_) || groupTop_ ? r : 0;
  const double bottom = (titled && !groupTop_) || groupBottom_ ? r : 0;
  QPainterPath path;
  path.moveTo(box.left() + top, box.top());
  path.lineTo(box.right() - top, box.top());
  path.quadTo(box.right(), box.top(), box.right(), box.top() + top);
  path.lineTo(box.right(), box.bottom() - bottom);
  path.quadTo(box.right(), box.bottom(), box.right() - bottom, box.bottom());
  path.lineTo(box.left() + bottom, box.bottom());
  path.quadTo(box.left(), box.bottom(), box.left(), box.bottom() - bottom);
  path.lineTo(box.left(), box.top() + top);
  path.quadTo(box.left(), box.top(), box.left() + top, box.top());
  p.fillPath(path, QColor::fromRgba(0xFF3A3A3A));
}

// ---- dialog ---------------------------------------------------------------------------------

bool HotkeyEditorDialog::focusNextPrevChild(bool next) {
  // Refusing the move hands the key on to the recording row.
  if (recording_ && recording_->recording()) return false;
  return QWidget::focusNextPrevChild(next);
}

HotkeyEditorDialog::HotkeyEditorDialog(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("hotkeyEditor"));
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  auto *title = new QLabel(QStringLiteral("Customize keyboard shortcuts"), this);
  QFont big = kit::defaultFont();
  big.setPointSizeF(big.pointSizeF() * 1.5);
  kit::setUnitFont(title, big);
  title->setAlignment(Qt::AlignCenter);
  QPalette pal = title->palette();
  pal.setColor(QPalette::WindowText, Qt::white);
  title->setPalette(pal);
  column->addWidget(title);
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("hotkeyList"));
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  auto *inner = new QWidget;
  inner->setAutoFillBackground(false);
  auto *rows = new QVBoxLayout(inner);
  rows->setContentsMargins(QMargins(10, 10, 10, 10) * kit::interfaceScale());
  rows->setSpacing(0);
  for (const HotkeyEntry &e : hotkeys()) {
    // A row without title follows its group's row above without a gap.
    if (!e.hotkey.title.isEmpty() && !rows_.empty()) rows->addSpacing(kit::scaledPx(8));
    auto *row = new HotkeyEditor(e.id, *this, inner);
    rows->addWidget(row);
    // Plain pointers in table order; the rows themselves belong to the inner widget.
    rows_.push_back(row);
  }
  rows->addStretch(1);
  scroll_->setWidget(inner);
  scroll_->viewport()->setAutoFillBackground(false);
  inner->setStyleSheet(QString());
  column->addWidget(scroll_, 1);
}

// Null when no row has this id.
HotkeyEditor *HotkeyEditorDialog::row(const QString &id) const {
  for (HotkeyEditor *r : rows_)
    if (r->id() == id) return r;
  return nullptr;
}

void HotkeyEditorDialog::printLayout() const {
  std::vector<std::pair<QString, QWidget *>> regions;
  for (HotkeyEditor *r : rows_)
    regions.emplace_back(r->button().widget->objectName(), r->button().widget.data());
  printDialogLayout(regions);
}

HotkeyEditorDialog *HotkeyEditorDialog::shown() {
  return g_shownEditor;
}

QCoro::Task<void> HotkeyEditorDialog::showHotkeyEditorDialog(QWidget *window) {
  if (g_shownEditor || !window) co_return;
  auto *editor = new HotkeyEditorDialog;
  // Set before the wait below, so a second call made while the popup is open returns at once.
  g_shownEditor = editor;
  // Once the panel is up, and after every scroll.
  QTimer::singleShot(0, editor, &HotkeyEditorDialog::printLayout);
  connect(editor->scroll_->verticalScrollBar(), &QScrollBar::valueChanged, editor,
          &HotkeyEditorDialog::printLayout);
  PopupFrame::Options options;
  options.allowEnterKey = false;
  ZT_AWAIT(showPopup(window, 600, 800, editor, options));
}

}  // namespace zt
