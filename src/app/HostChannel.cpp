/*
 * Takes the calls that the window host makes by method name, checks their arguments and starts the
 * matching work in the application. A call comes in through handlerUtils, or through post when
 * nobody waits for the answer; the pointer binding uses the second way. The stylus handler sees
 * each call first, and what it declines is matched by name here. Work that must wait is begun at
 * once but awaited last. The tasks that touch the channel after a wait hold a weak reference to
 * alive_ and stop when it has expired.
 */
#include "app/HostChannel.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QWidget>

#include "app/App.h"
#include "app/HomeScreen.h"
#include "app/MainApp.h"
#include "app/PointerBinding.h"
#include "app/StylusHandler.h"
#include "document/Await.h"
#include "document/Document.h"
#include "document/VolumeButtons.h"
#include "document/canvas/CanvasWidget.h"
#include "document/keys/DocumentBindings.h"
#include "media/FFmpeg.h"
#include "utils/ActionQueue.h"
#include "utils/DebugLog.h"
#include "utils/Utils.h"

namespace zt {

namespace {

HostChannel *g_channel = nullptr;

// Goes by the stored type, so the string "12" and the double 3.0 are refused although QVariant
// could convert them. The range is that of int, which the caller narrows to: 2147483647 passes,
// 2147483648 does not.
bool isIntegerValue(const QVariant &v) {
  switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      return v.toLongLong() >= INT_MIN && v.toLongLong() <= INT_MAX;
    default:
      return false;
  }
}

// Only an existing project folder named by its absolute path is opened on
// the host's word; anything else could make the program open or later save
// over a place the user never chose.
QString projectFolderArgument(const QVariant &argument) {
  if (argument.typeId() != QMetaType::QString) throw HostArgumentError("expected a project folder path");
  const QString path = argument.toString();
  // Tested on the path as given, before cleaning: an existing "/a/Clip.ZT" passes, while
  // "/a/Clip.zt/" fails on its trailing slash. An embedded null character is refused because
  // system calls would end the path there.
  if (path.contains(QChar(0)) || !QDir::isAbsolutePath(path) ||
      !path.endsWith(QLatin1String(".zt"), Qt::CaseInsensitive) || !QFileInfo(path).isDir())
    throw HostArgumentError("not an existing project folder");
  return QDir::cleanPath(path);
}

// One malformed or missing entry refuses the whole list, so the rest of that drop is not taken
// either. An empty list is well formed and comes back empty.
QStringList existingPathsArgument(const QVariant &argument) {
  if (argument.typeId() != QMetaType::QStringList && argument.typeId() != QMetaType::QVariantList)
    throw HostArgumentError("expected a list of paths");
  QStringList paths;
  for (const QVariant &v : argument.toList()) {
    if (v.typeId() != QMetaType::QString) throw HostArgumentError("expected a list of paths");
    const QString path = v.toString();
    if (path.isEmpty() || path.contains(QChar(0)) || !QDir::isAbsolutePath(path) || !QFileInfo::exists(path))
      throw HostArgumentError("not an existing path");
    paths << QDir::cleanPath(path);
  }
  return paths;
}

}  // namespace

HostChannel::HostChannel(App &app) : app_(app) {
  g_channel = this;
  binding_ = std::make_unique<PointerBinding>();
  binding_->defaultWindow = [this]() -> QWindow * {
    return app_.root() ? app_.root()->windowHandle() : nullptr;
  };
  binding_->post = [this](const QString &method, const QVariant &argument) { post(method, argument); };
  stylus_ = std::make_unique<StylusHandler>(app, *binding_);
  binding_->cursorMoved = [this] {
    // Outside the canvas the drawn cursor is the canvas's own leave to hide.
    CanvasWidget *canvas = stylus_->currentCanvas();
    if (canvas && canvas->rect().contains(canvas->mapFromGlobal(lastCursorGlobal).toPoint()))
      canvas->followLastCursor();
  };
}

