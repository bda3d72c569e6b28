#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

namespace zt {

// Progress text of the overlay: the whole part of done / total in percent.
struct ProgressText {
  double fraction = 0;
  QString percentText;
};
// done above total counts as total; a total of 0 or less shows nothing done.
ProgressText progressFor(qint64 done, qint64 total);

// The overlay of long operations: a dark box in the middle of the area it
// covers with a bar and a percentage, or a spinner, and a caption. While
// shown it takes every pointer event over its area.
class XoProgressBar : public QWidget {
 public:
  explicit XoProgressBar(QWidget *parent = nullptr);

  QPointer<XoProgressBar> state;  // itself while shown
  QString caption;
  QString percentText;
  bool spinner = false;
  double fraction = 0;
  bool isVisible = false;

  void start(const QString &caption, bool spinner = false);
  void setProgress(qint64 done, qint64 total);
  void show();
  void hide();
  void setVisible_(bool visible);
  void invalidate();
  void rebuild() { update(); }

  // The box in the middle of the overlay (for tests of the look).
  QRectF boxRect() const;
  // The same box in interface units.
  QRectF unitBox() const;

 protected:
  void paintEvent(QPaintEvent *event) override;
  void showEvent(QShowEvent *event) override;
  bool event(QEvent *event) override;

 private:
  QTimer spin_;
  double angle_ = 0;
};

}  // namespace zt
