// Fixtures shared by the storage tests: a temporary folder, a healthy workspace
// on a (fake) protected volume and a volume probe whose answers a test sets.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>

#include "common/digest.h"
#include "platform/file_info.h"
#include "storage/clinic_storage.h"

namespace qv::storage::testing {

namespace fs = std::filesystem;

inline fs::path make_temp_folder(const char* tag) {
  std::string pattern =
      (fs::temp_directory_path() / (std::string("qv-") + tag + "-XXXXXX")).string();
  return fs::path(::mkdtemp(pattern.data()));
}

inline void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

inline std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline VolumeEvidence protected_evidence() {
  return VolumeEvidence{"\\\\?\\volume{8a4d6e12-0c3b-4f7a-b5e9-21c6d0f3a7b4}\\",
                        "{8A4D6E12-0C3B-4F7A-B5E9-21C6D0F3A7B4}",
                        "NTFS",
                        2,
                        1,
                        1,
                        false};
}

inline const std::string kWorkspaceId = "0123456789abcdef0123456789abcdef";

// A probe whose answers the test sets; counts evidence questions.
class FakeProbe : public VolumeProbe {
 public:
  Result<VolumeEvidence> volume_evidence(const fs::path&) override {
    ++evidence_calls;
    if (while_taking_evidence) while_taking_evidence();
    std::lock_guard lock(mutex);
    return evidence;
  }
  Result<std::string> volume_id(const fs::path&) override {
    std::lock_guard lock(mutex);
    return id;
  }
  Result<platform::UniqueFd> check_source_closed(const fs::path& file) override {
    auto fd = platform::open_exclusive_for_reading(file);
    if (!fd) return fail(std::string(STORAGE_SOURCE_STILL_OPEN));
    return std::move(*fd);
  }
  Result<> start_elevated_probe(const fs::path&) override {
    ++elevated_starts;
    std::lock_guard lock(mutex);
    return elevated_outcome;
  }

  std::mutex mutex;
  // Runs while the evidence is taken (a probe takes seconds on a real volume).
  std::function<void()> while_taking_evidence;
  Result<VolumeEvidence> evidence = protected_evidence();
  Result<std::string> id = protected_evidence().volumeId;
  Result<> elevated_outcome;
  std::atomic<int> evidence_calls{0};
  std::atomic<int> elevated_starts{0};
};

// A local data folder and a workspace root with its marker and two required
// files, the selection written to the storage control folder.
struct WorkspaceFixture {
  fs::path temp;
  fs::path local;    // <temp>/local/app.test
  fs::path control;  // <temp>/local/app.test.storage-control
  fs::path root;     // <temp>/volume/workspace
  StorageSelection selection;
  WorkspaceMarker marker;

  explicit WorkspaceFixture(bool write_selection = true) {
    temp = make_temp_folder("storage");
    local = temp / "local" / "app.test";
    control = temp / "local" / "app.test.storage-control";
    root = temp / "volume" / "workspace";
    fs::create_directories(local);
    fs::create_directories(control);
    write_text(root / "data" / "paired-keln-helper" / "hub.sqlite", "db");
    write_text(root / "data" / "IndexedDB" / "CURRENT", "c");
    selection = StorageSelection{std::string(kStorageSchema), kWorkspaceId, root.string(),
                                 protected_evidence()};
    marker = WorkspaceMarker{std::string(kStorageSchema),
                             kWorkspaceId,
                             protected_evidence(),
                             std::string(64, 'a'),
                             {"paired-keln-helper\\hub.sqlite", "IndexedDB\\CURRENT"}};
    EXPECT_TRUE(write_workspace_marker(root / kWorkspaceMarkerFile, marker));
    if (write_selection) {
      EXPECT_TRUE(write_storage_selection(control / kActiveStorageFile, selection));
    }
  }
  ~WorkspaceFixture() { fs::remove_all(temp); }
};

}  // namespace qv::storage::testing
