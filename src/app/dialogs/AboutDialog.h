#pragma once

// The About box: the program's name, version and platform, who makes it,
// links to the web site and the support mail address, and the button that
// opens the licence page. Escape or a tap outside closes it.

#include <qcoro/qcorotask.h>

#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

#include "controls/XoButton.h"

namespace zt {

// A line of text that is a link: the hand cursor over it, a click runs
// `onClick`.
class LinkLabel : public QLabel {
 public:
  LinkLabel(const QString &text, std::function<void()> onClick, QWidget *parent = nullptr);

 protected:
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;

 private:
  std::function<void()> onClick_;
};

class AboutDialogState {
 public:
  XoButton licensesButton{QStringLiteral("Read open source licenses")};
};

class AboutDialog : public QWidget {
  Q_OBJECT
 public:
  explicit AboutDialog(QWidget *window);
  AboutDialogState state;
  // "Zeltra 2.12 for Linux": the first two numbers of the running version
  // and the platform this build runs on.
  static QString titleLine();
  static QString platformName();
  // Shows the box over `window` unless it is up already; completes at once.
  static QCoro::Task<void> showAboutDialog(QWidget *window);
  static constexpr const char *key = "aboutDialogKey";

 private:
  QPointer<QWidget> window_;
};

// The licence page: every registered component once, by name; choosing one
// shows its licence texts. "Back" or Escape returns to the About box.
class LicensePage : public QWidget {
  Q_OBJECT
 public:
  explicit LicensePage(QWidget *parent = nullptr);
  XoButton backButton{QStringLiteral("Back")};
  static void show(QWidget *window);
  static constexpr const char *key = "licensePageKey";
};

}  // namespace zt