HostChannel::~HostChannel() {
  // A newer channel may have taken the pointer over; destroying the older one must not clear it.
  if (g_channel == this) g_channel = nullptr;
}

HostChannel *HostChannel::instance() {
  return g_channel;
}

void HostChannel::post(const QString &method, const QVariant &argument) {
  // The lambda captures nothing and takes everything as parameters: those are kept in the
  // coroutine's frame, whereas captures would go with the temporary closure while the call still
  // waits.
  detach([](HostChannel *self, QString method, QVariant argument) -> QCoro::Task<void> {
    auto call = self->handlerUtils(method, argument);
    const Answer answer = co_await call;
    if (answer.error) qInfo().noquote() << "host call" << method << "refused:" << answer.message;
  }(this, method, argument));
}

// The callback set on the channel wins over the export's receiver. The latter is captured by value
// and gets just the first integer: 12 and 40 reach it as 12. An empty function means that nobody
// listens.
std::function<void(int, std::optional<int>)> HostChannel::progressReceiver() const {
  if (progressCallback) return progressCallback;
  if (FFmpeg::ProgressReceiver run = FFmpeg::progressCallback)
    return [run](int first, std::optional<int>) { run(first); };
  return {};
}

// A method name that matches nothing is still answered with 0, as is "progress" while nobody
// receives it, whose argument is then not even checked.
QCoro::Task<HostChannel::Answer> HostChannel::handlerUtils(QString method, QVariant argument) {
  Answer answer;
  answer.value = 0;
  // Checked and begun before the first wait, so that calls are taken in the
  // order they arrive.
  std::optional<QCoro::Task<void>> waitFor;
  try {
    if (stylus_->stylusHandler(method, argument)) co_return answer;
    // Named before anything is queued; the pointer's stream never gets here.
    const InputOrigin origin(debugLogOn() ? QStringLiteral("host message ") + method : QString());
    // An open document is not enough: its view must also be the current root screen. Otherwise the
    // volume calls are passed null and the pen button, hover and activation calls are skipped.
    const bool documentShown =
        app_.currentDocument && app_.currentRootScreen() == app_.viewOf(app_.currentDocument.get());
    if (method == QLatin1String("quit")) {
      waitFor = app_.quitAction();
    } else if (method == QLatin1String("progress") && progressReceiver()) {
      const QVariantList list = argument.toList();
      if (argument.typeId() != QMetaType::QVariantList || list.isEmpty() || list.size() > 2)
        throw HostArgumentError("expected one or two integers");
      for (const QVariant &v : list)
        if (!isIntegerValue(v)) throw HostArgumentError("expected one or two integers");
      const int first = int(list[0].toLongLong());
      progressReceiver()(first,
                         list.size() > 1 ? std::optional<int>(int(list[1].toLongLong())) : std::nullopt);
    } else if (method == QLatin1String("openFile")) {
      // Queued behind whatever the user started; answered without waiting.
      app_.openFile(projectFolderArgument(argument));
    } else if (method == QLatin1String("volumeDownPressed")) {
      VolumeButtons::volumeDownPressed(documentShown ? app_.currentDocument : nullptr);
    } else if (method == QLatin1String("volumeUpPressed")) {
      VolumeButtons::volumeUpPressed(documentShown ? app_.currentDocument : nullptr);
    } else if (method == QLatin1String("penButtonPressed")) {
      if (documentShown) keys::penButtonPressed(keys::CommandTarget{app_.currentDocument, nullptr});
    } else if (method == QLatin1String("hoverExit")) {
      if (documentShown) waitFor = hoverExit();
    } else if (method == QLatin1String("dropFiles")) {
      waitFor = dropFiles(existingPathsArgument(argument));
    } else if (method == QLatin1String("didBecomeActive")) {
      if (documentShown) waitFor = didBecomeActive();
    }
  } catch (const HostArgumentError &e) {
    answer.value = QVariant();
    answer.error = true;
    answer.message = QString::fromUtf8(e.what());
    co_return answer;
  }
  // The try block has ended, and origin with it, so neither spans the wait while later calls run.
  // An exception from the awaited work therefore goes to the caller and does not become a refusal.
  if (waitFor) co_await *waitFor;
  co_return answer;
}

