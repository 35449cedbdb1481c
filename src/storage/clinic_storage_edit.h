// The storage edit command: the one command through which the web client's
// edit journal actions and the customer-data clean-up exchanges with the hub
// reach the journal.
//
// The journal's operations are reached through `StorageEditJournal`, which
// the application registers as managed state; the command itself checks the
// window, answers PC mode, refreshes the hub session, reads each action's
// members and carries the hub exchanges around the two customer clean-up
// actions.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"
#include "journal/storage_edit_cleanup_projection.h"
#include "journal/storage_edits.h"
#include "storage/clinic_storage.h"

namespace qv::framework {
class App;
class Call;
}  // namespace qv::framework

namespace qv::storage {

using journal::STORAGE_CUSTOMER_CLEANUP_RECEIPT_INVALID;
inline constexpr std::string_view kCustomerDataExchangeAction = "customer-data-request-exchange";
inline constexpr std::string_view kCustomerDataNativeResultAction =
    "customer-data-request-native-result";
inline constexpr std::string_view kCustomerDataEditPlanAction = "customer-data-request-edit-plan";

// What the journal's managed-copies clean-up borrows for its edit-plan
// requests, for the length of one call.
struct EditPlanContext {
  framework::App& app;
  const common::Json& expected;
  const common::Json& request;
};

// Sends {expected, request, edit, localContext} as "customer-data-request-
// edit-plan". The hub's answer, or the `code` of the bridge's error value when
// it is a string, else STORAGE_CUSTOMER_CLEANUP_RECEIPT_INVALID. Blocking.
Result<common::Json> customer_data_request_edit_plan(const EditPlanContext& context,
                                                     const journal::Edit& edit,
                                                     const common::Json& local_context);

// The journal operations the command dispatches to; each answers its value
// or a code. Implementations are safe to call from several threads.
class StorageEditJournal {
 public:
  virtual ~StorageEditJournal() = default;
  virtual Result<common::Json> stage_edit(ActiveStorage& storage, const journal::Edit& edit) = 0;
  virtual Result<common::Json> list_pending_edits(ActiveStorage& storage,
                                                  const std::string& database) = 0;
  virtual Result<common::Json> list_retained_edits(ActiveStorage& storage,
                                                   const std::string& database) = 0;
  virtual Result<common::Json> acknowledge_edit(ActiveStorage& storage, const common::Json& receipt,
                                                const common::Json& commit) = 0;
  virtual Result<common::Json> retain_edit(ActiveStorage& storage, const common::Json& receipt,
                                           bool confirmed) = 0;
  virtual Result<common::Json> customer_cleanup_inventory(ActiveStorage& storage,
                                                          const std::string& database,
                                                          const common::Json& expected,
                                                          const common::Json& request,
                                                          const std::string& target_hash,
                                                          const common::Json& first_answer) = 0;
  virtual Result<common::Json> clean_managed_edit_copies(
      ActiveStorage& storage, const std::string& database, const common::Json& expected,
      const common::Json& request, const std::string& target_hash, const common::Json& first_answer,
      const EditPlanContext& plan_context) = 0;
};

// JSON values equal member by member and element by element, where numbers
// are equal only when both are integers of one value or both floating-point
// of one value (1 and 1.0 differ).
bool strictly_equal(const common::Json& a, const common::Json& b);

// The session rules of the customer clean-up receipt, for the local step in
// PC mode: a usable edit session of role "director", `expected`'s actorId and
// storeId the session's, a database "quorvane-..." of at most 150 bytes. Else
// STORAGE_EDIT_AUTH_REQUIRED (STORAGE_BUSY when the slot's lock failed).
Result<journal::EditSession> check_customer_cleanup_session(const std::string& database,
                                                            const common::Json& expected);

// The blocking body. Rejections are JSON values: the storage error value, or
// the bridge's error value unchanged where a hub call failed.
std::expected<common::Json, common::Json> dispatch_storage_edit_action(
    framework::App& app, const std::string& window, const common::Json& input,
    const std::shared_ptr<ActiveStorage>& storage);

// The command (row in app/commands.cpp).
std::expected<common::Json, common::Json> desktop_storage_edit(framework::Call& call);

}  // namespace qv::storage
