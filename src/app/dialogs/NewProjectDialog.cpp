/*
 * Collects frame rate, camera size and margins for a new project, keeps the resulting canvas size
 * on display, and checks it all before opening the project. The state object owns the fields and
 * the logic, while the widget lays those fields out and holds the state through a shared pointer.
 * Edits flow from the fields into the state's canvas size and from there to the two result labels.
 * Okay starts a coroutine that refuses bad values, closes the popup, stores the values as
 * preferences and then opens the project. That order matters: after the close the coroutine works
 * from local copies only.
 */
#include "app/dialogs/NewProjectDialog.h"

#include <QHBoxLayout>
#include <QImage>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/App.h"
#include "app/MainApp.h"
#include "controls/Popup.h"
#include "controls/PopupMenu.h"
#include "controls/PrintLayout.h"
#include "controls/Shell.h"
#include "document/Await.h"
#include "model/ProjectFormat.h"
#include "model/StoredValues.h"
#include "utils/ActionQueue.h"
#include "utils/ImagesCache.h"
#include "utils/Prefs.h"
#include "utils/SystemInfo.h"
#include "utils/Utils.h"

namespace zt {

namespace {
// Turns null by itself when the dialog is destroyed, so it serves both as the lookup and as the
// guard against a second dialog.
QPointer<NewProjectDialog> newProjectDialogKey;

// Holds the state for as long as the check and the open run, whatever
// happens to the popup meanwhile.
QCoro::Task<void> runNewProject(std::shared_ptr<NewProjectDialogState> state, bool bypass) {
  // newProject is a member coroutine and its own frame holds just a bare this; the shared pointer
  // passed by value here keeps the object alive across its awaits.
  ZT_AWAIT(state->newProject(bypass));
}

QLabel *caption(const QString &text, QWidget *parent, int weight = 400) {
  auto *l = new QLabel(text, parent);
  kit::setUnitFont(l, kit::font(17, weight));
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, QColor::fromRgba(kit::cream));
  l->setPalette(pal);
  return l;
}

// Sizes and margins take whole numbers, aligned right; the frame rate takes decimals and keeps the
// default alignment.
void setUpField(XoTextbox &field, bool digits) {
  field.style = kit::font(14.5, 400);
  field.width = 100;
  field.height = 30;
  if (digits) {
    field.digitsOnly = true;
    field.textAlign = Qt::AlignRight | Qt::AlignVCenter;
  } else {
    field.decimalOnly = true;
  }
}

// The arrow is as wide as the whole button and there is no padding, so nothing but the arrow fits.
void setUpPresetButton(XoButton &button) {
  button.dropdown = true;
  button.width = 30;
  button.height = 28;
  button.arrowWidth = 30;
  button.leftPadding = 0;
}

// The shortest text that reads back as the same real.
QString shortestReal(double v) {
  // 23.976 comes out as "23.976", without the digits its binary form would add at full precision.
  return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

// Blanks around the number are allowed; empty text does not count as a number.
bool readsAsReal(const QString &text) {
  bool ok = false;
  text.trimmed().toDouble(&ok);
  return ok;
}
}  // namespace

const std::vector<NewProjectDialogState::RatePreset> &NewProjectDialogState::ratePresets() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<RatePreset> presets{
      {"8", "8"},          {"12", "12"},       {"23.976 (NTSC)", "23.976"},
      {"24 (film)", "24"}, {"25 (PAL)", "25"}, {"29.97 (NTSC)", "29.97"},
      {"30", "30"}};
  return presets;
}

const std::vector<NewProjectDialogState::SizePreset> &NewProjectDialogState::sizePresets() {
  static const std::vector<SizePreset> presets{
      {"720p 16:9  (1280 x 720)", 1280, 720},    {"720p square  (720 x 720)", 720, 720},
      {"1080p 16:9  (1920 x 1080)", 1920, 1080}, {"1080p square  (1080 x 1080)", 1080, 1080},
      {"4K 16:9  (3840 x 2160)", 3840, 2160},    {"4K square  (2160 x 2160)", 2160, 2160}};
  return presets;
}

