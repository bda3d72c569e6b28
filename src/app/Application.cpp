#include "app/Application.h"

#include <unistd.h>

#include <QBuffer>
#include <QDir>
#include <QEvent>
#include <QImageReader>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/App.h"
#include "app/CrashHandler.h"
#include "app/HomeScreen.h"
#include "app/HostChannel.h"
#include "app/InstanceGuard.h"
#include "app/keys/X11Keymap.h"
#include "app/keys/X11ModalKeys.h"
#include "document/keys/Hotkeys.h"
#include "document/screen/DocumentScreenState.h"
#include "media/FFmpeg.h"
#include "utils/ActionQueue.h"

namespace zt {

std::optional<QString> projectPathFromArguments(const QStringList &arguments) {
  for (int i = 1; i < arguments.size(); ++i)
    // Relative to the folder the program was started from, once and for all:
    // the path is also where the project is saved back to.
    if (!arguments[i].startsWith('-')) return QDir::cleanPath(QDir::current().absoluteFilePath(arguments[i]));
  return std::nullopt;
}

std::optional<QByteArray> projectBytesFromArguments(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    const QByteArray given(argv[i]);
    if (given.startsWith('-')) continue;
    if (given.startsWith('/')) return given;
    // Relative to the folder the program was started from, in bytes too.
    char *cwd = ::getcwd(nullptr, 0);
    const QByteArray folder = cwd ? QByteArray(cwd) : QByteArray();
    std::free(cwd);
    return folder + '/' + given;
  }
  return std::nullopt;
}

namespace {
// "--quit-when-shown": prints a line once the home screen has been painted
// and quits (the start-up time is measured from outside).
class QuitWhenPainted : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject *, QEvent *event) override {
    if (event->type() == QEvent::Paint && !done_) {
      done_ = true;
      QTimer::singleShot(0, [] {
        std::printf("home screen painted\n");
        std::fflush(stdout);
        QCoreApplication::exit(0);
      });
    }
    return false;
  }

 private:
  bool done_ = false;
};
}  // namespace

// Qt loads every image-format plugin the first time anything reads an image
// file by its contents (the style's icons for a window's menus do): a tenth of
// a second or more on the way to a project's first frame. A pool thread does
// it while the window is built; Qt keeps the plugins it loaded.
void loadImagePluginsInBackground() {
  QThreadPool::globalInstance()->start([] {
    QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    (void)reader.canRead();
  });
}

// The command line's project goes to the host channel like any other open
// request; a path the channel refuses (no such project) still goes to the
// open, which tells the user and leaves the launch placeholder.
void openFromCommandLine(App &shell, const QString &path) {
  HostChannel *channel = shell.channel();
  if (!channel) {
    shell.openFile(path);
    return;
  }
  detach([](HostChannel *channel, App *shell, QString path) -> QCoro::Task<void> {
    auto call = channel->handlerUtils(QStringLiteral("openFile"), path);
    const HostChannel::Answer answer = co_await call;
    if (answer.error) shell->openFile(path);
  }(channel, &shell, path));
}

int runApplication(int argc, char **argv) {
  ignoreFileSizeSignal();
  ZeltraApplication app(argc, argv);
  QApplication::setApplicationName("Zeltra");
  QApplication::setApplicationVersion(QStringLiteral(ZELTRA_VERSION));
  installCrashHooks();
  // The user's own key combinations over the defaults.
  keys::loadCustomHotkeys();
  keys::installX11UnshiftedLookup();
  keys::installX11KeyState();
  keys::installX11ModalKeys();
  // --first-frame: print "first-frame" once the document screen has painted
  // the canvas with the project on it, and quit (the open bench).
  if (app.arguments().contains(QStringLiteral("--first-frame")))
    DocumentScreenState::firstCanvasFrame = [] {
      std::printf("first-frame\n");
      std::fflush(stdout);
      QCoreApplication::exit(0);
    };
  const QStringList arguments = app.arguments();
  loadImagePluginsInBackground();
  // `zeltra PATH.zt` opens that project, in the running program if there is
  // one. The name is taken as the bytes given: one that is not text cannot
  // be reached through the toolkit (which would read a look-alike), so it is
  // refused, by the running program if there is one.
  const std::optional<QByteArray> given = projectBytesFromArguments(argc, argv);
  const bool notText = given && !isText(*given);
  const std::optional<QString> path = given && !notText ? projectPathFromArguments(arguments) : std::nullopt;

  App shell;
  App::StartOptions options;
  options.projectToOpen = path;
  if (notText) options.projectNotText = *given;
  // Before the root is made: it shows the placeholder instead of the home screen.
  if (path) shell.openRequestedAtLaunch = true;
  if (!shell.main2(options)) return 0;
  if (path) openFromCommandLine(shell, *path);
  if (arguments.contains(QStringLiteral("--quit-when-shown")) && shell.homeScreen() &&
      shell.homeScreen()->view)
    shell.homeScreen()->view->installEventFilter(new QuitWhenPainted(&app));
  const int code = app.exec();
  // However the loop ended, no conversion runs on, and none starts while
  // the program is taken down.
  FFmpeg::stopAll(true);
  return code;
}

}  // namespace zt
