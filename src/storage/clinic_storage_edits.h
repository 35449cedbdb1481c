// The edit journal over the active clinic storage: the storage side of the
// journal's `EditVolume`, so the storage edit command can run the journal
// actions (journal/storage_edit_actions.h) on `ActiveStorage`.
//
//   ActiveStorageEditVolume volume(storage);
//   auto journal = journal::edit_journal(volume);
//   auto reply = journal::stage_edit(journal, edit);
//
// The volume object only borrows the storage state; it lives as long as the
// action. Safe to use from any thread, like the storage functions it calls.
#pragma once

#include <filesystem>
#include <string>

#include "journal/storage_edit_files.h"
#include "storage/clinic_storage.h"

namespace qv::storage {

class ActiveStorageEditVolume final : public journal::EditVolume {
 public:
  explicit ActiveStorageEditVolume(ActiveStorage& storage) : storage_(storage) {}

  std::filesystem::path storage_control_dir() override { return storage_.control_dir(); }
  Result<std::string> require_external_edit_storage() override {
    return storage::require_external_edit_storage(storage_);
  }
  Result<void> check_active_volume(bool fresh) override {
    return storage::check_active_volume(storage_, fresh);
  }
  Result<std::filesystem::path> active_data_dir() override {
    return storage::active_data_dir(storage_);
  }
  Result<void> check_storage_path(const std::filesystem::path& path) override {
    return storage::check_storage_path(path);
  }

 private:
  ActiveStorage& storage_;
};

}  // namespace qv::storage
