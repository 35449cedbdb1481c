// qv-invoke on the real program (demo channel) as a live child: the test
// writes input lines one at a time and reads the output lines as they come,
// so it can answer with what the program announced (a request id).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "support/json_lines.h"
#include "support/load_scale.h"
#include "support/ports.h"
#include "support/temp_folder.h"

namespace qv::shell::testing {

// What a program does with its hub at its start.
enum class HubAtStart {
  listens,  // it launches the hub: the start is handed over once the hub listens
  none,     // it launches none (its storage is not ready, or a recovery trial
            // waits for the client's check): handed over at once
};

class LiveProgram {
 public:
  using Json = nlohmann::json;

  // Starts qv-invoke with the local data folder under `folder`; `env` adds
  // environment variables (QV_STANDIN_* for the stand-in hub), `options` more
  // options of the driver. The hub service's RPC and pairing ports are picked
  // here (unless `env` or --fixed-ports sets them) and the start is handed over
  // once the stand-in hub listens on them, or the hub or the program has ended:
  // when the hub records that one was taken before it bound it, that start is
  // ended and the program starts again on other ports, from `folder` as it was
  // before; a start that never gets free ports throws, naming each taken one.
  LiveProgram(const std::filesystem::path& folder, std::vector<platform::EnvironmentEdit> env = {},
              const std::vector<std::string>& options = {}, HubAtStart hub = HubAtStart::listens) {
    const auto given = [&](std::string_view name) {
      return std::ranges::any_of(env, [&](const auto& e) { return e.name == name; });
    };
    if (hub == HubAtStart::none || given("QV_STANDIN_RPC_PORT") ||
        std::ranges::find(options, "--fixed-ports") != options.end()) {
      launch(folder, env, options);
      return;
    }
    std::filesystem::path record = folder / "qv-invoke-hub.jsonl";
    if (auto found = std::ranges::find(env, "QV_STANDIN_RECORD", &platform::EnvironmentEdit::name);
        found != env.end() && found->value) {
      record = *found->value;
    } else {
      env.push_back({"QV_STANDIN_RECORD", record.string()});
    }
    const bool pairing_given = given("QV_STANDIN_PAIRING_PORT");
    test::TempFolder before("live-program-before");
    test::copy_folder_over(folder, before.path());
    int attempt = 0;
    auto started = test::on_free_ports(2, [&](const std::vector<std::uint16_t>& ports) {
      if (attempt++ > 0) test::copy_folder_over(before.path(), folder);
      auto run_env = env;
      run_env.push_back({"QV_STANDIN_RPC_PORT", std::to_string(ports[0])});
      if (!pairing_given) run_env.push_back({"QV_STANDIN_PAIRING_PORT", std::to_string(ports[1])});
      const std::size_t earlier = test::read_json_lines(record).size();
      launch(folder, run_env, options);
      auto taken = hub_started(record, earlier, {{"hub RPC", ports[0]}, {"hub pairing", ports[1]}});
      if (taken) {
        end_start(record, earlier);
        taken_ports_.push_back(taken->text());
      }
      return taken ? std::expected<bool, test::PortTaken>(std::unexpected(*taken))
                   : std::expected<bool, test::PortTaken>(true);
    });
    if (!started) throw std::runtime_error(started.error());
  }
  ~LiveProgram() { stop(); }

  void send(const Json& line) { (void)child_->write_stdin(line.dump() + "\n"); }

  // The first output line not yet waited for that satisfies `match` (lines
  // are taken in the order they came); nothing after `limit`.
  std::optional<Json> wait_for(const std::function<bool(const Json&)>& match,
                               std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto index = wait_index(match, limit);
    if (!index) return std::nullopt;
    std::lock_guard lock(mutex_);
    return lines_[*index];
  }

  // Sends one invocation and waits for its answer.
  Json invoke(const std::string& window, const std::string& command, Json args = Json::object()) {
    send(Json{{"window", window}, {"command", command}, {"args", std::move(args)}});
    auto answer = wait_for(untagged_answer);
    return answer.value_or(Json{{"missing", command}});
  }
  // The same, answering the answer line as the driver wrote it (empty when
  // none came).
  std::string invoke_text(const std::string& window, const std::string& command,
                          Json args = Json::object()) {
    send(Json{{"window", window}, {"command", command}, {"args", std::move(args)}});
    auto index = wait_index(untagged_answer, std::chrono::seconds(30));
    if (!index) return "";
    std::lock_guard lock(mutex_);
    return texts_[*index];
  }
  // Sends one invocation without waiting for it (its answer: `tagged_answer`).
  void invoke_tagged(const std::string& tag, const std::string& window, const std::string& command,
                     Json args = Json::object()) {
    send(Json{{"window", window}, {"command", command}, {"args", std::move(args)}, {"tag", tag}});
  }
  // The answer of the tagged invocation, without its tag.
  Json tagged_answer(const std::string& tag,
                     std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    auto answer = wait_for([&](const Json& l) { return l.value("tag", Json()) == tag; }, limit);
    if (!answer) return Json{{"missing", tag}};
    answer->erase("tag");
    return *answer;
  }
  void control(Json line) {
    send(line);
    auto done = wait_for([](const Json& l) { return l.contains("control"); });
    EXPECT_TRUE(done && done->value("ok", false))
        << (done ? done->dump() : "no answer") << " to " << line.dump();
  }

