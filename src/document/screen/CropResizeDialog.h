#pragma once

// The resize or crop/expand dialog: changes the canvas size, and with it the
// camera size, either by scaling every drawing or by cutting or extending
// it around an anchor, with a live preview. Okay rewrites the whole project
// (not undoable); the sizes are checked before anything is touched.

#include <QImage>
#include <QPointer>
#include <array>
#include <functional>
#include <memory>

#include "controls/Popup.h"
#include "controls/TextSlider.h"
#include "controls/XoButton.h"
#include "document/screen/ColorPanel.h"
#include "timeline/CropResize.h"

namespace zt {

class Document;
class CropResizeDialog;

// A size field: whole pixels, no value bar.
TextSlider::Options pixelFieldOptions();

// The preview: the project's flattened picture with the new canvas and
// camera drawn over it.
class CropResizePreview : public QWidget {
 public:
  CropResizePreview(CropResizeDialog &dialog, QWidget *parent);

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  // The picture reduced once to about twice the preview's size: each redraw
  // then scales a small image instead of the whole canvas.
  const QImage &reduced();
  CropResizeDialog &dialog_;
  QImage reduced_;
  qint64 reducedFrom_ = 0;
  QSize reducedFor_;
};

// Shown in the common popup, whose Okay and Cancel are its own.
class CropResizeDialog : public QWidget {
 public:
  // Shows the dialog for `document` unless one is open; returns once it is
  // shown. `refreshScreen` runs after a resize finished.
  static CropResizeDialog *showCropResizeDialog(std::shared_ptr<Document> document, QWidget *parent,
                                                std::function<void()> refreshScreen = {});
  static CropResizeDialog *openDialog() { return open_; }

  CropResizeDialog(std::shared_ptr<Document> document, QWidget *parent);
  ~CropResizeDialog() override;

  XoButton resizeButton{splitButtonOptions(QStringLiteral("Resize"), {6, 0, 0, 6})};
  XoButton cropButton{splitButtonOptions(QStringLiteral("Crop/expand"), {0, 6, 6, 0})};
  TextSlider cameraWidthSlider{pixelFieldOptions()};
  TextSlider cameraHeightSlider{pixelFieldOptions()};
  XoButton cameraLinkButton;
  TextSlider widthSlider{pixelFieldOptions()};
  TextSlider heightSlider{pixelFieldOptions()};
  XoButton linkButton;
  std::array<std::unique_ptr<XoButton>, 9> anchorButtons;
  // The popup it is shown in.
  QPointer<PopupFrame> frame;

  std::weak_ptr<Document> document;
  cropresize::Opening opening;
  QRgb backgroundColor = 0xFFFFFFFF;
  int anchor = 4;
  bool crop = false;
  bool linked = false;
  bool cameraLinked = false;
  QImage previewImage;
  std::function<void()> refreshScreen;
  CropResizePreview *preview = nullptr;
  QWidget *anchorBlock = nullptr;

  cropresize::Fields fields() const;
  void setFields(const cropresize::Fields &f);
  void resizePressed();
  void cropPressed();
  void linkButtonPressed();
  void cameraLinkButtonPressed();
  void sizeChanged(cropresize::Side side);
  void cameraSizeChanged(cropresize::Side side);
  void setAnchor(int a);
  // Okay (bypass false) or the long press on Okay (bypass true).
  void okay(bool bypass);
  void rebuild();
  // The fields are new after a change of mode: the first takes the keys.
  void editFirstField();
  // Closes the popup; the dialog's turn as the open one ends with it.
  void closeDialog();
  // The picture of one anchor button.
  static QImage anchorPicture(const cropresize::AnchorCell &cell, int side);

 private:
  static QPointer<CropResizeDialog> open_;
  bool busy_ = false;
};

}  // namespace zt
