// Adding, deleting, reordering and merging layers and their properties on an
// open document: the model, the layer folders of the working copy and their
// files after each command, and after its undo and redo.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDirIterator>
#include <QRandomGenerator>

#include "DocumentTestSupport.h"
#include "HeldLinks.h"
#include "document/Document.h"
#include "model/ProjectFormat.h"
#include "timeline/Timing.h"
#include "utils/ActionQueue.h"
#include "utils/Utils.h"

namespace layer_edits_test {

using namespace zt;
using namespace zt::test;

namespace {

// Runs layer commands on small generated projects and compares the model in memory with the files
// of the working copy. A test gets its project from open(), selects with go(), issues a command
// through run(), and then reads back with names(), lengths(), fileColours() or snapshot(). The
// last two wait for pending saves, so they can follow a command directly.
// expectFoldersMatchLayers() is the check repeated after a command, an undo and a redo. The host
// and document travel together here: members are destroyed in reverse order, so this reference to
// the document is dropped before the host goes.
struct Opened {
  std::unique_ptr<ScriptedHost> host = std::make_unique<ScriptedHost>();
  std::shared_ptr<Document> doc;
};

// The inner vectors of `lengths` give the drawing lengths of layers 1, 2 and so on; the Background
// comes on top of them, so {{2}, {2}} opens three layers. The tests read a generated drawing's red
// value as ten times its layer plus its index: layer 2, drawing 1 is 21. `edit` changes the
// project on disk before it is opened, and `factory` lets a test supply its own Document.
Opened open(const std::vector<std::vector<int>> &lengths, const QString &name,
            std::function<void(const QString &)> edit = {},
            std::function<std::shared_ptr<Document>(DocumentHost *)> factory = {}) {
  Opened o;
  // Set before openFromUrl, because the document is made during that call.
  o.host->factory = factory;
  const QString folder = makeProject(freshDir(name) + "/p.zt", lengths);
  if (edit) edit(folder);
  o.doc = run(o.host->openFromUrl(folder));
  return o;
}

// `head` has to end in a newline, since the drawing lines are appended straight after it. A line
// such as "0001:0003:1:b" gives drawing 1 a length of 3 frames and the label "b".
void writeLayerData(const QString &folder, int layer, const QString &head, const QStringList &drawings) {
  QString text = head;
  for (const QString &d : drawings) text += d + "\n";
  writeFile(folder + "/" + padNumber(layer, 4) + "/layerData.txt", text.toUtf8());
}

// The red channel at (x, y) of each drawing file of a layer, in order; -1 for
// a transparent pixel.
std::vector<int> fileColours(Document &d, qint64 layer, int x = 0, int y = 0) {
  std::vector<int> out;
  // The picture files may still be being written when a command returns, so reading them earlier
  // could show old pixels.
  run(waitUntilNothingSaving());
  // The lookup that does not create keeps this check from making the very folder it is asked
  // about.
  const QString dir = d.getLayerDirWithoutCreating(layer);
  for (qint64 i = 0;; ++i) {
    const QString path = combinePath(dir, format::drawingFileName(i));
    // Stops at the first missing number, so the size of the result is also the count of
    // consecutive files: {20, 21} says that 0000.png and 0001.png exist and 0002.png does not.
    if (!QFile::exists(path)) break;
    // ARGB32 holds straight, not premultiplied, colours, so the red value reads as it was painted.
    const QRgb p = QImage(path).convertToFormat(QImage::Format_ARGB32).pixel(x, y);
    out.push_back(qAlpha(p) == 0 ? -1 : qRed(p));
  }
  return out;
}

std::vector<qint64> lengths(const Document &d, qint64 layer) {
  std::vector<qint64> v;
  for (const Drawing &dr : d.layers[size_t(layer)].drawings) v.push_back(dr.length);
  return v;
}

QStringList names(const Document &d) {
  QStringList v;
  for (const Layer &l : d.layers) v << l.name;
  return v;
}

// Every file of the working copy but data.txt (which also holds the current
// position), by path inside it. Read as a whole, as only a save reads the
// copy: once the drawings the open left for later are linked.
std::map<QString, QByteArray> snapshot(Document &d) {
  run(waitUntilNothingSaving());
  // Until the deferred links are made, the files of some drawings are not in the folder, and two
  // snapshots would differ by timing alone. The wait does not return while a test holds the
  // linking back.
  run(d.waitForDeferredLinks());
  std::map<QString, QByteArray> out;
  const QString root = d.getWorkingPathOfThisProject();
  // Hidden files are included so that leftovers with a leading dot show up as a difference.
  // Folders are not listed, so an empty one goes unnoticed here.
  QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    // The extra 1 skips the slash after the root, which makes the keys relative and lets snapshots
    // of two different working copies be compared.
    const QString rel = path.mid(root.size() + 1);
    if (rel == "data.txt") continue;
    out[rel] = readBytes(path);
  }
  return out;
}

// Folder indices and layer indices agree, and every layer's file names it.
void expectFoldersMatchLayers(Document &d) {
  for (qint64 i = 0; i < qint64(d.layers.size()); ++i) {
    EXPECT_EQ(d.layers[size_t(i)].index, i);
    const QStringList lines = readTextFile(combinePath(d.getLayerDirWithoutCreating(i), "layerData.txt"));
    // A failed ASSERT returns from this helper alone, which keeps lines[0] from being read on an
    // empty list; the calling test carries on.
    ASSERT_FALSE(lines.isEmpty()) << i;
    EXPECT_EQ(lines[0], "layerName:" + d.layers[size_t(i)].name) << i;
  }
  EXPECT_FALSE(isDirectory(d.getLayerDirWithoutCreating(qint64(d.layers.size()))));
  // Reordering passes a layer's folder through "temp", so a folder still there means that a move
  // stopped halfway.
  EXPECT_FALSE(isDirectory(combinePath(d.getWorkingPathOfThisProject(), "temp")));
}

// Makes the drawing current the way a click does, which also moves the playhead to its first
// frame: drawing 1 of a layer of 3, 3 puts it at 3.
void go(Document &d, qint64 layer, qint64 drawing) {
  run(d.drawingButtonPressed(layer, drawing));
}
void undo(Document &d) {
  run(d.undoPressed(false));
}
void redo(Document &d) {
  run(d.redoPressed(false));
}

// A drawing of 64 x 48 whose left half is `left` and right half `right`
// (straight colours; 0 is transparent).
void writeHalves(const QString &path, QRgb left, QRgb right) {
  QImage img(64, 48, QImage::Format_ARGB32);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) img.setPixel(x, y, x < 32 ? left : right);
  // The folder is made first because QImage::save does not create missing folders.
  QDir().mkpath(deletingLastPathComponent(path));
  img.save(path, "PNG");
}

