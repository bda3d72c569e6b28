/*
 * Runs the dialog that resizes or crops a document, with a live preview beside the size fields.
 * Opening it takes a snapshot of the document's sizes. An edited field, link button or anchor then
 * changes the dialog's own state, and rebuild() repaints the preview from that state. The size
 * arithmetic and the acceptance check come from the cropresize functions, which get the current
 * fields along with the snapshot. Nothing reaches the document until okay() accepts the values,
 * closes the dialog and passes setResolution to doInOrder. The static open_ limits the program to
 * one such dialog at a time.
 */
#include "document/screen/CropResizeDialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

#include "controls/Kit.h"
#include "controls/Popup.h"
#include "controls/PrintLayout.h"
#include "document/Await.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "utils/ActionQueue.h"
#include "utils/ImagesCache.h"

namespace zt {

using namespace cropresize;

QPointer<CropResizeDialog> CropResizeDialog::open_;

namespace {
// Draws two links of a chain. Each is 30 x 18 around the translated origin, the first from x = -28
// to 2 and the second from -2 to 28, so they overlap by 4 before the 45 degree turn.
QImage linkPicture() {
  QImage img(64, 64, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor::fromRgba(kit::cream), 6));
  p.translate(32, 32);
  p.rotate(-45);
  p.drawRoundedRect(QRectF(-28, -9, 30, 18), 9, 9);
  p.drawRoundedRect(QRectF(-2, -9, 30, 18), 9, 9);
  return img;
}

// The fixed height of 24 is the captionHeight that columnGap counts with, so the two must change
// together.
QLabel *label(const QString &text, QWidget *parent, int weight = 400, double size = 17) {
  auto *l = new QLabel(text, parent);
  kit::setUnitFont(l, kit::font(size, weight));
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, QColor::fromRgba(kit::cream));
  l->setPalette(pal);
  l->setFixedHeight(kit::scaledPx(24));
  return l;
}
// The right column's items, and the equal space between them in the 414
// high content.
constexpr int modeHeight = 38, captionHeight = 24, fieldHeight = 40, anchorHeight = 24 + 6 + 3 * 32 + 2 * 2;
// Four gaps share what the items leave: 414 - 38 - 2 x 70 - 130 - 24 = 82, and 82 / 4 is 20 in
// whole numbers. The remaining 2 go to the stretch at the column's end. An item added to the
// column, or one whose height changes, has to be entered here too.
constexpr int columnGap =
    (414 - modeHeight - 2 * (captionHeight + 6 + fieldHeight) - anchorHeight - captionHeight) / 4;
}  // namespace

TextSlider::Options pixelFieldOptions() {
  TextSlider::Options o;
  o.showOverlay = false;
  o.suffix = QStringLiteral("px");
  return o;
}

// Paints one anchor cell as a square of `side` pixels, left transparent for any kind other than
// dot and arrow. The dot keeps 10 pixels free on each edge, so a side of 32 gives a dot 12 across,
// and a side of 20 or less would leave none.
QImage CropResizeDialog::anchorPicture(const AnchorCell &cell, int side) {
  QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor cream = QColor::fromRgba(kit::cream);
  if (cell.kind == AnchorCell::dot) {
    p.setPen(Qt::NoPen);
    p.setBrush(cream);
    p.drawEllipse(QRectF(10, 10, side - 20, side - 20));
  } else if (cell.kind == AnchorCell::arrow) {
    // Moving the centre to the origin and back makes the outline turn about the middle of the
    // cell. The angle is in radians: pi / 2 becomes 90 degrees, which is clockwise on screen
    // because y runs down.
    p.translate(side / 2.0, side / 2.0);
    p.rotate(cell.angle * 180.0 / M_PI);
    p.translate(-side / 2.0, -side / 2.0);
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    const auto pts = arrowOutline(side, side);
    path.moveTo(pts[0]);
    for (size_t i = 1; i < pts.size(); ++i) path.lineTo(pts[i]);
    path.closeSubpath();
    p.fillPath(path, cream);
  }
  return img;
}

