#include <gtest/gtest.h>

#include <QFile>
#include <QTest>

#include "TestSupport.h"
#include "app/DialogsTestSupport.h"
#include "app/HomeScreen.h"
#include "app/dialogs/NewProjectDialog.h"
#include "controls/Popup.h"
#include "controls/Kit.h"
#include "controls/Shell.h"
#include "document/Document.h"
#include "utils/Prefs.h"

namespace new_project_dialog_test {

using namespace zt;
using namespace zt::apptest;

struct NewProject : DialogApp {
  void SetUp() override {
    QFile::remove(prefsFilePath());
    reloadPrefs();
  }
  NewProjectDialog *dialog() const { return NewProjectDialog::shown(); }
  PopupFrame *frame() const {
    NewProjectDialog *d = dialog();
    return d ? dynamic_cast<PopupFrame *>(d->parentWidget()->parentWidget()) : nullptr;
  }
  // The home screen's button opens the dialog.
  void openDialog() {
    click(app->homeScreen()->newProjectButton.widget);
    waitFor([&] { return dialog() != nullptr; }, 400);
    ASSERT_TRUE(dialog());
    ASSERT_TRUE(dialog()->isVisible());
  }
  // Replaces a field's text by typing, as the user would.
  void type(XoTextbox &field, const QString &text) {
    QWidget *edit = field.textController;
    click(field.widget);
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
    settle();
  }
  void fill(const QString &rate, const QString &w, const QString &h, const QString &mx, const QString &my) {
    NewProjectDialogState &s = *dialog()->state;
    type(s.framerateField, rate);
    type(s.widthField, w);
    type(s.heightField, h);
    type(s.marginXField, mx);
    type(s.marginYField, my);
    // Leaving the last field tidies it as a blur does.
    s.framerateField.textController->setFocus();
    settle();
  }
  QStringList fieldTexts() const {
    NewProjectDialogState &s = *dialog()->state;
    return {s.framerateField.getText(), s.widthField.getText(), s.heightField.getText(),
            s.marginXField.getText(), s.marginYField.getText()};
  }
  QString canvasRow() const {
    return dialog()->canvasWidthLabel->text() + " x " + dialog()->canvasHeightLabel->text();
  }
  void pressOkay(bool hold) {
    QWidget *okay = frame()->okayButton()->widget;
    if (!hold) {
      click(okay);
      return;
    }
    qint64 now = 0;
    ExtraLongDetector::clock = [&now] { return now; };
    QTest::mousePress(okay, Qt::LeftButton, {}, okay->rect().center());
    now += 1000;
    QTest::mouseRelease(okay, Qt::LeftButton, {}, okay->rect().center());
    ExtraLongDetector::useSteadyClock();
    settle();
  }
};

TEST_F(NewProject, FreshDefaultsAndStoredRatesAsShown) {
  start();
  openDialog();
  EXPECT_EQ(fieldTexts(), (QStringList{"24", "1920", "1080", "0", "0"}));
  EXPECT_EQ(canvasRow(), QString("1920 x 1080"));
  // The canvas row is drawn in the dialog.
  const QImage shot = grabbed(dialog());
  EXPECT_NE(test::where(shot, kit::cream), QString());
  click(frame()->cancelButton()->widget);
  waitFor([&] { return !dialog(); }, 200);
  EXPECT_FALSE(dialog());
  // Cancel stores nothing and opens nothing.
  EXPECT_EQ(getPrefs("defaultwidth", qint64(-1)), -1);
  EXPECT_TRUE(app->openProjects.empty());

  for (auto [stored, shown] : std::vector<std::pair<double, QString>>{{23.976, "23.976"}, {25.0, "25"}}) {
    savePrefsNow({{"defaultframerate", PrefValue(stored)}});
    openDialog();
    EXPECT_EQ(dialog()->state->framerateField.getText(), shown);
    click(frame()->cancelButton()->widget);
    waitFor([&] { return !dialog(); }, 200);
  }
}

// Every refusal names the first failing check, leaves the dialog up with
// its fields, and stores nothing.
TEST_F(NewProject, RefusalsKeepTheDialogAndStoreNothing) {
  struct Case {
    QString rate, w, h, mx, my;
    bool hold;
    QString message;
  };
  const Case cases[] = {
      {"0.5", "1920", "1080", "0", "0", false, "Framerate must be between 1 and 30"},
      {"30.5", "1920", "1080", "0", "0", true, "Framerate must be between 1 and 30"},
      {"", "1920", "1080", "0", "0", false, "Framerate must be between 1 and 30"},
      {"24", "4097", "100", "0", "0", false, "Width must be between 1 and 4096"},
      {"24", "4000", "100", "100", "0", false, "Width must be between 1 and 4096"},
      {"24", "100", "4097", "0", "0", false, "Height must be between 1 and 4096"},
      {"24", "0", "0", "0", "0", true, "Width must be above 0"},
      {"24", "10", "0", "0", "0", true, "Height must be above 0"},
      // Margins alone make no camera.
      {"24", "0", "100", "20", "0", false, "Camera width must be above 0"},
      {"24", "100", "0", "0", "20", true, "Camera height must be above 0"},
      // Held, beyond what an image can hold: refused before the warning.
      {"24", "20000", "20000", "0", "0", true, "A canvas of 20000 x 20000 is larger than an image can be"},
  };
  start();
  openDialog();
  for (const Case &c : cases) {
    fill(c.rate, c.w, c.h, c.mx, c.my);
    const QStringList before = fieldTexts();
    auto boxes = answerBoxes();
    pressOkay(c.hold);
    waitFor([&] { return !boxes->texts.isEmpty(); }, 400);
    settle();
    EXPECT_EQ(boxes->texts, QStringList{c.message}) << c.rate.toStdString() << " " << c.w.toStdString();
    ASSERT_TRUE(dialog());
    EXPECT_EQ(fieldTexts(), before);
    EXPECT_TRUE(app->openProjects.empty());
    EXPECT_EQ(getPrefs("defaultwidth", qint64(-1)), -1);
  }
}

// The size menu's "4K square" with a margin: the canvas row follows at
// once; Okay stores the five values and opens the project at that size; the
// next opening shows them.
TEST_F(NewProject, PresetsMarginsAndOkayMakeTheProject) {
  start();
  openDialog();
  NewProjectDialogState &s = *dialog()->state;
  type(s.marginXField, "20");
  EXPECT_EQ(canvasRow(), QString("1960 x 1080"));  // follows the typing
  click(s.sizeButton.widget);
  ASSERT_TRUE(chooseEntry("4K square  (2160 x 2160)"));
  EXPECT_EQ(canvasRow(), QString("2200 x 2160"));
  EXPECT_EQ(s.marginXField.getText(), QString("20"));
  click(s.framerateButton.widget);
  ASSERT_TRUE(chooseEntry("23.976 (NTSC)"));
  EXPECT_EQ(s.framerateField.getText(), QString("23.976"));
  pressOkay(false);
  waitFor([&] {
    return app->currentDocument && app->viewOf(app->currentDocument.get()) && !dialog() &&
           Shell::instance()->freezeCount() == 0;
  });
  ASSERT_TRUE(app->currentDocument);
  EXPECT_FALSE(dialog());
  const Document &d = *app->currentDocument;
  EXPECT_EQ(d.canvasWidth, 2200);
  EXPECT_EQ(d.canvasHeight, 2160);
  EXPECT_EQ(d.cameraWidth, 2160);
  EXPECT_DOUBLE_EQ(d.framesPerSecond, 23.976);
  EXPECT_DOUBLE_EQ(getPrefs("defaultframerate", 0.0), 23.976);
  EXPECT_EQ(getPrefs("defaultwidth", qint64(0)), 2160);
  EXPECT_EQ(getPrefs("defaultheight", qint64(0)), 2160);
  EXPECT_EQ(getPrefs("defaultMarginX", qint64(-1)), 20);
  EXPECT_EQ(getPrefs("defaultMarginY", qint64(-1)), 0);
  // The next opening (Ctrl+N on the document screen) shows what was used.
  QTest::keyClick(app->viewOf(app->currentDocument.get()), Qt::Key_N, Qt::ControlModifier);
  waitFor([&] { return dialog() != nullptr; }, 400);
  ASSERT_TRUE(dialog());
  EXPECT_EQ(fieldTexts(), (QStringList{"23.976", "2160", "2160", "20", "0"}));
  // A second request while it is up leaves the one dialog as it is.
  NewProjectDialog *first = dialog();
  type(dialog()->state->widthField, "300");
  QTest::keyClick(app->viewOf(app->currentDocument.get()), Qt::Key_N, Qt::ControlModifier);
  QCoro::waitFor(app->newProjectAction());
  settle();
  EXPECT_EQ(dialog(), first);
  EXPECT_EQ(dialog()->state->widthField.getText(), QString("300"));
  click(frame()->cancelButton()->widget);
}

// Held Okay on a canvas beyond 4096: the warning, then the project.
TEST_F(NewProject, HeldOkayWarnsThenCreatesTheLargeProject) {
  start();
  openDialog();
  fill("1", "4097", "100", "0", "0");
  auto boxes = answerBoxes();
  pressOkay(true);
  waitFor([&] {
    return app->currentDocument && app->viewOf(app->currentDocument.get()) && !dialog() &&
           Shell::instance()->freezeCount() == 0;
  });
  EXPECT_EQ(boxes->texts,
            QStringList{"Bypassing restriction on project resolution - may cause lag/crashes, continue "
                        "at your own risk"});
  ASSERT_TRUE(app->currentDocument);
  EXPECT_EQ(app->currentDocument->canvasWidth, 4097);
  EXPECT_EQ(app->currentDocument->canvasHeight, 100);
  EXPECT_EQ(getPrefs("defaultwidth", qint64(0)), 4097);
  EXPECT_DOUBLE_EQ(getPrefs("defaultframerate", 0.0), 1.0);
}

TEST(NewProjectLimits, CanvasAllocationProblems) {
  EXPECT_EQ(NewProjectDialogState::canvasAllocationProblem(4096, 4096), QString());
  EXPECT_EQ(NewProjectDialogState::canvasAllocationProblem(8000, 100), QString());
  EXPECT_NE(NewProjectDialogState::canvasAllocationProblem(300000, 1), QString());  // wider than an image row
  EXPECT_NE(NewProjectDialogState::canvasAllocationProblem(20000, 20000), QString());
}

// At a small interface scale every part of the dialog shrinks with it: the
// labels, the fields and the rows, so the canvas row still fits the panel.
TEST_F(NewProject, TheDialogIsDrawnAtTheInterfaceScale) {
  savePrefsNow({{"interfaceScale", PrefValue(0.5)}});
  start();
  ASSERT_DOUBLE_EQ(kit::interfaceScale(), 0.39);
  openDialog();
  NewProjectDialogState &s = *dialog()->state;
  EXPECT_EQ(s.widthField.widget->size(), kit::scaledSize(QSizeF(100, 30)));
  EXPECT_EQ(dialog()->canvasWidthLabel->font().pixelSize(), kit::scaledPx(17));
  QWidget *panel = frame()->panel();
  for (QWidget *w : std::vector<QWidget *>{dialog()->canvasHeightLabel, s.heightField.widget.data()}) {
    const QRect inPanel(w->mapTo(panel, QPoint(0, 0)), w->size());
    EXPECT_TRUE(panel->rect().contains(inPanel)) << w->objectName().toStdString();
  }
  // The canvas size is drawn, in light text on the dark panel.
  const QImage shot = grabbed(dialog()->canvasWidthLabel);
  int light = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) light += qGray(shot.pixel(x, y)) > 140;
  EXPECT_GT(light, 3);
}

