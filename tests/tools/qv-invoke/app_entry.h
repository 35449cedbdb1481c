// How qv-invoke builds the program in the headless host: the program's own
// start-up (`qv::app::build_application`) registers everything `app::run`
// registers, on the host it is given, without running the event loop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "framework/app.h"
#include "framework/host.h"

namespace qv::app {

struct BuildOptions {
  std::vector<std::string> args;  // command line after the program path
  std::optional<std::filesystem::path> local_data_dir;
  std::optional<std::filesystem::path> resource_dir;
  // Ports of the demo hub and of the hub service's desktop RPC and pairing
  // service; unset: the program's fixed ports.
  std::optional<std::uint16_t> demo_hub_port;
  std::optional<std::uint16_t> hub_rpc_port;
  std::optional<std::uint16_t> hub_pairing_port;
  // Open descriptors the install-startup observe mode reads its envelope from
  // and writes its Ready to; unset: the process's standard streams (which the
  // driver itself uses).
  std::optional<int> startup_input_fd;
  std::optional<int> startup_output_fd;
  // Set to the exit code when the start-up ended the program (a helper mode).
  int* exit_code = nullptr;
};

Result<std::shared_ptr<framework::App>> build_application(std::unique_ptr<framework::Host> host,
                                                          const BuildOptions& options);

}  // namespace qv::app

namespace qv::invoke_tool {

// The driver's own test application: a few commands, a tray, a close handler
// and hooks, so the driver itself can be tested.
std::shared_ptr<framework::App> build_test_application(std::unique_ptr<framework::Host> host,
                                                       const std::string& identifier,
                                                       const app::BuildOptions& options);

}  // namespace qv::invoke_tool