// Returns null, leaving any open dialog as it is, when one is already open or the document or
// parent is missing. The dialog is complete before its frame is made around it. The frame's
// callbacks hold only a weak pointer, so one that fires after the dialog is gone does nothing.
CropResizeDialog *CropResizeDialog::showCropResizeDialog(std::shared_ptr<Document> document, QWidget *parent,
                                                         std::function<void()> refreshScreen) {
  if (open_ || !document || !parent) return nullptr;
  auto *dialog = new CropResizeDialog(document, nullptr);
  dialog->refreshScreen = std::move(refreshScreen);
  PopupFrame::Options options;
  options.dismissable = false;
  QPointer<CropResizeDialog> weak = dialog;
  options.okay = [weak] {
    if (weak) weak->okay(false);
  };
  // A long press on Okay passes bypass = true, which okay() hands on to checkOkay.
  options.longOkay = [weak] {
    if (weak) weak->okay(true);
  };
  // Made at the interface scale of the moment it opens.
  dialog->frame = new PopupFrame(parent->window(), 736, 514, dialog, options);
  dialog->frame->setObjectName(QStringLiteral("cropResizePopup"));
  // The comparison matters because another dialog may have opened by the time this frame reports
  // its closing, and that one must stay registered.
  dialog->frame->onClosed = [weak] {
    if (weak && open_ == weak) open_ = nullptr;
  };
  dialog->frame->okayButton()->widget->setObjectName(QStringLiteral("okay"));
  dialog->frame->cancelButton()->widget->setObjectName(QStringLiteral("cancel"));
  // Tests that drive the program from outside learn where its modes lie.
  QTimer::singleShot(0, dialog, [weak] {
    if (weak)
      printDialogLayout({{QStringLiteral("cropResize.resize"), weak->resizeButton.widget},
                         {QStringLiteral("cropResize.crop"), weak->cropButton.widget}});
  });
  return dialog;
}

