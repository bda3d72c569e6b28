/*
 * Shows one document's controls around its canvas and timeline, computing positions by hand in
 * interface units and rounding them to pixels. The constructor borrows the controls from the
 * document's DocumentScreen, parents them to panels and installs the callbacks that ask for a new
 * layout. layoutAll() sizes the regions first and then their contents, because the inner layouts
 * read the sizes of the panels just placed. refresh() is the lighter path: it redoes the toolbar
 * and the tool options inside the regions as they stand. The destructor hands the borrowed
 * controls back, so that a later screen can show them again.
 */
#include "document/screen/DocumentScreenState.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <utility>

#include "controls/LayoutLines.h"
#include "controls/OutsideText.h"
#include "controls/Shell.h"
#include "document/Await.h"
#include "document/SecretDovikFeatures.h"
#include "document/canvas/CanvasView.h"
#include "document/canvas/CanvasWidget.h"
#include "document/canvas/ToolSettings.h"
#include "document/screen/ColorColumn.h"
#include "document/screen/ColorPanel.h"
#include "document/screen/ColorPickers.h"
#include "document/screen/DocumentScreen.h"
#include "document/screen/LayerRows.h"
#include "document/screen/ScreenImages.h"
#include "document/timeline/TimelineView.h"
#include "timeline/TimelineGeometry.h"
#include "utils/ActionQueue.h"
#include "utils/DebugLog.h"
#include "utils/Prefs.h"

namespace zt {

namespace {

// A region's ground: the panel colour with a thin black border.
class Panel : public QWidget {
 public:
  // The ground is read at paint time, so whoever changes it must also ask for a repaint, as
  // refresh() does for the options area.
  explicit Panel(QWidget *parent, QRgb ground = kit::panelColor) : QWidget(parent), ground(ground) {}
  QRgb ground;
  bool topLine = false;  // the onion block's line instead of a border

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(ground));
    // The pen is 0.75 wide and centred on its path, so the path is inset by half of that, 0.375.
    // Drawn on the rectangle itself, the outer half of the stroke would be clipped away.
    QPen pen(Qt::black, 0.75);
    p.setPen(pen);
    if (topLine)
      p.drawLine(QPointF(0, 0.375), QPointF(width(), 0.375));
    else
      p.drawRect(QRectF(rect()).adjusted(0.375, 0.375, -0.375, -0.375));
  }
};

// Makes a caption that wraps to the width it is given and lets the mouse through to the panel
// under it. The parent owns the label, and its font size is in interface units.
QLabel *text(const QString &s, double size, QWidget *parent) {
  auto *l = plainLabel(new QLabel(s, parent));
  kit::setUnitFont(l, kit::font(size, 600));
  l->setStyleSheet(QStringLiteral("color: #FFF5D5; background: transparent;"));
  l->setAttribute(Qt::WA_TransparentForMouseEvents);
  l->setWordWrap(true);
  return l;
}

// The screen is laid out in interface units (its pixel size divided by the
// interface scale); these put a unit rectangle into the window's pixels.
// Edges rounded alike, so neighbouring regions neither overlap nor part.
QRect px(const QRectF &r) {
  const double k = kit::interfaceScale();
  const int x0 = int(std::lround(r.left() * k)), y0 = int(std::lround(r.top() * k));
  // Width and height come from the rounded edges, not from a rounded size. At scale 1.25 a region
  // from 0 to 101 ends at 126.25, so at pixel 126, and its neighbour starting at 101 also begins
  // at pixel 126.
  return QRect(x0, y0, int(std::lround(r.right() * k)) - x0, int(std::lround(r.bottom() * k)) - y0);
}

// While the tool options are laid out, the views placed.
std::vector<QWidget *> *placedViews = nullptr;

// Places a view given in its parent's interface units and shows it. Position and size are rounded
// separately here, unlike in px(). A negative size becomes 0, and a null view is skipped. Because
// this shows the view, a caller that wants it hidden has to hide it afterwards or not call this.
void placeView(QWidget *w, double x, double y, double width, double height) {
  if (!w) return;
  // Lets layoutToolOptions() learn which views its items used, without the items having to report
  // them.
  if (placedViews) placedViews->push_back(w);
  const double k = kit::interfaceScale();
  w->setGeometry(int(std::lround(x * k)), int(std::lround(y * k)), std::max(0, int(std::lround(width * k))),
                 std::max(0, int(std::lround(height * k))));
  w->show();
}

// Places a slider and keeps its size in interface units in the control itself, even when it has no
// view.
void placeSlider(TextSlider &s, double x, double y, double width, double height) {
  s.width = width;
  s.height = height;
  // The fixed size has to change before placeView(): Qt holds setGeometry() within a widget's
  // minimum and maximum size, so the previous fixed size would otherwise win.
  if (s.widget) s.widget->setFixedSize(std::max(0, kit::scaledPx(width)), std::max(0, kit::scaledPx(height)));
  placeView(s.widget, x, y, width, height);
}

}  // namespace

