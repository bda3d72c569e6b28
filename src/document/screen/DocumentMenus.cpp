/*
 * Lists the entries of the document screen's popup menus, opens the menus, and carries out the
 * view and brush-tip choices made in them. A show function turns entry specs into popup entries
 * whose callbacks hold a weak reference to the document, so a choice made after the document has
 * closed does nothing. The callback then either acts on the document directly through atOnce or
 * hands a command to the action queue. The brush-tip menu works differently: setupbrushesmenu
 * builds its entries beforehand and keeps them in the document, and adding or deleting a tip has
 * to build them again because the entries carry tip indexes.
 */
#include "document/screen/DocumentMenus.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

#include "controls/PopupMenu.h"
#include "controls/XoButton.h"
#include "document/Await.h"
#include "document/DocumentHost.h"
#include "document/canvas/CanvasView.h"
#include "document/canvas/ToolSettings.h"
#include "document/screen/MenuImages.h"
#include "document/QueueCommand.h"
#include "utils/ActionQueue.h"
#include "utils/Utils.h"

namespace zt {

namespace {


// Runs `act` at once on the document while it is open.
Callback atOnce(std::weak_ptr<Document> weak, std::function<void(Document &)> act) {
  return [weak, act] {
    // The locked pointer lives until `act` returns, so the document cannot be destroyed in the
    // middle of the change.
    if (auto d = weak.lock()) act(*d);
  };
}

// `action` is called here, once for each captioned entry, and returns the callback that the entry
// runs when it is chosen. A divider never reaches it, so the -1 in the add-drawing list is not
// passed to a handler.
std::vector<PopupEntry> textEntries(const std::vector<MenuEntrySpec> &specs,
                                    std::function<Callback(int)> action) {
  std::vector<PopupEntry> items;
  for (const MenuEntrySpec &e : specs) {
    if (e.caption.isEmpty()) {
      items.emplace_back(PopupDivider{10});
      continue;
    }
    PopupMenu::ItemOptions o;
    // A disabled entry is still listed, so the entries keep their places whatever state the
    // document is in.
    o.enabled = e.enabled;
    items.push_back(PopupMenu::menuItem(e.caption, action(e.value), o));
  }
  return items;
}

// A picture in an entry: the image at `size`, with `margins` around it,
// centred or at the left.
QLabel *pictureLabel(const QImage &image, QSize size, QMargins margins, bool centred = false) {
  auto *label = new QLabel;
  // The aspect ratio is kept, so the picture may be smaller than `size` in one direction: 100 by
  // 50 fitted into 50 by 50 becomes 50 by 25.
  label->setPixmap(QPixmap::fromImage(image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  label->setContentsMargins(margins);
  label->setAlignment(centred ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
  label->setAttribute(Qt::WA_TranslucentBackground);
  // Sized last, because the hint counts both the picture and the margins: 50 by 50 with 4 above
  // and below gives 50 by 58.
  label->resize(label->sizeHint());
  return label;
}

// A demonstration that plays its frames over and over while shown.
class AnimatedPicture : public QLabel {
 public:
  AnimatedPicture(std::vector<QImage> frames, QMargins margins) : frames_(std::move(frames)) {
    setContentsMargins(margins);
    timer_.setInterval(400);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { step(); });
    // Puts the first frame in place before the label is shown, so it has a picture and a size from
    // the start.
    step();
  }
  int frame() const { return index_; }

 protected:
  // The timer runs only between show and hide; a demonstration that is not on screen costs no
  // ticks.
  void showEvent(QShowEvent *) override { timer_.start(); }
  void hideEvent(QHideEvent *) override { timer_.stop(); }

 private:
  void step() {
    // Also keeps the modulo below from dividing by zero.
    if (frames_.empty()) return;
    index_ = (index_ + 1) % int(frames_.size());
    setPixmap(QPixmap::fromImage(frames_[size_t(index_)]));
  }
  std::vector<QImage> frames_;
  QTimer timer_;
  // One before the first frame: with three frames the steps give 0, 1, 2 and then 0 again.
  int index_ = -1;
};

// A button of its own at the right end of an entry.
class EntryEndButton : public QWidget {
 public:
  // Keeps a share of the button, because the press action belongs to the XoButton and not to the
  // widget shown here.
  explicit EntryEndButton(std::shared_ptr<XoButton> button) : button_(std::move(button)) {
    button_->widget->setParent(this);
    button_->widget->setGeometry(0, 0, 35, 35);
    resize(35, 35);
  }

 protected:
  bool event(QEvent *e) override {
    // The widget is built without a parent, so it can only start following the entry's size once
    // an entry has adopted it.
    if (e->type() == QEvent::ParentChange && parentWidget()) parentWidget()->installEventFilter(this);
    return QWidget::event(e);
  }
  bool eventFilter(QObject *watched, QEvent *e) override {
    // Places the button 10 from the right edge and centres it vertically: in an entry of 200 by 58
    // it stands at 155, 11. Show is handled too, since a parent that already has its size sends no
    // resize when the button joins it. Comparing with the present parent ignores events from an
    // earlier one.
    if (watched == parentWidget() && (e->type() == QEvent::Resize || e->type() == QEvent::Show))
      move(parentWidget()->width() - width() - 10, (parentWidget()->height() - height()) / 2);
    // The entry still has to handle its own events, so none is swallowed.
    return false;
  }

 private:
  std::shared_ptr<XoButton> button_;
};

}  // namespace

// ---- entries -------------------------------------------------------------------------------

std::vector<MenuEntrySpec> addLayerMenuEntries(const Document &d) {
  std::vector<MenuEntrySpec> out;
  // Without a valid current layer the list is empty, not a list of disabled entries.
  if (!d.validLayer(d.currentLayer)) return out;
  // The same number is used for the enabled test and as the entry's value, which showAddLayerMenu
  // hands to addLayerPressed.
  out.push_back({QStringLiteral("Add empty layer"), d.addLayerKindEnabled(1), 1});
  out.push_back({QStringLiteral("Duplicate layer"), d.addLayerKindEnabled(2), 2});
  out.push_back({QStringLiteral("Duplicate layer timing to blank drawings"), d.addLayerKindEnabled(3), 3});
  out.push_back({d.liftEntryText(), d.addLayerKindEnabled(4), 4});
  return out;
}

std::vector<MenuEntrySpec> addDrawingMenuEntries(Document &d) {
  // Writes the flags read below, which is why the document is not const here. A flag's index
  // equals its entry's mode; the divider takes no index, so mode 3 follows it with f[3].
  d.addDrawingMenuEnable();
  const auto &f = d.addDrawingModeEnabled;
  return {
      {QStringLiteral("Add after"), f[0], 0},
      {QStringLiteral("Add split halfway"), f[1], 1},
      {QStringLiteral("Add split at current frame"), f[2], 2},
      {QString(), true, -1},
      {QStringLiteral("Duplicate after"), f[3], 3},
      {QStringLiteral("Duplicate split halfway"), f[4], 4},
      {QStringLiteral("Duplicate split at current frame"), f[5], 5},
  };
}

std::vector<MenuEntrySpec> zoomMenuEntries() {
  // Value 0 means fitting the window, not a zoom of 0 percent; setZoom and the zoom button's
  // caption treat it the same way.
  std::vector<MenuEntrySpec> out{{QStringLiteral("Fit window"), true, 0}};
  for (int p : {200, 175, 150, 125, 100, 75, 50, 25}) out.push_back({QString::number(p) + "%", true, p});
  return out;
}

std::vector<MenuEntrySpec> rotationMenuEntries() {
  const QString deg = QString(QChar(0x00B0));
  return {{"-180" + deg, true, -180},
          {"-90" + deg, true, -90},
          {"-0" + deg, true, 0},
          {"90" + deg, true, 90},
          {"180" + deg, true, 180}};
}

std::vector<MenuEntrySpec> linkSettingMenuEntries() {
  // The values are not consecutive: the third entry carries 3. Use the value, never the position
  // in the list.
  return {{QStringLiteral("Independent"), true, 0},
          {QStringLiteral("Sync layers"), true, 1},
          {QStringLiteral("Maintain overall duration"), true, 3}};
}

QString frontBehindCaption(int currentTool, int value) {
  // Tool 0 is the brush. A value other than 1 or 2 reads as "in front". DocumentScreen::refresh
  // spells these captions from its own table, so a change of wording has to be made in both
  // places.
  const QString w = currentTool == 0 ? QStringLiteral("Draws") : QStringLiteral("Fills");
  switch (value) {
    case 1:
      return w + " behind";
    case 2:
      return w + " inside";
    default:
      return w + " in front";
  }
}

std::vector<MenuEntrySpec> frontBehindMenuEntries(int currentTool) {
  return {{frontBehindCaption(currentTool, 0), true, 0},
          {frontBehindCaption(currentTool, 1), true, 1},
          {frontBehindCaption(currentTool, 2), true, 2}};
}

QString sampleCaption(int value) {
  // These texts are repeated in DocumentScreen::refresh and have to stay the same there.
  switch (value) {
    case 1:
      return QStringLiteral("Samples this & above");
    case 2:
      return QStringLiteral("Samples all layers");
    default:
      return QStringLiteral("Samples this layer");
  }
}

std::vector<MenuEntrySpec> sampleMenuEntries() {
  return {{sampleCaption(0), true, 0}, {sampleCaption(1), true, 1}, {sampleCaption(2), true, 2}};
}

std::vector<MenuEntrySpec> cycleDirectionMenuEntries() {
  return {{QStringLiteral("Forward"), true, 0}, {QStringLiteral("Back/forward"), true, 1}};
}

// ---- the menus -------------------------------------------------------------------------------

void showAddLayerMenu(Document &document, XoButton &button) {
  // No menu opens during a drag; otherwise an entry could queue a new layer while the drag is
  // still going on.
  if (document.dragInProgress()) return;
  std::weak_ptr<Document> weak = document.weak_from_this();
  auto items = textEntries(addLayerMenuEntries(document), [weak](int kind) -> Callback {
    return [weak, kind] { queueCommand(weak, [kind](Document &d) { return d.addLayerPressed(kind); }); };
  });
  PopupMenu::Options o;
  o.width = 300;
  // The popup's task is not awaited, so this function returns while the menu is still up. What the
  // entries need is therefore captured by value, with the document as a weak pointer.
  detach(PopupMenu::showPopupMenu(&button, std::move(items), o));
}

void showAddDrawingMenu(Document &document, XoButton &button) {
  if (document.dragInProgress()) return;
  // Stops playback before the entries are listed, so their enabled flags are worked out for the
  // document at rest.
  document.ifPlayingThenStop();
  std::weak_ptr<Document> weak = document.weak_from_this();
  auto items = textEntries(addDrawingMenuEntries(document), [weak](int mode) -> Callback {
    return [weak, mode] { queueCommand(weak, [mode](Document &d) { return d.addDrawing(mode); }); };
  });
  PopupMenu::Options o;
  o.width = 245;
  detach(PopupMenu::showPopupMenu(&button, std::move(items), o));
}

void showBrushShapeMenu(Document &document, XoButton &button) {
  document.ifPlayingThenStop();
  std::vector<PopupEntry> items;
  // A null item stands for the divider that setupbrushesmenu puts in. The pointers are copied, so
  // the document's list stays complete for the next opening.
  for (const auto &item : document.brushShapeMenuItems) {
    if (item)
      items.push_back(item);
    else
      items.emplace_back(PopupDivider{10});
  }
  PopupMenu::Options o;
  o.width = 150;
  detach(PopupMenu::showPopupMenu(&button, std::move(items), o));
}

void showZoomMenu(Document &document, XoButton &button) {
  std::weak_ptr<Document> weak = document.weak_from_this();
  auto items = textEntries(zoomMenuEntries(), [weak](int percent) {
    return atOnce(weak, [percent](Document &d) { d.setZoom(percent); });
  });
  detach(PopupMenu::showPopupMenu(&button, std::move(items)));
}

void showRotationMenu(Document &document, XoButton &button) {
  std::weak_ptr<Document> weak = document.weak_from_this();
  auto items = textEntries(rotationMenuEntries(), [weak](int degrees) {
    return atOnce(weak, [degrees](Document &d) { d.setRotation(degrees); });
  });
  detach(PopupMenu::showPopupMenu(&button, std::move(items)));
}

void showLinkSettingMenu(Document &document, XoButton &button) {
  std::weak_ptr<Document> weak = document.weak_from_this();
  std::vector<PopupEntry> items;
  for (const MenuEntrySpec &e : linkSettingMenuEntries()) {
    PopupMenu::ItemOptions o;
    // The frames are made afresh on each opening, from the entry's value and not its position.
    o.image = new AnimatedPicture(linkSettingDemoFrames(e.value, QSize(40, 30)), QMargins(0, 0, 5, 0));
    const int setting = e.value;
    // The setting is recorded for undo, so it waits its turn like every
    // other recorded change.
    items.push_back(PopupMenu::menuItem(
        e.caption,
        [weak, setting] { queueCommand(weak, [setting](Document &d) { return d.linkSettingChanged(setting); }); },
        o));
  }
  PopupMenu::Options o;
  o.width = 265;
  detach(PopupMenu::showPopupMenu(&button, std::move(items), o));
}

void showFrontBehindMenu(Document &document, XoButton &button, std::function<void()> after) {
  document.ifPlayingThenStop();
  std::weak_ptr<Document> weak = document.weak_from_this();
  // The captions follow the tool that is current when the menu opens, while the action looks at
  // the tool again when a choice is made and stores the value for that one.
  auto items = textEntries(frontBehindMenuEntries(document.currentTool), [weak, after](int value) {
    return atOnce(weak, [value, after](Document &d) {
      if (d.currentTool == 0) {
        // Without tool settings the field is written directly, so the choice still takes effect on
        // the document.
        if (d.toolSettings)
          d.toolSettings->setFrontBehindInside(value);
        else
          d.frontBehindInside = value;
      } else {
        if (d.toolSettings)
          d.toolSettings->setFrontBehindInsideFill(value);
        else
          d.frontBehindInsideFill = value;
      }
      // Runs after the value is stored, so a caption rewritten from the document shows the new
      // choice.
      if (after) after();
    });
  });
  PopupMenu::Options o;
  o.direction = PopupDirection::up;
  detach(PopupMenu::showPopupMenu(&button, std::move(items), o));
}

void showShapeMenu(Document &document, XoButton &button, std::function<void()> after) {
  document.ifPlayingThenStop();
  std::weak_ptr<Document> weak = document.weak_from_this();
  std::vector<PopupEntry> items;
  // The menu is as wide as the button, and an entry keeps 9 units clear on
  // either side: each picture fits into what is left, 3 from every edge, so
  // the square, rectangle, circle and oval show whole.
  const double room = button.widget ? kit::unscaled(button.widget->width()) - 18 : 42;
  // A button 60 units wide leaves 42, so the picture gets 36; one of 30 leaves 12 and the picture
  // is held at 16. Without a widget the 42 above gives 36 as well.
  const int side = kit::scaledPx(std::clamp(room - 6, 16.0, 44.0));
  const int inset = kit::scaledPx(3);
  // Shapes run from 0 to 5, the range to which DocumentScreen::refresh clamps currentShape when it
  // picks the button's picture.
  for (int shape = 0; shape < 6; ++shape) {
    const QImage image = menuImage(QStringLiteral("images/shape%1.png").arg(shape), side);
    auto item = std::make_shared<XoPopupMenuItem>(
        pictureLabel(image, QSize(side, side), QMargins(inset, inset, inset, inset), true),
        atOnce(weak, [shape, after](Document &d) {
          if (d.toolSettings)
            d.toolSettings->setCurrentShape(shape);
          else
            d.currentShape = shape;
          if (after) after();
        }));
    item->button->setText(QString());
    item->button->tag = shape;
    items.push_back(item);
  }
  PopupMenu::Options o;
  o.direction = PopupDirection::up;
  detach(PopupMenu::showPopupMenu(&button, std::move(items), o));
}

void showSampleMenu(Document &document, XoButton &button, std::function<void()> after) {
  document.ifPlayingThenStop();
  std::weak_ptr<Document> weak = document.weak_from_this();
  auto items = textEntries(sampleMenuEntries(), [weak, after](int value) {
    return atOnce(weak, [value, after](Document &d) {
      if (d.toolSettings)
        d.toolSettings->setSample(value);
      else
        d.sample = value;
      if (after) after();
    });
  });
  PopupMenu::Options o;
  o.direction = PopupDirection::up;
  detach(PopupMenu::showPopupMenu(&button, std::move(items), o));
}

void showEaseMenu(Document &document, XoButton &button, int side) {
  document.ifPlayingThenStop();
  std::weak_ptr<Document> weak = document.weak_from_this();
  std::vector<PopupEntry> items;
  // Plain interpolation is listed first, ease second; the flag goes to the document together with
  // the side.
  for (bool ease : {false, true}) {
    QImage image =
        menuImage(ease ? QStringLiteral("images/ease.png") : QStringLiteral("images/linear.png"), 30);
    // The ease-out pictures face the other way, as on their button.
    if (side == 1) image = image.mirrored(true, false);
    items.push_back(std::make_shared<XoPopupMenuItem>(
        pictureLabel(image, QSize(30, 30), QMargins(10, 10, 10, 10), true), [weak, side, ease] {
          queueCommand(weak, [side, ease](Document &d) { return d.keyframeInterpolationChanged(side, ease); });
        }));
  }
  PopupMenu::Options o;
  o.direction = PopupDirection::up;
  detach(PopupMenu::showPopupMenu(&button, std::move(items), o));
}

void showCycleDirectionMenu(Document &document, XoButton &button) {
  document.ifPlayingThenStop();
  std::weak_ptr<Document> weak = document.weak_from_this();
  // The direction is recorded for undo: it waits its turn on the queue.
  auto items = textEntries(cycleDirectionMenuEntries(), [weak](int value) -> Callback {
    return [weak, value] { queueCommand(weak, [value](Document &d) { return d.cycleForwardChanged(value); }); };
  });
  detach(PopupMenu::showPopupMenu(&button, std::move(items)));
}

// ---- the document side -----------------------------------------------------------------------

void Document::setZoom(int percent, bool updateUi) {
  // Without a canvas view nothing changes, the button captions included.
  if (!canvasView) return;
  ViewTransform &v = canvasView->view;
  v.setZoom(percent);
  // The matrix is worked out again after the zoom is set and before the canvas is drawn at the
  // end.
  v.updateMatrix();
  if (updateUi) {
    if (zoomMenuButton) zoomMenuButton->setText(ViewTransform::zoomMenuTitleFor(percent));
    // Only fitting the window rewrites the rotation caption too, reading it from the view as the
    // fit left it.
    if (percent == 0 && rotationMenuButton) rotationMenuButton->setText(v.rotationMenuTitle());
  }
  if (canvasView->viewZoomed) canvasView->viewZoomed();
  canvasView->drawCanvas();
}

void Document::setRotation(double degrees) {
  if (!canvasView) return;
  ViewTransform &v = canvasView->view;
  v.setRotation(degrees);
  requestedRotation = degrees;
  v.updateMatrix();
  // Takes the zoom the view holds after the turn, not the last one chosen in the menu.
  if (zoomMenuButton) zoomMenuButton->setText(ViewTransform::zoomMenuTitleFor(v.zoomPercent));
  if (rotationMenuButton) rotationMenuButton->setText(v.rotationMenuTitle());
  if (canvasView->viewZoomed) canvasView->viewZoomed();
  canvasView->drawCanvas();
}

QCoro::Task<void> Document::setupbrushesmenu() {
  // Holds the document through the await below; a coroutine does not keep `this` alive by itself.
  auto keep = weak_from_this().lock();
  brushShapeMenuItems.clear();
  if (!canvasView) co_return;
  std::weak_ptr<Document> weak = weak_from_this();
  const QVector<QImage> &tips = canvasView->shapes.brushImages();
  // Starts at 1, so tip 0 is never offered in the menu.
  for (int index = 1; index < tips.size(); ++index) {
    QWidget *end = nullptr;
    // Only tips after the built-in ones get a delete button.
    if (index >= BrushShapes::builtinCount) {
      XoButton::Options bo;
      bo.image = QStringLiteral("images/ic_trash.png");
      auto trash = std::make_shared<XoButton>(bo);
      trash->bitmap = menuImage(*bo.image, 35);
      trash->imagePadding = 5;
      trash->color = 0x00000000;
      trash->tag = index;
      trash->pressAction = [weak, index] {
        // The menu closes before the deletion is queued, because a successful deletion clears and
        // rebuilds the very list whose items are on show.
        PopupMenu::closeAll();
        queueCommand(weak, [index](Document &d) { return d.deleteBrush(index); });
      };
      end = new EntryEndButton(trash);
      end->setObjectName(QStringLiteral("deleteBrush%1").arg(index));
    }
    XoPopupMenuItem::Options io;
    io.child2 = end;
    io.child2TakesPointer = true;
    auto item = std::make_shared<XoPopupMenuItem>(
        pictureLabel(creamed(tips[index]), QSize(50, 50), QMargins(0, 4, 0, 4)),
        [weak, index] {
          auto d = weak.lock();
          if (!d || !d->toolSettings) return;
          ToolSettings *t = d->toolSettings;
          // Selecting a tip waits its turn on the queue. By then the tool settings may have been
          // replaced, so the captured pointer is used only if the document still holds the same
          // one.
          detach(doInOrder([weak, t, index]() -> QCoro::Task<void> {
            if (auto doc = weak.lock(); doc && doc->toolSettings == t) ZT_AWAIT(t->brushSelected(index));
          }));
        },
        io);
    item->button->tag = index;
    brushShapeMenuItems.push_back(item);
  }
  brushShapeMenuItems.push_back(nullptr);  // the divider
  brushShapeMenuItems.push_back(PopupMenu::menuItem(
      QStringLiteral("Add brush shape"), [weak] { queueCommand(weak, [](Document &d) { return d.addBrush(); }); }));
  // The tips listed again change no choice: the current tool's tip is shown
  // as it is, and nothing is stored.
  if (toolSettings) ZT_AWAIT(toolSettings->showBrushType(currentTool == 0 ? brushType : eraseType));
  // Comes last, so the brush shape button takes its picture from the tips as they are now.
  refreshScreen();
}

QCoro::Task<void> Document::addBrush() {
  // The file panel can stay open for a long time; this share keeps the document until the
  // coroutine ends.
  auto keep = weak_from_this().lock();
  if (!canvasView) co_return;
  auto ask =
      host()->openPanel(QStringLiteral("Add brush shape - must be PNG format with a transparent background!"),
                        {QStringLiteral("png")});
  const std::optional<QString> path = co_await ask;
  // Cancelling the panel ends the step without a message.
  if (!path) co_return;
  const QImage picked(*path);
  // QImage is null when the file cannot be decoded, whatever its extension says.
  if (picked.isNull()) {
    ZT_AWAIT(host()->myalert(QStringLiteral("The file could not be read as a picture.")));
    co_return;
  }
  const int index = canvasView->addBrush(picked);
  // A negative index means that no tip was added, so the menu and the selected tip stay as they
  // are.
  if (index < 0) {
    ZT_AWAIT(host()->myalert(QStringLiteral("The brush shape could not be saved.")));
    co_return;
  }
  // The menu is rebuilt before the new tip is selected, so the tip is already listed under its
  // index.
  ZT_AWAIT(setupbrushesmenu());
  if (toolSettings) ZT_AWAIT(toolSettings->brushSelected(index));
}

QCoro::Task<void> Document::deleteBrush(int index) {
  auto keep = weak_from_this().lock();
  if (!canvasView) co_return;
  auto del = canvasView->deleteBrush(index);
  // The indexes held by the entries go stale only if a tip was really removed, so a refused
  // deletion leaves the menu alone.
  if (co_await del) ZT_AWAIT(setupbrushesmenu());
}

}  // namespace zt
