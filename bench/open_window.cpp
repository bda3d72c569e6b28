// Opening a project through the real window: the program started on a
// project under a virtual X server, until the project's first frame is on
// the server's screen (read from the screen itself, not from the program).
// The large project holds many full-HD colour drawings of noise that PNG
// cannot shrink much; in turn with each of its opens, one of a project of
// the same canvas and layers with a single drawing each, and one of a
// project of a single drawing. Both show the same frame 1, so what the open
// does that grows with the project shows as the difference.
//
//   bench_open_window [--layers L] [--drawings D] [--runs N] [--keep DIR] [--copies] [--cold]
//
// By default 6 layers of 400 drawings (2,401 with the background), most of
// them hard links to a few. --copies makes every drawing a file of its own
// (about 5 GB), --keep makes the projects in DIR (or reuses them when they
// are there) instead of a scratch folder, and --cold drops each project's
// files from the page cache before each measured open.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <cstdio>
#include <cstring>
#include <optional>

#include "BenchProject.h"
#include "BenchSupport.h"
#include "ChildProcess.h"
#include "utils/Png.h"

using namespace zt;

namespace {

// Frame 1's mark, drawn on the top layer's first drawing of every project.
constexpr QRgb kMark = 0xFFFF00FF;
const QRect kMarkRect(760, 390, 400, 300);

// A colour drawing: a gradient with a few bits of noise over most of the
// canvas, the rest transparent; about 1.8 MB as a PNG.
QImage noiseDrawing(int layer, int drawing) {
  QImage img(1920, 1080, QImage::Format_ARGB32);
  QRandomGenerator rng(quint32(layer * 100003 + drawing));
  const int edge = 1920 * (6 + (drawing + layer) % 3) / 10;
  for (int y = 0; y < img.height(); ++y) {
    auto *row = reinterpret_cast<QRgb *>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      if (x > edge) {
        row[x] = 0;
        continue;
      }
      const quint32 n = rng.generate();
      const int r = ((x / 8 + layer * 40) & 0xFC) | (n & 0x03);
      const int g = ((y / 5 + drawing) & 0xFC) | ((n >> 8) & 0x03);
      const int b = (((x + y) / 12) & 0xFC) | ((n >> 16) & 0x03);
      row[x] = qRgba(r, g, b, 255);
    }
  }
  return img;
}

// A project of `layers` layers over the white background, each of
// `drawings` drawings. Only a few distinct drawings are encoded; the rest
// are hard links to them, or whole copies with `copies` (the project then
// takes as much disk and page cache as one of that many drawings). The open
// costs the same a file either way: what it does a drawing is by name.
bool makeProject(const QString &folder, int layers, int drawings, bool copies) {
  if (QFile::exists(folder + "/data.txt")) return true;
  bench::writeProjectBase(folder);
  constexpr int kDistinct = 6;
  for (int l = 1; l <= layers; ++l) {
    const QString dir = folder + QStringLiteral("/%1").arg(l, 4, 10, QLatin1Char('0'));
    QDir().mkpath(dir);
    QByteArray data =
        "layerName:Layer " + QByteArray::number(l) +
        "\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\nlayerLocked:false\n";
    for (int d = 0; d < drawings; ++d) {
      const QString name = QStringLiteral("%1").arg(d, 4, 10, QLatin1Char('0'));
      data += name.toLatin1() + ":" + name.toLatin1() + ":1:\n";
      const QString file = dir + "/" + name + ".png";
      if (d < kDistinct) {
        QImage img = noiseDrawing(l, d);
        if (d == 0 && l == layers)
          for (int y = kMarkRect.top(); y <= kMarkRect.bottom(); ++y)
            std::fill_n(reinterpret_cast<QRgb *>(img.scanLine(y)) + kMarkRect.left(), kMarkRect.width(),
                        kMark);
        if (!writePngFile(file, img)) return false;
      } else {
        const QString from =
            dir + QStringLiteral("/%1.png").arg(1 + d % (kDistinct - 1), 4, 10, QLatin1Char('0'));
        if (!(copies ? QFile::copy(from, file)
                     : ::link(QFile::encodeName(from).constData(), QFile::encodeName(file).constData()) == 0))
          return false;
      }
    }
    bench::writeText(dir + "/layerData.txt", data);
  }
  return true;
}

