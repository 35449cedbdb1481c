// The orders of the journal's lists and of the cleanup items.
#include "journal/storage_edit_orderings.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qv::journal {
namespace {

using nlohmann::json;

// Builds a list item whose creation time may be any JSON value. The id is repeated as "tag"
// outside the edit, so that a sorted list can be read back easily.
json item(json created, std::string id) {
  json edit = json::object();
  // A discarded value stands for "leave the member out", which is a different case from nullptr,
  // which stores a JSON null.
  if (!created.is_discarded()) edit["createdAt"] = created;
  edit["id"] = id;
  return json{{"edit", edit}, {"tag", id}};
}

std::vector<std::string> sorted_tags(std::vector<json> items,
                                     bool (*order)(const json&, const json&)) {
  // Stable, so items that the order treats as equal keep their given sequence and the expected
  // lists are well defined.
  std::stable_sort(items.begin(), items.end(), order);
  std::vector<std::string> tags;
  for (const auto& i : items) tags.push_back(i["tag"]);
  return tags;
}

TEST(RecordOrderings, PendingOldestFirstThenById) {
  const auto none = json(json::value_t::discarded);
  const std::vector<json> items = {
      item("2026-03-01T09:00:00+09:00", "e"),  // the same moment as "a", sorted as text
      item("2026-03-01T00:00:00Z", "c"),
      item("2026-03-01T00:00:00Z", "b"),
      item(none, "z"),
      item(7, "y"),
      item("2026-02-28T23:59:59Z", "d"),
  };
  // "z" has no time and "y" has a number. Both count as having none, go first and are ordered by
  // id. "b" and "c" share a time and fall back to the id as well.
  EXPECT_EQ(sorted_tags(items, compare_pending_edit_items),
            (std::vector<std::string>{"y", "z", "d", "b", "c", "e"}));
  // An item without any edit must not break the comparison; it goes before one that has a time.
  EXPECT_TRUE(compare_pending_edit_items(json::object(), item("2026", "a")));
}

TEST(RecordOrderings, RetainedNewestFirstWithoutSecondKey) {
  const auto none = json(json::value_t::discarded);
  const std::vector<json> items = {
      item(none, "n1"),
      item("2026-03-01T00:00:00Z", "b"),
      item("2026-03-02T00:00:00Z", "a"),
      item("2026-03-01T00:00:00Z", "c"),
      item(nullptr, "n2"),
      item("2026-03-01T00:00:00Z\xC3\xA9", "x"),  // bytes above 0x7F sort after ASCII
  };
  // "b" and "c" tie and stay as given, and so do "n1" and "n2" at the end, where missing and null
  // times go. "x" extends the text of "b", so it counts as newer.
  EXPECT_EQ(sorted_tags(items, compare_retained_edit_items),
            (std::vector<std::string>{"a", "x", "b", "c", "n1", "n2"}));
}

TEST(RecordOrderings, CleanupItemsByAreaThenId) {
  std::vector<json> items = {
      {{"area", "retained"}, {"id", "a"}},
      {{"area", "pending"}, {"id", "z"}},
      {{"area", "recovered"}, {"id", "b"}},
      {{"area", "pending"}, {"id", "c"}},
      {{"id", "q"}},
  };
  std::stable_sort(items.begin(), items.end(), compare_cleanup_items);
  std::vector<std::string> ids;
  for (const auto& i : items) ids.push_back(i["id"]);
  // The item without an area leads, then the areas follow alphabetically. The two pending items
  // show the id as second key: "c" before "z".
  EXPECT_EQ(ids, (std::vector<std::string>{"q", "c", "z", "b", "a"}));
}

}  // namespace
}  // namespace qv::journal