// Sets the fields up, attaches their handlers, fills them from the preferences and derives the
// canvas size, all before any view exists.
NewProjectDialogState::NewProjectDialogState(App &app) : app_(app) {
  setUpField(framerateField, false);
  for (XoTextbox *f : {&widthField, &heightField, &marginXField, &marginYField}) setUpField(*f, true);
  setUpPresetButton(framerateButton);
  setUpPresetButton(sizeButton);

  // The rate is tidied only when the field loses the focus, so a half typed "23." is not rewritten
  // under the user's hands. The sizes below are also followed on each change, which keeps the
  // canvas size in step with the typing.
  framerateField.onBlur = [this] { framerateChanged(); };
  for (XoTextbox *f : {&widthField, &heightField, &marginXField, &marginYField}) {
    f->onBlur = [this] { sizeChanged(); };
    f->onChange = [this] { sizeChanged(); };
  }

  // Stored with three decimals by the project set-up, so shown that way.
  // A stored rate outside what the dialog accepts shows as the rate a new
  // project would really get.
  framerateField.setText(shortestReal(
      stored::newProjectDefaults(getPrefs("defaultframerate", 24.0), 1920, 1080, 0, 0).framesPerSecond));
  // Sizes and margins are shown as they were stored, with no range check here; newProject checks
  // them on Okay.
  widthField.setText(QString::number(getPrefs("defaultwidth", qint64(1920))));
  heightField.setText(QString::number(getPrefs("defaultheight", qint64(1080))));
  marginXField.setText(QString::number(getPrefs("defaultMarginX", qint64(0))));
  marginYField.setText(QString::number(getPrefs("defaultMarginY", qint64(0))));
  // Brings the rate to its usual form and computes the first canvas size. The view is still null,
  // so no label is touched yet.
  framerateChanged();
  sizeChanged();

  framerateButton.pressAction = [this] {
    std::vector<PopupEntry> items;
    for (const RatePreset &p : ratePresets()) {
      const QString text = p.text;
      // The entry "24 (film)" puts "24" in the field. The preset texts are already in the form
      // framerateChanged would give them, so it need not run here.
      items.push_back(PopupMenu::menuItem(p.entry, [this, text] { framerateField.setText(text); }));
    }
    PopupMenu::Options options;
    options.button = &framerateButton;
    // The menu opens at the group of fields once the view has set the anchor, and at the button
    // itself without one. It runs detached, so the press handler returns while the menu is still
    // up.
    detach(PopupMenu::showPopupMenu(framerateAnchor ? framerateAnchor.data() : framerateButton.widget.data(),
                                    items, options));
    printMenuLayoutLater(QStringLiteral("rateMenu"));
  };
  sizeButton.pressAction = [this] {
    std::vector<PopupEntry> items;
    for (const SizePreset &p : sizePresets()) {
      const qint64 w = p.width, h = p.height;
      // Width and height are captured by value, since the entry runs long after this loop has
      // ended.
      items.push_back(PopupMenu::menuItem(p.entry, [this, w, h] { setSize(w, h); }));
    }
    PopupMenu::Options options;
    options.button = &sizeButton;
    detach(
        PopupMenu::showPopupMenu(sizeAnchor ? sizeAnchor.data() : sizeButton.widget.data(), items, options));
    printMenuLayoutLater(QStringLiteral("sizeMenu"));
  };
}

// Calls sizeChanged itself instead of relying on setText to report a change.
void NewProjectDialogState::setSize(qint64 width, qint64 height) {
  widthField.setText(QString::number(width));
  heightField.setText(QString::number(height));
  sizeChanged();
}

// The margin counts on both sides: a camera of 1920 x 1080 with margins of 100 and 50 gives a
// canvas of 2120 x 1180.
void NewProjectDialogState::sizeChanged() {
  // Held far beyond any usable size but far from overflowing: the sums are
  // then refused by the size checks instead of wrapping round.
  auto held = [](const XoTextbox &field) {
    // 2 to the power of 40 is about 1.1 million million; a side plus two margins is at most three
    // times that, far inside 64 bits.
    constexpr qint64 limit = qint64(1) << 40;
    return std::clamp<qint64>(stringToInt(field.getText()), -limit, limit);
  };
  canvasWidth = held(widthField) + 2 * held(marginXField);
  canvasHeight = held(heightField) + 2 * held(marginYField);
  // Empty while the state is being constructed and once the widget is gone.
  if (view) view->rebuild();
}

// Rewrites a readable rate in its short form: "24.0" becomes "24" and "23.9760" becomes "23.976".
// Text that cannot be read stays as typed, and newProject judges it.
void NewProjectDialogState::framerateChanged() {
  const QString text = framerateField.getText();
  if (text.isEmpty() || !readsAsReal(text)) return;
  const double v = stringToDouble(text);
  framerateField.setText(v == std::floor(v) ? QString::number(qint64(std::llround(v))) : shortestReal(v));
}

