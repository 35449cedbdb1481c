// qv-invoke: the program's start-up in the headless host, in one process,
// driven by JSON lines on standard input.
//
// Input lines:
//   {"window":"main","command":"…","args":{…}}          one invocation ("window" defaults to
//   "main")
//   {"command":"…","args":{…},"tag":…}                  the same without waiting for its answer:
//   the next lines are read at once (to answer what the command waits for)
//   {"control":"dialog_answers","answers":["yes","no"]}  answers of the next message boxes
//   {"control":"folder_answers","answers":["/p",null]}   answers of the next folder pickers
//   {"control":"tray_click","tray":"…","item":"…"}       a click on a tray menu item
//   {"control":"page_load","window":"main","url":"…","kind":"finished"}
//   {"control":"close","window":"…"}                     the close button of a window
//   {"control":"tray_area","present":false}              whether the desktop shows trays
//   {"control":"attach","window":"…","port":N}           browser attach (on port N when given,
//   so a later run keeps the origin): prints port, secret, origin
//   {"control":"addon_start","id":"…"}                   a stand-in desktop add-on (a child
//   process) in the program's add-on registry
// Output lines (one JSON object each):
//   {"resolved":…} or {"rejected":…}   the answer of one invocation, in input order
//   {"tag":…,"resolved":…} / {"tag":…,"rejected":…}   a tagged invocation's answer, when it comes
//   {"record":{"kind":…}}              a recorded side effect (event, dialog, tray, window, exit…)
//   {"control":…,"ok":true} / {"control":…,"error":…} / {"error":…}
// The process ends with the program's exit code (once tagged invocations still
// running have answered, for at most 5 s); at the end of the input it exits
// with 0 unless the program asked for an exit already.
//
// Options: --test-commands (the driver's own test application instead of the
// program), --identifier ID (test application), --data-dir DIR (local data
// folder), --resource-dir DIR, --fixed-ports, and after "--" the program's
// command line. --dialog-answers yes,no,… gives the answers of the first
// message boxes before the start-up runs (a box the start-up shows, such as
// an approval, is answered from them); later boxes use the control line.
//
// --input FILE and --output FILE: the driver's own input lines come from FILE
// (a FIFO a test keeps writing to) and its output lines go to FILE, instead of
// its standard streams.
//
// Started with one argument only, "--qv-controlled-install-helper-v1" or
// "--qv-install-startup-observe-v1" (as a release install starts the helper
// copy of the program and the restarted program), the driver takes its own
// options from QV_INVOKE_RELAUNCH_OPTIONS (a JSON array of texts; the observe
// mode only) and the argument is the program's command line; the helper mode ends the driver with
// the helper's exit code. At its end the driver announces its exit status to
// an install helper the program detached, as the program does.
//
// --startup-input FILE and --startup-output FILE: the install-startup observe
// mode ("-- --qv-install-startup-observe-v1") reads its envelope from FILE and
// appends its Ready line to FILE instead of the driver's own standard streams.
//
// Ports: unless --fixed-ports is given, the program's demo hub listens on a
// free port and the hub service's desktop RPC and pairing service get free
// ports too (handed to the stand-in hub through QV_STANDIN_RPC_PORT and
// QV_STANDIN_PAIRING_PORT, which the driver sets unless they are set), so
// runs side by side never meet. Tests that use --fixed-ports hold the
// resource locks of those ports. The first output line of a program run is
// {"ports":{"demoHub":…,"hubRpc":…,"hubPairing":…}}, written once the
// start-up is over (records of the start-up follow it): the port the demo hub
// bound (null when it serves none), and the hub service's ports (null: the
// fixed port). A start-up that ends the program and recorded something (the
// error box of a refused helper mode) writes that line and its records before
// the driver ends.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "app_entry.h"
#include "framework/command.h"
#include "framework/headless/headless_host.h"
#include "hub_runtime/synthetic_local_hub.h"
#include "install/windows_install_launch.h"
#include "platform/process.h"
#include "shell/desktop_addons.h"
#include "support/ports.h"

