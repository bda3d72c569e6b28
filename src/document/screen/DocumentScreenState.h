#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "controls/LayoutLines.h"
#include "controls/XoButton.h"
#include "document/Document.h"
#include "document/screen/ScreenGeometry.h"

namespace zt {

class CanvasWidget;
class DocumentScreen;
class TimelineView;

// The shown screen of one document: the toolbar, the timeline block (its
// controls row above the timeline), and the work row with the tool options,
// the colour column and the canvas. Left-handed, the toolbar is at the right
// and the work row mirrored. A hidden region takes no room. Every rebuild
// reads the document's panel flags and the "lefthanded" preference afresh.
class DocumentScreenState : public QWidget, public ScreenObserver {
 public:
  explicit DocumentScreenState(std::shared_ptr<Document> document, QWidget *parent = nullptr);
  ~DocumentScreenState() override;

  Document &document() const { return *document_; }
  DocumentScreen &controls() const { return *screen_; }
  CanvasWidget *canvas() const { return canvas_; }
  TimelineView *timeline() const { return timeline_; }

  bool moreThanOneTouch = false;
  double lastFocalX = 0;
  QElapsedTimer flingStopwatch;
  bool scrollEndGuard = false;
  double timelineHeight = 1;
  double frozenTimelineHeight = 0;

  // The regions as last laid out, in this widget's coordinates.
  const screen::Layout &layout() const { return layout_; }
  QWidget *toolbarPanel = nullptr;
  QWidget *timelineBlock = nullptr;
  QWidget *toolOptionsPanel = nullptr;
  QWidget *colorColumn = nullptr;
  QWidget *canvasArea = nullptr;
  XoButton fullscreenButton;

  void rebuild() override;
  void refresh() override;
  void freezeCanvas() override;
  void thawCanvas() override;
  void appearing() override { frozenTimelineHeight = 0; }

  // Run once, after the first paint of a canvas showing a set-up project.
  static std::function<void()> firstCanvasFrame;

 protected:
  void resizeEvent(QResizeEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void host(QWidget *child, QWidget *panel);
  void layoutAll();
  void layoutToolbar();
  void layoutControlsRow();
  void layoutToolOptions();
  void layoutCanvasArea();
  void layoutHeightHandles();
  // The rows' height by the preferred rows, the layers and the freeze.
  double currentTimelineHeight() const;
  // Prints the regions' lines (regionLines()) and asks for the timeline's
  // (see ThrottledLayoutPrint).
  void printLayout();
  QByteArray regionLines();

  std::shared_ptr<Document> document_;
  DocumentScreen *screen_ = nullptr;
  CanvasWidget *canvas_ = nullptr;
  TimelineView *timeline_ = nullptr;
  QWidget *optionsArea_ = nullptr;
  QWidget *onionBlock_ = nullptr;
  QWidget *cycleTexts_[3] = {};
  QWidget *cameraText_ = nullptr;
  std::vector<QPointer<QWidget>> hosted_;
  screen::Layout layout_;
  bool layingOut_ = false;
  std::unique_ptr<ThrottledLayoutPrint> timelinePrint_;
};

}  // namespace zt
