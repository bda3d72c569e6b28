#include "app/keys/X11Keymap.h"

#include <dlfcn.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <QGuiApplication>
#include <cstdlib>
#include <memory>

#include "document/keys/KeyTracker.h"
#include "document/keys/LogicalKeys.h"
#include "utils/PressHold.h"

namespace zt::keys {

namespace {

struct X11Keymap {
  xcb_connection_t *connection = nullptr;
  int32_t device = -1;
  std::unique_ptr<xkb_context, void (*)(xkb_context *)> context{nullptr, xkb_context_unref};
  std::unique_ptr<xkb_keymap, void (*)(xkb_keymap *)> keymap{nullptr, xkb_keymap_unref};

  bool reload() {
    keymap.reset(
        xkb_x11_keymap_new_from_device(context.get(), connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS));
    return bool(keymap);
  }
};

X11Keymap *g_keymap = nullptr;

X11Keymap *keymapFor(xcb_connection_t *connection) {
  if (g_keymap) return g_keymap;
  if (!connection || xkb_x11_setup_xkb_extension(
                         connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                         XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr) != 1)
    return nullptr;
  auto keymap = std::make_unique<X11Keymap>();
  keymap->connection = connection;
  keymap->device = xkb_x11_get_core_keyboard_device_id(connection);
  keymap->context.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
  if (keymap->device < 0 || !keymap->context || !keymap->reload()) return nullptr;
  g_keymap = keymap.release();  // lives as long as the connection
  return g_keymap;
}

xcb_connection_t *x11Connection() {
  auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

}  // namespace

std::optional<char32_t> x11UnshiftedCharacter(quint32 keycode) {
  X11Keymap *k = keymapFor(x11Connection());
  if (!k || !xkb_keycode_is_legal_x11(keycode)) return std::nullopt;
  // The layout in use now: the user may switch layouts at any time.
  std::unique_ptr<xkb_state, void (*)(xkb_state *)> state(
      xkb_x11_state_new_from_device(k->keymap.get(), k->connection, k->device), xkb_state_unref);
  if (!state) return std::nullopt;
  const xkb_layout_index_t layout = xkb_state_key_get_layout(state.get(), keycode);
  if (layout == XKB_LAYOUT_INVALID) return std::nullopt;
  const xkb_keysym_t *syms = nullptr;
  if (xkb_keymap_key_get_syms_by_level(k->keymap.get(), keycode, layout, 0, &syms) < 1) return std::nullopt;
  const uint32_t c = xkb_keysym_to_utf32(syms[0]);
  if (c < 0x20) return std::nullopt;
  return char32_t(c);
}

bool installX11UnshiftedLookup() {
  X11Keymap *k = keymapFor(x11Connection());
  if (!k) return false;
  // A layout chosen while the program was in the background (a new keymap)
  // is read when it comes to the front again.
  QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, qGuiApp, [](Qt::ApplicationState s) {
    if (s == Qt::ApplicationActive && g_keymap) g_keymap->reload();
  });
  setUnshiftedLookup([](quint32 keycode) { return x11UnshiftedCharacter(keycode); });
  return true;
}

bool installX11KeyState() {
  xcb_connection_t *connection = x11Connection();
  if (!connection) return false;
  // The X client library is in the process already (the window system's
  // plugin uses it); its two calls are looked up there rather than linked.
  using Query = xcb_query_keymap_cookie_t (*)(xcb_connection_t *);
  using Reply =
      xcb_query_keymap_reply_t *(*)(xcb_connection_t *, xcb_query_keymap_cookie_t, xcb_generic_error_t **);
  const auto query = reinterpret_cast<Query>(dlsym(RTLD_DEFAULT, "xcb_query_keymap"));
  const auto reply = reinterpret_cast<Reply>(dlsym(RTLD_DEFAULT, "xcb_query_keymap_reply"));
  if (!query || !reply) return false;
  // The server knows a key is up as soon as it is: a busy program may not
  // have read the release yet when it asks.
  KeyTracker::instance().systemKeyDown = [connection, query, reply](quint32 code) -> std::optional<bool> {
    if (code < 8 || code > 255) return std::nullopt;
    xcb_query_keymap_reply_t *keys = reply(connection, query(connection), nullptr);
    if (!keys) return std::nullopt;
    const bool down = (keys->keys[code / 8] >> (code % 8)) & 1;
    std::free(keys);
    return down;
  };
  // And whether the main pointer button is down, for the long presses of
  // the timeline: a quick click's release may still be on its way when a
  // hold's timer runs.
  using PointerQuery = xcb_query_pointer_cookie_t (*)(xcb_connection_t *, xcb_window_t);
  using PointerReply =
      xcb_query_pointer_reply_t *(*)(xcb_connection_t *, xcb_query_pointer_cookie_t, xcb_generic_error_t **);
  using GetSetup = const xcb_setup_t *(*)(xcb_connection_t *);
  using Roots = xcb_screen_iterator_t (*)(const xcb_setup_t *);
  const auto pointerQuery = reinterpret_cast<PointerQuery>(dlsym(RTLD_DEFAULT, "xcb_query_pointer"));
  const auto pointerReply = reinterpret_cast<PointerReply>(dlsym(RTLD_DEFAULT, "xcb_query_pointer_reply"));
  const auto getSetup = reinterpret_cast<GetSetup>(dlsym(RTLD_DEFAULT, "xcb_get_setup"));
  const auto roots = reinterpret_cast<Roots>(dlsym(RTLD_DEFAULT, "xcb_setup_roots_iterator"));
  if (pointerQuery && pointerReply && getSetup && roots) {
    const xcb_setup_t *setup = getSetup(connection);
    const xcb_screen_iterator_t screens = setup ? roots(setup) : xcb_screen_iterator_t{};
    if (screens.rem > 0 && screens.data) {
      const xcb_window_t root = screens.data->root;
      PressHold::systemButtonDown = [connection, pointerQuery, pointerReply, root]() -> std::optional<bool> {
        xcb_query_pointer_reply_t *pointer =
            pointerReply(connection, pointerQuery(connection, root), nullptr);
        if (!pointer) return std::nullopt;
        const bool down = pointer->mask & XCB_BUTTON_MASK_1;
        std::free(pointer);
        return down;
      };
    }
  }
  return true;
}

}  // namespace zt::keys
