// The export dialog in the temporary window, driven with real keys and
// clicks: Ctrl+E opens it, its format and quality menus, switches and slider
// change what it shows, Cancel stores nothing, and Okay goes through the save
// panel to an exported file that ffprobe reads.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include "SoundTestSupport.h"
#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/MainWindow.h"
#include "app/RecordingHost.h"
#include "app/dialogs/ExportDialog.h"
#include "controls/Popup.h"
#include "controls/PopupMenu.h"
#include "controls/Shell.h"
#include "document/Document.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"

namespace export_dialog_test {

using namespace zt;

namespace {

using apptest::settle;
using apptest::writeText;

// 96 x 64 on white: layer 1 red, one drawing of 3 frames and a blue one of 2.
QString makeProject(const QString &folder) {
  writeText(folder + "/data.txt",
            "appVersion:2.12\nosVersion:test\ncanvasWidth:96\ncanvasHeight:64\nframesPerSecond:12.0\n"
            "backgroundColor:4294967295\ncurrentLayer:1\ncurrentDrawing:0\ncurrentFrame:0\n");
  writeText(folder + "/camera.txt", "cameraWidth:96\ncameraHeight:64\n-1:0,0,100,0");
  writeText(folder + "/0000/layerData.txt",
            "layerName:Background\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\n"
            "layerLocked:false\n0000:0000:0:\n");
  writeText(folder + "/0001/layerData.txt",
            "layerName:Layer 1\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\n"
            "layerLocked:false\n0000:0003:1:\n0001:0002:1:\n");
  QImage white(96, 64, QImage::Format_ARGB32);
  white.fill(Qt::white);
  white.save(folder + "/0000/0000.png");
  QImage red(96, 64, QImage::Format_ARGB32);
  red.fill(QColor(210, 20, 20));
  red.save(folder + "/0001/0000.png");
  QImage blue(96, 64, QImage::Format_ARGB32);
  blue.fill(QColor(20, 20, 210));
  blue.save(folder + "/0001/0001.png");
  return folder;
}

void resetExportPrefs() {
  savePrefsNow({{"playbackRangeOnly", PrefValue(false)},
                {"includeAlpha", PrefValue(false)},
                {"exportFormat", PrefValue(0)},
                {"exportQuality2", PrefValue(1)},
                {"gifSize", PrefValue(20)}});
}

using apptest::RecordingHost;

struct Session {
  RecordingHost host;
  MainWindow window{host};
  std::shared_ptr<Document> doc;
  QString folder;

  explicit Session(const QString &name, std::function<void(const QString &)> edit = {}) {
    resetExportPrefs();
    folder = makeProject(test::freshDir(name) + "/Walk.zt");
    if (edit) edit(folder);
    window.resize(900, 700);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    doc = QCoro::waitFor(window.openProject(folder));
    settle();
  }
  ~Session() {
    for (QWidget *m : PopupMenu::openMenus()) delete m;
  }
  void ctrlE() {
    QTest::keyClick(&window, Qt::Key_E, Qt::ControlModifier);
    settle();
  }
  void click(QWidget *w, QPoint at = {}) {
    QTest::mouseClick(w, Qt::LeftButton, {}, at.isNull() ? w->rect().center() : at);
    apptest::waitOutButtonRelease();
    settle();
  }
  // Opens a dialog button's menu and picks the entry.
  void choose(XoButton &button, const QString &entry) {
    click(button.widget);
    ASSERT_EQ(PopupMenu::openMenus().size(), 1u);
    // Each entry's box names its button.
    for (QWidget *box : PopupMenu::openMenus()[0]->findChildren<QWidget *>()) {
      const QVariant p = box->property("xoPopupItemButton");
      if (!p.isValid()) continue;
      auto *b = reinterpret_cast<XoButton *>(p.value<quintptr>());
      if (b->text == entry) {
        click(b->widget);
        return;
      }
    }
    FAIL() << "no entry " << entry.toStdString();
  }
  PopupFrame *frame() {
    ExportDialog *d = ExportDialog::shown();
    return d ? dynamic_cast<PopupFrame *>(d->parentWidget()->parentWidget()) : nullptr;
  }
};

// Answers the next save panel with a path typed into it.
void answerSavePanel(QTimer &timer, const QString &path, QString *proposed) {
  timer.setInterval(20);
  QObject::connect(&timer, &QTimer::timeout, [&timer, path, proposed] {
    auto *panel = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
    if (!panel || panel->objectName() != "fileSavePanel") return;
    timer.stop();
    auto *edit = panel->findChild<QLineEdit *>("fileNameEdit");
    if (proposed) *proposed = edit->text();
    // Set rather than typed: a typed absolute path opens the completer,
    // which would take the Return.
    edit->setText(path);
    QTest::keyClick(edit, Qt::Key_Return);
  });
  timer.start();
}

QStringList probe(const QString &path, const QString &entries, const QString &stream = "v:0") {
  QProcess p;
  p.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", stream, "-show_entries", entries,
                      "-of", "csv=p=0", path});
  p.waitForFinished(60000);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed().split(',');
}

