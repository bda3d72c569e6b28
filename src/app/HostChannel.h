#pragma once

// The channel between the window host and the application,
// "com.orvane.zeltra/utils". Here the host lives in the same process: Qt's
// tablet, proximity, activation, key and drop input, the single-instance
// guard and the command line make the host's calls, and the host's panels
// are the shell's project panels. Every call is answered with 0, or with an
// error answer when its argument does not have the form its method expects
// (nothing else then happens for that call).

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

namespace zt {

class App;
class PointerBinding;
class StylusHandler;

class HostChannel {
 public:
  static constexpr const char *channelName = "com.orvane.zeltra/utils";

  explicit HostChannel(App &app);
  ~HostChannel();
  HostChannel(const HostChannel &) = delete;
  HostChannel &operator=(const HostChannel &) = delete;
  // The channel of the running application, if any.
  static HostChannel *instance();

  struct Answer {
    QVariant value;
    bool error = false;
    QString message;
  };
  // Handles one call from the host; completes with its answer. Calls run in
  // the order they arrive; one that waits ("quit", "dropFiles",
  // "didBecomeActive") lets later calls run meanwhile.
  QCoro::Task<Answer> handlerUtils(QString method, QVariant argument = {});
  // A call from the host whose answer nobody waits for.
  void post(const QString &method, const QVariant &argument = {});

  // A call from the application to the host: "openPanel" (map of "title"
  // and "directory") and "savePanel" (also "filename") answer the chosen
  // path or "" when cancelled; "stopAccessing" answers nothing.
  QCoro::Task<QVariant> invokeMethod(QString method, QVariant argument = {});
  // The calls made to the host, in order (what the host was told).
  QStringList callsToHost;

  // Where "progress" goes: one integer, or two. Unset, the receiver of the
  // export run under way takes the first (the frame it counts).
  std::function<void(int, std::optional<int>)> progressCallback;

  PointerBinding &binding() { return *binding_; }
  StylusHandler &stylus() { return *stylus_; }
  // How long the cursor stays hidden after the window became active.
  int activationHideMs = 100;

 private:
  // The receiver "progress" reaches now, or none.
  std::function<void(int, std::optional<int>)> progressReceiver() const;
  QCoro::Task<void> dropFiles(QStringList paths);
  QCoro::Task<void> didBecomeActive();
  QCoro::Task<void> hoverExit();
  App &app_;
  // Calls that wait may outlive the channel; they check this after waiting.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::unique_ptr<PointerBinding> binding_;
  std::unique_ptr<StylusHandler> stylus_;
};

}  // namespace zt
