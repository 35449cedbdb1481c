// The program's start-up on the host qv-invoke gives it: the demo channel's
// configured program, the folders of the driver's options, no event loop.
#include "app_entry.h"

#include <filesystem>
#include <sstream>

#include "app/lib.h"

namespace qv::app {

Result<std::shared_ptr<framework::App>> build_application(std::unique_ptr<framework::Host> host,
                                                          const BuildOptions& options) {
  StartOptions start_options;
  start_options.args = options.args;
  std::error_code ec;
  start_options.working_dir = std::filesystem::current_path(ec);
  start_options.resource_dir = options.resource_dir;
  start_options.local_data_dir = options.local_data_dir;
  start_options.ports.demo_hub = options.demo_hub_port;
  start_options.ports.hub_rpc = options.hub_rpc_port;
  start_options.ports.hub_pairing = options.hub_pairing_port;
  if (options.startup_input_fd)
    start_options.install_startup_streams.input = *options.startup_input_fd;
  if (options.startup_output_fd) {
    start_options.install_startup_streams.output = *options.startup_output_fd;
  }
  std::ostringstream out;
  std::ostringstream err;
  start_options.out = &out;
  start_options.err = &err;

  // The start-up asks for one host for the application; a box shown before
  // it (a refused helper mode) gets none and goes to the error text only.
  auto factory = [&host]() -> std::unique_ptr<framework::Host> { return std::move(host); };
  auto started = start(configured_program(), factory, start_options);
  if (auto* code = std::get_if<int>(&started)) {
    if (options.exit_code != nullptr) *options.exit_code = *code;
    return fail("APP_EXITED", "the start-up ended with exit code " + std::to_string(*code) +
                                  (out.str().empty() ? "" : "; output: " + out.str()) +
                                  (err.str().empty() ? "" : "; errors: " + err.str()));
  }
  return std::get<std::shared_ptr<framework::App>>(started);
}

}  // namespace qv::app