QRgb pixelIn(QWidget *w, QPoint at) {
  return w->grab().toImage().convertToFormat(QImage::Format_ARGB32).pixel(at);
}

}  // namespace

TEST(ExportDialog, FormatsQualityRangeAndGifSizeAsShownAndStoredOnlyOnOkay) {
  Session s("exportdialog");
  ASSERT_TRUE(s.doc);
  s.ctrlE();
  ExportDialog *dialog = ExportDialog::shown();
  ASSERT_TRUE(dialog);
  ExportDialogState &st = *dialog->state;
  // No preferences stored: MP4, high quality, range off; the proposed name.
  EXPECT_EQ(st.formatButton.text, "MP4 video (h264)");
  EXPECT_EQ(st.qualityButton.text, "High quality");
  EXPECT_TRUE(st.qualityButton.widget->isVisible());
  EXPECT_FALSE(st.playbackRangeOnly);
  EXPECT_EQ(st.name, "Walk.mp4");
  EXPECT_FALSE(dialog->alphaRow->isVisible());
  EXPECT_FALSE(dialog->gifRow->isVisible());
  // The panel is 540 x 337 in the dialog colour over the window.
  ASSERT_TRUE(s.frame());
  EXPECT_EQ(s.frame()->panel()->size(), QSize(540, 337));
  // (Inside the rounded corner of radius 10.)
  EXPECT_EQ(pixelIn(&s.window, s.frame()->panel()->geometry().topLeft() + QPoint(12, 12)) | 0xFF000000u,
            0xFF35383Cu);

  // Opening it again does nothing.
  s.ctrlE();
  EXPECT_EQ(ExportDialog::shown(), dialog);

  s.choose(st.formatButton, "PNG image sequence");
  EXPECT_EQ(st.name, "Walk");
  EXPECT_TRUE(dialog->alphaRow->isVisible());
  EXPECT_FALSE(st.qualityButton.widget->isVisible());
  s.choose(st.formatButton, "MP4 video (h264)");
  EXPECT_EQ(st.name, "Walk.mp4");
  s.choose(st.qualityButton, "Low quality");
  EXPECT_EQ(st.qualityButton.text, "Low quality");
  s.click(dialog->rangeSwitch);
  EXPECT_TRUE(st.playbackRangeOnly);
  s.choose(st.formatButton, "GIF");
  EXPECT_EQ(st.name, "Walk.gif");
  ASSERT_TRUE(dialog->gifRow->isVisible());
  EXPECT_EQ(dialog->resolution->text(), "Resolution: 100%   ");
  // The fourth position of the slider: 20 %.
  QWidget *slider = st.gifSizeSlider.widget;
  const double W = slider->width(), H = slider->height();
  s.click(slider, QPoint(int(H / 2 + (W - H) * 3 / 19), int(H / 2)));
  EXPECT_EQ(st.gifSizeSlider.value, 3);
  EXPECT_EQ(dialog->resolution->text(), "Resolution: 20%   ");

  // Cancel stores nothing.
  s.click(s.frame()->cancelButton()->widget);
  EXPECT_FALSE(ExportDialog::shown());
  EXPECT_EQ(getPrefs("exportFormat", -1), 0);
  EXPECT_EQ(getPrefs("gifSize", -1), 20);
  EXPECT_EQ(getPrefs("exportQuality2", -1), 1);
  EXPECT_FALSE(getPrefs("playbackRangeOnly", true));

  // Again: GIF at 20 % through Okay and the save panel; the choices are
  // stored and the GIF has a fifth of the camera size.
  s.ctrlE();
  dialog = ExportDialog::shown();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->state->formatButton.text, "MP4 video (h264)");
  s.choose(dialog->state->formatButton, "GIF");
  slider = dialog->state->gifSizeSlider.widget;
  s.click(slider, QPoint(int(slider->height() / 2.0 + (slider->width() - slider->height()) * 3 / 19.0),
                         slider->height() / 2));
  const QString out = test::freshDir("exportdialog-out") + "/Small.gif";
  QTimer panel;
  QString proposed;
  answerSavePanel(panel, out, &proposed);
  s.click(s.frame()->okayButton()->widget);
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(out) && pendingActions() == 0; }, 60000));
  settle();
  EXPECT_EQ(proposed, "Walk.gif");
  EXPECT_EQ(getPrefs("exportFormat", -1), 1);
  EXPECT_EQ(getPrefs("gifSize", -1), 4);
  EXPECT_EQ(probe(out, "stream=width,height,nb_read_frames"), QStringList({"19", "13", "5"}));
  EXPECT_TRUE(s.host.alerts.isEmpty()) << s.host.alerts.join("\n").toStdString();
}

