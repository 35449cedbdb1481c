// The program's entry: the start-up of the channel this executable was built for.
#include <filesystem>

#include "app/lib.h"
#include "framework/desktop_host.h"
#include "platform/known_folders.h"

int main(int argc, char** argv) {
  qv::app::StartOptions options;
  options.args.assign(argv + 1, argv + argc);
  options.working_dir = qv::platform::working_folder().value_or(std::filesystem::path());
  return qv::app::run(qv::app::configured_program(), qv::framework::make_desktop_host,
                      std::move(options));
}
