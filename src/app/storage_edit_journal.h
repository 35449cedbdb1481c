// The storage edit command's journal: the journal's actions and its
// customer clean-up over the active clinic storage.
#pragma once

#include <memory>

#include "storage/clinic_storage_edit.h"

namespace qv::app {

// Registered as managed state; each call builds the journal over the storage
// state it is handed (the current user's key, the process-wide session slot
// and journal lock).
std::shared_ptr<storage::StorageEditJournal> make_storage_edit_journal();

}  // namespace qv::app
