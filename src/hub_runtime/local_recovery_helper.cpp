/*
 * Carries the recovery mode from the command line to an exit code. Arguments are checked first,
 * then the launch paths, and only then is the helper started. A reader thread takes the helper's
 * first output line and hands the page address back through a promise, so the main thread can
 * limit its wait. A failure between the launch and the opening of the page stops the helper. Every
 * failure comes back as the same empty result, which becomes exit code 1.
 */
#include "hub_runtime/local_recovery_helper.h"

#include <algorithm>
#include <future>
#include <memory>
#include <thread>

#include "common/json.h"
#include "common/text.h"
#include "config/app_config.h"
#include "hub_runtime/paired_keln_hub_runtime_files.h"
#include "hub_wire/desktop_paired_hub_errors.h"
#include "platform/file_io.h"
#include "platform/known_folders.h"
#include "platform/loopback_tcp.h"
#include "platform/url_opener.h"

namespace qv::hub_runtime {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFragmentLength = 43;
constexpr std::string_view kHashRoute = "/#";

// Compares ASCII ranges directly, so the locale has no influence.
bool is_fragment_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// Also true for forms that are refused later, such as "--qv-local-recovery=x" or the flag among
// other arguments. They must count as a request, or the caller would go on as if the mode had not
// been asked for.
bool requested(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& arg) {
    return arg == kLocalRecoveryFlag ||
           (common::is_valid_utf8(arg) && arg.starts_with(kLocalRecoveryPrefix));
  });
}

// The two results have opposite senses: the callback gives true when the opener succeeded, while
// the caller reads this function's true as a failure.
bool default_open_failed(const std::string& url) {
  return hub_wire::shell_open_url(url, [](const std::string& address) {
    return platform::current_url_opener().open_url(address).has_value();
  });
}

// Runs the helper to its end: 0 when it ended cleanly, else nothing.
std::optional<int> run_helper(const LocalRecoveryOptions& options) {
  auto executable =
      options.executable_path ? options.executable_path() : platform::executable_path();
  // `check_launch_path` returns true for a refusal, so a true result ends the run before anything
  // is started.
  if (!executable || check_launch_path(*executable, false)) return std::nullopt;
  const fs::path folder = executable->parent_path();
  if (check_launch_path(folder, true)) return std::nullopt;
  const fs::path runtime = folder / kRecoveryRuntimeFolder / kStoreHubExecutable;
  const fs::path script = folder / kRecoveryRuntimeFolder / "scripts" / kRecoveryScriptName;
  if (check_launch_path(runtime, false) || check_launch_path(script, false)) return std::nullopt;

  platform::LaunchSpec spec;
  spec.program = runtime;
  spec.arguments = {script.string(), "--app", executable->string()};
  spec.working_folder = folder;
  spec.environment = {{kDesktopChannelVariable, std::string(config::kBuildChannel)},
                      {kNodeOptionsVariable, std::nullopt},
                      {kNodePathVariable, std::nullopt}};
  // Holding the write end of this pipe lets a stop begin by ending the helper's input. Standard
  // output carries the ready line.
  spec.stdin_source = platform::InputSource::pipe;
  spec.stdout_target = platform::OutputTarget::pipe();
  spec.stderr_target = platform::OutputTarget::null();
  spec.new_session = true;
  platform::ProcessLauncher& launcher =
      options.launcher ? *options.launcher : platform::system_process_launcher();
  auto started = launcher.start(spec);
  if (!started) return std::nullopt;
  platform::ChildProcess& helper = **started;

  // The reader owns the promise, so a reader still blocked after a failure
  // (the helper is stopped, its output then ends) needs nothing of this frame.
  auto ready = std::make_shared<std::promise<std::optional<std::string>>>();
  auto address = ready->get_future();
  std::thread reader;
  try {
    reader = std::thread([ready, stream = helper.take_stdout()]() mutable {
      ready->set_value(read_recovery_ready_record(std::move(stream)));
    });
  } catch (const std::system_error&) {
    // The helper already runs although the reader could not start, so it must be stopped here.
    // `give_up` does not fit, because there is no thread to detach.
    helper.close_stdin();
    stop_recovery_helper(helper, options.stop_grace, options.stop_poll);
    return std::nullopt;
  }
  auto give_up = [&]() -> std::optional<int> {
    helper.close_stdin();
    stop_recovery_helper(helper, options.stop_grace, options.stop_poll);
    // Detached because destroying a joinable std::thread ends the program, while a join could
    // block as long as some process keeps the output pipe open.
    reader.detach();
    return std::nullopt;
  };

  if (address.wait_for(options.ready_wait) != std::future_status::ready) return give_up();
  std::optional<std::string> url = address.get();
  // The reader answered in time, but its line was missing or not acceptable.
  if (!url) return give_up();
  const bool open_failed =
      options.open_failed ? options.open_failed(*url) : default_open_failed(*url);
  if (open_failed) return give_up();

  // This wait has no time limit: the mode lasts as long as the helper does.
  auto status = helper.wait();
  helper.close_stdin();
  // The reader delivered its result before the page was opened, so this join returns promptly.
  reader.join();
  if (!status || !status->success()) return std::nullopt;
  return 0;
}

}  // namespace

