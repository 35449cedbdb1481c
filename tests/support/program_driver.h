// Runs qv-invoke on the real program (demo channel) in a temporary data
// folder: all input lines are written at once, the output lines are parsed
// once the driver has exited.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <expected>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json_lines.h"
#include "support/ports.h"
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

namespace detail {

// One run of the driver (see run_program).
inline ProgramRun run_program_once(const std::filesystem::path& data_dir,
                                   const std::vector<nlohmann::json>& input,
                                   const std::vector<std::string>& env,
                                   const std::vector<std::string>& program_args,
                                   const std::vector<std::string>& driver_args,
                                   const std::filesystem::path& driver) {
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

// The value of "NAME=value" in `env` for `name`, if given.
inline std::optional<std::string> env_value(const std::vector<std::string>& env,
                                            std::string_view name) {
  for (const auto& e : env) {
    if (e.size() > name.size() && e.starts_with(name) && e[name.size()] == '=') {
      return e.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

}  // namespace detail

// Runs the driver with `input` on standard input; `env` entries are added to
// the environment ("NAME=value"); `driver_args` go to the driver before the
// program's command line; `driver` replaces the built driver (a copy of it).
// The hub service's RPC and pairing ports are picked here (unless `env` or
// --fixed-ports sets them): when the stand-in hub records that one was taken
// before it bound it, the run starts again on other ports, from the data
// folder as it was before the first run; a failure names each taken port.
inline ProgramRun run_program(const std::filesystem::path& data_dir,
                              const std::vector<nlohmann::json>& input,
                              const std::vector<std::string>& env = {},
                              const std::vector<std::string>& program_args = {},
                              const std::vector<std::string>& driver_args = {},
                              std::filesystem::path driver = {}) {
  if (driver.empty()) driver = std::filesystem::path(QV_BIN_DIR) / "qv-invoke";
  const bool fixed = detail::env_value(env, "QV_STANDIN_RPC_PORT") ||
                     std::ranges::find(driver_args, "--fixed-ports") != driver_args.end();
  if (fixed)
    return detail::run_program_once(data_dir, input, env, program_args, driver_args, driver);
  std::vector<std::string> base_env = env;
  std::filesystem::path record;
  if (auto given = detail::env_value(env, "QV_STANDIN_RECORD")) {
    record = *given;
  } else {
    record = data_dir / "qv-invoke-hub.jsonl";
    base_env.push_back("QV_STANDIN_RECORD=" + record.string());
  }
  TempFolder before("program-run-before");
  copy_folder_over(data_dir, before.path());
  int attempt = 0;
  auto started = on_free_ports(2, [&](const std::vector<std::uint16_t>& ports) {
    if (attempt++ > 0) copy_folder_over(before.path(), data_dir);
    std::vector<std::string> run_env{"QV_STANDIN_RPC_PORT=" + std::to_string(ports[0])};
    if (!detail::env_value(env, "QV_STANDIN_PAIRING_PORT")) {
      run_env.push_back("QV_STANDIN_PAIRING_PORT=" + std::to_string(ports[1]));
    }
    run_env.insert(run_env.end(), base_env.begin(), base_env.end());
    auto run =
        detail::run_program_once(data_dir, input, run_env, program_args, driver_args, driver);
    if (auto taken =
            standin_port_taken(record, {{"hub RPC", ports[0]}, {"hub pairing", ports[1]}})) {
      return std::expected<ProgramRun, PortTaken>(std::unexpected(*taken));
    }
    return std::expected<ProgramRun, PortTaken>(std::move(run));
  });
  if (!started) {
    ADD_FAILURE() << started.error();
    return {};
  }
  return std::move(*started);
}

}  // namespace qv::test
