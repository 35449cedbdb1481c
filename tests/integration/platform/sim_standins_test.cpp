/*
 * Launches the simulated explorer.exe as a real child process and checks that it leaves exactly
 * one entry in the machine's event log. The test writes a machine description, loads it, passes
 * its path to the child through QV_SIMULATED_MACHINE, and reads the events back once the child has
 * ended.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/process.h"
#include "platform/simulated_machine.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(SimulatedExplorer, RecordsItsArgumentsInTheEventLog) {
  std::string pattern = (fs::temp_directory_path() / "qv-sim-XXXXXX").string();
  // mkdtemp fills in the XXXXXX inside the string it is given, so it needs writable memory and not
  // a literal.
  fs::path folder = ::mkdtemp(pattern.data());
  // The machine names the built Windows folder, so explorer.exe is found the
  // way the program finds it.
  const fs::path windows = fs::path(QV_BIN_DIR) / "sim" / "windows";
  common::Json doc = {{"schema", "QV-SIMULATED-MACHINE-1"},
                      {"windowsFolder", windows.string()},
                      {"eventLog", "events.jsonl"}};
  // The stream is a temporary, so the file is complete and closed before it is loaded.
  std::ofstream(folder / "machine.json") << doc.dump();
  auto machine = load_simulated_machine(folder / "machine.json");
  ASSERT_TRUE(machine.has_value()) << machine.error().detail;

  LaunchSpec spec;
  spec.program = machine->windows_folder() / "explorer.exe";
  spec.arguments = {"ms-settings:network-wifi"};
  spec.environment = {{"QV_SIMULATED_MACHINE", (folder / "machine.json").string()}};
  spec.stderr_target = OutputTarget::capture(4096);
  auto run = run_with_time_limit(system_process_launcher(), spec, {.time_limit = 20s});
  ASSERT_TRUE(run.has_value());
  EXPECT_TRUE(run->status.success()) << run->stderr_output.bytes;

  auto events = read_machine_events(*machine);
  ASSERT_TRUE(events.has_value());
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ((*events)[0]["source"], "explorer.exe");
  EXPECT_EQ((*events)[0]["arguments"], common::Json::array({"ms-settings:network-wifi"}));
  fs::remove_all(folder);
}

}  // namespace
}  // namespace qv::platform
