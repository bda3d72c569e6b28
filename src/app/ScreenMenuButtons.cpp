/*
 * Lays a row of twelve menu buttons over the bottom strip of the timeline and keeps their captions
 * in step with the document. The constructor ties each button to the function that opens its menu
 * and hooks the row into the document's timingShown. refresh() then rewrites the captions from the
 * document's state, after that hook or after a menu reports a change. place() fits the row to the
 * timeline whenever that is resized or laid out again.
 */
#include "app/ScreenMenuButtons.h"

#include <QEvent>
#include <QTimer>

#include "document/Await.h"
#include "document/Document.h"
#include "document/canvas/CanvasView.h"
#include "document/screen/DocumentMenus.h"
#include "document/screen/MenuImages.h"
#include "document/timeline/TimelineView.h"
#include "paint/ViewTransform.h"
#include "utils/ActionQueue.h"

namespace zt {

ScreenMenuButtons::ScreenMenuButtons(std::shared_ptr<Document> document, TimelineView &timeline)
    : QWidget(&timeline), document_(std::move(document)), timeline_(timeline) {
  setObjectName(QStringLiteral("screenMenuButtons"));
  // The button actions and the detached task hold the document weakly and do nothing once it is
  // gone.
  std::weak_ptr<Document> weak = document_;
  struct Entry {
    XoButton *button;
    QString text;
    std::function<void(Document &, XoButton &)> open;
  };
  // Empty texts are filled in by refresh(), except for the two ease buttons, which show an image.
  // place() has its own list of the buttons, so a new one must be added there too and its count
  // raised.
  const std::vector<Entry> entries = {
      {&addLayerButton, QStringLiteral("+ Layer"), [](Document &d, XoButton &b) { showAddLayerMenu(d, b); }},
      {&addDrawingButton, QStringLiteral("+ Drawing"),
       [](Document &d, XoButton &b) { showAddDrawingMenu(d, b); }},
      {&brushShapeButton, QStringLiteral("Tip"), [](Document &d, XoButton &b) { showBrushShapeMenu(d, b); }},
      {&zoomMenuButton, QString(), [](Document &d, XoButton &b) { showZoomMenu(d, b); }},
      {&rotationMenuButton, QString(), [](Document &d, XoButton &b) { showRotationMenu(d, b); }},
      {&linkSettingButton, QString(), [](Document &d, XoButton &b) { showLinkSettingMenu(d, b); }},
      {&frontBehindButton, QString(),
       [this](Document &d, XoButton &b) { showFrontBehindMenu(d, b, [this] { refresh(); }); }},
      {&shapeButton, QString(),
       [this](Document &d, XoButton &b) { showShapeMenu(d, b, [this] { refresh(); }); }},
      {&sampleButton, QString(),
       [this](Document &d, XoButton &b) { showSampleMenu(d, b, [this] { refresh(); }); }},
      {&easeInButton, QString(), [](Document &d, XoButton &b) { showEaseMenu(d, b, -1); }},
      {&easeOutButton, QString(), [](Document &d, XoButton &b) { showEaseMenu(d, b, 1); }},
      {&cycleDirectionButton, QString(), [](Document &d, XoButton &b) { showCycleDirectionMenu(d, b); }},
  };
  for (const Entry &e : entries) {
    XoButton *b = e.button;
    b->text = e.text;
    b->font = kit::font(11.5, 600);
    b->padding = QMarginsF(1, 0, 1, 0);
    b->widget->setParent(this);
    auto open = e.open;
    b->pressAction = [weak, b, open] {
      if (auto d = weak.lock()) open(*d, *b);
    };
  }
  easeInButton.bitmap = menuImage(QStringLiteral("images/ease.png"), 30);
  easeInButton.imagePadding = 4;
  // One picture serves both buttons; here it is flipped left to right.
  easeOutButton.bitmap = menuImage(QStringLiteral("images/ease.png"), 30).mirrored(true, false);
  easeOutButton.imagePadding = 4;
  document_->zoomMenuButton = &zoomMenuButton;
  document_->rotationMenuButton = &rotationMenuButton;
  timeline.installEventFilter(this);
  // The tips are listed once the canvas has loaded them.
  detach(doInOrder([weak]() -> QCoro::Task<void> {
    if (auto d = weak.lock()) ZT_AWAIT(d->setupbrushesmenu());
  }));
  // The hook that was there before still runs, and runs first. The new one stays in the document
  // after this row is deleted, hence the guarded pointer.
  auto before = document_->timingShown;
  QPointer<ScreenMenuButtons> self(this);
  document_->timingShown = [before, self] {
    if (before) before();
    if (self) self->refresh();
  };
  refresh();
  place();
  show();
}

// The document holds plain pointers to these two buttons. They are cleared only if they are still
// ours, since another row may have registered its own in the meantime.
ScreenMenuButtons::~ScreenMenuButtons() {
  if (document_->zoomMenuButton == &zoomMenuButton) document_->zoomMenuButton = nullptr;
  if (document_->rotationMenuButton == &rotationMenuButton) document_->rotationMenuButton = nullptr;
}

void ScreenMenuButtons::refresh() {
  Document &d = *document_;
  // Without a canvas view the zoom and rotation captions stay as they are.
  if (d.canvasView) {
    const ViewTransform &v = d.canvasView->view;
    zoomMenuButton.setText(ViewTransform::zoomMenuTitleFor(v.zoomPercent));
    rotationMenuButton.setText(v.rotationMenuTitle());
  }
  linkSettingButton.setText(d.linkButtonText.isEmpty() ? QStringLiteral("Link") : d.linkButtonText);
  // Tool 0 has a front/behind setting of its own; the other tools share the fill one.
  frontBehindButton.setText(
      frontBehindCaption(d.currentTool, d.currentTool == 0 ? d.frontBehindInside : d.frontBehindInsideFill));
  shapeButton.setText(QStringLiteral("Shape %1").arg(d.currentShape));
  sampleButton.setText(sampleCaption(d.sample));
  const Drawing *cell = d.currentCell();
  // No cell, or a cell without a cycle, reads as "Forward".
  const bool pingpong = cell && cell->cycle && cell->cycle->pingpong;
  cycleDirectionButton.setText(pingpong ? QStringLiteral("Back/forward") : QStringLiteral("Forward"));
}

bool ScreenMenuButtons::eventFilter(QObject *watched, QEvent *event) {
  // The event is only observed here and still reaches the timeline.
  if (watched == &timeline_ && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
    place();
  return QWidget::eventFilter(watched, event);
}

void ScreenMenuButtons::place() {
  // Between the timeline zoom slider and the height handle.
  const int left = 460;
  const int top = int(timeline_.height() - TimelineView::stripHeight + 2);
  // A timeline 1500 wide leaves 996 for the row and 83 for each button. At 600 it leaves 96, so
  // the minimum of 20 applies and the buttons beyond the row's edge are cut off. Below 504 the
  // row's width is 0 rather than negative.
  const int width = std::max(0, timeline_.width() - left - 44);
  setGeometry(left, top, width, int(TimelineView::stripHeight) - 4);
  const int n = 12;
  const int w = std::max(20, width / n);
  XoButton *all[] = {&addLayerButton,     &addDrawingButton,  &brushShapeButton,  &zoomMenuButton,
                     &rotationMenuButton, &linkSettingButton, &frontBehindButton, &shapeButton,
                     &sampleButton,       &easeInButton,      &easeOutButton,     &cycleDirectionButton};
  // height() is the row's new height, so setGeometry has to come first.
  for (int k = 0; k < n; ++k) all[k]->widget->setGeometry(k * w, 0, w, height());
  // Keeps the row above the timeline's other child widgets.
  raise();
}

}  // namespace zt
