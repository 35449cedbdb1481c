// Stand-in for the Windows shell's explorer.exe: it opens nothing and records
// the arguments it was started with in the simulated machine's event log, so a
// test can see which settings page the program asked for.
#include <cstdio>
#include <string>

#include "platform/simulated_machine.h"

int main(int argc, char** argv) {
  auto machine = qv::platform::current_simulated_machine();
  if (!machine) {
    std::fprintf(stderr, "explorer.exe: %s\n", machine.error().detail.c_str());
    return 1;
  }
  qv::common::Json arguments = qv::common::Json::array();
  for (int i = 1; i < argc; ++i) arguments.push_back(std::string(argv[i]));
  auto logged = qv::platform::append_machine_event(
      *machine, {{"source", "explorer.exe"}, {"arguments", std::move(arguments)}});
  if (!logged) {
    std::fprintf(stderr, "explorer.exe: %s\n", logged.error().detail.c_str());
    return 1;
  }
  return 0;
}