framework::MessageBox local_recovery_error_box() {
  return framework::MessageBox{std::string(kRecoveryBoxTitle), std::string(kRecoveryBoxText),
                               framework::MessageBoxButtons::Ok, framework::MessageBoxIcon::Error,
                               std::nullopt};
}

std::optional<int> run_local_recovery_helper(const std::vector<std::string>& args,
                                             std::string_view identifier,
                                             const LocalRecoveryOptions& options) {
  if (!requested(args)) return std::nullopt;
  // The flag must be the only argument: {"--qv-local-recovery", "x"} is a request, but its size of
  // 2 makes it invalid.
  const bool valid = args.size() == 1 && args.front() == kLocalRecoveryFlag &&
                     identifier == config::kDemoApplicationIdentifier;
  if (valid) {
    // An empty result falls through to the same box and code 1 as invalid arguments.
    if (auto code = run_helper(options)) return *code;
  }
  if (options.show_error_box) options.show_error_box();
  return 1;
}

std::optional<std::string> read_recovery_ready_record(platform::UniqueFd stream) {
  auto line =
      platform::read_line(platform::system_file_io(), stream.get(), kRecoveryReadyLineLimit);
  // A failed read and a read that yields no line both end as nothing.
  if (!line || !*line) return std::nullopt;
  return parse_recovery_ready_line(**line);
}

std::optional<std::string> parse_recovery_ready_line(std::string_view line) {
  if (line.empty() || line.size() > kRecoveryReadyLineLimit) return std::nullopt;
  auto parsed = common::parse_strict(line, {kRecoveryReadyLineLimit, 4});
  // Exactly two members, both looked up below, means that an object with any further member is
  // refused.
  if (!parsed || !parsed->is_object() || parsed->size() != 2) return std::nullopt;
  const auto schema = parsed->find("schema");
  const auto url = parsed->find("url");
  if (schema == parsed->end() || !schema->is_string() || *schema != kRecoveryReadySchema) {
    return std::nullopt;
  }
  if (url == parsed->end() || !url->is_string()) return std::nullopt;
  const std::string address = url->get<std::string>();
  if (!address.starts_with(platform::kLoopbackHttpPrefix)) return std::nullopt;
  // The text before "/#" must be the port alone. "4100/a/#..." gives "4100/a", which fails the
  // port check. Both parts are views into `address`, which must outlive them.
  auto route =
      split_hash_route(std::string_view(address).substr(platform::kLoopbackHttpPrefix.size()));
  if (!route) return std::nullopt;
  const auto port = common::parse_decimal<std::uint16_t>(route->first, 1);
  // Printing the port again admits one spelling per number: "04100" cannot pass, because 4100
  // prints as "4100".
  if (!port || std::to_string(*port) != route->first) return std::nullopt;
  // This covers all the text after the first "/#", so a query or a second "/#" is refused too.
  if (route->second.size() != kFragmentLength ||
      !std::all_of(route->second.begin(), route->second.end(), is_fragment_char)) {
    return std::nullopt;
  }
  return address;
}

void stop_recovery_helper(platform::ChildProcess& helper, std::chrono::milliseconds grace,
                          std::chrono::milliseconds poll) {
  // The steady clock keeps the grace period right when the system time is changed.
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    // Asked before the time check, so a helper that has already exited is not killed even with a
    // grace of 0.
    auto exited = helper.try_wait();
    if (exited && *exited) return;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    // When the exit state cannot be read, waiting on is pointless and the kill follows at once.
    if (!exited || elapsed >= grace) {
      (void)helper.kill();
      return;
    }
    // The last sleep is cut to the time left: with a grace of 2000 ms and a poll of 20 ms, 1990 ms
    // elapsed leaves a sleep of 10 ms.
    std::this_thread::sleep_for(std::min(poll, grace - elapsed));
  }
}

bool check_launch_path(const fs::path& path, bool expect_folder) {
  if (!path.is_absolute()) return true;
  platform::FileIo& io = platform::system_file_io();
  fs::path built;
  // Every leading part is checked, because a link in a middle folder would redirect all that
  // follows. "/opt/qv" checks "/", "/opt" and "/opt/qv".
  for (const fs::path& component : path) {
    if (component == "." || component == "..") return true;
    // A trailing separator yields an empty last component, which names nothing new to check.
    if (component.empty()) continue;
    built /= component;
    auto status = io.status(built, platform::Links::refuse);
    if (!status || status->kind == platform::FileKind::reparse_point) return true;
  }
  auto status = io.status(path, platform::Links::refuse);
  if (!status || status->kind == platform::FileKind::reparse_point) return true;
  const bool folder = status->kind == platform::FileKind::folder;
  // When no folder is expected, a folder is the only kind refused at this point.
  return expect_folder ? !folder : folder;
}

// "4100/#abc" gives "4100" and "abc". The results are views, so the text behind `text` must
// outlive them.
std::optional<std::pair<std::string_view, std::string_view>> split_hash_route(
    std::string_view text) {
  const std::size_t at = text.find(kHashRoute);
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{text.substr(0, at), text.substr(at + kHashRoute.size())};
}

}  // namespace qv::hub_runtime
