// The document's side of the timeline without a view: the movie's length
// and the zoom limits.

#include <gtest/gtest.h>

#include "document/Document.h"

namespace timeline_document_test {

using namespace zt;

namespace {
// Gives the layer one drawing for each length, in the order given, so {3, 4} is a drawing of 3
// frames followed by one of 4.
Layer drawingLayer(qint64 index, std::vector<qint64> lengths) {
  Layer l(index);
  for (qint64 n : lengths) l.drawings.emplace_back(n);
  return l;
}
}  // namespace

TEST(TimelineDocument, MovieLengthCountsDrawingAndSoundLayers) {
  auto doc = std::make_shared<Document>();
  doc->layers = {drawingLayer(0, {0})};
  doc->refreshMovieLength();
  EXPECT_EQ(doc->movieLength, 1);  // only the background
  doc->layers.push_back(drawingLayer(1, {3, 4}));
  doc->refreshMovieLength();
  // 3 + 4 frames of the drawing layer outrun the single frame of the background.
  EXPECT_EQ(doc->movieLength, 7);
  // A sound layer longer than every drawing layer: lead-in plus clip.
  Layer sound = drawingLayer(2, {10, 50});
  // The first drawing is the lead-in and the second the clip, so this layer ends at 10 + 50 = 60,
  // well past the 7 frames drawn.
  sound.audioFile = QStringLiteral("a.wav");
  sound.drawings[1].label = QStringLiteral("0");
  doc->layers.push_back(sound);
  doc->refreshFrames();
  EXPECT_EQ(doc->movieLength, 60);
  doc->refreshMovieLength();
  // The counter's text has the total behind the slash, and it must agree with the movie length.
  EXPECT_EQ(doc->frameCounter.section('/', 1), "60");
}

TEST(TimelineDocument, ZoomIsHeldBetweenTheMinimumAnd50) {
  auto doc = std::make_shared<Document>();
  doc->layers = {drawingLayer(0, {0}), drawingLayer(1, {100})};
  doc->refreshMovieLength();
  doc->visibleTimelineWidth = 1020;
  doc->frameWidth = 10;
  EXPECT_DOUBLE_EQ(doc->minFramewidth(), 5);
  // Both ends are tried with widths far outside the range: 1000 is cut to 50, and 0 is raised to
  // the minimum of 5.
  doc->setTimelineZoom(1000, 0);
  EXPECT_DOUBLE_EQ(doc->frameWidth, 50);
  doc->setTimelineZoom(0, 0);
  EXPECT_DOUBLE_EQ(doc->frameWidth, 5);
  EXPECT_TRUE(doc->resyncAudioPending);
  // The minimum follows the movie's length: with 10020 frames instead of 100 in the same visible
  // width it falls from 5 to 0.1.
  doc->layers[1].drawings[0].length = 10020;
  doc->refreshMovieLength();
  EXPECT_DOUBLE_EQ(doc->minFramewidth(), 0.1);
}

TEST(TimelineDocument, TheFlipWheelNeedsMoreThanOneFrameAndNoSelection) {
  auto doc = std::make_shared<Document>();
  doc->layers = {drawingLayer(0, {0}), drawingLayer(1, {1})};
  doc->currentLayer = 1;
  doc->refreshMovieLength();
  EXPECT_FALSE(doc->frameFlipEnabled);
  doc->layers[1].drawings[0].length = 3;
  doc->refreshMovieLength();
  EXPECT_TRUE(doc->frameFlipEnabled);
  doc->scrollByDrawingPref = true;  // one drawing flipped by drawing: nothing to flip
  doc->enableAndDisableFrameFlip();
  EXPECT_FALSE(doc->frameFlipEnabled);
  // The preference is still on, yet with the background layer current the wheel works again, so
  // the result depends on the current layer too.
  doc->currentLayer = 0;
  doc->enableAndDisableFrameFlip();
  EXPECT_TRUE(doc->frameFlipEnabled);
  // The movie is still 3 frames long and the wheel was on just before, so the selection alone
  // turns it off.
  doc->selectedDrawings = {{1, 0}, {1, 0}};
  doc->enableAndDisableFrameFlip();
  EXPECT_FALSE(doc->frameFlipEnabled);
}

}  // namespace timeline_document_test
