/*
 * Lists the folders and projects of one directory, with a thumbnail for each, and lets the user
 * open folders, pick a project and change the order. The browser holds the path, the entries, the
 * pictures and the selection; the view and its rows only read them, a row by its index. Opening a
 * folder, going back and sorting change the path or the stored order and then run
 * refreshProjects(), which lists the directory again and starts one thumbnail task per entry. Work
 * that spans a wait holds a shared pointer to the browser, and a generation number keeps late
 * pictures out of a newer list.
 */
#include "app/dialogs/ProjectBrowser.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "app/FilePanels.h"
#include "app/dialogs/RenameProjectDialog.h"
#include "controls/OutsideText.h"
#include "controls/PrintLayout.h"
#include "controls/Shell.h"
#include "document/Await.h"
#include "document/DocumentHost.h"
#include "paint/Thumbnails.h"
#include "utils/ActionQueue.h"
#include "utils/BoundedRead.h"
#include "utils/ImageExtensions.h"
#include "utils/OnExit.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace zt {

namespace {

constexpr int thumbSize = 50;

// Turns a size given for scale 1 into pixels at the current interface scale, so 50 becomes 60 at a
// scale of 1.2.
double sc(double v) {
  return v * kit::interfaceScale();
}

bool isProjectEntry(const QString &entry) {
  return entry.endsWith(QLatin1String(".zt"));
}

// The newest change among the files a picture is made of: the project
// folder, its data.txt, and each layer folder with its description and
// drawings. A drawing rewritten in place changes its layer folder's time only
// when it is replaced, so the files themselves are asked too.
qint64 newestChange(const QString &project) {
  // Times are compared in milliseconds since the epoch, and the largest one found wins.
  qint64 newest = QFileInfo(project).lastModified().toMSecsSinceEpoch();
  newest = std::max(
      newest, QFileInfo(combinePath(project, QStringLiteral("data.txt"))).lastModified().toMSecsSinceEpoch());
  QDir dir(project);
  for (const QFileInfo &layer : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    // Only subfolders whose names are exactly four characters long are looked into; changes in
    // others do not count.
    if (layer.fileName().size() != 4) continue;
    newest = std::max(newest, layer.lastModified().toMSecsSinceEpoch());
    for (const QFileInfo &f : QDir(layer.filePath()).entryInfoList(QDir::Files))
      newest = std::max(newest, f.lastModified().toMSecsSinceEpoch());
  }
  return newest;
}

// Resolves links so that two spellings of one folder compare equal. A path that does not exist has
// no canonical form, so it is only tidied up.
QString canonical(const QString &path) {
  const QString c = QFileInfo(path).canonicalFilePath();
  return c.isEmpty() ? QDir::cleanPath(path) : c;
}

}  // namespace

// ---- pictures ------------------------------------------------------------------------------

QImage folderPicture(int size) {
  QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, so it is made fully transparent before anything is drawn.
  img.fill(0);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // The shapes are laid out on a grid of 50 units, so a size of 64 draws them 1.28 times as large.
  const double s = size / 50.0;
  QPainterPath tab;
  tab.addRoundedRect(QRectF(5 * s, 10 * s, 18 * s, 10 * s), 2 * s, 2 * s);
  p.fillPath(tab, QColor(0xD9, 0xB3, 0x5F));
  // Drawn after the tab and overlapping it from 14 down, which leaves only the tab's top 4 units
  // in sight.
  QPainterPath body;
  body.addRoundedRect(QRectF(5 * s, 14 * s, 40 * s, 27 * s), 3 * s, 3 * s);
  p.fillPath(body, QColor(0xF2, 0xC9, 0x6D));
  return img;
}

QImage addFolderPicture(int size) {
  QImage img = folderPicture(size);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = size / 50.0;
  p.setPen(QPen(QColor(0x35, 0x38, 0x3C), 4 * s, Qt::SolidLine, Qt::RoundCap));
  // The two strokes are 15 units long and cross at 25, 27.5, the middle of the folder's body.
  p.drawLine(QPointF(25 * s, 20 * s), QPointF(25 * s, 35 * s));
  p.drawLine(QPointF(17.5 * s, 27.5 * s), QPointF(32.5 * s, 27.5 * s));
  return img;
}

