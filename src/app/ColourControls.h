#pragma once

#include <QObject>
#include <QPointer>
#include <memory>

class QAction;
class QDockWidget;
class QMainWindow;
class QMenu;

namespace zt {

class Document;
class CanvasWidget;

// The temporary window's way to the colour panel, the tool presets and the
// canvas size dialog, until the document screen hosts them: a "Canvas" menu
// with "Colour panel" (shown in a dock at the right; the preference
// "colorpanelvisible"), "Brush presets", "Eraser presets" and "Resize or
// crop/expand".
class ColourControls : public QObject {
 public:
  explicit ColourControls(QMainWindow &window);
  void attach(std::shared_ptr<Document> document, CanvasWidget *canvas);

  QMenu *menu() const { return menu_; }
  QAction *entry(const QString &text) const;
  QDockWidget *dock() const { return dock_; }
  void setPanelVisible(bool on);
  // The preset menu of a kind: the tool is selected first, so the preset
  // applies to it.
  void openPresets(const QString &kind);
  void openResizeDialog();

 private:
  QMainWindow &window_;
  std::shared_ptr<Document> document_;
  QPointer<CanvasWidget> canvas_;
  QMenu *menu_ = nullptr;
  QAction *panelEntry_ = nullptr;
  QDockWidget *dock_ = nullptr;
};

}  // namespace zt