// Builds the panels, moves the controls into them and does the first layout. The order matters:
// the panels must exist before controls are hosted, and the canvas, timeline, texts and handles
// before rebuild(), which reads them.
DocumentScreenState::DocumentScreenState(std::shared_ptr<Document> d, QWidget *parent)
    : QWidget(parent), document_(std::move(d)) {
  setObjectName(QStringLiteral("documentScreen"));
  flingStopwatch.start();
  // The controls outlive this view, so a document shown a second time gets the same ones back.
  // They are made here only when the document has none yet.
  screen_ = DocumentScreen::of(*document_);
  if (!screen_) screen_ = &DocumentScreen::attach(document_);
  DocumentScreen &c = *screen_;
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor::fromRgba(kit::windowColor));
  setPalette(pal);

  toolbarPanel = new Panel(this);
  toolbarPanel->setObjectName(QStringLiteral("toolbar"));
  timelineBlock = new Panel(this);
  timelineBlock->setObjectName(QStringLiteral("timelineBlock"));
  toolOptionsPanel = new Panel(this);
  toolOptionsPanel->setObjectName(QStringLiteral("toolOptions"));
  // The options area and the onion block are children of the tool options panel, so
  // layoutToolOptions() places them in that panel's coordinates.
  optionsArea_ = new Panel(toolOptionsPanel);
  optionsArea_->setObjectName(QStringLiteral("toolOptionsArea"));
  onionBlock_ = new Panel(toolOptionsPanel);
  static_cast<Panel *>(onionBlock_)->topLine = true;
  canvasArea = new QWidget(this);
  canvasArea->setObjectName(QStringLiteral("canvasArea"));

  canvas_ = new CanvasWidget(document_, canvasArea);
  c.canvas = canvas_;
  timeline_ = new TimelineView(document_, timelineBlock);
  // Resizes of the timeline that do not come from layoutAll() reach eventFilter() this way and
  // lead to a new layout.
  timeline_->installEventFilter(this);
  // The rows are as high as this screen's rule says, and a height handle
  // lays the whole screen out again.
  timeline_->rowsHeightRule = [this] { return currentTimelineHeight(); };
  timeline_->onRowsHeightChanged = [this] { layoutAll(); };
  timeline_->onZoomChanged = [this] {
    screen_->showTimelineZoom();
    // The cells moved: the tests that drive the program learn where.
    printLayout();
  };
  // So did the layer rows.
  timeline_->onScrolledY = [this] { printLayout(); };
  // The upper height handle sits on the block's bottom edge, the lower one
  // on the canvas's top edge; the two move together.
  timeline_->height1->widget->setParent(timelineBlock);
  // regionLines() prints both height handles under these object names, so a test looking for them
  // depends on the names.
  timeline_->height1->widget->setObjectName(QStringLiteral("timelineHeightDragger"));
  timeline_->height2->widget->setParent(canvasArea);
  timeline_->height2->widget->setObjectName(QStringLiteral("timelineHeightDragger2"));
  // Refreshing after the canvas's own queued pointer steps keeps the lasso
  // panel and Undo in step with what the pointer did.
  canvas_->installEventFilter(this);

  for (QWidget *w : std::initializer_list<QWidget *>{
           c.settingsButton.widget, c.addLayerButton.widget, c.addDrawingButton.widget,
           c.timelineButton.widget, c.toolOptionsButton.widget, c.brushButton.widget, c.eraserButton.widget,
           c.bucketButton.widget, c.lassoButton.widget, c.zoomButton.widget, c.rotateButton.widget,
           c.panButton.widget, c.zoomMenuButton.widget, c.rotationMenuButton.widget, c.undoButton.widget,
           c.redoButton.widget, c.playButton.widget, c.onionButton.widget})
    host(w, toolbarPanel);
  // The flip buttons come from the timeline but are shown in the toolbar. They enter hosted_ like
  // the others, which gets them printed, and the destructor has to leave them out by name.
  for (FrameFlipButton *b : {timeline_->flipPrev, timeline_->flipWheel, timeline_->flipNext})
    host(b->widget, toolbarPanel);
  timeline_->flipPrev->widget->setObjectName(QStringLiteral("previousFlipButton"));
  timeline_->flipWheel->widget->setObjectName(QStringLiteral("jogFlipButton"));
  timeline_->flipNext->widget->setObjectName(QStringLiteral("nextFlipButton"));
  for (QWidget *w : std::initializer_list<QWidget *>{
           c.durationLabel, c.hiddenFeaturesButton.widget, c.durationSlider.widget,
           c.linkSettingButton.widget, c.playbackStartSlider.widget, c.playbackEndSlider.widget,
           c.deleteDrawingButton.widget, c.labelDrawingButton.widget, c.makeCycleButton.widget,
           c.removeCycleButton.widget, c.editMultipleButton.widget, c.moveBackButton.widget,
           c.moveForwardButton.widget, c.cameraButton.widget})
    host(w, timelineBlock);
  // Hosted in the header over the layer names, so its position in layoutAll() counts from that
  // header's corner and not from the timeline block's.
  host(c.timelineZoomSlider.widget, timeline_->namesHeader);
  for (QWidget *w : std::initializer_list<QWidget *>{c.colorSwatch.widget,
                                                     c.eyedropperButton.widget,
                                                     c.brushShapeButton.widget,
                                                     c.pressureCheckbox.widget,
                                                     c.randomRotationCheckbox.widget,
                                                     c.brushSizeSlider.widget,
                                                     c.brushOpacitySlider.widget,
                                                     c.brushFlowSlider.widget,
                                                     c.brushSpacingSlider.widget,
                                                     c.brushSmoothingSlider.widget,
                                                     c.frontBehindButton.widget,
                                                     c.shapeButton.widget,
                                                     c.eraserSizeSlider.widget,
                                                     c.eraserOpacitySlider.widget,
                                                     c.eraserFlowSlider.widget,
                                                     c.eraserSpacingSlider.widget,
                                                     c.eraserSmoothingSlider.widget,
                                                     c.lassoFillCheckbox.widget,
                                                     c.fillExpandSlider.widget,
                                                     c.fillBlurSlider.widget,
                                                     c.fillToleranceSlider.widget,
                                                     c.fillGapSlider.widget,
                                                     c.sampleButton.widget,
                                                     c.selectAllButton.widget,
                                                     c.deleteSelectionButton.widget,
                                                     c.copyButton.widget,
                                                     c.pasteButton.widget,
                                                     c.xTranslateSlider.widget,
                                                     c.yTranslateSlider.widget,
                                                     c.rotateSlider.widget,
                                                     c.scaleSlider.widget,
                                                     c.flipHorizontalButton.widget,
                                                     c.flipVerticalButton.widget,
                                                     c.featherSlider.widget,
                                                     c.addKeyButton.widget,
                                                     c.deleteKeyButton.widget,
                                                     c.copyKeyButton.widget,
                                                     c.pasteKeyButton.widget,
                                                     c.easeInButton.widget,
                                                     c.easeOutButton.widget,
                                                     c.cycleCountSlider.widget,
                                                     c.cycleDirectionButton.widget,
                                                     c.cycleXOffsetSlider.widget,
                                                     c.cycleYOffsetSlider.widget,
                                                     c.cycleScaleSlider.widget,
                                                     c.convertCycleButton.widget})
    host(w, optionsArea_);
  for (QWidget *w : std::initializer_list<QWidget *>{
           c.onionBackTransformButton.widget, c.onionForwardTransformButton.widget, c.onionLabel,
           c.onionTransformResetButton.widget, c.onionBackSlider.widget, c.onionForwardSlider.widget})
    host(w, onionBlock_);
  host(c.frameCounterLabel.widget, canvasArea);
  // The counter lies over the canvas; pointer events pass through it so that drawing works
  // underneath.
  if (c.frameCounterLabel.widget) c.frameCounterLabel.widget->setAttribute(Qt::WA_TransparentForMouseEvents);
  cameraText_ = text(QStringLiteral("Camera:"), 12.5 * 1.5, optionsArea_);
  cycleTexts_[0] = text(QStringLiteral("Cycle:"), 12.5 * 1.5, optionsArea_);
  cycleTexts_[1] = text(QStringLiteral("Repeats previous"), 12.5 * 0.95, optionsArea_);
  cycleTexts_[2] =
      text(QStringLiteral("drawings for duration of current drawing"), 12.5 * 0.95, optionsArea_);
  // Named, so that the printed layout finds them.
  for (int i = 0; i < 3; ++i) cycleTexts_[i]->setObjectName(QStringLiteral("cycleText%1").arg(i));

  fullscreenButton.color = 0;
  fullscreenButton.imagePadding = 8;
  fullscreenButton.widget->setObjectName(QStringLiteral("fullscreenButton"));
  fullscreenButton.widget->setParent(canvasArea);
  std::weak_ptr<Document> weak = document_;
  // Holds the document weakly, so the handler does not keep it alive; once the document is gone a
  // press does nothing.
  fullscreenButton.pressAction = [weak] {
    if (auto d = weak.lock()) d->fullscreen();
  };

  // Registered before the first layout, and taken back in the destructor.
  document_->screenState = this;
  // rebuild() gives the regions their sizes; refresh() then sets the fullscreen image and the
  // ground of the options area, which layoutAll() leaves alone.
  rebuild();
  refresh();
}

