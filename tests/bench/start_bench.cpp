// The demo program's start in the real desktop host, from outside: the time
// from starting the process to the page of "main" announcing
// "quorvane:app-ready", and to its first usable screen drawn (qv-start-probe),
// against its floor, a bare WebKitGTK
// window loading the same web/dist/client bytes over a custom scheme to its
// load's end (qv-bare-webview). First start: fresh data folders (the one-time
// cache recovery reloads the page once). Repeat start: data folders that one
// earlier start has used. The command round trip: `app_build_info` invoked
// from page script 2,000 times one after another, against the bare WebKitGTK
// script-message round trip.
//
// Every process runs on one Xvfb display of this benchmark, with its own home,
// data, cache and runtime folders and free ports. A start whose port another
// process took before the program bound it is ended and made again on other
// ports, from its folders as they were before it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/json_lines.h"
#include "support/ports.h"
#include "support/xvfb.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRoundTrips = 2000;
constexpr auto kLineLimit = std::chrono::seconds(90);

// A child in a process group of its own with its standard output on a pipe
// (and its standard error in `errors` when given).
struct Child {
  pid_t pid = -1;
  int out = -1;
  std::string buffered;

  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
        const fs::path& errors = {}) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      if (!env.contains(entry.substr(0, entry.find('=')))) environment.push_back(entry);
    }
    for (const auto& [key, value] : env) environment.push_back(key + "=" + value);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    if (!errors.empty()) {
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    const int rc = ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(pipe_fds[1]);
    out = pipe_fds[0];
    if (rc != 0) {
      pid = -1;
      throw std::runtime_error(argv[0] + ": " + std::strerror(rc));
    }
  }
  Child(const Child&) = delete;
  ~Child() { end(); }

  // The next line of its output, or nothing when it ends, the limit passes or
  // `stop` (asked while it waits) says so.
  std::optional<std::string> line(const std::function<bool()>& stop = {}) {
    const auto deadline = Clock::now() + kLineLimit;
    for (;;) {
      if (auto nl = buffered.find('\n'); nl != std::string::npos) {
        std::string text = buffered.substr(0, nl);
        buffered.erase(0, nl + 1);
        return text;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0 || (stop && stop())) return std::nullopt;
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100))) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(out, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffered.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Waits for it to end by itself for a while, then ends its whole group.
  void end() {
    if (pid > 0) {
      const auto deadline = Clock::now() + std::chrono::seconds(10);
      int status = 0;
      while (::waitpid(pid, &status, WNOHANG) == 0 && Clock::now() < deadline) {
        ::usleep(20000);
      }
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      pid = -1;
    }
    if (out >= 0) ::close(out);
    out = -1;
  }
};

// One Xvfb for the whole run.
struct Display {
  static const std::string& name() {
    const std::string& display = qv::testing::Xvfb::name();
    if (display.empty())
      throw std::runtime_error("Xvfb did not start (scripts/setup installs xvfb)");
    return display;
  }
};

// Copies the folders, files and links of `from` into `to` (sockets and pipes a
// program left are not its data).
void copy_tree(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const auto& entry : fs::directory_iterator(from)) {
    const auto target = to / entry.path().filename();
    if (entry.is_symlink()) {
      fs::copy_symlink(entry.path(), target);
    } else if (entry.is_directory()) {
      copy_tree(entry.path(), target);
    } else if (entry.is_regular_file()) {
      fs::copy_file(entry.path(), target);
    }
  }
}

constexpr const char* kRunFolders[] = {"home", "data", "runtime"};

