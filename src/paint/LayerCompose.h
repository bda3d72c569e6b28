#pragma once

#include <QImage>
#include <QPainter>
#include <QSize>
#include <QTransform>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "model/Model.h"
#include "paint/Compositor.h"

namespace zt {

// A compositing target with a stack of offscreen layers (save-layer), in
// preview pixels. QPainter cannot blend Hue, Saturation, Color or
// Luminosity, so layers are composed by our compositor instead.
class LayerCanvas {
 public:
  explicit LayerCanvas(QSize size, QRgb fill = 0);
  // Starts from an existing image (converted to premultiplied ARGB32).
  explicit LayerCanvas(const QImage &base);
  // Composes in the pixels of `target` (premultiplied ARGB that nothing
  // else holds), filled first.
  LayerCanvas(QImage &&target, QRgb fill);

  QSize size() const { return size_; }
  // The transform applied under every draw (e.g. scale by previewDivisor to
  // fill a canvas-sized surface with preview-sized images).
  void setBaseTransform(const QTransform &t) { base_ = t; }
  const QTransform &baseTransform() const { return base_; }
  int threads = 1;

  // Opens a transparent layer that popLayer composes onto the one below
  // with the given mode and alpha.
  void pushLayer(BlendMode mode, int alpha);
  void popLayer();
  int openLayers() const { return int(stack_.size()) - 1; }

  // Draws an image under `t` (then the base transform) onto the top layer
  // with a blend mode and an alpha; `tint` is a colour filter applied with
  // source-atop; `smooth` chooses filtered sampling.
  void drawImage(const QImage &image, const QTransform &t, BlendMode mode, int alpha, bool smooth = true,
                 std::optional<QRgb> tint = std::nullopt);
  // Keeps the top layer only where the image (under `t`) has alpha, weighted
  // by it; everywhere outside the image the top layer is cleared.
  void keepOnlyWhere(const QImage &image, const QTransform &t, bool smooth = true);
  // Paints with QPainter onto the top layer, source-over, under the base
  // transform and `t` (e.g. a recorded picture in canvas pixels).
  void paint(const QTransform &t, const std::function<void(QPainter &)> &painter, bool smooth = true);

  QImage &top() { return stack_.back().image; }
  // Closes every open layer and returns the composed image.
  QImage finish();
  // Hands a finished frame back for reuse by the next canvas on this thread.
  static void recycle(QImage &&frame);

  // The picture that closes a clipping group based on the edited layer; set
  // by the live group start, used by endClippingGroup.
  std::function<void(QPainter &)> clipBasePicture;
  bool clipBasePending = false;

 private:
  QImage scratchWith(const QImage &image, const QTransform &t, bool smooth, std::optional<QRgb> tint);
  struct Level {
    QImage image;
    BlendMode mode;
    int alpha;
  };
  QSize size_;
  QTransform base_;
  std::vector<Level> stack_;
};

// A half-size copy (rounded up) in which each pixel is the mean of the 2 x 2
// premultiplied pixels it covers; a level of a chain of ever smaller copies.
QImage halfSize(const QImage &image);

// An opaque copy for a clipping group's base: every pixel with any alpha
// becomes fully opaque in its straight colour; transparent ones stay so.
QImage opaqueCopy(const QImage &image);

// The transform of one drawing in preview pixels: the onion transform (type
// 1 or 2, when given) and then the cycle transform (dx, dy, scale about the
// canvas centre), b = preview divisor, canvas W x H.
QTransform drawingTransform(double b, QSize canvas, const Keyframe *onion, const Cycle *cycle);

// The paint of a layer at draw time.
struct LayerLook {
  int alpha = 255;
  BlendMode mode = BlendMode::SourceOver;
};

enum class LayerDrawKind {
  Plain,            // a layer other than the current one
  GroupStart,       // such a layer that starts a clipping group
  GroupEnd,         // closes that group
  Live,             // the current layer, drawn from its pictures
  LiveGroupStart,   // ... when it starts a clipping group
  LiveGroupEnd,     // closes that group
  Cycle,            // the current layer showing a cycle
  CycleGroupStart,  // ... when it starts a clipping group
  CycleGroupEnd,    // closes that group
  OnionBefore,
  OnionAfter,
};

// One entry of the bottom-to-top layer draw list, captured at rebuild time.
struct LayerDrawEntry {
  LayerDrawKind kind = LayerDrawKind::Plain;
  qint64 layer = 0;       // own layer; for group ends the group's base
  qint64 shownLayer = 0;  // the drawing whose image is shown (cycle target)
  qint64 shownDrawing = 0;
  QImage image;                    // preview-sized image (null: nothing to draw)
  QImage opaque;                   // group starts: the image's opaque copy
  std::optional<zt::Cycle> cycle;  // the cycle transform of the shown drawing
  int onionAlpha = 0;
  std::optional<QRgb> tint;
  bool noDrawing = false;  // a group base with no drawing at the playhead

