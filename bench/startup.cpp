// Start-up: the program started with scratch settings and no network until
// its home screen has been painted, beside a minimal Qt widget program (this
// bench itself, started with --minimal) started the same way. Both print a
// line at their first paint and quit; the time is spawn to that line.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "BenchSupport.h"

namespace {

// Seconds from each successful run, appended by run() through a reference and read by main() once
// the benchmarks are over.
std::vector<double> g_zeltra, g_minimal;
QString g_self;

class Painted : public QWidget {
 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter(this).fillRect(rect(), QColor(0x22, 0x22, 0x22));
    // Later paints still fill the window but must not queue a second line and exit.
    if (done_) return;
    done_ = true;
    // The zero timer fires from the event loop, so the line is printed only after this paint
    // handler has returned.
    QTimer::singleShot(0, [] {
      std::printf("home screen painted\n");
      // Stdout is a pipe here and so block-buffered: unflushed, the line would arrive only at
      // process exit and shutdown would count as start-up.
      std::fflush(stdout);
      QCoreApplication::exit(0);
    });
  }
  bool done_ = false;
};

int minimalProgram(int argc, char **argv) {
  QApplication app(argc, argv);
  Painted window;
  window.setWindowTitle("Minimal");
  window.showMaximized();
  return app.exec();
}

// Seconds from spawn to the painted line; negative when it never came.
double timeToFirstPaint(const QString &program, const QStringList &arguments) {
  // New for every call, so one run leaves nothing for the next; declared before the process, it
  // also outlives it.
  QTemporaryDir scratch;
  QProcessEnvironment env = zt::bench::programEnvironment(scratch.path());
  env.insert("QT_QPA_PLATFORM", "offscreen");
  QProcess p;
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::SeparateChannels);
  QElapsedTimer clock;
  clock.start();
  p.start(program, arguments);
  QByteArray out;
  double seconds = -1;
  // The second condition still reads output left behind by a program that has already ended.
  while (p.state() != QProcess::NotRunning || p.bytesAvailable() > 0) {
    // Returns as soon as output arrives, so 50 ms is not the timing's resolution; it only bounds
    // the wait so that the 30 s limit gets checked.
    p.waitForReadyRead(50);
    out += p.readAllStandardOutput();
    if (out.contains("home screen painted")) {
      seconds = clock.nsecsElapsed() / 1e9;
      break;
    }
    if (clock.elapsed() > 30000) break;
  }
  // The time is already taken, so a slow exit costs nothing in the figure.
  if (!p.waitForFinished(10000)) p.kill();
  p.waitForFinished(3000);
  return seconds;
}

// One failed start ends the whole benchmark, but times already gathered stay in `out` and still
// enter the median.
void run(benchmark::State &state, const QString &program, const QStringList &arguments,
         std::vector<double> &out) {
  for (auto _ : state) {
    const double s = timeToFirstPaint(program, arguments);
    if (s < 0) {
      state.SkipWithError("no first paint");
      return;
    }
    out.push_back(s);
    state.SetIterationTime(s);
  }
}

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the upper middle
// value: of ten, the sixth smallest.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  // Checked before the QCoreApplication below exists, since minimalProgram() makes its own
  // QApplication and a process may hold only one.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--minimal") == 0) return minimalProgram(argc, argv);
  QCoreApplication app(argc, argv);
  g_self = QCoreApplication::applicationFilePath();
  const QString zeltra = QCoreApplication::applicationDirPath() + "/../zeltra";
  if (!QFileInfo::exists(zeltra)) {
    std::fprintf(stderr, "zeltra not found at %s\n", qPrintable(zeltra));
    return 1;
  }
  benchmark::RegisterBenchmark("startup_minimal_qt",
                               [](benchmark::State &s) { run(s, g_self, {"--minimal"}, g_minimal); })
      ->Iterations(10)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(
      "startup_zeltra_to_home",
      [zeltra](benchmark::State &s) { run(s, zeltra, {"--quit-when-shown"}, g_zeltra); })
      ->Iterations(10)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  zt::bench::initBench(argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const double z = median(g_zeltra), m = median(g_minimal);
  std::printf("figure: startup_to_home = %.3f s\n", z);
  // Medians of 0.6 s and 0.2 s print 3.00 x; with no minimal times the median is 0 and the ratio
  // prints as 0.00.
  std::printf("figure: startup_vs_minimal_qt = %.2f x\n", m > 0 ? z / m : 0.0);
  return 0;
}