TEST(ExportDialog, WrongExtensionIsRefusedAndTheDialogStays) {
  Session s("exportname");
  ASSERT_TRUE(s.doc);
  s.ctrlE();
  ExportDialog *dialog = ExportDialog::shown();
  ASSERT_TRUE(dialog);
  dialog->state->name = "Walk.mov";
  s.click(s.frame()->okayButton()->widget);
  EXPECT_EQ(s.host.alerts, QStringList{"Filename must end with \".mp4\""});
  EXPECT_EQ(ExportDialog::shown(), dialog);
  QTest::keyClick(s.frame(), Qt::Key_Escape);
  settle();
  EXPECT_FALSE(ExportDialog::shown());
}

TEST(ExportDialog, CtrlEOkayAndTheSavePanelMakeAnMp4WithSound) {
  // A sound layer: a 5-frame clip of a 2 s tone from the first frame.
  Session s("exportmp4", [](const QString &folder) {
    ASSERT_TRUE(test::makeTone(folder + "/0002/tone.wav", 2.0));
    writeText(folder + "/0002/layerData.txt",
              "layerName:Sound\nlayerOpacity:100\naudio:tone.wav\nlayerLocked:false\n0000:0000:0:\n"
              "0001:0005:0:0\n");
  });
  ASSERT_TRUE(s.doc);
  s.ctrlE();
  ASSERT_TRUE(ExportDialog::shown());
  const QString out = test::freshDir("exportmp4-out") + "/Clip";  // the extension is added
  QTimer panel;
  QString proposed;
  answerSavePanel(panel, out, &proposed);
  QTest::keyClick(s.frame(), Qt::Key_Return);  // Enter runs Okay
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return QFileInfo::exists(out + ".mp4") && pendingActions() == 0; }, 60000));
  settle();
  EXPECT_EQ(proposed, "Walk.mp4");
  EXPECT_EQ(probe(out + ".mp4", "stream=width,height,nb_read_frames"), QStringList({"96", "64", "5"}));
  // The sound is there, as long as the 5 frames at 12 fps within a frame.
  const QStringList audio = probe(out + ".mp4", "stream=codec_name,duration", "a:0");
  ASSERT_EQ(audio.size(), 2) << audio.join(",").toStdString();
  EXPECT_EQ(audio[0], "aac");
  EXPECT_NEAR(audio[1].toDouble(), 5.0 / 12, 1.0 / 12);
  EXPECT_TRUE(s.host.alerts.isEmpty()) << s.host.alerts.join("\n").toStdString();
  // The window is usable again: the freeze and the overlay are gone.
  EXPECT_EQ(Shell::instance()->freezeCount(), 0);
}

