#include "app/App.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

#include "app/CrashHandler.h"
#include "app/DocumentView.h"
#include "app/HomeScreen.h"
#include "app/HostChannel.h"
#include "app/InstanceGuard.h"
#include "app/Licenses.h"
#include "app/MainApp.h"
#include "app/Message.h"
#include "app/Migration.h"
#include "app/ShellEntryPoints.h"
#include "app/TempFolderLock.h"
#include "app/TitleBar.h"
#include "app/Updater.h"
#include "app/X11PointerTrail.h"
#include "app/dialogs/NewProjectDialog.h"
#include "app/dialogs/PreferencesDialog.h"
#include "controls/Kit.h"
#include "controls/LayoutLines.h"
#include "controls/OutsideText.h"
#include "controls/Popup.h"
#include "controls/PopupMenu.h"
#include "controls/Shell.h"
#include "controls/XoProgressBar.h"
#include "document/Await.h"
#include "document/Document.h"
#include "document/SecretDovikFeatures.h"
#include "document/canvas/CanvasView.h"
#include "document/canvas/CanvasWidget.h"
#include "document/keys/Hotkeys.h"
#include "document/keys/RepeatingActivator.h"
#include "document/screen/DocumentScreenState.h"
#include "media/FFmpeg.h"
#include "model/ProjectFormat.h"
#include "model/StoredValues.h"
#include "utils/CopyJournal.h"
#include "utils/ActionQueue.h"
#include "utils/BoundedRead.h"
#include "utils/DebugLog.h"
#include "utils/DeferredLinks.h"
#include "utils/FolderCompare.h"
#include "utils/OnExit.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace zt {

namespace {
App *g_app = nullptr;
}

// ---- preferences read at start-up ---------------------------------------------------------

StartupPrefs readStartupPrefs() {
  StartupPrefs p;
  // A preview scale other than full, half or quarter (an imported 0) would
  // divide by zero or size previews by nonsense.
  p.previewScalePref = stored::previewScale(getPrefs("previewscale", qint64(2)));
  p.antialiasPref = getPrefs("antialias", true);
  p.flipCanvasPref = getPrefs("flipCanvas", false);
  p.onionOpacityPref = getPrefs("onionopacity", 25) / 100.0;
  p.tintBeforePref = getPrefs("tintbefore", "Red");
  p.tintAfterPref = getPrefs("tintafter", "Blue");
  p.minSizePref = getPrefs("minsize", 20) / 100.0;
  p.minFlowPref = getPrefs("minFlow", 20) / 100.0;
  p.leftHandedPref = getPrefs("lefthanded", false);
  p.timelineHeightPref = getPrefs("timelineheight2", 4.0);
  p.stepByFramePref = getPrefs("stepbyframe", false);
  p.scrollByDrawingPref = getPrefs("scrollByDrawing", false);
  p.allowForwardPref = getPrefs("allowforward", true);
  p.penOnlyPref = getPrefs("penonly", false);
  p.undoRedoTapsPref = getPrefs("undoredotaps", false);
  p.usePredictedTouchesPref = getPrefs("usePredictedTouches", true);
  p.desktopModePref = getPrefs("desktopMode", false);
  p.detectedHoverPref = getPrefs("detectedHover", false);
  p.showCursorPref = getPrefs("showCursor", false);
  p.penButtonPref = getPrefs("penbutton", "None");
  p.volumeButtonsPref = getPrefs("volumebuttons", "Volume");
  // -1 says the scale was never set (start-up then sets 100 %); any other
  // value is held within the choices of the settings.
  p.interfaceScalePref = getPrefs("interfaceScale", -1.0);
  if (p.interfaceScalePref != -1.0) p.interfaceScalePref = stored::interfaceScale(p.interfaceScalePref);
  return p;
}

double effectiveScaleFor(double interfaceScale) {
  return QString::number(interfaceScale * 0.77, 'f', 2).toDouble();
}

// ---- the application object -----------------------------------------------------------------

ZeltraApplication::ZeltraApplication(int &argc, char **argv)
    : QApplication(argc, argv), markers_(qEnvironmentVariableIsSet("ZELTRA_PRINT_LAYOUT")) {
  // Every pointer move the system delivers is a point of the stroke, in
  // order, however late the program reads it: the toolkit must not fold the
  // moves waiting in its queue into the last one (on a busy machine that
  // turns curves into chords). The stroke engine batches its own drawing,
  // so the extra points cost little. Asked for after the toolkit has set up
  // its platform, which may switch the folding on by itself.
  setAttribute(Qt::AA_CompressHighFrequencyEvents, false);
  setAttribute(Qt::AA_CompressTabletEvents, false);
}

