#pragma once

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <random>

namespace zt::test {

// Antialiased strokes of several widths and colours (one half-transparent)
// on transparency: what a drawing usually holds.
inline QImage lineArt(int width, int height, unsigned seed = 7) {
  QImage img(width, height, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> ux(0, width), uy(0, height), step(-width / 4.0, width / 4.0);
  const QColor colours[] = {QColor(20, 20, 20), QColor(200, 30, 40), QColor(30, 90, 200, 128)};
  for (int i = 0; i < 12; ++i) {
    QPainterPath path;
    QPointF pt(ux(rng), uy(rng));
    path.moveTo(pt);
    path.cubicTo(pt + QPointF(step(rng), step(rng)), pt + QPointF(step(rng), step(rng)),
                 pt + QPointF(step(rng), step(rng)));
    p.setPen(QPen(colours[i % 3], 1 + i % 6, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(path);
  }
  return img;
}

// Every pixel different, every alpha present: exercises the row filters.
inline QImage noise(int width, int height, unsigned seed = 3) {
  QImage img(width, height, QImage::Format_ARGB32_Premultiplied);
  std::mt19937 rng(seed);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int a = int(rng() % 256);
      img.setPixel(x, y, qPremultiply(qRgba(int(rng() % 256), int(rng() % 256), int(rng() % 256), a)));
    }
  return img;
}

// Smooth gradients: content where filtered rows compress better.
inline QImage gradient(int width, int height) {
  QImage img(width, height, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      img.setPixel(
          x, y,
          qPremultiply(qRgba(x * 255 / width, y * 255 / height, (x + y) % 256, 40 + (x * 200) / width)));
  return img;
}

}  // namespace zt::test
