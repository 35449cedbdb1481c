// The program's entry: the start-up of the channel this executable was built for.
#include <unistd.h>

#include <filesystem>

#include "app/lib.h"
#if __has_include("framework/desktop_host.h")
#include "framework/desktop_host.h"
#define QV_HOST qv::framework::make_desktop_host
#else
#include "framework/headless/headless_host.h"
#define QV_HOST [] { return std::unique_ptr<qv::framework::Host>(new qv::framework::HeadlessHost); }
#endif

int main(int argc, char** argv) {
  qv::app::StartOptions options;
  options.args.assign(argv + 1, argv + argc);
  std::error_code ec;
  options.working_dir = std::filesystem::current_path(ec);
  return qv::app::run(qv::app::configured_program(), QV_HOST, std::move(options));
}