// Home, data, cache and runtime folders of one run.
struct Folders {
  fs::path root;
  explicit Folders(const std::string& tag) {
    root = fs::temp_directory_path() / ("qv-start-bench-" + std::to_string(::getpid()) + "-" + tag);
    fs::remove_all(root);
    for (const char* sub : kRunFolders) fs::create_directories(root / sub);
    ::chmod((root / "runtime").c_str(), 0700);
  }
  // Keeps a copy of the folders as they are now, for restore().
  void keep() const {
    fs::remove_all(root / "kept");
    for (const char* sub : kRunFolders) copy_tree(root / sub, root / "kept" / sub);
  }
  // The folders as keep() found them.
  void restore() const {
    for (const char* sub : kRunFolders) {
      fs::remove_all(root / sub);
      copy_tree(root / "kept" / sub, root / sub);
    }
    ::chmod((root / "runtime").c_str(), 0700);
  }
  ~Folders() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  std::map<std::string, std::string> env() const {
    return {{"DISPLAY", Display::name()},
            {"HOME", (root / "home").string()},
            {"XDG_DATA_HOME", (root / "home/.local/share").string()},
            {"XDG_CACHE_HOME", (root / "home/.cache").string()},
            {"XDG_CONFIG_HOME", (root / "home/.config").string()},
            {"XDG_RUNTIME_DIR", (root / "runtime").string()},
            {"NO_AT_BRIDGE", "1"}};
  }
};

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Starts the program (qv-start-probe) in `folders` on ports picked free; the
// seconds until the line starting with `wanted`, and that line.
std::pair<double, std::string> program_run(const Folders& folders, int loads, int round_trips,
                                           std::string_view wanted) {
  const fs::path errors = folders.root / "program-errors.txt";
  const fs::path record = folders.root / "hub-record.jsonl";
  folders.keep();
  int attempt = 0;
  auto run = qv::test::on_free_ports(
      3,
      [&](const std::vector<std::uint16_t>& ports)
          -> std::expected<std::pair<double, std::string>, qv::test::PortTaken> {
        if (attempt++ > 0) folders.restore();
        fs::remove(record);
        auto env = folders.env();
        env["QV_STANDIN_RPC_PORT"] = std::to_string(ports[1]);
        env["QV_STANDIN_PAIRING_PORT"] = std::to_string(ports[2]);
        env["QV_STANDIN_RECORD"] = record.string();
        std::vector<std::string> argv{QV_BINARY_DIR "/bin/qv-start-probe",
                                      (folders.root / "data").string(),
                                      std::to_string(ports[0]),
                                      std::to_string(ports[1]),
                                      std::to_string(ports[2]),
                                      std::to_string(loads)};
        if (round_trips > 0) argv.push_back(std::to_string(round_trips));
        std::optional<qv::test::PortTaken> taken;
        const auto start = Clock::now();
        Child child(argv, env, errors);
        // What the program wrote to its standard error (its trace) follows the run's.
        const auto show_errors = [&] {
          child.end();
          std::cerr << file_text(errors);
        };
        const auto port_taken = [&] {
          return (taken = qv::test::program_port_taken(file_text(errors), ports[0], record,
                                                       ports[1], ports[2]))
              .has_value();
        };
        while (auto line = child.line(port_taken)) {
          if (line->starts_with(wanted)) {
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            show_errors();
            // The hub may have found its port taken while the line was on its way.
            if (port_taken()) return std::unexpected(*taken);
            return std::pair{seconds, *line};
          }
        }
        show_errors();
        if (taken) return std::unexpected(*taken);
        throw std::runtime_error("qv-start-probe gave no \"" + std::string(wanted) + "\" line");
      });
  if (!run) throw std::runtime_error(run.error());
  return *run;
}

std::pair<double, std::string> floor_run(const Folders& folders, const std::string& mode,
                                         const std::string& argument, std::string_view wanted) {
  const std::vector<std::string> argv{QV_BINARY_DIR "/bench/qv-bare-webview", mode, argument,
                                      (folders.root / "data").string()};
  const auto start = Clock::now();
  Child child(argv, folders.env());
  while (auto line = child.line()) {
    if (line->starts_with(wanted)) {
      return {std::chrono::duration<double>(Clock::now() - start).count(), *line};
    }
  }
  throw std::runtime_error("qv-bare-webview gave no \"" + std::string(wanted) + "\" line");
}

