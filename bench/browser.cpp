// The project browser over one folder of 200 projects (three drawing layers
// each, 1920 x 1080): the first listing with no picture cached (every
// picture composed), a second listing that reads the cache, and beside them
// decoding the 200 first drawings at picture size alone. Every project
// folder is hashed before and after: listing must change none of them.
#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

#include "BenchSupport.h"
#include "app/dialogs/ProjectBrowser.h"
#include "paint/Thumbnails.h"
#include "utils/ImageExtensions.h"
#include "utils/Png.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

using namespace zt;

namespace {

constexpr int kProjects = 200;
constexpr int W = 1920, H = 1080;

void writeFile(const QString &path, const QByteArray &bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  f.open(QIODevice::WriteOnly | QIODevice::Truncate);
  f.write(bytes);
}

// A mostly transparent drawing with one filled shape, so the folder stays
// small on disk while each file still decodes at full size.
QByteArray drawing(int seed) {
  QImage img(W, H, QImage::Format_ARGB32_Premultiplied);
  img.fill(0);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor::fromHsv(seed * 37 % 360, 200, 220));
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPointF(300 + seed * 7 % 1300, 300 + seed * 13 % 500), 180, 140);
  p.end();
  return encodePng(img);
}

void makeProjects(const QString &folder) {
  const QByteArray layers[3] = {drawing(1), drawing(2), drawing(3)};
  for (int i = 0; i < kProjects; ++i) {
    const QString dir = folder + QStringLiteral("/Shot %1.zt").arg(i, 3, 10, QLatin1Char('0'));
    writeFile(dir + "/data.txt",
              "appVersion:2.12\nosVersion:bench\ncanvasWidth:1920\ncanvasHeight:1080\n"
              "framesPerSecond:24.0\nbackgroundColor:4294967295\n");
    writeFile(dir + "/camera.txt", "cameraWidth:1920\ncameraHeight:1080\n-1:0,0,100,0");
    for (int l = 0; l < 3; ++l) {
      const QString layer = dir + "/" + padNumber(l, 4);
      writeFile(layer + "/layerData.txt", QByteArray("layerName:L\nlayerOpacity:") + (l == 2 ? "60" : "100") +
                                              "\nlayerBlendMode:" + (l == 2 ? "Multiply" : "Normal") +
                                              "\nlayerClippingMask:" + (l == 2 ? "true" : "false") +
                                              "\nlayerLocked:false\n0000:0001:1:\n");
      writeFile(layer + "/0000.png", layers[l]);
    }
  }
}

QByteArray hashFolder(const QString &folder) {
  QCryptographicHash h(QCryptographicHash::Sha256);
  QStringList paths;
  QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) paths << it.next();
  paths.sort();
  for (const QString &p : paths) {
    const QFileInfo info(p);
    h.addData(p.toUtf8());
    h.addData(QByteArray::number(info.lastModified().toMSecsSinceEpoch()));
    if (info.isFile()) {
      QFile f(p);
      f.open(QIODevice::ReadOnly);
      h.addData(f.readAll());
    }
  }
  return h.result();
}

// Seconds from making a browser to every picture shown.
double listOnce() {
  QElapsedTimer t;
  t.start();
  auto browser = ProjectBrowser::create(nullptr);
  while (!(browser->setupDone && browser->busy == 0))
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  const double s = t.nsecsElapsed() / 1e9;
  // The cache files are written in the background; let them land.
  while (!savingEmpty()) QTest::qWait(5);
  return s;
}

}  // namespace

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir scratch;
  qputenv("APPDATA", (scratch.path() + "/appdata").toUtf8());
  qputenv("LOCALAPPDATA", (scratch.path() + "/local").toUtf8());
  QApplication app(argc, argv);
  zt::bench::initBench(argc, argv);
  getTempDirectory();
  getLibrary();
  const QString folder = scratch.path() + "/projects";
  makeProjects(folder);
  qint64 bytes = 0;
  for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
    bytes += QFileInfo(it.next()).size();
  std::printf("generated %d projects, %.1f MB on disk\n", kProjects, bytes / 1e6);

  QStringList projects = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  std::vector<QByteArray> before;
  for (const QString &p : projects) before.push_back(hashFolder(folder + "/" + p));

  savePrefsNow({{"importcurrentFolder", PrefValue(folder)}, {"importsort", PrefValue(false)}});
  // Cold: nothing cached.
  deleteFileOrDirSync(combinePath(libraryFolder(), "thumbnails"));
  const double cold = listOnce();
  const double warm = listOnce();

  // The reference: the first drawing of each project decoded at picture size,
  // one after another, as the browser decodes each drawing.
  QElapsedTimer t;
  t.start();
  for (const QString &p : projects) {
    const QImage img = Thumbnails::decodeAtSize(folder + "/" + p + "/0000/0000.png", 50, 28);
    benchmark::DoNotOptimize(img.constBits());
  }
  const double decode = t.nsecsElapsed() / 1e9;

  int changed = 0;
  for (int i = 0; i < projects.size(); ++i)
    changed += hashFolder(folder + "/" + projects[i]) != before[size_t(i)];

  std::printf("figure: browser_cold = %.3f s\n", cold);
  std::printf("figure: browser_warm = %.3f s\n", warm);
  std::printf("figure: decode_first_drawings_50px = %.3f s\n", decode);
  std::printf("figure: browser_cold_vs_decode = %.2f x\n", decode > 0 ? cold / decode : 0.0);
  std::printf("figure: browser_warm_vs_decode = %.2f x\n", decode > 0 ? warm / decode : 0.0);
  std::printf("figure: project_folders_changed = %d\n", changed);
  return 0;
}
