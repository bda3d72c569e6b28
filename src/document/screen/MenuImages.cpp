/*
 * Paints small pictures with QPainter when asked, keeping nothing between calls. Fresh pictures
 * start on a transparent canvas, and their shapes are set in fractions of the side, so one drawing
 * serves every size. The link frames are laid out in whole cells instead, and recolouring works on
 * a copy of the given picture.
 */
#include "document/screen/MenuImages.h"

#include <QPainter>
#include <QPainterPath>

#include "controls/Kit.h"

namespace zt {

namespace {

// The floor of 1 keeps the image from being null, which a painter could not open: a side of 0
// gives a 1 x 1 picture. The fill is needed because a new QImage holds uninitialised pixels.
QImage canvasOf(int w, int h) {
  QImage img(std::max(1, w), std::max(1, h), QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  return img;
}

}  // namespace

QImage creamed(const QImage &image) {
  QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter p(&out);
  // SourceIn multiplies the fill by the alpha already there, so transparent pixels stay
  // transparent and a half-covered edge pixel gets half-strength cream. With the default mode the
  // fill would cover the whole rectangle.
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(out.rect(), QColor::fromRgba(kit::cream));
  return out;
}

QImage menuImage(const QString &name, int side) {
  QImage img = canvasOf(side, side);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor cream = QColor::fromRgba(kit::cream);
  const double s = side;
  // The line width grows with the side but stops shrinking at 1.5: a side of 56 gives 4, and
  // anything below 21 gives 1.5.
  QPen pen(cream, std::max(1.5, s / 14), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  if (name == QLatin1String("images/icons8-three-dots-60.png")) {
    p.setPen(Qt::NoPen);
    p.setBrush(cream);
    for (int k = 0; k < 3; ++k) p.drawEllipse(QPointF(s * (0.22 + 0.28 * k), s / 2), s * 0.09, s * 0.09);
  } else if (name == QLatin1String("images/lock.png") || name == QLatin1String("images/icons8-locked-60.png")) {
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree from three o'clock, so this is the upper half
    // of the ellipse. It ends near 0.35 of the side, where the two straight legs take over down to
    // the body at 0.45.
    p.drawArc(QRectF(s * 0.3, s * 0.12, s * 0.4, s * 0.45), 0, 180 * 16);
    p.drawLine(QPointF(s * 0.3, s * 0.35), QPointF(s * 0.3, s * 0.45));
    p.drawLine(QPointF(s * 0.7, s * 0.35), QPointF(s * 0.7, s * 0.45));
    p.setPen(Qt::NoPen);
    p.setBrush(cream);
    p.drawRoundedRect(QRectF(s * 0.2, s * 0.45, s * 0.6, s * 0.42), s * 0.06, s * 0.06);
  } else if (name == QLatin1String("images/ic_trash.png")) {
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(s * 0.18, s * 0.25), QPointF(s * 0.82, s * 0.25));
    p.drawLine(QPointF(s * 0.4, s * 0.14), QPointF(s * 0.6, s * 0.14));
    QPainterPath can;
    can.moveTo(s * 0.26, s * 0.3);
    can.lineTo(s * 0.32, s * 0.86);
    can.lineTo(s * 0.68, s * 0.86);
    can.lineTo(s * 0.74, s * 0.3);
    p.drawPath(can);
    p.drawLine(QPointF(s * 0.43, s * 0.4), QPointF(s * 0.45, s * 0.76));
    p.drawLine(QPointF(s * 0.57, s * 0.4), QPointF(s * 0.55, s * 0.76));
  } else if (name == QLatin1String("images/linear.png") || name == QLatin1String("images/ease.png")) {
    // A key's approach: a straight ramp, or a curve that flattens into the
    // key (the dot at the right).
    p.setPen(pen);
    QPainterPath curve;
    curve.moveTo(s * 0.1, s * 0.85);
    // Both curve handles lie level with their ends, so the eased line leaves and arrives
    // horizontally, while the linear one keeps one slope.
    if (name.endsWith(QLatin1String("linear.png")))
      curve.lineTo(s * 0.78, s * 0.25);
    else
      curve.cubicTo(s * 0.45, s * 0.85, s * 0.5, s * 0.25, s * 0.78, s * 0.25);
    p.drawPath(curve);
    p.setPen(Qt::NoPen);
    p.setBrush(cream);
    // The dot reaches left to 0.74 of the side and so covers the line's end at 0.78.
    p.drawEllipse(QPointF(s * 0.82, s * 0.25), s * 0.08, s * 0.08);
  } else if (name.startsWith(QLatin1String("images/shape"))) {
    // The prefix is 12 characters long, so the digit stands at index 12: "images/shape3.png" gives
    // 3. Digits above 5 leave the picture empty.
    const int shape = name.mid(12, 1).toInt();
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (shape) {
      case 0: {  // freehand
        QPainterPath w;
        w.moveTo(s * 0.12, s * 0.7);
        w.cubicTo(s * 0.3, s * 0.1, s * 0.45, s * 0.95, s * 0.62, s * 0.4);
        w.cubicTo(s * 0.7, s * 0.15, s * 0.85, s * 0.35, s * 0.88, s * 0.3);
        p.drawPath(w);
        break;
      }
      case 1:
        p.drawLine(QPointF(s * 0.15, s * 0.85), QPointF(s * 0.85, s * 0.15));
        break;
      case 2:
        p.drawRect(QRectF(s * 0.2, s * 0.2, s * 0.6, s * 0.6));
        break;
      case 3:
        p.drawRect(QRectF(s * 0.1, s * 0.3, s * 0.8, s * 0.4));
        break;
      case 4:
        p.drawEllipse(QRectF(s * 0.2, s * 0.2, s * 0.6, s * 0.6));
        break;
      case 5:
        p.drawEllipse(QRectF(s * 0.1, s * 0.3, s * 0.8, s * 0.4));
        break;
      default:
        break;
    }
  }
  return img;
}

std::vector<QImage> linkSettingDemoFrames(int setting, QSize size) {
  // Upper row: drawings of 2, 4, 2 frames, the first growing 0..3 frames.
  // Independent: the lower row stays; Sync layers: the lower row's cell
  // under the change grows alike; Maintain overall duration: the upper row's
  // next drawing shrinks instead.
  std::vector<QImage> frames;
  const QColor cream = QColor::fromRgba(kit::cream);
  const QColor grey = QColor::fromRgba(0xFF797979);
  for (int step = 0; step < 4; ++step) {
    QImage img = canvasOf(size.width(), size.height());
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Ten frames span the width; whatever a row has beyond that is clipped at the picture's edge.
    const double unit = img.width() / 10.0;
    // The two rows and the 4-pixel gap fill the height: at 40 each row is 18 high, the lower one
    // running from 22 to 40.
    const double h = img.height() / 2.0 - 2;
    auto row = [&](double y, std::vector<int> lengths, int highlighted) {
      double x = 0;
      for (size_t k = 0; k < lengths.size(); ++k) {
        const double w = lengths[k] * unit;
        // Each cell is inset by a pixel on every side, leaving 2 pixels between neighbours. A
        // highlighted index of -1 matches no cell, so that row is all grey.
        if (w > 0) p.fillRect(QRectF(x + 1, y + 1, w - 2, h - 2), int(k) == highlighted ? cream : grey);
        x += w;
      }
    };
    const int grow = step;
    std::vector<int> upper = {2 + grow, 4, 2};
    // What the first drawing gains the second loses, so the sum stays 8: step 3 gives 5, 1, 2.
    if (setting == 3) upper = {2 + grow, 4 - grow, 2};
    std::vector<int> lower = {3, 3};
    if (setting == 1) lower = {3 + grow, 3};
    row(0, upper, 0);
    row(h + 4, lower, -1);
    frames.push_back(img);
  }
  return frames;
}

}  // namespace zt
