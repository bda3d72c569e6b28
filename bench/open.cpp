// Opening a project: the real program, started on a 240 x 5 project of
// 1920 x 1080 drawings, until the document screen has painted the canvas;
// beside it, reading every PNG of the project and decoding frame 1's five.
// In turn with each open of the large project, one of a project of the same
// canvas and layers with a single drawing each: what the open does that
// grows with the project shows as the difference. Then, in turn, a project
// of one drawing and a cycle of it held a million frames (one loop a frame,
// each shifted), one of one drawing held a million frames, and one of one
// drawing held a frame: what grows with the frames a drawing covers shows
// as the ratios.

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

#include "BenchProject.h"
#include "BenchSupport.h"
#include "utils/Png.h"

using namespace zt;

namespace {

// Line art: a few strokes that move with the drawing's number.
QImage lineArt(int layer, int drawing) {
  QImage img(1920, 1080, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(20, 20, 20), 4 + layer, Qt::SolidLine, Qt::RoundCap));
  const double t = drawing * 0.05 + layer;
  for (int i = 0; i < 12; ++i) {
    const double a = t + i * 0.5;
    p.drawLine(QPointF(960 + 400 * std::cos(a), 540 + 300 * std::sin(a)),
               QPointF(960 + 200 * std::cos(a * 1.3), 540 + 150 * std::sin(a * 0.7)));
  }
  p.drawEllipse(QPointF(300 + drawing * 5, 200 + layer * 150), 80, 60);
  return img;
}

QString makeProject(const QString &folder, int layers, int drawings) {
  bench::writeProjectBase(folder);
  for (int l = 1; l <= layers; ++l) {
    const QString dir = folder + QStringLiteral("/%1").arg(l, 4, 10, QLatin1Char('0'));
    QByteArray data =
        "layerName:Layer " + QByteArray::number(l) +
        "\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\nlayerLocked:false\n";
    QDir().mkpath(dir);
    for (int d = 0; d < drawings; ++d) {
      const QString name = QStringLiteral("%1").arg(d, 4, 10, QLatin1Char('0'));
      data += name.toLatin1() + ":" + name.toLatin1() + ":1:\n";
      if (!writePngFile(dir + "/" + name + ".png", lineArt(l, d)))
        std::printf("cannot write %s\n", qPrintable(name));
    }
    bench::writeText(dir + "/layerData.txt", data);
  }
  return folder;
}

// One layer: a drawing held one frame, then `tail` (a drawing line's
// length and label) when given.
QString makeLongProject(const QString &folder, qint64 firstLength, const QByteArray &tail) {
  bench::writeProjectBase(folder);
  const QString dir = folder + "/0001";
  QDir().mkpath(dir);
  QByteArray data =
      "layerName:Layer 1\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\nlayerLocked:false\n"
      "0000:" +
      QByteArray::number(firstLength) + ":1:\n";
  if (!writePngFile(dir + "/0000.png", lineArt(1, 0))) std::printf("cannot write 0000.png\n");
  if (!tail.isEmpty()) {
    data += "0001:" + tail + "\n";
    QImage none(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    none.fill(Qt::transparent);
    if (!writePngFile(dir + "/0001.png", none)) std::printf("cannot write 0001.png\n");
  }
  bench::writeText(dir + "/layerData.txt", data);
  return folder;
}

}  // namespace

int main(int argc, char **argv) {
  bench::initBench(argc, argv);
  QCoreApplication app(argc, argv);
  QTemporaryDir scratch;
  const QString project = makeProject(scratch.path() + "/Open.zt", 5, 240);
  const QString program = QCoreApplication::applicationDirPath() + "/../zeltra";

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("APPDATA", scratch.path() + "/settings");
  env.insert("LOCALAPPDATA", scratch.path() + "/local");
  const QString small = makeProject(scratch.path() + "/Small.zt", 5, 1);
  // Seconds from the start to the first frame on the screen; -1 when it
  // never came.
  auto firstFrame = [&](const QString &folder) {
    QProcess p;
    p.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    p.start(program, {folder, "--first-frame"});
    bool seen = false;
    while (!seen && p.waitForReadyRead(60000)) seen = p.readAllStandardOutput().contains("first-frame");
    const double s = double(clock.nsecsElapsed()) / 1e9;
    if (!p.waitForFinished(20000)) p.kill();
    return seen ? s : -1.0;
  };
  std::vector<double> opens, smallOpens, differences;
  for (int i = 0; i < 5; ++i) {
    const double s = firstFrame(project);
    const double one = firstFrame(small);
    if (s < 0 || one < 0) {
      std::printf("the program did not show its first frame\n");
      return 1;
    }
    opens.push_back(s);
    smallOpens.push_back(one);
    differences.push_back(s - one);
    std::printf("open %d: %.3f s (one drawing a layer: %.3f s)\n", i + 1, s, one);
  }

  // Reading every PNG from disk, then decoding the five drawings of frame 1.
  QElapsedTimer clock;
  clock.start();
  qint64 bytes = 0;
  QDirIterator it(project, {"*.png"}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile f(it.next());
    if (f.open(QIODevice::ReadOnly)) bytes += f.readAll().size();
  }
  for (int l = 1; l <= 5; ++l) {
    QFile f(project + QStringLiteral("/%1/0000.png").arg(l, 4, 10, QLatin1Char('0')));
    if (f.open(QIODevice::ReadOnly)) (void)decodePng(f.readAll());
  }
  const double read = double(clock.nsecsElapsed()) / 1e9;
  std::printf("read %lld bytes and decoded frame 1: %.3f s\n", (long long)bytes, read);
  // The frames a drawing covers: a million-frame cycle, a million-frame
  // hold and a one-frame drawing, in turn.
  const QString cycle =
      makeLongProject(scratch.path() + "/Cycle.zt", 1, "1000000:0:CYCLE 1 1 0 100 FORWARD");
  const QString held = makeLongProject(scratch.path() + "/Held.zt", 1000000, {});
  const QString one = makeLongProject(scratch.path() + "/One.zt", 1, {});
  std::vector<double> cycles, helds, ones;
  for (int i = 0; i < 5; ++i) {
    const double c = firstFrame(cycle), h = firstFrame(held), o = firstFrame(one);
    if (c < 0 || h < 0 || o < 0) {
      std::printf("the program did not show its first frame\n");
      return 1;
    }
    cycles.push_back(c);
    helds.push_back(h);
    ones.push_back(o);
    std::printf("open %d: million-frame cycle %.3f s, million-frame hold %.3f s, one frame %.3f s\n", i + 1, c,
                h, o);
  }
  const double oneOpen = std::max(1e-6, bench::percentile(ones, 0.5));

  const double open = bench::percentile(opens, 0.5);
  std::printf("figure: open_to_first_frame = %.3f s\n", open);
  std::printf("figure: open_vs_read = %.2f x\n", read > 0 ? open / read : 0.0);
  std::printf("figure: open_large_minus_small = %.3f s\n", bench::percentile(differences, 0.5));
  std::printf("figure: open_large_vs_small = %.2f x\n",
              open / std::max(1e-6, bench::percentile(smallOpens, 0.5)));
  std::printf("figure: open_million_frame_cycle_vs_one_frame = %.2f x\n",
              bench::percentile(cycles, 0.5) / oneOpen);
  std::printf("figure: open_million_frame_hold_vs_one_frame = %.2f x\n", bench::percentile(helds, 0.5) / oneOpen);
  return 0;
}
