#pragma once

// The one modal dialog frame: a dark rounded panel of a given size in the
// middle of the window over a dimmed interface, the content on top and, with
// an okay action, a row of "Cancel" (closes) and "Okay" (runs the action,
// which closes the panel itself when it accepts; held for a second it runs
// longOkay instead). Escape closes it and Enter runs the okay action; every
// other key stays with it. A tap outside closes it only when it is
// dismissable. It stays usable while the interface is frozen.
//
// Its fields are the text editors in the content (a number field's editor
// too, shown while it is edited). The first one takes the keys when the frame
// opens, its text selected; Tab and Shift+Tab go round them in reading
// order. Okay first applies what is typed, then puts the keys back into the
// field last edited, so a refusal's message box hands them back to it; the
// dialog can name the refused field instead (showRefused).

#include <qcoro/qcorotask.h>

#include <QMargins>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "controls/XoButton.h"

namespace zt {

class PopupFrame : public QWidget {
 public:
  struct Options {
    bool dismissable = true;
    std::function<void()> okay;  // none: no button row
    bool buttonRow = true;       // false: Enter and a tap outside are its only Okay
    bool allowEnterKey = true;
    std::function<void()> longOkay;  // none: holding Okay is a plain press
    QMargins padding{16, 12, 16, 16};
    bool shadow = true;
    // While a popup with this key is up, another one with it is not shown.
    QString key;
    // Where the panel lies in the window (none: in its middle). A placed
    // panel leaves the interface undimmed.
    std::optional<QRect> placed;
    // A tap outside runs the okay action rather than closing (a box that
    // applies what it holds whenever it is left).
    bool tapOutsideIsOkay = false;
    // A message over another panel (a refused value): once it goes, the
    // keys are back in the panel's field, its text selected for a new value,
    // before the next key is read.
    bool message = false;
  };
  PopupFrame(QWidget *window, double width, double height, QWidget *content, Options options);
  ~PopupFrame() override;

  // Takes the panel away; whoever awaits it resumes with `result`.
  void closePopup(std::optional<QVariant> result = std::nullopt);
  QWidget *panel() const { return panel_; }
  XoButton *okayButton() const { return okay_.get(); }
  XoButton *cancelButton() const { return cancel_.get(); }
  bool isClosed() const { return closed_; }
  std::optional<QVariant> result() const { return result_; }
  std::function<void()> onClosed;
  // Whether a popup with this key is up.
  static bool isUp(const QString &key);
  // Whether any popup is up (it holds the keys of its window).
  static bool anyUp();
  // The frame `w` lies in, or none.
  static PopupFrame *enclosing(const QWidget *w);
  // Runs Okay as its button and Enter do: what is typed is applied first.
  void runOkay();
  // The fields in reading order (the editors that can take the keys now).
  std::vector<QWidget *> fields() const;
  // Gives the keys to `field` (a field's editor or a view holding one), its
  // text selected; it is the field the keys come back to.
  void editField(QWidget *field);
  // Said before a refusal's message: the keys go back to `field` when the
  // message is answered. Nothing when `field` lies in no open frame.
  static void showRefused(QWidget *field);
  // The newest frame up (it holds the keys), or none.
  static PopupFrame *top();

 protected:
  bool event(QEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  void place();
  void finish();
  QWidget *panel_ = nullptr;
  std::unique_ptr<XoButton> cancel_, okay_;
  Options options_;
  QSize size_;
  bool closed_ = false;
  // What had the keys when the frame opened; they go back to it.
  QPointer<QWidget> focusBefore_;
  // The field that last held the keys: they come back to it.
  QPointer<QWidget> lastField_;
  // A field refused by Okay whose value is still to be typed anew: its text
  // is selected again when the keys come back, or at its first key (a field
  // may rewrite its text, and lose the selection, as the message takes the
  // keys away).
  QPointer<QWidget> refused_;
  // Held from Okay until its answer shows (the frame closes, a message comes
  // up over it, or what Okay queued has run): keys typed meanwhile wait and
  // then go where the answer puts the keys.
  std::shared_ptr<void> okayKeys_;
  void holdKeysForTheAnswer();
  void moveAmongFields(bool forward);
  void applyTyping();
  static QWidget *editorIn(QWidget *field);
  void giveFocusBack();
  // Back from a message over the frame: the keys go to the field that had
  // them.
  void takeKeysBack();
  std::optional<QVariant> result_;
};

// Shows the content in a popup over the window; completes when it closes,
// with the value it was closed with (none: Escape, Cancel, a tap outside, or
// a popup with the same key was up already and nothing was shown).
QCoro::Task<std::optional<QVariant>> showPopup(QWidget *window, double width, double height, QWidget *content,
                                               PopupFrame::Options options = {});

// A message with one button ("OK") as a panel over `window`, a dialog like
// the others: it holds the keys while it is up, Enter, Escape and its button
// answer it, and, shown over another panel, the keys then go back to that
// panel's field in the same moment, so what is typed straight after the
// answer lands there whole. Completes when answered.
QCoro::Task<void> showMessagePopup(QWidget *window, QString text);

}  // namespace zt
