/*
 * Builds the popup menu of a layer row in two steps. layerMenuEntries turns the layer's current
 * state into a plain list of captions and enabled flags, without touching any widget.
 * showLayerMenu then maps each entry to a popup item whose action captures the layer index and a
 * weak document pointer. Choosing an item changes nothing directly: it queues a command that
 * receives the document when its turn comes.
 */
#include "document/screen/LayerMenu.h"

#include <QTimer>

#include "controls/PopupMenu.h"
#include "document/Await.h"
#include "document/QueueCommand.h"
#include "utils/ActionQueue.h"

namespace zt {

namespace {

const QString checkMark = QStringLiteral("\u2713  ");

}  // namespace

std::vector<LayerMenuEntry> layerMenuEntries(const Document &d, qint64 i) {
  using K = LayerMenuEntry::Kind;
  if (!d.validLayer(i)) return {};
  const Layer &L = d.layers[size_t(i)];
  // One source for what a layer allows: the layer commands refuse what the
  // menu disables.
  const Document::LayerMenuState s = d.layerMenuState(i);
  std::vector<LayerMenuEntry> out;
  // Layer 0 has nothing below it to blend with, mask to or merge into, and gets no delete entry
  // either. So index 0 yields the lock entry alone, while index 1 yields six entries, divider
  // included.
  if (i > 0) {
    // A null blendMode counts as Normal, so the caption always has a name to show.
    const QString mode = QString::fromUtf8((L.blendMode ? L.blendMode : &XoBlendMode::normal)->name);
    out.push_back({K::blendMode, QStringLiteral("Blend mode: ") + mode, s.blendMode});
    out.push_back({K::clippingMask,
                   (L.clippingMask ? checkMark : QString()) + QStringLiteral("Mask to layer below"),
                   s.clippingMask});
  }
  out.push_back({K::lock, (L.locked ? checkMark : QString()) + QStringLiteral("Lock layer"), true});
  if (i > 0) {
    out.push_back({K::divider, QString(), true});
    out.push_back({K::mergeDown, QStringLiteral("Merge down"), s.mergeDown});
    out.push_back({K::remove, QStringLiteral("Delete layer"), s.remove});
  }
  return out;
}

void showLayerMenu(Document &document, XoButton &menuButton) {
  if (document.dragInProgress()) return;
  const qint64 i = menuButton.tag;
  if (!document.validLayer(i)) return;
  // Comes after both early returns, so a press that opens no menu leaves playback running.
  document.ifPlayingThenStop();
  // Weak, so an open menu or a waiting command does not keep a closed document alive.
  std::weak_ptr<Document> weak = document.weak_from_this();
  using K = LayerMenuEntry::Kind;
  std::vector<PopupEntry> items;
  for (const LayerMenuEntry &e : layerMenuEntries(document, i)) {
    PopupMenu::ItemOptions o;
    o.enabled = e.enabled;
    switch (e.kind) {
      case K::divider:
        items.emplace_back(PopupDivider{10});
        // Continues the loop over the entries, not just the switch.
        continue;
      case K::blendMode:
        // A chosen mode is recorded and saved in its turn on the action
        // queue, like every other entry, so it never lands inside another
        // action's undo group.
        for (const XoBlendMode *mode : XoBlendMode::blendModes())
          o.subMenuItems.push_back(PopupMenu::menuItem(QString::fromUtf8(mode->name), [weak, i, mode] {
            // The layer menu goes too, once this entry's press has ended.
            QTimer::singleShot(0, [] { PopupMenu::closeAll(); });
            // The bare mode pointer is captured, so the blendModes() entries must outlive the
            // queued command.
            queueCommand(weak, [i, mode](Document &d) { return d.chooseBlendMode(i, mode); });
          }));
        // The parent item's own action is empty; only its submenu items choose a mode.
        items.push_back(PopupMenu::menuItem(
            e.caption, [] {}, o));
        continue;
      case K::clippingMask:
        items.push_back(PopupMenu::menuItem(
            e.caption, [weak, i] { queueCommand(weak, [i](Document &d) { return d.toggleClippingMask(i); }); }, o));
        continue;
      case K::lock:
        items.push_back(PopupMenu::menuItem(
            e.caption, [weak, i] { queueCommand(weak, [i](Document &d) { return d.toggleLayerLocked(i); }); }, o));
        continue;
      case K::mergeDown:
        items.push_back(PopupMenu::menuItem(
            e.caption, [weak, i] { queueCommand(weak, [i](Document &d) { return d.addLayerPressed(5, i); }); }, o));
        continue;
      case K::remove:
        items.push_back(PopupMenu::menuItem(
            e.caption, [weak, i] { queueCommand(weak, [i](Document &d) { return d.addLayerPressed(6, i); }); }, o));
        continue;
    }
  }
  PopupMenu::Options options;
  options.width = 186;
  detach(PopupMenu::showPopupMenu(&menuButton, std::move(items), options));
}

}  // namespace zt
