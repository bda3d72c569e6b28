#pragma once

// The application: its state (open projects, the current one, recent files,
// the preference values read at start-up), the start-up routine, the root
// window and the chains that open, switch, close and quit projects. It is
// the DocumentHost of every document the program opens.

#include <qcoro/qcorotask.h>

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QSet>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "app/MainWindow.h"

namespace zt {

class HomeScreenDesktop;
class HostChannel;
class InstanceGuard;
class TempFolderLock;
class MainApp;

// The preference values read once at start-up, in this order (the settings
// dialog writes both the preference and the value).
struct StartupPrefs {
  int previewScalePref = 2;
  bool antialiasPref = true;
  bool flipCanvasPref = false;
  double onionOpacityPref = 0.25;
  QString tintBeforePref = "Red";
  QString tintAfterPref = "Blue";
  double minSizePref = 0.2;
  double minFlowPref = 0.2;
  bool leftHandedPref = false;
  double timelineHeightPref = 4.0;
  bool stepByFramePref = false;
  bool scrollByDrawingPref = false;
  bool allowForwardPref = true;
  bool penOnlyPref = false;
  bool undoRedoTapsPref = false;
  bool usePredictedTouchesPref = true;
  bool desktopModePref = false;
  bool detectedHoverPref = false;
  bool showCursorPref = false;
  QString penButtonPref = "None";
  QString volumeButtonsPref = "Volume";
  double interfaceScalePref = -1.0;
};
StartupPrefs readStartupPrefs();
// The scale applied for a setting: 0.77 of it, kept to two decimals.
double effectiveScaleFor(double interfaceScale);

// The application object: an error thrown out of any event handler ends in
// the crash handler instead of unwinding through the event loop.
//
// With ZELTRA_PRINT_LAYOUT set it also answers two marker keys for the tests
// that drive the program from outside, before any window, menu or shortcut
// sees them (they reach nothing else):
// - XF86Launch8: prints "handled N" (N counts from 1) once every
//   input event that came before it has been delivered and what those events
//   posted at once has run;
// - XF86Launch9: prints "settled N" once, in addition, every action
//   queued before it (doInOrder) has finished;
// - a press of the pointer's back button (X button 8) or forward button
//   (X button 9) over a window of the program (one no dialog blocks): as
//   XF86Launch8 or XF86Launch9, numbered with it, for the pointer's own
//   events (a window manager may hold them back longer than keys wait for them).
// With a project shown the line goes on with
// " layer L drawing D tool T frame F playing P layers N drawings M": its
// current layer, drawing and tool, the playhead's frame, whether it plays (1)
// at that moment, and how many layers and drawings (of all layers) it has.
// Then " repeatDown D repeatUp U repeatEnd E repeatRuns R repeatDropped O":
// the last repeat of a held key to end (RepeatingSingleActivator::last).
// Every line ends with " keys K": 1 when the next key reaches the window's
// screen (the window is the active one, no dialog, panel or menu takes the
// keys), the sign that the program is ready for a user's keys.
class ZeltraApplication : public QApplication {
 public:
  ZeltraApplication(int &argc, char **argv);
  bool notify(QObject *receiver, QEvent *event) override;

 private:
  bool answerMarker(QEvent *event);
  bool markers_ = false;
  int handled_ = 0, settled_ = 0;
};

class App : public AppHost {
 public:
  App();
  ~App() override;
  static App *instance();

  // ---- start-up --------------------------------------------------------------------------
  struct StartOptions {
    // Ask the running instance to take over; off for tests that run several.
    bool singleInstance = true;
    // What a second launch hands to the first: "activate", or a project.
    std::optional<QString> projectToOpen;
    // A project named by bytes that are not text: refused, not opened.
    std::optional<QByteArray> projectNotText;
    bool showWindow = true;
  };
  // The start-up steps in order. False when another instance took the
  // request: this process then ends with exit code 0.
  bool main2(const StartOptions &options);
  bool initialized() const { return initialized_; }
  // Completes once start-up has ended (at once when it has).
  QCoro::Task<void> initialization();
  // A project open asked for before start-up ended (the command line, a
  // second launch): the root shows the dark placeholder, never the home
  // screen, until the project shows.
  bool openRequestedAtLaunch = false;
  // Queues the open of a project folder as the host's "openFile" does.
  void openFile(const QString &path);

