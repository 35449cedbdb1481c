// The elevated volume probe broker. After the user's approval a hidden,
// unelevated launcher PowerShell asks the system for an elevated worker; the
// worker connects back over loopback TCP and reports the volume's evidence
// every few seconds as proof lines, each authenticated with HMAC-SHA256 under a
// key that is new for every run. The program keeps the last accepted proof of
// each volume and answers from it while it is at most 20 seconds old.
//
// Locks: the probe's run table is always taken before a run's own lock; the
// reader thread ("qv-volume-proof") never takes the table's lock. No lock is
// held while waiting for a process, a connection or a sleep.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/state_lock.h"
#include "platform/loopback_tcp.h"
#include "storage/clinic_storage.h"
#include "storage/clinic_storage_windows.h"

namespace qv::storage {

inline constexpr std::string_view kProofSchema = "QV-VOLUME-PROOF-1";
inline constexpr std::string_view kVolumeProofThreadName = "qv-volume-proof";
inline constexpr std::size_t kProofLineLimit = 8'192;
inline constexpr std::int64_t kProofFutureToleranceMs = 2'000;
inline constexpr std::int64_t kProofMaxAgeMs = 20'000;

// The launcher's one-line script: reads the encoded worker from standard
// input and has the shell start it elevated (Start-Process -Verb RunAs).
extern const std::string_view kElevationLauncherScript;
// The worker script after its configuration's Base64 text.
extern const std::string_view kWorkerScriptTail;
// The text before the configuration's Base64 text.
extern const std::string_view kWorkerScriptHead;

// One line of the proof stream.
struct Proof {
  std::string schema;
  std::string challenge;
  std::string kind;  // "hello" or "status"
  std::string volumeId;
  std::uint64_t sequence = 0;
  std::uint64_t capturedAt = 0;
  std::optional<VolumeEvidence> evidence;
  std::optional<std::string> code;
};

// Strict reading of a proof's JSON text; nothing on refusal.
std::optional<Proof> parse_proof(std::string_view body);

// One elevated run of one volume.
struct ProbeRun {
  ProbeRun() : proof(std::string(STORAGE_BUSY)) {}
  common::StateLock<std::optional<Proof>> proof;
  // Set when a newer run replaced this one; its reader then closes the
  // connection so that the replaced worker ends.
  std::atomic<bool> replaced{false};
  std::atomic<int> connection_fd{-1};
};

// What the reader thread owns.
struct ProofReaderContext {
  platform::TcpListener listener;
  std::vector<std::uint8_t> key;  // 32 bytes
  std::string challenge;
  std::string volume_id;
  std::shared_ptr<ProbeRun> run;
  VolumeProbeLimits limits;
  WallClockMs wall_clock;
};

// The worker's configuration text: compact, keys in byte order.
Result<std::string> worker_configuration(const std::string& challenge,
                                         const std::vector<std::uint8_t>& key, int parent_pid,
                                         std::uint16_t port, const std::string& volume_id);
// The whole worker script for a configuration text.
std::string worker_script(std::string_view configuration);
// Standard Base64 of the script's UTF-16LE code units (for -EncodedCommand).
std::string encode_powershell_command(std::string_view script);
// The script of an encoded command; nothing when it is not one.
std::optional<std::string> decode_powershell_command(std::string_view encoded);

Result<> run_elevated_volume_probe(WindowsVolumeProbe& probe,
                                   const std::filesystem::path& powershell,
                                   const std::string& volume_id);
Result<VolumeEvidence> latest_volume_proof(WindowsVolumeProbe& probe, const std::string& volume_id);

// Reads proof lines from one accepted connection until it fails; always ends
// with a code (which the reader thread drops).
Error read_volume_proofs(platform::TcpStream& stream, ProofReaderContext& context);

// The body of the reader thread.
void volume_probe_worker(ProofReaderContext context);

}  // namespace qv::storage