// A virtual X server whose screen is kept in a file.
struct Server {
  test::ChildProcess xvfb;
  QTemporaryDir screenDir;
  QString display;

  bool start() {
    xvfb.setProgram(QStandardPaths::findExecutable("Xvfb"));
    xvfb.setArguments(
        {"-displayfd", "1", "-screen", "0", "1400x900x24", "-nolisten", "tcp", "-fbdir", screenDir.path()});
    xvfb.setStandardErrorFile(screenDir.filePath("xvfb.log"));
    xvfb.start();
    if (!xvfb.waitForStarted(60000)) return false;
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    while (!out.contains('\n') && xvfb.state() == QProcess::Running && clock.elapsed() < 60000) {
      xvfb.waitForReadyRead(200);
      out += xvfb.readAllStandardOutput();
    }
    bool ok = false;
    const int number = out.left(out.indexOf('\n')).trimmed().toInt(&ok);
    display = ":" + QString::number(number);
    return ok;
  }
  // How many pixels of the screen show the mark (-1 when the screen file
  // cannot be read).
  int markPixels() const {
    QFile f(screenDir.filePath("Xvfb_screen0"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray xwd = f.readAll();
    if (xwd.size() < 100) return -1;
    auto field = [&](int i) { return qFromBigEndian<quint32>(xwd.constData() + 4 * i); };
    const quint32 headerSize = field(0), height = field(5), bytesPerLine = field(12), colours = field(19);
    const qint64 offset = qint64(headerSize) + qint64(colours) * 12;
    if (field(11) != 32 || offset + qint64(bytesPerLine) * height > xwd.size()) return -1;
    int count = 0;
    const quint32 want = kMark & 0xFFFFFF;
    for (quint32 y = 0; y < height; ++y) {
      const char *row = xwd.constData() + offset + qint64(y) * bytesPerLine;
      for (quint32 x = 0; x < bytesPerLine / 4; ++x)
        count += (qFromLittleEndian<quint32>(row + 4 * x) & 0xFFFFFF) == want;
    }
    return count;
  }
};

// Seconds from the start of the program on `project` to its first frame on
// the screen; nullopt when it never came.
std::optional<double> firstFrameOnScreen(Server &x, const QString &project) {
  QTemporaryDir scratch;
  QProcessEnvironment env = bench::programEnvironment(scratch.path());
  env.insert("DISPLAY", x.display);
  env.insert("QT_QPA_PLATFORM", "xcb");
  test::ChildProcess p;
  p.setProcessEnvironment(env);
  p.setStandardOutputFile(QProcess::nullDevice());
  p.setStandardErrorFile(QProcess::nullDevice());
  const QString program = QCoreApplication::applicationDirPath() + "/../zeltra";
  // The mark is off the screen before the program starts.
  if (x.markPixels() > 0) return std::nullopt;
  QElapsedTimer clock;
  clock.start();
  p.start(program, {project});
  std::optional<double> seconds;
  // A quarter of the mark's pixels at the least size the canvas is shown at.
  while (clock.elapsed() < 120000 && p.state() != QProcess::NotRunning) {
    if (x.markPixels() > kMarkRect.width() * kMarkRect.height() / 64) {
      seconds = double(clock.nsecsElapsed()) / 1e9;
      break;
    }
    QThread::usleep(2000);
  }
  test::ChildProcess::stop(p);
  // The next start finds the screen as this one did.
  while (clock.elapsed() < 140000 && x.markPixels() > 0) QThread::usleep(10000);
  return seconds;
}

// Drops the folder's files from the page cache (--cold): the next open reads
// them from the disk. Only these files, not the whole machine's cache.
void evict(const QString &folder) {
  for (const QFileInfo &i : QDir(folder).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
    if (i.isDir()) {
      evict(i.filePath());
      continue;
    }
    const int fd = ::open(QFile::encodeName(i.filePath()).constData(), O_RDONLY);
    if (fd < 0) continue;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

// Whether the file was counted already; notes it.
bool countedBefore(QSet<QPair<quint64, quint64>> &seen, quint64 dev, quint64 ino) {
  const QPair<quint64, quint64> key(dev, ino);
  if (seen.contains(key)) return true;
  seen.insert(key);
  return false;
}

// The bytes on disk (a file of several names counted once) and the drawings
// (PNG files) below the folder.
std::pair<qint64, int> folderSize(const QString &folder, QSet<QPair<quint64, quint64>> &seen) {
  std::pair<qint64, int> size{0, 0};
  for (const QFileInfo &i : QDir(folder).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
    if (i.isDir()) {
      const auto [bytes, drawings] = folderSize(i.filePath(), seen);
      size.first += bytes;
      size.second += drawings;
      continue;
    }
    struct stat st {};
    if (::stat(QFile::encodeName(i.filePath()).constData(), &st) == 0 &&
        !countedBefore(seen, quint64(st.st_dev), quint64(st.st_ino)))
      size.first += i.size();
    size.second += i.suffix() == "png";
  }
  return size;
}

}  // namespace

int main(int argc, char **argv) {
  bench::initBench(argc, argv);
  QCoreApplication app(argc, argv);
  int layers = 6, drawings = 400, runs = 7;
  QString keep;
  const bool cold = app.arguments().contains("--cold");
  const bool copies = app.arguments().contains("--copies");
  const QStringList args = app.arguments();
  for (int i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "--layers") layers = args[i + 1].toInt();
    if (args[i] == "--drawings") drawings = args[i + 1].toInt();
    if (args[i] == "--runs") runs = args[i + 1].toInt();
    if (args[i] == "--keep") keep = args[i + 1];
  }
  if (QStandardPaths::findExecutable("Xvfb").isEmpty()) {
    std::printf("no Xvfb: nothing measured\n");
    return 0;
  }
  QTemporaryDir scratch;
  const QString root = keep.isEmpty() ? scratch.path() : keep;
  const QString large = root + "/Large.zt", small = root + "/Small.zt", one = root + "/One.zt";
  if (!makeProject(large, layers, drawings, copies) || !makeProject(small, layers, 1, false) ||
      !makeProject(one, 1, 1, false)) {
    std::printf("cannot write the projects\n");
    return 1;
  }
  QSet<QPair<quint64, quint64>> seen;
  const auto [bytes, count] = folderSize(large, seen);
  std::printf("large project: %d drawings, %.2f GB%s\n", count, double(bytes) / 1e9, cold ? ", cold" : "");
  Server x;
  if (!x.start()) {
    std::printf("the X server did not start\n");
    return 1;
  }
  // One start each before the measured ones: the program and the drawings
  // are read from the disk cache in every measured run.
  for (const QString &p : {large, small, one})
    if (!firstFrameOnScreen(x, p)) {
      std::printf("the first frame of %s never showed\n", qPrintable(p));
      return 1;
    }
  std::vector<double> larges, smalls, differences;
  for (int i = 0; i < runs; ++i) {
    auto open = [&](const QString &project) {
      if (cold) evict(project);
      return firstFrameOnScreen(x, project);
    };
    const auto l = open(large);
    const auto s = open(small);
    const auto o = open(one);
    if (!l || !s || !o) {
      std::printf("the first frame never showed\n");
      return 1;
    }
    larges.push_back(*l);
    smalls.push_back(*s);
    differences.push_back(*l - *s);
    std::printf("open %d: large %.3f s, same layers one drawing each %.3f s, one drawing %.3f s\n", i + 1, *l,
                *s, *o);
    std::fflush(stdout);
  }
  const double l = bench::percentile(larges, 0.5), s = bench::percentile(smalls, 0.5);
  std::printf("figure: window_open_to_first_frame = %.3f s\n", l);
  std::printf("figure: window_open_large_minus_small = %.3f s\n", bench::percentile(differences, 0.5));
  std::printf("figure: window_open_large_vs_small = %.2f x\n", l / std::max(1e-6, s));
  return 0;
}