  StartupPrefs prefs;
  double effectiveInterfaceScale = 0.77;
  // Applies a setting of the interface scale: every control takes its new
  // size at once, and the root, the document screens and the canvas are laid
  // out again.
  void setInterfaceScale(double scale);
  // Where leftover work of an earlier run was put at this start (empty: none).
  QString recoveredFolderNotice;
  // The copies put there, each with what it holds.
  QStringList recoveredCopies;
  // Tells the user of settings that could not be set aside as usual; held
  // until the window is up when start-up is still running.
  void noteSettingsProblem(const QString &text);
  // Lives while the start-up's notice of that work is up; a report that
  // comes meanwhile (the update check's) waits for it to go, so that the two
  // never open on top of each other.
  QPointer<QObject> startupNotice;

  // ---- screens ---------------------------------------------------------------------------
  MainApp *root() const { return root_; }
  // The window host's message channel (made at start-up).
  HostChannel *channel() const { return channel_.get(); }
  HomeScreenDesktop *homeScreen() const { return home_.get(); }
  // What the root shows under the bar: the home screen, a document's view
  // or the placeholder.
  QWidget *currentRootScreen() const;
  QWidget *placeholder() const { return placeholder_; }
  // The view shown for an open document.
  QWidget *viewOf(const Document *document) const;

  // ---- opening, switching, quitting -----------------------------------------------------
  QCoro::Task<std::shared_ptr<Document>> openFromUrl(std::optional<QString> path,
                                                     bool reopen = false) override;
  QCoro::Task<void> switchTo(std::shared_ptr<Document> document) override;
  void showHomeScreen() override;
  // The title bar's switcher shows the current project anew.
  void projectPickerInvalidate() override;
  // `typed`: started by its key, so what is typed straight after it is for
  // the panel (a path), and once the panel is answered for the project's
  // screen.
  QCoro::Task<void> openAction(bool typed = false);
  QCoro::Task<void> newProjectAction();
  QCoro::Task<void> quitAction();
  QCoro::Task<bool> shouldWindowClose();
  void exitProcess(int code) override;
  // How the process ends; tests record the code instead.
  std::function<void(int)> exitHook;
  bool closeKeysHeld() const override;

  // ---- recent projects -------------------------------------------------------------------
  void addRecentFile(const QString &path) override;
  void cleanRecentFiles();
  void readRecentFiles();
  static QString recentFilesPath();

  // ---- leftovers -----------------------------------------------------------------------------
  // Working copies of an earlier run that hold work their project folder
  // lacks go to "Recovered" in the settings folder, and so do those that
  // cannot be told to hold none (never saved, their folder gone or
  // replaced, drawings that could not be completed); the others, backups
  // and scratch copies are deleted. Of this program's temporary folder, or
  // of `temp`, a folder no running program holds.
  struct Leftovers {
    QString folder;      // the Recovered folder when something was kept there
    QStringList copies;  // each copy kept: its name there, and why or what it holds
  };
  static Leftovers recoverLeftovers();
  static Leftovers recoverLeftovers(const QString &temp);
  static QString recoveredFolder();
  // The note beside a working copy naming the project it belongs to.
  static QString notePath(const QString &workingId);
  void writeNotes();

 private:
  void showView(QWidget *view);
  void pruneViews();
  void relayoutForScale();
  // Tells the user that a folder handed over by another start is no
  // project; refusals that come while the notice shows join it.
  void noteRefusal(const QString &text);
  MainApp *root_ = nullptr;
  QPointer<QMessageBox> refusalNotice_;
  // Projects handed over by other starts whose open has not begun yet.
  QSet<QString> handOversWaiting_;
  QString refusalFirst_;
  int refusalsJoined_ = 0;
  QPointer<QWidget> placeholder_;
  std::unique_ptr<HomeScreenDesktop> home_;
  std::unique_ptr<InstanceGuard> guard_;
  std::unique_ptr<HostChannel> channel_;
  std::map<const Document *, QPointer<QWidget>> views_;
  bool initialized_ = false;
  bool noticeShown_ = false;
  // The temporary folder is this run's alone (no other run shares it).
  bool ownsTempFolder_ = false;
  std::unique_ptr<TempFolderLock> tempLock_;
  // Working copies this run wrote a note for.
  std::set<QString> notedIds_;
  QStringList settingsProblems_;
};

}  // namespace zt