// An encoder that fails: an error box (not a notice) says why in one line,
// with ffmpeg's own log behind it as plain text; no file is left.
TEST(ExportDialog, AFailedEncodingShowsAnErrorWithTheLogBehindIt) {
  // An ffmpeg that reads what it is given and fails, as a broken one does.
  const QString bin = test::freshDir("exportfail-bin");
  writeText(
      bin + "/ffmpeg",
      "#!/bin/sh\ncat >/dev/null\necho 'Unknown encoder <b>libx264</b>' >&2\necho 'Conversion failed!' >&2\n"
      "exit 1\n");
  QFile::setPermissions(bin + "/ffmpeg", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", bin.toUtf8() + ":" + path);
  struct RestorePath {
    QByteArray path;
    ~RestorePath() { qputenv("PATH", path); }
  } restore{path};

  Session s("exportfail");
  ASSERT_TRUE(s.doc);
  s.ctrlE();
  ASSERT_TRUE(ExportDialog::shown());
  const QString outFolder = test::freshDir("exportfail-out");
  QTimer panel;
  answerSavePanel(panel, outFolder + "/Clip", nullptr);
  struct Seen {
    bool seen = false;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString text, details;
    Qt::TextFormat format = Qt::AutoText;
    QImage shot;
  } seen;
  QTimer box;
  box.setInterval(20);
  QObject::connect(&box, &QTimer::timeout, [&] {
    auto *b = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!b || !b->isVisible()) return;
    box.stop();
    seen = {true,
            b->icon(),
            b->text(),
            b->detailedText(),
            b->textFormat(),
            b->grab().toImage().convertToFormat(QImage::Format_ARGB32)};
    QTest::keyClick(b, Qt::Key_Return);
  });
  box.start();
  QTest::keyClick(s.frame(), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return seen.seen && pendingActions() == 0; }, 60000));
  settle();
  EXPECT_EQ(seen.icon, QMessageBox::Critical);
  EXPECT_EQ(seen.format, Qt::PlainText);
  EXPECT_TRUE(seen.text.startsWith("The video could not be encoded")) << seen.text.toStdString();
  EXPECT_FALSE(seen.text.contains('\n')) << seen.text.toStdString();
  EXPECT_TRUE(seen.details.contains("Unknown encoder <b>libx264</b>")) << seen.details.toStdString();
  EXPECT_TRUE(seen.details.contains("Conversion failed!"));
  EXPECT_FALSE(seen.shot.isNull());
  EXPECT_TRUE(s.host.alerts.isEmpty()) << s.host.alerts.join("\n").toStdString();
  // Nothing half-made is left beside where the movie was to go.
  EXPECT_EQ(QDir(outFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
  EXPECT_EQ(Shell::instance()->freezeCount(), 0);
}

// A saved project's movie is proposed beside the project, whatever folder
// the program was started from.
TEST(ExportDialog, TheSavePanelOpensInTheProjectsFolder) {
  Session s("exportplace");
  ASSERT_TRUE(s.doc);
  const QString started = test::freshDir("exportplace-cwd");
  const QString cwd = QDir::currentPath();
  QDir::setCurrent(started);
  savePrefsNow({{"recentfolder", PrefValue(QString())}});
  s.ctrlE();
  ASSERT_TRUE(ExportDialog::shown());
  QString shownFolder;
  QTimer panel;
  panel.setInterval(20);
  QObject::connect(&panel, &QTimer::timeout, [&] {
    auto *p = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
    if (!p || p->objectName() != "fileSavePanel") return;
    panel.stop();
    shownFolder = p->directory().absolutePath();
    p->reject();
  });
  panel.start();
  QTest::keyClick(s.frame(), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !shownFolder.isEmpty() && pendingActions() == 0; }, 20000));
  settle();
  QDir::setCurrent(cwd);
  EXPECT_EQ(shownFolder, QFileInfo(s.folder).absolutePath());
}

}  // namespace export_dialog_test
