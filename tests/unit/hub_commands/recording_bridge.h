// A hub bridge that records what it is asked to send and answers from a script.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/headless/headless_host.h"
#include "hub_commands/hub_command_frame.h"

namespace qv::hub_commands::testing {

struct SentOperation {
  std::string action;
  nlohmann::json payload;
};

// The script and the record live in one State behind a shared_ptr, so a handler holding bridge()
// still works after the recorder is gone, and copies of a recorder share one record.
class RecordingBridge {
 public:
  // Every call answers `answer` (the hub's result or an error).
  explicit RecordingBridge(hub_wire::BridgeResult answer = nlohmann::json{{"ok", true}})
      : state_(std::make_shared<State>()) {
    state_->answer = std::move(answer);
  }

  HubBridge bridge() const {
    return [state = state_](framework::App&, std::string_view action, nlohmann::json payload) {
      // Held until the answer has been copied out, so a bridge call on another thread can't
      // interleave with sent().
      std::lock_guard lock(state->mutex);
      // action is only a view; the copy keeps it readable after the caller's text is gone.
      state->sent.push_back({std::string(action), std::move(payload)});
      return state->answer;
    };
  }
  // Returns a copy taken under the lock: sent()[0] is good within its own expression, but a
  // reference kept from it would dangle.
  std::vector<SentOperation> sent() const {
    std::lock_guard lock(state_->mutex);
    return state_->sent;
  }

 private:
  struct State {
    std::vector<SentOperation> sent;
    hub_wire::BridgeResult answer = nlohmann::json(nullptr);
    std::mutex mutex;
  };
  std::shared_ptr<State> state_;
};

inline std::shared_ptr<framework::App> headless_app() {
  static std::atomic<int> counter{0};
  framework::AppConfig config;
  // The process id separates parallel test processes and the counter separates apps within one, so
  // no two apps running at once share an identifier: process 70 gets the endings 70-0, then 70-1.
  config.identifier = "org.example.qv-hub-commands-test-" + std::to_string(::getpid()) + "-" +
                      std::to_string(counter++);
  config.product_name = "Test";
  config.version = "0.3.34";
  return framework::App::create(std::make_unique<framework::HeadlessHost>(), std::move(config));
}

// One call of `handler` from window "main" with `args`.
inline framework::CommandResult call_command(framework::App& app,
                                             const framework::CommandHandler& handler,
                                             std::string command, nlohmann::json args) {
  framework::Call call(app, "main", std::move(command), std::move(args));
  return handler(call);
}

// {code, message, realCustomerDataAllowed false, syntheticDataOnly true}.
inline nlohmann::json command_error(std::string_view code, std::string_view message) {
  return nlohmann::json{{"code", code},
                        {"message", message},
                        {"realCustomerDataAllowed", false},
                        {"syntheticDataOnly", true}};
}

}  // namespace qv::hub_commands::testing
