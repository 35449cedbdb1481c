// The Windows volume probe against the simulated machine and the PowerShell
// stand-in: real processes, pipes, time-outs and the proof stream on loopback.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <functional>
#include <thread>

#include "../../unit/storage/storage_test_support.h"
#include "platform/simulated_machine.h"
#include "storage/clinic_storage.h"
#include "storage/clinic_storage_bootstrap.h"
#include "storage/clinic_storage_windows.h"
#include "storage/volume_probe_broker.h"
#include "support/simulated_machine.h"

namespace qv::storage {
namespace {

using namespace std::chrono_literals;
using common::Json;
namespace fs = std::filesystem;

const std::string& kVolumeE = test::kSimulatedVolumeE;
// The volume id in lower case, as the evidence holds it and as the tests ask for a proof.
const std::string kVolumeELower = "\\\\?\\volume{8a4d6e12-0c3b-4f7a-b5e9-21c6d0f3a7b4}\\";

// Each test gets its own folder with a simulated machine, a workspace on volume E and a saved
// selection that names it. The machine is described by a file, so a change to `machine_` counts
// only after `save()`.
class SimulatedVolumeTest : public ::testing::Test {
 protected:
  SimulatedVolumeTest() : temp_(testing::make_temp_folder("volume-probe")) {
    machine_file_ = temp_ / "machine.json";
    machine_ = test::machine_with_protected_volume_e(temp_);
    save();
    ::setenv("QV_SIMULATED_MACHINE", machine_file_.string().c_str(), 1);
    root_ = temp_ / "e" / "workspace";
    local_ = temp_ / "local" / "app.test";
    fs::create_directories(local_);
    // These two files are the ones the marker below lists, by their paths under `data` with
    // backslashes as separators.
    testing::write_text(root_ / "data" / "paired-keln-helper" / "hub.sqlite", "db");
    testing::write_text(root_ / "data" / "IndexedDB" / "CURRENT", "c");
    // Selection and marker carry the same schema, workspace id and evidence, so the healthy volume
    // matches both.
    selection_ = StorageSelection{std::string(kStorageSchema), testing::kWorkspaceId,
                                  root_.string(), evidence()};
    EXPECT_TRUE(write_workspace_marker(
        root_ / kWorkspaceMarkerFile,
        WorkspaceMarker{std::string(kStorageSchema),
                        testing::kWorkspaceId,
                        evidence(),
                        std::string(64, 'a'),
                        {"paired-keln-helper\\hub.sqlite", "IndexedDB\\CURRENT"}}));
    fs::create_directories(storage_control_dir(local_));
    EXPECT_TRUE(
        write_storage_selection(storage_control_dir(local_) / kActiveStorageFile, selection_));
  }
  ~SimulatedVolumeTest() override {
    // The worker pids are read through the machine file, so this must come before the folder is
    // removed. A worker that has already ended does no harm here, as the result of `kill` is
    // ignored.
    for (int pid : worker_pids()) ::kill(pid, SIGKILL);
    ::unsetenv("QV_SIMULATED_MACHINE");
    fs::remove_all(temp_);
  }

  static VolumeEvidence evidence() {
    return VolumeEvidence{kVolumeELower, "{8A4D6E12-0C3B-4F7A-B5E9-21C6D0F3A7B4}", "NTFS", 2, 1, 1,
                          false};
  }
  void save() { testing::write_text(machine_file_, machine_.dump()); }
  // A reference into `machine_`: assigning to it replaces the whole volume entry.
  Json& volume() { return machine_["volumes"][0]; }

  // Gives a new probe on each call. A test that depends on what a probe remembers, such as a
  // failed script or a proof, has to keep one and reuse it.
  std::shared_ptr<WindowsVolumeProbe> make_probe(VolumeProbeLimits limits = {}) {
    return std::make_shared<WindowsVolumeProbe>(VolumeSystem::simulated(),
                                                platform::system_process_launcher(), limits,
                                                system_wall_clock_ms);
  }

  // Reads the machine from its file, not from `machine_`. A file or event log that can't be read
  // gives an empty list, the same as no events.
  std::vector<Json> events(const std::string& mode) {
    std::vector<Json> out;
    auto machine = platform::load_simulated_machine(machine_file_);
    if (!machine) return out;
    auto all = platform::read_machine_events(*machine);
    if (!all) return out;
    for (auto& e : *all) {
      if (e.value("mode", "") == mode) out.push_back(e);
    }
    return out;
  }
  std::vector<int> worker_pids() {
    std::vector<int> pids;
    for (auto& e : events("worker")) pids.push_back(e["pid"].get<int>());
    return pids;
  }

