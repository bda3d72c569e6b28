#include "app/HiddenFeaturesMenu.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include "app/MainWindow.h"
#include "app/QueueCommand.h"
#include "document/Await.h"
#include "document/Document.h"
#include "document/SecretDovikFeatures.h"
#include "utils/ActionQueue.h"

namespace zt {

HiddenFeaturesMenu::HiddenFeaturesMenu(QMainWindow &window, AppHost &host) : QObject(&window), host_(host) {
  if (!hiddenFeaturesEnabled) return;
  xo_ = window.menuBar()->addMenu(QStringLiteral("Xo"));
  QAction *prep = xo_->addAction(QStringLiteral("Marvella Pimble shot prep"));
  prep->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
  AppHost *h = &host_;
  connect(prep, &QAction::triggered, this, [h] {
    detach(doInOrder([h]() -> QCoro::Task<void> { ZT_AWAIT(SecretDovikFeatures::importPimbleRef(*h)); }));
  });
  layoutExport_ = xo_->addAction(QStringLiteral("Marvella Pimble layout export"));
  connect(layoutExport_, &QAction::triggered, this, [this] {
    queueCommand(document_, this,
                 [](Document &d) -> QCoro::Task<void> {
                   auto run = SecretDovikFeatures::exportLayout(d);
                   co_await run;
                 },
                 {});
  });
  layoutExport_->setEnabled(false);

  tools_ = window.menuBar()->addMenu(QStringLiteral("Hidden features"));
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
  if (layoutExport_) layoutExport_->setEnabled(document_ != nullptr);
}

}  // namespace zt
