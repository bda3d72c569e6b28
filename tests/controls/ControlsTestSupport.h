#pragma once

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QWidget>

namespace zt::test {

// A plain window in the interface's background colour to show controls in.
inline QWidget *makeHost(QSize size = QSize(400, 300)) {
  auto *host = new QWidget;
  QPalette pal = host->palette();
  pal.setColor(QPalette::Window, QColor::fromRgba(0xFF222222));
  host->setPalette(pal);
  host->setAutoFillBackground(true);
  host->resize(size);
  return host;
}

inline void showAndWait(QWidget *w) {
  w->show();
  (void)QTest::qWaitForWindowExposed(w);
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Lets at least `ms` pass while events are handled, then handles whatever
// fell due meanwhile (timers and what they post), however late a busy
// machine let the wait end: a timer due within `ms` has always fired.
inline void pump(int ms = 30) {
  QTest::qWait(ms);
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// The colour at a point of a widget as the screen shows it.
inline QRgb pixelAt(QWidget *w, QPoint p) {
  const QImage img = w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  const qreal dpr = img.devicePixelRatio();
  return img.pixel(int(p.x() * dpr), int(p.y() * dpr));
}

inline bool near(QRgb a, QRgb b, int tolerance = 2) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

}  // namespace zt::test
