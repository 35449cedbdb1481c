// The other end of the install IPC for the channel's process tests: a child
// that speaks the helper's side of the exchange on its standard streams (or
// misbehaves on purpose) and writes the outcome to a file.
//
//   qv-install-ipc-peer MODE RESULT_FILE ARGUMENT
//
// The helper's side (ARGUMENT: the wait in milliseconds):
// helper       reads the envelope, answers READY, waits for COMMIT, answers ACK
// upper-nonce  reads the envelope, answers READY with the nonce in upper case
// long-line    writes a 513-byte line, then waits for the end of its input
// silent       writes nothing and waits for the end of its input
// exit         ends at once
//
// verify-parent  checks that its parent is the process ARGUMENT names (a
//                `ParentIdentity` as JSON), drive C being the host's root
//
// The program's side of its own end (ARGUMENT: how), its lines on standard
// output and its exit status announced on standard error:
// program exit0 | exit1 | silent-exit | cancel | linger | run
//
// Started as the install helper (the one argument
// "--qv-controlled-install-helper-v1", a copy of this peer standing for the
// program), it takes MODE from QV_IPC_PEER_MODE ("helper", "upper-nonce" or
// "record": every input line is written to the result file) and RESULT_FILE
// from QV_IPC_PEER_RESULT.
//
// With QV_IPC_PEER_MODE "body" the helper is the real one
// (`run_controlled_install_helper`, the simulated machine of
// QV_SIMULATED_MACHINE, the restart's deadline QV_IPC_PEER_STARTUP_MS).
//
// The program's side of a release install, started as the installed program
// (C:\app\quorvane-charting-demo.exe of the simulated machine):
// install-program RESULT_FILE PLAN_FILE  begins the attempt of the plan (with
//     its bindings), launches the helper and, by QV_IPC_PEER_PROGRAM, commits
//     and detaches it ("commit", the default), drops it after ACK
//     ("cancel-after-ack"), detaches it uncommitted ("detach-uncommitted"), or
//     commits, then moves the registration's folder ("move-registration") or
//     puts a copy of the installer in its place ("replace-installer") and
//     detaches it;
//     then announces its exit status 0 and ends with 0
// misnamed-program RESULT_FILE PLAN_FILE  begins the attempt, copies itself as
//     QV_IPC_PEER_HELPER_NAME into the work folder and starts that copy as the helper; writes
//     "READY" or the failure's code
//
// Started as the restarted program (the one argument
// "--qv-install-startup-observe-v1"), it reads the install-startup envelope
// and, by QV_IPC_PEER_MODE, answers a Ready ("ready"), one with the nonce in
// upper case ("ready-upper-nonce") or another creation time
// ("ready-created-off"), writes a 4,097-byte line ("long-line"), ends once the
// envelope came ("exit") or stays silent ("silent"); it then waits for the end
// of its input.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "common/hex.h"
#include "config/app_config.h"
#include "install/controlled_install_helper.h"
#include "install/install_codes.h"
#include "install/install_ipc.h"
#include "install/windows_install_coordinator.h"
#include "install/windows_install_helper.h"
#include "install/windows_install_launch.h"
#include "platform/process_identity.h"
#include "support/load_scale.h"

