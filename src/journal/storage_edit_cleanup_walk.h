// The walk over the journal's three areas that the cleanup census and the
// cleanup run share (internal to the journal).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "journal/storage_edit_cleanup.h"
#include "journal/storage_edit_cleanup_run.h"

namespace qv::journal {

// One record file of the request's database and store, as read.
struct CleanupCopy {
  std::string_view area;
  std::filesystem::path path;
  JournalEntry entry;
  std::optional<std::string> customer;  // the cleanup's customer, else the edit's
};

struct CleanupWalk {
  bool complete = true;  // false when the walk stopped at the file limit
  std::int32_t unresolved = 0;
};

// Reads every record file of the three areas (at most 2000), and hands the
// visitor each copy of `database` and `store_id` whose customer is known (the
// customerless ones are counted as unresolved, bar the kinds that never name
// one).
Result<CleanupWalk> walk_cleanup_copies(EditJournal& journal, std::string_view workspace_id,
                                        const std::filesystem::path& data_dir,
                                        std::string_view database, std::string_view store_id,
                                        const std::function<Result<void>(CleanupCopy&)>& visit);

// The item of a copy: area, id, digest, kind, actorId, state.
nlohmann::json cleanup_item(const CleanupCopy& copy);

// The reply both answer, without `items`.
nlohmann::json cleanup_reply(const CleanupRequest& cleanup, const EditSession& session,
                             std::string_view workspace_id, bool complete, std::int32_t unresolved);

}  // namespace qv::journal
