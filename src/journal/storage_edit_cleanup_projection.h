// The check of the hub's managed edit plan against a journal copy.
//
// For a copy that holds a customer's data the hub answers which fields of the
// copy's edit hold that data (the changes, each a path of member names and
// array indexes), the edit with those fields emptied (the projection) and the
// selections of the data request that justify them. A change is accepted only
// on the whitelist of paths for the edit's kind, with the covering selection
// the kind asks for; the projection must then be exactly the copy's edit with
// those fields set to null. Pure computation: nothing here touches a file.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "common/error.h"
#include "journal/storage_edits.h"

namespace qv::journal {

inline constexpr std::string_view STORAGE_CUSTOMER_CLEANUP_RECEIPT_INVALID =
    "STORAGE_CUSTOMER_CLEANUP_RECEIPT_INVALID";
inline constexpr std::string_view kRequestManifestEvidence = "pc-request-manifest";
inline constexpr std::size_t kPlanSelectionsMax = 2000;
inline constexpr std::size_t kPlanChangesMax = 128;
inline constexpr std::uint64_t kPathIndexMax = 1999;

// "sale-record", "sale-reverse", "sale-correct", "sale-proposal".
bool is_sales_kind(std::string_view kind);

// The name when `text` is "job", "name", "birth", "phone" or "referral".
std::optional<std::string_view> customer_field_name(std::string_view text);

// The whitelist of paths the cleanup may empty for `kind` (not the draft kinds).
bool cleanup_path_allowed(std::string_view kind, const nlohmann::json& path);

// The paths of "edit-draft" and "chart-draft" edits, which depend on the edit.
bool draft_cleanup_path_allowed(const Edit& edit, const nlohmann::json& path);

// A path inside a drafted record of kind "care" or "chart": `rest` are the
// segments after the draft's own; the record-root rule drops a leading
// "payload" of a chart record.
bool record_cleanup_path_allowed(std::string_view record_kind, const nlohmann::json& rest,
                                 bool record_root);

// The covering selections of a change.
bool intake_field_selected(const nlohmann::json& selections, std::string_view field);
bool customer_region_selected(const nlohmann::json& selections, const nlohmann::json& customer,
                              const nlohmann::json& field);
bool sales_entry_selected(const nlohmann::json& selections, std::string_view kind,
                          const nlohmann::json& field, const nlohmann::json& target_hash);

// For the sales kinds: every selection belongs to this request and carries
// its hashes. Else STORAGE_CUSTOMER_CLEANUP_RECEIPT_INVALID.
Result<void> check_plan_evidence(const Edit& edit, const nlohmann::json& plan,
                                 const nlohmann::json& request, std::string_view target_hash);

// The projected edit, or STORAGE_CUSTOMER_CLEANUP_RECEIPT_INVALID (or the
// code of `validate_edit` for a projection that is no valid edit).
Result<Edit> project_customer_cleanup(const Edit& edit, const nlohmann::json& plan);

}  // namespace qv::journal
