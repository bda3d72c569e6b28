#include "app/CrashHandler.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <QDateTime>
#include <QFileInfo>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/App.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "utils/ActionQueue.h"
#include "utils/DebugLog.h"
#include "utils/Utils.h"

namespace zt {

DocumentHost *crashHost = nullptr;

std::function<void(const QString &, const QString &)> crashDialogHook = [](const QString &title,
                                                                           const QString &text) {
  QMessageBox box(QMessageBox::Critical, title, QString(), QMessageBox::Ok);
  // The error's own text may hold anything.
  box.setTextFormat(Qt::PlainText);
  box.setText(text);
  box.setObjectName(QStringLiteral("crashDialog"));
  box.exec();
};

std::function<void(int)> crashExitHook = [](int code) {
  std::fflush(nullptr);
  ::_exit(code);
};

namespace {

int g_depth = 0;

[[noreturn]] void endNow() {
  static const char text[] = "error inside the crash handler\n";
  (void)!::write(2, text, sizeof text - 1);
  ::_exit(kCrashExitCode);
}

// The crash copy of a project: beside it when its folder can be written,
// else in "Recovered" (never saved projects too).
QString crashCopyPath(const Document &document, const QString &stamp) {
  QString folder;
  const QString parent = deletingLastPathComponent(document.savedPath);
  if (!document.untitled && !document.savedPath.isEmpty() && !parent.isEmpty() && QFileInfo(parent).isDir() &&
      QFileInfo(parent).isWritable())
    folder = parent;
  else
    folder = App::recoveredFolder();
  // Within the length of a name, however long the project's own is.
  auto named = [&](const QString &suffix) {
    return combinePath(folder, nameWithSuffix(document.projectName(), "." + stamp + suffix));
  };
  QString unique = named(".zt");
  for (int n = 2; fileExists(unique); ++n) unique = named("-" + QString::number(n) + ".zt");
  return unique;
}

void fatalSignal(int sig) {
  // Only what is safe in a signal handler: say so and end the same way.
  static const char text[] =
      "\nZeltra ended on a fatal signal; the next start keeps the open projects' working copies.\n";
  (void)!::write(2, text, sizeof text - 1);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

QString crashStackText() {
  void *frames[64];
  const int count = ::backtrace(frames, 64);
  char **symbols = ::backtrace_symbols(frames, count);
  if (!symbols) return QStringLiteral("(no stack)");
  QString text;
  // Frame 0 is this function.
  for (int i = 1; i < count; ++i) {
    QString line = QString::fromLocal8Bit(symbols[i]);
    // "module(mangled+0x12) [0x...]": the function's name made readable.
    const QByteArray raw(symbols[i]);
    const qsizetype open = raw.indexOf('('), plus = raw.indexOf('+', open);
    if (open >= 0 && plus > open + 1) {
      int status = -1;
      char *name =
          abi::__cxa_demangle(raw.mid(open + 1, plus - open - 1).constData(), nullptr, nullptr, &status);
      if (status == 0 && name) line = QString::fromUtf8(name) + "  " + QString::fromLocal8Bit(raw.left(open));
      std::free(name);
    }
    text += QStringLiteral("#%1 ").arg(i - 1) + line + "\n";
  }
  std::free(symbols);
  return text;
}

void handleCrash(const QString &text) {
  if (g_depth++ > 0) endNow();
  const std::terminate_handler previous = std::set_terminate([] { endNow(); });
  try {
    qInfo().noquote() << "crash:" << text;
    debugLog(QStringLiteral("crash: ") + text.section('\n', 0, 0) + QStringLiteral(" (during ") +
             (actionRunning() ? currentActionOrigin() : QStringLiteral("no action")) + ')');
    QString message = text + "\n";
    DocumentHost *host = crashHost ? crashHost : App::instance();
    std::vector<std::shared_ptr<Document>> projects;
    if (host) projects = host->openProjects;
    for (const auto &document : projects) {
      if (!document) continue;
      // The drawing being edited and pending writes reach the working copy.
      auto flush = document->flushForCrash();
      QCoro::waitFor(flush);
      // A copy of the project is whole: the drawings an open left for
      // later are linked first.
      document->claimAllFiles();
      // A working copy left behind is recovered at the next start; one that
      // holds nothing unsaved, or whose copy was made here, would only stand
      // beside the project (or its copy) as a second version to puzzle over.
      const QString working = document->getWorkingPathOfThisProject();
      auto dropWorkingCopy = [&] {
        if (!document->workingId.isEmpty()) deleteFileOrDirSync(working);
      };
      if (!document->changed) {
        dropWorkingCopy();
        continue;
      }
      const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"));
      QString target = crashCopyPath(*document, stamp);
      createDir(deletingLastPathComponent(target));
      QString why;
      bool copied = copyDirSync(working, target, &why);
      if (!copied && !target.startsWith(App::recoveredFolder())) {
        // The project's own folder refused: the settings folder will do.
        deleteFileOrDirSync(target);
        target = combinePath(App::recoveredFolder(), lastPathComponent(target));
        createDir(App::recoveredFolder());
        copied = copyDirSync(working, target, &why);
      }
      debugLog(
          QStringLiteral("crash copy of \"") + document->savedPath + QStringLiteral("\" to \"") + target +
          (copied ? QStringLiteral("\" (origin: the crash handler)") : QStringLiteral("\" failed: ") + why));
      if (copied) {
        message += "\nSaving copy of " + deletingPathExtension(lastPathComponent(document->savedPath)) +
                   " to: " + target;
        dropWorkingCopy();
      } else {
        message += "\nCould not save a copy of " + document->projectName() + ": " + why;
      }
    }
    qInfo().noquote() << message;
    crashDialogHook(QStringLiteral("Error"), message);
  } catch (...) {
    endNow();
  }
  std::set_terminate(previous);
  g_depth = 0;
  crashExitHook(kCrashExitCode);
}

void installCrashHooks() {
  std::set_terminate([] {
    QString text = QStringLiteral("Unknown error");
    if (std::exception_ptr e = std::current_exception()) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception &ex) {
        text = QString::fromUtf8(ex.what());
      } catch (...) {
      }
    }
    handleCrash(text + "\n\n" + crashStackText());
    ::_exit(kCrashExitCode);
  });
  setDetachedErrorHandler(
      [](const QString &error) { handleCrash(error + "\n\n(in a background task)\n" + crashStackText()); });
  struct sigaction action {};
  action.sa_handler = fatalSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &action, nullptr);
  ignoreFileSizeSignal();
}

void ignoreFileSizeSignal() {
  // A write past the process's file-size limit (ulimit -f) would end the
  // program on this signal, losing the work; ignored, the write fails with
  // an error (EFBIG) as on a full disk, and every writer copes with that.
  ::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace zt