// Builds the widgets, attaches the handlers and only then sets the starting state through the same
// methods the buttons use. All nine anchor buttons must exist by then, since setAnchor
// dereferences each of them.
CropResizeDialog::CropResizeDialog(std::shared_ptr<Document> doc, QWidget *parent) : QWidget(parent) {
  open_ = this;
  setObjectName(QStringLiteral("cropResizeDialog"));

  document = doc;
  // The sizes at opening stay fixed for the dialog's life. Switching modes returns to them, the
  // link and size calculations refer to them, and okay() compares with them to detect that nothing
  // changed.
  opening.canvas = QSize(int(doc->canvasWidth), int(doc->canvasHeight));
  opening.camera = QSize(int(doc->cameraWidth), int(doc->cameraHeight));
  backgroundColor = doc->backgroundColor;
  // The picture passes from the document to the dialog once.
  previewImage = std::move(doc->cropResizeImage);
  doc->cropResizeImage = QImage();

  auto *outer = new QVBoxLayout(this);
  const int edge = kit::scaledPx(16);
  outer->setContentsMargins(0, kit::scaledPx(4), 0, 0);
  outer->setSpacing(0);
  auto *content = new QWidget(this);
  // This is the 414 that columnGap is worked out from.
  content->setFixedHeight(kit::scaledPx(414));
  auto *row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(edge);
  preview = new CropResizePreview(*this, content);
  row->addWidget(preview, 1);

  auto *right = new QWidget(content);
  auto *column = new QVBoxLayout(right);
  column->setContentsMargins(0, 0, 0, 0);
  auto *modes = new QHBoxLayout();
  modes->setSpacing(kit::scaledPx(2));
  for (XoButton *b : {&resizeButton, &cropButton}) {
    b->height = 38;
    b->font = kit::font(18, 400);
    b->widget->setParent(right);
    modes->addWidget(b->widget, 1);
  }
  column->setSpacing(0);
  column->addLayout(modes);
  column->addSpacing(kit::scaledPx(columnGap));
  // Adds a caption, a width field, a link button and a height field, followed by one gap. Without
  // the gap a row takes 24 + 6 + 40 = 70 units, the amount columnGap subtracts twice.
  auto fieldRow = [&](const QString &caption, TextSlider &a, XoButton &link, TextSlider &b, const char *nameA,
                      const char *nameB) {
    column->addWidget(label(caption, right));
    column->addSpacing(kit::scaledPx(6));
    auto *r = new QHBoxLayout();
    r->setSpacing(kit::scaledPx(4));
    for (TextSlider *s : {&a, &b}) s->height = 40;
    a.widget->setObjectName(QString::fromLatin1(nameA));
    b.widget->setObjectName(QString::fromLatin1(nameB));
    a.widget->setParent(right);
    b.widget->setParent(right);
    link.bitmap = linkPicture();
    link.imagePadding = 5;
    link.width = 36;
    link.height = 36;
    link.widget->setParent(right);
    r->addWidget(a.widget, 1);
    r->addWidget(link.widget);
    r->addWidget(b.widget, 1);
    column->addLayout(r);
    column->addSpacing(kit::scaledPx(columnGap));
  };
  fieldRow(QStringLiteral("Camera size:"), cameraWidthSlider, cameraLinkButton, cameraHeightSlider,
           "cameraWidth", "cameraHeight");
  fieldRow(QStringLiteral("Canvas size:"), widthSlider, linkButton, heightSlider, "canvasWidth",
           "canvasHeight");

  anchorBlock = new QWidget(right);
  auto *anchors = new QVBoxLayout(anchorBlock);
  anchors->setContentsMargins(0, 0, 0, 0);
  anchors->addWidget(label(QStringLiteral("Anchor:"), anchorBlock));
  anchors->addSpacing(kit::scaledPx(6));
  auto *grid = new QGridLayout();
  grid->setSpacing(kit::scaledPx(2));
  // Cells are numbered row by row, so t = 5 is row 1, column 2, and t = 4 is the centre. Only the
  // outer corners of the block are rounded.
  for (int t = 0; t < 9; ++t) {
    const int r = t / 3, c = t % 3;
    CornerRadii radii{0, 0, 0, 0};
    if (t == 0) radii.topLeft = 6;
    if (t == 2) radii.topRight = 6;
    if (t == 6) radii.bottomLeft = 6;
    if (t == 8) radii.bottomRight = 6;
    auto b = std::make_unique<XoButton>(splitButtonOptions(QString(), radii));
    b->tag = t;
    b->width = 32;
    b->height = 32;
    b->widget->setObjectName(QStringLiteral("anchor%1").arg(t));
    b->widget->setParent(anchorBlock);
    b->pressAction = [this, t] { setAnchor(t); };
    grid->addWidget(b->widget, r, c);
    anchorButtons[size_t(t)] = std::move(b);
  }
  auto *centring = new QHBoxLayout();
  centring->addStretch(1);
  centring->addLayout(grid);
  centring->addStretch(1);
  anchors->addLayout(centring);
  // Kept in the layout in resize mode, so nothing moves when it shows.
  QSizePolicy keep = anchorBlock->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  anchorBlock->setSizePolicy(keep);
  anchorBlock->setFixedHeight(kit::scaledPx(anchorHeight));
  // With no spacing of its own the layout adds up to exactly anchorHeight: 24 for the caption, 6
  // below it, and three rows of 32 with two gaps of 2.
  anchors->setSpacing(0);
  grid->setContentsMargins(0, 0, 0, 0);
  column->addWidget(anchorBlock);
  column->addSpacing(kit::scaledPx(columnGap));
  column->addWidget(label(QStringLiteral("Warning: this is not undoable!"), right, 700));
  column->addStretch(1);
  row->addWidget(right, 1);
  outer->addWidget(content);
  outer->addStretch(1);

  resizeButton.pressAction = [this] { resizePressed(); };
  cropButton.pressAction = [this] { cropPressed(); };
  linkButton.pressAction = [this] { linkButtonPressed(); };
  cameraLinkButton.pressAction = [this] { cameraLinkButtonPressed(); };
  widthSlider.onChange = [this] { sizeChanged(Side::width); };
  heightSlider.onChange = [this] { sizeChanged(Side::height); };
  cameraWidthSlider.onChange = [this] { cameraSizeChanged(Side::width); };
  cameraHeightSlider.onChange = [this] { cameraSizeChanged(Side::height); };

  setFields(opening.fields());
  setAnchor(4);
  resizePressed();
  // The link handlers toggle, so one call each flips the flag from its initial value and brings
  // the button's tint and the fields in line with it.
  linkButtonPressed();
  cameraLinkButtonPressed();
}

