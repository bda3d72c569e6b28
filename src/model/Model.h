#pragma once

#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <QVector>
#include <QtGlobal>
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "utils/CompressedImage.h"

namespace zt {

// A layer blend mode: the compositing formula and its display name, which is
// also the text stored in layerData.txt.
struct XoBlendMode {
  enum class Mode {
    SourceOver,
    Darken,
    Multiply,
    ColorBurn,
    Plus,
    Lighten,
    Screen,
    ColorDodge,
    Overlay,
    SoftLight,
    HardLight,
    Difference,
    Exclusion,
    Hue,
    Saturation,
    Color,
    Luminosity,
  };
  Mode mode;
  const char *name;

  static const XoBlendMode normal, darken, multiply, colorBurn, add, lighten, screen, colorDodge, overlay,
      softLight, hardLight, difference, exclusion, hue, saturation, color, luminosity;
  // The 17 shared instances in layer-menu order.
  static const std::array<const XoBlendMode *, 17> &blendModes();
  // The shared instance with exactly this name, or nullptr.
  static const XoBlendMode *byName(const QString &name);
  // Position in blendModes().
  int position() const { return static_cast<int>(mode); }
};

struct Cycle {
  int count = 0;  // minus the number of drawings repeated (those just before the cycle drawing)
  double dx = 0;
  double dy = 0;
  double scale = 1;
  bool pingpong = false;
  Cycle copy() const { return *this; }
};

// A write of a drawing's pixels to its file: under way, or failed (the disk
// full, the file too large). A failed write keeps the pixels, which are then
// the drawing's until a later write of them succeeds.
struct DrawingWrite {
  QImage image;
  bool failed = false;
};

struct Drawing {
  Drawing(qint64 length = 1, const QString &label = QString()) : length(length), label(label) {}
  qint64 length;
  QString label;
  std::optional<Cycle> cycle;
  qint64 playbackUses = 0;
  // The blank flag that the timeline cell shows: true when the image has no
  // visible pixel. Kept here so that storage works without a screen.
  bool isBlank = true;
  // Whether the drawing lies in the range of a usable cycle of its layer, as
  // its timeline cell shows it; kept up to date by Document::findCycles.
  bool partOfCycle = false;
  // The cell's background: cream for the current and the multi-selected
  // drawings, grey otherwise; sound layers' cells have none (0).
  QRgb cellColor = 0xFF797979;
  // The latest write of the drawing's file while it runs or after it failed;
  // it goes with the drawing when drawings move, and copies share it.
  std::shared_ptr<DrawingWrite> write;
  // The drawing had content but no file when its project was opened: it
  // reads as empty, so a working copy without the file lacks nothing.
  bool fileMissing = false;
};

// The controls a screen shows for one layer (its row of controls and its
// name box). The model only renumbers them: every handler of a row finds its
// layer through the index written into the controls.
class LayerRowControls {
 public:
  virtual ~LayerRowControls() = default;
  virtual void changeIDTo(qint64 index) = 0;
};

struct Layer {
  explicit Layer(qint64 index = 0) : index(index) {}
  qint64 index;
  // Names this layer for as long as the program runs, wherever the layer
  // moves: what is kept of its drawings in memory (decoded pictures) is
  // filed under it, never under the layer's place in the list, which
  // another layer takes after a move, a delete or a merge. Copies (undo
  // records) keep it; a layer that comes back into the list is given a new
  // one. Never saved.
  quint64 uid = newUid();
  static quint64 newUid();
  int opacity = 100;
  QString name;
  std::optional<QString> audioFile;
  // The sound layer's file was not in its folder when the project was
  // opened: a working copy without it lacks nothing the project had.
  bool soundFileMissing = false;
  std::optional<std::chrono::milliseconds> soundDuration;
  std::optional<std::vector<float>> waveform;
  std::vector<Drawing> drawings;
  const XoBlendMode *blendMode = &XoBlendMode::normal;
  bool clippingMask = false;
  bool locked = false;

  // The row controls, when a screen shows the layer; copies of the layer
  // (undo records) share them, so a layer that comes back keeps its row.
  std::shared_ptr<LayerRowControls> rowControls;

  bool isSoundLayer() const { return audioFile.has_value(); }
  // Renumbers the layer and the tags of its row controls.
  void changeIDTo(qint64 newIndex) {
    index = newIndex;
    if (rowControls) rowControls->changeIDTo(newIndex);
  }
};

struct Keyframe {
  double x = 0;
  double y = 0;
  double zoom = 100;
  double rotation = 0;
  bool easeIn = true;
  bool easeOut = true;
  Keyframe copy() const { return *this; }
  bool operator==(const Keyframe &) const = default;
};

struct StrokePoint {
  double x = 0;
  double y = 0;
  double pressure = 1;
  double rotation = 0;  // fraction of a full turn
  bool operator==(const StrokePoint &) const = default;
};

// Colour and compositing of a stroke: source-over paints in front,
// destination-over behind, source-atop inside, destination-out erases.
struct Paint {
  QRgb color = 0xFF000000;
  QPainter::CompositionMode blendMode = QPainter::CompositionMode_SourceOver;
  bool operator==(const Paint &) const = default;
};

struct Stroke {
  Stroke(std::vector<StrokePoint> points, Paint paint, int size, int opacity, int flow, int brushType,
         bool isFill, int blur, int tolerance, int gap, int sample)
      : points(std::move(points)),
        paint(paint),
        size(size),
        opacity(opacity),
        flow(flow),
        brushType(brushType),
        isFill(isFill),
        blur(blur),
        tolerance(tolerance),
        gap(gap),
        sample(sample),
        oldBlur(blur) {}

  std::vector<StrokePoint> points;
  std::vector<StrokePoint> controlPoints;
  Paint paint;
  int size;
  int opacity;  // 0..255
  int flow;     // 0..255
  int brushType;
  bool isFill;
  int blur;
  int tolerance;
  int gap;
  int sample;  // 0 current layer, 1 current and above, 2 all layers
  int oldBlur;
  bool isTransform = false;
  double x = 0;
  double y = 0;
  double rotation = 0;
  double scale = 100;
  double scaleX = 100;
  double scaleY = 100;
  bool flipX = false;
  bool flipY = false;
  double pivotX = 0;
  double pivotY = 0;
  std::optional<QPainterPath> lassoPath;
  std::unique_ptr<CompressedImage> liftedImage;
  bool deleted = false;
  bool pasted = false;
  double minSize = 0;
  double minFlow = 0;
  bool lassoFill = false;

  // An independent stroke for an undo record or the copy buffer; the copy's
  // controlPoints are empty and its lifted image is a clone (same identity).
  std::unique_ptr<Stroke> copy() const;
};

struct UniqueFrame {
  std::vector<std::vector<qint64>> targets;
  qint64 length = 0;
  qint64 firstFrame = 0;
};

}  // namespace zt
