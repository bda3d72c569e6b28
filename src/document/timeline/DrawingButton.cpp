/*
 * Paints one timeline cell from the document: an ordinary drawing, a cycle or a sound clip.
 * loadFromDocument sets the label, blank flag, background and size, and drawMe relies on them,
 * then looks the drawing up again by its indices and hands cycles to drawCycle and sound layers to
 * drawSoundClip. The background colour doubles as the current-or-selected state, so drawMe
 * compares it with the cream constant. Label text goes through one cache shared by the cells, for
 * measuring as well as painting.
 */
#include "document/timeline/DrawingButton.h"

#include <QHash>
#include <QPainterPath>
#include <QStaticText>
#include <algorithm>
#include <cmath>

#include "controls/Kit.h"
#include "document/Document.h"
#include "paint/DashedPath.h"
#include "utils/Utils.h"

namespace zt {

namespace {

// Labels laid out once and drawn many times: the rows repaint the same few
// labels at every scroll and zoom step, and laying out text is the dearest
// part of a cell's paint.
struct Label {
  QFont font;
  QStaticText text;
};

// The reference points into the cache, and a later call may clear or rehash it, so use it up
// before asking for another label.
const Label &laidOut(const QString &text, int size) {
  static QHash<QPair<int, QString>, Label> cache;
  // Laid out for the painter the rows draw through, scaled to the interface.
  static double laidOutScale = 0;
  // Prepared layouts fit one scale, so a new interface scale drops them all.
  if (laidOutScale != kit::interfaceScale()) {
    cache.clear();
    laidOutScale = kit::interfaceScale();
  }
  const QPair<int, QString> key(size, text);
  auto it = cache.constFind(key);
  if (it != cache.constEnd()) return *it;
  // Clearing comes before the insert below, so the label being returned survives it.
  if (cache.size() > 4096) cache.clear();  // labels that came and went
  Label l{kit::font(size, 400), QStaticText(text)};
  // Without this, Qt may take a label containing tags for rich text.
  l.text.setTextFormat(Qt::PlainText);
  l.text.setPerformanceHint(QStaticText::AggressiveCaching);
  l.text.prepare(QTransform::fromScale(laidOutScale, laidOutScale), l.font);
  return *cache.insert(key, l);
}

// Draws a label centred on (cx, cy).
void drawCentred(QPainter &p, const QString &text, int size, double cx, double cy) {
  const Label &l = laidOut(text, size);
  p.setFont(l.font);
  const QSizeF s = l.text.size();
  // drawStaticText takes the top left corner: a 30 x 14 label centred on (50, 20) starts at (35,
  // 13).
  p.drawStaticText(QPointF(cx - s.width() / 2, cy - s.height() / 2), l.text);
}

}  // namespace

void DrawingButton::drawLabel(QPainter &p, const QString &text, int size, double cx, double cy) {
  drawCentred(p, text, size, cx, cy);
}

double DrawingButton::labelWidth(const QString &text, int size) {
  return laidOut(text, size).text.size().width();
}

DrawingButton::DrawingButton(Document &d, qint64 layer, qint64 drawing)
    : doc(d), layerIndex(layer), drawingIndex(drawing) {}

// The index is checked before the layer is read, so a cell whose layer is gone counts as no sound
// layer.
bool DrawingButton::soundLayer() const {
  return doc.validLayer(layerIndex) && doc.layers[size_t(layerIndex)].isSoundLayer();
}

// The result depends on the document's frame width at the time of the call, so a zoom makes it
// stale until this runs again.
void DrawingButton::setLength(qint64 frames) {
  const auto g = timeline::cellGeometry(frames, doc.frameWidth, drawingIndex, soundLayer());
  gapWidth = g.gapWidth;
  padLeft = g.padLeft;
  width = g.width;
  height = g.height;
}

void DrawingButton::setBgColor(QColor colour) {
  bgColor = soundLayer() ? QColor(Qt::transparent) : colour;
}

void DrawingButton::loadFromDocument() {
  if (!doc.validDrawing(layerIndex, drawingIndex)) return;
  const Drawing &d = doc.layers[size_t(layerIndex)].drawings[size_t(drawingIndex)];
  text = d.label;
  isBlank = d.isBlank;
  const bool current = layerIndex == doc.currentLayer && drawingIndex == doc.currentDrawing;
  bool selected = false;
  for (const auto &[l, j] : doc.selectedDrawings)
    if (l == layerIndex && j == drawingIndex) selected = true;
  setBgColor(QColor::fromRgba(current || selected ? cellCream : cellGrey));
  // The cell of layer 0 spans the whole movie, whatever length its drawing holds.
  setLength(layerIndex == 0 ? doc.movieLength : d.length);
}

// Paints in the cell's own coordinates, from (0, 0) to (W, H). Layers go on in order: background,
// blank fill or cycle, duplicate marker, then the label, which stays readable on top.
void DrawingButton::drawMe(QPainter &p, double W, double H) {
  highlightColor = QColor::fromRgba(cellCream);
  paintedFrameWidth = doc.frameWidth;
  if (!isVisible || !doc.validDrawing(layerIndex, drawingIndex)) return;
  if (soundLayer()) {
    drawSoundClip(p, W, H);
    return;
  }
  const Drawing &d = doc.layers[size_t(layerIndex)].drawings[size_t(drawingIndex)];
  const bool currentBg = bgColor.rgba() == cellCream;
  p.fillRect(QRectF(0, 0, W, H), bgColor);
  if (!d.cycle) {
    textColor = currentBg ? Qt::black : QColor::fromRgba(cellCream);
    if (isBlank) {
      highlightColor = QColor::fromRgba(0xFFDDDDDD);
      p.fillRect(QRectF(0, 0, W, H), QColor::fromRgba(bgColor.rgba() == cellGrey ? 0xFF4E525A : 0xFFDDDDDD));
    }
    isPartOfCycle = d.partOfCycle;
    if (isPartOfCycle) {
      // A range holds no cycle drawing, so the cycle repeating this drawing
      // is the first one after it: no walk over the whole layer per cell.
      const auto &ds = doc.layers[size_t(layerIndex)].drawings;
      qint64 c = -1;
      for (qint64 k = drawingIndex + 1; k < qint64(ds.size()); ++k)
        if (ds[size_t(k)].cycle) {
          // The search ends at the first cycle even if it is not valid; c then stays -1 and no
          // outline is drawn.
          if (doc.isValidCycle(layerIndex, k)) c = k;
          break;
        }
      if (c >= 0 && doc.getCycleRange(layerIndex, c).first <= drawingIndex) {
        const auto [first, last] = doc.getCycleRange(layerIndex, c);
        // The outline runs on through neighbouring cells, so a side is drawn inside the cell only
        // where the range ends. With W = 40 a middle cell gets -5 to 50, the first 1 to 50 and the
        // last -10 to 39.
        double x0 = -5, x1 = W + 10;
        if (first == last)
          x0 = 1, x1 = W - 1;
        else if (drawingIndex == first)
          x0 = 1, x1 = W + 10;
        else if (drawingIndex == last)
          x0 = -10, x1 = W - 1;
        p.setPen(QPen(QColor::fromRgba(0xFF7AB4D6), 3));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(QPointF(x0, 1), QPointF(x1, H - 2)));
      }
    }
  } else {
    // A transparent text colour makes the label step at the end skip cycle cells.
    textColor = Qt::transparent;
    if (doc.isValidCycle(layerIndex, drawingIndex)) {
      drawCycle(p, W, H, currentBg);
    } else {
      highlightColor = QColor::fromRgba(currentBg ? 0xFFFF2E2E : 0xFFB31212);
      p.fillRect(QRectF(0, 0, W, H), highlightColor);
    }
  }
  if (addDupMarker) {
    QPainterPath r;
    r.addRect(QRectF(0, 0, W, H - 1));
    p.setPen(QPen(QColor(0, 0, 0, 64), 6));
    p.setBrush(Qt::NoBrush);
    p.drawPath(DashedPath::getDashedPath(r, false, 10, 4));
    p.fillRect(QRectF(0, 0, W, H), QColor::fromRgba(0x40EAEAEA));
  }
  if (!text.isEmpty() && textColor.alpha() != 0) {
    p.setPen(textColor);
    drawCentred(p, text, 12, W / 2, H / 2);
  }
}