// "a.zt" is shown as "a". A name that is just ".zt" is left alone, so that a row is not left
// without text.
QString ProjectBrowser::shownName(const QString &entry) {
  QString name = lastPathComponent(entry);
  if (name.size() > 3 && name.endsWith(QLatin1String(".zt"), Qt::CaseInsensitive)) name.chop(3);
  return name;
}

// ---- rows ----------------------------------------------------------------------------------

ProjectBrowserRow::ProjectBrowserRow(ProjectBrowser &browser, int index, QWidget *parent)
    : QWidget(parent), browser_(browser), index_(index) {
  setObjectName(QStringLiteral("browserRow%1").arg(index));
  // The 2 extra units are the one-pixel margin that paintEvent() leaves above and below, so at
  // scale 1 the picture fits the remaining 50 exactly.
  setFixedHeight(int(sc(thumbSize + 2)));
}

QSize ProjectBrowserRow::sizeHint() const {
  return QSize(400, int(sc(thumbSize + 2)));
}

// Everything is read from the browser at paint time, which is why a row can be used again for
// another folder's entry at the same index.
void ProjectBrowserRow::paintEvent(QPaintEvent *) {
  // The entries may have been cleared or shortened since this row was made, for instance while it
  // waits to be deleted.
  if (index_ >= browser_.entries.size()) return;
  const QString entry = browser_.entries[index_];
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool selected = browser_.selectedIndex == index_;
  const QRectF inner = QRectF(rect()).adjusted(1, 1, -1, -1);
  if (selected) p.fillRect(inner, QColor::fromRgba(kit::cream));
  if (browser_.isExcluded(entry)) p.setOpacity(0.5);
  const double box = sc(thumbSize);
  const QRectF thumb(inner.left() + sc(10), inner.top() + (inner.height() - box) / 2, box, box);
  const auto &image =
      index_ < int(browser_.thumbnailImages.size()) ? browser_.thumbnailImages[index_] : std::nullopt;
  // Any picture counts as loaded, even the transparent single pixel that getThumbnail() returns
  // for a project it cannot draw, so such a row stays blank and does not spin for ever.
  if (image) {
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(thumb, *image);
  } else {
    // Still loading: a spinner of radius 10.
    p.setPen(QPen(QColor::fromRgba(kit::cream), sc(2)));
    // Angles are in sixteenths of a degree: the arc starts at the top and covers three quarters of
    // the circle.
    p.drawArc(QRectF(thumb.center() - QPointF(sc(10), sc(10)), QSizeF(sc(20), sc(20))), 90 * 16, 270 * 16);
  }
  p.setFont(kit::font(sc(17), 400));
  p.setPen(selected ? QColor::fromRgba(0xFF545454) : QColor::fromRgba(kit::cream));
  // The 20 taken off the width is the gap of 10 after the picture plus a margin of 10 at the right
  // edge.
  const QRectF text(thumb.right() + sc(10), inner.top(), inner.right() - thumb.right() - sc(20),
                    inner.height());
  const QString name = ProjectBrowser::shownName(entry);
  p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
             p.fontMetrics().elidedText(name, Qt::ElideRight, int(text.width())));
}

void ProjectBrowserRow::moveEvent(QMoveEvent *event) {
  QWidget::moveEvent(event);
  printPlace();
}

void ProjectBrowserRow::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  printPlace();
}

// Needed beside the move and resize events because printDialogLayout() skips hidden widgets, so a
// row placed before it was shown has not been printed yet.
void ProjectBrowserRow::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  printPlace();
}