// The property lines that follow the name in layerData.txt, all at their defaults. Callers put
// their own "layerName:...\n" in front, as the name has to be the first line.
const QString plainHead =
    "layerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\nlayerLocked:false\n";

}  // namespace

// Adding above layer 2 of layers 0..4: "Layer 5" is made on top and moved
// down to index 3; layers 3 and 4 and their folders become 4 and 5.
TEST(LayerEdits, AddingAboveLayerTwoOfFive) {
  Opened o = open({{2}, {2}, {2}, {2}}, "add5");
  Document &d = *o.doc;
  go(d, 2, 0);
  // The first argument picks the entry of the layer menu: 1 adds an empty layer, 2 duplicates, 3
  // copies the timing, 5 merges down and 6 deletes. Without a second argument the command works
  // from the current layer.
  run(d.addLayerPressed(1));
  EXPECT_EQ(names(d), (QStringList{"Background", "Layer 1", "Layer 2", "Layer 5", "Layer 3", "Layer 4"}));
  EXPECT_EQ(d.currentLayer, 3);
  // The new layer has one drawing, whose file exists and is transparent; a missing file would give
  // an empty vector instead of {-1}.
  EXPECT_EQ(fileColours(d, 3), (std::vector<int>{-1}));
  // Red 30 at index 4 is the old Layer 3, which shows that the picture files moved up together
  // with the names.
  EXPECT_EQ(fileColours(d, 4), (std::vector<int>{30}));
  EXPECT_EQ(fileColours(d, 5), (std::vector<int>{40}));
  EXPECT_TRUE(d.layers[3].drawings[0].isBlank);
  expectFoldersMatchLayers(d);
  ASSERT_TRUE(d.history.top()->is<AddLayerAction>());
  // The record keeps the index where the layer ended up, 3, not the top index 5 where it was first
  // made.
  EXPECT_EQ(d.history.top()->int4, 3);

  undo(d);
  EXPECT_EQ(names(d), (QStringList{"Background", "Layer 1", "Layer 2", "Layer 3", "Layer 4"}));
  EXPECT_EQ(fileColours(d, 3), (std::vector<int>{30}));
  EXPECT_EQ(fileColours(d, 4), (std::vector<int>{40}));
  // Undo restores the selection as well: layer 2 was current before the add.
  EXPECT_EQ(d.currentLayer, 2);
  expectFoldersMatchLayers(d);
  redo(d);
  EXPECT_EQ(names(d)[3], "Layer 5");
  EXPECT_EQ(fileColours(d, 5), (std::vector<int>{40}));
  EXPECT_EQ(d.currentLayer, 3);
  expectFoldersMatchLayers(d);
}

TEST(LayerEdits, AddingWithTheBackgroundCurrentPutsTheLayerAtIndexOne) {
  Opened o = open({{3}}, "addbg");
  Document &d = *o.doc;
  go(d, 0, 0);
  run(d.addLayerPressed(1));
  EXPECT_EQ(names(d), (QStringList{"Background", "Layer 2", "Layer 1"}));
  EXPECT_EQ(d.currentLayer, 1);
  // Red 10 identifies the original Layer 1, pushed from index 1 to 2 by the new layer.
  EXPECT_EQ(fileColours(d, 2), (std::vector<int>{10}));
  expectFoldersMatchLayers(d);
  // Duplicating needs a drawing layer; the background offers only the empty add.
  go(d, 0, 0);
  EXPECT_TRUE(d.addLayerKindEnabled(1));
  EXPECT_FALSE(d.addLayerKindEnabled(2));
  EXPECT_FALSE(d.addLayerKindEnabled(3));
}

TEST(LayerEdits, Deletes) {
  {
    SCOPED_TRACE("the topmost layer while current: the one below with its first drawing");
    Opened o = open({{2}, {3, 3}}, "deltop");
    Document &d = *o.doc;
    go(d, 2, 1);
    // Drawing 0 covers frames 0 to 2, so drawing 1 starts at frame 3.
    EXPECT_EQ(d.playhead, 3);
    run(d.deleteLayer(2));
    EXPECT_EQ(names(d), (QStringList{"Background", "Layer 1"}));
    EXPECT_EQ(d.currentLayer, 1);
    EXPECT_EQ(d.currentDrawing, 0);
    // The remaining drawing of Layer 1 covers frames 0 and 1, so the playhead has to come back
    // from 3 to lie inside it.
    EXPECT_LT(d.playhead, 2);
    expectFoldersMatchLayers(d);
    undo(d);
    EXPECT_EQ(names(d), (QStringList{"Background", "Layer 1", "Layer 2"}));
    // The pictures come back from the backup of the deleted folder, not just the layer's entry in
    // the model.
    EXPECT_EQ(fileColours(d, 2), (std::vector<int>{20, 21}));
    EXPECT_EQ(d.currentLayer, 2);
    EXPECT_EQ(d.currentDrawing, 1);
    EXPECT_EQ(d.playhead, 3);
    expectFoldersMatchLayers(d);
    redo(d);
    EXPECT_EQ(names(d), (QStringList{"Background", "Layer 1"}));
    expectFoldersMatchLayers(d);
    // A second undo after a redo needs the backup again, so the first undo must not have used it
    // up for good.
    undo(d);
    EXPECT_EQ(fileColours(d, 2), (std::vector<int>{20, 21}));
  }
  {
    SCOPED_TRACE("one below the current layer: the same layer stays current");
    Opened o = open({{2}, {2}, {2}}, "delbelow");
    Document &d = *o.doc;
    go(d, 3, 0);
    run(d.deleteLayer(1));
    EXPECT_EQ(names(d), (QStringList{"Background", "Layer 2", "Layer 3"}));
    // Layer 3 was current at index 3 and is now at index 2; keeping the old number would point
    // past the end of the list.
    EXPECT_EQ(d.currentLayer, 2);
    EXPECT_EQ(fileColours(d, 1), (std::vector<int>{20}));
    EXPECT_EQ(fileColours(d, 2), (std::vector<int>{30}));
    expectFoldersMatchLayers(d);
  }
  {
    SCOPED_TRACE("with only two layers nothing happens and nothing is recorded");
    Opened o = open({{2}}, "deltwo");
    Document &d = *o.doc;
    go(d, 1, 0);
    const size_t records = d.history.actions().size();
    // Goes through the menu command with an explicit layer. The Background and one drawing layer
    // are the least a project keeps, so the command has to refuse here.
    run(d.addLayerPressed(6, 1));
    EXPECT_EQ(d.layers.size(), 2u);
    EXPECT_EQ(d.history.actions().size(), records);
    EXPECT_EQ(fileColours(d, 1), (std::vector<int>{10}));
    EXPECT_FALSE(d.layerMenuState(1).remove);
  }
  {
    SCOPED_TRACE("a delete pushed off the undo list takes its folder backup along");
    Opened o = open({{2}, {2}, {2}}, "deltrim");
    Document &d = *o.doc;
    go(d, 3, 0);
    run(d.deleteLayer(1));
    // The backup's path is read while the delete is still on top of the history, since its record
    // is gone by the time the folder is checked.
    const QString backup = combinePath(tempFolder(), *d.history.top()->backupId);
    EXPECT_TRUE(fileExists(combinePath(backup, "0000.png")));
    // The history holds 100 actions. These 100 renames fill it completely, so the delete made
    // before them falls off the end.
    for (int i = 0; i < 100; ++i) run(d.layerNameChanged(1, "n" + QString::number(i)));
    EXPECT_EQ(d.history.actions().size(), 100u);
    // The removal runs on a worker.
    for (int i = 0; i < 1000 && isDirectory(backup); ++i) run(delay(10));
    EXPECT_FALSE(isDirectory(backup));
    expectFoldersMatchLayers(d);
  }
}

