/*
 * Puts the document's one colour panel into the given parent, creating it on first use and
 * refreshing its colour and list offset on each call.
 */
#include "document/screen/ColorColumn.h"

#include <QWidget>

#include "document/Document.h"
#include "document/screen/ColorPanel.h"

namespace zt {

QWidget *makeColorColumn(Document &document, QWidget *parent) {
  if (!document.colorpanel) {
    document.colorpanel = std::make_shared<ColorPanel>(document);
    document.colorpanel->loadSavedColors();
  }
  ColorPanel &panel = *document.colorpanel;
  ColorPanelView *view = panel.ensureView();
  view->setParent(parent);
  // setParent leaves the view hidden, even if it was showing before.
  view->show();
  panel.setSourceColor();
  panel.restoreSavedColorsScrollPosition();
  return view;
}

}  // namespace zt
