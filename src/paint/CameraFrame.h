#pragma once

#include <QImage>
#include <QPicture>
#include <QPoint>
#include <QRectF>
#include <QRgb>
#include <QSize>
#include <QTransform>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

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
    // The view's size and device pixel ratio: where they are known the veil
    // and outline are kept rasterised, so a repaint only copies them.
    QSize viewSize;
    qreal devicePixelRatio = 1.0;
    bool operator==(const Inputs &) const = default;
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
  bool hasPicture() const { return framePicture_ != nullptr; }
  // Whether the last recording keeps the veil rasterised (tests).
  bool keepsPixels() const { return framePicture_ && framePicture_->rasterised; }

  // The interface freeze keeps showing the overlay of the moment it froze.
  void freeze() {
    if (framePicture_) frozenFramePicture_ = framePicture_;
  }
  void unfreeze() { frozenFramePicture_.reset(); }

  QRectF cameraRect() const { return cameraRect_; }  // as last drawn

 private:
  // One recording. Painting the veil's antialiased path costs milliseconds
  // at every repaint of a large view; where the view is neither turned nor
  // sheared, the strips of the view that the veil and the outline touch are
  // rasterised once instead, exactly as painting would, and copied at each
  // repaint. The handles are then replayed on their own.
  struct Recording {
    Inputs inputs;
    bool withHandles = false;
    QPicture picture;  // the whole overlay
    struct Band {
      QPoint at;  // view pixels
      QImage veil, outline;
    };
    bool rasterised = false;
    std::vector<Band> bands;  // none: nothing shows in the view
    QPicture handles;
  };
  static void drawVeil(QPainter &painter, const Inputs &in);
  static void drawOutline(QPainter &painter, const Inputs &in);
  // None where the strips cannot stand for the overlay.
  static std::optional<std::vector<Recording::Band>> rasterise(const Inputs &in);
  std::shared_ptr<const Recording> framePicture_;
  std::shared_ptr<const Recording> frozenFramePicture_;
  QRectF cameraRect_;
};

}  // namespace zt
