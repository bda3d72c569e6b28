#pragma once

// For tests that drive the real program from outside: with
// ZELTRA_PRINT_LAYOUT set, the program prints where its regions, controls
// and menu entries lie, one line "layout NAME X Y WIDTH HEIGHT" each, in the
// pixels of their window.

#include <QByteArray>
#include <QElapsedTimer>
#include <QRect>
#include <QString>
#include <functional>
#include <memory>

class QTimer;
class QWidget;

namespace zt {

bool printingLayout();
// The line of all of `w`, or of its rectangle `r` (in `w`'s own pixels).
QByteArray layoutLine(const QString &name, const QWidget *w);
QByteArray layoutLine(const QString &name, const QWidget *w, QRect r);
// Writes the lines to standard output at once.
void printLayoutLines(const QByteArray &lines);

// Lines that may be asked for at every step of a long edit (a merge's
// thousands of runs, each laying out a timeline of thousands of cells):
// printed at once when their last print is older than the gap, else once it
// is, however often they were asked for meanwhile. Before the answer to a
// marker, flushLayoutPrints() prints every one asked for and not printed
// yet, so what a test reads after the answer is where things lie now.
class ThrottledLayoutPrint {
 public:
  static constexpr int kGapMs = 250;
  explicit ThrottledLayoutPrint(std::function<QByteArray()> lines, int gapMs = kGapMs);
  ~ThrottledLayoutPrint();
  ThrottledLayoutPrint(const ThrottledLayoutPrint &) = delete;
  ThrottledLayoutPrint &operator=(const ThrottledLayoutPrint &) = delete;
  void request();
  // Prints now what was asked for and is still owed.
  void flush();
  // How many times the lines were printed (for tests).
  int prints() const { return prints_; }

 private:
  void print();
  std::function<QByteArray()> lines_;
  int gapMs_;
  QElapsedTimer last_;
  std::unique_ptr<QTimer> timer_;
  bool owed_ = false;
  int prints_ = 0;
};
void flushLayoutPrints();

}  // namespace zt