// Fills the cell with one block per pass of the cycle, then marks and labels the drawings shown
// along it. It counts on drawMe having checked the cycle and set paintedFrameWidth.
void DrawingButton::drawCycle(QPainter &p, double W, double H, bool currentBg) {
  const auto &ds = doc.layers[size_t(layerIndex)].drawings;
  const auto [first, last] = doc.getCycleRange(layerIndex, drawingIndex);
  qint64 u = 0;
  for (qint64 j = first; j <= last; ++j) u += ds[size_t(j)].length;
  const qint64 v = ds[size_t(drawingIndex)].length;
  // With two drawings or fewer the way back has nothing between its ends, so the cycle is treated
  // as a plain loop.
  const bool pingpong = ds[size_t(drawingIndex)].cycle->pingpong && last - first + 1 > 2;
  highlightColor = QColor::fromRgba(currentBg ? 0xFFACE1FF : 0xFF527081);
  p.fillRect(QRectF(0, 0, W, H), QColor::fromRgba(0xFF35383C));
  // Frames of the way back, which leaves out both end drawings: lengths 2, 3 and 4 give u = 9 and
  // d = 9 - 2 - 4 = 3.
  const qint64 d = pingpong ? u - ds[size_t(first)].length - ds[size_t(last)].length : 0;
  const double fw = doc.frameWidth;
  const int a1 = timeline::cycleOutlineAlpha(fw);
  // Only what lies in the painted part of the cell is visited: the cell of
  // a cycle held a million frames is millions of pixels wide.
  const QRectF seen = p.hasClipping() ? p.clipBoundingRect() : QRectF(0, 0, W, H);
  for (const auto &b : timeline::cycleBlocks(u, d, v, pingpong, fw, H, seen.left(), seen.right())) {
    if (b.rect.left() > W) continue;
    p.save();
    // Strokes are centred on the block's edge, so the clip keeps their inner half: 4 of 8 pixels,
    // 2 of 4. The restore below stops the clips of successive blocks from adding up.
    p.setClipRect(b.rect, Qt::IntersectClip);
    if (b.back) {
      QColor c = highlightColor;
      if (currentBg) c.setAlpha(178);
      p.fillRect(b.rect, c);
      p.setPen(QPen(QColor(0x35, 0x38, 0x3C, currentBg ? 178 : 255), 4));
      p.setBrush(Qt::NoBrush);
      p.drawRect(b.rect);
    } else {
      p.fillRect(b.rect, highlightColor);
      p.setBrush(Qt::NoBrush);
      if (currentBg) {
        p.setPen(QPen(QColor(0x52, 0x70, 0x81, a1), 8));
        p.drawRect(b.rect);
      }
      p.setPen(QPen(QColor(0x7A, 0xB4, 0xD6, a1), 4));
      p.drawRect(b.rect);
    }
    p.restore();
  }
  const double pw = paintedFrameWidth;
  const double right = std::min(W, seen.right());
  // One frame of margin is kept on each side: at 10 pixels a frame, a painted part from 95 to 200
  // asks for frames 8 to 21, the end held to the cycle's length.
  const qint64 fromFrame = pw > 0 ? qint64(std::max(0.0, std::floor(seen.left() / pw) - 1)) : 0;
  const qint64 toFrame = pw > 0 ? qint64(std::min(double(v), std::ceil(std::max(right, 0.0) / pw) + 1)) : v;
  const TargetRuns runs = doc.getConsolidatedCycleTargets(layerIndex, drawingIndex, fromFrame, toFrame);
  qint64 s = runs.start;
  for (const auto &[drawing, count] : runs.runs) {
    if (double(s) * pw > right + pw) break;
    p.fillRect(QRectF(pw * double(s) - 1, 0, 1, H), QColor(0x35, 0x38, 0x3C, a1));
    if (doc.validDrawing(layerIndex, drawing)) {
      const Drawing &shown = ds[size_t(drawing)];
      if (!shown.label.isEmpty() && !shown.cycle) {
        p.save();
        // Keeps a long label within its own run: two frames from frame 3 at 10 pixels clip to 31
        // to 49, with the label centred on 40.
        p.setClipRect(QRectF(QPointF(double(s) * fw + 1, 0), QPointF(double(s + count) * fw - 1, H)),
                      Qt::IntersectClip);
        p.setPen(currentBg ? Qt::black : Qt::white);
        const double cx = (double(s) + double(count) / 2) * pw;
        drawCentred(p, shown.label, 10, cx, H / 2);
        p.restore();
      }
    }
    // Advances for targets without a drawing or label too, or the later runs would shift left.
    s += count;
  }
}