// Commands write the current layer's file at nearly every step; one whose
// text is unchanged is left as it is (replacing it could wait for the disk),
// a changed one is replaced whole.
TEST(LayerEdits, AnUnchangedLayerFileIsNotReplaced) {
  Opened o = open({{2}, {2}}, "unchanged");
  Document &d = *o.doc;
  const QString path = combinePath(d.getLayerDir(1), "layerData.txt");
  // The inode number tells a replaced file from an untouched one even when the text is the same.
  // Zero stands for a file that could not be examined.
  auto inode = [&] {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : ino_t(0);
  };
  // The first save brings the file to the text the document itself writes, so that the next save
  // really has nothing to change.
  ASSERT_TRUE(d.saveLayerData(1));
  const ino_t first = inode();
  ASSERT_NE(first, ino_t(0));
  EXPECT_TRUE(d.saveLayerData(1));
  EXPECT_EQ(inode(), first);
  d.layers[1].name = "Ink";
  EXPECT_TRUE(d.saveLayerData(1));
  // Writing into the existing file would have kept its inode, so a new number shows that another
  // file took over the path.
  EXPECT_NE(inode(), first);
  EXPECT_EQ(readTextFile(path).value(0), "layerName:Ink");
}

TEST(LayerEdits, DuplicateKeepsPropertiesLabelsAndLengths) {
  // All properties differ from the defaults, so a property the copy failed to carry over would
  // show as its default value.
  Opened o = open({{2, 3}}, "dup", [](const QString &f) {
    writeLayerData(f, 1,
                   "layerName:Ink\nlayerOpacity:40\nlayerBlendMode:Multiply\nlayerClippingMask:true\n"
                   "layerLocked:true\n",
                   {"0000:0002:1:a", "0001:0003:1:CYCLE 1 0 0 100 FORWARD"});
  });
  Document &d = *o.doc;
  go(d, 1, 1);
  run(d.addLayerPressed(2));
  ASSERT_EQ(d.layers.size(), 3u);
  // The reference stays valid because nothing below adds or removes a layer.
  const Layer &c = d.layers[2];
  EXPECT_EQ(c.name, "Ink copy");
  EXPECT_EQ(c.opacity, 40);
  EXPECT_EQ(c.blendMode, &XoBlendMode::multiply);
  EXPECT_TRUE(c.clippingMask);
  EXPECT_TRUE(c.locked);
  EXPECT_EQ(lengths(d, 2), (std::vector<qint64>{2, 3}));
  EXPECT_EQ(c.drawings[0].label, "a");
  // The label "CYCLE 1 0 0 100 FORWARD" is parsed into a cycle, and the copy has to hold the
  // parsed value too, not just the text.
  EXPECT_TRUE(c.drawings[1].cycle.has_value());
  EXPECT_EQ(d.currentLayer, 2);
  // The drawing selected in the source, 1, is also the one selected in the copy.
  EXPECT_EQ(d.currentDrawing, 1);
  // Comparing bytes is stricter than comparing pixels: a picture decoded and saved again could
  // differ here.
  EXPECT_EQ(readBytes(combinePath(d.getLayerDir(2), "0000.png")),
            readBytes(combinePath(d.getLayerDir(1), "0000.png")));
  const QStringList file = readTextFile(combinePath(d.getLayerDir(2), "layerData.txt"));
  EXPECT_TRUE(file.contains("layerName:Ink copy"));
  EXPECT_TRUE(file.contains("layerOpacity:40"));
  expectFoldersMatchLayers(d);
}

// The copy follows the source layer's drawings, not its folder: a stray
// file adds nothing and a drawing never written is not dropped.
TEST(LayerEdits, TimingCopyGivesBlankDrawingsWithTheSourcesLengthsAndLabels) {
  Opened o = open({{2, 3, 4}}, "timingcopy", [](const QString &f) {
    writeLayerData(f, 1, "layerName:Walk\n" + plainHead,
                   {"0000:0002:1:key", "0001:0003:1:", "0002:0004:1:CYCLE 2 0 0 100 FORWARD"});
    // Drawing 1 loses its file but stays in layerData.txt. A copy made by listing the folder would
    // give two drawings, or count the stray PNG, instead of the three listed.
    QFile::remove(f + "/0001/0001.png");
    writeFile(f + "/0001/temp.png", "stray");
    writeFile(f + "/0001/notes.wav", "stray");
  });
  Document &d = *o.doc;
  go(d, 1, 0);
  run(d.addLayerPressed(3));
  ASSERT_EQ(d.layers.size(), 3u);
  const Layer &c = d.layers[2];
  EXPECT_EQ(c.name, "Walk copy");
  EXPECT_EQ(lengths(d, 2), (std::vector<qint64>{2, 3, 4}));
  EXPECT_EQ(c.drawings[0].label, "key");
  EXPECT_TRUE(c.drawings[2].cycle.has_value());
  for (const Drawing &dr : c.drawings) EXPECT_TRUE(dr.isBlank);
  // Three entries mean that the files 0000 to 0002 all exist, including the one whose source has
  // no picture.
  EXPECT_EQ(fileColours(d, 2), (std::vector<int>{-1, -1, -1}));
  EXPECT_FALSE(QFile::exists(combinePath(d.getLayerDir(2), "temp.png")));
  EXPECT_FALSE(QFile::exists(combinePath(d.getLayerDir(2), "0003.png")));
  expectFoldersMatchLayers(d);
}

