// A protected volume for the storage benchmarks that always answers the same
// at once; sources are opened as the program opens them. The figures are then
// the program's own file and protection work.
#pragma once

#include <filesystem>
#include <string>

#include "platform/file_info.h"
#include "storage/clinic_storage.h"

namespace qv::test {

inline storage::VolumeEvidence protected_volume() {
  return storage::VolumeEvidence{"\\\\?\\volume{8a4d6e12-0c3b-4f7a-b5e9-21c6d0f3a7b4}\\",
                                 "{8A4D6E12-0C3B-4F7A-B5E9-21C6D0F3A7B4}",
                                 "NTFS",
                                 2,
                                 1,
                                 1,
                                 false};
}

class SteadyProbe : public storage::VolumeProbe {
 public:
  Result<storage::VolumeEvidence> volume_evidence(const std::filesystem::path&) override {
    return protected_volume();
  }
  Result<std::string> volume_id(const std::filesystem::path&) override {
    return protected_volume().volumeId;
  }
  Result<platform::UniqueFd> check_source_closed(const std::filesystem::path& file) override {
    auto fd = platform::open_exclusive_for_reading(file);
    if (!fd) return fail(std::string(storage::STORAGE_SOURCE_STILL_OPEN));
    return std::move(*fd);
  }
  Result<> start_elevated_probe(const std::filesystem::path&) override { return {}; }
};

}  // namespace qv::test
