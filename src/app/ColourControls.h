#pragma once

#include <QObject>
#include <QPointer>
#include <memory>

class QMainWindow;

namespace zt {

class Document;
class CanvasWidget;

// The canvas size dialog of the shown document, opened by the title bar's
// File › "Resize or crop/expand". (The colour panel is the screen's colour
// column; the presets open from the brush and eraser buttons.)
class ColourControls : public QObject {
 public:
  explicit ColourControls(QMainWindow &window);
  void attach(std::shared_ptr<Document> document, CanvasWidget *canvas);

  void openResizeDialog();

 private:
  QMainWindow &window_;
  std::shared_ptr<Document> document_;
  QPointer<CanvasWidget> canvas_;
};

}  // namespace zt
