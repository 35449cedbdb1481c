#include "framework/gtk/gtk_context_menu.h"

#include <set>
#include <string>

namespace qv::framework {

bool keep_shop_menu_items(WebKitContextMenu* menu) {
  std::set<WebKitContextMenuAction> offered;
  for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
    if (webkit_context_menu_item_is_separator(item)) continue;
    // The engine marks an action it cannot do here (copy without a selection,
    // cut outside an editable field) as disabled; such an entry is left out.
    GAction* action = webkit_context_menu_item_get_gaction(item);
    if (action && !g_action_get_enabled(action)) continue;
    offered.insert(webkit_context_menu_item_get_stock_action(item));
  }
  webkit_context_menu_remove_all(menu);
  bool kept = false;
  for (const ShopMenuEntry& entry : kShopMenuEntries) {
    if (!offered.contains(entry.action)) continue;
    const std::string label(entry.label);
    webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action_with_label(
                                         entry.action, label.c_str()));
    kept = true;
  }
  return kept;
}

}  // namespace qv::framework
