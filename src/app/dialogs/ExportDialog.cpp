/*
 * Runs the export dialog from opening to the start of the render. ExportDialogState holds the
 * choices and the buttons, and ExportDialog lays them out and shows the rows that suit the format.
 * Changes of format, quality or GIF size go through the state, which asks its view to rebuild; the
 * switches write straight into the state's flags. On Okay the state checks the name, copies the
 * choices, closes the popup, saves the preferences and then hands the render to doInOrder. The
 * state has to be set up before the view is built on it.
 */
#include "app/dialogs/ExportDialog.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "controls/Popup.h"
#include "app/dialogs/ShowExportDialog.h"
#include "controls/PopupMenu.h"
#include "document/Await.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"

namespace zt {

namespace {
// The one dialog shown; its key while it is up.
QPointer<ExportDialog> exportDialogKey;
QPointer<PopupFrame> exportDialogFrame;

QLabel *label(const QString &text, QWidget *parent, int weight = 400, double size = 17) {
  auto *l = new QLabel(text, parent);
  kit::setUnitFont(l, kit::font(size, weight));
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, QColor::fromRgba(kit::cream));
  l->setPalette(pal);
  return l;
}
}  // namespace

// ---- toggle switch ----

ToggleSwitch::ToggleSwitch(bool *flag, QWidget *parent) : QWidget(parent), flag_(flag) {
  // The flag is borrowed, not copied, so it must outlive the switch. It is read at each paint;
  // code that changes it elsewhere has to call update() to make the change show.
  setFixedSize(sizeHint());
  setCursor(Qt::PointingHandCursor);
}

void ToggleSwitch::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool on = *flag_;
  // In a switch of 46 by 26 the track is 44 by 20 with round ends of radius 10. The knob is 22
  // across, taller than the track, and its left edge moves from 2 when off to 22 when on.
  const QRectF track = QRectF(rect()).adjusted(1, 3, -1, -3);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(on ? 0xFF78ADFF : kit::buttonGrey));
  p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
  const double d = height() - 4;
  p.setBrush(QColor::fromRgba(kit::cream));
  p.drawEllipse(QRectF(on ? width() - d - 2 : 2, 2, d, d));
}

// Accepting the press makes Qt send the matching release to this switch and not to its parent.
void ToggleSwitch::mousePressEvent(QMouseEvent *event) {
  event->accept();
}

void ToggleSwitch::mouseReleaseEvent(QMouseEvent *event) {
  // Letting go outside the switch cancels the click and leaves the flag as it was.
  if (!rect().contains(event->position().toPoint())) return;
  *flag_ = !*flag_;
  update();
}

// ---- state ----

ExportDialogState::ExportDialogState(std::weak_ptr<Document> document)
    : formatButton(XoButton::Options{40, CornerRadii{}, true, std::nullopt, 10, QString()}),
      qualityButton(XoButton::Options{40, CornerRadii{}, true, std::nullopt, 10, QString()}),
      document_(std::move(document)) {
  formatButton.height = 40;
  qualityButton.height = 40;
  qualityButton.width = 160;
  gifSizeSlider.wholeNumbers = true;
  setup();
}

ExportDialogState::~ExportDialogState() = default;

// Reads the stored choices through the same setters the menus use. Their calls to rebuild have no
// effect yet, since no view is attached while the state is being constructed.
void ExportDialogState::setup() {
  playbackRangeOnly = getPrefs(QStringLiteral("playbackRangeOnly"), false);
  includeAlpha = getPrefs(QStringLiteral("includeAlpha"), false);
  // Stored numbers are clamped because they index the name lists: a stored format of 7 becomes 2,
  // the PNG sequence.
  const int storedFormat = std::clamp(getPrefs(QStringLiteral("exportFormat"), 0), 0, 2);
  setQuality(std::clamp(getPrefs(QStringLiteral("exportQuality2"), 1), 0, 3));
  // The preference counts from 1 to 20 and the slider from 0, so a stored 20 puts the slider at 19
  // and a stored 0 is first raised to 1.
  gifSizeSlider.setValue(std::clamp(getPrefs(QStringLiteral("gifSize"), 20), 1, 20) - 1);
  setFormat(storedFormat);
  auto doc = document_.lock();
  // Comes after setFormat, since it needs the chosen format and replaces the bare extension that
  // setFormat made from the empty name. If the document is gone, the extension alone remains; for
  // PNG that is empty.
  name = (doc ? doc->projectName() : QString()) + formatExtensions[format];

  formatButton.pressAction = [this] {
    std::vector<PopupEntry> items;
    for (int i = 0; i < formatNames.size(); ++i)
      items.push_back(PopupMenu::menuItem(formatNames[i], [this, i] { setFormat(i); }));
    detach(PopupMenu::showPopupMenu(&formatButton, items));
  };
  qualityButton.pressAction = [this] {
    std::vector<PopupEntry> items;
    for (int i = 0; i < qualityNames.size(); ++i)
      items.push_back(PopupMenu::menuItem(qualityNames[i], [this, i] { setQuality(i); }));
    detach(PopupMenu::showPopupMenu(&qualityButton, items));
  };
  gifSizeSlider.onChange = [this] { rebuild(); };
  ready = true;
  rebuild();
}

