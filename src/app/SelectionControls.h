#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointF>
#include <functional>
#include <memory>

class QAction;
class QLabel;
class QMainWindow;
class QMenu;

namespace zt {

class Document;

// The keys of the multi-selection band that the screen's "Edit multiple"
// button starts at the playhead and the current layer: Shift+arrow keys
// stretch it by moving a pointer over the rows, through the same box model
// the timeline's pointer drives; Enter ends it as a pointer release does and
// Escape cancels it. The document bindings leave these keys to it while the
// band is up. A status label tells what is being selected or is selected.
class SelectionControls : public QObject {
  Q_OBJECT
 public:
  explicit SelectionControls(QMainWindow &window);
  void attach(std::shared_ptr<Document> document);

  QLabel *statusLine() const { return status_; }
  void refresh();

 signals:
  // The band is being drawn: Enter ends it then, so the window's other
  // Enter commands (play and stop) stand aside meanwhile.
  void selectingChanged(bool selecting);

 private:
  void queue(std::function<QCoro::Task<void>(Document &)> command);
  // One cell in a direction: the pointer moves a frame width or a row.
  void step(int frames, int layers);
  void stepNow(Document &document, int frames, int layers);

  QMainWindow &window_;
  std::shared_ptr<Document> document_;
  QAction *finish_ = nullptr;
  QAction *finishByEnter_ = nullptr;
  QAction *cancel_ = nullptr;
  bool selecting_ = false;
  QLabel *status_ = nullptr;
  // Where the keys' pointer is in the rows area; set by the first key of
  // each band.
  QPointF pointer_;
  bool anchored_ = false;
};

}  // namespace zt
