/*
 * Turns widget rectangles into text lines for standard output and limits how often a costly set of
 * them is printed. A request prints at once when the last print is old enough; otherwise it is
 * marked as owed, and a single-shot timer or flushLayoutPrints() settles it through flush().
 * Printers enter themselves in one shared list while they live, which is how the global flush
 * reaches them.
 */
#include "controls/LayoutLines.h"

#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <vector>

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

namespace {
std::vector<ThrottledLayoutPrint *> &throttledPrints() {
  static std::vector<ThrottledLayoutPrint *> live;
  return live;
}
}  // namespace

ThrottledLayoutPrint::ThrottledLayoutPrint(std::function<QByteArray()> lines, int gapMs)
    : lines_(std::move(lines)), gapMs_(gapMs), timer_(std::make_unique<QTimer>()) {
  timer_->setSingleShot(true);
  QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] { flush(); });
  throttledPrints().push_back(this);
}

ThrottledLayoutPrint::~ThrottledLayoutPrint() {
  std::erase(throttledPrints(), this);
}

void ThrottledLayoutPrint::request() {
  if (!last_.isValid() || last_.elapsed() >= gapMs_) {
    print();
    return;
  }
  owed_ = true;
  // With a gap of 250 and a last print 100 ms ago, the timer gets 150. A running timer is left
  // alone, so steady requests cannot keep postponing the print.
  if (!timer_->isActive()) timer_->start(int(std::max<qint64>(0, gapMs_ - last_.elapsed())));
}

void ThrottledLayoutPrint::flush() {
  if (owed_) print();
}

void ThrottledLayoutPrint::print() {
  // Cleared before lines_() runs, so a request made while the lines are built stays owed.
  owed_ = false;
  timer_->stop();
  last_.start();
  ++prints_;
  printLayoutLines(lines_());
}

void flushLayoutPrints() {
  // A copy: printing lays nothing out, but a printer may go meanwhile.
  const std::vector<ThrottledLayoutPrint *> live = throttledPrints();
  for (ThrottledLayoutPrint *p : live)
    if (std::find(throttledPrints().begin(), throttledPrints().end(), p) != throttledPrints().end())
      p->flush();
}

}  // namespace zt
