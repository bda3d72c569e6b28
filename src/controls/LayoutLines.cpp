#include "controls/LayoutLines.h"

#include <QWidget>
#include <cstdio>

namespace zt {

bool printingLayout() { return qEnvironmentVariableIsSet("ZELTRA_PRINT_LAYOUT"); }

QByteArray layoutLine(const QString &name, const QWidget *w) { return layoutLine(name, w, w->rect()); }

QByteArray layoutLine(const QString &name, const QWidget *w, QRect r) {
  const QPoint at = w->mapTo(w->window(), r.topLeft());
  return QStringLiteral("layout %1 %2 %3 %4 %5\n")
      .arg(name)
      .arg(at.x())
      .arg(at.y())
      .arg(r.width())
      .arg(r.height())
      .toUtf8();
}

void printLayoutLines(const QByteArray &lines) {
  std::fwrite(lines.constData(), 1, size_t(lines.size()), stdout);
  std::fflush(stdout);
}

}  // namespace zt