// L 2, 2, 2 and U 3, 3 (U's left half transparent): four merged drawings of
// 2, 1, 1, 2 frames, each showing L's drawing on the left and U's on the
// right; one undo gives both layers and their files back.
TEST(LayerEdits, MergeDownRunsPixelsAndOneUndo) {
  // The lower layer changes at frames 0, 2 and 4, the upper one at 0 and 3. Together they cut the
  // six frames at 0, 2, 3 and 4, which gives runs of 2, 1, 1 and 2.
  Opened o = open({{2, 2, 2}, {3, 3}}, "merge", [](const QString &f) {
    writeLayerData(f, 1, "layerName:Lower\n" + plainHead, {"0000:0002:1:a", "0001:0002:1:", "0002:0002:1:"});
    writeLayerData(f, 2, "layerName:Upper\n" + plainHead, {"0000:0003:1:", "0001:0003:1:b"});
    writeHalves(f + "/0002/0000.png", 0, qRgb(20, 0, 0));
    writeHalves(f + "/0002/0001.png", 0, qRgb(21, 0, 0));
  });
  Document &d = *o.doc;
  go(d, 2, 1);
  // Frame 4 lies inside the upper layer's second drawing, which starts at 3. The two frames fall
  // into different merged runs, so the test can tell whether the playhead or the drawing's start
  // decides the selection.
  d.setPlayhead(4);
  const auto before = snapshot(d);
  const size_t records = d.history.actions().size();
  EXPECT_TRUE(d.layerMenuState(2).mergeDown);
  // Layer 1 has just the Background below it, and nothing merges onto that.
  EXPECT_FALSE(d.layerMenuState(1).mergeDown);
  run(d.addLayerPressed(5, 2));

  ASSERT_EQ(names(d), (QStringList{"Background", "Lower"}));
  EXPECT_EQ(lengths(d, 1), (std::vector<qint64>{2, 1, 1, 2}));
  // The left half shows the lower drawing of each run: frames 0-1 take 10, frames 2 and 3 both
  // take 11, and frames 4-5 take 12.
  EXPECT_EQ(fileColours(d, 1, 0, 0), (std::vector<int>{10, 11, 11, 12}));
  // On the right the upper drawing covers: 20 up to frame 2, then 21 from frame 3 on.
  EXPECT_EQ(fileColours(d, 1, 63, 0), (std::vector<int>{20, 20, 21, 21}));
  EXPECT_EQ(d.layers[1].drawings[0].label, "a");
  // A label goes to the run that begins where its drawing began: "b" starts at frame 3, which is
  // run 2. Run 1 starts with the lower layer's unlabelled second drawing.
  EXPECT_EQ(d.layers[1].drawings[2].label, "b");
  EXPECT_EQ(d.layers[1].drawings[1].label, "");
  EXPECT_EQ(d.currentLayer, 1);
  EXPECT_EQ(d.currentDrawing, 3);  // the run holding frame 4
  EXPECT_TRUE(d.progressText.isEmpty());
  expectFoldersMatchLayers(d);
  // The merge is recorded as several actions between a begin and an end, and a single undo or redo
  // has to cross the whole bracket.
  EXPECT_EQ(d.history.actions().size(), records + 5);  // begin, add, two deletes, end

  undo(d);
  EXPECT_EQ(names(d), (QStringList{"Background", "Lower", "Upper"}));
  // Compares file names and bytes, so the restored layers must match the originals exactly and no
  // file of the merged layer may remain.
  EXPECT_EQ(snapshot(d), before);
  expectFoldersMatchLayers(d);
  redo(d);
  EXPECT_EQ(names(d), (QStringList{"Background", "Lower"}));
  EXPECT_EQ(fileColours(d, 1, 63, 0), (std::vector<int>{20, 20, 21, 21}));
  expectFoldersMatchLayers(d);
}

TEST(LayerEdits, MergeDownWithClippingAndBlankRuns) {
  {
    SCOPED_TRACE("U clipped to L: U only where L has pixels; N takes L's mode and is not clipped");
    Opened o = open({{2}, {2}}, "mergeclip", [](const QString &f) {
      writeLayerData(f, 1,
                     "layerName:Base\nlayerOpacity:100\nlayerBlendMode:Multiply\nlayerClippingMask:false\n"
                     "layerLocked:false\n",
                     {"0000:0002:1:"});
      writeLayerData(f, 2,
                     "layerName:Clip\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:true\n"
                     "layerLocked:false\n",
                     {"0000:0002:1:"});
      // The base has pixels on the left half and none on the right, while the clipped layer is
      // blue all over. The right half therefore shows whether clipping is applied.
      writeHalves(f + "/0001/0000.png", qRgb(200, 0, 0), 0);
      writeHalves(f + "/0002/0000.png", qRgb(0, 0, 200), qRgb(0, 0, 200));
    });
    Document &d = *o.doc;
    go(d, 2, 0);
    run(d.addLayerPressed(5, 2));
    ASSERT_EQ(d.layers.size(), 2u);
    const QImage img =
        QImage(combinePath(d.getLayerDir(1), "0000.png")).convertToFormat(QImage::Format_ARGB32);
    // Pure blue also shows that the base's Multiply was not used between the two layers, as blue
    // multiplied with red gives black. The mode is kept for the merged layer against what lies
    // below it.
    EXPECT_EQ(img.pixel(0, 0), qRgb(0, 0, 200));
    EXPECT_EQ(qAlpha(img.pixel(63, 0)), 0);
    EXPECT_EQ(d.layers[1].blendMode, &XoBlendMode::multiply);
    EXPECT_FALSE(d.layers[1].clippingMask);
  }
  {
    SCOPED_TRACE("L clipped to the layer below: N stays clipped; an empty run is blank");
    Opened o = open({{4}, {2, 2}, {2, 2}}, "mergeclipped", [](const QString &f) {
      writeLayerData(f, 2,
                     "layerName:Clipped\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:true\n"
                     "layerLocked:false\n",
                     {"0000:0002:1:", "0001:0002:0:"});
      // The second drawings of both layers are made fully transparent, so frames 2 and 3 have
      // nothing to merge.
      writeHalves(f + "/0002/0001.png", 0, 0);
      writeHalves(f + "/0003/0001.png", 0, 0);
    });
    Document &d = *o.doc;
    go(d, 3, 0);
    run(d.addLayerPressed(5, 3));
    ASSERT_EQ(d.layers.size(), 3u);
    EXPECT_TRUE(d.layers[2].clippingMask);
    EXPECT_EQ(d.layers[2].name, "Clipped");
    EXPECT_FALSE(d.layers[2].drawings[0].isBlank);
    EXPECT_TRUE(d.layers[2].drawings[1].isBlank);
    // The upper layer's 30 covers the lower layer's 20 in the first run. The blank run still has a
    // transparent file, hence -1 rather than a shorter list.
    EXPECT_EQ(fileColours(d, 2), (std::vector<int>{30, -1}));
  }
}

