// What is exported is what the canvas shows: small projects opened in the
// temporary window, stepped through frame by frame with the next-frame key,
// played with Enter and exported with Ctrl+E (a PNG sequence and an MP4);
// for every frame the exported PNG and the decoded MP4 frame are compared
// with the canvas as grabbed from the window and with the playback preview.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/MainWindow.h"
#include "app/RecordingHost.h"
#include "app/dialogs/ExportDialog.h"
#include "controls/Popup.h"
#include "controls/PopupMenu.h"
#include "document/Document.h"
#include "document/canvas/CanvasView.h"
#include "document/canvas/CanvasWidget.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"

namespace export_matches_canvas_test {

using namespace zt;

using apptest::settle;
using apptest::writeText;

// Canvas, camera and export share this size. base() writes it into data.txt and camera.txt as
// plain digits, so a change here must be made there too.
constexpr int kW = 320, kH = 240;

// A 320 x 240 drawing: transparent, with each rectangle painted.
void drawing(const QString &path, const std::vector<std::pair<QRect, QColor>> &rects) {
  QImage image(kW, kH, QImage::Format_ARGB32);
  // A new QImage holds undefined pixels, so the fill comes before painting. The rectangles are
  // then painted in order, later ones over earlier ones.
  image.fill(Qt::transparent);
  QPainter p(&image);
  for (const auto &[r, c] : rects) p.fillRect(r, c);
  p.end();
  // QImage::save makes no folders, so the layer's folder must exist by now. That is why each case
  // calls layer() for a folder before drawing() into it.
  image.save(path);
}

// Writes one layer's text file. `drawings` goes in as it is, one line per drawing, each ending in
// a newline; a line starts with the drawing's number and its length in frames. The "000" prefix
// gives a four-digit folder only for an index of 0 to 9.
void layer(const QString &folder, int index, const QByteArray &drawings, int opacity = 100,
           const QByteArray &mode = "Normal", bool clipped = false) {
  writeText(folder + "/000" + QString::number(index) + "/layerData.txt",
            "layerName:Layer " + QByteArray::number(index) + "\nlayerOpacity:" + QByteArray::number(opacity) +
                "\nlayerBlendMode:" + mode + "\nlayerClippingMask:" + (clipped ? "true" : "false") +
                "\nlayerLocked:false\n" + drawings);
}

// data.txt and camera.txt of a 320 x 240 project at 12 fps on white, the
// given layer current at the first frame, and a background drawing.
void base(const QString &folder, int currentLayer, const std::vector<std::pair<QRect, QColor>> &background,
          const QByteArray &camera = "-1:0,0,100,0") {
  // 4294967295 is 0xFFFFFFFF, opaque white. No frame count is written here; the length comes from
  // the layers' drawing lines, and the test checks it against Case::frames.
  writeText(folder + "/data.txt",
            "appVersion:2.12\nosVersion:test\ncanvasWidth:320\ncanvasHeight:240\nframesPerSecond:12.0\n"
            "backgroundColor:4294967295\ncurrentLayer:" +
                QByteArray::number(currentLayer) + "\ncurrentDrawing:0\ncurrentFrame:0\n");
  writeText(folder + "/camera.txt", "cameraWidth:320\ncameraHeight:240\n" + camera);
  // Layer 0 is the background. Its drawing has a length of 0, so it adds nothing to the movie's
  // length. An empty `background` still writes a fully transparent picture.
  layer(folder, 0, "0000:0000:0:\n");
  drawing(folder + "/0000/0000.png", background);
}

// Any two of these differ by at least 80 in some channel, far above the widest tolerance used
// below (14), so one cannot be taken for another.
const QColor red(210, 30, 30), blue(30, 40, 200), green(40, 170, 60), grey(120, 120, 120),
    yellow(230, 200, 40);

struct Case {
  const char *name;
  int frames;
  // Fills the project folder; it has to run before a Session opens that folder.
  std::function<void(const QString &)> write;
  // A canvas point and the colour every picture of frame 0 shows there.
  QPoint at;
  QColor expected;
  // Whether the camera looks past the canvas's edge in some frame.
  bool looksPastTheCanvas = false;
};

std::vector<Case> cases() {
  return {
      {"ClipToEmptyBackground", 2,
       [](const QString &f) {
         // The red rectangle covers (160, 120), but its layer is clipped to a background with no
         // paint, so white must show there. Layer 2 changes its drawing at frame 1, which makes
         // the two frames differ.
         base(f, 2, {});
         layer(f, 1, "0000:0002:1:\n", 100, "Normal", true);
         drawing(f + "/0001/0000.png", {{QRect(40, 30, 240, 180), red}});
         layer(f, 2, "0000:0001:1:\n0001:0001:1:\n");
         drawing(f + "/0002/0000.png", {{QRect(10, 10, 60, 40), blue}});
         drawing(f + "/0002/0001.png", {{QRect(250, 190, 60, 40), blue}});
       },
       QPoint(160, 120), Qt::white},
      {"ClipToPaintedBackground", 2,
       [](const QString &f) {
         // Grey covers x 0 to 159 and red x 40 to 279, so the clipped red may show only from x 40
         // to 159. (100, 120) lies in both.
         base(f, 1, {{QRect(0, 0, 160, 240), grey}});
         layer(f, 1, "0000:0002:1:\n", 100, "Normal", true);
         drawing(f + "/0001/0000.png", {{QRect(40, 30, 240, 180), red}});
       },
       QPoint(100, 120), red},
      {"ClipToLayer1", 2,
       [](const QString &f) {
         base(f, 2, {{QRect(0, 0, 320, 120), grey}});
         layer(f, 1, "0000:0002:1:\n", 80, "Normal");
         drawing(f + "/0001/0000.png", {{QRect(40, 40, 160, 120), blue}});
         // Clipped to layer 1, whose paint ends at x 199 and y 159. (250, 180) is inside the
         // yellow but outside that paint, so it stays white.
         layer(f, 2, "0000:0001:1:\n0001:0001:1:\n", 70, "Multiply", true);
         drawing(f + "/0002/0000.png", {{QRect(120, 80, 160, 140), yellow}});
         drawing(f + "/0002/0001.png", {{QRect(20, 20, 120, 100), yellow}});
       },
       QPoint(250, 180), Qt::white},
      {"CycleWithOffsetAndScale", 5,
       [](const QString &f) {
         base(f, 2, {});
         // One frame of drawing 0, then drawing 1 for four frames, 5 in all. Drawing 1 is empty,
         // so what layer 1 shows from frame 1 on can only come from the CYCLE entry. (90, 60) is
         // green because the red rectangle starts lower, at y 70.
         layer(f, 1, "0000:0001:1:\n0001:0004:1:CYCLE 1 30 16 80 FORWARD\n");
         drawing(f + "/0001/0000.png", {{QRect(60, 50, 120, 90), green}, {QRect(80, 70, 40, 30), red}});
         drawing(f + "/0001/0001.png", {});
         layer(f, 2, "0000:0005:1:\n");
         drawing(f + "/0002/0000.png", {{QRect(230, 170, 60, 40), blue}});
       },
       QPoint(90, 60), green},
      {"CameraKeysWithEasing", 5,
       [](const QString &f) {
         // The keys stand on the first and last of the 5 frames. The one on frame 0 leaves the
         // camera at rest, so (60, 60) can be checked there without moving it; later frames shift,
         // scale and turn the view until it reaches past the canvas.
         base(f, 1, {{QRect(0, 0, 160, 120), grey}, {QRect(160, 120, 160, 120), yellow}},
              "0:0,0,100,0,ease,ease\n4:40,-24,150,30,ease,linear");
         layer(f, 1, "0000:0005:1:\n");
         drawing(f + "/0001/0000.png", {{QRect(40, 140, 80, 60), red}, {QRect(200, 30, 90, 60), blue}});
       },
       QPoint(60, 60), grey, true},
      {"OpacityInBlendModes", 2,
       [](const QString &f) {
         // Four part-transparent layers overlap in different modes. (300, 10) is a point that none
         // of them covers in frame 0 (the green ends at x 299), so the plain grey of the
         // background is expected.
         base(f, 4, {{QRect(0, 0, 320, 80), grey}, {QRect(0, 160, 320, 80), yellow}});
         layer(f, 1, "0000:0002:1:\n", 60, "Multiply");
         drawing(f + "/0001/0000.png", {{QRect(20, 20, 120, 200), red}});
         layer(f, 2, "0000:0002:1:\n", 45, "Screen");
         drawing(f + "/0002/0000.png", {{QRect(100, 10, 120, 200), blue}});
         layer(f, 3, "0000:0002:1:\n", 80, "Difference");
         drawing(f + "/0003/0000.png", {{QRect(180, 40, 120, 180), green}});
         layer(f, 4, "0000:0001:1:\n0001:0001:1:\n", 55, "Hue");
         drawing(f + "/0004/0000.png", {{QRect(60, 100, 220, 60), blue}});
         drawing(f + "/0004/0001.png", {{QRect(10, 60, 300, 40), red}});
       },
       QPoint(300, 10), grey},
      {"HeldDrawing", 5,
       [](const QString &f) {
         base(f, 1, {{QRect(0, 200, 320, 40), grey}});
         // Drawing 0 fills frames 0 to 2 and drawing 1 frames 3 and 4, so most steps must leave
         // the picture as it was.
         layer(f, 1, "0000:0003:1:\n0001:0002:1:\n");
         drawing(f + "/0001/0000.png", {{QRect(40, 40, 100, 100), red}});
         drawing(f + "/0001/0001.png", {{QRect(160, 60, 120, 100), blue}});
       },
       QPoint(80, 80), red},
  };
}

using apptest::RecordingHost;

struct Session {
  // Declared before the window, which is built with a reference to it, so it is made first and
  // destroyed last.
  RecordingHost host;
  MainWindow window{host};
  std::shared_ptr<Document> doc;
  explicit Session(const QString &folder) {
    window.resize(900, 700);
    window.show();
    // EXPECT, since gtest's ASSERT macros return and cannot be used in a constructor. The test
    // itself stops if `doc` is null.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    doc = QCoro::waitFor(window.openProject(folder));
    settle();
  }
  ~Session() {
    // The destructor's body runs before the members are destroyed, so open menus go while the
    // window still exists.
    for (QWidget *m : PopupMenu::openMenus()) delete m;
  }
  CanvasWidget *canvas() { return window.canvas(); }
};

// The canvas as the window shows it, once two looks in a row agree (the
// layers' images load in the background).
QImage settledGrab(QWidget *w) {
  QImage last;
  // Waits at least 25 ms a round, so about 10 s or more in all. If no two grabs agree, the last
  // one is returned and the comparison decides.
  for (int i = 0; i < 400; ++i) {
    settle(2);
    const QImage now = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (!last.isNull() && now == last) return now;
    last = now;
    QTest::qWait(25);
  }
  return last;
}

// Exports through Ctrl+E, the dialog's Okay and the save panel.
void exportWith(Session &s, int format, const QString &path, const std::function<bool()> &written) {
  // Written before Ctrl+E so that the dialog opens with them. The test passes format 2 for the PNG
  // sequence and 0 for the MP4.
  savePrefsNow({{"playbackRangeOnly", PrefValue(false)},
                {"includeAlpha", PrefValue(false)},
                {"exportFormat", PrefValue(format)},
                {"exportQuality2", PrefValue(0)},
                {"gifSize", PrefValue(20)}});
  QTest::keyClick(&s.window, Qt::Key_E, Qt::ControlModifier);
  settle();
  ExportDialog *dialog = ExportDialog::shown();
  ASSERT_TRUE(dialog);
  QTimer timer;
  timer.setInterval(20);
  // The save panel is modal and may hold up the key click that opens it, so it is answered from a
  // timer started beforehand. The timer stops once the panel is found, which also tells the wait
  // below that the path was entered.
  QObject::connect(&timer, &QTimer::timeout, [&timer, path] {
    auto *panel = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
    if (!panel || panel->objectName() != "fileSavePanel") return;
    timer.stop();
    auto *edit = panel->findChild<QLineEdit *>("fileNameEdit");
    edit->setText(path);
    QTest::keyClick(edit, Qt::Key_Return);
  });
  timer.start();
  // The key goes to the dialog's grandparent widget, so this line depends on how the dialog is
  // nested.
  QTest::keyClick(dialog->parentWidget()->parentWidget(), Qt::Key_Return);
  // A file can exist before it is complete, so `written` alone is not enough: the queue must also
  // be empty and the export run over.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !timer.isActive() && written() && pendingActions() == 0 && !s.doc->exportRun; }, 120000));
  settle();
}

// The frames of an MP4 as ffmpeg decodes them, in RGB.
std::vector<QImage> decodeVideo(const QString &path) {
  QProcess p;
  // Raw rgb24 has no headers between frames, so the output is cut by size alone: 320 * 240 * 3 =
  // 230400 bytes a frame. An incomplete tail is dropped, and if ffmpeg fails the list comes out
  // short or empty, which the caller's count check catches.
  p.start("ffmpeg", {"-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  p.waitForFinished(120000);
  const QByteArray raw = p.readAllStandardOutput();
  std::vector<QImage> frames;
  const qsizetype size = qsizetype(kW) * kH * 3;
  for (qsizetype at = 0; at + size <= raw.size(); at += size) {
    // This QImage only wraps the bytes of `raw`; the conversion to another format makes the copy
    // that outlives them.
    QImage f(reinterpret_cast<const uchar *>(raw.constData() + at), kW, kH, kW * 3, QImage::Format_RGB888);
    frames.push_back(f.convertToFormat(QImage::Format_RGB32));
  }
  return frames;
}

// The largest difference in one channel, alpha ignored: red (210, 30, 30) against grey (120, 120,
// 120) gives 90.
int distance(QRgb a, QRgb b) {
  return std::max(
      {std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// Whether the frame is one colour around `o` (away from every edge, where
// sampling at different scales may differ).
bool flatAround(const QImage &frame, QPoint o, int radius) {
  const QRgb c = frame.pixel(o);
  for (int dy = -radius; dy <= radius; ++dy)
    for (int dx = -radius; dx <= radius; ++dx) {
      const QPoint q = o + QPoint(dx, dy);
      // A square that reaches outside the frame counts as not flat.
      if (!frame.rect().contains(q) || distance(frame.pixel(q), c) > 2) return false;
    }
  return true;
}

QRgb sample(const QImage &image, QPointF at) {
  // Floor rather than a plain cast: -0.5 must become -1, outside the image, not pixel 0. Outside
  // points give 0, which distance() reads as black.
  const QPoint p(int(std::floor(at.x())), int(std::floor(at.y())));
  return image.rect().contains(p) ? image.pixel(p) : 0;
}

class ExportMatchesCanvas : public ::testing::TestWithParam<Case> {};

TEST_P(ExportMatchesCanvas, EveryFrameAsOnTheCanvasAndInPlayback) {
  const Case c = GetParam();
  const QString folder = test::freshDir(QString("match") + c.name) + "/p.zt";
  c.write(folder);
  Session s(folder);
  ASSERT_TRUE(s.doc);
  Document &d = *s.doc;
  ASSERT_EQ(d.movieLength, c.frames);
  CanvasWidget *canvas = s.canvas();
  ASSERT_TRUE(canvas);

  // The canvas of every frame, stepped to with the next-frame key, and the
  // camera's place on it: a point of the camera frame shows at the same
  // place of the control whatever the camera does.
  std::vector<QImage> grabs;
  // Kept per frame, because the document holds only the matrix of the frame the playhead is on. In
  // Qt's order a * b applies a first: camera to canvas, then canvas to control.
  std::vector<QTransform> cameraToControl, cameraToCanvas;
  for (int f = 0; f < c.frames; ++f) {
    if (f > 0) QTest::keyClick(&s.window, Qt::Key_Period);
    settle();
    ASSERT_EQ(d.playhead, f);
    grabs.push_back(settledGrab(canvas));
    cameraToCanvas.push_back(d.cameraMatrix);
    cameraToControl.push_back(d.cameraMatrix * canvas->canvasView().view.viewMatrix);
  }

  // Playback's previews, as the clock shows them.
  std::map<qint64, QImage> previews;
  // Keeps the first picture of each frame, as a copy, since playback may show a frame again. The
  // callback refers to locals that are destroyed before the Session, so it is cleared once
  // playback has stopped.
  d.frameShown = [&](qint64 f) {
    if (d.playbackImage && !previews.count(f)) previews[f] = d.playbackImage->copy();
  };
  QTest::keyClick(&s.window, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return qint64(previews.size()) >= c.frames; }, 60000));
  QTest::keyClick(&s.window, Qt::Key_Return);
  settle();
  d.frameShown = nullptr;
  ASSERT_FALSE(d.playbackRunning);

  const QString out = test::freshDir(QString("match-out") + c.name);
  // The sequence numbers its files from f0000.png, so with 5 frames the wait is for f0004.png.
  exportWith(s, 2, out + "/f.png",
             [&] { return QFile::exists(out + QString("/f%1.png").arg(c.frames - 1, 4, 10, QChar('0'))); });
  exportWith(s, 0, out + "/v.mp4", [&] { return QFile::exists(out + "/v.mp4"); });
  EXPECT_TRUE(s.host.alerts.isEmpty()) << s.host.alerts.join("\n").toStdString();
  const std::vector<QImage> video = decodeVideo(out + "/v.mp4");
  ASSERT_EQ(qint64(video.size()), c.frames);

  const int divisor = std::max(1, d.previewDivisor);
  int beyond = 0;
  // The camera frame is centred on the canvas. Here both are the same size and the corner is (0,
  // 0); a 160 x 120 camera would give (80, 60).
  const QPointF cameraCorner((d.canvasWidth - d.cameraWidth) / 2.0, (d.canvasHeight - d.cameraHeight) / 2.0);
  for (int f = 0; f < c.frames; ++f) {
    SCOPED_TRACE(f);
    const QImage png =
        QImage(out + QString("/f%1.png").arg(f, 4, 10, QChar('0'))).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(png.size(), QSize(kW, kH));
    const QImage &preview = previews[f];
    ASSERT_FALSE(preview.isNull());
    int compared = 0;
    // Every sixth pixel, 51 x 38 points at most. The margin of 8 leaves room for the radius of 5
    // that flatAround() looks at.
    for (int y = 8; y < kH - 8; y += 6)
      for (int x = 8; x < kW - 8; x += 6) {
        const QPoint o(x, y);
        if (!flatAround(png, o, 5)) continue;
        // The half moves to the pixel's centre, so that rounding down after the mapping does not
        // slip to a neighbour.
        const QPointF camera = cameraCorner + QPointF(x + 0.5, y + 0.5);
        const QPointF onControl = cameraToControl[size_t(f)].map(camera);
        if (!QRectF(grabs[size_t(f)].rect()).adjusted(2, 2, -2, -2).contains(onControl)) continue;
        const QPointF onCanvas = cameraToCanvas[size_t(f)].map(camera);
        const QRgb e = png.pixel(o);
        const QRgb decoded = video[size_t(f)].pixel(o);
        // Wider than the other tolerances because video coding is lossy. It stands before the
        // canvas test, so points beyond the canvas are covered too.
        ASSERT_LE(distance(e, decoded), 14)
            << "mp4 at output " << x << "," << y << ": png " << std::hex << e << " mp4 " << decoded;
        // Where the camera looks past the canvas's edge the frame shows the
        // background colour; the canvas control shows its surroundings
        // there, and a preview holds only the canvas.
        const QRectF canvasRect(0, 0, d.canvasWidth, d.canvasHeight);
        // Points within 2 pixels of the canvas's edge are compared with neither the canvas nor the
        // background: at x = 1 the point is skipped, at x = -3 it must show the background colour.
        if (!canvasRect.adjusted(2, 2, -2, -2).contains(onCanvas)) {
          if (!canvasRect.adjusted(-2, -2, 2, 2).contains(onCanvas)) {
            ++beyond;
            ASSERT_LE(distance(e, QColor::fromRgba(d.backgroundColor).rgb()), 3)
                << "beyond the canvas at output " << x << "," << y << ": " << std::hex << e;
          }
          continue;
        }
        const QRgb shown = sample(grabs[size_t(f)], onControl);
        // The preview is the canvas reduced by the divisor: with 2, canvas point (100.5, 60.5) is
        // read from preview pixel (50, 30).
        const QRgb previewed = sample(preview, onCanvas / divisor);
        ++compared;
        ASSERT_LE(distance(e, shown), 6)
            << "canvas at output " << x << "," << y << ": export " << std::hex << e << " canvas " << shown;
        ASSERT_LE(distance(e, previewed), 6) << "preview at output " << x << "," << y << ": export "
                                             << std::hex << e << " preview " << previewed;
      }
    // Keeps the skips above from leaving a frame that passes with hardly any point compared.
    EXPECT_GT(compared, 300);
  }
  // Checked both ways: the camera case must reach past the edge, and the others must not.
  EXPECT_EQ(beyond > 0, c.looksPastTheCanvas) << beyond << " points beyond the canvas";
  // Frame 0 shows the colour the project is made to show there.
  const QImage first = QImage(out + "/f0000.png").convertToFormat(QImage::Format_RGB32);
  EXPECT_LE(distance(first.pixel(c.at - cameraCorner.toPoint()), c.expected.rgb()), 3)
      << std::hex << first.pixel(c.at);
}

// The names become part of gtest's test names, so each must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Projects, ExportMatchesCanvas, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

}  // namespace export_matches_canvas_test
