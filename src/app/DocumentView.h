#pragma once

// The one place that makes the view of an open document for the shell's
// root. The shell calls it once per opened document, after the document's
// set-up, and shows the widget it gives under the bar; the widget lives as
// long as the document stays open.

#include <qcoro/qcorotask.h>

#include <QWidget>
#include <memory>

namespace zt {

class AppHost;
class Document;

// Builds the document's screen as a child of `parent`, fills it from the
// document and completes once it can be shown (tool settings restored).
QCoro::Task<QWidget *> makeDocumentView(AppHost &host, std::shared_ptr<Document> document, QWidget *parent);

// The canvas area of a view (in the view's coordinates) for the frozen
// picture to leave out; empty when the view has none.
QRect documentViewCanvasRect(QWidget *view);

}  // namespace zt
