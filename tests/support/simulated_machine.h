// A simulated machine with one protected external volume, E, mounted on a
// test's folder: local NTFS, BitLocker fully on, unlocked, readable without
// elevation; consent prompts approved.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace qv::test {

inline const std::string kSimulatedVolumeE =
    "\\\\?\\Volume{8A4D6E12-0C3B-4F7A-B5E9-21C6D0F3A7B4}\\";

// `folder` holds the machine's event log; the volume is mounted on `folder`/e.
inline nlohmann::json machine_with_protected_volume_e(const std::filesystem::path& folder) {
  using nlohmann::json;
  return json{
      {"schema", "QV-SIMULATED-MACHINE-1"},
      {"windowsFolder", std::string(QV_BIN_DIR) + "/sim/windows"},
      {"eventLog", (folder / "events.jsonl").string()},
      {"elevation", {{"consent", "approve"}}},
      {"powershell", {{"workerIntervalMs", 200}}},
      {"volumes", json::array({json{{"driveLetter", "E"},
                                    {"mountFolder", (folder / "e").string()},
                                    {"volumeId", kSimulatedVolumeE},
                                    {"persistentId", "{8A4D6E12-0C3B-4F7A-B5E9-21C6D0F3A7B4}"},
                                    {"fileSystem", "NTFS"},
                                    {"driveType", 2},
                                    {"bitLocker",
                                     {{"conversion", 1},
                                      {"protection", 1},
                                      {"locked", false},
                                      {"readableWithoutElevation", true}}}}})}};
}

}  // namespace qv::test
