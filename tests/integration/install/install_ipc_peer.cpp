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
// Started as the restarted program (the one argument
// "--qv-install-startup-observe-v1"), it reads the install-startup envelope
// and, by QV_IPC_PEER_MODE, answers a Ready ("ready"), one with the nonce in
// upper case ("ready-upper-nonce") or another creation time
// ("ready-created-off"), writes a 4,097-byte line ("long-line"), ends once the
// envelope came ("exit") or stays silent ("silent"); it then waits for the end
// of its input.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "common/hex.h"
#include "install/install_codes.h"
#include "install/install_ipc.h"
#include "install/windows_install_helper.h"
#include "platform/process_identity.h"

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

int run_as_helper() {
  const char* mode = std::getenv("QV_IPC_PEER_MODE");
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
    result = run_helper(std::string(mode) == "upper-nonce", std::chrono::seconds(10));
  }
  std::ofstream(result_file, std::ios::app) << result;
  return 0;
}

int run_as_restarted_program() {
  const char* mode_text = std::getenv("QV_IPC_PEER_MODE");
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