void DrawingButton::drawSoundClip(QPainter &p, double W, double H) {
  bgColor = Qt::transparent;
  textColor = Qt::transparent;
  // Drawing 1 paints the whole clip; the layer's other cells stay empty.
  if (drawingIndex != 1) return;
  const Layer &layer = doc.layers[size_t(layerIndex)];
  const bool currentLayer = layerIndex == doc.currentLayer;
  const bool moving = isDraggingAudio && dragType == timeline::DragType::move;
  QColor body = QColor::fromRgba(moving ? (currentLayer ? 0xFFADF2AA : 0xFF89BA86)
                                        : (currentLayer ? 0xFFA4E6A1 : 0xFF7FAD7D));
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath bodyPath;
  bodyPath.addRoundedRect(QRectF(QPointF(1, 1), QPointF(W - 1, H - 3)), 6, 6);
  p.fillPath(bodyPath, body);
  auto edge = [&](double x0, double x1, bool left, bool active) {
    QPainterPath e;
    e.addRoundedRect(QRectF(QPointF(x0, 1), QPointF(x1, H - 3)), 6, 6);
    // Only the outer corners are round: the inner side is cut by the body fill below.
    p.save();
    p.setClipRect(left ? QRectF(QPointF(x0 - 2, -1), QPointF(x1, H))
                       : QRectF(QPointF(x0, -1), QPointF(x1 + 2, H)));
    p.setPen(QPen(active ? QColor(Qt::white) : QColor::fromRgba(0xFF327232), 3));
    p.setBrush(Qt::NoBrush);
    p.drawPath(e);
    p.restore();
  };
  edge(1, W / 2, true, isDraggingAudio && dragType == timeline::DragType::inPoint);
  edge(W / 2, W - 2, false, isDraggingAudio && dragType == timeline::DragType::outPoint);
  const double e = std::min(W / 3, 10.0);
  // Covers the outline except for e pixels at each end, so it must follow both edges and precede
  // the waveform. A clip 60 wide keeps 10 pixels a side, one 15 wide keeps 5.
  p.fillRect(QRectF(QPointF(e, 0), QPointF(W - e, H)), body);
  if (!layer.waveform || layer.waveform->empty() || !layer.soundDuration) return;
  const auto &wave = *layer.waveform;
  const double M = H / 2;
  float peak = 0;
  for (float v : wave) peak = std::max(peak, v);
  const double n = double(wave.size());
  const double fw = doc.frameWidth;
  // Width of the entire sound in pixels, trimmed parts included: 2000 ms at 12 frames a second and
  // 10 pixels a frame make 240.
  const double T = double(layer.soundDuration->count()) / 1000.0 * doc.framesPerSecond * fw;
  // The label of drawing 1 holds the in point in frames. An in point of 5 at 10 pixels a frame
  // moves the first sample to -50, so the clip opens on the sound's frame 5.
  const double in = double(stringToInt(layer.drawings[1].label));
  auto x = [&](size_t j) { return double(j) / n * T - in * fw; };
  auto y = [&](size_t j, double sign) {
    // A silent sound has no scale: it draws as a flat line on the middle.
    return peak > 0 ? M + sign * double(wave[j]) / double(peak) * (M - 2) : M;
  };
  // Runs along the upper half left to right and back along the mirrored lower half. Scaled to the
  // peak, the loudest sample reaches y = 2 and 38 when H is 40.
  QPainterPath path(QPointF(0, M));
  for (size_t j = 0; j < wave.size(); ++j) path.lineTo(x(j), y(j, -1));
  path.lineTo(W, M);
  for (size_t j = wave.size(); j-- > 0;) path.lineTo(x(j), y(j, 1));
  path.closeSubpath();
  p.fillPath(path, QColor(0, 0, 0, 102));
  // The path of a silent sound encloses no area and its fill shows nothing, so the middle line is
  // stroked, held within the cell.
  if (peak <= 0) {
    p.setPen(QPen(QColor(0, 0, 0, 102), 1));
    p.drawLine(QPointF(std::max(0.0, x(0)), M), QPointF(std::min(W, x(wave.size() - 1)), M));
  }
}

}  // namespace zt
