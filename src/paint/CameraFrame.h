#pragma once

#include <QPicture>
#include <QRectF>
#include <QRgb>
#include <QSize>
#include <QTransform>
#include <functional>
#include <optional>

class QPainter;

namespace zt {

// The overlay over a document's canvas: it veils what lies outside the
// rectangle the camera films at the playhead, outlines that rectangle and
// carries the tool handles. It is recorded into a picture whenever the view,
// the camera or the handles change; painting only replays the picture, so a
// repaint of the canvas costs nothing here.
class CameraFrame {
 public:
  // What one recording depends on.
  struct Inputs {
    QTransform viewMatrix;    // canvas pixels to view pixels
    QTransform cameraMatrix;  // the camera at the playhead
    double cameraZoom = 1.0;  // zoom percent / 100 of that camera
    QSize canvasSize;
    QSize cameraSize;
    bool playbackRunning = false;
  };

  static constexpr QRgb veilColor = 0xFF222222;
  static constexpr QRgb outlineColor = 0x80000000;

  // The camera rectangle before the camera transform: the camera size
  // centred on the canvas.
  static QRectF cameraRectFor(QSize canvasSize, QSize cameraSize);
  // The largest scale a matrix applies along any axis.
  static double largestScale(const QTransform &m);
  // Outline width in camera coordinates that shows 2 view pixels wide at
  // every view zoom and camera zoom.
  static double outlineWidthFor(const QTransform &viewMatrix, double cameraZoom);
  // The veil is opaque during playback (nothing outside the frame is shown)
  // and half transparent while editing.
  static int veilAlpha(bool playbackRunning) { return playbackRunning ? 255 : 128; }

  // Paints the overlay in view coordinates. Handles are drawn after the veil,
  // in view coordinates, and only while playback is not running.
  static void drawMe(QPainter &painter, const Inputs &in,
                     const std::function<void(QPainter &)> &drawHandles = {});

  // Records the overlay into a new picture.
  void drawCameraFrame(const Inputs &in, const std::function<void(QPainter &)> &drawHandles = {});
  // Replays the frozen picture while the interface is frozen, else the
  // latest one, else nothing.
  void paint(QPainter &painter) const;
  bool hasPicture() const { return framePicture_.has_value(); }

  // The interface freeze keeps showing the overlay of the moment it froze.
  void freeze() {
    if (framePicture_) frozenFramePicture_ = framePicture_;
  }
  void unfreeze() { frozenFramePicture_.reset(); }

  QRectF cameraRect() const { return cameraRect_; }  // as last drawn

 private:
  std::optional<QPicture> framePicture_;
  std::optional<QPicture> frozenFramePicture_;
  QRectF cameraRect_;
};

}  // namespace zt