namespace {
QString noTempFolderText(const QString &parent, const QString &why) {
  if (!why.isEmpty())
    return "Zeltra has no temporary folder of its own: " + why +
           ".\n\nNo project can be opened or made in this run. Make the folder writable and start Zeltra "
           "again.";
  return "Zeltra has no temporary folder of its own in " + parent +
         ": \"temp\" and \"temp-2\" to \"temp-64\" are each held by another running Zeltra or are not "
         "folders (a link, a file or another kind of entry).\n\nNo project can be opened or made in this "
         "run, so that no work is kept where another program deletes it. Quit the other Zeltra programs, "
         "or remove what is in the way, and start Zeltra again.";
}

// With the current project's position and tool, which a test cannot
// always read off the screen at the moment it needs them.
void printMarker(const char *what, int n) {
  // The layout lines asked for before it come before it.
  flushLayoutPrints();
  QByteArray line = what + (' ' + QByteArray::number(n));
  const App *app = App::instance();
  if (const Document *d = app ? app->currentDocument.get() : nullptr) {
    qint64 drawings = 0;
    for (const Layer &layer : d->layers) drawings += qint64(layer.drawings.size());
    line += " layer " + QByteArray::number(d->currentLayer) + " drawing " +
            QByteArray::number(d->currentDrawing) + " tool " + QByteArray::number(d->currentTool) +
            " frame " + QByteArray::number(d->playhead) + " playing " +
            QByteArray::number(int(d->playbackRunning)) + " layers " + QByteArray::number(d->layers.size()) +
            " drawings " + QByteArray::number(drawings);
    // How many of the projects not shown the switcher marks as changed.
    int others = 0;
    for (const auto &o : app->openProjects) others += o != app->currentDocument && o->changed;
    line += " changedElsewhere " + QByteArray::number(others);
    // Whether the shown project is marked changed, and how long its undo
    // list is: a visit that changes nothing adds to neither.
    line += " changed " + QByteArray::number(int(d->changed)) + " undos " +
            QByteArray::number(qsizetype(d->history.actions().size()));
  }
  // The last held key's repeat that ended: when its key went down and up
  // and when it ended (milliseconds on the key clock), how many runs it
  // made and how many it owed and dropped.
  const keys::RepeatingSingleActivator::Record &r = keys::RepeatingSingleActivator::last;
  line += " repeatDown " + QByteArray::number(r.pressedMs) + " repeatUp " + QByteArray::number(r.releasedMs) +
          " repeatEnd " + QByteArray::number(r.endedMs) + " repeatRuns " + QByteArray::number(r.runs) +
          " repeatDropped " + QByteArray::number(r.dropped);
  // Whether the next key reaches the window's screen: the window is the
  // active one and no dialog, panel or menu over it takes the keys.
  QWidget *root = app ? app->root() : nullptr;
  const bool keys = root && root->isVisible() && QApplication::activeWindow() == root &&
                    !QApplication::activeModalWidget() && !QApplication::activePopupWidget() &&
                    PopupMenu::openMenus().empty() && !PopupFrame::anyUp();
  line += " keys " + QByteArray::number(int(keys));
  if (!keys && debugLogOn())
    debugLog(QStringLiteral("%1 %2: the keys are elsewhere (root shown %3, active %4, modal %5, popup %6, "
                            "menus %7, frames up %8, focus %9)")
                 .arg(QString::fromLatin1(what))
                 .arg(n)
                 .arg(root && root->isVisible())
                 .arg(QApplication::activeWindow() ? QApplication::activeWindow()->objectName()
                                                   : QStringLiteral("none"))
                 .arg(QApplication::activeModalWidget() != nullptr)
                 .arg(QApplication::activePopupWidget() != nullptr)
                 .arg(PopupMenu::openMenus().size())
                 .arg(PopupFrame::anyUp())
                 .arg(QApplication::focusWidget()
                          ? QString::fromLatin1(QApplication::focusWidget()->metaObject()->className())
                          : QStringLiteral("none")));
  line += '\n';
  std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
  std::fflush(stdout);
}

// Input that a freeze holds back has not acted yet: "settled" waits until
// it has been handed over and what it queued has run.
bool inputHeldBack() {
  const Shell *shell = Shell::instance();
  return shell && shell->heldBackKeys() > 0;
}

quint64 handOvers() {
  const Shell *shell = Shell::instance();
  return shell ? shell->handOvers() : 0;
}

// `seen` counts the hand-overs when this answer took its place in the queue:
// input handed over since then queued its actions behind it (a click on a
// menu entry held back by a freeze, then a switch of projects), so it takes
// a new place behind those before it answers.
void answerSettled(int n, quint64 seen) {
  detach(doInOrder([n, seen] {
    if (inputHeldBack())
      QTimer::singleShot(5, qApp, [n] { answerSettled(n, handOvers()); });
    else if (handOvers() != seen)
      answerSettled(n, handOvers());
    else
      printMarker("settled", n);
  }));
}
}  // namespace

bool ZeltraApplication::answerMarker(QEvent *event) {
  const QEvent::Type type = event->type();
  if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick ||
      type == QEvent::MouseButtonRelease) {
    // The pointer's markers: its forward button (X button 9) for
    // "settled", its back button (X button 8) for "handled". A window
    // manager that takes presses to raise or focus a window holds the
    // pointer's later events back until it has let each press through,
    // while keys go on coming; these markers wait behind them, as the
    // pointer's own.
    const Qt::MouseButton button = static_cast<QMouseEvent *>(event)->button();
    if (button != Qt::ForwardButton && button != Qt::BackButton) return false;
    if (type != QEvent::MouseButtonPress) return true;
    if (button == Qt::BackButton)
      QTimer::singleShot(0, this, [n = ++handled_] { printMarker("handled", n); });
    else
      QTimer::singleShot(0, this, [n = ++settled_] { answerSettled(n, handOvers()); });
    return true;
  }
  if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
    return false;
  auto *key = static_cast<QKeyEvent *>(event);
  // Told apart by their X key symbols (XF86Launch8, XF86Launch9): the
  // toolkit's own key codes for these are numbered differently.
  constexpr quint32 handledKey = 0x1008FF48, settledKey = 0x1008FF49;
  const quint32 sym = key->nativeVirtualKey();
  if (sym != handledKey && sym != settledKey) return false;
  // Held down, the server repeats the key: only a real press is answered.
  if (type != QEvent::KeyPress || key->isAutoRepeat()) return true;
  // Behind what the earlier events posted; the queue's answer also behind
  // every action queued so far.
  if (sym == handledKey)
    QTimer::singleShot(0, this, [n = ++handled_] { printMarker("handled", n); });
  else
    QTimer::singleShot(0, this, [n = ++settled_] { answerSettled(n, handOvers()); });
  return true;
}

