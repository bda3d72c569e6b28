// Merge down with cycles in either layer or both: every frame of the merged
// layer is, pixel for pixel, what the two layers showed together before the
// merge, as the frame compositor of export and playback draws them; the
// saved project holds it, and one undo gives both layers back.

#include <gtest/gtest.h>

#include <QPainter>

#include "DocumentTestSupport.h"
#include "document/Document.h"
#include "document/FrameDrawList.h"
#include "model/ProjectFormat.h"
#include "paint/LayerCompose.h"
#include "timeline/Timing.h"
#include "utils/ImageExtensions.h"
#include "utils/Png.h"
#include "utils/Utils.h"

namespace merge_frames_test {

using namespace zt;
using namespace zt::test;

namespace {

constexpr int kW = 64, kH = 48;

struct SourceLayer {
  std::vector<std::pair<int, QString>> drawings;  // length, label
  int opacity = 100;
  QString mode = "Normal";
  bool clipped = false;
};

// A picture of its own for each drawing: a rectangle and a soft-edged
// ellipse, placed and coloured by layer and drawing, some half transparent,
// so that a drawing shown in the place of another, or moved or scaled
// otherwise, changes pixels.
QImage picture(int layer, int drawing) {
  QImage img(kW, kH, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  const int hue = (layer * 97 + drawing * 41) % 360;
  p.fillRect(QRect(3 + 5 * drawing, 2 + 6 * layer, 22, 17),
             QColor::fromHsv(hue, 210, 220, drawing % 2 ? 255 : 170));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromHsv((hue + 150) % 360, 180, 200, 230));
  p.drawEllipse(QRectF(30.5 - 3 * drawing, 18.25 + 2 * layer, 15, 13));
  return img;
}

QString makeFolder(const QString &name, const std::vector<SourceLayer> &layers) {
  const QString folder = freshDir(name) + "/p.zt";
  std::vector<std::vector<int>> lengths;
  for (const SourceLayer &l : layers) {
    std::vector<int> v;
    for (const auto &[length, label] : l.drawings) v.push_back(length);
    lengths.push_back(v);
  }
  makeProject(folder, lengths, kW, kH);
  for (size_t l = 0; l < layers.size(); ++l) {
    const SourceLayer &source = layers[l];
    const QString dir = folder + "/" + padNumber(qint64(l + 1), 4);
    QString text = "layerName:Layer " + QString::number(l + 1) +
                   "\nlayerOpacity:" + QString::number(source.opacity) + "\nlayerBlendMode:" + source.mode +
                   "\nlayerClippingMask:" + (source.clipped ? "true" : "false") + "\nlayerLocked:false\n";
    for (size_t d = 0; d < source.drawings.size(); ++d) {
      text += padNumber(qint64(d), 4) + ":" + padNumber(source.drawings[d].first, 4) +
              ":0:" + source.drawings[d].second + "\n";
      picture(int(l + 1), int(d)).save(dir + "/" + padNumber(qint64(d), 4) + ".png", "PNG");
    }
    writeFile(dir + "/layerData.txt", text.toUtf8());
  }
  return folder;
}

// The frame's draw list as export builds it, cut down to the given layers,
// with the drawings' images read from their files.
std::vector<LayerDrawEntry> entriesOf(Document &d, qint64 frame, const std::set<qint64> &layers) {
  std::vector<LayerDrawEntry> list;
  for (LayerDrawEntry &e : frameDrawList(d, frame)) {
    if (!layers.count(e.layer)) continue;
    if (!e.noDrawing && d.validDrawing(e.shownLayer, e.shownDrawing))
      setEntryImage(e, imageFromFile(combinePath(d.getLayerDirWithoutCreating(e.shownLayer),
                                                 format::drawingFileName(e.shownDrawing))));
    list.push_back(std::move(e));
  }
  return list;
}

// What layers `lower` and `upper` show together at the frame, composed as
// export composes a frame, onto a transparent canvas.
QImage twoLayers(Document &d, qint64 frame, qint64 lower, qint64 upper) {
  const QSize size(kW, kH);
  return composeFrame(size, 0, QTransform(), size, entriesOf(d, frame, {lower, upper}),
                      [&](qint64 l) { return d.layerLook(l); });
}

// The picture the merged layer shows at the frame: the drawing it shows
// there (through its cycles, as the canvas finds it), drawn whole.
QImage merged(Document &d, qint64 frame, qint64 layer) {
  LayerCanvas c(QSize(kW, kH));
  for (const LayerDrawEntry &e : entriesOf(d, frame, {layer})) {
    if (e.kind != LayerDrawKind::Plain && e.kind != LayerDrawKind::GroupStart) continue;
    drawDrawing(c, e.image, {}, 1, QSize(kW, kH), nullptr, e.cycle ? &*e.cycle : nullptr, true);
  }
  return c.finish().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// A composite as a drawing file holds it.
QImage asStored(const QImage &image) {
  return decodePng(encodePng(image)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// How many pixels differ, for the failure message.
int differing(const QImage &a, const QImage &b) {
  if (a.size() != b.size()) return -1;
  int n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
  return n;
}

int usableCycles(const Document &d, qint64 layer) {
  int n = 0;
  for (qint64 i = 0; i < qint64(d.layers[size_t(layer)].drawings.size()); ++i) n += d.isValidCycle(layer, i);
  return n;
}

}  // namespace

TEST(MergeFrames, EveryFrameShowsWhatTheTwoLayersShowed) {
  const QString fwd2 = "CYCLE 2 0 0 100 FORWARD";
  struct Case {
    const char *name;
    std::vector<SourceLayer> layers;  // above the Background
    qint64 upper;                     // merged down onto upper - 1
    int keptCycles;                   // usable cycles of the merged layer
  } cases[] = {
      {"a forward cycle in the upper layer over a lower layer that goes on",
       {{{{2, "A"}, {2, "B"}, {2, "C"}, {2, "D"}}}, {{{2, ""}, {2, ""}, {4, fwd2}}}},
       2,
       0},
      {"a cycle moved and scaled each loop in the upper layer, timings that do not line up",
       {{{{3, ""}, {3, ""}, {3, ""}}}, {{{2, ""}, {1, ""}, {6, "CYCLE 2 6 -3 80 FORWARD"}}}},
       2,
       0},
      {"a ping-pong cycle in the lower layer",
       {{{{1, ""}, {1, ""}, {2, ""}, {7, "CYCLE 3 0 0 100 PINGPONG"}}}, {{{4, ""}, {3, ""}, {4, ""}}}},
       2,
       0},
      {"the same cycle in both layers, in step: kept",
       {{{{2, ""}, {2, ""}, {8, fwd2}}}, {{{2, ""}, {2, ""}, {8, fwd2}}}},
       2,
       1},
      {"cycles in both layers that do not line up",
       {{{{2, ""}, {2, ""}, {6, fwd2}}}, {{{1, ""}, {2, ""}, {5, "CYCLE 2 4 4 90 FORWARD"}, {2, ""}}}},
       2,
       0},
      {"both layers cycle in step but the upper one cut finer: kept over three merged drawings",
       {{{{2, ""}, {2, ""}, {8, fwd2}}}, {{{1, ""}, {1, ""}, {2, ""}, {8, "CYCLE 3"}}}},
       2,
       1},
      {"the same cycle over the drawings after it in both layers: kept",
       {{{{6, "CYCLE -2 0 0 100 FORWARD"}, {2, ""}, {1, ""}}},
        {{{6, "CYCLE -2 0 0 100 FORWARD"}, {2, ""}, {1, ""}}}},
       2,
       1},
      {"the lower layer ended before the upper one's cycle and its drawings: kept",
       {{{{1, ""}}}, {{{1, ""}, {2, ""}, {2, ""}, {8, fwd2}}}},
       2,
       1},
      {"the upper layer clipped to the lower, its cycle outlasting the lower layer",
       {{{{3, ""}, {2, ""}}}, {{{2, ""}, {2, ""}, {6, "CYCLE 2 -5 2 100 FORWARD"}}, 100, "Normal", true}},
       2,
       0},
      {"the upper layer clipped to a lower layer whose cycle moves each loop",
       {{{{2, ""}, {2, ""}, {6, "CYCLE 2 4 3 100 FORWARD"}}}, {{{3, ""}, {7, ""}}, 100, "Normal", true}},
       2,
       0},
      {"the lower layer clipped to one below it, a scaled cycle in it",
       {{{{12, ""}}}, {{{2, ""}, {6, "CYCLE 1 3 2 120 FORWARD"}}, 100, "Normal", true}, {{{4, ""}, {4, ""}}}},
       3,
       0},
      {"the upper layer the base of a clipped layer above, a ping-pong cycle in it",
       {{{{6, ""}}},
        {{{1, ""}, {1, ""}, {1, ""}, {5, "CYCLE 3 0 0 100 PINGPONG"}}},
        {{{8, ""}}, 100, "Normal", true}},
       2,
       0},
      {"opacity and blend modes around a moving cycle",
       {{{{2, ""}, {4, "CYCLE 1 5 0 100 FORWARD"}}, 70, "Multiply"}, {{{3, ""}, {3, ""}}, 50, "Screen"}},
       2,
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString folder = makeFolder("mergeframes", c.layers);
    ScriptedHost host;
    auto doc = run(host.openFromUrl(folder));
    ASSERT_TRUE(doc);
    Document &d = *doc;
    const qint64 lower = c.upper - 1;
    const qint64 frames = std::max(timing::layerLength(d.layers[size_t(lower)]),
                                   timing::layerLength(d.layers[size_t(c.upper)]));
    std::vector<QImage> before;
    for (qint64 f = 0; f < frames; ++f) before.push_back(twoLayers(d, f, lower, c.upper));
    const size_t layerCount = d.layers.size();

    run(d.drawingButtonPressed(c.upper, 0));
    run(d.addLayerPressed(5, c.upper));
    ASSERT_EQ(d.layers.size(), layerCount - 1);
    EXPECT_TRUE(host.alerts.isEmpty()) << host.alerts.join('\n').toStdString();
    EXPECT_EQ(timing::layerLength(d.layers[size_t(lower)]), frames);
    EXPECT_EQ(usableCycles(d, lower), c.keptCycles);
    for (qint64 f = 0; f < frames; ++f) {
      const QImage want = asStored(before[size_t(f)]), got = merged(d, f, lower);
      EXPECT_TRUE(got == want) << "frame " << f << ": " << differing(got, want) << " pixels differ";
    }

    // Saved and opened again, the merged layer shows the same.
    run(d.save());
    ScriptedHost again;
    auto back = run(again.openFromUrl(folder));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->layers.size(), layerCount - 1);
    EXPECT_EQ(usableCycles(*back, lower), c.keptCycles);
    for (qint64 f = 0; f < frames; ++f)
      EXPECT_TRUE(merged(*back, f, lower) == asStored(before[size_t(f)])) << "saved, frame " << f;

    // One undo: both layers back, every frame as it was.
    run(d.undoPressed(false));
    ASSERT_EQ(d.layers.size(), layerCount);
    for (qint64 f = 0; f < frames; ++f)
      EXPECT_TRUE(twoLayers(d, f, lower, c.upper) == before[size_t(f)]) << "undone, frame " << f;
  }
}

}  // namespace merge_frames_test
