#pragma once

class QWidget;

namespace zt {

class Document;

// The colour column's content (190 wide), made each time the column shows.
QWidget *makeColorColumn(Document &document, QWidget *parent);

}  // namespace zt
