/*
 * Builds the About box and the licence page, two popup contents shown in a PopupFrame over the
 * same window. The path starts at the free showAboutDialog, which hands the app's root widget to
 * AboutDialog's static method. The button in the box then opens LicensePage above it, and closing
 * that page passes the keyboard focus back. Each popup has its own key, and a second request while
 * that key is up does nothing. Sizes are multiplied by the interface scale once, while the widgets
 * are built.
 */
#include "app/dialogs/AboutDialog.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QMouseEvent>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "app/App.h"
#include "app/Licenses.h"
#include "app/MainApp.h"
#include "app/ShellEntryPoints.h"
#include "app/SiteSettings.h"
#include "app/Updater.h"
#include "controls/Popup.h"
#include "model/ProjectFormat.h"
#include "utils/ActionQueue.h"

namespace zt {

namespace {
QFont scaledFont(double size, int weight) {
  return kit::font(size * kit::interfaceScale(), weight);
}

// Shared by the fixed lines of the box and the heading of the licence page. Plain text format
// keeps QLabel from reading markup in the string.
QLabel *line(const QString &text, const QFont &font, QWidget *parent) {
  auto *label = new QLabel(text, parent);
  label->setFont(font);
  label->setAlignment(Qt::AlignHCenter);
  label->setTextFormat(Qt::PlainText);
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, QColor::fromRgba(kit::cream));
  label->setPalette(pal);
  return label;
}
}  // namespace

// ---- link ----------------------------------------------------------------------------------

LinkLabel::LinkLabel(const QString &text, std::function<void()> onClick, QWidget *parent)
    : QLabel(text, parent), onClick_(std::move(onClick)) {
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignHCenter);
  QFont f = scaledFont(16, 400);
  f.setUnderline(true);
  setFont(f);
  QPalette pal = palette();
  pal.setColor(QPalette::WindowText, QColor::fromRgba(0xFF90CAF9));
  setPalette(pal);
  // Only the text is the link, not the whole row.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  new XoMouseRegion(this, XoMouseCursor::system(Qt::PointingHandCursor));
}

// QLabel would leave the press unaccepted and Qt would pass it to the parent, which would then get
// the release as well. Accepting it here is what brings mouseReleaseEvent to this label.
void LinkLabel::mousePressEvent(QMouseEvent *event) {
  event->accept();
}

void LinkLabel::mouseReleaseEvent(QMouseEvent *event) {
  event->accept();
  // The link runs on release and only with the pointer still over the label, so dragging off
  // before letting go cancels the click. An empty onClick_ is skipped, since calling an empty
  // std::function throws.
  if (rect().contains(event->position().toPoint()) && onClick_) onClick_();
}

// ---- the About box -----------------------------------------------------------------------------

QString AboutDialog::platformName() {
#if defined(Q_OS_LINUX)
  return QStringLiteral("Linux");
#elif defined(Q_OS_MACOS)
  return QStringLiteral("macOS");
#elif defined(Q_OS_WIN)
  return QStringLiteral("Windows");
#else
  // The other branches are fixed when the program is built; this one asks Qt for the kernel's name
  // at run time.
  return QSysInfo::kernelType();
#endif
}

QString AboutDialog::titleLine() {
  return QStringLiteral("Zeltra ") + format::versionFirstTwo(runningVersion()) + QStringLiteral(" for ") +
         platformName();
}

// The window is not made the parent here: it is only remembered as the place to open the licence
// page.
AboutDialog::AboutDialog(QWidget *window) : window_(window) {
  setObjectName(QStringLiteral("aboutDialog"));
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // Together with the stretch at the end of the column this centres the content vertically in the
  // popup.
  column->addStretch(1);
  const double s = kit::interfaceScale();
  QLabel *title = line(titleLine(), scaledFont(24, 800), this);
  title->setObjectName(QStringLiteral("aboutTitle"));
  // One and a half times the font size: 36 pixels at scale 1, 45 at scale 1.25.
  title->setMinimumHeight(int(24 * 1.5 * s));
  column->addWidget(title);
  // The maker's line and an empty one.
  QLabel *maker =
      line(QStringLiteral("Made by the Zeltra developers, 2024–2026\n"), scaledFont(16, 400), this);
  column->addWidget(maker);
  const QUrl site = siteAddress();
  // Without its scheme the address still begins with two slashes, so "//host/" is cut down to
  // "host" in the steps below. This is only the text shown; the click opens the full address.
  QString siteText = site.toString(QUrl::RemoveScheme | QUrl::StripTrailingSlash);
  if (siteText.startsWith(QStringLiteral("//"))) siteText = siteText.mid(2);
  if (siteText.endsWith(QLatin1Char('/'))) siteText.chop(1);
  auto *web = new LinkLabel(
      siteText, [site] { openInBrowser(site); }, this);
  web->setObjectName(QStringLiteral("aboutWeb"));
  column->addWidget(web, 0, Qt::AlignHCenter);
  // With no address set the link is hidden, and the layout then gives it no room. The mail link
  // follows the same rule.
  web->setVisible(!site.isEmpty());
  const QString mail = supportMailAddress();
  auto *mailLink = new LinkLabel(
      mail,
      [mail] {
        // The address goes in as the path of an empty URL, so it is not parsed as a whole URL
        // string.
        QUrl to;
        to.setScheme(QStringLiteral("mailto"));
        to.setPath(mail);
        openExternally(to, {QStringLiteral("mailto")});
      },
      this);
  mailLink->setObjectName(QStringLiteral("aboutMail"));
  column->addWidget(mailLink, 0, Qt::AlignHCenter);
  mailLink->setVisible(!mail.isEmpty());
  column->addSpacing(int(52 * s));
  XoButton &button = state.licensesButton;
  button.width = 180;
  button.height = 30;
  button.widget->setParent(this);
  button.widget->setObjectName(QStringLiteral("licensesButton"));
  column->addWidget(button.widget, 0, Qt::AlignHCenter);
  column->addSpacing(int(5 * s));
  column->addStretch(1);
  // The guarded pointer turns null when the window is destroyed, so a late press does nothing.
  QPointer<QWidget> over = window;
  button.pressAction = [over] {
    if (over) LicensePage::show(over);
  };
}

