// The records that travel, one JSON object per line, on the standard streams
// of an install's three processes: the program, its controlled install helper
// and the program the helper restarts to confirm the install.
//
// - install IPC (program <-> helper): `InstallIpcEnvelope`, then `Signal`s;
// - install-startup (helper <-> restarted program): `StartupEnvelope`, then
//   one `Ready`.
//
// Writers give compact text without a line end, members in record order.
// Readers take the bytes of one line: exactly one JSON value with optional
// space, tab, CR or LF around it; an object with exactly the record's members
// in any order (or the positional array of their values); integers exact over
// their whole range, never through floating point. A reader accepts any text
// and any in-range number; the receivers compare the values afterwards and
// report their own codes.
//
// Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "install/install_plan.h"

namespace qv::install {

inline constexpr std::string_view kInstallIpcSchema = "QV-WINDOWS-INSTALL-IPC-1";
inline constexpr std::string_view kInstallStartupSchema = "QV-WINDOWS-INSTALL-STARTUP-1";

inline constexpr std::string_view kSignalReady = "READY";
inline constexpr std::string_view kSignalCommit = "COMMIT";
inline constexpr std::string_view kSignalAck = "ACK";
inline constexpr std::string_view kSignalCancel = "CANCEL";

// One running process: its id, its creation time (100-nanosecond intervals
// since 1601 as one 64-bit number) and the Windows path of its executable.
struct ParentIdentity {
  std::uint32_t pid = 0;
  std::uint64_t created = 0;
  std::string image;
  bool operator==(const ParentIdentity&) const = default;
};

// The program's first line to the install helper.
struct InstallIpcEnvelope {
  std::string schema;
  std::string nonce;  // 64 lower-case hexadecimal digits, new for each helper
  ParentIdentity parent;
  InstallPlan plan;
};

// Every other line of the install IPC.
struct Signal {
  std::string schema;
  std::string nonce;
  std::string kind;  // READY, COMMIT, ACK, CANCEL
  bool operator==(const Signal&) const = default;
};

// The helper's one line to the restarted program.
struct StartupEnvelope {
  std::string schema;
  std::string nonce;
  ParentIdentity parent;  // the helper itself
  std::string image;      // the program it started
  InstallPlan plan;
};

// The restarted program's one answer.
struct Ready {
  std::string schema;
  std::string nonce;
  std::string preparation_id;
  std::string job_id;
  std::string operation_id;
  std::string evidence_hash;
  std::uint32_t pid = 0;
  std::uint64_t created = 0;
  bool operator==(const Ready&) const = default;
};

// Writers: compact text, or `JSON_SERIALIZE_FAILED` when a text (a path) is
// not valid UTF-8.
Result<std::string> serialize_install_ipc_envelope(const InstallIpcEnvelope& envelope);
Result<std::string> serialize_signal(const Signal& signal);
Result<std::string> serialize_startup_envelope(const StartupEnvelope& envelope);
Result<std::string> serialize_ready(const Ready& ready);

// Readers of one line's bytes. Error: `kInstallRecordInvalid`.
Result<InstallIpcEnvelope> read_install_ipc_envelope(std::string_view line);
Result<Signal> read_signal(std::string_view line);
Result<StartupEnvelope> read_startup_envelope(std::string_view line);
Result<Ready> read_ready(std::string_view line);

// The nested `parent` record. Error: `kInstallRecordInvalid`.
Result<ParentIdentity> read_parent_identity(const common::Json& value);

}  // namespace qv::install