QString NewProjectDialogState::canvasAllocationProblem(qint64 width, qint64 height) {
  const QString size = QString::number(width) + " x " + QString::number(height);
  // QPainter's raster engine draws only within 32767 pixels of the origin,
  // and the readers take no image of more pixels than kMaxImagePixels.
  constexpr qint64 maxSide = 32767;
  // The side checks come first, so the product stays below about 1.1 thousand million and the
  // casts to int fit. The image is then really allocated, at 4 bytes a pixel, and dropped at once:
  // 4096 x 4096 takes 64 MiB for that moment. An image without area would be null too, so both
  // sides must be at least 1, which newProject has checked before.
  if (width > maxSide || height > maxSide || width * height > kMaxImagePixels ||
      QImage(int(width), int(height), QImage::Format_ARGB32_Premultiplied).isNull())
    return "A canvas of " + size + " is larger than an image can be";
  // The whole cache budget of this machine, with nothing in it yet.
  MemoryState memory;
  memory.budget = ImagesCache::budgetFor(installedMemoryMegabytes());
  if (!isThereEnoughMemoryFor(memory, int(width), int(height), 1))
    return "There is not enough memory for a canvas of " + size;
  return {};
}

// Checks run from the cheapest to the one that allocates, and the first that fails shows its
// message and ends the coroutine with the dialog still up. Nothing is stored or closed until all
// of them have passed.
QCoro::Task<void> NewProjectDialogState::newProject(bool bypass) {
  // Local copies, so the later awaits do not depend on the dialog still being there.
  const qint64 w = canvasWidth, h = canvasHeight;
  const double rate = stringToDouble(framerateField.getText());
  // The keys go back to the field refused once its message is answered,
  // with the value selected for a new one.
  const std::function<void(const QString &, XoTextbox &)> refuse = [this](const QString &text, XoTextbox &field) {
    PopupFrame::showRefused(field.widget);
    detach(app_.refusalMessage(text));
  };
  // Written as a negated range so that a value that is not a number is refused too, since every
  // comparison with it is false. 29.97 and 30 pass, 30.5 does not.
  if (!(rate >= 1 && rate <= 30)) {
    refuse(QStringLiteral("Framerate must be between 1 and 30"), framerateField);
    co_return;
  }
  // The limits are for the canvas, margins included: a camera 3840 wide with margins of 200 makes
  // 4240 and is refused, although 3840 alone would pass.
  if (!bypass) {
    if (w < 1 || w > 4096) {
      refuse(QStringLiteral("Width must be between 1 and 4096"), widthField);
      co_return;
    }
    if (h < 1 || h > 4096) {
      refuse(QStringLiteral("Height must be between 1 and 4096"), heightField);
      co_return;
    }
  } else {
    // The bypass lifts only the upper limit.
    if (w < 1) {
      refuse(QStringLiteral("Width must be above 0"), widthField);
      co_return;
    }
    if (h < 1) {
      refuse(QStringLiteral("Height must be above 0"), heightField);
      co_return;
    }
  }
  // Margins alone make no camera: a project needs a frame to show.
  const qint64 cameraWidth = stringToInt(widthField.getText());
  const qint64 cameraHeight = stringToInt(heightField.getText());
  // A camera width of 0 with margins of 50 gives a canvas 100 wide, which passes the checks above
  // and is stopped here.
  if (cameraWidth < 1) {
    refuse(QStringLiteral("Camera width must be above 0"), widthField);
    co_return;
  }
  if (cameraHeight < 1) {
    refuse(QStringLiteral("Camera height must be above 0"), heightField);
    co_return;
  }
  // This limit on the camera holds with the bypass as well.
  if (cameraWidth > format::kMaxCameraSide) {
    refuse(QStringLiteral("Camera width must be at most %1").arg(format::kMaxCameraSide), widthField);
    co_return;
  }
  if (cameraHeight > format::kMaxCameraSide) {
    refuse(QStringLiteral("Camera height must be at most %1").arg(format::kMaxCameraSide), heightField);
    co_return;
  }
  // Said here, while the numbers can still be changed, rather than as a
  // failed open after the dialog has gone.
  const QString problem = canvasAllocationProblem(w, h);
  // The focus goes to the width field whichever side is too large, as the problem concerns the
  // canvas as a whole.
  if (!problem.isEmpty()) {
    refuse(problem, widthField);
    co_return;
  }
  // A held Okay on a canvas within 4096 gives no warning. The warning offers no way back: once it
  // is answered the project is made.
  if (bypass && (w > 4096 || h > 4096)) {
    // The dialog may go while the warning is up: nothing below reads it.
    ZT_AWAIT(app_.myalert(QStringLiteral(
        "Bypassing restriction on project resolution - may cause lag/crashes, continue at your own risk")));
  }
  // What is needed after the close goes into locals now, because the margin fields may be
  // destroyed together with the dialog.
  App &app = app_;
  const qint64 marginX = stringToInt(marginXField.getText());
  const qint64 marginY = stringToInt(marginYField.getText());
  // What is typed from here on is for the new project's screen: it waits
  // until that screen is up, rather than reaching the dialog on its way out
  // or the screen behind it.
  std::shared_ptr<void> keys = Shell::instance() ? Shell::instance()->holdKeys() : nullptr;
  // Closing ends this state; nothing of it is touched afterwards.
  if (auto closeDialog = close) closeDialog();
  // Must finish before the open, because the project set-up reads these preferences. They hold the
  // camera size and the margins, not their sum, so the dialog can show the same numbers next time.
  // The hold on the keys lasts until this coroutine ends, and so covers the open as well.
  ZT_AWAIT(savePrefs({{QStringLiteral("defaultframerate"), PrefValue(rate)},
                      {QStringLiteral("defaultwidth"), PrefValue(cameraWidth)},
                      {QStringLiteral("defaultheight"), PrefValue(cameraHeight)},
                      {QStringLiteral("defaultMarginX"), PrefValue(marginX)},
                      {QStringLiteral("defaultMarginY"), PrefValue(marginY)}}));
  // No address is given, which makes this a new project instead of an existing one.
  ZT_AWAIT(app.openFromUrl(std::nullopt));
}