void ProjectBrowserRow::printPlace() {
  // By the folder's shown name; the last place said is where it lies.
  if (index_ >= browser_.entries.size()) return;
  // The printed fields are separated by spaces, so a space in a folder name would shift the
  // numbers after it.
  const QString name = ProjectBrowser::shownName(browser_.entries[index_]).replace(' ', '_');
  printDialogLayout({{QStringLiteral("browser:") + name, this}});
}

// Acts on release and only inside the row, so a press can be cancelled by dragging away. The
// excluded project takes no clicks.
void ProjectBrowserRow::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
  if (index_ >= browser_.entries.size() || browser_.isExcluded(browser_.entries[index_])) return;
  // The task is not waited for and may refresh the list, which can remove this very row, so
  // nothing is done with the row afterwards.
  detach(browser_.shared_from_this()->selectProject(index_));
}

// ---- view ----------------------------------------------------------------------------------

ProjectBrowserView::ProjectBrowserView(ProjectBrowser &browser) : browser_(browser) {
  setObjectName(QStringLiteral("projectBrowser"));
  browser.viewState = this;
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto *header = new QWidget(this);
  header->setFixedHeight(int(sc(38)));
  auto *row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  browser.backButton.widget->setParent(header);
  browser.backButton.widget->setObjectName(QStringLiteral("backButton"));
  browser.backButton.widget->setFixedSize(int(sc(38)), int(sc(38)));
  row->addWidget(browser.backButton.widget);
  row->addSpacing(int(sc(8)));
  title_ = plainLabel(new QLabel(header));  // folder names
  title_->setObjectName(QStringLiteral("browserTitle"));
  title_->setFont(kit::font(sc(19), 700));
  QPalette pal = title_->palette();
  pal.setColor(QPalette::WindowText, QColor::fromRgba(kit::cream));
  title_->setPalette(pal);
  // Without this the label would insist on the full width of its text, and a long folder name
  // would push the buttons out of the header.
  title_->setMinimumWidth(1);
  row->addWidget(title_, 1);
  row->addSpacing(int(sc(8)));
  browser.newFolderButton.widget->setParent(header);
  browser.newFolderButton.widget->setObjectName(QStringLiteral("newFolderButton"));
  browser.newFolderButton.widget->setFixedSize(int(sc(38)), int(sc(38)));
  row->addWidget(browser.newFolderButton.widget);
  row->addSpacing(int(sc(8)));
  auto *sorts = new QVBoxLayout();
  sorts->setSpacing(int(sc(2)));
  for (XoButton *b : {&browser.sortByNameButton, &browser.sortByDateButton}) {
    b->widget->setParent(header);
    // Two buttons of 18 with a gap of 2 fill the header's height of 38.
    b->widget->setFixedSize(int(sc(130)), int((sc(38) - sc(2)) / 2));
    sorts->addWidget(b->widget);
  }
  browser.sortByNameButton.widget->setObjectName(QStringLiteral("sortByName"));
  browser.sortByDateButton.widget->setObjectName(QStringLiteral("sortByDate"));
  row->addLayout(sorts);
  column->addWidget(header);
  column->addSpacing(int(sc(8)));

  list_ = new QScrollArea(this);
  list_->setObjectName(QStringLiteral("browserList"));
  list_->setWidgetResizable(true);
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setStyleSheet(
      QStringLiteral("QScrollArea#browserList { background: #484C51; border: 1px solid black; }"
                     "QScrollArea#browserList > QWidget > QWidget { background: #484C51; }"
                     "QScrollBar:vertical { background: transparent; width: 8px; margin: 1px; }"
                     "QScrollBar::handle:vertical { background: rgba(255,245,213,150); border-radius: 3px; "
                     "min-height: 20px; }"
                     "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                     "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
  auto *inner = new QWidget(list_);
  QPalette listPalette = inner->palette();
  listPalette.setColor(QPalette::Window, QColor::fromRgba(0xFF484C51));
  for (QWidget *w : {static_cast<QWidget *>(inner), list_->viewport()}) {
    w->setPalette(listPalette);
    w->setAutoFillBackground(true);
  }
  rowsLayout_ = new QVBoxLayout(inner);
  rowsLayout_->setContentsMargins(0, 0, 0, 0);
  rowsLayout_->setSpacing(0);
  // The stretch stays last, since rows are inserted before it, and keeps a short list packed at
  // the top.
  rowsLayout_->addStretch(1);
  list_->setWidget(inner);
  column->addWidget(list_, 1);
  rebuild();
}

// Brings the header and the rows in line with the browser. It can be called at any time, and is
// cheap when the number of entries has not changed.
void ProjectBrowserView::rebuild() {
  const bool top = browser_.pathComponents.isEmpty();
  browser_.backButton.widget->setVisible(!top);
  // At the top of the file system there is no folder name to show and nowhere to go back to.
  title_->setText(top ? QStringLiteral("Zeltra") : browser_.pathComponents.last());
  browser_.newFolderButton.widget->setVisible(browser_.newFolderButton.isVisible);
  // Rows are remade when the list itself changed; a loaded picture or a new
  // pick only repaints them.
  const int listed = int(browser_.entries.size());
  // Only the count is compared. Going from one folder of 5 entries to another of 5 keeps the rows,
  // and the repaint below shows the new names and pictures.
  if (builtFor_ != listed || int(rows_.size()) != listed) {
    // A row may be the one whose tap opened a folder: it goes once its
    // event has been handled.
    for (ProjectBrowserRow *r : rows_) {
      rowsLayout_->removeWidget(r);
      // Hidden at once because deletion waits for the event loop, and the old row would otherwise
      // stay in sight over the new ones.
      r->hide();
      r->deleteLater();
    }
    rows_.clear();
    for (int i = 0; i < listed; ++i) {
      auto *r = new ProjectBrowserRow(browser_, i, list_->widget());
      rowsLayout_->insertWidget(i, r);
      rows_.push_back(r);
    }
    builtFor_ = listed;
  }
  for (ProjectBrowserRow *r : rows_) r->update();
  update();
}

void ProjectBrowserView::showEvent(QShowEvent *event) {
  XoView::showEvent(event);
  // Changes made while hidden were not shown.
  rebuild();
}

void ProjectBrowserView::scrollToTop() {
  list_->verticalScrollBar()->setValue(0);
}

// ---- the browser ------------------------------------------------------------------------------

std::shared_ptr<ProjectBrowser> ProjectBrowser::create(DocumentHost *host) {
  // The browser has to be owned by a shared pointer before setup() is called, because setup() asks
  // for shared_from_this().
  std::shared_ptr<ProjectBrowser> b(new ProjectBrowser());
  b->host = host;
  b->sortByNameButton.setText(QStringLiteral("Sort by name"));
  b->sortByNameButton.borderRadius = CornerRadii{6, 6, 0, 0};
  b->sortByDateButton.setText(QStringLiteral("Sort by date"));
  b->sortByDateButton.borderRadius = CornerRadii{0, 0, 6, 6};
  // The kit's buttons draw their faces at the interface scale themselves.
  for (XoButton *s : {&b->sortByNameButton, &b->sortByDateButton}) {
    s->font = kit::font(12.5, 600);
    s->leftPadding = 0;
  }
  b->backButton.setText(QStringLiteral("<"));
  b->backButton.leftPadding = 0;
  b->backButton.font = kit::font(19, 700);
  b->newFolderButton.bitmap = addFolderPicture(64);
  b->newFolderButton.image = QStringLiteral("add-folder");
  b->newFolderButton.imagePadding = 5;
  b->thumbnailsFolder = combinePath(libraryFolder(), QStringLiteral("thumbnails"));
  // Made before setup() starts, so the first refresh already has a view to update and scroll.
  b->view = new ProjectBrowserView(*b);
  detach(b->setup());
  return b;
}

ProjectBrowser::~ProjectBrowser() {
  // The rows paint from the browser, so its view never outlives it.
  delete view.data();
}

// An empty list gives "/", and the components "a" and "b" give "/a/b".
QString ProjectBrowser::currentFolder() const {
  return QLatin1Char('/') + pathComponents.join(QLatin1Char('/'));
}

// The entry is a full path, so the cache repeats the directory tree below the thumbnails folder:
// "/a/b.zt" becomes "a/b.zt.png" there. Projects with the same name in different folders therefore
// do not share a picture.
QString ProjectBrowser::thumbnailPath(const QString &entry) const {
  return QDir::cleanPath(thumbnailsFolder + QLatin1Char('/') + entry + QStringLiteral(".png"));
}

// Only project folders can be excluded, and links are resolved on both sides before comparing.
// With no working path set, nothing is excluded.
bool ProjectBrowser::isExcluded(const QString &entry) const {
  return !excludedWorkingPath.isEmpty() && isProjectEntry(entry) &&
         canonical(entry) == canonical(excludedWorkingPath);
}

// A view that is not shown catches up later, since its showEvent() rebuilds it.
void ProjectBrowser::invalidate() {
  rebuildIfShown(viewState);
}

void ProjectBrowser::scrollToTop() {
  if (viewState) viewState->scrollToTop();
}

// Restores the last folder and order, fills the list and only then connects the buttons, so a
// press during the first load cannot start a second refresh.
QCoro::Task<void> ProjectBrowser::setup() {
  auto self = shared_from_this();
  // A counter and not a flag, because refreshProjects() raises and lowers it again inside this
  // call.
  ++busy;
  folderIcon = folderPicture(thumbSize);
  QString stored = getPrefs(keyPrefix + QStringLiteral("currentFolder"), QString());
  // Never used before: it starts where the other file panels do, where the
  // user keeps projects, not at the top of the file system (which is stored
  // as "/" once the user went there).
  if (stored.isEmpty()) stored = projectPanelStartFolder();
  // Empty parts are dropped, so "/" gives an empty list, which means the top of the file system.
  pathComponents = stored.split('/', Qt::SkipEmptyParts);
  const bool byDate = getPrefs(keyPrefix + QStringLiteral("sort"), false);
  sortByDateButton.setTinted(byDate);
  sortByNameButton.setTinted(!byDate);
  ZT_AWAIT(refreshProjects());
  scrollToTop();
  // The browser owns the buttons, so a shared pointer in their actions would keep it alive for
  // ever. Each action takes a shared one only while it runs.
  std::weak_ptr<ProjectBrowser> weak = self;
  backButton.pressAction = [weak] {
    if (auto b = weak.lock()) detach(b->goBack());
  };
  newFolderButton.pressAction = [weak] {
    auto b = weak.lock();
    if (!b || !b->view) return;
    detach(RenameProjectDialog::showRenameProjectDialog(b->view->window(), RenameProjectDialog::newFolderMode,
                                                        b));
  };
  sortByNameButton.pressAction = [weak] {
    if (auto b = weak.lock()) detach(b->sortbyname());
  };
  sortByDateButton.pressAction = [weak] {
    if (auto b = weak.lock()) detach(b->sortbydate());
  };
  setupDone = true;
  --busy;
}

// Reads the current directory anew and returns once the thumbnails have arrived or failed. Callers
// set the path or the stored order first, since both are read here.
QCoro::Task<void> ProjectBrowser::refreshProjects() {
  auto self = shared_from_this();
  ++busy;
  // The first fill shows its rows and spinners as it goes; later ones hold the display until the
  // new list is complete.
  const bool freeze = !firstRefresh;
  std::unique_ptr<DocumentHost::FreezeScope> frozen;
  if (freeze && host) frozen = std::make_unique<DocumentHost::FreezeScope>(*host, false);
  savePrefsNow({{keyPrefix + QStringLiteral("currentFolder"), PrefValue(currentFolder())}});
  // An index means nothing in another list, so the selection is dropped; sortBy() puts it back by
  // name.
  selectedIndex.reset();
  entries.clear();
  // A folder deleted since the last use opens at its nearest ancestor.
  while (!isDirectory(currentFolder()) && !pathComponents.isEmpty()) pathComponents.removeLast();
  const QString folder = currentFolder();
  QStringList names = contentsOfDir(folder);
  const bool byDate = getPrefs(keyPrefix + QStringLiteral("sort"), false);
  if (byDate) {
    std::vector<std::pair<qint64, QString>> dated;
    for (const QString &n : names)
      dated.emplace_back(QFileInfo(combinePath(folder, n)).lastModified().toMSecsSinceEpoch(), n);
    std::stable_sort(dated.begin(), dated.end(),
                     [](const auto &a, const auto &b) { return a.first > b.first; });
    names.clear();
    for (const auto &d : dated) names << d.second;
  } else {
    std::stable_sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
      // Compares the names as shown, without the project ending and without regard to case, so
      // "apple.zt" comes before "Banana".
      return shownName(a).toLower() < shownName(b).toLower();
    });
  }
  QStringList listed;
  for (const QString &n : names) {
    const QString path = QDir::cleanPath(combinePath(folder, n));
    // Keeps folders only, which includes projects, and leaves out names that begin with a dot.
    if (n.startsWith('.') || !isDirectory(path)) continue;
    listed << path;
  }
  entries = listed;
  // One empty place per entry, so indexes in both lists match and each row draws its spinner until
  // its picture comes.
  thumbnailImages.assign(size_t(entries.size()), std::nullopt);
  // Each refresh takes a new number. A thumbnail task started by an earlier one sees that its
  // number is out of date and drops its picture.
  const int generation = ++generation_;
  invalidate();

  auto remaining = std::make_shared<int>(int(entries.size()));
  for (int i = 0; i < entries.size(); ++i) {
    const QString entry = entries[i];
    // The lambda captures nothing and gets its values as parameters, because those are copied into
    // the coroutine, while captures would vanish with the temporary lambda at the first wait.
    detach([](std::shared_ptr<ProjectBrowser> b, int i, QString entry, int generation,
              std::shared_ptr<int> remaining) -> QCoro::Task<void> {
      // Counted whatever becomes of the thumbnail: a failed one must not
      // keep the list (and its freeze) waiting for ever.
      OnExit counted([remaining] { --*remaining; });
      QImage image = co_await b->getThumbnail(entry);
      if (b->generation_ == generation && i < int(b->thumbnailImages.size())) {
        b->thumbnailImages[size_t(i)] = image;
        // The view may be gone or its rows not yet remade, so both are checked; only the one row
        // is repainted.
        if (b->viewState && i < int(b->viewState->rows().size())) b->viewState->rows()[size_t(i)]->update();
      }
    }(self, i, entry, generation, remaining));
  }
  while (*remaining > 0) ZT_AWAIT(delay(10));
  savePrefsNow({{QStringLiteral("lastGotThumbnails"), PrefValue(QDateTime::currentMSecsSinceEpoch())}});
  if (frozen) {
    // The wait asks for no frame itself: on a still screen (the rows drawn
    // already) it would hold the freeze until something else repainted.
    if (Shell *shell = Shell::instance(); shell && shell->window()) shell->window()->update();
    // Lets one frame pass before the freeze ends, so the finished list is what appears.
    ZT_AWAIT(awaitNextFrame());
    frozen.reset();
  }
  firstRefresh = false;
  invalidate();
  --busy;
}