CropResizeDialog::~CropResizeDialog() {
  if (open_ == this) open_ = nullptr;
}

// Gives up open_ before the frame closes, so a new dialog can be shown without waiting for
// onClosed.
void CropResizeDialog::closeDialog() {
  if (open_ == this) open_ = nullptr;
  if (frame) frame->closePopup();
}

Fields CropResizeDialog::fields() const {
  return {cameraWidthSlider.value, cameraHeightSlider.value, widthSlider.value, heightSlider.value};
}

void CropResizeDialog::setFields(const Fields &f) {
  cameraWidthSlider.set(f.cameraWidth);
  cameraHeightSlider.set(f.cameraHeight);
  widthSlider.set(f.width);
  heightSlider.set(f.height);
}

// Follows every change of mode, anchor or field. update() only schedules a paint, so several calls
// in a row cost one repaint.
void CropResizeDialog::rebuild() {
  if (anchorBlock) anchorBlock->setVisible(crop);
  if (preview) preview->update();
}

// Switching modes discards whatever was entered and goes back to the opening sizes. The canvas
// fields and their link are locked here, which leaves the camera fields for input. `crop` is set
// first because rebuild() and the preview read it; the linked flags keep their values.
void CropResizeDialog::resizePressed() {
  crop = false;
  resizeButton.setTinted(true);
  cropButton.setTinted(false);
  widthSlider.setEnabled(false);
  heightSlider.setEnabled(false);
  linkButton.setEnabled(false);
  setFields(opening.fields());
  rebuild();
  editFirstField();
}

void CropResizeDialog::cropPressed() {
  crop = true;
  resizeButton.setTinted(false);
  cropButton.setTinted(true);
  widthSlider.setEnabled(true);
  heightSlider.setEnabled(true);
  linkButton.setEnabled(true);
  setFields(opening.fields());
  rebuild();
  editFirstField();
}

// Does nothing while the constructor runs, because the frame is attached only afterwards.
void CropResizeDialog::editFirstField() {
  if (!frame) return;
  if (const std::vector<QWidget *> all = frame->fields(); !all.empty()) frame->editField(all.front());
}

// Turning the link on adjusts the fields at once through canvasLinkOn; turning it off leaves the
// numbers as they are.
void CropResizeDialog::linkButtonPressed() {
  linked = !linked;
  linkButton.setTinted(linked);
  if (linked) setFields(canvasLinkOn(fields(), opening));
  rebuild();
}

void CropResizeDialog::cameraLinkButtonPressed() {
  cameraLinked = !cameraLinked;
  cameraLinkButton.setTinted(cameraLinked);
  if (cameraLinked) setFields(cameraLinkOn(fields(), opening));
  rebuild();
}

// One edit may move other fields, so all four values go in and all four are written back. The
// cropresize:: qualifier is needed: without it the name would find this method itself.
void CropResizeDialog::sizeChanged(Side side) {
  setFields(cropresize::sizeChanged(fields(), side, linked, crop, opening));
  rebuild();
}

void CropResizeDialog::cameraSizeChanged(Side side) {
  setFields(cropresize::cameraSizeChanged(fields(), side, cameraLinked, crop, opening));
  rebuild();
}

// `a` must be from 0 to 8, as it indexes the buttons directly. The cells' pictures depend on the
// chosen anchor, so all nine are redone, and each tint is cleared before the chosen one is set,
// which keeps exactly one button tinted.
void CropResizeDialog::setAnchor(int a) {
  const auto cells = anchorCells(a);
  for (int t = 0; t < 9; ++t) {
    XoButton &b = *anchorButtons[size_t(t)];
    b.setTinted(false);
    b.bitmap = cells[size_t(t)].kind == AnchorCell::empty ? QImage() : anchorPicture(cells[size_t(t)], 32);
    b.invalidate();
  }
  anchorButtons[size_t(a)]->setTinted(true);
  anchor = a;
  rebuild();
}

