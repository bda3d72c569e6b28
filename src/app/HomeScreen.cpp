#include "app/HomeScreen.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <algorithm>

#include "app/App.h"
#include "app/HostChannel.h"
#include "app/Message.h"
#include "app/SiteSettings.h"
#include "controls/OutsideText.h"
#include "utils/ActionQueue.h"
#include "utils/NewsText.h"

namespace zt {

// ---- news message --------------------------------------------------------------------------

MessageView::MessageView(QWidget *parent) : QTextBrowser(parent) {
  setObjectName(QStringLiteral("newsMessage"));
  setOpenLinks(false);
  setOpenExternalLinks(false);
  // The home screen's keys (Ctrl+N, Ctrl+O) stay with the window.
  setFocusPolicy(Qt::NoFocus);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  QPalette pal = palette();
  pal.setColor(QPalette::Base, QColor::fromRgba(kit::windowColor));
  pal.setColor(QPalette::Text, QColor::fromRgba(kit::cream));
  pal.setColor(QPalette::WindowText, QColor::fromRgba(kit::cream));
  pal.setColor(QPalette::Link, QColor::fromRgba(0xFF90CAF9));
  pal.setColor(QPalette::LinkVisited, QColor::fromRgba(0xFF90CAF9));
  setPalette(pal);
  // Links take their colour from the application's palette when the text
  // is read, not from this view's: the dark blue of the default would hardly
  // show on the dark ground.
  document()->setDefaultStyleSheet(QStringLiteral("a { color: #90caf9; }"));
  viewport()->setAutoFillBackground(false);
  connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl &link) {
    // Relative links belong to the site; anything but a web page is ignored.
    openInBrowser(newsAddress().resolved(link));
  });
}

QVariant MessageView::loadResource(int type, const QUrl &) {
  // An empty stand-in rather than nothing: given nothing, the document
  // would go on to look for the resource itself (local files included).
  if (type == QTextDocument::ImageResource) {
    QImage none(1, 1, QImage::Format_ARGB32_Premultiplied);
    none.fill(Qt::transparent);
    return none;
  }
  return QString();
}

HomeScreenView::HomeScreenView(QWidget *parent, XoButton &open, XoButton &create)
    : QWidget(parent), open_(open), create_(create) {
  setObjectName(QStringLiteral("homeScreen"));
  for (XoButton *b : {&open_, &create_}) {
    b->width = HomeScreenDesktop::buttonWidth;
    b->height = HomeScreenDesktop::buttonHeight;
    QFont f = b->font;
    f.setWeight(QFont::Normal);
    f.setPointSizeF(13.5);  // 18 logical pixels
    b->font = f;
    b->widget->setParent(this);
    b->widget->show();
  }
  message_ = new MessageView(this);
  message_->hide();
  place();
  setAcceptDrops(true);
}

void HomeScreenView::rebuild() {
  // Roboto 400 at 18, at the interface scale of the moment.
  const QFont face = kit::font(18 * kit::interfaceScale(), 400);
  if (message_->font() != face) message_->setFont(face);
  if (Message::messageLoaded && Message::messageHtml != shownHtml_) {
    shownHtml_ = Message::messageHtml;
    // Never laid out as fetched: see flattenNewsHtml.
    message_->setHtml(flattenNewsHtml(shownHtml_));
  }
  message_->setVisible(Message::messageLoaded);
  place();
  update();
}

void HomeScreenView::showEvent(QShowEvent *) {
  rebuild();
}
// ---- drop target: dropped project folders open (see the host channel) ----
namespace {
QStringList localPaths(const QMimeData *data) {
  QStringList paths;
  if (data)
    for (const QUrl &url : data->urls())
      if (url.isLocalFile()) paths << url.toLocalFile();
  return paths;
}
}  // namespace

// Only a copy is ever taken: a source that offers only a move would delete
// the project it dragged here once we answered "Move".
void HomeScreenView::dragEnterEvent(QDragEnterEvent *event) {
  if (localPaths(event->mimeData()).isEmpty()) {
    event->ignore();
    return;
  }
  acceptCopyOnly(event);
}

void HomeScreenView::dragMoveEvent(QDragMoveEvent *event) {
  if (localPaths(event->mimeData()).isEmpty()) {
    event->ignore();
    return;
  }
  acceptCopyOnly(event);
}

void HomeScreenView::dropEvent(QDropEvent *event) {
  const QStringList paths = localPaths(event->mimeData());
  if (paths.isEmpty() || !HostChannel::instance()) {
    event->ignore();
    return;
  }
  if (!acceptCopyOnly(event)) return;
  HostChannel::instance()->post(QStringLiteral("dropFiles"), QVariant(paths));
}
// ---- end of the drop target ----

void HomeScreenView::place() {
  // The buttons and their gap follow the interface scale.
  const int w = kit::scaledPx(HomeScreenDesktop::buttonWidth),
            h = kit::scaledPx(HomeScreenDesktop::buttonHeight);
  const int gap = kit::scaledPx(HomeScreenDesktop::gap);
  const int column = 2 * h + gap;
  // The column's middle is the screen's middle.
  const int left = (width() - w) / 2, top = (height() - column) / 2;
  open_.widget->setGeometry(left, top, w, h);
  create_.widget->setGeometry(left, top + h + gap, w, h);
  // The news box: from the top down to the buttons' column, never over it.
  const double s = kit::interfaceScale();
  const int boxWidth = int(HomeScreenDesktop::messageWidth * s),
            margin = int(HomeScreenDesktop::messageMargin * s);
  const int boxBottom = height() / 2 - int(HomeScreenDesktop::messageBottomAboveMiddle * s);
  message_->setGeometry((width() - boxWidth) / 2, margin, boxWidth, std::max(0, boxBottom - 2 * margin));
}

void HomeScreenView::relayout() {
  rebuild();
  open_.invalidate();
  create_.invalidate();
}

void HomeScreenView::resizeEvent(QResizeEvent *) {
  place();
}

void HomeScreenView::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.fillRect(rect(), QColor::fromRgba(0xFF222222));
}

HomeScreenDesktop::HomeScreenDesktop(App &app) {
  App *a = &app;
  openProjectButton.pressAction = [a] { detach(a->openAction()); };
  newProjectButton.pressAction = [a] { detach(a->newProjectAction()); };
  view = new HomeScreenView(nullptr, openProjectButton, newProjectButton);
}

HomeScreenDesktop::~HomeScreenDesktop() {
  delete view.data();
}

void HomeScreenDesktop::invalidate() {
  if (view && view->isVisible()) view->relayout();
}

}  // namespace zt