const std::string kDist = QV_SOURCE_DIR "/web/dist/client";

template <typename Run>
void timed(benchmark::State& state, Run run) {
  try {
    for (auto _ : state) state.SetIterationTime(run());
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

// A start in folders that one earlier, uncounted start has used (`warm`),
// then the counted one (`measure`); both are given the folders.
template <typename Warm, typename Measure>
void after_a_start(benchmark::State& state, const std::string& tag, Warm warm, Measure measure) {
  Folders folders(tag);
  try {
    warm(folders);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    for (auto _ : state) {
    }
    return;
  }
  timed(state, [&] { return measure(folders); });
}

// The program's first start to `wanted`, which a repeat start follows.
auto program_start(std::string_view wanted) {
  return [wanted](const Folders& folders) { return program_run(folders, 2, 0, wanted).first; };
}
auto program_repeat(std::string_view wanted) {
  return [wanted](const Folders& folders) { return program_run(folders, 1, 0, wanted).first; };
}
double floor_start(const Folders& folders) {
  return floor_run(folders, "load", kDist, "ready").first;
}

void BM_FirstStart(benchmark::State& state) {
  timed(state, [] { return program_start("ready")(Folders("first")); });
  state.counters["goal"] = 1.4;
}
BENCHMARK(BM_FirstStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FirstStart_Floor(benchmark::State& state) {
  timed(state, [] { return floor_start(Folders("first-floor")); });
}
BENCHMARK(BM_FirstStart_Floor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RepeatStart(benchmark::State& state) {
  after_a_start(state, "repeat", program_start("ready"), program_repeat("ready"));
  state.counters["goal"] = 1.2;
}
BENCHMARK(BM_RepeatStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RepeatStart_Floor(benchmark::State& state) {
  after_a_start(state, "repeat-floor", floor_start, floor_start);
}
BENCHMARK(BM_RepeatStart_Floor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The same starts to the first usable screen drawn: the sign-in screen with
// the staff to choose from (read from the hub the program launches) or the
// signed-in page. The floor is the bare window's, as for the ready event.
void BM_FirstUsable(benchmark::State& state) {
  timed(state, [] { return program_start("usable")(Folders("first-usable")); });
  state.counters["goal"] = 1.3;
}
BENCHMARK(BM_FirstUsable)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FirstUsable_Floor(benchmark::State& state) {
  timed(state, [] { return floor_start(Folders("first-usable-floor")); });
}
BENCHMARK(BM_FirstUsable_Floor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RepeatUsable(benchmark::State& state) {
  after_a_start(state, "repeat-usable", program_start("usable"), program_repeat("usable"));
  state.counters["goal"] = 1.2;
}
BENCHMARK(BM_RepeatUsable)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RepeatUsable_Floor(benchmark::State& state) {
  after_a_start(state, "repeat-usable-floor", floor_start, floor_start);
}
BENCHMARK(BM_RepeatUsable_Floor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The time of one call, as the page measured it.
double micros_of(const std::string& line) {
  return std::stod(line.substr(line.find(' ') + 1)) * 1e-6;
}

void BM_CommandRoundTrip(benchmark::State& state) {
  // The first start's recovery is past before the calls are counted.
  after_a_start(state, "roundtrip", program_start("ready"), [](const Folders& folders) {
    return micros_of(program_run(folders, 1, kRoundTrips, "roundtrip").second);
  });
  state.SetLabel("app_build_info, 2,000 calls from page script");
  state.counters["goal"] = 1.15;
}
BENCHMARK(BM_CommandRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1);

void BM_CommandRoundTrip_Floor(benchmark::State& state) {
  Folders folders("roundtrip-floor");
  timed(state, [&] {
    return micros_of(
        floor_run(folders, "roundtrip", std::to_string(kRoundTrips), "roundtrip").second);
  });
}
BENCHMARK(BM_CommandRoundTrip_Floor)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