// Gives the borrowed controls back before QWidget's destructor runs. That destructor deletes child
// widgets, so a control still parented to a panel would be deleted with it while its
// DocumentScreen lives on.
DocumentScreenState::~DocumentScreenState() {
  // A newer screen may already have put itself in this place, so the pointer is cleared only when
  // it still names this one. The same holds for the canvas pointer below.
  if (document_->screenState == this) document_->screenState = nullptr;
  if (screen_->canvas == canvas_) screen_->canvas = nullptr;
  // The controls keep their views for the next time the screen shows.
  for (const QPointer<QWidget> &w : hosted_)
    if (w && !(timeline_ && (w == timeline_->flipPrev->widget || w == timeline_->flipWheel->widget ||
                             w == timeline_->flipNext->widget))) {
      // A widget without a parent is a window of its own, so it is hidden before it is detached.
      w->hide();
      w->setParent(nullptr);
    }
}

// Moves a control's view into a panel and notes it for the return in the destructor and for the
// printed layout. Qt hides a widget when its parent changes, so it stays unseen until a layout
// places it with placeView(). The list holds guarded pointers, which turn null if a view is
// destroyed in the meantime.
void DocumentScreenState::host(QWidget *child, QWidget *panel) {
  if (!child) return;
  child->setParent(panel);
  hosted_.emplace_back(child);
}

void DocumentScreenState::rebuild() {
  layoutAll();
  update();
}

// Follows a change of tool, cycle or panel state within the regions as they are. It does not
// compute the regions again, so a change in which panels show, or in the timeline's height, needs
// rebuild().
void DocumentScreenState::refresh() {
  DocumentScreen &c = *screen_;
  const Document &d = *document_;
  fullscreenButton.image = d.panelsVisible ? QStringLiteral("images/ic_fullscreen@2x.png")
                                           : QStringLiteral("images/ic_notfullscreen@2x.png");
  // The image name and the loaded bitmap are set together, and invalidate() then has the button
  // drawn with them.
  fullscreenButton.bitmap = screenImage(*fullscreenButton.image);
  fullscreenButton.invalidate();
  // The content of the tool options follows the tool and the cycle.
  static_cast<Panel *>(optionsArea_)->ground =
      d.canvasView && d.canvasView->showingCycle && d.currentTool != ToolId::camera ? 0xFF2B3D45
                                                                                    : kit::panelColor;
  (void)c;
  // Switching the tool swaps one set of controls for another, so the rows are laid out again and
  // the views of the previous tool are hidden.
  layoutToolOptions();
  layoutToolbar();
  // The ground is a plain field; without this call a change of its colour alone would not be
  // painted.
  optionsArea_->update();
  printLayout();
}

// Holds the height that the last layout used and a recorded picture of the canvas.
// currentTimelineHeight() passes that height on together with the shell's freeze count. Without a
// canvas the height is still held, but no picture is made.
void DocumentScreenState::freezeCanvas() {
  frozenTimelineHeight = timelineHeight;
  if (canvas_) document_->frozenCanvasPicture = canvas_->recordPicture();
}

void DocumentScreenState::thawCanvas() {
  // The height held while the canvas was frozen is over with it: a later
  // freeze without the canvas lays the timeline out at its own height, not at
  // this stale one (which would drop or add a row until the next layout).
  frozenTimelineHeight = 0;
  document_->frozenCanvasPicture.reset();
  if (canvas_) canvas_->update();
  // Has to follow the reset of the held height, because the layout reads it through
  // currentTimelineHeight().
  rebuild();
}

void DocumentScreenState::resizeEvent(QResizeEvent *) {
  layoutAll();
}

// A hook shared by the screens of the program and run once, after the first canvas paint with
// layers loaded. Running it clears it, so it has to be set again to fire again.
std::function<void()> DocumentScreenState::firstCanvasFrame;