// Enter in a field runs Okay with what was typed there; the dialog goes and
// the new project has the typed size.
TEST_F(NewProject, EnterInAFieldRunsOkayWithTheTypedValue) {
  start();
  openDialog();
  NewProjectDialogState &s = *dialog()->state;
  type(s.widthField, "640");
  type(s.heightField, "360");
  QWidget *edit = s.heightField.textController;
  ASSERT_TRUE(edit->hasFocus());
  const QPoint panelMiddle = frame()->panel()->mapTo(app->root(), QPoint(frame()->panel()->width() / 2, 4));
  ASSERT_EQ(grabbed(app->root()).pixel(panelMiddle), 0xFF35383Cu);
  QTest::keyClick(edit, Qt::Key_Return);
  waitFor([&] {
    return app->currentDocument && app->viewOf(app->currentDocument.get()) && !dialog() &&
           Shell::instance()->freezeCount() == 0;
  });
  ASSERT_TRUE(app->currentDocument);
  EXPECT_FALSE(dialog());
  EXPECT_EQ(app->currentDocument->canvasWidth, 640);
  EXPECT_EQ(app->currentDocument->canvasHeight, 360);
  EXPECT_EQ(getPrefs("defaultwidth", qint64(0)), 640);
  EXPECT_EQ(getPrefs("defaultheight", qint64(0)), 360);
  // The screen shows the project, not the dialog's panel.
  EXPECT_EQ(app->currentRootScreen(), app->viewOf(app->currentDocument.get()));
  EXPECT_NE(grabbed(app->root()).pixel(panelMiddle), 0xFF35383Cu);
}

