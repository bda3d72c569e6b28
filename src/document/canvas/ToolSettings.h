#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QRgb>
#include <QTimer>

namespace zt {

class Document;

// Tool numbers. 7 to 9 name no tool; the eyedropper is a canvas mode.
namespace ToolId {
constexpr int brush = 0, eraser = 1, bucket = 2, lasso = 3, pan = 4, zoom = 5, rotate = 6, camera = 10,
              onionBack = 11, onionForward = 12;
}

// What tool selection asks of the canvas and the screen around it. Every
// step does nothing by default, so a host overrides only what exists.
class ToolHost {
 public:
  virtual ~ToolHost() = default;
  virtual void freezeUI() {}
  virtual void unfreezeUI() {}
  virtual void stopPlayback() {}
  // Commits a floating selection, lasso, stroke or eyedropper in progress.
  virtual QCoro::Task<void> ifLassoThenCancel() { co_return; }
  // Finishes an outline or stroke being drawn and carries its pointer over to
  // the new (view) tool.
  virtual QCoro::Task<void> ifLassoOrDrawingThenFinish() { co_return; }
  // Re-renders both outline cursors for a brush shape shown on the brush
  // type button.
  virtual QCoro::Task<void> setBrushType(int index) {
    (void)index;
    co_return;
  }
  virtual void setcursor() {}
  virtual void refreshBrushCursor() {}
  virtual void toolChanged(int tool) { (void)tool; }
  virtual void enableAndDisableCycle() {}
  virtual void enableAndDisableCameraButtons() {}
  virtual void resetTransformSettings() {}
};

// The values setBrushColor pushes into the canvas view.
struct CanvasToolValues {
  bool setColor = false;  // false for the lasso, which keeps its paint
  QRgb color = 0xFF000000;
  bool setFill = false;  // the bucket's four fill values
  int fillExpand = 0, fillBlur = 0, fillTolerance = 0, fillGap = 0;
  bool setBrushSize = false;  // the brush and the tools that do not draw
  int brushSize = 30;
  int opacity = 255, flow = 128, spacing = 20;  // 0..255, 0..255, percent
  int brushType = 1;
};

// One document's tool state: the current and previous tool and the tool
// settings, each saved to the preferences the moment it changes (the brush
// colour 200 ms after its last change), and the handlers that select tools.
// The values the canvas reads live on the document (currentTool, brushType,
// brushColor, ...); the handlers prepare the document's canvas view, when it
// has one, and ask the host for the rest of the screen.
class ToolSettings : public QObject {
  Q_OBJECT
 public:
  ToolSettings(Document &document, ToolHost *host, QObject *parent = nullptr);
  ~ToolSettings() override;

  // ---- settings with their preferences ----------------------------------------
  int currentTool() const;
  int previousTool() const;
  void setCurrentTool(int v);
  void setPreviousTool(int v);
  void setCurrentShape(int v);
  void setSample(int v);
  void setFrontBehindInside(int v);
  void setFrontBehindInsideFill(int v);
  void setBrushTypeValue(int v);
  void setEraseTypeValue(int v);
  void setPressureSensitiveBrush(bool v);
  void setPressureSensitiveEraser(bool v);
  void setRandomizeRotationBrush(bool v);
  void setRandomizeRotationEraser(bool v);

  // The current tool's two flags, as the check boxes show them.
  bool pressureSensitive() const;
  bool randomizeRotation() const;

  // Reads every setting back with its default, without writing anything.
  // Brush and eraser types are kept within 1 and brushCount - 1.
  void restoreFromPrefs(int brushCount);

  // ---- handlers -------------------------------------------------------------------
  QCoro::Task<void> brushPressed2();
  QCoro::Task<void> erasePressed2();
  QCoro::Task<void> bucketPressed();
  QCoro::Task<void> lassoPressed();
  QCoro::Task<void> panPressed();
  QCoro::Task<void> zoomPressed();
  QCoro::Task<void> rotatePressed();
  QCoro::Task<void> cameraButtonPressed();
  QCoro::Task<void> eyedropperPressed();
  // Returns to previousTool; any number that names no tool does nothing.
  QCoro::Task<void> switchPrevious();
  // Selects tool by number through its handler (unknown numbers do nothing).
  QCoro::Task<void> selectTool(int tool);
  // A tool selected by the document's own handlers (the onion tools): the
  // screen shows it and the cursor follows.
  void announceTool(int tool);
  // Makes `index` the current tool's brush shape.
  QCoro::Task<void> brushSelected(int index);
  // Shows `index` as the tip in use (its button, both outline cursors)
  // without choosing or storing it.
  QCoro::Task<void> showBrushType(int index);
  // The brush colour and the current tool's slider values (the document's
  // brushSize, brushOpacity, ...) for the canvas view, which gets them when
  // it exists; with shouldSave the colour is written 200 ms after the last
  // call.
  CanvasToolValues setBrushColor(bool shouldSave = true);
  bool brushColorSavePending() const { return brushColorSaveTimer_.isActive(); }

 private:
  void rememberToolLeftBehind(int selecting);
  QCoro::Task<void> brushOrEraser(int tool);
  QCoro::Task<void> viewTool(int tool);

  void setModeNone();
  void drawCanvas();
  QCoro::Task<void> setbrush();

  Document &document_;
  ToolHost *host_;
  QTimer brushColorSaveTimer_;
};

}  // namespace zt