namespace {

using namespace qv::install;

std::string outcome(const qv::Result<void>& result) { return result ? "OK" : result.error().code; }

std::string run_helper(bool upper_nonce, std::chrono::milliseconds wait) {
  auto input = spawn_stdin_line_reader(kHelperInputLimit);
  // The envelope is in the pipe before the peer runs; only COMMIT gets `wait`.
  auto first = input.receive(std::chrono::seconds(10));
  if (first.outcome != LineReceiver::Outcome::line) return kInstallIpcLost;
  auto envelope = read_install_ipc_envelope(first.line);
  if (!envelope || envelope->schema != kInstallIpcSchema ||
      !qv::common::is_lower_hex(envelope->nonce, 64)) {
    return kInstallIpcInvalid;
  }
  std::string nonce = envelope->nonce;
  if (upper_nonce) {
    for (char& c : nonce) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  auto& io = qv::platform::system_file_io();
  if (auto ready = write_json_line(io, STDOUT_FILENO,
                                   serialize_signal(new_signal(nonce, kSignalReady)), true);
      !ready) {
    return ready.error().code;
  }
  if (auto commit = expect_signal(input, envelope->nonce, kSignalCommit, wait); !commit) {
    return commit.error().code;
  }
  return outcome(write_json_line(io, STDOUT_FILENO,
                                 serialize_signal(new_signal(envelope->nonce, kSignalAck)), true));
}

void wait_for_end_of_input() {
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
}

std::string run_verify_parent(const std::string& identity_json) {
  auto value = qv::common::parse_strict(identity_json, qv::common::ReadLimits{4096});
  if (!value) return "BAD_ARGUMENT";
  auto identity = read_parent_identity(*value);
  if (!identity) return "BAD_ARGUMENT";
  const qv::platform::DriveMap drives({{'C', "/"}});
  auto handle = verify_parent(drives, *identity);
  return handle ? "OK" : handle.error().code;
}

// Ends the way `how` says; returns only for "linger" and "run".
void run_program(const std::string& how) {
  const std::string nonce(64, '7');
  auto& io = qv::platform::system_file_io();
  if (how == "exit0" || how == "exit1") {
    const int code = how == "exit0" ? 0 : 1;
    qv::platform::announce_exit_status(STDERR_FILENO, code);
    std::_Exit(code);
  }
  if (how == "silent-exit") std::_Exit(0);
  if (how == "cancel") {
    (void)write_json_line(io, STDOUT_FILENO, serialize_signal(new_signal(nonce, kSignalCancel)),
                          true);
  }
  if (how == "linger") ::close(STDOUT_FILENO);
  std::this_thread::sleep_for(std::chrono::seconds(20));
}

}  // namespace

int run_real_helper() {
  auto machine = qv::platform::current_simulated_machine();
  if (!machine) return 2;
  const auto drives = qv::platform::DriveMap::of_machine(*machine);
  ControlledHelperContext context{qv::platform::system_file_io(),
                                  qv::platform::system_process_launcher(), *machine, drives,
                                  qv::config::kDemoApplicationIdentifier};
  if (const char* ms = std::getenv("QV_IPC_PEER_STARTUP_MS")) {
    context.startup_deadline = std::chrono::milliseconds(std::stoll(ms));
  }
  return run_controlled_install_helper(context, {std::string(kControlledInstallHelperFlag)});
}

struct ProgramAttempt {
  qv::platform::SimulatedMachine machine;
  qv::platform::DriveMap drives;
  InstallAttempt attempt;
};

// The attempt of the plan in `plan_file`, begun as the program begins it.
qv::Result<ProgramAttempt> begin_attempt(const std::string& plan_file) {
  auto machine = qv::platform::current_simulated_machine();
  if (!machine) return std::unexpected(machine.error());
  auto drives = qv::platform::DriveMap::of_machine(*machine);
  std::ifstream in(plan_file);
  std::stringstream text;
  text << in.rdbuf();
  auto value = qv::common::parse_strict(text.str(), qv::common::ReadLimits{1 << 20});
  if (!value) return qv::fail("BAD_PLAN");
  auto plan = read_install_plan(*value);
  if (!plan || !plan->startup) return qv::fail("BAD_PLAN");
  const Bindings bindings = *plan->startup;
  plan->startup.reset();
  auto begun = begin_install_attempt(qv::platform::system_file_io(), drives, *plan, bindings);
  if (!begun) return qv::fail(begun.error().code);
  return ProgramAttempt{std::move(*machine), std::move(drives), std::move(*begun)};
}

std::string run_install_program(const std::string& plan_file) {
  auto begun = begin_attempt(plan_file);
  if (!begun) return "attempt " + begun.error().code;
  auto& io = qv::platform::system_file_io();
  const HelperLaunchContext context{io,
                                    qv::platform::system_process_launcher(),
                                    begun->drives,
                                    begun->machine,
                                    qv::config::kDemoApplicationIdentifier,
                                    {}};
  auto link = launch_install_helper(context, begun->attempt.plan, begun->attempt);
  if (!link) return "launch " + link.error().code;
  const char* variant_text = std::getenv("QV_IPC_PEER_PROGRAM");
  const std::string variant = variant_text ? variant_text : "commit";
  if (variant == "detach-uncommitted") {
    auto detached = detach_install_helper(std::move(*link));
    return detached ? "detached" : "detach " + detached.error().code;
  }
  if (auto committed = commit_install(io, *link, begun->attempt); !committed) {
    return "commit " + committed.error().code;
  }
  if (variant == "cancel-after-ack") {
    std::optional<InstallHelperLink> dropped(std::move(*link));
    // CANCEL reaches the helper before the end of its input, when the program ends.
    dropped.reset();
    return "cancelled";
  }
  // Changes the helper must notice after the program's end.
  if (variant == "move-registration") {
    auto moved = qv::platform::update_simulated_machine(
        begun->machine.file(), [](qv::common::Json& machine) -> qv::Result<void> {
          machine["uninstallRegistration"]["installLocation"] = "\"C:\\other\"";
          return {};
        });
    if (!moved) return "move " + moved.error().code;
  }
  if (variant == "replace-installer") {
    const auto installer = begun->drives.host_path(begun->attempt.plan.installer_path);
    std::error_code ec;
    if (!installer) return "no installer";
    std::filesystem::copy_file(*installer, installer->string() + ".new", ec);
    std::filesystem::rename(installer->string() + ".new", *installer, ec);
    if (ec) return "replace failed";
  }
  auto detached = detach_install_helper(std::move(*link));
  return detached ? "OK" : "detach " + detached.error().code;
}

std::string run_misnamed_program(const std::string& plan_file, const std::string& name) {
  auto begun = begin_attempt(plan_file);
  if (!begun) return "attempt " + begun.error().code;
  const auto own = own_identity(begun->drives);
  if (!own) return own.error().code;
  const auto copy = begun->attempt.work_folder_path() / name;
  std::error_code ec;
  std::filesystem::copy_file("/proc/self/exe", copy, ec);
  if (ec) return "copy failed";
  int status[2];
  if (::pipe2(status, O_CLOEXEC) != 0) return "no pipe";
  qv::platform::LaunchSpec spec;
  spec.program = std::filesystem::path("/proc") /
                 std::to_string(qv::platform::current_process_id()) / "fd" /
                 std::to_string(begun->attempt.work_folder.entry.get()) / name;
  spec.arguments = {std::string(kControlledInstallHelperFlag)};
  spec.stdin_source = qv::platform::InputSource::pipe;
  spec.stdout_target = qv::platform::OutputTarget::pipe();
  spec.inherited_fd = status[0];
  auto child = qv::platform::system_process_launcher().start(spec);
  ::close(status[0]);
  if (!child) return "start failed";
  auto output = spawn_stdout_line_reader((*child)->take_stdout(), kHelperOutputLimit);
  const std::string nonce(64, '5');
  const InstallIpcEnvelope envelope{std::string(kInstallIpcSchema), nonce, *own,
                                    begun->attempt.plan};
  if (!write_json_line(**child, serialize_install_ipc_envelope(envelope))) return "no envelope";
  auto ready = expect_signal(output, nonce, kSignalReady, std::chrono::seconds(20));
  (*child)->close_stdin();
  auto ended = (*child)->wait();
  ::close(status[1]);
  return (ready ? std::string("READY") : ready.error().code) + " exit " +
         (ended ? std::to_string(ended->code_or_signal()) : "?");
}

int run_as_helper() {
  const char* mode = std::getenv("QV_IPC_PEER_MODE");
  if (mode != nullptr && std::string(mode) == "body") return run_real_helper();
  const char* result_file = std::getenv("QV_IPC_PEER_RESULT");
  if (mode == nullptr || result_file == nullptr) return 2;
  std::string result;
  if (std::string(mode) == "record") {
    auto input = spawn_stdin_line_reader(kHelperInputLimit);
    for (auto message = input.receive(std::chrono::seconds(30));
         message.outcome == LineReceiver::Outcome::line;
         message = input.receive(std::chrono::seconds(30))) {
      result += message.line + "\n";
    }
  } else {
    // The test between READY and COMMIT compares the helper's copy with the program byte for
    // byte, which on a loaded machine takes longer than on an idle one.
    result = run_helper(std::string(mode) == "upper-nonce",
                        qv::test::scaled_limit(std::chrono::seconds(10)));
  }
  std::ofstream(result_file, std::ios::app) << result;
  return 0;
}

int run_as_restarted_program() {
  const char* mode_text = std::getenv("QV_IPC_PEER_RESTART_MODE");
  if (mode_text == nullptr) mode_text = std::getenv("QV_IPC_PEER_MODE");
  if (mode_text == nullptr) return 2;
  const std::string mode = mode_text;
  auto input = spawn_stdin_line_reader(kStartupInputLimit);
  if (mode == "exit") {
    (void)input.receive(std::chrono::seconds(10));
    std::_Exit(0);
  }
  auto& io = qv::platform::system_file_io();
  if (mode == "long-line") {
    std::cout << std::string(4097, 'x') << '\n' << std::flush;
  } else if (mode.starts_with("ready")) {
    auto first = input.receive(std::chrono::seconds(10));
    if (first.outcome != LineReceiver::Outcome::line) return 1;
    auto envelope = read_startup_envelope(first.line);
    if (!envelope) return 1;
    const int pid = qv::platform::current_process_id();
    auto created = qv::platform::process_creation_time(pid);
    if (!created) return 1;
    Ready ready{std::string(kInstallStartupSchema), envelope->nonce,
                envelope->plan.preparation_id,      envelope->plan.job_id,
                envelope->plan.operation_id,        envelope->plan.evidence_hash,
                static_cast<std::uint32_t>(pid),    *created};
    if (mode == "ready-upper-nonce") {
      for (char& c : ready.nonce)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (mode == "ready-created-off") ready.created += 1;
    (void)write_json_line(io, STDOUT_FILENO, serialize_ready(ready), true);
  }
  while (input.receive(std::chrono::seconds(30)).outcome == LineReceiver::Outcome::line) {
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--qv-install-startup-observe-v1") {
    return run_as_restarted_program();
  }
  if (argc == 2 && std::string(argv[1]) == "--qv-controlled-install-helper-v1") {
    return run_as_helper();
  }
  if (argc != 4) return 2;
  const std::string mode = argv[1];
  std::string result = "OK";
  if (mode == "program") {
    run_program(argv[3]);
    return 0;
  }
  if (mode == "install-program" || mode == "misnamed-program") {
    result = mode == "install-program"
                 ? run_install_program(argv[3])
                 : run_misnamed_program(argv[3], std::getenv("QV_IPC_PEER_HELPER_NAME"));
    std::ofstream(argv[2]) << result;
    qv::install::announce_install_helper_exit(0);
    return 0;
  }
  if (mode == "verify-parent") {
    result = run_verify_parent(argv[3]);
  } else if (mode == "helper" || mode == "upper-nonce") {
    result = run_helper(mode == "upper-nonce", std::chrono::milliseconds{std::stoll(argv[3])});
  } else if (mode == "long-line") {
    std::cout << std::string(513, 'x') << '\n' << std::flush;
    wait_for_end_of_input();
  } else if (mode == "silent") {
    wait_for_end_of_input();
  } else if (mode != "exit") {
    return 2;
  }
  std::ofstream(argv[2]) << result;
  return result == "OK" ? 0 : 1;
}
