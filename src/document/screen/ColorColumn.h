#pragma once

class QWidget;

namespace zt {

class Document;

// The colour column's content (190 interface units wide), put in each time
// the column shows: the view of the document's colour panel, made with the
// first column and kept with the document, so its mode, colour and fields
// survive the column being rebuilt.
QWidget *makeColorColumn(Document &document, QWidget *parent);

}  // namespace zt
