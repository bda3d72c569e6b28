#pragma once

#include <QObject>
#include <QRgb>
#include <QTimer>
#include <qcoro/qcorotask.h>

namespace zt {

// Tool numbers. 7 to 9 name no tool; the eyedropper is a canvas mode.
namespace Tool {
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
  virtual void setModeNone() {}
  virtual void setModeEyedrop() {}
  virtual void drawCanvas() {}
  // Prepares the paints and per-tool values of the current tool.
  virtual QCoro::Task<void> setbrush() { co_return; }
  // Re-renders both outline cursors for a brush shape shown on the brush
  // type button.
  virtual QCoro::Task<void> setBrushType(int index) {
    (void)index;
    co_return;
  }
  virtual void setcursor() {}
  // The canvas view's brushType, pressureSensitive and randomizeRotation.
  virtual void setCanvasBrushType(int index) { (void)index; }
  virtual void setCanvasToolFlags(bool pressureSensitive, bool randomizeRotation) {
    (void)pressureSensitive;
    (void)randomizeRotation;
  }
  virtual void refreshBrushCursor() {}
  virtual void toolChanged(int tool) { (void)tool; }
  virtual void enableAndDisableCycle() {}
  virtual void enableAndDisableCameraButtons() {}
  virtual void resetTransformSettings() {}
  virtual QCoro::Task<void> onionTransformBackPressed() { co_return; }
  virtual QCoro::Task<void> onionTransformForwardPressed() { co_return; }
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
class ToolSettings : public QObject {
  Q_OBJECT
 public:
  explicit ToolSettings(ToolHost *host, QObject *parent = nullptr);

  // ---- settings with their preferences ----------------------------------------
  int currentTool() const { return currentTool_; }
  int previousTool() const { return previousTool_; }
  int currentShape() const { return currentShape_; }
  int sample() const { return sample_; }
  int frontBehindInside() const { return frontBehindInside_; }
  int frontBehindInsideFill() const { return frontBehindInsideFill_; }
  int brushType() const { return brushType_; }
  int eraseType() const { return eraseType_; }
  bool pressureSensitiveBrush() const { return pressureSensitiveBrush_; }
  bool pressureSensitiveEraser() const { return pressureSensitiveEraser_; }
  bool randomizeRotationBrush() const { return randomizeRotationBrush_; }
  bool randomizeRotationEraser() const { return randomizeRotationEraser_; }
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

  // The brush colour (always opaque), set by the colour panel.
  int brushRed = 0, brushGreen = 0, brushBlue = 0;
  // The slider values setBrushColor reads (the document screen's sliders).
  int brushSizeSlider = 30;      // 1..300 px
  int brushOpacitySlider = 100;  // percent
  int brushFlowSlider = 50;      // percent
  int brushSpacingSlider = 20;   // 1..100 percent
  int fillExpandSlider = 0, fillBlurSlider = 0, fillToleranceSlider = 0, fillGapSlider = 0;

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
  // Makes `index` the current tool's brush shape.
  QCoro::Task<void> brushSelected(int index);
  // The brush colour and the current tool's slider values for the canvas
  // view; with shouldSave the colour is written 200 ms after the last call.
  CanvasToolValues setBrushColor(bool shouldSave = true);
  bool brushColorSavePending() const { return brushColorSaveTimer_.isActive(); }

 private:
  void rememberToolLeftBehind(int selecting);
  QCoro::Task<void> brushOrEraser(int tool);
  QCoro::Task<void> viewTool(int tool);

  ToolHost *host_;
  int currentTool_ = 0;
  int previousTool_ = 0;
  int currentShape_ = 0;
  int sample_ = 0;
  int frontBehindInside_ = 0;
  int frontBehindInsideFill_ = 1;
  int brushType_ = 1;
  int eraseType_ = 1;
  bool pressureSensitiveBrush_ = true;
  bool pressureSensitiveEraser_ = true;
  bool randomizeRotationBrush_ = true;
  bool randomizeRotationEraser_ = true;
  QTimer brushColorSaveTimer_;
};

}  // namespace zt