// Gives a folder the common icon, a project its cached picture if that is still fresh, and
// otherwise a newly composed one that is also written to the cache.
QCoro::Task<QImage> ProjectBrowser::getThumbnail(QString entry) {
  auto self = shared_from_this();
  // A drawing half-written is never read.
  while (!savingEmpty()) ZT_AWAIT(delay(10));
  if (!isProjectEntry(entry)) {
    // A copy: the task's promise moves from what it is handed.
    QImage icon = folderIcon;
    co_return icon;
  }
  // The picture is made from the listed folder itself, never from a copy
  // that would have to be made first.
  if (readOwnTextFile(combinePath(entry, QStringLiteral("data.txt"))).size() < 3) {
    // A real but invisible picture, so the row stops showing its spinner.
    QImage none(1, 1, QImage::Format_ARGB32_Premultiplied);
    none.fill(0);
    co_return none;
  }
  const QString cache = thumbnailPath(entry);
  const QFileInfo cached(cache);
  // A link anywhere in the cache (the thumbnails folder, a folder in it, the
  // file) counts as no cache: it is neither read through nor written
  // through, so nothing outside the settings folder is touched.
  const QString settings = libraryFolder();
  const bool own = isOwnPathBelow(settings, cache);
  // The cache file's own time tells whether the project changed since it
  // was written: one global time would miss a project changed while another
  // folder was shown.
  if (own && cached.isFile() && newestChange(entry) < cached.lastModified().toMSecsSinceEpoch()) {
    co_return imageFromFile(cache);
  }
  auto compose =
      Thumbnails::getThumbnail(entry, thumbSize, thumbSize, getPrefs(QStringLiteral("antialias"), true));
  QImage image = co_await compose;
  // Composing takes a wait and the folders may be created just now, so the path is checked a
  // second time right before writing.
  if (own && createOwnDirBelow(settings, deletingLastPathComponent(cache)) &&
      isOwnPathBelow(settings, cache)) {
    // Noted as being saved before the save starts, so that other thumbnail tasks, which wait for
    // savingEmpty(), do not read the file half-written.
    savingAdd(cache);
    detach(saveToFile(image, cache));
  }
  co_return image;
}