// Swaps the extension along with the format: "film.mp4" becomes "film.gif" for GIF and "film" for
// PNG, which has no extension. A name without a dot is kept whole as the stem.
void ExportDialogState::setFormat(int index) {
  format = std::clamp(index, 0, 2);
  formatButton.setText(formatNames[format]);
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  const QString stem = dot >= 0 ? name.left(dot) : name;
  name = stem + formatExtensions[format];
  rebuild();
}

void ExportDialogState::setQuality(int index) {
  quality = std::clamp(index, 0, 3);
  qualityButton.setText(qualityNames[quality]);
  rebuild();
}

QString ExportDialogState::resolutionText() const {
  // Each slider step is five percent: position 0 reads 5%, position 3 reads 20% and position 19
  // reads 100%.
  return QStringLiteral("Resolution: ") + QString::number((int(gifSizeSlider.value) + 1) * 5) +
         QStringLiteral("%   ");
}

void ExportDialogState::rebuild() {
  // The view is null until a dialog attaches itself, and again once that dialog is destroyed.
  if (view) view->rebuild();
}

QCoro::Task<void> ExportDialogState::okay() {
  // Only the part after the last slash is searched, so a dot in a folder name is not taken for an
  // extension. Lower case lets "film.MP4" pass as MP4.
  const QString lastPart = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
  const int dot = lastPart.lastIndexOf(QLatin1Char('.'));
  const QString extension = dot >= 0 ? lastPart.mid(dot).toLower() : QString();
  auto doc = document_.lock();
  // The PNG sequence is exempt, as it has no extension to compare with. A refusal returns before
  // close and savePrefs, so the choices stay on screen and nothing is stored.
  if (extension != formatExtensions[format] && format != 2) {
    const QString text = QStringLiteral("Filename must end with \"") + formatExtensions[format] + "\"";
    if (doc && doc->host()) ZT_AWAIT(doc->host()->refusalMessage(text));
    co_return;
  }
  // Everything the export needs is copied before the dialog goes.
  const int kind = format, q = quality;
  const bool range = playbackRangeOnly, alpha = includeAlpha;
  // Undoes the shift made in setup, back to the stored range that starts at 1.
  const int gifSize = int(gifSizeSlider.value) + 1;
  const QString proposed = name;
  if (close) close();
  // Members are no longer used from here on, because closing the popup may release the state. The
  // choices are saved even when the document has gone.
  ZT_AWAIT(savePrefs({{QStringLiteral("playbackRangeOnly"), PrefValue(range)},
                      {QStringLiteral("includeAlpha"), PrefValue(alpha)},
                      {QStringLiteral("exportFormat"), PrefValue(kind)},
                      {QStringLiteral("exportQuality2"), PrefValue(q)},
                      {QStringLiteral("gifSize"), PrefValue(gifSize)}}));
  if (!doc) co_return;
  // The queued work holds the document weakly, so an export still waiting does not keep it alive;
  // it is looked up again when its turn comes.
  std::weak_ptr<Document> weak = doc;
  detach(doInOrder([weak, kind, q, range, alpha, gifSize, proposed]() -> QCoro::Task<void> {
    auto d = weak.lock();
    if (!d) co_return;
    // Each format passes on only the choices that apply to it: quality for MP4, transparency for
    // PNG, scale for GIF. A GIF size of 4 gives 4 / 20.0 = 0.2, the 20% shown in the dialog.
    switch (kind) {
      case 0:
        ZT_AWAIT(d->render(ExportType::quicktime, proposed, false, range, 0, q));
        break;
      case 1:
        ZT_AWAIT(d->render(ExportType::gif, proposed, false, range, gifSize / 20.0));
        break;
      default:
        ZT_AWAIT(d->render(ExportType::png, proposed, alpha, range, 0));
        break;
    }
  }));
}

// ---- view ----

