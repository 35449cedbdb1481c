// Fixtures of the journal tests: a healthy workspace on a fake protected
// volume, a signed-in session, a key of its own and edits to stage.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "journal/storage_edit_actions.h"
#include "journal/storage_edit_files.h"
#include "platform/file_io.h"
#include "storage/clinic_storage_edits.h"
#include "unit/storage/storage_test_support.h"

namespace qv::journal::testing {

namespace fs = std::filesystem;
using storage::testing::kWorkspaceId;
using storage::testing::read_text;
using storage::testing::write_text;

// 2026-03-01T00:00:00Z in Unix milliseconds; the session runs until 00:05.
inline constexpr std::int64_t kNow = 1'772'323'200'000;
// Shared by make_edit and commit_of, so a commit built from a stage reply agrees with the staged
// edit; the list tests also pass it as their filter.
inline constexpr std::string_view kDatabase = "quorvane-clinic";

// The deadline is kNow plus 300'000 ms. A test that moves the clock by that amount stands exactly
// on it and is already refused.
inline nlohmann::json session_result(std::string staff = "STAFF-1", std::string store = "STORE-1",
                                     std::string role = "therapist") {
  return {
      {"authenticated", true},
      {"state", "active"},
      {"idleDeadline", "2026-03-01T00:05:00Z"},
      {"actor",
       {{"staffId", staff}, {"storeId", store}, {"role", role}, {"employmentState", "active"}}}};
}

// The n-th edit id: "00000000-0000-4000-8000-" and 12 digits.
inline std::string edit_id(int n) {
  // Pads to 12 digits, so 7 becomes 000000000007 and the id keeps its UUID shape. A negative n
  // would put a minus sign among the digits.
  std::string tail = std::to_string(n);
  return "00000000-0000-4000-8000-" + std::string(12 - tail.size(), '0') + tail;
}

// The customer text differs for each n and serves as a marker when a test looks for plaintext in a
// stored file. The note is Korean, so text outside ASCII goes through every stage as well.
inline Edit make_edit(int n, std::string created = "2026-03-01T00:00:00Z",
                      std::string actor = "STAFF-1") {
  return Edit{edit_id(n),
              "care",
              std::string(kDatabase),
              std::move(actor),
              "STORE-1",
              "work-chart",
              std::move(created),
              nlohmann::json{{"args", {"CUSTOMER-" + std::to_string(n)}}, {"note", "두피 관리"}}};
}

// A workspace on a protected (fake) volume with the journal over it. The
// journal gets the fixture's own key, slot, lock and clock; `io` may be
// replaced by a test's wrapper.
struct JournalFixture {
  // Declared ahead of what is built on it. Destruction runs in reverse, so the volume goes before
  // the storage it was made from, and both go before the workspace.
  storage::testing::WorkspaceFixture workspace;
  std::shared_ptr<storage::testing::FakeProbe> probe =
      std::make_shared<storage::testing::FakeProbe>();
  std::shared_ptr<storage::ActiveStorage> active;
  std::unique_ptr<storage::ActiveStorageEditVolume> volume;
  std::unique_ptr<platform::DataProtection> key;
  EditSessionSlot slot;
  common::StateLock<> lock{std::string(STORAGE_BUSY)};
  std::int64_t now = kNow;
  // Read when journal() is called, so a wrapper has to be set before that; a journal built earlier
  // keeps the one it was given.
  platform::FileIo* io = &platform::system_file_io();

  JournalFixture() {
    active = storage::load_active_storage(workspace.local, probe);
    volume = std::make_unique<storage::ActiveStorageEditVolume>(*active);
    // The key file lies in this workspace's temp folder, so two fixtures protect with different
    // keys although they share the workspace id.
    key =
        std::make_unique<platform::DataProtection>(workspace.temp / "user-a" / "current-user.key");
    apply_app_session_state("suite-activity", session_result(), slot);
  }

  // The clock captures `this` and reads `now` on each call, so a later change of `now` is seen by
  // a journal already built. The fixture must stay in place while the journal is used.
  EditJournal journal() {
    return EditJournal{*volume, key.get(), *io, slot, lock, [this] { return now; }};
  }

  // Staged files lie under the control folder, which stays usable when the volume is unplugged.
  // The recovered and retained folders below lie under the workspace root instead.
  fs::path staged_dir() const { return workspace.control / "encrypted-edits" / kWorkspaceId; }
  fs::path staged_file(int n) const { return staged_dir() / (edit_id(n) + ".json"); }
  fs::path recovered_dir() const { return workspace.root / "data" / "recovered-edits"; }
  fs::path retained_dir() const { return workspace.root / "data" / "retained-edits"; }

