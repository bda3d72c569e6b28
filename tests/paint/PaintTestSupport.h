#pragma once

#include <QImage>
#include <memory>

#include "TestSupport.h"
#include "paint/BrushShapes.h"
#include "paint/StrokeEngine.h"

namespace zt::test {

// The built-in shapes and aliased circles, made once for all paint tests.
inline const BrushShapes &sharedShapes() {
  static BrushShapes *s = [] {
    auto *b = new BrushShapes;
    b->setupAliasedCircles();
    b->loadbrushes(freshDir("no-custom-brushes"));
    return b;
  }();
  return *s;
}

inline QImage transparentImage(int w, int h) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(0);
  return img;
}

// An engine with a hard round brush, no random rotation and a fixed seed.
struct EngineRig {
  StrokeEngine e;
  std::unique_ptr<Stroke> stroke;
  explicit EngineRig(int w = 256, int h = 256) {
    e.setShapes(&sharedShapes());
    e.setCanvasSize(w, h);
    e.seed(1);
    e.brushType = 1;
    e.randomizeRotation = false;
  }
  void start(double x, double y, double p = 1, Paint paint = Paint{}) {
    stroke = e.makeStroke(paint);
    e.startStroke(stroke.get(), x, y, p);
    e.drawMode = true;  // the controller enters draw mode right after the first move
  }
};

}  // namespace zt::test
