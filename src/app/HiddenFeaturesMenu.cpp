#include "app/HiddenFeaturesMenu.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>

#include "app/MainWindow.h"
#include "document/QueueCommand.h"
#include "document/Await.h"
#include "document/Document.h"
#include "document/SecretDovikFeatures.h"
#include "utils/ActionQueue.h"

namespace zt {

HiddenFeaturesMenu::HiddenFeaturesMenu(QMainWindow &window, AppHost &host) : QObject(&window), host_(host) {
  if (!hiddenFeaturesEnabled) return;
  // "Xo" (shot prep, layout export) is a menu of the title bar; these tools
  // open from the timeline controls' duration caption.
  tools_ = new QMenu(QStringLiteral("Hidden features"), &window);
  tools_->setObjectName(QStringLiteral("hiddenFeaturesMenu"));
  for (const SecretDovikFeatures::MenuEntry &e : SecretDovikFeatures::secretDovikMenu()) {
    if (e.title.isEmpty()) {
      tools_->addSeparator();
      continue;
    }
    QAction *a = tools_->addAction(e.title);
    auto run = e.run;
    connect(a, &QAction::triggered, this, [this, run] { queueCommand(document_, this, run, {}); });
  }
}

void HiddenFeaturesMenu::attach(std::shared_ptr<Document> document) {
  document_ = std::move(document);
}

}  // namespace zt
