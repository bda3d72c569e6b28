#pragma once

class QWidget;

namespace zt {

class Document;

// The colour column's content (190 wide), made each time the column shows:
// the document's colour panel, made with the first column and kept with the
// document, so its mode and colour survive the column being rebuilt.
QWidget *makeColorColumn(Document &document, QWidget *parent);

}  // namespace zt
