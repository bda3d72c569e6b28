#pragma once

// Until the document screen has its toolbar and panels, the buttons that
// open the document's popup menus stand in a row at the end of the timeline
// panel's strip: add layer, add drawing, brush tip, zoom, rotation, link
// setting, paint order, shape, sample, ease in, ease out, cycle direction.

#include <QWidget>
#include <memory>

#include "controls/XoButton.h"

namespace zt {

class Document;
class TimelineView;

class ScreenMenuButtons : public QWidget {
 public:
  ScreenMenuButtons(std::shared_ptr<Document> document, TimelineView &timeline);
  ~ScreenMenuButtons() override;

  XoButton addLayerButton, addDrawingButton, brushShapeButton, zoomMenuButton, rotationMenuButton,
      linkSettingButton, frontBehindButton, shapeButton, sampleButton, easeInButton, easeOutButton,
      cycleDirectionButton;
  // Re-reads the captions from the document.
  void refresh();

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void place();
  std::shared_ptr<Document> document_;
  TimelineView &timeline_;
};

}  // namespace zt