// ---- view ----

NewProjectDialog::NewProjectDialog(std::shared_ptr<NewProjectDialogState> s) : state(std::move(s)) {
  // The way back to the widget is a weak pointer while the widget owns the state, so the two do
  // not keep each other alive.
  state->view = this;
  NewProjectDialogState &st = *state;
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kit::scaledPx(8));

  // The fields exist already as members of the state; this only moves their widgets into the
  // dialog and fixes their size.
  auto field = [this](XoTextbox &f) {
    f.widget->setParent(this);
    f.widget->setFixedSize(kit::scaledSize(QSizeF(100, 30)));
    return f.widget.data();
  };
  auto button = [this](XoButton &b) {
    b.widget->setParent(this);
    b.widget->setFixedSize(kit::scaledSize(QSizeF(30, 28)));
    return b.widget.data();
  };
  auto times = [this] {
    QLabel *x = caption(QStringLiteral("x"), this);
    x->setAlignment(Qt::AlignCenter);
    x->setFixedWidth(kit::scaledPx(20));
    return x;
  };
  // The group of fields and button a preset menu opens at.
  auto group = [this](std::initializer_list<QWidget *> children) {
    // The children get the group as their parent, so its rectangle spans them all and a menu can
    // be placed against the whole row.
    auto *g = new QWidget(this);
    auto *row = new QHBoxLayout(g);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kit::scaledPx(4));
    for (QWidget *c : children) {
      c->setParent(g);
      row->addWidget(c);
    }
    return g;
  };

  auto *rateRow = new QHBoxLayout();
  rateRow->addWidget(caption(QStringLiteral("Frames per second:"), this));
  rateRow->addStretch(1);
  QWidget *rateGroup = group({field(st.framerateField), button(st.framerateButton)});
  st.framerateAnchor = rateGroup;
  rateRow->addWidget(rateGroup);
  column->addLayout(rateRow);

  auto *sizeRow = new QHBoxLayout();
  sizeRow->addWidget(caption(QStringLiteral("Camera size:"), this));
  sizeRow->addStretch(1);
  QWidget *sizeGroup = group({field(st.widthField), times(), field(st.heightField), button(st.sizeButton)});
  st.sizeAnchor = sizeGroup;
  sizeRow->addWidget(sizeGroup);
  column->addLayout(sizeRow);

  auto *marginRow = new QHBoxLayout();
  marginRow->addWidget(caption(QStringLiteral("+ Margins:"), this));
  marginRow->addStretch(1);
  // Margins have no presets. An empty widget of the button's size keeps these fields in line with
  // the camera size above.
  auto *spacer = new QWidget(this);
  spacer->setFixedSize(kit::scaledSize(QSizeF(30, 28)));
  marginRow->addWidget(group({field(st.marginXField), times(), field(st.marginYField), spacer}));
  column->addLayout(marginRow);

  auto *canvasRow = new QHBoxLayout();
  canvasRow->addWidget(caption(QStringLiteral("= Canvas size:"), this));
  canvasRow->addStretch(1);
  canvasWidthLabel = caption(QString(), this, 700);
  canvasHeightLabel = caption(QString(), this, 700);
  for (QLabel *l : {canvasWidthLabel, canvasHeightLabel}) {
    l->setFixedWidth(kit::scaledPx(95));
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  }
  // The right margin of 34 set below is the 30 wide preset button plus the spacing of 4.
  auto *canvasGroup = new QWidget(this);
  auto *cg = new QHBoxLayout(canvasGroup);
  // Under the fields, clear of the preset buttons' column.
  cg->setContentsMargins(0, 0, kit::scaledPx(34), 0);
  cg->setSpacing(kit::scaledPx(4));
  for (QWidget *c : std::initializer_list<QWidget *>{canvasWidthLabel, times(), canvasHeightLabel}) {
    c->setParent(canvasGroup);
    cg->addWidget(c);
  }
  canvasRow->addWidget(canvasGroup);
  column->addLayout(canvasRow);
  column->addStretch(1);
  // The canvas size was computed before this view was attached, so the labels are filled once by
  // hand.
  rebuild();
}

