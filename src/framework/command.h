// Commands of the web client: one call, its arguments and its answer.
//
// A command answers `CommandResult`: the resolved JSON value (null for a
// command without a result) or the rejection value (normally an error payload
// object; the framework's own rejections are texts). Synchronous commands run
// on the main thread inside the dispatcher; one that may wait (another thread,
// a lock, a process) hands that wait to the blocking pool with `Call::defer`,
// so the main thread never waits. Asynchronous ones run as tasks on the task
// runtime's workers and put their blocking steps on the blocking pool with
// `Call::blocking` (the worker waits) or `Call::defer` (the worker is free
// while the step runs; the call is answered when it ended).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "framework/runtime.h"

namespace qv::framework {

class App;

using CommandResult = std::expected<nlohmann::json, nlohmann::json>;

// Rejection texts of the framework.
std::string command_not_found_text(std::string_view command);  // "Command x not found"
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason);

// A resolved value that is JSON text the command wrote itself, its members in
// the order it chose (a command whose answer has a fixed form). The hosts and
// drivers write it into the answer they send as it is; code that reads the
// value in memory sees a binary value, not the members.
nlohmann::json json_text_value(std::string text);

// The text of an answer line (`{"resolved":…}`, `{"rejected":…}` and their
// tagged forms): compact, invalid UTF-8 replaced, and a member that is a
// `json_text_value` written as its text.
std::string answer_text(const nlohmann::json& answer);

// Nesting bound of a command message read from outside the program (a page,
// the attach server, the invocation driver): arguments are copied, compared
// and destroyed recursively on finite stacks.
inline constexpr std::size_t kMaxMessageDepth = 128;

enum class MessageFault {
  not_json,  // not one strict JSON text (a member named twice included)
  too_deep,  // nested deeper than kMaxMessageDepth
};

// Reads the text of a command message with the strict JSON reader, bounded at
// kMaxMessageDepth. The caller moves the arguments out of the value it gets.
std::expected<nlohmann::json, MessageFault> read_command_message(std::string_view text);

// The argument error answering a message refused as too deep; its command is
// unknown, since the message was never read.
std::string too_deep_message_text();

// Thrown inside a command body to reject the call with `payload`; any other
// exception escaping a command rejects it with `task_failure_payload`.
class Rejection : public std::runtime_error {
 public:
  explicit Rejection(nlohmann::json payload);
  const nlohmann::json& payload() const { return payload_; }

 private:
  nlohmann::json payload_;
};

// Error payload of a command whose body ended by an exception.
nlohmann::json task_failure_payload(std::string_view command);
inline constexpr std::string_view kCommandTaskFailed = "COMMAND_TASK_FAILED";

// Answers one invocation exactly once; any thread.
using Responder = std::function<void(CommandResult)>;

// One invocation as a command sees it. The argument getters take a key of the
// JSON argument object (camelCase) and answer the value, or the framework's
// "invalid args" rejection text for that key (return it unchanged).
class Call : public std::enable_shared_from_this<Call> {
 public:
  Call(App& app, std::string window, std::string command, nlohmann::json args);

  App& app() const { return *app_; }
  const std::string& window() const { return window_; }    // calling window's label
  const std::string& command() const { return command_; }  // name as the caller sent it
  const nlohmann::json& args() const { return args_; }     // the raw argument object

  // A JSON string; missing or null refused.
  std::expected<std::string, nlohmann::json> text(std::string_view key) const;
  // A JSON string; missing or null give nothing.
  std::expected<std::optional<std::string>, nlohmann::json> optional_text(
      std::string_view key) const;
  std::expected<bool, nlohmann::json> boolean(std::string_view key) const;
  std::expected<std::optional<bool>, nlohmann::json> optional_boolean(std::string_view key) const;
  // Any JSON number, taken as a double.
  std::expected<std::optional<double>, nlohmann::json> optional_number(std::string_view key) const;
  // An integral JSON number from 0 to 2^64 - 1 (3.0 counts as 3).
  std::expected<std::optional<std::uint64_t>, nlohmann::json> optional_u64(
      std::string_view key) const;
  // The same number; missing or null refused.
  std::expected<std::uint64_t, nlohmann::json> u64(std::string_view key) const;
  // Any JSON value, null included; a missing key is refused.
  std::expected<nlohmann::json, nlohmann::json> value(std::string_view key) const;
  // Any JSON value; missing gives nothing (null is given as null).
  std::optional<nlohmann::json> optional_value(std::string_view key) const;

  // Managed state of type T, or the framework's rejection when none is registered.
  template <class T>
  std::expected<std::shared_ptr<T>, nlohmann::json> state() const;

  // Runs a blocking step on the runtime's blocking pool and waits for it
  // (asynchronous commands only). A step that threw gives a `TaskFailure`.
  template <class F>
  auto blocking(F&& step) const;

  // Ends the command's task without answering and answers the call later:
  // `step` runs on the blocking pool while no worker waits for it, then
  // `then(call, step's value)` runs on a worker and gives the answer. Return
  // its result from the handler:  `return call.defer(step, then);`.
  // A step or `then` that throws answers as a throwing command does
  // (`Rejection` payload, else `task_failure_payload`); a step or `then` the
  // runtime dropped when it stopped answers `task_failure_payload`.
  // A call made outside the dispatcher runs both in place and returns the
  // answer (exceptions pass to the caller).
  template <class Step, class Then>
  CommandResult defer(Step step, Then then) const;

  // True once the handler deferred its answer with `defer`.
  bool deferred() const { return deferred_; }

 private:
  friend class App;
  friend class CommandQueue;
  using Resume = std::function<CommandResult()>;
  CommandResult defer_erased(std::function<Resume()> step) const;
  // Answers the call with `answer()`, turning an exception into its rejection.
  void answer_with(const Resume& answer) const;

  App* app_;
  std::string window_;
  std::string command_;
  nlohmann::json args_;
  // Set by the dispatcher for every call: where a deferred answer goes, and
  // what answers the call should every holder drop it unanswered.
  Responder respond_;
  std::shared_ptr<void> answer_guard_;
  mutable bool deferred_ = false;
  const nlohmann::json* find(std::string_view key) const;
  nlohmann::json missing(std::string_view key) const;
  nlohmann::json wrong_type(std::string_view key, const nlohmann::json& value,
                            std::string_view expected) const;
  nlohmann::json state_missing(std::string_view type_name) const;
};

using CommandHandler = std::function<CommandResult(Call&)>;

// A synchronous command whose body may wait (another thread, a lock, the
// disk): the dispatcher takes the call on the main thread, and the body runs
// on the blocking pool, so the windows keep painting and answering meanwhile.
// The answer is the body's, unchanged.
CommandHandler waiting_off_main_thread(CommandHandler body);

template <class Step, class Then>
CommandResult Call::defer(Step step, Then then) const {
  using Value = std::invoke_result_t<Step&>;
  if (!respond_) return then(*this, step());
  return defer_erased([this, step = std::move(step), then = std::move(then)]() mutable -> Resume {
    auto value = std::make_shared<Value>(step());
    return
        [this, then, value]() mutable -> CommandResult { return then(*this, std::move(*value)); };
  });
}

enum class CommandKind { Sync, Async };

}  // namespace qv::framework
