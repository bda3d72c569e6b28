#pragma once
// The started program with one or more projects open: their screens, a brush
// stroke drawn on a screen's canvas, what the root window shows of it, and
// keys pressed on a screen.

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include "app/DialogsTestSupport.h"
#include "app/MainWindow.h"
#include "document/Document.h"
#include "document/canvas/CanvasWidget.h"

namespace zt::apptest {

struct ProjectScreenApp : DialogApp {
  MainWindow *view(const Document *d) const { return qobject_cast<MainWindow *>(app->viewOf(d)); }
  // A brush stroke across the current drawing, from left to right at y.
  void stroke(Document &d, int y) {
    MainWindow *window = view(&d);
    ASSERT_TRUE(window);
    CanvasWidget *canvas = window->canvas();
    ASSERT_TRUE(canvas);
    QTest::keyClick(window, Qt::Key_B);
    settle();
    dragAcross(canvas, y);
    settle();
  }
  // The pointer pressed, moved and let go across the canvas at y, without
  // waiting for the program.
  static void dragAcross(CanvasWidget *canvas, int y) {
    auto at = [&](double x) { return canvas->view().viewMatrix.map(QPointF(x, y)).toPoint(); };
    QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, at(40));
    for (int x = 45; x <= 280; x += 5) {
      QMouseEvent move(QEvent::MouseMove, QPointF(at(x)), canvas->mapToGlobal(QPointF(at(x))), Qt::NoButton,
                       Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(canvas, &move);
    }
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, at(280));
  }
  // The colour the root window shows at a canvas pixel of the document.
  QRgb shownAt(Document &d, double x, double y) {
    CanvasWidget *canvas = view(&d)->canvas();
    const QPoint p = canvas->view().viewMatrix.map(QPointF(x, y)).toPoint();
    return grabbed(app->root()).pixel(canvas->mapTo(app->root(), p));
  }
  void key(Document &d, Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QTest::keyClick(view(&d), k, m);
    settle(20);
  }
};

}  // namespace zt::apptest