// Needs both labels, which exist once the constructor has reached its end. It only reads the
// state, so it can be called at any time after that.
void NewProjectDialog::rebuild() {
  canvasWidthLabel->setText(QString::number(state->canvasWidth));
  canvasHeightLabel->setText(QString::number(state->canvasHeight));
}

NewProjectDialog *NewProjectDialog::shown() {
  return newProjectDialogKey.data();
}

QCoro::Task<void> NewProjectDialog::showNewProjectDialog(App &app) {
  QWidget *window = app.root();
  // A second request while the dialog is up, or one without a root window, ends silently.
  if (newProjectDialogKey || !window) co_return;
  auto state = std::make_shared<NewProjectDialogState>(app);
  auto *dialog = new NewProjectDialog(state);
  newProjectDialogKey = dialog;
  PopupFrame::Options options;
  // A press outside the panel does not close it, so typed values are not lost by a stray click;
  // Cancel and Escape still do.
  options.dismissable = false;
  options.key = QStringLiteral("newProjectDialogKey");
  // The dialog inside the popup owns the state; the buttons only look it up.
  std::weak_ptr<NewProjectDialogState> weak = state;
  options.okay = [weak] {
    // The check runs detached because a button handler cannot wait. If the dialog has gone, the
    // lock fails and nothing happens.
    if (auto s = weak.lock()) detach(runNewProject(s, false));
  };
  // Holding Okay runs the same path with the bypass on.
  options.longOkay = [weak] {
    if (auto s = weak.lock()) detach(runNewProject(s, true));
  };
  auto *frame = new PopupFrame(window, 540, 259, dialog, options);
  QPointer<PopupFrame> weakFrame = frame;
  // The delay leaves time for the content to be laid out before its places are reported. With the
  // dialog as context the timer is dropped when the dialog is destroyed, so the plain pointer is
  // not used after that; the frame is checked separately.
  QTimer::singleShot(50, dialog, [dialog, weakFrame] {
    if (!weakFrame) return;
    NewProjectDialogState &s = *dialog->state;
    printDialogLayout({{"newProject.framerate", s.framerateField.widget},
                       {"newProject.width", s.widthField.widget},
                       {"newProject.height", s.heightField.widget},
                       {"newProject.marginX", s.marginXField.widget},
                       {"newProject.marginY", s.marginYField.widget},
                       {"newProject.rateButton", s.framerateButton.widget},
                       {"newProject.sizeButton", s.sizeButton.widget},
                       {"newProject.okay", weakFrame->okayButton()->widget},
                       {"newProject.cancel", weakFrame->cancelButton()->widget}});
  });
  // Set only now because it needs the frame. It holds the frame weakly, so calling it after the
  // popup has gone does nothing.
  state->close = [weakFrame] {
    if (weakFrame) weakFrame->closePopup();
  };
  // Returns as soon as the dialog is up, without waiting for an answer; the rest happens through
  // the button handlers.
  co_return;
}

}  // namespace zt