// Merging onto a sound layer would delete it and name the merged layer after
// it: the entry is not offered and the command does nothing.
TEST(LayerEdits, NoMergeOntoASoundLayer) {
  Opened o = open({{2}, {2}, {2}}, "mergesound", [](const QString &f) {
    // The "audio:" line makes this a sound layer. Its drawing lines carry timing but no picture,
    // so the generated PNG is removed below.
    writeFile(f + "/0002/layerData.txt",
              "layerName:Voice\nlayerOpacity:100\naudio:voice.wav\nlayerLocked:false\n"
              "0000:0000:0:\n0001:0002:0:0\n");
    writeFile(f + "/0002/voice.wav", "RIFF");
    QFile::remove(f + "/0002/0000.png");
  });
  Document &d = *o.doc;
  ASSERT_TRUE(d.layers[2].isSoundLayer());
  // Layer 3 is an ordinary layer, but its neighbour below is the sound layer. Layer 2 is refused
  // because it is the sound layer itself.
  EXPECT_FALSE(d.layerMenuState(3).mergeDown);
  EXPECT_FALSE(d.layerMenuState(2).mergeDown);
  EXPECT_FALSE(d.layerMenuState(2).blendMode);
  EXPECT_TRUE(d.layerMenuState(2).remove);
  go(d, 3, 0);
  run(d.addLayerPressed(5, 3));
  EXPECT_EQ(d.layers.size(), 4u);
  EXPECT_EQ(d.layers[2].name, "Voice");
}

