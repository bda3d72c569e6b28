/*
 * Drives the text box and the numeric drag field with synthetic mouse and key events, then checks
 * values, callback counts, focus and pixels. Tests that need a window add the controls to a
 * FieldWindow, show it, and click a field before typing. Its two shortcuts count their runs, so a
 * key that leaks out of a focused field shows up as a number. The Numeric fixture sets this up for
 * one field with a maximum of 255, followed by a text box. Setters are expected to run no handler,
 * while drags, steps and committed typing report through onChange.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ControlsTestSupport.h"
#include "controls/RasterizedWidget.h"
#include "controls/TextSlider.h"
#include "controls/XoTextbox.h"

namespace text_field_test {

using namespace zt;
using namespace zt::test;

// A window with a tool shortcut (B) and Ctrl+S, holding the given views.
struct FieldWindow {
  // Has to stay declared before column, which takes it as parent in its own initialiser: members
  // are built in declaration order.
  QWidget *host = makeHost(QSize(500, 300));
  int toolRuns = 0, saves = 0;
  QVBoxLayout *column = new QVBoxLayout(host);
  FieldWindow() {
    // The action keeps the address of a counter inside this object, so a FieldWindow must stay
    // where it was built for as long as its actions can fire.
    auto add = [this](QKeySequence keys, int *counter) {
      auto *a = new QAction(host);
      a->setShortcut(keys);
      a->setShortcutContext(Qt::WindowShortcut);
      QObject::connect(a, &QAction::triggered, [counter] { ++*counter; });
      host->addAction(a);
    };
    add(QKeySequence(Qt::Key_B), &toolRuns);
    add(QKeySequence::Save, &saves);
  }
  // Users declare the window before the fields, so the fields are destroyed first, while the host
  // still exists.
  ~FieldWindow() { delete host; }
  // Call this after the last view is added: the stretch then sits below them all and takes the
  // spare height. The host is activated because Qt::WindowShortcut actions need an active window,
  // as does keyboard focus.
  void show() {
    column->addStretch();
    showAndWait(host);
    host->activateWindow();
  }
};

QPoint centreOf(QWidget *w) {
  return QPoint(w->width() / 2, w->height() / 2);
}

// The word "bob" holds the tool key twice, so a leak would raise toolRuns. Ctrl+S goes to the
// focused field as well and must neither save nor alter the text.
TEST(XoTextbox, ToolKeyTypedIntoAFieldTypesTheLetterAndRunsNoShortcut) {
  FieldWindow win;
  XoTextbox box;
  box.width = 200;
  int changes = 0, blurs = 0;
  box.onChange = [&] { ++changes; };
  box.onBlur = [&] { ++blurs; };
  win.column->addWidget(box.widget);
  win.show();
  QTest::mouseClick(box.textController, Qt::LeftButton, {}, centreOf(box.textController));
  ASSERT_TRUE(box.textController->hasFocus());
  QTest::keyClicks(box.textController, "bob");
  QTest::keySequence(box.textController, QKeySequence::Save);
  EXPECT_EQ(box.getText(), "bob");
  EXPECT_EQ(win.toolRuns, 0);
  EXPECT_EQ(win.saves, 0);
  // One change for each letter of "bob"; the Ctrl+S in between adds none.
  EXPECT_EQ(changes, 3);
  // The typed text shows through the field's picture.
  pump(60);
  const QImage shot = box.widget->grab().toImage();
  // Counts pixels close to the cream text colour. The wide tolerance of 40 lets softened glyph
  // edges count too, and a handful of hits is enough to prove that text was painted.
  int cream = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x)
      if (near(shot.pixel(x, y), 0xFFFFF5D5, 40)) ++cream;
  EXPECT_GT(cream, 5);
  // Outside the field the shortcut works again.
  box.textController->clearFocus();
  EXPECT_EQ(blurs, 1);
  // The key goes to the host this time, which shows that the zero above came from the field's
  // focus and not from a dead shortcut.
  QTest::keyClick(win.host, Qt::Key_B);
  EXPECT_EQ(win.toolRuns, 1);
}

// Refused characters are dropped one by one while the rest of the typing goes through: "1a2"
// leaves "12" in the digits field, and the decimal field refuses a minus sign and a second point.
TEST(XoTextbox, FiltersEscapeAndTheZeroOfAnEmptyNumericField) {
  FieldWindow win;
  XoTextbox digits, decimal, next;
  digits.digitsOnly = true;
  decimal.decimalOnly = true;
  int blurs = 0;
  decimal.onBlur = [&] { ++blurs; };
  for (XoTextbox *t : {&digits, &decimal, &next}) win.column->addWidget(t->widget);
  next.setText("keep");
  win.show();

  QTest::mouseClick(digits.textController, Qt::LeftButton, {}, centreOf(digits.textController));
  QTest::keyClicks(digits.textController, "1a2");
  EXPECT_EQ(digits.getText(), "12");

  QTest::mouseClick(decimal.textController, Qt::LeftButton, {}, centreOf(decimal.textController));
  QTest::keyClicks(decimal.textController, "-");
  EXPECT_EQ(decimal.getText(), "");
  QTest::keyClicks(decimal.textController, "1.5.");
  EXPECT_EQ(decimal.getText(), "1.5");
  // Clearing and leaving shows 0 and runs onBlur once.
  decimal.textController->selectAll();
  // The whole text is selected, so a single Backspace empties the field, and the Tab that follows
  // is what turns the empty text into "0".
  QTest::keyClick(decimal.textController, Qt::Key_Backspace);
  QTest::keyClick(decimal.textController, Qt::Key_Tab);
  EXPECT_EQ(decimal.getText(), "0");
  EXPECT_EQ(blurs, 1);
  EXPECT_TRUE(next.textController->hasFocus());  // Tab went on

  // Escape puts back the text shown at focus and leaves the field.
  QTest::keyClicks(next.textController, "xyz");
  // Makes sure the typing really changed the text; without it the Escape check below would pass on
  // a field that had ignored the keys.
  EXPECT_NE(next.getText(), "keep");
  QTest::keyClick(next.textController, Qt::Key_Escape);
  EXPECT_EQ(next.getText(), "keep");
  EXPECT_FALSE(next.textController->hasFocus());
}

TEST(XoTextbox, SetTextRunsNoCallbackAndHiddenFieldsQueueNothing) {
  XoTextbox box;
  int calls = 0;
  // Both callbacks share one counter, so a single zero covers them both.
  box.onChange = box.onBlur = [&] { ++calls; };
  box.setText("abc");
  box.setEnabled(false);
  EXPECT_EQ(box.getText(), "abc");
  EXPECT_EQ(calls, 0);
  // The box was never put on screen, so it has no state to which a rebuild could be queued; the
  // setters above still had to store their values.
  EXPECT_EQ(box.state, nullptr);
}

// ---- numeric drag field -------------------------------------------------------------------

TextSlider::Options upTo255() {
  TextSlider::Options o;
  o.max = 255;
  return o;
}

// Fixture with one field, 100 by 40, in a shown window. The sizes are set before the window is
// shown because the step width depends on the box width. The window is declared first and so
// outlives both controls.
struct Numeric : ::testing::Test {
  FieldWindow win;
  TextSlider field{upTo255()};
  XoTextbox next;  // somewhere for Tab to go
  int changes = 0;
  void SetUp() override {
    field.width = 100;
    field.height = 40;
    field.onChange = [this] { ++changes; };
    win.column->addWidget(field.widget);
    win.column->addWidget(next.widget);
    win.show();
  }
  // Takes a point in the field's own coordinates and reads it from the host's picture, so whatever
  // the window shows behind the field is included.
  QRgb screenAt(QPoint p) { return pixelAt(win.host, field.widget->mapTo(win.host, p)); }
  QWidget *box() { return field.widget->box; }
  // Presses, moves once and releases at the same place, at half the height of the box. With live
  // reporting on, a drag past the dead zone therefore reports twice: for the move and for the
  // release.
  void drag(int fromX, int toX) {
    QTest::mousePress(box(), Qt::LeftButton, {}, QPoint(fromX, 20));
    QTest::mouseMove(box(), QPoint(toX, 20));
    QTest::mouseRelease(box(), Qt::LeftButton, {}, QPoint(toX, 20));
    pump();
  }
};

// The first 9 pixels of a drag are swallowed and then taken off the distance. From 50 to 59
// nothing happens; at 64 the pointer has gone 14 pixels, so 14 - 9 = 5 steps turn 100 into 105.
// The drag from 50 to 36 takes the same 5 off again.
TEST_F(Numeric, StepWidthsFromTheBoxAndTheDeadZone) {
  EXPECT_DOUBLE_EQ(field.pixelsPerStep, 1);  // 100 px for 0-255
  field.setValue(100);
  QTest::mousePress(box(), Qt::LeftButton, {}, QPoint(50, 20));
  QTest::mouseMove(box(), QPoint(59, 20));
  EXPECT_EQ(field.value, 100);
  EXPECT_EQ(changes, 0);
  QTest::mouseMove(box(), QPoint(64, 20));
  QTest::mouseRelease(box(), Qt::LeftButton, {}, QPoint(64, 20));
  EXPECT_EQ(field.value, 105);
  EXPECT_EQ(changes, 2);  // the live step and the release
  // A press that became a drag must not open the field for typing, as a plain click does.
  EXPECT_FALSE(field.textController->hasFocus());
  drag(50, 36);
  EXPECT_EQ(field.value, 100);
  // The new width counts once the field has been rebuilt, hence the invalidate and the pump. 510
  // pixels over 255 steps give 2 each, whereas 100 over 255 would be about 0.39 and is expected as
  // 1.
  field.width = 510;
  field.invalidate();
  pump();
  EXPECT_DOUBLE_EQ(field.pixelsPerStep, 2);
}

// The first move asks for 250 + (30 - 9) = 271 and is held at 255. The second cannot change the
// value but is still reported, and the release adds the third call.
TEST_F(Numeric, DraggingPastMaxStaysAtMaxAndStillReports) {
  field.setValue(250);
  changes = 0;
  QTest::mousePress(box(), Qt::LeftButton, {}, QPoint(50, 20));
  QTest::mouseMove(box(), QPoint(80, 20));
  QTest::mouseMove(box(), QPoint(95, 20));
  EXPECT_EQ(field.value, 255);
  EXPECT_TRUE(field.dragging);
  EXPECT_EQ(changes, 2);
  QTest::mouseRelease(box(), Qt::LeftButton, {}, QPoint(95, 20));
  EXPECT_FALSE(field.dragging);
  EXPECT_EQ(changes, 3);
}

// The value is 30 - 9 = 21 as in any drag; turning live reporting off changes just the number of
// calls, from two to one.
TEST_F(Numeric, WithoutLiveOnChangeOnlyTheReleaseReports) {
  field.liveOnChange = false;
  drag(50, 80);
  EXPECT_EQ(field.value, 21);
  EXPECT_EQ(changes, 1);
}

// Clicks near the left and right ends step by one. Stepping down at the minimum leaves 0 and
// reports all the same.
TEST_F(Numeric, SteppersClampAndReportAndADragFromOneDoesNotStep) {
  QTest::mouseClick(box(), Qt::LeftButton, {}, QPoint(5, 20));  // "<" at min
  EXPECT_EQ(field.value, 0);
  EXPECT_EQ(changes, 1);
  QTest::mouseClick(box(), Qt::LeftButton, {}, QPoint(95, 20));
  EXPECT_EQ(field.value, 1);
  // Moves 35 pixels left, 26 of them past the dead zone, so the value 1 is clamped to 0. A step
  // from the arrow on top of the drag would have shown as a higher value.
  drag(95, 60);  // from ">" leftwards past the dead zone
  EXPECT_EQ(field.value, 0);
}

TEST_F(Numeric, ClickTypesAndLeavingCommitsClampedOrKeepsTheOldValue) {
  field.setValue(7);
  QTest::mouseClick(box(), Qt::LeftButton, {}, QPoint(50, 20));
  ASSERT_TRUE(field.textController->hasFocus());
  // The click selects the whole text, so the typed digits replace the 7 instead of joining it.
  EXPECT_EQ(field.textController->selectedText(), "7");
  QTest::keyClicks(field.textController, "500");
  EXPECT_EQ(win.toolRuns, 0);
  QTest::keyClick(field.textController, Qt::Key_Tab);
  EXPECT_EQ(field.value, 255);
  EXPECT_EQ(field.textController->text(), "255");

  QTest::mouseClick(box(), Qt::LeftButton, {}, QPoint(50, 20));
  // Text that is no number is dropped on leaving, and the field shows its value again. The word
  // also starts with the tool key, so it checks the shortcut once more.
  QTest::keyClicks(field.textController, "bad");
  EXPECT_EQ(win.toolRuns, 0);
  field.textController->clearFocus();
  EXPECT_EQ(field.value, 255);
  EXPECT_EQ(field.textController->text(), "255");

  QTest::mouseClick(box(), Qt::LeftButton, {}, QPoint(50, 20));
  QTest::keyClicks(field.textController, "0x10");
  QTest::keyClick(field.textController, Qt::Key_Escape);
  EXPECT_EQ(field.value, 255);
}

// Only a changed value is applied: the field left as it showed (by Enter,
// Escape, Tab or a click away), the same number typed again, or text that is
// no number run no handler; an emptied field stays empty, and a number typed
// into it is applied even when it equals the value kept behind it.
TEST_F(Numeric, LeavingWithoutAChangeRunsNoHandler) {
  field.setValue(7);
  // One visit: click in, type if there is anything to type, leave. Qt::Key_unknown stands for
  // leaving by mouse, done by giving the focus to the other box.
  auto visit = [&](const QString &typed, Qt::Key leave) {
    QTest::mouseClick(box(), Qt::LeftButton, {}, QPoint(50, 20));
    EXPECT_TRUE(field.textController->hasFocus());
    if (!typed.isEmpty()) QTest::keyClicks(field.textController, typed);
    if (leave == Qt::Key_unknown)
      next.textController->setFocus(Qt::MouseFocusReason);
    else
      QTest::keyClick(field.textController, leave);
    pump();
    EXPECT_FALSE(field.textController->hasFocus());
  };
  // The changes column holds the calls expected from that row alone. "07" differs as text but
  // parses to the 7 already there, so it counts as unchanged, while "900" is clamped to 255 and
  // reported once.
  const struct Case {
    const char *typed;
    Qt::Key leave;
    int changes;
    qint64 value;
    const char *shown;
  } cases[] = {
      {"", Qt::Key_Return, 0, 7, "7"},     {"", Qt::Key_Escape, 0, 7, "7"},
      {"", Qt::Key_Tab, 0, 7, "7"},        {"", Qt::Key_unknown, 0, 7, "7"},
      {"7", Qt::Key_Return, 0, 7, "7"},    {"07", Qt::Key_Return, 0, 7, "7"},
      {"x", Qt::Key_Return, 0, 7, "7"},    {"9", Qt::Key_Escape, 0, 7, "7"},
      {"900", Qt::Key_Tab, 1, 255, "255"}, {"999", Qt::Key_Return, 1, 255, "255"},
  };
  int expected = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("typed \"") + c.typed + "\"");
    visit(c.typed, c.leave);
    // The counter is not reset between rows, so the expected number is a running total, and a late
    // call from one row would fail the next.
    expected += c.changes;
    EXPECT_EQ(changes, expected);
    EXPECT_EQ(field.value, c.value);
    EXPECT_EQ(field.textController->text(), c.shown);
    // Back to 7 for the next case, without a handler.
    field.setValue(7);
  }
  changes = 0;
  // Blanks the shown text while the value 7 stays behind it. Leaving the field empty, or with text
  // that is no number, must keep it blank.
  field.clearText();
  visit("", Qt::Key_Return);
  EXPECT_TRUE(field.textCleared());
  visit("abc", Qt::Key_Return);
  EXPECT_TRUE(field.textCleared());
  EXPECT_EQ(changes, 0);
  // The same 7 that ran no handler in the table above runs one here, because the field was showing
  // nothing.
  visit("7", Qt::Key_Return);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(field.textController->text(), "7");
}

// Chained fields: Tab edits the next one that can take the keys (a disabled
// or hidden one is passed over, round the end of the chain), Shift+Tab the
// one before; a value typed before the Tab is applied.
TEST(TextSliderChain, TabGoesRoundTheChainPassingOverFieldsThatCannotEdit) {
  FieldWindow win;
  TextSlider a, b, c, d;
  XoTextbox after;
  int changesOfA = 0;
  a.onChange = [&] { ++changesOfA; };
  for (TextSlider *f : {&a, &b, &c, &d}) {
    f->width = 100;
    win.column->addWidget(f->widget);
  }
  win.column->addWidget(after.widget);
  TextSlider::chain({&a, &b, &c, &d});
  win.show();
  // With b disabled and d hidden, a and c are the stops left: Tab from a skips b, and Tab from c
  // skips d and wraps round to a.
  b.setEnabled(false);
  d.widget->hide();
  pump();
  QTest::mouseClick(a.widget->box, Qt::LeftButton, {}, centreOf(a.widget->box));
  ASSERT_TRUE(a.textController->hasFocus());
  QTest::keyClicks(a.textController, "12");
  QTest::keyClick(a.textController, Qt::Key_Tab);
  EXPECT_TRUE(c.textController->hasFocus());
  // Arriving by Tab selects the text just as a click does, so typing replaces it.
  EXPECT_EQ(c.textController->selectedText(), "0");
  EXPECT_EQ(a.value, 12);
  EXPECT_EQ(changesOfA, 1);
  QTest::keyClick(c.textController, Qt::Key_Tab);
  EXPECT_TRUE(a.textController->hasFocus());
  QTest::keyClick(a.textController, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_TRUE(c.textController->hasFocus());
  // Shift+Tab can arrive as Key_Backtab or as Key_Tab with the Shift modifier, and both have to go
  // backwards.
  QTest::keyClick(c.textController, Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_TRUE(a.textController->hasFocus());
  // The box after the chain comes next in the window but is never reached by Tab. Passing through
  // a again without typing leaves its count at 1.
  EXPECT_FALSE(after.textController->hasFocus());
  EXPECT_EQ(changesOfA, 1);
  // Alone in its chain a field keeps the keys.
  c.setEnabled(false);
  QTest::keyClick(a.textController, Qt::Key_Tab);
  EXPECT_TRUE(a.textController->hasFocus());
}

TEST_F(Numeric, BarOnScreenAndDisabledLook) {
  // With a maximum of 100 on a 100 pixel box the value 25 fills the bar up to x = 25, so x = 20
  // lies inside it and x = 60 outside.
  field.max = 100;
  field.setValue(25);
  pump(60);
  // A quarter of the box in the bar colour, the rest in the box colour.
  EXPECT_TRUE(near(screenAt({20, 4}), 0xFF797979, 3)) << std::hex << screenAt({20, 4});
  EXPECT_TRUE(near(screenAt({60, 4}), 0xFF2B2B2B, 3));
  field.setEnabled(false);
  pump(60);
  // The box colour is nearly gone: a tenth of the way from the window's 0x22 to the box's 0x2B is
  // 34 + 0.9, about 0x23.
  EXPECT_TRUE(near(screenAt({60, 4}), qRgb(0x23, 0x23, 0x23), 2)) << std::hex << screenAt({60, 4});
  drag(50, 90);
  EXPECT_EQ(field.value, 25);
}

TEST(TextSliderFreeze, PressingAFieldStopsTimelineScrollingUntilTheRelease) {
  int disables = 0, enables = 0;
  // The hook is global and its functions refer to the local counters, so it has to be cleared
  // before the test returns.
  timelineScrollHook = {[] { return true; }, [&] { ++disables; }, [&] { ++enables; }};
  TextSlider field;
  field.freezeTimelineScroll = true;
  field.onPointerDown(10);
  EXPECT_EQ(disables, 1);
  EXPECT_EQ(enables, 0);
  // The release lies far outside the 100 by 40 box, and scrolling must come back all the same.
  field.onPointerUp({200, 200}, {100, 40});
  EXPECT_EQ(enables, 1);
  timelineScrollHook = {};
}

TEST(XoTextbox, BoxLabelAndDisabledLooksOnScreen) {
  FieldWindow win;
  XoTextbox box;
  box.width = 200;
  box.setText("Layer 1");
  win.column->addWidget(box.widget);
  win.show();
  const auto screenAt = [&](QPoint p) { return pixelAt(win.host, box.widget->mapTo(win.host, p)); };
  EXPECT_TRUE(near(screenAt({190, 20}), 0xFF2B2B2B, 2)) << std::hex << screenAt({190, 20});
  // A label has no box: the window shows through.
  box.setEditable(false);
  pump(60);
  EXPECT_TRUE(near(screenAt({190, 20}), 0xFF222222, 2)) << std::hex << screenAt({190, 20});
  EXPECT_FALSE(box.textController->isEnabled());
  // Made editable again first, so that the dimmed look checked next is that of a field with a box
  // and not of a label.
  box.setEditable(true);
  box.setEnabled(false);
  pump(60);
  EXPECT_TRUE(near(screenAt({190, 20}), qRgb(0x23, 0x23, 0x23), 2)) << std::hex << screenAt({190, 20});
  // Sent to the window and not to the box, so Qt picks the receiver itself, as it does for a real
  // click.
  QTest::mouseClick(win.host->windowHandle(), Qt::LeftButton, {},
                    box.widget->mapTo(win.host, QPoint(100, 20)));
  EXPECT_FALSE(box.textController->hasFocus());
}

// Draws the same label twice on mid grey, without and with the shadow, and counts pixels whose red
// is below 60. Softened edges between the text and the grey do not get that dark, so the plain
// label must give exactly 0.
TEST(XoTextbox, LabelShadowDrawsADarkCopyUnderTheText) {
  int dark[2] = {0, 0};
  for (bool shadow : {false, true}) {
    QWidget *host = makeHost(QSize(300, 100));
    QPalette pal = host->palette();
    pal.setColor(QPalette::Window, QColor(128, 128, 128));
    host->setPalette(pal);
    auto *l = new QVBoxLayout(host);
    XoTextbox label;
    label.isEditable = false;
    label.labelShadow = shadow;
    label.width = 200;
    label.setText("HHHH");
    l->addWidget(label.widget);
    showAndWait(host);
    pump(60);
    // Grabs the label's area out of the host, because a label has no box of its own and the grey
    // behind it belongs in the picture.
    const QImage shot =
        host->grab(QRect(label.widget->mapTo(host, QPoint(0, 0)), label.widget->size())).toImage();
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x) dark[shadow] += qRed(shot.pixel(x, y)) < 60;
    delete host;
  }
  EXPECT_EQ(dark[0], 0);
  EXPECT_GT(dark[1], 10);
}

}  // namespace text_field_test
