/*
 * Carries one command call from message text to answer text. `read_command_message` parses the
 * request, the `Call` readers fetch typed arguments or return a ready error payload, and
 * `answer_text` writes the answer. A handler may answer by returning, or hand slow work to
 * `defer_erased`, which runs a step on the blocking pool and then finishes on the task runtime
 * through `answer_with`. There, exceptions become error answers.
 */
#include "framework/command.h"

#include <cmath>
#include <limits>

#include "common/json.h"
#include "framework/app.h"

namespace qv::framework {
namespace {

using nlohmann::json;

// How a JSON value is named in an argument error.
std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case json::value_t::string:
      return "string " + value.dump();
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// The binary subtype that marks a value as JSON text to be written verbatim.
constexpr std::uint64_t kJsonTextSubtype = 0x4A;

// Needs the subtype as well as the binary type, so other binary values are not mistaken for JSON
// text. The pointer refers into `value` and lives no longer than it does.
const json::binary_t* json_text_of(const json& value) {
  if (!value.is_binary()) return nullptr;
  const auto& bytes = value.get_binary();
  return bytes.has_subtype() && bytes.subtype() == kJsonTextSubtype ? &bytes : nullptr;
}

std::string compact(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}
}  // namespace

std::string command_not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

std::expected<json, MessageFault> read_command_message(std::string_view text) {
  // The byte limit equals the input's own length, so size is never the reason for a refusal here.
  // Of the parser's refusals only the depth one is told apart; the rest become `not_json`.
  auto read = common::parse_strict(
      text, common::ReadLimits{.max_bytes = text.size(), .max_depth = kMaxMessageDepth});
  if (read) return std::move(*read);
  return std::unexpected(read.error().refusal == common::JsonRefusal::too_deep
                             ? MessageFault::too_deep
                             : MessageFault::not_json);
}

std::string too_deep_message_text() {
  // The command name is left empty because it was inside the message that could not be read.
  return invalid_args_text("args", "",
                           "nested deeper than " + std::to_string(kMaxMessageDepth) + " levels");
}

// The text is later written out unparsed, so it must be one complete JSON value; anything else
// would break the whole answer.
json json_text_value(std::string text) {
  return json::binary(json::binary_t::container_type(text.begin(), text.end()), kJsonTextSubtype);
}

std::string answer_text(const json& answer) {
  if (!answer.is_object()) return compact(answer);
  bool verbatim = false;
  // Only direct members are looked at. A marked value nested deeper is not recognised and would be
  // written as an ordinary binary value.
  for (const auto& member : answer) verbatim = verbatim || json_text_of(member) != nullptr;
  if (!verbatim) return compact(answer);
  std::string out = "{";
  for (const auto& [name, member] : answer.items()) {
    // The output is longer than the opening brace only after a first member. With "resolved"
    // holding the marked text [1,2], the result is {"resolved":[1,2]}.
    if (out.size() > 1) out.push_back(',');
    out += compact(json(name));
    out.push_back(':');
    if (const auto* bytes = json_text_of(member)) {
      out.append(bytes->begin(), bytes->end());
    } else {
      out += compact(member);
    }
  }
  out.push_back('}');
  return out;
}

Rejection::Rejection(json payload)
    : std::runtime_error("command rejected"), payload_(std::move(payload)) {}

json task_failure_payload(std::string_view command) {
  return json{{"code", kCommandTaskFailed},
              {"message", "command " + std::string(command) + " ended unexpectedly"}};
}

Call::Call(App& app, std::string window, std::string command, json args)
    : app_(&app),
      window_(std::move(window)),
      command_(std::move(command)),
      args_(std::move(args)) {}

// Runs the final stage and turns its outcome into a response: a `Rejection` keeps its own payload,
// while any other exception is reported by command name only, without its message.
void Call::answer_with(const Resume& answer) const {
  try {
    respond_(answer());
  } catch (const Rejection& rejection) {
    respond_(std::unexpected(rejection.payload()));
  } catch (...) {
    respond_(std::unexpected(task_failure_payload(command_)));
  }
}

CommandResult Call::defer_erased(std::function<Resume()> step) const {
  // Tells the dispatcher that the returned value is a placeholder, so it is set before any work is
  // queued.
  deferred_ = true;
  // Each stage holds the call, and through it the dispatcher's answer guard,
  // so a stage the runtime drops unrun still answers the call.
  auto self = shared_from_this();
  app_->runtime().spawn_blocking([self, step = std::move(step)]() mutable {
    Resume resume;
    try {
      resume = step();
    } catch (...) {
      // Answered as a throwing command is.
      const auto error = std::current_exception();
      // Rethrowing inside `answer_with` reuses its handling, so a `Rejection` thrown by the step
      // still delivers its payload. The capture by reference is fine because the lambda runs
      // before this call returns.
      self->answer_with([&]() -> CommandResult { std::rethrow_exception(error); });
      return;
    }
    // The second stage moves to the task runtime, which frees the blocking thread once the slow
    // step is done.
    self->app_->runtime().spawn([self, resume = std::move(resume)] { self->answer_with(resume); });
  });
  return json(nullptr);  // not the answer: the dispatcher ignores it
}

// Wraps a handler so that its whole body runs as the blocking step; the second stage merely passes
// the result on. The body is shared, so queued calls keep it alive.
CommandHandler waiting_off_main_thread(CommandHandler body) {
  auto shared = std::make_shared<const CommandHandler>(std::move(body));
  return [shared](Call& call) -> CommandResult {
    // Capturing `call` by reference holds up because `defer_erased` keeps a shared pointer to the
    // same call until the stages are finished.
    return call.defer([shared, &call] { return (*shared)(call); },
                      [](const Call&, CommandResult answer) { return answer; });
  };
}

// Looks up an argument without copying; the pointer refers into `args_`. Arguments that are not an
// object count as having no keys, while a key holding null is found, so each reader decides what
// null means.
const json* Call::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

json Call::missing(std::string_view key) const {
  return invalid_args_text(key, command_,
                           "command " + command_ + " missing required key " + std::string(key));
}

json Call::wrong_type(std::string_view key, const json& value, std::string_view expected) const {
  return invalid_args_text(
      key, command_, "invalid type: " + describe(value) + ", expected " + std::string(expected));
}

json Call::state_missing(std::string_view type_name) const {
  return "state not managed for command `" + command_ + "` (" + std::string(type_name) + ")";
}

std::expected<std::string, json> Call::text(std::string_view key) const {
  const json* v = find(key);
  if (!v) return std::unexpected(missing(key));
  if (!v->is_string()) return std::unexpected(wrong_type(key, *v, "a string"));
  return v->get<std::string>();
}

std::expected<std::optional<std::string>, json> Call::optional_text(std::string_view key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return std::unexpected(wrong_type(key, *v, "a string"));
  return std::optional<std::string>(v->get<std::string>());
}

std::expected<bool, json> Call::boolean(std::string_view key) const {
  const json* v = find(key);
  if (!v) return std::unexpected(missing(key));
  if (!v->is_boolean()) return std::unexpected(wrong_type(key, *v, "a boolean"));
  return v->get<bool>();
}

std::expected<std::optional<bool>, json> Call::optional_boolean(std::string_view key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::optional<bool>();
  if (!v->is_boolean()) return std::unexpected(wrong_type(key, *v, "a boolean"));
  return std::optional<bool>(v->get<bool>());
}

// Integers are accepted too and converted to double, so those beyond 2^53 may be rounded:
// 9007199254740993 becomes 9007199254740992.
std::expected<std::optional<double>, json> Call::optional_number(std::string_view key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::optional<double>();
  if (!v->is_number()) return std::unexpected(wrong_type(key, *v, "f64"));
  return std::optional<double>(v->get<double>());
}

// Accepts a whole number in any JSON spelling: 3 and 3.0 both give 3. A whole number out of range,
// such as -1 or 1e20, is an "invalid value", whereas 2.5 or a string is an "invalid type".
std::expected<std::optional<std::uint64_t>, json> Call::optional_u64(std::string_view key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::uint64_t>();
  if (v->is_number_unsigned()) return std::optional<std::uint64_t>(v->get<std::uint64_t>());
  if (v->is_number_integer()) {
    // A signed integer here is negative (non-negative ones parse as unsigned).
    if (v->get<std::int64_t>() >= 0) {
      return std::optional<std::uint64_t>(static_cast<std::uint64_t>(v->get<std::int64_t>()));
    }
    return std::unexpected(invalid_args_text(
        key, command_, "invalid value: integer `" + v->dump() + "`, expected u64"));
  }
  if (v->is_number_float()) {
    const double d = v->get<double>();
    // 2^64 is exactly representable; every integral double below it fits.
    if (std::isfinite(d) && d >= 0 && d < 18446744073709551616.0 && std::floor(d) == d) {
      return std::optional<std::uint64_t>(static_cast<std::uint64_t>(d));
    }
    if (std::isfinite(d) && std::floor(d) == d) {
      return std::unexpected(invalid_args_text(
          key, command_, "invalid value: integer `" + v->dump() + "`, expected u64"));
    }
  }
  return std::unexpected(wrong_type(key, *v, "u64"));
}

std::expected<std::uint64_t, json> Call::u64(std::string_view key) const {
  const json* v = find(key);
  if (!v) return std::unexpected(missing(key));
  // `optional_u64` reports null as an empty optional, so null must be refused here; otherwise the
  // double dereference below would read an empty optional.
  if (v->is_null()) return std::unexpected(wrong_type(key, *v, "u64"));
  auto value = optional_u64(key);
  if (!value) return std::unexpected(value.error());
  return **value;
}

std::expected<json, json> Call::value(std::string_view key) const {
  const json* v = find(key);
  if (!v) return std::unexpected(missing(key));
  return *v;
}

// Unlike the typed optional readers, this keeps a null argument as a present JSON null; only a key
// that is not there gives nothing.
std::optional<json> Call::optional_value(std::string_view key) const {
  const json* v = find(key);
  if (!v) return std::nullopt;
  return *v;
}

}  // namespace qv::framework
