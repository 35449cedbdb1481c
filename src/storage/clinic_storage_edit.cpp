/*
 * Takes one storage edit request from a window and hands it to a blocking body that picks the
 * journal operation by the request's `action` string. That body checks the volume first and then
 * asks the hub for its session, because the journal's own checks read the session slot which that
 * hub call fills. The two clean-up actions run their local step between two identical hub
 * exchanges, and report the result to the hub only when both exchanges agree. Journal failures
 * leave as a storage error value built from the code alone, while failed hub calls keep the
 * payload they came with.
 */
#include "storage/clinic_storage_edit.h"

#include "framework/app.h"
#include "framework/command.h"
#include "hub_bridge/desktop_paired_hub.h"
#include "storage/clinic_storage_commands.h"
#include "storage/clinic_storage_windows.h"

namespace qv::storage {
namespace {

using common::Json;
using Answer = std::expected<Json, Json>;

constexpr std::string_view kInventoryAction = "customer-cleanup-inventory";
constexpr std::string_view kManagedCopiesAction = "customer-cleanup-managed-copies";
constexpr std::string_view kCleanupDatabasePrefix = "quorvane-";
// Counts the whole name, prefix included. Exactly 150 bytes still passes, since only larger sizes
// are refused.
constexpr std::size_t kCleanupDatabaseMaxBytes = 150;

// Lets callers chain lookups without testing each level: a non-object or an absent name gives one
// shared null, so a missing member and an explicit null look the same. Otherwise the reference
// points into `object`, which must outlive it.
const Json& member(const Json& object, std::string_view name) {
  static const Json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(name);
  return it == object.end() ? kNull : *it;
}

std::unexpected<Json> reject(std::string_view code) {
  return std::unexpected(storage_error_payload(std::string(code)));
}

// A journal operation's code, or a hub call's error value as it stands.
std::unexpected<Json> reject(const Error& error) {
  if (error.payload) return std::unexpected(*error.payload);
  return reject(error.code);
}

// The type test has to come first, because `get_ref` throws on a value that is not a string.
bool is_cleanup_action(const Json& action) {
  return action.is_string() && (action.get_ref<const std::string&>() == kInventoryAction ||
                                action.get_ref<const std::string&>() == kManagedCopiesAction);
}

// A missing runtime becomes a failure with a bridge payload, so callers pass it on through
// `reject` exactly like a hub call that failed.
hub_wire::BridgeResult send_to_hub(framework::App& app, std::string_view action, Json payload) {
  auto runtime = app.state<hub_wire::HubRuntimeAccess>();
  if (!runtime) {
    return fail_with_payload(hub_wire::bridge_error_payload(hub_bridge::DESKTOP_BRIDGE_TASK_FAILED),
                             "hub runtime access is not registered");
  }
  return hub_bridge::dispatch_bridge_action(*runtime, action, std::move(payload));
}

// What PC mode answers as the local result of both clean-up actions.
Json pc_mode_inventory(const Json& expected, const Json& request, const std::string& target_hash) {
  // Nothing is inspected in this mode, so the item list is empty and the unresolved count is zero.
  // The ids are echoed from the caller's own values, `realmId` from `expected` and the rest from
  // `request`; an absent id is echoed as null.
  return Json{{"enabled", false},
              {"requestId", member(request, "requestId")},
              {"customerId", member(request, "customerId")},
              {"storeId", member(request, "storeId")},
              {"realmId", member(expected, "realmId")},
              {"targetHash", target_hash},
              {"inspectionComplete", true},
              {"unresolvedCount", 0},
              {"items", Json::array()}};
}

// Runs in a fixed order: check the input, first exchange, local step, second exchange, then the
// native result. A receipt that changed while the local step ran makes the whole action fail,
// although the local step has already been carried out by then.
Answer customer_cleanup(framework::App& app, const std::string& action, const Json& input,
                        ActiveStorage& storage, StorageEditJournal* journal) {
  const Json& expected = member(input, "expected");
  const Json& request = member(input, "request");
  // Presence alone is refused here, even when the value is null.
  if (input.contains("localSalesProof")) return reject(STORAGE_CUSTOMER_CLEANUP_RECEIPT_INVALID);
  const Json& database = member(input, "database");
  if (!database.is_string()) return reject(journal::STORAGE_EDIT_INVALID);
  const Json& target_hash = member(input, "targetHash");
  const Json& request_action = member(request, "action");
  // This is the action inside `request`, not the outer one that chose this function, and "status"
  // is the one value accepted. The type tests guard the `get_ref` call.
  if (!target_hash.is_string() || !request_action.is_string() ||
      request_action.get_ref<const std::string&>() != "status") {
    return reject(journal::STORAGE_EDIT_INVALID);
  }
  const std::string database_name = database.get<std::string>();
  const std::string hash = target_hash.get<std::string>();
  // Being const, it is copied into each call, so the second exchange sends exactly what the first
  // one sent.
  const Json exchange{{"expected", expected}, {"request", request}};

  auto first = send_to_hub(app, kCustomerDataExchangeAction, exchange);
  if (!first) return reject(first.error());

  // The lambda gives the PC mode answer and both journal calls one result type, so a failure from
  // any of them is turned into a storage error value at a single place below, by its code.
  Result<Json> local = [&]() -> Result<Json> {
    if (storage.pc_mode()) {
      // The session rules of the clean-up receipt hold without a journal too.
      if (auto session = check_customer_cleanup_session(database_name, expected); !session) {
        return std::unexpected(session.error());
      }
      return pc_mode_inventory(expected, request, hash);
    }
    if (!journal) return fail(std::string(STORAGE_BUSY), "no edit journal");
    if (action == kManagedCopiesAction) {
      const EditPlanContext context{app, expected, request};
      return journal->clean_managed_edit_copies(storage, database_name, expected, request, hash,
                                                *first, context);
    }
    return journal->customer_cleanup_inventory(storage, database_name, expected, request, hash,
                                               *first);
  }();
  if (!local) return reject(local.error().code);

  auto second = send_to_hub(app, kCustomerDataExchangeAction, exchange);
  if (!second) return reject(second.error());
  const Json& first_data = member(*first, "data");
  const Json& second_data = member(*second, "data");
  // Two absent receipts both read as null and count as equal. A receipt found in only one of the
  // two answers does not, so it is refused.
  if (!strictly_equal(member(second_data, "receipt"), member(first_data, "receipt")) ||
      !strictly_equal(member(second_data, "areaReceipts"), member(first_data, "areaReceipts"))) {
    return reject(STORAGE_CUSTOMER_CLEANUP_RECEIPT_INVALID);
  }
  // Without a receipt the local result is still answered to the caller, but nothing is reported to
  // the hub.
  if (!member(first_data, "receipt").is_null()) {
    auto sent =
        send_to_hub(app, kCustomerDataNativeResultAction,
                    Json{{"expected", expected}, {"request", request}, {"inventory", *local}});
    if (!sent) return reject(sent.error());
  }
  return std::move(*local);
}

}  // namespace

// The JSON library's own comparison treats 1 and 1.0 as equal, so numbers are compared by hand,
// and containers are walked recursively to apply the same rule at every depth.
bool strictly_equal(const Json& a, const Json& b) {
  if (a.is_number() || b.is_number()) {
    if (a.is_number_float() != b.is_number_float()) return false;
    // Catches an integer beside a non-number, such as 1 against "1", where neither side is
    // floating-point and the test above lets the pair through.
    if (!a.is_number() || !b.is_number()) return false;
    if (a.is_number_float()) return a.get<double>() == b.get<double>();
    if (a.is_number_unsigned() && b.is_number_unsigned()) {
      return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    }
    // The same integer may be held as signed or unsigned depending on how the value was made. The
    // sign is tested before the cast, because -1 cast to 64 unsigned bits would equal
    // 18446744073709551615.
    if (a.is_number_unsigned() || b.is_number_unsigned()) {
      const Json& u = a.is_number_unsigned() ? a : b;
      const Json& s = a.is_number_unsigned() ? b : a;
      return s.get<std::int64_t>() >= 0 &&
             static_cast<std::uint64_t>(s.get<std::int64_t>()) == u.get<std::uint64_t>();
    }
    return a.get<std::int64_t>() == b.get<std::int64_t>();
  }
  // Must come after the number branch: signed and unsigned integers have different type tags, so
  // this test would tell apart a 5 held in each form.
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      // With equal sizes, finding each key of `a` in `b` proves the key sets are the same, and
      // member order plays no part.
      auto other = b.find(it.key());
      if (other == b.end() || !strictly_equal(*it, *other)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!strictly_equal(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

Result<journal::EditSession> check_customer_cleanup_session(const std::string& database,
                                                            const Json& expected) {
  // A failure to read the session keeps its own code. The mismatches tested below all share one
  // code, so the caller cannot tell which rule was broken.
  auto session = journal::require_edit_session();
  if (!session) return session;
  auto refused = [] { return fail(std::string(journal::STORAGE_EDIT_AUTH_REQUIRED)); };
  const Json& actor = member(expected, "actorId");
  const Json& store = member(expected, "storeId");
  if (session->role != "director" || !actor.is_string() ||
      actor.get_ref<const std::string&>() != session->actorId || !store.is_string() ||
      store.get_ref<const std::string&>() != session->storeId ||
      !database.starts_with(kCleanupDatabasePrefix) || database.size() > kCleanupDatabaseMaxBytes) {
    return refused();
  }
  return session;
}

// Unlike the other hub calls here, a failure is reduced to a plain code, because the journal that
// asks for the plan works with `Result` and not with JSON error values.
Result<Json> customer_data_request_edit_plan(const EditPlanContext& context,
                                             const journal::Edit& edit, const Json& local_context) {
  auto answer = send_to_hub(context.app, kCustomerDataEditPlanAction,
                            Json{{"expected", context.expected},
                                 {"request", context.request},
                                 {"edit", journal::edit_to_value(edit)},
                                 {"localContext", local_context}});
  if (answer) return answer;
  // The conditional yields a temporary whose life this reference extends, so `code` stays valid
  // whichever branch was taken.
  const Json& code = answer.error().payload ? member(*answer.error().payload, "code") : Json();
  if (code.is_string()) return fail(code.get<std::string>());
  return fail(std::string(STORAGE_CUSTOMER_CLEANUP_RECEIPT_INVALID));
}

Answer dispatch_storage_edit_action(framework::App& app, const std::string& window,
                                    const Json& input,
                                    const std::shared_ptr<ActiveStorage>& storage) {
  const Json& action_value = member(input, "action");
  if (!action_value.is_string()) return reject(journal::STORAGE_EDIT_INVALID);
  const std::string action = action_value.get<std::string>();
  auto journal = app.state<StorageEditJournal>();

  // Staging alone goes on without a ready volume. The session refresh is then skipped too, so
  // `stage_edit` runs with whatever the session slot already holds.
  const bool volume_ready = check_active_volume(*storage, false).has_value();
  if (!volume_ready && action != "stage") return reject(STORAGE_VOLUME_UNAVAILABLE);
  if (volume_ready) {
    // The bridge stores the hub's session in the edit session slot that the
    // journal's own checks read.
    auto session = send_to_hub(app, journal::kAppSessionStatusAction, Json{{"appId", nullptr}});
    if (!session) return reject(session.error());
  }
  // Placed after the refresh because the PC mode session check reads the refreshed slot. The
  // journal may be null here, since PC mode does without one.
  if (action == kInventoryAction || action == kManagedCopiesAction) {
    return customer_cleanup(app, action, input, *storage, journal.get());
  }
  auto answer = [&]() -> Result<Json> {
    if (action == "stage") {
      auto edit = journal::edit_from_value(member(input, "edit"));
      // An edit can be staged only from the window it names.
      if (!edit || edit->windowId != window)
        return fail(std::string(journal::STORAGE_EDIT_INVALID));
      if (!journal) return fail(std::string(STORAGE_BUSY), "no edit journal");
      return journal->stage_edit(*storage, *edit);
    }
    if (action == "list" || action == "retained") {
      const Json& database = member(input, "database");
      if (!database.is_string()) return fail(std::string(journal::STORAGE_EDIT_INVALID));
      if (!journal) return fail(std::string(STORAGE_BUSY), "no edit journal");
      return action == "list" ? journal->list_pending_edits(*storage, database.get<std::string>())
                              : journal->list_retained_edits(*storage, database.get<std::string>());
    }
    if (action == "acknowledge") {
      if (!journal) return fail(std::string(STORAGE_BUSY), "no edit journal");
      return journal->acknowledge_edit(*storage, member(input, "receipt"), member(input, "commit"));
    }
    if (action == "retain") {
      // Only the JSON value true confirms; 1, "true" or a missing member count as not confirmed.
      const Json& confirmed = member(input, "confirmed");
      if (!journal) return fail(std::string(STORAGE_BUSY), "no edit journal");
      return journal->retain_edit(*storage, member(input, "receipt"),
                                  confirmed.is_boolean() && confirmed.get<bool>());
    }
    // An unknown action ends here, after the volume check and the hub call have already run.
    return fail(std::string(journal::STORAGE_EDIT_INVALID));
  }();
  if (!answer) return reject(answer.error().code);
  return std::move(*answer);
}

// Checks the window before looking at the storage, and lets only the clean-up actions through in
// PC mode, where every other action gets the plain disabled answer.
Answer desktop_storage_edit(framework::Call& call) {
  auto input = call.value("input");
  if (!input) return std::unexpected(input.error());
  if (!storage_reader_window(call.window())) return reject(STORAGE_MAIN_REQUIRED);
  auto storage = call.app().state<ActiveStorage>();
  // Without a clinic storage (the headquarters channel) there is no journal,
  // as in PC mode.
  if (!storage || (storage->pc_mode() && !is_cleanup_action(member(*input, "action")))) {
    return Json{{"enabled", false}};
  }
  // The closure owns the input, the window name and a share of the storage, so they last as long
  // as the blocking work; the application is only borrowed by pointer.
  auto answer = call.blocking([app = &call.app(), window = call.window(), input = std::move(*input),
                               storage = std::move(storage)] {
    return dispatch_storage_edit_action(*app, window, input, storage);
  });
  if (!answer) return reject(STORAGE_BUSY);
  return std::move(*answer);
}

}  // namespace qv::storage