  fs::path temp_, machine_file_, root_, local_;
  Json machine_;
  StorageSelection selection_;
};

TEST_F(SimulatedVolumeTest, TheVolumeCheckTellsTheCodesApart) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    // The expected error code; empty means that the check must pass.
    std::string_view code;
  };
  const Case cases[] = {
      {"healthy", [](Json&) {}, ""},
      {"another volume at the root's place",
       [](Json& v) { v["volumeId"] = "\\\\?\\Volume{00000000-0000-0000-0000-000000000001}\\"; },
       STORAGE_WRONG_VOLUME},
      {"another BitLocker identity", [](Json& v) { v["persistentId"] = "{OTHER}"; },
       STORAGE_WRONG_VOLUME},
      {"a network drive", [](Json& v) { v["driveType"] = 4; }, STORAGE_LOCAL_VOLUME_REQUIRED},
      {"exFAT", [](Json& v) { v["fileSystem"] = "exFAT"; }, STORAGE_LOCAL_VOLUME_REQUIRED},
      {"still encrypting", [](Json& v) { v["bitLocker"]["conversion"] = 2; },
       STORAGE_PROTECTION_REQUIRED},
      {"protection off", [](Json& v) { v["bitLocker"]["protection"] = 0; },
       STORAGE_PROTECTION_REQUIRED},
      {"locked", [](Json& v) { v["bitLocker"]["locked"] = true; }, STORAGE_VOLUME_LOCKED},
      {"status needs elevation",
       [](Json& v) { v["bitLocker"]["readableWithoutElevation"] = false; },
       STORAGE_PROBE_APPROVAL_REQUIRED},
      {"not encryptable", [](Json& v) { v["bitLocker"] = nullptr; },
       STORAGE_PROBE_APPROVAL_REQUIRED},
  };
  // A copy, because `volume()` is a reference that the cases write through.
  const Json original = volume();
  for (const auto& c : cases) {
    // Starts each case from the healthy volume, so that changes don't add up; one case replaces
    // the whole `bitLocker` object with null.
    volume() = original;
    c.change(volume());
    save();
    auto storage = load_active_storage(local_, make_probe());
    auto checked = check_active_volume(*storage, true);
    if (c.code.empty()) {
      EXPECT_TRUE(checked) << c.name << ": " << checked.error().code;
    } else {
      // The next line reads the error, which exists only if the check failed. A pass here ends the
      // test, and the cases after it don't run.
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error().code, c.code) << c.name;
    }
  }
}