// Watches the canvas and the timeline. It sees an event before the watched widget does, so work
// that must follow the widget's own handling is posted with a zero timer. The result comes from
// the base class, so nothing here swallows an event.
bool DocumentScreenState::eventFilter(QObject *watched, QEvent *event) {
  if (watched == canvas_ && event->type() == QEvent::Paint && document_->prefetchAfterFirstFrame &&
      document_->layersReady) {
    // Cleared before the work is posted, so a second paint arriving before the timer fires does
    // not start it twice.
    document_->prefetchAfterFirstFrame = false;
    debugLog("first frame of " + document_->projectName() + " painted");
    // Once this paint has reached the screen.
    std::weak_ptr<Document> weak = document_;
    // The timer is bound to this screen and is dropped if the screen goes first; the weak pointer
    // covers a document that has ended by then.
    QTimer::singleShot(0, this, [weak] {
      if (auto d = weak.lock()) {
        d->startDeferredLinks();
        d->prefetchAroundPlayhead();
      }
    });
  }
  if (watched == canvas_ && event->type() == QEvent::Paint && firstCanvasFrame && document_->layersReady &&
      !document_->layers.empty()) {
    // After this paint has reached the screen.
    QTimer::singleShot(0, this, [] {
      // Several paints can post this before the first one runs. The exchange takes the hook out as
      // it reads it, so later calls find null and do nothing. It is also empty before it runs, so
      // the hook may install a new one.
      if (auto hook = std::exchange(firstCanvasFrame, nullptr)) hook();
    });
  }
  // layoutAll() resizes the timeline itself; without the flag that resize would ask for another
  // layout from inside the running one.
  if (watched == timeline_ && event->type() == QEvent::Resize && !layingOut_) layoutAll();
  if (watched == canvas_ && (event->type() == QEvent::MouseButtonRelease ||
                             event->type() == QEvent::TabletRelease || event->type() == QEvent::KeyRelease)) {
    // After the canvas has queued its own handling of the event.
    std::weak_ptr<Document> weak = document_;
    // Two steps put the refresh last: the timer lets the canvas receive the event and queue its
    // work, and doInOrder() then places the refresh behind that work.
    QTimer::singleShot(0, this, [weak] {
      detach(doInOrder([weak] {
        if (auto d = weak.lock()) d->refreshScreen();
      }));
    });
  }
  return QWidget::eventFilter(watched, event);
}

// The height of the layer rows by the screen's rule, which is also the timeline's own rule through
// rowsHeightRule. A negative preference stands for none chosen and counts as 4.0; without a shell
// the freeze count is 0.
double DocumentScreenState::currentTimelineHeight() const {
  const Shell *shell = Shell::instance();
  return screen::timelineHeight(TimelineView::timelineHeightPref < 0 ? 4.0 : TimelineView::timelineHeightPref,
                                qint64(document_->layers.size()), shell ? shell->freezeCount() : 0,
                                frozenTimelineHeight);
}

// Lays out the whole screen: heights first, then the regions, then what is in them. layingOut_
// keeps a resize caused here from starting a second layout inside the first.
void DocumentScreenState::layoutAll() {
  if (layingOut_) return;
  layingOut_ = true;
  Document &d = *document_;
  screen::LayoutInput in;
  // The layout rules work in interface units, so the pixel size is divided by the interface scale
  // on the way in, and region() multiplies it back on the way out.
  in.width = kit::unscaled(width());
  in.height = kit::unscaled(height());
  in.panelsVisible = d.panelsVisible;
  in.timelineVisible = d.timelineVisible;
  in.toolOptionsVisible = d.toolOptionsVisible;
  in.colorPanelVisible = d.colorPanelVisible;
  in.leftHanded = getPrefs(QStringLiteral("lefthanded"), false);
  timelineHeight = currentTimelineHeight();
  // The ruler over the rows; the timeline view measures in interface units
  // like the screen.
  const double contentH = timeline::rulerHeight + timelineHeight + TimelineView::scrollBarHeight;
  const int timelineH = kit::scaledPx(contentH);
  timeline_->leftGap = in.leftHanded ? 2 : 0;
  // The timeline's height is fixed before its block is laid out, because the setGeometry() call
  // further down reuses timeline_->height(). The comparison spares a resize when nothing changed.
  if (timeline_->height() != timelineH) timeline_->setFixedHeight(timelineH);
  in.timelineContentHeight = contentH;
  layout_ = screen::layoutScreen(in);

  // An empty rectangle means that the region is hidden. The inner layouts return early on hidden
  // panels, so the regions have to be set before they are called.
  auto region = [](QWidget *w, const QRectF &r) {
    if (r.isEmpty()) {
      w->hide();
      return;
    }
    w->setGeometry(px(r));
    w->show();
  };
  region(toolbarPanel, layout_.toolbar);
  region(timelineBlock, layout_.timelineBlock);
  region(toolOptionsPanel, layout_.toolOptions);
  region(canvasArea, layout_.canvas);
  // The colour column is made each time it shows and dropped when it hides.
  if (layout_.colorColumn.isEmpty()) {
    // The panel's view outlives the column: shown again, it keeps its
    // fields and takes the shared list position behind the still picture.
    if (colorColumn)
      if (ColorPanel *panel = d.colorpanel.get(); panel && panel->view && colorColumn->isAncestorOf(panel->view)) {
        // The view is detached before the column is deleted, since deleting a widget deletes its
        // children too.
        panel->view->hide();
        panel->view->setParent(nullptr);
      }
    delete colorColumn;
    colorColumn = nullptr;
  } else {
    if (!colorColumn) {
      auto *panel = new Panel(this);
      panel->setObjectName(QStringLiteral("colorPanel"));
      QWidget *content = makeColorColumn(d, panel);
      // A provisional size; the content gets the column's real rectangle below, once region() has
      // placed the column.
      content->setGeometry(0, 0, kit::scaledPx(190), kit::scaledPx(10));
      colorColumn = panel;
    }
    region(colorColumn, layout_.colorColumn);
    // Takes the direct child alone, which is the content made by makeColorColumn(); a deeper
    // search could return one of its inner widgets.
    if (auto *content = colorColumn->findChild<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
      // The panel takes the column's size at the interface scale of now.
      if (auto *view = dynamic_cast<ColorPanelView *>(content)) view->applyScale();
      content->setGeometry(colorColumn->rect());
    }
  }
  if (!layout_.timelineBlock.isEmpty()) {
    const double lineY = 8 + 40 + 5;
    // lineY is 53: 8 units above the controls row, 40 for the row and 5 below it. The timeline
    // starts 0.75 further down, which leaves room for a line between them.
    timeline_->setGeometry(0, kit::scaledPx(lineY + 0.75), timelineBlock->width(), timeline_->height());
    timeline_->layoutParts();
    layoutControlsRow();
    // The zoom between the header's minus and plus signs.
    if (QWidget *zoom = screen_->timelineZoomSlider.widget) {
      // Keeps 30 units free at both ends for the signs. With names 200 wide the slider runs from
      // 30 to 170; below 60 its width is held at 0.
      placeView(zoom, 30, 0, std::max(0.0, timeline_->namesWidth - 60), timeline::rulerHeight);
      zoom->raise();
    }
  }
  // The handles and the contents are placed last, as they measure the block and canvas sizes set
  // above.
  layoutHeightHandles();
  layoutToolbar();
  layoutToolOptions();
  layoutCanvasArea();
  printLayout();
  // The flag is reset at this one place, so a return added anywhere after the guard would block
  // later layouts.
  layingOut_ = false;
}

