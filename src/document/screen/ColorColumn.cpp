#include "document/screen/ColorColumn.h"

#include <QWidget>

namespace zt {

// An empty column until the colour panel exists.
QWidget *makeColorColumn(Document &, QWidget *parent) {
  auto *w = new QWidget(parent);
  w->setObjectName(QStringLiteral("colorColumn"));
  return w;
}

}  // namespace zt