namespace {

using qv::test::free_port;

using nlohmann::json;
using qv::framework::App;
using qv::framework::CommandResult;
using qv::framework::HeadlessHost;
using qv::framework::MessageFault;
using qv::framework::read_command_message;
using qv::framework::too_deep_message_text;

std::mutex output_mutex;
// The driver's output lines: standard output unless --output names a file.
std::ostream* output = &std::cout;
// Its input lines: standard input unless --input names a file.
std::istream* input_lines = &std::cin;

// Tagged invocations whose answers have not come yet.
struct Tagged {
  std::mutex mutex;
  std::condition_variable done;
  int outstanding = 0;
} tagged;

void print(const json& line) {
  std::lock_guard lock(output_mutex);
  *output << qv::framework::answer_text(line) << '\n' << std::flush;
}

// Records of the start-up are held until the ports line is out, so that it
// stays the first line although the demo hub binds during the start-up.
struct StartupRecords {
  std::mutex mutex;
  bool released = false;
  std::vector<json> held;
} startup_records;

void print_record(const json& record) {
  {
    std::lock_guard lock(startup_records.mutex);
    if (!startup_records.released) {
      startup_records.held.push_back(json{{"record", record}});
      return;
    }
  }
  print(json{{"record", record}});
}

// Prints `first` (when given) and then the held records; later records are
// printed as they come. Only the first call prints; with `only_records` it
// prints nothing when no record is held (a helper mode that showed nothing
// keeps its standard output to itself).
void release_startup_records(const std::optional<json>& first, bool only_records = false) {
  std::lock_guard lock(startup_records.mutex);
  if (startup_records.released) return;
  if (only_records && startup_records.held.empty()) return;
  if (first) print(*first);
  for (const auto& line : startup_records.held) print(line);
  startup_records.held.clear();
  startup_records.released = true;
}

// Answers of message boxes given on the command line: "yes,no".
std::optional<std::vector<qv::framework::MessageBoxAnswer>> dialog_answers_from(
    const std::string& list) {
  std::vector<qv::framework::MessageBoxAnswer> answers;
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t end = std::min(list.find(',', start), list.size());
    auto answer = qv::framework::message_box_answer_from(list.substr(start, end - start));
    if (!answer) return std::nullopt;
    answers.push_back(*answer);
    start = end + 1;
  }
  return answers;
}

// This edition starts no add-on; the driver stands one in: a real child
// process (it ends when its input closes, with the program at the latest) in
// the program's add-on registry under `id`.
qv::Result<> start_addon(App& app, const std::string& id) {
  auto addons = app.state<qv::shell::DesktopAddonsRuntime>();
  if (!addons) return qv::fail("ADDONS_UNAVAILABLE", "no add-on registry");
  qv::platform::LaunchSpec spec;
  spec.program = "/bin/cat";
  spec.stdin_source = qv::platform::InputSource::pipe;
  auto child = qv::platform::system_process_launcher().start(spec);
  if (!child) return std::unexpected(child.error());
  auto guard = addons->registry.processes.lock();
  if (!guard) return std::unexpected(guard.error());
  (*guard)->insert_or_assign(id, qv::shell::AddonProcess{std::move(*child)});
  return {};
}

json control(App& app, HeadlessHost& host, const json& line) {
  const std::string name = line["control"].is_string() ? line["control"].get<std::string>() : "";
  json out{{"control", name}};
  auto text = [&](const char* key, const char* fallback = "") {
    return line.contains(key) && line[key].is_string() ? line[key].get<std::string>()
                                                       : std::string(fallback);
  };
  qv::Result<> done;
  if (name == "dialog_answers") {
    std::vector<qv::framework::MessageBoxAnswer> answers;
    for (const auto& a : line.value("answers", json::array())) {
      auto answer = a.is_string() ? qv::framework::message_box_answer_from(a.get<std::string>())
                                  : std::nullopt;
      if (!answer) return out.update(json{{"error", "unknown answer " + a.dump()}}), out;
      answers.push_back(*answer);
    }
    host.queue_dialog_answers(std::move(answers));
  } else if (name == "folder_answers") {
    std::vector<std::optional<std::filesystem::path>> answers;
    for (const auto& a : line.value("answers", json::array())) {
      answers.push_back(a.is_string() ? std::optional<std::filesystem::path>(a.get<std::string>())
                                      : std::nullopt);
    }
    host.queue_folder_answers(std::move(answers));
  } else if (name == "tray_click") {
    done = host.click_tray(text("tray"), text("item"));
  } else if (name == "page_load") {
    done = host.page_load(text("window", "main"),
                          text("kind", "finished") == "started"
                              ? qv::framework::PageLoadKind::Started
                              : qv::framework::PageLoadKind::Finished,
                          text("url"));
  } else if (name == "close") {
    done = host.request_close(text("window", "main"));
  } else if (name == "tray_area") {
    if (!line.contains("present") || !line["present"].is_boolean()) {
      return out.update(json{{"error", "present must be true or false"}}), out;
    }
    host.set_tray_area(line["present"].get<bool>());
  } else if (name == "addon_start") {
    done = start_addon(app, text("id"));
  } else if (name == "attach") {
    const auto port = line.contains("port") && line["port"].is_number_unsigned()
                          ? line["port"].get<std::uint64_t>()
                          : 0;
    qv::Result<qv::framework::AttachInfo> info = qv::fail("ATTACH_FAILED", "port out of range");
    if (port <= 65535) info = host.attach(text("window", "main"), static_cast<std::uint16_t>(port));
    if (!info) {
      done = std::unexpected(info.error());
    } else {
      out["attached"] =
          json{{"port", info->port}, {"secret", info->secret}, {"origin", info->origin}};
    }
  } else {
    return out.update(json{{"error", "unknown control"}}), out;
  }
  (void)app;
  if (!done) {
    out["error"] = done.error().code + ": " + done.error().detail;
  } else {
    out["ok"] = true;
  }
  return out;
}