void DocumentScreenState::layoutHeightHandles() {
  QWidget *upper = timeline_->height1->widget, *lower = timeline_->height2->widget;
  const bool shown = !layout_.timelineBlock.isEmpty();
  if (!shown) {
    upper->hide();
    lower->hide();
    return;
  }
  // 15 pixels in from the outer edge: the right one, the left one when
  // left-handed. Each box is half clipped by its region, so together they
  // read as one handle across the edge between block and canvas.
  // The upper one's centre lies on the block's bottom edge.
  const bool left = getPrefs(QStringLiteral("lefthanded"), false);
  const double blockW = kit::unscaled(timelineBlock->width()),
               blockH = kit::unscaled(timelineBlock->height()), canvasW = kit::unscaled(canvasArea->width());
  // For a right-handed block 1000 wide the box runs from 955 to 985. Its top is 15 above the
  // block's bottom edge, so the lower half of the 30 falls outside the block and is clipped.
  placeView(upper, left ? 15 : blockW - 15 - 30, blockH - 15, 30, 30);
  upper->raise();
  // Starts 15 above the canvas area, so its upper half is clipped and the lower half continues the
  // box in the block.
  placeView(lower, left ? 15 : canvasW - 15 - 30, -15, 30, 30);
  lower->raise();
}

void DocumentScreenState::printLayout() {
  // Tests that drive the real program from outside find the regions and the
  // controls through this, at every layout. A long edit lays the screen out
  // at every step: the timeline's thousands of cells are printed a few
  // times a second at most, and before each marker's answer.
  if (!printingLayout() || !window()) return;
  // The regions are printed at once at every call, while the timeline goes through the throttled
  // printer below.
  printLayoutLines(regionLines());
  if (timeline_->isVisibleTo(this)) {
    // Made at the first need and kept, since the throttling spans many layouts. Its callback may
    // run later than the request, so it checks again that the timeline shows and gives nothing if
    // it does not.
    if (!timelinePrint_)
      timelinePrint_ = std::make_unique<ThrottledLayoutPrint>(
          [this] { return timeline_->isVisibleTo(this) ? timeline_->layoutLines() : QByteArray(); });
    timelinePrint_->request();
  }
  printLayoutLines("layout end\n");
}

// Collects a line for the regions, controls and layer fields that are showing. Null and hidden
// widgets are left out, so a missing name tells a test that the control is not on screen.
QByteArray DocumentScreenState::regionLines() {
  QByteArray out;
  auto print = [&](const QString &name, QWidget *w) {
    if (w && w->isVisibleTo(this)) out += layoutLine(name, w);
  };
  print(QStringLiteral("canvas"), canvasArea);
  print(QStringLiteral("toolbar"), toolbarPanel);
  print(QStringLiteral("timeline"), timelineBlock);
  print(QStringLiteral("toolOptions"), toolOptionsPanel);
  print(QStringLiteral("colorColumn"), colorColumn);
  if (colorColumn)
    if (ColorPanel *panel = document_->colorpanel.get(); panel && panel->view) {
      print(QStringLiteral("colorHex"), panel->hexTextbox.widget);
      print(QStringLiteral("colorPalette"), panel->view->picker->palette());
      print(QStringLiteral("colorHue"), panel->view->picker->strip());
    }
  // The object name is the key in the printed layout; hosted views without one are skipped, as are
  // those destroyed since they were hosted.
  for (const QPointer<QWidget> &w : hosted_)
    if (w && !w->objectName().isEmpty()) print(w->objectName(), w);
  for (QWidget *t : cycleTexts_)
    if (t) print(t->objectName(), t);
  // Each layer row's menu button, by layer.
  for (size_t i = 0; i < document_->layers.size(); ++i)
    if (auto *row = dynamic_cast<LayerRow *>(document_->layers[i].rowControls.get());
        row && row->menuButton && row->menuButton->widget)
      print(QStringLiteral("layerMenu%1").arg(i), row->menuButton->widget);
  // And its name box.
  for (size_t i = 0; i < document_->layers.size(); ++i)
    if (auto *row = dynamic_cast<LayerRow *>(document_->layers[i].rowControls.get());
        row && row->nameBox && row->nameBox->widget)
      print(QStringLiteral("layerName%1").arg(i), row->nameBox->widget);
  // And its opacity field.
  for (size_t i = 0; i < document_->layers.size(); ++i)
    if (auto *row = dynamic_cast<LayerRow *>(document_->layers[i].rowControls.get());
        row && row->opacitySlider && row->opacitySlider->widget)
      print(QStringLiteral("layerOpacity%1").arg(i), row->opacitySlider->widget);
  // The handles are not in hosted_, because the timeline keeps them, so they are printed
  // separately.
  print(timeline_->height1->widget->objectName(), timeline_->height1->widget);
  print(timeline_->height2->widget->objectName(), timeline_->height2->widget);
  return out;
}

