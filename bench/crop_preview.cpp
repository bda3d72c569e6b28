// The resize or crop/expand dialog on a 4096 x 4096 project: its preview is
// redrawn after each of 200 field changes (a camera-width step in resize
// mode, a canvas-width step in crop/expand mode), timed from the change to
// the painted preview. Reference: one smooth QPainter draw of the full
// picture into the preview's box, as a preview without a reduced copy would
// draw at every change.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QTemporaryDir>
#include <map>
#include <memory>

#include "BenchSupport.h"
#include "document/Document.h"
#include "document/screen/CropResizeDialog.h"

using namespace zt;

namespace {

std::map<std::string, double> results;
constexpr int kChanges = 200;

QImage picture() {
  QImage img(4096, 4096, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&img);
  p.fillRect(img.rect(), Qt::white);
  for (int i = 0; i < 64; ++i)
    p.fillRect(i * 64, (i * 97) % 4000, 48, 96, QColor::fromHsv((i * 37) % 360, 200, 220));
  return img;
}

void BM_PreviewRedrawPerFieldChange(benchmark::State &state) {
  auto doc = std::make_shared<Document>();
  doc->canvasWidth = doc->canvasHeight = 4096;
  doc->cameraWidth = doc->cameraHeight = 4096;
  doc->cropResizeImage = picture();
  const QImage full = doc->cropResizeImage;
  for (auto _ : state) {
    CropResizeDialog dialog(doc, nullptr);
    dialog.show();
    QApplication::processEvents();
    std::vector<double> times;
    for (int i = 0; i < kChanges; ++i) {
      if (i == kChanges / 2) dialog.cropPressed();
      QElapsedTimer t;
      t.start();
      if (i < kChanges / 2)
        dialog.cameraWidthSlider.setAndTrigger(4096 - 10 * (i + 1));
      else
        dialog.widthSlider.setAndTrigger(4096 - 10 * (i - kChanges / 2 + 1));
      dialog.preview->repaint();
      times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    results["p99"] = bench::percentile(times, 0.99);
    results["p50"] = bench::percentile(times, 0.5);
    const QSize box = dialog.preview->size();
    results["ref"] = bench::medianMs(
        [&] {
          QImage target(box, QImage::Format_ARGB32_Premultiplied);
          QPainter p(&target);
          p.setRenderHint(QPainter::SmoothPixmapTransform, true);
          p.drawImage(QRectF(QPointF(0, 0), QSizeF(box)), full);
        },
        21);
  }
}
BENCHMARK(BM_PreviewRedrawPerFieldChange)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  QTemporaryDir settings;
  qputenv("APPDATA", (settings.path() + "/appdata").toUtf8());
  qputenv("LOCALAPPDATA", (settings.path() + "/local").toUtf8());
  qputenv("QT_QPA_PLATFORM", "offscreen");
  bench::pinToOneCore();
  QApplication app(argc, argv);
  bench::initBench(argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double p99 = results["p99"], ref = results["ref"];
  std::printf("figure: crop_preview_redraw_p50 = %.2f ms\n", results["p50"]);
  std::printf("figure: crop_preview_redraw_p99 = %.2f ms\n", p99);
  std::printf("figure: crop_preview_full_picture_draw = %.2f ms\n", ref);
  std::printf("figure: crop_preview_redraw_p99_vs_full_picture_draw = %.2f x\n", ref > 0 ? p99 / ref : 0);
  std::printf("figure: crop_preview_redraw_p99_vs_16ms_goal = %.2f x\n", p99 / 16.0);
  return 0;
}
