// Runs qv-invoke on the real program (demo channel) in a temporary data
// folder: all input lines are written at once, the output lines are parsed
// once the driver has exited.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace qv::test {

struct ProgramRun {
  int code = -1;
  std::vector<nlohmann::json> lines;

  std::vector<nlohmann::json> answers() const {
    std::vector<nlohmann::json> out;
    for (const auto& l : lines) {
      if (l.contains("resolved") || l.contains("rejected")) out.push_back(l);
    }
    return out;
  }
  std::vector<nlohmann::json> records(std::string_view kind) const {
    std::vector<nlohmann::json> out;
    for (const auto& l : lines) {
      if (l.contains("record") && l["record"].value("kind", "") == kind) {
        out.push_back(l["record"]);
      }
    }
    return out;
  }
  std::string dump() const { return nlohmann::json(lines).dump(1); }
};

// Runs the driver with `input` on standard input; `env` entries are added to
// the environment ("NAME=value"); `driver_args` go to the driver before the
// program's command line; `driver` replaces the built driver (a copy of it).
inline ProgramRun run_program(const std::filesystem::path& data_dir,
                              const std::vector<nlohmann::json>& input,
                              const std::vector<std::string>& env = {},
                              const std::vector<std::string>& program_args = {},
                              const std::vector<std::string>& driver_args = {},
                              std::filesystem::path driver = {}) {
  if (driver.empty()) driver = std::filesystem::path(QV_BIN_DIR) / "qv-invoke";
  const std::filesystem::path in_file = data_dir / "qv-invoke.in";
  const std::filesystem::path out_file = data_dir / "qv-invoke.out";
  {
    std::ofstream in(in_file);
    for (const auto& line : input) in << line.dump() << '\n';
  }
  std::vector<std::string> args{driver.string(), "--data-dir", (data_dir / "local").string()};
  args.insert(args.end(), driver_args.begin(), driver_args.end());
  args.push_back("--");
  args.insert(args.end(), program_args.begin(), program_args.end());
  const pid_t pid = ::fork();
  if (pid == 0) {
    int in = ::open(in_file.c_str(), O_RDONLY);
    int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::setenv("HOME", data_dir.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (data_dir / "xdg").c_str(), 1);
    for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ProgramRun run;
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream out(out_file);
  for (std::string line; std::getline(out, line);) {
    try {
      run.lines.push_back(nlohmann::json::parse(line));
    } catch (const nlohmann::json::exception&) {
      ADD_FAILURE() << "not a JSON line: " << line;
    }
  }
  return run;
}

}  // namespace qv::test
