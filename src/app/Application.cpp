#include "app/Application.h"

#include <QApplication>
#include <QMainWindow>
#include <QPalette>

namespace zt {

int runApplication(int argc, char **argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Zeltra");
  QMainWindow window;
  window.setWindowTitle("Zeltra");
  QPalette pal = window.palette();
  pal.setColor(QPalette::Window, QColor::fromRgba(0xFF222222));
  window.setPalette(pal);
  window.setAutoFillBackground(true);
  window.resize(1280, 800);
  window.show();
  return app.exec();
}

}  // namespace zt