// The port the stand-in hub is told through `variable`: its value when the
// caller set it, else a free port written into it.
std::optional<std::uint16_t> standin_port(const char* variable) {
  if (const char* set = std::getenv(variable); set && *set) {
    try {
      return static_cast<std::uint16_t>(std::stoul(set));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  const std::uint16_t port = free_port();
  if (port == 0) return std::nullopt;
  ::setenv(variable, std::to_string(port).c_str(), 1);
  return port;
}

void drive(std::shared_ptr<App> app, HeadlessHost& host) {
  std::string line;
  while (std::getline(*input_lines, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto read = read_command_message(line);
    if (!read && read.error() == MessageFault::too_deep) {
      print(json{{"rejected", too_deep_message_text()}});
      continue;
    }
    if (!read) {
      print(json{{"error", "invalid input line: not one JSON text"}});
      continue;
    }
    json input = std::move(*read);
    if (!input.is_object()) {
      print(json{{"error", "an input line must be a JSON object"}});
      continue;
    }
    if (input.contains("control")) {
      print(control(*app, host, input));
      continue;
    }
    if (!input.contains("command") || !input["command"].is_string()) {
      print(json{{"error", "an invocation needs a command"}});
      continue;
    }
    const std::string window = input.contains("window") && input["window"].is_string()
                                   ? input["window"].get<std::string>()
                                   : "main";
    if (input.contains("tag")) {
      {
        std::lock_guard lock(tagged.mutex);
        ++tagged.outstanding;
      }
      app->invoke(window, input["command"].get<std::string>(),
                  input.contains("args") ? std::move(input["args"]) : json::object(),
                  [tag = input["tag"]](CommandResult r) {
                    print(r ? json{{"tag", tag}, {"resolved", *r}}
                            : json{{"tag", tag}, {"rejected", r.error()}});
                    std::lock_guard lock(tagged.mutex);
                    --tagged.outstanding;
                    tagged.done.notify_all();
                  });
      continue;
    }
    auto answer = std::make_shared<std::promise<CommandResult>>();
    auto future = answer->get_future();
    app->invoke(window, input["command"].get<std::string>(),
                input.contains("args") ? std::move(input["args"]) : json::object(),
                [answer](CommandResult r) { answer->set_value(std::move(r)); });
    CommandResult result = future.get();
    print(result ? json{{"resolved", *result}} : json{{"rejected", result.error()}});
    if (app->exit_requested()) return;
  }
  {
    // Tagged invocations still running are answered before the end.
    std::unique_lock lock(tagged.mutex);
    tagged.done.wait(lock, [] { return tagged.outstanding == 0; });
  }
  app->exit(0);
}

// The options of a driver started by a release install (one argument, the
// helper or observe flag): QV_INVOKE_RELAUNCH_OPTIONS, then "--" and the flag.
std::optional<std::vector<std::string>> relaunch_arguments(int argc, char** argv) {
  if (argc != 2) return std::nullopt;
  const std::string flag = argv[1];
  if (flag != "--qv-controlled-install-helper-v1" && flag != "--qv-install-startup-observe-v1") {
    return std::nullopt;
  }
  std::vector<std::string> args{argv[0]};
  // The helper mode needs none of the driver's options.
  const char* text = flag == "--qv-install-startup-observe-v1"
                         ? std::getenv("QV_INVOKE_RELAUNCH_OPTIONS")
                         : nullptr;
  if (text != nullptr) {
    const json options = json::parse(text, nullptr, false);
    if (options.is_array()) {
      for (const auto& option : options) {
        if (option.is_string()) args.push_back(option.get<std::string>());
      }
    }
  }
  args.push_back("--");
  args.push_back(flag);
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  bool test_commands = false;
  bool fixed_ports = false;
  std::vector<qv::framework::MessageBoxAnswer> startup_answers;
  std::string identifier = "org.example.qv-invoke";
  qv::app::BuildOptions options;
  int start_exit_code = -1;
  options.exit_code = &start_exit_code;
  std::vector<std::string> relaunch_storage;
  std::vector<char*> relaunch_argv;
  if (auto relaunch = relaunch_arguments(argc, argv)) {
    // The stand-in hub ports in the environment are the first driver's, which
    // may have been taken since it ended: a restarted program picks its own.
    ::unsetenv("QV_STANDIN_RPC_PORT");
    ::unsetenv("QV_STANDIN_PAIRING_PORT");
    relaunch_storage = std::move(*relaunch);
    for (auto& a : relaunch_storage) relaunch_argv.push_back(a.data());
    argc = static_cast<int>(relaunch_argv.size());
    argv = relaunch_argv.data();
  }
  static std::ofstream output_file;
  static std::ifstream input_file;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "qv-invoke: " << arg << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--test-commands") {
      test_commands = true;
    } else if (arg == "--identifier") {
      identifier = next();
    } else if (arg == "--data-dir") {
      options.local_data_dir = next();
    } else if (arg == "--resource-dir") {
      options.resource_dir = next();
    } else if (arg == "--startup-input" || arg == "--startup-output") {
      const bool input = arg == "--startup-input";
      const std::string file = next();
      const int fd = input ? ::open(file.c_str(), O_RDONLY | O_CLOEXEC)
                           : ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (fd < 0) {
        std::cerr << "qv-invoke: cannot open " << file << "\n";
        return 2;
      }
      (input ? options.startup_input_fd : options.startup_output_fd) = fd;
    } else if (arg == "--output" || arg == "--input") {
      const std::string file = next();
      if (arg == "--output") {
        output_file.open(file, std::ios::app);
        output = &output_file;
      } else {
        input_file.open(file);
        input_lines = &input_file;
      }
      if (!output_file.good() || !input_file.good()) {
        std::cerr << "qv-invoke: cannot open " << file << "\n";
        return 2;
      }
    } else if (arg == "--fixed-ports") {
      fixed_ports = true;
    } else if (arg == "--dialog-answers") {
      const std::string list = next();
      auto answers = dialog_answers_from(list);
      if (!answers) {
        std::cerr << "qv-invoke: unknown answer in " << list << "\n";
        return 2;
      }
      startup_answers = std::move(*answers);
    } else if (arg == "--") {
      for (++i; i < argc; ++i) options.args.push_back(argv[i]);
    } else {
      std::cerr << "qv-invoke: unknown option " << arg << "\n";
      return 2;
    }
  }

  auto host_owner = std::make_unique<HeadlessHost>();
  HeadlessHost& host = *host_owner;
  host.set_record_sink(print_record);
  host.queue_dialog_answers(std::move(startup_answers));

  std::shared_ptr<App> app;
  // The ports line, once the start-up has bound what it binds.
  std::function<std::optional<json>()> ports_line = [] { return std::optional<json>(); };
  if (test_commands) {
    app = qv::invoke_tool::build_test_application(std::move(host_owner), identifier, options);
  } else {
    if (!fixed_ports) {
      options.demo_hub_port = 0;
      options.hub_rpc_port = standin_port("QV_STANDIN_RPC_PORT");
      options.hub_pairing_port = standin_port("QV_STANDIN_PAIRING_PORT");
    }
    auto port_json = [](const std::optional<std::uint16_t>& port) {
      return port ? json(*port) : json(nullptr);
    };
    auto built = qv::app::build_application(std::move(host_owner), options);
    if (!built) {
      // A start-up that ended the program bound nothing; what it recorded (the
      // error box of a refused helper mode) is printed before the end.
      release_startup_records(json{{"ports",
                                    {{"demoHub", nullptr},
                                     {"hubRpc", port_json(options.hub_rpc_port)},
                                     {"hubPairing", port_json(options.hub_pairing_port)}}}},
                              true);
      // A helper mode ends the driver with its own exit code.
      if (start_exit_code >= 0 && options.args.size() == 1) return start_exit_code;
      std::cerr << "qv-invoke: " << built.error().detail << "\n";
      return 101;
    }
    app = *built;
    ports_line = [app, options, port_json] {
      std::optional<std::uint16_t> demo_hub;
      if (auto handle = app->state<qv::hub_runtime::SyntheticHubHandle>()) {
        demo_hub = handle->wait_listening(std::chrono::seconds(10));
      }
      return std::optional<json>(json{{"ports",
                                       {{"demoHub", port_json(demo_hub)},
                                        {"hubRpc", port_json(options.hub_rpc_port)},
                                        {"hubPairing", port_json(options.hub_pairing_port)}}}});
    };
  }

  // The input is read once the loop runs, after the setup hook.
  std::thread reader;
  host.post([&] {
    release_startup_records(ports_line());
    reader = std::thread([app, &host] { drive(app, host); });
  });
  const int code = app->run();
  // A start-up that failed never reached the loop.
  release_startup_records(ports_line());
  {
    // A tagged invocation that asked for the exit answers right after it.
    std::unique_lock lock(tagged.mutex);
    tagged.done.wait_for(lock, std::chrono::seconds(5), [] { return tagged.outstanding == 0; });
  }
  *output << std::flush;
  qv::install::announce_install_helper_exit(code);
  // The reader may still wait on standard input; the process ends here.
  std::_Exit(code);
}
