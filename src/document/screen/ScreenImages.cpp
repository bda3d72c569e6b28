/*
 * Draws the screen's button pictures as vector shapes and keeps the results. A lookup first
 * searches a static cache; on a miss it paints a transparent square through a chain of substring
 * tests on the name, then checks the pixels to learn whether a shape matched. A name that drew
 * nothing is cached as a null image, so it is not painted again either. The cache has no lock, so
 * calls must come from one thread at a time.
 */
#include "document/screen/ScreenImages.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <functional>

namespace zt {

namespace {

// Width and height of a picture in pixels. The coordinates below are written for this square, and
// the mirrored pictures map x to 96 - x.
constexpr int side = 96;

QPainterPath arrowHead(QPointF tip, double angleDeg, double size) {
  const double a = angleDeg * M_PI / 180;
  QPainterPath p;
  p.moveTo(tip);
  p.lineTo(tip - QPointF(size * std::cos(a - 0.5), size * std::sin(a - 0.5)));
  p.lineTo(tip - QPointF(size * std::cos(a + 0.5), size * std::sin(a + 0.5)));
  p.closeSubpath();
  return p;
}

// Both directions share one set of coordinates: redo mirrors them, so the tip at x = 18 lands at
// 78. The save and restore pair keeps the mirroring and the brush from reaching the caller.
void curvedArrow(QPainter &p, bool redo) {
  p.save();
  if (redo) {
    p.translate(side, 0);
    p.scale(-1, 1);
  }
  QPainterPath arc;
  arc.moveTo(72, 74);
  arc.cubicTo(80, 40, 56, 28, 26, 40);
  p.setBrush(Qt::NoBrush);
  p.drawPath(arc);
  p.setBrush(Qt::black);
  p.drawPath(arrowHead(QPointF(18, 44), 160, 20));
  p.restore();
}

// Paints the first branch whose text occurs in the name, so a longer name must be tested before
// one it contains: "ic_nextplus" comes before "ic_next". Some branches leave the painter moved or
// rotated, so each call needs a fresh painter. Filled shapes are also stroked, which makes them
// 3.5 units larger on each side.
void draw(QPainter &p, const QString &n) {
  QPen pen(Qt::black, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  auto fill = [&p] { p.setBrush(Qt::black); };
  if (n.contains("ic_brush")) {
    p.drawLine(QPointF(78, 14), QPointF(40, 56));
    fill();
    QPainterPath tip;
    tip.moveTo(40, 50);
    tip.cubicTo(20, 50, 26, 78, 12, 84);
    tip.cubicTo(40, 86, 52, 70, 46, 58);
    tip.closeSubpath();
    p.drawPath(tip);
  } else if (n.contains("ic_erase")) {
    p.translate(48, 48);
    p.rotate(-40);
    p.drawRoundedRect(QRectF(-34, -16, 68, 32), 6, 6);
    fill();
    p.drawRect(QRectF(-34, -16, 26, 32));
  } else if (n.contains("ic_bucket")) {
    QPainterPath b;
    b.moveTo(20, 40);
    b.lineTo(48, 16);
    b.lineTo(76, 44);
    b.lineTo(48, 72);
    b.closeSubpath();
    p.drawPath(b);
    fill();
    p.drawEllipse(QPointF(80, 70), 7, 10);
  } else if (n.contains("ic_lasso")) {
    p.drawEllipse(QRectF(16, 14, 64, 40));
    p.drawLine(QPointF(30, 50), QPointF(30, 82));
  } else if (n.contains("Zoom")) {
    p.drawEllipse(QPointF(40, 40), 24, 24);
    p.drawLine(QPointF(58, 58), QPointF(84, 84));
    p.drawLine(QPointF(28, 40), QPointF(52, 40));
    if (n.contains("In")) p.drawLine(QPointF(40, 28), QPointF(40, 52));
  } else if (n.contains("ic_rotate")) {
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. The
    // arc runs from 30 to 310 degrees, and the arrowhead sits at its start.
    p.drawArc(QRectF(18, 18, 60, 60), 30 * 16, 280 * 16);
    fill();
    p.drawPath(arrowHead(QPointF(74, 28), -60, 22));
  } else if (n.contains("ic_hand")) {
    fill();
    p.drawRoundedRect(QRectF(26, 44, 46, 40), 12, 12);
    // The four fingers start at x = 28, 39, 50 and 61, with their tops at y = 14, 18, 22 and 14.
    for (int i = 0; i < 4; ++i) p.drawRoundedRect(QRectF(28 + i * 11, 14 + (i % 3) * 4, 8, 40), 4, 4);
    p.drawRoundedRect(QRectF(12, 48, 24, 8), 4, 4);
  } else if (n.contains("ic_gear")) {
    p.drawEllipse(QPointF(48, 48), 22, 22);
    p.drawEllipse(QPointF(48, 48), 8, 8);
    for (int i = 0; i < 8; ++i) {
      const double a = i * M_PI / 4;
      p.drawLine(QPointF(48 + 24 * std::cos(a), 48 + 24 * std::sin(a)),
                 QPointF(48 + 36 * std::cos(a), 48 + 36 * std::sin(a)));
    }
  } else if (n.contains("ic_action_undo")) {
    curvedArrow(p, false);
  } else if (n.contains("ic_action_redo")) {
    curvedArrow(p, true);
  } else if (n.contains("ic_action_play")) {
    fill();
    p.drawPolygon(QPolygonF({QPointF(28, 16), QPointF(80, 48), QPointF(28, 80)}));
  } else if (n.contains("ic_action_stop")) {
    // The face of the play button while playing.
    fill();
    p.drawRoundedRect(QRectF(22, 22, 52, 52), 5, 5);
  } else if (n.contains("ic_previous")) {
    fill();
    p.drawPolygon(QPolygonF({QPointF(70, 20), QPointF(30, 48), QPointF(70, 76)}));
    p.drawLine(QPointF(24, 20), QPointF(24, 76));
  } else if (n.contains("ic_nextplus")) {
    // Next, where it adds a drawing: the arrow with a plus after it.
    fill();
    p.drawPolygon(QPolygonF({QPointF(14, 24), QPointF(46, 48), QPointF(14, 72)}));
    p.drawLine(QPointF(52, 24), QPointF(52, 72));
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(62, 48), QPointF(90, 48));
    p.drawLine(QPointF(76, 34), QPointF(76, 62));
  } else if (n.contains("ic_next")) {
    fill();
    p.drawPolygon(QPolygonF({QPointF(26, 20), QPointF(66, 48), QPointF(26, 76)}));
    p.drawLine(QPointF(72, 20), QPointF(72, 76));
  } else if (n.contains("icons8-drag")) {
    p.drawLine(QPointF(48, 12), QPointF(48, 84));
    p.drawLine(QPointF(12, 48), QPointF(84, 48));
    fill();
    for (int a : {0, 90, 180, 270}) {
      const double r = a * M_PI / 180;
      p.drawPath(arrowHead(QPointF(48 + 40 * std::cos(r), 48 + 40 * std::sin(r)), a, 18));
    }
  } else if (n.contains("ic_colorpicker")) {
    p.drawLine(QPointF(22, 74), QPointF(62, 34));
    fill();
    p.drawEllipse(QPointF(70, 26), 12, 12);
  } else if (n.contains("ic_moveback") || n.contains("ic_moveforward")) {
    if (n.contains("ic_moveforward")) {
      p.translate(side, 0);
      p.scale(-1, 1);
    }
    p.drawRect(QRectF(50, 26, 30, 44));
    p.drawLine(QPointF(40, 48), QPointF(14, 48));
    fill();
    p.drawPath(arrowHead(QPointF(10, 48), 180, 20));
  } else if (n.contains("icons8-video")) {
    fill();
    p.drawRoundedRect(QRectF(10, 28, 52, 40), 8, 8);
    p.drawPolygon(QPolygonF({QPointF(66, 48), QPointF(86, 32), QPointF(86, 64)}));
  } else if (n.contains("ic_fullscreen") || n.contains("ic_notfullscreen")) {
    const bool in = n.contains("ic_notfullscreen");
    // The low bit of `c` picks left or right, the high bit top or bottom. For c = 1 the plain
    // picture has its corner at (80, 16) with arms reaching inwards to (60, 16) and (80, 36). The
    // other one moves the corner in to (58, 38) and turns the arms outwards.
    for (int c = 0; c < 4; ++c) {
      const double x = c % 2 ? 80 : 16, y = c / 2 ? 80 : 16;
      const double dx = c % 2 ? -1 : 1, dy = c / 2 ? -1 : 1;
      const QPointF corner = in ? QPointF(x + dx * 22, y + dy * 22) : QPointF(x, y);
      const double sx = in ? -dx : dx, sy = in ? -dy : dy;
      p.drawLine(corner, corner + QPointF(sx * 20, 0));
      p.drawLine(corner, corner + QPointF(0, sy * 20));
    }
  } else if (n.contains("ease")) {
    QPainterPath c;
    c.moveTo(12, 80);
    c.cubicTo(60, 80, 60, 16, 84, 16);
    p.drawPath(c);
  } else if (n.contains("linear")) {
    p.drawLine(QPointF(12, 80), QPointF(84, 16));
  } else if (n.contains("shapes-000")) {
    // Takes the one character after the ten of "shapes-000", so "shapes-0003" gives 3. A missing
    // character or a non-digit gives 0, which ends in the default ellipse.
    const int k = n.mid(n.indexOf("shapes-000") + 10, 1).toInt();
    switch (k) {
      case 1: {
        QPainterPath s;
        s.moveTo(12, 60);
        s.cubicTo(30, 10, 50, 90, 84, 36);
        p.drawPath(s);
        break;
      }
      case 2:
        p.drawLine(QPointF(14, 82), QPointF(82, 14));
        break;
      case 3:
        p.drawRect(QRectF(20, 20, 56, 56));
        break;
      case 4:
        p.drawRect(QRectF(10, 28, 76, 40));
        break;
      case 5:
        p.drawEllipse(QRectF(20, 20, 56, 56));
        break;
      default:
        p.drawEllipse(QRectF(10, 28, 76, 40));
        break;
    }
  }
}

}  // namespace

QImage screenImage(const QString &name) {
  static QHash<QString, QImage> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return *it;
  QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  {
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p, name);
  }
  // Nothing drawn: the name is not one of ours.
  bool any = false;
  // Looks at every fourth pixel in both directions first, which settles most filled or thick
  // shapes without reading all 9216 pixels.
  for (int y = 0; y < side && !any; y += 4)
    for (int x = 0; x < side && !any; x += 4) any = qAlpha(img.pixel(x, y)) != 0;
  if (!any) {
    // Thin shapes may fall between the samples; look at every pixel.
    for (int y = 0; y < side && !any; ++y)
      for (int x = 0; x < side && !any; ++x) any = qAlpha(img.pixel(x, y)) != 0;
  }
  if (!any) img = QImage();
  cache.insert(name, img);
  return img;
}

}  // namespace zt