ExportDialog::ExportDialog(std::shared_ptr<ExportDialogState> s) : state(std::move(s)) {
  // From here on changes in the state refresh this dialog.
  state->view = this;
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  title = label(QStringLiteral("Export video"), this, 700, 21);
  title->setAlignment(Qt::AlignHCenter);
  column->addWidget(title);
  column->addSpacing(kit::scaledPx(24));
  // The name row keeps its place but is not shown: the name is chosen in
  // the save panel.
  nameBand = new QWidget(this);
  nameBand->setFixedHeight(kit::scaledPx(30));
  column->addWidget(nameBand);
  column->addSpacing(kit::scaledPx(12));

  auto *formatRow = new QHBoxLayout();
  formatRow->setSpacing(0);
  QLabel *formatLabel = label(QStringLiteral("Format:"), this);
  formatLabel->setFixedWidth(kit::scaledPx(82));
  formatRow->addWidget(formatLabel);
  state->formatButton.widget->setParent(this);
  formatRow->addWidget(state->formatButton.widget, 1);
  formatRow->addSpacing(kit::scaledPx(10));
  state->qualityButton.widget->setParent(this);
  formatRow->addWidget(state->qualityButton.widget);
  column->addLayout(formatRow);
  column->addSpacing(kit::scaledPx(12));

  auto *rangeRow = new QHBoxLayout();
  rangeRow->addWidget(label(QStringLiteral("Export playback range only:   "), this));
  // The switch points into the state, which the dialog's shared pointer keeps alive.
  rangeSwitch = new ToggleSwitch(&state->playbackRangeOnly, this);
  rangeSwitch->setObjectName(QStringLiteral("rangeSwitch"));
  rangeRow->addWidget(rangeSwitch);
  rangeRow->addStretch(1);
  column->addLayout(rangeRow);
  column->addSpacing(kit::scaledPx(12));

  // This row and the GIF row have the same height and are not shown together, so switching between
  // PNG and GIF does not move the layout. MP4 shows neither.
  alphaRow = new QWidget(this);
  alphaRow->setFixedHeight(kit::scaledPx(40));
  auto *alphaLayout = new QHBoxLayout(alphaRow);
  alphaLayout->setContentsMargins(0, 0, 0, 0);
  alphaLayout->addWidget(label(QStringLiteral("Transparent background:   "), alphaRow));
  alphaSwitch = new ToggleSwitch(&state->includeAlpha, alphaRow);
  alphaSwitch->setObjectName(QStringLiteral("alphaSwitch"));
  alphaLayout->addWidget(alphaSwitch);
  alphaLayout->addStretch(1);
  column->addWidget(alphaRow);

  gifRow = new QWidget(this);
  gifRow->setFixedHeight(kit::scaledPx(40));
  auto *gifLayout = new QHBoxLayout(gifRow);
  gifLayout->setContentsMargins(0, 0, 0, 0);
  resolution = label(QString(), gifRow);
  gifLayout->addWidget(resolution);
  state->gifSizeSlider.widget->setParent(gifRow);
  state->gifSizeSlider.widget->setFixedHeight(kit::scaledPx(30));
  gifLayout->addWidget(state->gifSizeSlider.widget, 1);
  column->addWidget(gifRow);
  column->addStretch(1);
  // Must stay last: rebuild uses alphaRow, gifRow and resolution without checking them for null.
  rebuild();
}

void ExportDialog::rebuild() {
  if (!state->ready) return;
  state->qualityButton.setVisible(state->format == 0);
  state->qualityButton.widget->setVisible(state->format == 0);
  alphaRow->setVisible(state->shouldShowIncludeAlpha());
  gifRow->setVisible(state->format == 1);
  resolution->setText(state->resolutionText());
  update();
}

ExportDialog *ExportDialog::shown() {
  // The guarded pointer clears itself when the dialog is destroyed, so no code has to reset it for
  // the next opening.
  return exportDialogKey.data();
}

QCoro::Task<void> ExportDialog::showExportDialog(QWidget *window, std::weak_ptr<Document> document) {
  if (exportDialogKey || !window) co_return;
  auto state = std::make_shared<ExportDialogState>(document);
  auto *dialog = new ExportDialog(state);
  exportDialogKey = dialog;
  PopupFrame::Options options;
  options.dismissable = false;
  // The state lives as long as the popup: its okay holds it.
  options.okay = [state] { detach(state->okay()); };
  auto *frame = new PopupFrame(window, 540, 337, dialog, options);
  exportDialogFrame = frame;
  QPointer<PopupFrame> weakFrame = frame;
  // Can only be set once the frame exists. The state holds the frame weakly, while the frame's
  // okay holds the state, so the two do not keep each other alive.
  state->close = [weakFrame] {
    if (weakFrame) weakFrame->closePopup();
  };
  co_return;
}

}  // namespace zt

namespace zt {
// Passes on the dialog's own task, so the same rules hold: with a null window or a dialog already
// up, nothing opens.
QCoro::Task<void> showExportDialog(QWidget *window, std::weak_ptr<Document> document) {
  return ExportDialog::showExportDialog(window, std::move(document));
}
}  // namespace zt
