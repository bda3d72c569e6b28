#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

#include "document/Await.h"
#include "document/Document.h"
#include "utils/ActionQueue.h"

namespace zt {

// Queues a command on a document through the action queue. The document is
// held weakly while the command waits its turn, and `after` runs when the
// command ends, only while `owner` (the control that asked) still exists.
inline void queueCommand(std::weak_ptr<Document> weak, QObject *owner,
                         std::function<QCoro::Task<void>(Document &)> command, std::function<void()> after) {
  if (weak.expired()) return;
  QPointer<QObject> self(owner);
  const bool owned = owner != nullptr;
  detach(doInOrder([weak, self, owned, command, after]() -> QCoro::Task<void> {
    auto d = weak.lock();
    if (!d) co_return;
    ZT_AWAIT(command(*d));
    if (after && (self || !owned)) after();
  }));
}

// Queues a command on a document through the action queue, holding the
// document weakly while it waits.
inline void queueCommand(std::weak_ptr<Document> weak, std::function<QCoro::Task<void>(Document &)> command) {
  queueCommand(std::move(weak), nullptr, std::move(command), {});
}

}  // namespace zt