TEST_F(SimulatedVolumeTest, ScriptLimits) {
  // A script that hangs is killed at the deadline.
  machine_["powershell"]["evidenceDelayMs"] = 5'000;
  save();
  VolumeProbeLimits short_deadline;
  short_deadline.evidence_deadline = 300ms;
  const auto started = std::chrono::steady_clock::now();
  auto timed_out = make_probe(short_deadline)->volume_evidence(root_);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().code, STORAGE_PROBE_TIMEOUT);
  // The script would need 5 seconds, so staying under 4 shows that the probe gave up at its 300 ms
  // deadline instead of waiting for the script.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
  machine_["powershell"].erase("evidenceDelayMs");

  // Output up to 8,192 bytes is read (the padding stays unread by the pipe's
  // size); one byte more is refused.
  const std::size_t line = [&] {
    machine_["powershell"]["evidencePaddingBytes"] = 0;
    // This also writes out the removal of the delay above; with it still in the file, the reads
    // below would be slowed too.
    save();
    // The length of the unpadded output, or 0 if even that is refused, which the assertion below
    // catches before the paddings are computed from it.
    return make_probe()->volume_evidence(root_) ? to_json(evidence()).dump().size() + 2 : 0;
  }();
  ASSERT_GT(line, 0u);
  // If the line took 200 bytes, a padding of 7,992 would make 8,192 and pass, and 7,993 would be
  // refused. 70,000 exceeds the 65,536 bytes a Linux pipe holds by default, so the script can't
  // write it all unless someone reads; the answer must still be the refusal, not a time-out.
  for (auto [padding, accepted] : {std::pair{8'192 - line, true}, std::pair{8'193 - line, false},
                                   std::pair{70'000ul, false}}) {
    machine_["powershell"]["evidencePaddingBytes"] = padding;
    save();
    auto read = make_probe()->volume_evidence(root_);
    EXPECT_EQ(read.has_value(), accepted) << padding;
    if (!accepted) {
      EXPECT_EQ(read.error().code, STORAGE_PROTECTION_UNVERIFIED) << padding;
    }
  }
}

TEST_F(SimulatedVolumeTest, AFailedScriptSetsTheApprovalFlagForEveryVolume) {
  volume()["bitLocker"]["readableWithoutElevation"] = false;
  save();
  auto probe = make_probe();
  EXPECT_EQ(probe->volume_evidence(root_).error().code, STORAGE_PROBE_APPROVAL_REQUIRED);
  EXPECT_EQ(probe->volume_evidence(root_).error().code, STORAGE_PROBE_APPROVAL_REQUIRED);
  // Two calls but one script run: the second answer came from what the probe remembered.
  EXPECT_EQ(events("evidence").size(), 1u);
  EXPECT_EQ(probe->volume_id("relative").error().code, STORAGE_LOCAL_VOLUME_REQUIRED);
  // The path is judged before the remembered failure, and the code differs from the one
  // `volume_id` gives for the same path.
  EXPECT_EQ(probe->volume_evidence("relative").error().code, STORAGE_PATH_INVALID);
  EXPECT_EQ(probe->volume_id("/nowhere-mounted").error().code, STORAGE_VOLUME_UNAVAILABLE);
}

TEST_F(SimulatedVolumeTest, ElevatedProbeEndToEnd) {
  volume()["bitLocker"]["readableWithoutElevation"] = false;
  save();
  // The storage and the test share this probe, so a proof obtained by approving through `storage`
  // can be looked up here.
  auto probe = make_probe();
  auto storage = load_active_storage(local_, probe);

  // Approved: the volume check is answered from the proofs; no script runs.
  ASSERT_TRUE(approve_volume_probe(*storage, root_));
  auto checked = check_active_volume(*storage, true);
  EXPECT_TRUE(checked) << checked.error().code;
  // Without elevation the script can't read the status, so the check above could pass only with
  // the proof.
  EXPECT_EQ(events("evidence").size(), 0u);
  EXPECT_EQ(events("launcher").size(), 1u);
  // Guards the `front()` calls below, which need a worker in the list.
  ASSERT_EQ(worker_pids().size(), 1u);
  // The shell started the worker elevated, behind the consent prompt.
  EXPECT_EQ(events("worker").front()["elevated"], true);
  // A second approval while a fresh proof is held starts nothing.
  ASSERT_TRUE(approve_volume_probe(*storage, root_));
  EXPECT_EQ(events("launcher").size(), 1u);

  // The worker is killed: its proof is dropped and the script path runs again.
  ::kill(worker_pids().front(), SIGKILL);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The probe notices the lost worker only some time after the kill, so the test polls for up to
  // 10 seconds.
  while (latest_volume_proof(*probe, kVolumeELower) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(latest_volume_proof(*probe, kVolumeELower).error().code, STORAGE_PROTECTION_UNVERIFIED);
  EXPECT_EQ(probe->volume_evidence(root_).error().code, STORAGE_PROBE_APPROVAL_REQUIRED);
  // The count rises from 0 to 1: with the proof gone, the probe ran the script, which failed for
  // lack of elevation.
  EXPECT_EQ(events("evidence").size(), 1u);
}

TEST_F(SimulatedVolumeTest, RefusedElevation) {
  machine_["elevation"]["consent"] = "refuse";
  volume()["bitLocker"]["readableWithoutElevation"] = false;
  save();
  auto probe = make_probe();
  auto storage = load_active_storage(local_, probe);
  auto approved = approve_volume_probe(*storage, root_);
  ASSERT_FALSE(approved);
  EXPECT_EQ(approved.error().code, STORAGE_PROBE_APPROVAL_CANCELLED);
  EXPECT_TRUE(worker_pids().empty());
  // A proof that never came gives the same code as one that was dropped.
  EXPECT_EQ(latest_volume_proof(*probe, kVolumeELower).error().code, STORAGE_PROTECTION_UNVERIFIED);
  auto relative = approve_volume_probe(*storage, "relative/folder");
  EXPECT_EQ(relative.error().code, STORAGE_PATH_INVALID);
  // Still the one launch of the refused attempt: the relative path was turned down before anything
  // was started.
  EXPECT_EQ(events("launcher").size(), 1u);
}

}  // namespace
}  // namespace qv::storage