// Nothing is awaited in here: the task ends once the popup is made, not when the user closes it.
QCoro::Task<void> AboutDialog::showAboutDialog(QWidget *window) {
  if (!window || PopupFrame::isUp(QString::fromLatin1(key))) co_return;
  PopupFrame::Options options;
  options.key = QString::fromLatin1(key);
  // No Okay: Escape or a tap outside closes it.
  new PopupFrame(window, 500, 250, new AboutDialog(window), options);
  co_return;
}

void showAboutDialog(App &app) {
  detach(AboutDialog::showAboutDialog(app.root()));
}

// ---- the licence page ------------------------------------------------------------------------

LicensePage::LicensePage(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("licensePage"));
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(line(QStringLiteral("Open source licenses"), scaledFont(20, 700), this));
  auto *row = new QHBoxLayout();
  row->setSpacing(8);
  auto *names = new QListWidget(this);
  names->setObjectName(QStringLiteral("licenseComponents"));
  names->setFont(scaledFont(14, 500));
  names->setFixedWidth(int(260 * kit::interfaceScale()));
  auto *text = new QTextBrowser(this);
  text->setObjectName(QStringLiteral("licenseText"));
  text->setFont(QFont(QStringLiteral("Noto Sans Mono"), 10));
  // A click on a link must not make the browser load it in place of the licence text.
  text->setOpenLinks(false);
  // The texts are shown as they are, never as markup.
  const std::vector<LicenseRegistry::Component> components = LicenseRegistry::components();
  // Items are added in the order of the vector, so a row number in the list is also the index into
  // components.
  for (const auto &c : components) names->addItem(c.name);
  // The lambda keeps its own copy of the components, because the local vector ends with the
  // constructor. With text as the context object, the connection ends when that widget is
  // destroyed.
  QObject::connect(names, &QListWidget::currentRowChanged, text, [components, text](int row) {
    // The row is -1 when the list has no current item; the text shown before then stays.
    if (row < 0 || row >= int(components.size())) return;
    QStringList parts;
    for (const auto &t : components[size_t(row)].texts) {
      // A missing reader function and an empty result are treated alike. The notice takes the
      // place of that one text, and the component's other texts still appear.
      const QString body = t ? t() : QString();
      parts << (body.isEmpty() ? QStringLiteral("(The licence text could not be read.)") : body);
    }
    text->setPlainText(parts.join(QStringLiteral("\n\n────────────────────────────────────────\n\n")));
  });
  row->addWidget(names);
  row->addWidget(text, 1);
  column->addLayout(row, 1);
  backButton.height = 40;
  backButton.width = 120;
  backButton.widget->setParent(this);
  backButton.widget->setObjectName(QStringLiteral("licenseBack"));
  column->addWidget(backButton.widget, 0, Qt::AlignRight);
  // Must come after the connection above: the change of row is what fills the text pane for the
  // first component.
  if (!components.empty()) names->setCurrentRow(0);
}

void LicensePage::show(QWidget *window) {
  if (!window || PopupFrame::isUp(QString::fromLatin1(key))) return;
  PopupFrame::Options options;
  options.key = QString::fromLatin1(key);
  auto *page = new LicensePage;
  // Leaves 120 pixels of the window free in each direction, but not below 400 by 300. A window of
  // 1000 by 380 gives a page of 880 by 300.
  const int width = std::max(400, window->width() - 120), height = std::max(300, window->height() - 120);
  auto *frame = new PopupFrame(window, width, height, page, options);
  QPointer<PopupFrame> weak = frame;
  // Set here and not in the constructor, because the page is built before the frame that has to
  // close it.
  page->backButton.pressAction = [weak] {
    if (weak) weak->closePopup();
  };
  // Leaving the page gives the keys back to the About box beneath it.
  QPointer<QWidget> win = window;
  frame->onClosed = [win] {
    if (!win) return;
    // The About box is found by its content: the frame whose panel holds an AboutDialog. Frames
    // already closed can still be children of the window, so they are passed over.
    for (QObject *child : win->children())
      if (auto *f = dynamic_cast<PopupFrame *>(child);
          f && !f->isClosed() && f->panel()->findChild<AboutDialog *>())
        f->setFocus();
  };
}

}  // namespace zt