// Commits typed values, checks them, then leaves the rest to a detached coroutine that can wait
// for messages. busy_ turns away further presses meanwhile; it is cleared only after a refusal,
// since the other paths close the dialog.
void CropResizeDialog::okay(bool bypass) {
  auto doc = document.lock();
  if (!doc || busy_) return;
  // A size still being typed is what the user sees and means: it counts, as
  // if the field had been left first. The field being typed in keeps the
  // keys, so a refusal hands them back to it.
  for (TextSlider *s : {&cameraWidthSlider, &cameraHeightSlider, &widthSlider, &heightSlider}) {
    if (s->textController && s->textController->hasFocus()) {
      s->focusLost();
      s->textController->selectAll();
    } else {
      s->commitTyping();
    }
  }
  const Fields f = fields();
  // Equal sizes count as unchanged in either mode and with any anchor. The refusal is still tested
  // first, so opening sizes that fail the check are refused rather than quietly accepted.
  const bool unchanged = f == opening.fields();
  // The sizes are capped before they are narrowed to int: a width of 3000000000 would not fit and
  // is tested as 1073741824.
  const OkayCheck check = checkOkay(f, crop, bypass, [](qint64 w, qint64 h) {
    return isThereEnoughMemoryFor(int(std::min<qint64>(w, 1 << 30)), int(std::min<qint64>(h, 1 << 30)), 2);
  });
  DocumentHost *host = doc->host();
  QPointer<CropResizeDialog> self(this);
  const bool cropMode = crop;
  const int a = anchor;
  auto refresh = refreshScreen;
  busy_ = true;
  // The lambda captures nothing and takes everything as parameters, because a coroutine copies its
  // parameters into its own frame while captures would vanish with the temporary lambda. The
  // dialog can be destroyed during any wait, so `self` is tested before each use.
  detach([](QPointer<CropResizeDialog> self, std::shared_ptr<Document> doc, DocumentHost *host,
            OkayCheck check, Fields f, bool unchanged, bool cropMode, int a,
            std::function<void()> refresh) -> QCoro::Task<void> {
    if (!check.accepted()) {
      // The keys go back to the field whose value is refused once the
      // message is answered (a disabled one leaves them where they were).
      if (self) {
        TextSlider *refused = nullptr;
        switch (check.field) {
          case OkayCheck::Field::width:
            refused = &self->widthSlider;
            break;
          case OkayCheck::Field::height:
            refused = &self->heightSlider;
            break;
          case OkayCheck::Field::cameraWidth:
            refused = &self->cameraWidthSlider;
            break;
          case OkayCheck::Field::cameraHeight:
            refused = &self->cameraHeightSlider;
            break;
          case OkayCheck::Field::none:
            break;
        }
        if (refused && refused->canEdit()) PopupFrame::showRefused(refused->widget);
        // Free again for the corrected value: it may be typed and entered
        // the moment the message is answered, before this step goes on.
        // Nothing reaches the dialog's Okay while the message is up.
        self->busy_ = false;
      }
      ZT_AWAIT(host->refusalMessage(check.refusal));
      co_return;
    }
    // The same sizes again: rewriting every drawing would change nothing
    // but cost the undo list and mark the project changed.
    if (unchanged) {
      if (self) self->closeDialog();
      co_return;
    }
    // The warning is shown while the dialog is still open, and the change goes ahead once it is
    // answered.
    if (!check.warning.isEmpty()) ZT_AWAIT(host->myalert(check.warning));
    if (self) self->closeDialog();
    std::weak_ptr<Document> weak = doc;
    // Dropping this reference leaves the queued step with only a weak one, so waiting in the queue
    // does not keep a closed document alive. If the document is gone when the step runs, it ends
    // without resizing or refreshing; otherwise `d` holds it until setResolution is done.
    doc.reset();
    auto run = doInOrder([weak, f, cropMode, a, refresh]() -> QCoro::Task<void> {
      auto d = weak.lock();
      if (!d) co_return;
      auto resize = d->setResolution(f.width, f.height, cropMode, a, f.cameraWidth, f.cameraHeight);
      co_await resize;
      if (refresh) refresh();
    });
    co_await run;
  }(self, doc, host, check, f, unchanged, cropMode, a, refresh));
}

// ---- preview ------------------------------------------------------------------------------

CropResizePreview::CropResizePreview(CropResizeDialog &dialog, QWidget *parent)
    : QWidget(parent), dialog_(dialog) {
  setObjectName(QStringLiteral("cropResizePreview"));
  // A click on the preview ends typing in a field.
  setFocusPolicy(Qt::ClickFocus);
}

