#pragma once

// Opening the export dialog, for callers that do not need its controls.

#include <qcoro/qcorotask.h>

#include <memory>

class QWidget;

namespace zt {

class Document;

// ExportDialog::showExportDialog: opens the dialog over the window for the
// document; nothing when one is shown already. Completes at once.
QCoro::Task<void> showExportDialog(QWidget *window, std::weak_ptr<Document> document);

}  // namespace zt