  bool isCurrentLayerPart() const;
};

// What draw functions read when they draw (so a repaint after an opacity
// change or an onion drag shows the new values before the next rebuild).
struct LayerDrawEnv {
  qint64 currentLayer = 0;
  int previewDivisor = 1;
  QSize canvasSize;  // in canvas pixels
  Keyframe onionBackTransform, onionForwardTransform;
  bool antialias = true;
  std::function<LayerLook(qint64 layer)> look;  // a layer's alpha and mode now
  LayerLook currentPaint;                       // the current layer's paint now
  // The current layer's recorded pictures, in canvas pixels; empty if none.
  std::function<void(QPainter &)> layerPicture, layerMaskPicture;
};

struct LayerDrawFlags {
  bool includeOnion = true;
  bool includeBelow = true;
};

// The current layer's paint: full alpha and source-over while multi-selected
// drawings are gathered on the canvas (and the rubber band is not up),
// otherwise the layer's own alpha and mode.
LayerLook currentLayerPaint(bool multiSelected, bool rubberBandActive, LayerLook own);

// Draws one drawing image as every draw function and playback do.
void drawDrawing(LayerCanvas &canvas, const QImage &image, LayerLook paint, double previewDivisor,
                 QSize canvasSize, const Keyframe *onion, const Cycle *cycle, bool smooth,
                 std::optional<QRgb> tint = std::nullopt);

// Closes the clipping group whose base is the edited layer. When the base has
// no picture the group keeps nothing, as an empty base shows nothing.
void endClippingGroup(LayerCanvas &canvas, int previewDivisor);

void drawEntry(LayerCanvas &canvas, const LayerDrawEntry &e, const LayerDrawEnv &env,
               LayerDrawFlags flags = {});
void drawEntries(LayerCanvas &canvas, const std::vector<LayerDrawEntry> &list, const LayerDrawEnv &env,
                 LayerDrawFlags flags = {});

// A whole frame at full size: `fill` (0: transparent), then the entries
// (plain drawings and clipping groups, their images already loaded at
// canvas size) drawn under `canvasToFrame`. What export renders; `look`
// gives each layer's alpha and blend mode. Given `into` (premultiplied ARGB
// of frameSize that nothing else holds), the frame is composed in its pixels.
QImage composeFrame(QSize frameSize, QRgb fill, const QTransform &canvasToFrame, QSize canvasSize,
                    const std::vector<LayerDrawEntry> &list, const std::function<LayerLook(qint64)> &look,
                    QImage into = QImage());

// The fill and eyedropper sample (0 the drawing, 1 this layer and those
// above, 2 the background and all layers; never onion skin), canvas-sized.
// A preview divisor other than 1 scales the preview images up.
QImage composeSample(int source, const QImage &drawing, const std::vector<LayerDrawEntry> &list,
                     const LayerDrawEnv &env, QRgb background);

// Where a layer's drawing at the playhead comes from: the drawing a cycle
// shows and the cycle's transform.
struct ShownDrawing {
  qint64 layer = 0;
  qint64 drawing = 0;
  std::optional<Cycle> transform;
};

// Everything a rebuild of the draw list reads.
struct LayerListInput {
  const std::vector<Layer> *layers = nullptr;
  qint64 currentLayer = 0;
  qint64 currentDrawing = 0;
  qint64 playhead = 0;
  std::vector<std::pair<qint64, qint64>> selectedDrawings;
  bool onionEnabled = false;
  int onionBack = 1;
  int onionForward = 1;
  double onionOpacity = 0.25;
  QString tintBefore = QStringLiteral("Red");
  QString tintAfter = QStringLiteral("Blue");

  std::function<bool(qint64 layer)> startsGroup;  // isStartOfClippingGroup
  std::function<bool(qint64 layer)> endsGroup;    // isEndOfClippingGroup
  // Whether the drawing is a valid cycle; none: no cycles.
  std::function<bool(qint64 layer, qint64 drawing)> isValidCycle;
  // The cycle target of (layer, drawing, frame within the drawing, from 1);
  // none: the drawing itself, untransformed.
  std::function<ShownDrawing(qint64 layer, qint64 drawing, qint64 frame)> cycleTarget;
  // The preview image of a drawing; none: images are left null for the
  // caller to load (by shownLayer and shownDrawing) before installing.
  std::function<QImage(qint64 layer, qint64 drawing)> loadImage;
};

// The bottom-to-top list of draw entries for the frame at the playhead.
// Every clipping group opened is closed by the end of the list.
std::vector<LayerDrawEntry> buildLayerDrawList(const LayerListInput &in);
// Entries of the live stroke: they draw the canvas's pictures, never an image.
bool isLiveEntry(const LayerDrawEntry &e);
// Gives the entry its image, and a group start its opaque copy as well.
void setEntryImage(LayerDrawEntry &e, QImage image);
// Loads the images of entries built without a loader (and their opaque
// copies for group starts).
void loadEntryImages(std::vector<LayerDrawEntry> &list,
                     const std::function<QImage(qint64, qint64)> &loadImage);

// The installed draw list. Rebuilds are asynchronous and may overlap; each
// takes a ticket when it starts and installs with it. A rebuild that started
// before the installed list's rebuild, or before a clear, is stale and is
// dropped, so an older slow rebuild never replaces a newer list.
class LayerDrawList {
 public:
  using Entries = std::vector<LayerDrawEntry>;

  quint64 beginRebuild() { return ++issued_; }
  // Installs the entries built under `ticket`; false (entries dropped) when
  // the ticket is stale.
  bool install(quint64 ticket, Entries entries);
  // Empties the list (a layer is going away) and makes every rebuild begun
  // so far stale, as it may refer to that layer.
  void clear();

  // The installed list; a painter may keep the pointer while a newer list is
  // installed.
  std::shared_ptr<const Entries> entries() const { return entries_; }
  quint64 installedTicket() const { return installed_; }
  // A rebuild has begun since the installed list's: the list shown now is
  // about to be replaced.
  bool rebuildPending() const { return installed_ < issued_; }

 private:
  quint64 issued_ = 0;
  quint64 installed_ = 0;
  std::shared_ptr<const Entries> entries_ = std::make_shared<const Entries>();
};

}  // namespace zt