bool ZeltraApplication::notify(QObject *receiver, QEvent *event) {
  // Keys typed after a click the window manager holds back wait for it; the
  // markers too, as keys.
  const InputTurn turn = inputTurn(receiver, event);
  if (turn == InputTurn::Held) return true;
  bool handled = false;
  if (markers_ && answerMarker(event)) {
    handled = true;
  } else {
    try {
      handled = QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
      handleCrash(QString::fromUtf8(e.what()) + "\n\n(in an event handler)\n" + crashStackText());
    } catch (...) {
      handleCrash(QStringLiteral("Unknown error\n\n(in an event handler)\n") + crashStackText());
    }
  }
  if (turn == InputTurn::Pointer) pointerDelivered(event);
  return handled;
}

// ---- the application ---------------------------------------------------------------------------

App::App() {
  g_app = this;
  exitHook = [](int code) { QCoreApplication::exit(code); };
}

App::~App() {
  if (g_app == this) g_app = nullptr;
  setPrefsNoticeHandler(nullptr);
  if (tempLock_) {
    tempLock_.reset();
    useTempFolderName(QString());
  }
  rebuildRootHook = nullptr;
  // Views made after the program (tests) are drawn at their own sizes.
  kit::setInterfaceScale(1.0);
  delete refusalNotice_.data();
  // The views hold their documents; they go before the documents do.
  delete root_;
  root_ = nullptr;
  home_.reset();
}

App *App::instance() {
  return g_app;
}

QCoro::Task<void> App::initialization() {
  // Polled: start-up is short and runs on this thread.
  while (!initialized_) ZT_AWAIT(delay(10));
}