void DocumentScreenState::layoutToolbar() {
  // isVisibleTo() asks whether the panel would show if this screen did. The constructor lays out
  // before the screen is shown, when isVisible() would be false and nothing would be placed.
  if (!toolbarPanel->isVisibleTo(this)) return;
  DocumentScreen &c = *screen_;
  // A margin of 7 units on each side gives the 14; x0 and the first y start from the same 7.
  const double inner = kit::unscaled(toolbarPanel->width()) - 14,
               H = kit::unscaled(toolbarPanel->height()) - 14;
  const double s = screen::toolbarScale(H);
  // The seven items' heights; the gaps between them share what is left.
  const double items[7] = {58 * s,
                           58 * s,
                           57 * s + 2 + 57 * s,
                           (58 * s + 1) * 2 + 2 + 38 * s + 4 + 30 * s + 4 + 30 * s,
                           58 * s,
                           58 * s + 2 + 58 * s,
                           58 * s};
  double sum = 0;
  for (double h : items) sum += h;
  // At a scale of 1 the items add up to 58 + 58 + 116 + 226 + 58 + 118 + 58 = 692. With H at 752
  // the six gaps then get 10 each. When the items need more than H the gaps become 0 and the items
  // run past the end.
  const double gap = std::max(0.0, (H - sum) / 6);
  const double x0 = 7;
  auto row = [&](std::initializer_list<QWidget *> ws, double y, double h, double between) {
    // Shares the row equally after taking out the spaces: two views in 116 units with 4 between
    // them get 56 each. The list must not be empty, as its size is the divisor.
    const double w = (inner - between * (ws.size() - 1)) / ws.size();
    double x = x0;
    for (QWidget *wd : ws) {
      placeView(wd, x, y, w, h);
      x += w + between;
    }
  };
  double y = 7;
  placeView(c.settingsButton.widget, x0, y, inner, items[0]);
  y += items[0] + gap;
  row({c.addLayerButton.widget, c.addDrawingButton.widget}, y, items[1], 4);
  y += items[1] + gap;
  placeView(c.timelineButton.widget, x0, y, inner, 57 * s);
  placeView(c.toolOptionsButton.widget, x0, y + 57 * s + 2, inner, 57 * s);
  y += items[2] + gap;
  row({c.brushButton.widget, c.eraserButton.widget}, y, 58 * s + 1, 0);
  row({c.bucketButton.widget, c.lassoButton.widget}, y + 58 * s + 1, 58 * s + 1, 0);
  // This group advances with its own y4, but the next item starts from items[3], so the two sums
  // must agree. At scale 1 the three small tools start at 120 and the menus at 162 and 196, ending
  // at 226, which is items[3]. Change a height here and there together.
  double y4 = y + 2 * (58 * s + 1) + 2;
  row({c.zoomButton.widget, c.rotateButton.widget, c.panButton.widget}, y4, 38 * s, 2);
  y4 += 38 * s + 4;
  placeView(c.zoomMenuButton.widget, x0, y4, inner, 30 * s);
  y4 += 30 * s + 4;
  placeView(c.rotationMenuButton.widget, x0, y4, inner, 30 * s);
  y += items[3] + gap;
  row({c.undoButton.widget, c.redoButton.widget}, y, items[4], 4);
  y += items[4] + gap;
  placeView(c.playButton.widget, x0, y, inner, 58 * s);
  // The wheel keeps 18 units at any scale and the two flip buttons share the rest: 49, 18 and 49
  // for an inner width of 116.
  const double flipW = (inner - 18) / 2;
  placeView(timeline_->flipPrev->widget, x0, y + 58 * s + 2, flipW, 58 * s);
  placeView(timeline_->flipWheel->widget, x0 + flipW, y + 58 * s + 2, 18, 58 * s);
  placeView(timeline_->flipNext->widget, x0 + flipW + 18, y + 58 * s + 2, flipW, 58 * s);
  y += items[5] + gap;
  placeView(c.onionButton.widget, x0, y, inner, items[6]);
}

// Lays out the row above the timeline in three groups: one from the left, one from the right and
// the playback range centred between them. Widths shrink or grow with t, while the row's height
// stays 40.
void DocumentScreenState::layoutControlsRow() {
  DocumentScreen &c = *screen_;
  const double W = kit::unscaled(timelineBlock->width());
  const double t = screen::controlsRowScale(W);
  const double top = 8;
  // First group at the left end.
  double x = 5;
  // The label's natural text width sets the start of what follows, so a longer caption pushes the
  // whole first group to the right and the centred group with it.
  const double labelW = kit::unscaled(c.durationLabelText->sizeHint().width());
  placeView(c.durationLabel, x, top, labelW, 40);
  if (c.durationLabel) {
    c.durationLabelText->setGeometry(c.durationLabel->rect());
  }
  const bool hidden = hiddenFeaturesEnabled;
  // The hidden features button takes the same place and size as the duration label, so the
  // controls after it do not move when the features are turned on or off.
  if (hidden)
    placeView(c.hiddenFeaturesButton.widget, x, top, labelW, 40);
  else if (c.hiddenFeaturesButton.widget)
    c.hiddenFeaturesButton.widget->hide();
  x += labelW + 5 * t;
  placeSlider(c.durationSlider, x, top, 159 * t, 40);
  x += 159 * t + 8 * t;
  placeView(c.linkSettingButton.widget, x, top, 112 * t, 40);
  const double firstEnd = x + 112 * t;
  // Third group at the right end.
  const double thirdW = 68 * t * 4 + 40 * t * 2 + 56 * t + 8 * t * 6 + 25 * t + 8 * t;
  // At t = 1 the group reserves 489 units. The buttons and the gaps between them take 473 of
  // these, so the camera button ends 16 units before the right edge.
  double r = W - thirdW;
  placeView(c.deleteDrawingButton.widget, r, top, 68 * t, 40);
  r += 68 * t + 8 * t;
  placeView(c.labelDrawingButton.widget, r, top, 68 * t, 40);
  r += 68 * t + 8 * t;
  // "Make cycle" and "Remove cycle" share one place; the hidden one is put
  // there too, so that it shows there whenever it is shown.
  for (XoButton *b : {&c.makeCycleButton, &c.removeCycleButton}) {
    if (!b->widget) continue;
    const double k = kit::interfaceScale();
    b->widget->setGeometry(int(std::lround(r * k)), int(std::lround(top * k)),
                           std::max(0, int(std::lround(68 * t * k))), std::max(0, int(std::lround(40 * k))));
    // Follows the control's own flag and not the widget's state, because placeView() would show
    // either of the two.
    if (b->isVisible)
      placeView(b->widget, r, top, 68 * t, 40);
    else
      b->widget->hide();
  }
  r += 68 * t + 8 * t;
  placeView(c.editMultipleButton.widget, r, top, 68 * t, 40);
  r += 68 * t + 8 * t;
  placeView(c.moveBackButton.widget, r, top, 40 * t, 40);
  r += 40 * t + 8 * t;
  placeView(c.moveForwardButton.widget, r, top, 40 * t, 40);
  r += 40 * t + 25 * t;
  placeView(c.cameraButton.widget, r, top, 56 * t, 40);
  // Second group centred in what is left.
  const double secondW = 120 * t * 2 + 8 * t;
  // With t = 1, W = 1500 and a label 60 wide, the first group ends at 349 and the third begins at
  // 1011. The 248 units of this group then leave 414, so it starts at 349 + 207 = 556.
  const double mid = firstEnd + (W - thirdW - firstEnd - secondW) / 2;
  // These fields are 34 tall in a row of 40, so they start 3 lower to sit in its middle.
  placeSlider(c.playbackStartSlider, mid, top + 3, 120 * t, 34);
  placeSlider(c.playbackEndSlider, mid + 120 * t + 8 * t, top + 3, 120 * t, 34);
}

