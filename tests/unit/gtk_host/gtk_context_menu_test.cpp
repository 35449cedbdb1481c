// The shop's right-click menu: of what the engine proposes at a spot, only the
// editing actions it can do there remain, with Korean labels; navigation,
// reload and everything else go.
#include "framework/gtk/gtk_context_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace qv::framework {
namespace {

// An item the engine proposes; disabled ones it shows greyed out.
struct Proposed {
  WebKitContextMenuAction action;
  bool enabled = true;
};
constexpr Proposed kSeparator{WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION};

struct MenuCase {
  const char* spot;
  std::vector<Proposed> proposed;
  std::vector<std::string> shown;  // labels, in order; empty: no menu at all
};

WebKitContextMenu* engine_menu(const std::vector<Proposed>& proposed) {
  WebKitContextMenu* menu = webkit_context_menu_new();
  for (const Proposed& p : proposed) {
    if (p.action == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION) {
      webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
      continue;
    }
    WebKitContextMenuItem* item = webkit_context_menu_item_new_from_stock_action(p.action);
    if (!p.enabled)
      g_simple_action_set_enabled(G_SIMPLE_ACTION(webkit_context_menu_item_get_gaction(item)),
                                  FALSE);
    webkit_context_menu_append(menu, item);
  }
  return menu;
}

// The labels of the menu as shown, and the engine action behind each.
std::vector<std::pair<std::string, WebKitContextMenuAction>> shown(WebKitContextMenu* menu) {
  std::vector<std::pair<std::string, WebKitContextMenuAction>> out;
  for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
    // The label lives on the item's action; GTK 3 reads it from there.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkAction* action = webkit_context_menu_item_get_action(item);
    const gchar* label = action ? gtk_action_get_label(action) : nullptr;
    G_GNUC_END_IGNORE_DEPRECATIONS
    out.emplace_back(label ? label : "", webkit_context_menu_item_get_stock_action(item));
  }
  return out;
}

TEST(ShopContextMenu, KeepsOnlyTheEditingActionsTheEngineCanDoThere) {
  const MenuCase cases[] = {
      {"page background",
       {{WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, false},
        {WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, false},
        {WEBKIT_CONTEXT_MENU_ACTION_STOP, false},
        {WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
        kSeparator,
        {WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT}},
       {}},
      {"selected text",
       {{WEBKIT_CONTEXT_MENU_ACTION_COPY},
        kSeparator,
        {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK},
        {WEBKIT_CONTEXT_MENU_ACTION_RELOAD}},
       {"복사"}},
      {"field with a selection",
       {{WEBKIT_CONTEXT_MENU_ACTION_CUT},
        {WEBKIT_CONTEXT_MENU_ACTION_COPY},
        {WEBKIT_CONTEXT_MENU_ACTION_PASTE},
        {WEBKIT_CONTEXT_MENU_ACTION_DELETE},
        kSeparator,
        {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL},
        kSeparator,
        {WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS},
        {WEBKIT_CONTEXT_MENU_ACTION_UNICODE},
        {WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT}},
       {"잘라내기", "복사", "붙여넣기", "모두 선택"}},
      {"field without a selection",
       {{WEBKIT_CONTEXT_MENU_ACTION_CUT, false},
        {WEBKIT_CONTEXT_MENU_ACTION_COPY, false},
        {WEBKIT_CONTEXT_MENU_ACTION_PASTE},
        {WEBKIT_CONTEXT_MENU_ACTION_DELETE, false},
        kSeparator,
        {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL},
        {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS},
        {WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING}},
       {"붙여넣기", "모두 선택"}},
      {"link",
       {{WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK},
        {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW},
        {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK},
        {WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD}},
       {}},
      {"image",
       {{WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW},
        {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK},
        {WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD},
        {WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD}},
       {}},
      // Whatever order the engine proposes, the shop's menu keeps its own.
      {"field, engine order reversed",
       {{WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL},
        {WEBKIT_CONTEXT_MENU_ACTION_PASTE},
        {WEBKIT_CONTEXT_MENU_ACTION_COPY},
        {WEBKIT_CONTEXT_MENU_ACTION_CUT}},
       {"잘라내기", "복사", "붙여넣기", "모두 선택"}},
  };
  for (const MenuCase& c : cases) {
    SCOPED_TRACE(c.spot);
    WebKitContextMenu* menu = engine_menu(c.proposed);
    EXPECT_EQ(keep_shop_menu_items(menu), !c.shown.empty());
    const auto items = shown(menu);
    std::vector<std::string> labels;
    for (const auto& [label, action] : items) {
      labels.push_back(label);
      // Each label sits on the engine action it names.
      bool named = false;
      for (const ShopMenuEntry& entry : kShopMenuEntries)
        named = named || (entry.action == action && entry.label == label);
      EXPECT_TRUE(named) << label;
    }
    EXPECT_EQ(labels, c.shown);
    g_object_unref(menu);
  }
}

}  // namespace
}  // namespace qv::framework
