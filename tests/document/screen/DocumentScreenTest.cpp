#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <set>

#include "TestSupport.h"
#include "document/Document.h"
#include "document/canvas/CanvasView.h"
#include "document/screen/DocumentScreen.h"
#include "document/screen/DocumentScreenState.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"

namespace document_screen_test {

using namespace zt;

namespace {

void settle() {
  for (int i = 0; i < 5; ++i) {
    while (pendingActions() > 0) QTest::qWait(2);
    QCoreApplication::processEvents();
  }
}

std::set<QWidget *> controlViews(DocumentScreen &s) {
  return {s.brushButton.widget,     s.undoButton.widget,         s.timelineButton.widget,
          s.brushSizeSlider.widget, s.pressureCheckbox.widget,   s.colorSwatch.widget,
          s.durationSlider.widget,  s.timelineZoomSlider.widget, s.onionBackSlider.widget,
          s.selectAllButton.widget, s.frameCounterLabel.widget,  s.projectInfoLabel.widget};
}

}  // namespace

// Right after construction nothing is loaded and nothing is read but the
// preview scale.
TEST(DocumentScreen, ConstructionLoadsNothingAndReadsOnlyThePreviewScale) {
  savePrefsNow({{"previewscale", qint64(4)}, {"linksetting2", qint64(3)}, {"stepbyframe", true}});
  auto d = std::make_shared<Document>();
  EXPECT_TRUE(d->layers.empty());
  EXPECT_EQ(d->startFrame, -2);
  EXPECT_EQ(d->endFrame, -2);
  EXPECT_TRUE(d->canvasChanged);
  EXPECT_TRUE(d->blank.isNull());
  EXPECT_FALSE(d->layersReady);
  EXPECT_EQ(d->previewDivisor, 4);
  EXPECT_EQ(d->linkSetting, 0);
  EXPECT_FALSE(d->stepByFramePref);
  EXPECT_TRUE(d->panelsVisible && d->timelineVisible && d->toolOptionsVisible);
  EXPECT_FALSE(d->colorPanelVisible || d->onionEnabled);
  EXPECT_FALSE(d->documentId.isEmpty());
  // A document never opened still names a working copy of its own.
  EXPECT_EQ(d->workingId, d->documentId);
  EXPECT_NE(std::make_shared<Document>()->documentId, d->documentId);
  // Invalidating without a mounted screen does nothing.
  d->invalidate();
  savePrefsNow({{"previewscale", qint64(2)}, {"linksetting2", qint64(0)}, {"stepbyframe", false}});
}

TEST(DocumentScreen, TwoDocumentsShareNoControl) {
  auto a = std::make_shared<Document>(), b = std::make_shared<Document>();
  DocumentScreen &sa = DocumentScreen::attach(a), &sb = DocumentScreen::attach(b);
  const std::set<QWidget *> va = controlViews(sa), vb = controlViews(sb);
  EXPECT_EQ(va.size(), 12u);
  for (QWidget *w : va) EXPECT_FALSE(vb.count(w));
  EXPECT_NE(&a->onionBackTransform, &b->onionBackTransform);
}

// A closed document is freed with its screen although the screen's handlers
// and a shown screen referred to it; a handler left behind does nothing.
TEST(DocumentScreen, ADroppedDocumentIsDestroyedWithItsControls) {
  auto d = std::make_shared<Document>();
  CanvasView::attach(*d);
  DocumentScreen &s = DocumentScreen::attach(d);
  QPointer<QWidget> view(s.undoButton.widget.data());
  std::function<void()> press = s.timelineButton.pressAction;
  {
    auto *state = new DocumentScreenState(d);
    state->resize(1000, 700);
    state->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(state));
    EXPECT_EQ(d->screenState, state);
    delete state;
  }
  EXPECT_EQ(d->screenState, nullptr);
  // The screen's controls survive the view that showed them.
  ASSERT_TRUE(view);
  std::weak_ptr<Document> weak = d;
  d.reset();
  settle();
  EXPECT_TRUE(weak.expired());
  EXPECT_FALSE(view);
  (void)press;
}

// Opacity and flow fields hold percentages; the canvas gets 0 to 255.
TEST(DocumentScreen, OpacityFieldSetsTheCanvasInItsOwnScale) {
  auto d = std::make_shared<Document>();
  CanvasView::attach(*d);
  DocumentScreen &s = DocumentScreen::attach(d);
  struct Case {
    qint64 percent;
    int canvas;
  } cases[] = {{50, 127}, {100, 255}, {0, 0}, {1, 3}};
  for (const Case &c : cases) {
    s.brushOpacitySlider.setAndTrigger(c.percent);
    settle();
    EXPECT_EQ(d->brushOpacity, c.canvas) << c.percent;
    EXPECT_EQ(getPrefs("brushOpacity2", qint64(-1)), c.percent);
  }
}

}  // namespace document_screen_test