bool App::main2(const StartOptions &options) {
  // 1, 2: the fonts are the system's packages (nothing is fetched at run
  // time); the scaled input binding belongs to the host events.
  // 3. One instance: a second start hands over and ends.
  if (options.singleInstance) {
    guard_ = std::make_unique<InstanceGuard>();
    const QByteArray message = options.projectToOpen ? InstanceGuard::openMessage(*options.projectToOpen)
                               : options.projectNotText
                                   ? InstanceGuard::openBytesMessage(*options.projectNotText)
                                   : InstanceGuard::activateMessage();
    const InstanceGuard::Start started = guard_->start(message);
    if (started == InstanceGuard::Start::HandedOver) return false;
    guard_->onActivate = [this] {
      if (!root_) return;
      root_->showNormal();
      root_->showMaximized();
      root_->raise();
      root_->activateWindow();
      // Without a window manager nothing keeps a notice above the window
      // just raised, and the notice holds the input: it goes back on top.
      if (refusalNotice_ && refusalNotice_->isVisible()) {
        refusalNotice_->raise();
        refusalNotice_->activateWindow();
      }
      // So does a question or a panel the window waits on (it asks about
      // the window, and holds the input): the raised window would bury it.
      if (QWidget *modal = QApplication::activeModalWidget(); modal && modal != root_ && modal->isVisible()) {
        modal->raise();
        modal->activateWindow();
      }
    };
    guard_->onOpen = [this](const QString &project) {
      // A folder that is no project is refused at once, in the one shared
      // notice: queued, each open would stop at a message of its own.
      if (const std::optional<QString> why = refusalToOpen(project, true)) {
        noteRefusal(*why);
        return;
      }
      // Asked for again before its open has begun: it opens once. Queued
      // as the host's "openFile" is, the checks of which it has passed.
      if (handOversWaiting_.contains(project)) return;
      handOversWaiting_.insert(project);
      openFile(project);
      if (guard_->onActivate) guard_->onActivate();
    };
    guard_->onRefused = [this](const QString &path) {
      noteRefusal(refusalToOpen(path, true).value_or(path));
    };
    guard_->onNotText = [this](const QString &text) { noteRefusal(text); };
  }
  // 4. The interface faces must resolve to the installed packages.
  const QStringList families = QFontDatabase::families();
  for (const char *face : {"Roboto", "Noto Sans Mono"})
    if (!families.contains(QString::fromLatin1(face)))
      qInfo().noquote() << "font missing:" << face << "(install fonts-roboto and fonts-noto-mono)";
  // 5. Our entries of the licence page (once per run).
  addLicenses();
  // 6. The host channel, and with it the one filter every pointer event
  // passes.
  channel_ = std::make_unique<HostChannel>(*this);
  // 7, 8. Settings folder and the preference store. Settings that could
  // not be set aside as usual are told of once the window is up.
  setPrefsNoticeHandler([](const QString &text) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [text] {
          if (App *app = App::instance()) app->noteSettingsProblem(text);
        },
        Qt::QueuedConnection);
  });
  createDir(getLibrary());
  reloadPrefs();
  // 9. Settings of an earlier version, once per installation. The store
  // writes at once, so these complete without waiting.
  auto imported = Migration::importEarlierSettings();
  QCoro::waitFor(imported);
  // 10. The application's image cursors.
  kit::makeStartupCursors();
  // 11.
  readHiddenFeaturesMarker();
  // 12. Old flow values move to their keys before "minFlow" is read.
  auto converted = Migration::updateOpacityFlow();
  QCoro::waitFor(converted);
  prefs = readStartupPrefs();
  loadShellPrefs();
  // 13.
  if (prefs.interfaceScalePref == -1.0) {
    prefs.interfaceScalePref = 1.0;
    savePrefsNow({{QStringLiteral("interfaceScale"), PrefValue(1.0)}});
  }
  setInterfaceScale(prefs.interfaceScalePref);
  // 14. A temporary folder no other running program holds: the shared one,
  // or when another program has that (one that ran without the guard, or
  // a guard taken over from a program that no longer answers), one of its
  // own beside it. What programs that ended without quitting left in the
  // folder taken, and in the numbered folders nobody holds, is kept. With
  // none to be had this run opens no project: sharing a folder with the
  // program that empties it on quitting would lose the work.
  QString noTempFolderWhy;
  tempLock_ = TempFolderLock::claim(&noTempFolderWhy);
  ownsTempFolder_ = tempLock_ != nullptr;
  if (tempLock_) {
    useTempFolderName(tempLock_->name());
    const Leftovers own = recoverLeftovers();
    recoveredFolderNotice = own.folder;
    recoveredCopies = own.copies;
    for (const QString &name : TempFolderLock::numberedFolders()) {
      if (name == tempLock_->name()) continue;
      const std::unique_ptr<TempFolderLock> ended = TempFolderLock::tryLock(name);
      if (!ended) continue;
      const Leftovers kept = recoverLeftovers(ended->path());
      if (!kept.folder.isEmpty()) recoveredFolderNotice = kept.folder;
      recoveredCopies << kept.copies;
      if (QDir(ended->path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        QDir().rmdir(ended->path());
    }
    getTempDirectory();
  } else {
    noWorkingFolder = noTempFolderText(deletingLastPathComponent(sharedTempFolder()), noTempFolderWhy);
    qInfo().noquote() << noWorkingFolder;
  }
  // The scratch folders of pictures that programs killed long ago left.
  removeStaleScratch();
  // 15.
  readRecentFiles();
  cleanRecentFiles();
  // 16.
  home_ = std::make_unique<HomeScreenDesktop>(*this);
  // 17. The news message, never waited for.
  detach(Message::loadMessage());
  // 18, 19: nothing to defer here; the sound context comes with its part.
  // 20. A silent look at the update feed.
  checkForUpdates(*this, false);
  // 21. The root.
  root_ = new MainApp(*this);
  placeholder_ = new QWidget(root_->body());
  placeholder_->setObjectName(QStringLiteral("placeholder"));
  placeholder_->setAutoFillBackground(true);
  QPalette pal = placeholder_->palette();
  pal.setColor(QPalette::Window, QColor::fromRgba(0xFF222222));
  placeholder_->setPalette(pal);
  root_->body()->addWidget(home_->view);
  root_->body()->addWidget(placeholder_);
  root_->body()->setCurrentWidget(openRequestedAtLaunch ? placeholder_.data() : home_->view.data());
  // Every rebuild of the root makes the menus anew; so does a change of the
  // user's hotkeys (the menu shows and registers their new combinations).
  rebuildRootHook = [this] {
    if (root_) root_->rebuildMenu();
  };
  keys::addHotkeysChangedListener(root_, [] { rebuildRoot(); });
  if (Shell *shell = Shell::instance()) {
    // The canvas area shows a recorded picture of the canvas while the rest
    // of the window is the still picture; the document that recorded it
    // drops it at the last unfreeze, even when another one is current.
    auto frozen = std::make_shared<std::weak_ptr<Document>>();
    shell->recordCanvas = [this, frozen]() -> QRect {
      QWidget *view = currentDocument ? viewOf(currentDocument.get()) : nullptr;
      const QRect inView = view ? documentViewCanvasRect(view) : QRect();
      if (inView.isEmpty() || !root_) return {};
      if (ScreenObserver *state = currentDocument->screenState) {
        state->freezeCanvas();
        *frozen = currentDocument;
      }
      return QRect(view->mapTo(root_, inView.topLeft()), inView.size());
    };
    // The quit keys reach the quit during a long step too: it stops the
    // step's ffmpeg runs, and the step gives itself up as at Escape.
    shell->quitWhileFrozen = [this] { detach(quitAction()); };
    shell->releaseCanvas = [frozen] {
      if (auto d = std::exchange(*frozen, {}).lock()) {
        if (d->screenState)
          d->screenState->thawCanvas();
        else
          d->frozenCanvasPicture.reset();
      }
    };
  }
  restoreCanvasCursorHook = [this] {
    auto *view = currentDocument ? qobject_cast<MainWindow *>(viewOf(currentDocument.get())) : nullptr;
    if (view && view->canvas()) view->canvas()->setCursor(view->canvas()->cursor());
  };
  // 22, 23.
  qInfo().noquote() << "Zeltra" << runningVersion() << "- projects are written as version"
                    << appVersionString();
  // 24. The window.
  if (options.showWindow) {
    root_->setWindowTitle(QStringLiteral("Zeltra"));
    root_->showMaximized();
    installX11PointerTrail(*root_);
  }
  // 25.
  initialized_ = true;
  if (options.projectNotText) noteRefusal(notTextRefusal(*options.projectNotText));
  if (!noWorkingFolder.isEmpty()) noteRefusal(noWorkingFolder);
  for (const QString &text : std::exchange(settingsProblems_, {}))
    QTimer::singleShot(0, root_, [this, text] { detach(myalert(text)); });
  if (!recoveredFolderNotice.isEmpty()) {
    const QString text = "Work left from an earlier run that did not end normally was kept in:\n\n" +
                         recoveredFolderNotice + "\n\n" + recoveredCopies.join(QStringLiteral("\n\n"));
    qInfo().noquote() << text;
    auto *notice = new QObject(root_);
    startupNotice = notice;
    QTimer::singleShot(0, root_, [this, text, notice] {
      detach([](App *app, QString text, QPointer<QObject> notice) -> QCoro::Task<void> {
        ZT_AWAIT(app->myalert(text));
        delete notice.data();
      }(this, text, notice));
    });
  }
  return true;
}

void App::noteSettingsProblem(const QString &text) {
  // Before the window is up the message waits for it.
  if (!initialized_ || !root_)
    settingsProblems_ << text;
  else
    detach(myalert(text));
}

void App::noteRefusal(const QString &text) {
  // Another program can send refusals faster than anyone reads them: they
  // share one notice, which waits for the user without holding up anything
  // (no event loop of its own, so none nest however many arrive).
  if (refusalNotice_ && refusalNotice_->isVisible()) {
    ++refusalsJoined_;
    refusalNotice_->setText(
        refusalFirst_ + "\n\n" +
        (refusalsJoined_ == 1
             ? QStringLiteral("One more folder asked for was not opened either.")
             : QStringLiteral("%1 more folders asked for were not opened either.").arg(refusalsJoined_)));
    return;
  }
  qInfo().noquote() << text;
  refusalFirst_ = text;
  refusalsJoined_ = 0;
  // Without a parent, as every other message: it takes the system's look,
  // not the window's dark one.
  QMessageBox *box = plainMessageBox(nullptr, QMessageBox::Information, QString(), text, QMessageBox::Ok);
  box->setObjectName(QStringLiteral("refusalNotice"));
  box->setWindowModality(Qt::ApplicationModal);
  refusalNotice_ = box;
  if (guard_ && guard_->onActivate) guard_->onActivate();
  box->show();
}

void App::setInterfaceScale(double scale) {
  effectiveInterfaceScale = effectiveScaleFor(stored::interfaceScale(scale));
  kit::setInterfaceScale(effectiveInterfaceScale);
  relayoutForScale();
}

void App::relayoutForScale() {
  // Every view of the kit takes its new size, then the screens place them
  // again; the canvas keeps its own image-to-screen mapping.
  if (root_) {
    kit::rescaleUnitFonts(root_);
    // XoView has no meta-object of its own, so it is told apart by its type.
    for (QWidget *w : root_->findChildren<QWidget *>())
      if (auto *v = dynamic_cast<XoView *>(w)) v->rebuild();
  }
  if (home_) home_->invalidate();
  for (auto &[document, view] : views_) {
    auto *window = qobject_cast<MainWindow *>(view.data());
    if (!window) continue;
    if (DocumentScreenState *screen = window->documentScreen()) screen->rebuild();
    if (CanvasWidget *canvas = window->canvas()) canvas->update();
  }
  if (currentDocument) {
    currentDocument->invalidate();
    if (currentDocument->canvasView) currentDocument->canvasView->invalidate();
  }
  rebuildRoot();
  projectPickerInvalidate();
  PreferencesDialog::reopenAtNewScale();
}

void App::projectPickerInvalidate() {
  ProjectPicker::projectPicker().invalidate();
}

void App::openFile(const QString &path) {
  if (!initialized_) openRequestedAtLaunch = true;
  detach(doInOrder([this, path]() -> QCoro::Task<void> {
    handOversWaiting_.remove(path);
    auto open = openFromUrl(path);
    co_await open;
  }));
}

// ---- screens ----------------------------------------------------------------------------------

QWidget *App::currentRootScreen() const {
  return root_ ? root_->body()->currentWidget() : nullptr;
}

QWidget *App::viewOf(const Document *document) const {
  auto it = views_.find(document);
  return it == views_.end() ? nullptr : it->second.data();
}

void App::showView(QWidget *view) {
  if (!root_ || !view) return;
  if (root_->body()->indexOf(view) < 0) root_->body()->addWidget(view);
  // The screen going away must not hold the keys while it hides: the
  // toolkit would pass them on to the first field in the tab order (a
  // layer's name box, which would start editing and record a rename).
  if (QWidget *f = QApplication::focusWidget(); f && root_->body()->isAncestorOf(f) && !view->isAncestorOf(f))
    root_->setFocus(Qt::OtherFocusReason);
  root_->body()->setCurrentWidget(view);
  // The keys go to the screen shown: its focus scope.
  view->setFocus(Qt::OtherFocusReason);
  rebuildRoot();
  projectPickerInvalidate();
}

void App::pruneViews() {
  for (auto it = views_.begin(); it != views_.end();) {
    const bool open = std::any_of(openProjects.begin(), openProjects.end(),
                                  [&](const std::shared_ptr<Document> &d) { return d.get() == it->first; });
    if (open) {
      ++it;
      continue;
    }
    // Later: the view may be inside one of its own handlers.
    if (it->second) it->second->deleteLater();
    it = views_.erase(it);
  }
  writeNotes();
}

void App::showHomeScreen() {
  pruneViews();
  // Back from a project (the last one closed): the news is fetched anew,
  // the old message showing until the answer comes.
  if (home_ && initialized_ && currentRootScreen() != home_->view) detach(Message::loadMessage());
  if (root_ && home_) {
    root_->body()->setCurrentWidget(home_->view);
    home_->invalidate();
  }
  rebuildRoot();
  projectPickerInvalidate();
}

// ---- opening and switching ----------------------------------------------------------------

QCoro::Task<std::shared_ptr<Document>> App::openFromUrl(std::optional<QString> path, bool reopen) {
  if (!initialized_) {
    openRequestedAtLaunch = true;
    ZT_AWAIT(initialization());
  }
  openRequestedAtLaunch = false;
  auto previous = currentDocument;
  // Frozen from here until the new screen has been drawn; the progress
  // overlay says why, and goes whichever way the open ends.
  FreezeScope frozen(*this, false);
  OnExit loading([this] { hudHide(); });
  // Not for a switch to an open project, nor before "File doesn't exist".
  if (!path || (isDirectory(*path) && !openDocumentAt(*path))) hudStart(QStringLiteral("Loading..."), true);
  auto open = AppHost::openFromUrl(path, reopen);
  std::shared_ptr<Document> document = co_await open;
  if (!document || viewOf(document.get())) {
    // Nothing opened (the message was shown), or an open project was
    // switched to.
    writeNotes();
    if (!currentDocument && currentRootScreen() == placeholder_) showHomeScreen();
    co_return document;
  }
  QString error;
  QWidget *view = nullptr;
  try {
    auto make = makeDocumentView(*this, document, root_ ? root_->body() : nullptr);
    view = co_await make;
  } catch (const std::exception &e) {
    error = QString::fromUtf8(e.what());
  }
  if (!view) {
    // Drop the half-built project and go back to what was shown.
    removeProject(document.get());
    if (document->deferredLinks) document->deferredLinks->cancel();
    deleteFileOrDirSync(combinePath(tempFolder(), document->workingId));
    if (previous && std::find(openProjects.begin(), openProjects.end(), previous) != openProjects.end()) {
      currentDocument = previous;
      showView(viewOf(previous.get()));
    } else {
      showHomeScreen();
    }
    writeNotes();
    hudHide();
    frozen.release();
    ZT_AWAIT(
        myalert("Cannot open the project\n\n" + (error.isEmpty() ? QStringLiteral("No screen") : error)));
    co_return std::shared_ptr<Document>();
  }
  views_[document.get()] = view;
  showView(view);
  writeNotes();
  if (root_) root_->update();
  ZT_AWAIT(awaitNextFrame());
  co_return document;
}

QCoro::Task<void> App::switchTo(std::shared_ptr<Document> document) {
  if (!document) co_return;
  // The project already shown, chosen again, stays as it is: its screen is
  // not left, so showing it again would restore settings (fullscreen among
  // them) that leaving another screen stored long ago.
  if (document == currentDocument && currentRootScreen() == viewOf(document.get())) co_return;
  FreezeScope frozen(*this, false);
  if (debugLogOn()) debugLog(QStringLiteral("switching to ") + document->projectName());
  auto base = AppHost::switchTo(document);
  co_await base;
  pruneViews();
  showView(viewOf(document.get()));
  // The settings as the screen left behind stored them.
  ZT_AWAIT(document->viewWillAppear());
  if (root_) root_->update();
  ZT_AWAIT(awaitNextFrame());
  if (debugLogOn()) debugLog(QStringLiteral("switched to ") + document->projectName());
}

QCoro::Task<void> App::openAction(bool typed) {
  // What is typed straight after the key waits for the panel (a path), and
  // once it is answered for the screen of the project it opens.
  std::shared_ptr<void> keys = typed && Shell::instance() ? Shell::instance()->holdKeys() : nullptr;
  const bool onHome = home_ && currentRootScreen() == home_->view;
  if (onHome) home_->openProjectButton.setTinted(true);
  ZT_AWAIT(delay(20));
  // Ctrl+O still held would reach the panel.
  // (Never for ever: a release that went to another window never comes.)
  for (int waited = 0; root_ && root_->keyHeld(Qt::Key_O) && waited < 3000; waited += 10) ZT_AWAIT(delay(10));
  auto panel = openPanel(QString(), QStringList{QStringLiteral("zt")});
  const std::optional<QString> chosen = co_await panel;
  if (home_) home_->openProjectButton.setTinted(false);
  if (!chosen) co_return;
  auto open = openFromUrl(*chosen);
  co_await open;
}

QCoro::Task<void> App::newProjectAction() {
  const bool onHome = home_ && currentRootScreen() == home_->view;
  if (onHome) home_->newProjectButton.setTinted(true);
  // The dialog first: a key typed just after Ctrl+N is its first field's,
  // never the screen's behind it.
  ZT_AWAIT(NewProjectDialog::showNewProjectDialog(*this));
  ZT_AWAIT(delay(20));
  if (home_) home_->newProjectButton.setTinted(false);
}

namespace {
// Only a real folder at an absolute place: a link is not followed anywhere.
bool isRealTempFolder(const QString &temp) {
  const QFileInfo info(temp);
  return QDir::isAbsolutePath(temp) && !info.isSymLink() && info.isDir();
}

// Deletes everything in the folder but the entries named in `keep`.
void emptyFolder(const QString &folder, const QStringList &keep = {}) {
  for (const QFileInfo &entry :
       QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
    if (!keep.contains(entry.fileName())) deleteFileOrDirSync(entry.filePath());
}
}  // namespace

// ---- quitting ---------------------------------------------------------------------------------

QCoro::Task<void> App::quitAction() {
  qInfo() << "quitAction";
  // An import, export or conversion under way would hold the quit behind
  // it for as long as ffmpeg runs, for good when it never ends: its runs
  // stop now (between two runs too), the action gives itself up as at
  // Escape, and the quit comes next.
  FFmpeg::stopAll();
  // Quitting is marked only when the queue reaches it: a close still running
  // must not take it for a quit and go on to the other projects.
  bool close = false;
  // After the action that runs now, so a project is never closed under it.
  auto ask = doInOrder([this, &close]() -> QCoro::Task<void> {
    auto should = shouldWindowClose();
    close = co_await should;
  });
  co_await ask;
  if (close) exitProcess(0);
}

QCoro::Task<bool> App::shouldWindowClose() {
  if (openProjects.empty()) co_return true;
  isQuitting = true;
  auto first = openProjects.front();
  // Carries the whole chain: each close asks about the next project, and the
  // last one ends the process; a cancel stops it.
  ZT_AWAIT(first->tryToClose());
  co_return false;
}

void App::exitProcess(int code) {
  // With every project closed nothing in the temporary folder is needed any
  // more: backups of records dropped from the undo lists during the sitting,
  // scratch files of mixes and imports go with the working copies.
  if (openProjects.empty() && ownsTempFolder_ && isRealTempFolder(tempFolder())) {
    emptyFolder(tempFolder());
    // A folder of its own beside the shared one goes with the program.
    if (tempFolder() != sharedTempFolder()) QDir().rmdir(tempFolder());
  }
  // No conversion outlives the program.
  FFmpeg::stopAll();
  DocumentHost::exitProcess(code);
  if (exitHook) exitHook(code);
}

bool App::closeKeysHeld() const {
  return root_ && (root_->keyHeld(Qt::Key_W) || root_->keyHeld(Qt::Key_F4));
}

// ---- recent projects ---------------------------------------------------------------------------

QString App::recentFilesPath() {
  return combinePath(libraryFolder(), QStringLiteral("recentFiles"));
}

void App::readRecentFiles() {
  recentFiles.clear();
  // One damaged line costs that entry only, never the whole list. The list
  // keeps the first 20 different entries, so the reading stops there: a
  // file of many lines (each checked against those kept) costs no more
  // than 20 entries do.
  for (const QString &line : readTextLinesSkippingBad(recentFilesPath(), readLimit::settingsFile)) {
    if (!line.isEmpty() && !recentFiles.contains(line)) recentFiles << line;
    if (recentFiles.size() == 20) break;
  }
}

void App::addRecentFile(const QString &path) {
  DocumentHost::addRecentFile(path);
  cleanRecentFiles();
  // A save may have given a project its place: the notes follow.
  writeNotes();
}

void App::cleanRecentFiles() {
  const QStringList copy = recentFiles;
  for (const QString &entry : copy)
    if (!fileExists(entry)) recentFiles.removeAll(entry);
  createDir(libraryFolder());
  // Written beside and renamed over, so a crash never leaves half a list.
  writeTextFileAtomic(recentFilesPath(), recentFiles.join('\n'));
  rebuildRoot();
}

// ---- leftovers of an earlier run ------------------------------------------------------------

QString App::recoveredFolder() {
  return combinePath(libraryFolder(), QStringLiteral("Recovered"));
}

QString App::notePath(const QString &workingId) {
  return combinePath(tempFolder(), workingId + QStringLiteral(".project"));
}

namespace {
QString notePathIn(const QString &temp, const QString &workingId) {
  return combinePath(temp, workingId + QStringLiteral(".project"));
}

// A note holds the project's path (a name may hold a line break), then, for
// a project with a folder, a last line of the folder's identity.
const QString kIdentityLine = QStringLiteral("\nidentity:");

struct Note {
  QString project;
  QByteArray identity;
};
Note readNote(const QString &path) {
  const BoundedRead read = readRegularFile(path, readLimit::settingsFile);
  const QString text = QString::fromUtf8(read.bytes);
  const qsizetype at = text.lastIndexOf(kIdentityLine);
  if (at < 0) return {text, {}};
  return {text.left(at), text.mid(at + kIdentityLine.size()).toUtf8()};
}

QString counted(qsizetype n, const QString &one, const QString &many) {
  return QString::number(n) + QLatin1Char(' ') + (n == 1 ? one : many);
}

// "a, b and c".
QString listed(const QStringList &parts) {
  if (parts.size() < 2) return parts.join(QString());
  return parts.mid(0, parts.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + parts.last();
}

// What a working copy holds that its project folder does not, from the
// entries that differ between them.
QString whatDiffers(const QStringList &entries) {
  qsizetype drawings = 0, layers = 0, others = 0;
  bool camera = false, settings = false;
  for (const QString &entry : entries) {
    const QString folder = entry.section(QLatin1Char('/'), 0, 0);
    const QString rest = entry.section(QLatin1Char('/'), 1);
    if (format::isLayerFolderName(folder) && !rest.contains(QLatin1Char('/')) &&
        rest.endsWith(QLatin1String(".png")))
      ++drawings;
    else if (format::isLayerFolderName(folder) && rest == QLatin1String("layerData.txt"))
      ++layers;
    else if (entry == QLatin1String("camera.txt"))
      camera = true;
    else if (entry == QLatin1String("data.txt"))
      settings = true;
    else
      ++others;
  }
  QStringList parts;
  if (drawings) parts << counted(drawings, QStringLiteral("drawing"), QStringLiteral("drawings"));
  if (layers) parts << "the details of " + counted(layers, QStringLiteral("layer"), QStringLiteral("layers"));
  if (camera) parts << QStringLiteral("the camera");
  if (settings) parts << QStringLiteral("the project's settings");
  if (others) parts << counted(others, QStringLiteral("other file"), QStringLiteral("other files"));
  return listed(parts) + QStringLiteral(" changed since the last save");
}

// The drawings with content that the layer folders of a copy list and
// lack the files of.
qsizetype drawingsLacking(const QString &copy, const QStringList &folders) {
  qsizetype lacking = 0;
  for (const QString &folder : folders) {
    const QString dir = combinePath(copy, folder);
    const format::LayerDataRead read = format::readLayerData(
        readTextLinesSkippingBad(combinePath(dir, QStringLiteral("layerData.txt")), readLimit::projectText));
    for (const format::DrawingLine &line : read.drawings)
      if (!line.isBlank && !QFileInfo::exists(combinePath(dir, format::drawingFileName(line.index))))
        ++lacking;
  }
  return lacking;
}

// Why a leftover working copy is kept, and what it holds; "" when it holds
// nothing its project folder lacks, and may go. Whatever cannot be told to
// be the same as the project keeps the copy.
QString whyKept(const QString &copy, const Note &note, DeferredLinks::Leftover left,
                const DeferredLinks::Lack &lack) {
  const QString &project = note.project;
  const QByteArray &opened = note.identity;
  if (left == DeferredLinks::Leftover::Lacking) {
    const qsizetype n = drawingsLacking(copy, lack.folders);
    QStringList from;
    for (const QString &folder : lack.folders) from << combinePath(lack.from, folder);
    if (n == 0)
      return "it could not be completed from " + from.join(QStringLiteral(", ")) + " (" + lack.why + ")";
    return "it lacks " + counted(n, QStringLiteral("drawing"), QStringLiteral("drawings")) +
           (n == 1 ? QStringLiteral(", which was") : QStringLiteral(", which were")) + " to come from " +
           from.join(QStringLiteral(", ")) + " (" + lack.why + ")";
  }
  if (project.isEmpty() || !QDir::isAbsolutePath(project)) return QStringLiteral("a project never saved");
  if (opened.isEmpty())
    return "it cannot be told whether " + project + " is still the folder it was opened from";
  if (!isDirectory(project)) return "its project folder " + project + " is gone";
  if (Document::folderIdentity(project) != opened)
    return "its project folder " + project + " is no longer the one it was opened from";
  std::optional<QStringList> differing = differingEntries(copy, project);
  if (!differing) return "it could not be compared with its project folder " + project;
  // The open makes an empty marker in every working copy.
  const QString marker = QStringLiteral(".nomedia");
  const QFileInfo made(combinePath(copy, marker));
  if (made.isFile() && !made.isSymLink() && made.size() == 0 &&
      !QFileInfo(combinePath(project, marker)).exists() &&
      !QFileInfo(combinePath(project, marker)).isSymLink())
    differing->removeAll(marker);
  return differing->isEmpty() ? QString() : whatDiffers(*differing);
}
}  // namespace

void App::writeNotes() {
  if (!ownsTempFolder_) return;
  for (const auto &d : openProjects) {
    // The folder's identity too: at the next start after a kill the copy is
    // compared with that very folder, or kept.
    writeTextFileAtomic(notePath(d->workingId), d->untitled ? d->savedPath
                                                            : d->savedPath + kIdentityLine +
                                                                  QString::fromUtf8(d->savedFolderIdentity));
    notedIds_.insert(d->workingId);
  }
  // A note of this run whose working copy has gone (closed, or an open that
  // failed). Only this run's: nothing else in the folder is its to remove.
  for (auto id = notedIds_.begin(); id != notedIds_.end();) {
    const bool open = std::any_of(openProjects.begin(), openProjects.end(),
                                  [&](const auto &d) { return d->workingId == *id; });
    if (open || isDirectory(combinePath(tempFolder(), *id))) {
      ++id;
      continue;
    }
    QFile::remove(notePath(*id));
    id = notedIds_.erase(id);
  }
}

App::Leftovers App::recoverLeftovers() {
  return recoverLeftovers(tempFolder());
}

App::Leftovers App::recoverLeftovers(const QString &temp) {
  if (!isRealTempFolder(temp)) return {};
  const QFileInfoList entries =
      QDir(temp).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"));
  Leftovers found;
  QStringList keep;  // working copies that could not be moved stay where they are
  for (const QFileInfo &entry : entries) {
    if (entry.isSymLink() || !entry.isDir()) continue;
    const QFileInfo data(entry.filePath() + QStringLiteral("/data.txt"));
    if (!data.isFile() || data.isSymLink()) continue;
    // The changes made since the copy last matched the timeline are undone
    // first, so what is kept is a state the project had.
    const copy_journal::RollBack undone = copy_journal::rollBack(entry.filePath());
    if (undone.restored > 0)
      qInfo().noquote() << "rolled back" << undone.restored << "changes of" << entry.filePath();
    // Drawings an open had left for later are taken from the project now;
    // a copy whose open never ended holds nothing of the user's.
    DeferredLinks::Lack lack;
    const DeferredLinks::Leftover left = DeferredLinks::completeLeftover(entry.filePath(), &lack);
    if (left == DeferredLinks::Leftover::OpenUnfinished) {
      qInfo().noquote() << "dropped" << entry.filePath() << ": its open had not ended";
      deleteFileOrDirSync(entry.filePath());
      continue;
    }
    const Note note = readNote(notePathIn(temp, entry.fileName()));
    QString why = whyKept(entry.filePath(), note, left, lack);
    // What could not be undone is told, and the copy is kept whatever else
    // it holds: it may not be a state the project had.
    if (!undone.problems.isEmpty())
      why += QString(why.isEmpty() ? "" : "; ") +
             QStringLiteral("changes made just before the program ended could not be undone (%1)")
                 .arg(undone.problems.join(QStringLiteral(", ")));
    if (why.isEmpty()) {
      qInfo().noquote() << "dropped" << entry.filePath() << ": it holds nothing that" << note.project
                        << "lacks";
      deleteFileOrDirSync(entry.filePath());
      continue;
    }
    QString name = sanitizeFileName(deletingPathExtension(lastPathComponent(note.project)));
    if (name.isEmpty()) name = QStringLiteral("Untitled");
    const QString folder = recoveredFolder();
    createDir(folder);
    QString target = combinePath(folder, nameWithSuffix(name, " " + stamp + ".zt"));
    for (int n = 2; fileExists(target); ++n)
      target = combinePath(folder, nameWithSuffix(name, " " + stamp + "-" + QString::number(n) + ".zt"));
    bool moved = QDir().rename(entry.filePath(), target);
    if (!moved) {
      QString cause;
      moved = copyDirSync(entry.filePath(), target, &cause);
      if (moved)
        deleteFileOrDirSync(entry.filePath());
      else
        qInfo().noquote() << "cannot keep" << entry.filePath() << cause;
    }
    if (moved) {
      qInfo().noquote() << "kept" << entry.filePath() << "as" << target << ":" << why;
      found.folder = folder;
      found.copies << name + ", kept as \"" + lastPathComponent(target) + "\": " + why + ".";
    } else {
      keep << entry.fileName() << entry.fileName() + QStringLiteral(".project")
           << lastPathComponent(DeferredLinks::notePath(entry.filePath()));
    }
  }
  // What is left are undo backups, scratch copies and notes.
  emptyFolder(temp, keep);
  return found;
}

}  // namespace zt
