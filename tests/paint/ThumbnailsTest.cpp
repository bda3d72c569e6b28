// The picture of a project's first frame: its place in the 50 x 50 square,
// the layers' opacity, blend modes and clipping groups, the failures that
// give a transparent picture, and a folder of an earlier format that is
// composed without being touched.

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>
#include <sys/stat.h>

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFileInfo>
#include <optional>

#include "TestFiles.h"
#include "TestSupport.h"
#include "paint/Thumbnails.h"
#include "utils/Utils.h"

namespace thumbnails_test {

using namespace zt;

namespace {

struct Layer {
  std::optional<int> opacity = 100;  // none: no "layerOpacity" line
  QString mode = "Normal";
  bool clipped = false;
  bool sound = false;
  QImage drawing;  // null: no drawing file
};

QImage filled(int w, int h, QColor c, QRect area = {}) {
  QImage img(w, h, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  if (area.isNull()) area = img.rect();
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) img.setPixelColor(x, y, c);
  return img;
}

QString writeProject(const QString &folder, int w, int h, QRgb background, const std::vector<Layer> &layers) {
  test::put(folder + "/data.txt", QStringLiteral("appVersion:2.12\ncanvasWidth:%1\ncanvasHeight:%2\n"
                                                 "framesPerSecond:12\nbackgroundColor:%3\n")
                                      .arg(w)
                                      .arg(h)
                                      .arg(background)
                                      .toUtf8());
  for (size_t i = 0; i < layers.size(); ++i) {
    const Layer &l = layers[i];
    const QString dir = folder + "/" + padNumber(qint64(i), 4);
    QByteArray text = "layerName:L\n";
    if (l.opacity) text += "layerOpacity:" + QByteArray::number(*l.opacity) + "\n";
    text +=
        "layerBlendMode:" + l.mode.toUtf8() + "\nlayerClippingMask:" + (l.clipped ? "true" : "false") + "\n";
    if (l.sound) text += "audio:tone.wav\n";
    text += "0000:0001:1:\n";
    test::put(dir + "/layerData.txt", text);
    if (!l.drawing.isNull()) l.drawing.save(dir + "/0000.png");
  }
  return folder;
}

QImage straight(const QImage &img) {
  return img.convertToFormat(QImage::Format_ARGB32);
}

// The bounding box of the pixels with any alpha.
QRect opaqueBox(const QImage &img) {
  const QImage s = straight(img);
  QRect box;
  for (int y = 0; y < s.height(); ++y)
    for (int x = 0; x < s.width(); ++x)
      if (qAlpha(s.pixel(x, y)) > 0) box |= QRect(x, y, 1, 1);
  return box;
}

QByteArray folderHash(const QString &folder) {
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
    if (info.isFile()) h.addData(test::read(p));
  }
  return h.result();
}

}  // namespace

