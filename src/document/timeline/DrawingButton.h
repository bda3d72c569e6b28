#pragma once

#include <QColor>
#include <QPainter>
#include <QString>
#include <optional>

#include "timeline/TimelineGeometry.h"

namespace zt {

class Document;

constexpr QRgb cellCream = 0xFFFFF5D5;
constexpr QRgb cellGrey = 0xFF797979;

// The timeline cell of one drawing. The rows view makes one for each cell it
// paints (only the visible ones) and asks it to draw itself; the cell holds
// no widget.
class DrawingButton {
 public:
  DrawingButton(Document &doc, qint64 layerIndex, qint64 drawingIndex);

  Document &doc;
  qint64 layerIndex = 0;
  qint64 drawingIndex = 0;
  bool isBlank = false;
  bool isPartOfCycle = false;
  QColor highlightColor = Qt::transparent;
  double paintedFrameWidth = 0;
  QColor bgColor = QColor::fromRgba(0xFF000000);
  bool isDraggingAudio = false;
  std::optional<timeline::DragType> dragType;
  double width = 1, height = 1;
  double padLeft = 0;
  double gapWidth = 2;
  QColor textColor = Qt::white;
  QString text;
  bool isGhost = false;
  bool isVisible = true;
  // A drag in add/duplicate mode runs and this is the current cell.
  bool addDupMarker = false;

  bool soundLayer() const;
  void setLength(qint64 frames);
  // Cream for the current and the multi-selected drawings, grey otherwise;
  // a sound layer's cells have none.
  void setBgColor(QColor colour);
  // Reads the drawing's label, blank flag and the colour it shows now.
  void loadFromDocument();
  // Paints the cell on a W x H area (H is the cell's height plus 1).
  void drawMe(QPainter &p, double W, double H);
  // A label in Roboto 400 at `size` px, centred on (cx, cy) in the pen's
  // colour, and its width; the layout is made once per text and size.
  static void drawLabel(QPainter &p, const QString &text, int size, double cx, double cy);
  static double labelWidth(const QString &text, int size);

 private:
  void drawCycle(QPainter &p, double W, double H, bool currentBg);
  void drawSoundClip(QPainter &p, double W, double H);
};

}  // namespace zt
