#pragma once

// The export dialog: what to export (MP4, GIF or PNG sequence) and how. The
// choices come from the preferences when it opens and go back to them on
// Okay, which starts the export of the document.

#include <qcoro/qcorotask.h>

#include <QLabel>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

#include "controls/Containers.h"
#include "controls/XoButton.h"

namespace zt {

class Document;
class ExportDialog;
class PopupFrame;

// A switch bound to a flag: a click flips the flag and redraws the switch.
class ToggleSwitch : public QWidget {
 public:
  ToggleSwitch(bool *flag, QWidget *parent = nullptr);
  QSize sizeHint() const override { return QSize(kit::scaledPx(46), kit::scaledPx(26)); }

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;

 private:
  bool *flag_;
};

class ExportDialogState {
 public:
  explicit ExportDialogState(std::weak_ptr<Document> document);
  ~ExportDialogState();

  bool ready = false;
  QString name;  // the proposed file name (the hidden name box)
  XoButton formatButton;
  XoButton qualityButton;
  bool playbackRangeOnly = false;
  bool includeAlpha = false;
  XoSlider gifSizeSlider{19};
  int format = 0;
  const QStringList formatNames{QStringLiteral("MP4 video (h264)"), QStringLiteral("GIF"),
                                QStringLiteral("PNG image sequence")};
  const QStringList formatExtensions{QStringLiteral(".mp4"), QStringLiteral(".gif"), QString()};
  int quality = 0;
  const QStringList qualityNames{QStringLiteral("Best quality"), QStringLiteral("High quality"),
                                 QStringLiteral("Medium quality"), QStringLiteral("Low quality")};

  void setup();
  void setFormat(int index);
  void setQuality(int index);
  bool shouldShowIncludeAlpha() const { return format == 2; }
  // Starts the export when the name ends in the format's extension; tells
  // the artist otherwise and stays open.
  QCoro::Task<void> okay();
  // "Resolution: 20%   " for the GIF size.
  QString resolutionText() const;

  QPointer<ExportDialog> view;
  std::function<void()> close;

 private:
  void rebuild();
  std::weak_ptr<Document> document_;
};

class ExportDialog : public QWidget {
 public:
  explicit ExportDialog(std::shared_ptr<ExportDialogState> state);
  std::shared_ptr<ExportDialogState> state;
  void rebuild();

  QLabel *title = nullptr;
  QWidget *nameBand = nullptr;
  QWidget *alphaRow = nullptr;
  QWidget *gifRow = nullptr;
  QLabel *resolution = nullptr;
  ToggleSwitch *rangeSwitch = nullptr;
  ToggleSwitch *alphaSwitch = nullptr;

  // Opens the dialog over the window for the document; nothing when one is
  // shown already. Completes at once.
  static QCoro::Task<void> showExportDialog(QWidget *window, std::weak_ptr<Document> document);
  // The dialog shown now, if any.
  static ExportDialog *shown();
};

}  // namespace zt