  // The volume is unplugged: its identifier can no longer be found.
  void unplug() { probe->id = fail("STORAGE_VOLUME_MISSING"); }

  Result<nlohmann::json> stage(int n) {
    auto j = journal();
    return stage_edit(j, make_edit(n));
  }

  // Pass the reply of a successful stage: reading a missing key from a const JSON value is
  // undefined behaviour.
  static nlohmann::json receipt_of(const nlohmann::json& reply) {
    return {
        {"id", reply["id"]}, {"digest", reply["digest"]}, {"workspaceId", reply["workspaceId"]}};
  }
  // Builds the commit that acknowledge_edit accepts. The refusal tests change one member of it at
  // a time, and a durability other than "strict" is among the refusals.
  static nlohmann::json commit_of(const nlohmann::json& reply) {
    return {{"id", reply["id"]},
            {"digest", reply["digest"]},
            {"workspaceId", reply["workspaceId"]},
            {"database", kDatabase},
            {"durability", "strict"}};
  }
};

// The fixture's volume, noting every path it checks.
class PathCheckingVolume : public EditVolume {
 public:
  // Keeps a reference, so the wrapped volume must outlive this one.
  explicit PathCheckingVolume(EditVolume& inner) : inner_(inner) {}
  fs::path storage_control_dir() override { return inner_.storage_control_dir(); }
  Result<std::string> require_external_edit_storage() override {
    return inner_.require_external_edit_storage();
  }
  Result<void> check_active_volume(bool fresh) override {
    return inner_.check_active_volume(fresh);
  }
  Result<fs::path> active_data_dir() override { return inner_.active_data_dir(); }
  Result<void> check_storage_path(const fs::path& path) override {
    // Noted before the inner check runs, so a refused path is recorded too.
    checked.push_back(path);
    return inner_.check_storage_path(path);
  }
  std::vector<fs::path> checked;

 private:
  EditVolume& inner_;
};

inline std::string code_of(const auto& result) {
  return result ? std::string("ok") : result.error().code;
}

// Counts the calls that change the file system (and the flushes and closes
// that make them durable); ends the process after the `crash_after`-th.
class CrashingIo : public platform::FileIoWrapper {
 public:
  // The count starts at 1, so `crash_after` 1 ends the process after the first counted call, and 0
  // lets all of them run.
  explicit CrashingIo(int crash_after)
      : FileIoWrapper(platform::system_file_io()), crash_after_(crash_after) {}

  Result<platform::UniqueFd> create_new(const fs::path& p, unsigned mode) override {
    // The wrapped call is evaluated as the argument and is therefore done before step counts it.
    // The process ends with that change made and the next one not begun.
    return step(FileIoWrapper::create_new(p, mode));
  }
  Result<platform::UniqueFd> create_or_truncate(const fs::path& p, unsigned mode) override {
    return step(FileIoWrapper::create_or_truncate(p, mode));
  }
  Result<void> write_all(int fd, std::string_view bytes) override {
    return step(FileIoWrapper::write_all(fd, bytes));
  }
  Result<void> flush(int fd) override { return step(FileIoWrapper::flush(fd)); }
  Result<void> close(platform::UniqueFd fd) override {
    return step(FileIoWrapper::close(std::move(fd)));
  }
  Result<void> create_folder(const fs::path& p, unsigned mode) override {
    return step(FileIoWrapper::create_folder(p, mode));
  }
  Result<void> rename_replace(const fs::path& from, const fs::path& to) override {
    return step(FileIoWrapper::rename_replace(from, to));
  }
  Result<void> rename_no_replace(const fs::path& from, const fs::path& to) override {
    return step(FileIoWrapper::rename_no_replace(from, to));
  }
  Result<void> remove(const fs::path& p) override { return step(FileIoWrapper::remove(p)); }
  Result<void> flush_folder(const fs::path& p) override {
    return step(FileIoWrapper::flush_folder(p));
  }

 private:
  template <class T>
  T step(T result) {
    // _exit skips destructors and exit handlers, so no cleanup code can tidy up what a sudden stop
    // would leave behind. A failed call counts as well, since the result is not looked at.
    if (++steps_ == crash_after_) ::_exit(0);
    return result;
  }
  int crash_after_;
  int steps_ = 0;
};

}  // namespace qv::journal::testing