  // The next record of `kind` (optionally also matching `more`).
  std::optional<Json> record(std::string_view kind,
                             const std::function<bool(const Json&)>& more = {}) {
    auto line = wait_for([&](const Json& l) {
      return l.contains("record") && l["record"].value("kind", "") == kind &&
             (!more || more(l["record"]));
    });
    if (!line) return std::nullopt;
    return (*line)["record"];
  }
  // The next event sent under `name`.
  std::optional<Json> event(std::string_view name) {
    return record("event", [&](const Json& r) { return r.value("event", "") == name; });
  }

  // Closes the input and waits for the exit code (killed after `limit`).
  int finish(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    child_->close_stdin();
    return wait_exit(limit);
  }
  int wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto status = child_->wait_for(limit);
    if (!status || !*status) {
      (void)child_->kill();
      (void)child_->wait();
      return -1;
    }
    return (*status)->code_or_signal();
  }

  std::vector<Json> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::string dump() { return Json(lines()).dump(1); }
  int pid() const { return child_->pid(); }
  // The ports found taken by the starts before this one.
  const std::vector<std::string>& taken_ports() const { return taken_ports_; }

 private:
  static bool untagged_answer(const Json& line) {
    return !line.contains("tag") && (line.contains("resolved") || line.contains("rejected"));
  }

  void launch(const std::filesystem::path& folder,
              const std::vector<platform::EnvironmentEdit>& env,
              const std::vector<std::string>& options) {
    platform::LaunchSpec spec;
    spec.program = std::filesystem::path(QV_BIN_DIR) / "qv-invoke";
    spec.arguments = {"--data-dir", (folder / "local").string()};
    spec.arguments.insert(spec.arguments.end(), options.begin(), options.end());
    spec.environment = {{"HOME", folder.string()}, {"XDG_DATA_HOME", (folder / "xdg").string()}};
    spec.environment.insert(spec.environment.end(), env.begin(), env.end());
    spec.stdin_source = platform::InputSource::pipe;
    spec.stdout_target = platform::OutputTarget::pipe();
    spec.stderr_target = platform::OutputTarget::to_file(folder / "qv-invoke.err");
    auto child = platform::system_process_launcher().start(spec);
    if (!child) throw std::runtime_error(child.error().detail);
    child_ = std::move(*child);
    out_ = child_->take_stdout();
    reader_ = std::thread([this] { read_lines(); });
  }

  void stop() {
    if (child_) {
      (void)child_->kill();
      (void)child_->wait();
    }
    if (reader_.joinable()) reader_.join();
  }

  // Waits until the stand-in hub's `record` (after its first `earlier`
  // entries) shows the hub listening on `ports`, or the hub or the program
  // ended; PortTaken when the hub found one of them in use first.
  std::optional<test::PortTaken> hub_started(
      const std::filesystem::path& record, std::size_t earlier,
      const std::vector<std::pair<std::string, std::uint16_t>>& ports) {
    const auto limit = test::scaled_limit(std::chrono::seconds(60));
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto seen = test::standin_hub_start(record, earlier, ports);
      if (!seen) return seen.error();
      if (*seen) return std::nullopt;
      {
        std::lock_guard lock(mutex_);
        if (ended_) return std::nullopt;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        stop();
        throw std::runtime_error(
            "waited " + std::to_string(limit.count()) + " s (" + test::load_note() +
            ") for the program's hub on 127.0.0.1:" + std::to_string(ports[0].second) +
            ", or the end of the hub or of the program; output: " + dump());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // Ends a start that found a port taken: the program's orderly end, which
  // stops its hub, then the end of every hub it launched into `record`; what
  // it printed is dropped.
  void end_start(const std::filesystem::path& record, std::size_t earlier) {
    child_->close_stdin();
    const auto limit = test::scaled_limit(std::chrono::seconds(30));
    if (auto status = child_->wait_for(limit); !status || !*status) stop();
    if (reader_.joinable()) reader_.join();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!test::standin_hubs_ended(record, earlier) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    child_.reset();
    std::lock_guard lock(mutex_);
    lines_.clear();
    texts_.clear();
    taken_.clear();
    ended_ = false;
  }

  std::optional<std::size_t> wait_index(const std::function<bool(const Json&)>& match,
                                        std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (!taken_[i] && match(lines_[i])) {
          taken_[i] = true;
          return i;
        }
      }
      if (ended_ || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      wake_.wait_until(lock, deadline);
    }
  }

  void read_lines() {
    std::string pending;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(out_.get(), buffer, sizeof buffer);
      if (n <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        std::string text = pending.substr(0, end);
        auto parsed = Json::parse(text, nullptr, false);
        pending.erase(0, end + 1);
        std::lock_guard lock(mutex_);
        lines_.push_back(parsed.is_discarded() ? Json{{"unparsed", true}} : std::move(parsed));
        texts_.push_back(std::move(text));
        taken_.push_back(false);
        wake_.notify_all();
      }
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    wake_.notify_all();
  }

  std::unique_ptr<platform::ChildProcess> child_;
  platform::UniqueFd out_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Json> lines_;
  std::vector<std::string> texts_;  // each line as the driver wrote it
  std::vector<bool> taken_;
  bool ended_ = false;
  std::vector<std::string> taken_ports_;
};

}  // namespace qv::shell::testing