// Keeps a smaller copy so that repainting on each edit need not rescale the full picture. It is
// remade when the picture or the available room changes, the room being twice the widget's size in
// device pixels. A 360 x 414 preview at ratio 1 has room for 720 x 828, so a 1440 x 1080 picture
// becomes 720 x 540. Pictures that already fit are used as they are, never enlarged.
const QImage &CropResizePreview::reduced() {
  const QImage &full = dialog_.previewImage;
  const QSize room = size() * 2 * devicePixelRatio();
  if (reducedFrom_ != full.cacheKey() || reducedFor_ != room) {
    reducedFrom_ = full.cacheKey();
    reducedFor_ = room;
    reduced_ = full.width() > room.width() || full.height() > room.height()
                   ? full.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                   : full;
  }
  return reduced_;
}

// Draws from the dialog's current fields, so a repaint is all an edit needs. The order of the
// layers matters in both modes, because the veils are translucent and tint whatever was painted
// before them.
void CropResizePreview::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setClipRect(rect());
  if (dialog_.previewImage.isNull()) return;
  p.setRenderHint(QPainter::SmoothPixmapTransform, true);
  const QSizeF area(size());
  const Fields f = dialog_.fields();
  const QImage &picture = reduced();
  const QColor veil128 = QColor::fromRgba((kit::panelColor & 0x00FFFFFFu) | 0x80000000u);
  // The 2 wide pen is centred on the rectangle's edge, so moving the edge in by 1 keeps the whole
  // line inside.
  auto inset = [](QRectF r) { return r.adjusted(1, 1, -1, -1); };
  // The parts of `outer` around `inner`: bands above and below, sides between.
  auto around = [&p](const QRectF &outer, const QRectF &inner, const QColor &c) {
    // Clipping to `outer` keeps the bands from getting negative sizes where `inner` sticks out.
    // For an outer 100 x 80 and an inner 60 x 40 at (20, 10), the bands are 10 high above, 30 high
    // below and 20 wide on both sides. They do not overlap, so the veil is equally dense
    // everywhere.
    const QRectF in = inner.intersected(outer);
    p.fillRect(QRectF(outer.left(), outer.top(), outer.width(), in.top() - outer.top()), c);
    p.fillRect(QRectF(outer.left(), in.bottom(), outer.width(), outer.bottom() - in.bottom()), c);
    p.fillRect(QRectF(outer.left(), in.top(), in.left() - outer.left(), in.height()), c);
    p.fillRect(QRectF(in.right(), in.top(), outer.right() - in.right(), in.height()), c);
  };
  auto stroke = [&p](const QRectF &r, const QColor &c) {
    p.setPen(QPen(c, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r);
  };
  if (!dialog_.crop) {
    // The whole picture is stretched into the resized canvas, and the part outside the camera is
    // dimmed.
    const ResizePreview r = resizePreview(area, QSize(int(f.width), int(f.height)), dialog_.opening);
    p.drawImage(r.canvas, picture);
    around(r.canvas, r.camera, veil128);
    stroke(r.camera, QColor(0, 0, 0, 128));
    stroke(inset(r.canvas), Qt::black);
    return;
  }
  const CropPreview c = cropPreview(area, f, dialog_.anchor, dialog_.opening);
  // The background goes under the picture, so any area the new canvas gains shows in the
  // background colour.
  p.fillRect(inset(c.newCanvas), QColor::fromRgba(dialog_.backgroundColor));
  p.drawImage(c.oldCanvas, picture);
  // Comes after the picture, so the parts of the old canvas that the crop cuts off fade under a
  // veil of alpha 200.
  around(QRectF(QPointF(0, 0), area), c.newCanvas,
         QColor::fromRgba((kit::panelColor & 0x00FFFFFFu) | 0xC8000000u));
  stroke(inset(c.oldCanvas), QColor(0, 0, 0, 100));
  stroke(c.oldCamera, QColor(0, 0, 0, 100));
  around(c.oldCanvas, c.oldCamera, veil128);
  // The new canvas and camera outlines come last so that no veil covers them.
  stroke(inset(c.newCanvas), Qt::black);
  stroke(c.newCamera, veil128);
}

}  // namespace zt
