// The program's entry: the start-up of the channel this executable was built for.
#include <filesystem>

#include "app/lib.h"
#include "framework/desktop_host.h"

int main(int argc, char** argv) {
  qv::app::StartOptions options;
  options.args.assign(argv + 1, argv + argc);
  std::error_code ec;
  options.working_dir = std::filesystem::current_path(ec);
  return qv::app::run(qv::app::configured_program(), qv::framework::make_desktop_host,
                      std::move(options));
}
