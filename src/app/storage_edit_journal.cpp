/*
 * Adapts the storage edit journal interface to the free functions of the journal namespace. Each
 * override wraps its arguments in a lambda and passes it to one private template, which builds a
 * volume over the storage it is given, makes a journal on that volume and runs the lambda on it.
 * The class has no data members, so the object itself carries nothing from one call to the next.
 */
#include "app/storage_edit_journal.h"

#include "journal/storage_edit_actions.h"
#include "journal/storage_edit_cleanup_run.h"
#include "storage/clinic_storage_edits.h"

namespace qv::app {
namespace {

using common::Json;

class JournalStorageEdits final : public storage::StorageEditJournal {
 public:
  Result<Json> stage_edit(storage::ActiveStorage& storage, const journal::Edit& edit) override {
    return with_journal(storage,
                        [&](journal::EditJournal& j) { return journal::stage_edit(j, edit); });
  }
  Result<Json> list_pending_edits(storage::ActiveStorage& storage,
                                  const std::string& database) override {
    return with_journal(
        storage, [&](journal::EditJournal& j) { return journal::list_pending_edits(j, database); });
  }
  Result<Json> list_retained_edits(storage::ActiveStorage& storage,
                                   const std::string& database) override {
    return with_journal(storage, [&](journal::EditJournal& j) {
      return journal::list_retained_edits(j, database);
    });
  }
  Result<Json> acknowledge_edit(storage::ActiveStorage& storage, const Json& receipt,
                                const Json& commit) override {
    return with_journal(storage, [&](journal::EditJournal& j) {
      return journal::acknowledge_edit(j, receipt, commit);
    });
  }
  Result<Json> retain_edit(storage::ActiveStorage& storage, const Json& receipt,
                           bool confirmed) override {
    return with_journal(storage, [&](journal::EditJournal& j) {
      return journal::retain_edit(j, receipt, confirmed);
    });
  }
  Result<Json> customer_cleanup_inventory(storage::ActiveStorage& storage,
                                          const std::string& database, const Json& expected,
                                          const Json& request, const std::string& target_hash,
                                          const Json& first_answer) override {
    // Filled by position. Three of the five values are Json, so swapping expected, request and
    // first_answer would still compile; keep this order in step with the struct.
    const journal::CleanupRequest cleanup{database, expected, request, target_hash, first_answer};
    return with_journal(storage, [&](journal::EditJournal& j) {
      return journal::customer_cleanup_inventory(j, cleanup);
    });
  }
  Result<Json> clean_managed_edit_copies(storage::ActiveStorage& storage,
                                         const std::string& database, const Json& expected,
                                         const Json& request, const std::string& target_hash,
                                         const Json& first_answer,
                                         const storage::EditPlanContext& plan_context) override {
    const journal::CleanupRequest cleanup{database, expected, request, target_hash, first_answer};
    // Lets the clean-up ask for a plan for an edit while the plan context stays on the storage
    // side. The lambda refers to plan_context instead of copying it, so it must not be kept or
    // called after this method returns.
    const journal::EditPlanRequest plan = [&](const journal::Edit& edit, const Json& local) {
      return storage::customer_data_request_edit_plan(plan_context, edit, local);
    };
    return with_journal(storage, [&](journal::EditJournal& j) {
      return journal::clean_managed_edit_copies(j, cleanup, plan);
    });
  }

 private:
  // Volume and journal live only for this call. The volume is declared first because the journal
  // is made from it, and reverse destruction then ends the journal before the volume. An action
  // must therefore return a self-contained result, never a reference into the journal.
  template <class Action>
  static Result<Json> with_journal(storage::ActiveStorage& storage, Action&& action) {
    storage::ActiveStorageEditVolume volume(storage);
    // The variable shares the namespace's name; this still compiles because a name before "::" is
    // looked up without regard to variables.
    auto journal = journal::edit_journal(volume);
    return std::forward<Action>(action)(journal);
  }
};

}  // namespace

std::shared_ptr<storage::StorageEditJournal> make_storage_edit_journal() {
  return std::make_shared<JournalStorageEdits>();
}

}  // namespace qv::app