TEST(LayerEdits, ClippingGroupAnswersSkipSoundLayers) {
  struct L {
    bool sound, clipped;
  };
  struct Case {
    const char *name;
    std::vector<L> layers;           // above the Background
    // Both lists have one entry more than `layers`, for the Background. In "a sound layer inside a
    // group", the clipped layer 3 belongs to layer 1 across the sound layer at 2, so the group
    // starts at 1 and ends at 3.
    std::vector<bool> starts, ends;  // from the Background up
  } cases[] = {
      {"clipped below a sound layer",
       {{false, true}, {true, false}},
       {true, false, false},
       {false, true, false}},
      {"a sound layer inside a group",
       {{false, false}, {true, false}, {false, true}, {false, false}},
       {false, true, false, false, false},
       {false, false, false, true, false}},
      {"clipped directly above a sound layer",
       {{false, false}, {true, false}, {false, true}},
       {false, true, false, false},
       {false, false, false, true}},
      {"no clipped layer", {{false, false}, {false, false}}, {false, false, false}, {false, false, false}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The answers depend on the layer list alone, so the document is filled by hand without a
    // project on disk.
    Document d;
    d.layers.emplace_back(0);
    for (const L &l : c.layers) {
      // The index is the list's size before the push, so the first layer after the Background gets
      // 1.
      Layer layer(qint64(d.layers.size()));
      if (l.sound) layer.audioFile = "a.wav";
      layer.clippingMask = l.clipped;
      d.layers.push_back(layer);
    }
    for (qint64 i = 0; i < qint64(d.layers.size()); ++i) {
      EXPECT_EQ(d.isStartOfClippingGroup(i), c.starts[size_t(i)]) << i;
      EXPECT_EQ(d.isEndOfClippingGroup(i), c.ends[size_t(i)]) << i;
    }
  }
}

TEST(LayerEdits, OpacityAndBackgroundColourFold) {
  Opened o = open({{2}, {2}}, "fold");
  Document &d = *o.doc;
  const size_t base = d.history.actions().size();
  run(d.changeOpacity(1, 80));
  run(d.changeOpacity(1, 40));
  // Two changes in a row to the same layer's opacity share one action: int3 keeps the value before
  // the first change, 100, and int6 takes the latest, 40.
  ASSERT_EQ(d.history.actions().size(), base + 1);
  EXPECT_EQ(d.history.top()->int3, 100);
  EXPECT_EQ(d.history.top()->int6, 40);
  run(d.changeOpacity(2, 50));
  // A change to another layer starts an action of its own, even directly after an opacity change.
  EXPECT_EQ(d.history.actions().size(), base + 2);
  run(d.changeOpacity(2, 50));
  EXPECT_EQ(d.history.actions().size(), base + 2);
  EXPECT_TRUE(readTextFile(combinePath(d.getLayerDir(1), "layerData.txt")).contains("layerOpacity:40"));
  undo(d);
  EXPECT_EQ(d.layers[2].opacity, 100);
  // One undo goes from 40 straight to 100; the 80 in between was folded away.
  undo(d);
  EXPECT_EQ(d.layers[1].opacity, 100);
  EXPECT_TRUE(readTextFile(combinePath(d.getLayerDir(1), "layerData.txt")).contains("layerOpacity:100"));
  redo(d);
  EXPECT_EQ(d.layers[1].opacity, 40);

  const QRgb white = d.backgroundColor;
  const size_t before = d.history.actions().size();
  run(d.changeBgColor(0xFF102030));
  run(d.changeBgColor(0xFF405060));
  run(d.changeBgColor(0xFF405060));
  // The first two colours fold into one action and the repeated third adds nothing, so three calls
  // leave one record.
  ASSERT_EQ(d.history.actions().size(), before + 1);
  // The colour is written as an unsigned decimal with its alpha: 0xFF405060 appears as 4282404960.
  EXPECT_TRUE(readTextFile(combinePath(d.getWorkingPathOfThisProject(), "data.txt"))
                  .contains("backgroundColor:" + QString::number(0xFF405060u)));
  undo(d);
  EXPECT_EQ(d.backgroundColor, white);
  EXPECT_TRUE(readTextFile(combinePath(d.getWorkingPathOfThisProject(), "data.txt"))
                  .contains("backgroundColor:" + QString::number(white)));
  redo(d);
  EXPECT_EQ(d.backgroundColor, 0xFF405060u);
}

TEST(LayerEdits, EveryEndOfNameEditingRecordsAndNamesStayOnOneLine) {
  Opened o = open({{2}}, "names");
  Document &d = *o.doc;
  const size_t base = d.history.actions().size();
  run(d.layerNameChanged(1, "Layer 1"));
  run(d.layerNameChanged(1, "Layer 1"));
  // Unlike opacity and blend mode, a name entered again unchanged is recorded, and consecutive
  // renames do not fold.
  EXPECT_EQ(d.history.actions().size(), base + 2);
  // The file is read line by line, so a line break in a name would push "lines" into the place of
  // the opacity line. It is turned into a space on the way in.
  run(d.layerNameChanged(1, "Ink\nlines"));
  const QStringList file = readTextFile(combinePath(d.getLayerDir(1), "layerData.txt"));
  EXPECT_EQ(file[0], "layerName:Ink lines");
  EXPECT_EQ(file[1], "layerOpacity:100");
  undo(d);
  EXPECT_EQ(d.layers[1].name, "Layer 1");
  EXPECT_EQ(readTextFile(combinePath(d.getLayerDir(1), "layerData.txt"))[0], "layerName:Layer 1");
  redo(d);
  EXPECT_EQ(readTextFile(combinePath(d.getLayerDir(1), "layerData.txt"))[0], "layerName:Ink lines");
}

// A layer's own blend mode or opacity chosen again changes nothing: no step,
// the redo list kept, the project not marked changed, its file as it was.
TEST(LayerEdits, AValueChosenAgainRecordsNothing) {
  Opened o = open({{2}, {2}}, "again");
  Document &d = *o.doc;
  auto file = [&] { return readTextFile(combinePath(d.getLayerDir(2), "layerData.txt")); };
  // Changed and undone at once, to leave a step in the redo list that the repeated values must not
  // clear.
  run(d.changeOpacity(2, 40));
  undo(d);
  ASSERT_TRUE(d.history.canRedo());
  // Cleared by hand, because the change and its undo above would otherwise hide whether the next
  // commands set it.
  d.changed = false;
  const size_t before = d.history.actions().size();
  const QStringList text = file();
  run(d.chooseBlendMode(2, &XoBlendMode::normal));
  run(d.changeOpacity(2, 100));
  EXPECT_EQ(d.history.actions().size(), before);
  EXPECT_TRUE(d.history.canRedo());
  EXPECT_FALSE(d.changed);
  EXPECT_EQ(file(), text);
  // The counter-check: a value that does differ is recorded and marks the project changed.
  run(d.chooseBlendMode(2, &XoBlendMode::screen));
  EXPECT_EQ(d.history.actions().size(), before + 1);
  EXPECT_TRUE(d.changed);
}

TEST(LayerEdits, LockMaskAndBlendModeAreRecorded) {
  Opened o = open({{2}, {2}}, "props");
  Document &d = *o.doc;
  auto file = [&] { return readTextFile(combinePath(d.getLayerDir(2), "layerData.txt")); };
  run(d.toggleClippingMask(2));
  run(d.chooseBlendMode(2, &XoBlendMode::screen));
  // Locking comes last because a locked layer's menu no longer offers the mask or the blend mode.
  run(d.toggleLayerLocked(2));
  EXPECT_TRUE(d.layers[2].clippingMask);
  EXPECT_EQ(d.layers[2].blendMode, &XoBlendMode::screen);
  EXPECT_TRUE(d.layers[2].locked);
  EXPECT_TRUE(file().contains("layerLocked:true"));
  EXPECT_EQ(d.layerMenuButtonText(2), "lock");
  // A locked layer offers only its lock.
  const Document::LayerMenuState s = d.layerMenuState(2);
  EXPECT_FALSE(s.blendMode || s.clippingMask || s.mergeDown || s.remove || s.moveDown);
  EXPECT_TRUE(s.lock);
  undo(d);
  EXPECT_FALSE(d.layers[2].locked);
  // Unlocked again, the button shows the blend mode, here Screen, in place of the lock.
  EXPECT_EQ(d.layerMenuButtonText(2), "S");
  undo(d);
  EXPECT_EQ(d.layers[2].blendMode, &XoBlendMode::normal);
  EXPECT_TRUE(file().contains("layerBlendMode:Normal"));
  undo(d);
  EXPECT_FALSE(d.layers[2].clippingMask);
  EXPECT_TRUE(file().contains("layerClippingMask:false"));
  // The three redos replay mask, mode and lock in the order in which they were made.
  redo(d);
  redo(d);
  redo(d);
  EXPECT_TRUE(file().contains("layerClippingMask:true"));
  EXPECT_TRUE(file().contains("layerBlendMode:Screen"));
  EXPECT_TRUE(file().contains("layerLocked:true"));
  // The Background offers only its lock.
  const Document::LayerMenuState b = d.layerMenuState(0);
  EXPECT_FALSE(b.blendMode || b.clippingMask || b.mergeDown || b.remove);
}

TEST(LayerEdits, MovingUpAndDown) {
  Opened o = open({{2}, {2}, {2}}, "move");
  Document &d = *o.doc;
  go(d, 1, 0);
  run(d.moveLayerUp(1));
  EXPECT_EQ(names(d), (QStringList{"Background", "Layer 2", "Layer 1", "Layer 3"}));
  EXPECT_EQ(fileColours(d, 1), (std::vector<int>{20}));
  EXPECT_EQ(fileColours(d, 2), (std::vector<int>{10}));
  // The selection follows the moved layer from index 1 to 2 instead of staying on the number.
  EXPECT_EQ(d.currentLayer, 2);
  expectFoldersMatchLayers(d);
  const size_t records = d.history.actions().size();
  run(d.moveLayerDown(1));  // nothing goes below index 1
  run(d.moveLayerUp(3));    // nor past the top
  // The refused moves must leave no record, or the two undos below would not reach the starting
  // order.
  EXPECT_EQ(d.history.actions().size(), records);
  // The order is now Layer 2, Layer 1, Layer 3, so this moves Layer 3 below Layer 1.
  run(d.moveLayerDown(3));
  EXPECT_EQ(names(d), (QStringList{"Background", "Layer 2", "Layer 3", "Layer 1"}));
  undo(d);
  undo(d);
  EXPECT_EQ(names(d), (QStringList{"Background", "Layer 1", "Layer 2", "Layer 3"}));
  EXPECT_EQ(fileColours(d, 1), (std::vector<int>{10}));
  expectFoldersMatchLayers(d);
}

namespace {

// Fails the n-th folder rename from the moment it is armed.
class FailingRenames : public Document {
 public:
  using Document::Document;
  // -1 switches the failure off, which lets the project open and be selected normally before a
  // test arms it.
  int failAt = -1;
  int count = 0;

 protected:
  bool renameLayerFolder(const QString &from, const QString &to) override {
    // The count advances while armed and matches just once. With failAt 2 the first rename is
    // real, the second is refused without touching the disk, and later ones are real again, so the
    // document can put the first one back.
    if (failAt >= 0 && ++count == failAt) return false;
    return Document::renameLayerFolder(from, to);
  }
};

}  // namespace

// A rename that fails puts the done ones back: nothing is deleted, no layer
// is left in "temp" and nothing is recorded.
TEST(LayerEdits, AFailedRenameChangesNothing) {
  auto factory = [](DocumentHost *h) { return std::make_shared<FailingRenames>(h); };
  struct Case {
    const char *name;
    int failAt;
    std::function<void(Document &)> command;
  } cases[] = {
      {"delete, the second rename", 2, [](Document &d) { run(d.deleteLayer(1)); }},
      {"delete, the first rename", 1, [](Document &d) { run(d.deleteLayer(2)); }},
      {"move up, the last of the three renames", 3, [](Document &d) { run(d.moveLayerUp(1)); }},
      {"add, the swap into place", 2, [](Document &d) { run(d.addLayerPressed(1, 1)); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Opened o = open({{2}, {2}, {2}}, "failrename", {}, factory);
    // The cast holds because the factory passed to open() makes this class.
    auto &d = static_cast<FailingRenames &>(*o.doc);
    go(d, 1, 0);
    // Taken before the failure is armed, so that it describes an undisturbed project.
    const auto before = snapshot(d);
    const size_t records = d.history.actions().size();
    d.failAt = c.failAt;
    c.command(d);
    EXPECT_FALSE(o.host->alerts.isEmpty());
    // Adding is two steps, creating on top and then moving into place. A failure in the second
    // leaves a complete layer behind, so this case expects five layers and one undo instead of no
    // change.
    if (std::string(c.name).rfind("add", 0) == 0) {
      // The new layer stays on top where the swap left it, recorded.
      EXPECT_EQ(d.layers.size(), 5u);
      expectFoldersMatchLayers(d);
      undo(d);
      EXPECT_EQ(snapshot(d), before);
      continue;
    }
    EXPECT_EQ(snapshot(d), before);
    EXPECT_EQ(d.history.actions().size(), records);
    EXPECT_EQ(names(d), (QStringList{"Background", "Layer 1", "Layer 2", "Layer 3"}));
    expectFoldersMatchLayers(d);
  }
}

// A random run of layer commands, undone to the start and redone to the end,
// leaves the working copy byte-identical at both ends.
TEST(LayerEdits, RandomCommandsUndoneAndRedoneLeaveTheSameFiles) {
  Opened o = open({{2, 1}, {3}, {1, 2}}, "random",
                  [](const QString &f) { writeHalves(f + "/0002/0000.png", 0, qRgb(20, 0, 0)); });
  Document &d = *o.doc;
  // Writes all layer files in the document's own form first. Commands and undos rewrite them
  // later, and a mere difference in formatting from the generated project would make the byte
  // comparison fail.
  for (qint64 i = 0; i < qint64(d.layers.size()); ++i) d.saveLayerData(i);
  go(d, 1, 0);
  const auto start = snapshot(d);
  const QRgb startColour = d.backgroundColor;
  // The fixed seed gives the same sequence on every run, so a failure can be repeated.
  QRandomGenerator rng(16);
  QStringList done;
  for (int step = 0; step < 30; ++step) {
    const qint64 n = qint64(d.layers.size());
    const qint64 cur = d.currentLayer;
    switch (rng.bounded(14)) {
      case 0:
        run(d.addLayerPressed(1));
        done << "empty";
        break;
      case 1:
        run(d.addLayerPressed(2));
        done << "duplicate";
        break;
      case 2:
        run(d.addLayerPressed(3));
        done << "timing";
        break;
      case 3:
        // The command may be refused, for example with two layers left. `done` lists what was
        // tried, not what had an effect.
        run(d.addLayerPressed(6, cur));
        done << "delete";
        break;
      case 4:
        run(d.moveLayerUp(cur));
        done << "up";
        break;
      case 5:
        run(d.moveLayerDown(cur));
        done << "down";
        break;
      case 6:
        run(d.toggleClippingMask(cur));
        done << "clip";
        break;
      case 7:
        // Draws an index from 0 to 16, so the list of blend modes must have at least 17 entries.
        run(d.chooseBlendMode(cur, XoBlendMode::blendModes()[size_t(rng.bounded(17))]));
        done << "blend";
        break;
      case 8:
        // The upper bound is exclusive, so this gives 0 to 100.
        run(d.changeOpacity(cur, rng.bounded(101)));
        done << "opacity";
        break;
      case 9:
        run(d.layerNameChanged(cur, "n" + QString::number(step)));
        done << "name";
        break;
      case 10:
        // Setting the top byte makes the random colour opaque.
        run(d.changeBgColor(0xFF000000u | rng.generate()));
        done << "colour";
        break;
      case 11:
        run(d.addLayerPressed(5, cur));
        done << "merge";
        break;
      case 12: {
        // Picks from 1 to n - 1, never the Background. With four layers, bounded(3) gives 0 to 2
        // and so layers 1 to 3. It relies on the commands leaving at least two layers.
        const qint64 l = 1 + rng.bounded(quint32(n - 1));
        go(d, l, 0);
        done << "select";
        break;
      }
      case 13:
        run(d.toggleLayerLocked(cur));
        done << "lock";
        break;
    }
    // Checked after each step, so a wrong folder is reported at the command that caused it and not
    // 30 steps later.
    expectFoldersMatchLayers(d);
  }
  // From here on a failure message lists the whole run of commands.
  SCOPED_TRACE(done.join(' ').toStdString());
  const auto end = snapshot(d);
  const QStringList endNames = names(d);
  while (d.history.canUndo()) undo(d);
  EXPECT_TRUE(d.undoFailures.isEmpty()) << d.undoFailures.join('\n').toStdString();
  EXPECT_EQ(snapshot(d), start);
  // The colour is stored in data.txt, which snapshot() leaves out, so it needs its own check.
  EXPECT_EQ(d.backgroundColor, startColour);
  expectFoldersMatchLayers(d);
  while (d.history.canRedo()) redo(d);
  EXPECT_TRUE(d.undoFailures.isEmpty()) << d.undoFailures.join('\n').toStdString();
  EXPECT_EQ(snapshot(d), end);
  EXPECT_EQ(names(d), endNames);
  expectFoldersMatchLayers(d);
}

// Layer and drawing commands, their undo and their redo, on drawings the
// open has not linked yet (its linking held back, and no prefetch to link
// them early) leave the working copy as the same steps on a copy linked
// whole before them: every command that renames, moves, rewrites or removes
// a drawing's file takes its link first.
TEST(LayerEdits, StepsOnDrawingsStillToBeLinkedLeaveTheFilesOfAWholeCopy) {
  // Made once and opened anew for each run. The steps change the working copy and none of them
  // saves the project, so all runs start from the same files.
  const QString project =
      makeProject(freshDir("pendinglinks") + "/p.zt", {{1, 1, 1, 1}, {2, 2, 1}, {1, 1, 1, 1, 1}});
  struct Case {
    const char *name;
    std::function<void(Document &)> steps;
  };
  const std::vector<Case> cases = {
      {"merge down", [](Document &d) { run(d.addLayerPressed(5, 2)); }},
      {"move up", [](Document &d) { run(d.moveLayerUp(1)); }},
      {"move down", [](Document &d) { run(d.moveLayerDown(3)); }},
      {"delete", [](Document &d) { run(d.addLayerPressed(6, 2)); }},
      {"duplicate", [](Document &d) { run(d.addLayerPressed(2, 3)); }},
      {"timing copy", [](Document &d) { run(d.addLayerPressed(3, 1)); }},
      {"empty layer", [](Document &d) { run(d.addLayerPressed(1, 2)); }},
      {"drawing added",
       [](Document &d) {
         // Drawing commands act on the current drawing, so these cases select one first.
         go(d, 1, 1);
         run(d.addDrawing(0));
       }},
      {"drawing deleted",
       [](Document &d) {
         go(d, 3, 1);
         run(d.deleteDrawing());
       }},
      {"drawing moved",
       [](Document &d) {
         go(d, 1, 1);
         run(d.moveForward());
       }},
      {"several",
       [](Document &d) {
         // The indices follow the order left by the step before: the move gives 1, 3, 2; the merge
         // joins the old layer 2 onto the old 3; the next move puts that result at index 1, where
         // a drawing and finally the whole layer are deleted.
         run(d.moveLayerDown(3));
         go(d, 2, 1);
         run(d.addDrawing(0));
         run(d.addLayerPressed(5, 3));
         run(d.moveLayerUp(1));
         go(d, 1, 2);
         run(d.deleteDrawing());
         run(d.addLayerPressed(6, 1));
       }},
  };
  const auto undoAll = [](Document &d) {
    while (d.history.canUndo()) undo(d);
    EXPECT_TRUE(d.undoFailures.isEmpty()) << d.undoFailures.join('\n').toStdString();
  };
  const auto redoAll = [](Document &d) {
    while (d.history.canRedo()) redo(d);
    EXPECT_TRUE(d.undoFailures.isEmpty()) << d.undoFailures.join('\n').toStdString();
  };
  // The steps, then undone, then redone: each stage on fresh opens.
  const std::vector<std::vector<std::function<void(Document &)>>> stages = {
      {}, {undoAll}, {undoAll, redoAll}};
  const auto noPrefetch = [](DocumentHost *h) {
    auto d = std::make_shared<Document>(h);
    // Prefetching would link drawings ahead of the steps and leave nothing pending to test.
    d->prefetchFrames = 0;
    return d;
  };
  for (const Case &c : cases) {
    for (size_t stage = 0; stage < stages.size(); ++stage) {
      SCOPED_TRACE(std::string(c.name) + ", stage " + std::to_string(stage));
      std::map<QString, QByteArray> whole, pending;
      {
        ScriptedHost host;
        auto doc = run(host.openFromUrl(project));
        ASSERT_TRUE(doc);
        // The reference run: with all drawings linked beforehand, the steps never meet a missing
        // file.
        run(doc->waitForDeferredLinks());
        c.steps(*doc);
        for (const auto &then : stages[stage]) then(*doc);
        whole = snapshot(*doc);
        expectFoldersMatchLayers(*doc);
      }
      {
        ScriptedHost host;
        host.factory = noPrefetch;
        // Released before the document goes, which waits for its linking.
        std::shared_ptr<Document> doc;
        // Must exist before openFromUrl, so that the linking started by that open is held from its
        // beginning.
        test::HeldLinks held;
        doc = run(host.openFromUrl(project));
        ASSERT_TRUE(doc);
        ASSERT_TRUE(doc->deferredLinks);
        // Drawings of every layer are still to be linked, and so not in the
        // working copy, as the steps begin.
        for (const char *folder : {"0001", "0002", "0003"}) {
          const QStringList left = doc->deferredLinks->pendingIn(QString::fromLatin1(folder));
          // With nothing pending, both runs would do the same and the comparison would prove
          // nothing.
          EXPECT_FALSE(left.isEmpty()) << folder;
          for (const QString &name : left)
            EXPECT_FALSE(
                fileExists(combinePath(doc->layerFolderPath(QString::fromLatin1(folder).toLongLong()), name)))
                << folder << "/" << name.toStdString();
        }
        c.steps(*doc);
        for (const auto &then : stages[stage]) then(*doc);
        // Has to come before snapshot(), which waits for the deferred links and would not return
        // while they are held.
        held.release();
        pending = snapshot(*doc);
        expectFoldersMatchLayers(*doc);
      }
      // The late links must neither bring back files that the steps removed or renamed nor
      // overwrite the ones they wrote; either would show here as an extra name or different bytes.
      EXPECT_EQ(pending, whole);
    }
  }
}

}  // namespace layer_edits_test