// Fills the tool options in two passes: the current tool or cycle adds items, each a height and a
// function that places it, and once the total height is known the free space is shared and the
// functions run. To add a control, push an item in its branch; hosting it in the options area lets
// the last step hide it elsewhere.
void DocumentScreenState::layoutToolOptions() {
  if (!toolOptionsPanel->isVisibleTo(this)) return;
  DocumentScreen &c = *screen_;
  Document &d = *document_;
  const double W = kit::unscaled(toolOptionsPanel->width());
  // Adds up to 85.75 while onion skin is on: the 0.75 line, 10 of space, a row of 30, 8 between,
  // sliders of 27 and 10 below. The 10.75 and the 38 in the positions below come from the same
  // parts.
  const double onionH = d.onionEnabled ? 0.75 + 10 + 30 + 8 + 27 + 10 : 0;
  const double areaH = std::max(0.0, kit::unscaled(toolOptionsPanel->height()) - onionH);
  placeView(optionsArea_, 0, 0, W, areaH);
  if (d.onionEnabled) {
    placeView(onionBlock_, 0, areaH, W, onionH);
    const double ow = W - 14;
    placeView(c.onionBackTransformButton.widget, 7, 10.75, 46, 30);
    placeView(c.onionForwardTransformButton.widget, 7 + ow - 46, 10.75, 46, 30);
    placeView(c.onionLabel, 7 + 46, 10.75, ow - 92, 30);
    if (c.onionLabel) c.onionLabelText->setGeometry(c.onionLabel->rect());
    // placeView() has just shown the label, so the control's own flag is applied after it.
    if (!c.onionLabel->isVisible) c.onionLabel->hide();
    // The reset button sits over the middle of the label's place and is shown or hidden by its own
    // flag.
    if (c.onionTransformResetButton.isVisible)
      placeView(c.onionTransformResetButton.widget, 7 + ow / 2 - 15, 10.75, 30, 30);
    else
      c.onionTransformResetButton.widget->hide();
    placeView(c.onionBackSlider.widget, 7, 10.75 + 38, 103, 27);
    placeView(c.onionForwardSlider.widget, 7 + ow - 103, 10.75 + 38, 103, 27);
  } else {
    onionBlock_->hide();
  }

  const double inner = W - 14, A = areaH - 14;
  // u scales the heights to the space available and r is the height of a usual row; the fixed
  // widths are not scaled.
  const double u = screen::optionsScale(A), r = 40 * u;
  struct Item {
    double h;
    std::function<void(double y)> place;
  };
  std::vector<Item> items;
  auto full = [&](QWidget *w, double h) {
    items.push_back({h, [=](double y) { placeView(w, 7, y, inner, h); }});
  };
  // The slider is captured by reference, which holds because it is a member of the DocumentScreen
  // and the function runs before this method returns.
  auto slider = [&](TextSlider &s) {
    items.push_back({r, [&s, inner, r](double y) { placeSlider(s, 7, y, inner, r); }});
  };
  // Puts one view at each side with a fixed width; what remains between them is the gap.
  auto ends = [&](QWidget *a, double aw, QWidget *b, double bw, double h) {
    items.push_back({h, [=](double y) {
                       placeView(a, 7, y, aw, h);
                       placeView(b, 7 + inner - bw, y, bw, h);
                     }});
  };
  auto pair = [&](QWidget *a, QWidget *b, double h) {
    items.push_back({h, [=](double y) {
                       const double w = (inner - 8) / 2;
                       placeView(a, 7, y, w, h);
                       placeView(b, 7 + w + 8, y, w, h);
                     }});
  };
  // One item of 60 units times u, shared by brush and eraser: the shape button 70 wide, then after
  // a gap of 10 the two checkboxes, stacked at half the height.
  auto tipRow = [&] {
    items.push_back({60 * u, [=, &c](double y) {
                       placeView(c.brushShapeButton.widget, 7, y, 70, 60 * u);
                       placeView(c.pressureCheckbox.widget, 7 + 80, y, inner - 80, 30 * u);
                       placeView(c.randomRotationCheckbox.widget, 7 + 80, y + 30 * u, inner - 80, 30 * u);
                     }});
  };
  const int tool = d.currentTool;
  // A shown cycle takes the place of the tool's own options, except with the camera tool.
  // refresh() uses the same test for the ground colour, so the two must change together.
  const bool cycle = d.canvasView && d.canvasView->showingCycle && tool != ToolId::camera;
  if (cycle) {
    // The check comes before the layer is indexed. Without a valid drawing no item is added, and
    // the last step hides all the direct children of the options area.
    if (d.validDrawing(d.currentLayer, d.currentDrawing)) {
      const bool locked = d.layers[size_t(d.currentLayer)].locked;
      // The texts of a locked layer's cycle are drawn at half opacity.
      for (QWidget *t : cycleTexts_) {
        // The opacity effect is made once and reused while the layer stays locked. Qt deletes a
        // widget's effect when another or null is set, so it is not deleted by hand.
        auto *effect = dynamic_cast<QGraphicsOpacityEffect *>(t->graphicsEffect());
        if (!locked) {
          if (effect) t->setGraphicsEffect(nullptr);
        } else {
          if (!effect) t->setGraphicsEffect(effect = new QGraphicsOpacityEffect(t));
          effect->setOpacity(0.5);
        }
      }
      full(cycleTexts_[0], 30 * u);
      items.push_back({16 * u + r + 8 * u + 30 * u, [=, this, &c](double y) {
                         const double yy = y + 16 * u;
                         // The first text keeps its natural width and the count slider takes the
                         // rest after a gap of 8. The item's height, 16 + 8 + 30 units times u
                         // plus r, has to cover both lines.
                         const double tw = kit::unscaled(cycleTexts_[1]->sizeHint().width());
                         placeView(cycleTexts_[1], 7, yy, tw, r);
                         placeSlider(c.cycleCountSlider, 7 + tw + 8, yy, inner - tw - 8, r);
                         placeView(cycleTexts_[2], 7, yy + r + 8 * u, inner, 30 * u);
                       }});
      full(c.cycleDirectionButton.widget, r);
      // The mode is read from the button's caption, so this text must match the caption exactly;
      // if it were reworded, the three sliders would show in this mode too.
      const bool pingpong = c.cycleDirectionButton.text == QLatin1String("Back/forward");
      for (TextSlider *s : {&c.cycleXOffsetSlider, &c.cycleYOffsetSlider, &c.cycleScaleSlider}) {
        // An item that places nothing keeps the row's height, so the button below stays where it
        // is when the direction changes. The sliders, not being placed, are hidden at the end.
        if (pingpong)
          items.push_back({r, [](double) {}});
        else
          slider(*s);
      }
      full(c.convertCycleButton.widget, r);
    }
  } else if (tool == ToolId::brush) {
    ends(c.colorSwatch.widget, 148, c.eyedropperButton.widget, 58, 60 * u);
    tipRow();
    for (TextSlider *s : {&c.brushSizeSlider, &c.brushOpacitySlider, &c.brushFlowSlider,
                          &c.brushSpacingSlider, &c.brushSmoothingSlider})
      slider(*s);
    ends(c.frontBehindButton.widget, 146, c.shapeButton.widget, 60, r);
  } else if (tool == ToolId::eraser) {
    tipRow();
    for (TextSlider *s : {&c.eraserSizeSlider, &c.eraserOpacitySlider, &c.eraserFlowSlider,
                          &c.eraserSpacingSlider, &c.eraserSmoothingSlider})
      slider(*s);
  } else if (tool == ToolId::bucket) {
    ends(c.colorSwatch.widget, 148, c.eyedropperButton.widget, 58, 60 * u);
    full(c.sampleButton.widget, r);
    full(c.frontBehindButton.widget, r);
    for (TextSlider *s : {&c.fillBlurSlider, &c.fillExpandSlider, &c.fillToleranceSlider, &c.fillGapSlider})
      slider(*s);
    full(c.lassoFillCheckbox.widget, 30 * u);
  } else if (tool == ToolId::lasso) {
    pair(c.selectAllButton.widget, c.deleteSelectionButton.widget, r);
    pair(c.copyButton.widget, c.pasteButton.widget, r);
    // These are the same four sliders that the camera branch uses; what they act on is decided in
    // DocumentScreen::transformChanged(), not here.
    for (TextSlider *s : {&c.xTranslateSlider, &c.yTranslateSlider, &c.rotateSlider, &c.scaleSlider})
      slider(*s);
    pair(c.flipHorizontalButton.widget, c.flipVerticalButton.widget, r);
    slider(c.featherSlider);
  } else if (tool == ToolId::camera) {
    full(cameraText_, 30 * u);
    pair(c.addKeyButton.widget, c.deleteKeyButton.widget, r);
    pair(c.copyKeyButton.widget, c.pasteKeyButton.widget, r);
    for (TextSlider *s : {&c.xTranslateSlider, &c.yTranslateSlider, &c.rotateSlider, &c.scaleSlider})
      slider(*s);
    pair(c.easeInButton.widget, c.easeOutButton.widget, r);
  }
  // Equal space around every item. Views of other content are hidden (a
  // field being typed into stays shown, so it keeps its focus).
  double sum = 0;
  for (const Item &i : items) sum += i.h;
  // Half of each share goes above an item and half below. With A = 500 and five items of 380 in
  // total a share is 24: 12 at both ends and 24 between items. With no items the division is
  // skipped.
  const double around = items.empty() ? 0 : std::max(0.0, A - sum) / double(items.size());
  std::vector<QWidget *> placed;
  // Collecting starts here, after the options area and onion views were placed, so the list holds
  // just the views that the items place.
  placedViews = &placed;
  double y = 7;
  for (const Item &i : items) {
    y += around / 2;
    i.place(y);
    y += i.h + around / 2;
  }
  // The list is a local, so the pointer must be cleared before this method ends; a later
  // placeView() would otherwise write to a vector that is gone.
  placedViews = nullptr;
  // Just the direct children are compared, since the inner widgets of a control are never placed
  // here and would be hidden by mistake. Hiding comes after placing, so a view that stays in use
  // is not hidden and shown again.
  for (QWidget *w : optionsArea_->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
    if (std::find(placed.begin(), placed.end(), w) == placed.end()) w->hide();
}

void DocumentScreenState::layoutCanvasArea() {
  if (!canvasArea->isVisibleTo(this)) return;
  DocumentScreen &c = *screen_;
  // The canvas fills its area, so the button and the counter placed after it are raised to stay
  // above it.
  canvas_->setGeometry(canvasArea->rect());
  const bool left = getPrefs(QStringLiteral("lefthanded"), false);
  const double areaW = kit::unscaled(canvasArea->width());
  // The button takes the outer top corner: the left one usually, the right one when left-handed,
  // where an area 1000 wide puts it at 952.
  placeView(fullscreenButton.widget, left ? areaW - 48 : 0, 0, 48, 48);
  fullscreenButton.widget->raise();
  if (c.frameCounterLabel.widget) {
    const double w = 200;
    // Centred at the top: in an area 1000 wide the 200 units run from 400 to 600.
    placeView(c.frameCounterLabel.widget, (areaW - w) / 2, 0, w, 30);
    c.frameCounterLabel.widget->raise();
  }
}

}  // namespace zt
