// The engine's right-click menu in the GTK host's windows. Included only by the
// GTK host's sources and their tests; main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <array>
#include <string_view>

namespace qv::framework {

// One entry a shop's window offers: the engine's editing action and its label.
struct ShopMenuEntry {
  WebKitContextMenuAction action;
  std::string_view label;
};

// The entries a shop's window may offer, in the order they are shown. Nothing
// else of the engine's menu (navigation, reload, links, images, media, spelling,
// input methods, the inspector) is ever offered.
inline constexpr std::array<ShopMenuEntry, 4> kShopMenuEntries{{
    {WEBKIT_CONTEXT_MENU_ACTION_CUT, "잘라내기"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY, "복사"},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE, "붙여넣기"},
    {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "모두 선택"},
}};

// Rewrites the menu the engine proposes into the shop's menu: of its items only
// the editing actions above that the engine offers enabled at this spot remain
// (cut and paste in an editable field, copy where text is selected), with their
// Korean labels, in the order above. Answers whether anything remains; a
// caller shows no menu at all when nothing does.
bool keep_shop_menu_items(WebKitContextMenu* menu);

}  // namespace qv::framework