QCoro::Task<void> HostChannel::hoverExit() {
  // A frame is asked for, so the wait ends even on a still screen.
  if (CanvasWidget *canvas = stylus_->currentCanvas()) canvas->update();
  std::weak_ptr<bool> alive = alive_;
  ZT_AWAIT(awaitNextFrame());
  if (alive.expired()) co_return;
  // Looked up again, since the current canvas may have changed during the wait. A pen in contact
  // by now keeps its cursor.
  CanvasWidget *canvas = stylus_->currentCanvas();
  if (canvas && !canvas->penContactInProgress()) canvas->hideDrawnCursor();
}

QCoro::Task<void> HostChannel::didBecomeActive() {
  // The click that brought the window back must not show the tool's cursor
  // at a stale place for a moment.
  if (CanvasWidget *canvas = stylus_->currentCanvas()) canvas->setCursor(Qt::BlankCursor);
  std::weak_ptr<bool> alive = alive_;
  ZT_AWAIT(delay(activationHideMs));
  if (alive.expired()) co_return;
  if (CanvasWidget *canvas = stylus_->currentCanvas()) canvas->reapplyCursor();
}

QCoro::Task<void> HostChannel::dropFiles(QStringList paths) {
  // Whose drop it is is decided where it landed: the screen shown now.
  std::weak_ptr<Document> document;
  bool home = false;
  if (app_.currentDocument && app_.currentRootScreen() == app_.viewOf(app_.currentDocument.get()))
    document = app_.currentDocument;
  else if (app_.homeScreen() && app_.currentRootScreen() == app_.homeScreen()->view)
    home = true;
  // Captured in place of this, because the queued work may run after the channel has gone.
  App *app = &app_;
  // Like every other user action, after the one running now.
  auto queued = doInOrder([document, home, paths, app]() -> QCoro::Task<void> {
    // A document destroyed while the drop was queued fails to lock, and home is false in that
    // case, so the drop is discarded rather than handed to another screen.
    if (auto d = document.lock()) {
      ZT_AWAIT(d->importFiles(paths));
    } else if (home) {
      // The home screen imports nothing: dropped projects open.
      for (const QString &path : paths)
        if (path.endsWith(QLatin1String(".zt"), Qt::CaseInsensitive) && isDirectory(path))
          ZT_AWAIT(app->openFromUrl(path));
    }
  });
  std::weak_ptr<bool> alive = alive_;
  co_await queued;
  if (alive.expired()) co_return;
  ZT_AWAIT(invokeMethod(QStringLiteral("stopAccessing")));
}

QCoro::Task<QVariant> HostChannel::invokeMethod(QString method, QVariant argument) {
  // Noted before anything is awaited, so the list is in call order even while a panel is open. A
  // method that has no panel is noted too and answered with an empty QVariant.
  callsToHost << method;
  const QVariantMap m = argument.toMap();
  const QString title = m.value(QStringLiteral("title")).toString();
  const QString directory = m.value(QStringLiteral("directory")).toString();
  if (method == QLatin1String("openPanel")) {
    auto panel = app_.openPanel(title, QStringList{QStringLiteral("zt")});
    const std::optional<QString> chosen = co_await panel;
    co_return QVariant(chosen.value_or(QString()));
  }
  if (method == QLatin1String("savePanel")) {
    auto panel = app_.savePanel(QStringList{QStringLiteral("zt")}, title, directory,
                                m.value(QStringLiteral("filename")).toString());
    const std::optional<QString> chosen = co_await panel;
    co_return QVariant(chosen.value_or(QString()));
  }
  co_return QVariant();
}

}  // namespace zt
