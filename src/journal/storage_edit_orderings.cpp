#include "journal/storage_edit_orderings.h"

#include <string_view>

#include "common/json.h"

namespace qv::journal {
namespace {

using nlohmann::json;

// The text of `name` in `item` (or in its member `within`), or nothing.
const std::string* text_at(const json& item, std::string_view within, std::string_view name) {
  if (within.empty()) return common::string_member(item, name);
  const json* inner = common::find_member(item, within);
  return inner == nullptr ? nullptr : common::string_member(*inner, name);
}

// -1, 0 or 1: the member order of two items. std::string's comparison is
// by unsigned bytes (char_traits<char>::compare is memcmp-like).
int member_order(const std::string* a, const std::string* b) {
  if (a == nullptr || b == nullptr) return (a != nullptr) - (b != nullptr);
  const int c = std::string_view(*a).compare(std::string_view(*b));
  return (c > 0) - (c < 0);
}

}  // namespace

bool compare_pending_edit_items(const json& a, const json& b) {
  const int created =
      member_order(text_at(a, "edit", "createdAt"), text_at(b, "edit", "createdAt"));
  if (created != 0) return created < 0;
  return member_order(text_at(a, "edit", "id"), text_at(b, "edit", "id")) < 0;
}

bool compare_retained_edit_items(const json& a, const json& b) {
  return member_order(text_at(a, "edit", "createdAt"), text_at(b, "edit", "createdAt")) > 0;
}

bool compare_cleanup_items(const json& a, const json& b) {
  const int area = member_order(text_at(a, "", "area"), text_at(b, "", "area"));
  if (area != 0) return area < 0;
  return member_order(text_at(a, "", "id"), text_at(b, "", "id")) < 0;
}

}  // namespace qv::journal
