// The orders of the journal's list items and of the customer cleanup's items.
//
// Each is a "comes before" test for a stable sort, so items that compare
// equal keep the order in which they were collected. Texts compare byte by
// byte as unsigned bytes (never as dates or numbers); a member that is not a
// text (absent, null, a number) comes before any text. Nothing here
// allocates.
#pragma once

#include <nlohmann/json.hpp>

namespace qv::journal {

// Oldest first: `edit.createdAt`, then `edit.id`.
bool compare_pending_edit_items(const nlohmann::json& a, const nlohmann::json& b);

// Newest first by `edit.createdAt`; items without a text `createdAt` last.
// There is no second key.
bool compare_retained_edit_items(const nlohmann::json& a, const nlohmann::json& b);

// By `area` ("pending" < "recovered" < "retained"), then by `id`.
bool compare_cleanup_items(const nlohmann::json& a, const nlohmann::json& b);

}  // namespace qv::journal