// A folder is opened, which replaces the list, while a project becomes the selection and the owner
// is told.
QCoro::Task<void> ProjectBrowser::selectProject(int index) {
  auto self = shared_from_this();
  if (index < 0 || index >= entries.size()) co_return;
  // A copy is needed, because refreshProjects() clears the entries.
  const QString entry = entries[index];
  if (!isProjectEntry(entry)) {
    pathComponents << lastPathComponent(entry);
    ZT_AWAIT(refreshProjects());
    scrollToTop();
    co_return;
  }
  if (isExcluded(entry)) co_return;
  selectedIndex = index;
  invalidate();
  if (owner) owner->didSelectProject();
}

// Compares the full folder name, ending included. Unlike selectProject() it does not tell the
// owner, and without a match the selection stays as it was.
void ProjectBrowser::selectProjectByName(const QString &name) {
  for (int i = 0; i < entries.size(); ++i)
    if (lastPathComponent(entries[i]) == name) {
      selectedIndex = i;
      invalidate();
      return;
    }
}

QCoro::Task<void> ProjectBrowser::sortBy(bool byDate) {
  auto self = shared_from_this();
  sortByDateButton.setTinted(byDate);
  sortByNameButton.setTinted(!byDate);
  // Stored before the refresh, which reads the order from the preferences and not from the
  // buttons.
  savePrefsNow({{keyPrefix + QStringLiteral("sort"), PrefValue(byDate)}});
  // The refresh drops the selection and the order changes, so the picked entry is remembered by
  // name: a project at index 0 may be found again at index 4.
  const QString picked = selectedIndex && *selectedIndex < entries.size()
                             ? lastPathComponent(entries[*selectedIndex])
                             : QString();
  ZT_AWAIT(refreshProjects());
  scrollToTop();
  if (!picked.isEmpty()) selectProjectByName(picked);
}

QCoro::Task<void> ProjectBrowser::sortbyname() {
  return sortBy(false);
}

QCoro::Task<void> ProjectBrowser::sortbydate() {
  return sortBy(true);
}

// From "/a/b" this opens "/a"; at the top of the file system it does nothing.
QCoro::Task<void> ProjectBrowser::goBack() {
  auto self = shared_from_this();
  if (pathComponents.isEmpty()) co_return;
  pathComponents.removeLast();
  ZT_AWAIT(refreshProjects());
  scrollToTop();
}

}  // namespace zt