// Escape in a field closes the dialog as Cancel does: no project, and the
// typed value is neither used nor stored.
TEST_F(NewProject, EscapeInAFieldCancelsTheDialog) {
  start();
  openDialog();
  const QPoint panelMiddle = frame()->panel()->mapTo(app->root(), QPoint(frame()->panel()->width() / 2, 4));
  ASSERT_EQ(grabbed(app->root()).pixel(panelMiddle), 0xFF35383Cu);
  NewProjectDialogState &s = *dialog()->state;
  type(s.widthField, "700");
  QTest::keyClick(s.widthField.textController, Qt::Key_Escape);
  waitFor([&] { return !dialog(); }, 400);
  settle();
  EXPECT_FALSE(dialog());
  EXPECT_TRUE(app->openProjects.empty());
  EXPECT_EQ(getPrefs("defaultwidth", qint64(-1)), -1);
  EXPECT_EQ(app->currentRootScreen(), app->homeScreen()->view);
  // The dialog's panel is gone from the screen.
  EXPECT_NE(grabbed(app->root()).pixel(panelMiddle), 0xFF35383Cu);
  // Opened again, it shows the stored width, not the typed one.
  openDialog();
  EXPECT_EQ(dialog()->state->widthField.getText(), QString("1920"));
}

}  // namespace new_project_dialog_test
