// The customer-data cleanup of the journal's copies: the census of the copies
// that hold one customer's data (read-only) and the run that rewrites each
// into a cleaned record behind a guard record, with the hub's plan checked.
//
// Both walk the staged edits ("pending"), the acknowledged copies
// ("recovered") and the retained copies ("retained") of the active workspace,
// at most 2000 record files per call, and take the journal lock for the whole
// call (the run also while it waits for the hub). A copy whose customer
// cannot be told is counted as unresolved and never rewritten; the kinds that
// never name a customer ("bundle", "program", "program-delete",
// "appointment-settings") are not counted.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

#include "common/error.h"
#include "journal/storage_edit_files.h"

namespace qv::journal {

inline constexpr std::size_t kCleanupFilesMax = 2000;
// A copy whose edit's compact JSON is longer is left for review, not planned.
inline constexpr std::size_t kCleanupPlanEditMaxBytes = 524'288;

// The data request as the storage edit command hands it in.
struct CleanupRequest {
  std::string database;
  nlohmann::json expected;  // `actorId`, `storeId`, `realmId`
  nlohmann::json request;   // `action`, `storeId`, `requestId`, `customerId`
  std::string targetHash;
  nlohmann::json exchangeAnswer;  // the hub's answer to the exchange
};

// Asks the hub for the managed edit plan of one copy (the edit and the local
// context {priorCleanup, originalDigest, workspaceId}); the hub's answer or a
// code. Filled by the storage edit command.
using EditPlanRequest =
    std::function<Result<nlohmann::json>(const Edit& edit, const nlohmann::json& local_context)>;

// The gate of every cleanup step: the volume, a director's session acting as
// `expected`, and a hub answer that belongs to this request and its receipt.
// The session, or its codes, STORAGE_EDIT_AUTH_REQUIRED or
// STORAGE_CUSTOMER_CLEANUP_RECEIPT_INVALID.
Result<EditSession> check_customer_cleanup_receipt(EditJournal& journal,
                                                   const CleanupRequest& cleanup,
                                                   const nlohmann::json& answer);

// The census: the copies of the request's customer as items, the unresolved
// count. Writes nothing.
Result<nlohmann::json> customer_cleanup_inventory(EditJournal& journal,
                                                  const CleanupRequest& cleanup);

// The run: every copy of the customer planned by the hub and rewritten as the
// plan says; the items with their `cleanupState`.
Result<nlohmann::json> clean_managed_edit_copies(EditJournal& journal,
                                                 const CleanupRequest& cleanup,
                                                 const EditPlanRequest& plan);

}  // namespace qv::journal
