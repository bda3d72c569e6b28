// Controls: pointer event to painted look, p99 over 500 runs each.
//  - an XoButton press until the pressed look is painted;
//  - a TextSlider drag step until the field is painted inside a snapshot-drawn
//    panel (a new picture of the panel);
//  - swapViews in a column of 60 layer rows until the column shows the new
//    order (the rows that moved are repainted, the others stay).
// Each is also given as a ratio to a plain full repaint of the same view, and
// to the 4 ms goal.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <map>
#include <memory>
#include <vector>

#include "BenchSupport.h"
#include "controls/Containers.h"
#include "controls/RasterizedWidget.h"
#include "controls/TextSlider.h"
#include "controls/XoButton.h"
#include "controls/XoTextbox.h"

using namespace zt;

namespace {

std::map<std::string, double> results;
constexpr int kRuns = 500;

TextSlider::Options sliderOptions() {
  TextSlider::Options o;
  o.max = 100;
  o.suffix = QString("%");
  return o;
}

void send(QWidget *w, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
  QMouseEvent e(type, at, w->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

double msSince(const QElapsedTimer &t) {
  return double(t.nsecsElapsed()) / 1e6;
}

// The median of plain repaints of a view, the reference of the ratios.
double repaintMs(QWidget *w) {
  return bench::medianMs([w] { w->repaint(); }, 101);
}

QWidget *makeWindow(QSize size) {
  auto *w = new QWidget;
  w->resize(size);
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, QColor::fromRgba(kit::windowColor));
  w->setPalette(pal);
  w->setAutoFillBackground(true);
  return w;
}

void BM_ButtonPressToPressedLook(benchmark::State &state) {
  std::unique_ptr<QWidget> window(makeWindow(QSize(400, 200)));
  auto *l = new QVBoxLayout(window.get());
  XoButton button("Okay");
  button.width = 160;
  button.height = 40;
  l->addWidget(button.widget);
  window->show();
  QApplication::processEvents();
  std::vector<double> t;
  for (auto _ : state) {
    for (int i = 0; i < kRuns; ++i) {
      QElapsedTimer e;
      e.start();
      send(button.widget, QEvent::MouseButtonPress, {20, 20}, Qt::LeftButton);
      button.widget->repaint();
      t.push_back(msSince(e));
      if (!button.pressedShown) state.SkipWithError("pressed look not painted");
      send(button.widget, QEvent::MouseButtonRelease, {20, 20}, Qt::NoButton);
      button.widget->repaint();
    }
  }
  results["button_p99"] = bench::percentile(t, 0.99);
  results["button_p50"] = bench::percentile(t, 0.5);
  results["button_ref"] = repaintMs(button.widget);
}
BENCHMARK(BM_ButtonPressToPressedLook)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_TextSliderDragStepToPicture(benchmark::State &state) {
  std::unique_ptr<QWidget> window(makeWindow(QSize(400, 300)));
  auto *panel = new QWidget;
  auto *column = new QVBoxLayout(panel);
  // A tool-options panel drawn through one picture.
  std::vector<std::unique_ptr<TextSlider>> fields;
  for (int i = 0; i < 6; ++i) {
    auto f = std::make_unique<TextSlider>(sliderOptions());
    f->width = 200;
    f->height = 31;
    column->addWidget(f->widget);
    fields.push_back(std::move(f));
  }
  auto *outer = new RasterizedWidget(panel, window.get());
  outer->resize(300, 280);
  window->show();
  QApplication::processEvents();
  TextSlider &field = *fields[2];
  field.setValue(50);
  QWidget *box = field.widget->box;
  send(box, QEvent::MouseButtonPress, {100, 15}, Qt::LeftButton);
  std::vector<double> t;
  for (auto _ : state) {
    for (int i = 0; i < kRuns; ++i) {
      const double x = 100 + ((i % 2) ? 9 + 2 * field.pixelsPerStep : -(9 + 2 * field.pixelsPerStep));
      const qint64 before = field.value;
      const int picturesBefore = outer->pictures;
      QElapsedTimer e;
      e.start();
      send(box, QEvent::MouseMove, {x, 15}, Qt::LeftButton);
      QApplication::processEvents();  // the panel's picture request for this frame
      outer->repaint();
      t.push_back(msSince(e));
      if (field.value == before || outer->pictures == picturesBefore) state.SkipWithError("no step painted");
    }
  }
  send(box, QEvent::MouseButtonRelease, {100, 15}, Qt::NoButton);
  results["slider_p99"] = bench::percentile(t, 0.99);
  results["slider_p50"] = bench::percentile(t, 0.5);
  results["slider_ref"] = repaintMs(outer);
}
BENCHMARK(BM_TextSliderDragStepToPicture)->Iterations(1)->Unit(benchmark::kMillisecond);

// One layer row: handle, name, opacity field, as the layer list builds them.
struct Row {
  LinearLayout layout;
  XoButton handle{"="};
  XoTextbox name;
  TextSlider opacity{sliderOptions()};
  explicit Row(int i) {
    handle.width = 30;
    handle.height = 29;
    name.width = 140;
    name.height = 29;
    name.setText(QString("Layer %1").arg(i));
    opacity.width = 112;
    opacity.height = 29;
    opacity.setValue(100);
    layout.height = 32;
    layout.addView(handle.widget);
    layout.addView(name.widget);
    layout.addView(opacity.widget);
  }
};

// Counts the paints a view gets.
struct PaintCounter : QObject {
  int paints = 0;
  bool eventFilter(QObject *, QEvent *e) override {
    paints += e->type() == QEvent::Paint;
    return false;
  }
};

void BM_SwapViewsInSixtyRows(benchmark::State &state) {
  std::unique_ptr<QWidget> window(makeWindow(QSize(400, 60 * 32 + 20)));
  LinearLayout column;
  column.horizontal = false;
  column.widget->setParent(window.get());
  std::vector<std::unique_ptr<Row>> rows;
  for (int i = 0; i < 60; ++i) {
    rows.push_back(std::make_unique<Row>(i));
    column.addView(rows.back()->layout.widget);
  }
  window->show();
  column.widget->resize(300, 60 * 32);
  QApplication::processEvents();
  std::vector<double> t;
  for (auto _ : state) {
    for (int i = 0; i < kRuns; ++i) {
      QWidget *a = rows[i % 60]->layout.widget;
      QWidget *b = rows[(i * 7 + 13) % 60]->layout.widget;
      if (a == b) b = rows[(i + 1) % 60]->layout.widget;
      PaintCounter counter;
      a->installEventFilter(&counter);
      const int yBefore = a->y();
      QElapsedTimer e;
      e.start();
      column.swapViews(a, b);
      // The moved rows are painted where they were and where they are now.
      QApplication::processEvents();
      t.push_back(msSince(e));
      a->removeEventFilter(&counter);
      if (a->y() == yBefore || counter.paints == 0) state.SkipWithError("moved row not repainted");
    }
  }
  results["swap_p99"] = bench::percentile(t, 0.99);
  results["swap_p50"] = bench::percentile(t, 0.5);
  results["swap_ref"] = repaintMs(column.widget);
}
BENCHMARK(BM_SwapViewsInSixtyRows)->Iterations(1)->Unit(benchmark::kMillisecond);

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
  const auto line = [](const char *name, const std::string &key) {
    const double p99 = results[key + "_p99"], ref = results[key + "_ref"];
    std::printf("figure: %s_p50 = %.2f ms\n", name, results[key + "_p50"]);
    std::printf("figure: %s_p99 = %.2f ms\n", name, p99);
    std::printf("figure: %s_p99_vs_plain_repaint = %.2f x\n", name, ref > 0 ? p99 / ref : 0);
    std::printf("figure: %s_p99_vs_4ms_goal = %.2f x\n", name, p99 / 4.0);
  };
  line("button_press_to_pressed_look", "button");
  line("textslider_drag_step_to_picture", "slider");
  line("swapviews_60_rows_to_repaint", "swap");
  return 0;
}