TEST(Thumbnails, ThePictureKeepsTheCanvasAspectCentredInTheSquare) {
  struct Case {
    int w, h;
    QRect picture;
  } cases[] = {
      {1920, 1080, QRect(0, 11, 50, 28)},
      {1080, 1920, QRect(11, 0, 28, 50)},
      {640, 640, QRect(0, 0, 50, 50)},
      // 50 / 3 = 16.67 is cut to 16, centred at 17.
      {300, 100, QRect(0, 17, 50, 16)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(QStringLiteral("%1 x %2").arg(c.w).arg(c.h).toStdString());
    const QString dir = writeProject(test::freshDir("thumbaspect") + "/p.zt", c.w, c.h, 0xFFFF0000u, {});
    const QImage t = straight(Thumbnails::compose(dir, 50, 50, false));
    ASSERT_EQ(t.size(), QSize(50, 50));
    EXPECT_EQ(opaqueBox(t), c.picture);
    // A one-pixel outline in 0xFF333334 around the background colour.
    EXPECT_EQ(t.pixel(c.picture.left(), c.picture.center().y()), 0xFF333334u);
    EXPECT_EQ(t.pixel(c.picture.right(), c.picture.center().y()), 0xFF333334u);
    EXPECT_EQ(t.pixel(c.picture.center()), 0xFFFF0000u);
  }
}

TEST(Thumbnails, LayerOpacityBecomesAlpha) {
  struct Case {
    std::optional<int> opacity;
    int alpha;
  } cases[] = {{50, 127}, {70, 179}, {100, 255}, {0, 0}, {std::nullopt, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.opacity ? c.opacity.value() : -1);
    Layer white;
    white.opacity = c.opacity;
    white.drawing = filled(100, 100, Qt::white);
    const QString dir = writeProject(test::freshDir("thumbalpha") + "/p.zt", 100, 100, 0, {white});
    const QImage t = straight(Thumbnails::compose(dir, 50, 50, false));
    EXPECT_EQ(qAlpha(t.pixel(25, 25)), c.alpha);
  }
}

TEST(Thumbnails, ClippingGroupsAmongTheCountedLayers) {
  const QColor red(255, 0, 0), blue(0, 0, 255), green(0, 255, 0), white(255, 255, 255);
  // The left half of the canvas.
  const QImage leftHalf = filled(100, 100, red, QRect(0, 0, 50, 100));
  const QImage bottomRight = filled(100, 100, white, QRect(50, 50, 50, 50));
  struct Probe {
    QPoint at;
    QRgb expected;
  };
  struct Case {
    const char *name;
    std::vector<Layer> layers;
    std::vector<Probe> probes;
  };
  Layer base{50, "Normal", false, false, leftHalf};
  Layer clippedBlue{100, "Normal", true, false, filled(100, 100, blue)};
  Layer clippedGreenTop{100, "Normal", true, false, filled(100, 100, green, QRect(0, 0, 100, 50))};
  Layer plain{100, "Normal", false, false, bottomRight};
  Layer sound{100, "Normal", false, true, filled(100, 100, white)};
  Layer hiddenBase{0, "Normal", false, false, leftHalf};
  Layer noOpacityBase{std::nullopt, "Normal", false, false, leftHalf};
  Layer fullBase{100, "Normal", false, false, leftHalf};
  const Case cases[] = {
      // 1 normal at 50 %, 2 and 3 clipped to it, 4 normal above: the group
      // shows only over layer 1 and takes its opacity.
      {"group",
       {base, clippedBlue, clippedGreenTop, plain},
       {{{10, 10}, qRgba(0, 127, 0, 127)},
        {{10, 40}, qRgba(0, 0, 127, 127)},
        {{40, 10}, 0},
        {{40, 40}, 0xFFFFFFFFu}}},
      // A sound layer between them is not counted: the clipped layer is
      // clipped to the layer below the sound layer.
      {"sound between", {fullBase, sound, clippedBlue}, {{{10, 25}, 0xFF0000FFu}, {{40, 25}, 0}}},
      // A base at opacity 0, or without an opacity line, is left out; the
      // clipped layer above has no base and is drawn as an ordinary layer.
      {"hidden base", {hiddenBase, clippedBlue}, {{{10, 25}, 0xFF0000FFu}, {{40, 25}, 0xFF0000FFu}}},
      {"base without opacity", {noOpacityBase, clippedBlue}, {{{40, 25}, 0xFF0000FFu}}},
      // Multiply inside the group: blue over red gives black, kept to the base.
      {"blend in group",
       {fullBase, Layer{100, "Multiply", true, false, filled(100, 100, blue)}},
       {{{10, 25}, 0xFF000000u}, {{40, 25}, 0}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString dir = writeProject(test::freshDir("thumbclip") + "/p.zt", 100, 100, 0, c.layers);
    const QImage t = Thumbnails::compose(dir, 50, 50, false);
    for (const Probe &p : c.probes) {
      SCOPED_TRACE(QStringLiteral("at %1,%2").arg(p.at.x()).arg(p.at.y()).toStdString());
      const QRgb got = t.pixel(p.at);  // premultiplied
      EXPECT_NEAR(qRed(got), qRed(p.expected), 2);
      EXPECT_NEAR(qGreen(got), qGreen(p.expected), 2);
      EXPECT_NEAR(qBlue(got), qBlue(p.expected), 2);
      EXPECT_NEAR(qAlpha(got), qAlpha(p.expected), 2);
    }
  }
}

TEST(Thumbnails, FailuresGiveATransparentPicture) {
  Layer odd{100, "Sparkle", false, false, filled(100, 100, Qt::white)};
  struct Case {
    const char *name;
    int w, h;
    std::vector<Layer> layers;
  };
  const Case cases[] = {
      {"unknown blend mode", 100, 100, {odd}},
      {"zero width", 0, 100, {}},
      {"negative height", 100, -5, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString dir = writeProject(test::freshDir("thumbfail") + "/p.zt", c.w, c.h, 0xFFFF0000u, c.layers);
    const QImage t = Thumbnails::compose(dir, 50, 50, false);
    EXPECT_EQ(t.size(), QSize(50, 50));
    EXPECT_TRUE(opaqueBox(t).isEmpty());
  }
}

TEST(Thumbnails, AnUndecodableDrawingDrawsNothing) {
  Layer broken{100, "Normal", false, false, {}};
  const QString dir = writeProject(test::freshDir("thumbbroken") + "/p.zt", 100, 100, 0xFF00FF00u, {broken});
  test::put(dir + "/0000/0000.png", "not a png");
  const QImage t = straight(Thumbnails::compose(dir, 50, 50, false));
  EXPECT_EQ(t.pixel(25, 25), 0xFF00FF00u);
}

TEST(Thumbnails, AnEarlierFormatIsComposedFromACopyAndTheFolderIsNotTouched) {
  const QString dir = test::freshDir("thumbv1") + "/old.zt";
  // A 1.x folder: bare frame rate, background colour and layer alphas, the background
  // drawing in the root, drawing lengths in the file names.
  test::put(dir + "/data.txt", "12\n4294967295\n255\n255\n");
  filled(200, 100, Qt::white).save(dir + "/0000.png");
  test::put(dir + "/0001/labels.txt", "x\n");
  ASSERT_TRUE(filled(200, 100, Qt::blue, QRect(0, 0, 100, 100)).save(dir + "/0001/0000.0002.png", "PNG"));
  const QByteArray before = folderHash(dir);
  createDir(tempFolder());
  const QByteArray before0 = folderHash(tempFolder());
  const QImage t = straight(QCoro::waitFor(Thumbnails::getThumbnail(dir, 50, 50, false)));
  EXPECT_EQ(folderHash(dir), before);
  // 200 x 100 gives 50 x 25 at top 12.5.
  const QRect box = opaqueBox(t);
  EXPECT_EQ(box.left(), 0);
  EXPECT_EQ(box.width(), 50);
  EXPECT_NEAR(box.top(), 12.5, 0.5);
  EXPECT_NEAR(box.height(), 25, 1);
  EXPECT_EQ(t.pixel(10, 25), 0xFF0000FFu);
  EXPECT_EQ(t.pixel(40, 25), 0xFFFFFFFFu);
  // The scratch copy was made in a folder of its own, never in a temporary
  // folder (which may be another running program's), and is gone.
  EXPECT_EQ(QDir(scratchArea()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList());
  EXPECT_EQ(folderHash(tempFolder()), before0);
}

// A thumbnail shows the project's own pixels only: a layer folder or a
// drawing that is a link (to pixels outside the project) draws nothing, and
// a FIFO or an endless file in the project's place is never read.
TEST(Thumbnails, LinksAndSpecialFilesInAProjectDrawNothing) {
  const QString outside = test::freshDir("thumboutside");
  filled(100, 100, Qt::red).save(outside + "/red.png");
  Layer red{100, "Normal", false, false, filled(100, 100, Qt::red)};
  writeProject(outside + "/other.zt", 100, 100, 0, {red});
  enum Kind { DrawingLink, FolderLink, DataLink, DrawingFifo, DataFifo, DrawingEndless, DataEndless };
  for (Kind kind : {DrawingLink, FolderLink, DataLink, DrawingFifo, DataFifo, DrawingEndless, DataEndless}) {
    SCOPED_TRACE(int(kind));
    Layer blank{100, "Normal", false, false, filled(100, 100, Qt::transparent)};
    const QString dir = writeProject(test::freshDir("thumblinks") + "/p.zt", 100, 100, 0xFF00FF00u, {blank});
    const QString drawing = dir + "/0000/0000.png", data = dir + "/data.txt";
    if (kind == DrawingLink || kind == DrawingFifo || kind == DrawingEndless) QFile::remove(drawing);
    if (kind == DataLink || kind == DataFifo || kind == DataEndless) QFile::remove(data);
    switch (kind) {
      case DrawingLink:
        ASSERT_TRUE(QFile::link(outside + "/red.png", drawing));
        break;
      case FolderLink:
        QDir(dir + "/0000").removeRecursively();
        ASSERT_TRUE(QFile::link(outside + "/other.zt/0000", dir + "/0000"));
        break;
      case DataLink:
        ASSERT_TRUE(QFile::link(outside + "/other.zt/data.txt", data));
        break;
      case DrawingFifo:
        ASSERT_EQ(::mkfifo(QFile::encodeName(drawing).constData(), 0600), 0);
        break;
      case DataFifo:
        ASSERT_EQ(::mkfifo(QFile::encodeName(data).constData(), 0600), 0);
        break;
      case DrawingEndless:
        ASSERT_TRUE(QFile::link("/dev/zero", drawing));
        break;
      case DataEndless:
        ASSERT_TRUE(QFile::link("/dev/zero", data));
        break;
    }
    const QImage t = straight(Thumbnails::compose(dir, 50, 50, false));
    ASSERT_EQ(t.size(), QSize(50, 50));
    EXPECT_TRUE(test::where(t, 0xFFFF0000u).isEmpty()) << "outside pixels shown";
  }
}

}  // namespace thumbnails_test
